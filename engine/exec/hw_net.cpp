// Shared steps of neural-engine sizing and creation.
#include "hw_net.h"

#include "nt_cnn_errors.h"
#include "nt_cnn_hw.h"
#include "nt_cnn_scramble.h"

namespace nt_cnn_hw {

namespace {

// Sizes beyond this are refused rather than wrapped in 32-bit arithmetic.
constexpr uint64_t kMaxBytes = 0x7FFFFFFFu;

} // namespace

// Validates everything before writing, so *floatInputBytes changes only on success. The shape test
// covers inputs of any type, but only NT_CNN_DT_F32 inputs add to the total; with none of them the
// result is 0.
int32_t checkInputs(const NT_CNN_CREATE_PARAM* param, uint32_t* floatInputBytes)
{
    if (param->inputCount < 1 || param->inputCount > NT_CNN_MAX_INPUTS)
        return NT_CNN_ERR_INPUT_COUNT;
    if (param->batchCount < 1)
        return NT_CNN_ERR_BATCH_COUNT;
    uint64_t total = 0;
    for (uint32_t i = 0; i < param->inputCount; ++i) {
        const uint32_t* s = param->inputShape[i];
        if (s[0] < 1 || s[1] < 1 || s[2] < 1 || s[3] < 1)
            return NT_CNN_ERR_INPUT_SHAPE;
        if (param->inputType[i] == NT_CNN_DT_F32) {
            // The first factor is widened so that the product is formed in 64 bits and can be
            // compared with kMaxBytes before it is narrowed.
            const uint64_t bytes = uint64_t{s[0]} * s[1] * s[2] * s[3] * 4;
            if (bytes > kMaxBytes)
                return NT_CNN_ERR_INPUT_SHAPE;
            // Each float input starts on a 32-byte boundary in the shared buffer: a 1x3x10x10
            // input takes 1200 bytes and is counted as 1216.
            total += (bytes + 31) & ~uint64_t{31};
            if (total > kMaxBytes)
                return NT_CNN_ERR_INPUT_SHAPE;
        }
    }
    *floatInputBytes = static_cast<uint32_t>(total);
    return NT_CNN_OK;
}

void descrambleOnce(NT_CNN_MODEL_BLOB* blob)
{
    // The flag guards a change made in place in the caller's blob; without it a second sizing call
    // would transform the region again. checkBlobLayout must have passed first, since it ensures
    // that endOffset lies beyond netOffset.
    if (blob->netScrambled != 1)
        return;
    auto* bytes = reinterpret_cast<uint8_t*>(blob);
    nt_cnn_scramble_region(bytes + blob->netOffset, blob->endOffset - blob->netOffset);
    blob->netScrambled = 0;
}

// Expects a blob that passed checkBlobLayout and is already descrambled. Besides filling query it
// writes to the configuration record inside the blob, so sizing and creation both alter the blob
// here.
int32_t queryNet(const NT_CNN_CREATE_PARAM* param, NetQuery& query)
{
    const NT_CNN_MODEL_BLOB* blob = blobOf(param);
    const uint8_t* net = netOf(param);
    if (vendor_ais_cal_size(net, &query.s1, &query.s2, &query.s3) != 0)
        return NT_CNN_ERR_HW_CAL_SIZE;
    if (query.s1 == 0 || query.s2 == 0 || query.s3 == 0)
        return NT_CNN_ERR_HW_NET_LAYOUT;
    // Both model parts must lie inside the net section.
    if (uint64_t{query.s1} + query.s2 > blob->endOffset - NT_CNN_HW_NET_START)
        return NT_CNN_ERR_HW_NET_LAYOUT;

    const auto* model = static_cast<const uint32_t*>(param->model);
    if (model == nullptr || model[kModelOutputInfoWord] == 0)
        return NT_CNN_ERR_NULL;
    // The model record holds the table's address as a 32-bit word; the table itself stays in the
    // caller's buffer, and creation copies it later.
    query.outputTable =
        reinterpret_cast<VENDOR_AIS_OUTPUT_LAYER_INFO*>(static_cast<uintptr_t>(model[kModelOutputInfoWord]));
    uint32_t count = 0;
    vendor_ais_get_output_layer_info(net, query.outputTable, &count);
    // The instance keeps at most 32 records, and the post-process record counts in 16 bits.
    if (count > NT_CNN_HW_MAX_OUTPUT_LAYERS)
        return NT_CNN_ERR_HW_OUTPUT_LAYERS;
    NT_CNN_POSTPROC_CFG* cfg = cfgOf(param);
    cfg->outputLayerCount = static_cast<uint16_t>(count);
    cfg->outputTable = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(query.outputTable));
    query.outputCount = count;

    uint64_t outputBytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const VENDOR_AIS_OUTPUT_LAYER_INFO& o = query.outputTable[i];
        if (o.width == 0 || o.height == 0 || o.channels == 0 || o.batch == 0)
            return NT_CNN_ERR_HW_OUTPUT_LAYERS;
        // Outputs are counted as 4-byte floats over all layers: a layer of batch 1, 10 channels
        // and 1x1 adds 40 bytes.
        outputBytes += 4ull * o.batch * o.channels * o.height * o.width;
    }
    query.extraBytes = 0;
    if (cfg->mode != 0) {
        if (count == 0)
            return NT_CNN_ERR_HW_OUTPUT_LAYERS;
        const VENDOR_AIS_OUTPUT_LAYER_INFO& first = query.outputTable[0];
        // A non-zero mode replaces the sum by maxOutputCount records shaped like the first layer,
        // so 100 records of 6x1x1 need 2400 bytes. This is why an empty table is refused just
        // above.
        outputBytes = 4ull * cfg->maxOutputCount * first.channels * first.height * first.width;
        query.extraBytes = cfg->extraBufferSize;
    }
    if (outputBytes > kMaxBytes || query.extraBytes > kMaxBytes)
        return NT_CNN_ERR_HW_OUTPUT_LAYERS;
    query.outputBytes = static_cast<uint32_t>(outputBytes);
    return NT_CNN_OK;
}

} // namespace nt_cnn_hw
