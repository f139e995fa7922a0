// Where the decoding of an RTP stream begins, and begins again after a loss, and which pictures
// the decoder is given and which of them are shown (decode_rtp_pictures.cpp asks for each
// picture as it is decided, in the order the pictures were sent):
//
// - Points decoding may begin at: an IDR or IRAP picture, and an H.264 recovery point (an SEI
//   message of its own): of count 0 (x264's open-GOP I pictures) it decodes whole, of count N
//   above 0 (periodic intra refresh) the pictures decode whole only from the one N reference
//   pictures after it, whose frame_num reaches the count (H.264 D.2.8).
// - Decoding begins at the stream's first key picture or point decoding may begin at, and,
//   after a picture later ones may refer to was lost or dropped, begins again at the next point
//   decoding may begin at; the pictures before it are dropped. There the decoder begins afresh
//   (the group says so): it gives out the pictures it holds, then decodes as if the stream began
//   there, referring to nothing it decoded before.
// - A point of count N goes to the decoder with the pictures up to the one N reference pictures
//   on, which the pictures after them refer to: decoded, not shown, and counted as dropped as
//   they are decided (the group says so); from that one on the pictures are shown. A stream
//   joined mid-way begins so too.
// - The pictures that follow the one decoding began at (or from which pictures are shown) and
//   lead it in display order refer to pictures before it (open GOP, H.265 RASL) and are
//   dropped, but for H.265 RADL pictures, which refer to none before it.
#pragma once

#include <cstdint>

#include "decode_ctrl.h"

namespace decode::rtp {

/* What decides a picture's fate, from the picture in progress or a queued one. */
struct PictureFacts {
    int64_t stamp;
    uint32_t damaged;
    const char* dropReason;
    uint32_t key; /* its group is a key group */
    uint32_t recovery;
    uint32_t recoveryFrames;
    uint32_t mayBeReferenced; /* a slice said so, or none came to say otherwise */
    uint32_t leadsDecodably;
};

PictureFacts factsOf(const AI_DECODE_RTP_PICTURE& p);
PictureFacts factsOf(const AI_DECODE_RTP_PENDING& e);
/* Keeps the facts of a picture that waits in the queue for its number. */
void keepFacts(AI_DECODE_RTP_PENDING& e, const PictureFacts& facts);

enum class Fate {
    Decode,   /* to the decoder, and shown */
    Withhold, /* to the decoder (later pictures refer to it), not shown: counted as dropped */
    Drop,     /* not to the decoder: counted as dropped */
};

struct Verdict {
    Fate fate;
    const char* reason; /* Withhold, Drop: why it is not shown */
    bool freshStart;    /* the decoder begins afresh at it */
};

/* The fate of the next picture decided, in the order sent. Notes what the pictures after it
 * may refer to. */
Verdict judge(AI_DECODE_RTP_LEDGER& k, const PictureFacts& p);
/* A picture later ones may refer to was lost whole: they wait for a point decoding may begin
 * at. */
void loseReference(AI_DECODE_RTP_LEDGER& k);
/* The group's decode_flags for a picture that goes to the decoder. */
uint32_t decodeFlagsOf(const Verdict& v);

} // namespace decode::rtp
