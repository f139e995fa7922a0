// Shared pieces of the RTP frame grouping tests: an open bit-stream channel whose decode
// buffer the tests fill through the RTP frame callback, the groups read back from it the
// way the reader finds them, and hand-made NAL units.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "es_test_support.h"
#include "decode_audio_stock.h"
#include "decode_fake_vdec.h"
#include "decode_locks.h"
#include "decode_rtp.h"
#include "decode_test_support.h"
#include "decode_testing.h"

namespace rtpgroup {

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes filler(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(0x11 + (seed + i * 7) % 0xE0); // never 0: no start codes inside
    return b;
}

inline Bytes withStartCode(uint8_t header, const Bytes& body)
{
    return cat({{0, 0, 0, 1, header}, body});
}

// ---- H.264 ----
inline Bytes h264Sps(uint32_t widthMbs, uint32_t heightMbs, uint8_t profile = 66)
{
    estest::BitWriter w;
    w.bits(profile, 8).bits(0, 8).bits(30, 8).ue(0).ue(0).ue(2).ue(1).bit(0);
    w.ue(widthMbs - 1).ue(heightMbs - 1).bit(1).bit(1).bit(0).bit(0).trailing();
    return withStartCode(0x67, estest::addEmulationPrevention(w.bytes()));
}
inline Bytes h264Pps()
{
    return {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
}
// A slice of the given slice_type (7 I, 5 P, 6 B) padded to size bytes, beginning at
// macroblock firstMb of its picture.
inline Bytes h264Slice(uint8_t header, uint32_t sliceType, size_t size, uint8_t seed = 1, uint32_t firstMb = 0)
{
    estest::BitWriter w;
    w.ue(firstMb).ue(sliceType).ue(0).bits(0x5, 3);
    Bytes nal = withStartCode(header, w.bytes());
    const Bytes rest = filler(size > nal.size() ? size - nal.size() : 0, seed);
    nal.insert(nal.end(), rest.begin(), rest.end());
    return nal;
}

// The unpacker's output for a NAL unit sent in fragments: the first with its start code,
// the others bare.
inline std::vector<Bytes> fragments(const Bytes& nal, size_t pieceSize)
{
    std::vector<Bytes> out;
    for (size_t at = 0; at < nal.size(); at += pieceSize)
        out.emplace_back(nal.begin() + static_cast<std::ptrdiff_t>(at),
                         nal.begin() + static_cast<std::ptrdiff_t>(std::min(nal.size(), at + pieceSize)));
    return out;
}

// ---- groups in the decode buffer ----
struct Group {
    DEC_GROUP_HEAD head;
    Bytes data;
    std::vector<Bytes> units() const
    {
        std::vector<Bytes> out;
        size_t at = 0;
        for (uint32_t i = 0; i + DEC_GROUP_COUNT_BIAS < head.nalu_number && at <= data.size(); ++i) {
            const size_t len = std::min<size_t>(head.nalu_len[i], data.size() - at);
            out.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                             data.begin() + static_cast<std::ptrdiff_t>(at + len));
            at += len;
        }
        return out;
    }
    bool key() const { return head.pic_mode == DEC_PIC_MODE_KEY; }
    bool audio() const { return head.pic_mode == DEC_PIC_MODE_AUDIO; }
    bool discarded() const { return head.group_state == DEC_GROUP_STATE_DISCARDED; }
    // Dropped: discarded while written, or written whole while its fate was open and then marked
    // not to be decoded.
    bool dropped() const { return discarded() || head.pic_mode == DEC_PIC_MODE_NOT_DECODED; }
    bool open() const { return head.group_state == DEC_GROUP_STATE_OPEN && !audio(); }
};

// The groups from position 0 to the write index, found as the reader finds them: a header
// that is valid and at its own position, discarded groups stepped over four bytes at a time
// from their header's end. An open video group ends the walk (with the bytes written so far).
inline std::vector<Group> groupsIn(const AI_DECODE_CHAN_CTRL& ch)
{
    const auto* ring = static_cast<const uint8_t*>(ch.decBuf.pVirAddr);
    std::vector<Group> out;
    uint32_t pos = 0;
    while (pos + DEC_GROUP_HEAD_SIZE <= ch.writeIdx) {
        DEC_GROUP_HEAD head;
        std::memcpy(&head, ring + pos, sizeof head);
        const bool valid = head.valid == 1 && head.writeIdx == pos && head.nalu_number >= DEC_GROUP_COUNT_BIAS &&
                           head.nalu_number <= DEC_GROUP_COUNT_BIAS + DEC_GROUP_MAX_NALU &&
                           head.pic_mode >= DEC_PIC_MODE_KEY && head.pic_mode <= DEC_PIC_MODE_PRIVATE;
        if (!valid) {
            pos += 4;
            continue;
        }
        const uint32_t dataPos = pos + DEC_GROUP_HEAD_SIZE;
        Group g{head, {}};
        if (!g.audio() && g.discarded()) {
            out.push_back(g);
            pos = dataPos;
            continue;
        }
        if (g.open()) {
            g.data.assign(ring + dataPos, ring + ch.writeIdx);
            out.push_back(g);
            break;
        }
        uint32_t len = 0;
        for (uint32_t i = 0; i + DEC_GROUP_COUNT_BIAS < head.nalu_number; ++i)
            len += head.nalu_len[i];
        g.data.assign(ring + dataPos, ring + std::min(dataPos + len, ch.writeIdx));
        out.push_back(g);
        pos = dataPos + len;
    }
    return out;
}

inline std::vector<Group> videoGroups(const std::vector<Group>& all)
{
    std::vector<Group> out;
    std::copy_if(all.begin(), all.end(), std::back_inserter(out), [](const Group& g) { return !g.audio(); });
    return out;
}

// An open bit-stream channel after a media head, its demultiplexing task held off so that
// the test plays it: frame records go to the RTP frame callback, the reader runs on request.
class RtpChannel : public ::testing::Test {
protected:
    static constexpr uint32_t kChan = 0;
    static constexpr uint32_t kVideoPt = 96;
    static constexpr uint32_t kAudioPt = 8;

    void SetUp() override
    {
        ASSERT_TRUE(decodetest::startDecodeControl());
        fakevdec::state().reset();
        AI_DECODE_OPEN_PARAM open = decodetest::openParam(AI_ANALYZE_BIT_STREAM, 0x55);
        ASSERT_EQ(DspAiDecodeOpen(kChan, &open), 0u);
        DspAiDecodeSendMediaInfo(kChan, nullptr);
        task_ = std::make_unique<decode::MutexHold>(ch().muOnDownloadDecStream);
        frame_ = std::make_unique<RTP_UNPACK_FRAME_INFO>();
        f().chan = kChan;
        f().videoPT = kVideoPt;
        f().audioPT = kAudioPt;
        f().is_new_frame = 1;
        f().marker = 1;
        f().timeReset = 1;
        f().audioReset = 1;
        f().privtReset = 1;
    }
    void TearDown() override
    {
        task_.reset();
        DspAiDecodeClose(kChan);
        decode::testing::resetClosedChannel(kChan);
    }

    AI_DECODE_CHAN_CTRL& ch() { return decodetest::chanCtrl(kChan); }
    RTP_UNPACK_FRAME_INFO& f() { return *frame_; }
    DEC_GROUP_HEAD& group() { return ch().curGroup; }

    void setStreamType(uint32_t type) { f().streamType = type; }

    // One packet's output through the frame callback. A video packet takes the next sequence
    // number but those lost before it when a loss is reported (one, unless losePackets said).
    void send(const Bytes& piece, uint32_t ts, bool marker, uint32_t pt = kVideoPt, uint32_t errCode = 0)
    {
        if (pt == f().videoPT) {
            const uint32_t lost = errCode == RTP_UNPACK_E_LOST ? std::max(lostPackets_, 1u) : 0;
            f().lastSeq = (f().lastSeq + 1 + lost) & 0xFFFF;
            lostPackets_ = 0;
        }
        pieces_.push_back(std::make_unique<Bytes>(piece));
        f().data = pieces_.back()->data();
        f().dataLen = static_cast<uint32_t>(piece.size());
        f().timeStamp = ts;
        f().marker = marker ? 1 : 0;
        f().payloadType = pt;
        f().errCode = errCode;
        ASSERT_EQ(DspAiRtpFrameCallBack(&f(), &group()), 0);
    }
    // Video packets lost before the next one sent with a reported loss.
    void losePackets(uint32_t count) { lostPackets_ += count; }
    // A NAL unit in fragments of pieceSize bytes, the last with the marker when asked.
    void sendFragments(const Bytes& nal, uint32_t ts, bool marker, size_t pieceSize)
    {
        const auto parts = fragments(nal, pieceSize);
        for (size_t i = 0; i < parts.size(); ++i)
            send(parts[i], ts, marker && i + 1 == parts.size());
    }

    // A media head in the middle: the decode buffer and the channel's group start afresh.
    void restartStream()
    {
        task_.reset();
        DspAiDecodeSendMediaInfo(kChan, nullptr);
        task_ = std::make_unique<decode::MutexHold>(ch().muOnDownloadDecStream);
    }

    // The end of the stream for the frame records sent so far (the unpacker holds nothing).
    void endStream()
    {
        decode::rtp::RtpCall c{kChan, ch(), f(), group()};
        decode::rtp::endStream(c);
    }

    std::vector<Group> groups() { return groupsIn(ch()); }
    std::vector<Group> video() { return videoGroups(groups()); }
    // The frame numbers of the pictures handed to the decoder (whole video groups, not those
    // made ones the reader steps over), in the order they went, after the reader has taken
    // everything written; each group read must have reached the decoder (what reached it goes
    // to inputs, when asked).
    std::vector<uint32_t> handedOn(std::vector<fakevdec::Input>* inputs = nullptr)
    {
        const auto in = readAll();
        if (inputs != nullptr)
            *inputs = in;
        std::vector<uint32_t> numbers;
        for (const Group& g : video())
            if (g.head.group_state == DEC_GROUP_STATE_COMPLETE && !g.dropped())
                numbers.push_back(g.head.frame_num - DEC_GROUP_COUNT_BIAS);
        EXPECT_EQ(in.size(), numbers.size());
        return numbers;
    }

    // Stored parameter sets, as an out-of-band source would leave them.
    void storeParamSets(std::vector<std::pair<uint32_t, Bytes>> sets)
    {
        stored_ = std::move(sets);
        AI_DECODE_THIRD_IPC_INFO& t = ch().thirdIpc;
        t.flag = 1;
        t.count = static_cast<uint32_t>(stored_.size());
        for (size_t i = 0; i < stored_.size(); ++i) {
            t.type[i] = stored_[i].first;
            t.pData[i] = stored_[i].second.data();
            t.len[i] = static_cast<uint32_t>(stored_[i].second.size());
        }
    }

    // The reader over everything written; what reached the decoder comes back.
    std::vector<fakevdec::Input> readAll()
    {
        while (ch().readerPos != ch().writeIdx) {
            const uint32_t before = ch().readerPos;
            EXPECT_EQ(DspAiDecodeProcess(kChan), 0u);
            if (ch().readerPos == before)
                break; // waiting at an open group
        }
        std::lock_guard lock(fakevdec::state().mutex);
        return fakevdec::state().inputs;
    }

private:
    std::unique_ptr<decode::MutexHold> task_;
    std::unique_ptr<RTP_UNPACK_FRAME_INFO> frame_;
    std::vector<std::unique_ptr<Bytes>> pieces_;
    std::vector<std::pair<uint32_t, Bytes>> stored_;
    uint32_t lostPackets_ = 0;
};

} // namespace rtpgroup
