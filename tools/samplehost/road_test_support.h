// What the road tests of the media road share: the service started in a sandbox folder as the
// sample host starts it, the demultiplexer's test data, and RTP dumps (rtpstreampay framing)
// read, written and cut into pictures.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "api_test_support.h"
#include "dsp_image_builder.h"
#include "host_feed.h"
#include "host_results.h"
#include "host_service.h"
#include "rtp_unpack.h"

namespace roadtest {

using namespace samplehost;
using namespace std::chrono_literals;

inline std::string testdata(const std::string& name)
{
    return std::string(VEZ_SOURCE_DIR) + "/framework/media/demux/testdata/" + name;
}

inline std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::vector<InputFile> files;
    EXPECT_EQ(readInputs({path}, files), "");
    return files.empty() ? std::vector<uint8_t>{} : files.front().bytes;
}

inline std::vector<Result> ofType(const std::vector<Result>& rs, uint32_t type, Result::Kind kind)
{
    std::vector<Result> out;
    for (const Result& r : rs)
        if (r.type == type && r.kind == kind)
            out.push_back(r);
    return out;
}

// The service started on the main CPU in a sandbox folder with the test plugin loaded, as
// the sample host starts it.
class ServiceRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        sandbox_.addPlugin(apitest::builtPlugin());
        dsptest::DspImageBuilder().writeTo(sandbox_.dspImage());
        std::vector<PluginFile> plugins;
        ASSERT_EQ(startService(0, plugins), "");
        ASSERT_EQ(plugins.size(), 1u);
        EXPECT_EQ(plugins[0].libraryType, apitest::kLibType);
        ResultSink::instance().configure(nullptr, "", 1);
        ResultSink::instance().clear();
        ResultSink::instance().keep(ResultSink::kEveryType);
    }

    static bool waitForEnd(uint32_t type)
    {
        return ResultSink::instance().waitUntil(
            [&](const ResultCounts& c) { return c.count(type, Result::Kind::End) != 0; }, 120s);
    }
    // Closes the channel and gives every result kept. AI_destroyHandle returns only once the
    // channel's decode tasks are out of their round and its plugins have answered what they
    // hold, and nothing of the channel comes after it: what is kept then is all the channel
    // will ever give, so a check that nothing more came (after the end notice, or beyond a
    // count) looks at this, never at what came within a pause.
    static std::vector<Result> closeAndTakeResults(void* handle)
    {
        EXPECT_EQ(AI_destroyHandle(handle), 0);
        return ResultSink::instance().kept();
    }

    // What the service made of an RTP dump: its stream status and the `frame` numbers of the
    // pictures it delivered, in the order they came.
    struct DumpRun {
        DSP_VCA_STREAM_STATUS status{};
        std::vector<uint32_t> delivered;
    };
    // Feeds the dump at path, in chunks of sizes drawn from seed, on a channel of decoded video
    // from its media head to its end, and closes the channel; a fatal failure stops the caller.
    static void runRtpDump(const std::string& path, uint16_t videoFormat, unsigned seed, std::chrono::seconds limit,
                           DumpRun& run)
    {
        ResultSink::instance().clear();
        ResultSink::instance().keep(ResultSink::kEveryType);
        void* handle = nullptr;
        ASSERT_EQ(openChannel({AI_VCA_DECODE_VIDEO}, nullptr, &ResultSink::callback, &handle), "");
        ChunkSizes sizes(1, 32 * 1024, seed);
        ASSERT_EQ(sendMediaHead(handle, rtpStreamHead(videoFormat)), 0);
        ASSERT_EQ(feedRtpFile(handle, path, sizes, limit), 0);
        ASSERT_EQ(sendMediaEnd(handle), 0);
        ASSERT_TRUE(waitForEnd(AI_VCA_DECODE_VIDEO)) << "the end of the stream did not come back";
        EXPECT_EQ(streamStatus(handle, AI_VCA_DECODE_VIDEO, run.status), "");
        run.delivered.clear();
        for (const Result& r : ofType(closeAndTakeResults(handle), AI_VCA_DECODE_VIDEO, Result::Kind::Frame))
            run.delivered.push_back(r.frame);
    }

    HostSandbox sandbox_;
};

// ---- RTP dumps ----

using Packet = std::vector<uint8_t>;

inline std::vector<Packet> dumpPackets(const std::vector<uint8_t>& file)
{
    std::vector<Packet> packets;
    for (size_t at = 0; at + 2 <= file.size();) {
        const size_t len = size_t{file[at]} << 8 | file[at + 1];
        if (at + 2 + len > file.size())
            break;
        packets.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at + 2),
                             file.begin() + static_cast<std::ptrdiff_t>(at + 2 + len));
        at += 2 + len;
    }
    return packets;
}

inline void writeDump(const std::string& path, const std::vector<Packet>& packets)
{
    std::ofstream out(path, std::ios::binary);
    for (const Packet& p : packets) {
        const char len[2] = {static_cast<char>(p.size() >> 8), static_cast<char>(p.size())};
        out.write(len, 2);
        out.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
    }
}

enum class Road { H264, H265, Mjpeg };

// The NAL unit type a video packet's payload begins (a fragment's own type), or -1.
inline int nalTypeOf(Road road, const Packet& p)
{
    RTP_PACKET_HEADER h{};
    if (RtpUnpack_ReadHeader(p.data(), static_cast<uint32_t>(p.size()), 1, &h) != RTP_HEADER_OK || h.payloadLen < 1)
        return -1;
    const uint8_t* payload = p.data() + h.payloadOffset;
    if (h.payloadLen < 3)
        return road == Road::H264 ? payload[0] & 0x1F : -1;
    if (road == Road::H264) {
        const int type = payload[0] & 0x1F;
        return type == 28 ? payload[1] & 0x1F : type;
    }
    const int type = (payload[0] >> 1) & 0x3F;
    return type == 49 ? payload[2] & 0x3F : type;
}

inline bool isKeyPacket(Road road, const Packet& p)
{
    const int type = nalTypeOf(road, p);
    switch (road) {
    case Road::H264:
        return type == 5 || type == 7;
    case Road::H265:
        return type >= 16 && type <= 21;
    case Road::Mjpeg:
        return true;
    }
    return false;
}

// A packet of a picture's coded slices (not a parameter set, a delimiter or supplemental data).
inline bool carriesSlice(Road road, const Packet& p)
{
    const int type = nalTypeOf(road, p);
    switch (road) {
    case Road::H264:
        return type == 1 || type == 5;
    case Road::H265:
        return type >= 0 && type <= 21;
    case Road::Mjpeg:
        return true;
    }
    return false;
}

// Whether the packet begins a slice: a whole slice unit, or the first fragment of one.
inline bool beginsSlice(Road road, const Packet& p)
{
    if (!carriesSlice(road, p) || road == Road::Mjpeg)
        return false;
    RTP_PACKET_HEADER h{};
    if (RtpUnpack_ReadHeader(p.data(), static_cast<uint32_t>(p.size()), 1, &h) != RTP_HEADER_OK || h.payloadLen < 3)
        return false;
    const uint8_t* payload = p.data() + h.payloadOffset;
    const bool fragment = road == Road::H264 ? (payload[0] & 0x1F) == 28 : ((payload[0] >> 1) & 0x3F) == 49;
    return !fragment || (payload[road == Road::H264 ? 1 : 2] & 0x80) != 0;
}

struct DumpPicture {
    size_t first; // its first packet
    size_t count;
    bool key;
    std::vector<std::pair<size_t, size_t>> slices; // first packet and count of each slice
};

// Whether the packet carries no payload (padding only, or a header extension only): no picture.
inline bool carriesNothing(const Packet& p)
{
    RTP_PACKET_HEADER h{};
    return RtpUnpack_ReadHeader(p.data(), static_cast<uint32_t>(p.size()), 1, &h) == RTP_HEADER_OK && h.payloadLen <= 0;
}

// The pictures of a dump: runs of packets of one RTP time stamp (a packet that carries nothing
// goes with the picture before it, whatever its stamp).
inline std::vector<DumpPicture> picturesOf(Road road, const std::vector<Packet>& packets)
{
    std::vector<DumpPicture> pictures;
    size_t last = 0; // the last packet that carried something
    for (size_t i = 0; i < packets.size(); ++i) {
        const auto stamp = [&](size_t k) {
            return std::vector<uint8_t>(packets[k].begin() + 4, packets[k].begin() + 8);
        };
        const bool nothing = i != 0 && carriesNothing(packets[i]);
        if (i == 0 || (!nothing && stamp(i) != stamp(last)))
            pictures.push_back({i, 0, false, {}});
        if (!nothing)
            last = i;
        DumpPicture& picture = pictures.back();
        ++picture.count;
        picture.key |= isKeyPacket(road, packets[i]);
        if (beginsSlice(road, packets[i]))
            picture.slices.push_back({i, 0});
        if (!picture.slices.empty() && carriesSlice(road, packets[i]))
            ++picture.slices.back().second;
    }
    return pictures;
}

} // namespace roadtest
