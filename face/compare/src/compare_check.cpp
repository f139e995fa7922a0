// Header checks: one feature against the compare model, and two features against the model
// and each other, giving the common values to compare.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "dfr_compare_model.h"
#include "dfr_errors.h"
#include "face_compare.h"

namespace {

constexpr uint32_t kMagicBytes = sizeof(DFR_FEATURE_HEADER::magic);
// The same offsets serve a feature and the model's header template, which share one layout in the
// binary form.
constexpr uint32_t kPlatformAt = offsetof(DFR_FEATURE_HEADER, platform),
                   kMaskAt = offsetof(DFR_FEATURE_HEADER, patchMask);

uint32_t word(const uint8_t* p)
{
    // Assembling single bytes works at any alignment and on any host byte order: 01 02 03 04 gives
    // 0x04030201. Widening before the shift keeps a top byte of 0x80 or more out of the sign bit
    // of an int.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The compatibility class of a platform character; 0 (matching nothing) outside '0'..'7'.
uint32_t platformClass(uint8_t c)
{
    // The range check also keeps the index inside the eight-entry table.
    return c >= '0' && c <= '7' ? platform_compatible[c - '0'] : 0;
}

bool compatible(uint8_t a, uint8_t b)
{
    // Class 0 has to be ruled out explicitly, otherwise two unknown characters would count as
    // compatible with each other.
    const uint32_t ca = platformClass(a);
    return ca != 0 && ca == platformClass(b);
}

// Text form: the L-1 prefix bytes equal the model's.
bool prefixMatches(const VEZFR_CMP_HANDLE& h, const uint8_t* feature)
{
    // Call textLengthUsable first, as both checks do: a length of 0 would wrap in the subtraction,
    // and more than 16 could read past the header template.
    return std::memcmp(feature, h.header, h.textLength - 1) == 0;
}

bool textLengthUsable(const VEZFR_CMP_HANDLE& h)
{
    return h.textLength >= DFR_CMP_MIN_TEXT_LEN && h.textLength <= DFR_CMP_MAX_TEXT_LEN;
}

uint32_t lengthOf(const VEZFR_CMP_HANDLE& h, uint32_t patches)
{
    // Starts at 0 so that the result is defined even if the call leaves it unwritten.
    uint32_t length = 0;
    Get_Len(h.lengths, 0, 0, patches, &length);
    return length;
}

} // namespace

// Takes no feature length, so the caller must supply at least the 16 header bytes. Both forms
// reduce the header to a patch mask, from which count and value length follow. The platform is
// checked against the model here.
extern "C" uint32_t VEZFR_Compare_CheckSingleFeature(const void* handle, const uint8_t* feature,
                                                     VEZFR_CMP_FEATURE_INFO* info)
{
    if (handle == nullptr || feature == nullptr || info == nullptr)
        return DFR_ERR_NULL;
    const auto& h = *static_cast<const VEZFR_CMP_HANDLE*>(handle);
    uint32_t mask = 0;
    // Cleared before the checks: a refused header leaves an id of zeros, and a short prefix is
    // padded with them. The other fields are written only on success.
    std::memset(info->id, 0, sizeof info->id);
    if (h.form == DFR_CMP_FORM_BINARY) {
        mask = feature[kMaskAt];
        // One patch shared with the model is enough to pass, yet the count below covers the
        // feature's whole mask: 0x07 against a model mask of 0x01 passes and reports 3.
        if (word(feature) != word(h.header) || (mask & h.header[kMaskAt]) == 0 ||
            !compatible(feature[kPlatformAt], h.header[kPlatformAt]))
            return DFR_CMP_ERR_HEADER;
        std::memcpy(info->id, feature, kMagicBytes);
    } else if (h.form == DFR_CMP_FORM_TEXT) {
        if (!textLengthUsable(h) || !prefixMatches(h, feature))
            return DFR_CMP_ERR_HEADER;
        mask = GET_Patch_Style(static_cast<char>(feature[h.textLength - 1]));
        if (mask == 0 || !compatible(feature[DFR_FEATURE_TEXT_PLATFORM_AT], h.header[DFR_FEATURE_TEXT_PLATFORM_AT]))
            return DFR_CMP_ERR_HEADER;
        // At most 15 bytes are copied, so the last byte of the id stays 0.
        std::memcpy(info->id, feature, h.textLength - 1);
    } else {
        return DFR_CMP_ERR_HEADER;
    }
    info->patchCount = Count_1_num(mask);
    info->length = lengthOf(h, info->patchCount);
    return DFR_OK;
}

extern "C" uint32_t VEZFR_Compare_CheckFeature_CPU(const void* handle, const uint8_t* feature,
                                                   VEZFR_CMP_FEATURE_INFO* info)
{
    if (handle == nullptr || feature == nullptr || info == nullptr)
        return DFR_ERR_NULL;
    return VEZFR_Compare_CheckSingleFeature(handle, feature, info);
}

// Unlike the single check, this compares the two platforms with each other and not with the model.
// The result describes one run of values present in both features, starting at the same offset in
// each.
extern "C" uint32_t VEZFR_Compare_CheckFeatureGetInfo(const void* handle, const uint8_t* first, const uint8_t* second,
                                                      VEZFR_CMP_PAIR_INFO* pair)
{
    if (handle == nullptr || first == nullptr || second == nullptr || pair == nullptr)
        return DFR_ERR_NULL;
    const auto& h = *static_cast<const VEZFR_CMP_HANDLE*>(handle);
    uint32_t maskFirst = 0, maskSecond = 0, start = 0, run = 0;
    if (h.form == DFR_CMP_FORM_BINARY) {
        maskFirst = first[kMaskAt];
        maskSecond = second[kMaskAt];
        const uint32_t magic = word(h.header);
        if (word(first) != magic || word(second) != magic || (maskFirst & maskSecond & h.header[kMaskAt]) == 0 ||
            !compatible(first[kPlatformAt], second[kPlatformAt]))
            return DFR_CMP_ERR_HEADER;
        // Only the binary form can have a start other than 0; in the text form it keeps its
        // initial 0.
        Count_1(maskFirst & maskSecond, maskFirst | maskSecond, &start, &run);
    } else if (h.form == DFR_CMP_FORM_TEXT) {
        if (!textLengthUsable(h) || !prefixMatches(h, first) || !prefixMatches(h, second) ||
            !compatible(first[DFR_FEATURE_TEXT_PLATFORM_AT], second[DFR_FEATURE_TEXT_PLATFORM_AT]))
            return DFR_CMP_ERR_HEADER;
        maskFirst = GET_Patch_Style(static_cast<char>(first[h.textLength - 1]));
        maskSecond = GET_Patch_Style(static_cast<char>(second[h.textLength - 1]));
        // Refusing an empty intersection also keeps run above 0, which the norm factor below
        // divides by.
        if ((maskFirst & maskSecond) == 0)
            return DFR_CMP_ERR_HEADER;
        run = Count_1_num(maskFirst & maskSecond);
    } else {
        return DFR_CMP_ERR_HEADER;
    }
    const uint32_t countFirst = Count_1_num(maskFirst), countSecond = Count_1_num(maskSecond);
    pair->reserved = 0;
    pair->commonLength = lengthOf(h, run);
    pair->offsetFirst = pair->offsetSecond = DFR_FEATURE_HEADER_BYTES + lengthOf(h, start);
    pair->patchCountFirst = static_cast<float>(countFirst);
    pair->patchCountSecond = static_cast<float>(countSecond);
    // Equal masks give 1. With 2 and 8 patches and 2 in common it is sqrt(16) / 2 = 2.
    pair->normFactor = std::sqrt(static_cast<float>(countFirst * countSecond)) / static_cast<float>(run);
    pair->commonPatches = run;
    return DFR_OK;
}
