// Candidate selection of ranking.
#include "frc_rank.h"

#include <utility>

namespace frc {

void selectByInsertion(const Pair* candidates, uint32_t count, uint32_t m, Pair* out)
{
    if (m == 0)
        return;
    // Fillers with a very low score let the first candidates enter like any others. With fewer
    // than m candidates the fillers stay at the end of out.
    for (uint32_t k = 0; k < m; ++k)
        out[k] = Pair{0, -2147483648.0f};
    for (uint32_t i = 0; i < count; ++i) {
        const Pair cand = candidates[i];
        if (!(cand.score > out[m - 1].score))
            continue;
        uint32_t at = m - 1;
        // Lower scores shift one place down and the last drops out: 90, 80, 70 with a new 85
        // becomes 90, 85, 80.
        while (at > 0 && out[at - 1].score < cand.score) {
            out[at] = out[at - 1];
            --at;
        }
        out[at] = cand;
    }
}

namespace {

// Moves heap[p] down below every strictly larger child; the left child when both are equal.
void siftDown(Pair* heap, uint32_t size, uint32_t p)
{
    for (;;) {
        const uint32_t left = 2 * p;
        if (left > size)
            return;
        uint32_t child = left;
        if (left + 1 <= size && heap[left + 1].score > heap[left].score)
            child = left + 1;
        if (!(heap[child].score > heap[p].score))
            return;
        std::swap(heap[p], heap[child]);
        p = child;
    }
}

} // namespace

void selectByHeap(Pair* heap, uint32_t count, uint32_t m, Pair* out)
{
    if (m > count)
        m = count;
    for (uint32_t p = count / 2; p >= 1; --p)
        siftDown(heap, count, p);
    uint32_t size = count;
    for (uint32_t k = 0; k < m; ++k) {
        // Each round parks the best remaining pair behind the shrinking heap. With count 5 and m 2
        // the best lands in heap[5] and the second in heap[4], hence the backward read below.
        std::swap(heap[1], heap[size]);
        --size;
        siftDown(heap, size, 1);
    }
    for (uint32_t k = 0; k < m; ++k)
        out[k] = heap[count - k];
}

} // namespace frc
