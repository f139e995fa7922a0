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

struct InputSpec {
    uint32_t format = SNN1_FMT_PLANAR_U8;
    uint32_t width = 32;
    uint32_t height = 32;
    uint32_t channels = 3;
    int32_t fracBits = 0;
};

struct OutputSpec {
    uint16_t width = 1;
    uint16_t height = 1;
    uint16_t channels = 1;
    uint16_t number = 1;
    uint32_t dataType = SNN1_DT_S16;
    int32_t shift = 0;
    float scale = 1.0f;
};

// Deliberate faults of a hardware blob.
enum class HwFault {
    None,
    NetStart, // net section word (204) not 768
    ShortEnd, // end offset (208) short of the two model parts
};

struct HwModelSpec {
    std::string tag = kTagNt9852xC;
    std::string name = "kit-model";
    std::vector<InputSpec> inputs{InputSpec{}};
    std::vector<OutputSpec> outputs{OutputSpec{}}; // one output layer each
    uint32_t part1Bytes = 0;   // 0: the smallest multiple of 16 that holds the tables
    uint32_t part2Bytes = 64;  // constants
    uint32_t workBytes = 4096; // s3 (at least what the outputs need)
    uint32_t layerWords = 12;
    uint32_t a4 = 16;
    bool scrambled = true;     // word 216 = 1 and the net section scrambled
    uint32_t diffBytes = 0;    // diff-model area after the end offset
    // Post-process configuration record.
    uint16_t mode = 0;
    uint16_t maxOutputCount = 0;
    uint32_t extraBufferBytes = 0;
    HwFault fault = HwFault::None;
};

// The SNN1 compiled network alone (parts 1 and 2, plain).
std::vector<uint8_t> buildSnn1(const HwModelSpec& spec);
// The whole hardware blob.
std::vector<uint8_t> buildHwModel(const HwModelSpec& spec);
// Writes bytes to a file; false on failure.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace modelkit
