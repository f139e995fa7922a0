// What the comparison reads of a compare model, checked once: the handle build and the sizing
// take the same reading, so a model is refused the same way by both.
#pragma once

#include <cstdint>

#include "dfr_compare_model.h"
#include "face_compare.h"

namespace dfrcmp {

struct ModelReading {
    uint32_t form = 0;
    uint32_t lengths[DFR_CMP_MAX_PATCHES] = {};
    uint32_t segments[3] = {}; // e of each table
    uint32_t count[3] = {};    // f of each table
    uint64_t tableAt[3] = {};  // model offset of each table's A
    uint32_t textLength = 0;
    uint32_t handleBytes = 0;  // entry-0 size the handle needs
    uint32_t scratchBytes = 0; // 32 bytes per value of four patches
};

// Reads and checks the model: every field inside the model's bytes, value lengths multiples
// of 8 up to 2,032, tables whose floats lie inside the model, C holding its two values with a
// width above 0 for every table that has segments, and a text header length of 5..16.
// 1, or DFR_CMP_ERR_RANGE.
uint32_t readModel(const DFR_MODEL& model, ModelReading& out);

inline uint32_t round128(uint64_t bytes)
{
    return static_cast<uint32_t>((bytes + 127u) & ~uint64_t{127});
}

} // namespace dfrcmp
