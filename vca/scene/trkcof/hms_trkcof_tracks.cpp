// The track table of the tracker toolkit: creating a track from an association over the frames
// of the window, removing tracks (cleared tracks move behind the kept ones), and the indices of
// tracks by type, state or score. A table never counts more than its 64 pointers, a creation
// never more than 63 tracks, and indices outside the table are ignored.
#include <algorithm>
#include <cstring>

#include "hms_trkcof.h"
#include "hms_trkcof_track.h"

namespace {

constexpr int32_t kNewTrackType = 1;

// The stored count is not relied on as an array bound; clamping it keeps the loops of select and
// HMS_Trkcof_trk_remove inside the pointer array.
int32_t table_count(const HMS_TRKCOF_TRACKER& tracker)
{
    return std::clamp(tracker.count, 0, HMS_TRKCOF_MAX_TRACKS);
}

// Shared loop of the index queries. Matches are written in ascending table order and empty slots
// are skipped; indices needs room for as many entries as the table counts.
template <class Pick>
int32_t select(const HMS_TRKCOF_TRACKER* tracker, int32_t* indices, Pick pick)
{
    if (tracker == nullptr || indices == nullptr) {
        return 0;
    }
    int32_t n = 0;
    for (int32_t i = 0; i < table_count(*tracker); ++i) {
        const HMS_TRKCOF_TRACK* t = tracker->tracks[i];
        if (t != nullptr && pick(*t)) {
            indices[n++] = i;
        }
    }
    return n;
}

// The observation a flag names in its window frame, or null when the frame has no such entry.
const HMS_TRKCOF_OBS* flagged_observation(const HMS_TRKCOF_FRAME& frame, int32_t flag)
{
    const int32_t held = std::clamp(frame.count, 0, HMS_TRKCOF_FRAME_OBS);
    return flag >= 1 && flag <= held ? &frame.obs[flag - 1] : nullptr;
}

// Both histories shift together, so obs[i] and motion[i] keep describing the same observation. The
// newest entry sits at the end, where the motion model expects it; its motion stays zero until
// that model is run.
void append(HMS_TRKCOF_TRACK& track, const HMS_TRKCOF_OBS& obs)
{
    HMS_Trkcof_state_left_shift(reinterpret_cast<uint8_t*>(track.obs), HMS_TRKCOF_HISTORY);
    HMS_Trkcof_motion_left_shift(reinterpret_cast<uint8_t*>(track.motion), HMS_TRKCOF_HISTORY);
    track.obs[HMS_TRKCOF_HISTORY - 1] = obs;
    track.motion[HMS_TRKCOF_HISTORY - 1] = HMS_TRKCOF_MOTION{};
    // The count stops at the history length; from then on each new entry pushes out the oldest.
    track.obsCount = std::min(track.obsCount + 1, HMS_TRKCOF_HISTORY);
}

} // namespace

extern "C" {

int32_t HMS_Trkcof_type_to_index(const HMS_TRKCOF_TRACKER* tracker, int32_t type, int32_t* indices)
{
    return select(tracker, indices, [type](const HMS_TRKCOF_TRACK& t) { return t.type == type; });
}

int32_t HMS_Trkcof_type_to_index_with_state(const HMS_TRKCOF_TRACKER* tracker, int32_t type, int32_t state,
                                            int32_t* indices)
{
    return select(tracker, indices,
                  [type, state](const HMS_TRKCOF_TRACK& t) { return t.type == type && t.state == state; });
}

int32_t HMS_Trkcof_score_to_index(const HMS_TRKCOF_TRACKER* tracker, float threshold, int32_t* indices)
{
    return select(tracker, indices, [threshold](const HMS_TRKCOF_TRACK& t) { return t.score > threshold; });
}

// Everything is checked before the first write, so a return of 0 leaves the track slot, the label
// counter and the table count as they were.
int32_t HMS_Trkcof_trk_components_setup(int32_t count, const int32_t* flags, HMS_TRKCOF_TRACKER* tracker,
                                        HMS_TRKCOF_CONFIG* config)
{
    if (flags == nullptr || tracker == nullptr || config == nullptr || tracker->frames == nullptr || count < 1 ||
        count > tracker->frameCount) {
        return 0;
    }
    const int32_t slot = tracker->count;
    // The slot must already point to a track: creation reuses that memory and allocates none.
    if (slot < 0 || slot > HMS_TRKCOF_TABLE_LIMIT || tracker->tracks[slot] == nullptr) {
        return 0;
    }
    // flags[k] names an observation (1-based) of window frame frameCount - count + k, 0 none.
    const HMS_TRKCOF_FRAME* window = tracker->frames + (tracker->frameCount - count);
    for (int32_t k = 0; k < count; ++k) {
        if (flags[k] != 0 && flagged_observation(window[k], flags[k]) == nullptr) {
            return 0;
        }
    }
    const int32_t n = HMS_Trkcof_find_noz_num(flags, count);
    if (n == 0) {
        return 0;
    }
    HMS_TRKCOF_TRACK& track = *tracker->tracks[slot];
    std::memset(&track, 0, sizeof(track));
    track.type = kNewTrackType;
    track.label = HMS_Trkcof_gen_label(&config->labelCounter);
    track.score = config->initialScore;
    track.lastFrame = config->currentFrame;
    // Counts observations, not the window length. With currentFrame 100 and three flags set, the
    // start is 98 even if the window had gaps, so last - start + 1 equals n.
    track.startFrame = config->currentFrame - n + 1;
    // Going from the oldest frame to the newest leaves the newest observation last in the history.
    for (int32_t k = 0; k < count; ++k) {
        if (flags[k] != 0) {
            append(track, *flagged_observation(window[k], flags[k]));
        }
    }
    // Mode 0 filters all entries held, so it must follow the appends. It finds the track by slot
    // and does not need the count raised yet.
    HMS_Trk_motion_model_generation(slot, 0, tracker, config);
    tracker->count = std::min(slot + 1, HMS_TRKCOF_TABLE_LIMIT);
    return 1;
}

// Removing index 1 from A B C D gives A C D B and a count of 3. Pointers are reordered, not
// dropped, so the cleared tracks remain available to HMS_Trkcof_trk_components_setup.
int32_t HMS_Trkcof_trk_remove(const int32_t* indices, int32_t count, HMS_TRKCOF_TRACKER* tracker)
{
    if (tracker == nullptr || indices == nullptr || count <= 0) {
        return 0;
    }
    const int32_t held = table_count(*tracker);
    bool removed[HMS_TRKCOF_MAX_TRACKS] = {};
    int32_t gone = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t idx = indices[i];
        // Repeated and out-of-range indices are passed over, so gone counts each removed slot once
        // and held - gone stays correct.
        if (idx >= 0 && idx < held && !removed[idx]) {
            removed[idx] = true;
            ++gone;
        }
    }
    HMS_TRKCOF_TRACK* order[HMS_TRKCOF_MAX_TRACKS];
    int32_t n = 0;
    for (int32_t i = 0; i < held; ++i) {
        if (!removed[i]) {
            order[n++] = tracker->tracks[i];
        }
    }
    for (int32_t i = 0; i < held; ++i) {
        if (removed[i]) {
            HMS_TRKCOF_TRACK* t = tracker->tracks[i];
            if (t != nullptr) {
                std::memset(t, 0, sizeof(*t));
                // Set after the memset, which would otherwise wipe the state.
                t->state = HMS_TRKCOF_STATE_REMOVED;
            }
            order[n++] = t;
        }
    }
    // Exactly held pointers were collected, kept ones first in their old order; slots behind them
    // are untouched.
    std::copy(order, order + held, tracker->tracks);
    tracker->count = held - gone;
    return gone;
}

} // extern "C"
