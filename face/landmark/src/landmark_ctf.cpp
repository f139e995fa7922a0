// "CTF": network 0 places 20 coarse points on the face square; the face is aligned upright by
// its eye and mouth centres; network 1 places the full point set in four groups on the
// aligned face; network 2 scores the result from the aligned face and a plane of marks at the
// key points.
#include <algorithm>
#include <cstring>

#include "float_to_int.h"
#include "landmark_internal.h"

namespace {

// Refines a batch of faces in three network passes that share one LocatorCall. The points of the
// first pass serve just to realign the picture, those of the second reach the caller, and the
// third adds the score. Each pass clears and refills call.outputs, and the second alignment
// replaces call.inverse, so a pass must use up its results before the next one starts. The aligned
// faces of the second pass have a buffer of their own because the third still reads them while it
// fills call.tensor.
constexpr uint32_t kOutputCopy = 800; // bytes of the output copy per face
constexpr int32_t kMarkRadius = 2;

// Sets a 3 x 3 block around the truncated point, as a radius of 2 gives offsets from -1 to 1. The
// point (40.5, 39.5) fills columns 39 to 41 of rows 38 to 40.
void mark(uint8_t* plane, uint32_t height, uint32_t width, float x, float y)
{
    const int64_t px = vez::truncToInt(x), py = vez::truncToInt(y);
    for (int32_t dy = -(kMarkRadius - 1); dy < kMarkRadius; ++dy)
        for (int32_t dx = -(kMarkRadius - 1); dx < kMarkRadius; ++dx) {
            if (dx * dx + dy * dy > kMarkRadius * kMarkRadius)
                continue;
            // The sum is taken in 64 bits, so a point far outside the plane cannot wrap back into
            // it. A mark at the border loses just its outside pixels.
            const int64_t u = px + dx, v = py + dy;
            if (u < 0 || v < 0 || u >= width || v >= height)
                continue;
            plane[v * width + u] = 255;
        }
}

} // namespace

// The rule is chosen by the number of located points, so this runs after storePoints has set
// count, and once: the rule adds 5, and a second run would see 25 and clear the key points.
extern "C" void FRLandmark_CTF_get_keylandmark(DFR_LANDMARK* landmark)
{
    if (landmark == nullptr)
        return;
    if (landmark->count == 20)
        dfr::keyPoints20(*landmark);
    else
        dfr::keyPointsNone(*landmark);
}

// Gathers the values of face i, which lie in four places because the outputs are stored group by
// group for the whole batch. With n = 2 and groups of 12, 12, 8 and 8, the second group of face 1
// starts at 2 x 12 + 1 x 12 = 36.
extern "C" void FRLandmark_CTF_ResAddingMean(const float* outputs, uint32_t n, uint32_t i, const uint32_t groups[4],
                                             const float* mean, float* points)
{
    if (outputs == nullptr || groups == nullptr || mean == nullptr || points == nullptr)
        return;
    uint64_t groupStart = 0;
    uint32_t at = 0;
    for (int k = 0; k < 4; ++k) {
        const float* values = outputs + groupStart + uint64_t{i} * groups[k];
        for (uint32_t j = 0; j < groups[k]; ++j, ++at)
            points[at] = values[j] + mean[at];
        groupStart += uint64_t{n} * groups[k];
    }
}

extern "C" void FRLandmark_CTF_gencf_image(const uint8_t* aligned, const float (*points)[2], uint32_t channels,
                                           uint32_t height, uint32_t width, uint8_t* cue)
{
    if (aligned == nullptr || points == nullptr || cue == nullptr || channels == 0)
        return;
    const uint64_t plane = uint64_t{height} * width;
    std::memcpy(cue, aligned, plane);
    if (channels < 2)
        return;
    uint8_t* marks = cue + plane;
    std::memset(marks, 0, plane);
    const float(*p)[2] = points;
    // An eye is marked midway between the points at its two ends, not at the six-point mean used
    // for the key point. In the mean shape (34, 39) and (47, 40) give (40.5, 39.5).
    mark(marks, height, width, (p[0][0] + p[3][0]) / 2, (p[0][1] + p[3][1]) / 2);
    mark(marks, height, width, (p[6][0] + p[9][0]) / 2, (p[6][1] + p[9][1]) / 2);
    for (const uint32_t k : {12u, 16u, 18u})
        mark(marks, height, width, p[k][0], p[k][1]);
}

// Returns the code of the first step that fails. When the third pass fails, out already holds the
// new points but no new score.
extern "C" uint32_t FRLandmark_CTF_Process_v4(void* handle, void* workspace, uint32_t n, const DFR_IMAGE* images,
                                              const DFR_FACE* faces, DFR_LANDMARK* out)
{
    dfr::LocatorCall call;
    if (const uint32_t rc =
            dfr::beginCall(call, handle, workspace, n, images, faces, out, kLandmarkFacePoints, n * kOutputCopy);
        rc != DFR_OK)
        return rc;
    const DFR_LANDMARK_PRIVATE& p = call.h->privateRecord;
    const DFR_NET_CONFIG& net0 = dfr::netConfig(call, 0);
    const DFR_NET_CONFIG& net1 = dfr::netConfig(call, 1);
    const DFR_NET_CONFIG& net2 = dfr::netConfig(call, 2);
    const uint32_t c0 = net0.shape[0][1], s0 = net0.shape[0][2], s1 = net1.shape[0][2];
    const uint64_t faceBytes1 = dfr::product(std::max(c0, 1u), s1, s1, 1);

    // Stage 1: coarse points in the picture.
    VZANN_PROC_OUTPUT result;
    if (const uint32_t rc = dfr::runNet(call, 0, dfr::InputStyle::Ctf, c0, s0, s0, call.tensor, result); rc != DFR_OK)
        return rc;
    const uint32_t P = p.pointValues;
    std::memset(call.outputs, 0, uint64_t{n} * kOutputCopy);
    if (const uint32_t rc = dfr::copyOutput(result, 0, uint64_t{n} * P, call.outputs); rc != DFR_OK)
        return rc;
    float eye[kLandmarkMaxBatch][2], mouth[kLandmarkMaxBatch][2];
    for (uint32_t i = 0; i < n; ++i) {
        float* values = call.outputs + uint64_t{i} * P;
        for (uint32_t k = 0; k < P; ++k)
            values[k] += ctf_first_stage_landmarks_mean[k];
        float(*b1)[2] = call.picturePoints(i);
        // The second alignment works on the original pictures, so it needs picture coordinates,
        // and it overwrites the inverses used here.
        dfr::mapPoints(call.inverse[i], P / 2, reinterpret_cast<const float(*)[2]>(values), b1);
        // In the mean shape points 3 and 6, (47, 40) and (65, 40), average to (56, 40), and points
        // 16 and 18 to (56, 72). These are the reference points of the second alignment.
        eye[i][0] = (b1[3][0] + b1[6][0]) / 2;
        eye[i][1] = (b1[3][1] + b1[6][1]) / 2;
        mouth[i][0] = (b1[16][0] + b1[18][0]) / 2;
        mouth[i][1] = (b1[16][1] + b1[18][1]) / 2;
    }

    // Stage 2: the full point set on the upright face.
    uint8_t* t1 = nullptr;
    const uint64_t t1Bytes = dfr::round128(dfr::product(net1.shape[0][1], net1.shape[0][2], net1.shape[0][3], n));
    if (const uint32_t rc = dfr::carveTensor(call, t1Bytes, t1); rc != DFR_OK)
        return rc;
    // The buffer is sized from network 1's own shape but filled with network 0's channel count, so
    // the two must be compared. carveTensor has already refused sizes above 32 bits, so the casts
    // lose nothing.
    if (const uint32_t rc = dfr::fits(dfr::product(n, faceBytes1, 1, 1), static_cast<uint32_t>(t1Bytes)); rc != DFR_OK)
        return rc;
    if (const uint32_t rc =
            dfr::alignSecond(call, eye, mouth, ctf_align_affine_ref_points, s1, t1, static_cast<uint32_t>(t1Bytes));
        rc != DFR_OK)
        return rc;
    if (const uint32_t rc = dfr::runNet(call, 1, dfr::InputStyle::Ctf, c0, s1, s1, t1, result); rc != DFR_OK)
        return rc;
    std::memset(call.outputs, 0, uint64_t{n} * kOutputCopy);
    uint64_t at = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        // The four outputs are packed back to back, the layout FRLandmark_CTF_ResAddingMean reads.
        const uint64_t count = uint64_t{n} * p.groupValues[k];
        if (const uint32_t rc = dfr::copyOutput(result, k, count, call.outputs + at); rc != DFR_OK)
            return rc;
        at += count;
    }
    const uint32_t G = p.groupValues[0] + p.groupValues[1] + p.groupValues[2] + p.groupValues[3];
    for (uint32_t i = 0; i < n; ++i) {
        float(*b2)[2] = call.alignedPoints(i);
        FRLandmark_CTF_ResAddingMean(call.outputs, n, i, p.groupValues, ctf_second_stage_landmarks_mean, &b2[0][0]);
        dfr::storePoints(call, i, b2, G / 2);
        FRLandmark_CTF_get_keylandmark(&out[i]);
    }

    // Stage 3: the score from the aligned face and its key-point marks.
    const uint32_t c2 = net2.shape[0][1], h2 = net2.shape[0][2], w2 = net2.shape[0][3];
    const uint64_t cueBytes = dfr::product(c2, h2, w2, 1);
    // call.tensor was sized from the private record, not from network 2, so its input has to be
    // checked before it is written.
    if (const uint32_t rc = dfr::fits(dfr::product(n, cueBytes, 1, 1), call.tensorBytes); rc != DFR_OK)
        return rc;
    for (uint32_t i = 0; i < n; ++i)
        FRLandmark_CTF_gencf_image(t1 + i * faceBytes1, call.alignedPoints(i), c2, h2, w2, call.tensor + i * cueBytes);
    if (const uint32_t rc = dfr::runNet(call, 2, dfr::InputStyle::Ctf, c2, h2, w2, call.tensor, result); rc != DFR_OK)
        return rc;
    std::memset(call.outputs, 0, uint64_t{n} * kOutputCopy);
    if (const uint32_t rc = dfr::copyOutput(result, 0, n, call.outputs); rc != DFR_OK)
        return rc;
    for (uint32_t i = 0; i < n; ++i)
        out[i].score = dfr::clamp01(call.outputs[i]);
    return DFR_OK;
}
