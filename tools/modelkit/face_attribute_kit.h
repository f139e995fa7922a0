// Model kit: the "Bio06" section of the face attribute library. A builder of its private data
// (label and value head counts, aligned size and reference points, the three sets with their
// head tables, the expression remap and age-stage parameters) and the kit's attribute network
// for the real engine: the aligned face's 32 x 32 grey centre, its mean m, two class scores
// m - 128 (class 1, bright) and 128 - m (class 0, dark) for the eighth label head, and 100
// bins k x m x 100 / 256 - k^2 / 2, peaked at k = m x 100 / 256, for the value head.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dfr_attribute.h"
#include "face_kit.h"
#include "modelkit.h"

namespace modelkit {

struct AttributeHead {
    uint32_t count = 2; // classes or bins
    float mass = 0.5f;
    int32_t net = 0; // -1: not available
    uint32_t blob = 0;
    uint32_t function = 2; // 0 expression remap, 1 age stages, other none
    std::array<uint32_t, 21> params{};
};

struct AttributeSet {
    uint32_t nets = 1;
    uint32_t enabled = 1;
    std::vector<AttributeHead> heads; // label heads first, then value heads (at most nine)
};

struct AttributePrivate {
    uint32_t labels = 8, values = 1;
    uint32_t alignedWidth = 48, alignedHeight = 48;
    uint32_t refCount = 3;
    float ref[3][2] = {{16.0f, 18.0f}, {32.0f, 18.0f}, {24.0f, 34.0f}};
    std::array<AttributeSet, 3> sets; // balance, accuracy, speed
};

std::vector<uint8_t> attributePrivate(const AttributePrivate& p);
// Offset of word w of head k of set `set` inside the private data.
uint32_t attributeHeadAt(uint32_t set, uint32_t k, uint32_t w = 0);

// Post-processing heads: the expression remap by `table`, age stages with inclusive bounds.
AttributeHead remapHead(uint32_t classes, const std::vector<uint32_t>& table, int32_t net, uint32_t blob);
AttributeHead ageHead(uint32_t bins, float mass, const std::vector<uint32_t>& bounds, int32_t net, uint32_t blob);

constexpr uint32_t kAttributeNetSize = 32;
HwModelRecipe attributeNetRecipe();
// The whole model file: one "Bio06" section ("Bio06_00") with the kit network in the balance
// set (the other sets disabled): label heads 0..6 not available, head 7 the brightness class,
// the value head with age stages at bins 19, 39, 59 and 99.
std::vector<uint8_t> faceAttributeModel();
// Writes the Attribute file under FOLDER; empty on success, else what failed.
std::string writeAttributeModels(const std::string& folder);

} // namespace modelkit
