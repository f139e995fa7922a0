// The runners: faces normalised by their landmarks to the aligned size, the centre of each
// cropped to the net input, every net of the mode run once for all faces, its label and value
// heads decoded into the result slots with the heads' post-processing (expression remap, age
// stages).
#include <algorithm>
#include <cstring>

#include "attribute_internal.h"
#include "float_to_int.h"

namespace {

using namespace dfr::attribute;

// Values of one output blob (its shape's n x c x h x w, empty dimensions counted as 1).
uint64_t blobValues(const VZANN_BLOB& b)
{
    // An n of 0 is not raised to 1, so such a blob holds no values. Shape {2, 100, 0, 0} gives
    // 200.
    return uint64_t{b.shape[0]} * std::max(b.shape[1], 1u) * std::max(b.shape[2], 1u) * std::max(b.shape[3], 1u);
}

// The `count` values of face f in output blob `blob`, or null when they lie outside it.
const float* faceValues(const VZANN_PROC_OUTPUT& out, uint32_t blob, uint32_t count, uint32_t f)
{
    // checkHead only holds the blob index below DFR_NET_MAX_OUTPUTS. What the net really returned
    // is known only now, so the index is tested again.
    if (blob >= out.outputCount || out.outputs[blob].data == nullptr)
        return nullptr;
    // The faces of a batch lie one after another, count values each: with 100 bins, face 1 takes
    // values 100 to 199 and the blob must hold at least 200.
    const uint64_t start = uint64_t{f} * count;
    if (start + count > blobValues(out.outputs[blob]))
        return nullptr;
    return static_cast<const float*>(out.outputs[blob].data) + start;
}

// Index of the first maximum above 0 (0 when none is).
uint32_t firstMaximum(const float* values, uint32_t count)
{
    // The strict comparison keeps the lower index on a tie, so {0.4, 0.4} gives 0. Starting from 0
    // instead of the first value means that a list of negative scores also gives 0.
    float best = 0.0f;
    uint32_t index = 0;
    for (uint32_t k = 0; k < count; ++k)
        if (values[k] > best) {
            best = values[k];
            index = k;
        }
    return index;
}

// The offset is in bytes, not in slots; callers multiply by the slot size themselves.
DFR_ATTRIBUTE_LABEL* labelAt(DFR_ATTRIBUTE_RESULT& r, uint32_t offset)
{
    return reinterpret_cast<DFR_ATTRIBUTE_LABEL*>(r.slots + offset);
}

// Also a byte offset. The value slots begin behind the last label slot, so the offset depends on
// the label count of the model.
DFR_ATTRIBUTE_VALUE* valueAt(DFR_ATTRIBUTE_RESULT& r, uint32_t offset)
{
    return reinterpret_cast<DFR_ATTRIBUTE_VALUE*>(r.slots + offset);
}

// Expression remap of the eighth label slot by the table in the head's parameters.
void remap(const uint8_t* priv, int set, uint32_t k, DFR_ATTRIBUTE_RESULT& r)
{
    // The slot is fixed by DFR_ATTRIBUTE_EXPRESSION_AT, whichever head k carries the table, so
    // that slot must already be decoded when this runs.
    DFR_ATTRIBUTE_LABEL& slot = *labelAt(r, DFR_ATTRIBUTE_EXPRESSION_AT);
    uint32_t table[DFR_ATTRIBUTE_MAX_CLASSES];
    for (uint32_t i = 0; i < DFR_ATTRIBUTE_MAX_CLASSES; ++i)
        table[i] = headWord(priv, set, k, DFR_AH_REMAP + i);
    const uint32_t count = std::min(slot.classCount, DFR_ATTRIBUTE_MAX_CLASSES);
    // Scores move through a copy so that none is overwritten before it is read, and places no
    // class maps to keep their old score. Table {2, 0, 1} turns {0.1, 0.7, 0.2} into {0.7, 0.2,
    // 0.1}.
    float moved[DFR_ATTRIBUTE_MAX_CLASSES];
    std::memcpy(moved, slot.score, sizeof moved);
    for (uint32_t i = 0; i < count; ++i)
        if (table[i] < DFR_ATTRIBUTE_MAX_CLASSES)
            moved[table[i]] = slot.score[i];
    std::memcpy(slot.score, moved, sizeof moved);
    // The label follows its score: class 1 becomes table[1]. A negative label has no table entry
    // and stays as it is.
    if (slot.label >= 0 && static_cast<uint32_t>(slot.label) < count && table[slot.label] < DFR_ATTRIBUTE_MAX_CLASSES)
        slot.label = static_cast<int32_t>(table[slot.label]);
}

// Age stages over the distribution of the first value slot.
void ageStages(const uint8_t* priv, int set, uint32_t k, DFR_ATTRIBUTE_RESULT& r)
{
    const DFR_ATTRIBUTE_VALUE& age = *valueAt(r, DFR_ATTRIBUTE_AGE_AT);
    const uint32_t stages = std::min(headWord(priv, set, k, DFR_AH_STAGE_COUNT), DFR_ATTRIBUTE_MAX_STAGES);
    const int32_t value = vez::truncToInt(age.value);
    // Stages are consecutive and their upper bounds inclusive. Bounds {19, 39, 99} give bins 0-19,
    // 20-39 and 40-99, so a value of 50 falls in stage 2.
    int32_t low = 0;
    for (uint32_t i = 0; i < stages; ++i) {
        const auto high =
            static_cast<int32_t>(std::min(headWord(priv, set, k, DFR_AH_STAGE_BOUNDS + i), DFR_ATTRIBUTE_MAX_BINS - 1));
        float sum = 0.0f;
        for (int32_t bin = low; bin <= high; ++bin)
            sum += age.distribution[bin];
        // Adds to what is there, so the sums are right only because the runner clears the results
        // before decoding.
        r.ageStage[i] += sum;
        // When no stage holds the value the index is left alone, which after the runner's clearing
        // means 0.
        if (value >= low && value <= high)
            r.ageStageIndex = i;
        low = high + 1;
    }
    r.ageStageCount = stages;
}

// Runs after the head's slot is written, since both functions change or read decoded slots in
// place.
void applyFunction(const uint8_t* priv, int set, uint32_t k, DFR_ATTRIBUTE_RESULT& r)
{
    const uint32_t function = headWord(priv, set, k, DFR_AH_FUNCTION);
    if (function == DFR_ATTRIBUTE_FN_REMAP)
        remap(priv, set, k, r);
    else if (function == DFR_ATTRIBUTE_FN_AGE)
        ageStages(priv, set, k, r);
}

// The smallest radius whose window around the value reaches the head's mass, else 0.
float confidenceRadius(const float* distribution, uint32_t bins, uint32_t value, float mass)
{
    // Needs value below bins and bins above 0, or the unsigned subtractions wrap. The limit stops
    // the window before it passes either end, so a peak in bin 0 tries no radius at all and one in
    // bin 99 of 100 tries only radius 0. With a mass of 0.65, a peak of 0.3 at bin 50 and 0.2 on
    // each side, radius 0 sums to 0.3 and radius 1 to 0.7, so the result is 1. A result of 0 can
    // mean that the peak alone was enough or that the mass was not reached.
    const uint32_t limit = std::min(value, bins - value);
    for (uint32_t r = 0; r < limit; ++r) {
        const uint32_t low = value >= r ? value - r : 0, high = std::min(value + r, bins - 1);
        float sum = 0.0f;
        for (uint32_t b = low; b <= high; ++b)
            sum += distribution[b];
        if (sum >= mass)
            return static_cast<float>(r);
    }
    return 0.0f;
}

// Fills the slots of one face from the output of one net. The runner calls it for each net and
// face, and heads that belong to another net are skipped, so the nets of a mode complete the same
// result between them.
void decodeNet(const uint8_t* priv, int set, uint32_t net, const VZANN_PROC_OUTPUT& out, uint32_t f,
               DFR_ATTRIBUTE_RESULT& r)
{
    const uint32_t labels = loadU32(priv + DFR_AP_LABEL_COUNT_AT);
    const uint32_t values = loadU32(priv + DFR_AP_VALUE_COUNT_AT);
    for (uint32_t j = 0; j < labels; ++j) {
        // A head with net -1 reads as 0xFFFFFFFF here and matches no net index, so the mark from
        // markUnavailable survives.
        if (headWord(priv, set, j, DFR_AH_NET) != net)
            continue;
        const uint32_t count = headWord(priv, set, j, DFR_AH_COUNT);
        const float* v = faceValues(out, headWord(priv, set, j, DFR_AH_BLOB), count, f);
        // A head whose values are missing from the output is passed over without an error; its
        // slot stays cleared, with classCount 0 and label 0.
        if (v == nullptr)
            continue;
        DFR_ATTRIBUTE_LABEL& slot = *labelAt(r, j * sizeof(DFR_ATTRIBUTE_LABEL));
        // The size of this copy rests on the class limit that checkHead enforces.
        std::memcpy(slot.score, v, sizeof(float) * count);
        slot.classCount = count;
        slot.label = static_cast<int32_t>(firstMaximum(v, count));
        applyFunction(priv, set, j, r);
    }
    for (uint32_t i = 0; i < values; ++i) {
        // In the head table the value heads follow the labels, hence k. Their slots are counted
        // from 0 behind the label slots, hence i.
        const uint32_t k = labels + i;
        if (headWord(priv, set, k, DFR_AH_NET) != net)
            continue;
        const uint32_t bins = headWord(priv, set, k, DFR_AH_COUNT);
        const float* v = faceValues(out, headWord(priv, set, k, DFR_AH_BLOB), bins, f);
        // Zero bins must stop here, because confidenceRadius subtracts 1 from the bin count.
        if (v == nullptr || bins == 0)
            continue;
        DFR_ATTRIBUTE_VALUE& slot = *valueAt(r, labels * sizeof(DFR_ATTRIBUTE_LABEL) + i * sizeof(DFR_ATTRIBUTE_VALUE));
        std::memcpy(slot.distribution, v, sizeof(float) * bins);
        const uint32_t value = firstMaximum(v, bins);
        slot.value = static_cast<float>(value);
        float mass;
        // The mass is a float among integer words, so its bytes are copied as they are.
        // DFR_AH_MASS counts 4-byte words, while the offsets of the set and the head are in bytes.
        std::memcpy(&mass,
                    priv + DFR_AP_HEADS_AT + DFR_AP_TABLE_STRIDE * static_cast<uint32_t>(set) +
                        DFR_ATTRIBUTE_HEAD_BYTES * k + 4 * DFR_AH_MASS,
                    sizeof mass);
        slot.radius = confidenceRadius(v, bins, value, mass);
        applyFunction(priv, set, k, r);
    }
}

// Heads whose net is -1 are reported as not available.
void markUnavailable(const uint8_t* priv, int set, DFR_ATTRIBUTE_RESULT& r)
{
    // Only the label or the value is set to -1; the scores, distribution and radius of such a slot
    // stay at the zeros the runner wrote.
    const uint32_t labels = loadU32(priv + DFR_AP_LABEL_COUNT_AT);
    const uint32_t values = loadU32(priv + DFR_AP_VALUE_COUNT_AT);
    for (uint32_t j = 0; j < labels + values; ++j) {
        if (static_cast<int32_t>(headWord(priv, set, j, DFR_AH_NET)) != -1)
            continue;
        if (j < labels)
            labelAt(r, j * sizeof(DFR_ATTRIBUTE_LABEL))->label = -1;
        else
            valueAt(r, labels * sizeof(DFR_ATTRIBUTE_LABEL) + (j - labels) * sizeof(DFR_ATTRIBUTE_VALUE))->value =
                -1.0f;
    }
}

// The aligned face j of the buffer as a picture of the net's planes.
DFR_IMAGE alignedPicture(uint8_t* aligned, uint32_t j, uint32_t planes, uint32_t w, uint32_t h)
{
    DFR_IMAGE image{};
    image.format = DFR_IMAGE_FORMAT_PLANE;
    image.width = image.pitch = w;
    image.height = h;
    image.size = w * h;
    const uint64_t plane = uint64_t{w} * h;
    // The buffer holds face after face, and within a face plane after plane. With three planes of
    // 24 x 24, face 1 starts at byte 3 * 576 = 1728. A single plane is placed at index 3, not 0.
    for (uint32_t p = 0; p < planes; ++p)
        image.plane[planes == 1 ? 3 : p] = aligned + (uint64_t{j} * planes + p) * plane;
    return image;
}

} // namespace

// Results are cleared as soon as the count is accepted and filled net by net, so after a later
// failure the caller's array holds cleared or partly decoded results and must not be used.
extern "C" uint32_t DFR_Attribute_Runner(void* handle, void* workspace, uint32_t count, const DFR_IMAGE* images,
                                         const DFR_LANDMARK* landmarks, DFR_ATTRIBUTE_RESULT* results)
{
    if (handle == nullptr || workspace == nullptr || images == nullptr || landmarks == nullptr || results == nullptr)
        return DFR_ERR_NULL;
    const auto& h = *static_cast<const DFR_ATTRIBUTE_HANDLE*>(handle);
    const auto& ws = *static_cast<const DFR_ATTRIBUTE_WORKSPACE*>(workspace);
    if (count < 1 || count > ws.cnnNet->param[0])
        return DFR_ATT_ERR_COUNT;
    std::memset(results, 0, sizeof *results * count);
    const int set = setOfName(h.name);
    if (set < 0)
        return DFR_ERR_MODE;
    const uint8_t* priv = h.privateData;
    // The input shape of the first net serves all nets of the mode: one cropped buffer is prepared
    // and handed to each of them.
    const DFR_NET_CONFIG& first = h.cnnModule->config[0];
    const uint32_t channels = first.shape[0][1], planes = planesOf(channels);
    const uint32_t netH = first.shape[0][2], netW = first.shape[0][3];
    const uint32_t aw = loadU32(priv + DFR_AP_ALIGNED_WIDTH_AT), ah = loadU32(priv + DFR_AP_ALIGNED_HEIGHT_AT);

    const uint64_t alignedBytes = uint64_t{count} * aw * ah * planes;
    const uint64_t inputBytes = uint64_t{count} * netW * netH * std::max(channels, planes);
    DFR_MEM_BUF cursor;
    DFR_set_mem_buf(&cursor, ws.crop, ws.crop + ws.cropSize, ws.crop);
    // The allocator takes 32-bit sizes, so a larger total has to be refused before the casts below
    // would cut it short.
    if (alignedBytes > UINT32_MAX || inputBytes > UINT32_MAX)
        return DFR_ERR_MEMORY;
    auto* aligned = static_cast<uint8_t*>(DFR_alloc_buffer(&cursor, static_cast<uint32_t>(alignedBytes), 0));
    auto* input = static_cast<uint8_t*>(DFR_alloc_buffer(&cursor, static_cast<uint32_t>(inputBytes), 0));
    if (aligned == nullptr || input == nullptr)
        return DFR_ERR_MEMORY;

    DFR_POINTS ref{};
    ref.count = loadU32(priv + DFR_AP_REF_COUNT_AT);
    for (uint32_t k = 0; k < std::min(ref.count, DFR_ATTRIBUTE_MAX_REF); ++k) {
        ref.point[k][0] = loadF32(priv + DFR_AP_REF_AT + 8 * k);
        ref.point[k][1] = loadF32(priv + DFR_AP_REF_AT + 8 * k + 4);
    }
    // Three planes select mode 2. With one plane, exactly three reference points select mode 0 and
    // any other number mode 1.
    const int mode = planes == 3 ? 2 : ref.count == 3 ? 0 : 1;
    DFR_NET_INPUT out{0, aw, ah, aw, count, static_cast<uint32_t>(alignedBytes), aligned};
    if (const uint32_t rc =
            VEZFR_Face_Normlize(nullptr, images, landmarks, ref, 0, mode, static_cast<int>(count), &out);
        rc != DFR_OK)
        return rc;
    // Must come before the crop rectangle, where aw - netW and ah - netH are unsigned and would
    // wrap for an aligned face smaller than the net input.
    if (netW > aw || netH > ah)
        return DFR_ATT_ERR_SMALL;
    // The rectangle is given as fractions of the aligned face. For 24 aligned and 16 net pixels it
    // starts at 4/24 and spans 16/24; an odd margin is rounded down.
    const float rect[1][4] = {{static_cast<float>((aw - netW) / 2) / static_cast<float>(aw),
                               static_cast<float>((ah - netH) / 2) / static_cast<float>(ah),
                               static_cast<float>(netW) / static_cast<float>(aw),
                               static_cast<float>(netH) / static_cast<float>(ah)}};
    // Bytes of one cropped face. Face j goes to j * picture, so the faces form one packed batch.
    const uint32_t picture = netW * netH * planes;
    for (uint32_t j = 0; j < count; ++j) {
        const DFR_IMAGE image = alignedPicture(aligned, j, planes, aw, ah);
        DFR_NET_INPUT face{0, netW, netH, netW, 1, picture, input + uint64_t{j} * picture};
        if (const uint32_t rc = VEZFR_Image_CropResize(nullptr, &image, rect, planes == 3 ? 1 : 0, 1, &face);
            rc != DFR_OK)
            return rc;
    }

    for (uint32_t j = 0; j < count; ++j)
        markUnavailable(priv, set, results[j]);
    VZANN_PROC_OUTPUT result;
    // The index i picks both a config and an engine net, so it stops at the shorter of the two
    // lists.
    for (uint32_t i = 0; i < std::min(h.netCount, ws.cnnNet->netCount); ++i) {
        VZANN_PROC_INPUT in;
        DFR_Cnn_FillProcInput(&in, &h.cnnModule->config[i], count, channels, netH, netW, input);
        // The same struct is used for each net, and clearing it keeps the outputs of the previous
        // net from being decoded again.
        std::memset(&result, 0, sizeof result);
        const int32_t rc = VZANN_Process(ws.cnnNet->net[i], VZANN_PROC_NORMAL, &in, sizeof in, &result, sizeof result);
        // The engine's own code is passed on unchanged, so callers can see values outside the DFR
        // codes.
        if (rc != VZANN_OK)
            return static_cast<uint32_t>(rc);
        for (uint32_t j = 0; j < count; ++j)
            decodeNet(priv, set, i, result, j, results[j]);
    }
    return DFR_OK;
}

// Ignores the count argument and always runs one face. It works on copies and writes the result
// only on success, so unlike the batch runner a failure leaves the caller's result untouched.
extern "C" uint32_t DFR_Attribute_SingleRunner(void* handle, void* workspace, uint32_t, const DFR_IMAGE* images,
                                               const DFR_LANDMARK* landmarks, DFR_ATTRIBUTE_RESULT* results)
{
    if (images == nullptr || landmarks == nullptr || results == nullptr)
        return DFR_ERR_NULL;
    const DFR_IMAGE image = *images;
    const DFR_LANDMARK landmark = *landmarks;
    DFR_ATTRIBUTE_RESULT local;
    const uint32_t rc = DFR_Attribute_Runner(handle, workspace, 1, &image, &landmark, &local);
    if (rc == DFR_OK)
        *results = local;
    return rc;
}
