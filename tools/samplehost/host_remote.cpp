// Remote mode of the sample host. Frames of link channel 0 go to AI_inputData (offered again
// while the channel's ring is full); each result's JSON line is printed and sent back as the
// payload of a result frame; every second the task and function tables are copied into the
// status memory. The channel is set up as a local run on a file sets it up: the analysis of
// types 43 and 3 waits for free buffers instead of refusing frames, so that every frame of a
// stream is analysed and its end line comes, and each stream after the first gets a channel of
// its own. The host command handlers only log and acknowledge.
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

#include "ai_api.h"
#include "ai_connect.h"
#include "ai_decode.h"
#include "dsp_debug.h"
#include "host_capture.h"
#include "host_feature.h"
#include "host_results.h"
#include "host_scene.h"
#include "host_service.h"

namespace samplehost {
namespace {

constexpr uint32_t kLinkChannel = 0;
constexpr uint32_t kConnectDataMem = 1u << 20;
// As long as a local run offers a part of a file again while the channel's ring is full.
constexpr auto kPatience = std::chrono::seconds(30);
constexpr auto kRetryPause = std::chrono::milliseconds(5);
constexpr uint32_t kTaskStatusType = 16;
constexpr uint32_t kFuncStatusType = 15;

std::atomic<bool> g_stop{false};
std::atomic<void*> g_handle{nullptr};
unsigned int g_connectChan = 0;
// Set before the connect plugin is: a fresh channel for a stream that is not the first (empty:
// none needed), and whether a stream went through the channel.
std::function<std::string()> g_freshChannel;
std::atomic<bool> g_channelUsed{false};

void onSignal(int)
{
    g_stop = true;
}

// An input into the channel, again while its ring is full.
int32_t feedChannel(AI_INPUT_DATA_INFO* info)
{
    void* handle = g_handle.load();
    if (handle == nullptr)
        return -1;
    // A picture ring reports a full ring like any other refusal.
    const bool picture = info->dataType == AI_ANALYZE_VIDEO_PIC;
    const auto end = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        const int32_t ret = AI_inputData(handle, info);
        const bool full = picture ? ret != 0 : static_cast<uint32_t>(ret) == AI_DECODE_ERR_OVERFLOW;
        if (!full || std::chrono::steady_clock::now() >= end)
            return ret;
        std::this_thread::sleep_for(kRetryPause);
    }
}

// A frame of the link.
int32_t remoteInput(uint32_t procChan, AI_INPUT_DATA_INFO* info)
{
    if (procChan != kLinkChannel || info == nullptr)
        return -1;
    if (info->dataType == AI_ANALYZE_DATA_HEADER && g_freshChannel) {
        if (g_channelUsed)
            if (const std::string failure = g_freshChannel(); !failure.empty()) {
                std::fprintf(stderr, "samplehost: no channel for the next stream: %s\n", failure.c_str());
                return -1;
            }
        g_channelUsed = true;
    }
    return feedChannel(info);
}

// Packages are left to the device's installer.
int32_t remoteUnpack(DSP_VCA_MEM* /*package*/)
{
    return -1;
}

void sendLine(uint32_t type, Result::Kind /*kind*/, const std::string& line)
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
    (void)ai_connect_sendData(g_connectChan, &info, 0);
}

void* statusRecord(uint32_t statusType)
{
    AI_CONNECT_STATUS_INPUT in{};
    in.connectType = AI_CONNECT_NET;
    in.statusType = statusType;
    AI_CONNECT_STATUS_OUTPUT out{};
    return ai_connect_getStatusMem(&in, &out) == 0 ? out.pOutBuf : nullptr;
}

bool listed(const std::vector<uint32_t>& types, uint32_t type)
{
    return std::find(types.begin(), types.end(), type) != types.end();
}

// The types whose plugins pass a stream's end back through their chain (43, 3).
std::vector<uint32_t> endingTypes(const std::vector<uint32_t>& types)
{
    std::vector<uint32_t> ending;
    for (const uint32_t type : {kSceneType, kCaptureType})
        if (listed(types, type))
            ending.push_back(type);
    return ending;
}

// The channel as a local run on a file sets it up: with types whose plugins pass a stream's end
// back, the decoded frames are counted through type 41 (first, so that it gets every frame),
// those plugins wait for free buffers instead of refusing a frame, and face capture gets its
// parameters. Empty, or what went wrong.
std::string openAnalysisChannel(const HostOptions& opts, const std::vector<uint32_t>& types)
{
    const std::vector<uint32_t> ending = endingTypes(types);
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
    if (listed(types, kCaptureType))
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
    const std::vector<uint32_t> ending = endingTypes(types);
    if (!ending.empty() && !listed(types, AI_VCA_DECODE_VIDEO))
        ResultSink::instance().countOnly(AI_VCA_DECODE_VIDEO);
    if (listed(types, kCaptureType))
        ResultSink::instance().showCaptureTargets(opts.captureTargets);
    if (const std::string failure = openAnalysisChannel(opts, types); !failure.empty()) {
        std::fprintf(stderr, "samplehost: %s\n", failure.c_str());
        return 1;
    }
    // The plugins of types 43 and 3 keep what they learnt of a stream (tracks and their ids): each
    // stream after the first gets a channel of its own, as a local run does.
    if (!ending.empty())
        g_freshChannel = [opts, types] {
            (void)AI_destroyHandle(g_handle.exchange(nullptr));
            return openAnalysisChannel(opts, types);
        };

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
    ResultSink::instance().setLineListener(sendLine);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    const char* port = std::getenv("AI_NET_PORT");
    std::fprintf(stderr, "samplehost: serving on port %s, link channel %u, connect channel %u\n",
                 port != nullptr ? port : "8001", kLinkChannel, g_connectChan);

    bool tablesReadable = true;
    while (!g_stop) {
        if (tablesReadable) {
            void* tasks = statusRecord(kTaskStatusType);
            void* funcs = statusRecord(kFuncStatusType);
            const bool copied = (tasks != nullptr && DspGetTaskStatus(tasks) == 0) |
                                (funcs != nullptr && DspGetFuncRunStatus(funcs) == 0);
            tablesReadable = copied; // a service without the tables is not asked again
        }
        for (int i = 0; i < 10 && !g_stop; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "samplehost: stopping\n");
    ResultSink::instance().setLineListener(nullptr);
    (void)ai_connect_destroy(g_connectChan);
    (void)AI_destroyHandle(g_handle.load());
    return 0;
}

namespace {

uint32_t acknowledge(const char* name, uint32_t chan)
{
    std::fprintf(stderr, "samplehost: host command %s on channel %u\n", name, chan);
    return 0;
}

} // namespace
} // namespace samplehost

// The host command handlers the link hands to the connect plugin: they log and acknowledge.
#define SAMPLEHOST_HANDLER(name)                                                                                       \
    extern "C" uint32_t name(uint32_t chan, uint32_t* /*pParam*/, uint32_t* /*pData*/)                                 \
    {                                                                                                                  \
        return samplehost::acknowledge(#name, chan);                                                                   \
    }

SAMPLEHOST_HANDLER(host_ai_init)
SAMPLEHOST_HANDLER(host_ai_deInit)
SAMPLEHOST_HANDLER(host_ai_loadModule)
SAMPLEHOST_HANDLER(host_ai_unLoadModule)
SAMPLEHOST_HANDLER(host_ai_create)
SAMPLEHOST_HANDLER(host_ai_destroy)
SAMPLEHOST_HANDLER(host_ai_setConfig)
SAMPLEHOST_HANDLER(host_ai_getConfig)
