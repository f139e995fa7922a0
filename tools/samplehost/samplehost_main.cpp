// The sample host: plays the part of the host application on the recorder's AI processor.
// It does the host's pre-init, starts the service, loads the plugins of ./AI_lib, opens one
// channel, feeds a program stream or JPEG pictures as a recorder would, and prints every
// result as one JSON line on standard output (the service's own console output goes to
// standard error).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host_capture.h"
#include "host_codes.h"
#include "host_feature.h"
#include "host_face.h"
#include "host_feed.h"
#include "host_jpeg.h"
#include "host_models.h"
#include "host_objectfind.h"
#include "host_options.h"
#include "host_picture_class.h"
#include "host_remote.h"
#include "host_results.h"
#include "host_rtp_dump.h"
#include "host_stream_scan.h"
#include "host_service.h"
#include "host_service_log.h"
#include "host_wait.h"

using namespace samplehost;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitService = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoEnd = 3;
constexpr int kExitNoFrames = 4; // an input gave no decoded frame (or analysis result) at all

// How long a live feed offers a part of its stream that the input ring refuses.
constexpr auto kLivePatience = std::chrono::seconds(30);

// How often a run on a terminal tells how far it has come.
constexpr auto kProgressEvery = std::chrono::seconds(5);

// What is read of a program stream before it is fed: its first pack header, stream map and
// video packet lie well within.
constexpr size_t kStreamHeadBytes = size_t{4} << 20;

// The service's decode threads run for the life of the process: it ends without running
// static destructors under them.
[[noreturn]] void finish(int code)
{
    std::fflush(nullptr);
    std::_Exit(code);
}

[[noreturn]] void fail(int code, const std::string& message)
{
    std::fprintf(stderr, "samplehost: %s\n", message.c_str());
    finish(code);
}

// Standard output carries the JSON lines only: what the service prints goes to its log file
// (or standard error) from here on.
FILE* separateJsonOutput()
{
    std::fflush(stdout);
    const int json = ::dup(STDOUT_FILENO);
    if (json < 0)
        return stdout;
    (void)routeServicePrints();
    FILE* out = ::fdopen(json, "w");
    return out != nullptr ? out : stdout;
}

// A type of the channel that no loaded plugin serves, and why when the run folder tells. With
// its plugin and models in place on a CPU other than 0, the service refused it: only CPU 0 has
// the platform memory a plugin's models are loaded into.
[[noreturn]] void failUnserved(uint32_t type, bool noneLoaded, uint32_t cpuId)
{
    const std::string unserved = "no plugin loaded from ./AI_lib serves analysis type " + std::to_string(type) +
                                 (noneLoaded ? " (none was loaded)" : "");
    const std::string why = whyUnserved(type);
    if (why.empty() && cpuId != 0)
        fail(kExitService, unserved + ": on CPU " + std::to_string(cpuId) +
                               " the service has no platform memory for the plugins' models (CPU 0 has, with "
                               "./dsp/DSP1.bin)");
    fail(kExitUsage, unserved + (why.empty() ? "" : ": " + why));
}

bool isStream(InputKind kind)
{
    return kind == InputKind::ProgramStream || kind == InputKind::RtpDump;
}

uint64_t fileSize(const std::string& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

// Whether the head the host judged a file by is the whole file.
bool readWhole(const InputFile& file)
{
    return fileSize(file.path) <= file.bytes.size();
}

// How much of a file its head is, as the host's messages tell it.
std::string headSize(const InputFile& file)
{
    return std::to_string(file.bytes.size() >> 20) + " MiB";
}

// Where the host looked at a file it judged by its head: the whole file, or its head.
std::string lookedAt(const InputFile& file)
{
    return readWhole(file) ? file.path : "the first " + headSize(file) + " of " + file.path;
}

// What the host can tell of a stream that gave no frame while the service told no error: what
// its head lacks, else that the decoder found nothing in it.
std::string whyNoFrame(const InputFile& file, InputKind kind)
{
    if (kind == InputKind::ProgramStream) {
        const StreamScan scan = scanProgramStream(file.bytes);
        if (!scan.mapBeforeVideo)
            return "no program stream map in " + lookedAt(file) + ": the service decodes nothing before one";
        if (!scan.hasVideo)
            return "no video packet after the program stream map in " + lookedAt(file);
    }
    return "the service's decoder took nothing of the video of " + file.path +
           " and told no error (the service's log tells what it met)";
}

// The folder of kept pictures (-o), made when it is missing, and tried before the run: a
// probe file is made and removed in it (its mode bits do not tell: root writes anyway).
void makeOutDir(const HostOptions& opts)
{
    if (opts.outDir.empty())
        return;
    std::error_code ec;
    std::filesystem::create_directories(opts.outDir, ec);
    if (ec)
        fail(kExitUsage, "cannot make " + opts.outDir + ": " + ec.message());
    std::string probe = opts.outDir + "/.samplehost-probe-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        fail(kExitUsage, "cannot write " + opts.outDir + ": " + std::strerror(errno));
    ::close(fd);
    (void)::unlink(probe.c_str());
}

// The analysis types of a stream whose plugins pass the stream's end back through their chain
// (scene analysis and face capture).
std::vector<uint32_t> endReportingTypes(const HostOptions& opts, InputKind kind)
{
    return isStream(kind) ? endPassingTypes(opts.types) : std::vector<uint32_t>{};
}

// Frames the service decoded (type 41, counted) that a type's plugin did not analyse: it
// refused them. Told on standard error; the number of types that lost any.
size_t reportRefusedFrames(const std::vector<uint32_t>& types, bool live)
{
    const ResultCounts counts = ResultSink::instance().counts();
    const size_t decoded = counts.count(AI_VCA_DECODE_VIDEO, Result::Kind::Frame);
    size_t losing = 0;
    for (const uint32_t type : types) {
        const size_t analysed = counts.analysed(type);
        std::fprintf(stderr, "samplehost: type %u analysed %zu of the %zu frames the service decoded\n", type, analysed,
                     decoded);
        if (analysed < decoded) {
            std::fprintf(stderr, "samplehost: type %u: %zu frames gave no result (%s)\n", type, decoded - analysed,
                         live ? "live input: a busy plugin drops them" : "refused by the plugin, or lost on its way");
            ++losing;
        }
    }
    return losing;
}

// "type 43", "types 43 and 3".
std::string typesText(const std::vector<uint32_t>& types)
{
    std::string text = types.size() == 1 ? "type " : "types ";
    for (size_t i = 0; i < types.size(); ++i)
        text += (i == 0 ? "" : i + 1 == types.size() ? " and " : ", ") + std::to_string(types[i]);
    return text;
}

// Frames of the stream the service itself dropped on its decode road (its status, get-config
// 17), each named with its reason in the service log: told on standard error when there were
// any, so that no count above looks complete when it is not. Frames the decoder passed over
// at the lower rate an analysis asked for are no loss and not counted here. The channel has one
// decoder for all its types, which decodes at the rate its analysis types ask for: when type
// 41's lines are shown beside such types (rated), what it got of the stream is told too. The
// number dropped.
uint32_t reportDroppedFrames(void* handle, uint32_t type, const std::vector<uint32_t>& rated)
{
    DSP_VCA_STREAM_STATUS status{};
    if (const std::string failure = streamStatus(handle, type, status); !failure.empty()) {
        std::fprintf(stderr, "samplehost: %s\n", failure.c_str());
        return 0;
    }
    const DSP_VCA_STREAM_DECODE_STATUS& decode = status.decodeStatus;
    if (!rated.empty() && decode.vPassedOverFrames != 0)
        std::fprintf(stderr,
                     "samplehost: type 41 got the %u frames the service decoded: the channel's decoder decodes at "
                     "the rate %s for, and passed over %u frames of the stream (no loss)\n",
                     decode.vDecodeStreamFrames, (typesText(rated) + (rated.size() == 1 ? " asks" : " ask")).c_str(),
                     decode.vPassedOverFrames);
    const uint32_t dropped = decode.vDecErrCnt;
    if (dropped == 0)
        return 0;
    const std::string passedOver = decode.vPassedOverFrames == 0
                                       ? ""
                                       : ", and passed over " + std::to_string(decode.vPassedOverFrames) +
                                             " at the lower rate the analysis asked for";
    std::fprintf(stderr,
                 "samplehost: the service dropped %u of the %u frames it received (the service log tells why)%s\n",
                 dropped, decode.vRecvStreamFrames, passedOver.c_str());
    return dropped;
}

// Where the stream's first pack header lies in the file; what the host and the service will
// make of the stream is told on standard error at once. A stream the service decodes nothing
// of ends the run here.
size_t streamStart(const InputFile& file, const HostOptions& opts)
{
    const StreamScan scan = scanProgramStream(file.bytes);
    const size_t start = scan.firstPack.value_or(0);
    if (start != 0)
        std::fprintf(stderr, "samplehost: %s: the first pack header is at byte %zu; the bytes before it are skipped\n",
                     file.path.c_str(), start);
    if (scan.hasVideo && !scan.mapBeforeVideo)
        fail(kExitNoFrames, "no program stream map before the first video packet in " + file.path +
                                ": the service decodes nothing of such a stream (see the README)");
    if (!scan.mapBeforeVideo && readWhole(file))
        fail(kExitNoFrames, "no program stream map in " + file.path +
                                ": the service decodes nothing of a stream without one (see the README)");
    if (!opts.videoFormat && scan.videoStreamType)
        std::fprintf(stderr, "samplehost: video stream type 0x%x of the stream map\n", *scan.videoStreamType);
    // The service decodes a program stream by its map's stream type: a media head format
    // that names another codec changes nothing, which the user is told.
    if (opts.videoFormat && scan.videoStreamType && videoFormatOfStreamType(*scan.videoStreamType) != *opts.videoFormat)
        std::fprintf(stderr,
                     "samplehost: warning: -f %s, but the stream map names video stream type 0x%x (%s): the "
                     "service decodes the stream as its map says\n",
                     videoFormatName(*opts.videoFormat).c_str(), *scan.videoStreamType,
                     videoFormatName(videoFormatOfStreamType(*scan.videoStreamType)).c_str());
    return start;
}

// An RTP dump whose RTP/JPEG packets carry a Q the service does not read gives no frame: the
// run ends here, saying why.
void refuseUnreadRtpJpeg(const InputFile& file)
{
    const std::optional<uint8_t> q = unreadJpegQ(file.bytes);
    if (!q)
        return;
    fail(kExitNoFrames, file.path + ": RTP/JPEG with Q " + std::to_string(*q) +
                            (*q > 127 ? " (quantisation tables in the packets)" : "") +
                            ": the service reads RTP/JPEG with the standard tables only (Q 1 to 99) and decodes "
                            "nothing of it (see the README)");
}

// A dump whose packets tell no video format the host knows (MPEG-4 Part 2, as ffmpeg's RTP
// muxer sends it, looks like no H.264 or H.265 payload) is not guessed at: the user names it.
uint16_t rtpHeadFormat(const InputFile& file, const HostOptions& opts)
{
    if (opts.videoFormat)
        return *opts.videoFormat;
    const RtpDumpVideo video = judgeRtpDumpVideo(file.bytes);
    if (video.format)
        return *video.format;
    const std::string what =
        video.untoldType ? "its video packets (payload type " + std::to_string(*video.untoldType) + ")" +
                               (video.startCodes ? " begin with a start code, as MPEG-4 Part 2 and MPEG-2 video do"
                                                 : " are no H.264 or H.265 payload")
                         : "it holds no video packet among its first";
    fail(kExitUsage, file.path + ": the video format of the RTP dump is not told by its packets (" + what +
                         "): it is not read; give the format with -f (h264, h265, mpeg2, mpeg4, svac, mjpeg)");
}

uint16_t headFormat(const InputFile& file, const HostOptions& opts)
{
    if (opts.videoFormat)
        return *opts.videoFormat;
    const StreamScan scan = scanProgramStream(file.bytes);
    return scan.videoStreamType ? videoFormatOfStreamType(*scan.videoStreamType) : videoFormatOfStreamType(0x1B);
}

// -s asks for frames stretched to that size; the decoder makes them in multiples of 16.
void reportRoundedSize(const HostOptions& opts)
{
    if (opts.dstWidth == 0)
        return;
    const auto round16 = [](uint32_t v) { return (std::max<uint32_t>(v, 8) + 15u) & ~15u; };
    const uint32_t w = round16(std::max<uint32_t>(opts.dstWidth, 32));
    const uint32_t h = round16(opts.dstHeight);
    if (w != opts.dstWidth || h != opts.dstHeight)
        std::fprintf(
            stderr,
            "samplehost: -s %ux%u is used as %ux%u for stream frames (the decoder makes them in multiples of 16)\n",
            opts.dstWidth, opts.dstHeight, w, h);
}

// Whether a stream gave something: at least one decoded frame (or, without the decode-only
// type, one result).
bool streamGaveFrames(const HostOptions& opts)
{
    const ResultCounts counts = ResultSink::instance().counts();
    if (typeListed(opts.types, AI_VCA_DECODE_VIDEO))
        return counts.count(AI_VCA_DECODE_VIDEO, Result::Kind::Frame) != 0;
    return counts.total() != 0;
}

// How many of the pictures handed over as they are (types 40 and 66) gave no decoded frame
// (type 40) or no detection (type 66): the service refused them, each told by its line.
size_t refusedPictures(const std::vector<uint32_t>& types, size_t pictures)
{
    const ResultCounts counts = ResultSink::instance().counts();
    size_t good = pictures;
    if (typeListed(types, AI_VCA_DECODE_JPEG))
        good = std::min(good, counts.count(AI_VCA_DECODE_JPEG, Result::Kind::Frame));
    if (typeListed(types, kObjectfindType))
        good = std::min(good, counts.succeeded(kObjectfindType));
    return pictures - good;
}

// A line on standard error every few seconds while a long run goes on, when it is a terminal
// (a script that reads the output gets none): the frames decoded so far and how much input was
// read.
class ProgressLines {
public:
    ProgressLines(const FeedProgress& fed, uint64_t total) : fed_(fed), total_(total)
    {
        if (::isatty(STDERR_FILENO) == 1)
            thread_ = std::thread([this] { run(); });
    }
    ~ProgressLines()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        stopped_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    ProgressLines(const ProgressLines&) = delete;
    ProgressLines& operator=(const ProgressLines&) = delete;

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        while (!stopped_.wait_for(lock, kProgressEvery, [this] { return stop_; })) {
            const size_t frames = ResultSink::instance().counts().frames();
            constexpr double kMiB = 1024.0 * 1024.0;
            std::fprintf(stderr, "samplehost: %zu frames decoded so far, %.1f of %.1f MiB read\n", frames,
                         static_cast<double>(fed_.bytesRead.load()) / kMiB, static_cast<double>(total_) / kMiB);
        }
    }

    const FeedProgress& fed_;
    uint64_t total_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::thread thread_;
};

// One JPEG picture, handed over as it is: the service decodes it for the decoding type (40)
// and for object detection (type 66), which gets it with a detection request. The picture goes
// once: its decoding for detection gives type 40 its picture too. A picture the service refuses
// for good gets its error line at once for each type that would have had a line of it (and why
// on standard error), and the run goes on with the next; one it has no room for is offered
// again as patience says, and ends the run when it finds none.
void feedPicture(void* handle, const InputFile& file, uint32_t number, const std::vector<uint32_t>& types,
                 Patience patience)
{
    std::vector<uint32_t> codedTypes;
    for (const uint32_t type : types)
        if (type != kObjectfindType && type != kFeatureType && type != kPictureClassType)
            codedTypes.push_back(type);
    const auto refused = [&](int32_t ret, std::span<const uint32_t> lineTypes) {
        const auto code = static_cast<uint32_t>(ret);
        if (noRoom(code))
            fail(kExitService, "AI_inputData refused " + file.path + " (" + codeText(code) + ")");
        for (const uint32_t type : lineTypes)
            ResultSink::instance().refusedPicture(type, number, code);
        std::fprintf(stderr, "samplehost: %s: the picture was refused (%s)\n", file.path.c_str(),
                     codeText(code).c_str());
    };
    if (typeListed(types, kObjectfindType)) {
        const uint32_t only[] = {kObjectfindType};
        std::vector<uint32_t> lineTypes(std::begin(only), std::end(only));
        if (typeListed(codedTypes, AI_VCA_DECODE_JPEG))
            lineTypes.push_back(AI_VCA_DECODE_JPEG);
        if (const int32_t ret = sendJpegForDetection(handle, file.bytes, number, only, patience.limit); ret != 0)
            refused(ret, lineTypes);
        std::erase(codedTypes, AI_VCA_DECODE_JPEG);
    }
    if (codedTypes.empty())
        return;
    if (const int32_t ret = sendPicture(handle, file.bytes, number, codedTypes, patience); ret != 0)
        refused(ret, codedTypes);
}

// The targets of the pictures (-b): classified (type 29), then their features (type 13). How
// many pictures were handed over, and how many of them refused.
PictureRun runTargetPictures(void* handle, const std::vector<InputFile>& files, const HostOptions& opts, FILE* json)
{
    TargetPictures targets;
    if (const std::string failure = targets.load(files, opts.boxes); !failure.empty())
        fail(kExitService, failure);
    const std::chrono::milliseconds patience(opts.waitMs);
    PictureRun all;
    for (const uint32_t type : {kPictureClassType, kFeatureType}) {
        if (!typeListed(opts.types, type))
            continue;
        const PictureRun run = type == kPictureClassType ? runPictureClasses(handle, targets, patience)
                                                         : runFeaturePictures(handle, targets, json, patience);
        if (!run.failure.empty())
            fail(kExitService, "type " + std::to_string(type) + ": " + run.failure);
        all.refused += run.refused;
        all.pictures += run.pictures;
    }
    return all;
}

// Face recognition (types 10 and 11): JPEG pictures only, the enrolment pictures first, each
// step waiting for its result.
[[noreturn]] void runFaces(HostOptions& opts)
{
    for (const uint32_t type : opts.types)
        if (!isFaceType(type))
            fail(kExitUsage, "face recognition (types 10 and 11) takes no other type: type " + std::to_string(type));
    if (!typeListed(opts.types, kFacePictureType))
        fail(kExitUsage, "type 11 looks up the faces type 10 finds: give -t 10,11");
    if (!opts.enrol.empty() && !typeListed(opts.types, kFaceLibraryType))
        fail(kExitUsage, "-e enrols into the face library of type 11: give -t 10,11");
    std::vector<InputFile> enrol, probes;
    if (const std::string failure = readInputs(opts.enrol, enrol); !failure.empty())
        fail(kExitUsage, failure);
    if (const std::string failure = readInputs(opts.inputs, probes); !failure.empty())
        fail(kExitUsage, failure);
    for (const auto* group : {&enrol, &probes})
        for (const InputFile& f : *group)
            if (kindOf(f.bytes) != InputKind::Jpeg)
                fail(kExitUsage, "face recognition takes JPEG pictures: " + f.path + " is none");

    FILE* json = separateJsonOutput();
    ResultSink::instance().configure(json, {}, 1);
    std::vector<PluginFile> plugins;
    const uint32_t cpuId = chooseCpu(opts.cpuId);
    if (const std::string failure = startService(cpuId, plugins, opts.types); !failure.empty())
        fail(kExitService, failure);
    for (const PluginFile& p : plugins)
        std::fprintf(stderr, "samplehost: %s\n", loadedText(p).c_str());
    for (const uint32_t type : unservedTypes(opts.types, plugins))
        failUnserved(type, plugins.empty(), cpuId);
    void* handle = nullptr;
    if (const std::string failure = openChannel(opts.types, nullptr, &ResultSink::callback, &handle); !failure.empty())
        fail(kExitService, failure);
    const PictureRun run = runFaceRecognition(handle, enrol, probes, typeListed(opts.types, kFaceLibraryType),
                                              std::chrono::milliseconds(opts.waitMs));
    const size_t count = closeRun([&] { (void)AI_destroyHandle(handle); });
    std::fprintf(stderr, "samplehost: %zu results\n", count);
    const std::string& failure = run.failure;
    if (!failure.empty())
        fail(failure.starts_with("no face")                                                 ? kExitNoFrames
             : failure.starts_with("no result") || failure.starts_with("no library result") ? kExitNoEnd
                                                                                            : kExitService,
             failure);
    if (run.refused != 0)
        fail(kExitNoFrames, refusedPicturesText(run.refused, run.pictures));
    finish(kExitOk);
}

} // namespace

int main(int argc, char** argv)
{
    HostOptions opts;
    const std::string problem = parseOptions(std::vector<std::string>(argv + 1, argv + argc), opts);
    if (opts.help) {
        std::fputs(usageText().c_str(), stdout);
        finish(kExitOk);
    }
    if (!problem.empty())
        fail(kExitUsage, problem + " (samplehost -h for help)");
    if (opts.remote) {
        makeOutDir(opts);
        FILE* json = separateJsonOutput();
        ResultSink::instance().configure(json, opts.outDir, opts.keepEvery);
        finish(runRemote(opts));
    }
    if (!opts.enrol.empty() || std::any_of(opts.types.begin(), opts.types.end(), isFaceType))
        runFaces(opts);

    // A stream is judged by its head and read chunk by chunk as it is fed; pictures are
    // read whole.
    std::vector<InputFile> files;
    if (const std::string failure = readInputs(opts.inputs, files, kStreamHeadBytes); !failure.empty())
        fail(kExitUsage, failure);
    const InputKind kind = kindOf(files.front().bytes);
    for (const InputFile& f : files) {
        if (kindOf(f.bytes) == InputKind::Unknown)
            fail(kExitUsage, f.path + " is neither a program stream (no pack header found" +
                                 (readWhole(f) ? "" : " in its first " + headSize(f)) +
                                 "), an RTP dump nor a JPEG picture");
        if (kindOf(f.bytes) != kind || (isStream(kind) && files.size() > 1))
            fail(kExitUsage, "give one program stream or RTP dump, or JPEG pictures only");
    }
    if (isStream(kind) && typeListed(opts.types, kObjectfindType))
        fail(kExitUsage, "object detection (type 66) takes pictures, not a stream: give it JPEG pictures");
    if (isStream(kind) && typeListed(opts.types, kFeatureType))
        fail(kExitUsage, "picture features (type 13) take pictures, not a stream: give it JPEG pictures");
    if (isStream(kind) && typeListed(opts.types, kPictureClassType))
        fail(kExitUsage, "picture classification (type 29) takes pictures, not a stream: give it JPEG pictures");
    if (isStream(kind) && typeListed(opts.types, AI_VCA_DECODE_JPEG))
        fail(kExitUsage, "type 40 decodes pictures, not a stream: give a stream to type 41");
    if (kind == InputKind::Jpeg && typeListed(opts.types, AI_VCA_DECODE_VIDEO))
        fail(kExitUsage, "type 41 decodes streams, not pictures: give JPEG pictures to type 40");
    if (kind == InputKind::Jpeg && typeListed(opts.types, kCaptureType))
        fail(kExitUsage, "face capture (type 3) takes a stream, not pictures: give it a program stream");
    if (kind == InputKind::Jpeg && typeListed(opts.types, kSceneType))
        fail(kExitUsage, "scene analysis (type 43) takes a stream, not pictures: give it a program stream");
    if (kind == InputKind::Jpeg) {
        files.clear();
        if (const std::string failure = readInputs(opts.inputs, files); !failure.empty())
            fail(kExitUsage, failure);
    }
    if (opts.types.empty())
        opts.types.push_back(isStream(kind) ? AI_VCA_DECODE_VIDEO : AI_VCA_DECODE_JPEG);
    // A stream is judged before the service starts: one it would decode nothing of, or an RTP
    // dump whose format is not told, is refused at once.
    const bool rtp = kind == InputKind::RtpDump;
    size_t streamFrom = 0;
    uint16_t format = 0;
    if (isStream(kind)) {
        if (rtp)
            refuseUnreadRtpJpeg(files.front());
        streamFrom = rtp ? 0 : streamStart(files.front(), opts);
        format = rtp ? rtpHeadFormat(files.front(), opts) : headFormat(files.front(), opts);
    }
    makeOutDir(opts);

    FILE* json = separateJsonOutput();
    ResultSink::instance().configure(json, opts.outDir, opts.keepEvery);

    const uint32_t cpuId = chooseCpu(opts.cpuId);
    std::vector<PluginFile> plugins;
    if (const std::string failure = startService(cpuId, plugins, typesToLoad(opts.types)); !failure.empty())
        fail(kExitService, failure);
    for (const PluginFile& p : plugins)
        std::fprintf(stderr, "samplehost: %s\n", loadedText(p).c_str());
    for (const uint32_t type : unservedTypes(opts.types, plugins))
        failUnserved(type, plugins.empty(), cpuId);

    if (isStream(kind))
        reportRoundedSize(opts);
    const AI_DECODE_PARAM size = decodeSize(opts.dstWidth, opts.dstHeight);
    // The decoded frames of a stream that a plugin analyses are counted (type 41, first, so that
    // it gets every decoded frame before a plugin can refuse it), to tell what the plugin refused.
    const std::vector<uint32_t> ending = endReportingTypes(opts, kind);
    std::vector<uint32_t> channelTypes = opts.types;
    if (!ending.empty()) {
        if (!typeListed(opts.types, AI_VCA_DECODE_VIDEO))
            ResultSink::instance().countOnly(AI_VCA_DECODE_VIDEO);
        std::erase(channelTypes, AI_VCA_DECODE_VIDEO);
        channelTypes.insert(channelTypes.begin(), AI_VCA_DECODE_VIDEO);
    }
    void* handle = nullptr;
    if (const std::string failure =
            openChannel(channelTypes, opts.dstWidth != 0 ? &size : nullptr, &ResultSink::callback, &handle);
        !failure.empty())
        fail(kExitService, failure);
    // A file is no camera: its frames wait for the analysis instead of being dropped.
    if (!opts.live)
        for (const uint32_t type : ending)
            if (const std::string failure = waitForFreeNodes(handle, type); !failure.empty())
                fail(kExitService, failure);
    if (typeListed(opts.types, kCaptureType)) {
        ResultSink::instance().showCaptureTargets(opts.captureTargets);
        if (const int32_t ret = configureCapture(handle); ret != 0)
            fail(kExitService,
                 "setting the face capture parameters failed (" + codeText(static_cast<uint32_t>(ret)) + ")");
    }
    if (opts.line)
        if (const std::string failure = setSceneLine(handle, *opts.line); !failure.empty())
            fail(kExitService, failure);

    // An input the service's ring cannot take yet is offered again while the service works on
    // (results keep coming): a file waits for its analysis however long it takes. A live feed
    // gives up on a part of its stream after a fixed time.
    const Patience patience =
        opts.live ? Patience::inAll(kLivePatience) : Patience(std::chrono::milliseconds(opts.waitMs));
    FeedProgress fed;
    std::optional<ProgressLines> progress;
    std::string noFrameReason;
    PictureRun targetRun;
    if (isStream(kind)) {
        const std::string path = files.front().path;
        noFrameReason = whyNoFrame(files.front(), kind);
        files.clear();
        progress.emplace(fed, fileSize(path));
        ChunkSizes sizes(opts.chunkMin, opts.chunkMax, opts.seed);
        int32_t ret = sendMediaHead(handle, rtp ? rtpStreamHead(format) : programStreamHead(format));
        if (ret == 0)
            ret = rtp ? feedRtpFile(handle, path, sizes, patience, &fed)
                      : feedFile(handle, path, streamFrom, sizes, patience, &fed);
        if (ret == kUnreadable)
            fail(kExitService, "cannot read " + path + " again");
        if (fed.framingBreaks != 0)
            std::fprintf(stderr,
                         "samplehost: %s: the dump's framing broke %llu times (first at byte %llu: a length that "
                         "leads to no RTP packet): %llu bytes were skipped to the next record, none of them fed\n",
                         path.c_str(), static_cast<unsigned long long>(fed.framingBreaks.load()),
                         static_cast<unsigned long long>(fed.firstBreakAt.load()),
                         static_cast<unsigned long long>(fed.bytesSkipped.load()));
        if (ret == 0)
            ret = sendMediaEnd(handle);
        if (static_cast<uint32_t>(ret) == AI_DECODE_ERR_OVERFLOW)
            fail(kExitService, "AI_inputData refused the stream (" + codeText(static_cast<uint32_t>(ret)) +
                                   "): its input ring stayed full " +
                                   (opts.live ? "for " + std::to_string(kLivePatience.count()) + " s"
                                              : "with no result for " + std::to_string(opts.waitMs) + " ms"));
        if (ret != 0)
            fail(kExitService, "AI_inputData refused the stream (" + codeText(static_cast<uint32_t>(ret)) + ")");
    } else {
        for (uint32_t i = 0; i < files.size(); ++i)
            feedPicture(handle, files[i], i + 1, opts.types, patience);
        if (typeListed(opts.types, kPictureClassType) || typeListed(opts.types, kFeatureType))
            targetRun = runTargetPictures(handle, files, opts, json);
    }

    const bool ended = waitForTheEnd({opts.types, ending, isStream(kind), opts.live, files.size()},
                                     std::chrono::milliseconds(opts.waitMs));
    progress.reset();
    const size_t losing = reportRefusedFrames(ending, opts.live);
    const uint32_t dropped =
        isStream(kind)
            ? reportDroppedFrames(handle, channelTypes.front(),
                                  typeListed(opts.types, AI_VCA_DECODE_VIDEO) ? ending : std::vector<uint32_t>{})
            : 0;
    // A chain whose end did not come back may hold a frame the decoder waits to hand over, and
    // closing the channel would wait for it: such a run ends without closing it.
    const size_t count = closeRun([&] {
        if (ended || ending.empty() || opts.live)
            (void)AI_destroyHandle(handle);
    });
    std::fprintf(stderr, "samplehost: %zu results\n", count);
    if (!ended)
        fail(kExitNoEnd, ending.empty() || opts.live
                             ? "the last results did not come (no result for " + std::to_string(opts.waitMs) + " ms)"
                             : "the end of the stream did not come back from the analysis (no result for " +
                                   std::to_string(opts.waitMs) + " ms)");
    if (losing != 0 && !opts.live)
        fail(kExitNoEnd, "frames were refused by the analysis: their results are missing");
    if (isStream(kind) && !streamGaveFrames(opts)) {
        if (ResultSink::instance().counts().errors() != 0)
            fail(kExitNoFrames, "an input gave no decoded frame (the error lines above tell why)");
        // The frames the decoder took and gave out nothing for are told above as dropped.
        if (dropped != 0)
            fail(kExitNoFrames, "no decoded frame: the service dropped the frames it received, as told above");
        fail(kExitNoFrames, "no decoded frame: " + noFrameReason);
    }
    if (!isStream(kind)) {
        // Pictures handed over as they are, and those of the targets, refused.
        const bool whole = typeListed(opts.types, AI_VCA_DECODE_JPEG) || typeListed(opts.types, kObjectfindType);
        const size_t handed = targetRun.pictures + (whole ? files.size() : 0);
        const size_t refused = targetRun.refused + (whole ? refusedPictures(opts.types, files.size()) : 0);
        if (refused != 0)
            fail(kExitNoFrames, refusedPicturesText(refused, handed));
    }
    if (dropped != 0 && !opts.live)
        fail(kExitNoEnd, "the service dropped frames of the stream: their results are missing");
    finish(kExitOk);
}
