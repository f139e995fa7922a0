// Test support for the layer catalogue: builds a plain (unscrambled) kit blob from stored
// layers and converts its layers one by one into a model header in a buffer, as the parser does.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "modelkit.h"
#include "nt_cnn_layers.h"
#include "stored_params.h"

namespace layertest {

inline uint32_t word(const void* base, uint32_t offset)
{
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, 4);
    return v;
}

// A layer recipe in one line.
inline modelkit::StoredLayerRecipe layer(uint32_t type, uint32_t id, std::vector<uint32_t> inputs,
                                         const modelkit::StoredParams& params, std::vector<uint32_t> slots = {})
{
    modelkit::StoredLayerRecipe r;
    r.name = "layer" + std::to_string(id);
    r.type = type;
    r.id = id;
    r.inputIds = std::move(inputs);
    r.inputOutputs = std::move(slots);
    r.params = params.bytes();
    return r;
}

// A network input of n x c x h x w S8 data and the region covering it.
struct NetInput {
    uint32_t words[16] = {};
    int32_t region[4] = {};
    NetInput(uint32_t n, uint32_t c, uint32_t h, uint32_t w, uint32_t dataType = 0)
    {
        const uint32_t dims[4] = {n, c, h, w};
        for (int i = 0; i < 4; ++i)
            words[i] = words[4 + i] = dims[i];
        words[8] = dataType;
        words[9] = 1;
        region[2] = static_cast<int32_t>(w);
        region[3] = static_cast<int32_t>(h);
    }
};

// The converted network: blob, model buffer, and the code of the first failing layer.
struct Net {
    std::vector<uint8_t> blob;
    std::vector<uint8_t> model = std::vector<uint8_t>(NT_CNN_MODEL_HEADER_BYTES + 300 * 6000, 0);
    int32_t code = 0;
    uint32_t converted = 0; // layers converted without error
    std::vector<uint32_t> recordBytes;
    std::vector<size_t> offsets; // record offsets in model

    NT_CNN_MODEL* header() { return reinterpret_cast<NT_CNN_MODEL*>(model.data()); }
    NT_CNN_LAYER* at(size_t i) { return reinterpret_cast<NT_CNN_LAYER*>(model.data() + offsets.at(i)); }
    uint8_t* params(size_t i) { return reinterpret_cast<uint8_t*>(at(i)) + NT_CNN_LAYER_FIXED_BYTES; }
    uint32_t param(size_t i, uint32_t offset) { return word(params(i), offset); }
    // n, c, h, w of the descriptor at offset in layer i's parameters.
    std::vector<uint32_t> shape(size_t i, uint32_t offset)
    {
        return {param(i, offset), param(i, offset + 4), param(i, offset + 8), param(i, offset + 12)};
    }
    uint32_t dataStart() const { return word(blob.data(), 196); }
    uint32_t dataEnd() const { return word(blob.data(), 204); }
};

// Builds the blob and converts every stored layer in order, stopping at the first error.
inline Net convert(std::vector<modelkit::StoredLayerRecipe> layers, const NetInput& input, bool link = true,
                   uint32_t dataBytes = 4096)
{
    if (link)
        modelkit::linkConsumers(layers);
    modelkit::DspModelRecipe recipe;
    recipe.layers = std::move(layers);
    recipe.scrambled = false;
    recipe.dataBytes = dataBytes;
    Net net;
    net.blob = modelkit::buildDspModel(recipe);
    const uint32_t section = word(net.blob.data(), 204);
    const uint32_t count = word(net.blob.data(), section);
    size_t stored = section + 64;
    size_t place = NT_CNN_MODEL_HEADER_BYTES;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t bytes = 0;
        net.offsets.push_back(place);
        net.code = parser_convert_layer(input.words, input.region, net.blob.data() + stored, net.model.data() + place,
                                        net.blob.data(), net.header(), &bytes);
        if (net.code != 0)
            break;
        ++net.converted;
        net.recordBytes.push_back(bytes);
        place += bytes;
        stored += 512 + word(net.blob.data(), static_cast<uint32_t>(stored) + 72);
    }
    return net;
}

// A 2D descriptor spec in one line.
inline modelkit::BlobSpec spec(uint32_t n, uint32_t c, uint32_t h, uint32_t w, uint32_t dataType = 0,
                               uint32_t dataOffset = 0)
{
    modelkit::BlobSpec b;
    b.n = n, b.c = c, b.h = h, b.w = w, b.dataType = dataType, b.dataOffset = dataOffset;
    return b;
}

// The network input stage: a SUBMEAN (id 0) over the whole input with a 1-channel mean.
inline modelkit::StoredLayerRecipe inputStage(uint32_t id = 0, uint32_t precision = 8)
{
    return layer(
        600, id, {},
        modelkit::StoredParams(600).set("precision", static_cast<int32_t>(precision)).blob("mean", spec(1, 1, 1, 1)));
}

} // namespace layertest
