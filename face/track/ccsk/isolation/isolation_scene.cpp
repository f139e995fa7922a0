// The scene build's side of the isolation test: a core of scene 11 made through the library's
// VCA_MOT_* calls (which create its correlation tracker), then a kind-48 model.
#include "isolation.h"

#include "ccsk_internal.h"
#include "colour_target.h"
#include "mot_records.h"

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

template <typename F>
F symbol(void* library, const char* name)
{
    return reinterpret_cast<F>(dlsym(library, name));
}

// Memory from aligned_alloc must go back through free, not the delete that unique_ptr uses by
// default.
struct Free {
    void operator()(void* p) const { std::free(p); }
};

} // namespace

// Needs a single picture: building the object model is enough to fix the areas, which are then
// read from the tracker that the core created.
AreaLayout scene_layout(void* library)
{
    AreaLayout out{0, 0.0f, false};
    const auto getMemSize = symbol<decltype(&VCA_MOT_GetMemSize)>(library, "VCA_MOT_GetMemSize");
    const auto create = symbol<decltype(&VCA_MOT_Create)>(library, "VCA_MOT_Create");
    const auto model = symbol<decltype(&VEZ_TRACK_CCSK_ObjModel)>(library, "VEZ_TRACK_CCSK_ObjModel");
    if (getMemSize == nullptr || create == nullptr || model == nullptr)
        return out;
    const int32_t W = vez::test::kTargetW, H = vez::test::kTargetH;
    VCA_MOT_PARAM param{};
    param.sceneType = 11;
    param.maxTargets = 4;
    param.width = W;
    param.height = H;
    param.rate = 25;
    param.mode = 1;
    VCA_MOT_MEM_TAB tab{};
    if ((out.rc = uint32_t(getMemSize(&param, &tab))) != 1)
        return out;
    std::unique_ptr<void, Free> e0(std::aligned_alloc(128, (tab.entry[0].size + 127) / 128 * 128));
    // Rounded up as for the first entry, plus one spare block of 128 bytes: 300 becomes 384, then
    // 512.
    std::unique_ptr<void, Free> e1(std::aligned_alloc(128, (tab.entry[1].size + 127) / 128 * 128 + 128));
    tab.entry[0].base = e0.get();
    tab.entry[1].base = e1.get();
    VCA_MOT_HANDLE* h = nullptr;
    // h is read only once create has returned 1. A core without a correlation tracker also counts
    // as failure, so its rc of 1 is turned into 0, while a real error code is kept.
    if ((out.rc = uint32_t(create(&param, &tab, &h))) != 1 || h->corrTracker == nullptr) {
        out.rc = out.rc == 1 ? 0 : out.rc;
        return out;
    }
    std::vector<uint8_t> colour, grey;
    vez::test::paint_target(100, 60, 80, 80, 1, 0, colour, grey);
    const CCSK_IMAGE image{1, colour.data(), grey.data(), W, H, 0};
    // The rectangle matches the painted target exactly, and 48 is the kind whose split is
    // compared.
    CCSK_OBJ obj{100, 60, 80, 80, 48, 0, 0, 5, 0, 0};
    if ((out.rc = uint32_t(model(h->corrTracker, &image, &obj, 40))) != 1)
        return out;
    const vez::ccsk::ObjState& s = static_cast<vez::ccsk::Handle*>(h->corrTracker)->obj;
    out.ratio = s.areaFactor;
    // Equal centre heights mean side by side; areas one above the other differ in cy. rc is still
    // 1 from the model call.
    out.sideBySide = s.area[0].cy == s.area[1].cy;
    return out;
}
