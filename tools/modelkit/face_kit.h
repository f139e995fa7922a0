// Model kit: face model files. A file is a header with a table of named sections; each section
// holds up to eight engine model blobs with their net configurations and its library's private
// block. The builder lays out any number of sections and reports where each field landed, so
// that a test can break one (an offset past the end, a count too high) and every face library
// reuses the same fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dfr_model_bin.h"
#include "dfr_records.h"

namespace modelkit {

struct FaceNet {
    std::vector<uint8_t> blob;
    DFR_NET_CONFIG config{};
    uint32_t modelWord0 = 0, modelWord3 = 0;
};

struct FaceSection {
    std::string name = "Detect";   // table entry name
    std::string module = "Detect"; // module name in the section head
    std::string version = "kit-face v1";
    std::string algorithm = "YOLO";
    std::vector<FaceNet> nets;
    std::vector<uint8_t> privateBlock;
};

// Where the builder put each section's fields (file offsets).
struct FaceSectionLayout {
    uint32_t entry = 0; // table entry
    uint32_t head = 0;  // section head
    std::vector<uint32_t> netDesc, blob, config;
    uint32_t privateBlock = 0;
};

struct FaceModelFile {
    std::vector<uint8_t> bytes;
    std::vector<FaceSectionLayout> layout;
};

FaceModelFile buildFaceModel(const std::vector<FaceSection>& sections);

// A net configuration of one 4-dimensional u8 input (format 6) of c x h x w and `outputs`
// outputs.
DFR_NET_CONFIG faceNetConfig(uint32_t channels, uint32_t height, uint32_t width, uint32_t outputs = 1);

// Little-endian word at `at` of a file.
void putU32(std::vector<uint8_t>& bytes, uint32_t at, uint32_t value);
uint32_t getU32(const std::vector<uint8_t>& bytes, uint32_t at);

// The private block of a detector section: the configuration's 100 bytes (and `extra` more).
std::vector<uint8_t> detectPrivate(const DFR_DETECT_CONFIG& config, uint32_t extra = 0);
// A detector configuration that passes the check of the recognition build (capture false) or
// of the capture build: confidence 0.5, no size filter, the whole picture at scale 1, every
// face kept (select type 3), pyramid 0.7 with NMS at 0.45.
DFR_DETECT_CONFIG faceDetectConfig(bool capture);

} // namespace modelkit
