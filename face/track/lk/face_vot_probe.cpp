// face_vot_probe: runs one of the face tracker's single-object trackers on two pictures and
// prints its result as JSON, as vot_probe does for the scene build (the command line and output:
// vot_probe_io.h).
#include "fd_track_ccsk.h"
#include "fd_track_lk.h"
#include "vot_probe_io.h"

namespace {

namespace probe = vez::test::probe;
using probe::Box;
using probe::Outcome;
using vez::test::Picture;

// The face build's pyramid record over the two pictures' grey pyramids.
LK_PYRAMID pyramid_of(const vez::test::Pyramid& prev, const vez::test::Pyramid& cur, const Picture& a)
{
    // Starts zeroed, so levels the loop does not reach keep null planes and zero sizes, which is
    // where the tracker's own pyramid walk stops.
    LK_PYRAMID img{};
    img.width = a.width;
    img.height = a.height;
    for (int k = 0; k < 5 && prev.size[k].width != 0; ++k) {
        img.prevLevel[k] = prev.level[k].data();
        img.curLevel[k] = cur.level[k].data();
        // Halves per level: 1, 0.5, 0.25, 0.125, 0.0625.
        img.levelScale[k] = 1.0f / float(1 << k);
        img.levelSize[k][0] = prev.size[k].width;
        img.levelSize[k][1] = prev.size[k].height;
    }
    return img;
}

Outcome run_lk(const Picture& a, const Picture& b, const Box& box, int classCode)
{
    const vez::test::Pyramid prev = vez::test::build_pyramid(vez::test::grey_of(a), a.width, a.height);
    const vez::test::Pyramid cur = vez::test::build_pyramid(vez::test::grey_of(b), b.width, b.height);
    // The one record serves both calls below: the frame check refuses a null current plane even
    // while modelling.
    LK_PYRAMID img = pyramid_of(prev, cur, a);
    probe::Memory<VEZ_TRACK_MEM_TAB> m;
    void* handle = nullptr;
    if (!probe::create(m, VEZ_TRACK_LK_GetMemSize, VEZ_TRACK_LK_Create, &handle))
        return probe::failed("point tracker memory");
    LK_OBJ obj{};
    obj.x = box.fx;
    obj.y = box.fy;
    obj.w = box.fw;
    obj.h = box.fh;
    obj.preset = 5;
    // Kind 2 makes the model place its points on a narrow strip in the upper part of the box
    // instead of over the whole box.
    obj.kind = classCode == 64 ? 2 : 1;
    if (VEZ_TRACK_LK_ObjModel(&img, &obj, handle) != 1)
        return probe::failed("box refused by the point tracker");
    if (obj.valid != 1)
        return Outcome{};
    if (VEZ_TRACK_LK_ObjTrack(&img, &obj, handle) != 1)
        return probe::failed("point tracker error");
    // The tracker reports motion as a fraction of the frame, so it is scaled back to pixels: 0.025
    // of a 160-pixel width is 4 pixels.
    return probe::moved(obj.valid == 1, obj.dx * float(a.width), obj.dy * float(a.height), obj.scale, obj.quality);
}

Outcome run_ccsk(const Picture& a, const Picture& b, const Box& box, int classCode)
{
    const std::vector<uint8_t> ca = probe::colour_of(a), cb = probe::colour_of(b), ga = vez::test::grey_of(a),
                               gb = vez::test::grey_of(b);
    probe::Memory<VEZ_TRACK_MEM_TAB> m;
    void* handle = nullptr;
    if (!probe::create(m, VEZ_TRACK_CCSK_GetMemSize, VEZ_TRACK_CCSK_Create, &handle))
        return probe::failed("correlation-filter tracker memory");
    // The model is built from picture a. The same record is pointed at picture b before tracking,
    // while width and height stay those of a.
    CCSK_IMAGE img{2, ca.data(), ga.data(), uint32_t(a.width), uint32_t(a.height)};
    CCSK_OBJ_MODEL obj{box.x, box.y, box.w, box.h, uint32_t(classCode), 0, 0, classCode == 64 ? 6u : 5u, 0, 0};
    if (VEZ_TRACK_CCSK_ObjModel(handle, &img, &obj, uint32_t(sizeof obj)) != 1)
        return probe::failed("model error");
    if (obj.modelled != 1)
        return Outcome{};
    // Must come after the model call, which has to see the first picture's planes.
    img.color = cb.data();
    img.gray = gb.data();
    CCSK_OBJ_TRACK t{};
    t.extra = 1.0f;
    if (VEZ_TRACK_CCSK_ObjTrack(handle, &img, &t) != 1)
        return probe::failed("track error");
    // The scale is reported as a constant 1.0, and the integer confidence is divided by 1000, so
    // 850 prints as 0.85.
    return Outcome{nullptr, true, int(t.valid), t.mx, t.my, 1.0f, float(t.confidence) / 1000.0f};
}

} // namespace

int main(int argc, char** argv)
{
    return probe::run_probe(argc, argv, "face_vot_probe", run_lk, run_ccsk);
}
