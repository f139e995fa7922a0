// Where the decoding of an RTP stream begins again after a loss, through the frame callback into
// a real channel's decode buffer and the decoder routine (a recording decoder): H.264 recovery
// points of any count (periodic intra refresh, open-GOP I pictures), a stream joined mid-way,
// H.265 pictures that lead the one decoding began at.
#include "decode_rtp_test_support.h"
#include "log_capture.h"

using namespace rtpgroup;

namespace {

constexpr uint32_t kTs0 = 90000;
constexpr uint32_t kStep = 3600; // 40 ms

// An SEI NAL unit: the messages (type, payload) as an encoder writes them, emulation prevention
// included.
Bytes sei(const std::vector<std::pair<uint8_t, Bytes>>& messages)
{
    Bytes rbsp;
    for (const auto& [type, payload] : messages) {
        rbsp.push_back(type);
        rbsp.push_back(static_cast<uint8_t>(payload.size()));
        rbsp.insert(rbsp.end(), payload.begin(), payload.end());
    }
    rbsp.push_back(0x80);
    return withStartCode(0x06, estest::addEmulationPrevention(rbsp));
}

// A recovery point message's payload: recovery_frame_cnt, exact_match_flag 1, broken_link_flag 0,
// changing_slice_group_idc 0, byte-aligned.
Bytes recoveryPayload(uint32_t frames)
{
    estest::BitWriter w;
    w.ue(frames).bit(1).bit(0).bits(0, 2).trailing();
    return w.bytes();
}

constexpr uint8_t kRecoveryPoint = 6;
constexpr uint8_t kUserDataUnregistered = 5;

struct Picture {
    enum Kind { Idr, P, RecoveryP, RecoveryI, Lost } kind;
    uint32_t recoveryFrames = 0;
};

class RtpResume : public RtpChannel {
protected:
    void SetUp() override
    {
        RtpChannel::SetUp();
        setStreamType(RTP_STREAM_H264);
    }

    // The pictures in order, one a stamp step apart; a recovery point brings its parameter sets
    // and its SEI (a packet of its own each) in front of its slice, as x264 sends them.
    void sendAll(const std::vector<Picture>& pictures, const Bytes& seiPrefix = {})
    {
        bool lossBefore = false;
        for (uint32_t n = 0; n < pictures.size(); ++n) {
            const Picture& p = pictures[n];
            const uint32_t ts = kTs0 + n * kStep;
            const uint32_t err = lossBefore ? RTP_UNPACK_E_LOST : 0;
            lossBefore = false;
            const auto tag = static_cast<uint8_t>(n);
            switch (p.kind) {
            case Picture::Lost:
                losePackets(1);
                lossBefore = true;
                break;
            case Picture::P:
                send(h264Slice(0x41, 5, 40, tag), ts, true, kVideoPt, err);
                break;
            case Picture::Idr:
                send(cat({h264Sps(20, 15), h264Pps()}), ts, false, kVideoPt, err);
                send(h264Slice(0x65, 7, 60, tag), ts, true);
                break;
            case Picture::RecoveryP:
            case Picture::RecoveryI: {
                std::vector<std::pair<uint8_t, Bytes>> messages;
                if (!seiPrefix.empty())
                    messages.emplace_back(kUserDataUnregistered, seiPrefix);
                messages.emplace_back(kRecoveryPoint, recoveryPayload(p.recoveryFrames));
                send(h264Sps(20, 15), ts, false, kVideoPt, err);
                send(h264Pps(), ts, false);
                send(sei(messages), ts, false);
                const bool intra = p.kind == Picture::RecoveryI;
                send(h264Slice(intra ? 0x61 : 0x41, intra ? 7 : 5, 60, tag), ts, true);
                break;
            }
            }
        }
        endStream();
        (void)readAll();
    }

    struct Outcome {
        std::vector<uint32_t> shown;    // handed to the decoder to be shown
        std::vector<uint32_t> withheld; // handed to the decoder, not to be shown
        std::vector<uint32_t> fresh;    // where the decoder begins afresh
    };
    Outcome outcome()
    {
        Outcome o;
        for (const Group& g : video()) {
            if (g.head.group_state != DEC_GROUP_STATE_COMPLETE || g.dropped())
                continue;
            const uint32_t n = g.head.frame_num - DEC_GROUP_COUNT_BIAS;
            if ((g.head.decode_flags & DEC_GROUP_DECODE_WITHHELD) != 0)
                o.withheld.push_back(n);
            else
                o.shown.push_back(n);
            if ((g.head.decode_flags & DEC_GROUP_DECODE_FRESH_START) != 0) {
                o.fresh.push_back(n);
                EXPECT_TRUE(g.key()) << "decoding begins afresh at a key group, not at " << n;
            }
        }
        return o;
    }
    std::vector<uint32_t> decoderInputStamps()
    {
        std::lock_guard lock(fakevdec::state().mutex);
        std::vector<uint32_t> out;
        for (const fakevdec::Input& in : fakevdec::state().inputs)
            out.push_back(in.timeStamp);
        return out;
    }
    uint32_t decoderStreamEnds()
    {
        std::lock_guard lock(fakevdec::state().mutex);
        return fakevdec::state().inputEnds;
    }
};

using V = std::vector<uint32_t>;
constexpr Picture kIdr{Picture::Idr};
constexpr Picture kP{Picture::P};
constexpr Picture kLost{Picture::Lost};
constexpr Picture refreshFrom(uint32_t frames)
{
    return {Picture::RecoveryP, frames};
}

// Periodic intra refresh: a P picture with a recovery point of count 3 ends the wait after a
// lost picture; the decoder begins afresh there, decodes it and the two pictures after it
// without showing them, and shows the pictures from the third after it on. Without a loss the
// recovery point is a key picture like any other.
TEST_F(RtpResume, ARecoveryPointOfACountEndsTheWaitAndShowsThePicturesFromTheOneItNames)
{
    struct Case {
        const char* what;
        std::vector<Picture> pictures;
        Outcome expected;
        uint32_t dropped;
    };
    const std::vector<Case> cases = {
        {"picture 3 lost",
         {kIdr, kP, kP, kLost, kP, kP, refreshFrom(3), kP, kP, kP, kP, kP},
         {{0, 1, 2, 9, 10, 11}, {6, 7, 8}, {6}},
         6},
        {"nothing lost",
         {kIdr, kP, kP, kP, kP, kP, refreshFrom(3), kP, kP, kP},
         {V{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, {}},
         0},
        {"a picture lost while the refresh goes on: the next recovery point",
         {kIdr, kLost, refreshFrom(3), kP, kLost, kP, kP, refreshFrom(2), kP, kP, kP},
         {{0, 9, 10}, {2, 3, 7, 8}, {2, 7}},
         8},
        {"a recovery point of count 0 (an open-GOP I picture)",
         {kIdr, kP, kLost, kP, Picture{Picture::RecoveryI, 0}, kP, kP},
         {{0, 1, 4, 5, 6}, {}, {4}},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restartStream();
        f().frameNo = 0;
        fakevdec::state().reset();
        sendAll(c.pictures);
        const Outcome o = outcome();
        EXPECT_EQ(o.shown, c.expected.shown);
        EXPECT_EQ(o.withheld, c.expected.withheld);
        EXPECT_EQ(o.fresh, c.expected.fresh);
        // Every picture handed on reached the decoder; the decoder's stream ended at each fresh
        // start (the first key picture makes the decoder).
        EXPECT_EQ(decoderInputStamps().size(), o.shown.size() + o.withheld.size());
        EXPECT_EQ(decoderStreamEnds(), c.expected.fresh.size());
        EXPECT_EQ(ch().framesReceived, c.pictures.size());
        EXPECT_EQ(ch().framesDropped, c.dropped);
    }
}

// A stream joined mid-way at an intra-refresh recovery point: the P pictures before it wait for
// a key frame, the recovery point makes the decoder, and the pictures are shown from the one it
// names on.
TEST_F(RtpResume, AStreamJoinedAtARecoveryPointIsShownFromThePictureItNames)
{
    LogCapture log;
    sendAll({kP, kP, refreshFrom(2), kP, kP, kP});
    const Outcome o = outcome();
    EXPECT_EQ(o.shown, (V{0, 1, 4, 5}));
    EXPECT_EQ(o.withheld, (V{2, 3}));
    EXPECT_TRUE(o.fresh.empty());
    EXPECT_EQ(decoderInputStamps().size(), 4u) << "the recovery point and the pictures from it on";
    EXPECT_EQ(ch().framesReceived, 6u);
    EXPECT_EQ(ch().framesDropped, 4u);
    EXPECT_TRUE(log.contains("chan 0 frame 0 dropped: waiting for a key frame"));
    EXPECT_TRUE(log.contains("chan 0 frame 2 dropped: decoded, not shown: decoding began at a recovery point"));
}

// The message sizes of an SEI count the bytes without emulation prevention: a recovery point
// behind a message whose payload needed it is found.
TEST_F(RtpResume, ARecoveryPointBehindAMessageWithEmulationPreventionIsFound)
{
    Bytes userData(16, 0x5A);                      // a UUID...
    userData.insert(userData.end(), {0, 0, 0, 0}); // ...and zeros that take an 03 byte
    ASSERT_GT(sei({{kUserDataUnregistered, userData}}).size(), 5 + 2 + userData.size() + 1)
        << "no emulation prevention";
    sendAll({kIdr, kP, kLost, kP, Picture{Picture::RecoveryI, 0}, kP}, userData);
    const Outcome o = outcome();
    EXPECT_EQ(o.shown, (V{0, 1, 4, 5}));
    EXPECT_EQ(o.fresh, (V{4}));
}

// H.265: after a loss decoding begins again at an IDR_W_RADL or CRA picture; the RADL pictures
// that lead it in display order refer to none before it and are handed on, the RASL pictures
// are dropped.
TEST_F(RtpResume, RadlPicturesAfterTheIrapPictureDecodingBeganAtAreHandedOn)
{
    setStreamType(RTP_STREAM_H265);
    const auto nal = [](uint8_t type, uint8_t tag) {
        return cat({{0, 0, 0, 1, static_cast<uint8_t>(type << 1), 0x01, 0xAF}, filler(30, tag)});
    };
    constexpr uint8_t kTrailR = 1, kRadlN = 6, kRaslN = 8, kIdrWRadl = 19, kCra = 21;
    struct Sent {
        uint8_t type;
        uint32_t slot; // display position
        bool lossBefore;
    };
    // Decode order: IRAP 0, P 3 lost, then IRAP at 8 with two leading pictures (6, 7), P 9.
    for (const uint8_t irap : {kIdrWRadl, kCra}) {
        SCOPED_TRACE(irap);
        restartStream();
        f().frameNo = 0;
        const uint8_t leading = irap == kCra ? kRaslN : kRadlN;
        const std::vector<Sent> sent = {{kIdrWRadl, 0, false}, {kTrailR, 1, false}, {kTrailR, 2, false},
                                        {kTrailR, 4, true},    {kTrailR, 5, false}, {irap, 8, false},
                                        {leading, 6, false},   {leading, 7, false}, {kTrailR, 9, false}};
        for (uint32_t i = 0; i < sent.size(); ++i) {
            if (sent[i].lossBefore)
                losePackets(1);
            send(nal(sent[i].type, static_cast<uint8_t>(i)), kTs0 + sent[i].slot * kStep, true, kVideoPt,
                 sent[i].lossBefore ? RTP_UNPACK_E_LOST : 0);
        }
        endStream();
        std::vector<uint32_t> handed;
        for (const Group& g : video())
            if (g.head.group_state == DEC_GROUP_STATE_COMPLETE && !g.dropped())
                handed.push_back(g.head.frame_num - DEC_GROUP_COUNT_BIAS);
        // Picture 3 (slot 3) was lost whole; 4 and 5 refer to it.
        if (irap == kCra)
            EXPECT_EQ(handed, (V{0, 1, 2, 6, 9})) << "RASL pictures refer to pictures before the CRA";
        else
            EXPECT_EQ(handed, (V{0, 1, 2, 6, 7, 8, 9}));
    }
}

} // namespace
