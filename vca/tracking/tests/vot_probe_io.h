// The command-line side both tracker probes share (vot_probe for the scene build,
// face_vot_probe for the face build): argument reading, the two memory entries of a tracker's
// table, and the JSON lines they print.
#ifndef VOT_PROBE_IO_H
#define VOT_PROBE_IO_H

#include <cstdio>
#include <cstdlib>
#include <memory>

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

} // namespace vez::test::probe

#endif
