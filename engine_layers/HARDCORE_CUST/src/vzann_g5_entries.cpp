// Layer entries of EastOutput, LayerNorm, NeighborEltwise and TanH: each fills its parameter
// block from the library's records (buffer addresses, quantisation factors, the CPU temporary
// buffer), bounds it by the real buffer sizes, runs its core and, for EastOutput, writes its
// real output shape back. The cores are pure and live in their own modules.
#include <cstdio>

#include "custnn_east.h"
#include "custnn_fixed_layers.h"
#include "custnn_internal.h"
#include "vzann_g5_entries.h"

namespace {

using custnn::at;

const CUSTNN_LAYER_CTX_HEAD* headOf(const void* layer)
{
    return static_cast<const CUSTNN_LAYER_CTX_HEAD*>(layer);
}

// True when the parameter block lies inside the layer context, or when no context length
// tells (a block given outside a context is taken as it is).
bool blockFits(const void* layer, const uint32_t* params, uint32_t words)
{
    const uint32_t inside = custnn::paramWordsIn(layer, params);
    return inside == 0 || inside >= words;
}

} // namespace

extern "C" int32_t VZANN_G5_EASTOUT_Process(void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* params,
                                            const CUSTNN_QUANT* inQuant, const CUSTNN_QUANT*, CUSTNN_BUF* inBufs,
                                            CUSTNN_BUF* outBufs, CUSTNN_BLOB_INFO*, CUSTNN_BLOB_INFO*)
{
    if (layer == nullptr || params == nullptr || inQuant == nullptr || inBufs == nullptr || outBufs == nullptr ||
        headOf(layer)->inputCount < 2 || headOf(layer)->outputCount < 1 ||
        !blockFits(layer, params, sizeof(CUSTNN_EAST_OUT_PROTO_PARAM) / 4)) {
        custnn::report("vzann_cpu_east_out", 142, "Input parameter pointer is null");
        return CUSTNN_ERR_EAST_NULL;
    }
    auto* p = reinterpret_cast<CUSTNN_EAST_OUT_PROTO_PARAM*>(params);
    const CUSTNN_LAYER_CTX_HEAD* head = headOf(layer);
    p->geoFactor = custnn_quant_factor(inQuant[0].multiplier, inQuant[0].shift);
    p->scoreFactor = custnn_quant_factor(inQuant[1].multiplier, inQuant[1].shift);
    p->geo.data = at<void>(inBufs[0].va);
    p->score.data = at<void>(inBufs[1].va);
    p->output.data = at<void>(outBufs[0].va);
    p->scratch.data = at<void>(head->tempBuffer);
    const CUSTNN_EAST_BUFFERS sizes{inBufs[0].size, inBufs[1].size, outBufs[0].size, head->tempSize};
    // A failed check or carve is reported as such: the output words then still hold the last
    // successful run's count, which must not pass as this run's boxes.
    const int32_t result = CUSTNN_EAST_OUT_Process(p, &sizes);
    if (result != 0)
        std::printf("EastOutput core failed: 0x%x\n", static_cast<unsigned>(result));
    custnn_write_back_shape(usr, p->output.shape[3], p->output.shape[2], p->output.shape[1], p->output.shape[0]);
    return result;
}

extern "C" int32_t VZANN_G5_LAYERNORM_Process(void* layer, NT_CNN_HW_USR_INFO*, uint32_t* params,
                                              const CUSTNN_QUANT* inQuant, const CUSTNN_QUANT* outQuant,
                                              CUSTNN_BUF* inBufs, CUSTNN_BUF* outBufs, CUSTNN_BLOB_INFO*,
                                              CUSTNN_BLOB_INFO*)
{
    auto fail = [] {
        custnn::report("vzann_cpu_layer_norm", 629, "CUSTNN_LayerNorm_process_error");
        return CUSTNN_ERR_LAYERNORM;
    };
    if (layer == nullptr || params == nullptr || inQuant == nullptr || outQuant == nullptr || inBufs == nullptr ||
        outBufs == nullptr || headOf(layer)->inputCount < 1 || headOf(layer)->outputCount < 1 ||
        !blockFits(layer, params, sizeof(CUSTNN_LAYERNORM_PARAM) / 4))
        return fail();
    auto* p = reinterpret_cast<CUSTNN_LAYERNORM_PARAM*>(params);
    const CUSTNN_LAYER_CTX_HEAD* head = headOf(layer);
    p->input.data = at<void>(inBufs[0].va);
    p->output.data = at<void>(outBufs[0].va);
    p->scratch.data = at<void>(head->tempBuffer);
    p->inFactor = custnn_quant_factor(inQuant[0].multiplier, inQuant[0].shift);
    p->outFactor = custnn_quant_factor(outQuant[0].multiplier, outQuant[0].shift);
    if (!CUSTNN_LAYERNORM_Fits(p, inBufs[0].size, outBufs[0].size, head->tempSize))
        return fail();
    return CUSTNN_LAYERNORM_Process(p) == 0 ? 0 : fail();
}

extern "C" int32_t VZANN_G5_NBELTWISE_Process(void* layer, NT_CNN_HW_USR_INFO*, uint32_t* params,
                                              const CUSTNN_QUANT* inQuant, const CUSTNN_QUANT* outQuant,
                                              CUSTNN_BUF* inBufs, CUSTNN_BUF* outBufs, CUSTNN_BLOB_INFO*,
                                              CUSTNN_BLOB_INFO*, uint32_t, uint32_t)
{
    int32_t r = -1;
    if (layer != nullptr && params != nullptr && inQuant != nullptr && outQuant != nullptr && inBufs != nullptr &&
        outBufs != nullptr && blockFits(layer, params, CUSTNN_NB_PARAM_WORDS))
        r = CUSTNN_NBELTWISE_Core(params, at<const int16_t>(inBufs[0].va), inBufs[0].size, at<int16_t>(outBufs[0].va),
                                  outBufs[0].size, inQuant[0].multiplier, inQuant[0].shift, outQuant[0].multiplier,
                                  outQuant[0].shift);
    if (r != 0) {
        custnn::report("vzann_neighbor_eltwise", 159, "CUSTNN_batch_elt_process_error");
        return CUSTNN_ERR_NBELTWISE;
    }
    return 0;
}

extern "C" int32_t VZANN_G5_TANH_Process(void* layer, NT_CNN_HW_USR_INFO*, uint32_t* params,
                                         const CUSTNN_QUANT* inQuant, const CUSTNN_QUANT* outQuant, CUSTNN_BUF* inBufs,
                                         CUSTNN_BUF* outBufs, CUSTNN_BLOB_INFO* inInfos, CUSTNN_BLOB_INFO* outInfos)
{
    if (layer == nullptr || params == nullptr || inQuant == nullptr || outQuant == nullptr || inBufs == nullptr ||
        outBufs == nullptr || inInfos == nullptr || outInfos == nullptr ||
        !blockFits(layer, params, CUSTNN_TANH_PARAM_WORDS))
        return 0;
    CUSTNN_TANH_Core(params, at<const int16_t>(inBufs[0].va), inBufs[0].size, inInfos[0].batchBytes,
                     at<int16_t>(outBufs[0].va), outBufs[0].size, outInfos[0].batchBytes,
                     custnn_quant_factor(inQuant[0].multiplier, inQuant[0].shift),
                     custnn_quant_factor(outQuant[0].multiplier, outQuant[0].shift));
    return 0;
}
