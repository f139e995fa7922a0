// EastOutput layer core: dequantises the geometry and score maps, restores a quadrilateral at
// every position whose score passes the threshold (RBOX distances and angle, or QUAD corner
// offsets), merges and suppresses them (single class, or per class then across classes) and
// writes the survivors as 9- or 10-float records.
#include <cmath>
#include <cstdio>
#include <cstring>

#include <sys/time.h>

#include "custnn_east.h"

namespace {

// Turns two 16-bit maps into box records, with the large work arrays carved from the caller's
// scratch blob. The process call validates the parameters, lays out the Work arrays, then for
// every batch item clears the scratch, dequantises both maps and enters the single-class or
// multi-class path. Both paths keep candidates in parallel arrays under one index, so quads,
// scores, anchors and corner records have to move together. Quads stay multiplied by
// CUSTNN_EAST_SCALE until suppression divides it out. The last two exported functions are
// independent helpers for fixed-point conversion and elapsed time.
const char kModule[] = "../../../../HARDCORE_CUST/src/vzann_cpu_east_out.cpp";

void report(int line, const char* text)
{
    std::printf("File: %s, Line: %05d: %s\n", kModule, line, text);
}

// Bump allocator over memory it does not own: cursor climbs towards end and no block is released
// singly, so a carve lasts as long as the scratch does.
struct Arena {
    uintptr_t base;
    uintptr_t end;
    uintptr_t cursor;
};

// Rounds the cursor up to the alignment, which must be a power of two for the mask to work: cursor
// 0x1004 with alignment 32 gives 0x1020. Returns null and leaves the cursor alone when the block
// does not fit.
void* arenaAlloc(Arena* arena, uint64_t length, uint32_t alignment)
{
    const uintptr_t aligned = (arena->cursor + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1);
    // Comparing the room left with length, instead of adding length to aligned, keeps a huge
    // length from wrapping past end; the first test keeps the subtraction from going below zero.
    if (aligned > arena->end || arena->end - aligned < length)
        return nullptr;
    arena->cursor = aligned + static_cast<uintptr_t>(length);
    return reinterpret_cast<void*>(aligned);
}

uint64_t product(const NT_ACNN_BLOB& b)
{
    return static_cast<uint64_t>(b.shape[0]) * b.shape[1] * b.shape[2] * b.shape[3];
}

bool rboxMethod(int32_t method)
{
    return method == 0 || method == 1;
}

// Together with rboxMethod this spans four combinations: 0 is RBOX plain, 1 RBOX with corner
// voting, 2 QUAD plain, 3 QUAD with corner voting.
bool cornerMethod(int32_t method)
{
    return method == 1 || method == 3;
}

// Stops at the first failing test, so the order decides which code the caller sees when several
// parameters are bad. Later stages index the maps without further bounds tests and rely on the
// shape rules set here.
int32_t check(const CUSTNN_EAST_OUT_PROTO_PARAM* p, const CUSTNN_EAST_BUFFERS* buffers)
{
    if (p->nmsThreshold < 0.0f || p->nmsThreshold > 1.0f) {
        report(93, "Nms_thresh parameter is out of range.\n");
        return CUSTNN_ERR_EAST_NMS_THRESH;
    }
    if (p->scoreThreshold < 0.0f || p->scoreThreshold > 1.0f) {
        report(97, "Score_thresh parameter is out of range.\n");
        return CUSTNN_ERR_EAST_SCORE_THRESH;
    }
    if (p->stride < 0 || p->stride > 9999) {
        report(101, "Stride parameter is out of range.\n");
        return CUSTNN_ERR_EAST_STRIDE;
    }
    if (p->nmsMethod < 0 || p->nmsMethod > 3) {
        report(105, "Nms_method parameter is out of range.\n");
        return CUSTNN_ERR_EAST_METHOD;
    }
    if (p->geoType < 0 || p->geoType > 3) {
        report(109, "In_type parameter is out of range.\n");
        return CUSTNN_ERR_EAST_IN_TYPE;
    }
    if (p->scoreType < 0 || p->scoreType > 3) {
        report(113, "In_type parameter is out of range.\n");
        return CUSTNN_ERR_EAST_IN_TYPE;
    }
    if (p->outType < 0 || p->outType > 3) {
        report(117, "Out_type parameter is out of range.\n");
        return CUSTNN_ERR_EAST_OUT_TYPE;
    }
    // The geometry array holds up to 8 channels; the method reads 5 (RBOX) or 8 (QUAD); the
    // map must lie inside its buffer.
    const uint32_t needed = rboxMethod(p->nmsMethod) ? 5 : 8;
    bool geoOk = p->geo.shape[1] >= needed && p->geo.shape[1] <= 8;
    for (int i = 0; i < 4; ++i)
        geoOk = geoOk && p->geo.shape[i] != 0;
    if (!geoOk || product(p->geo) * 2 > buffers->geoBytes) {
        report(123, "Geo_map blob parameter is out of range.\n");
        return CUSTNN_ERR_EAST_IN_BLOB;
    }
    // The score map is read at the geometry's positions and batch items.
    bool scoreOk = p->score.shape[0] >= p->geo.shape[0] && p->score.shape[2] == p->geo.shape[2] &&
                   p->score.shape[3] == p->geo.shape[3];
    // The score map may hold more batch items than the geometry; the batch loop follows the
    // geometry's count and leaves the surplus unread.
    for (int i = 0; i < 4; ++i)
        scoreOk = scoreOk && p->score.shape[i] != 0;
    if (!scoreOk || product(p->score) * 2 > buffers->scoreBytes) {
        report(129, "Score_map blob parameter is out of range.\n");
        return CUSTNN_ERR_EAST_IN_BLOB;
    }
    // Batch and channels are the core's own count words; only height and width are the model's.
    if (p->output.shape[2] == 0 || p->output.shape[3] == 0) {
        report(135, "Output blob parameter is out of range.\n");
        return CUSTNN_ERR_EAST_OUT_BLOB;
    }
    if (p->geo.data == nullptr || p->score.data == nullptr || p->scratch.data == nullptr || p->output.data == nullptr) {
        report(142, "Input parameter pointer is null\n");
        return CUSTNN_ERR_EAST_NULL;
    }
    return 0;
}

// Computes out = in / (2^shift x factor). With shift 8 and factor 2 the scale is 1/512, so 256
// becomes 0.5.
void dequantise(const int16_t* in, float* out, uint64_t count, int32_t shift, float factor)
{
    const float scale = (1.0f / static_cast<float>(std::pow(2.0, shift))) / factor;
    for (uint64_t i = 0; i < count; ++i)
        out[i] = static_cast<float>(in[i]) * scale;
}

// Pointers into the scratch arena, numbered in carving order and sized by the number of map
// positions, since a position yields at most one candidate.
struct Work {
    float* quads;                    // 1: 8 floats a candidate
    float* geo;                      // 2: dequantised geometry, up to 8 channels
    float* scoresA;                  // 3
    float* scoresB;                  // 4
    uint32_t* classNumbers;          // 5
    float* score;                    // 6: dequantised score map
    float* anchors;                  // 7: 2 floats a candidate
    CUSTNN_EAST_CORNER_ACC* corners; // 8
};

// Restores the quadrilateral of position (row j, column k) into quad and its anchor.
void restore(const CUSTNN_EAST_OUT_PROTO_PARAM* p, const Work& w, uint64_t positions, uint32_t j, uint32_t k,
             bool singleClass, float* quad, float* anchor)
{
    // Maps are stored plane by plane, so channel c of this position sits at c x positions + i.
    const uint64_t i = static_cast<uint64_t>(j) * p->geo.shape[3] + k;
    const int32_t x = p->stride * static_cast<int32_t>(k);
    const int32_t y = p->stride * static_cast<int32_t>(j);
    const float* g = w.geo;
    if (!rboxMethod(p->nmsMethod)) {
        for (int m = 0; m < 4; ++m) {
            quad[2 * m] = static_cast<float>(x) + g[(2 * m) * positions + i];
            quad[2 * m + 1] = static_cast<float>(y) + g[(2 * m + 1) * positions + i];
        }
    } else if (singleClass) {
        // d0 to d3 are the distances to the top, right, bottom and left sides. With angle 0 the
        // corners are (x - d3, y - d0), (x + d1, y - d0), (x + d1, y + d2) and (x - d3, y + d2),
        // clockwise from top left with y pointing down. The sums stay in double and are rounded
        // once, at the store.
        const double d0 = g[i], d1 = g[positions + i], d2 = g[2 * positions + i], d3 = g[3 * positions + i];
        const double a = g[4 * positions + i];
        const double dx = x, dy = y;
        quad[0] = static_cast<float>(dx - d0 * std::sin(a) - d3 * std::cos(a));
        quad[1] = static_cast<float>(dy - d0 * std::cos(a) + d3 * std::sin(a));
        quad[2] = static_cast<float>(dx - d0 * std::sin(a) + d1 * std::cos(a));
        quad[3] = static_cast<float>(dy - d0 * std::cos(a) - d1 * std::sin(a));
        quad[4] = static_cast<float>(dx + d2 * std::sin(a) + d1 * std::cos(a));
        quad[5] = static_cast<float>(dy + d2 * std::cos(a) - d1 * std::sin(a));
        quad[6] = static_cast<float>(dx + d2 * std::sin(a) - d3 * std::cos(a));
        quad[7] = static_cast<float>(dy + d2 * std::cos(a) + d3 * std::sin(a));
    } else {
        // Same formulas in single precision, with sine and cosine rounded first, so the last bits
        // can differ from the branch above. Folding the two branches into one would change the
        // results of one path.
        const float d0 = g[i], d1 = g[positions + i], d2 = g[2 * positions + i], d3 = g[3 * positions + i];
        const double a = g[4 * positions + i];
        const auto s = static_cast<float>(std::sin(a));
        const auto c = static_cast<float>(std::cos(a));
        const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
        quad[0] = fx - d0 * s - d3 * c;
        quad[1] = fy - d0 * c + d3 * s;
        quad[2] = fx - d0 * s + d1 * c;
        quad[3] = fy - d0 * c - d1 * s;
        quad[4] = fx + d2 * s + d1 * c;
        quad[5] = fy + d2 * c - d1 * s;
        quad[6] = fx + d2 * s - d3 * c;
        quad[7] = fy + d2 * c + d3 * s;
    }
    // nearestCorner compares the anchor with the scaled quad, so this factor and CUSTNN_EAST_SCALE
    // must agree. The product is formed in 64 bits because a coordinate of 300000 gives
    // 3000000000, beyond a signed 32-bit value.
    anchor[0] = static_cast<float>(static_cast<int64_t>(x) * 10000);
    anchor[1] = static_cast<float>(static_cast<int64_t>(y) * 10000);
    for (int m = 0; m < 8; ++m)
        quad[m] *= CUSTNN_EAST_SCALE;
}

// Writes n records of 9 or 10 floats, as many as output buffer 0 holds; the count written.
uint32_t writeBoxes(CUSTNN_EAST_OUT_PROTO_PARAM* p, const CUSTNN_EAST_BUFFERS* buffers, const Work& w,
                    const float* scores, uint32_t n, bool withClass)
{
    const uint32_t floats = withClass ? 10 : 9;
    // Whole records only: 100 bytes hold two 36-byte records, and boxes that do not fit are
    // dropped from the tail.
    const uint32_t room = buffers->outputBytes / (floats * 4);
    const uint32_t count = n < room ? n : room;
    auto* out = static_cast<float*>(p->output.data);
    for (uint32_t b = 0; b < count; ++b) {
        float* rec = out + static_cast<size_t>(b) * floats;
        std::memcpy(rec, w.quads + 8 * b, 8 * sizeof(float));
        rec[8] = scores[b];
        if (withClass)
            rec[9] = static_cast<float>(w.classNumbers[b]);
    }
    // The caller learns the count and the record width from the output shape; with no survivors
    // the count is 0 and the width is still set.
    p->output.shape[0] = count;
    p->output.shape[1] = floats;
    return count;
}

// Candidates are packed in row order, which the merge relies on because it compares a candidate
// with the current group only. The merge collapses runs of neighbours first; suppression then
// sorts what is left and divides the scale out, so pixels are written.
void singleClass(CUSTNN_EAST_OUT_PROTO_PARAM* p, const CUSTNN_EAST_BUFFERS* buffers, const Work& w, uint64_t positions)
{
    uint32_t n = 0;
    for (uint32_t j = 0; j < p->geo.shape[2]; ++j)
        for (uint32_t k = 0; k < p->geo.shape[3]; ++k) {
            const float s = w.score[static_cast<uint64_t>(j) * p->geo.shape[3] + k];
            // The negated test drops a NaN score too, as well as one equal to the threshold.
            if (!(s > p->scoreThreshold))
                continue;
            restore(p, w, positions, j, k, true, w.quads + 8 * n, w.anchors + 2 * n);
            w.scoresA[n] = s;
            ++n;
        }
    if (!cornerMethod(p->nmsMethod)) {
        n = custnn_east_merge(w.quads, w.scoresA, n, p->nmsThreshold);
        n = custnn_east_nms(w.quads, w.scoresA, nullptr, n, p->nmsThreshold, 1);
    } else {
        n = custnn_east_merge_corners(w.quads, w.scoresA, n, w.anchors, p->nmsThreshold, w.corners);
        n = custnn_east_nms_corners(w.quads, w.scoresA, nullptr, w.corners, p->nmsThreshold, p->nmsMethod, n, 1);
    }
    writeBoxes(p, buffers, w, w.scoresA, n, false);
}

// Channel 0 is the background. Each position goes to its best-scoring class, candidates are
// grouped by class in adjoining ranges, merged and suppressed within each range, then packed and
// suppressed across classes.
void multiClass(CUSTNN_EAST_OUT_PROTO_PARAM* p, const CUSTNN_EAST_BUFFERS* buffers, const Work& w, uint64_t positions,
                uint32_t classes)
{
    for (uint64_t i = 0; i < positions; ++i) {
        w.scoresA[i] = w.score[i];
        w.classNumbers[i] = 0;
    }
    // The strict comparison leaves a tie with the lower channel, so a position whose best class
    // merely equals the background keeps 0 and is skipped later.
    for (uint32_t c = 1; c <= classes; ++c)
        for (uint64_t i = 0; i < positions; ++i)
            if (w.score[c * positions + i] > w.scoresA[i]) {
                w.scoresA[i] = w.score[c * positions + i];
                w.classNumbers[i] = c;
            }
    uint64_t start[CUSTNN_EAST_MAX_CLASSES + 2] = {};
    uint32_t filled[CUSTNN_EAST_MAX_CLASSES + 1] = {};
    // Counts go one place up so that the running sum turns start[c] into the number of positions
    // in classes below c. Three positions of class 1 and five of class 2 give start[1] = 0,
    // start[2] = 3 and start[3] = 8.
    for (uint64_t i = 0; i < positions; ++i)
        if (w.classNumbers[i] != 0)
            ++start[w.classNumbers[i] + 1];
    start[1] = 0;
    for (uint32_t c = 2; c <= classes + 1; ++c)
        start[c] += start[c - 1];
    for (uint32_t j = 0; j < p->geo.shape[2]; ++j)
        for (uint32_t k = 0; k < p->geo.shape[3]; ++k) {
            const uint64_t i = static_cast<uint64_t>(j) * p->geo.shape[3] + k;
            const uint32_t c = w.classNumbers[i];
            if (c == 0 || !(w.scoresA[i] > p->scoreThreshold))
                continue;
            // Ranges were sized before thresholding, so filled[c] may stop short of its range and
            // leave a gap before the next class.
            const uint64_t slot = start[c] + filled[c]++;
            restore(p, w, positions, j, k, false, w.quads + 8 * slot, w.anchors + 2 * slot);
            w.scoresB[slot] = w.scoresA[i];
        }
    const bool corners = cornerMethod(p->nmsMethod);
    uint32_t kept[CUSTNN_EAST_MAX_CLASSES + 1] = {};
    for (uint32_t c = 1; c <= classes; ++c) {
        const uint64_t s = start[c];
        kept[c] = corners ? custnn_east_merge_corners(w.quads + 8 * s, w.scoresB + s, filled[c], w.anchors + 2 * s,
                                                      p->nmsThreshold, w.corners + s)
                          : custnn_east_merge(w.quads + 8 * s, w.scoresB + s, filled[c], p->nmsThreshold);
        if (corners)
            kept[c] = custnn_east_nms_corners(w.quads + 8 * s, w.scoresB + s, nullptr, w.corners + s, p->nmsThreshold,
                                              p->nmsMethod, kept[c], 1);
    }
    if (!corners)
        for (uint32_t c = 1; c <= classes; ++c)
            kept[c] =
                custnn_east_nms(w.quads + 8 * start[c], w.scoresB + start[c], nullptr, kept[c], p->nmsThreshold, 1);
    // Survivors of every class, in class order, to the front.
    uint32_t n = 0;
    for (uint32_t c = 1; c <= classes; ++c)
        for (uint32_t r = 0; r < kept[c]; ++r) {
            // Moving towards the front in place works because from is at least n: earlier classes
            // keep no more than their ranges hold. When the two are equal, source and target
            // coincide, which memmove allows.
            const uint64_t from = start[c] + r;
            std::memmove(w.quads + 8 * n, w.quads + 8 * from, 8 * sizeof(float));
            w.scoresB[n] = w.scoresB[from];
            w.classNumbers[n] = c;
            if (corners)
                w.corners[n] = w.corners[from];
            ++n;
        }
    if (classes != 1) {
        n = corners ? custnn_east_nms_corners(w.quads, w.scoresB, w.classNumbers, w.corners, p->nmsThreshold,
                                              p->nmsMethod, n, classes)
                    : custnn_east_nms(w.quads, w.scoresB, w.classNumbers, n, p->nmsThreshold, classes);
        // The per-class pass already divided the scale out and the cross-class pass divides again,
        // so one factor is put back to leave pixels.
        for (uint32_t v = 0; v < 8 * n; ++v)
            w.quads[v] *= CUSTNN_EAST_SCALE;
    }
    writeBoxes(p, buffers, w, w.scoresB, n, true);
}

} // namespace

extern "C" int32_t CUSTNN_EAST_OUT_Process(CUSTNN_EAST_OUT_PROTO_PARAM* p, const CUSTNN_EAST_BUFFERS* buffers)
{
    if (p == nullptr || buffers == nullptr) {
        report(142, "Input parameter pointer is null\n");
        return CUSTNN_ERR_EAST_NULL;
    }
    const int32_t checked = check(p, buffers);
    if (checked != 0) {
        report(2163, "Exception happened during checking parameter.");
        return checked;
    }
    // Three channels mean two classes plus background, while a single channel is a bare score map.
    // The limit below protects the fixed-size start, filled and kept arrays in multiClass.
    const uint32_t channels = p->score.shape[1];
    const uint32_t classes = channels == 1 ? 1 : channels - 1;
    if (classes > CUSTNN_EAST_MAX_CLASSES) {
        report(2175, "Class number is more than max value.");
        return CUSTNN_ERR_EAST_CLASSES;
    }
    const uint64_t positions = static_cast<uint64_t>(p->geo.shape[2]) * p->geo.shape[3];
    uint64_t scratchBytes = product(p->scratch);
    if (scratchBytes > buffers->scratchBytes)
        scratchBytes = buffers->scratchBytes; // never past the real scratch
    Arena arena{reinterpret_cast<uintptr_t>(p->scratch.data),
                reinterpret_cast<uintptr_t>(p->scratch.data) + static_cast<uintptr_t>(scratchBytes),
                reinterpret_cast<uintptr_t>(p->scratch.data)};
    Work w{};
    // The carves add up to 132 bytes a position plus 4 for each score channel. A 32 x 32 map with
    // one channel needs 1024 x 136 = 139264 bytes, plus up to 31 to align the first block.
    struct Carve {
        void** to;
        uint64_t bytes;
        int line;
    } const carves[] = {
        {reinterpret_cast<void**>(&w.quads), positions * 32, 2217},
        {reinterpret_cast<void**>(&w.geo), positions * 32, 2221},
        {reinterpret_cast<void**>(&w.scoresA), positions * 4, 2225},
        {reinterpret_cast<void**>(&w.scoresB), positions * 4, 2230},
        {reinterpret_cast<void**>(&w.classNumbers), positions * 4, 2234},
        {reinterpret_cast<void**>(&w.score), channels * positions * 4, 2238},
        {reinterpret_cast<void**>(&w.anchors), positions * 8, 2242},
        {reinterpret_cast<void**>(&w.corners), positions * 48, 2246},
    };
    for (const Carve& c : carves) {
        *c.to = arenaAlloc(&arena, c.bytes, 32);
        if (*c.to == nullptr) {
            report(c.line, "Exception occurred during the allocate buffer memory\n");
            return CUSTNN_ERR_EAST_NO_SCRATCH;
        }
    }
    const uint64_t geoItem = static_cast<uint64_t>(p->geo.shape[1]) * positions;
    const uint64_t scoreItem = static_cast<uint64_t>(channels) * positions;
    for (uint32_t b = 0; b < p->geo.shape[0]; ++b) {
        // This clears the carved arrays as well; the Work pointers live on the stack and stay
        // valid.
        std::memset(p->scratch.data, 0, static_cast<size_t>(scratchBytes));
        // Item b of a map starts b x channels x height x width elements in.
        dequantise(static_cast<const int16_t*>(p->geo.data) + b * geoItem, w.geo, geoItem, p->geoShift, p->geoFactor);
        dequantise(static_cast<const int16_t*>(p->score.data) + b * scoreItem, w.score, scoreItem, p->scoreShift,
                   p->scoreFactor);
        if (channels == 1)
            singleClass(p, buffers, w, positions);
        else
            multiClass(p, buffers, w, positions, classes);
    }
    return 0;
}

// Multiplies by 2^shift, truncates towards zero and keeps the low 16 bits instead of saturating:
// 1.5 with shift 8 gives 384, while 40000 with shift 0 wraps to -25536. A null pointer makes the
// call do nothing.
extern "C" void custnn_east_float_to_s16(const float* in, int16_t* out, uint32_t count, int32_t shift)
{
    if (in == nullptr || out == nullptr)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        const double scaled = std::trunc(std::ldexp(static_cast<double>(in[i]), shift));
        // Two's-complement wrap of the truncated value; beyond 64 bits (or NaN) there is no value.
        const bool representable = std::isfinite(scaled) && std::fabs(scaled) < 9.2e18;
        const uint64_t bits = representable ? static_cast<uint64_t>(static_cast<int64_t>(scaled)) : 0;
        out[i] = static_cast<int16_t>(static_cast<uint16_t>(bits & 0xFFFFu));
    }
}

// Stores the current time in word and returns the microseconds since the value it held, so the
// result means something only if an earlier call set word. Unsigned subtraction bridges one wrap
// of the 32-bit counter, which comes about every 71 minutes: from 4294967290 to 10 is 16.
extern "C" uint32_t custnn_east_time_us(uint32_t* word)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    const uint32_t us = static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000000u + now.tv_usec);
    if (word == nullptr)
        return 0;
    const uint32_t before = *word;
    *word = us;
    return us - before;
}
