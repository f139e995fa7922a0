// Frame timing and detection intake: the time record, the filtered per-frame working list of
// detections with their descriptors, vehicle duplicates, and the tracklet visiting order.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mot_numeric.h"
#include "mot_steps.h"

namespace {

// A rate of zero, meaning none could be derived, becomes 25; anything above 49 becomes 50.
uint32_t clamp_rate(uint64_t rate)
{
    if (rate == 0)
        return 25;
    return rate > 49 ? 50 : static_cast<uint32_t>(rate);
}

bool rate_hint_usable(int32_t hint)
{
    return hint >= 1 && hint <= 50;
}

MOT_BOX box_of(const VCA_MOT_DET& d)
{
    return MOT_BOX{d.x, d.y, d.width, d.height};
}
MOT_BOX box_of(const VCA_MOT_DET_PART& p)
{
    return MOT_BOX{p.x, p.y, p.width, p.height};
}

// The clamp bounds the search to the 32 entries. A count of zero or less lists no class, so
// MOT_check_det then drops each detection.
bool class_listed(const VCA_MOT_LABEL_CFG& label, int32_t classCode)
{
    const int32_t n = std::clamp(label.classCount, 0, 32);
    return std::find(label.classCode, label.classCode + n, classCode) != label.classCode + n;
}

// A box may end exactly on the frame border: in a 1920 wide frame x 1900 with width 20 passes and
// width 21 fails. The sums are 64-bit so that a huge width cannot wrap into range.
bool inside_frame(const VCA_MOT_DET& d, int32_t width, int32_t height)
{
    return d.x >= 0 && d.y >= 0 && d.width >= 1 && d.height >= 1 && int64_t{d.x} + d.width <= width &&
           int64_t{d.y} + d.height <= height;
}

// Computes one descriptor of type 1 into its buffer and returns its length.
int32_t compute_descriptor(const VCA_MOT_HANDLE& h, const MOT_BOX& box, float* buffer)
{
    // The two histograms differ in length, so the returned value has to be stored with the
    // descriptor.
    if (h.thr.colourDescriptor == 1) {
        MOT_colour_hist(&h, &box, buffer);
        return VCA_MOT_DESCRIPTOR_FLOATS;
    }
    MOT_luma_chroma_hist(&h, &box, buffer);
    return 144;
}

// Only the detection record itself is a copy. Its descriptor and parts pointers still lead to the
// caller's memory, so the histograms and the part lengths are written there.
void describe(const VCA_MOT_HANDLE& h, VCA_MOT_DET& copy)
{
    if (copy.descriptorType == 1 && copy.descriptor != nullptr)
        copy.descriptorLength = compute_descriptor(h, box_of(copy), copy.descriptor);
    const int32_t parts = copy.parts == nullptr ? 0 : std::clamp(copy.partCount, 0, VCA_MOT_MAX_PARTS);
    for (int32_t k = 0; k < parts; ++k) {
        VCA_MOT_DET_PART& part = copy.parts[k];
        if (part.descriptorType == 1 && part.descriptor != nullptr)
            part.descriptorLength = compute_descriptor(h, box_of(part), part.descriptor);
    }
}

// Vehicle duplicates: class 272 gets a copy of class 112, classes 48, 80, 96, 112 one of 272.
void add_duplicates(const VCA_MOT_HANDLE& h, MOT_INNER_DET_LIST* work)
{
    // The loop runs over the real detections alone, so a copy is never copied again. Copies go
    // behind them until maxTargets is reached: with 4 real ones and room for 5, the first vehicle
    // gets a copy and later ones do not.
    int32_t total = work->realCount;
    for (int32_t i = 0; i < work->realCount && total < h.maxTargets; ++i) {
        const int32_t cls = work->det[i].classCode;
        int32_t copyClass = 0;
        if (cls == 272)
            copyClass = 112;
        else if (cls == 48 || cls == 80 || cls == 96 || cls == 112)
            copyClass = 272;
        if (copyClass == 0)
            continue;
        // The copy shares its descriptor and parts pointers with the original; origin holds the
        // original's index.
        work->det[total] = work->det[i];
        work->det[total].classCode = copyClass;
        work->origin[total] = i;
        ++total;
    }
    work->count = total;
}

// Favours boxes near the horizontal centre and the bottom of the frame. In a 1000x500 frame, a
// centre at x 250 costs 0.125 and a bottom edge at 250 costs 0.25, leaving 0.625. The floor of
// 1e-5 keeps an occupied slot above a free one, which has 0.
float slot_priority(const VCA_MOT_HANDLE& h, const MOT_TRACKLET& t)
{
    if (t.state == 0)
        return 0.0f;
    const float w = static_cast<float>(h.width), hh = static_cast<float>(h.height);
    const float s = std::fabs(w * 0.5f - static_cast<float>(t.x) - static_cast<float>(t.width) * 0.5f) * 0.5f / w +
                    (hh - static_cast<float>(t.y) - static_cast<float>(t.height)) * 0.5f / hh;
    return std::max(1.0f - s, 1e-5f);
}

// Slot indices by falling priority; the selection sort stops at the first free slot.
void order_tracklets(VCA_MOT_HANDLE& h, const MOT_TRACKLET* tracklets, int32_t* order)
{
    const int32_t n = h.maxTargets;
    // Scratch from the handle's work buffer. If none is left, order keeps its former content.
    float* prio = static_cast<float*>(MOT_alloc_buf(&h.work, sizeof(float) * n, 128, 1));
    if (prio == nullptr)
        return;
    for (int32_t i = 0; i < n; ++i) {
        order[i] = i;
        prio[i] = slot_priority(h, tracklets[i]);
    }
    // After pass p, prio[p] is the largest of the rest. A value below the floor means the
    // remaining slots are free too, so their order does not matter.
    for (int32_t p = 0; p < n; ++p) {
        for (int32_t q = p + 1; q < n; ++q) {
            if (prio[q] > prio[p]) {
                std::swap(prio[p], prio[q]);
                std::swap(order[p], order[q]);
            }
        }
        if (prio[p] < 1e-5f)
            break;
    }
}

} // namespace

extern "C" int32_t MOT_update_time(const VCA_MOT_IMAGE* image, MOT_TIME_INFO* time)
{
    // An interval of zero means there is no earlier spacing to compare with, as at the start or
    // after two frames with equal times. A rate hint of 30 then gives 33 ms, no hint 40 ms.
    if (time->intervalMs == 0) {
        time->intervalRatio = 1.0f;
        if (rate_hint_usable(image->rateHint)) {
            time->intervalMs = 1000u / static_cast<uint32_t>(image->rateHint);
            time->rate = static_cast<uint32_t>(image->rateHint);
        } else {
            time->intervalMs = 40;
            time->rate = clamp_rate(time->rate);
        }
    } else {
        const int64_t diff = int64_t{image->timeMs} - int64_t{time->timeMs};
        const uint32_t d = static_cast<uint32_t>(diff < 0 ? -diff : diff);
        // How much longer this gap is than the last one: 80 ms after 40 ms gives 2.0. It must be
        // computed before intervalMs is overwritten below.
        time->intervalRatio = static_cast<float>(d) / std::max(static_cast<float>(time->intervalMs), 1e-5f);
        const uint64_t frames = static_cast<uint32_t>(image->frameCount - time->frameCount);
        // Frames per second from the counter difference: 2 frames in 80 ms give 25. Equal times
        // divide by 1 instead of 0, and clamp_rate limits the result.
        const uint64_t rate = frames * 1000u / (d == 0 ? 1u : d);
        time->intervalMs = d;
        time->rate = rate_hint_usable(image->rateHint) ? static_cast<uint32_t>(image->rateHint) : clamp_rate(rate);
    }
    // The old count and time move to the prev fields before the new frame's values replace them.
    time->prevFrameCount = time->frameCount;
    time->prevTimeMs = time->timeMs;
    time->frameCount = image->frameCount;
    time->timeMs = image->timeMs;
    time->frameCopy = image->frameCopy;
    time->frameCounter += 1;
    return VCA_MOT_OK;
}

// Filters in a fixed order: class, box, source, merging. An unlisted class is dropped before its
// box is looked at, while a bad box or a repeated source rejects the whole frame. Both counts are
// still zero on such a return.
extern "C" int32_t MOT_check_det(VCA_MOT_HANDLE* handle, const VCA_MOT_DET_LIST* dets, MOT_TRACKLET* tracklets,
                                 MOT_INNER_DET_LIST* work, int32_t* order)
{
    VCA_MOT_HANDLE& h = *handle;
    const int32_t n = h.maxTargets;
    std::fill(work->detToTracklet, work->detToTracklet + n, -1);
    work->realCount = 0;
    work->count = 0;
    int32_t kept = 0;
    const int32_t listed = dets->det == nullptr ? 0 : std::max(dets->count, 0);
    for (int32_t i = 0; i < listed && kept < n; ++i) {
        const VCA_MOT_DET& d = dets->det[i];
        if (!class_listed(h.label, d.classCode))
            continue;
        if (!inside_frame(d, h.width, h.height))
            return VCA_MOT_ERR_DET_BOX;
        // Compared with the kept detections alone, so one that was merged away does not block its
        // sourceRef.
        for (int32_t k = 0; k < kept; ++k)
            if (work->det[k].sourceRef == d.sourceRef)
                return VCA_MOT_ERR_DET_SOURCE;
        // The earlier detection in the caller's list wins: a later one of the same class whose
        // intersection over union exceeds the threshold is dropped.
        if (h.thr.mergeSameClass == 1) {
            const MOT_BOX box = box_of(d);
            bool merged = false;
            for (int32_t k = 0; k < kept && !merged; ++k) {
                const MOT_BOX other = box_of(work->det[k]);
                merged = work->det[k].classCode == d.classCode && MOT_cal_overlap(&box, &other, 1) > h.thr.mergeOverlap;
            }
            if (merged)
                continue;
        }
        VCA_MOT_DET& copy = work->det[kept];
        copy = d;
        copy.partCount = copy.parts == nullptr ? 0 : std::clamp(copy.partCount, 0, VCA_MOT_MAX_PARTS);
        // -1 marks a real detection; add_duplicates stores an index here for its copies.
        work->origin[kept] = -1;
        if (h.thr.useDescriptor == 1)
            describe(h, copy);
        ++kept;
    }
    work->realCount = kept;
    work->count = kept;
    if (h.thr.duplicateVehicles == 1 && kept > 0 && kept < n)
        add_duplicates(h, work);
    // Without an earlier frame order is left as it is. Resetting the cursor gives the whole work
    // buffer back, so nothing allocated from it before may still be in use.
    if (h.time.frameCount != 0) {
        h.work.cursor = h.work.start;
        order_tracklets(h, tracklets, order);
    }
    return VCA_MOT_OK;
}
