// The parameter sets an H.264, H.265 or SVAC stream showed last, kept so that a key picture
// that comes without its own (they were lost, or the sender sends them once) gets them in front
// of its first slice; the out-of-band sets of decode control when the stream showed none. The
// sets belong to the source that showed them: a new source starts with none, and a key picture
// of it that comes without its own is not decoded with another source's.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "decode_rtp.h"

namespace decode::rtp {
namespace {

constexpr uint32_t kStoredSequence = 0;
constexpr uint32_t kStoredPicture = 1;

uint32_t slot(SetKind kind)
{
    return static_cast<uint32_t>(kind);
}

} // namespace

void beginKeepingSet(AI_DECODE_CHAN_CTRL& ch, SetKind kind, Bytes unit)
{
    AI_DECODE_RTP_PARAM_SETS& s = ch.rtpSets;
    endKeepingSet(ch);
    s.collecting = 1 + slot(kind);
    s.collectLen = 0;
    keepSetPiece(ch, unit);
}

void keepSetPiece(AI_DECODE_CHAN_CTRL& ch, Bytes piece)
{
    AI_DECODE_RTP_PARAM_SETS& s = ch.rtpSets;
    if (s.collecting == 0)
        return;
    if (uint64_t{s.collectLen} + piece.size() <= AI_DECODE_RTP_SET_MAX)
        std::memcpy(s.collect + s.collectLen, piece.data(), piece.size());
    s.collectLen = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{s.collectLen} + piece.size(), UINT32_MAX));
}

void endKeepingSet(AI_DECODE_CHAN_CTRL& ch)
{
    AI_DECODE_RTP_PARAM_SETS& s = ch.rtpSets;
    if (s.collecting == 0)
        return;
    const uint32_t kind = s.collecting - 1;
    s.collecting = 0;
    if (s.collectLen == 0 || s.collectLen > AI_DECODE_RTP_SET_MAX)
        return; // too long to keep: the one kept before stays
    // The picture's sets are other than the ones the stream showed before.
    if (s.len[kind] != 0 && (s.len[kind] != s.collectLen || std::memcmp(s.data[kind], s.collect, s.collectLen) != 0))
        ch.rtpPicture.setsChanged |= 1u << kind;
    std::memcpy(s.data[kind], s.collect, s.collectLen);
    s.len[kind] = static_cast<uint16_t>(s.collectLen);
}

void keepSetsOfSource(AI_DECODE_CHAN_CTRL& ch, uint32_t ssrc)
{
    AI_DECODE_RTP_PARAM_SETS& s = ch.rtpSets;
    if (s.sourceKnown != 0 && s.source != ssrc) {
        const bool shown = s.othersShown != 0 ||
                           std::any_of(std::begin(s.len), std::end(s.len), [](uint16_t len) { return len != 0; });
        s = AI_DECODE_RTP_PARAM_SETS{};
        s.othersShown = shown ? 1 : 0;
    }
    s.sourceKnown = 1;
    s.source = ssrc;
}

bool setsOfAnotherSource(const AI_DECODE_CHAN_CTRL& ch, SetKind kind)
{
    return ch.rtpSets.othersShown != 0 && ch.rtpSets.len[slot(kind)] == 0;
}

Bytes keptSet(const AI_DECODE_CHAN_CTRL& ch, SetKind kind)
{
    const AI_DECODE_RTP_PARAM_SETS& s = ch.rtpSets;
    if (s.len[slot(kind)] != 0)
        return {s.data[slot(kind)], s.len[slot(kind)]};
    return storedSet(ch, kind);
}

Bytes storedSet(const AI_DECODE_CHAN_CTRL& ch, SetKind kind)
{
    if (!haveStoredParamSets(ch))
        return {};
    switch (kind) {
    case SetKind::Sequence:
        return storedParamSet(ch, kStoredSequence);
    case SetKind::Picture:
        return storedParamSet(ch, kStoredPicture);
    default:
        return {};
    }
}

bool haveStoredParamSets(const AI_DECODE_CHAN_CTRL& ch)
{
    return ch.thirdIpc.flag != 0;
}

Bytes storedParamSet(const AI_DECODE_CHAN_CTRL& ch, uint32_t type)
{
    const uint32_t count = std::min<uint32_t>(ch.thirdIpc.count, 4);
    for (uint32_t i = 0; i < count; ++i)
        if (ch.thirdIpc.type[i] == type && ch.thirdIpc.pData[i] != nullptr && ch.thirdIpc.len[i] != 0)
            return {ch.thirdIpc.pData[i], ch.thirdIpc.len[i]};
    return {};
}

} // namespace decode::rtp
