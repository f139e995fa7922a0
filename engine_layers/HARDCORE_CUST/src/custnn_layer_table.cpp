// The custom-layer callback the engine registers in a network's user information: it finds
// the layer's entry by the hash of its type name in the table below and returns its result.
#include <cstdio>

#include "custnn_internal.h"
#include "custnn_layer_table.h"
#include "vzann_g5_entries.h"

namespace custnn {

namespace {

// One row per custom layer; the entry is the layer module's own.
constexpr CustomLayerRow kRows[] = {
    {"YoloOutput", nullptr, VZANN_N1_HW_CUST_YLOUT_Process},
    {"YoloProposal", nullptr, VZANN_N1_HW_CUST_YLPROPOSAL_Process},
    {"YoloOutputLand", nullptr, VZANN_G5_YLOUTLAND_Process},
    {"YoloQuadra", nullptr, VZANN_N1_HW_CUST_YLQUADRA_Process},
    {"YoloRboxProposal", VZANN_G5_YLRBOX_Process, nullptr},
    {"RpnAttributeProposal", VZANN_G5_RPNATBPROPOSAL_Process, nullptr},
    {"Python", VZANN_G5_PYTHON_Process, nullptr},
    {"EastOutput", VZANN_G5_EASTOUT_Process, nullptr},
    {"LayerNorm", VZANN_G5_LAYERNORM_Process, nullptr},
    {"NeighborEltwise", nullptr, VZANN_G5_NBELTWISE_Process},
    {"TanH", VZANN_G5_TANH_Process, nullptr},
};

} // namespace

const CustomLayerRow* customLayerRows(unsigned* count)
{
    *count = sizeof kRows / sizeof kRows[0];
    return kRows;
}

} // namespace custnn

extern "C" int32_t VZANN_N1_HW_CUST_Process(int32_t hash, void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* params,
                                            const CUSTNN_QUANT* inQuant, const CUSTNN_QUANT* outQuant,
                                            CUSTNN_BUF* inBufs, CUSTNN_BUF* outBufs, CUSTNN_BLOB_INFO* inInfos,
                                            CUSTNN_BLOB_INFO* outInfos, uint32_t zero1, uint32_t zero2)
{
    unsigned count = 0;
    const custnn::CustomLayerRow* rows = custnn::customLayerRows(&count);
    for (unsigned i = 0; i < count; ++i) {
        if (custnn_layer_type_hash(rows[i].typeName) != hash)
            continue;
        if (rows[i].entryExt != nullptr)
            return rows[i].entryExt(layer, usr, params, inQuant, outQuant, inBufs, outBufs, inInfos, outInfos, zero1,
                                    zero2);
        return rows[i].entry(layer, usr, params, inQuant, outQuant, inBufs, outBufs, inInfos, outInfos);
    }
    std::printf("custnn: unknown customer layer type\n");
    return CUSTNN_ERR_UNKNOWN_LAYER;
}
