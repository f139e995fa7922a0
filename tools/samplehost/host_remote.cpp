// Remote mode of the sample host. Frames of link channel 0 go to AI_inputData (offered again
// while the channel's ring is full) through the link channel (host_link_channel.h), which
// serves one remote host's stream at a time and drops what the channel holds for one that has
// gone; each result's JSON line is printed and sent back as the payload of a result frame;
// every second the task and function tables are copied into the status memory. The channel is
// set up as a local run on a file sets it up: the analysis of types 43 and 3 waits for free
// buffers instead of refusing frames, so that every frame of a stream is analysed and its end
// line comes, and each stream after the first gets a channel of its own; a picture goes to
// object detection (type 66) with the detection request a local run sends. Host commands 104
// and 105 on channel 0 claim and give back the link channel; the other host command handlers
// only log and acknowledge.
#include "host_remote.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ai_api.h"
#include "ai_connect.h"
#include "ai_decode.h"
#include "dsp_debug.h"
#include "host_capture.h"
#include "host_codes.h"
#include "host_feature.h"
#include "host_link_channel.h"
#include "host_objectfind.h"
#include "host_options.h"
#include "host_results.h"
#include "host_scene.h"
#include "host_service.h"
#include "host_wait.h"

namespace samplehost {
namespace {

constexpr uint32_t kLinkChannel = 0;
constexpr uint32_t kConnectDataMem = 1u << 20;
constexpr uint32_t kTaskStatusType = 16;
constexpr uint32_t kFuncStatusType = 15;
// How often the link channel is tended (a remote host that has gone), in steps of the second
// between copies of the status tables.
constexpr auto kTendEvery = std::chrono::milliseconds(100);
constexpr int kTendsPerSecond = 10;

std::atomic<bool> g_stop{false};
std::atomic<void*> g_handle{nullptr};
unsigned int g_connectChan = 0;
// Set before the connect plugin is: the lines each picture gets (the claim's answer says so).
uint32_t g_pictureLines = 0;
// Set before the connect plugin is: whether the channel's types take a stream, and pictures.
bool g_takesStreams = false;
bool g_takesPictures = false;
// A claim's param with this bit set asks for the link channel and says what the remote host
// sends (claim tokens leave it clear), and the answer when the channel's types take no input of
// that kind.
constexpr uint32_t kAskSaying = 0x80000000u;
constexpr uint32_t kFeedsStream = 1;
constexpr uint32_t kFeedsPictures = 2;
constexpr uint32_t kNotTaken = AI_API_ERR_DATA_FORMAT;
static_assert(LinkChannel::kLastToken < kAskSaying);
// Set before the connect plugin is, and kept until the process ends: the plugin's threads and
// the service's result threads reach it at any time.
std::atomic<LinkChannel*> g_link{nullptr};

void onSignal(int)
{
    g_stop = true;
}

// An input into the channel, again while its ring is full as a local run on a file offers it:
// as long as results keep coming, until a spell of patience (-w) passes without one, or until
// its remote host has gone (cutOff), which drops it.
int32_t offerToChannel(AI_INPUT_DATA_INFO* info, const std::function<bool()>& cutOff, Patience patience)
{
    void* handle = g_handle.load();
    if (handle == nullptr)
        return -1;
    // A picture finds no room in a ring or in a plugin's queue (noRoom()); any other refusal is
    // for good and goes back at once.
    const bool picture = info->dataType == AI_ANALYZE_VIDEO_PIC;
    return offerWhileFull(
        [&] {
            if (cutOff())
                return Offered{0, false};
            const int32_t code = AI_inputData(handle, info);
            return Offered{code, picture ? noRoom(static_cast<uint32_t>(code))
                                         : static_cast<uint32_t>(code) == AI_DECODE_ERR_OVERFLOW};
        },
        patience);
}

// The number of a picture of the link: the first word of its record's private data, as this
// host's own pictures carry it (a claim's holder names its claim after it), else the packet's
// frame number.
uint32_t pictureNumber(const AI_INPUT_DATA_INFO& info)
{
    const AI_INPUT_DATA_PARAM* param = info.pParam;
    uint32_t number = 0;
    if (param != nullptr && param->privDataLen >= sizeof number && param->privDataLen <= sizeof param->privData) {
        std::memcpy(&number, param->privData, sizeof number);
        return number;
    }
    return info.pDataPacket != nullptr ? info.pDataPacket->frameNum : 0;
}

// An input of the link. With object detection listed, a picture whose record names no analysis
// type goes with the detection request a local run sends (its decoding gives type 40 its
// picture too).
int32_t feedChannel(AI_INPUT_DATA_INFO* info, const std::function<bool()>& cutOff, const std::vector<uint32_t>& types,
                    Patience patience)
{
    const bool ownRequest = info->pParam != nullptr && info->pParam->aiVcaTypeNum != 0;
    if (info->dataType != AI_ANALYZE_VIDEO_PIC || ownRequest || info->pDataPacket == nullptr ||
        !typeListed(types, kObjectfindType))
        return offerToChannel(info, cutOff, patience);
    const uint32_t only[] = {kObjectfindType};
    DetectionRequest request(*info->pDataPacket, pictureNumber(*info), only);
    AI_INPUT_DATA_INFO detection = *info;
    detection.pParam = &request.param;
    return offerToChannel(&detection, cutOff, patience);
}

// The data connection of the calling thread: the connect plugin reads each connection on a
// thread of its own, which feeds its inputs in order.
LinkChannel::Sender callingSender()
{
    static std::atomic<LinkChannel::Sender> last{0};
    thread_local const LinkChannel::Sender sender = ++last;
    return sender;
}

// A frame of the link.
int32_t remoteInput(uint32_t procChan, AI_INPUT_DATA_INFO* info)
{
    LinkChannel* link = g_link.load();
    if (procChan != kLinkChannel || info == nullptr || link == nullptr)
        return -1;
    return link->input(info, callingSender());
}

// Packages are left to the device's installer.
int32_t remoteUnpack(DSP_VCA_MEM* /*package*/)
{
    return -1;
}

bool sendLine(uint32_t type, const std::string& line)
{
    AI_INPUT_DATA_PACKET packet{};
    packet.dataLen = static_cast<uint32_t>(line.size());
    packet.pDataVir[0] = const_cast<char*>(line.data());
    AI_INPUT_DATA_INFO frame{};
    frame.pDataPacket = &packet;
    AI_CONNECT_INPUT_DATA_INFO info{};
    info.pDataInfo = &frame;
    info.procChan = kLinkChannel;
    info.aiVcaType = type;
    return ai_connect_sendData(g_connectChan, &info, 0) == 0;
}

void* statusRecord(uint32_t statusType)
{
    AI_CONNECT_STATUS_INPUT in{};
    in.connectType = AI_CONNECT_NET;
    in.statusType = statusType;
    AI_CONNECT_STATUS_OUTPUT out{};
    return ai_connect_getStatusMem(&in, &out) == 0 ? out.pOutBuf : nullptr;
}

// The channel as a local run on a file sets it up: with types whose plugins pass a stream's end
// back, the decoded frames are counted through type 41 (first, so that it gets every decoded frame),
// those plugins wait for free buffers instead of refusing a frame, and face capture gets its
// parameters. Empty, or what went wrong.
std::string openAnalysisChannel(const HostOptions& opts, const std::vector<uint32_t>& types)
{
    const std::vector<uint32_t> ending = endPassingTypes(types);
    std::vector<uint32_t> channelTypes = types;
    if (!ending.empty()) {
        std::erase(channelTypes, AI_VCA_DECODE_VIDEO);
        channelTypes.insert(channelTypes.begin(), AI_VCA_DECODE_VIDEO);
    }
    const AI_DECODE_PARAM size = decodeSize(opts.dstWidth, opts.dstHeight);
    void* handle = nullptr;
    if (std::string failure =
            openChannel(channelTypes, opts.dstWidth != 0 ? &size : nullptr, &ResultSink::callback, &handle);
        !failure.empty())
        return failure;
    g_handle = handle;
    for (const uint32_t type : ending)
        if (std::string failure = waitForFreeNodes(handle, type); !failure.empty())
            return failure;
    if (typeListed(types, kCaptureType))
        if (const int32_t ret = configureCapture(handle); ret != 0)
            return "setting the face capture parameters failed (" + codeText(static_cast<uint32_t>(ret)) + ")";
    if (opts.line)
        return setSceneLine(handle, *opts.line);
    return {};
}

} // namespace

int runRemote(const HostOptions& opts)
{
    const uint32_t cpuId = chooseCpu(opts.cpuId);
    std::vector<uint32_t> types = opts.types;
    if (types.empty())
        types = {AI_VCA_DECODE_JPEG, AI_VCA_DECODE_VIDEO};
    std::vector<PluginFile> plugins;
    if (const std::string failure = startService(cpuId, plugins, typesToLoad(types)); !failure.empty()) {
        std::fprintf(stderr, "samplehost: %s\n", failure.c_str());
        return 1;
    }
    const std::vector<uint32_t> ending = endPassingTypes(types);
    if (!ending.empty() && !typeListed(types, AI_VCA_DECODE_VIDEO))
        ResultSink::instance().countOnly(AI_VCA_DECODE_VIDEO);
    if (typeListed(types, kCaptureType))
        ResultSink::instance().showCaptureTargets(opts.captureTargets);
    if (const std::string failure = openAnalysisChannel(opts, types); !failure.empty()) {
        std::fprintf(stderr, "samplehost: %s\n", failure.c_str());
        return 1;
    }
    // The end lines of a stream: type 41's when its lines are shown, and those of the types that
    // pass the end back.
    std::vector<uint32_t> endTypes = ending;
    if (typeListed(types, AI_VCA_DECODE_VIDEO))
        endTypes.insert(endTypes.begin(), AI_VCA_DECODE_VIDEO);
    LinkChannel::Hooks hooks;
    hooks.feed = [types, patience = Patience(std::chrono::milliseconds(opts.waitMs))](
                     AI_INPUT_DATA_INFO* info, const std::function<bool()>& cutOff) {
        return feedChannel(info, cutOff, types, patience);
    };
    hooks.send = sendLine;
    hooks.closeChannel = [] {
        if (void* handle = g_handle.exchange(nullptr))
            (void)AI_destroyHandle(handle);
    };
    // The results of the fresh channel are numbered from 1.
    hooks.openChannel = [opts, types] {
        ResultSink::instance().beginStream();
        return openAnalysisChannel(opts, types);
    };
    // The plugins of types 43 and 3 keep what they learnt of a stream (tracks and their ids): each
    // stream after the first gets a channel of its own, as a local run does.
    hooks.freshEachStream = !ending.empty();
    g_pictureLines = static_cast<uint32_t>(typeListed(types, AI_VCA_DECODE_JPEG)) +
                     static_cast<uint32_t>(typeListed(types, kObjectfindType));
    g_takesStreams = takeStreams(types);
    g_takesPictures = takePictures(types);
    // Never freed: the plugin's and the service's threads outlive this function.
    g_link = new LinkChannel(endTypes, hooks, std::chrono::milliseconds(opts.waitMs));

    AI_CONNECT_INIT_PARAM init{};
    init.connectType = AI_CONNECT_NET;
    init.pFuncAiInputData = remoteInput;
    init.pFuncAiUnpackModel = remoteUnpack;
    if (const int ret = ai_connect_init(&init); ret != 0) {
        std::fprintf(stderr, "samplehost: no connect plugin set up from ./AI_lib (%s)\n",
                     codeText(static_cast<uint32_t>(ret)).c_str());
        return 1;
    }
    AI_CONNECT_CREATE_PARAM create{};
    create.connectType = AI_CONNECT_NET;
    create.dataMemSize = kConnectDataMem;
    if (const int ret = ai_connect_create(&g_connectChan, &create); ret != 0) {
        std::fprintf(stderr, "samplehost: no connect channel (%s)\n", codeText(static_cast<uint32_t>(ret)).c_str());
        return 1;
    }
    ResultSink::instance().setLineListener([](uint32_t type, Result::Kind kind, const std::string& line) {
        if (LinkChannel* link = g_link.load())
            link->line(type, kind, line);
    });

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    const char* port = std::getenv("AI_NET_PORT");
    std::fprintf(stderr, "samplehost: serving on port %s, link channel %u, connect channel %u\n",
                 port != nullptr ? port : "8001", kLinkChannel, g_connectChan);

    LinkChannel& link = *g_link.load();
    bool tablesReadable = true;
    while (!g_stop) {
        if (tablesReadable) {
            void* tasks = statusRecord(kTaskStatusType);
            void* funcs = statusRecord(kFuncStatusType);
            const bool copied = (tasks != nullptr && DspGetTaskStatus(tasks) == 0) |
                                (funcs != nullptr && DspGetFuncRunStatus(funcs) == 0);
            tablesReadable = copied; // a service without the tables is not asked again
        }
        for (int i = 0; i < kTendsPerSecond && !g_stop; ++i) {
            link.tend();
            std::this_thread::sleep_for(kTendEvery);
        }
    }
    // What the service still holds of a stream is dropped with its channel, not analysed.
    std::fprintf(stderr, "samplehost: stopping\n");
    link.stop();
    ResultSink::instance().setLineListener(nullptr);
    (void)ai_connect_destroy(g_connectChan);
    return 0;
}

namespace {

uint32_t acknowledge(const char* name, uint32_t chan)
{
    std::fprintf(stderr, "samplehost: host command %s on channel %u\n", name, chan);
    return 0;
}

// Host command 104 on the link channel: a remote host asks for it (param 0, or kAskSaying with
// what it sends: kFeedsStream, kFeedsPictures) or renews its claim (param its token). Granted,
// the answer data hold the claim's token, how many end lines each stream gets and how many lines
// each picture gets (as far as the remote host asked for them). A remote host that says it sends
// what the channel's types do not take is refused at once (kNotTaken).
uint32_t claimLink(uint32_t chan, uint32_t* param, uint32_t* data)
{
    LinkChannel* link = g_link.load();
    if (chan != kLinkChannel || link == nullptr || param == nullptr)
        return AI_API_ERR_PARAM;
    const bool saying = (*param & kAskSaying) != 0;
    const uint32_t feeds = saying ? *param & ~kAskSaying : 0;
    uint32_t token = saying ? 0 : *param;
    const bool renewal = token != 0;
    if ((feeds == kFeedsStream && !g_takesStreams) || (feeds == kFeedsPictures && !g_takesPictures)) {
        std::fprintf(stderr,
                     "samplehost: link channel %u refused to a remote host: it would send %s, which the channel's "
                     "types do not take\n",
                     chan, feeds == kFeedsStream ? "a program stream" : "JPEG pictures");
        return kNotTaken;
    }
    const uint32_t ret = link->claim(&token, saying);
    if (ret == 0 && data != nullptr) {
        data[0] = token;
        data[1] = link->endLines();
        data[2] = g_pictureLines;
    }
    // The link says why it refuses a renewal, or a claim it has no token for.
    if (!renewal && ret == 0)
        std::fprintf(stderr, "samplehost: link channel %u given to a remote host\n", chan);
    else if (!renewal && ret == LinkChannel::kBusy)
        std::fprintf(stderr, "samplehost: link channel %u refused to a remote host: another one is streaming on it\n",
                     chan);
    return ret;
}

// Host command 105 on the link channel: a remote host gives its claim (param) back; refused when
// param names no claim that holds.
uint32_t releaseLink(uint32_t chan, uint32_t* param)
{
    LinkChannel* link = g_link.load();
    if (chan != kLinkChannel || link == nullptr || param == nullptr)
        return AI_API_ERR_PARAM;
    return link->release(*param);
}

} // namespace
} // namespace samplehost

// The host command handlers the link hands to the connect plugin.
#define SAMPLEHOST_HANDLER(name)                                                                                       \
    extern "C" uint32_t name(uint32_t chan, uint32_t* /*pParam*/, uint32_t* /*pData*/)                                 \
    {                                                                                                                  \
        return samplehost::acknowledge(#name, chan);                                                                   \
    }

extern "C" uint32_t host_ai_create(uint32_t chan, uint32_t* pParam, uint32_t* pData)
{
    return samplehost::claimLink(chan, pParam, pData);
}

extern "C" uint32_t host_ai_destroy(uint32_t chan, uint32_t* pParam, uint32_t* /*pData*/)
{
    return samplehost::releaseLink(chan, pParam);
}

SAMPLEHOST_HANDLER(host_ai_init)
SAMPLEHOST_HANDLER(host_ai_deInit)
SAMPLEHOST_HANDLER(host_ai_loadModule)
SAMPLEHOST_HANDLER(host_ai_unLoadModule)
SAMPLEHOST_HANDLER(host_ai_setConfig)
SAMPLEHOST_HANDLER(host_ai_getConfig)
