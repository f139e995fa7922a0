// vot_probe: runs one single-object tracker on two pictures and prints its result as JSON.
//   vot_probe PREV.pgm|ppm CUR.pgm|ppm X Y W H lk|ccsk [CLASS]
// prints {"ok":0|1,"dx":..,"dy":..,"scale":..,"score":..} (pixels; score 0..1), or
// {"ok":0,"error":"..."} with exit status 2 for unusable input.
#include "tracking_lk_image.h"
#include "vez_track_ccsk.h"
#include "vez_track_lk.h"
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
using Memory = probe::Memory<VCA_MOT_MEM_TAB>;

int run_lk(const vez::test::Picture& a, const vez::test::Picture& b, int x, int y, int w, int h, int classCode)
{
    const vez::test::Pyramid prev = vez::test::build_pyramid(vez::test::grey_of(a), a.width, a.height);
    const vez::test::Pyramid cur = vez::test::build_pyramid(vez::test::grey_of(b), b.width, b.height);
    const LK_PYR_IMAGE img = vez::test::lk_image(prev, cur);
    Memory m;
    int param = 0;
    VEZ_TRACK_LK_HANDLE handle = nullptr;
    if (VEZ_TRACK_LK_GetMemSize(&param, &m.tab) != 1 || !m.allocate() ||
        VEZ_TRACK_LK_Create(&param, &m.tab, &handle) != 1)
        return fail("point tracker memory");
    LK_OBJ_INF obj{};
    obj.x = float(x) / float(a.width);
    obj.y = float(y) / float(a.height);
    obj.w = float(w) / float(a.width);
    obj.h = float(h) / float(a.height);
    obj.preset = 5;
    obj.regionMode = classCode == 64 ? 2 : 1;
    int32_t rc = VEZ_TRACK_LK_ObjModel(&img, &obj, handle);
    if (rc != 1)
        return fail("box refused by the point tracker");
    if (obj.modelOk != 1) {
        print(0, 0, 0, 1, 0);
        return 0;
    }
    rc = VEZ_TRACK_LK_ObjTrack(&img, &obj, handle);
    if (rc != 1)
        return fail("point tracker error");
    print(obj.trackOk, obj.trackOk ? obj.dx * float(a.width) : 0.0f, obj.trackOk ? obj.dy * float(a.height) : 0.0f,
          obj.trackOk ? obj.scale : 1.0f, obj.score);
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
    VEZ_TRACK_CCSK_HANDLE handle = nullptr;
    if (VEZ_TRACK_CCSK_GetMemSize(&param, &m.tab) != 1 || !m.allocate() ||
        VEZ_TRACK_CCSK_Create(&param, &m.tab, &handle) != 1)
        return fail("correlation-filter tracker memory");
    CCSK_IMAGE img{2, ca.data(), ga.data(), a.width, a.height, 0};
    CCSK_OBJ obj{x, y, w, h, classCode, 0, 0, classCode == 64 ? 6 : 5, 0, 0};
    if (VEZ_TRACK_CCSK_ObjModel(handle, &img, &obj, int32_t(sizeof obj)) != 1)
        return fail("model error");
    if (obj.modelOk != 1) {
        print(0, 0, 0, 1, 0);
        return 0;
    }
    img.colour = cb.data();
    img.grey = gb.data();
    CCSK_TRACK t{};
    t.intervalRatio = 1.0f;
    if (VEZ_TRACK_CCSK_ObjTrack(handle, &img, &t) != 1)
        return fail("track error");
    print(t.trackOk, t.dx, t.dy, 1.0f, float(t.score) / 1000.0f);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 8 && argc != 9) {
        std::fprintf(stderr, "usage: vot_probe PREV CUR X Y W H lk|ccsk [CLASS]\n");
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
