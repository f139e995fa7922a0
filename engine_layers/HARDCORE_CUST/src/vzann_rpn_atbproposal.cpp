// RpnAttributeProposal layer: a region-proposal layer that carries attribute values along.
// From a score map, a box-delta map and an optional attribute map it lays anchors over the
// feature grid, applies the deltas, clips the boxes to the image, zeroes boxes below the
// minimum size and writes the K best proposals of each image as 39-word records. The inputs
// are rescaled in place by the library's scale-shift first; the parameter block doubles as
// the layer's working record (words 65, 74, 83, 84..87 and 92 are written on every call).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "custnn_internal.h"

namespace {

// Ranks one candidate box per anchor and writes a fixed number of records for each image. The
// entry point rescales the inputs, then hands the buffers to rpn_ap_process, which validates the
// parameter words, divides the scratch memory and builds the anchors once for all images. Each
// image then goes through dequantise, decode, sort and copy, reusing the same scratch arrays.
// Sorting moves only pairs of score and index; the index leads back to the box and attributes. The
// anchor step borrows the box array for its base anchors, so it must finish before the first
// decode.
constexpr const char* kModule = "vzann_rpn_atbproposal";
constexpr int32_t kErrScaleShift = static_cast<int32_t>(0x86100c00);
constexpr int32_t kErrProcess = static_cast<int32_t>(0x86100c01);
constexpr uint32_t kParamWords = 93; // words 0 .. 92
// One word for the image, four for the box, one for the score, one left at zero and 32 for
// attributes: 1 + 4 + 1 + 1 + 32 = 39.
constexpr uint32_t kRecordWords = 39;
constexpr uint32_t kMaxAttributes = 32;
constexpr uint32_t kMaxScales = 10, kMaxRatios = 10;
constexpr double kDeltaCap = 4.135166556742356; // ln(1000 / 16)
constexpr float kDeltaCapSingle = 4.1351666f;

// Reinterprets the bits of the word as a float; no numeric conversion takes place.
float wordFloat(const uint32_t* P, uint32_t k)
{
    float v;
    std::memcpy(&v, &P[k], 4);
    return v;
}

int32_t wordInt(const uint32_t* P, uint32_t k)
{
    return static_cast<int32_t>(P[k]);
}

// The inputs, scratch and output of one call with their sizes in bytes.
struct RpnBuffers {
    const int16_t* input[3];
    uint64_t inputBytes[3];
    void* scratch;
    uint32_t scratchSize;
    uint8_t* output;
    uint64_t outputBytes;
};

// The sizes the parameter block implies.
struct RpnShape {
    // HW is W * H, A the anchors per grid cell and n = HW * A the anchors per image. There are spa
    // scores and Q attributes for each anchor, and N images.
    uint32_t W, H, HW, A, n, spa, Q, N;
    int32_t K; // records per image, 1 .. n
};

// The scratch arrays, carved in order.
struct RpnScratch {
    float* boxes;     // 4n
    uint8_t* pairs;   // n x (float score, int32 index)
    int32_t* stack;   // n pairs
    float* scores;    // 2n
    float* deltas;    // 4n
    float* attribute; // n Q
    float* anchors;   // words 66 x 67 x 68 x 69
};

struct ScorePair {
    float score;
    int32_t index;
};

ScorePair pairAt(const RpnScratch& s, uint32_t i)
{
    ScorePair p;
    std::memcpy(&p, s.pairs + 8 * uint64_t(i), 8);
    return p;
}

void putPair(const RpnScratch& s, uint32_t i, ScorePair p)
{
    std::memcpy(s.pairs + 8 * uint64_t(i), &p, 8);
}

// The negated comparison also refuses NaN, which a plain test for <= 0 would let through.
bool positiveFloats(const uint32_t* P, uint32_t first, uint32_t count)
{
    for (uint32_t k = 0; k < count; ++k)
        if (!(wordFloat(P, first + k) > 0.0f))
            return false;
    return true;
}

// The checks of the parameter block; fills the shape when they pass.
bool checkWords(const uint32_t* P, RpnShape& shape)
{
    for (uint32_t k = 0; k < 4; ++k)
        if (P[k] > 3)
            return false;
    const float minScore = wordFloat(P, 24), scale = wordFloat(P, 64);
    // Image sizes are unsigned words while words 26 and 27 are signed; in 64 bits both can be
    // compared without wrapping.
    const int64_t imageW = P[5], imageH = P[6];
    if (P[4] > 64 || !(minScore >= 0.0f && minScore <= 1.0f) || wordInt(P, 25) <= 0 ||
        int64_t(wordInt(P, 26)) > imageW || int64_t(wordInt(P, 26)) > imageH || wordInt(P, 27) < 0 ||
        int64_t(wordInt(P, 27)) > imageW || int64_t(wordInt(P, 27)) > imageH || P[28] > imageW || P[29] > imageH)
        return false;
    // Ten scales fill words 31 to 40 and ten ratios words 42 to 51, so the count limits keep the
    // lists from running into word 41 or the delta factors at word 52.
    if (P[30] == 0 || P[30] > kMaxScales || !positiveFloats(P, 31, P[30]) || P[41] == 0 || P[41] > kMaxRatios ||
        !positiveFloats(P, 42, P[41]) || P[60] > 1 || !(scale >= 0.0f))
        return false;
    for (uint32_t k = 61; k <= 63; ++k)
        if (wordInt(P, k) < 0)
            return false;
    // Together with the non-zero counts of scales and ratios, this makes A and n at least 1, which
    // the later division and the sort depend on.
    for (uint32_t k = 7; k <= 18; ++k)
        if (P[k] == 0)
            return false;
    for (uint32_t k : {66u, 67u, 68u, 69u, 75u, 76u, 77u, 78u})
        if (P[k] == 0)
            return false;
    shape.W = P[7];
    shape.H = P[10];
    shape.N = P[16];
    shape.A = P[30] * P[41];
    const uint64_t HW = uint64_t(shape.W) * shape.H, n = HW * shape.A;
    // Keeps 16 * n, the size of the box and delta arrays, within 32 bits: 16 * 0x0FFFFFFF =
    // 0xFFFFFFF0.
    if (n > 0x0FFFFFFFu)
        return false;
    shape.HW = static_cast<uint32_t>(HW);
    shape.n = static_cast<uint32_t>(n);
    // When word 13 equals the anchor count there is one score per anchor; otherwise two are
    // assumed, and the decode step uses the second.
    shape.spa = P[13] == shape.A ? 1 : 2;
    // Attributes exist only with a third input. With 36 in word 15 and 9 anchors per cell, each
    // anchor carries 4.
    shape.Q = P[65] > 2 ? P[15] / shape.A : 0;
    if (shape.Q > kMaxAttributes)
        return false;
    // A request of zero or less still yields one record per image, and a request above n is cut to
    // n.
    shape.K = std::clamp<int64_t>(wordInt(P, 23), 1, shape.n);
    return true;
}

bool carve(const uint32_t* P, const RpnShape& sh, const RpnBuffers& b, RpnScratch& s)
{
    const uint64_t n = sh.n;
    const uint64_t anchorFloats = uint64_t(P[66]) * P[67] * P[68] * P[69];
    // The anchor table holds four floats for every anchor of the grid.
    if (anchorFloats < 4 * n)
        return false;
    // Must stay in the order of the RpnScratch members, because the results are assigned to them
    // by position below.
    const uint64_t bytes[] = {16 * n, 8 * n, 8 * n, 8 * n, 16 * n, 4 * n * sh.Q, 4 * anchorFloats};
    CUSTNN_ARENA arena;
    custnn_arena_init(&arena, b.scratch, b.scratchSize);
    void* got[7];
    for (int i = 0; i < 7; ++i) {
        // A size beyond 32 bits is treated as a failed allocation; cast down, it would yield an
        // area too small for its array.
        got[i] = bytes[i] <= 0xFFFFFFFFu ? custnn_arena_alloc(&arena, static_cast<uint32_t>(bytes[i]), 32, 0) : nullptr;
        if (got[i] == nullptr)
            return false;
    }
    s = {static_cast<float*>(got[0]), static_cast<uint8_t*>(got[1]), static_cast<int32_t*>(got[2]),
         static_cast<float*>(got[3]), static_cast<float*>(got[4]),   static_cast<float*>(got[5]),
         static_cast<float*>(got[6])};
    return true;
}

// std::round takes halves away from zero, so 11.5 becomes 12.
float roundedIf(bool round, float v)
{
    return round ? std::round(v) : v;
}

// The base anchors (at the start of the box area), then every anchor of the grid as (width,
// height, centre x, centre y).
void CUSTNN_RPNATB_anchors(const uint32_t* P, const RpnShape& sh, const RpnScratch& s)
{
    const int32_t stride = wordInt(P, 26), base = wordInt(P, 25);
    // The middle of a cell in pixel coordinates: a stride of 16 covers pixels 0 to 15, whose
    // centre is 7.5.
    const float ctr = static_cast<float>(stride - 1) * 0.5f;
    const auto area = static_cast<float>(int64_t{base} * base);
    const bool round = P[60] == 1;
    // The A base anchors need 4 * A floats, which fit because the box area holds 4 * n and n is at
    // least A.
    float* baseAnchors = s.boxes;
    uint32_t k = 0;
    for (uint32_t r = 0; r < P[41]; ++r) {
        const float ratio = wordFloat(P, 42 + r);
        // Keeps the area roughly constant while height / width equals the ratio. Base 16 and ratio
        // 0.5 give sqrt(512) = 22.6, rounded to 23, and a height of 11.5, rounded to 12.
        const float ws = roundedIf(round, static_cast<float>(std::sqrt(static_cast<double>(area / ratio))));
        const float hs = roundedIf(round, ws * ratio);
        for (uint32_t q = 0; q < P[30]; ++q, ++k) {
            const float scale = wordFloat(P, 31 + q);
            const float w = ws * scale, h = hs * scale;
            float* a = baseAnchors + 4 * k;
            // The last pixel belongs to the box, hence w - 1. With stride 16 and scale 8, the 23 x
            // 12 shape becomes 184 x 96 and the corners are (-84, -40, 99, 55).
            a[0] = ctr - (w - 1.0f) * 0.5f;
            a[1] = ctr - (h - 1.0f) * 0.5f;
            a[2] = ctr + (w - 1.0f) * 0.5f;
            a[3] = ctr + (h - 1.0f) * 0.5f;
        }
    }
    for (uint32_t y = 0; y < sh.H; ++y)
        for (uint32_t x = 0; x < sh.W; ++x)
            for (uint32_t a = 0; a < sh.A; ++a) {
                const float dx = static_cast<float>(int64_t(x) * stride), dy = static_cast<float>(int64_t(y) * stride);
                const float* b = baseAnchors + 4 * a;
                const float x1 = b[0] + dx, y1 = b[1] + dy, x2 = b[2] + dx, y2 = b[3] + dy;
                // The + 1 matches the inclusive corners: 99 - (-84) + 1 = 184.
                const float width = x2 - x1 + 1.0f, height = y2 - y1 + 1.0f;
                // The anchor number varies fastest, then x, then y. The index carried in the sort
                // pairs refers to this order.
                float* out = s.anchors + 4 * ((uint64_t(y) * sh.W + x) * sh.A + a);
                out[0] = width;
                out[1] = height;
                out[2] = x1 + 0.5f * width;
                out[3] = y1 + 0.5f * height;
            }
}

void dequantise(const int16_t* in, uint64_t count, uint32_t fracBits, float* out)
{
    // The scale is 2^-fracBits, so with 7 fractional bits a raw 64 becomes 0.5. Capping the shift
    // keeps its conversion to int in range, and the scale is already zero as a float at that
    // point.
    const auto k = static_cast<float>(std::ldexp(1.0, -static_cast<int>(std::min<uint32_t>(fracBits, 2000))));
    for (uint64_t i = 0; i < count; ++i)
        out[i] = static_cast<float>(in[i]) * k;
}

int32_t roundedProduct(uint32_t word, float scale)
{
    return static_cast<int32_t>(std::round(static_cast<float>(word) * scale));
}

// Bounds the exponential used for the box sides: exp of the cap is 62.5, so a decoded side cannot
// exceed about 62.5 times its anchor's.
float capped(float d)
{
    return static_cast<double>(d) >= kDeltaCap ? kDeltaCapSingle : d;
}

void CUSTNN_RPNATB_decode(const uint32_t* P, const RpnShape& sh, const RpnScratch& s)
{
    const float scale = wordFloat(P, 64);
    // The image and minimum sizes are scaled by the same factor, so clipping and the size test
    // work in the same coordinates.
    const double IW = roundedProduct(P[5], scale), IH = roundedProduct(P[6], scale);
    const double minW = roundedProduct(P[28], scale), minH = roundedProduct(P[29], scale);
    const float f[4] = {wordFloat(P, 52), wordFloat(P, 53), wordFloat(P, 54), wordFloat(P, 55)};
    const float o[4] = {wordFloat(P, 56), wordFloat(P, 57), wordFloat(P, 58), wordFloat(P, 59)};
    for (uint32_t i = 0; i < sh.n; ++i) {
        const float* a = s.anchors + 4 * uint64_t(i);
        float d[4];
        for (uint32_t c = 0; c < 4; ++c)
            d[c] = s.deltas[i + uint64_t(c) * sh.HW] * f[c] + o[c];
        d[2] = capped(d[2]);
        d[3] = capped(d[3]);
        // Centre deltas are fractions of the anchor's sides: with width 184, centre 8 and delta
        // 0.1, cx is 18.4 + 8 = 26.4.
        const float cx = d[0] * a[0] + a[2], cy = d[1] * a[1] + a[3];
        const auto pw = static_cast<float>(std::exp(static_cast<double>(d[2])) * a[0]);
        const auto ph = static_cast<float>(std::exp(static_cast<double>(d[3])) * a[1]);
        const double left = static_cast<double>(cx) - 0.5 * pw, top = static_cast<double>(cy) - 0.5 * ph;
        // Left and top are limited only at 0, right and bottom only at the last pixel. A box
        // wholly beyond the right edge gets x2 well below x1, and the negative width fails the
        // size test.
        const auto x1 = static_cast<float>(left < 0.0 ? 0.0 : left);
        const auto y1 = static_cast<float>(top < 0.0 ? 0.0 : top);
        const auto x2 = static_cast<float>(std::min(IW - 1.0, static_cast<double>(cx) + 0.5 * pw - 1.0));
        const auto y2 = static_cast<float>(std::min(IH - 1.0, static_cast<double>(cy) + 0.5 * ph - 1.0));
        float* box = s.boxes + 4 * uint64_t(i);
        box[0] = x1;
        box[1] = y1;
        box[2] = x2;
        box[3] = y2;
        // Takes the last score of the anchor: element i with one score each, element 2 * i + 1
        // with two.
        float score = s.scores[uint64_t(i) * sh.spa + sh.spa - 1];
        // Small boxes keep their place with score 0, so the pair count stays n. They sink in the
        // sort but can still fill records when too few others exist.
        if (double(x2) - x1 + 1.0 < minW || double(y2) - y1 + 1.0 < minH)
            score = 0.0f;
        putPair(s, i, {score, static_cast<int32_t>(i)});
    }
}

// Orders the pairs by score, largest first, far enough that the first K are the K best.
void CUSTNN_RPNATB_sort_topk(const RpnScratch& s, uint32_t n, int32_t K)
{
    auto swap = [&s](int32_t i, int32_t j) {
        const ScorePair a = pairAt(s, uint32_t(i)), b = pairAt(s, uint32_t(j));
        putPair(s, uint32_t(i), b);
        putPair(s, uint32_t(j), a);
    };
    auto score = [&s](int32_t i) { return pairAt(s, uint32_t(i)).score; };
    // An explicit stack replaces recursion. Each range is pushed as lo then hi, so it has to be
    // popped in the reverse order.
    int32_t top = 0;
    s.stack[top++] = 0;
    s.stack[top++] = static_cast<int32_t>(n) - 1;
    while (top > 0) {
        const int32_t hi = s.stack[--top], lo = s.stack[--top];
        // The first element is the pivot. It ends at position i, with no smaller score to its left
        // and no larger one to its right.
        const float pivot = score(lo);
        int32_t i = lo, j = hi;
        while (i < j) {
            while (i < j && score(j) < pivot)
                --j;
            if (i < j)
                swap(i++, j);
            while (i < j && score(i) > pivot)
                ++i;
            if (i < j)
                swap(i, j--);
        }
        // Ranges on the stack are disjoint and hold two pairs at least: n pairs of words suffice.
        if (i > K) {
            // The pivot landed past K, so the first K places lie entirely to its left and the
            // right part can stay unsorted. With K = 10 and i = 25, only 0 to 24 is examined
            // further.
            if (i - 1 > lo) {
                s.stack[top++] = lo;
                s.stack[top++] = i - 1;
            }
        } else {
            if (i - 1 > lo) {
                s.stack[top++] = lo;
                s.stack[top++] = i - 1;
            }
            if (i + 1 < hi) {
                s.stack[top++] = i + 1;
                s.stack[top++] = hi;
            }
        }
    }
}

// Returns -1 on any failed check. All checks and the scratch division come first, so a refused
// call has changed no parameter word and written no record.
int32_t rpn_ap_process(uint32_t* P, const RpnBuffers& b)
{
    if (P == nullptr || b.input[0] == nullptr || b.input[1] == nullptr || b.scratch == nullptr || b.output == nullptr ||
        (P[65] > 2 && b.input[2] == nullptr))
        return -1;
    RpnShape sh{};
    if (!checkWords(P, sh))
        return -1;
    // Every value read lies in its input; every record in the output.
    const uint64_t perImage[3] = {uint64_t(sh.n) * sh.spa, 4 * uint64_t(sh.n), uint64_t(sh.n) * sh.Q};
    // Sizes count 16-bit elements, hence the factor 2. An input with no elements per image gets an
    // unlimited size, so a missing attribute map passes.
    for (int k = 0; k < 3; ++k)
        if (perImage[k] * sh.N * 2 > (perImage[k] == 0 ? ~uint64_t{0} : b.inputBytes[k]))
            return -1;
    // One image with 300 records needs 300 * 39 * 4 = 46800 bytes.
    if (uint64_t(sh.N) * uint32_t(sh.K) * kRecordWords * 4 > b.outputBytes)
        return -1;
    RpnScratch s{};
    if (!carve(P, sh, b, s))
        return -1;
    // These words hold addresses in 32-bit form; the sizes and checks in this call do not depend
    // on them.
    P[83] = custnn::addressOf(b.scratch);
    P[74] = custnn::addressOf(s.anchors);
    P[92] = custnn::addressOf(b.output);
    // The anchors do not depend on the image, so they are built once ahead of the loop.
    CUSTNN_RPNATB_anchors(P, sh, s);
    uint8_t* out = b.output;
    for (uint32_t image = 0; image < sh.N; ++image) {
        dequantise(b.input[0] + uint64_t(image) * perImage[0], perImage[0], P[61], s.scores);
        dequantise(b.input[1] + uint64_t(image) * perImage[1], perImage[1], P[62], s.deltas);
        if (sh.Q > 0)
            dequantise(b.input[2] + uint64_t(image) * perImage[2], perImage[2], P[63], s.attribute);
        CUSTNN_RPNATB_decode(P, sh, s);
        // The requested count goes in without clamping. Above n it merely stops ranges from being
        // skipped; below 1 the left parts are still sorted, so the single record written is the
        // best one.
        CUSTNN_RPNATB_sort_topk(s, sh.n, wordInt(P, 23));
        // Clears the words the copy below does not fill: the one after the score and the attribute
        // slots from Q up to 32.
        std::memset(out, 0, uint64_t(sh.K) * kRecordWords * 4);
        for (int32_t p = 0; p < sh.K; ++p) {
            const ScorePair pair = pairAt(s, uint32_t(p));
            const auto index = uint64_t(pair.index);
            uint8_t* record = out + uint64_t(p) * kRecordWords * 4;
            const auto batchIndex = static_cast<int32_t>(image);
            std::memcpy(record, &batchIndex, 4);
            // The index finds the box of this anchor, which stayed in place while the pairs were
            // sorted.
            std::memcpy(record + 4, s.boxes + 4 * index, 16);
            std::memcpy(record + 20, &pair.score, 4);
            for (uint32_t j = 0; j < sh.Q; ++j)
                std::memcpy(record + 28 + 4 * j, s.attribute + uint64_t(j) * sh.HW + index, 4);
        }
        // Every image takes exactly K records, so image i starts i * K * 156 bytes into the
        // output.
        out += uint64_t(sh.K) * kRecordWords * 4;
    }
    // The output shape, left in the parameter block for the entry point: total records, words per
    // record, 1 and 1.
    P[84] = sh.N * uint32_t(sh.K);
    P[85] = kRecordWords;
    P[86] = 1;
    P[87] = 1;
    return 0;
}

} // namespace

// Returns kErrScaleShift when rescaling an input fails and kErrProcess for every other failure.
extern "C" int32_t VZANN_G5_RPNATBPROPOSAL_Process(void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* params,
                                                   const CUSTNN_QUANT* inQuant, const CUSTNN_QUANT*, CUSTNN_BUF* inBufs,
                                                   CUSTNN_BUF* outBufs, CUSTNN_BLOB_INFO*, CUSTNN_BLOB_INFO*)
{
    auto failed = [] {
        custnn::report(kModule, 883, "rpn_ap_process failed");
        return kErrProcess;
    };
    // The block must hold its working words; two inputs at least must be there to rescale.
    if (layer == nullptr || params == nullptr || inQuant == nullptr || inBufs == nullptr || outBufs == nullptr ||
        custnn::paramWordsIn(layer, params) < kParamWords)
        return failed();
    CUSTNN_LAYER_CTX_HEAD head;
    std::memcpy(&head, layer, sizeof head);
    if (head.inputCount < 2 || head.outputCount < 1)
        return failed();
    // Must be set before rpn_ap_process, which reads this word to decide whether a third input is
    // required.
    params[65] = head.inputCount;
    // With two inputs there is no attribute map: the third scale-shift has nothing to work on.
    const uint32_t rescaled = std::min<uint32_t>(head.inputCount, 3);
    static constexpr struct {
        int line;
        const char* text;
    } kScaleShiftFailures[3] = {{876, "input scaleshift_process failed"},
                                {878, "input cpu_scaleshift_process failed"},
                                {880, "input cpu_scaleshift_process failed"}};
    // Source and destination are the same buffer, so the inputs are changed for good. If a later
    // one fails, those before it stay rescaled.
    for (uint32_t k = 0; k < rescaled; ++k) {
        void* data = custnn::at<void>(inBufs[k].va);
        if (custnn_cpu_scaleshift_process(data, data, inBufs[k].size, params[k], inQuant[k].multiplier,
                                          inQuant[k].shift) != 0) {
            custnn::report(kModule, kScaleShiftFailures[k].line, kScaleShiftFailures[k].text);
            return kErrScaleShift;
        }
    }
    // Zero-initialised, so with two inputs the third pointer stays null and its size 0.
    RpnBuffers b{};
    for (uint32_t k = 0; k < rescaled; ++k) {
        b.input[k] = custnn::at<const int16_t>(inBufs[k].va);
        b.inputBytes[k] = inBufs[k].size;
    }
    b.scratch = custnn::at<void>(head.tempBuffer);
    // The smaller of the two sizes is used, so the arena exceeds neither the configured amount nor
    // the layer's buffer.
    b.scratchSize = std::min(params[75], head.tempSize);
    b.output = custnn::at<uint8_t>(outBufs[0].va);
    b.outputBytes = outBufs[0].size;
    if (rpn_ap_process(params, b) != 0)
        return failed();
    // The shape goes out in reverse, with the record count last: for one image and 300 records the
    // values are 1, 1, 39, 300.
    custnn_write_back_shape(usr, params[87], params[86], params[85], params[84]);
    return 0;
}
