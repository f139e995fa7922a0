// What comes back from the service: one JSON line per result on the host's output, decoded
// pictures kept as JPEG files on request, and counts the host waits on.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ai_api.h"
#include "host_capture.h"
#include "host_codes.h"
#include "host_feature.h"
#include "host_face.h"
#include "host_objectfind.h"
#include "host_picture_class.h"
#include "host_scene.h"

namespace samplehost {

struct Result {
    enum class Kind { Frame, End, Error, Analysis };
    static constexpr size_t kKinds = 4;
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
    bool quiet = false;                       // counted, without an index or a line
    bool pictureNumbered = false;             // an error that names its picture: frame is its number
};

std::string toJson(const Result& r);

// A JSON string: quotes and backslashes escaped, control characters as \u escapes.
std::string quoted(const std::string& s);

// What the sink has counted of the results so far (those counted quietly too): what the
// host's waits, its progress lines and its closing report ask.
class ResultCounts {
public:
    void add(const Result& r);

    // Every result.
    size_t total() const { return total_; }
    // Error notices of every type.
    size_t errors() const { return errors_; }
    size_t count(uint32_t type, Result::Kind kind) const;
    // Analysis results of the type whose code is 0.
    size_t succeeded(uint32_t type) const;
    // The frames the type analysed: its analysis results other than the end (an error notice,
    // such as a part of the stream the decoder refused, is no frame); a capture frame is
    // reported by its targets results, twice when it has no live face; the scene plugin's alarms
    // released at the end are results of the end, not of a frame.
    size_t analysed(uint32_t type) const;
    // The frames the service decoded of a stream (type 41's, counted whether or not its lines
    // are shown): what a run's progress tells, whatever number of results each frame gives.
    size_t frames() const;

private:
    struct OfType {
        std::array<size_t, Result::kKinds> kinds{};
        size_t succeeded = 0;
        size_t analysed = 0;
        std::optional<std::pair<uint32_t, uint32_t>> captureFrame; // number and time stamp
    };
    std::map<uint32_t, OfType> types_;
    size_t total_ = 0;
    size_t errors_ = 0;
};

class ResultSink {
public:
    // keep() of this keeps the results of every type.
    static constexpr uint32_t kEveryType = UINT32_MAX;

    static ResultSink& instance();

    // Where the JSON lines go (null: nowhere), and which pictures are kept where.
    void configure(FILE* out, std::string keepDir, uint32_t keepEvery);
    // Whether the capture plugin's targets results get lines (else they are only counted).
    void showCaptureTargets(bool show);
    // Results of the type are counted, without lines or kept pictures.
    void countOnly(uint32_t type);
    // Also hands every JSON line (and the type and kind of the result) to listener, outside the
    // lock.
    void setLineListener(std::function<void(uint32_t type, Result::Kind kind, const std::string& line)> listener);
    // From now on the results of the type are kept until they are taken; the sink keeps no
    // other result, only counts.
    void keep(uint32_t type);
    // Back to a sink that has seen nothing and keeps, counts only and shows nothing (where the
    // lines and pictures go and the line listener stay).
    void clear();
    // The results from now on belong to the next stream, however the one before ended (a stream
    // whose channel was closed before its end gives no end): each type's lines are numbered
    // from 1 again and face capture's tracks start afresh.
    void beginStream();

    // The result function registered for every type; its user data is the type.
    static void callback(AI_RESULT_BACK_INFO* info);
    // A picture the host refused itself before the service saw it (one it cannot decode): the
    // error line of the type, naming the picture and the code, as for a picture the service
    // refuses.
    void refusedPicture(uint32_t type, uint32_t number, uint32_t code);

    ResultCounts counts() const;
    // The counts so far, and no line printed from now on (until configure() says where lines go
    // again): nothing printed is missing from the counts.
    ResultCounts endLines();
    // The results kept so far and not taken, in the order they came.
    std::vector<Result> kept() const;
    // Waits for the first kept result of the type and takes it out; nothing when the time is up.
    std::optional<Result> take(uint32_t type, std::chrono::milliseconds limit);
    // The same for the first analysis result of the type (callback type 1): the type's other
    // results kept before it (status reports, error lines) are taken out and passed over.
    std::optional<Result> takeResult(uint32_t type, std::chrono::milliseconds limit);
    // Waits until done() holds for the counts so far, or the time is up (false).
    bool waitUntil(const std::function<bool(const ResultCounts&)>& done, std::chrono::milliseconds limit);

private:
    // A type's stream so far: its results have numbers 1, 2, ... (line index) from the stream's
    // start; files are numbered on through the whole run, so that a later stream keeps the
    // pictures of an earlier one.
    struct Stream {
        uint32_t numbered = 0; // results numbered in the run
        uint32_t start = 0;    // of them before this stream
        bool ended = false;    // its end was reported
    };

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
    // The stream of the result's type that the result belongs to (under the lock).
    Stream& streamOf(const Result& r);
    void push(Result r);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    ResultCounts counts_;
    std::deque<Result> kept_;
    std::set<uint32_t> keptTypes_;
    std::map<uint32_t, Stream> streams_;
    FILE* out_ = nullptr;
    std::string keepDir_;
    uint32_t keepEvery_ = 1;
    std::function<void(uint32_t, Result::Kind, const std::string&)> listener_;
    bool showCaptureTargets_ = false;
    std::set<uint32_t> countedOnly_;
    CaptureTracks captureTracks_;
    bool captureEnded_ = false;
};

// The end of a run: close() closes its channel, whose last results come as it closes and get
// their lines; then the number of the run's results, every one printed among them, and no line
// after it.
size_t closeRun(const std::function<void()>& close);

} // namespace samplehost
