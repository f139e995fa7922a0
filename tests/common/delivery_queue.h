// Results a host's callback hands to the test thread: the callback copies what it keeps and
// pushes it; the test takes them in the order they came, each wait bounded (analysis under the
// emulator takes its time, yet a lost result must fail the test, not hang it).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

template <typename T>
class DeliveryQueue {
public:
    void push(T item)
    {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
        }
        arrived_.notify_all();
    }

    // The next item, or false when none came within `limit`.
    bool tryNext(T& out, std::chrono::seconds limit)
    {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, limit, [&] { return !items_.empty(); }))
            return false;
        out = std::move(items_.front());
        items_.pop_front();
        return true;
    }

    // The next item; a test failure and an empty item when none came within `limit`.
    T next(std::chrono::seconds limit)
    {
        T out{};
        if (!tryNext(out, limit))
            ADD_FAILURE() << "no result came";
        return out;
    }

    bool empty()
    {
        std::lock_guard lock(mutex_);
        return items_.empty();
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<T> items_;
};
