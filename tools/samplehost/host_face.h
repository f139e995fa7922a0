// The recognition plugin as the host meets it: pictures for face analysis (type 10), handed over
// as NV12 with a 948-byte processing request, and the face feature library (type 11), into
// which the host enrols the first face of a picture (set-config 14) and against which it probes
// the faces it finds (a data-type-5 input).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host_feed.h"
#include "host_jpeg.h"
#include "host_platform_picture.h"

namespace samplehost {

inline constexpr uint32_t kFacePictureType = 10;
inline constexpr uint32_t kFaceLibraryType = 11;
// The library the host enrols into and probes.
inline constexpr char kFaceLibrary[] = "samplehost";
// What a picture asks for: detection, feature, attributes and quality with the verdict.
inline constexpr uint32_t kFaceProcType = 0x35;

struct FoundFace {
    float x, y, w, h; // fractions of the picture
    float confidence;
    uint32_t featureLen;
    uint32_t verdict; // 0 not evaluated, 3 first pass, 2 second pass, 1 failed
};

struct FaceEntry {
    std::string faceId;
    uint32_t position; // 1 for the best
    float score;
};

struct FaceResult {
    bool library = false; // a face feature library result (type 11)
    uint32_t status = 0;
    uint32_t number = 0; // the picture number the host gave (its private data)
    std::vector<FoundFace> faces;
    std::vector<uint8_t> feature; // of the first face
    std::vector<FaceEntry> top;   // the first library's best entries
};

// What a result record of type 10 or 11 says; nothing for a record shorter than its kind.
std::optional<FaceResult> readFaceResult(uint32_t type, const void* result, uint32_t len);
// Its JSON members: ,"status":..,"faces":[..] or ,"status":..,"top":[..]
std::string faceJson(const FaceResult& f);

// The creation record of the face feature library's channel (the library limits the host
// needs); the record stays valid for the program's life.
const void* faceLibraryCreateParam();
uint32_t faceLibraryCreateParamLen();

// The face identifier a picture is enrolled under: its file stem.
std::string faceIdOf(const std::string& path);

bool isFaceType(uint32_t type);

// The recognition run: each enrolment picture's first face goes into the library under the
// picture's stem; every other picture is analysed (type 10) and, when the channel has type 11,
// its first face is probed against the library. Pictures are numbered from 1 in that order. A
// picture refused (by the host's decoder, by AI_inputData for good, or by the plugin) is passed
// over, its line telling why (of type 10), and the run goes on. Results go through the result
// sink; each step waits for its result up to `limit`.
PictureRun runFaceRecognition(void* handle, const std::vector<InputFile>& enrol, const std::vector<InputFile>& probes,
                              bool probeLibrary, std::chrono::milliseconds limit);

} // namespace samplehost
