/* A video sender's rhythm (see rtp_rhythm.h). */
#include "rtp_rhythm.h"

#include <algorithm>
#include <iterator>

namespace streamdemux::rtp {
namespace {

constexpr size_t kStampsMax = 64; // stamps a rhythm is learnt over at most
constexpr size_t kFirstSteps = 3; // the latest steps a rhythm is learnt over first (one may span a reordering)

// The same over the steps between sorted stamps.
uint64_t slotStep(std::span<const int64_t> stamps)
{
    uint64_t steps[kStampsMax];
    size_t count = 0;
    for (size_t i = 1; i < stamps.size() && count < kStampsMax; ++i)
        steps[count++] = static_cast<uint64_t>(stamps[i] - stamps[i - 1]);
    return Rhythm::slotOf(std::span<const uint64_t>(steps, count));
}

// Whether every stamp lies within a third of a slot of where the rhythm of step puts it, as many
// whole slots behind the latest as lie between them. Stamps a few ms off their slots do (jitter
// does not add up over steps); the stamps before a change of rate soon do not.
bool keepsRhythm(std::span<const int64_t> stamps, uint64_t step)
{
    return std::all_of(stamps.begin(), stamps.end(), [&](int64_t stamp) {
        const auto behind = static_cast<uint64_t>(stamps.back() - stamp);
        const uint64_t slots = (2 * behind + step) / (2 * step);
        const uint64_t off = behind > slots * step ? behind - slots * step : slots * step - behind;
        return 3 * off <= step;
    });
}

} // namespace

void Rhythm::follow(uint16_t seq, uint32_t stamp, bool ofPicture)
{
    // Forward, and no longer than a rhythm's step, between a picture and the packet before it.
    const auto step = static_cast<int32_t>(stamp - lastStamp_);
    if (ofPicture && followed_ && seq == static_cast<uint16_t>(lastSeq_ + 1) && step > 0 &&
        static_cast<uint32_t>(step) <= kStepMax)
        steps_[count_++ % kRecentSteps] = static_cast<uint32_t>(step);
    if (ofPicture || !followed_)
        lastStamp_ = stamp;
    lastSeq_ = seq;
    followed_ = true;
}

uint32_t Rhythm::now() const
{
    if (count_ == 0)
        return kDefaultStep;
    const auto middle = [&](size_t n) {
        uint32_t steps[kRecentSteps];
        for (size_t i = 0; i < n; ++i)
            steps[i] = steps_[(count_ - 1 - i) % kRecentSteps];
        std::nth_element(steps, steps + n / 2, steps + n);
        return steps[n / 2];
    };
    return std::max(middle(std::min(count_, kRecentSteps)), middle(std::min(count_, kSlowDownSteps)));
}

// The step of one slot over steps between pictures in display order (0 where none is a step). The steps of
// one slot (the smallest, and those up to half as long again, then up to half as long again as
// their average: jitter may leave the smallest short) give a first estimate; a slot whose picture
// is yet to come, or was lost, leaves a multiple. Then every step of one or two slots at the
// estimate counts as those slots, so that the jitter of a sender that stamps its pictures as they
// come (a step of one slot may be a quarter longer or shorter at 60 pictures a second) evens out
// over the whole span, whatever steps it left long or short. Pictures in a row of a stream out of
// display order need not be a slot apart (x264's B pictures around a reference B picture that was
// lost), but their stamps fill the slots between.
uint64_t Rhythm::slotOf(std::span<const uint64_t> steps)
{
    uint64_t step = UINT64_MAX;
    for (const uint64_t d : steps)
        if (d >= kStepMin)
            step = std::min(step, d);
    if (step == UINT64_MAX)
        return 0;
    // Slots of a step at the estimate: one up to half as long again, two up to two and a half.
    const auto slotsOf = [&](uint64_t ticks, uint64_t estimate) -> uint64_t {
        return ticks < kStepMin ? 0 : (2 * ticks + estimate) / (2 * estimate);
    };
    for (int pass = 0; pass < 2; ++pass) {
        uint64_t sum = 0;
        uint64_t singles = 0;
        for (const uint64_t d : steps)
            if (slotsOf(d, step) == 1) {
                sum += d;
                ++singles;
            }
        step = (sum + singles / 2) / singles;
    }
    // Then the steps of three and four slots (pictures yet to come, or lost) whose slots are plain
    // at the rhythm the shorter ones tell (within a quarter of a whole number of them): over the
    // longer span they make, jitter evens out further. (Of more slots, a rhythm a few in a hundred
    // off may well tell one too many or too few.)
    constexpr uint64_t kPlainSlotsMax = 4;
    for (uint64_t most = 2; most <= kPlainSlotsMax; most *= 2) {
        uint64_t sum = 0;
        uint64_t slots = 0;
        for (const uint64_t d : steps) {
            const uint64_t n = slotsOf(d, step);
            const uint64_t off = d > n * step ? d - n * step : n * step - d;
            if (n == 1 || n == 2 || (n <= most && 4 * off <= step)) {
                sum += d;
                slots += n;
            }
        }
        step = (sum + slots / 2) / slots;
    }
    return step;
}

// The sender's step between pictures as its rhythm goes at the end of the sorted stamps: the step
// of one slot over the latest steps that keep one rhythm. It is learnt over the latest three steps
// whose slots no picture can come into any more (those up to the stamp settled; above it, a
// picture sent out of display order may still fill a slot), then over as many steps before them
// as keep it: each a whole number of slots within a third of one (a step of 32 pictures a second
// is one and a half of 50), and every stamp where the rhythm over them all puts it. The steps
// before a change of rate are so left out, never blended with the new ones into a rhythm of
// neither. In a stream sent in display order, whose counted gaps leave their slots accounted, a
// step of several slots before them is another rhythm's too (one of 37 pictures a second is two of
// 58 less a quarter, as stamps 2 ms off may leave it). Where the steps settled are too few, all of
// them tell it.
uint64_t Rhythm::over(std::span<const int64_t> stamps, int64_t settled, bool inDisplayOrder)
{
    const auto end = static_cast<size_t>(std::upper_bound(stamps.begin(), stamps.end(), settled) - stamps.begin());
    if (end <= kFirstSteps)
        return slotStep(stamps);
    size_t from = end - 1 - kFirstSteps;
    uint64_t step = slotStep(stamps.subspan(from, end - from));
    if (step == 0)
        return slotStep(stamps);
    for (; from > 0; --from) {
        const auto ticks = static_cast<uint64_t>(stamps[from] - stamps[from - 1]);
        const uint64_t slots = std::max<uint64_t>((2 * ticks + step) / (2 * step), 1);
        const uint64_t off = ticks > slots * step ? ticks - slots * step : slots * step - ticks;
        if (ticks >= kStepMin && (3 * off > step || (inDisplayOrder && slots > 1)))
            break;
        const std::span<const int64_t> longer = stamps.subspan(from - 1, end - from + 1);
        const uint64_t over = slotStep(longer);
        if (over == 0 || !keepsRhythm(longer, over))
            break;
        step = over;
    }
    return step;
}

} // namespace streamdemux::rtp
