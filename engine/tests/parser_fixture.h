// Test support for the model parser: a kit blob with the parser records of its input, and the
// three passes run over caller memory, as the platform layer runs them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "modelkit.h"
#include "nt_cnn_model.h"
#include "nt_cnn_model_parser.h"
#include "nt_memory.h"

namespace parsertest {

// Takes a model blob through the parser's calls in order and keeps their outputs and codes
// together. parse gets a first estimate, makes a dry run in scratch memory of the estimated size,
// then builds in areas of the dry run's sizes, stopping at the first failure before the final
// call. The result owns the blob, both areas and the state, and its accessors find their way
// through the model built in the persistent area.
inline uint32_t word(const void* base, uint32_t offset)
{
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, 4);
    return v;
}

// 128-byte aligned zeroed memory.
struct Area {
    std::vector<uint8_t> storage;
    uint8_t* base = nullptr;
    uint32_t size = 0;
    explicit Area(uint32_t bytes, uint32_t skew = 0) : storage(bytes + 256 + skew, 0), size(bytes)
    {
        auto at = reinterpret_cast<uintptr_t>(storage.data());
        // Rounds up to a multiple of 128, then adds skew, which shifts base off that alignment:
        // 0x1001 becomes 0x1080 with no skew. Rounding moves at most 127 bytes, so the 256 spare
        // bytes plus skew keep base + size inside storage.
        base = reinterpret_cast<uint8_t*>(((at + 127) & ~uintptr_t{127}) + skew);
    }
};

// A code of 0 can also mean that its call was not reached, so read the codes in order. persistent
// and work are null until the dry run succeeds, and model, layer and params need persistent.
struct Parsed {
    std::vector<uint8_t> blob;
    NT_CNN_PARSER_PARAM param{};
    NT_CNN_PARSER_ROI roi{};
    NT_CNN_MEM_PARAM v2{}, dry{};
    int32_t v2Code = 0, dryCode = 0, buildCode = 0, runCode = 0;
    std::unique_ptr<Area> persistent, work;
    std::vector<uint8_t> state = std::vector<uint8_t>(sizeof(NT_CNN_BATCH_STATE) + 8, 0);

    NT_CNN_MODEL* model() { return reinterpret_cast<NT_CNN_MODEL*>(persistent->base); }
    NT_CNN_BATCH_STATE* batchState() { return reinterpret_cast<NT_CNN_BATCH_STATE*>(state.data()); }
    NT_CNN_LAYER* layer(uint32_t i)
    {
        // Records have no fixed stride: each is its fixed part plus its own paramBytes, so
        // reaching record i means reading those before it. i must be below the number of layers
        // built.
        auto* p = persistent->base + NT_CNN_MODEL_HEADER_BYTES;
        for (uint32_t k = 0; k < i; ++k)
            p += NT_CNN_LAYER_FIXED_BYTES + reinterpret_cast<NT_CNN_LAYER*>(p)->paramBytes;
        return reinterpret_cast<NT_CNN_LAYER*>(p);
    }
    uint8_t* params(uint32_t i) { return reinterpret_cast<uint8_t*>(layer(i)) + NT_CNN_LAYER_FIXED_BYTES; }
};

inline void recordsFor(Parsed& p, const uint32_t input[4])
{
    for (int i = 0; i < 4; ++i)
        p.param.shape[i] = p.param.shapeAgain[i] = input[i];
    // The region spans the whole input, with input[3] ahead of input[2]: {1, 3, 38, 50} gives {0,
    // 0, 50, 38}.
    p.roi = {0, 0, static_cast<int32_t>(input[3]), static_cast<int32_t>(input[2])};
}

// Sizes with both estimates, then builds in exactly the dry run's sizes (or the given ones).
inline Parsed parse(std::vector<uint8_t> blob, const uint32_t input[4], uint32_t n = 1, uint32_t batches = 1,
                    uint32_t workSkew = 0)
{
    Parsed p;
    p.blob = std::move(blob);
    recordsFor(p, input);
    p.v2Code = NT_CNN_MODEL_PARSER_GetMemSize_v2(&p.param, &p.roi, p.blob.data(), n, batches, &p.v2);
    if (p.v2Code != 0)
        return p;
    Area scratch(p.v2.entry[1].size);
    NT_MEMORY_ARENA arena;
    NT_CNN_InitBuf(&arena, scratch.base, scratch.base + scratch.size, scratch.base, 128);
    p.dryCode = NT_CNN_MODEL_PARSER_GetMemSize(&p.param, &p.roi, p.blob.data(), n, batches, &arena, &p.dry);
    if (p.dryCode != 0)
        return p;
    p.persistent = std::make_unique<Area>(p.dry.entry[0].size);
    p.work = std::make_unique<Area>(p.dry.entry[1].size, workSkew);
    NT_CNN_MEM_PARAM areas{};
    areas.entry[0] = {p.persistent->size, 128, 1, p.persistent->base};
    areas.entry[1] = {p.work->size, 128, 0, p.work->base};
    p.buildCode = NT_CNN_MODEL_PARSER_ConfigPlatParam(&p.param, &p.roi, p.blob.data(), &areas, batches, 0, 1, nullptr);
    if (p.buildCode != 0)
        return p;
    p.runCode = NT_CNN_MODEL_PARSER_GetModelParam(p.blob.data(), p.persistent->base, batches, 0, p.state.data());
    return p;
}

inline Parsed parseKit(char which, uint32_t n = 1, uint32_t batches = 1)
{
    modelkit::KitNetwork net = modelkit::kitNetwork(which);
    return parse(modelkit::buildDspModel(net.recipe), net.input, n, batches);
}

} // namespace parsertest
