// YoloRboxProposal layer: turns one 16-bit YOLO head of rotated anchors (Z sizes x G angle
// bins, C+6 channels each) into rotated-box proposals (centre, size, angle, score, class,
// image) in network-input pixels, in extraction order, neither sorted nor suppressed.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "custnn_internal.h"

namespace {

constexpr const char* kModule = "vzann_yolorboxproposal";
constexpr int32_t kErrProcess = static_cast<int32_t>(0x86100b00);
constexpr int32_t kErrConvert = static_cast<int32_t>(0x86100b01);
constexpr int kLineConvert = 946;
constexpr int kLineProcess = 960;
constexpr uint32_t kParamWords = 560; // words 0 .. 559
constexpr uint32_t kMaxSizes = 64, kMaxClasses = 200, kMaxBins = 12;
constexpr uint32_t kBoxTerms = 5;
constexpr uint32_t kRecordFloats = 8;
constexpr float kFlaggedClassWeight = 0.8f;

// The parameter block with the input's shape and factor, as the decode uses them.
struct RboxParam {
    const uint32_t* words;
    uint32_t width, height, channels, batch;
    float factor; // F of the input's quantisation pair
    const int16_t* input;
    uint64_t inputBytes;
    float* output;
    uint32_t outputCapacity; // records
    void* scratch;
    uint32_t scratchSize;
    uint32_t written;
};

float wordFloat(const uint32_t* P, uint32_t k)
{
    float v;
    std::memcpy(&v, &P[k], 4);
    return v;
}

double logisticWide(float v)
{
    return 1.0 / (std::exp(-static_cast<double>(v)) + 1.0);
}

float logistic(float v)
{
    return static_cast<float>(logisticWide(v));
}

// The candidate arrays of one call, carved from the scratch.
struct Candidates {
    float* confidence; // n
    float* box;        // 5 per candidate: tx ty tw th ta
    float* cell;       // 5 per candidate: column, row, anchor width, anchor height, bin angle
    int32_t* cls;      // n
    float* score;      // n: the best class value, later the score
};

bool carve(const RboxParam& p, uint64_t n, Candidates& c)
{
    CUSTNN_ARENA arena;
    custnn_arena_init(&arena, p.scratch, p.scratchSize);
    const uint64_t bytes[] = {n * 4, n * 4 * kBoxTerms, n * 4 * 5, n * 4, n * 4};
    void* got[5];
    for (int i = 0; i < 5; ++i) {
        got[i] = bytes[i] <= 0xFFFFFFFFu ? custnn_arena_alloc(&arena, static_cast<uint32_t>(bytes[i]), 32, 0) : nullptr;
        if (got[i] == nullptr)
            return false;
    }
    c = {static_cast<float*>(got[0]), static_cast<float*>(got[1]), static_cast<float*>(got[2]),
         static_cast<int32_t*>(got[3]), static_cast<float*>(got[4])};
    return true;
}

// The objectness cut in the input's own units, saturated to the 16-bit range.
int32_t rawCut(float t, float f)
{
    const float odds = t / (1.0f - t);
    const double cut = std::trunc(std::log(static_cast<double>(odds)) / static_cast<double>(f));
    if (cut != cut)
        return 32767;
    return static_cast<int32_t>(std::clamp(cut, -32768.0, 32767.0));
}

// Candidates of one image; returns their count.
uint32_t CUSTNN_YLRBOX_extract(const RboxParam& p, const int16_t* image, float f, Candidates& c)
{
    const uint32_t* P = p.words;
    const float t = wordFloat(P, 18);
    if (t >= 1.0f)
        return 0;
    const int32_t g = rawCut(t, f);
    const uint32_t Z = P[9], C = P[10], G = P[14];
    const uint64_t plane = uint64_t(p.height) * p.width;
    uint32_t k = 0;
    for (uint32_t j = 0; j < Z * G; ++j) {
        const int16_t* anchor = image + uint64_t(j) * (C + 6) * plane;
        const int16_t* objectness = anchor + 5 * plane;
        if (!std::any_of(objectness, objectness + plane, [g](int16_t v) { return v > g; }))
            continue;
        const float aw = wordFloat(P, 432 + j / G), ah = wordFloat(P, 496 + j / G), angle = wordFloat(P, 420 + j % G);
        for (uint32_t y = 0; y < p.height; ++y)
            for (uint32_t x = 0; x < p.width; ++x) {
                const uint64_t at = uint64_t(y) * p.width + x;
                if (!(objectness[at] > g))
                    continue;
                c.confidence[k] = static_cast<float>(objectness[at]) * f;
                for (uint32_t q = 0; q < kBoxTerms; ++q)
                    c.box[kBoxTerms * k + q] = static_cast<float>(anchor[q * plane + at]) * f;
                int32_t best = -1;
                float bestValue = -3.4028235e38f;
                for (uint32_t cls = 0; cls < C; ++cls) {
                    const float v = static_cast<float>(anchor[(6 + cls) * plane + at]) * f;
                    if (v > bestValue) {
                        bestValue = v;
                        best = static_cast<int32_t>(cls);
                    }
                }
                c.cls[k] = best;
                c.score[k] = bestValue;
                const float cell[5] = {static_cast<float>(x), static_cast<float>(y), aw, ah, angle};
                std::memcpy(c.cell + 5 * k, cell, sizeof cell);
                ++k;
            }
    }
    return k;
}

// Scores, box activations and the records of one image behind the earlier ones.
void CUSTNN_YLRBOX_decode(RboxParam& p, Candidates& c, uint32_t count, uint32_t image)
{
    const uint32_t* P = p.words;
    const float t = wordFloat(P, 18), span = wordFloat(P, 19);
    const auto S = static_cast<float>(P[12]);
    const bool classOnly = P[13] != 0;
    for (uint32_t k = 0; k < count; ++k) {
        c.confidence[k] = logistic(c.confidence[k]);
        c.score[k] = logistic(c.score[k]);
        float score = c.score[k];
        if (!classOnly)
            score = score * c.confidence[k];
        if (wordFloat(P, 20 + uint32_t(c.cls[k])) != 0.0f)
            score = score * kFlaggedClassWeight;
        c.score[k] = score < t ? 0.0f : score;
    }
    for (uint32_t k = 0; k < count; ++k) {
        float* b = c.box + kBoxTerms * k;
        b[0] = logistic(b[0]);
        b[1] = logistic(b[1]);
        b[4] = logistic(b[4]);
        b[2] = static_cast<float>(std::exp(static_cast<double>(b[2])));
        b[3] = static_cast<float>(std::exp(static_cast<double>(b[3])));
    }
    for (uint32_t k = 0; k < count && p.written < p.outputCapacity; ++k) {
        if (!(c.score[k] > 0.0f))
            continue;
        const float* b = c.box + kBoxTerms * k;
        const float* cell = c.cell + 5 * k;
        const float record[kRecordFloats] = {(cell[0] + b[0]) * S,         (cell[1] + b[1]) * S,     cell[2] * b[2] * S,
                                             cell[3] * b[3] * S,           cell[4] + b[4] * span,    c.score[k],
                                             static_cast<float>(c.cls[k]), static_cast<float>(image)};
        std::memcpy(p.output + uint64_t(kRecordFloats) * p.written++, record, sizeof record);
    }
}

int32_t CUSTNN_YLRBOX_proposal_run(RboxParam& p, float f)
{
    const uint64_t n = uint64_t(p.words[9]) * p.words[14] * p.height * p.width;
    Candidates c{};
    if (!carve(p, n, c))
        return -1;
    const uint64_t imageValues = uint64_t(p.channels) * p.height * p.width;
    p.written = 0;
    for (uint32_t b = 0; b < p.batch; ++b) {
        const uint32_t count = CUSTNN_YLRBOX_extract(p, p.input + b * imageValues, f, c);
        CUSTNN_YLRBOX_decode(p, c, count, b);
    }
    return 0;
}

int32_t CUSTNN_YLRBOX_process(RboxParam& p)
{
    const uint32_t* P = p.words;
    if (p.input == nullptr || p.output == nullptr || p.scratch == nullptr)
        return -1;
    const uint32_t Z = P[9], C = P[10], G = P[14];
    const float t = wordFloat(P, 18);
    if (Z == 0 || Z > kMaxSizes || C == 0 || C > kMaxClasses || P[11] != kBoxTerms || P[12] == 0 || G == 0 ||
        G > kMaxBins || P[15] > 200 || P[16] > 200 || !(t > 0.0f && t <= 1.0f) || P[0] == 8)
        return -1;
    // The extra fraction bits: a signed low byte, a shift of 0 .. 31.
    const auto d = static_cast<int8_t>(P[8] & 0xFF);
    if (d < 0 || d > 31)
        return -1;
    // Every anchor's channels lie in the map, the map inside its buffer.
    if (uint64_t(Z) * G * (C + 6) > p.channels ||
        uint64_t(p.batch) * p.channels * p.height * p.width * 2 > p.inputBytes)
        return -1;
    const auto twoPowD = static_cast<double>(uint32_t{1} << d);
    const auto f = static_cast<float>(1.0 / static_cast<double>(p.factor) / twoPowD);
    return CUSTNN_YLRBOX_proposal_run(p, f);
}

// The working record from the parameter block, the input's dimensions and factor F, and the
// buffers; false when the block, the context, the quantisation, the blob infos or the output
// settings are missing, the layer does not have one input, or the block is short.
bool CUSTNN_YOLORBOXPROPOSAL_ConvertParameter(const void* layer, const NT_CNN_HW_USR_INFO* usr, const uint32_t* params,
                                              const CUSTNN_QUANT* inQuant, const CUSTNN_BUF* inBufs,
                                              const CUSTNN_BUF* outBufs, const CUSTNN_BLOB_INFO* inInfos, RboxParam& p)
{
    CUSTNN_LAYER_CTX_HEAD head{};
    if (layer != nullptr)
        std::memcpy(&head, layer, sizeof head);
    if (params == nullptr || layer == nullptr || inQuant == nullptr || inInfos == nullptr || usr == nullptr ||
        usr->postprocCfg == 0 || head.inputCount != 1 || custnn::paramWordsIn(layer, params) < kParamWords)
        return false;
    p = RboxParam{};
    p.words = params;
    p.width = inInfos[0].width;
    p.height = inInfos[0].height;
    p.channels = inInfos[0].channels;
    p.batch = inInfos[0].batch;
    p.factor = static_cast<float>(std::ldexp(1.0, inQuant[0].shift) / inQuant[0].multiplier);
    if (inBufs != nullptr && outBufs != nullptr && head.outputCount >= 1) {
        p.input = custnn::at<const int16_t>(inBufs[0].va);
        p.inputBytes = inBufs[0].size;
        p.output = custnn::at<float>(outBufs[0].va);
        p.outputCapacity = outBufs[0].size / (kRecordFloats * 4);
    }
    // The arena is the temporary buffer itself, no byte beyond it.
    p.scratch = custnn::at<void>(head.tempBuffer);
    p.scratchSize = head.tempSize;
    return true;
}

} // namespace

extern "C" int32_t VZANN_G5_YLRBOX_Process(void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* params,
                                           const CUSTNN_QUANT* inQuant, const CUSTNN_QUANT*, CUSTNN_BUF* inBufs,
                                           CUSTNN_BUF* outBufs, CUSTNN_BLOB_INFO* inInfos, CUSTNN_BLOB_INFO*)
{
    RboxParam p{};
    if (!CUSTNN_YOLORBOXPROPOSAL_ConvertParameter(layer, usr, params, inQuant, inBufs, outBufs, inInfos, p)) {
        custnn::report(kModule, kLineConvert, "CUSTNN_YOLORBOXPROPOSAL_ConvertParameter");
        return kErrConvert;
    }
    if (CUSTNN_YLRBOX_process(p) != 0) {
        custnn::report(kModule, kLineProcess, "CUSTNN_YLRBOX_process");
        return kErrProcess;
    }
    custnn_write_back_shape(usr, 1, 1, kRecordFloats, p.written);
    return 0;
}
