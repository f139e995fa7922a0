// The "Bio07" private data as this build reads it: the check that every index it holds stays
// inside what the library reads, prepared-image sizes, mode names, and the input checks.
#include <algorithm>
#include <cstring>

#include "dfr_input_checks.h"
#include "quality_internal.h"

namespace dfr::quality {
namespace {

// The position of a name is its mode index: modeName and modeIndexOfName both rely on it, and the
// runner uses the same number to pick the mode's header and block. Reordering the names alone
// would select another mode's data.
constexpr const char* kModeNames[DFR_QUALITY_MODES] = {"balance", "accuracy", "speed"};

using dfr::inUnit;

// Net numbers are compared only with the header's own net count here; the runner compares them
// again with the nets the handle and the workspace hold.
uint32_t checkHeader(const uint8_t* header)
{
    const uint32_t nets = loadU32(header + DFR_QH_NET_COUNT_AT);
    const uint32_t steps = loadU32(header + DFR_QH_STEP_COUNT_AT);
    if (steps > DFR_QUALITY_MAX_STEPS)
        return DFR_ERR_MODEL;
    for (uint32_t i = 0; i < steps; ++i) {
        if (loadU32(header + DFR_QH_STEP_NET_AT + 4 * i) >= nets)
            return DFR_ERR_MODEL;
        // The picture a step prepares is no larger than the largest a net takes.
        if (!dfr::sidesFit(loadU32(header + DFR_QH_PREP_SIZE_AT + 8 * i),
                           loadU32(header + DFR_QH_PREP_SIZE_AT + 8 * i + 4)))
            return DFR_ERR_MODEL;
        const uint8_t* prep = header + DFR_QH_PREP_AT + DFR_QUALITY_PREP_BYTES * i;
        const uint32_t points = loadU32(prep + DFR_QP_POINT_COUNT_AT);
        // alignFaces keeps its indexes and points in arrays of four, so a fifth point would run
        // past them.
        if (points > 4)
            return DFR_ERR_MODEL;
        for (uint32_t k = 0; k < points; ++k)
            if (loadU32(prep + DFR_QP_LANDMARK_AT + 4 * k) >= DFR_MAX_LANDMARK_POINTS)
                return DFR_ERR_MODEL;
    }
    return DFR_OK;
}

// Step and blob are indexes tested against counts, so the limit itself is refused; row, column and
// decoder limits are the largest accepted values, hence the plain greater-than.
uint32_t checkBlock(const uint8_t* block)
{
    const uint32_t heads = loadU32(block + DFR_QB_HEAD_COUNT_AT);
    if (heads > DFR_QUALITY_MAX_HEADS)
        return DFR_ERR_MODEL;
    for (uint32_t k = 0; k < heads; ++k) {
        const uint8_t* head = block + DFR_QB_HEADS_AT + DFR_QUALITY_HEAD_BYTES * k;
        if (loadU32(head + DFR_QD_STEP_AT) >= DFR_QUALITY_MAX_STEPS ||
            loadU32(head + DFR_QD_BLOB_AT) >= DFR_NET_MAX_OUTPUTS ||
            loadU32(head + DFR_QD_ROW_AT) > DFR_QUALITY_MAX_ROW ||
            loadU32(head + DFR_QD_COLUMN_AT) > DFR_QUALITY_MAX_COLUMN ||
            loadU32(head + DFR_QD_DECODER_AT) > DFR_QUALITY_MAX_DECODER)
            return DFR_ERR_MODEL;
    }
    return DFR_OK;
}

} // namespace

const char* modeName(uint32_t workMode)
{
    const int index = modeIndex(workMode);
    return index < 0 ? nullptr : kModeNames[index];
}

int modeIndexOfName(const char* name)
{
    // At most 16 characters are compared, so a name with no terminator in its first 16 bytes is
    // not read further. The terminator takes part too: "speedy" does not match "speed".
    for (uint32_t i = 0; i < DFR_QUALITY_MODES; ++i)
        if (std::strncmp(name, kModeNames[i], 16) == 0)
            return static_cast<int>(i);
    return -1;
}

uint32_t checkPrivate(const uint8_t* priv, uint32_t size, int index)
{
    // Size and index are tested before the header and block are located, because neither
    // modeHeader nor modeBlock is given the size.
    if (priv == nullptr || size < kPrivateBytes || index < 0)
        return DFR_ERR_MODEL;
    if (const uint32_t rc = checkHeader(modeHeader(priv, index)); rc != DFR_OK)
        return rc;
    return checkBlock(modeBlock(priv, index));
}

void preparedSize(const uint8_t* header, uint32_t pairs, uint32_t& height, uint32_t& width)
{
    // The two maxima are taken separately, so the result may belong to no single step: 100 x 200
    // and 150 x 120 give 150 x 200, which has room for both.
    height = width = 0;
    for (uint32_t i = 0; i < std::min(pairs, DFR_QUALITY_MAX_STEPS); ++i) {
        const int32_t h = static_cast<int32_t>(loadU32(header + DFR_QH_PREP_SIZE_AT + 8 * i));
        const int32_t w = static_cast<int32_t>(loadU32(header + DFR_QH_PREP_SIZE_AT + 8 * i + 4));
        height = std::max(height, static_cast<uint32_t>(std::max(h, 0)));
        width = std::max(width, static_cast<uint32_t>(std::max(w, 0)));
    }
}

uint32_t checkImage(const DFR_IMAGE* image)
{
    if (image == nullptr)
        return DFR_ERR_NULL;
    const DFR_IMAGE& i = *image;
    // The product is taken in 64 bits: 65536 x 16384 x 4 is 2^32, which would wrap to 0 in 32 bits
    // and match a size of 0.
    if (i.format != DFR_IMAGE_FORMAT_PLANES4 || i.width == 0 || i.height == 0 || i.pitch != i.width ||
        uint64_t{i.size} != uint64_t{i.width} * i.height * 4)
        return DFR_QUA_ERR_IMAGE;
    // The capture build needs only the last plane; the other three may be null.
    if (kCapture)
        return i.plane[3] == nullptr ? DFR_QUA_ERR_IMAGE : DFR_OK;
    for (const uint8_t* plane : i.plane)
        if (plane == nullptr)
            return DFR_QUA_ERR_IMAGE;
    return DFR_OK;
}

uint32_t checkFace(const DFR_FACE* face)
{
    if (face == nullptr)
        return DFR_ERR_NULL;
    const DFR_FACE& f = *face;
    // The lower bounds are written as negated comparisons so that NaN, which fails each
    // comparison, is refused. A rectangle ending exactly on the picture's edge, with x + w equal
    // to 1, passes.
    if (!(f.x >= 0.0f) || !(f.y >= 0.0f) || !(f.w > 0.0f) || !(f.h > 0.0f) || f.x > 1.0f || f.y > 1.0f || f.w > 1.0f ||
        f.h > 1.0f || f.x + f.w > 1.0f || f.y + f.h > 1.0f || !inUnit(f.confidence))
        return DFR_QUA_ERR_FACE;
    return DFR_OK;
}

uint32_t checkLandmark(const DFR_LANDMARK* landmark)
{
    if (landmark == nullptr)
        return DFR_ERR_NULL;
    return dfr::landmarkInUnit(*landmark) ? DFR_OK : DFR_QUA_ERR_LANDMARK;
}

} // namespace dfr::quality
