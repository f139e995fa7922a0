// The catalogue's record table: for each of the 45 layer types the length of its run-time
// parameter record and where consumers find its output descriptor. The DSP firmware reads the
// records at these offsets.
#pragma once

#include <cstdint>

namespace vez::layers {

struct LayerRecordRule {
    uint32_t type;
    uint16_t recordBytes;
    uint16_t outputAt; // output descriptor of slot 0
    uint8_t slots;     // output slots 64 bytes apart (POOL, SLICE)
    bool is3d;         // 96-byte descriptors
};

inline constexpr LayerRecordRule kLayerRecords[] = {
    {0, 404, 244, 1, false},      // CONV
    {1, 324, 244, 1, false},      // CONVCLS
    {50, 548, 444, 1, true},      // CONV_3D
    {100, 644, 112, 2, false},    // POOL
    {150, 256, 156, 1, true},     // POOL_3D
    {200, 380, 296, 1, false},    // FC
    {250, 536, 416, 1, true},     // FC_3D
    {300, 292, 196, 1, false},    // SOFTMAX
    {400, 368, 100, 1, false},    // BN
    {500, 756, 608, 1, false},    // ELTWISE
    {600, 248, 140, 1, false},    // SUBMEAN
    {650, 344, 204, 1, true},     // SUBMEAN_3D
    {700, 1012, 444, 1, false},   // PROPOSAL
    {800, 224, 144, 1, false},    // ROIPOOL
    {900, 304, 224, 1, false},    // FRCOUT
    {1000, 628, 520, 1, false},   // CONCAT
    {1050, 916, 776, 1, true},    // CONCAT_3D
    {1100, 208, 64, 1, false},    // FEAT_RESHAPE
    {1101, 148, 64, 1, false},    // RESHAPE
    {1102, 176, 64, 1, false},    // PERMUTE
    {1200, 448, 268, 1, false},   // YLOUT
    {1201, 1168, 192, 1, false},  // YLQUADRA
    {1202, 796, 708, 1, false},   // YLPROPOSAL
    {1203, 528, 348, 1, false},   // YLPARKOUT
    {1204, 1076, 864, 1, false},  // YLOUTLAND
    {1205, 632, 256, 1, false},   // RPN_ATTRIBUTE_PROPOSAL
    {1300, 160, 80, 1, false},    // NORMALIZE
    {1400, 240, 168, 1, false},   // CROP
    {1600, 2516, 204, 32, false}, // SLICE
    {1700, 664, 584, 1, false},   // UPSAMPLE
    {1800, 132, 68, 1, false},    // KPN_PROPOSAL
    {1900, 352, 272, 1, false},   // KPN_FRCOUT
    {2000, 224, 144, 1, false},   // ROIALIGN
    {2100, 180, 100, 1, false},   // FC_OUTPUT
    {2200, 396, 316, 1, false},   // DW_CONV
    {2300, 776, 64, 1, false},    // ATTENTION
    {2400, 456, 384, 1, false},   // DECONV
    {2500, 592, 528, 1, false},   // NMS
    {2501, 664, 512, 1, false},   // NMS_ATTRIBUTE
    {2600, 160, 80, 1, false},    // SIGMOID
    {2700, 256, 128, 1, false},   // SCALE
    {2800, 496, 192, 1, false},   // ELTBN
    {2900, 148, 64, 1, false},    // RELU_NONE
    {3000, 220, 64, 1, false},    // STN
    {3100, 196, 64, 1, false},    // PRELU
};

constexpr const LayerRecordRule* findRecordRule(uint32_t type)
{
    for (const LayerRecordRule& rule : kLayerRecords) {
        if (rule.type == type)
            return &rule;
    }
    return nullptr;
}

constexpr bool outputsFitTheirRecords()
{
    for (const LayerRecordRule& rule : kLayerRecords) {
        if (rule.outputAt + rule.slots * (rule.is3d ? 96u : 64u) > rule.recordBytes)
            return false;
    }
    return true;
}

static_assert(sizeof kLayerRecords / sizeof kLayerRecords[0] == 45, "the catalogue has 45 layer types");
static_assert(outputsFitTheirRecords(), "every output descriptor lies inside its record");

} // namespace vez::layers
