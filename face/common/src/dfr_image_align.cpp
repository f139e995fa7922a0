// Alignment of pictures by point sets (least-squares similarity onto reference points) and
// face normalisation from landmarks, each warping the selected planes into the batch.
#include <cmath>

#include "dfr_image_planes.h"

namespace {

// Warps pictures into a network's planar batch so that their points land on given reference
// points. Both exported functions check the whole request first, then for each picture compute a
// matrix from picture to reference coordinates and pass it to warpPlanes. That function applies
// the one matrix to each selected plane through the affine warp, which inverts it. A matrix that
// cannot be used shows up just when its picture is reached, so pictures before it have already
// been written.
bool finite(const float m[6])
{
    for (int k = 0; k < 6; ++k)
        if (!std::isfinite(m[k]))
            return false;
    return true;
}

// Checks the pictures' selected planes; the output record was checked before.
uint32_t checkPictures(const DFR_IMAGE* images, int count, const dfr::Planes& planes, const DFR_NET_INPUT& out)
{
    for (int i = 0; i < count; ++i) {
        if (images[i].width == 0 || images[i].height == 0)
            return DFR_ERR_IMG_SIZE;
        for (uint32_t p = 0; p < planes.count; ++p)
            if (images[i].plane[planes.index[p]] == nullptr)
                return DFR_ERR_NULL;
    }
    // The output pointer is tested last, so a fault in a picture is reported ahead of a missing
    // output buffer.
    return out.data == nullptr ? DFR_ERR_NULL : DFR_OK;
}

uint32_t warpPlanes(const float m[6], const DFR_IMAGE& image, const dfr::Planes& planes, const DFR_NET_INPUT& out,
                    uint32_t picture, int border, int mirror)
{
    // Coinciding points give no transform: refused like a singular one.
    if (!finite(m))
        return DFR_ERR_IMG_SINGULAR;
    // The planes are tightly packed: the width also serves as the pitch, for the source and for
    // the output below.
    const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    for (uint32_t p = 0; p < planes.count; ++p) {
        uint8_t* dst = dfr::outputPlane(out, picture, planes.count, p);
        const uint8_t* src = image.plane[planes.index[p]];
        const int ow = static_cast<int>(out.width), oh = static_cast<int>(out.height);
        const uint32_t rc = mirror != 0 ? VEZFR_Affine_AffineTransImageMirror(m, w, h, w, src, ow, oh, ow, dst, border)
                                        : VEZFR_Affine_AffineTransImage(m, w, h, w, src, ow, oh, ow, dst, border);
        // A determinant too close to zero is refused inside the warp, so its error has to be
        // passed on.
        if (rc != DFR_OK)
            return rc;
    }
    return DFR_OK;
}

} // namespace

// The fitted matrices are also a result: matrices[i] stays with the caller after the call. The
// number of points comes from ref alone and points[i].count is not read, so points[i] must hold at
// least ref.count points.
extern "C" uint32_t VEZFR_Image_Affine(void*, const DFR_IMAGE* images, const DFR_POINTS* points, DFR_POINTS ref,
                                       int mirror, int planeMode, int count, float (*matrices)[6], DFR_NET_INPUT* out)
{
    if (matrices == nullptr || images == nullptr || points == nullptr || out == nullptr)
        return DFR_ERR_NULL;
    if (count < 1)
        return DFR_ERR_IMG_COUNT;
    if (ref.count > 3)
        return DFR_ERR_IMG_MODE;
    const dfr::Planes planes = dfr::selectPlanes(planeMode);
    if (const uint32_t rc = dfr::checkOutput(*out, count, planes.count); rc != DFR_OK)
        return rc;
    if (const uint32_t rc = checkPictures(images, count, planes, *out); rc != DFR_OK)
        return rc;
    const int n = static_cast<int>(ref.count);
    for (int i = 0; i < count; ++i) {
        if (n < 1)
            return DFR_ERR_IMG_SINGULAR;
        VEZFR_Affine_CalcMultiPointAlignParam(n, ref.point, points[i].point, matrices[i], 1);
        // Border value 0 makes the warp repeat the picture's edge pixels.
        if (const uint32_t rc = warpPlanes(matrices[i], images[i], planes, *out, uint32_t(i), 0, mirror); rc != DFR_OK)
            return rc;
    }
    return DFR_OK;
}

extern "C" uint32_t VEZFR_Face_Normlize(void*, const DFR_IMAGE* images, const DFR_LANDMARK* landmarks, DFR_POINTS ref,
                                        int mirror, int mode, int count, DFR_NET_INPUT* out)
{
    if (images == nullptr || landmarks == nullptr || out == nullptr)
        return DFR_ERR_NULL;
    if (count < 1)
        return DFR_ERR_IMG_COUNT;
    // Mode 0 fits three reference points, modes 1 and 2 fit two, and the reference set must have
    // exactly that many.
    if (mode < 0 || mode > 2 || (mode == 0 && ref.count != 3) || (mode != 0 && ref.count != 2))
        return DFR_ERR_IMG_MODE;
    const dfr::Planes planes = dfr::selectPlanes(mode == 2 ? 1 : 0);
    if (const uint32_t rc = dfr::checkOutput(*out, count, planes.count); rc != DFR_OK)
        return rc;
    if (const uint32_t rc = checkPictures(images, count, planes, *out); rc != DFR_OK)
        return rc;
    for (int i = 0; i < count; ++i) {
        const float W = static_cast<float>(images[i].width), H = static_cast<float>(images[i].height);
        const float(*p)[2] = landmarks[i].point;
        // Landmarks are fractions of the picture's size and are scaled to pixels here. In a 200 x
        // 100 picture, points 3 and 4 at (0.4, 0.7) and (0.6, 0.7) give the centre (100, 70).
        // Point 2 is not used.
        const float mouth[2] = {(p[3][0] + p[4][0]) / 2 * W, (p[3][1] + p[4][1]) / 2 * H};
        float m[6] = {};
        if (mode == 0) {
            // The order must match the reference set: point 0, point 1, then the mouth centre.
            const float pts[3][2] = {{p[0][0] * W, p[0][1] * H}, {p[1][0] * W, p[1][1] * H}, {mouth[0], mouth[1]}};
            VEZFR_Affine_CalcMultiPointAlignParam(3, ref.point, pts, m, 1);
        } else {
            const float eye[2] = {(p[0][0] + p[1][0]) / 2 * W, (p[0][1] + p[1][1]) / 2 * H};
            // Coinciding eye and mouth centres (or reference points) leave no rotation to take.
            if ((eye[0] == mouth[0] && eye[1] == mouth[1]) ||
                (ref.point[0][0] == ref.point[1][0] && ref.point[0][1] == ref.point[1][1]))
                return DFR_ERR_IMG_SINGULAR;
            // The reference pair comes first and the picture's pair second, with ref.point[0]
            // matched to the eye centre and ref.point[1] to the mouth centre.
            VEZFR_Affine_CalcTwoPointAlignParam(m, ref.point[0][0], ref.point[0][1], ref.point[1][0], ref.point[1][1],
                                                eye[0], eye[1], mouth[0], mouth[1]);
        }
        // The mode doubles as the border argument: mode 1 fills with zero outside the picture,
        // while modes 0 and 2 repeat the edge.
        if (const uint32_t rc = warpPlanes(m, images[i], planes, *out, uint32_t(i), mode, mirror); rc != DFR_OK)
            return rc;
    }
    return DFR_OK;
}
