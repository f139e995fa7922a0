// Program-stream frame grouping: the demultiplexer's frame records, handed to the frame
// callback the way the demultiplexing task hands them, become frame groups in the decode
// buffer (video per frame with its data units, audio and private data on their own).
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <numeric>
#include <tuple>
#include <utility>

#include "decode_fake_vdec.h"
#include "decode_locks.h"
#include "decode_media.h"
#include "decode_test_support.h"
#include "demux_test_support.h"
#include "log_capture.h"
#include "vezlog.h"

using namespace decodetest;

namespace {

constexpr uint32_t kChan = 3;

using Bytes = std::vector<uint8_t>;

// A sequence parameter set of a 176 x 144 picture with one reference frame.
const Bytes kSps = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xc0, 0x0b, 0xda, 0x0b, 0x13, 0xb0, 0x11, 0x00,
                    0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x32, 0x0f, 0x14, 0x2a, 0xa0};
const Bytes kPps = {0x00, 0x00, 0x00, 0x01, 0x68, 0xce, 0x0f, 0x2c, 0x80};
const Bytes kSei = {0x00, 0x00, 0x00, 0x01, 0x06, 0x05, 0x01, 0x20, 0x80};

Bytes nal(uint8_t header, size_t payload, uint8_t fill)
{
    Bytes b = {0x00, 0x00, 0x00, 0x01, header};
    b.insert(b.end(), payload, fill);
    return b;
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

uint32_t sumOf(const DEC_GROUP_HEAD& g)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i + DEC_GROUP_COUNT_BIAS < g.nalu_number; ++i)
        sum += g.nalu_len[i];
    return sum;
}

// A program-stream channel after its media head, with the demultiplexing task held off:
// the test is the task and hands frame records to the callback itself.
class PsGrouping : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startDecodeControl());
        fakevdec::state().reset();
        AI_DECODE_OPEN_PARAM open = openParam(AI_ANALYZE_BIT_STREAM, 3);
        ASSERT_EQ(DspAiDecodeOpen(kChan, &open), 0u);
        startStream();

        info_.video.streamType = 0x1B;
        info_.video.frameInterval = 3600;
        info_.audio.streamType = 0x03;
        info_.audio.sampleRate = 32000;
        info_.audio.bitRate = 32000;
        info_.date = {2000, 1, 1, 0, 0, 0, 0};
        frame_.channel = kChan;
        frame_.streamInfo = &info_;
    }
    void TearDown() override
    {
        task_.reset();
        DspAiDecodeClose(kChan);
    }

    // A program stream's media head: the stream starts afresh, its groups from the start of
    // the decode buffer.
    void startStream()
    {
        task_.reset();
        VEZ_MEDIAINFO head{};
        head.system_format = 2;
        head.video_format = 0x100;
        DspAiDecodeSendMediaInfo(kChan, &head);
        task_ = std::make_unique<decode::MutexHold>(ch().muOnDownloadDecStream);
    }

    AI_DECODE_CHAN_CTRL& ch() { return chanCtrl(kChan); }
    const DEC_GROUP_HEAD& current() { return ch().curGroup; }

    void feed(uint32_t frameType, bool newFrame, const Bytes& data, uint32_t pts45k = 0, bool frameEnd = false)
    {
        data_ = data;
        frame_.frameType = frameType;
        frame_.newFrame = newFrame ? 1 : 0;
        frame_.frameEnd = frameEnd ? 1 : 0;
        frame_.pts = pts45k;
        frame_.data = data_.data();
        frame_.dataLen = static_cast<uint32_t>(data_.size());
        DspAiPsFrameCallBack(&frame_);
    }
    void privateData(uint32_t type, uint32_t len, uint32_t scr, const Bytes& data)
    {
        frame_.privType = type;
        frame_.privLen = len;
        frame_.scr = scr;
        feed(PSDEMUX_FRAME_PRIVATE, false, data);
    }

    // The groups published so far: the decode buffer read from its start up to the write
    // index, with each group's data.
    std::vector<std::pair<DEC_GROUP_HEAD, Bytes>> published()
    {
        std::vector<std::pair<DEC_GROUP_HEAD, Bytes>> out;
        const auto* ring = static_cast<const uint8_t*>(ch().decBuf.pVirAddr);
        uint32_t pos = 0;
        while (pos < ch().writeIdx) {
            DEC_GROUP_HEAD g{};
            std::memcpy(&g, ring + pos, sizeof g);
            EXPECT_EQ(g.writeIdx, pos);
            if (g.writeIdx != pos || g.valid != 1)
                break;
            const uint32_t len = sumOf(g);
            out.emplace_back(g, Bytes(ring + pos + DEC_GROUP_HEAD_SIZE, ring + pos + DEC_GROUP_HEAD_SIZE + len));
            pos += DEC_GROUP_HEAD_SIZE + len;
        }
        EXPECT_EQ(pos, ch().writeIdx) << "groups end at the write index";
        return out;
    }

    // The published groups are `count`, the first of them the pictures given, each with its
    // time stamp.
    void expectPictureGroups(const std::array<Bytes, 7>& pictures, const std::array<uint32_t, 7>& stamps, size_t count)
    {
        const auto groups = published();
        ASSERT_EQ(groups.size(), count);
        for (size_t i = 0; i < pictures.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(groups[i].second, pictures[i]);
            EXPECT_EQ(groups[i].first.time_stamp, stamps[i]);
        }
    }

    // The reader takes every group waiting in the decode buffer, as the demultiplexing task
    // does: wherever it reads, it must find a group header at its own position, and it ends at
    // the write index.
    void readEveryGroup(const LogCapture& log)
    {
        for (int i = 0; i < 64 && decode::decBufPending(ch()) > DEC_GROUP_HEAD_SIZE; ++i)
            (void)decode::processDecBuf(ch());
        EXPECT_EQ(ch().readerPos, ch().writeIdx);
        EXPECT_FALSE(log.contains(DEC_NOT_A_GROUP_HEADER));
        EXPECT_FALSE(log.contains(DEC_GROUP_NOT_AT_ITS_POSITION));
    }

    std::vector<fakevdec::Input> decoded()
    {
        std::lock_guard lock(fakevdec::state().mutex);
        return fakevdec::state().inputs;
    }

    PSDEMUX_STREAM_INFO info_{};
    PSDEMUX_FRAME_INFO frame_{};
    Bytes data_;
    std::unique_ptr<decode::MutexHold> task_;
};

// Streams without the recorder's descriptors are grouped by access unit: the first slice of
// the next picture, a delimiter, or a parameter set or SEI behind a picture begins the next
// group, wherever it lies in the PES payloads.
TEST_F(PsGrouping, ForeignH264FramesAreSplitAtStartCodesAndPublishedByWhatFollows)
{
    const Bytes idr = nal(0x65, 300, 0x77);
    const Bytes key = join({kSps, kPps, kSei, idr});
    feed(PSDEMUX_FRAME_I, true, key, 45 * 1000);
    EXPECT_EQ(ch().writeIdx, 0u) << "a foreign frame is not complete before the next one";
    EXPECT_EQ(current().nalu_number, 0x1004u);
    EXPECT_EQ(current().nalu_len[0], kSps.size());
    EXPECT_EQ(current().nalu_len[1], kPps.size());
    EXPECT_EQ(current().nalu_len[2], kSei.size());
    EXPECT_EQ(current().nalu_len[3], idr.size());
    EXPECT_EQ(current().video_type, 2u);
    EXPECT_EQ(current().info.video.width, 176u);
    EXPECT_EQ(current().info.video.height, 144u);
    EXPECT_EQ(current().info.video.sps_found, 1u);
    EXPECT_EQ(current().info.video.ref_num, 1u);
    EXPECT_EQ(current().frame_interval, 40u);
    EXPECT_EQ(current().time_stamp, 1000u);

    // The first slice (first_mb_in_slice 0) of a non-key picture.
    const Bytes slice = nal(0x41, 45, 0x88);
    feed(PSDEMUX_FRAME_P, true, slice, 45 * 1040);
    auto groups = published();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].first.pic_mode, DEC_PIC_MODE_KEY);
    EXPECT_EQ(groups[0].first.group_state, DEC_GROUP_STATE_COMPLETE);
    EXPECT_EQ(groups[0].first.nalu_number, 0x1004u);
    EXPECT_EQ(groups[0].second, key);
    EXPECT_EQ(current().nalu_number, 0x1001u);
    EXPECT_EQ(current().nalu_len[0], slice.size());
    EXPECT_EQ(current().pic_mode, DEC_PIC_MODE_NONKEY_1);
    EXPECT_EQ(current().time_stamp, 1040u);
    EXPECT_EQ(current().time_ms, 40u);

    // A continuation piece joins the frame; an audio frame then publishes it.
    const Bytes rest(100, 0x33);
    feed(PSDEMUX_FRAME_P, false, rest, 45 * 1040);
    EXPECT_EQ(current().nalu_len[0], slice.size() + rest.size());
    feed(PSDEMUX_FRAME_AUDIO, false, Bytes(144, 0xA5), 45 * 1050);
    groups = published();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[1].first.pic_mode, DEC_PIC_MODE_NONKEY_1);
    EXPECT_EQ(groups[1].second, join({slice, rest}));
    EXPECT_EQ(groups[2].first.pic_mode, DEC_PIC_MODE_AUDIO);

    // Each group met the decoder when the next one was begun.
    const auto inputs = decoded();
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].data, key);
    EXPECT_EQ(inputs[0].key, 1u);
    EXPECT_EQ(inputs[0].timeStamp, 1000u);
    EXPECT_EQ(inputs[1].data, join({slice, rest}));
    EXPECT_EQ(inputs[1].timeStamp, 1040u);
}

// As ffmpeg's muxer writes them: a PES payload may end one picture and begin the next, cut a
// start code in two, and carry no PTS; B pictures are groups like any other. A picture begun
// where the payload has no PTS of its own is timed by the interval the PTS taught.
TEST_F(PsGrouping, PicturesBegunInMidPayloadOrWithoutTheirOwnPtsAreGroupsOfTheirOwn)
{
    const Bytes key = join({kSps, kPps, nal(0x65, 60, 0xB8)});
    const Bytes p1 = nal(0x41, 30, 0x9A);
    const Bytes b1 = nal(0x01, 25, 0xA6); // a non-reference (B) slice
    const Bytes p2 = nal(0x41, 28, 0x9C);
    feed(PSDEMUX_FRAME_I, true, key, 45 * 1000);
    feed(PSDEMUX_FRAME_P, true, p1, 45 * 1040);
    // One payload (PTS 1080) holds b1 and the first bytes of p2's start code; the next, without
    // a PTS, the rest of it.
    const Bytes joined = join({b1, p2});
    const size_t cut = b1.size() + 2;
    feed(PSDEMUX_FRAME_B, true, Bytes(joined.begin(), joined.begin() + static_cast<std::ptrdiff_t>(cut)), 45 * 1080);
    feed(PSDEMUX_FRAME_P, false, Bytes(joined.begin() + static_cast<std::ptrdiff_t>(cut), joined.end()), 45 * 1080);
    feed(PSDEMUX_FRAME_AUDIO, false, Bytes(144, 0xA5), 45 * 1100);

    const auto groups = published();
    ASSERT_EQ(groups.size(), 5u);
    EXPECT_EQ(groups[0].second, key);
    EXPECT_EQ(groups[0].first.pic_mode, DEC_PIC_MODE_KEY);
    EXPECT_EQ(groups[1].second, p1);
    EXPECT_EQ(groups[2].second, b1) << "the start code cut in two goes with the picture it opens";
    EXPECT_EQ(groups[3].second, p2);
    EXPECT_EQ(groups[4].first.pic_mode, DEC_PIC_MODE_AUDIO);
    const uint32_t stamps[] = {1000, 1040, 1080, 1120};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(groups[i].first.time_stamp, stamps[i]);
        if (i > 0) {
            EXPECT_NE(groups[i].first.pic_mode, DEC_PIC_MODE_KEY);
        }
    }
}

// A picture in three slices as x264 writes them: the first (first_mb_in_slice 0) behind a
// 4-byte start code, the others behind 3-byte ones.
Bytes slicedPicture(uint8_t header, uint8_t fill)
{
    Bytes picture = nal(header, 40, fill);
    for (int slice = 1; slice < 3; ++slice) {
        picture.insert(picture.end(), {0x00, 0x00, 0x01, header, 0x12}); // first_mb_in_slice 8
        picture.insert(picture.end(), 30, fill);
    }
    return picture;
}

struct SliceCut {
    size_t picture;
    size_t slice;
    size_t keep; // bytes of the slice, from its start code on, before the payload ends
};
struct SliceCutCase {
    const char* name;
    std::vector<SliceCut> cuts;
};

void PrintTo(const SliceCutCase& c, std::ostream* os)
{
    *os << c.name;
}

class PsSliceCuts : public PsGrouping, public ::testing::WithParamInterface<SliceCutCase> {};

// However the PES payloads cut a picture's slices, each picture is one group with all its
// slices and the time of its own PTS: a payload may end right behind a slice's start code and
// NAL header, before the bit that tells whether the slice begins a picture.
TEST_P(PsSliceCuts, EachPictureIsOneGroupWithItsOwnTime)
{
    const std::vector<Bytes> pictures = {join({kSps, kPps, slicedPicture(0x65, 0xB8)}), slicedPicture(0x41, 0x9A),
                                         slicedPicture(0x41, 0x9C)};
    const uint32_t stamps[] = {1000, 1040, 1080};
    Bytes stream;
    std::vector<size_t> pictureAt;
    for (const Bytes& p : pictures) {
        pictureAt.push_back(stream.size());
        stream.insert(stream.end(), p.begin(), p.end());
    }
    // Where a picture's slice begins: its start code, found in the stream.
    const auto sliceAt = [&](size_t picture, size_t slice) {
        const uint8_t header = picture == 0 ? 0x65 : 0x41;
        size_t at = pictureAt[picture];
        for (size_t found = 0;; ++at)
            if (stream[at] == 0 && stream[at + 1] == 0 && stream[at + 2] == 1 && stream[at + 3] == header &&
                found++ == slice)
                return at - (slice == 0 ? 1 : 0);
    };
    std::vector<size_t> ends;
    for (const SliceCut& c : GetParam().cuts)
        ends.push_back(sliceAt(c.picture, c.slice) + c.keep);
    ends.push_back(stream.size());
    // Each payload has the PTS of the first picture that begins in it; without one, the
    // demultiplexer repeats the last.
    size_t from = 0;
    uint32_t pts = 0;
    for (const size_t end : ends) {
        for (size_t p = pictures.size(); p-- > 0;)
            if (pictureAt[p] >= from && pictureAt[p] < end)
                pts = stamps[p];
        feed(PSDEMUX_FRAME_P, true,
             Bytes(stream.begin() + static_cast<std::ptrdiff_t>(from),
                   stream.begin() + static_cast<std::ptrdiff_t>(end)),
             45 * pts);
        from = end;
    }
    feed(PSDEMUX_FRAME_AUDIO, false, Bytes(144, 0xA5), 45 * 1100);

    const auto groups = published();
    ASSERT_EQ(groups.size(), pictures.size() + 1) << "one group a picture, then the audio";
    for (size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(groups[i].second, pictures[i]);
        EXPECT_EQ(groups[i].first.time_stamp, stamps[i]);
        EXPECT_EQ(groups[i].first.pic_mode == DEC_PIC_MODE_KEY, i == 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, PsSliceCuts,
                         ::testing::Values(SliceCutCase{"BehindASlicesStartCodeAndHeader", {{1, 2, 4}}},
                                           SliceCutCase{"BehindAKeyPicturesSecondSliceHead", {{0, 1, 4}}},
                                           SliceCutCase{"BehindAStartCodeAlone", {{1, 2, 3}}},
                                           SliceCutCase{"TheHeaderAloneInAPayload", {{1, 1, 3}, {1, 1, 4}}},
                                           SliceCutCase{"InsideAStartCode", {{1, 2, 2}}},
                                           SliceCutCase{"BehindThe4ByteStartCodeAndHeaderOfAPicturesFirstSlice",
                                                        {{2, 0, 5}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Exp-Golomb and fixed-length fields of a hand-made parameter set or slice header.
class BitWriter {
public:
    BitWriter& u(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            bit((v >> i) & 1u);
        return *this;
    }
    BitWriter& ue(uint32_t v)
    {
        const uint32_t x = v + 1;
        int len = 0;
        while ((x >> len) > 1)
            ++len;
        u(0, len);
        return u(x, len + 1);
    }
    // The stop bit, then bytes that cannot form a start code.
    Bytes nal(uint8_t header, size_t fill = 0)
    {
        bit(1);
        while (bits_ % 8 != 0)
            bit(0);
        Bytes b = {0x00, 0x00, 0x00, 0x01, header};
        for (const uint8_t byte : bytes_)
            b.push_back(byte);
        b.resize(b.size() + fill, 0xAA);
        return b;
    }

private:
    void bit(uint32_t v)
    {
        if (bits_ % 8 == 0)
            bytes_.push_back(0);
        if (v != 0)
            bytes_.back() |= static_cast<uint8_t>(0x80u >> (bits_ % 8));
        ++bits_;
    }
    Bytes bytes_;
    size_t bits_ = 0;
};

// A main-profile 176 x 144 sequence whose slices carry a 6-bit picture order count (behind a
// 4-bit frame number); with a rate, its timing names it (as x264 writes it).
Bytes spsWithOrderCount(uint32_t framesPerSecond = 0, uint32_t frameNumBits = 4, uint32_t orderBits = 6)
{
    BitWriter w;
    w.u(77, 8).u(0, 8).u(30, 8).ue(0).ue(frameNumBits - 4).ue(0).ue(orderBits - 4).ue(2).u(0, 1).ue(10).ue(8);
    w.u(1, 1).u(1, 1).u(0, 1);
    if (framesPerSecond == 0)
        return w.u(0, 1).nal(0x67);
    w.u(1, 1).u(0, 4);                                     // VUI: no aspect, overscan, signal, chroma place
    w.u(1, 1).u(1, 32).u(2 * framesPerSecond, 32).u(1, 1); // timing: 1 / (2 x rate), fixed
    return w.u(0, 4).nal(0x67);                            // no HRD, picture structure, restriction
}

Bytes sliceWithOrder(uint8_t header, uint32_t sliceType, uint32_t frameNum, uint32_t order, uint32_t frameNumBits = 4,
                     uint32_t orderBits = 6)
{
    BitWriter w;
    w.ue(0).ue(sliceType).ue(0).u(frameNum, static_cast<int>(frameNumBits));
    if ((header & 0x1F) == 5)
        w.ue(0);
    return w.u(order, static_cast<int>(orderBits)).nal(header, 20);
}

// A coded sequence with B-frames as x264 codes it, in coded order: I0 P6 B2 B4 P12 B8 B10
// (their order counts, two a frame), the key picture behind the given sequence parameter set.
std::array<Bytes, 7> orderedPictures(const Bytes& sps = spsWithOrderCount())
{
    return {join({sps, kPps, sliceWithOrder(0x65, 7, 0, 0)}),
            sliceWithOrder(0x41, 5, 1, 6),
            sliceWithOrder(0x01, 6, 2, 2),
            sliceWithOrder(0x01, 6, 2, 4),
            sliceWithOrder(0x41, 5, 2, 12),
            sliceWithOrder(0x01, 6, 3, 8),
            sliceWithOrder(0x01, 6, 3, 10)};
}

// With B-frames, ffmpeg's muxer begins several pictures in one PES packet and only the first
// gets its PTS: the others are timed by their picture order count from the last picture with
// a PTS of its own, not by coded order.
TEST_F(PsGrouping, PicturesWithoutTheirOwnPtsAreTimedByTheirPictureOrder)
{
    const std::array<Bytes, 7> pictures = orderedPictures();
    const auto& [i0, p6, b2, b4, p12, b8, b10] = pictures;
    info_.video.frameInterval = 0; // as ffmpeg's streams: no descriptor tells the interval
    feed(PSDEMUX_FRAME_I, true, i0, 45 * 1000);
    feed(PSDEMUX_FRAME_P, true, p6, 45 * 1120);
    // One payload begins four pictures; its PTS is the first one's. The head of the last
    // slice is cut by the payload's end.
    const Bytes four = join({b2, b4, p12, b8});
    const size_t cut = four.size() - b8.size() + 6;
    feed(PSDEMUX_FRAME_B, true, Bytes(four.begin(), four.begin() + static_cast<std::ptrdiff_t>(cut)), 45 * 1040);
    feed(PSDEMUX_FRAME_B, false, Bytes(four.begin() + static_cast<std::ptrdiff_t>(cut), four.end()), 45 * 1040);
    feed(PSDEMUX_FRAME_B, true, b10, 45 * 1200);
    feed(PSDEMUX_FRAME_AUDIO, false, Bytes(144, 0xA5), 45 * 1300);

    expectPictureGroups(pictures, {1000, 1120, 1040, 1080, 1240, 1160, 1200}, 8);
}

// A PES packet's PTS belongs to the first picture that begins in it. A picture whose 4-byte
// start code began with the last byte of the packet before began there: ffmpeg's muxer gives
// the packet the PTS of the picture after it, and that one takes it.
TEST_F(PsGrouping, APictureWhoseStartCodeBeganInThePacketBeforeLeavesThePtsToTheNext)
{
    const std::array<Bytes, 7> pictures = orderedPictures();
    const auto& [i0, p6, b2, b4, p12, b8, b10] = pictures;
    info_.video.frameInterval = 0;
    feed(PSDEMUX_FRAME_I, true, i0, 45 * 1000);
    feed(PSDEMUX_FRAME_P, true, p6, 45 * 1120);
    // The first zero byte of p12's start code ends the payload of b2 and b4; the next payload,
    // with b8's PTS, begins with the rest of it.
    feed(PSDEMUX_FRAME_B, true, join({b2, b4, Bytes{0x00}}), 45 * 1040);
    feed(PSDEMUX_FRAME_P, true, join({Bytes(p12.begin() + 1, p12.end()), b8, b10}), 45 * 1160);
    feed(PSDEMUX_FRAME_AUDIO, false, Bytes(144, 0xA5), 45 * 1300);

    expectPictureGroups(pictures, {1000, 1120, 1040, 1080, 1240, 1160, 1200}, 8);
}

// A key frame begun in a payload whose PTS belongs to an earlier picture follows every
// picture of the sequence before it in display order: it comes one frame after the latest
// of them, and the pictures of its own sequence count from it.
TEST_F(PsGrouping, AKeyFrameWithoutItsOwnPtsComesOneFrameAfterTheSequenceBefore)
{
    const Bytes i0 = join({spsWithOrderCount(), kPps, sliceWithOrder(0x65, 7, 0, 0)});
    const Bytes p6 = sliceWithOrder(0x41, 5, 1, 6);
    const Bytes b2 = sliceWithOrder(0x01, 6, 2, 2);
    const Bytes b4 = sliceWithOrder(0x01, 6, 2, 4);
    const Bytes idr = join({spsWithOrderCount(), kPps, sliceWithOrder(0x65, 7, 0, 0)});
    const Bytes p4 = sliceWithOrder(0x41, 5, 1, 4);
    const Bytes b2Next = sliceWithOrder(0x01, 6, 2, 2);
    info_.video.frameInterval = 0;
    feed(PSDEMUX_FRAME_I, true, i0, 45 * 1000);
    feed(PSDEMUX_FRAME_P, true, p6, 45 * 1120);
    feed(PSDEMUX_FRAME_B, true, join({b2, b4, idr}), 45 * 1040);
    feed(PSDEMUX_FRAME_P, true, join({p4, b2Next}), 45 * 1240);
    feed(PSDEMUX_FRAME_P, true, sliceWithOrder(0x41, 5, 2, 8), 45 * 1320);
    feed(PSDEMUX_FRAME_AUDIO, false, Bytes(144, 0xA5), 45 * 1400);

    const auto groups = published();
    ASSERT_EQ(groups.size(), 9u);
    const uint32_t stamps[] = {1000, 1120, 1040, 1080, 1160, 1240, 1200, 1320};
    for (size_t i = 0; i < std::size(stamps); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(groups[i].first.time_stamp, stamps[i]);
    }
    EXPECT_EQ(groups[4].second, idr);
    EXPECT_EQ(groups[4].first.pic_mode, DEC_PIC_MODE_KEY);
}

// A stream that stamps only its first picture, as ffmpeg's muxer packs small pictures: the
// others are timed by their order and the frame the sequence parameter set's timing names
// (ten a second; the descriptor the stream lacks leaves 40 ms), also where the set is cut by
// the end of the first PES payload, and the last picture is timed by its order when the
// stream ends behind it.
TEST_F(PsGrouping, PicturesAreTimedByTheFrameTheParameterSetNamesWhereverThePayloadsCutIt)
{
    const std::array<Bytes, 7> pictures = orderedPictures(spsWithOrderCount(10));
    Bytes stream;
    for (const Bytes& picture : pictures)
        stream.insert(stream.end(), picture.begin(), picture.end());
    // The first payload ends behind the set's start code, NAL header and three bytes of it.
    for (const size_t cut : {stream.size(), size_t{8}}) {
        SCOPED_TRACE(cut);
        startStream();
        const auto at = static_cast<std::ptrdiff_t>(cut);
        feed(PSDEMUX_FRAME_I, true, Bytes(stream.begin(), stream.begin() + at), 45 * 1000);
        if (cut < stream.size())
            feed(PSDEMUX_FRAME_I, false, Bytes(stream.begin() + at, stream.end()), 45 * 1000);
        decode::finishPsGroup(ch());
        expectPictureGroups(pictures, {1000, 1300, 1100, 1200, 1600, 1400, 1500}, pictures.size());
    }
}

// A slice head that a payload's end cuts together with the 3-byte start code behind it: the
// start code's bytes are no part of the head. The P slice here is one byte (first_mb_in_slice
// 0, slice_type 0, pic_parameter_set_id 4, and the first bit of a 16-bit frame number); the
// rest of its head, and its 9-bit order count, lie past its end and are read as zeros, in one
// payload and cut.
TEST_F(PsGrouping, ASliceHeadCutWithTheStartCodeBehindItIsReadWithoutIt)
{
    info_.video.frameInterval = 0;
    const Bytes stream = join({spsWithOrderCount(0, 16, 9),
                               kPps,
                               sliceWithOrder(0x65, 7, 0, 0, 16, 9),
                               {0x00, 0x00, 0x00, 0x01, 0x41, 0xCA},
                               {0x00, 0x00, 0x01, 0x09, 0xF0}});
    const auto stampsOf = [&](size_t cut) {
        startStream();
        feed(PSDEMUX_FRAME_I, true, Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)),
             45 * 1000);
        if (cut < stream.size())
            feed(PSDEMUX_FRAME_I, false, Bytes(stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end()),
                 45 * 1000);
        decode::finishPsGroup(ch());
        std::vector<uint32_t> stamps;
        for (const auto& [head, bytes] : published())
            stamps.push_back(head.time_stamp);
        return stamps;
    };
    const std::vector<uint32_t> whole = stampsOf(stream.size());
    ASSERT_EQ(whole.size(), 3u);
    EXPECT_EQ(stampsOf(stream.size() - 2), whole) << "cut behind the delimiter's start code";
}

struct GroupCutCase {
    const char* name;
    uint32_t streamType;
    Bytes stream;
    size_t groups;
};

// The groups of a stream, each its bytes, unit lengths and the picture size its header tells.
using GroupShapes = std::vector<std::tuple<Bytes, std::vector<uint32_t>, std::pair<uint16_t, uint16_t>>>;

// However the PES payloads cut a stream (into two or three, anywhere), its groups are the same
// bytes in the same units with the same picture size: a start code whose bytes lie in two
// payloads, or in two units of the group before, goes whole to the unit it opens, and none of
// its bytes is read as part of the parameter set before it.
TEST_F(PsGrouping, TheGroupsAreTheSameHoweverThePayloadsCutTheStream)
{
    const Bytes key = join({kSps, kPps, nal(0x65, 12, 0xB8)});
    const GroupCutCase cases[] = {
        // An H.265 slice whose NAL header is 00 00 ends in the zero byte of the delimiter's
        // 4-byte start code behind it.
        {"H.265, a start code inside a NAL header",
         0x24,
         {0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x46, 0x26},
         2},
        {"H.264 as x264 writes it", 0x1B,
         join({key,
               nal(0x41, 6, 0x9A),
               {0x00, 0x00, 0x01, 0x01, 0x9E, 0x11},
               {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0},
               nal(0x41, 5, 0x9C)}),
         4},
        {"H.265 parameter sets, slices and a delimiter",
         0x24,
         {0x00, 0x00, 0x00, 0x01, 0x40, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x42, 0x01, 0x01, 0x00, 0x00,
          0x01, 0x26, 0x01, 0xAF, 0x11, 0x00, 0x00, 0x01, 0x02, 0x01, 0xD0, 0x22, 0x00, 0x00, 0x01, 0x02,
          0x01, 0x50, 0x00, 0x00, 0x00, 0x01, 0x46, 0x01, 0x50, 0x00, 0x00, 0x01, 0x02, 0x01, 0xC0},
         3},
        // A short sequence parameter set, then the start code and NAL header of another.
        {"H.264, a parameter set ends where the next one's start code begins",
         0x1B,
         {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xC0, 0x0B, 0xDA, 0x00, 0x00, 0x01, 0x67},
         1},
    };
    for (const GroupCutCase& c : cases) {
        info_.video.streamType = c.streamType;
        const auto groupsOf = [&](const std::vector<size_t>& cuts) {
            startStream();
            size_t from = 0;
            for (const size_t end : cuts) {
                feed(PSDEMUX_FRAME_P, true,
                     Bytes(c.stream.begin() + static_cast<std::ptrdiff_t>(from),
                           c.stream.begin() + static_cast<std::ptrdiff_t>(end)),
                     45 * 1000);
                from = end;
            }
            decode::finishPsGroup(ch());
            GroupShapes shapes;
            for (const auto& [head, bytes] : published()) {
                std::vector<uint32_t> units(head.nalu_len, head.nalu_len + (head.nalu_number - DEC_GROUP_COUNT_BIAS));
                shapes.emplace_back(bytes, units, std::pair(head.info.video.width, head.info.video.height));
            }
            return shapes;
        };
        const GroupShapes whole = groupsOf({c.stream.size()});
        ASSERT_EQ(whole.size(), c.groups) << c.name;
        for (size_t a = 1; a < c.stream.size(); ++a)
            for (size_t b = a; b < c.stream.size(); ++b)
                ASSERT_EQ(groupsOf(a == b ? std::vector<size_t>{a, c.stream.size()}
                                          : std::vector<size_t>{a, b, c.stream.size()}),
                          whole)
                    << c.name << ", payloads cut at " << a << " and " << b;
    }
}

TEST_F(PsGrouping, TheSizeOfAKeyFrameComesFromItsParameterSetWhereverItLies)
{
    // Key frames that begin with an access-unit delimiter (x264enc's default, many cameras)
    // or an SEI, and a set behind a 3-byte start code.
    const Bytes aud = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0};
    const Bytes shortSps(kSps.begin() + 1, kSps.end());
    const Bytes idr = nal(0x65, 200, 0x77);
    const std::vector<Bytes> keys = {join({aud, kSps, kPps, idr}), join({kSei, aud, kSps, kPps, idr}),
                                     join({aud, shortSps, kPps, idr})};
    uint32_t ms = 1000;
    for (const Bytes& key : keys) {
        SCOPED_TRACE(ms);
        feed(PSDEMUX_FRAME_I, true, key, 45 * ms);
        EXPECT_EQ(current().info.video.width, 176u);
        EXPECT_EQ(current().info.video.height, 144u);
        EXPECT_EQ(current().info.video.sps_found, 1u);
        ms += 40;
    }
    feed(PSDEMUX_FRAME_I, true, join({aud, kPps, idr}), 45 * ms);
    EXPECT_EQ(current().info.video.width, 176u) << "without a set, the size of the last one";
    EXPECT_EQ(current().pic_mode, DEC_PIC_MODE_KEY);
}

TEST_F(PsGrouping, AMakersFrameIsCompleteAtItsLastPieceAndPublishedAtOnce)
{
    info_.basicAccepted = 1;
    info_.video.frameNumber = 77;
    info_.video.width = 176;
    info_.video.height = 144;
    info_.video.refFrames = 2;
    info_.date = {2021, 3, 4, 5, 6, 7, 890};
    const Bytes idr = nal(0x65, 200, 0x44);
    feed(PSDEMUX_FRAME_I, true, kSps, 45 * 2000);
    feed(PSDEMUX_FRAME_I, false, kPps, 45 * 2000);
    EXPECT_EQ(ch().writeIdx, 0u);
    feed(PSDEMUX_FRAME_I, false, idr, 45 * 2000, true);
    const auto groups = published();
    ASSERT_EQ(groups.size(), 1u);
    const DEC_GROUP_HEAD& g = groups[0].first;
    EXPECT_EQ(g.group_state, DEC_GROUP_STATE_COMPLETE);
    EXPECT_EQ(g.nalu_number, 0x1003u);
    EXPECT_EQ(groups[0].second, join({kSps, kPps, idr}));
    EXPECT_EQ(g.frame_num, 0x1000u + 77);
    EXPECT_EQ(g.info.video.width, 176u);
    EXPECT_EQ(g.info.video.height, 144u);
    EXPECT_EQ(g.info.video.ref_num, 1u) << "the sequence parameter set has the last word";
    EXPECT_EQ(g.abs_time, 7u + 60 * 6 + 3600 * 5 + 86400 * 4 + 2764800 * 3 + 36288000u * 51);
    EXPECT_EQ(g.time_ms, 890u);
    EXPECT_EQ(g.time_stamp, 2000u);
    EXPECT_EQ(g.info.video.reserved8[0], 1u) << "the maker's basic flag";
    EXPECT_EQ(g.info.video.ref_idc, 0x80u + 3);
}

TEST_F(PsGrouping, UnitsBeyondTheFifteenthJoinTheLastOne)
{
    Bytes fifteen;
    for (int i = 0; i < 15; ++i) {
        const Bytes unit = nal(0x06, 3, static_cast<uint8_t>(i));
        fifteen.insert(fifteen.end(), unit.begin(), unit.end());
    }
    feed(PSDEMUX_FRAME_I, true, join({kSps, fifteen}), 0);
    EXPECT_EQ(current().nalu_number, 0x100Fu);
    EXPECT_EQ(sumOf(current()), kSps.size() + fifteen.size()) << "every byte is counted";

    const uint32_t prewrite = ch().prewriteIdx;
    const Bytes more = nal(0x06, 3, 0x99);
    feed(PSDEMUX_FRAME_I, false, more, 0);
    EXPECT_EQ(current().nalu_number, 0x100Fu);
    EXPECT_EQ(sumOf(current()), kSps.size() + fifteen.size() + more.size());
    EXPECT_EQ(ch().prewriteIdx, prewrite + more.size());
}

TEST_F(PsGrouping, AudioFramesBecomeGroupsAndOverLongOnesAreDropped)
{
    info_.video.frameNumber = 12;
    const Bytes frame(144, 0x5A);
    feed(PSDEMUX_FRAME_AUDIO, false, frame, 45 * 500);
    auto groups = published();
    ASSERT_EQ(groups.size(), 1u);
    const DEC_GROUP_HEAD& g = groups[0].first;
    EXPECT_EQ(g.pic_mode, DEC_PIC_MODE_AUDIO);
    EXPECT_EQ(g.video_type, 0x2000u);
    EXPECT_EQ(g.frame_count, 0x1001u);
    EXPECT_EQ(g.nalu_number, 0x1001u);
    EXPECT_EQ(g.frame_num, 12u);
    EXPECT_EQ(g.time_stamp, 500u);
    EXPECT_EQ(g.info.audio.sample_rate, 32000u);
    EXPECT_EQ(groups[0].second, frame);
    EXPECT_EQ(ch().audioStockLen, 0u);

    LogCapture log;
    feed(PSDEMUX_FRAME_AUDIO, false, Bytes(1900, 1), 45 * 540);
    feed(PSDEMUX_FRAME_AUDIO, false, Bytes(1900, 1), 45 * 560);
    EXPECT_TRUE(log.contains("audio frame too large:stock=0 new=1900"));
    EXPECT_EQ(published().size(), 1u);
    // A muxer that packs audio so does it all through the stream: one warning, then information.
    std::vector<int> levels;
    for (const auto& line : log.lines())
        if (line.text.find("audio frame too large") != std::string::npos)
            levels.push_back(line.level);
    EXPECT_EQ(levels, (std::vector<int>{VEZLOG_LEVEL_WARN, VEZLOG_LEVEL_INFO}));

    info_.audio.streamType = 0x55; // not an audio format this system knows
    feed(PSDEMUX_FRAME_AUDIO, false, frame, 45 * 580);
    EXPECT_EQ(published().size(), 1u);
}

TEST_F(PsGrouping, PrivateDataIsWrittenOncePerPackAndNeverIntoAnOpenFrame)
{
    privateData(11, 1, 1000, Bytes(8, 1));
    privateData(11, 1, 1000, Bytes(8, 2));
    privateData(11, 1, 2000, Bytes(8, 3));
    privateData(11, 2, 3000, Bytes(8, 4)); // a type-11 record of another length
    privateData(3, 5, 3000, Bytes(6, 5));
    privateData(7, 1, 3000, Bytes(6, 6)); // not a type that is kept
    auto groups = published();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].second, Bytes(8, 1));
    EXPECT_EQ(groups[1].second, Bytes(8, 3));
    EXPECT_EQ(groups[2].second, Bytes(6, 5));
    EXPECT_EQ(groups[2].first.pic_mode, DEC_PIC_MODE_PRIVATE);
    EXPECT_EQ(groups[2].first.video_type, 3u);
    EXPECT_EQ(groups[2].first.info.audio.bit_rate, 5u);
    EXPECT_EQ(groups[2].first.group_state, DEC_GROUP_STATE_COMPLETE);

    feed(PSDEMUX_FRAME_I, true, kSps, 0);
    privateData(5, 1, 4000, Bytes(6, 7));
    EXPECT_EQ(published().size(), 3u) << "a frame is being collected";
}

// The recorder's own H.264 streams carry no B frames for the decoder: such pieces are left
// out (streams of other makers group them, see above).
TEST_F(PsGrouping, BFramesAreLeftOutOfRecorderH264ButJoinMpeg2Groups)
{
    info_.basicAccepted = 1;
    feed(PSDEMUX_FRAME_I, true, join({kSps, nal(0x65, 50, 1)}), 0);
    const DEC_GROUP_HEAD before = current();
    feed(PSDEMUX_FRAME_B, true, nal(0x01, 30, 2), 45 * 40);
    EXPECT_EQ(std::memcmp(&current(), &before, sizeof before), 0);
    info_.basicAccepted = 0;

    // MPEG-2: the sequence header sizes the key frame; a B frame is one more unit of it.
    info_.video.streamType = 0x02;
    const Bytes sequence = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0xF0, 0x13, 0xFF, 0xFF, 0xE0, 0x18};
    const Bytes picture = {0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8};
    feed(PSDEMUX_FRAME_I, true, join({sequence, picture}), 45 * 80);
    EXPECT_EQ(current().video_type, 5u);
    EXPECT_EQ(current().info.video.width, 352u);
    EXPECT_EQ(current().info.video.height, 240u);
    feed(PSDEMUX_FRAME_B, true, picture, 45 * 120);
    EXPECT_EQ(current().nalu_number, 0x1002u);
    EXPECT_EQ(current().nalu_len[1], picture.size());
}

// Only this task reads the decode buffer. A record it has no room for while groups wait there
// for the reader is refused at once: the demultiplexer offers it again after the reader has
// handed them to the decoder, and nothing is lost. When the frame being collected fills the
// buffer itself, nothing would make room: that frame is given up, told and counted as dropped,
// and the record taken.
TEST_F(PsGrouping, ARecordWithoutRoomIsOfferedAgainWhileGroupsWaitForTheReader)
{
    feed(PSDEMUX_FRAME_I, true, join({kSps, nal(0x65, 50, 1)}), 0);
    const uint32_t prewrite = ch().prewriteIdx;
    const uint32_t size = decode::kDecBufSize;
    // The reader 100 bytes ahead of the writer, with groups before it to read.
    ch().readIdx = ch().readerPos = (prewrite + 100) % size;
    LogCapture log;
    const Bytes slice = nal(0x01, 500, 3);
    feed(PSDEMUX_FRAME_P, false, slice, 0);
    EXPECT_EQ(frame_.dataLen, 0u) << "refused: offered again";
    EXPECT_EQ(ch().bRecordRefused, 1u);
    EXPECT_EQ(ch().prewriteIdx, prewrite);
    // The reader has caught up: the same record is taken into the frame being collected.
    ch().readIdx = ch().readerPos = ch().writeIdx;
    feed(PSDEMUX_FRAME_P, false, slice, 0);
    EXPECT_EQ(frame_.dataLen, slice.size());
    EXPECT_EQ(ch().prewriteIdx, (prewrite + slice.size()) % size);
    EXPECT_FALSE(log.contains("dropped"));

    // Nothing waits for the reader, and the frame being collected leaves no room.
    ch().readIdx = ch().readerPos = ch().writeIdx;
    ch().prewriteIdx = (ch().writeIdx + size - 100) % size;
    feed(PSDEMUX_FRAME_P, false, slice, 0);
    EXPECT_TRUE(log.contains("its frame filled the decode buffer"));
    EXPECT_EQ(ch().framesReceived, 1u);
    EXPECT_EQ(ch().framesDropped, 1u);
    EXPECT_EQ(frame_.dataLen, slice.size());
    EXPECT_EQ(ch().prewriteIdx, (ch().writeIdx + DEC_GROUP_HEAD_SIZE + slice.size()) % size)
        << "the slice begins a group of its own";
}

// A resync can leave the reader fewer bytes before the write index than a group header holds,
// which the demultiplexing task does not read. They are no group waiting for the reader: a
// record without room is then handled as when nothing waits (the frame being collected that
// holds the room is given up), instead of refused (and offered again) for ever. With more bytes
// the reader has something to read, and the record waits for it.
TEST_F(PsGrouping, BytesTooFewForAGroupAreNoGroupWaitingForTheReader)
{
    feed(PSDEMUX_FRAME_I, true, join({kSps, nal(0x65, 50, 1)}), 0);
    const uint32_t size = decode::kDecBufSize;
    const Bytes slice = nal(0x01, 500, 3);
    for (const uint32_t remnant : {1u, 100u, DEC_GROUP_HEAD_SIZE, DEC_GROUP_HEAD_SIZE + 1}) {
        SCOPED_TRACE(remnant);
        ch().readIdx = ch().readerPos = (ch().writeIdx + size - remnant) % size;
        // The frame being collected leaves 100 bytes.
        ch().prewriteIdx = (ch().readIdx + size - 100) % size;
        ch().bRecordRefused = 0;
        const uint32_t dropped = ch().framesDropped;
        feed(PSDEMUX_FRAME_P, false, slice, 0);
        const bool waits = remnant > DEC_GROUP_HEAD_SIZE;
        EXPECT_EQ(frame_.dataLen == 0, waits) << "refused: offered again";
        EXPECT_EQ(ch().bRecordRefused, waits ? 1u : 0u);
        EXPECT_EQ(ch().framesDropped - dropped, waits ? 0u : 1u) << "the frame holding the room given up";
    }
}

// Nor do such bytes hold back the stream's end: its end notice comes.
TEST_F(PsGrouping, BytesTooFewForAGroupHoldNotBackTheEndNotice)
{
    CallbackLog::instance().clear();
    ch().writeIdx = ch().prewriteIdx = 40; // bytes a resync left the reader
    task_.reset();                         // the demultiplexing task goes on
    DspAiDecodeSendMediaEnd(kChan);
    EXPECT_TRUE(CallbackLog::instance().waitFor(
        [](const auto& ds) { return !ds.empty() && ds.back().frame.bStreamEnd == 1; }, std::chrono::seconds(60)))
        << "no end notice";
}

// A frame that fills the decode buffer by itself can grow no more, and nothing would make room
// for the records behind it: it is given up, its frame dropped and told, and the stream goes on
// with the next frame.
TEST_F(PsGrouping, AFrameThatFillsTheBufferIsGivenUpAndTheStreamGoesOn)
{
    feed(PSDEMUX_FRAME_I, true, join({kSps, kPps, nal(0x65, 100, 0x77)}), 45 * 1000);
    const Bytes more(60000, 0x33); // no start code: the same picture goes on
    LogCapture log;
    for (int i = 0; i < 64 && !log.contains("filled the decode buffer"); ++i)
        feed(PSDEMUX_FRAME_P, false, more, 45 * 1000);
    EXPECT_TRUE(log.contains("frame 0 dropped: its frame filled the decode buffer"));
    EXPECT_EQ(ch().framesDropped, 1u);

    const Bytes next = join({kSps, kPps, nal(0x65, 100, 0x55)});
    feed(PSDEMUX_FRAME_I, true, next, 45 * 1040);
    decode::finishPsGroup(ch());
    const auto groups = published();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].second, next);
    EXPECT_EQ(groups[0].first.time_stamp, 1040u);
}

// A frame start whose payload forms no unit writes nothing, and its frame stays open. The
// group's header goes into the decode buffer in front of the group's first bytes, wherever they
// come from (a record that continues the frame, or a payload the access-unit grouping adds to it
// once a stream map names H.265) and whatever was written meanwhile (an audio frame, at the
// write index the group opened at): the reader finds a group header wherever it reads.
TEST_F(PsGrouping, AGroupsHeaderGoesIntoTheBufferInFrontOfItsFirstBytes)
{
    struct Case {
        const char* name;
        bool audioBetween;
        uint32_t laterStreamType;
    };
    const Case cases[] = {
        {"a record that continues the frame", false, 0x1B},
        {"an audio frame, then a record that continues the frame", true, 0x1B},
        {"a payload grouped by access unit", false, 0x24},
        {"an audio frame, then a payload grouped by access unit", true, 0x24},
    };
    const Bytes slice = nal(0x41, 50, 0x3C);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startStream();
        LogCapture log;
        // The recorder's H.264, grouped by its descriptors: a piece without a 4-byte start code
        // opens no unit.
        info_.basicAccepted = 1;
        info_.video.streamType = 0x1B;
        feed(PSDEMUX_FRAME_I, true, Bytes(18, 0x5A), 45 * 1000);
        EXPECT_EQ(ch().prewriteIdx, ch().writeIdx) << "nothing of the frame is written";
        if (c.audioBetween)
            feed(PSDEMUX_FRAME_AUDIO, false, Bytes(144, 0xA5), 45 * 1010);
        info_.basicAccepted = c.laterStreamType == 0x1B ? 1 : 0;
        info_.video.streamType = c.laterStreamType;
        feed(PSDEMUX_FRAME_P, false, slice, 45 * 1000);
        decode::finishPsGroup(ch());

        const auto groups = published();
        ASSERT_EQ(groups.size(), c.audioBetween ? 2u : 1u);
        EXPECT_EQ(groups.front().first.pic_mode == DEC_PIC_MODE_AUDIO, c.audioBetween);
        EXPECT_EQ(groups.back().first.pic_mode, DEC_PIC_MODE_KEY);
        EXPECT_EQ(groups.back().second, slice);
        readEveryGroup(log);
    }
}

// The program stream the grouping fuzz target found a group header written over data with
// (its seed regression-group-header-over-data holds it behind the target's control bytes): a stream
// map naming MPEG-1 video, which the descriptor grouping forms no unit of, a frame start of 18
// bytes, a map naming H.265, and a payload of 173 bytes without a start code that the
// access-unit grouping adds to the open frame.
TEST_F(PsGrouping, AFrameStartWithoutUnitsThenAnotherCodecsPayloadLeavesGroupsTheReaderReads)
{
    using namespace demuxtest;
    PesOptions first;
    first.pts45k = 45 * 1000;
    PesOptions second;
    second.pts45k = 45 * 1040;
    const ByteVec stream =
        concat({packHeader(0), programStreamMap({{0x01, 0xE0, {}}}), pesPacket(0xE0, ByteVec(18, 0x5A), first),
                programStreamMap({{0x24, 0xE0, {}}}), pesPacket(0xE0, ByteVec(173, 0xA5), second)});
    const ByteVec seed =
        readFile(std::string(VEZ_SOURCE_DIR) + "/fuzz/corpus/ps_grouping/regression-group-header-over-data");
    ASSERT_EQ(ByteVec(seed.begin() + std::min<std::ptrdiff_t>(5, std::ssize(seed)), seed.end()), stream)
        << "the seed holds this stream";
    void* demux = nullptr;
    ASSERT_EQ(LibDemux_InitPsDemux(&demux, kChan, &DspAiPsFrameCallBack), 1u);
    LogCapture log;
    (void)feedInChunks(stream, 0, 4096, [&](LIBDEMUX_RING* ring) { return LibDemux_PsProcess(demux, ring); });
    LibDemux_DestroyPsDemuxLib(demux);
    decode::finishPsGroup(ch());

    const auto groups = published();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].second, Bytes(173, 0xA5));
    readEveryGroup(log);
}

} // namespace
