// YoloOutputLand layer: decodes a YOLO head with landmark points (box, objectness, class and
// landmark maps) into at most 64 records per image of 7 + 2L floats in input-normalised
// coordinates, best score first, without overlap suppression.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "custnn_internal.h"

namespace {

constexpr const char* kModule = "vzann_yololand";
// The code tells the stage: kErrConvert for absent or short parameters, kErrInputs for an input
// count other than four, and kErrProcess for everything after that.
constexpr int32_t kErrProcess = static_cast<int32_t>(0x86100a00);
constexpr int32_t kErrConvert = static_cast<int32_t>(0x86100a01);
constexpr int32_t kErrInputs = static_cast<int32_t>(0x86100a02);
constexpr int kLineConvert = 402;
constexpr int kLineProcess = 418;
constexpr uint32_t kParamWords = 228; // P[0] .. P[227]
constexpr uint32_t kMaxRecords = 64;
constexpr int32_t kMaxAnchors = 32;
constexpr int32_t kMaxLandmarks = 64;

// A borrowed view of one input buffer. The channel count is also the step from one image to the
// next, so it must be the map's real count even when the decode needs fewer.
struct Map {
    const int16_t* data;
    uint32_t batch, channels;
};

// The parameter block in the form the decode uses.
struct LandParam {
    float inputWidth, inputHeight;
    int32_t anchors, classes, landmarks, boxValues, stride, softmax;
    // A value of 1 means anchor sizes count in grid cells and are divided by the grid size; with
    // any other value the box decode takes them as fractions of the input.
    uint32_t anchorUnit;
    float theta, spare;
    float anchorW[kMaxAnchors], anchorH[kMaxAnchors];
    float offsetX[kMaxLandmarks], offsetY[kMaxLandmarks];
    // These three arrays share one order: box, objectness, class, landmark.
    uint32_t fracBits[4];
    float factor[4];
    Map maps[4];
    uint32_t height, width;
    float* out;
    uint32_t outCapacity; // records
    void* work;
    uint32_t workSize;
    // Counts records over all images, so it is both the next free output slot and the final
    // result.
    uint32_t written;
};

float wordFloat(const uint32_t* P, int k)
{
    float v;
    std::memcpy(&v, &P[k], 4);
    return v;
}

float sigmoid(float v)
{
    return 1.0f / (1.0f + std::exp(-v));
}

// Only copies and reinterprets words; the ranges are checked in CUSTNN_YLOUTLAND_process. Counts
// too large for a signed integer turn negative and are refused there. Sizes, maps, factors and
// buffers are not set here but by the entry point.
int32_t CUSTNN_YLOUTLAND_ConvertParameter(const uint32_t* P, LandParam* p)
{
    if (P == nullptr || p == nullptr)
        return -21;
    p->inputWidth = static_cast<float>(P[21]);
    p->inputHeight = static_cast<float>(P[22]);
    p->anchors = static_cast<int32_t>(P[23]);
    p->classes = static_cast<int32_t>(P[24]);
    p->landmarks = static_cast<int32_t>(P[25]);
    p->boxValues = static_cast<int32_t>(P[26]);
    p->stride = static_cast<int32_t>(P[27]);
    p->softmax = static_cast<int32_t>(P[28]);
    p->theta = wordFloat(P, 29);
    p->spare = wordFloat(P, 30);
    p->anchorUnit = P[31] & 0xFF;
    // The tables are copied in full whatever the anchor and landmark counts say, so the block must
    // always have all its words.
    for (int k = 0; k < kMaxAnchors; ++k) {
        p->anchorW[k] = wordFloat(P, 32 + k);
        p->anchorH[k] = wordFloat(P, 64 + k);
    }
    for (int k = 0; k < kMaxLandmarks; ++k) {
        p->offsetX[k] = wordFloat(P, 96 + k);
        p->offsetY[k] = wordFloat(P, 160 + k);
    }
    for (int k = 0; k < 4; ++k)
        p->fracBits[k] = P[224 + k];
    return 0;
}

// The candidate arrays of one image, carved from the work area.
struct Work {
    float* box;
    float* score;
    float* classValues;
    int32_t* cls;
    float* landmarks;
    int32_t* column;
    int32_t* row;
    int32_t* anchor;
};

// Lays out the scratch arrays for one image, and returns false when the work area is too small. It
// starts the arena afresh on each call, so pointers from the previous image then refer to reused
// memory.
bool carve(const LandParam& p, Work& w)
{
    // Room for every anchor at every cell, so the candidate loop can append without a bounds
    // check.
    const uint64_t n = uint64_t(p.anchors) * p.height * p.width;
    const uint64_t C = uint64_t(p.classes), L2 = 2 * uint64_t(p.landmarks);
    // box values, scores, class values, classes, spare, landmarks, columns, rows, anchors,
    // spare, transposed class values, softmax sums, class probabilities, per-anchor counts
    const uint64_t sizes[] = {n * uint64_t(p.boxValues) * 4,
                              n * 4,
                              n * C * 4,
                              n * 4,
                              n * 4,
                              n * L2 * 4,
                              n * 4,
                              n * 4,
                              n * 4,
                              n * 4,
                              n * C * 4,
                              n * 4,
                              n * 4,
                              uint64_t(p.anchors) * 4};
    // Clears the whole work area, not just the part used, so its cost grows with the buffer and is
    // paid once per image.
    std::memset(p.work, 0, p.workSize);
    CUSTNN_ARENA arena;
    custnn_arena_init(&arena, p.work, p.workSize);
    void* got[14];
    for (int i = 0; i < 14; ++i) {
        // The arena takes a 32-bit size. A larger one is treated as a failed allocation, since the
        // cast would silently shorten it.
        got[i] = sizes[i] <= 0xFFFFFFFFu ? custnn_arena_alloc(&arena, static_cast<uint32_t>(sizes[i]), 32, 0) : nullptr;
        if (got[i] == nullptr)
            return false;
    }
    // The indices follow the order of the sizes table. Entry 4 is skipped and entries from 9 on
    // are reserved without being used, so inserting a size means renumbering here.
    w = {static_cast<float*>(got[0]),   static_cast<float*>(got[1]),  static_cast<float*>(got[2]),
         static_cast<int32_t*>(got[3]), static_cast<float*>(got[5]),  static_cast<int32_t*>(got[6]),
         static_cast<int32_t*>(got[7]), static_cast<int32_t*>(got[8])};
    return true;
}

// The shift is defined only for fraction bits up to 31, which the caller checks first. A factor of
// 4 with 2 fraction bits gives 1 / 4 / 4 = .0625.
float multiplierOf(const LandParam& p, int k)
{
    const auto two = static_cast<float>(1u << p.fracBits[k]);
    return static_cast<float>(1.0 / static_cast<double>(p.factor[k]) / static_cast<double>(two));
}

// Validates the parameters, then handles each image alone: gather candidates, optionally weight
// them by class probability, decode and compact, sort, and append the best. It returns -21 for
// missing buffers or too little work memory and -26 for values out of range.
int32_t CUSTNN_YLOUTLAND_process(LandParam& p)
{
    if (p.work == nullptr || p.out == nullptr)
        return -21;
    for (const Map& m : p.maps)
        if (m.data == nullptr)
            return -21;
    // The float ranges are written as negated conjunctions so that NaN is refused as well. The
    // upper limits protect the fixed-size anchor and offset tables.
    if (p.classes < 0 || p.anchors < 0 || p.anchors > kMaxAnchors || p.landmarks < 0 || p.landmarks > kMaxLandmarks ||
        !(p.spare >= 0.0f && p.spare <= 1.0f) || !(p.theta >= 0.0f && p.theta <= 1.0f))
        return -26;
    for (uint32_t f : p.fracBits)
        if (f > 31)
            return -26;
    const uint32_t A = uint32_t(p.anchors), C = uint32_t(p.classes), L2 = 2 * uint32_t(p.landmarks);
    const uint32_t V = uint32_t(std::max(p.boxValues, 0));
    // At least four box values are needed because the decoded corners are written over the first
    // four terms of the same slot.
    if (V < 4 || p.stride <= 0)
        return -26;
    // Every map holds its anchors' channels; the records fit the output.
    const uint32_t need[4] = {A * V, A, A * C, A * L2};
    // Extra channels or images are accepted. The loop follows the first map's batch, so the other
    // maps must hold at least as many images.
    for (int k = 0; k < 4; ++k)
        if (p.maps[k].channels < need[k] || p.maps[k].batch < p.maps[0].batch)
            return -26;
    const uint32_t recordFloats = 7 + L2;
    Work w{};
    const float xBox = multiplierOf(p, 0), xObj = multiplierOf(p, 1), xCls = multiplierOf(p, 2),
                xLm = multiplierOf(p, 3);
    const uint64_t plane = uint64_t(p.height) * p.width;
    // The grid size comes from the input size and stride, not from the map dimensions: width 640
    // and stride 32 give 20 cells.
    const float gw = p.inputWidth / static_cast<float>(p.stride), gh = p.inputHeight / static_cast<float>(p.stride);
    p.written = 0;
    for (uint32_t image = 0; image < p.maps[0].batch; ++image) {
        // Carving anew for each image gives it cleared arrays; the earlier image's records have
        // already been copied to the output.
        if (!carve(p, w))
            return -21;
        const int16_t* base[4];
        for (int k = 0; k < 4; ++k)
            base[k] = p.maps[k].data + uint64_t(image) * p.maps[k].channels * plane;
        auto raw = [&](int k, uint64_t channel, uint64_t cell) { return base[k][channel * plane + cell]; };
        uint32_t n = 0;
        // A theta of 1 would divide by zero in the odds. Since no sigmoid exceeds 1, no score
        // could pass it anyway, so the scan is skipped and the image adds no records.
        if (p.theta != 1.0f) {
            const double cutReal =
                std::log(static_cast<double>(p.theta / (1.0f - p.theta))) / static_cast<double>(xCls);
            const auto cutF = static_cast<float>(cutReal);
            // The cut saturates to the 16-bit range (NaN lets nothing pass).
            const int32_t cut =
                cutF != cutF ? 32767 : static_cast<int32_t>(std::clamp(std::trunc(cutF), -32768.0f, 32767.0f));
            for (uint32_t a = 0; a < A; ++a)
                for (uint32_t r = 0; r < p.height; ++r)
                    for (uint32_t c = 0; c < p.width; ++c) {
                        const uint64_t cell = uint64_t(r) * p.width + c;
                        const int32_t o = raw(1, a, cell);
                        if (!(o > cut))
                            continue;
                        w.score[n] = sigmoid(static_cast<float>(o) * xObj);
                        for (uint32_t q = 0; q < V; ++q)
                            w.box[uint64_t(n) * V + q] = static_cast<float>(raw(0, uint64_t(a) * V + q, cell)) * xBox;
                        float best = -3.4028235e38f;
                        int32_t cls = 0;
                        float* z = w.classValues + uint64_t(n) * C;
                        for (uint32_t k = 0; k < C; ++k) {
                            z[k] = static_cast<float>(raw(2, uint64_t(a) * C + k, cell)) * xCls;
                            if (z[k] > best) {
                                best = z[k];
                                cls = static_cast<int32_t>(k);
                            }
                        }
                        w.cls[n] = cls;
                        for (uint32_t q = 0; q < L2; ++q)
                            w.landmarks[uint64_t(n) * L2 + q] =
                                static_cast<float>(raw(3, uint64_t(a) * L2 + q, cell)) * xLm;
                        w.column[n] = static_cast<int32_t>(c);
                        w.row[n] = static_cast<int32_t>(r);
                        w.anchor[n] = static_cast<int32_t>(a);
                        ++n;
                    }
        }
        // The class values are replaced by their exponentials relative to the largest, which
        // itself becomes 1. Values 2, 1, 0 sum to about 1.503, so a score of .9 drops to about .6.
        if (p.softmax == 1 && C > 0)
            for (uint32_t k = 0; k < n; ++k) {
                float* z = w.classValues + uint64_t(k) * C;
                const float top = *std::max_element(z, z + C);
                float sum = 0.0f;
                for (uint32_t q = 0; q < C; ++q) {
                    z[q] = static_cast<float>(std::exp(static_cast<double>(z[q] - top)));
                    sum += z[q];
                }
                w.score[k] *= z[w.cls[k]] / sum;
                if (!(w.score[k] > p.theta))
                    w.score[k] = -1.0f;
            }
        // Keep the candidates scored above 0, in order, and decode their boxes and landmarks.
        uint32_t kept = 0;
        // Compacts in place, which works because kept never exceeds k. Column, row and anchor are
        // not moved, so after this loop they no longer belong to the entry at the same index.
        for (uint32_t k = 0; k < n; ++k) {
            if (!(w.score[k] > 0.0f))
                continue;
            const uint32_t a = uint32_t(w.anchor[k]);
            const float* t = w.box + uint64_t(k) * V;
            const float c = static_cast<float>(w.column[k]), r = static_cast<float>(w.row[k]);
            // Both centre and size are computed before anything is stored, because out and t are
            // the same memory while nothing has been dropped. Column 4 with a term of 0 and 20
            // cells gives 4.5 / 20 = .225.
            const float cx = (c + sigmoid(t[0])) / gw, cy = (r + sigmoid(t[1])) / gh;
            float bw = std::exp(t[2]) * p.anchorW[a], bh = std::exp(t[3]) * p.anchorH[a];
            // An anchor of 3 cells with a size term of 0 becomes 3 / 20 = .15, so around the
            // centre .225 the box spans .15 to .3.
            if (p.anchorUnit == 1) {
                bw /= gw;
                bh /= gh;
            }
            float* out = w.box + uint64_t(kept) * V; // the decoded box over the terms
            out[0] = std::max(0.0f, cx - bw / 2.0f);
            out[1] = std::max(0.0f, cy - bh / 2.0f);
            out[2] = std::min(1.0f, bw / 2.0f + cx);
            out[3] = std::min(1.0f, bh / 2.0f + cy);
            const float* lm = w.landmarks + uint64_t(k) * L2;
            float* lmOut = w.landmarks + uint64_t(kept) * L2;
            for (uint32_t l = 0; l < L2 / 2; ++l) {
                // An offset of 3 cancels the -.5 and adds no shift. With a raw landmark of .1, an
                // anchor width of 3 and column 4 of 20, ux is .3 and x is (.3 + 4.5) / 20 = .24.
                // Unlike the box, landmarks are not clipped to 0 and 1.
                const float ux = (lm[2 * l] + (p.offsetX[l] / 6.0f - 0.5f)) * p.anchorW[a];
                const float uy = (lm[2 * l + 1] + (p.offsetY[l] / 6.0f - 0.5f)) * p.anchorH[a];
                lmOut[2 * l] = static_cast<float>((static_cast<double>(ux) + (w.column[k] + 0.5)) / gw);
                lmOut[2 * l + 1] = static_cast<float>((static_cast<double>(uy) + (w.row[k] + 0.5)) / gh);
            }
            w.score[kept] = w.score[k];
            w.cls[kept] = w.cls[k];
            ++kept;
        }
        // Exchange sort, best score first.
        for (uint32_t i = 0; i < kept; ++i)
            for (uint32_t j = i + 1; j < kept; ++j) {
                if (!(w.score[j] > w.score[i]))
                    continue;
                std::swap(w.score[i], w.score[j]);
                std::swap(w.cls[i], w.cls[j]);
                // Only the four corners move, since any further box terms have no use after
                // decoding. Every array read by the record loop must be exchanged here, or a
                // record would mix two candidates.
                for (uint32_t q = 0; q < 4; ++q)
                    std::swap(w.box[uint64_t(i) * V + q], w.box[uint64_t(j) * V + q]);
                for (uint32_t q = 0; q < L2; ++q)
                    std::swap(w.landmarks[uint64_t(i) * L2 + q], w.landmarks[uint64_t(j) * L2 + q]);
            }
        // Two limits apply: 64 records for this image and the room left in the output for all
        // images. Whatever exceeds either is dropped without an error.
        for (uint32_t k = 0; k < std::min(kept, kMaxRecords) && p.written < p.outCapacity; ++k) {
            float* rec = p.out + uint64_t(p.written++) * recordFloats;
            // Record order: class, score, four corners, image index, then the landmark pairs.
            rec[0] = static_cast<float>(w.cls[k]);
            rec[1] = w.score[k];
            std::memcpy(rec + 2, w.box + uint64_t(k) * V, 16);
            rec[6] = static_cast<float>(image);
            std::memcpy(rec + 7, w.landmarks + uint64_t(k) * L2, L2 * 4);
        }
    }
    return 0;
}

} // namespace

extern "C" int32_t VZANN_G5_YLOUTLAND_Process(void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* params,
                                              const CUSTNN_QUANT* inQuant, const CUSTNN_QUANT*, CUSTNN_BUF* inBufs,
                                              CUSTNN_BUF* outBufs, CUSTNN_BLOB_INFO* inInfos, CUSTNN_BLOB_INFO*,
                                              uint32_t, uint32_t)
{
    LandParam p{};
    // The tests run left to right, so the block is known to be long enough before the conversion
    // reads it.
    if (layer == nullptr || usr == nullptr || params == nullptr || custnn::paramWordsIn(layer, params) < kParamWords ||
        CUSTNN_YLOUTLAND_ConvertParameter(params, &p) != 0) {
        custnn::report(kModule, kLineConvert, "CUSTNN_YLOUTLAND_ConvertParameter");
        return kErrConvert;
    }
    CUSTNN_LAYER_CTX_HEAD head;
    std::memcpy(&head, layer, sizeof head);
    if (head.inputCount != 4)
        return kErrInputs;
    auto failed = [] {
        custnn::report(kModule, kLineProcess, "CUSTNN_YLOUTLAND_process");
        return kErrProcess;
    };
    if (inQuant == nullptr || inBufs == nullptr || outBufs == nullptr || inInfos == nullptr || head.outputCount < 1)
        return failed();
    // The first map sets the grid for all four. The size check below uses the same plane for each
    // map, so it covers exactly what the decode can address.
    p.height = inInfos[0].height;
    p.width = inInfos[0].width;
    const uint64_t plane = uint64_t(p.height) * p.width;
    for (int k = 0; k < 4; ++k) {
        // Every map lies inside its own buffer.
        if (uint64_t(inInfos[k].batch) * inInfos[k].channels * plane * 2 > inBufs[k].size)
            return failed();
        p.maps[k] = {custnn::at<const int16_t>(inBufs[k].va), inInfos[k].batch, inInfos[k].channels};
        p.factor[k] = static_cast<float>(std::ldexp(1.0, inQuant[k].shift) / inQuant[k].multiplier);
    }
    p.out = custnn::at<float>(outBufs[0].va);
    // The landmark count has not been range checked yet, so it is clamped to keep the divisor
    // sensible. Five landmarks make 17 floats or 68 bytes, and a buffer of 4352 bytes then holds
    // 64 records.
    const uint64_t recordBytes = (7 + 2 * uint64_t(std::clamp(p.landmarks, 0, kMaxLandmarks))) * 4;
    p.outCapacity = static_cast<uint32_t>(outBufs[0].size / recordBytes);
    p.work = custnn::at<void>(head.tempBuffer);
    p.workSize = head.tempSize;
    if (CUSTNN_YLOUTLAND_process(p) != 0)
        return failed();
    // Reached only after the decode has accepted the landmark count as 0 to 64, so the unsigned
    // cast cannot wrap. With no detections the written count is 0.
    custnn_write_back_shape(usr, 1, 1, 7 + 2 * uint32_t(p.landmarks), p.written);
    return 0;
}
