// The face build's side of the isolation test: a core of scene 10 made through the library's
// VCA_MOT_* calls, a kind-48 track followed by its correlation-tracking step.
#include "isolation.h"

#include "../ccsk_face.h"
#include "colour_target.h"
#include "fd_mot_aux.h"

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Looks the name up through one library's handle, so two loaded libraries exporting the same name
// still give separate functions. The result is null when the name is not found, and callers check
// it before use.
template <typename F>
F symbol(void* library, const char* name)
{
    return reinterpret_cast<F>(dlsym(library, name));
}

struct Free {
    void operator()(void* p) const { std::free(p); }
};

} // namespace

// Runs one correlation step on a hand-filled track instead of whole frames, then reads the chosen
// areas out of the tracker's own object state. A failed lookup returns rc 0; a failing call
// returns its own code.
AreaLayout face_layout(void* library)
{
    AreaLayout out{0, 0.0f, false};
    const auto getMemSize = symbol<decltype(&VCA_MOT_GetMemSize)>(library, "VCA_MOT_GetMemSize");
    const auto create = symbol<decltype(&VCA_MOT_Create)>(library, "VCA_MOT_Create");
    const auto votTracking = symbol<decltype(&MOT_vot_tracking)>(library, "MOT_vot_tracking");
    if (getMemSize == nullptr || create == nullptr || votTracking == nullptr)
        return out;
    const int32_t W = vez::test::kTargetW, H = vez::test::kTargetH;
    const FD_MOT_PARAM param{10, 4, W, H, 0};
    VEZ_TRACK_MEM_TAB tab{};
    if ((out.rc = getMemSize(&param, &tab)) != 1)
        return out;
    // aligned_alloc wants a size that is a multiple of the alignment, so 300 bytes become 384. The
    // core lives in these blocks, so they must outlast h.
    std::unique_ptr<void, Free> e0(std::aligned_alloc(128, (tab.entry[0].size + 127) / 128 * 128));
    std::unique_ptr<void, Free> e1(std::aligned_alloc(128, (tab.entry[1].size + 127) / 128 * 128));
    tab.entry[0].base = e0.get();
    tab.entry[1].base = e1.get();
    FD_MOT_HANDLE* h = nullptr;
    if ((out.rc = create(&param, &tab, &h)) != 1)
        return out;
    FD_MOT_FIELDS& f = h->f;
    f.trackNum = 4;
    f.currentW = W;
    f.currentH = H;
    f.thr.pointForCorrelation = 0;
    FD_MOT_TRACKLET& t = f.tracklet[0];
    t.state = FD_MOT_LOST;
    t.cls = 48;
    // No detection is assigned, so the slot is a lost track asking for correlation tracking.
    t.assignedDet = -1;
    t.corrMode = FD_MOT_TRACK_REQUESTED;
    t.corrSource = {100, 60, 80, 80};
    std::vector<uint8_t> c0, g0, c1, g1;
    vez::test::paint_target(100, 60, 80, 80, 1, 0, c0, g0);
    // The target moves 2 pixels right from the first picture, where it fills corrSource.
    vez::test::paint_target(102, 60, 80, 80, 1, 0, c1, g1);
    const CCSK_IMAGE frames[2] = {{1, c0.data(), g0.data(), uint32_t(W), uint32_t(H)},
                                  {1, c1.data(), g1.data(), uint32_t(W), uint32_t(H)}};
    const int32_t order[4] = {0, 1, 2, 3};
    const LK_PYRAMID unused{};
    if ((out.rc = votTracking(&unused, frames, h, order, f.tracklet)) != 1 || f.correlationTracker == nullptr)
        return out;
    const CCSK_OBJ_STATE& s = static_cast<fd::ccsk::Handle*>(f.correlationTracker)->obj;
    out.ratio = s.ratio;
    out.sideBySide = s.area[0].cy == s.area[1].cy;
    // A return code of 1 is not enough: the step must also have marked this track done.
    out.rc = t.corrMode == FD_MOT_TRACK_DONE ? 1 : 0;
    return out;
}
