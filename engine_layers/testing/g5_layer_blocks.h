// Kit helpers of the layers with exact arithmetic: their parameter blocks as the model
// carries them (word vectors for a CALL section) and EAST maps.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "custnn_east.h"
#include "custnn_fixed_layers.h"

namespace g5kit {

template <typename Block>
std::vector<uint32_t> wordsOf(const Block& block)
{
    std::vector<uint32_t> words(sizeof(Block) / 4);
    std::memcpy(words.data(), &block, sizeof(Block));
    return words;
}

inline void setShape(NT_ACNN_BLOB& b, uint32_t n, uint32_t c, uint32_t h, uint32_t w)
{
    const uint32_t shape[4] = {n, c, h, w};
    std::memcpy(b.shape, shape, sizeof shape);
}

// The 256-byte EastOutput block: maps of h x w positions (5 RBOX or 8 QUAD geometry channels,
// C score channels), room for maxBoxes records, scratch bytes; scores stored with scoreShift.
inline CUSTNN_EAST_OUT_PROTO_PARAM eastBlock(int32_t method, uint32_t scoreChannels, uint32_t h, uint32_t w,
                                             uint32_t maxBoxes, uint32_t scratch, int32_t scoreShift = 10)
{
    CUSTNN_EAST_OUT_PROTO_PARAM p{};
    p.nmsThreshold = 0.3f;
    p.scoreThreshold = 0.5f;
    p.stride = 4;
    p.nmsMethod = method;
    p.scoreShift = scoreShift;
    setShape(p.geo, 1, method == 0 || method == 1 ? 5 : 8, h, w);
    setShape(p.score, 1, scoreChannels, h, w);
    setShape(p.output, 1, scoreChannels == 1 ? 9 : 10, maxBoxes, 1);
    setShape(p.scratch, scratch, 1, 1, 1);
    return p;
}

// A geometry map with one position's channels set (row-major positions, channel planes).
inline std::vector<int16_t> eastGeometry(uint32_t channels, uint32_t h, uint32_t w, uint32_t row, uint32_t col,
                                         const std::vector<int16_t>& values)
{
    std::vector<int16_t> map(channels * h * w, 0);
    for (uint32_t ch = 0; ch < channels && ch < values.size(); ++ch)
        map[(ch * h + row) * w + col] = values[ch];
    return map;
}

// The 188-byte LayerNorm block over an n x c x h x w input.
inline CUSTNN_LAYERNORM_PARAM layerNormBlock(float epsilon, int32_t outShift, uint32_t n, uint32_t c, uint32_t h,
                                             uint32_t w, uint32_t scratch)
{
    CUSTNN_LAYERNORM_PARAM p{};
    p.epsilon = epsilon;
    p.outShift = outShift;
    setShape(p.input, n, c, h, w);
    setShape(p.output, n, c, h, w);
    setShape(p.scratch, scratch, 1, 1, 1);
    return p;
}

// NeighborEltwise words: 16-bit signed in and out, planes of count elements, group 2.
inline std::vector<uint32_t> neighborBlock(uint32_t count, uint32_t planes, int32_t inShift = 0, int32_t outShift = 0)
{
    std::vector<uint32_t> p(CUSTNN_NB_PARAM_WORDS, 0);
    p[CUSTNN_NB_IN_FORMAT] = 2;
    p[CUSTNN_NB_OUT_FORMAT] = 2;
    p[CUSTNN_NB_DIM0] = count;
    p[CUSTNN_NB_DIM0 + 1] = 1;
    p[CUSTNN_NB_DIM0 + 2] = 1;
    p[CUSTNN_NB_PLANES] = planes;
    p[CUSTNN_NB_GROUP] = 2;
    p[CUSTNN_NB_IN_SHIFT] = static_cast<uint32_t>(inShift);
    p[CUSTNN_NB_OUT_SHIFT] = static_cast<uint32_t>(outShift);
    return p;
}

// TanH words: items and the two fraction shifts.
inline std::vector<uint32_t> tanhBlock(uint32_t items, uint32_t inShift, uint32_t outShift)
{
    std::vector<uint32_t> p(CUSTNN_TANH_PARAM_WORDS, 0);
    p[CUSTNN_TANH_ITEMS] = items;
    p[CUSTNN_TANH_IN_SHIFT] = inShift;
    p[CUSTNN_TANH_OUT_SHIFT] = outShift;
    return p;
}

} // namespace g5kit
