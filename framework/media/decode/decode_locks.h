// Scoped holding of the decode channels' mutexes. Several mutexes are taken in the order
// given and released in reverse; every wait is without time-out.
#pragma once

#include <pthread.h>

#include <array>
#include <cstddef>

#include "dsp_os.h"

namespace decode {

class MutexHold {
public:
    explicit MutexHold(pthread_mutex_t& mutex) : mutex_(&mutex) { DspMutexPend(mutex_, DSP_OS_WAIT_FOREVER); }
    ~MutexHold() { release(); }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

    // Gives the mutex back before the end of the scope.
    void release()
    {
        if (mutex_ != nullptr)
            DspMutexPost(mutex_);
        mutex_ = nullptr;
    }

private:
    pthread_mutex_t* mutex_;
};

template <size_t N>
class OrderedHold {
public:
    explicit OrderedHold(const std::array<pthread_mutex_t*, N>& mutexes) : mutexes_(mutexes)
    {
        for (pthread_mutex_t* m : mutexes_)
            DspMutexPend(m, DSP_OS_WAIT_FOREVER);
    }
    ~OrderedHold() { release(); }
    OrderedHold(const OrderedHold&) = delete;
    OrderedHold& operator=(const OrderedHold&) = delete;

    void release()
    {
        if (!held_)
            return;
        for (size_t i = N; i-- > 0;)
            DspMutexPost(mutexes_[i]);
        held_ = false;
    }

private:
    std::array<pthread_mutex_t*, N> mutexes_;
    bool held_ = true;
};

template <typename... M>
OrderedHold<sizeof...(M)> holdInOrder(M&... mutexes)
{
    return OrderedHold<sizeof...(M)>({&mutexes...});
}

} // namespace decode
