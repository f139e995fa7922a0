// YOLO output core: logistic and fast-exponential activations, optional class softmax,
// score cut, IoU suppression and at most 64 boxes per image, over a 16-bit head map.
#include "nt_acnn_ylout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "custnn_internal.h"

namespace {

// Decodes a detection head into box rows. custnn_cpu_ylout_process runs the steps in order:
// OutShape sets the blob shapes, the sizes and parameters are checked, and Core dispatches on the
// input data type. The 16-bit routine drops cells on raw objectness, decodes the rest into
// parallel arrays inside the work buffer, has them sorted and thinned by the NMS, and packs the
// output rows. The parameter block carries everything between steps, so one of the two convert
// functions has to fill it first. Boxes stay centre and size, as fractions of the network input,
// until the rows are written in pixels.
constexpr int32_t kErrNull = -21;
constexpr int32_t kErrType = -26;
// Written over a box's class during NMS, so real class numbers must never be -1.
constexpr int32_t kSuppressed = -1;
constexpr uint8_t kNmsPerClass = 2;

int16_t rawAt(const NT_ACNN_BLOB& in, uint32_t image, uint32_t channel, uint32_t row, uint32_t column)
{
    // Strides here are element counts per dimension, not byte steps, so a padded map is read
    // correctly. With strides 18, 13, 13 the second image starts at element 3042. The 64-bit
    // product keeps large maps from wrapping.
    const uint64_t imageElements = uint64_t{in.stride[1]} * in.stride[2] * in.stride[3];
    const uint64_t at = image * imageElements + (uint64_t{channel} * in.stride[2] + row) * in.stride[3] + column;
    int16_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(in.data) + 2 * at, 2);
    return v;
}

// The raw objectness cut: log(theta / (1 - theta)) / x truncated toward zero and saturated to
// the 16-bit range (NaN: nothing passes).
int32_t rawCut(float theta, float x)
{
    // For theta 0.6 and x 0.01 the ratio is 1.5, its log 0.405, the quotient 40.5 and the cut 40,
    // so raw 41 is the first value to pass. Theta 1 gives infinity, which saturates to 32767 and
    // lets nothing through.
    const auto ratio = static_cast<float>(theta / (1.0f - theta));
    const float cut = static_cast<float>(std::log(static_cast<double>(ratio))) / x;
    if (std::isnan(cut))
        return INT16_MAX;
    return static_cast<int32_t>(std::clamp(std::trunc(cut), -32768.0f, 32767.0f));
}

// The three arrays are parallel, so an entry has to move in all of them at once.
void swapEntries(float* boxes, float* scores, int32_t* classes, uint32_t i, uint32_t j)
{
    for (int k = 0; k < 4; ++k)
        std::swap(boxes[4 * i + k], boxes[4 * j + k]);
    std::swap(scores[i], scores[j]);
    std::swap(classes[i], classes[j]);
}

} // namespace

// Computes (1 + v/256)^256 by squaring eight times. The result approximates the true exponential:
// v = 1 gives about 2.713, not 2.718. Decoded boxes and scores depend on this exact approximation,
// so std::exp would change them.
extern "C" float NT_ACNN_YLOUT_exp(float v)
{
    // From -256 down the base is zero or negative, and the even power would turn it positive
    // again: v = -512 has base -1 and would yield 1.
    if (v <= -256.0f)
        return 0.0f;
    float a = 1.0f + v / 256.0f;
    for (int i = 0; i < 8; ++i)
        a *= a;
    return a;
}

extern "C" float NT_ACNN_YLOUT_logistic_activate(float v)
{
    return static_cast<float>(1.0 / (1.0 + static_cast<double>(NT_ACNN_YLOUT_exp(-v))));
}

// Takes centre and length of two intervals on one axis. Centres 0.5 and 0.8 with lengths 0.4 give
// right 0.7, left 0.6 and overlap 0.1; disjoint intervals give a negative result.
extern "C" float NT_ACNN_YLOUT_box_overlap(float c1, float l1, float c2, float l2)
{
    const auto right =
        std::min(static_cast<float>(double{c1} + double{l1} / 2), static_cast<float>(double{c2} + double{l2} / 2));
    const auto left =
        std::max(static_cast<float>(double{c1} - double{l1} / 2), static_cast<float>(double{c2} - double{l2} / 2));
    return right - left;
}

extern "C" float NT_ACNN_YLOUT_box_intersection(const float* a, const float* b)
{
    const float w = NT_ACNN_YLOUT_box_overlap(a[0], a[2], b[0], b[2]);
    const float h = NT_ACNN_YLOUT_box_overlap(a[1], a[3], b[1], b[3]);
    // The signs are tested before multiplying, because two negative overlaps would give a positive
    // area for boxes that do not touch.
    return w < 0.0f || h < 0.0f ? 0.0f : w * h;
}

extern "C" float NT_ACNN_YLOUT_box_union(const float* a, const float* b)
{
    return a[2] * a[3] + b[2] * b[3] - NT_ACNN_YLOUT_box_intersection(a, b);
}

extern "C" float NT_ACNN_YLOUT_box_iou(const float* a, const float* b)
{
    // Two boxes of zero area give 0/0, a NaN. The NMS comparison with the threshold is then false,
    // so neither removes the other.
    return NT_ACNN_YLOUT_box_intersection(a, b) / NT_ACNN_YLOUT_box_union(a, b);
}

// Exchange sort by descending score, quadratic in n. The strict comparison means equal scores
// alone cause no swap.
extern "C" void NT_ACNN_YLOUT_sort(float* boxes, float* scores, int32_t* classes, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = i + 1; j < n; ++j)
            if (scores[j] > scores[i])
                swapEntries(boxes, scores, classes, i, j);
}

// Greedy suppression in place: each surviving box, best score first, marks the later boxes that
// overlap it by more than the threshold. Mode 2 compares boxes of the same class; any other mode
// compares across classes. Returns the number kept, moved to the front in score order.
extern "C" uint32_t NT_ACNN_YLOUT_nms(float* boxes, float* scores, int32_t* classes, uint32_t n, float threshold,
                                      uint32_t mode)
{
    NT_ACNN_YLOUT_sort(boxes, scores, classes, n);
    for (uint32_t i = 0; i < n; ++i) {
        // A suppressed box must not suppress others, so it is passed over here as well as in the
        // inner loop.
        if (classes[i] == kSuppressed)
            continue;
        for (uint32_t j = i + 1; j < n; ++j) {
            if (classes[j] == kSuppressed || (mode == kNmsPerClass && classes[j] != classes[i]))
                continue;
            if (NT_ACNN_YLOUT_box_iou(boxes + 4 * i, boxes + 4 * j) > threshold)
                classes[j] = kSuppressed;
        }
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (classes[i] == kSuppressed)
            continue;
        // Skips copying an entry onto itself, which memcpy does not allow. Otherwise kept is below
        // i and the two boxes cannot overlap in memory.
        if (kept != i) {
            std::memcpy(boxes + 4 * kept, boxes + 4 * i, 4 * sizeof(float));
            scores[kept] = scores[i];
            classes[kept] = classes[i];
        }
        ++kept;
    }
    return kept;
}

// Has to run before the memory sizes are taken and before the decoding, which later replaces
// output.shape[0] with the real row count.
extern "C" int32_t NT_ACNN_YLOUT_OutShape(NT_ACNN_YLOUT_PARAM* p)
{
    if (p == nullptr)
        return kErrNull;
    // Decoding uses C + 6 words per anchor cell: four for the box, one score, C probabilities and
    // one class. A 13 x 13 map with 3 anchors and 80 classes reserves 507 * 87 = 44109 floats.
    const uint32_t workFloats = p->input.shape[2] * p->input.shape[3] * p->anchorCount * (p->classCount + 7);
    const uint32_t work[5] = {workFloats, 1, 1, 1, 1};
    std::memcpy(p->work.shape, work, sizeof work);
    std::memcpy(p->work.stride, work, sizeof work);
    p->work.dataType = NT_CNN_DT_F32;
    p->work.layout = 0;
    const uint32_t outShape[5] = {p->input.shape[0] * NT_ACNN_YLOUT_MAX_BOXES, 7, 1, 1, 1};
    const uint32_t outStride[5] = {p->input.stride[0] * NT_ACNN_YLOUT_MAX_BOXES, 7, 1, 1, 1};
    std::memcpy(p->output.shape, outShape, sizeof outShape);
    std::memcpy(p->output.stride, outStride, sizeof outStride);
    p->output.dataType = NT_CNN_DT_F32;
    p->output.layout = 0;
    return 0;
}

extern "C" int32_t NT_ACNN_YLOUT_GetPlatMemSize(NT_ACNN_YLOUT_PARAM* p, void* plat, uint32_t* sizes)
{
    if (p == nullptr || plat == nullptr || sizes == nullptr)
        return kErrNull;
    // Bytes at four per element, taken from the strides. The product is formed in 64 bits and
    // saturates at UINT32_MAX.
    auto memSize = [](const NT_ACNN_BLOB& b) {
        uint64_t n = 4;
        for (uint32_t s : b.stride)
            n *= s;
        return static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
    };
    sizes[0] = memSize(p->output);
    sizes[1] = memSize(p->work);
    sizes[2] = 0;
    return 0;
}

extern "C" int32_t NT_ACNN_YLOUT_CheckParameter(NT_ACNN_YLOUT_PARAM* p)
{
    return p == nullptr ? kErrNull : 0;
}

extern "C" int32_t NT_ACNN_YLOUT_Core(NT_ACNN_YLOUT_PARAM* p, const uint32_t* options, float x)
{
    return NT_ACNN_YLOUT_proc_c(p, options != nullptr ? (options[0] & 0xFFu) : 0u, x);
}

extern "C" int32_t NT_ACNN_YLOUT_proc_c(NT_ACNN_YLOUT_PARAM* p, uint32_t, float x)
{
    if (p == nullptr)
        return kErrNull;
    if (p->input.dataType == NT_CNN_DT_S16)
        return NT_ACNN_YLOUT_proc_S16_c(p, x);
    if (p->input.dataType == NT_CNN_DT_S8) {
        NT_ACNN_YLOUT_proc_8bit_c(p, x);
        return 0;
    }
    return kErrType;
}

extern "C" int32_t NT_ACNN_YLOUT_proc_8bit_c(NT_ACNN_YLOUT_PARAM*, float)
{
    return 0;
}

extern "C" int32_t NT_ACNN_YLOUT_proc_f32_c_worker(NT_ACNN_YLOUT_PARAM*, float)
{
    return 0;
}

// Returns an error code for null data; otherwise leaves the number of rows over all images in
// output.shape[0]. The work arrays are reused for each image.
extern "C" int32_t NT_ACNN_YLOUT_proc_S16_c(NT_ACNN_YLOUT_PARAM* p, float x)
{
    if (p == nullptr || p->input.data == nullptr || p->output.data == nullptr || p->work.data == nullptr)
        return kErrNull;
    const NT_ACNN_BLOB& in = p->input;
    const uint32_t A = p->anchorCount, C = p->classCount, H = in.shape[2], W = in.shape[3];
    const uint32_t n = A * H * W, per = p->channelsPerAnchor;
    const float theta = p->scoreThreshold;
    const auto inW = static_cast<float>(p->inputWidth), inH = static_cast<float>(p->inputHeight);
    // Grid size in cells: an input width of 416 with stride 32 gives 13.
    const float gw = inW / p->stride, gh = inH / p->stride;
    // The low half of mode selects softmax and the high half the NMS mode.
    const bool softmax = (p->mode & 0x0F) == 1;
    const uint32_t nmsMode = p->mode >> 4;
    auto* work = static_cast<float*>(p->work.data);
    float* boxes = work;
    // All offsets are in four-byte words over one buffer, so this split must agree with the size
    // computed in OutShape.
    float* scores = work + 4 * n;
    float* probs = work + 5 * n; // C per cell
    auto* classes = reinterpret_cast<int32_t*>(work + 5 * n + C * n);
    auto* out = static_cast<float*>(p->output.data);
    const int32_t cut = rawCut(theta, x);
    uint32_t total = 0;

    for (uint32_t image = 0; image < in.shape[0]; ++image) {
        uint32_t count = 0;
        for (uint32_t j = 0; j < n; ++j) {
            // Cells run by anchor, then row, then column. With H = 2 and W = 3, j = 10 is anchor
            // 1, row 1, column 1.
            const uint32_t a = j / (H * W), r = (j % (H * W)) / W, c = j % W;
            // Within an anchor's channels, 0 to 3 hold the box, 4 the objectness and 5 onward the
            // classes.
            const int16_t o = rawAt(in, image, a * per + 4, r, c);
            if (o <= cut)
                continue;
            float s = NT_ACNN_YLOUT_logistic_activate(static_cast<float>(o) * x);
            int32_t cls = 0;
            if (C > 1 && softmax) {
                // count never exceeds j, so the slot lies inside the array. A candidate rejected
                // below leaves its slot to the next one.
                float* z = probs + count * C;
                float m = -3.4028235e38f;
                for (uint32_t k = 0; k < C; ++k) {
                    z[k] = static_cast<float>(rawAt(in, image, a * per + 5 + k, r, c)) * x;
                    if (z[k] > m) {
                        m = z[k];
                        cls = static_cast<int32_t>(k);
                    }
                }
                float sum = 0.0f;
                for (uint32_t k = 0; k < C; ++k) {
                    // Subtracting the maximum makes the largest term 1, so the sum is at least 1
                    // and nothing overflows. Inputs 2 and 1 become 1 and 0.367, giving the winner
                    // 0.73.
                    z[k] = NT_ACNN_YLOUT_exp(z[k] - m);
                    sum += z[k];
                }
                s *= z[cls] / sum;
            } else if (C > 1) {
                // Raw values suffice to pick the class here, and the score stays the objectness
                // alone. Ties go to the lower class, and if every value is -32768 class 0 stands.
                int32_t best = -32768;
                for (uint32_t k = 0; k < C; ++k) {
                    const int16_t v = rawAt(in, image, a * per + 5 + k, r, c);
                    if (v > best) {
                        best = v;
                        cls = static_cast<int32_t>(k);
                    }
                }
            }
            // Repeats the cut on the final score, since softmax may have lowered it. The negated
            // form also rejects NaN.
            if (!(s > theta))
                continue;
            const float tx = static_cast<float>(rawAt(in, image, a * per + 0, r, c)) * x;
            const float ty = static_cast<float>(rawAt(in, image, a * per + 1, r, c)) * x;
            const float tw = static_cast<float>(rawAt(in, image, a * per + 2, r, c)) * x;
            const float th = static_cast<float>(rawAt(in, image, a * per + 3, r, c)) * x;
            float* box = boxes + 4 * count;
            // Column 6 with tx = 0 on a 13-cell grid gives (6 + 0.5) / 13 = 0.5, the middle of the
            // input.
            box[0] = (static_cast<float>(c) + NT_ACNN_YLOUT_logistic_activate(tx)) / gw;
            box[1] = (static_cast<float>(r) + NT_ACNN_YLOUT_logistic_activate(ty)) / gh;
            box[2] = NT_ACNN_YLOUT_exp(tw) * p->anchorWidths[a];
            box[3] = NT_ACNN_YLOUT_exp(th) * p->anchorHeights[a];
            // A nonzero unit means anchors measured in grid cells, which the division turns into
            // fractions; with zero they are used as fractions already.
            if (p->anchorUnit != 0) {
                box[2] /= gw;
                box[3] /= gh;
            }
            scores[count] = s;
            classes[count] = cls;
            ++count;
        }
        // The survivors are in score order, so the cap drops the lowest-scoring ones.
        const uint32_t kept = std::min(NT_ACNN_YLOUT_nms(boxes, scores, classes, count, p->nmsThreshold, nmsMode),
                                       uint32_t{NT_ACNN_YLOUT_MAX_BOXES});
        for (uint32_t k = 0; k < kept; ++k) {
            const float* b = boxes + 4 * k;
            // total runs on across images, so rows are packed without gaps and the last column
            // tells which image a row belongs to.
            float* row = out + 7 * total++;
            const float x1 = std::max((b[0] - b[2] / 2.0f) * inW, 0.0f);
            const float y1 = std::max((b[1] - b[3] / 2.0f) * inH, 0.0f);
            row[0] = static_cast<float>(classes[k]);
            row[1] = scores[k];
            row[2] = x1;
            row[3] = y1;
            row[4] = std::min(x1 + b[2] * inW, inW);
            row[5] = std::min(y1 + b[3] * inH, inH);
            row[6] = static_cast<float>(image);
        }
    }
    p->output.shape[0] = total;
    return 0;
}

extern "C" int32_t NT_ACNN_YLOUT_ConvertParameter(const NT_ACNN_YLOUT_LAYER* src, NT_ACNN_YLOUT_PARAM* p)
{
    if (src == nullptr || p == nullptr)
        return kErrNull;
    p->scoreThreshold = src->scoreThreshold;
    p->nmsThreshold = src->nmsThreshold;
    std::memcpy(p->anchorWidths, src->anchorWidths, sizeof p->anchorWidths);
    std::memcpy(p->anchorHeights, src->anchorHeights, sizeof p->anchorHeights);
    p->anchorCount = src->anchorCount;
    p->classCount = src->classCount;
    p->channelsPerAnchor = src->channelsPerAnchor;
    p->stride = src->stride;
    p->anchorUnit = src->anchorUnit;
    p->mode = src->mode;
    return 0;
}

extern "C" int32_t NT_ACNN_YLOUT_TransWeightLayout(void)
{
    return 0;
}

extern "C" int32_t custnn_cpu_ylout_process(NT_ACNN_YLOUT_PARAM* p, float x)
{
    if (p == nullptr)
        return kErrNull;
    uint32_t sizes[3];
    const uint32_t options = 0;
    // The order matters: the sizes come from strides that OutShape sets. Any failing step is
    // reported as -1, whatever its own code was.
    if (NT_ACNN_YLOUT_OutShape(p) != 0 || NT_ACNN_YLOUT_GetPlatMemSize(p, p, sizes) != 0 ||
        NT_ACNN_YLOUT_CheckParameter(p) != 0 || NT_ACNN_YLOUT_Core(p, &options, x) != 0)
        return -1;
    return 0;
}

// Fills the block from the layer's parameter words. The input is taken as dense, with strides
// equal to the shape; output and work get only their data addresses here, their shapes coming from
// OutShape.
extern "C" int32_t CUSTNN_YLOUT_ConvertParameter(const uint32_t* P, NT_ACNN_YLOUT_PARAM* p, const CUSTNN_BUF* inBufs,
                                                 const CUSTNN_BUF* outBufs, const CUSTNN_BLOB_INFO* inInfos,
                                                 const void* layer, const NT_CNN_POSTPROC_CFG* cfg)
{
    const CUSTNN_BLOB_INFO& info = inInfos[0];
    const uint32_t shape[5] = {info.batch, info.channels, info.height, info.width, 1};
    std::memcpy(p->input.shape, shape, sizeof shape);
    std::memcpy(p->input.stride, shape, sizeof shape);
    p->input.dataType = NT_CNN_DT_S16;
    p->input.layout = 0;
    p->input.data = custnn::at<void>(inBufs[0].va);
    // The thresholds are stored as float bit patterns, so the bits are copied and not converted
    // from integers.
    std::memcpy(&p->scoreThreshold, &P[28], 4);
    std::memcpy(&p->nmsThreshold, &P[27], 4);
    p->anchorCount = P[22];
    p->classCount = P[23];
    p->channelsPerAnchor = P[23] + 5;
    p->anchorUnit = static_cast<int8_t>(P[21] & 0xFF);
    // One word feeds both halves of mode: 1 becomes 0x11, softmax with suppression across classes,
    // and 2 becomes 0x22, no softmax with suppression per class.
    p->mode = static_cast<uint8_t>((P[25] | P[25] * 16) & 0xFF);
    p->stride = static_cast<uint16_t>(P[26] & 0xFFFF);
    // Bounds the two copies to the size of the anchor arrays.
    const uint32_t A = std::min<uint32_t>(P[22], NT_ACNN_YLOUT_MAX_ANCHORS);
    std::memcpy(p->anchorWidths, &P[29], 4 * A);
    std::memcpy(p->anchorHeights, &P[61], 4 * A);
    p->inputHeight = cfg->inputHeight;
    p->inputWidth = cfg->inputWidth;
    p->output.data = custnn::at<void>(outBufs[0].va);
    CUSTNN_LAYER_CTX_HEAD head;
    std::memcpy(&head, layer, sizeof head);
    p->work.data = custnn::at<void>(head.tempBuffer);
    return 0;
}
