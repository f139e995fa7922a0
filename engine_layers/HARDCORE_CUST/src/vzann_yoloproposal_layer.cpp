// YoloProposal layer: turns one YOLO head (A groups of C+5 16-bit channels) into box
// proposals in network-input pixels, at most 2000 per image, ordered by confidence, as
// records of 7 floats (class, score, x1, y1, x2, y2, image) that the NMS post layer can take.
#include <cmath>
#include <cstring>

#include "custnn_internal.h"

namespace {

constexpr const char* kModule = "vzann_yoloproposal_layer";
constexpr int32_t kErrProcess = static_cast<int32_t>(0x8610010b);
// The highest word read is 22 + 39 = 61, the second half of the twentieth anchor pair, so a
// shorter block would be read past its end.
constexpr uint32_t kParamWords = 62; // words 0 .. 61
constexpr int32_t kMaxAnchors = 20;
constexpr uint32_t kMaxPerImage = 2000;
constexpr uint32_t kRecordFloats = 7;
// Confidences and their quotients by a positive class sum are never negative, so this value cannot
// collide with a real one and can be tested with ==.
constexpr float kMarkedRemoved = -10.0f;

// The parameter block in the form the decode uses.
struct Proposal {
    // These fields are signed copies of parameter words; the decode relies on the entry point
    // having rejected negative ones, because later code casts them to unsigned types.
    int32_t batch, imageChannels, height, width;
    int32_t inputWidth, inputHeight;
    int32_t anchors, classes, stride;
    int32_t classScoring, classMode;
    float unused; // word 16 as a float
    float threshold;
    float anchorTable[2 * kMaxAnchors];
    uint32_t scratch, scratchSize;
    const CUSTNN_BUF* input;
    const CUSTNN_BUF* output;
    uint32_t outputShape[4];
};

// The scratch buffers of one call, shared by every image.
struct Buffers {
    float* confidence;
    int32_t* bestClass;
    float* bestValue;
    float* box;   // 4 per candidate: tx ty tw th, later cx cy w h
    float* cell;  // 4 per candidate: x y anchor width, anchor height
    float* area1; // n x C
    float* area2; // n x C
    float* sums;  // n, class-probability mode only
    uint32_t cells;
    uint32_t cellBytes, area2Bytes;
};

int32_t signedWord(const uint32_t* P, int k)
{
    return static_cast<int32_t>(P[k]);
}

float floatWord(const uint32_t* P, int k)
{
    float v;
    std::memcpy(&v, &P[k], 4);
    return v;
}

// u^256 with u = 1 + x / 256; 0 from -256 down.
float fastExp(float x)
{
    if (x <= -256.0f)
        return 0.0f;
    float u = 1.0f + x / 256.0f;
    for (int i = 0; i < 8; ++i)
        u *= u;
    return u;
}

float logistic(float x)
{
    // An input of 256 or more makes fastExp return 0 and the result exactly 1; a very negative
    // input overflows fastExp to infinity and the result becomes 0.
    return static_cast<float>(1.0 / (1.0 + static_cast<double>(fastExp(-x))));
}

// Only copies values; ranges are checked afterwards by the entry point, which also lowers
// scratchSize. The Proposal keeps pointers into inBufs and outBufs, so both arrays must outlive
// it.
void CUSTNN_YLPROPOSAL_ConvertParameter(const uint32_t* P, Proposal* p, const void* layer, const CUSTNN_BUF* inBufs,
                                        const CUSTNN_BUF* outBufs)
{
    CUSTNN_LAYER_CTX_HEAD head;
    std::memcpy(&head, layer, sizeof head);
    p->batch = signedWord(P, 9);
    p->imageChannels = signedWord(P, 8);
    p->height = signedWord(P, 7);
    p->width = signedWord(P, 6);
    p->inputWidth = signedWord(P, 4);
    p->inputHeight = signedWord(P, 5);
    p->anchors = signedWord(P, 14);
    p->classes = signedWord(P, 15);
    p->unused = static_cast<float>(P[16]);
    p->stride = signedWord(P, 17);
    p->classScoring = signedWord(P, 18);
    p->classMode = signedWord(P, 19);
    p->threshold = floatWord(P, 21);
    // All twenty pairs are copied whatever the anchor count says, so this loop stays in bounds
    // although that count has not been checked yet.
    for (int k = 0; k < 2 * kMaxAnchors; ++k)
        p->anchorTable[k] = floatWord(P, 22 + k);
    p->scratch = head.tempBuffer;
    p->scratchSize = P[2];
    p->input = &inBufs[0];
    p->output = &outBufs[0];
    std::memset(p->outputShape, 0, sizeof p->outputShape);
}

// One scratch allocation: its bytes per candidate, multiplied by the class count if perClass is
// set, and the number and message reported when it fails. The number depends on whether the sums
// buffer is wanted too.
struct Carve {
    uint32_t elementBytes;
    bool perClass;
    int line, lineWithoutSums;
    const char* message;
};

bool CUSTNN_YLPROPOSAL_AllocBuffers(const Proposal& p, Buffers& b)
{
    // A 13 x 13 map with 3 anchors gives n = 507, so the box buffer takes 507 * 16 = 8112 bytes
    // and, with 80 classes, each per-class buffer 507 * 4 * 80 = 162240.
    const uint64_t n = uint64_t(p.height) * uint64_t(p.width) * uint64_t(p.anchors);
    const bool sums = p.classScoring == 1 && p.classMode == 1;
    CUSTNN_ARENA arena;
    custnn_arena_init(&arena, custnn::at<void>(p.scratch), p.scratchSize);
    // The order is tied to the got[] indices below: entry 3 is the box buffer, 5 and 6 the two
    // class areas, 7 the sums. Reordering one without the other would mix up the buffers.
    const Carve carves[] = {
        {4, false, 768, 768, "ylproposal_alloc_conf_buf_err"},  {4, false, 778, 778, "ylproposal_alloc_class_buf_err"},
        {4, false, 788, 788, "ylproposal_alloc_class_buf_err"}, {16, false, 799, 799, "ylproposal_alloc_pos_buf_err"},
        {16, false, 810, 810, "ylproposal_alloc_coor_buf_err"}, {4, true, 823, 852, "ylproposal_alloc_aux_buf_err"},
        {4, true, 832, 861, "ylproposal_alloc_aux_buf_err"},    {4, false, 841, 841, "ylproposal_alloc_aux_buf_err"},
    };
    void* got[8] = {};
    // The sums entry comes last so that the other modes can simply stop at seven; b.sums is then
    // null and must not be touched.
    for (int i = 0; i < (sums ? 8 : 7); ++i) {
        const Carve& c = carves[i];
        const uint64_t bytes = n * c.elementBytes * (c.perClass ? uint64_t(p.classes) : 1u);
        // The size is computed in 64 bits and refused above 32 bits, since the cast would
        // otherwise cut it down and yield a buffer that is too small.
        got[i] = bytes <= 0xFFFFFFFFu ? custnn_arena_alloc(&arena, static_cast<uint32_t>(bytes), 32, 0) : nullptr;
        if (got[i] == nullptr) {
            custnn::report(kModule, sums ? c.line : c.lineWithoutSums, c.message);
            return false;
        }
    }
    b.confidence = static_cast<float*>(got[0]);
    b.bestClass = static_cast<int32_t*>(got[1]);
    b.bestValue = static_cast<float*>(got[2]);
    b.box = static_cast<float*>(got[3]);
    b.cell = static_cast<float*>(got[4]);
    b.area1 = static_cast<float*>(got[5]);
    b.area2 = static_cast<float*>(got[6]);
    b.sums = static_cast<float*>(got[7]);
    b.cells = static_cast<uint32_t>(n);
    b.cellBytes = static_cast<uint32_t>(n * 16);
    // Both class areas have this size, so it stays right for area2 after classProbabilities has
    // swapped the two pointers.
    b.area2Bytes = static_cast<uint32_t>(n * 4 * uint64_t(p.classes));
    return true;
}

// Swaps what emit reads: confidence, box, class row and best class. bestValue is left behind
// because nothing reads it after the class sums, and cell because it holds the range stack by now.
// Callers pass i < j, so the two rows never overlap in memcpy, and row must have space for C
// floats.
void exchange(Buffers& b, int32_t i, int32_t j, uint32_t C, float* row)
{
    std::swap(b.confidence[i], b.confidence[j]);
    for (int q = 0; q < 4; ++q)
        std::swap(b.box[4 * i + q], b.box[4 * j + q]);
    float* ri = b.area1 + uint64_t(i) * C;
    float* rj = b.area1 + uint64_t(j) * C;
    std::memcpy(row, ri, C * 4);
    std::memcpy(ri, rj, C * 4);
    std::memcpy(rj, row, C * 4);
    std::swap(b.bestClass[i], b.bestClass[j]);
}

// Orders the candidates by confidence, largest first; the range stack and a row buffer come
// from the buffers that are free once the boxes are decoded.
int32_t CUSTNN_YLPROPOSAL_quick_sort_score(Buffers* b, int32_t lo, int32_t hi, int32_t count, uint32_t C)
{
    if (count <= 0)
        return 0;
    CUSTNN_ARENA stackArena;
    custnn_arena_init(&stackArena, b->cell, b->cellBytes);
    // Eight bytes per candidate hold one lo/hi pair each. The cell buffer has 16 bytes per
    // candidate, but its coordinates and anchors are destroyed here, so the boxes must be decoded
    // before this call.
    auto* stack = static_cast<int32_t*>(custnn_arena_alloc(&stackArena, uint32_t(count) * 8, 32, 1));
    if (stack == nullptr) {
        custnn::report(kModule, 464, "CUSTNN_YLPROPOSAL_quick_sort_score_pstStack buffer out range");
        return -1;
    }
    CUSTNN_ARENA rowArena;
    custnn_arena_init(&rowArena, b->area2, b->area2Bytes);
    auto* row = static_cast<float*>(custnn_arena_alloc(&rowArena, C * 4, 32, 0));
    if (row == nullptr) {
        custnn::report(kModule, 476, "CUSTNN_YLPROPOSAL_quick_sort_score_p_tmp_class_data buffer out range");
        return -1;
    }
    int32_t top = 0;
    stack[top++] = lo;
    stack[top++] = hi;
    const float* conf = b->confidence;
    while (top > 0) {
        // Pairs are pushed low end first, so the high end comes off first.
        const int32_t h = stack[--top], l = stack[--top];
        // The pivot moves with the exchanges and ends at index i. With 0.5, 0.9, 0.3 the scan from
        // the right skips 0.3, the exchange gives 0.9, 0.5, 0.3 with i = j = 1, and both remaining
        // ranges have one element, so nothing is pushed.
        const float pivot = conf[l];
        int32_t i = l, j = h;
        while (i < j) {
            // Both scans stop at values equal to the pivot, so candidates with the same confidence
            // can change their relative order.
            while (i < j && conf[j] < pivot)
                --j;
            if (i < j)
                exchange(*b, i++, j, C, row);
            while (i < j && conf[i] > pivot)
                ++i;
            if (i < j)
                exchange(*b, i, j--, C, row);
        }
        // Each range holds at most one pair on the stack: count pairs always suffice.
        if (i - 1 > l) {
            stack[top++] = l;
            stack[top++] = i - 1;
        }
        if (i + 1 < h) {
            stack[top++] = i + 1;
            stack[top++] = h;
        }
    }
    return 0;
}

// Candidates of one image whose objectness passes the cut; returns their count.
uint32_t extract(const Proposal& p, Buffers& b, const int16_t* image, float f)
{
    // The threshold is turned into a raw score once, so that cells can be rejected without an
    // exponential: 0.5 gives a cut of 0 and 0.9 about 2.197. A threshold of 0 gives minus
    // infinity, which lets every finite score through.
    const float cut = std::log(p.threshold / (1.0f - p.threshold));
    const uint32_t C = uint32_t(p.classes);
    const uint64_t plane = uint64_t(p.height) * uint64_t(p.width);
    // Channels are whole planes, grouped by anchor: 0 to 3 are the box values, 4 the objectness, 5
    // onwards the classes. With 80 classes, class 2 of anchor 1 is plane 1 * 85 + 7 = 92. The
    // factor f turns the stored integer into its real value.
    auto value = [&](int32_t a, uint32_t ch, uint64_t cell) {
        int16_t v;
        std::memcpy(&v, image + (uint64_t(a) * (C + 5) + ch) * plane + cell, 2);
        return static_cast<float>(v) * f;
    };
    uint32_t k = 0;
    for (int32_t a = 0; a < p.anchors; ++a)
        for (int32_t y = 0; y < p.height; ++y)
            for (int32_t x = 0; x < p.width; ++x) {
                const uint64_t cell = uint64_t(y) * uint64_t(p.width) + uint64_t(x);
                const float o = value(a, 4, cell);
                // Written as a negation so that a cut that is not a number, as from a threshold
                // above 1, rejects every cell.
                if (!(o > cut))
                    continue;
                // Still the raw score; the caller applies the logistic function to it after
                // extraction.
                b.confidence[k] = o;
                for (uint32_t q = 0; q < 4; ++q)
                    b.box[4 * k + q] = value(a, q, cell);
                int32_t best = -1;
                float bestValue = -3.4028235e38f;
                // Rows are packed by candidate number k, not by cell position, so later loops run
                // over count entries only.
                float* row = b.area1 + uint64_t(k) * C;
                for (uint32_t c = 0; c < C; ++c) {
                    row[c] = value(a, 5 + c, cell);
                    // The strict comparison keeps the lowest class index among equal values. With
                    // no classes at all best stays -1.
                    if (row[c] > bestValue) {
                        bestValue = row[c];
                        best = static_cast<int32_t>(c);
                    }
                }
                b.bestClass[k] = best;
                b.bestValue[k] = bestValue;
                b.cell[4 * k + 0] = static_cast<float>(x);
                b.cell[4 * k + 1] = static_cast<float>(y);
                // The anchor size is stored with the candidate because the anchor index a is not
                // kept.
                b.cell[4 * k + 2] = p.anchorTable[2 * a];
                b.cell[4 * k + 3] = p.anchorTable[2 * a + 1];
                ++k;
            }
    return k;
}

// Class probabilities: confidence over the class sum; candidates that fall to t or below go.
uint32_t classProbabilities(const Proposal& p, Buffers& b, uint32_t count)
{
    const uint32_t C = uint32_t(p.classes);
    // Transposes the class values so that all candidates of one class are adjacent, with count as
    // the row length. After the swap area1 has this layout, and the next image fills it anew by
    // rows of C.
    for (uint32_t k = 0; k < count; ++k)
        for (uint32_t c = 0; c < C; ++c)
            b.area2[uint64_t(c) * count + k] = b.area1[uint64_t(k) * C + c];
    std::swap(b.area1, b.area2);
    for (uint32_t k = 0; k < count; ++k) {
        float sum = 0.0f;
        // Differences from the best value are zero or negative and are cut toward zero, so the
        // best class adds exactly 1. Values 2.0, 1.5 and 0.7 give 0, 0 and -1, a sum of about
        // 2.367, and a confidence of 0.9 drops to about 0.380.
        for (uint32_t c = 0; c < C; ++c)
            sum += fastExp(std::trunc(b.area1[uint64_t(c) * count + k] - b.bestValue[k]));
        b.sums[k] = sum;
    }
    for (uint32_t k = 0; k < count; ++k) {
        b.confidence[k] = b.confidence[k] * (1.0f / b.sums[k]);
        if (!(b.confidence[k] > p.threshold))
            b.confidence[k] = kMarkedRemoved;
    }
    uint32_t kept = 0;
    for (uint32_t k = 0; k < count; ++k) {
        if (b.confidence[k] == kMarkedRemoved)
            continue;
        b.confidence[kept] = b.confidence[k];
        b.bestClass[kept] = b.bestClass[k];
        // kept never passes k, so an entry is read before it can be overwritten; memmove is used
        // because source and target are the same place until the first removal.
        std::memmove(b.box + 4 * kept, b.box + 4 * k, 16);
        std::memmove(b.cell + 4 * kept, b.cell + 4 * k, 16);
        ++kept;
    }
    return kept;
}

// Writes the records of one image; returns how many, at most limit.
uint32_t emit(const Proposal& p, const Buffers& b, uint32_t count, float* out, uint32_t limit, int32_t image)
{
    const auto iw = static_cast<float>(p.inputWidth), ih = static_cast<float>(p.inputHeight);
    const uint32_t C = uint32_t(p.classes);
    uint32_t written = 0;
    // Does not check the limit itself; each caller must have made sure that written is below it.
    auto put = [&](float cls, float score, const float* corners) {
        float* r = out + kRecordFloats * written++;
        r[0] = cls;
        r[1] = score;
        std::memcpy(r + 2, corners, 16);
        r[6] = static_cast<float>(image);
    };
    for (uint32_t k = 0; k < count && written < limit; ++k) {
        const float* box = b.box + 4 * k;
        const float halfW = box[2] / 2.0f, halfH = box[3] / 2.0f;
        const float x1 = box[0] - halfW, y1 = box[1] - halfH, x2 = box[0] + halfW, y2 = box[1] + halfH;
        // Left and top are bounded only from below, right and bottom only from above. Centre 10
        // with width 30 gives -5 and 25, stored as 0 and 25.
        const float corners[4] = {x1 > 0.0f ? x1 : 0.0f, y1 > 0.0f ? y1 : 0.0f, x2 < iw ? x2 : iw, y2 < ih ? y2 : ih};
        const float conf = b.confidence[k];
        // Mode 1 writes one record per candidate, with its best class and the confidence as score.
        if (p.classMode == 1) {
            if (conf > p.threshold)
                put(static_cast<float>(b.bestClass[k]), conf, corners);
        } else if (p.classMode == 0 && p.classScoring == 1) {
            // With class scoring one candidate can yield several records, so the limit is tested
            // for every class too. The scores are already products with the confidence; candidates
            // follow confidence order, but the classes of one candidate are written by index.
            const float* row = b.area1 + uint64_t(k) * C;
            for (uint32_t c = 0; c < C && written < limit; ++c)
                if (row[c] > p.threshold)
                    put(static_cast<float>(c), row[c], corners);
        } else if (p.classMode == 0) {
            // Without class scoring each class gets a record with the same box and confidence.
            if (conf > p.threshold)
                for (uint32_t c = 0; c < C && written < limit; ++c)
                    put(static_cast<float>(c), conf, corners);
        }
    }
    return written;
}

int32_t CUSTNN_YLPROPOSAL_process(Proposal* p, float f)
{
    Buffers b{};
    if (!CUSTNN_YLPROPOSAL_AllocBuffers(*p, b))
        return -1;
    if (p->classScoring == 1 && p->classMode != 0 && p->classMode != 1)
        return -1;
    const uint32_t C = uint32_t(p->classes);
    // Capacity in whole records of 28 bytes, for all images together: 56000 bytes hold 2000.
    const uint32_t capacity = p->output->size / (kRecordFloats * 4);
    auto* out = custnn::at<float>(p->output->va);
    const auto* input = custnn::at<const int16_t>(p->input->va);
    // The step between images uses the channel count of the blob, so channels beyond the anchor
    // groups are skipped correctly.
    const uint64_t imageValues = uint64_t(p->imageChannels) * uint64_t(p->height) * uint64_t(p->width);
    const auto S = static_cast<float>(p->stride);
    uint32_t total = 0;
    for (int32_t image = 0; image < p->batch; ++image) {
        uint32_t count = extract(*p, b, input + uint64_t(image) * imageValues, f);
        for (uint32_t k = 0; k < count; ++k)
            b.confidence[k] = logistic(b.confidence[k]);
        if (p->classScoring == 1) {
            if (p->classMode == 1) {
                count = classProbabilities(*p, b, count);
            } else {
                for (uint32_t k = 0; k < count; ++k)
                    for (uint32_t c = 0; c < C; ++c) {
                        float& v = b.area1[uint64_t(k) * C + c];
                        // Needs the confidence after its logistic step, which is why that loop
                        // runs first. The product is the class score that emit compares with the
                        // threshold.
                        v = b.confidence[k] * logistic(v);
                    }
            }
        }
        for (uint32_t k = 0; k < count; ++k) {
            float* box = b.box + 4 * k;
            const float* cell = b.cell + 4 * k;
            // The centre is an offset inside the cell plus the cell index, scaled to pixels: raw 0
            // in column 5 with stride 32 gives (0.5 + 5) * 32 = 176.
            box[0] = (logistic(box[0]) + cell[0]) * S;
            box[1] = (logistic(box[1]) + cell[1]) * S;
            // Anchor sizes are in cells, hence the stride: raw 0 with an anchor width of 3.5 and
            // stride 32 gives 112 pixels.
            box[2] = fastExp(box[2]) * cell[2] * S;
            box[3] = fastExp(box[3]) * cell[3] * S;
        }
        if (CUSTNN_YLPROPOSAL_quick_sort_score(&b, 0, static_cast<int32_t>(count) - 1, static_cast<int32_t>(count),
                                               C) != 0) {
            custnn::report(kModule, 617, "CUSTNN_YLPROPOSAL_quick_sort_score error!");
            return -1;
        }
        // emit writes at most room records, so total never exceeds capacity and the unsigned
        // subtraction cannot wrap. Once the output is full, room is 0 and later images add
        // nothing.
        const uint32_t room = capacity - total < kMaxPerImage ? capacity - total : kMaxPerImage;
        total += emit(*p, b, count, out + uint64_t(kRecordFloats) * total, room, image);
    }
    // An empty result is reported as one record with class -1, so the output shape is never zero.
    // This needs space for one record, which the entry point checks.
    if (total == 0) {
        const float empty[kRecordFloats] = {-1.0f, 0, 0, 0, 0, 0, 0};
        std::memcpy(out, empty, sizeof empty);
        total = 1;
    }
    p->outputShape[0] = total;
    p->outputShape[1] = kRecordFloats;
    p->outputShape[2] = 1;
    p->outputShape[3] = 1;
    return 0;
}

} // namespace

extern "C" int32_t VZANN_N1_HW_CUST_YLPROPOSAL_Process(void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* params,
                                                       const CUSTNN_QUANT* inQuant, const CUSTNN_QUANT*,
                                                       CUSTNN_BUF* inBufs, CUSTNN_BUF* outBufs, CUSTNN_BLOB_INFO*,
                                                       CUSTNN_BLOB_INFO*, uint32_t, uint32_t)
{
    auto fail = [] {
        custnn::report(kModule, 1338, "CUSTNN_YLPROPOSAL_process_error");
        return kErrProcess;
    };
    // The null tests come first because paramWordsIn gets the same pointers; the word count must
    // be known before the conversion reads up to word 61.
    if (layer == nullptr || usr == nullptr || params == nullptr || inQuant == nullptr || inBufs == nullptr ||
        outBufs == nullptr || custnn::paramWordsIn(layer, params) < kParamWords)
        return fail();
    CUSTNN_LAYER_CTX_HEAD head;
    std::memcpy(&head, layer, sizeof head);
    Proposal p{};
    CUSTNN_YLPROPOSAL_ConvertParameter(params, &p, layer, inBufs, outBufs);
    // The scratch is the temporary buffer at most; the map must lie inside input 0 and at
    // least one record inside output 0.
    if (p.scratchSize > head.tempSize)
        p.scratchSize = head.tempSize;
    // imageChannels needs no sign test of its own: the anchor product is not negative once anchors
    // and classes have passed, and it must not exceed imageChannels. The factor 2 is the size of a
    // 16-bit value.
    const bool shapeOk =
        head.inputCount >= 1 && head.outputCount >= 1 && p.anchors >= 0 && p.anchors <= kMaxAnchors && p.classes >= 0 &&
        p.batch >= 0 && p.height >= 0 && p.width >= 0 &&
        int64_t(p.anchors) * (int64_t(p.classes) + 5) <= int64_t(p.imageChannels) &&
        uint64_t(p.batch) * uint64_t(p.imageChannels) * uint64_t(p.height) * uint64_t(p.width) * 2 <= inBufs[0].size &&
        outBufs[0].size >= kRecordFloats * 4;
    if (!shapeOk)
        return fail();
    const auto F = static_cast<float>(std::ldexp(1.0, inQuant[0].shift) / inQuant[0].multiplier);
    // The exponent is capped at 64 before the cast to int, so a huge word cannot become a negative
    // exponent.
    const auto twoPowF = static_cast<float>(std::ldexp(1.0, static_cast<int>(params[3] < 64u ? params[3] : 64u)));
    // With shift 2, multiplier 1 and word 3 equal to 3, F is 4, the second power 8 and f 1/32, so
    // a stored 64 means 2.0.
    const auto f = static_cast<float>(1.0 / static_cast<double>(F) / static_cast<double>(twoPowF));
    if (CUSTNN_YLPROPOSAL_process(&p, f) != 0)
        return fail();
    // The record count goes last, after the record length 7, and the shape is written only on
    // success.
    custnn_write_back_shape(usr, 1, 1, 7, p.outputShape[0]);
    return 0;
}
