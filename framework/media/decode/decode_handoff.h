// How the demultiplexing task hands the decoder what the decoder may not have room for yet,
// by one rule for every road (a program-stream or RTP frame group, a JPEG picture, the end
// of a stream, and the drain before a decoder is replaced):
//
// What the decoder refuses for want of room is kept and offered again for as long as the
// decoder still works, that is while the frame task takes pictures out of it (a taker slowed
// by a busy machine or a slow receiver included). The wait holds the demultiplexing task, so
// the input ring fills behind it and the host's input is refused until there is room again:
// a file loses no frame to a busy machine. The unit is given up, logged with the reason and
// counted as dropped, only when the channel's wait setting bounds the wait (a live feed that
// would rather drop than fall behind), when the decoder gave out no picture for a long spell
// although the frame task kept asking, or when the channel is being closed. A long wait is
// logged, and again each time it lasts as long again.
//
// The frame task's side: it counts the pictures it takes (framesTaken, and framesWithheld for
// those it gives back unseen) and its polls that find none (emptyPolls), and wakes the
// demultiplexing task after each picture.
#pragma once

#include <cstdint>
#include <functional>

#include "decode_ctrl.h"

namespace decode {

enum class HandOff {
    Taken,   // the decoder took it
    Refused, // the decoder refused it for what it is (its verdict is the result)
    GivenUp, // no room came, and the rule gave it up (the reason says why)
};

struct HandOffResult {
    HandOff outcome;
    int32_t result;     // the decoder's last answer
    const char* reason; // GivenUp: why, for the log
};

/* Offers the decoder what tryOnce hands it (tryOnce answers 0 when it was taken,
 * VDEC_ERR_NO_ROOM when the decoder had no room, anything else for a refusal) by the rule
 * above. what names it in the long-wait lines. On the demultiplexing task. */
HandOffResult handToDecoder(AI_DECODE_CHAN_CTRL& ch, const char* what, const std::function<int32_t()>& tryOnce);

/* Waits until the frame task has taken every picture the decoder holds (bDecoderDraining):
 * the last pictures of a decoder about to be replaced, or the one picture of a JPEG decoder
 * before the next reaches it. The frame task ends the wait (see frameTask) when the decoder
 * says its stream has ended, when a JPEG decoder, which holds at most its last picture, has
 * none, or when a decoder that gives no such word has been found empty by a run of polls; the
 * last also ends it when nothing takes the pictures out of the decoder at all (pictures a
 * receiver keeps lent). A long wait is logged, and a close ends it. On the demultiplexing
 * task. */
void waitUntilFramesTaken(AI_DECODE_CHAN_CTRL& ch, const char* what);

/* Marks the demultiplexing task as waiting on a delivery (demuxWaitsOnDelivery) while it
 * lives; `active` false marks nothing (a delivery on another task). */
class DeliveryWait {
public:
    explicit DeliveryWait(AI_DECODE_CHAN_CTRL& ch, bool active = true);
    ~DeliveryWait();
    DeliveryWait(const DeliveryWait&) = delete;
    DeliveryWait& operator=(const DeliveryWait&) = delete;

private:
    AI_DECODE_CHAN_CTRL* ch_;
};

/* The frame task took a picture out of the decoder / took one out and gave it back unseen (a
 * withheld group's) / found none. */
void notePictureTaken(AI_DECODE_CHAN_CTRL& ch);
void notePictureWithheld(AI_DECODE_CHAN_CTRL& ch);
void noteEmptyPoll(AI_DECODE_CHAN_CTRL& ch);

} // namespace decode
