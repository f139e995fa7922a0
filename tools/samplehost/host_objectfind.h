// The object detection plugin (analysis type 66) as the host meets it: the model-parameter
// block its loading wants, the configuration block every picture for it carries, pictures
// handed over as NV12 in platform memory, and what its 7,040-byte result record says.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ai_api.h"
#include "ai_frcnn_records.h"
#include "host_jpeg.h"

namespace samplehost {

inline constexpr uint32_t kObjectfindType = AI_VCA_PIC_FRCNN;

// The model-parameter block of AI_loadModule: first word 4 (ten classification slots).
void* objectfindModelBlock();

// The configuration block of a detection request for picture `number` (host word A).
AI_FRCNN_PROC_CONFIG detectionConfig(uint32_t number);

// The parameter record of a picture with a detection request, as this host sends it: it names
// the analysis types listed (type 66 with the configuration block of the request; the
// decode-only types get no entry) and carries the picture's number as private data. The record
// points at the block: it is neither copied nor moved.
struct DetectionRequest {
    DetectionRequest(const AI_INPUT_DATA_PACKET& packet, uint32_t number, std::span<const uint32_t> types);
    DetectionRequest(const DetectionRequest&) = delete;
    DetectionRequest& operator=(const DetectionRequest&) = delete;

    AI_FRCNN_PROC_CONFIG config;
    AI_INPUT_DATA_PARAM param{};
};

struct FoundObject {
    float x, y, w, h;   // fractions of the analysed frame
    int32_t confidence; // thousandths
};

struct ObjectfindResult {
    bool classification = false;
    uint32_t hostWord = 0;          // A of a detection (the picture number), D of a classification
    uint32_t width = 0, height = 0; // the analysed frame
    std::vector<FoundObject> humans;
    std::vector<FoundObject> vehicles;
    uint32_t classId = 0; // classification: the best class and its score
    uint32_t score = 0;
    std::span<const uint8_t> jpeg; // the result picture, valid while the callback runs
};

// What a result record says; empty when it is shorter than a record. The JPEG (its length at
// 6724, its bytes right after the record) is taken only when it lies within resultLen.
std::optional<ObjectfindResult> readObjectfindResult(const void* result, uint32_t resultLen);

// Sends a picture the host decoded itself as a YUV picture (NV12 in platform memory, which the
// plugin copies before AI_inputData returns) with a detection request for type 66 and its
// number in the record's private data, as sendPicture does; refusals are tried again as long as
// results keep coming, until a spell of patience passes without one.
int32_t sendYuvPicture(void* handle, const Nv12Picture& picture, uint32_t number, std::span<const uint32_t> types,
                       std::chrono::milliseconds patience = std::chrono::seconds(10));

// The same for a JPEG picture handed over as it is: the service decodes it (its frame then
// comes to the plugin as the picture decoder wrote it) and the request travels with it.
int32_t sendJpegForDetection(void* handle, std::span<const uint8_t> jpeg, uint32_t number,
                             std::span<const uint32_t> types,
                             std::chrono::milliseconds patience = std::chrono::seconds(10));

} // namespace samplehost
