// Model kit: the face feature library's "Feature" section ("ResNet", one net per patch). A
// patch net takes a u8 planar patch of its record's input size and means it to one value m per
// face (GRID_MEAN). Its feature tells patches apart by m: a first AFFINE layer turns m into 256
// saturated steps (step j is +32767 when m >= j, else -32767), a second gives feature value k
// the sign of the sum of featureSign(k, j) over the window m - kFeatureWindow < j <= m (every
// value +-32767). Patches whose means are kFeatureWindow or more apart get unrelated sign
// patterns (their features are near orthogonal), patches of the same mean the same feature. A
// second output of two channels carries the face score m / 250 (and (250 - m) / 250) for the
// no-face test. A net built for a batch of B faces (2..4) has B INPUT layers stacked by its
// GRID_MEAN: the engine feeds a batched call layer by layer, so it runs 2..B faces; a net of
// batch 1 runs one face.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "face_feature.h"
#include "face_kit.h"
#include "modelkit.h"

namespace modelkit {

// The header the face feature library service accepts: "FR500005", words 1 and 0.
inline void featureHeader(uint8_t header[16])
{
    const uint32_t words[2] = {1, 0};
    std::memcpy(header, "FR500005", 8);
    std::memcpy(header + 8, words, sizeof words);
}

// A private block of `patches` patch records (32 x 32 net inputs, crops inside the aligned
// face), header "FR500005" of 16 bytes, no-face threshold 0.5 and norm 0.25.
inline DFR_FEATURE_PRIVATE featurePrivate(uint32_t patches)
{
    DFR_FEATURE_PRIVATE p{};
    p.checkedPatches = patches;
    p.headerLen = DFR_FEATURE_HEADER_BYTES;
    featureHeader(p.header);
    p.noFaceThreshold = 0.5f;
    p.noFaceNorm = 0.25f;
    // Whole face, eyes, left and right half (width, height, centre x, centre y).
    const uint32_t crops[4][4] = {{128, 160, 79, 95}, {96, 48, 79, 90}, {64, 96, 56, 110}, {64, 96, 102, 110}};
    for (uint32_t i = 0; i < DFR_FEATURE_MAX_PATCHES; ++i) {
        const uint32_t* c = crops[i % 4];
        p.patch[i] = {c[0], c[1], 32, 32, c[2], c[3], DFR_FEATURE_PATCH_DIM, 0, 1.0f};
    }
    return p;
}

inline std::vector<uint8_t> featurePrivateBytes(const DFR_FEATURE_PRIVATE& p, uint32_t extra = 0)
{
    std::vector<uint8_t> bytes(sizeof p + extra, 0);
    std::memcpy(bytes.data(), &p, sizeof p);
    return bytes;
}

constexpr float kFeatureScoreScale = 1.0f / 250.0f;

// The window of patch means a feature value sums over: odd, so that no sum is 0.
constexpr uint32_t kFeatureWindow = 9;

// The sign feature value k gives step j of the patch mean: +1 or -1, fixed and well mixed.
inline int32_t featureSign(uint32_t k, uint32_t j)
{
    uint32_t h = k * 0x9E3779B1u ^ (j + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return (h & 1u) != 0 ? 1 : -1;
}

HwModelRecipe featurePatchRecipe(uint32_t width, uint32_t height, uint32_t batch = 1);
// The model file: one "Feature" section of `nets` patch nets for batch `batch` over the
// private block `p` (featurePrivate(nets) when not given).
std::vector<uint8_t> faceFeatureModel(uint32_t nets = 4, uint32_t batch = 1);
std::vector<uint8_t> faceFeatureModel(uint32_t nets, uint32_t batch, const DFR_FEATURE_PRIVATE& p);

} // namespace modelkit
