// What both tracker probes share (vot_probe for the scene build, face_vot_probe for the face
// build): the command line, the pictures, a tracker's memory, and the JSON lines they print. A
// probe gives only its two runs, each with its build's tracker interface.
//   PROBE PREV.pgm|ppm CUR.pgm|ppm X Y W H lk|ccsk [CLASS]
// prints {"ok":0|1,"dx":..,"dy":..,"scale":..,"score":..} (pixels; score 0..1), or
// {"ok":0,"error":"..."} with exit status 2 for unusable input.
#ifndef VOT_PROBE_IO_H
#define VOT_PROBE_IO_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tracking_test_images.h"

namespace vez::test::probe {

struct Free {
    void operator()(void* p) const { std::free(p); }
};
using Block = std::unique_ptr<void, Free>;

// Prints the error line; the probe exits with the status returned.
inline int fail(const char* why)
{
    std::printf("{\"ok\":0,\"error\":\"%s\"}\n", why);
    return 2;
}

inline bool parse_int(const char* s, int& out)
{
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (end == s || *end != '\0' || v < -100000 || v > 100000)
        return false;
    out = int(v);
    return true;
}

// Entries 0 and 1 of a tracker's memory table, 128-byte aligned.
template <typename Tab>
struct Memory {
    Tab tab{};
    Block e0, e1;
    bool allocate()
    {
        e0.reset(std::aligned_alloc(128, (tab.entry[0].size + 127) / 128 * 128));
        e1.reset(std::aligned_alloc(128, (tab.entry[1].size + 127) / 128 * 128));
        tab.entry[0].base = e0.get();
        tab.entry[1].base = e1.get();
        return e0 && e1;
    }
};

inline void print(int ok, float dx, float dy, float scale, float score)
{
    std::printf("{\"ok\":%d,\"dx\":%.3f,\"dy\":%.3f,\"scale\":%.4f,\"score\":%.4f}\n", ok, dx, dy, scale, score);
}

// Sizes a tracker's memory table, allocates it and creates the tracker in it (both entry points
// take an int parameter and answer 1 on success).
template <typename Tab, typename GetMemSize, typename Create, typename Handle>
bool create(Memory<Tab>& m, GetMemSize getMemSize, Create create, Handle* handle)
{
    int param = 0;
    return getMemSize(&param, &m.tab) == 1 && m.allocate() && create(&param, &m.tab, handle) == 1;
}

// The box in pixels of the first picture, and as fractions of it.
struct Box {
    int x, y, w, h;
    float fx, fy, fw, fh;
};

// A run's answer: an error text, or whether the box was modelled and how it moved (dx, dy in
// pixels; when not tracked, no motion).
struct Outcome {
    const char* error = nullptr;
    bool modelled = false;
    int ok = 0;
    float dx = 0, dy = 0, scale = 1, score = 0;
};

inline Outcome failed(const char* why)
{
    return Outcome{why};
}

inline Outcome moved(bool ok, float dx, float dy, float scale, float score)
{
    return Outcome{nullptr, true, ok ? 1 : 0, ok ? dx : 0.0f, ok ? dy : 0.0f, ok ? scale : 1.0f, score};
}

// Three colour samples a pixel (a grey picture's value thrice).
inline std::vector<uint8_t> colour_of(const Picture& p)
{
    if (p.channels == 3)
        return p.pixels;
    std::vector<uint8_t> c(p.pixels.size() * 3);
    for (size_t i = 0; i < p.pixels.size(); ++i)
        c[3 * i] = c[3 * i + 1] = c[3 * i + 2] = p.pixels[i];
    return c;
}

using Run = Outcome (*)(const Picture& prev, const Picture& cur, const Box& box, int classCode);

// The probe's whole command: reads the arguments and pictures, runs the tracker named and prints
// its line; the exit status.
inline int run_probe(int argc, char** argv, const char* name, Run lk, Run ccsk)
{
    if (argc != 8 && argc != 9) {
        std::fprintf(stderr, "usage: %s PREV CUR X Y W H lk|ccsk [CLASS]\n", name);
        return fail("usage");
    }
    const Picture a = read_pnm(argv[1]), b = read_pnm(argv[2]);
    if (a.width == 0 || b.width == 0)
        return fail("unreadable picture");
    if (a.width != b.width || a.height != b.height)
        return fail("pictures differ in size");
    Box box{};
    int classCode = 32;
    if (!parse_int(argv[3], box.x) || !parse_int(argv[4], box.y) || !parse_int(argv[5], box.w) ||
        !parse_int(argv[6], box.h) || (argc == 9 && !parse_int(argv[8], classCode)))
        return fail("bad number");
    box.fx = float(box.x) / float(a.width);
    box.fy = float(box.y) / float(a.height);
    box.fw = float(box.w) / float(a.width);
    box.fh = float(box.h) / float(a.height);
    const Run run = std::strcmp(argv[7], "lk") == 0 ? lk : std::strcmp(argv[7], "ccsk") == 0 ? ccsk : nullptr;
    if (run == nullptr)
        return fail("unknown tracker");
    const Outcome o = run(a, b, box, classCode);
    if (o.error != nullptr)
        return fail(o.error);
    if (!o.modelled)
        print(0, 0, 0, 1, 0);
    else
        print(o.ok, o.dx, o.dy, o.scale, o.score);
    return 0;
}

} // namespace vez::test::probe

#endif
