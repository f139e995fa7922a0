// RTP as other senders send it: dumps of ffmpeg's RTP muxer and of GStreamer's payloaders
// (make_fixtures_rtp_senders.sh and make_fixtures_rtp_resume.sh beside them), clean and edited
// as networks and senders change streams, fed through the service as the sample host feeds them.
// Every picture delivered is the sender's at its display position (at least 35 dB against
// libavcodec's decode of the elementary stream that was sent), each under its own number, once;
// the stream's status accounts for every picture sent (received = decoded + dropped); and no
// picture that could be decoded from what came before it is held back: those before the first
// edit, and those from the first picture decoding may begin at after the last one (a key
// picture, or the one an H.264 recovery point's count names; but the pictures that lead it in
// display order).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <span>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "dsp_vca_frame_layout.h"
#include "host_rtp_dump.h"
#include "log_capture.h"
#include "road_test_support.h"
#include "rtp_header_edit.h"

using namespace roadtest;

namespace {

constexpr double kLeastPsnr = 35.0;

// ---- what the sender sent ----

struct Luma {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> samples;
};

double psnr(const Luma& a, const Luma& b)
{
    const uint32_t w = std::min(a.width, b.width);
    const uint32_t h = std::min(a.height, b.height);
    if (w == 0 || h == 0 || a.width != b.width || a.height != b.height)
        return 0.0;
    double sum = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const int d = int{a.samples[y * a.width + x]} - int{b.samples[y * b.width + x]};
            sum += static_cast<double>(d * d);
        }
    const double mse = sum / (static_cast<double>(w) * h);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The pictures of an elementary stream as libavcodec decodes them, in display order.
std::vector<Luma> decodeReference(const std::vector<uint8_t>& es, Road road)
{
    const AVCodecID id = road == Road::H264   ? AV_CODEC_ID_H264
                         : road == Road::H265 ? AV_CODEC_ID_HEVC
                                              : AV_CODEC_ID_MJPEG;
    const AVCodec* codec = avcodec_find_decoder(id);
    AVCodecParserContext* parser = av_parser_init(id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<Luma> out;
    EXPECT_TRUE(codec != nullptr && parser != nullptr && ctx != nullptr && avcodec_open2(ctx, codec, nullptr) == 0);
    const auto receive = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            Luma l{static_cast<uint32_t>(frame->width), static_cast<uint32_t>(frame->height), {}};
            for (int y = 0; y < frame->height; ++y)
                l.samples.insert(l.samples.end(), frame->data[0] + y * frame->linesize[0],
                                 frame->data[0] + y * frame->linesize[0] + frame->width);
            out.push_back(std::move(l));
        }
    };
    std::vector<uint8_t> padded(es);
    padded.resize(es.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    for (size_t at = 0; at <= es.size();) {
        uint8_t* data = nullptr;
        int size = 0;
        const int used = av_parser_parse2(parser, ctx, &data, &size, padded.data() + at,
                                          static_cast<int>(es.size() - at), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        at += static_cast<size_t>(std::max(used, 0));
        if (size > 0) {
            packet->data = data;
            packet->size = size;
            if (avcodec_send_packet(ctx, packet) == 0)
                receive();
        }
        if (used <= 0 && size == 0) {
            if (at >= es.size())
                break;
            ++at;
        }
    }
    (void)avcodec_send_packet(ctx, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&packet);
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return out;
}

using rtptest::seqOf;
using rtptest::setPayloadType;
using rtptest::setSeq;
using rtptest::setSsrc;
using rtptest::setStamp;
using rtptest::stampOf;

// A sender's dump: its packets and pictures (runs of one time stamp, in the order sent), each
// picture's place in display order, and the reference pictures.
struct Sender {
    std::string name;
    Road road;
    std::vector<Packet> packets;
    std::vector<DumpPicture> pictures;
    std::vector<size_t> displayIndex; // of each picture
    std::vector<Luma> reference;

    size_t pictureOfPacket(size_t k) const
    {
        for (size_t n = pictures.size(); n-- > 0;)
            if (pictures[n].first <= k)
                return n;
        return 0;
    }
};

const Sender& sender(const std::string& name, Road road)
{
    static std::map<std::string, Sender> senders;
    auto found = senders.find(name);
    if (found != senders.end())
        return found->second;
    Sender s{name, road, dumpPackets(fileBytes(testdata(name + ".rtp"))), {}, {}, {}};
    s.pictures = picturesOf(road, s.packets);
    std::vector<std::pair<int64_t, size_t>> order;
    int64_t stamp = 0;
    for (size_t n = 0; n < s.pictures.size(); ++n) {
        if (n != 0)
            stamp += static_cast<int32_t>(stampOf(s.packets[s.pictures[n].first]) -
                                          stampOf(s.packets[s.pictures[n - 1].first]));
        order.emplace_back(stamp, n);
    }
    std::sort(order.begin(), order.end());
    s.displayIndex.resize(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        s.displayIndex[order[i].second] = i;
    s.reference = decodeReference(fileBytes(testdata(name + ".es")), road);
    EXPECT_EQ(s.reference.size(), s.pictures.size()) << name << ": libavcodec's pictures and the dump's";
    return senders.emplace(name, std::move(s)).first->second;
}

// ---- edits ----

// An edited dump and what a receiver may make of it: the sender's pictures that were touched
// (lost a packet, came in another payload type, another source's), those a gap took whole; the
// pictures before the dump's first (a stream joined mid-way), touched too.
struct Edited {
    std::vector<Packet> packets;
    std::set<size_t> touched;
    size_t skipped = 0;
};

using Edit = Edited (*)(const Sender&);

std::set<size_t> packetsOfPictures(const Sender& s, size_t from, size_t to)
{
    std::set<size_t> out;
    for (size_t n = from; n <= to && n < s.pictures.size(); ++n)
        for (size_t k = 0; k < s.pictures[n].count; ++k)
            out.insert(s.pictures[n].first + k);
    return out;
}

Edited losing(const Sender& s, const std::set<size_t>& lost)
{
    Edited e;
    for (size_t k = 0; k < s.packets.size(); ++k) {
        if (lost.contains(k))
            e.touched.insert(s.pictureOfPacket(k));
        else
            e.packets.push_back(s.packets[k]);
    }
    return e;
}

size_t middle(const Sender& s)
{
    return s.pictures.size() / 2;
}

Edited clean(const Sender& s)
{
    return {s.packets, {}};
}

// A packet in the middle of a picture in the middle of the stream.
Edited onePacket(const Sender& s)
{
    const DumpPicture& p = s.pictures[middle(s)];
    return losing(s, {p.first + p.count / 2});
}

Edited twoPicturesWhole(const Sender& s)
{
    return losing(s, packetsOfPictures(s, middle(s) - 3, middle(s) - 2));
}

// Twelve packets in a row, from the middle of a picture on.
Edited burst(const Sender& s)
{
    std::set<size_t> lost;
    const size_t from = s.pictures[middle(s) - 4].first + s.pictures[middle(s) - 4].count / 2;
    for (size_t k = from; k < from + 12 && k < s.pictures.back().first; ++k)
        lost.insert(k);
    return losing(s, lost);
}

// 3 % of the packets (not of the last pictures, which nothing after them would tell of).
Edited randomLoss(const Sender& s)
{
    std::mt19937 rng(static_cast<uint32_t>(s.packets.size()));
    std::set<size_t> lost;
    for (size_t k = s.pictures[1].first; k < s.pictures[s.pictures.size() - 3].first; ++k)
        if (rng() % 100 < 3)
            lost.insert(k);
    return losing(s, lost);
}

// Whether a packet holds a piece of a slice, an aggregation packet in any of its units.
bool holdsSlice(Road road, const Packet& p)
{
    RTP_PACKET_HEADER h{};
    if (RtpUnpack_ReadHeader(p.data(), static_cast<uint32_t>(p.size()), 1, &h) != RTP_HEADER_OK || h.payloadLen < 2)
        return false;
    const std::span<const uint8_t> payload(p.data() + h.payloadOffset, static_cast<size_t>(h.payloadLen));
    const bool hevc = road == Road::H265;
    const uint8_t type = hevc ? (payload[0] >> 1) & 0x3F : payload[0] & 0x1F;
    if (type != (hevc ? 48 : 24))
        return carriesSlice(road, p);
    for (size_t at = hevc ? 2 : 1; at + 3 <= payload.size(); at += 2 + (size_t{payload[at]} << 8 | payload[at + 1])) {
        const uint8_t unit = hevc ? (payload[at + 2] >> 1) & 0x3F : payload[at + 2] & 0x1F;
        if (hevc ? unit <= 21 : (unit == 1 || unit == 5))
            return true;
    }
    return false;
}

// The packet in front of a key picture's slices (its parameter sets) lost: the sets the stream
// showed before go in their place.
Edited keySetsLost(const Sender& s)
{
    for (size_t n = 1; n < s.pictures.size(); ++n)
        if (s.pictures[n].key && !holdsSlice(s.road, s.packets[s.pictures[n].first])) {
            Edited e = losing(s, {s.pictures[n].first});
            e.touched.clear(); // the picture can be whole without that packet
            return e;
        }
    ADD_FAILURE() << s.name << ": no key picture with its parameter sets in a packet of their own";
    return clean(s);
}

// Neighbours swapped in five places, the first two packets among them, and five packets sent
// twice, three places apart: the network's doing, costing nothing.
Edited swapsAndRepeats(const Sender& s)
{
    Edited e{s.packets, {}};
    for (size_t at :
         {size_t{0}, e.packets.size() / 5, e.packets.size() / 3, e.packets.size() / 2, e.packets.size() * 4 / 5})
        std::swap(e.packets[at], e.packets[at + 1]);
    for (size_t at : {e.packets.size() / 4, e.packets.size() / 2 + 3, e.packets.size() * 3 / 4})
        e.packets.insert(e.packets.begin() + static_cast<std::ptrdiff_t>(at + 3), e.packets[at]);
    return e;
}

// A new source from the middle picture on: another SSRC with sequence numbers and time stamps
// of bases of its own (a sender that restarted), its first packet swapped before the old one's
// last. Nothing tells what was lost between two numberings: the pictures wait for a key picture.
Edited newSource(const Sender& s)
{
    Edited e{s.packets, {middle(s)}};
    const size_t from = s.pictures[middle(s)].first;
    for (size_t k = from; k < e.packets.size(); ++k) {
        setSsrc(e.packets[k], 0x5EC0DE);
        setSeq(e.packets[k], static_cast<uint32_t>(40000 + k));
        setStamp(e.packets[k], stampOf(e.packets[k]) - 123456789u);
    }
    std::swap(e.packets[from - 1], e.packets[from]);
    return e;
}

// The sender restarts forward under its SSRC: sequence +20,000, clock +100,000,000 (the pictures
// wait for a key picture, as after a new source).
Edited forwardRestart(const Sender& s)
{
    Edited e{s.packets, {middle(s)}};
    for (size_t k = s.pictures[middle(s)].first; k < e.packets.size(); ++k) {
        setSeq(e.packets[k], seqOf(e.packets[k]) + 20000u);
        setStamp(e.packets[k], stampOf(e.packets[k]) + 100000000u);
    }
    return e;
}

// Sequence numbers and time stamps that wrap within the stream.
Edited wrapping(const Sender& s)
{
    Edited e{s.packets, {}};
    const uint32_t seq0 = seqOf(s.packets[0]);
    const uint32_t stampMid = stampOf(s.packets[s.pictures[middle(s)].first]);
    for (Packet& p : e.packets) {
        setSeq(p, seqOf(p) - seq0 + 65536u - static_cast<uint32_t>(s.packets.size() / 2));
        setStamp(p, stampOf(p) - stampMid - 1u);
    }
    return e;
}

// Payload type 97 for three pictures in the middle, then 96 again.
Edited payloadTypeAndBack(const Sender& s)
{
    Edited e{s.packets, {}};
    for (size_t n = middle(s); n < middle(s) + 3; ++n) {
        e.touched.insert(n);
        for (size_t k = 0; k < s.pictures[n].count; ++k)
            setPayloadType(e.packets[s.pictures[n].first + k], 97);
    }
    return e;
}

// The sender changes its SSRC and its payload type at once from the middle picture on.
Edited sourceAndPayloadType(const Sender& s)
{
    Edited e{s.packets, {}};
    for (size_t n = middle(s); n < s.pictures.size(); ++n) {
        e.touched.insert(n);
        for (size_t k = 0; k < s.pictures[n].count; ++k) {
            setPayloadType(e.packets[s.pictures[n].first + k], 97);
            setSsrc(e.packets[s.pictures[n].first + k], 0xC0FFEE);
        }
    }
    return e;
}

// Two packets of the picture 20 sent again, in a row, 1,040 packets later.
Edited staleRun(const Sender& s)
{
    Edited e{s.packets, {}};
    const size_t of = s.pictures[20].first;
    e.packets.insert(e.packets.begin() + static_cast<std::ptrdiff_t>(of + 1040), {s.packets[of], s.packets[of + 1]});
    return e;
}

// The packets numbered afresh in the order they stand, from the first one's number on; an empty
// one is a packet lost, which takes its number.
void renumber(std::vector<Packet>& packets)
{
    const uint32_t first = seqOf(packets[0]);
    for (size_t k = 0; k < packets.size(); ++k)
        if (!packets[k].empty())
            setSeq(packets[k], first + static_cast<uint32_t>(k));
    std::erase_if(packets, [](const Packet& p) { return p.empty(); });
}

// A packet of the stream's source and type, at a picture's stamp, without payload: padding
// alone (P bit, as WebRTC senders probe), or a header extension alone (a keep-alive).
Packet emptyPacket(const Packet& of, bool padding)
{
    Packet p(of.begin(), of.begin() + 12);
    p[0] = 0x80;
    p[1] &= 0x7F; // no marker
    if (padding) {
        p[0] |= 0x20;
        p.insert(p.end(), 199, 0);
        p.push_back(200);
    } else {
        p[0] |= 0x10;
        p.insert(p.end(), {0xBE, 0xDE, 0x00, 0x01, 0x12, 0xAB, 0xCD, 0xEF});
    }
    return p;
}

// A padding-only packet behind every tenth picture (after its marker) and one in the middle of a
// picture, and a keep-alive behind the last picture; the packets of picture `lost` (none past the
// last) lost, the probe behind it kept: probes and keep-alives take their place in the numbering
// and cost nothing.
Edited probed(const Sender& s, size_t lost)
{
    Edited e;
    for (size_t n = 0; n < s.pictures.size(); ++n) {
        const DumpPicture& p = s.pictures[n];
        for (size_t k = 0; k < p.count; ++k) {
            if (n == lost) {
                e.touched.insert(n);
                e.packets.push_back({}); // its place in the numbering
                continue;
            }
            e.packets.push_back(s.packets[p.first + k]);
            if (n == 5 && k == 0 && p.count > 1)
                e.packets.push_back(emptyPacket(s.packets[p.first], true));
        }
        if (n % 10 == 9)
            e.packets.push_back(emptyPacket(s.packets[p.first + p.count - 1], true));
    }
    e.packets.push_back(emptyPacket(s.packets.back(), false));
    renumber(e.packets);
    return e;
}

Edited probesAndKeepAlive(const Sender& s)
{
    return probed(s, s.pictures.size());
}

// Picture 29 lost whole: the probe behind it comes after the gap.
Edited probesAroundALoss(const Sender& s)
{
    return probed(s, 29);
}

// The stamps rewritten from picture 10 on as a camera's would be that changes its rate, or stamps
// its pictures as they come (up to 2 ms early or late), then pictures 30 to 39 lost whole: the gap
// counts ten pictures, no more (the sender's pictures take several packets each, so the packets
// the gap held allow more).
Edited restamped(const Sender& s, uint32_t stepFrom10, uint32_t jitterTicks)
{
    constexpr size_t kFrom = 10;
    Edited e;
    std::mt19937 rng(7);
    const uint32_t base = stampOf(s.packets[s.pictures[kFrom].first]);
    for (size_t n = 0; n < s.pictures.size(); ++n) {
        uint32_t stamp = stampOf(s.packets[s.pictures[n].first]);
        if (n >= kFrom) {
            stamp = base + static_cast<uint32_t>(n - kFrom) * stepFrom10;
            if (jitterTicks != 0)
                stamp += static_cast<uint32_t>(rng() % (2 * jitterTicks + 1)) - jitterTicks;
        }
        for (size_t k = 0; k < s.pictures[n].count; ++k) {
            if (n >= 30 && n < 40) {
                e.touched.insert(n);
                continue;
            }
            Packet p = s.packets[s.pictures[n].first + k];
            setStamp(p, stamp);
            e.packets.push_back(std::move(p));
        }
    }
    return e;
}

Edited rateHalved(const Sender& s)
{
    return restamped(s, 7200, 0);
}

Edited stampJitter(const Sender& s)
{
    return restamped(s, 3600, 180);
}

// A key picture's sequence parameter set lost, not the picture's first packet (a delimiter or
// the video parameter set comes first): the set the stream showed before goes in its place.
Edited keySequenceSetLost(const Sender& s)
{
    for (size_t n = 1; n < s.pictures.size(); ++n)
        for (size_t k = 1; s.pictures[n].key && k < s.pictures[n].count; ++k)
            if (nalTypeOf(s.road, s.packets[s.pictures[n].first + k]) == (s.road == Road::H265 ? 33 : 7)) {
                Edited e = losing(s, {s.pictures[n].first + k});
                e.touched.clear(); // the picture can be whole without that packet
                return e;
            }
    ADD_FAILURE() << s.name << ": no key picture with its sequence parameter set in a packet of its own";
    return clean(s);
}

// The stream joined at its second recovery point (an intra refresh): its pictures are shown
// from the one the recovery point names on.
Edited joinedAtARecoveryPoint(const Sender& s)
{
    Edited e;
    e.skipped = 20;
    for (size_t n = 0; n < e.skipped; ++n)
        e.touched.insert(n);
    e.packets.assign(s.packets.begin() + static_cast<std::ptrdiff_t>(s.pictures[e.skipped].first), s.packets.end());
    return e;
}

// The sender restarts under a new SSRC at the middle picture, its sequence numbers from a base
// of their own and its clock 0.2 s behind where it was.
Edited restartBehind(const Sender& s)
{
    Edited e{s.packets, {}};
    for (size_t k = s.pictures[middle(s)].first; k < e.packets.size(); ++k) {
        setSsrc(e.packets[k], 0x5EC0DF);
        setSeq(e.packets[k], static_cast<uint32_t>(20000 + k));
        setStamp(e.packets[k], stampOf(e.packets[k]) - 18000u);
    }
    return e;
}

// An AAC packet (payload type 97, another source) in front and between.
Edited audioFirst(const Sender& s)
{
    Edited e{s.packets, {}};
    const Packet aac = {0x80, 0x61, 0, 1, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x00, 0x10, 0x00, 0x10, 0x21, 0x00};
    e.packets.insert(e.packets.begin(), aac);
    e.packets.insert(e.packets.begin() + static_cast<std::ptrdiff_t>(e.packets.size() / 2), aac);
    return e;
}

// A second camera's packets between the video's (another SSRC, the same payload type), in the
// order of their time.
Edited secondCamera(const Sender& s)
{
    const Sender& other = sender("rtp_gst_h264_bf2", Road::H264);
    Edited e;
    size_t j = 0;
    for (size_t k = 0; k < s.packets.size(); ++k) {
        e.packets.push_back(s.packets[k]);
        if (k % 2 == 1 && j < other.packets.size()) {
            Packet p = other.packets[j++];
            setSsrc(p, 0xCA3E2A);
            e.packets.push_back(p);
        }
    }
    return e;
}

// ---- the road ----

struct Delivered {
    uint32_t frame;
    Luma luma;
};

// What the channel's user function gets: decoded pictures and the end of the stream.
class Capture {
public:
    static Capture& instance()
    {
        static Capture c;
        return c;
    }
    static void callback(AI_RESULT_BACK_INFO* info)
    {
        if (info == nullptr || info->pResult == nullptr || info->retValue != 0)
            return;
        const auto* frame = static_cast<const DSP_VCA_PROC_BUF*>(info->pResult);
        Capture& c = instance();
        std::lock_guard lock(c.mutex_);
        if (frame->bStreamEnd != 0) {
            c.ended_ = true;
            c.changed_.notify_all();
            return;
        }
        DSP_VCA_FRAME_VIEW view{};
        if (frame->pDataVir[0] == nullptr || dsp_vca_frameView(frame, 0, &view) != 0)
            return;
        // The picture lies in the frame's top left corner (a frame may be coded larger).
        const uint32_t width =
            std::min<uint32_t>(frame->videoRect.width != 0 ? frame->videoRect.width : frame->width, frame->width);
        const uint32_t height =
            std::min<uint32_t>(frame->videoRect.height != 0 ? frame->videoRect.height : frame->height, frame->height);
        Delivered d{frame->frameNum, {width, height, {}}};
        const auto* y = reinterpret_cast<const uint8_t*>(view.y);
        for (uint32_t row = 0; row < height; ++row)
            d.luma.samples.insert(d.luma.samples.end(), y + row * view.lumaStride, y + row * view.lumaStride + width);
        c.delivered_.push_back(std::move(d));
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        delivered_.clear();
        ended_ = false;
    }
    bool waitForEnd()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 120s, [&] { return ended_; });
    }
    std::vector<Delivered> take()
    {
        std::lock_guard lock(mutex_);
        return std::move(delivered_);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Delivered> delivered_;
    bool ended_ = false;
};

struct SenderRoad {
    const char* dump;
    Road road;
    std::vector<std::pair<const char*, Edited (*)(const Sender&)>> edits;
};

void PrintTo(const SenderRoad& r, std::ostream* os)
{
    *os << r.dump;
}

class RtpSenders : public ServiceRoad, public ::testing::WithParamInterface<SenderRoad> {
protected:
    // Feeds the packets as a dump, as the sample host feeds one, and takes what came.
    void run(const std::vector<Packet>& packets, DSP_VCA_STREAM_STATUS& status, std::vector<Delivered>& delivered)
    {
        const std::string path = (sandbox_.root() / "edited.rtp").string();
        writeDump(path, packets);
        Capture::instance().clear();
        void* handle = nullptr;
        ASSERT_EQ(openChannel({AI_VCA_DECODE_VIDEO}, nullptr, &Capture::callback, &handle), "");
        ChunkSizes sizes(1, 32 * 1024, 5);
        ASSERT_EQ(sendMediaHead(handle, rtpStreamHead(rtpDumpVideoFormat(fileBytes(path)))), 0);
        ASSERT_EQ(feedRtpFile(handle, path, sizes, 120s), 0);
        ASSERT_EQ(sendMediaEnd(handle), 0);
        EXPECT_TRUE(Capture::instance().waitForEnd()) << "the end of the stream did not come back";
        EXPECT_EQ(streamStatus(handle, AI_VCA_DECODE_VIDEO, status), "");
        EXPECT_EQ(AI_destroyHandle(handle), 0);
        delivered = Capture::instance().take();
    }
};

// The recovery_frame_cnt of an H.264 recovery point SEI message in the picture's packets (single
// NAL units or aggregated ones), or nothing.
std::optional<uint32_t> recoveryFramesOf(const Sender& s, size_t n)
{
    const auto inSei = [](std::span<const uint8_t> nal) -> std::optional<uint32_t> {
        std::vector<uint8_t> rbsp; // without emulation prevention
        for (size_t i = 1; i < nal.size(); ++i)
            if (!(i >= 3 && nal[i] == 3 && nal[i - 1] == 0 && nal[i - 2] == 0))
                rbsp.push_back(nal[i]);
        for (size_t at = 0; at + 2 < rbsp.size();) {
            uint32_t type = 0, size = 0;
            while (at < rbsp.size() && rbsp[at] == 0xFF)
                type += rbsp[at++];
            type += at < rbsp.size() ? rbsp[at++] : 0;
            while (at < rbsp.size() && rbsp[at] == 0xFF)
                size += rbsp[at++];
            size += at < rbsp.size() ? rbsp[at++] : 0;
            if (type == 6 && at < rbsp.size()) {
                uint32_t zeros = 0;
                size_t bit = at * 8;
                const auto next = [&] {
                    const uint32_t b = (rbsp[bit / 8] >> (7 - bit % 8)) & 1u;
                    ++bit;
                    return b;
                };
                while (bit / 8 < rbsp.size() && next() == 0)
                    ++zeros;
                uint32_t value = 0;
                for (uint32_t i = 0; i < zeros && bit / 8 < rbsp.size(); ++i)
                    value = value << 1 | next();
                return (1u << zeros) - 1 + value;
            }
            at += size;
        }
        return std::nullopt;
    };
    if (s.road != Road::H264)
        return std::nullopt;
    for (size_t k = 0; k < s.pictures[n].count; ++k) {
        const Packet& p = s.packets[s.pictures[n].first + k];
        RTP_PACKET_HEADER h{};
        if (RtpUnpack_ReadHeader(p.data(), static_cast<uint32_t>(p.size()), 1, &h) != RTP_HEADER_OK || h.payloadLen < 2)
            continue;
        const std::span<const uint8_t> payload(p.data() + h.payloadOffset, static_cast<size_t>(h.payloadLen));
        if ((payload[0] & 0x1F) == 6)
            return inSei(payload);
        if ((payload[0] & 0x1F) != 24)
            continue;
        for (size_t at = 1; at + 3 <= payload.size(); at += 2 + (size_t{payload[at]} << 8 | payload[at + 1])) {
            const size_t len = std::min(size_t{payload[at]} << 8 | payload[at + 1], payload.size() - at - 2);
            if ((payload[at + 2] & 0x1F) == 6)
                if (const auto frames = inSei(payload.subspan(at + 2, len)))
                    return frames;
        }
    }
    return std::nullopt;
}

// The pictures a receiver must deliver of an edited dump: those before the first touched one,
// and those from the first picture decoding may begin at after the last touched one on: a key
// picture, or the picture an H.264 recovery point's count names (the senders that send one of a
// count above 0 send no B-frames); but for the pictures that lead it in display order, which
// may refer to pictures before it.
std::set<size_t> mustDeliver(const Sender& s, const std::set<size_t>& touched)
{
    std::set<size_t> out;
    const size_t firstTouched = touched.empty() ? s.pictures.size() : *touched.begin();
    for (size_t n = 0; n < firstTouched; ++n)
        out.insert(n);
    if (touched.empty())
        return out;
    for (size_t n = *touched.rbegin() + 1; n < s.pictures.size(); ++n) {
        const std::optional<uint32_t> recovery = recoveryFramesOf(s, n);
        if (s.pictures[n].key || recovery) {
            const size_t from = n + recovery.value_or(0);
            for (size_t m = from; m < s.pictures.size(); ++m)
                if (s.displayIndex[m] >= s.displayIndex[from])
                    out.insert(m);
            break;
        }
    }
    return out;
}

TEST_P(RtpSenders, EveryPictureDeliveredIsTheSendersAndEveryOneIsCounted)
{
    const SenderRoad& r = GetParam();
    const Sender& s = sender(r.dump, r.road);
    ASSERT_FALSE(s.pictures.empty());
    for (const auto& [what, edit] : r.edits) {
        SCOPED_TRACE(what);
        const Edited e = edit(s);
        DSP_VCA_STREAM_STATUS status{};
        std::vector<Delivered> delivered;
        run(e.packets, status, delivered);
        if (HasFatalFailure())
            return;
        // Frame numbers count from the dump's first picture, the sender's picture e.skipped.
        const size_t sent = s.pictures.size() - e.skipped;
        std::set<uint32_t> numbers;
        for (const Delivered& d : delivered) {
            EXPECT_TRUE(numbers.insert(d.frame).second) << "frame " << d.frame << " came twice";
            ASSERT_LT(d.frame, sent) << "a number past the pictures sent";
            const size_t n = d.frame + e.skipped;
            const Luma& ref = s.reference[s.displayIndex[n]];
            EXPECT_GE(psnr(d.luma, ref), kLeastPsnr)
                << "frame " << d.frame << " (" << d.luma.width << "x" << d.luma.height
                << ") is not the sender's picture " << n << " (" << ref.width << "x" << ref.height << ")";
        }
        for (const size_t n : mustDeliver(s, e.touched))
            EXPECT_TRUE(numbers.contains(static_cast<uint32_t>(n - e.skipped)))
                << "picture " << n << " could be decoded and was not delivered";
        EXPECT_EQ(status.decodeStatus.vRecvStreamFrames, sent) << "pictures received";
        EXPECT_EQ(status.decodeStatus.vDecodeStreamFrames, delivered.size()) << "pictures decoded";
        EXPECT_EQ(status.decodeStatus.vDecErrCnt, sent - delivered.size()) << "pictures dropped";
    }
}

using Edits = std::vector<std::pair<const char*, Edit>>;

// The losses tried on every sender of many pictures, and edits of its own.
Edits withLosses(Edits more)
{
    Edits all = {
        {"clean", clean},
        {"a packet in the middle", onePacket},
        {"two pictures whole", twoPicturesWhole},
        {"a burst of twelve packets", burst},
        {"3 % at random", randomLoss},
    };
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    Senders, RtpSenders,
    ::testing::Values(
        SenderRoad{"rtp_ffmpeg_h264_bf2", Road::H264,
                   withLosses({{"key sets lost", keySetsLost},
                               {"probes and a keep-alive", probesAndKeepAlive},
                               {"a new source", newSource},
                               {"a restart 0.2 s behind", restartBehind}})},
        SenderRoad{"rtp_ffmpeg_h264_slices", Road::H264, withLosses({{"probes around a loss", probesAroundALoss}})},
        SenderRoad{"rtp_ffmpeg_h264_refresh", Road::H264,
                   withLosses({{"joined at a recovery point", joinedAtARecoveryPoint}})},
        SenderRoad{"rtp_ffmpeg_h264_opengop", Road::H264, withLosses({})},
        SenderRoad{"rtp_ffmpeg_h264_smax", Road::H264, {{"clean", clean}, {"a packet in the middle", onePacket}}},
        SenderRoad{"rtp_ffmpeg_h264_mode0",
                   Road::H264,
                   {{"clean", clean}, {"a burst", burst}, {"key sets lost", keySetsLost}}},
        SenderRoad{"rtp_ffmpeg_h264_1080p", Road::H264, {{"clean", clean}, {"a packet in the middle", onePacket}}},
        SenderRoad{"rtp_ffmpeg_h265", Road::H265, withLosses({{"key sets lost", keySetsLost}})},
        SenderRoad{"rtp_gst_h264_sets",
                   Road::H264,
                   {{"clean", clean},
                    {"a packet in the middle", onePacket},
                    {"3 % at random", randomLoss},
                    {"swaps and repeats", swapsAndRepeats},
                    {"wrapping", wrapping},
                    {"the rate halved", rateHalved},
                    {"stamp jitter", stampJitter}}},
        SenderRoad{"rtp_gst_h264_bf2",
                   Road::H264,
                   {{"clean", clean},
                    {"two pictures whole", twoPicturesWhole},
                    {"a key picture's SPS lost behind its delimiter", keySequenceSetLost},
                    {"a new source", newSource},
                    {"a forward restart", forwardRestart},
                    {"payload type and back", payloadTypeAndBack}}},
        SenderRoad{"rtp_gst_h264_720p", Road::H264, {{"clean", clean}, {"a packet in the middle", onePacket}}},
        SenderRoad{"rtp_gst_h265_slices",
                   Road::H265,
                   {{"clean", clean},
                    {"a burst", burst},
                    {"key sets lost", keySetsLost},
                    {"a key picture's SPS lost behind its VPS", keySequenceSetLost},
                    {"audio first", audioFirst},
                    {"a new source", newSource}}},
        SenderRoad{"rtp_gst_mjpeg", Road::Mjpeg, {{"clean", clean}, {"a packet in the middle", onePacket}}},
        SenderRoad{"rtp_ffmpeg_h264_long",
                   Road::H264,
                   {{"a stale run", staleRun},
                    {"the source and the payload type at once", sourceAndPayloadType},
                    {"a second camera", secondCamera}}}),
    [](const auto& info) { return std::string(info.param.dump).substr(4); });

} // namespace
