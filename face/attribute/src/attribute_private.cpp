// The "Bio06" private data as the library reads it: work-mode sets, the check that every
// count and index it holds stays inside what the library reads, and the input checks.
#include <cstring>

#include "attribute_internal.h"
#include "dfr_input_checks.h"

namespace dfr::attribute {
namespace {

// The index of a name is its set number: setName indexes by it and setOfName returns it, so the
// order has to agree with the DFR_ATTRIBUTE_SET_ constants that setOfMode returns.
constexpr const char* kSetNames[3] = {"balance", "accuracy", "speed"};

// Checks head k of one set. decodeNet copies a head's count of floats into its slot without
// testing it, so the limit on the count has to hold here.
uint32_t checkHead(const uint8_t* priv, int set, uint32_t k, bool label, uint32_t nets)
{
    const uint32_t count = headWord(priv, set, k, DFR_AH_COUNT);
    if (count > (label ? DFR_ATTRIBUTE_MAX_CLASSES : DFR_ATTRIBUTE_MAX_BINS))
        return DFR_ERR_MODEL;
    // Read as signed because -1 marks a head that is not available. 0xFFFFFFFE is -2 and is
    // refused, and so is an index equal to nets.
    const auto net = static_cast<int32_t>(headWord(priv, set, k, DFR_AH_NET));
    if (net != -1 && (net < 0 || static_cast<uint32_t>(net) >= nets))
        return DFR_ERR_MODEL;
    if (headWord(priv, set, k, DFR_AH_BLOB) >= DFR_NET_MAX_OUTPUTS)
        return DFR_ERR_MODEL;
    const uint32_t function = headWord(priv, set, k, DFR_AH_FUNCTION);
    // Only the entries of the head's own classes are tested. A function word other than remap or
    // age passes, and applyFunction does nothing for it.
    if (function == DFR_ATTRIBUTE_FN_REMAP) {
        for (uint32_t i = 0; i < count; ++i)
            if (headWord(priv, set, k, DFR_AH_REMAP + i) >= DFR_ATTRIBUTE_MAX_CLASSES)
                return DFR_ERR_MODEL;
    } else if (function == DFR_ATTRIBUTE_FN_AGE) {
        const uint32_t stages = headWord(priv, set, k, DFR_AH_STAGE_COUNT);
        if (stages > DFR_ATTRIBUTE_MAX_STAGES)
            return DFR_ERR_MODEL;
        for (uint32_t i = 0; i < stages; ++i)
            if (headWord(priv, set, k, DFR_AH_STAGE_BOUNDS + i) >= DFR_ATTRIBUTE_MAX_BINS)
                return DFR_ERR_MODEL;
    }
    return DFR_OK;
}

} // namespace

// Mode numbers are not set numbers. A mode above 2 gives -1, which checkPrivate refuses.
int setOfMode(uint32_t workMode)
{
    switch (workMode) {
    case 0:
        return DFR_ATTRIBUTE_SET_SPEED;
    case 1:
        return DFR_ATTRIBUTE_SET_BALANCE;
    case 2:
        return DFR_ATTRIBUTE_SET_ACCURACY;
    default:
        return -1;
    }
}

// Takes 0 to 2 and does not check it, so a -1 from setOfMode must be sorted out first.
const char* setName(int set)
{
    return kSetNames[set];
}

int setOfName(const char* name)
{
    for (int i = 0; i < 3; ++i)
        if (std::strncmp(name, kSetNames[i], 16) == 0)
            return i;
    return -1;
}

uint32_t checkPrivate(const uint8_t* priv, uint32_t size, int set)
{
    if (priv == nullptr || size < DFR_ATTRIBUTE_PRIVATE_BYTES || set < 0)
        return DFR_ERR_MODEL;
    // Held in 64 bits so that a huge count cannot wrap the products below and slip under the
    // limits.
    const uint64_t labels = loadU32(priv + DFR_AP_LABEL_COUNT_AT);
    const uint64_t values = loadU32(priv + DFR_AP_VALUE_COUNT_AT);
    if (labels * sizeof(DFR_ATTRIBUTE_LABEL) + values * sizeof(DFR_ATTRIBUTE_VALUE) > DFR_ATTRIBUTE_SLOT_BYTES ||
        labels + values > DFR_ATTRIBUTE_HEADS)
        return DFR_ERR_MODEL;
    if (loadU32(priv + DFR_AP_REF_COUNT_AT) > DFR_ATTRIBUTE_MAX_REF)
        return DFR_ERR_MODEL;
    // Faces are aligned into a picture no larger than the largest a net takes.
    if (!dfr::sidesFit(loadU32(priv + DFR_AP_ALIGNED_HEIGHT_AT), loadU32(priv + DFR_AP_ALIGNED_WIDTH_AT)))
        return DFR_ERR_MODEL;
    const uint32_t nets = setNetCount(priv, set);
    // Heads are numbered with the labels first and the values after them, the same order decodeNet
    // uses.
    for (uint32_t k = 0; k < labels + values; ++k)
        if (const uint32_t rc = checkHead(priv, set, k, k < labels, nets); rc != DFR_OK)
            return rc;
    return DFR_OK;
}

uint32_t checkImage(const DFR_IMAGE* image)
{
    if (image == nullptr)
        return DFR_ERR_NULL;
    const DFR_IMAGE& i = *image;
    // The planes must be packed, with pitch equal to width. A 64 x 48 picture needs a size of
    // exactly 12288.
    if (i.format != DFR_IMAGE_FORMAT_PLANES4 || i.width == 0 || i.height == 0 || i.pitch != i.width ||
        uint64_t{i.size} != uint64_t{i.width} * i.height * 4)
        return DFR_ATT_ERR_IMAGE;
    for (const uint8_t* plane : i.plane)
        if (plane == nullptr)
            return DFR_ATT_ERR_IMAGE;
    return DFR_OK;
}

uint32_t checkLandmark(const DFR_LANDMARK* landmark)
{
    if (landmark == nullptr)
        return DFR_ERR_NULL;
    return dfr::landmarkInUnit(*landmark) ? DFR_OK : DFR_ERR_MODE;
}

} // namespace dfr::attribute
