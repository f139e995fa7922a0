// YoloOutput layer: decodes a YOLO detection head into at most 64 boxes per image (7 floats
// each) and writes the box count back as the layer's output shape. The single-map form runs
// the YOLO output core; the three-map form (box, objectness and class maps) decodes here.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "custnn_internal.h"
#include "nt_acnn_ylout.h"

namespace {

constexpr const char* kModule = "vzann_ylout_3in";
// Both argument errors and decode errors come back negative. This code goes through fail(), which
// also reports the line constant telling the two forms apart, while kErrArguments is returned
// without a report.
constexpr int32_t kErrProcess = static_cast<int32_t>(0x86100800);
constexpr int32_t kErrArguments = static_cast<int32_t>(0x86100801);
constexpr int kLineProcess = 1187;
constexpr int kLineThreeInputs = 1102;
constexpr uint32_t kParamWords = 93; // P[0] .. P[92]

int32_t fail(int line)
{
    custnn::report(kModule, line, "CUSTNN_ylout_process_error");
    return kErrProcess;
}

float factorOf(const CUSTNN_QUANT& q)
{
    return static_cast<float>(std::ldexp(1.0, q.shift) / q.multiplier);
}

// The exponential is rounded to float before the double division, so the rounding steps are part
// of the result. expf32 rounds the same way, which keeps the inline sigmoid on the candidate score
// consistent with this one.
float sigmoidOf(float v)
{
    const auto e = static_cast<float>(std::exp(static_cast<double>(-v)));
    return static_cast<float>(1.0 / (1.0 + static_cast<double>(e)));
}

float expf32(float v)
{
    return static_cast<float>(std::exp(static_cast<double>(v)));
}

// The index counts elements, not bytes, so 16-bit maps double it here. The copy avoids any
// alignment demand on the map, and both widths come back sign-extended.
int32_t rawOf(const void* base, uint64_t at, bool eightBit)
{
    if (eightBit)
        return static_cast<const int8_t*>(base)[at];
    int16_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + 2 * at, 2);
    return v;
}

// One candidate: corners, score, class and the suppressed flag; the cell position until the
// box is decoded.
struct Candidate {
    float x1, y1, x2, y2, score;
    int32_t cls;
    int32_t flag; // position, then 1 when suppressed
};

// In-place quicksort with an explicit stack of index ranges; before(a, b) orders them.
template <typename Before>
void quicksort(Candidate* c, int32_t count, int32_t* stack, Before before)
{
    // Pending ranges never overlap and each holds at least two elements, so the stack never needs
    // more than count words. Elements with equal keys may change places, so their order is not
    // kept.
    if (count < 2)
        return;
    int32_t top = 0;
    stack[top++] = 0;
    stack[top++] = count - 1;
    while (top > 0) {
        const int32_t hi = stack[--top], lo = stack[--top];
        int32_t i = lo, j = hi;
        // The pivot ends at the index where i and j meet. With scores .2, .9, .5 sorted downwards,
        // .2 swaps with .5, then i walks past .9 and stops at 2. The range 0 to 1 is pushed and
        // its swap gives .9, .5, .2.
        while (i < j) {
            // The pivot sits at i before this step and at j after the first exchange.
            while (i < j && before(c[i], c[j]))
                --j;
            if (i < j) {
                std::swap(c[i], c[j]);
                ++i;
            }
            while (i < j && before(c[i], c[j]))
                ++i;
            if (i < j) {
                std::swap(c[i], c[j]);
                --j;
            }
        }
        if (i - 1 > lo) {
            stack[top++] = lo;
            stack[top++] = i - 1;
        }
        if (i + 1 < hi) {
            stack[top++] = i + 1;
            stack[top++] = hi;
        }
    }
}

// Window suppression of one group; the kept boxes stay unflagged.
void suppress(Candidate* c, uint32_t count, uint32_t limit, float threshold, bool perClass, float* areas)
{
    // Areas are stored by position, so the group must already be in its final order. It must also
    // be sorted best score first, because a box can only suppress those behind it.
    for (uint32_t k = 0; k < count; ++k)
        areas[k] = (c[k].x2 - c[k].x1) * (c[k].y2 - c[k].y1);
    uint32_t end = std::min(count, limit), stop = 0, kept = 0;
    while (end <= count && kept < limit) {
        // Each pass starts again from the first box, since boxes kept earlier must also be tested
        // against those the wider window has just added. Flags persist between passes, but the
        // kept count has to be rebuilt.
        kept = 0;
        uint32_t j = 0;
        for (; j < end && kept < limit; ++j) {
            if (c[j].flag != 0)
                continue;
            for (uint32_t k = j + 1; k < end; ++k) {
                if (c[k].flag != 0 || (perClass && c[k].cls != c[j].cls))
                    continue;
                const float w = std::min(c[j].x2, c[k].x2) - std::max(c[j].x1, c[k].x1);
                const float h = std::min(c[j].y2, c[k].y2) - std::max(c[j].y1, c[k].y1);
                if (w > 0.0f && h > 0.0f) {
                    const float inter = w * h;
                    // The ratio is intersection over union. Two boxes of area .04 sharing .02 give
                    // .02 / .06, about .33, so a threshold of .3 suppresses the later one and .4
                    // keeps it.
                    if (inter / (areas[j] - inter + areas[k]) >= threshold)
                        c[k].flag = 1;
                }
            }
            ++kept;
        }
        stop = j;
        const float r = static_cast<float>(count - end) / static_cast<float>(limit);
        // The window grows by limit, or straight to count when less than one and a half limits
        // remain. With limit 64, a count of 150 goes from 64 to 150, while 200 goes 64, 128, 200.
        // At end == count the ratio is 0, and the step past count ends the loop.
        end = r > 0.0f && r < 1.5f ? count : end + limit;
    }
    // If the limit was reached, stop is just behind the last kept box, and everything after it is
    // flagged, whether or not it was compared. Otherwise stop equals count and nothing changes.
    for (uint32_t k = stop; k < count; ++k)
        c[k].flag = 1;
}

// Turns raw map integers into real values. The fraction byte is signed, so 0xFF means -1 and
// doubles the result. With a factor of 2 and a fraction of 3 the multiplier is 1 / 2 / 8 = .0625.
float multiplier(const CUSTNN_QUANT& q, uint32_t fracWord)
{
    const auto f = static_cast<int8_t>(fracWord & 0xFF);
    const auto two = static_cast<float>(std::ldexp(1.0, f));
    return static_cast<float>(1.0 / static_cast<double>(factorOf(q)) / two);
}

// Works in stages for each image: collect the cells whose objectness passes an integer cut, score
// and decode them in place at the front of the same array, sort and suppress, then append the
// unflagged boxes. All scratch memory comes from the layer's temp buffer and is reused for the
// next image.
int32_t decodeThreeMaps(void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* P, const CUSTNN_QUANT* inQuant,
                        CUSTNN_BUF* inBufs, CUSTNN_BUF* outBufs, CUSTNN_BLOB_INFO* infos,
                        const CUSTNN_LAYER_CTX_HEAD& head)
{
    // The word count is tested first because the tests after it already read P. The anchor limit
    // also bounds the later reads of the anchor tables.
    if (custnn::paramWordsIn(layer, P) < kParamWords || P[22] == 0 || P[23] == 0 || P[22] > NT_ACNN_YLOUT_MAX_ANCHORS)
        return kErrArguments;
    const uint32_t A = P[22], C = P[23];
    const auto* cfg = custnn::at<const NT_CNN_POSTPROC_CFG>(usr->postprocCfg);
    const float inW = cfg != nullptr ? cfg->inputWidth : static_cast<float>(P[16]);
    const float inH = cfg != nullptr ? cfg->inputHeight : static_cast<float>(P[17]);
    float theta, nms;
    std::memcpy(&nms, &P[27], 4);
    std::memcpy(&theta, &P[28], 4);
    const uint32_t softmax = P[25] & 0x0F, nmsMode = (P[25] >> 4) & 0x0F;
    const uint32_t stride = P[26];
    const uint32_t B = infos[0].batch, H = infos[0].height, W = infos[0].width;
    const bool eight[3] = {P[0] == 8, P[1] == 8, P[2] == 8};
    // Checks: shapes agree, channels add up, everything inside its buffer.
    const uint64_t cells = uint64_t{A} * H * W;
    // The sum must match exactly and each map has a minimum, so together they force exactly 4A, A
    // and A * C channels. For 3 anchors and 80 classes that is 12 + 3 + 240 = 255.
    bool ok = A <= NT_ACNN_YLOUT_MAX_ANCHORS && stride != 0 && B != 0 && H != 0 && W != 0 &&
              uint64_t{C + 5} * A == uint64_t{infos[0].channels} + infos[1].channels + infos[2].channels &&
              infos[0].channels >= 4 * A && infos[1].channels >= A && infos[2].channels >= uint64_t{A} * C;
    for (int k = 0; k < 3 && ok; ++k)
        ok = infos[k].batch == B && uint64_t{B} * infos[k].channels * H * W * (eight[k] ? 1 : 2) <= inBufs[k].size &&
             inBufs[k].va != 0;
    // This sum mirrors the layout carved below: candidates, class values, areas, sort stack.
    // Change both together. The first two regions are rounded up to 128 bytes, so 507 cells of 28
    // bytes take 14208 instead of 14196.
    const uint64_t need = ((cells * sizeof(Candidate) + 127) & ~127ull) + ((cells * C * 4 + 127) & ~127ull) +
                          cells * 4 /* areas */ + cells * 16 /* stack */;
    ok = ok && need <= head.tempSize && uint64_t{B} * 64 * 7 * 4 <= outBufs[0].size && C < (1u << 16);
    if (!ok)
        return fail(kLineThreeInputs);

    const float xBox = multiplier(inQuant[0], P[18]);
    const float xObj = multiplier(inQuant[2], P[19]);
    const float xCls = multiplier(inQuant[1], P[20]);
    const bool perClass = C >= 2 && C <= 128 && nmsMode == 2;
    auto* cand = custnn::at<Candidate>(head.tempBuffer);
    auto* classValues =
        reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(cand) + ((cells * sizeof(Candidate) + 127) & ~127ull));
    auto* areas = classValues + ((cells * C * 4 + 127) & ~127ull) / 4;
    auto* stack = reinterpret_cast<int32_t*>(areas + cells);
    auto* out = custnn::at<float>(outBufs[0].va);
    const void* boxMap = custnn::at<void>(inBufs[0].va);
    const void* objMap = custnn::at<void>(inBufs[1].va);
    const void* clsMap = custnn::at<void>(inBufs[2].va);
    // Clamping keeps the odds finite and nonzero, so the logarithm below stays finite. The final
    // score test still uses the unclamped theta.
    const float clamped = std::clamp(theta, 0.01f, 0.99f);
    // Moves the threshold into raw units so that most cells can be refused without computing a
    // sigmoid. For theta .75 and a multiplier of .0625, log(3) / .0625 is 17.6 and truncates to
    // 17. Raw 18 then passes, with a sigmoid of about .755.
    const float cutReal = static_cast<float>(std::log(static_cast<double>(clamped / (1.0f - clamped)))) / xObj;
    const float top = eight[1] ? 127.0f : 32767.0f, bottom = eight[1] ? -128.0f : -32768.0f;
    // The value is clamped before the cast because converting an out-of-range float to an integer
    // is undefined. NaN becomes the largest raw value, which no map entry can exceed.
    const auto cut = static_cast<int32_t>(std::isnan(cutReal) ? top : std::clamp(std::trunc(cutReal), bottom, top));
    // One grid cell as a fraction of the input: width 416 and stride 32 give 1/13. The hx and hy
    // below are half of that, so anchor sizes count in cells and come out directly as half
    // extents.
    const float kx = 1.0f / (inW / static_cast<float>(stride)), ky = 1.0f / (inH / static_cast<float>(stride));
    const float hx = 0.5f / (inW / static_cast<float>(stride)), hy = 0.5f / (inH / static_cast<float>(stride));
    const uint64_t plane = uint64_t{H} * W;
    uint32_t total = 0;

    for (uint32_t image = 0; image < B; ++image) {
        const uint64_t boxBase = uint64_t{image} * infos[0].channels * plane;
        const uint64_t objBase = uint64_t{image} * infos[1].channels * plane;
        const uint64_t clsBase = uint64_t{image} * infos[2].channels * plane;
        uint32_t n = 0;
        for (uint32_t a = 0; a < A; ++a)
            for (uint64_t cell = 0; cell < plane; ++cell) {
                const int32_t o = rawOf(objMap, objBase + a * plane + cell, eight[1]);
                // Until decoding, x1 holds the negated objectness and flag the position across all
                // anchors. There is at most one entry per anchor and cell, which is what the
                // buffer check allowed for.
                if (o > cut)
                    cand[n++] = {-static_cast<float>(o) * xObj, 0, 0, 0, 0, 0, static_cast<int32_t>(a * plane + cell)};
            }
        uint32_t kept = 0;
        // Survivors are compacted over the raw candidates. Since kept never passes k, and the
        // write is the last step of an iteration, no unread candidate is overwritten.
        for (uint32_t k = 0; k < n; ++k) {
            Candidate& c = cand[k];
            // Undoes the packed position. With 13 by 13 cells, 400 gives anchor 2 and cell 62,
            // which is row 4, column 10.
            const uint32_t a = static_cast<uint32_t>(c.flag) / static_cast<uint32_t>(plane);
            const uint64_t cell = static_cast<uint32_t>(c.flag) % plane;
            float* z = classValues + uint64_t{k} * C;
            int32_t cls = 0;
            float m = -3.4028235e38f;
            // With one class the class map is not read and class 0 is reported. Otherwise the
            // strict comparison gives ties to the lowest class index.
            if (C >= 2)
                for (uint32_t q = 0; q < C; ++q) {
                    z[q] = static_cast<float>(rawOf(clsMap, clsBase + (uint64_t{a} * C + q) * plane + cell, eight[2])) *
                           xCls;
                    if (z[q] > m) {
                        m = z[q];
                        cls = static_cast<int32_t>(q);
                    }
                }
            const auto sigma = static_cast<float>(1.0 / (1.0 + static_cast<double>(expf32(c.x1))));
            float score = sigma;
            // Subtracting the maximum keeps every exponent at or below 0, so nothing overflows.
            // Class values 2 and 0 sum to about 1.135, and an objectness of .9 becomes about .79.
            if (C >= 2 && softmax == 1) {
                float sum = 0.0f;
                for (uint32_t q = 0; q < C; ++q)
                    sum += expf32(z[q] - m);
                score = sigma * expf32(z[cls] - m) / sum;
            }
            // Written as a negation so that a NaN score is dropped too.
            if (!(score > theta))
                continue;
            const uint32_t r = static_cast<uint32_t>(cell / W), col = static_cast<uint32_t>(cell % W);
            float t[4];
            for (int q = 0; q < 4; ++q)
                t[q] =
                    static_cast<float>(rawOf(boxMap, boxBase + (uint64_t{4} * a + q) * plane + cell, eight[0])) * xBox;
            float anchorW, anchorH;
            std::memcpy(&anchorW, &P[29 + a], 4);
            std::memcpy(&anchorH, &P[61 + a], 4);
            const float cx = (static_cast<float>(col) + sigmoidOf(t[0])) * kx;
            const float cy = (static_cast<float>(r) + sigmoidOf(t[1])) * ky;
            const auto halfW = static_cast<float>(static_cast<double>(expf32(t[2])) * anchorW * hx);
            const auto halfH = static_cast<float>(static_cast<double>(expf32(t[3])) * anchorH * hy);
            cand[kept++] = {cx - halfW, cy - halfH, cx + halfW, cy + halfH, score, cls, 0};
        }
        if (perClass) {
            quicksort(cand, static_cast<int32_t>(kept), stack,
                      [](const Candidate& a, const Candidate& b) { return a.cls < b.cls; });
            // Each run of equal class is sorted and suppressed alone, with an equal share of the
            // 64 places: 2 classes get 32 each, 3 get 21. Places a class leaves unused are not
            // passed on.
            for (uint32_t from = 0; from < kept;) {
                uint32_t to = from;
                while (to < kept && cand[to].cls == cand[from].cls)
                    ++to;
                quicksort(cand + from, static_cast<int32_t>(to - from), stack,
                          [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
                suppress(cand + from, to - from, 64 / C, nms, true, areas);
                from = to;
            }
        } else {
            quicksort(cand, static_cast<int32_t>(kept), stack,
                      [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
            // All classes share the 64 places here. In mode 2 with more than 128 classes, boxes
            // still suppress only others of their own class.
            suppress(cand, kept, 64, nms, nmsMode == 2 && C != 1, areas);
        }
        uint32_t written = 0;
        for (uint32_t k = 0; k < kept && written < 64; ++k) {
            if (cand[k].flag != 0)
                continue;
            // total runs on across images while written restarts, so rows are packed without gaps
            // and the image index in the last column tells them apart.
            float* row = out + 7 * total++;
            ++written;
            row[0] = static_cast<float>(cand[k].cls);
            row[1] = cand[k].score;
            // Coordinates are scaled to input size, and each corner is clipped only on its outer
            // side.
            row[2] = std::max(0.0f, cand[k].x1 * inW);
            row[3] = std::max(0.0f, cand[k].y1 * inH);
            row[4] = std::min(inW, cand[k].x2 * inW);
            row[5] = std::min(inH, cand[k].y2 * inH);
            row[6] = static_cast<float>(image);
        }
    }
    custnn_write_back_shape(usr, 1, 1, 7, total);
    return 0;
}

} // namespace

extern "C" int32_t VZANN_N1_HW_CUST_YLOUT_Process(void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* params,
                                                  const CUSTNN_QUANT* inQuant, const CUSTNN_QUANT*, CUSTNN_BUF* inBufs,
                                                  CUSTNN_BUF* outBufs, CUSTNN_BLOB_INFO* inInfos, CUSTNN_BLOB_INFO*,
                                                  uint32_t, uint32_t)
{
    if (layer == nullptr || usr == nullptr)
        return fail(kLineProcess);
    // The input count in the layer's head selects the form. Three inputs go to decodeThreeMaps,
    // which can do without a postprocessing config; any other count continues below and needs one.
    CUSTNN_LAYER_CTX_HEAD head;
    std::memcpy(&head, layer, sizeof head);
    if (head.inputCount == 3) {
        if (params == nullptr || inQuant == nullptr || inInfos == nullptr || inBufs == nullptr || outBufs == nullptr)
            return kErrArguments;
        return decodeThreeMaps(layer, usr, params, inQuant, inBufs, outBufs, inInfos, head);
    }
    if (usr->postprocCfg == 0 || params == nullptr || inQuant == nullptr || inInfos == nullptr)
        return fail(kLineProcess);
    if (head.inputCount < 1 || head.outputCount < 1 || custnn::paramWordsIn(layer, params) < kParamWords)
        return fail(kLineProcess);

    NT_ACNN_YLOUT_PARAM p{};
    const auto* cfg = custnn::at<const NT_CNN_POSTPROC_CFG>(usr->postprocCfg);
    CUSTNN_YLOUT_ConvertParameter(params, &p, inBufs, outBufs, inInfos, layer, cfg);
    // What the decode reads and writes must lie inside the buffers it is given.
    const CUSTNN_BLOB_INFO& info = inInfos[0];
    // Taken as 64-bit values so that the size products below are not computed in 32 bits.
    const uint64_t A = p.anchorCount, C = p.classCount, H = info.height, W = info.width;
    const uint64_t inputBytes = 2ull * info.batch * info.channels * H * W;
    if (A < 1 || A > NT_ACNN_YLOUT_MAX_ANCHORS || C < 1 || C > 0xFFFF || p.stride == 0 || A * (C + 5) > info.channels ||
        inputBytes > inBufs[0].size || H * W * A * (C + 7) * 4 > head.tempSize ||
        uint64_t{info.batch} * NT_ACNN_YLOUT_MAX_BOXES * 7 * 4 > outBufs[0].size)
        return fail(kLineProcess);

    // x = 1 / F / 2^f, f the input's fraction shift.
    const auto twoPowF = static_cast<float>(std::ldexp(1.0, inBufs[0].shift));
    const auto x = static_cast<float>(1.0 / static_cast<double>(factorOf(inQuant[0])) / twoPowF);
    if (custnn_cpu_ylout_process(&p, x) != 0)
        return fail(kLineProcess);
    custnn_write_back_shape(usr, 1, 1, 7, p.output.shape[0]);
    return 0;
}
