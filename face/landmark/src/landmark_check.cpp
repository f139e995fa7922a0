// Checks of the landmark library's inputs: pictures, faces and the section's private record.
// The point counts of the private record are held to what the mean shapes, the output copies
// and the 100 points of a landmark record can take.
#include <cstring>

#include "landmark_internal.h"

namespace {

bool odd(uint32_t v)
{
    return (v & 1u) != 0;
}

bool unit(float v)
{
    return v >= 0.0f && v <= 1.0f;
}

// Limits of the point values per locator.
bool pointLimitsOk(const DFR_LANDMARK_PRIVATE& p, const char* algorithm)
{
    const uint32_t P = p.pointValues;
    const uint32_t* g = p.groupValues;
    if (std::strcmp(algorithm, "HS") == 0)
        return !odd(P) && (P <= 40 || P == 136) && g[0] <= 200;
    if (std::strcmp(algorithm, "CTF") == 0) {
        const uint64_t G = uint64_t{g[0]} + g[1] + g[2] + g[3];
        return !odd(P) && P <= 40 && !odd(g[0]) && !odd(g[1]) && !odd(g[2]) && !odd(g[3]) && G <= 40;
    }
    if (std::strcmp(algorithm, "CTFP") == 0)
        return !odd(P) && P <= 6 && !odd(g[0]) && !odd(g[1]) && g[0] <= 40 && g[1] <= 34;
    return true;
}

} // namespace

extern "C" uint32_t DFR_Landmark_Check_Input(const DFR_IMAGE* image, const DFR_FACE* face)
{
    if (image != nullptr) {
        const DFR_IMAGE& i = *image;
        const bool planes =
            i.plane[0] != nullptr && i.plane[1] != nullptr && i.plane[2] != nullptr && i.plane[3] != nullptr;
        if (!planes || i.pitch != i.width || i.format != DFR_IMAGE_FORMAT_PLANES4 ||
            uint64_t{i.size} != 4 * uint64_t{i.pitch} * i.height)
            return DFR_LMK_ERR_IMAGE;
    }
    if (face != nullptr) {
        const DFR_FACE& f = *face;
        if (!unit(f.confidence) || !(f.w > 0.0f) || !(f.h > 0.0f) || !unit(f.x) || !(f.x + f.w <= 1.0f) || !unit(f.y) ||
            !(f.y + f.h <= 1.0f) || f.id < -1)
            return DFR_LMK_ERR_FACE;
    }
    return DFR_OK;
}

extern "C" uint32_t DFR_Landmark_Check_Private(const DFR_LANDMARK_PRIVATE* record, const char* algorithm)
{
    if (record == nullptr)
        return DFR_ERR_NULL;
    const DFR_LANDMARK_PRIVATE& p = *record;
    if (p.enabled == 0 || !unit(p.poseThreshold[0]) || !unit(p.poseThreshold[1]) || p.squareSide == 0 ||
        p.squareSide > DFR_NET_MAX_SIDE || p.channels == 0)
        return DFR_LMK_ERR_PRIVATE;
    if (algorithm != nullptr && !pointLimitsOk(p, algorithm))
        return DFR_LMK_ERR_PRIVATE;
    return DFR_OK;
}
