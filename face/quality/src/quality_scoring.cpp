// Scoring of one face: net outputs decoded into the 27 score slots of the call's work copy,
// the slots turned into result fields and item scores, the item-score formulas, the
// visibility network and the face score's piecewise mapping. Logistic and logarithms are
// taken in double precision.
#include <algorithm>
#include <cmath>

#include "quality_internal.h"

namespace dfr::quality {
namespace {

// These are the decoder numbers decodeSlot understands. 0 is kept free: decodeSlots takes it as a
// slot no head has filled.
constexpr uint32_t kTypeValue = 1, kTypeClass = 2, kTypeExpectation = 3, kTypeGated = 4, kTypeVisibility = 5,
                   kTypeMask = 6;

double sigmoid(double x)
{
    return 1.0 / (1.0 + std::exp(-x));
}

// A value not above 0 gives 0, one not below 1 gives 1 (NaN gives 0).
float clampUnit(float v)
{
    if (!(v > 0.0f))
        return 0.0f;
    return v < 1.0f ? v : 1.0f;
}

// Truncation to unsigned, saturating; negative values and NaN give 0.
uint32_t toUnsigned(float v)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= 4294967296.0f)
        return UINT32_MAX;
    return static_cast<uint32_t>(v);
}

// Values of one output blob (its shape's n x c x h x w, empty dimensions counted as 1).
uint64_t blobValues(const VZANN_BLOB& b)
{
    // The first dimension is not raised to 1, so an empty batch counts as no values and the bounds
    // test in decodeHeads skips the head.
    return uint64_t{b.shape[0]} * std::max(b.shape[1], 1u) * std::max(b.shape[2], 1u) * std::max(b.shape[3], 1u);
}

// The class index of a slot kept inside the value table.
uint32_t tableIndex(float column)
{
    // Rounds to the nearest entry: 2.6 becomes 3.1 and then 3. Values below 0.5 and NaN give entry
    // 0; the cap at 64 comes before the cast so that a huge value cannot overflow it.
    const float i = column + 0.5f;
    if (!(i >= 1.0f))
        return 0;
    return std::min(static_cast<uint32_t>(std::min(i, 64.0f)), DFR_QUALITY_TABLE_FLOATS - 1);
}

float* slotAt(float* work, uint32_t row)
{
    return work + DFR_QB_SLOTS_AT / 4 + DFR_QUALITY_SLOT_FLOATS * row;
}

// Bit m is set when column m rounds to 1, that is from 0.5 up to but not including 1.5. Ones in
// columns 0 and 2 give 1 + 4 = 5. Ten bits fit a float exactly, so toUnsigned gets the mask back
// unchanged.
float labelMask(const float* slot)
{
    uint32_t mask = 0;
    for (uint32_t m = 0; m < 10; ++m) {
        const float v = slot[m] + 0.5f;
        if (v >= 1.0f && v < 2.0f)
            mask |= 1u << m;
    }
    return static_cast<float>(mask);
}

// For the class types column 1 holds the class index and column 0 a value that refines or
// accompanies it.
float decodeSlot(const float* work, const float* slot, uint32_t type)
{
    switch (type) {
    case kTypeValue:
        return slot[0];
    case kTypeClass:
        return slot[DFR_QS_TABLE + tableIndex(slot[1])];
    case kTypeExpectation: {
        const float value = slot[DFR_QS_TABLE + tableIndex(slot[1])];
        // The offset from the class shifts the table value only when it is under half a class.
        // With class 2, value 2.3, table entry 20 and factor 10 the result is 20 + 0.3 * 10 = 23;
        // with value 3 it stays 20.
        const float d = slot[0] - slot[1];
        return d > -0.5f && d < 0.5f ? value + d * slot[DFR_QS_INTERP] : value;
    }
    case kTypeGated:
        // Exact comparison works for a class index, which decodeHeads stores as a whole number. -1
        // stands for no value, and slot 24 passes it on as -1.
        return slot[1] == 1.0f ? slot[0] : -1.0f;
    case kTypeVisibility:
        return DFR_Quality_Visibility(work + DFR_QB_VISIBILITY_AT / 4, slot[2], slot[3], slot[4], slot[0]);
    case kTypeMask:
        return labelMask(slot);
    default:
        return 0.0f;
    }
}

} // namespace

// Heads may share a row and fill different columns of it. Each also writes the row's decoder,
// table and parameters, so for a shared row those of the last head stand.
void decodeHeads(uint8_t* block, uint32_t step, const VZANN_PROC_OUTPUT& out, uint32_t face)
{
    auto* work = reinterpret_cast<float*>(block);
    const uint32_t heads = loadU32(block + DFR_QB_HEAD_COUNT_AT);
    for (uint32_t k = 0; k < heads; ++k) {
        const uint8_t* head = block + DFR_QB_HEADS_AT + DFR_QUALITY_HEAD_BYTES * k;
        if (loadU32(head + DFR_QD_STEP_AT) != step)
            continue;
        const uint32_t blob = loadU32(head + DFR_QD_BLOB_AT);
        // A blob the net did not deliver leaves its slot as it was; after the runner's clearing
        // that means decoder 0, which decodeSlots skips.
        if (blob >= out.outputCount || out.outputs[blob].data == nullptr)
            continue;
        const auto count = static_cast<int32_t>(loadU32(head + DFR_QD_OUTPUT_COUNT_AT));
        // A face's values lie together, one face after another: with 3 outputs per face, face 2
        // starts at value 6. A negative count is treated as 0.
        const uint64_t start = uint64_t{face} * static_cast<uint32_t>(std::max(count, 0));
        // Values of this face past the blob's end: the head is not decoded.
        if (count > 0 && start + static_cast<uint32_t>(count) > blobValues(out.outputs[blob]))
            continue;
        const float* values = static_cast<const float*>(out.outputs[blob].data) + start;
        float* slot = slotAt(work, loadU32(head + DFR_QD_ROW_AT));
        float& column = slot[loadU32(head + DFR_QD_COLUMN_AT)];
        if (count == 1) {
            const float v = values[0];
            column = loadU32(head + DFR_QD_SIGMOID_AT) == 1 ? static_cast<float>(sigmoid(v)) : v;
        } else if (count > 1) {
            // Picks the index of the largest value: 0.1, 0.7, 0.2 gives 1. Only values above 0
            // compete and the first of equal ones wins; if none is positive the column keeps its
            // cleared 0.
            float best = 0.0f;
            for (int32_t p = 0; p < count; ++p)
                if (values[p] > best) {
                    best = values[p];
                    column = static_cast<float>(p);
                }
        }
        slot[DFR_QS_DECODER] = static_cast<float>(loadU32(head + DFR_QD_DECODER_AT));
        for (uint32_t t = 0; t < DFR_QUALITY_TABLE_FLOATS; ++t)
            slot[DFR_QS_TABLE + t] = loadF32(head + DFR_QD_TABLE_AT + 4 * t);
        slot[DFR_QS_INTERP] = loadF32(head + DFR_QD_INTERP_AT);
        for (uint32_t t = 0; t < DFR_QUALITY_ITEM_PARAMS; ++t)
            slot[DFR_QS_PARAMS + t] = loadF32(head + DFR_QD_PARAMS_AT + 4 * t);
        slot[DFR_QS_SPLIT] = loadF32(head + DFR_QD_SPLIT_AT);
    }
}

// Must follow decodeHeads for the same face, as it reads what that left in the slots. Slots 8, 9,
// 10 and 14 also yield the four item scores; numbers without a case keep their value in the slot
// only.
void decodeSlots(uint8_t* block, uint32_t face, DFR_QUALITY_RESULT& r)
{
    auto* work = reinterpret_cast<float*>(block);
    float* item = work + DFR_QB_ITEMS_AT / 4 + DFR_QUALITY_ITEM_FLOATS * face;
    for (uint32_t s = 1; s <= DFR_QUALITY_SLOTS; ++s) {
        float* slot = slotAt(work, s - 1);
        // Clamped before the cast, because converting a negative or oversized float to unsigned is
        // undefined.
        const auto type = static_cast<uint32_t>(std::clamp(slot[DFR_QS_DECODER], 0.0f, 255.0f));
        if (type == 0)
            continue;
        const float v = decodeSlot(work, slot, type);
        slot[DFR_QS_VALUE] = v;
        const float* P = slot + DFR_QS_PARAMS;
        switch (s) {
        case 8:
            // The reported clarity is held to 0..1, while the item score is computed from the
            // unclamped value.
            r.clarity = clampUnit(v);
            item[0] = DFR_Quality_ClarityScore(v, P);
            break;
        case 9:
            r.pitch = v;
            item[1] = DFR_Quality_PitchScore(v, slot[DFR_QS_SPLIT], P);
            break;
        case 10:
            r.yaw = v;
            item[2] = DFR_Quality_YawScore(v, P);
            break;
        case 14:
            r.slot14 = item[3] = clampUnit(v);
            break;
        case 18:
            r.slot18 = toUnsigned(v);
            break;
        case 19:
            r.slot19 = toUnsigned(v);
            break;
        case 20:
            r.slot20 = toUnsigned(v);
            break;
        case 21:
            r.slot21 = clampUnit(v);
            break;
        case 22:
            r.slot22 = v;
            break;
        case 23:
            r.slot23 = v;
            break;
        case 24:
            // A negative value is reported as -1; others are doubled and capped, so 0.3 gives 0.6
            // and 0.7 gives 1.
            r.slot24 = v < 0.0f ? -1.0f : std::min(2.0f * v, 1.0f);
            break;
        case 25:
            r.slot25 = v;
            break;
        case 26:
            r.slot26 = clampUnit(v);
            break;
        case 27:
            r.slot27 = v;
            break;
        default:
            break;
        }
    }
}

} // namespace dfr::quality

using dfr::quality::sigmoid;

extern "C" float DFR_Quality_ClarityScore(float v, const float* P)
{
    // Input below P[0] is raised to P[0], so the score is flat under that point. The parameters
    // must keep both logarithms' arguments positive.
    const double inner = double{P[4]} + double{P[3]} * std::max(P[0], v);
    return static_cast<float>(P[6] + P[1] * std::log(P[5] + P[2] * std::log(inner)));
}

extern "C" float DFR_Quality_YawScore(float v, const float* P)
{
    // Whatever the parameters, a stays between -90 and 0 and b between 0 and 90. Each drives one
    // sigmoid, and taking 1 from their sum keeps the result between -1 and 1.
    const double a = 90.0 * sigmoid(double{P[0]} * (double{v} + P[1])) - 90.0;
    const double b = 90.0 - 90.0 * sigmoid(double{P[2]} * (double{P[3]} - v));
    return static_cast<float>(sigmoid(P[4] * (a + P[5])) + sigmoid(P[6] * (P[7] - b)) - 1.0);
}

extern "C" float DFR_Quality_PitchScore(float v, float split, const float* P)
{
    // Below the split the yaw formula is used with P[0] to P[7]; from the split on, the separate
    // curve below uses P[8] to P[19]. P[18] is a divisor and must not be 0.
    if (v < split)
        return DFR_Quality_YawScore(v, P);
    const double a = 90.0 * sigmoid(double{P[8]} * (double{P[10]} + double{P[9]} * v)) - 90.0;
    const double b = 90.0 - 90.0 * sigmoid(double{P[11]} * (double{P[13]} - double{P[12]} * v));
    const double u = sigmoid(P[14] * (a + P[15])) + sigmoid(P[16] * (P[17] - b)) - 1.0;
    return static_cast<float>(P[19] - u / P[18]);
}

// A small network over 1653 floats of V: 20 polynomial coefficients, 64 x 8 weights from 20, 64
// biases from 532, 16 x 64 weights from 596, 16 biases from 1620, 16 output weights from 1636 and
// the last bias at 1652.
extern "C" float DFR_Quality_Visibility(const float* V, float a, float b, float c, float e)
{
    const float parts[4] = {a, b, c, e};
    float features[8];
    for (int k = 0; k < 4; ++k) {
        // Each part gives two features: itself and a fourth-degree polynomial of its distance from
        // 1, capped at 1. A part of exactly 1 makes x 0 and leaves only q[4].
        const float* q = V + 5 * k;
        const float x = 1.0f - parts[k];
        const float poly = q[0] * x * x * x * x + q[1] * x * x * x + q[2] * x * x + q[3] * x + q[4];
        features[2 * k] = parts[k];
        features[2 * k + 1] = std::min(poly, 1.0f);
    }
    float first[64];
    for (int i = 0; i < 64; ++i) {
        float sum = 0.0f;
        for (int k = 0; k < 8; ++k)
            sum += features[k] * V[20 + 8 * i + k];
        // Negative sums become 0 in both hidden layers; the output has no such cut and goes
        // through the sigmoid instead.
        first[i] = std::max(0.0f, sum + V[532 + i]);
    }
    float out = 0.0f;
    for (int j = 0; j < 16; ++j) {
        float sum = 0.0f;
        for (int i = 0; i < 64; ++i)
            sum += first[i] * V[596 + 64 * j + i];
        out += std::max(0.0f, sum + V[1620 + j]) * V[1636 + j];
    }
    return static_cast<float>(sigmoid(out + V[1652]));
}

extern "C" uint32_t DFR_Quality_FaceScore(const float* F, const float* item, float imageW, float imageH, float faceW,
                                          float faceH, uint32_t slot19, float* score)
{
    *score = 0.0f;
    // A face of 5 pixels or less in either direction scores 0 and still succeeds: width 0.05 of an
    // 80-pixel picture is 4 pixels. NaN takes the same way out.
    if (!(imageW * faceW > 5.0f) || !(imageH * faceH > 5.0f))
        return DFR_OK;
    const float s = F[1] + F[0] * item[0] * item[1] * item[2] * item[3];
    // These six entries are the divisors of the branches below. Testing them together makes a bad
    // table fail whichever branch the face would take.
    for (int k : {5, 10, 14, 18, 22, 26})
        if (F[k] == 0.0f)
            return DFR_QUA_ERR_PARAM;
    const float L = 100.0f * s;
    float m;
    // Branches are tried from the top, so the thresholds F[2], F[7], F[11], F[15] and F[19] have
    // to descend. Each is a line, base + (L - start) * rise / length: start 60, base 50, rise 20
    // and length 10 map 65 to 60. Only the top one has its own cap.
    if (L >= F[2])
        m = std::min(F[3], F[4] + (L - F[2]) / F[5] * F[6]);
    else if (L >= F[7])
        m = F[8] + (L - F[7]) * F[9] / F[10];
    else if (L >= F[11])
        m = F[12] + (L - F[11]) * F[13] / F[14];
    else if (L >= F[15])
        m = F[16] + (L - F[15]) * F[17] / F[18];
    else if (L > F[19])
        m = F[20] + (L - F[19]) * F[21] / F[22];
    else
        m = F[23] + (L - F[24]) * F[25] / F[26];
    float final;
    // Keeps the two slot19 cases on opposite sides of 10. With slot19 set, m 50 and factor 0.5
    // give 25, held to 9.99; with slot19 at 0, m 4 and factor 2 give 8, raised to 10.1. An m of
    // exactly 10 is not adjusted.
    if (slot19 >= 1 && m > 10.0f) {
        const float adjusted = m * F[27];
        final = adjusted > 9.99f ? 9.99f : std::clamp(adjusted, 0.0f, 100.0f);
    } else if (slot19 == 0 && m < 10.0f) {
        const float adjusted = m * F[28];
        final = adjusted < 10.1f ? 10.1f : std::clamp(adjusted, 0.0f, 100.0f);
    } else {
        final = std::clamp(m, 0.0f, 100.0f);
    }
    *score = final / 100.0f;
    return DFR_OK;
}
