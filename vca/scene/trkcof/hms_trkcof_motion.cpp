// The motion model of a track: its observation centres filtered with the constant-velocity
// Kalman filter of the toolkit, and the motion similarity of an observation to the track's
// predicted position.
#include <algorithm>
#include <cstring>

#include "hms_trkcof.h"
#include "hms_trkcof_track.h"

namespace {

constexpr int kModeCurrent = 0;
constexpr int kModeSpan = 1;

HMS_TRKCOF_TRACK* track_at(HMS_TRKCOF_TRACKER* tracker, int32_t index)
{
    if (tracker == nullptr || index < 0 || index >= HMS_TRKCOF_MAX_TRACKS) {
        return nullptr;
    }
    return tracker->tracks[index];
}

// How many of the newest history entries a mode filters; never more than the track holds.
int32_t measurements_of(const HMS_TRKCOF_TRACK& track, int32_t mode)
{
    const int32_t held = std::clamp(track.obsCount, 0, HMS_TRKCOF_HISTORY);
    if (mode == kModeCurrent) {
        return held;
    }
    const int64_t span = static_cast<int64_t>(track.lastFrame) - track.startFrame + 1;
    return static_cast<int32_t>(std::clamp<int64_t>(span, 0, held));
}

} // namespace

extern "C" {

int32_t HMS_Trk_motion_model_generation(int32_t index, int32_t mode, HMS_TRKCOF_TRACKER* tracker,
                                        const HMS_TRKCOF_CONFIG* config)
{
    HMS_TRKCOF_TRACK* track = track_at(tracker, index);
    if (track == nullptr || config == nullptr || (mode != kModeCurrent && mode != kModeSpan)) {
        return -1;
    }
    const int32_t m = measurements_of(*track, mode);
    if (m == 0) {
        return 0;
    }
    const int32_t first = HMS_TRKCOF_HISTORY - m;
    float x[4] = {track->obs[first].rect.cx, 0.0f, track->obs[first].rect.cy, 0.0f};
    float P[16];
    std::memcpy(P, config->P0, sizeof(P));
    for (int32_t k = first; k < HMS_TRKCOF_HISTORY; ++k) {
        float xp[4], Pp[16];
        HMS_Trkcof_kf_predict(x, P, config->F, config->Q, xp, Pp);
        const float z[2] = {track->obs[k].rect.cx, track->obs[k].rect.cy};
        HMS_Trkcof_kf_update(xp, Pp, z, config->H, config->R, x, P);
        std::memcpy(track->motion[k].x, x, sizeof(x));
        std::memcpy(track->motion[k].P, P, sizeof(P));
    }
    return m;
}

float HMS_Trkcof_motion_similarity_obs(const HMS_TRKCOF_TRACK* track, int32_t index, const HMS_TRKCOF_OBS* observations,
                                       const float* covariance, int32_t flag)
{
    if (track == nullptr || observations == nullptr || covariance == nullptr || index < 0 || track->obsCount < 1) {
        return 0.0f;
    }
    // One constant-velocity step from the newest filtered state, with the newest size.
    const HMS_TRKCOF_MOTION& last = track->motion[HMS_TRKCOF_HISTORY - 1];
    const HMS_TRKCOF_RECT& size = track->obs[HMS_TRKCOF_HISTORY - 1].rect;
    const float predicted[4] = {last.x[0] + last.x[1], last.x[2] + last.x[3], size.w, size.h};
    const HMS_TRKCOF_RECT& seen = observations[index].rect;
    const float observed[4] = {seen.cx, seen.cy, seen.w, seen.h};
    if (flag == 0 && HMS_Trkcof_check_rect_intersect(predicted, observed) == 0) {
        return 0.0f;
    }
    return HMS_Trkcof_motion_affinity(predicted, observed, covariance);
}

} // extern "C"
