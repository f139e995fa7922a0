// The descriptor pool's pieces: a fixed ring of free numbers and one pool of a number range.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

#include "vpr_guard.h"
#include "vpr_sys.h"

// A ring of at most length - 1 elements: empty when front equals rear, full when rear + 1
// equals front (modulo the length).
template <typename T>
class CRingQueue {
public:
    explicit CRingQueue(int length)
        : m_pQueue(length > 1 ? new (std::nothrow) T[static_cast<size_t>(length)] : nullptr),
          m_nInitSize(m_pQueue != nullptr ? length : 0)
    {
    }
    ~CRingQueue() = default;
    CRingQueue(const CRingQueue&) = delete;
    CRingQueue& operator=(const CRingQueue&) = delete;

    bool valid() const { return m_pQueue != nullptr; }
    bool Empty() const { return m_iFront == m_iRear; }
    bool Full() const { return m_nInitSize == 0 || next(m_iRear) == m_iFront; }

    bool PushBack(const T& value)
    {
        if (Full())
            return false;
        m_pQueue[m_iRear] = value;
        m_iRear = next(m_iRear);
        return true;
    }
    bool PopFront(T* value)
    {
        if (Empty())
            return false;
        *value = m_pQueue[m_iFront];
        m_iFront = next(m_iFront);
        return true;
    }
    bool Front(T* value) const
    {
        if (Empty())
            return false;
        *value = m_pQueue[m_iFront];
        return true;
    }
    // The first element for which pred holds, or null.
    template <typename Pred>
    const T* Find_If(Pred pred) const
    {
        for (int i = m_iFront; i != m_iRear; i = next(i))
            if (pred(m_pQueue[i]))
                return &m_pQueue[i];
        return nullptr;
    }

private:
    int next(int index) const { return (index + 1) % m_nInitSize; }

    std::unique_ptr<T[]> m_pQueue;
    int m_iFront = 0;
    int m_iRear = 0;
    int m_nInitSize;
};

// Free descriptor numbers of [iMinFd, iMaxFd], handed out from the front and taken back at
// the rear, under a recursive mutex. A number is taken back only while it is handed out: one
// queued twice, or one of another range, would later be handed out over a live descriptor.
class CFdPoll {
public:
    CFdPoll(int iMinFd, int iMaxFd);
    ~CFdPoll();
    CFdPoll(const CFdPoll&) = delete;
    CFdPoll& operator=(const CFdPoll&) = delete;

    bool valid() const { return m_pFdQueue != nullptr && m_pFdQueue->valid() && m_pHandedOut != nullptr; }
    VPR_INT32 Alloc(int* pFd);
    VPR_INT32 Free(int iFd);

private:
    std::unique_ptr<CRingQueue<int>> m_pFdQueue;
    int m_iMinFd;
    int m_iMaxFd;
    std::unique_ptr<bool[]> m_pHandedOut; // one flag per number of the range
    VPR_MUTEX_T m_FdLock;
};
