// Lookups over the converted layers of a model: a layer by id, and where a layer's output
// descriptor lies inside its parameters.
#include <cstddef>

#include "../layers/layer_table.h"
#include "nt_cnn_layers.h"

using vez::layers::findRecordRule;

// Finds layers by walking the records packed behind the model header, and turns a type and slot
// into an offset within the parameters, from which the output descriptor's address follows. A
// negative offset or a null pointer means there is no match, and the optional code is written on
// failure only.
extern "C" int32_t parser_out_blob_offset(uint32_t type, uint32_t slot)
{
    const auto* rule = findRecordRule(type);
    if (rule == nullptr || (rule->slots > 1 && slot >= rule->slots))
        return -1;
    if (rule->slots == 1)
        return rule->outputAt; // single-output types ignore the slot
    // Slots lie 64 bytes apart, so slot 2 starts 128 bytes after outputAt.
    return static_cast<int32_t>(rule->outputAt + 64u * slot);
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
            // Each step relies on the paramBytes of the record just passed; one wrong value there
            // misplaces all later records.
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
