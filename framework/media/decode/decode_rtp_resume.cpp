// Where the decoding of an RTP stream begins and begins again (see decode_rtp_resume.h).
#include "decode_rtp_resume.h"

#include "decode_rtp.h"

namespace decode::rtp {
namespace {

constexpr const char* kReferenceLost = "a picture it refers to was lost or dropped";
constexpr const char* kLeadsRecovery = "it leads the picture decoding began again at, and refers to pictures before it";
constexpr const char* kNotYetWhole = "decoded, not shown: decoding began at a recovery point, and pictures decode "
                                     "whole only from the one its count names";

// Pictures behind the stamp in this numbering lead the picture decoding began at, or from which
// pictures are shown.
void leadFrom(AI_DECODE_RTP_LEDGER& k, int64_t stamp)
{
    k.leading = 1;
    k.leadingStamp = stamp;
    k.leadingNumbering = k.numbering;
}

} // namespace

PictureFacts factsOf(const AI_DECODE_RTP_PICTURE& p)
{
    return {p.stamp,
            p.damaged,
            p.dropReason,
            p.keyGroup,
            p.recovery,
            p.recoveryFrames,
            p.referenced != 0 || p.sliceSeen == 0 ? 1u : 0u,
            p.leadsDecodably};
}

PictureFacts factsOf(const AI_DECODE_RTP_PENDING& e)
{
    return {e.stamp, e.damaged, e.dropReason, e.key, e.recovery, e.recoveryFrames, e.referenced, e.leadsDecodably};
}

void keepFacts(AI_DECODE_RTP_PENDING& e, const PictureFacts& facts)
{
    e.damaged = facts.damaged;
    e.dropReason = facts.dropReason;
    e.key = facts.key;
    e.recovery = facts.recovery;
    e.recoveryFrames = facts.recoveryFrames;
    e.referenced = facts.mayBeReferenced;
    e.leadsDecodably = facts.leadsDecodably;
}

void loseReference(AI_DECODE_RTP_LEDGER& k)
{
    k.waiting = 1;
    k.recoveryLeft = 0;
}

Verdict judge(AI_DECODE_RTP_LEDGER& k, const PictureFacts& p)
{
    if (p.damaged != 0) {
        if (p.mayBeReferenced != 0)
            loseReference(k);
        return {Fate::Drop, p.dropReason != nullptr ? p.dropReason : kLostPackets, false};
    }
    if (k.leading != 0) {
        if (k.leadingNumbering != k.numbering || p.stamp >= k.leadingStamp)
            k.leading = 0;
        else if (p.leadsDecodably == 0)
            return {Fate::Drop, kLeadsRecovery, false};
    }
    // A point decoding may begin at, where it begins or begins again (or where the pictures of a
    // recovery point in progress decode whole at once).
    const bool wholeAtOnce = p.recovery != 0 && p.recoveryFrames == 0;
    if (p.recovery != 0 && (k.waiting != 0 || k.begun == 0 || (k.recoveryLeft != 0 && wholeAtOnce))) {
        const bool fresh = k.waiting != 0;
        k.waiting = 0;
        k.begun = 1;
        k.recoveryLeft = p.recoveryFrames;
        if (k.recoveryLeft != 0)
            return {Fate::Withhold, kNotYetWhole, fresh};
        leadFrom(k, p.stamp);
        return {Fate::Decode, nullptr, fresh};
    }
    if (k.waiting != 0)
        return {Fate::Drop, kReferenceLost, false};
    if (k.recoveryLeft != 0) {
        // The frame_num of a reference picture is one more than the one before it.
        if (p.mayBeReferenced == 0 || --k.recoveryLeft != 0)
            return {Fate::Withhold, kNotYetWhole, false};
        leadFrom(k, p.stamp);
        return {Fate::Decode, nullptr, false};
    }
    if (p.key != 0)
        k.begun = 1;
    return {Fate::Decode, nullptr, false};
}

uint32_t decodeFlagsOf(const Verdict& v)
{
    uint32_t flags = 0;
    if (v.freshStart)
        flags |= DEC_GROUP_DECODE_FRESH_START;
    if (v.fate == Fate::Withhold)
        flags |= DEC_GROUP_DECODE_WITHHELD;
    return flags;
}

} // namespace decode::rtp
