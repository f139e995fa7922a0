// What comes back from the service: one JSON line per result on the host's output, decoded
// pictures kept as JPEG files on request, and counts the host waits on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "ai_api.h"
#include "host_capture.h"
#include "host_feature.h"
#include "host_face.h"
#include "host_objectfind.h"
#include "host_picture_class.h"
#include "host_scene.h"

namespace samplehost {

struct Result {
    enum class Kind { Frame, End, Error, Analysis };
    Kind kind;
    uint32_t type;      // the analysis type whose user function got it
    uint32_t index;     // 1, 2, ... per type
    uint32_t frame;     // frame number (pictures: the number the host gave the picture)
    uint32_t timeStamp; // milliseconds
    uint32_t width;
    uint32_t height;
    uint32_t rectWidth; // where the picture lies in the frame (from its top left corner)
    uint32_t rectHeight;
    bool streamStart;
    uint32_t retValue;
    uint32_t callBackType;
    uint32_t size;                            // analysis results: bytes of the result record
    std::string file;                         // kept picture
    std::optional<ObjectfindResult> objects;  // a result of the detection plugin (its JPEG not kept)
    std::optional<SceneResult> scene;         // a tracking result of the scene plugin
    std::optional<FeatureResult> feature;     // a picture's feature and its comparison
    std::optional<FaceResult> faces;          // a result of the recognition plugin (types 10 and 11)
    std::optional<PictureClass> pictureClass; // a classified target of a picture (type 29)
    std::optional<CaptureResult> capture;     // a result of the capture plugin (type 3; its JPEGs not kept)
    std::string cropFile;                     // kept face crop of a snapshot
    bool quiet = false;                       // kept for counting, without an index or a line
};

std::string toJson(const Result& r);

// A JSON string: quotes and backslashes escaped, control characters as \u escapes.
std::string quoted(const std::string& s);

// A code as the host prints it: hexadecimal, with the framework's name for it when it has one
// ("0x5000087 AI_DECODE_ERR_NO_RESOURCE").
std::string codeText(uint32_t code);
// The framework's name of a code, empty when it has none.
std::string codeName(uint32_t code);

class ResultSink {
public:
    static ResultSink& instance();

    // Where the JSON lines go (null: nowhere), and which pictures are kept where.
    void configure(FILE* out, std::string keepDir, uint32_t keepEvery);
    // Also hands every JSON line (and the type of the result) to listener, outside the lock.
    // Whether the capture plugin's targets results get lines (else they are only counted).
    void showCaptureTargets(bool show);
    // Results of the type are kept for counting, without lines.
    void countOnly(uint32_t type);
    void setLineListener(std::function<void(uint32_t type, const std::string& line)> listener);
    void clear();

    // The result function registered for every type; its user data is the type.
    static void callback(AI_RESULT_BACK_INFO* info);

    std::vector<Result> results() const;
    // Waits until done() holds for the results so far, or the time is up (false).
    bool waitUntil(const std::function<bool(const std::vector<Result>&)>& done, std::chrono::milliseconds limit);

private:
    // The end line of face capture, once its end and the snapshots it caused have come.
    void endCaptureWhenDone();
    // Numbers a decoded picture and writes it as a JPEG file when it is one to keep.
    void keepPicture(Result& r, const DSP_VCA_PROC_BUF& frame);
    // Numbers an analysis result and writes the JPEG that came with it when it is one to keep.
    void keepResultJpeg(Result& r, std::span<const uint8_t> jpeg);
    // Tells a final snapshot by the targets before it, and keeps a snapshot's pictures.
    void noteCapture(Result& r);
    // The number of a picture of this type and where to keep it (empty: not kept).
    std::string numberPicture(Result& r);
    void push(Result r);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Result> results_;
    std::map<uint32_t, uint32_t> perType_;
    FILE* out_ = nullptr;
    std::string keepDir_;
    uint32_t keepEvery_ = 1;
    std::function<void(uint32_t, const std::string&)> listener_;
    bool showCaptureTargets_ = false;
    std::set<uint32_t> countedOnly_;
    CaptureTracks captureTracks_;
    bool captureEnded_ = false;
};

// The analysis results of `type` so far, in the order they came.
std::vector<Result> analysisResults(uint32_t type);
// Waits until `count` analysis results of `type` have come, or the time is up (false).
bool waitForAnalysisResults(uint32_t type, size_t count, std::chrono::milliseconds limit);

} // namespace samplehost
