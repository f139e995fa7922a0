// "HS": one network on the face square gives P offsets from a mean shape per face (and, with
// a second output, a score per face).
#include <cstring>

#include "landmark_internal.h"

namespace {

// Room for 200 floats, so the 136 values of a 68-point face fit.
constexpr uint32_t kOutputCopy = 800; // bytes of output 0's copy per face
constexpr float kOneOutputScore = 0.9f;

} // namespace

extern "C" const float* FRLandmark_HS_get_mean_landmark(uint32_t values)
{
    // A count of 136 selects the 68-point table. Other counts get the 20-point table, which holds
    // only 40 values, so callers must not read past that.
    return values / 2 == 68 ? first_stage_landmarks_68_mean : first_stage_landmarks_20_mean;
}

extern "C" void FRLandmark_HS_get_keylandmark(DFR_LANDMARK* landmark)
{
    if (landmark == nullptr)
        return;
    // The key-point step grows count by 5, so this must run once per stored landmark: a second
    // call would see 73 or 25 and take the last branch.
    if (landmark->count == 68)
        dfr::keyPoints68(*landmark);
    else if (landmark->count == 20)
        dfr::keyPoints20(*landmark);
    else
        dfr::keyPointsNone(*landmark);
}

extern "C" uint32_t FRLandmark_HS_Process_v4(void* handle, void* workspace, uint32_t n, const DFR_IMAGE* images,
                                             const DFR_FACE* faces, DFR_LANDMARK* out)
{
    dfr::LocatorCall call;
    // The output copy has two halves of n * 800 bytes, values first and scores second. The zero
    // stride reserves no aligned-frame points.
    if (const uint32_t rc = dfr::beginCall(call, handle, workspace, n, images, faces, out, 0, n * 2 * kOutputCopy);
        rc != DFR_OK)
        return rc;
    const DFR_NET_CONFIG& net0 = dfr::netConfig(call, 0);
    const uint32_t side = net0.shape[0][2];
    VZANN_PROC_OUTPUT result;
    if (const uint32_t rc =
            dfr::runNet(call, 0, dfr::InputStyle::Plain, net0.shape[0][1], side, side, call.tensor, result);
        rc != DFR_OK)
        return rc;
    if (result.outputCount != 1 && result.outputCount != 2)
        return DFR_ERR_MODEL;

    const DFR_LANDMARK_PRIVATE& p = call.h->privateRecord;
    const uint32_t P = p.pointValues;
    std::memset(call.outputs, 0, uint64_t{n} * kOutputCopy);
    if (const uint32_t rc = dfr::copyOutput(result, 0, uint64_t{n} * P, call.outputs); rc != DFR_OK)
        return rc;
    // With 4 faces the scores start at float 800, behind the whole first half.
    float* scores = call.outputs + uint64_t{n} * kOutputCopy / sizeof(float);
    if (result.outputCount == 2) {
        // Face i's score is value i of output 1.
        if (p.groupValues[0] == 0)
            return DFR_LMK_ERR_PRIVATE;
        if (const uint32_t rc = dfr::copyOutput(result, 1, uint64_t{n} * p.groupValues[0], scores); rc != DFR_OK)
            return rc;
    }

    const float* mean = FRLandmark_HS_get_mean_landmark(P);
    for (uint32_t i = 0; i < n; ++i) {
        // Faces are packed P floats apart, not 800 bytes: with P = 136, face 2 starts at float
        // 272.
        float* values = call.outputs + uint64_t{i} * P;
        for (uint32_t k = 0; k < P; ++k)
            values[k] += mean[k];
        // The mean must already be added, because the inverse transform maps positions, not
        // offsets.
        dfr::storePoints(call, i, reinterpret_cast<const float(*)[2]>(values), P / 2);
        FRLandmark_HS_get_keylandmark(&out[i]);
        out[i].score = result.outputCount == 2 ? dfr::clamp01(scores[i]) : kOneOutputScore;
    }
    return DFR_OK;
}
