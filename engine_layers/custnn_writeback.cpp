// Output-shape write-back: a custom layer whose output shape differs from the declared one
// records it in the persistent output-layer table, so that the post-process dispatcher
// copies the right amount.
#include <algorithm>

#include "custnn_internal.h"
#include "nt_cnn_hw.h"

extern "C" void custnn_write_back_shape(const NT_CNN_HW_USR_INFO* usr, uint32_t width, uint32_t height,
                                        uint32_t channels, uint32_t batch)
{
    using custnn::at;
    if (usr == nullptr || usr->postprocCfg == 0 || usr->outputTable == 0)
        return;
    auto* cfg = at<NT_CNN_POSTPROC_CFG>(usr->postprocCfg);
    auto* fresh = at<VENDOR_AIS_OUTPUT_LAYER_INFO>(cfg->scratchBuffer);
    if (fresh == nullptr)
        return;
    uint32_t count = 0;
    // The compiled network follows the configuration record (blob offset 768).
    vendor_ais_get_output_layer_info(reinterpret_cast<uint8_t*>(cfg) + sizeof(NT_CNN_POSTPROC_CFG), fresh, &count);
    count = std::min(count, NT_CNN_HW_MAX_OUTPUT_LAYERS); // what the scratch block holds
    auto* table = at<VENDOR_AIS_OUTPUT_LAYER_INFO>(usr->outputTable);
    for (uint32_t i = 0; i < count; ++i) {
        if (fresh[i].layerNumber != usr->layerNumber)
            continue;
        table[i].width = static_cast<uint16_t>(width);
        table[i].height = static_cast<uint16_t>(height);
        table[i].channels = static_cast<uint16_t>(channels);
        table[i].batch = static_cast<uint16_t>(batch);
    }
}
