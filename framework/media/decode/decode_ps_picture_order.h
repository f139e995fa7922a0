// Picture order of H.264 and H.265 access units in program streams made by common tools.
// Muxers put a PTS only on the PES packets in which an access unit begins, and several small
// pictures often begin in one packet: only the first gets the PTS. With B-frames the coded
// order is not the display order, so the others are timed by their picture order count: a
// picture without a PTS of its own is counted on from the last picture of its coded sequence
// that had one, by the difference of their order counts times the time of one count step. A
// key picture without a PTS of its own comes one frame after the latest picture of the
// sequence before, and its sequence counts on from it. The step is learnt from a picture's
// own PTS and the one it was counted from, however many sequences lie between them (a stream
// may stamp one picture of each sequence), but not across a jump of the stream's clock; until
// then it is the frame the stream tells over the codec's usual step: two per frame in H.264,
// one in H.265.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "decode_ctrl.h"

namespace decode::psgroup {

enum class OrderCodec { H264, H265 };

// Bytes of a first slice read for its order count (NAL header included).
constexpr size_t kOrderSliceBytes = sizeof(AI_DECODE_POC_STATE::sliceHead);

// A sequence or (H.265) picture parameter set, from its NAL header byte on.
void takeOrderSps(AI_DECODE_POC_STATE& s, OrderCodec codec, std::span<const uint8_t> nal);
void takeOrderPps(AI_DECODE_POC_STATE& s, OrderCodec codec, std::span<const uint8_t> nal);

// The order count of the picture whose first slice (from its NAL header byte on) is given,
// keeping the count of the previous reference picture; nullopt when the stream's order is
// not read from its slices (H.264 order types 1 and 2, in which coded order is display
// order, or no parameter set yet).
std::optional<int32_t> pictureOrderOf(AI_DECODE_POC_STATE& s, OrderCodec codec, std::span<const uint8_t> slice);

// The frame (45 kHz ticks) pictures are timed by before the PTS teaches a count step, and
// whether the stream told it (its sequence parameter set's timing, or its PTS): only a frame
// told measures a jump of the stream's clock.
struct OrderFrame {
    uint32_t ticks;
    bool told;
};

// The PTS (45 kHz) of an access unit of order count poc: its own when it had one (then it
// becomes the anchor), else counted on from the anchor; nullopt without an anchor in this
// sequence. sequenceStart: the picture begins a new coded sequence (IDR); it comes one frame
// after the latest picture of the sequence before, and without a PTS of its own becomes the
// anchor so.
std::optional<uint32_t> ptsOfOrder(AI_DECODE_POC_STATE& s, OrderCodec codec, int32_t poc, bool sequenceStart,
                                   OrderFrame frame);

} // namespace decode::psgroup
