// Waiting in a test for something another thread, task or process does: the condition is
// polled until it holds or a generous limit passes (the emulator on a loaded machine may take
// seconds for what takes milliseconds alone), and a time-out fails the test naming what did not
// happen. Never wait a fixed time and hope.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// True once done() holds; after `limit` a test failure "<what> did not happen within N s" and
// false, so that a caller can stop with ASSERT_TRUE(waitUntil(...)).
template <typename Done>
bool waitUntil(Done&& done, std::chrono::seconds limit, const char* what)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << what << " did not happen within " << limit.count() << " s";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
