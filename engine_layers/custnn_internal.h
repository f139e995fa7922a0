// What the modules of the CPU layers share inside the library: the diagnostic line, the
// checked walk of a layer context and the output sizes of the NMS post layers.
#pragma once

#include <cstdint>
#include <string_view>

#include "custnn.h"

namespace custnn {

// The type hash of a name (custnn_layer_type_hash), usable in tables.
constexpr int32_t typeHash(std::string_view name)
{
    uint32_t h = 0;
    for (char ch : name)
        h = h * 31u + static_cast<unsigned char>(ch);
    return static_cast<int32_t>(h);
}

// Prints "File: <path>, Line: <line>: <text>" with the module's compiled source path,
// "../../../../HARDCORE_CUST/src/<module>.cpp".
void report(const char* module, int line, const char* text);

// A layer context read with every offset checked against its length word.
struct LayerView {
    CUSTNN_LAYER_CTX_HEAD head{};
    CUSTNN_BUF* inBufs = nullptr;
    CUSTNN_BUF* outBufs = nullptr;
    CUSTNN_BLOB_INFO* inInfos = nullptr;
    CUSTNN_BLOB_INFO* outInfos = nullptr;
    int32_t hash = 0;
    uint32_t* inQuant = nullptr; // quantisation words; inQuantWords of them lie inside the context
    uint32_t inQuantWords = 0;
    uint32_t* outQuant = nullptr;
    uint32_t outQuantWords = 0;
    uint32_t* params = nullptr; // the parameter block; paramWords of it inside the context
    uint32_t paramWords = 0;
};

// Walks the context; false with the reason when a count or a length leads outside it.
bool walkLayer(void* layer, LayerView& view, const char** why);

// Parameter words from params to the end of the context it lies in; 0 when params is not
// inside the layer context.
uint32_t paramWordsIn(const void* layer, const uint32_t* params);

// Floats the NMS post layers write at most for this record.
uint64_t nmsOutputFloats(const CUSTNN_NMS_PARAM& param);
uint64_t rboxNmsOutputFloats(const CUSTNN_NMS_PARAM& param);

template <typename T>
T* at(uint32_t address)
{
    return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}

inline uint32_t addressOf(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

} // namespace custnn
