// "CTFP": network 0 places the eyes and the mouth centre on the face square; the face is
// aligned upright by them; network 1 gives a frontal and a profile point set with a score for
// each pose, and the pose rule picks one of them.
#include <cstring>

#include "landmark_internal.h"

namespace {

constexpr uint32_t kCoarseCopy = 800;  // bytes of the first output copy per face
constexpr uint32_t kOutputCopy = 1600; // bytes of the second per face
constexpr uint32_t kFrontal = 0, kProfile = 1;

// Profile key points: the eyes are located points 0 and 5, the left one first; the nose tip
// point 9; both mouth key points the midpoint of the upper and lower mouth (12, 16).
void keyPoints17(DFR_LANDMARK& l)
{
    const float(*p)[2] = l.point + 5;
    const bool swap = p[5][0] < p[0][0];
    const float eyes[2][2] = {{p[swap ? 5 : 0][0], p[swap ? 5 : 0][1]}, {p[swap ? 0 : 5][0], p[swap ? 0 : 5][1]}};
    const float mouth[2] = {(p[12][0] + p[16][0]) / 2, (p[12][1] + p[16][1]) / 2};
    const float nose[2] = {p[9][0], p[9][1]};
    std::memcpy(l.point[0], eyes, sizeof eyes);
    std::memcpy(l.point[2], nose, sizeof nose);
    std::memcpy(l.point[3], mouth, sizeof mouth);
    std::memcpy(l.point[4], mouth, sizeof mouth);
    l.count += 5;
}

} // namespace

extern "C" void FRLandmark_CTFP_get_keylandmark(DFR_LANDMARK* landmark)
{
    if (landmark == nullptr)
        return;
    if (landmark->count == 20)
        dfr::keyPoints20(*landmark);
    else if (landmark->count == 17)
        keyPoints17(*landmark);
    else
        dfr::keyPointsNone(*landmark);
}

extern "C" uint32_t FRLandmark_CTFP_PoseIndex(float a, float b, float t1, float t2)
{
    if (a >= t1 && b < t2)
        return kProfile;
    if (a < t1 && b >= t2)
        return kFrontal;
    return a > b ? kProfile : kFrontal;
}

extern "C" uint32_t FRLandmark_CTFP_GetLandmarksNum(uint32_t pose, const DFR_LANDMARK_PRIVATE* record)
{
    if (record == nullptr)
        return 0;
    return (pose == kProfile ? record->groupValues[1] : record->groupValues[0]) / 2;
}

extern "C" void FRLandmark_CTFP_ResAddingMean(const float* outputs, uint32_t n, uint32_t i, uint32_t pose,
                                              const DFR_LANDMARK_PRIVATE* record, float* points)
{
    if (outputs == nullptr || record == nullptr || points == nullptr)
        return;
    const uint32_t g0 = record->groupValues[0], g1 = record->groupValues[1];
    const bool profile = pose == kProfile;
    const float* values = profile ? outputs + uint64_t{n} * g0 + uint64_t{i} * g1 : outputs + uint64_t{i} * g0;
    const float* mean = profile ? ctfp_extreme_second_stage_landmarks_mean : ctfp_frontal_second_stage_landmarks_mean;
    const uint32_t count = profile ? g1 : g0;
    for (uint32_t k = 0; k < count; ++k)
        points[k] = values[k] + mean[k];
}

extern "C" uint32_t FRLandmark_CTFP_Process_v4(void* handle, void* workspace, uint32_t n, const DFR_IMAGE* images,
                                               const DFR_FACE* faces, DFR_LANDMARK* out)
{
    dfr::LocatorCall call;
    if (const uint32_t rc =
            dfr::beginCall(call, handle, workspace, n, images, faces, out, kLandmarkCtfpAligned, n * kOutputCopy);
        rc != DFR_OK)
        return rc;
    const DFR_LANDMARK_PRIVATE& p = call.h->privateRecord;
    const DFR_NET_CONFIG& net0 = dfr::netConfig(call, 0);
    const DFR_NET_CONFIG& net1 = dfr::netConfig(call, 1);
    const uint32_t c0 = net0.shape[0][1], s0 = net0.shape[0][2], s1 = net1.shape[0][2];

    // Stage 1: eyes and mouth centre in the picture.
    VZANN_PROC_OUTPUT result;
    if (const uint32_t rc = dfr::runNet(call, 0, dfr::InputStyle::Ctfp, c0, s0, s0, call.tensor, result); rc != DFR_OK)
        return rc;
    const uint32_t P = p.pointValues;
    std::memset(call.outputs, 0, uint64_t{n} * kCoarseCopy);
    if (const uint32_t rc = dfr::copyOutput(result, 0, uint64_t{n} * P, call.outputs); rc != DFR_OK)
        return rc;
    float eye[kLandmarkMaxBatch][2], mouth[kLandmarkMaxBatch][2];
    for (uint32_t i = 0; i < n; ++i) {
        float* values = call.outputs + uint64_t{i} * P;
        for (uint32_t k = 0; k < P; ++k)
            values[k] += ctfp_first_stage_landmarks_mean[k];
        float(*b1)[2] = call.picturePoints(i);
        dfr::mapPoints(call.inverse[i], P / 2, reinterpret_cast<const float(*)[2]>(values), b1);
        eye[i][0] = (b1[0][0] + b1[1][0]) / 2;
        eye[i][1] = (b1[0][1] + b1[1][1]) / 2;
        mouth[i][0] = b1[2][0];
        mouth[i][1] = b1[2][1];
    }

    // Stage 2: both point sets and the pose scores on the upright face, in the same tensor.
    if (const uint32_t rc = dfr::fits(dfr::product(n, c0 == 0 ? 1 : c0, s1, s1), call.tensorBytes); rc != DFR_OK)
        return rc;
    if (const uint32_t rc =
            dfr::alignSecond(call, eye, mouth, ctfp_align_affine_ref_points, s1, call.tensor, call.tensorBytes);
        rc != DFR_OK)
        return rc;
    if (const uint32_t rc = dfr::runNet(call, 1, dfr::InputStyle::Ctfp, c0, s1, s1, call.tensor, result); rc != DFR_OK)
        return rc;
    std::memset(call.outputs, 0, uint64_t{n} * kOutputCopy);
    const uint64_t counts[4] = {uint64_t{n} * p.groupValues[0], uint64_t{n} * p.groupValues[1], n, n};
    uint64_t at = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        if (const uint32_t rc = dfr::copyOutput(result, k, counts[k], call.outputs + at); rc != DFR_OK)
            return rc;
        at += counts[k];
    }
    const float* profileScores = call.outputs + counts[0] + counts[1];
    const float* frontalScores = profileScores + n;
    for (uint32_t i = 0; i < n; ++i) {
        const float a = profileScores[i], b = frontalScores[i];
        const uint32_t pose = FRLandmark_CTFP_PoseIndex(a, b, p.poseThreshold[0], p.poseThreshold[1]);
        float(*b2)[2] = call.alignedPoints(i);
        FRLandmark_CTFP_ResAddingMean(call.outputs, n, i, pose, &p, &b2[0][0]);
        dfr::storePoints(call, i, b2, FRLandmark_CTFP_GetLandmarksNum(pose, &p));
        FRLandmark_CTFP_get_keylandmark(&out[i]);
        out[i].score = dfr::clamp01(pose == kProfile ? a : b);
    }
    return DFR_OK;
}
