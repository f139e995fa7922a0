/* A video sender's rhythm: the step of its 90 kHz clock between two pictures as it goes now. One
 * type for whoever follows a sender's pictures: the RTP video source judges by it whether a video
 * went quiet (rtp_video_source.h), decode's loss count counts by it the pictures a gap took
 * (decode_rtp_pictures.cpp). */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace streamdemux::rtp {

class Rhythm {
public:
    static constexpr size_t kRecentSteps = 8;        /* the latest steps: the rhythm as it goes now */
    static constexpr size_t kSlowDownSteps = 3;      /* the very latest: two of three longer, it slowed down */
    static constexpr uint32_t kDefaultStep = 3600;   /* 25 pictures a second, until a sender shows its own */
    static constexpr uint32_t kStepMin = 90;         /* 1 ms: a shorter step is no rate */
    static constexpr uint32_t kStepMax = 10 * 90000; /* 10 s: a longer step is a pause, not a rhythm */

    /* A packet of the sender's, in the order they came; ofPicture: it carries payload (a probe
     * or keep-alive keeps its place in the numbering and belongs to no picture). Two pictures in
     * a row (the packet after the last one, its stamp ahead by at most kStepMax) show a step. */
    void follow(uint16_t seq, uint32_t stamp, bool ofPicture);
    /* The next packet followed begins a run: no step across what came between. */
    void breakRun() { followed_ = false; }
    /* Nothing shown yet: a new sender. */
    void clear() { *this = Rhythm{}; }
    /* The step as it goes now: the middle of the latest steps (a pause once, or the long step of
     * a reordered picture, does not stretch it), or of the very latest where that is longer (a
     * sender that went from 11 pictures a second to 1 has shown its new rhythm in two steps, while
     * most of the latest are still the old one's); kDefaultStep before any step. */
    uint32_t now() const;

    /* Over the steps between pictures in display order: the step of one slot (0 where none is a
     * step), jitter of a few ms evened out over the span. */
    static uint64_t slotOf(std::span<const uint64_t> steps);
    /* The step as the rhythm goes at the end of sorted stamps, learnt over the latest steps up to
     * the stamp settled that keep one rhythm (a rate's change is followed, never blended). */
    static uint64_t over(std::span<const int64_t> stamps, int64_t settled, bool inDisplayOrder);

private:
    uint32_t steps_[kRecentSteps] = {};
    size_t count_ = 0;
    bool followed_ = false;  /* lastSeq_ and lastStamp_ hold */
    uint16_t lastSeq_ = 0;   /* the packet followed last */
    uint32_t lastStamp_ = 0; /* and the stamp of the last with payload */
};

} // namespace streamdemux::rtp
