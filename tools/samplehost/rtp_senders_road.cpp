/*
 * Runs edited RTP dumps through the service and checks the delivered pictures against what the
 * sender's own elementary stream decodes to. A Sender joins a dump, cut into pictures, with
 * libavcodec's reference pictures, their display order and the points where decoding may begin
 * afresh. Edits take packets away and record the pictures they touched and damaged. runRoad writes
 * the edited packets, feeds them on a channel whose callback fills the one shared Capture, and
 * lets judge compare pictures, counts and messages. Capture must be cleared before a channel opens
 * and emptied after it closes.
 */
#include "rtp_senders_road.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <span>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "dsp_vca_frame_layout.h"
#include "host_rtp_dump.h"
#include "log_capture.h"
#include "rtp_header_edit.h"

namespace sendersroad {
namespace {

using namespace roadtest;
using rtptest::seqOf;
using rtptest::setSeq;
using rtptest::setSsrc;
using rtptest::setStamp;
using rtptest::ssrcOf;
using rtptest::stampOf;

// ---- what the sender sent ----

double psnr(const Luma& a, const Luma& b)
{
    // An empty picture or a difference in size gives 0.0, the lowest value the formula below can
    // reach for 8-bit samples, so it ranks as the worst possible match.
    if (a.width == 0 || a.height == 0 || a.width != b.width || a.height != b.height)
        return 0.0;
    double sum = 0;
    for (size_t i = 0; i < a.samples.size() && i < b.samples.size(); ++i) {
        const int d = int{a.samples[i]} - int{b.samples[i]};
        sum += static_cast<double>(d * d);
    }
    const double mse = sum / (static_cast<double>(a.width) * a.height);
    // Identical pictures have no error to divide by, so 99.0 stands for them. An error of one step
    // in every sample gives an mse of 1 and about 48.1 dB.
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
    // Takes every picture the decoder has ready, as one packet may yield none or several. Rows are
    // copied one by one because linesize may be larger than the width; plane 0 holds the luma.
    const auto receive = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            Luma l{static_cast<uint32_t>(frame->width), static_cast<uint32_t>(frame->height), {}};
            for (int y = 0; y < frame->height; ++y)
                l.samples.insert(l.samples.end(), frame->data[0] + y * frame->linesize[0],
                                 frame->data[0] + y * frame->linesize[0] + frame->width);
            out.push_back(std::move(l));
        }
    };
    // libavcodec may read past the end of its input, so the copy ends in zeroed padding. The sizes
    // handed to the parser still count from es.size(), which keeps the padding out of the stream.
    std::vector<uint8_t> padded(es);
    padded.resize(es.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    // The bound is inclusive on purpose: the call at es.size() passes zero bytes, which tells the
    // parser that the stream is over and makes it give up the last picture it still holds.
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
        // Nothing used and nothing given means no progress. At the end of the stream that finishes
        // the loop; before it, one byte is skipped so that the loop cannot spin in place.
        if (used <= 0 && size == 0) {
            if (at >= es.size())
                break;
            ++at;
        }
    }
    (void)avcodec_send_packet(ctx, nullptr);
    // The null packet sent before this puts the decoder into draining, so the pictures it held
    // back for reordering come out here. Without it the last pictures of the reference would be
    // missing.
    receive();
    av_frame_free(&frame);
    av_packet_free(&packet);
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return out;
}

// What an access unit of an elementary stream tells of decoding afresh at it.
struct AccessUnit {
    // Stays -1 while no slice has been met, which matches none of the types resumePoints looks
    // for.
    int firstVclType = -1;            // the NAL type of its first slice
    bool reference = false;           // H.264: a slice of it has nal_ref_idc above 0
    std::optional<uint32_t> recovery; // H.264: the count of its recovery point
};

// The payload of a NAL unit without its emulation prevention bytes.
std::vector<uint8_t> rbsp(std::span<const uint8_t> nal)
{
    std::vector<uint8_t> out;
    int zeros = 0;
    for (const uint8_t b : nal) {
        // A 3 behind two zeros is dropped and the count of zeros starts again: 00 00 03 01 becomes
        // 00 00 01, and in 00 00 03 00 00 03 both threes go.
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out.push_back(b);
    }
    return out;
}

// ue(v) at the start of the bytes.
uint32_t expGolomb(std::span<const uint8_t> bytes)
{
    size_t bit = 0;
    const auto next = [&] {
        // Bits past the end read as 1, so a truncated code ends its run of zeros instead of
        // running on.
        const int b = bit / 8 < bytes.size() ? (bytes[bit / 8] >> (7 - bit % 8)) & 1 : 1;
        ++bit;
        return b;
    };
    int zeros = 0;
    while (next() == 0 && zeros < 32)
        ++zeros;
    // The leading 1 has been consumed by the loop above, so the value starts from it. The bits
    // 00101 give two zeros, then 1 grows to 2 and 5, and the result is 4.
    uint32_t value = 1;
    for (int i = 0; i < zeros; ++i)
        value = value << 1 | static_cast<uint32_t>(next());
    return value - 1;
}

// The recovery point of an H.264 SEI unit (its payload behind the NAL header), if it has one.
std::optional<uint32_t> recoveryCount(std::span<const uint8_t> sei)
{
    // The emulation prevention bytes must go first, because the message sizes read below count
    // bytes without them.
    const std::vector<uint8_t> raw = rbsp(sei);
    size_t at = 0;
    // Walks the messages up to the 0x80 that closes the unit. Type and size are each a run of 0xFF
    // bytes plus one last byte, so FF 05 means 260.
    while (at < raw.size() && raw[at] != 0x80) {
        uint32_t type = 0, size = 0;
        while (at < raw.size() && raw[at] == 0xFF)
            type += raw[at++];
        if (at < raw.size())
            type += raw[at++];
        while (at < raw.size() && raw[at] == 0xFF)
            size += raw[at++];
        if (at < raw.size())
            size += raw[at++];
        // Type 6 is the recovery point message, and its first field is the count wanted, in ue(v).
        // Other messages are stepped over by their size.
        if (type == 6 && at < raw.size())
            return expGolomb(std::span(raw).subspan(at));
        at += size;
    }
    return std::nullopt;
}

// The access units of an H.264 or H.265 elementary stream: a new one begins at a unit that goes
// before a picture's slices, or at a first slice, once the unit so far holds a slice.
std::vector<AccessUnit> accessUnits(const std::vector<uint8_t>& es, Road road)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
            // A unit starts behind its three-byte start code. The step of 2, with the loop's own,
            // moves the search past that code.
            starts.push_back(i + 3);
            i += 2;
        }
    std::vector<AccessUnit> units;
    bool sliceSeen = false;
    for (size_t n = 0; n < starts.size(); ++n) {
        size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : es.size();
        while (end > starts[n] && es[end - 1] == 0)
            --end; // a four-byte start code's zero
        const std::span<const uint8_t> nal(es.data() + starts[n], end - starts[n]);
        // The header and first payload byte are read below, up to nal[2] for H.265. An H.264
        // delimiter has just two bytes and is passed over; the boundary then falls on the next
        // unit that goes before the slices, or on the first slice.
        if (nal.size() < 3)
            continue;
        const bool hevc = road == Road::H265;
        const int type = hevc ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
        const bool vcl = hevc ? type <= 31 : (type == 1 || type == 5);
        // The top bit behind the NAL header marks a picture's first slice in both codecs: in H.265
        // it is a flag of its own, in H.264 it is first_mb_in_slice, whose value 0 is coded as the
        // single bit 1.
        const bool firstSlice = vcl && (nal[hevc ? 2 : 1] & 0x80) != 0;
        const bool beforeSlices = hevc ? ((type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) ||
                                          (type >= 48 && type <= 55))
                                       : ((type >= 6 && type <= 9) || (type >= 14 && type <= 18));
        // Waiting for a slice keeps a run of leading units together: in SPS, PPS, SEI, slice,
        // slice, SPS the first five units make one access unit, and the last SPS opens the next.
        if (units.empty() || (sliceSeen && (firstSlice || beforeSlices))) {
            units.emplace_back();
            sliceSeen = false;
        }
        AccessUnit& u = units.back();
        if (vcl) {
            if (!sliceSeen)
                u.firstVclType = type;
            sliceSeen = true;
            u.reference = u.reference || (!hevc && (nal[0] & 0x60) != 0);
        } else if (!hevc && type == 6 && !u.recovery) {
            // The H.264 NAL header is one byte, which subspan(1) takes off. Once a recovery point
            // is found, later SEI units of the same access unit are not looked at.
            u.recovery = recoveryCount(nal.subspan(1));
        }
    }
    return units;
}

// Where decoding may begin afresh, for each picture of the stream sent.
std::vector<std::optional<Resume>> resumePoints(const std::vector<uint8_t>& es, Road road, size_t pictures)
{
    std::vector<std::optional<Resume>> out(pictures);
    if (road == Road::Mjpeg) {
        // Each JPEG picture is coded on its own, so decoding may begin at any of them and is
        // correct at once.
        for (size_t n = 0; n < pictures; ++n)
            out[n] = Resume{n, false};
        return out;
    }
    const std::vector<AccessUnit> units = accessUnits(es, road);
    EXPECT_EQ(units.size(), pictures) << "access units of the stream sent, and the dump's pictures";
    for (size_t n = 0; n < units.size() && n < pictures; ++n) {
        const AccessUnit& u = units[n];
        if (road == Road::H265) {
            // Decoding may begin at any H.265 type from 16 to 23. The pictures that lead such a
            // picture in display order are expected after an IDR only, since those of the other
            // types may refer to pictures before it.
            constexpr int kIdrWithRadl = 19, kIdrNoLeading = 20, kFirstIrap = 16, kLastIrap = 23;
            if (u.firstVclType >= kFirstIrap && u.firstVclType <= kLastIrap)
                out[n] = Resume{n, u.firstVclType == kIdrWithRadl || u.firstVclType == kIdrNoLeading};
            continue;
        }
        if (u.firstVclType == 5) {
            out[n] = Resume{n, false};
        } else if (u.recovery) {
            // The pictures are correct from the output position of the reference picture whose
            // frame_num is the count on (frame_num steps after each reference picture; the
            // pictures nothing refers to that share that frame_num come before it and are not).
            uint32_t refs = 0;
            // With a count of 2 and units that are reference, not reference, reference, reference,
            // the steps reach 2 after the third unit and the fourth is chosen. A count of 0 picks
            // the picture itself if it is a reference. If the stream ends first, the picture gets
            // no resume point.
            for (size_t m = n; m < units.size(); ++m) {
                if (refs == *u.recovery && units[m].reference) {
                    out[n] = Resume{m, false};
                    break;
                }
                refs += units[m].reference ? 1 : 0;
            }
        }
    }
    return out;
}

// ---- what the service gave ----

struct Delivered {
    uint32_t frame;
    Luma luma;
};

// What the channel's user function gets: decoded pictures and the end of the stream.
class Capture {
public:
    static Capture& instance()
    {
        // The callback receives nothing but the result, with no pointer to an object of the test,
        // so the state it fills has to be reachable from a static function.
        static Capture c;
        return c;
    }
    static void callback(AI_RESULT_BACK_INFO* info)
    {
        if (info == nullptr || info->pResult == nullptr || info->retValue != 0)
            return;
        const auto* frame = static_cast<const DSP_VCA_PROC_BUF*>(info->pResult);
        Capture& c = instance();
        // Held to the end of the callback, so clear, waitForEnd and take see a picture either
        // whole or not at all.
        std::lock_guard lock(c.mutex_);
        // The end mark is looked for before any picture data, and a result that carries it adds no
        // picture.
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
        // A zero in videoRect means the frame's own size, and min keeps the copy inside the frame.
        // A picture of 1080 rows in a frame of 1088 is cut to 1080, to have the size libavcodec
        // reports for the reference.
        const uint32_t height =
            std::min<uint32_t>(frame->videoRect.height != 0 ? frame->videoRect.height : frame->height, frame->height);
        Delivered d{frame->frameNum, {width, height, {}}};
        const auto* y = reinterpret_cast<const uint8_t*>(view.y);
        // Copies the visible part of each row, stepping by the stride, so the stored picture no
        // longer depends on the service's buffer.
        for (uint32_t row = 0; row < height; ++row)
            d.luma.samples.insert(d.luma.samples.end(), y + row * view.lumaStride, y + row * view.lumaStride + width);
        c.delivered_.push_back(std::move(d));
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        delivered_.clear();
        // An end mark left from the run before would make the next waitForEnd return at once,
        // before any of the new pictures had come.
        ended_ = false;
    }
    bool waitForEnd()
    {
        std::unique_lock lock(mutex_);
        // The condition is tested before sleeping, so an end that came earlier is not missed. The
        // result is false if 120 seconds pass without one.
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

// The pictures a receiver must deliver of an edited dump: those before the first touched one
// (when it began at the stream's start), and from the first point after the last touched one (or
// at the picture it began at) where decoding may begin afresh, those from where that point's
// pictures decode on, in sending and display order (with the pictures that lead it where they
// decode).
std::set<size_t> mustDeliver(const Sender& s, const Edited& e)
{
    std::set<size_t> out;
    const size_t count = s.pictures.size();
    size_t begin = e.from;
    if (e.from == 0) {
        // Indices here are in sending order. With nothing touched, count stands in for the first
        // touched picture, so the whole stream is required and the search for a resume point is
        // skipped.
        const size_t firstTouched = e.touched.empty() ? count : *e.touched.begin();
        for (size_t n = 0; n < firstTouched; ++n)
            out.insert(n);
        if (e.touched.empty())
            return out;
        begin = *e.touched.rbegin() + 1;
    } else if (!e.touched.empty()) {
        begin = std::max(begin, *e.touched.rbegin() + 1);
    }
    // Only the first resume point from begin on matters, as the inner loop already runs to the end
    // of the stream; hence the break.
    for (size_t p = begin; p < count; ++p) {
        if (!s.resume[p])
            continue;
        const size_t q = s.resume[p]->correctFrom;
        for (size_t m = p; m < count; ++m) {
            // Leading pictures are sent after the resume point but shown before it. Say picture 10
            // has display index 12, and pictures 11 and 12 have 10 and 11: they are required only
            // if leadingDecode is set, while 10 itself is required when correctFrom is 10.
            const bool leading = s.resume[p]->leadingDecode && m > p && s.displayIndex[m] < s.displayIndex[p];
            if ((m >= q && s.displayIndex[m] >= s.displayIndex[q]) || leading)
                out.insert(m);
        }
        break;
    }
    return out;
}

// The sample host's exit status of a run with these counts.
int exitStatus(size_t delivered, uint32_t dropped)
{
    constexpr int kOk = 0, kDropped = 3, kNoFrame = 4;
    // A run that delivered nothing gives 4 even if pictures were also dropped.
    return delivered == 0 ? kNoFrame : dropped != 0 ? kDropped : kOk;
}

// "3 (first 12, 13, 14)": how many, and the first few.
std::string some(const std::vector<size_t>& items)
{
    std::ostringstream out;
    out << items.size() << " (";
    // Three items print as "3 (12, 13, 14)"; from six on, the first five are followed by ", ...".
    for (size_t i = 0; i < items.size() && i < 5; ++i)
        out << (i == 0 ? "" : ", ") << items[i];
    out << (items.size() > 5 ? ", ..." : "") << ")";
    return out.str();
}

size_t occurrences(const std::string& text, const std::string& of)
{
    size_t n = 0;
    for (size_t at = text.find(of); at != std::string::npos; at = text.find(of, at + 1))
        ++n;
    return n;
}

} // namespace

// ---- senders ----

// Whether a packet holds a piece of a slice, an aggregation packet in any of its units.
bool holdsSlice(Road road, const Packet& p)
{
    RTP_PACKET_HEADER h{};
    if (RtpUnpack_ReadHeader(p.data(), static_cast<uint32_t>(p.size()), 1, &h) != RTP_HEADER_OK || h.payloadLen < 2)
        return false;
    const std::span<const uint8_t> payload(p.data() + h.payloadOffset, static_cast<size_t>(h.payloadLen));
    const bool hevc = road == Road::H265;
    const uint8_t type = hevc ? (payload[0] >> 1) & 0x3F : payload[0] & 0x1F;
    // Types 24 (H.264) and 48 (H.265) are aggregation packets. Other packets go to carriesSlice,
    // which looks into fragments but not into aggregates.
    if (type != (hevc ? 48 : 24))
        return carriesSlice(road, p);
    // Each unit follows a two-byte size, and at + 3 makes sure that the size and the unit's first
    // byte can be read. In 18 00 02 67 42 00 03 65 the unit at 1 is an SPS; the step of 4 leads to
    // 5, where 65 is type 5, a slice.
    for (size_t at = hevc ? 2 : 1; at + 3 <= payload.size(); at += 2 + (size_t{payload[at]} << 8 | payload[at + 1])) {
        const uint8_t unit = hevc ? (payload[at + 2] >> 1) & 0x3F : payload[at + 2] & 0x1F;
        if (hevc ? unit <= 21 : (unit == 1 || unit == 5))
            return true;
    }
    return false;
}

size_t Sender::pictureOfPacket(size_t k) const
{
    // Searches from the back for the last picture that begins at or before the packet, which
    // relies on the pictures' first packets rising. The result is 0 when there is none.
    for (size_t n = pictures.size(); n-- > 0;)
        if (pictures[n].first <= k)
            return n;
    return 0;
}

double Sender::rate() const
{
    std::vector<uint32_t> stamps;
    // Taken relative to the first picture, so a wrap of the 32-bit stamp within the dump does no
    // harm. Sorting is needed because pictures sent out of display order have stamps that go back
    // and forth.
    for (const DumpPicture& p : pictures)
        stamps.push_back(stampOf(packets[p.first]) - stampOf(packets[pictures[0].first]));
    std::sort(stamps.begin(), stamps.end());
    uint32_t step = 90000;
    for (size_t i = 1; i < stamps.size(); ++i)
        if (stamps[i] != stamps[i - 1])
            step = std::min(step, stamps[i] - stamps[i - 1]);
    // The smallest step between two different stamps is one picture's time on the 90 kHz clock:
    // 3600 gives 25 pictures a second. A single picture leaves the step at 90000 and gives 1.
    return 90000.0 / step;
}

namespace {

// Whether a packet is of the source and payload type of the video whose first packet is `first`.
bool ofVideoOf(const Packet& first, const Packet& p)
{
    constexpr size_t kHeader = 12;
    // The size is tested first so that the header fields read after it exist. The mask 0x7F leaves
    // out the marker bit, which differs between packets of one video.
    return p.size() >= kHeader && ssrcOf(p) == ssrcOf(first) && (p[1] & 0x7F) == (first[1] & 0x7F);
}

} // namespace

bool ofVideo(const Sender& s, const Packet& p)
{
    return ofVideoOf(s.packets.front(), p);
}

std::vector<Packet> captured(const Sender& s)
{
    // Reads the dump as it was recorded, with the other sources and repeated packets that sender()
    // erases. It needs a sender whose name is that of its dump, not one named by followedBy or
    // playedAgain.
    return dumpPackets(fileBytes(testdata(s.name + ".rtp")));
}

const Sender& sender(const std::string& name, Road road, const std::string& es)
{
    // Loading and decoding happen once for each name. The returned reference stays valid as the
    // map grows, but a later call with the same name gets the first result whatever road and es it
    // passes.
    static std::map<std::string, Sender> senders;
    auto found = senders.find(name);
    if (found != senders.end())
        return found->second;
    Sender s{name, road, dumpPackets(fileBytes(testdata(name + ".rtp"))), {}, {}, {}, {}};
    if (!s.packets.empty()) {
        // A copy, because erase_if moves the packets about while the comparison still needs the
        // first one. A sequence number seen before counts as a repeat, so the video may not run
        // past the 65536 numbers there are.
        const Packet first = s.packets.front();
        std::set<uint32_t> numbers;
        std::erase_if(s.packets,
                      [&](const Packet& p) { return !ofVideoOf(first, p) || !numbers.insert(seqOf(p)).second; });
    }
    s.pictures = picturesOf(road, s.packets);
    std::vector<std::pair<int64_t, size_t>> order;
    int64_t stamp = 0;
    for (size_t n = 0; n < s.pictures.size(); ++n) {
        // The signed difference unwraps the stamp: from 0xFFFFFF00 to 0x00000D10 is +3600, and a
        // picture shown before the one sent ahead of it gives a negative step.
        if (n != 0)
            stamp += static_cast<int32_t>(stampOf(s.packets[s.pictures[n].first]) -
                                          stampOf(s.packets[s.pictures[n - 1].first]));
        order.emplace_back(stamp, n);
    }
    std::sort(order.begin(), order.end());
    s.displayIndex.resize(order.size());
    // Turns the sorted order round, from place to picture into picture to place. Pictures sent
    // with stamps 0, 7200 and 3600 get the display indices 0, 2 and 1.
    for (size_t i = 0; i < order.size(); ++i)
        s.displayIndex[order[i].second] = i;
    const std::vector<uint8_t> sent = fileBytes(testdata((es.empty() ? name : es) + ".es"));
    s.reference = decodeReference(sent, road);
    s.resume = resumePoints(sent, road, s.pictures.size());
    // The reference pictures are in display order and judge reaches them through displayIndex, so
    // the two counts have to agree for the pairs to be right.
    EXPECT_EQ(s.reference.size(), s.pictures.size()) << name << ": libavcodec's pictures and the dump's";
    return senders.emplace(name, std::move(s)).first->second;
}

Sender followedBy(const Sender& first, size_t pictures, const Sender& then, uint32_t ssrc)
{
    Sender s{first.name + " then " + then.name, first.road, {}, {}, {}, {}, {}};
    const size_t firstPackets =
        pictures < first.pictures.size() ? first.pictures[pictures].first : first.packets.size();
    s.packets.assign(first.packets.begin(), first.packets.begin() + static_cast<std::ptrdiff_t>(firstPackets));
    for (Packet p : then.packets) {
        // A new source with sequence numbers and stamps far from its own recording, so nothing in
        // its headers continues the first sender's. The shifts are the same for all its packets,
        // which keeps their order and spacing.
        setSsrc(p, ssrc);
        setSeq(p, seqOf(p) + 20000u);
        setStamp(p, stampOf(p) - 123456789u);
        s.packets.push_back(std::move(p));
    }
    for (size_t n = 0; n < pictures; ++n) {
        // The part kept must be closed in display order. Of three pictures with indices 0, 2 and
        // 1, a cut after two would keep index 2 and leave out index 1, and the first two reference
        // pictures would no longer be theirs.
        EXPECT_LT(first.displayIndex[n], pictures) << "the first sender's part ends within a group";
        s.pictures.push_back(first.pictures[n]);
        s.displayIndex.push_back(first.displayIndex[n]);
        s.resume.push_back(first.resume[n]);
    }
    for (size_t n = 0; n < pictures; ++n)
        s.reference.push_back(first.reference[n]);
    for (size_t n = 0; n < then.pictures.size(); ++n) {
        DumpPicture p = then.pictures[n];
        p.first += firstPackets;
        for (auto& slice : p.slices)
            slice.first += firstPackets;
        s.pictures.push_back(std::move(p));
        s.displayIndex.push_back(then.displayIndex[n] + pictures);
        std::optional<Resume> r = then.resume[n];
        // correctFrom is a picture index like the others and has to move with them behind the
        // first sender's pictures.
        if (r)
            r->correctFrom += pictures;
        s.resume.push_back(r);
        s.reference.push_back(then.reference[n]);
    }
    return s;
}

Sender playedAgain(const Sender& s, size_t times)
{
    Sender all = s;
    for (size_t t = 1; t < times; ++t) {
        const size_t before = all.packets.size();
        all = followedBy(all, all.pictures.size(), s, ssrcOf(s.packets[0]));
        // followedBy has shifted the numbers and stamps of the part it added. Putting the original
        // packets back makes each playing repeat the same headers, while the picture list, display
        // order and references keep counting on.
        std::copy(s.packets.begin(), s.packets.end(), all.packets.begin() + static_cast<std::ptrdiff_t>(before));
    }
    all.name = s.name + " played " + std::to_string(times) + " times";
    return all;
}

// GoogleTest finds this by the argument's namespace and prints the dump's name for a test
// parameter instead of its raw bytes.
void PrintTo(const SenderRoad& r, std::ostream* os)
{
    *os << r.dump;
}

// ---- edits every table uses ----

std::set<size_t> packetsOfPictures(const Sender& s, size_t from, size_t to)
{
    std::set<size_t> out;
    // Both ends are included, and an end past the last picture is cut off there.
    for (size_t n = from; n <= to && n < s.pictures.size(); ++n)
        for (size_t k = 0; k < s.pictures[n].count; ++k)
            out.insert(s.pictures[n].first + k);
    return out;
}

Edited losing(const Sender& s, const std::set<size_t>& lost)
{
    Edited e;
    for (size_t k = 0; k < s.packets.size(); ++k) {
        if (!lost.contains(k)) {
            e.packets.push_back(s.packets[k]);
            continue;
        }
        e.touched.insert(s.pictureOfPacket(k));
        // Losing a packet always touches its picture, but damages it only if a piece of a slice
        // went. A lost parameter set alone leaves the picture touched and not damaged, and judge
        // then accepts it delivered or dropped.
        if (holdsSlice(s.road, s.packets[k]))
            e.damaged.insert(s.pictureOfPacket(k));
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

Edited onePacket(const Sender& s)
{
    const DumpPicture& p = s.pictures[middle(s)];
    // The packet half way through the picture: of five packets the third, and of one packet that
    // one, which takes the whole picture.
    return losing(s, {p.first + p.count / 2});
}

Edited twoPicturesWhole(const Sender& s)
{
    // Needs at least six pictures, as the subtraction is unsigned. With ten pictures the middle is
    // 5, and pictures 2 and 3 are lost.
    return losing(s, packetsOfPictures(s, middle(s) - 3, middle(s) - 2));
}

Edited burst(const Sender& s)
{
    std::set<size_t> lost;
    // The maximum keeps the picture at 1 or later, so the first one stays whole. With twenty
    // pictures the burst begins half way through picture 6, may run on into the next ones, and
    // stops short of the last picture.
    const size_t picture = std::max<size_t>(middle(s), 5) - 4;
    const size_t from = s.pictures[picture].first + s.pictures[picture].count / 2;
    for (size_t k = from; k < from + 12 && k < s.pictures.back().first; ++k)
        lost.insert(k);
    return losing(s, lost);
}

// (Not of the last pictures, which nothing after them would tell of.)
Edited randomLoss(const Sender& s)
{
    // Seeding from the packet count loses the same packets of a dump in every run, so a failure
    // can be repeated. The first picture and the last three are spared, which needs a dump of at
    // least three pictures.
    std::mt19937 rng(static_cast<uint32_t>(s.packets.size()));
    std::set<size_t> lost;
    for (size_t k = s.pictures[1].first; k < s.pictures[s.pictures.size() - 3].first; ++k)
        if (rng() % 100 < 3)
            lost.insert(k);
    return losing(s, lost);
}

std::vector<Case> withLosses(std::vector<Case> more)
{
    std::vector<Case> all = {
        {"clean", clean},
        {"a packet in the middle", onePacket},
        {"two pictures whole", twoPicturesWhole},
        {"a burst of twelve packets", burst},
        {"3 % at random", randomLoss},
    };
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

// ---- the road ----

namespace {

// What one run gave, and what the checks found wrong with it.
struct Verdict {
    std::vector<std::string> problems;
    std::string figures;
};

struct RunResult {
    DSP_VCA_STREAM_STATUS status{};
    std::vector<Delivered> delivered;
    std::string output; // the service's standard output
    std::vector<CapturedLine> log;
};

// The lines the service tells of other sources: each source named once, the sum once.
constexpr const char* kSourceLeftOut = "are no part of the video";
constexpr const char* kOthersSum = "rtp packets of sources other than the video's were left out";

// The lines of the service's log and output about the stream (its packets, sources, pictures
// dropped and counts), at most `most` of them.
std::string streamLines(const RunResult& run, size_t most)
{
    std::vector<std::string> lines;
    for (const CapturedLine& l : run.log)
        lines.push_back(l.text);
    std::istringstream out(run.output);
    for (std::string line; std::getline(out, line);)
        lines.push_back(line);
    std::string text;
    size_t n = 0;
    // The limit counts the lines that match, not the lines read. Log lines come before those of
    // the standard output, whatever order they were written in.
    for (const std::string& line : lines)
        if (n < most && (line.find("rtp") != std::string::npos || line.find("dropped") != std::string::npos ||
                         line.find("estimate") != std::string::npos || line.find("source") != std::string::npos)) {
            text += "    " + line + "\n";
            ++n;
        }
    return text;
}

Verdict judge(const Sender& s, const Edited& e, const RunResult& run)
{
    Verdict v;
    const auto problem = [&](const std::string& text) { v.problems.push_back(text); };
    const size_t sent = s.pictures.size() - e.from;
    const DSP_VCA_STREAM_DECODE_STATUS& st = run.status.decodeStatus;
    // Where the receiver can only estimate what a gap took, the numbers from there on are off by
    // as much as its estimate, the same for all of them.
    int64_t off = 0;
    // A nonzero estimated is the first picture whose number may be shifted. If 100 pictures were
    // sent and 103 counted, off is 3. Without an explicit lower limit the estimate may be short by
    // as much as it may be over.
    if (e.estimated != 0) {
        off = int64_t{st.vRecvStreamFrames} - static_cast<int64_t>(sent);
        const int64_t least = e.estimateOffMin.value_or(-static_cast<int64_t>(e.estimateOffMax));
        if (off > static_cast<int64_t>(e.estimateOffMax) || off < least)
            problem("the estimate of the pictures a gap took is off by " + std::to_string(off) + ", not within " +
                    std::to_string(least) + " to " + std::to_string(e.estimateOffMax));
    }
    const auto numberOf = [&](size_t picture) {
        return static_cast<int64_t>(picture - e.from) + (e.estimated != 0 && picture >= e.estimated ? off : 0);
    };
    // The reverse of numberOf. With from 0, estimated 50 and off 3, picture 60 has number 63, and
    // 63 leads back to 60; number 40 would shift to 37, which is below 50, so it is picture 40
    // unshifted.
    const auto pictureOf = [&](uint32_t frame) {
        const auto shifted = static_cast<int64_t>(frame) - off;
        return e.estimated != 0 && shifted >= static_cast<int64_t>(e.estimated - e.from)
                   ? static_cast<int64_t>(e.from) + shifted
                   : static_cast<int64_t>(e.from + frame);
    };
    std::set<uint32_t> numbers;
    std::vector<size_t> twice, unsound, past, damaged;
    double worst = 99.0;
    for (const Delivered& d : run.delivered) {
        if (!numbers.insert(d.frame).second)
            twice.push_back(d.frame);
        // A number that leads to no picture sent is noted and left there, since the lookups below
        // would index outside the sender's lists.
        const int64_t picture = pictureOf(d.frame);
        if (picture < 0 || picture >= static_cast<int64_t>(s.pictures.size())) {
            past.push_back(d.frame);
            continue;
        }
        if (e.damaged.contains(static_cast<size_t>(picture)))
            damaged.push_back(d.frame);
        // The picture index is in sending order and the reference in display order, so
        // displayIndex joins them. A wrong number thus shows up as a poor match, even if the
        // picture itself is sound.
        const double db = psnr(d.luma, s.reference[s.displayIndex[static_cast<size_t>(picture)]]);
        worst = std::min(worst, db);
        if (db < kLeastPsnr)
            unsound.push_back(d.frame);
    }
    std::vector<size_t> missing;
    const std::set<size_t> must = mustDeliver(s, e);
    for (const size_t n : must)
        if (const int64_t number = numberOf(n); number < 0 || !numbers.contains(static_cast<uint32_t>(number)))
            missing.push_back(n - e.from);
    // With an estimate this equals the received count by construction, so the comparison of
    // received pictures below bites only where the count must be exact. The estimate itself was
    // held to its limits above.
    const size_t counted = static_cast<size_t>(static_cast<int64_t>(sent) + off);
    // A picture that lost a piece of a slice is dropped, and so is one that cannot be decoded from
    // where the receiver joined; one that lost only what goes before its slices may be delivered.
    const int exit = exitStatus(run.delivered.size(), st.vDecErrCnt);
    constexpr int kEither = -1;
    // Status 3 is expected when a slice was lost, or when nothing was touched but the receiver
    // joined where some pictures cannot be decoded. An untouched stream that decodes in full gives
    // 0.
    const int expectedExit = !e.damaged.empty() || (e.touched.empty() && must.size() < sent) ? 3
                             : e.touched.empty()                                             ? 0
                                                                                             : kEither;
    if (!twice.empty())
        problem("frame numbers delivered twice: " + some(twice));
    if (!past.empty())
        problem("frame numbers past the pictures sent: " + some(past));
    if (!damaged.empty())
        problem("pictures delivered that cannot be whole: " + some(damaged));
    if (!unsound.empty())
        problem("pictures below " + std::to_string(static_cast<int>(kLeastPsnr)) +
                " dB against the sender's: " + some(unsound));
    if (!missing.empty())
        problem("pictures that could be decoded and were not delivered: " + some(missing));
    if (st.vRecvStreamFrames != counted)
        problem(std::to_string(st.vRecvStreamFrames) + " pictures received, " + std::to_string(sent) + " sent");
    if (st.vDecodeStreamFrames != run.delivered.size())
        problem(std::to_string(st.vDecodeStreamFrames) + " pictures decoded, " + std::to_string(run.delivered.size()) +
                " delivered");
    // Each counted picture must be accounted for as either dropped or delivered, so a picture that
    // vanished without being counted as dropped is caught here.
    if (st.vDecErrCnt + run.delivered.size() != counted)
        problem(std::to_string(st.vDecErrCnt) + " pictures dropped and " + std::to_string(run.delivered.size()) +
                " delivered of " + std::to_string(sent) + " sent");
    if (expectedExit != kEither && exit != expectedExit)
        problem("the sample host would exit " + std::to_string(exit) + ", not " + std::to_string(expectedExit));
    // A message counts as told whether it went to the standard output or to the log.
    const auto told = [&](const std::string& text) {
        return run.output.find(text) != std::string::npos ||
               std::any_of(run.log.begin(), run.log.end(),
                           [&](const CapturedLine& l) { return l.text.find(text) != std::string::npos; });
    };
    if (!e.told.empty() && !told(e.told))
        problem("not told: " + e.told);
    for (const std::string& wrong : e.notTold)
        if (told(wrong))
            problem("told what is not so: " + wrong);
    std::set<uint32_t> sources;
    for (const Packet& p : e.packets)
        sources.insert(ssrcOf(p));
    // The edited packets give the number of sources present, and a notice for each of them is the
    // most there can be if none is named twice.
    if (const size_t n = occurrences(run.output, kSourceLeftOut); n > sources.size())
        problem("sources left out told " + std::to_string(n) + " times, of " + std::to_string(sources.size()) +
                " sources");
    if (const size_t n = occurrences(run.output, kOthersSum); n > 1)
        problem("the sum of other sources' packets told " + std::to_string(n) + " times");
    std::ostringstream f;
    f << "sent " << sent << ", received " << st.vRecvStreamFrames << ", delivered " << run.delivered.size()
      << ", dropped " << st.vDecErrCnt << ", worst " << std::fixed;
    f.precision(1);
    f << worst << " dB, exit " << exit << ", numbers twice " << twice.size() << ", missing " << missing.size();
    v.figures = f.str();
    return v;
}

} // namespace

void RtpSendersRoad::runRoad(const SenderRoad& r)
{
    const Sender& s = r.make != nullptr ? r.make() : sender(r.dump, r.road, r.es);
    ASSERT_FALSE(s.pictures.empty());
    for (const Case& c : r.cases) {
        SCOPED_TRACE(c.what);
        const Edited e = c.edit(s);
        const std::string path = (sandbox_.root() / "edited.rtp").string();
        writeDump(path, e.packets);
        RunResult run;
        LogCapture log;
        // Cleared before the channel opens, because the callback may run from then on and Capture
        // still holds the end mark of the case before.
        Capture::instance().clear();
        void* handle = nullptr;
        ASSERT_EQ(openChannel({AI_VCA_DECODE_VIDEO}, nullptr, &Capture::callback, &handle), "");
        ChunkSizes sizes(1, 32 * 1024, 5);
        // No ASSERT may stand between here and GetCapturedStdout: it would return with the capture
        // still on and the channel open. The steps pass their codes along instead, and a failed
        // head or feed skips what follows it.
        testing::internal::CaptureStdout();
        const int32_t head = sendMediaHead(handle, rtpStreamHead(rtpDumpVideoFormat(fileBytes(path))));
        const int32_t fed = head == 0 ? feedRtpFile(handle, path, sizes, 120s) : head;
        const int32_t ended = fed == 0 ? sendMediaEnd(handle) : fed;
        const bool endCame = ended == 0 && Capture::instance().waitForEnd();
        // The status is asked for while the channel still exists, after the end mark or the
        // failure of an earlier step.
        const std::string status = streamStatus(handle, AI_VCA_DECODE_VIDEO, run.status);
        const int32_t closed = AI_destroyHandle(handle);
        run.output = testing::internal::GetCapturedStdout();
        ASSERT_EQ(fed, 0);
        ASSERT_EQ(ended, 0);
        ASSERT_TRUE(endCame) << "the end of the stream did not come back";
        ASSERT_EQ(status, "");
        ASSERT_EQ(closed, 0);
        // Taken after AI_destroyHandle, when nothing more comes from the channel, so a picture
        // delivered after the end mark is judged too.
        run.delivered = Capture::instance().take();
        run.log = log.lines();

        const Verdict v = judge(s, e, run);
        std::printf("[ road     ] %s, %s: %s\n", r.dump, c.what, v.figures.c_str());
        // These failures do not stop the loop, so one run shows the problems of all the cases,
        // each under its own trace. The ASSERTs above do end it, leaving the remaining cases out.
        for (const std::string& p : v.problems)
            ADD_FAILURE() << p << " [" << v.figures << "]";
        if (!v.problems.empty())
            std::printf("[ road     ] what the service said of the stream (its first lines):\n%s",
                        streamLines(run, 40).c_str());
    }
}

} // namespace sendersroad
