// Reading the compare model byte by byte through the kit's bounded reader.
#include <cstring>

#include "compare_model.h"
#include "dfr_bin_reader.h"
#include "dfr_compare_model.h"
#include "dfr_kit.h"

namespace dfrcmp {

// Walks the fixed fields first and the variable tables after them, adding up the handle's size on
// the way. On refusal, out may be partly filled and must not be used.
uint32_t readModel(const DFR_MODEL& model, ModelReading& out)
{
    const dfr::BinReader bin(model.data, model.size);
    out = ModelReading{};
    if (!bin.u32(DFR_CMP_MODEL_FORM_AT, out.form) || !bin.u32(DFR_CMP_MODEL_TEXT_LEN_AT, out.textLength) ||
        !bin.inside(0, DFR_CMP_MODEL_FLOATS_AT))
        return DFR_CMP_ERR_RANGE;
    for (uint32_t k = 0; k < DFR_CMP_MAX_PATCHES; ++k) {
        bin.u32(DFR_CMP_MODEL_LENGTHS_AT + 4 * k, out.lengths[k]);
        if (out.lengths[k] % DFR_CMP_LENGTH_STEP != 0 || out.lengths[k] > DFR_CMP_MAX_LENGTH)
            return DFR_CMP_ERR_RANGE;
    }
    if (out.form == DFR_CMP_FORM_TEXT &&
        (out.textLength < DFR_CMP_MIN_TEXT_LEN || out.textLength > DFR_CMP_MAX_TEXT_LEN))
        return DFR_CMP_ERR_RANGE;

    uint64_t at = DFR_CMP_MODEL_FLOATS_AT;
    // 128 bytes of slack for aligning the base, then the handle (384 on the device).
    uint64_t handle = DFR_MEM_ALIGN + round128(sizeof(VEZFR_CMP_HANDLE));
    for (uint32_t t = 0; t < DFR_CMP_TABLES; ++t) {
        bin.u32(DFR_CMP_MODEL_TABLE_SIZES_AT + 8 * t, out.segments[t]);
        bin.u32(DFR_CMP_MODEL_TABLE_SIZES_AT + 8 * t + 4, out.count[t]);
        const uint64_t e = out.segments[t], f = out.count[t];
        const uint64_t bytes = 4 * (2 * e + f);
        if (!bin.inside(at, bytes))
            return DFR_CMP_ERR_RANGE;
        out.tableAt[t] = at;
        if (e != 0) {
            float width = 0;
            if (f < 2)
                return DFR_CMP_ERR_RANGE;
            // The width is C[1], just past the 2e floats of A and B and C[0]: 36 bytes into the
            // table for e = 4.
            std::memcpy(&width, bin.at(at + 4 * (2 * e) + 4), sizeof width);
            // Written as a negation so that NaN is refused too; Multi_linear_sim_postprocess
            // divides by this value.
            if (!(width > 0.0f))
                return DFR_CMP_ERR_RANGE;
        }
        // Each block is rounded up on its own: e = 4 and f = 2 cost 3 x 128 = 384 bytes, not 40.
        handle += 2 * uint64_t{round128(4 * e)} + round128(4 * f);
        at += bytes;
    }
    // lengths[3] is the four-patch length; at 2,032 this makes 65,024 bytes.
    out.scratchBytes = 32 * out.lengths[3];
    handle += round128(out.scratchBytes);
    if (handle > UINT32_MAX)
        return DFR_CMP_ERR_RANGE;
    out.handleBytes = static_cast<uint32_t>(handle);
    return DFR_OK;
}

} // namespace dfrcmp
