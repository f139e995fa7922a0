// YoloOutput layer: decodes a YOLO detection head into at most 64 boxes per image (7 floats
// each) and writes the box count back as the layer's output shape. The single-map form runs
// the YOLO output core; the three-map form is not part of this build and is refused.
#include <cmath>
#include <cstring>

#include "custnn_internal.h"
#include "nt_acnn_ylout.h"

namespace {

constexpr const char* kModule = "vzann_ylout_3in";
constexpr int32_t kErrProcess = static_cast<int32_t>(0x86100800);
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

} // namespace

extern "C" int32_t VZANN_N1_HW_CUST_YLOUT_Process(void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* params,
                                                  const CUSTNN_QUANT* inQuant, const CUSTNN_QUANT*, CUSTNN_BUF* inBufs,
                                                  CUSTNN_BUF* outBufs, CUSTNN_BLOB_INFO* inInfos, CUSTNN_BLOB_INFO*,
                                                  uint32_t, uint32_t)
{
    if (layer == nullptr || usr == nullptr || usr->postprocCfg == 0 || params == nullptr || inQuant == nullptr ||
        inInfos == nullptr)
        return fail(kLineProcess);
    CUSTNN_LAYER_CTX_HEAD head;
    std::memcpy(&head, layer, sizeof head);
    if (head.inputCount == 3)
        return fail(kLineThreeInputs);
    if (head.inputCount < 1 || head.outputCount < 1 || custnn::paramWordsIn(layer, params) < kParamWords)
        return fail(kLineProcess);

    NT_ACNN_YLOUT_PARAM p{};
    const auto* cfg = custnn::at<const NT_CNN_POSTPROC_CFG>(usr->postprocCfg);
    CUSTNN_YLOUT_ConvertParameter(params, &p, inBufs, outBufs, inInfos, layer, cfg);
    // What the decode reads and writes must lie inside the buffers it is given.
    const CUSTNN_BLOB_INFO& info = inInfos[0];
    const uint64_t A = p.anchorCount, C = p.classCount, H = info.height, W = info.width;
    const uint64_t inputBytes = 2ull * info.batch * info.channels * H * W;
    if (A < 1 || A > NT_ACNN_YLOUT_MAX_ANCHORS || C < 1 || C > 0xFFFF || p.stride == 0 ||
        A * (C + 5) > info.channels || inputBytes > inBufs[0].size ||
        H * W * A * (C + 7) * 4 > head.tempSize ||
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
