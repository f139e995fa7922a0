// Lookups over the converted layers of a model: a layer by id, and where a layer's output
// descriptor lies inside its parameters.
#include <cstddef>

#include "nt_cnn_layers.h"

namespace {

struct OutRule {
    uint32_t type;
    uint16_t offset;
    uint8_t slots; // output slots 64 bytes apart
};

// Offsets of the output descriptor (slot 0) for every type the catalogue knows.
constexpr OutRule kOutRules[] = {
    {0, 244, 1},    {1, 244, 1},    {50, 444, 1},   {700, 444, 1},  {100, 112, 2},  {150, 156, 1},
    {200, 296, 1},  {250, 416, 1},  {300, 196, 1},  {400, 100, 1},  {2100, 100, 1}, {500, 608, 1},
    {600, 140, 1},  {650, 204, 1},  {800, 144, 1},  {2000, 144, 1}, {900, 224, 1},  {1000, 520, 1},
    {1050, 776, 1}, {1100, 64, 1},  {1101, 64, 1},  {1102, 64, 1},  {2300, 64, 1},  {2900, 64, 1},
    {3000, 64, 1},  {3100, 64, 1},  {1200, 268, 1}, {1201, 192, 1}, {2800, 192, 1}, {1202, 708, 1},
    {1203, 348, 1}, {1204, 864, 1}, {1205, 256, 1}, {1300, 80, 1},  {2600, 80, 1},  {1400, 168, 1},
    {1600, 204, 32}, {1700, 584, 1}, {1800, 68, 1}, {1900, 272, 1}, {2200, 316, 1}, {2400, 384, 1},
    {2500, 528, 1}, {2501, 512, 1}, {2700, 128, 1},
};

} // namespace

extern "C" int32_t parser_out_blob_offset(uint32_t type, uint32_t slot)
{
    for (const OutRule& rule : kOutRules) {
        if (rule.type != type)
            continue;
        if (rule.slots == 1)
            return rule.offset; // single-output types ignore the slot
        if (slot >= rule.slots)
            return -1;
        return static_cast<int32_t>(rule.offset + 64u * slot);
    }
    return -1;
}

extern "C" NT_CNN_LAYER* parser_find_layer(NT_CNN_MODEL* model, uint32_t id, uint32_t* index, int32_t* code)
{
    if (model != nullptr) {
        auto* record = reinterpret_cast<uint8_t*>(model) + NT_CNN_MODEL_HEADER_BYTES;
        for (uint32_t i = 0; i < model->layerCount && i < NT_CNN_MAX_LAYERS; ++i) {
            auto* layer = reinterpret_cast<NT_CNN_LAYER*>(record);
            if (layer->id == id) {
                if (index != nullptr)
                    *index = i;
                return layer;
            }
            record += NT_CNN_LAYER_FIXED_BYTES + layer->paramBytes;
        }
    }
    if (code != nullptr)
        *code = NT_CNN_ERR_LAYER_ID;
    return nullptr;
}

extern "C" uint8_t* parser_layer_out_blob(NT_CNN_MODEL* model, uint32_t id, uint32_t slot, int32_t* code)
{
    NT_CNN_LAYER* layer = parser_find_layer(model, id, nullptr, code);
    if (layer == nullptr)
        return nullptr;
    const int32_t offset = parser_out_blob_offset(layer->type, slot);
    if (offset < 0) {
        if (code != nullptr)
            *code = NT_CNN_ERR_OUTPUT_RULE;
        return nullptr;
    }
    return reinterpret_cast<uint8_t*>(layer) + NT_CNN_LAYER_FIXED_BYTES + offset;
}
