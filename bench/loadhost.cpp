// Load host (benchmark, not a test): many channels of the service fed at once from one
// process, each with a program stream or an RTP stream played over and over until the time
// is up. Prints one line per channel (frames expected and delivered, end notices, refused
// inputs and their longest run) and the process's peak memory and CPU, then the line
// "channels N, frames lost L, end notices missing E". Exit status 0 only when nothing was
// lost and every channel opened.
//
// usage: loadhost [-n CHANNELS] [-t SECONDS] [-c CHUNK] STREAM...
//   STREAM  ps:PATH:FRAMES or rtp:PATH:FRAMES:FORMAT, FRAMES the frames in one pass (as
//           ffprobe counts them), FORMAT h264 or h265; an RTP file holds packets each behind
//           a 2-byte length (RFC 4571, as GStreamer's rtpstreampay writes them). Channel i
//           plays stream i modulo their number.
// Run it in a sample-host run folder (./AI_lib, ./dsp/DSP1.bin).
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ai_api.h"
#include "ai_decode.h"
#include "host_feed.h"
#include "host_results.h"
#include "host_service.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint16_t kSystemProgramStream = 2;
constexpr uint16_t kSystemRtp = 4;
constexpr uint16_t kVideoH264 = 0x100;
constexpr uint16_t kVideoH265 = 5;
constexpr uint16_t kAudioG711A = 0x7111;
constexpr auto kRetryPause = 5ms;
constexpr auto kEndWait = 300s;

struct Stream {
    std::string spec;
    std::vector<uint8_t> bytes; // as the channel is fed
    VEZ_MEDIAINFO head{};
    uint64_t frames = 0;
};

// What one channel saw; the callback counts from the service's threads.
struct Channel {
    uint32_t index = 0;
    const Stream* stream = nullptr;
    void* handle = nullptr;
    std::string failure;
    uint64_t passes = 0;
    uint64_t refusals = 0;
    uint64_t longestRun = 0;
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> ends{0};
    std::atomic<uint64_t> errors{0};
};

std::vector<std::unique_ptr<Channel>> g_channels;

void onResult(AI_RESULT_BACK_INFO* info)
{
    if (info == nullptr || info->pUserData == nullptr || info->userDataLen < sizeof(uint32_t))
        return;
    uint32_t index = 0;
    std::memcpy(&index, info->pUserData, sizeof index);
    if (index >= g_channels.size())
        return;
    Channel& ch = *g_channels[index];
    const auto* frame = static_cast<const DSP_VCA_PROC_BUF*>(info->pResult);
    if (frame == nullptr || info->retValue != 0)
        ch.errors.fetch_add(1);
    else if (frame->bStreamEnd != 0)
        ch.ends.fetch_add(1);
    else if (frame->pDataVir[0] != nullptr)
        ch.frames.fetch_add(1);
    else
        ch.errors.fetch_add(1);
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// RTP packets behind 2-byte lengths, framed as a recorder hands RTP to the service, then a
// filler packet of an unused payload type so that the packet search reaches the last one.
std::vector<uint8_t> recorderFraming(const std::vector<uint8_t>& file)
{
    std::vector<uint8_t> out;
    auto put = [&](const uint8_t* p, size_t len) {
        out.insert(out.end(),
                   {0x88, 0x77, 0x66, 0x55, 0x03, 0x00, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)});
        out.insert(out.end(), p, p + len);
    };
    for (size_t at = 0; at + 2 <= file.size();) {
        const size_t len = (size_t{file[at]} << 8) | file[at + 1];
        if (at + 2 + len > file.size())
            break;
        put(file.data() + at + 2, len);
        at += 2 + len;
    }
    std::vector<uint8_t> filler(300, 0x5A);
    filler[0] = 0x80;
    filler[1] = 127;
    put(filler.data(), filler.size());
    return out;
}

std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = s.find(sep, from)) != std::string::npos; from = at + 1)
        parts.push_back(s.substr(from, at - from));
    parts.push_back(s.substr(from));
    return parts;
}

// Empty, or what is wrong with the stream's description.
std::string readStream(const std::string& spec, Stream& out)
{
    const std::vector<std::string> p = split(spec, ':');
    const bool ps = p.size() == 3 && p[0] == "ps";
    const bool rtp = p.size() == 4 && p[0] == "rtp" && (p[3] == "h264" || p[3] == "h265");
    if (!ps && !rtp)
        return "bad stream " + spec;
    out.spec = spec;
    out.frames = std::strtoull(p[2].c_str(), nullptr, 10);
    const std::vector<uint8_t> file = readFile(p[1]);
    if (file.empty())
        return "cannot read " + p[1];
    out.bytes = ps ? file : recorderFraming(file);
    out.head.system_format = ps ? kSystemProgramStream : kSystemRtp;
    out.head.video_format = ps || p[3] == "h264" ? kVideoH264 : kVideoH265;
    out.head.audio_format = rtp ? kAudioG711A : 0;
    return {};
}

int32_t input(void* handle, uint32_t dataType, AI_INPUT_DATA_PACKET* packet, void* head = nullptr)
{
    AI_INPUT_DATA_INFO info{};
    info.dataType = dataType;
    info.pDataPacket = packet;
    info.pMediaHeadInfo = head;
    return AI_inputData(handle, &info);
}

// Waits until the channel has count end notices; false after kEndWait.
bool waitForEnds(const Channel& ch, uint64_t count)
{
    const auto end = Clock::now() + kEndWait;
    while (ch.ends.load() < count) {
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Plays the channel's stream pass after pass until the deadline; a pass is head, chunks,
// end mark and its end notice.
void play(Channel& ch, Clock::time_point deadline, uint32_t chunk)
{
    const Stream& s = *ch.stream;
    while (Clock::now() < deadline) {
        VEZ_MEDIAINFO head = s.head;
        AI_INPUT_DATA_PACKET none{};
        if (int32_t ret = input(ch.handle, AI_ANALYZE_DATA_HEADER, &none, &head); ret != 0) {
            ch.failure = "media head refused (" + samplehost::codeText(static_cast<uint32_t>(ret)) + ")";
            return;
        }
        for (size_t at = 0; at < s.bytes.size();) {
            AI_INPUT_DATA_PACKET packet{};
            packet.dataFormat = AI_VCA_BIT_STREAM_DATA;
            packet.pDataVir[0] = const_cast<uint8_t*>(s.bytes.data() + at);
            packet.dataLen = static_cast<uint32_t>(std::min<size_t>(chunk, s.bytes.size() - at));
            uint64_t run = 0;
            int32_t ret = 0;
            while (static_cast<uint32_t>(ret = input(ch.handle, AI_ANALYZE_BIT_STREAM, &packet)) ==
                   AI_DECODE_ERR_OVERFLOW) {
                ++run;
                if (run * kRetryPause > kEndWait) {
                    ch.failure = "input ring full for " + std::to_string(kEndWait.count()) + " s";
                    return;
                }
                std::this_thread::sleep_for(kRetryPause);
            }
            ch.refusals += run;
            ch.longestRun = std::max(ch.longestRun, run);
            if (ret != 0) {
                ch.failure = "input refused (" + samplehost::codeText(static_cast<uint32_t>(ret)) + ")";
                return;
            }
            at += packet.dataLen;
        }
        if (int32_t ret = input(ch.handle, AI_ANALYZE_DATA_END, &none); ret != 0) {
            ch.failure = "end mark refused (" + samplehost::codeText(static_cast<uint32_t>(ret)) + ")";
            return;
        }
        ++ch.passes;
        if (!waitForEnds(ch, ch.passes)) {
            ch.failure = "no end notice within " + std::to_string(kEndWait.count()) + " s";
            return;
        }
    }
}

std::string openChannel(Channel& ch)
{
    AI_CREATE_PARAM create{};
    create.aiVcaTypeNum = 1;
    create.aiVcaType[0] = AI_VCA_DECODE_VIDEO;
    if (int32_t ret = AI_createHandle(&create, &ch.handle); ret != 0) {
        ch.handle = nullptr;
        return "AI_createHandle failed (" + samplehost::codeText(static_cast<uint32_t>(ret)) + ")";
    }
    uint32_t word = ch.index;
    if (int32_t ret = AI_setCallBack(ch.handle, AI_VCA_DECODE_VIDEO, &onResult, &word, sizeof word); ret != 0)
        return "AI_setCallBack failed (" + samplehost::codeText(static_cast<uint32_t>(ret)) + ")";
    return {};
}

long peakKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int usage()
{
    std::fprintf(stderr, "usage: loadhost [-n CHANNELS] [-t SECONDS] [-c CHUNK] STREAM...\n"
                         "  STREAM: ps:PATH:FRAMES or rtp:PATH:FRAMES:h264|h265\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    uint32_t count = 64;
    uint32_t seconds = 600;
    uint32_t chunk = 65536;
    std::vector<Stream> streams;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "-n" || arg == "-t" || arg == "-c") && i + 1 < argc) {
            const auto value = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
            (arg == "-n" ? count : arg == "-t" ? seconds : chunk) = value;
            continue;
        }
        Stream s;
        if (const std::string failure = readStream(arg, s); !failure.empty()) {
            std::fprintf(stderr, "loadhost: %s\n", failure.c_str());
            return usage();
        }
        streams.push_back(std::move(s));
    }
    if (streams.empty() || count == 0 || chunk == 0)
        return usage();

    std::vector<samplehost::PluginFile> plugins;
    if (const std::string failure = samplehost::startService(samplehost::chooseCpu({}), plugins); !failure.empty()) {
        std::fprintf(stderr, "loadhost: %s\n", failure.c_str());
        return 1;
    }
    for (uint32_t i = 0; i < count; ++i) {
        auto ch = std::make_unique<Channel>();
        ch->index = i;
        ch->stream = &streams[i % streams.size()];
        g_channels.push_back(std::move(ch));
    }
    for (auto& ch : g_channels)
        ch->failure = openChannel(*ch);

    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(seconds);
    std::vector<std::thread> feeders;
    for (auto& ch : g_channels)
        if (ch->handle != nullptr && ch->failure.empty())
            feeders.emplace_back(play, std::ref(*ch), deadline, chunk);
    for (std::thread& t : feeders)
        t.join();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();

    uint64_t lost = 0;
    uint64_t missing = 0;
    uint32_t unopened = 0;
    std::printf("%4s %-40s %6s %9s %9s %6s %9s %7s %6s  %s\n", "chan", "stream", "passes", "expected", "delivered",
                "ends", "refusals", "longest", "errors", "failure");
    for (const auto& ch : g_channels) {
        if (ch->handle == nullptr)
            ++unopened;
        const uint64_t expected = ch->passes * ch->stream->frames;
        const uint64_t frames = ch->frames.load();
        const uint64_t ends = ch->ends.load();
        lost += expected > frames ? expected - frames : 0;
        missing += ch->passes > ends ? ch->passes - ends : 0;
        std::string spec = ch->stream->spec;
        if (const size_t slash = spec.rfind('/'); slash != std::string::npos)
            spec = spec.substr(0, spec.find(':') + 1) + spec.substr(slash + 1);
        std::printf("%4u %-40s %6llu %9llu %9llu %6llu %9llu %7llu %6llu  %s\n", ch->index, spec.c_str(),
                    static_cast<unsigned long long>(ch->passes), static_cast<unsigned long long>(expected),
                    static_cast<unsigned long long>(frames), static_cast<unsigned long long>(ends),
                    static_cast<unsigned long long>(ch->refusals), static_cast<unsigned long long>(ch->longestRun),
                    static_cast<unsigned long long>(ch->errors.load()), ch->failure.c_str());
    }
    std::printf("process: wall %.1f s, cpu %.1f s, peak %.1f MiB\n", wall, cpuSeconds(),
                static_cast<double>(peakKiB()) / 1024.0);
    if (unopened != 0)
        std::printf("channels not opened: %u of %u\n", unopened, count);
    std::printf("channels %u, frames lost %llu, end notices missing %llu\n", count - unopened,
                static_cast<unsigned long long>(lost), static_cast<unsigned long long>(missing));
    std::fflush(stdout);
    for (auto& ch : g_channels)
        if (ch->handle != nullptr)
            (void)AI_destroyHandle(ch->handle);
    return lost == 0 && missing == 0 && unopened == 0 ? 0 : 1;
}
