// What the H.264 and SVAC frame builders share: units split at start codes, refused NAL
// units, and the stored parameter sets put in front of a key slice that came without them.
#include <algorithm>

#include "decode_rtp.h"
#include "decode_sample_format.h"
#include "vezlog.h"

namespace decode::rtp {
namespace {

// Helpers that turn RTP payload pieces into the counted units of a group. A unit is usually built
// in a fixed order: startUnit moves on from a unit that already holds bytes, addToUnit counts the
// size, and writePiece then takes the bytes. What a picture has shown so far travels between calls
// in c.f.paramFlags, which is cleared once a piece carrying the marker has been written.
constexpr uint32_t kStoredSequence = 0;
constexpr uint32_t kStoredPicture = 1;

// The first stored sequence parameter set or header that begins with a start code; SVAC
// also takes a three-byte one. The header length comes back in startLen.
Bytes storedSequence(const AI_DECODE_CHAN_CTRL& ch, bool svac, size_t& startLen)
{
    // A count above 4 is cut, so the loop reads entries 0 to 3 at most.
    const uint32_t count = std::min<uint32_t>(ch.thirdIpc.count, 4);
    for (uint32_t i = 0; i < count; ++i) {
        if (ch.thirdIpc.type[i] != kStoredSequence || ch.thirdIpc.pData[i] == nullptr)
            continue;
        const Bytes entry(ch.thirdIpc.pData[i], ch.thirdIpc.len[i]);
        if (startsWith4ByteStartCode(entry)) {
            startLen = 4;
            return entry;
        }
        if (svac && startsWith3ByteStartCode(entry)) {
            startLen = 3;
            return entry;
        }
    }
    return {};
}

// The H.264 reader gets the entry with its start code, the SVAC one only what lies behind the
// start code and one header byte. Nothing is returned: insertStoredParamSets writes the entry into
// the group even when it could not be read.
void takeStoredSequence(RtpCall& c, Bytes sps, size_t startLen, bool svac)
{
    if (!svac) {
        VIDEO_INFO info{};
        if (DSP_seek_video_info_avc(sps.data(), static_cast<int32_t>(sps.size()), &info) == 1)
            (void)DspAiRtpSetEsInfo(&c.f, &info, &c.g);
        else if (const char* why = h264SampleFormatRefusal(sps); why != nullptr)
            AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "chan %d sps not taken: %s", c.chan, why);
        return;
    }
    // Without a byte behind the header there is no body to read: after a four-byte start code the
    // entry needs at least 6 bytes.
    if (sps.size() <= startLen + 1)
        return;
    SVAC_SEQ_FORMAT format{};
    SVAC_SEQ_INFO seq{0, 0, &format};
    const Bytes body = sps.subspan(startLen + 1);
    if (DSP_SVAC_InterpretSequenceHdr(body.data(), static_cast<int32_t>(body.size()), &seq) != 1)
        return;
    VIDEO_INFO info{};
    info.width = static_cast<uint16_t>(seq.width);
    info.height = static_cast<uint16_t>(seq.height);
    info.interlaced = static_cast<uint8_t>(format.interlaced);
    (void)DspAiRtpSetEsInfo(&c.f, &info, &c.g);
    c.g.svac_flag = 0;
}

} // namespace

// An empty current unit is used again, so calling this twice in a row opens no second one. The
// index is checked first because it subscripts nalu_len.
void startUnit(DEC_GROUP_HEAD& g)
{
    if (unitIndex(g) < DEC_GROUP_MAX_NALU && g.nalu_len[unitIndex(g)] != 0)
        openUnit(g);
}

void writeSlicePiece(RtpCall& c, Bytes p)
{
    c.f.is_new_frame = 0;
    c.f.paramFlags |= kSeenSlice;
    addToUnit(c.g, static_cast<uint32_t>(p.size()));
    const bool complete = c.f.marker != 0;
    if (writePiece(c, p, complete) && complete)
        c.f.paramFlags = 0;
}

void takeSeiPiece(RtpCall& c, Bytes p, const char* codec)
{
    RTP_UNPACK_FRAME_INFO& f = c.f;
    if (f.is_new_frame != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "chan(%d) ERR!!!! Start new frm sei not del", c.chan);
        dropNal(f);
        return;
    }
    startUnit(c.g);
    addToUnit(c.g, static_cast<uint32_t>(p.size()));
    if (f.marker != 0)
        AI_LOG(VEZLOG_LEVEL_INFO, kRtpLogSource, "chan(%d) %s frm finish with sei!!!!!!!!!!", c.chan, codec);
    if (writePiece(c, p, f.marker != 0) && f.marker != 0)
        f.paramFlags = 0;
}

// With no new frame begun, a single parameter set bit is enough to throw the current group away
// and reopen it as a key group. The flags are cleared last, since the test reads them.
void startParameterSetGroup(RtpCall& c, uint32_t videoType)
{
    RTP_UNPACK_FRAME_INFO& f = c.f;
    if (f.is_new_frame == 0 && (f.paramFlags & kParamSetBits) != 0) {
        discardGroup(c);
        reopenGroupInPlace(c, kKeyFrame);
        c.g.video_type = videoType;
    } else {
        (void)DspAiRtpStartNewGroup(&c.g, &f);
    }
    f.paramFlags = 0;
}

void continueNal(RtpCall& c, const char* finishNote)
{
    const bool complete = c.f.marker != 0;
    Bytes p = c.piece();
    if ((c.f.paramFlags & kDroppingNal) != 0) {
        if (!complete)
            return;
        // The rest of a dropped unit is not written, but its marker must still end the picture, so
        // an empty piece goes on as the complete one.
        p = {};
    }
    addToUnit(c.g, static_cast<uint32_t>(p.size()));
    if (complete && finishNote != nullptr)
        vezlog_format(VEZLOG_LEVEL_INFO, "dsp_ai", "<%s>|<%d>\t<>,chan %d %s,type %x nal %d\n\r", kRtpLogSource,
                      __LINE__, c.chan, finishNote, c.g.pic_mode, unitIndex(c.g) + 1);
    if (writePiece(c, p, complete) && complete)
        c.f.paramFlags = 0;
}

// Only counts lengths and collects flags; the caller still has to write the bytes. With an empty
// current unit, 30 bytes and accepted start codes at 0 and 12 give units of 12 and 18 bytes.
void splitIntoUnits(RtpCall& c, Bytes p, NalSplitRule rule)
{
    DEC_GROUP_HEAD& g = c.g;
    size_t unitStart = 0;
    forEachStartCode(p, 0, [&](size_t at) {
        if (at + 4 >= p.size())
            return false;
        const int32_t bits = rule(p[at + 4]);
        // A negative answer means no boundary: the bytes stay with the running unit.
        if (bits < 0)
            return true;
        const bool currentHoldsBytes = at > unitStart || g.nalu_len[unitIndex(g)] != 0;
        // In the last unit unitStart stays put, so everything left is counted there, while later
        // start codes still add their flags.
        if (currentHoldsBytes && unitIndex(g) + 1 < kUnitLimit) {
            addToUnit(g, static_cast<uint32_t>(at - unitStart));
            openUnit(g);
            unitStart = at;
        }
        c.f.paramFlags |= static_cast<uint32_t>(bits);
        return true;
    });
    addToUnit(g, static_cast<uint32_t>(p.size() - unitStart));
}

bool insertStoredParamSets(RtpCall& c, bool svac, bool withSequence)
{
    if (withSequence) {
        size_t startLen = 0;
        const Bytes sps = storedSequence(c.ch, svac, startLen);
        if (!sps.empty()) {
            takeStoredSequence(c, sps, startLen, svac);
            if (svac)
                c.g.info.video.ref_num = 0;
            startUnit(c.g);
            addToUnit(c.g, static_cast<uint32_t>(sps.size()));
            if (!writePiece(c, sps, false))
                return false;
            c.f.paramFlags |= kSeenSps;
        }
    }
    const Bytes pps = storedParamSet(c.ch, kStoredPicture);
    if (!pps.empty()) {
        startUnit(c.g);
        addToUnit(c.g, static_cast<uint32_t>(pps.size()));
        if (!writePiece(c, pps, false))
            return false;
        c.f.paramFlags |= kSeenPps;
    }
    // The key slice that follows gets a unit of its own instead of growing the last set's.
    startUnit(c.g);
    return true;
}

} // namespace decode::rtp
