// Scores: one pair, one probe against N rows, M rows against up to 8; and the rescaling of a
// feature by its patch count. Nothing here writes the handle.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "dfr_compare_model.h"
#include "dfr_errors.h"
#include "face_compare.h"

namespace {

// Products are mapped to scores in chunks of this many rows.
constexpr int kChunk = 64;

// The score table for the pair's common patches; absent tables (no segments) refuse.
uint32_t tableFor(const VEZFR_CMP_HANDLE& h, uint32_t patches, const VEZFR_CMP_TABLE** table)
{
    // The bound is tested first because it guards the index. Three common patches map to -1 and
    // are refused, while four map to table 2.
    if (patches >= 8 || compare_patch_num_to_resim[patches] < 0)
        return DFR_CMP_ERR_HEADER;
    const VEZFR_CMP_TABLE& t = h.table[compare_patch_num_to_resim[patches]];
    if (t.segments == 0)
        return DFR_CMP_ERR_HEADER;
    *table = &t;
    return DFR_OK;
}

// The common values lie inside the bytes the caller gave.
bool holds(const VEZFR_CMP_PAIR_INFO& pair, uint32_t offset, int length)
{
    // The sum is taken in 64 bits so that a large offset cannot wrap round and pass. length must
    // not be negative, since the cast would make it huge; preparePair rules that out beforehand.
    return uint64_t{offset} + pair.commonLength <= static_cast<uint64_t>(length);
}

// The pair check of two header-bearing buffers of at least 16 bytes, its table, and the
// common values inside both given lengths.
uint32_t preparePair(const VEZFR_CMP_HANDLE& h, const uint8_t* first, int firstLen, const uint8_t* second,
                     int secondLen, VEZFR_CMP_PAIR_INFO& pair, const VEZFR_CMP_TABLE** table)
{
    // This has to come before the pair check, which is handed the two buffers without their
    // lengths.
    if (firstLen < static_cast<int>(DFR_FEATURE_HEADER_BYTES) || secondLen < static_cast<int>(DFR_FEATURE_HEADER_BYTES))
        return DFR_CMP_ERR_RANGE;
    if (const uint32_t rc = VEZFR_Compare_CheckFeatureGetInfo(&h, first, second, &pair); rc != DFR_OK)
        return rc;
    // A pair whose headers agree can still be refused here, when the model has no segments for
    // that number of common patches.
    if (const uint32_t rc = tableFor(h, pair.commonPatches, table); rc != DFR_OK)
        return rc;
    if (!holds(pair, pair.offsetFirst, firstLen) || !holds(pair, pair.offsetSecond, secondLen))
        return DFR_CMP_ERR_RANGE;
    return DFR_OK;
}

// Rounds halves away from zero and limits to the signed 8-bit range: 2.5 becomes 3, -2.5 becomes
// -3, and 254 becomes 127. Without the limit the later narrowing would turn 254 into -2.
int rounded(float t)
{
    const int v = static_cast<int>(t >= 0.0f ? t + 0.5f : t - 0.5f);
    return v > 127 ? 127 : (v < -128 ? -128 : v);
}

} // namespace

// Scores one pair: the headers give the common range and the table, the kernel gives the dot
// product, and the table maps it to 0..1. On any refusal the score is left unwritten.
extern "C" uint32_t VEZFR_Compare_1v1_CPU(const void* handle, const uint8_t* first, int firstLen, const uint8_t* second,
                                          int secondLen, float* score)
{
    if (handle == nullptr || first == nullptr || second == nullptr || score == nullptr)
        return DFR_ERR_NULL;
    if (firstLen <= 0 || secondLen <= 0)
        return DFR_CMP_ERR_RANGE;
    const auto& h = *static_cast<const VEZFR_CMP_HANDLE*>(handle);
    if (h.dot == nullptr || h.scratch == nullptr)
        return DFR_ERR_NULL;
    VEZFR_CMP_PAIR_INFO pair;
    const VEZFR_CMP_TABLE* table = nullptr;
    if (const uint32_t rc = preparePair(h, first, firstLen, second, secondLen, pair, &table); rc != DFR_OK)
        return rc;
    int32_t d = 0;
    // Each side has its own offset, because the common values may start at different places in the
    // two features.
    h.dot(static_cast<int>(pair.commonLength), reinterpret_cast<const int8_t*>(first + pair.offsetFirst),
          reinterpret_cast<const int8_t*>(second + pair.offsetSecond), &d);
    // The norm factor only helps to pick the segment; the line within that segment is evaluated on
    // the raw product.
    Multi_linear_sim_postprocess(d, table->C, table->A, table->B, table->segments, pair.normFactor, score);
    return DFR_OK;
}

// The pair check reads the first row and the probe only. Its offsets, length, norm factor and
// table then serve all n rows, so every row must have the same layout as the first.
extern "C" uint32_t VEZFR_Compare_1vN_CPU(const void* handle, int stride, const uint8_t* features, int featureLen,
                                          int n, const uint8_t* probe, int probeLen, float* scores)
{
    if (handle == nullptr || features == nullptr || probe == nullptr || scores == nullptr)
        return DFR_ERR_NULL;
    // A feature may not be longer than the stride, or its values would run into the next row.
    if (n <= 0 || stride < static_cast<int>(DFR_FEATURE_HEADER_BYTES) || featureLen <= 0 || probeLen <= 0 ||
        featureLen > stride)
        return DFR_CMP_ERR_RANGE;
    const auto& h = *static_cast<const VEZFR_CMP_HANDLE*>(handle);
    if (h.sgemv == nullptr)
        return DFR_ERR_NULL;
    VEZFR_CMP_PAIR_INFO pair;
    const VEZFR_CMP_TABLE* table = nullptr;
    if (const uint32_t rc = preparePair(h, features, featureLen, probe, probeLen, pair, &table); rc != DFR_OK)
        return rc;
    const auto* rows = reinterpret_cast<const int8_t*>(features + pair.offsetFirst);
    const auto* vector = reinterpret_cast<const int8_t*>(probe + pair.offsetSecond);
    int32_t dots[kChunk];
    // Chunks keep the products in a fixed array on the stack whatever n is: 150 rows go as 64, 64
    // and 22.
    for (int at = 0; at < n; at += kChunk) {
        const int count = n - at < kChunk ? n - at : kChunk;
        h.sgemv(static_cast<int>(pair.commonLength), rows + static_cast<ptrdiff_t>(at) * stride, stride, count, vector,
                dots);
        ZF_Cmp_Sim_Postprocess(count, dots, h.form, table->segments, table->C, table->A, table->B, pair.normFactor,
                               scores + at);
    }
    return DFR_OK;
}

// Scores are grouped by B vector, each group holding nA values, so row i against vector j lands at
// j * nA + i. As in the 1vN form, the first feature of each side stands for the layout of its
// whole set.
extern "C" uint32_t VEZFR_Compare_MvN_CPU(const void* handle, int strideA, const uint8_t* featuresA, int lenA, int nA,
                                          int strideB, const uint8_t* featuresB, int lenB, int nB, float* scores)
{
    if (handle == nullptr || featuresA == nullptr || featuresB == nullptr || scores == nullptr)
        return DFR_ERR_NULL;
    // The limit of 8 on nB is what keeps a full chunk of 32 rows within the 256 entries of dots.
    if (strideA <= static_cast<int>(DFR_FEATURE_HEADER_BYTES) ||
        strideB <= static_cast<int>(DFR_FEATURE_HEADER_BYTES) || nB < 1 || nB > 8 || nA <= 0 || lenA <= 0 ||
        lenB <= 0 || lenA > strideA || lenB > strideB)
        return DFR_CMP_ERR_RANGE;
    const auto& h = *static_cast<const VEZFR_CMP_HANDLE*>(handle);
    if (h.sgemm == nullptr)
        return DFR_ERR_NULL;
    VEZFR_CMP_PAIR_INFO pair;
    const VEZFR_CMP_TABLE* table = nullptr;
    if (const uint32_t rc = preparePair(h, featuresA, lenA, featuresB, lenB, pair, &table); rc != DFR_OK)
        return rc;
    const auto* rows = reinterpret_cast<const int8_t*>(featuresA + pair.offsetFirst);
    const auto* vectors = reinterpret_cast<const int8_t*>(featuresB + pair.offsetSecond);
    constexpr int kRows = kChunk / 8 * 4; // rows per chunk, so that nB x rows fits 256 products
    int32_t dots[kRows * 8];
    for (int at = 0; at < nA; at += kRows) {
        const int count = nA - at < kRows ? nA - at : kRows;
        // The kernel packs its products by count, not by kRows. With nA = 40 and nB = 2 the last
        // chunk has 8 rows, so the products of vector 1 start at dots[8] and their scores at 40 +
        // 32 = 72.
        h.sgemm(static_cast<int>(pair.commonLength), rows + static_cast<ptrdiff_t>(at) * strideA, strideA, count,
                vectors, strideB, nB, dots);
        for (int j = 0; j < nB; ++j)
            ZF_Cmp_Sim_Postprocess(count, dots + j * count, h.form, table->segments, table->C, table->A, table->B,
                                   pair.normFactor, scores + static_cast<ptrdiff_t>(j) * nA + at);
    }
    return DFR_OK;
}

// Multiplies the values by the square root of the feature's patch count. Four patches give a
// factor of 2, so 50 becomes 100 and 100 is limited to 127. feature must hold the header and
// lengths[0] values.
extern "C" uint32_t VEZFR_Compare_FeatTrans(const void* handle, const uint8_t* feature, int, uint8_t* out, int outLen)
{
    if (handle == nullptr || feature == nullptr || out == nullptr)
        return DFR_ERR_NULL;
    const auto& h = *static_cast<const VEZFR_CMP_HANDLE*>(handle);
    uint32_t mask = 0;
    // The binary form keeps its mask in a header byte; the text form derives it from the last
    // character of the header text, so 'F' gives 15. textLength is checked before it serves as an
    // index. A letter without a style gives mask 0, hence factor 0 and all values zero.
    if (h.form == DFR_CMP_FORM_BINARY)
        mask = feature[offsetof(DFR_FEATURE_HEADER, patchMask)];
    else if (h.form == DFR_CMP_FORM_TEXT && h.textLength >= DFR_CMP_MIN_TEXT_LEN &&
             h.textLength <= DFR_CMP_MAX_TEXT_LEN)
        mask = GET_Patch_Style(static_cast<char>(feature[h.textLength - 1]));
    else
        return DFR_CMP_ERR_HEADER;
    // lengths[0] is the length for one patch, so only that many values are copied and scaled.
    const uint32_t length = h.lengths[0];
    if (outLen < 0 || static_cast<uint64_t>(outLen) < DFR_FEATURE_HEADER_BYTES + uint64_t{length})
        return DFR_CMP_ERR_RANGE;
    const float factor = std::sqrt(static_cast<float>(Count_1_num(mask)));
    std::memmove(out, feature, DFR_FEATURE_HEADER_BYTES + size_t{length}); // out may be the feature itself
    // Values are read back from out, not feature, since the move may already have overwritten
    // feature when the two overlap.
    for (uint32_t i = 0; i < length; ++i) {
        const auto v = static_cast<int8_t>(out[DFR_FEATURE_HEADER_BYTES + i]);
        out[DFR_FEATURE_HEADER_BYTES + i] = static_cast<uint8_t>(static_cast<int8_t>(rounded(v * factor)));
    }
    return DFR_OK;
}
