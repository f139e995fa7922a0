// Selection of the best-scoring candidates of one library: by insertion for up to ten, by a
// partial heap sort beyond. Both work in place and allocate nothing.
#pragma once

#include <cstdint>

#include "frc_ctrl.h"

namespace frc {

inline constexpr uint32_t kInsertionMax = 10;

// The m best of count candidates into out[0..m), best first; a candidate enters only past a
// strictly lower score, so equal scores keep their gathering order.
void selectByInsertion(const Pair* candidates, uint32_t count, uint32_t m, Pair* out);

// The m best of heap[1..count] (a 1-based array, reordered) into out[0..m), best first.
void selectByHeap(Pair* heap, uint32_t count, uint32_t m, Pair* out);

} // namespace frc
