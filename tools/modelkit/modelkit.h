// Model kit: builds engine model blobs for tests and writes them to files. Hardware blobs
// carry an SNN1 compiled network for the vendor_ai stand-in behind the engine's blob header
// and post-process configuration record, scrambled as the model packer does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "snn1_format.h"

namespace modelkit {

extern const char* const kTagNt9852xC; // "VZA_NT_CNN_HW_9852x_C"
extern const char* const kTagN1C0;     // "VZA_N1_CNN_HW_C0_____"

struct InputRecipe {
    uint32_t format = SNN1_FMT_PLANAR_U8;
    uint32_t width = 32;
    uint32_t height = 32;
    uint32_t channels = 3;
    int32_t fracBits = 0;
    uint32_t layers = 1;                       // INPUT layers it feeds (one per batch item of a batched input)
    bool carried = false;                      // its INPUT layers keep the image in the working buffer (s16 planar)
    uint32_t diffPlacement = SNN1_DIFF_RESIZE; // how a diff model runs a smaller picture
};

struct OutputRecipe {
    uint16_t width = 1;
    uint16_t height = 1;
    uint16_t channels = 1;
    uint16_t number = 1;
    uint32_t dataType = SNN1_DT_S16;
    int32_t shift = 0;
    float scale = 1.0f;
};

// A link to one output of a layer, by layer number (the INPUT layers come first, input by
// input; the recipe's layers follow in order).
struct LinkRecipe {
    uint32_t layer = 0;
    uint32_t output = 0;
};

// One layer after the input layers: a CONST layer (its part is its output's bytes) or a
// custom CPU layer (CALL: its part from callPart).
struct LayerRecipe {
    uint32_t kind = SNN1_KIND_CONST;
    std::string typeName = "Const";
    std::vector<LinkRecipe> inputs;
    std::vector<OutputRecipe> outputs{OutputRecipe{}};
    uint32_t outputFlags = 0; // bit k: output k is a network output
    std::vector<uint8_t> part;
    uint32_t tempSize = 0; // CALL: CPU temporary bytes
};

// The parameter section of a custom CPU layer as the layer context carries it: type hash,
// k skipped words, offset v, input and output quantisation areas (each written as its length
// word and that length rounded down to 8 bytes of pairs), 4 spare bytes, v gap bytes, then
// the layer's parameter words.
struct CallSection {
    int32_t hash = 0;
    std::vector<uint32_t> skipped;
    uint32_t gap = 0;
    std::vector<int32_t> inQuant; // multiplier, shift, ...
    int64_t inQuantLength = -1;   // the length word; -1: 4 x inQuant words
    std::vector<int32_t> outQuant;
    int64_t outQuantLength = -1;
    std::vector<uint32_t> params;
};

// A CALL layer's part: the engine kind word, then the section.
std::vector<uint8_t> callPart(const CallSection& section, uint32_t engine = 3);
// An AFFINE layer's part: the rounding shift, then per output channel its bias followed by
// one weight per input channel.
std::vector<uint8_t> affinePart(int32_t shift, const std::vector<std::vector<int32_t>>& rows);
// Bytes of a CONST layer from 16-bit values / floats.
std::vector<uint8_t> constPart(const std::vector<int16_t>& values);
std::vector<uint8_t> constPart(const std::vector<float>& values);

// Deliberate faults of a hardware blob.
enum class HwFault {
    None,
    NetStart, // net section word (204) not 768
    ShortEnd, // end offset (208) short of the two model parts
};

struct HwModelRecipe {
    std::string tag = kTagNt9852xC;
    std::string name = "kit-model";
    std::vector<InputRecipe> inputs{InputRecipe{}};
    std::vector<OutputRecipe> outputs{OutputRecipe{}}; // one output layer each
    std::vector<LayerRecipe> layers;                   // when given: these layers in place of `outputs`
    uint32_t part1Bytes = 0;                           // 0: the smallest multiple of 16 that holds the tables
    uint32_t part2Bytes = 64;                          // constants
    uint32_t workBytes = 4096;                         // s3 (at least what the outputs need)
    uint32_t layerWords = 12;
    uint32_t a4 = 16;
    bool scrambled = true;  // word 216 = 1 and the net section scrambled
    uint32_t diffBytes = 0; // diff-model area after the end offset
    // Post-process configuration record.
    uint16_t mode = 0;
    uint16_t maxOutputCount = 0;
    uint16_t classAgnostic = 0;
    uint16_t keepTopK = 0;
    float iouThreshold = 0.0f;
    uint32_t extraBufferBytes = 0;
    HwFault fault = HwFault::None;
};

// One stored layer of a DSP-path net section: the 512-byte header and its parameter bytes.
struct StoredLayerRecipe {
    std::string name = "layer";
    uint32_t type = 0;
    uint32_t id = 0;
    std::vector<uint32_t> inputIds;      // producing layer ids
    std::vector<uint32_t> inputOutputs;  // which output of each producer (0 when shorter)
    uint32_t netOutput = 0;              // header word at 416
    std::vector<uint8_t> params;         // the variable part
    std::vector<uint32_t> consumerIds;   // header +148 (see linkConsumers)
    std::vector<uint32_t> consumerSlots; // header +276: the input slot each consumer reads through
    uint32_t ownBuffer = 1;              // header +404
    uint32_t inPlace = 0;                // header +408
    uint32_t merge = 0;                  // header +412
};

// Fills every layer's consumer lists from the other layers' inputs, in layer order.
void linkConsumers(std::vector<StoredLayerRecipe>& layers);

// Deliberate faults of a DSP-path blob.
enum class DspFault {
    None,
    LayerCountHigh,   // section header counts one layer more than stored
    LayerCountLow,    // one layer fewer
    LayerPastSection, // the last layer's variable part reaches past the section
    OffsetsPastBlob,  // end offset (208) beyond the blob's bytes
};

struct DspModelRecipe {
    std::string tag = "VZA_DSP_CNN_C6";
    std::string name = "kit-dsp-model";
    uint32_t info1 = 0x11;
    uint32_t info2 = 0x22;
    uint32_t dataBytes = 256; // data region (constants)
    uint32_t depthWord = 1;   // word 252
    std::vector<StoredLayerRecipe> layers = {
        {"data", 2300, 0, {}, {}, 0, std::vector<uint8_t>(16, 0), {}, {}, 1, 0, 0},
        {"conv1", 0, 1, {0}, {0}, 1, std::vector<uint8_t>(64, 0), {}, {}, 1, 0, 0},
    };
    bool scrambled = true; // 216 = 1, 220 = 0 and both regions scrambled
    DspFault fault = DspFault::None;
};

// Offsets of a DSP-path blob the kit lays out.
constexpr uint32_t kDspDataOffset = 256;

// The whole DSP-path blob, checksum at 192 over the net section as stored.
std::vector<uint8_t> buildDspModel(const DspModelRecipe& recipe);
// The checksum of the net section [offset at 204, offset at 208) of a blob.
uint32_t netChecksum(const std::vector<uint8_t>& blob);

// The canonical DSP-path networks, unscrambled layers with consumers linked:
//   'a' SUBMEAN, CONV 3x3, POOL, two CONV 1x1 writing straight into a merged CONCAT, FC, SOFTMAX
//   'b' SUBMEAN, CONV, YLOUT over both
//   'c' SUBMEAN, two CONVs (S8 scores and deltas), PROPOSAL
// with the network input each expects (n, c, h, w). Throws for another letter.
struct KitNetwork {
    DspModelRecipe recipe;
    uint32_t input[4];
};
KitNetwork kitNetwork(char which);
// Data-region offset and geometry of network a's FC weights (m blocks of z x y x x bytes).
constexpr uint32_t kKitFcWeightOffset = 1024;
constexpr uint32_t kKitFcOutputs = 10, kKitFcChannels = 16, kKitFcHeight = 8, kKitFcWidth = 8;

// The SNN1 compiled network alone (parts 1 and 2, plain).
std::vector<uint8_t> buildSnn1(const HwModelRecipe& recipe);
// The whole hardware blob.
std::vector<uint8_t> buildHwModel(const HwModelRecipe& recipe);
// Writes bytes to a file; false on failure.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace modelkit
