// One tracker frame: the input checks, then the frame steps in their fixed order. A step that
// fails ends the frame with its code; the state it leaves lets the next frame continue.
#include <algorithm>
#include <cstdint>

#include "mot_later_steps.h"
#include "mot_steps.h"

namespace {

// Looks at the parts as well as the detections, since one descriptor of type 1 anywhere is enough
// for check_frame to require the chroma planes.
bool wants_luma_chroma_descriptor(const VCA_MOT_DET_LIST& dets)
{
    if (dets.det == nullptr)
        return false;
    for (int32_t i = 0; i < dets.count; ++i) {
        const VCA_MOT_DET& d = dets.det[i];
        if (d.descriptorType == 1)
            return true;
        const int32_t parts = d.parts == nullptr ? 0 : std::clamp(d.partCount, 0, VCA_MOT_MAX_PARTS);
        for (int32_t k = 0; k < parts; ++k)
            if (d.parts[k].descriptorType == 1)
                return true;
    }
    return false;
}

// Kind 1 needs one plane besides luma and kind 2 needs two; other kinds never count as having
// chroma.
bool chroma_present(const VCA_MOT_IMAGE& image)
{
    if (image.kind == 1)
        return image.plane[1] != nullptr;
    if (image.kind == 2)
        return image.plane[1] != nullptr && image.plane[2] != nullptr;
    return false;
}

// Reads only, and runs before VCA_MOT_Process writes to the handle, so a rejected frame leaves the
// tracker state as it was.
int32_t check_frame(const VCA_MOT_HANDLE& h, const VCA_MOT_IMAGE& image, const VCA_MOT_DET_LIST& dets, int32_t detsSize,
                    int32_t outSize)
{
    if (image.width != h.width || image.height != h.height)
        return VCA_MOT_ERR_SIZE;
    const MOT_PARAM_THR& thr = h.thr;
    if (thr.colourDescriptor == 1 && image.kind != 1 && image.kind != 2)
        return VCA_MOT_ERR_IMAGE;
    // Both options depend on the pyramid, so having either on without it is a parameter error, not
    // an image error.
    if ((thr.detectionFlow == 1 || thr.sceneShift == 1) && thr.buildPyramid != 1)
        return VCA_MOT_ERR_PARAM;
    // The pyramid and the colour image read the luma plane; the colour image and the luma and
    // chroma descriptors the chroma planes too.
    if ((thr.buildPyramid == 1 || thr.colourDescriptor == 1) && image.plane[0] == nullptr)
        return VCA_MOT_ERR_IMAGE;
    if (thr.colourDescriptor == 1 && !chroma_present(image))
        return VCA_MOT_ERR_IMAGE;
    // Here the planes are required per frame: the same image can pass with one detection list and
    // fail with another.
    if (thr.useDescriptor == 1 && thr.colourDescriptor == 0 && wants_luma_chroma_descriptor(dets) &&
        (image.plane[0] == nullptr || !chroma_present(image)))
        return VCA_MOT_ERR_IMAGE;
    // Both sizes must match this build's structs exactly, which catches a caller compiled with a
    // different layout.
    if (detsSize != static_cast<int32_t>(sizeof(VCA_MOT_DET_LIST)) ||
        outSize != static_cast<int32_t>(sizeof(VCA_MOT_OUTPUT)))
        return VCA_MOT_ERR_PARAM;
    return VCA_MOT_OK;
}

} // namespace

extern "C" int32_t VCA_MOT_Process(VCA_MOT_HANDLE* handle, const VCA_MOT_IMAGE* image, VCA_MOT_DET_LIST* dets,
                                   int32_t detsSize, VCA_MOT_OUTPUT* out, int32_t outSize)
{
    if (handle == nullptr || image == nullptr || out == nullptr || dets == nullptr || out->track == nullptr)
        return VCA_MOT_ERR_NULL;
    VCA_MOT_HANDLE& h = *handle;
    int32_t rc = check_frame(h, *image, *dets, detsSize, outSize);
    if (rc != VCA_MOT_OK)
        return rc;
    h.frameNo = image->frameNo;
    MOT_TRACKLET* tracklets = h.tracklets;

    if ((rc = MOT_gene_inner_img(image, &h)) != VCA_MOT_OK)
        return rc;
    if ((rc = MOT_update_time(image, &h.time)) != VCA_MOT_OK)
        return rc;
    // Set after MOT_update_time has worked on the same struct, so the following steps see the
    // stamp of the detection list.
    h.time.stamp = dets->stamp;
    // Counted before the later steps can fail: a frame that stops in MOT_check_det is counted, one
    // that stops in the two steps above is not.
    h.framesProcessed += 1;
    // h.dets and h.order are passed here first and handed on to the steps below, so this call has
    // to stay ahead of them.
    if ((rc = MOT_check_det(&h, dets, tracklets, &h.dets, h.order)) != VCA_MOT_OK)
        return rc;
    if ((rc = MOT_scene_parse(h.pointTracker, &h, tracklets)) != VCA_MOT_OK)
        return rc;
    if ((rc = MOT_initialize(&h, &h.dets, tracklets)) != VCA_MOT_OK)
        return rc;
    if ((rc = MOT_check_shield_cut(&h, tracklets)) != VCA_MOT_OK)
        return rc;
    if ((rc = MOT_optical_flow(h.pointTracker, &h, h.order, tracklets)) != VCA_MOT_OK)
        return rc;
    // Only the light variant is given the tracklets; both results go through the one check below.
    rc = h.lightFlow != 0 ? MOT_det_optical_flow_light(h.pointTracker, &h, &h.dets, tracklets)
                          : MOT_det_optical_flow(h.pointTracker, &h, &h.dets);
    if (rc != VCA_MOT_OK)
        return rc;
    if ((rc = MOT_location_pred(&h, h.history, tracklets)) != VCA_MOT_OK)
        return rc;
    // The caller's output is handed over only here, so an earlier failure returns without this
    // function having passed it to any step.
    return MOT_run_later_steps(&h, out);
}
