// face_vot_probe: runs one of the face tracker's single-object trackers on two pictures and
// prints its result as JSON, as vot_probe does for the scene build.
//   face_vot_probe PREV.pgm|ppm CUR.pgm|ppm X Y W H lk|ccsk [CLASS]
// prints {"ok":0|1,"dx":..,"dy":..,"scale":..,"score":..} (pixels; score 0..1), or
// {"ok":0,"error":"..."} with exit status 2 for unusable input.
#include "fd_track_ccsk.h"
#include "fd_track_lk.h"
#include "tracking_test_images.h"
#include "vot_probe_io.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

namespace probe = vez::test::probe;
using probe::fail;
using probe::parse_int;
using probe::print;
using Memory = probe::Memory<VEZ_TRACK_MEM_TAB>;

int run_lk(const vez::test::Picture& a, const vez::test::Picture& b, int x, int y, int w, int h, int classCode)
{
    const vez::test::Pyramid prev = vez::test::build_pyramid(vez::test::grey_of(a), a.width, a.height);
    const vez::test::Pyramid cur = vez::test::build_pyramid(vez::test::grey_of(b), b.width, b.height);
    LK_PYRAMID img{};
    img.width = a.width;
    img.height = a.height;
    for (int k = 0; k < 5 && prev.size[k].width != 0; ++k) {
        img.prevLevel[k] = prev.level[k].data();
        img.curLevel[k] = cur.level[k].data();
        img.levelScale[k] = 1.0f / float(1 << k);
        img.levelSize[k][0] = prev.size[k].width;
        img.levelSize[k][1] = prev.size[k].height;
    }
    Memory m;
    int param = 0;
    void* handle = nullptr;
    if (VEZ_TRACK_LK_GetMemSize(&param, &m.tab) != 1 || !m.allocate() ||
        VEZ_TRACK_LK_Create(&param, &m.tab, &handle) != 1)
        return fail("point tracker memory");
    LK_OBJ obj{};
    obj.x = float(x) / float(a.width);
    obj.y = float(y) / float(a.height);
    obj.w = float(w) / float(a.width);
    obj.h = float(h) / float(a.height);
    obj.preset = 5;
    obj.kind = classCode == 64 ? 2 : 1;
    uint32_t rc = VEZ_TRACK_LK_ObjModel(&img, &obj, handle);
    if (rc != 1)
        return fail("box refused by the point tracker");
    if (obj.valid != 1) {
        print(0, 0, 0, 1, 0);
        return 0;
    }
    rc = VEZ_TRACK_LK_ObjTrack(&img, &obj, handle);
    if (rc != 1)
        return fail("point tracker error");
    const int ok = obj.valid == 1;
    print(ok, ok ? obj.dx * float(a.width) : 0.0f, ok ? obj.dy * float(a.height) : 0.0f, ok ? obj.scale : 1.0f,
          obj.quality);
    return 0;
}

std::vector<uint8_t> colour_of(const vez::test::Picture& p)
{
    if (p.channels == 3)
        return p.pixels;
    std::vector<uint8_t> c(p.pixels.size() * 3);
    for (size_t i = 0; i < p.pixels.size(); ++i)
        c[3 * i] = c[3 * i + 1] = c[3 * i + 2] = p.pixels[i];
    return c;
}

int run_ccsk(const vez::test::Picture& a, const vez::test::Picture& b, int x, int y, int w, int h, int classCode)
{
    const std::vector<uint8_t> ca = colour_of(a), cb = colour_of(b), ga = vez::test::grey_of(a),
                               gb = vez::test::grey_of(b);
    Memory m;
    int param = 0;
    void* handle = nullptr;
    if (VEZ_TRACK_CCSK_GetMemSize(&param, &m.tab) != 1 || !m.allocate() ||
        VEZ_TRACK_CCSK_Create(&param, &m.tab, &handle) != 1)
        return fail("correlation-filter tracker memory");
    CCSK_IMAGE img{2, ca.data(), ga.data(), uint32_t(a.width), uint32_t(a.height)};
    CCSK_OBJ_MODEL obj{x, y, w, h, uint32_t(classCode), 0, 0, classCode == 64 ? 6u : 5u, 0, 0};
    if (VEZ_TRACK_CCSK_ObjModel(handle, &img, &obj, uint32_t(sizeof obj)) != 1)
        return fail("model error");
    if (obj.modelled != 1) {
        print(0, 0, 0, 1, 0);
        return 0;
    }
    img.color = cb.data();
    img.gray = gb.data();
    CCSK_OBJ_TRACK t{};
    t.extra = 1.0f;
    if (VEZ_TRACK_CCSK_ObjTrack(handle, &img, &t) != 1)
        return fail("track error");
    print(int(t.valid), t.mx, t.my, 1.0f, float(t.confidence) / 1000.0f);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 8 && argc != 9) {
        std::fprintf(stderr, "usage: face_vot_probe PREV CUR X Y W H lk|ccsk [CLASS]\n");
        return fail("usage");
    }
    const vez::test::Picture a = vez::test::read_pnm(argv[1]), b = vez::test::read_pnm(argv[2]);
    if (a.width == 0 || b.width == 0)
        return fail("unreadable picture");
    if (a.width != b.width || a.height != b.height)
        return fail("pictures differ in size");
    int x, y, w, h, classCode = 32;
    if (!parse_int(argv[3], x) || !parse_int(argv[4], y) || !parse_int(argv[5], w) || !parse_int(argv[6], h) ||
        (argc == 9 && !parse_int(argv[8], classCode)))
        return fail("bad number");
    if (std::strcmp(argv[7], "lk") == 0)
        return run_lk(a, b, x, y, w, h, classCode);
    if (std::strcmp(argv[7], "ccsk") == 0)
        return run_ccsk(a, b, x, y, w, h, classCode);
    return fail("unknown tracker");
}
