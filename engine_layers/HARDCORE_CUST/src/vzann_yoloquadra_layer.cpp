// YoloQuadra layer: decodes a YOLO head of quadrilaterals around rotated anchors (one map, or
// box, objectness and class maps), keeps the best 64 per image, removes overlaps with the
// quadrilateral NMS and writes 11-float records normalised to the map. Its diagnostics carry
// the module name vzann_yoloquadra, the unit of the quadrilateral geometry it uses.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "custnn_quad.h"
#include "custnn_internal.h"

namespace {

constexpr const char* kQuadraModule = "vzann_yoloquadra";
constexpr int32_t kErrQuadraProcess = static_cast<int32_t>(0x86100900);
constexpr int32_t kErrQuadraParam = static_cast<int32_t>(0x86100901);
constexpr int kLineQuadraProcess = 2897;
constexpr uint32_t kQuadraParamWords = 124; // words 0 .. 123
constexpr uint32_t kQuadraMaxAnchors = 32;
// Caps the candidates of one image that enter the NMS, so it is also the most records an image can
// write. The output size check in CUSTNN_YLQUADRA_process counts on the same number.
constexpr uint32_t kQuadraKeep = 64;
constexpr uint32_t kQuadraRecordFloats = 11;
// Stands in for the logit of a threshold below 0.01 (negated) or above 0.99, where the logarithm
// is not taken.
constexpr float kLogitBound = 18821.529f; // bits 0x46930B0F

// Sine and cosine by whole degree, so the decode does no trigonometry per candidate. An index must
// lie in 0 .. 359.
struct DegreeTables {
    float sine[360];
    float cosine[360];
    DegreeTables()
    {
        for (int i = 0; i < 360; ++i) {
            sine[i] = std::sin(static_cast<float>(i) * 0.01745329f);
            cosine[i] = std::cos(static_cast<float>(i) * 0.01745329f);
        }
    }
};

const DegreeTables& degreeTables()
{
    // Built on the first call and shared afterwards; initialisation of a function-local static is
    // thread-safe in C++.
    static const DegreeTables tables;
    return tables;
}

// One quantised input. A stored integer times f is the real value, and indexes into data count
// elements, not bytes.
struct QuadMap {
    const void* data;
    bool eightBit;
    float f;
    uint32_t channels;
};

// The parameters in decoded form. The anchor arrays are indexed by anchor number, and maps[1] and
// maps[2] are filled only when there are three inputs.
struct Quadra {
    uint32_t A, C, perAnchor, inputs;
    float t, nms;
    float anchorW[kQuadraMaxAnchors], anchorH[kQuadraMaxAnchors], angle[kQuadraMaxAnchors];
    bool softmax;
    uint32_t N, H, W;
    QuadMap maps[3];
};

float quadraWord(const uint32_t* P, uint32_t k)
{
    float v;
    std::memcpy(&v, &P[k], 4);
    return v;
}

float valueAt(const QuadMap& m, uint64_t index)
{
    if (m.eightBit)
        return static_cast<float>(static_cast<const int8_t*>(m.data)[index]) * m.f;
    // The copy reads the 16-bit value without requiring data to be aligned or to point at real
    // int16_t objects.
    int16_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(m.data) + 2 * index, 2);
    return static_cast<float>(v) * m.f;
}

// The convexity repair of a decoded quadrilateral (8 floats).
void CUSTNN_YLQUADRA_quad_shape(float* q)
{
    float c[4];
    int positive = 0;
    for (int i = 0; i < 4; ++i) {
        const int p = (i + 3) % 4, n = (i + 1) % 4;
        // Cross product of the edges from corner i to its two neighbours; its sign tells which way
        // the outline turns there. The square (0,0), (1,0), (1,1), (0,1) gives -1 at all four
        // corners, and the reverse order gives +1. A count of 0 or 4 therefore means a consistent
        // turn, and the points stay as they are.
        c[i] = (q[2 * p] - q[2 * i]) * (q[2 * n + 1] - q[2 * i + 1]) -
               (q[2 * p + 1] - q[2 * i + 1]) * (q[2 * n] - q[2 * i]);
        positive += c[i] > 0.0f ? 1 : 0;
    }
    // Flattens corner v onto the line between its neighbours. Only the neighbours are read, so
    // writing in place is fine.
    auto midpoint = [&](int v) {
        const int p = (v + 3) % 4, n = (v + 1) % 4;
        q[2 * v] = (q[2 * p] + q[2 * n]) / 2.0f;
        q[2 * v + 1] = (q[2 * p + 1] + q[2 * n + 1]) / 2.0f;
    };
    auto swapPoints = [&](int a, int b) {
        std::swap(q[2 * a], q[2 * b]);
        std::swap(q[2 * a + 1], q[2 * b + 1]);
    };
    // One corner turns against the other three, a dent in the outline. With a single positive
    // corner the search needs to test just 0 .. 2, as otherwise it must be corner 3.
    if (positive == 1 || positive == 3) {
        int v = 3;
        for (int i = 0; i < 3; ++i)
            if (positive == 1 ? c[i] > 0.0f : c[i] < 0.0f) {
                v = i;
                break;
            }
        midpoint(v);
    } else if (positive == 2) {
        // Two neighbouring positive corners mean the outline crosses itself. For (1,0), (0,0),
        // (1,1), (0,1) corners 0 and 1 are positive, and swapping them restores the square. The
        // break matters, because c is not recomputed after a swap.
        for (int i = 0; i < 4; ++i)
            if (c[i] > 0.0f && c[(i + 1) % 4] > 0.0f) {
                swapPoints(i, (i + 1) % 4);
                break;
            }
    }
}

void CUSTNN_YLQUADRA_decode_quad(const Quadra& p, const float* t, uint32_t a, uint32_t x, uint32_t y, float* q)
{
    const float aw = p.anchorW[a], ah = p.anchorH[a], theta = p.angle[a];
    const float whole = std::trunc(theta);
    // The self-comparison turns a NaN angle into 0, and the clamp keeps the conversion to int32_t
    // in range; converting an unrepresentable float is undefined.
    const int32_t degrees = whole == whole ? static_cast<int32_t>(std::clamp(whole, -1.0e6f, 1.0e6f)) : 0;
    // The remainder of a negative number is negative in C++, hence the added turn: -30 becomes
    // 330, and 725 becomes 5.
    const int i = ((degrees % 360) + 360) % 360; // a positive index for any angle
    const float c = degreeTables().cosine[i], s = degreeTables().sine[i];
    // (f, g) and (h, e) are the two diagonals of the rotated anchor, in cells. At 0 degrees with a
    // 4 x 2 anchor they are (-4, -2) and (4, -2), which puts corners 0 and 1 at the top left and
    // top right of the cell centre.
    const float f = ah * s - aw * c, g = -aw * s - ah * c, h = aw * c + ah * s, e = aw * s - ah * c;
    const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
    float K[4][2] = {{cx + f / 2.0f, cy + g / 2.0f}, {cx + h / 2.0f, cy + e / 2.0f}, {0, 0}, {0, 0}};
    // Corners 2 and 3 lie opposite 0 and 1, so subtracting a whole diagonal reaches them.
    K[2][0] = K[0][0] - f;
    K[2][1] = K[0][1] - g;
    K[3][0] = K[1][0] - h;
    K[3][1] = K[1][1] - e;
    // Above 1 degree the offset pairs start at corner 1 instead of 0. The test uses the
    // untruncated angle: 1.5 shifts the start although its table index is 1.
    const int first = theta > 1.0f ? 1 : 0;
    const float invW = 1.0f / static_cast<float>(p.W), invH = 1.0f / static_cast<float>(p.H);
    for (int v = 0; v < 4; ++v) {
        const float* k = K[(v + first) % 4];
        // Offsets are fractions of the anchor size, added in cells and then divided by the map
        // size. With W = 20, x = 4, an unrotated anchor 4 wide and an offset of 0.25, the first X
        // is (1 + 2.5) / 20 = 0.175.
        const float X = (t[2 * v] * aw + k[0]) * invW, Y = (t[2 * v + 1] * ah + k[1]) * invH;
        q[2 * v] = X < 0.0f ? 0.0f : (X >= 1.0f ? 1.0f : X);
        q[2 * v + 1] = Y < 0.0f ? 0.0f : (Y >= 1.0f ? 1.0f : Y);
    }
    // The repair comes after the clamp, since clipping corners to the map can change the shape.
    // Its midpoints and swaps keep coordinates inside 0 .. 1.
    CUSTNN_YLQUADRA_quad_shape(q);
}

// Parallel arrays over the candidates of one image: index i means the same candidate in quads (8
// floats), scores and classes. They are refilled for the next image.
struct QuadScratch {
    float* quads;
    float* scores;
    float* classes;
    int32_t* perm;
    int32_t* flags;
};

// Bottom-up merge sort of the index array by score, largest first; on equal scores the
// element of the later run comes first.
void sortByScore(const QuadScratch& s, uint32_t n)
{
    int32_t* a = s.perm;
    // The flags array serves first as the merge target and later as the visited marks, which is
    // why it is cleared in between.
    int32_t* tmp = s.flags;
    for (uint32_t k = 0; k < n; ++k)
        a[k] = static_cast<int32_t>(k);
    for (uint32_t run = 1; run < n; run *= 2) {
        for (uint32_t lo = 0; lo < n; lo += 2 * run) {
            // Both bounds are clipped to n, so a short or missing second run is simply copied.
            // With n = 5 and run = 2, the last block has mid = hi = 5 and passes element 4
            // through.
            const uint32_t mid = std::min(lo + run, n), hi = std::min(lo + 2 * run, n);
            uint32_t i = lo, j = mid, o = lo;
            while (i < mid && j < hi)
                tmp[o++] = s.scores[a[j]] >= s.scores[a[i]] ? a[j++] : a[i++];
            while (i < mid)
                tmp[o++] = a[i++];
            while (j < hi)
                tmp[o++] = a[j++];
        }
        std::memcpy(a, tmp, n * sizeof(int32_t));
    }
    // Permute in place along the cycles: place k receives the element at perm[k].
    std::memset(s.flags, 0, n * sizeof(int32_t));
    // Each cycle is walked once. For perm {2, 0, 1}, place 0 receives element 2, place 2 receives
    // element 1, and place 1 receives the saved element 0.
    for (uint32_t start = 0; start < n; ++start) {
        if (s.flags[start] != 0)
            continue;
        float quad[8];
        // The first move overwrites the start element, so it is saved here and put back where the
        // cycle closes.
        std::memcpy(quad, s.quads + 8 * start, 32);
        const float score = s.scores[start], cls = s.classes[start];
        uint32_t j = start;
        for (;;) {
            s.flags[j] = 1;
            const auto k = static_cast<uint32_t>(a[j]);
            if (k == start) {
                std::memcpy(s.quads + 8 * j, quad, 32);
                s.scores[j] = score;
                s.classes[j] = cls;
                break;
            }
            std::memcpy(s.quads + 8 * j, s.quads + 8 * k, 32);
            s.scores[j] = s.scores[k];
            s.classes[j] = s.classes[k];
            j = k;
        }
    }
}

// Where one anchor of a cell reads its box terms, objectness and class terms.
struct AnchorTerms {
    // The offsets are element indexes of the first cell in the first channel of each group. The
    // references point into Quadra::maps and may all name the same map.
    const QuadMap& boxes;
    uint64_t boxAt;
    const QuadMap& objectness;
    uint64_t objectnessAt;
    const QuadMap& classes;
    uint64_t classesAt;
};

// Appends the candidate of anchor a at cell (x, y) unless its objectness is at most the logit
// cut or, with class probabilities, its score is at most the threshold.
void addCandidate(const Quadra& p, const QuadScratch& s, float cut, uint32_t a, uint32_t y, uint32_t x,
                  const AnchorTerms& at, uint32_t& n)
{
    // Channels are stored as whole H x W planes, so the next channel of the same cell is one plane
    // further on.
    const uint64_t plane = uint64_t(p.H) * p.W;
    const uint64_t cell = uint64_t(y) * p.W + x;
    const float o = valueAt(at.objectness, at.objectnessAt + cell);
    // The negated comparison also drops a NaN. Cutting on the raw logit spares rejected cells the
    // exponential, the class scan and the box decode.
    if (!(o > cut))
        return;
    float score = 1.0f / (std::exp(-o) + 1.0f);
    int32_t best = -1;
    float bestValue = -3.4028235e38f;
    for (uint32_t j = 0; j < p.C; ++j) {
        const float v = valueAt(at.classes, at.classesAt + uint64_t(j) * plane + cell);
        // The strict comparison leaves the lowest class index on a tie.
        if (v > bestValue) {
            bestValue = v;
            best = static_cast<int32_t>(j);
        }
    }
    if (p.softmax) {
        // Softmax probability of the best class with its own exponential factored out, so its term
        // is the initial 1 and no exponent is positive, which rules out overflow. Class values 2,
        // 1, 0 give 1 + 0.368 + 0.135 = 1.503, a probability of about 0.665.
        float sum = 1.0f;
        for (uint32_t j = 0; j < p.C; ++j)
            if (static_cast<int32_t>(j) != best)
                sum += std::exp(valueAt(at.classes, at.classesAt + uint64_t(j) * plane + cell) - bestValue);
        score = score * (1.0f / sum);
        // The probability can pull a score that passed the logit cut below the threshold, so it is
        // tested again. Without softmax the score is the objectness alone and the cut has already
        // decided.
        if (!(score > p.t))
            return;
    }
    float t[8];
    for (uint32_t c = 0; c < 8; ++c)
        t[c] = valueAt(at.boxes, at.boxAt + uint64_t(c) * plane + cell);
    // Slot n exists because the callers visit an anchor and cell pair once per image, and the
    // scratch holds one slot for each such pair.
    CUSTNN_YLQUADRA_decode_quad(p, t, a, x, y, s.quads + 8 * n);
    s.scores[n] = score;
    s.classes[n] = static_cast<float>(best);
    ++n;
}

// The n candidates of image b: sorted, the best 64 through the NMS, the survivors written
// behind the `total` records of the earlier images. Returns the new record count.
uint32_t keepImage(const Quadra& p, const QuadScratch& s, uint32_t n, uint32_t b, float* out, uint32_t total)
{
    sortByScore(s, n);
    // After the sort the first 64 entries are the best ones. The count goes to the NMS by pointer,
    // and the loop below takes the survivors from the front of the arrays.
    int32_t count = static_cast<int32_t>(std::min(n, kQuadraKeep));
    alignas(8) unsigned char nmsWork[CUSTNN_QUAD_WORK_BYTES];
    CUSTNN_YLQUADRA_nms(s.quads, s.scores, s.classes, &count, p.nms, nmsWork);
    for (int32_t i = 0; i < count; ++i) {
        float* r = out + uint64_t(total + uint32_t(i)) * kQuadraRecordFloats;
        // Record layout: class index, four corner points, score, image index.
        r[0] = s.classes[i];
        std::memcpy(r + 1, s.quads + 8 * i, 32);
        r[9] = s.scores[i];
        r[10] = static_cast<float>(b);
    }
    return total + static_cast<uint32_t>(count);
}

// Single-map form: cells row by row, the anchors of a cell innermost. Returns the record count.
uint32_t CUSTNN_YLQUADRA_process_1in(const Quadra& p, const QuadScratch& s, float cut, float* out)
{
    const uint64_t plane = uint64_t(p.H) * p.W;
    const QuadMap& m = p.maps[0];
    uint32_t total = 0;
    for (uint32_t b = 0; b < p.N; ++b) {
        // Stepping by the map's channel count agrees with A * perAnchor, which
        // CUSTNN_YLQUADRA_process has checked.
        const uint64_t image = uint64_t(b) * m.channels * plane;
        uint32_t n = 0;
        for (uint32_t y = 0; y < p.H; ++y)
            for (uint32_t x = 0; x < p.W; ++x)
                for (uint32_t a = 0; a < p.A; ++a) {
                    const uint64_t anchor = image + uint64_t(a) * p.perAnchor * plane;
                    // An anchor's channels are 8 box terms, objectness, then the classes. With
                    // perAnchor = 12, anchor 2 starts at channel 24, its objectness is channel 32
                    // and its classes start at 33. Channels past 9 + C are not read.
                    addCandidate(p, s, cut, a, y, x, {m, anchor, m, anchor + 8 * plane, m, anchor + 9 * plane}, n);
                }
        total = keepImage(p, s, n, b, out, total);
    }
    return total;
}

// Three-map form (box terms, objectness, class terms): anchor by anchor, each over the cells
// row by row. Returns the record count.
uint32_t CUSTNN_YLQUADRA_process_3in(const Quadra& p, const QuadScratch& s, float cut, float* out)
{
    const uint64_t plane = uint64_t(p.H) * p.W;
    uint32_t total = 0;
    for (uint32_t b = 0; b < p.N; ++b) {
        // The maps have different channel counts, so each needs its own image offset.
        const uint64_t boxImage = uint64_t(b) * p.maps[0].channels * plane;
        const uint64_t objImage = uint64_t(b) * p.maps[1].channels * plane;
        const uint64_t clsImage = uint64_t(b) * p.maps[2].channels * plane;
        uint32_t n = 0;
        // This visiting order differs from the single-map form. It is visible in the results,
        // because ties in the sort depend on insertion order.
        for (uint32_t a = 0; a < p.A; ++a)
            for (uint32_t y = 0; y < p.H; ++y)
                for (uint32_t x = 0; x < p.W; ++x)
                    addCandidate(p, s, cut, a, y, x,
                                 {p.maps[0], boxImage + uint64_t(8) * a * plane, p.maps[1],
                                  objImage + uint64_t(a) * plane, p.maps[2], clsImage + uint64_t(a) * p.C * plane},
                                 n);
        total = keepImage(p, s, n, b, out, total);
    }
    return total;
}

// The working record from the parameter block, the blob infos and the quantisation records;
// false when a record is missing, the block is short or its counts are out of range.
bool CUSTNN_YLQUADRA_ConvertParameter(const void* layer, const NT_CNN_HW_USR_INFO* usr, const uint32_t* P,
                                      const CUSTNN_QUANT* inQuant, const CUSTNN_BUF* inBufs, const CUSTNN_BUF* outBufs,
                                      const CUSTNN_BLOB_INFO* inInfos, CUSTNN_LAYER_CTX_HEAD& head, Quadra& p)
{
    if (layer == nullptr || usr == nullptr || P == nullptr || inQuant == nullptr || inBufs == nullptr ||
        outBufs == nullptr || inInfos == nullptr || custnn::paramWordsIn(layer, P) < kQuadraParamWords)
        return false;
    std::memcpy(&head, layer, sizeof head);
    p = Quadra{};
    p.A = P[21];
    p.C = P[22];
    p.perAnchor = P[23];
    p.inputs = head.inputCount;
    // The signed casts refuse zero and values from 2^31 up. The anchor limit protects the fixed
    // arrays in Quadra and keeps 8 * A from overflowing later.
    if (static_cast<int32_t>(p.A) <= 0 || p.A > kQuadraMaxAnchors || static_cast<int32_t>(p.C) <= 0 ||
        static_cast<int32_t>(p.perAnchor) <= 0 || (p.inputs != 1 && p.inputs != 3) || head.outputCount < 1)
        return false;
    p.t = quadraWord(P, 25);
    p.nms = quadraWord(P, 26);
    // All 32 slots are read whatever A is: widths in words 27 .. 58, heights in 59 .. 90, angles
    // in 91 .. 122. With the softmax word 123 this needs the full 124 words checked above.
    for (uint32_t k = 0; k < kQuadraMaxAnchors; ++k) {
        p.anchorW[k] = quadraWord(P, 27 + k);
        p.anchorH[k] = quadraWord(P, 59 + k);
        p.angle[k] = quadraWord(P, 91 + k);
    }
    p.softmax = (P[123] & 0xFF) == 1;
    // Input 0 sets the batch and map size; CUSTNN_YLQUADRA_process later refuses inputs that
    // differ.
    p.N = inInfos[0].batch;
    p.H = inInfos[0].height;
    p.W = inInfos[0].width;
    for (uint32_t k = 0; k < p.inputs; ++k) {
        // The real value is the stored integer divided by F and by a power of two whose exponent
        // is a signed low byte. With shift 8, multiplier 128 and exponent 3, F is 2 and f is 1 / 2
        // / 8 = 0.0625, so a stored 40 reads as 2.5.
        const auto F = static_cast<float>(std::ldexp(1.0, inQuant[k].shift) / inQuant[k].multiplier);
        const auto two = static_cast<float>(std::ldexp(1.0, static_cast<int8_t>(P[18 + k] & 0xFF)));
        p.maps[k] = {custnn::at<const void>(inBufs[k].va), P[k] == 8,
                     static_cast<float>(1.0 / static_cast<double>(F) / static_cast<double>(two)), inInfos[k].channels};
    }
    return true;
}

// Checks the inputs, the scratch and the output against the record and runs the matching form;
// false when a check fails. total receives the record count.
bool CUSTNN_YLQUADRA_process(const Quadra& p, const CUSTNN_LAYER_CTX_HEAD& head, const CUSTNN_BUF* inBufs,
                             const CUSTNN_BUF* outBufs, const CUSTNN_BLOB_INFO* inInfos, uint32_t& total)
{
    uint64_t channelSum = 0;
    for (uint32_t k = 0; k < p.inputs; ++k) {
        const CUSTNN_BLOB_INFO& info = inInfos[k];
        // valueAt does no bounds checking, so the whole map must fit its buffer here. Zero
        // dimensions are refused too, as the decode divides by W and H.
        if (inBufs[k].va == 0 || info.batch == 0 || info.height == 0 || info.width == 0 || info.channels == 0 ||
            info.batch != p.N || info.height != p.H || info.width != p.W ||
            uint64_t(info.batch) * info.channels * info.height * info.width * (p.maps[k].eightBit ? 1 : 2) >
                inBufs[k].size)
            return false;
        channelSum += info.channels;
    }
    const uint64_t T = uint64_t(p.H) * p.W * p.A;
    // The channels must add up exactly and each group must be large enough. With A = 3 and C = 2,
    // three maps of 24, 3 and 6 channels fit perAnchor = 11.
    const bool shapeOk = uint64_t(p.A) * p.perAnchor == channelSum &&
                         (p.inputs == 1 ? p.perAnchor >= 9 + uint64_t(p.C)
                                        : p.maps[0].channels >= 8 * p.A && p.maps[1].channels >= p.A &&
                                              p.maps[2].channels >= uint64_t(p.A) * p.C);
    // The scratch (48 bytes per cell) inside the temporary buffer; every record inside output 0.
    if (!shapeOk || head.tempBuffer == 0 || 48 * T > head.tempSize || outBufs[0].va == 0 ||
        uint64_t(p.N) * std::min<uint64_t>(T, kQuadraKeep) * kQuadraRecordFloats * 4 > outBufs[0].size)
        return false;

    auto* base = custnn::at<uint8_t>(head.tempBuffer);
    // The 48 bytes per slot split into 32 + 4 + 4 + 4 + 4. For T = 100 the arrays start at bytes
    // 0, 3200, 3600, 4000 and 4400 and end at 4800.
    const QuadScratch s{reinterpret_cast<float*>(base), reinterpret_cast<float*>(base + 32 * T),
                        reinterpret_cast<float*>(base + 36 * T), reinterpret_cast<int32_t*>(base + 40 * T),
                        reinterpret_cast<int32_t*>(base + 44 * T)};
    const double td = static_cast<double>(p.t);
    // The logistic function rises steadily, so score > t is the same as logit > log(t / (1 - t));
    // t = 0.8 gives log 4, about 1.386. A NaN threshold fails both comparisons and takes the high
    // bound.
    const float cut = (td >= 0.01 && td <= 0.99) ? static_cast<float>(std::log(static_cast<double>(p.t / (1.0f - p.t))))
                                                 : (td < 0.01 ? -kLogitBound : kLogitBound);
    auto* out = custnn::at<float>(outBufs[0].va);
    total = p.inputs == 1 ? CUSTNN_YLQUADRA_process_1in(p, s, cut, out) : CUSTNN_YLQUADRA_process_3in(p, s, cut, out);
    return true;
}

} // namespace

extern "C" int32_t VZANN_N1_HW_CUST_YLQUADRA_Process(void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* params,
                                                     const CUSTNN_QUANT* inQuant, const CUSTNN_QUANT*,
                                                     CUSTNN_BUF* inBufs, CUSTNN_BUF* outBufs, CUSTNN_BLOB_INFO* inInfos,
                                                     CUSTNN_BLOB_INFO*, uint32_t, uint32_t)
{
    CUSTNN_LAYER_CTX_HEAD head;
    Quadra p;
    // On failure head and p may be unset, so nothing may read them before this returns true. This
    // error is returned without a report, unlike the one below.
    if (!CUSTNN_YLQUADRA_ConvertParameter(layer, usr, params, inQuant, inBufs, outBufs, inInfos, head, p))
        return kErrQuadraParam;
    uint32_t total = 0;
    if (!CUSTNN_YLQUADRA_process(p, head, inBufs, outBufs, inInfos, total)) {
        custnn::report(kQuadraModule, kLineQuadraProcess, "CUSTNN_YLQUADRA_process");
        return kErrQuadraProcess;
    }
    // Runs after success even when no record was kept; the shape then carries a count of 0.
    custnn_write_back_shape(usr, 1, 1, kQuadraRecordFloats, total);
    return 0;
}
