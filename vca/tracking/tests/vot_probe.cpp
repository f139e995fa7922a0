// vot_probe: runs one of the scene build's single-object trackers on two pictures and prints its
// result as JSON (the command line and output: vot_probe_io.h).
#include "tracking_lk_image.h"
#include "vez_track_ccsk.h"
#include "vez_track_lk.h"
#include "vot_probe_io.h"

namespace {

namespace probe = vez::test::probe;
using probe::Box;
using probe::Outcome;
using vez::test::Picture;

// Models the box on the first picture and then tracks it into the second. One image record serves
// both calls because it carries the levels of both pictures.
Outcome run_lk(const Picture& a, const Picture& b, const Box& box, int classCode)
{
    const vez::test::Pyramid prev = vez::test::build_pyramid(vez::test::grey_of(a), a.width, a.height);
    const vez::test::Pyramid cur = vez::test::build_pyramid(vez::test::grey_of(b), b.width, b.height);
    const LK_PYR_IMAGE img = vez::test::lk_image(prev, cur);
    probe::Memory<VCA_MOT_MEM_TAB> m;
    VEZ_TRACK_LK_HANDLE handle = nullptr;
    if (!probe::create(m, VEZ_TRACK_LK_GetMemSize, VEZ_TRACK_LK_Create, &handle))
        return probe::failed("point tracker memory");
    LK_OBJ_INF obj{};
    // The point tracker works in fractions of the picture, so its motion is scaled back at the
    // end: a dx of -0.025 at width 160 is -4 pixels.
    obj.x = box.fx;
    obj.y = box.fy;
    obj.w = box.fw;
    obj.h = box.fh;
    obj.preset = 5;
    obj.regionMode = classCode == 64 ? 2 : 1;
    if (VEZ_TRACK_LK_ObjModel(&img, &obj, handle) != 1)
        return probe::failed("box refused by the point tracker");
    // A box that cannot be modelled is a valid answer, not an error: the default outcome prints ok
    // 0 and the probe exits with 0. A refused call gives an error text and exit status 2.
    if (obj.modelOk != 1)
        return Outcome{};
    if (VEZ_TRACK_LK_ObjTrack(&img, &obj, handle) != 1)
        return probe::failed("point tracker error");
    return probe::moved(obj.trackOk != 0, obj.dx * float(a.width), obj.dy * float(a.height), obj.scale, obj.score);
}

Outcome run_ccsk(const Picture& a, const Picture& b, const Box& box, int classCode)
{
    const std::vector<uint8_t> ca = probe::colour_of(a), cb = probe::colour_of(b), ga = vez::test::grey_of(a),
                               gb = vez::test::grey_of(b);
    probe::Memory<VCA_MOT_MEM_TAB> m;
    VEZ_TRACK_CCSK_HANDLE handle = nullptr;
    if (!probe::create(m, VEZ_TRACK_CCSK_GetMemSize, VEZ_TRACK_CCSK_Create, &handle))
        return probe::failed("correlation-filter tracker memory");
    // The record starts with the first picture, from which the model is built.
    CCSK_IMAGE img{2, ca.data(), ga.data(), a.width, a.height, 0};
    CCSK_OBJ obj{box.x, box.y, box.w, box.h, classCode, 0, 0, classCode == 64 ? 6 : 5, 0, 0};
    if (VEZ_TRACK_CCSK_ObjModel(handle, &img, &obj, int32_t(sizeof obj)) != 1)
        return probe::failed("model error");
    if (obj.modelOk != 1)
        return Outcome{};
    // Only now does the record switch to the second picture. The model stays in the handle, so
    // doing this before ObjModel would learn the target from the wrong picture.
    img.colour = cb.data();
    img.grey = gb.data();
    CCSK_TRACK t{};
    t.intervalRatio = 1.0f;
    if (VEZ_TRACK_CCSK_ObjTrack(handle, &img, &t) != 1)
        return probe::failed("track error");
    // The filter's score is in thousandths, so 770 becomes 0.77. The motion is passed on in pixels
    // without scaling, and the scale is fixed at 1.
    return Outcome{nullptr, true, t.trackOk, t.dx, t.dy, 1.0f, float(t.score) / 1000.0f};
}

} // namespace

int main(int argc, char** argv)
{
    // Both runs have the same function type, so swapping them would still compile; the point
    // tracker must come first, then the correlation filter.
    return probe::run_probe(argc, argv, "vot_probe", run_lk, run_ccsk);
}
