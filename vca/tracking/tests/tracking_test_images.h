// Test helpers of the single-object trackers: PGM/PPM pictures and grey pyramids (both builds
// of the trackers use them; tracking_lk_image.h makes the scene build's image record).
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vez::test {

struct Picture {
    int width = 0, height = 0, channels = 0; // 1 grey, 3 colour (stored blue, green, red)
    std::vector<uint8_t> pixels;
};

// Reads a binary PGM (P5) or PPM (P6, converted to blue-green-red) of 8-bit samples; an empty
// picture when the file is missing, truncated or of another kind.
inline Picture read_pnm(const std::string& path)
{
    Picture p;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    if (!(in >> magic) || (magic != "P5" && magic != "P6"))
        return p;
    auto next_number = [&in](int& v) {
        for (;;) {
            in >> std::ws;
            if (in.peek() == '#') {
                std::string skip;
                std::getline(in, skip);
                continue;
            }
            return bool(in >> v);
        }
    };
    if (!next_number(p.width) || !next_number(p.height) || !next_number(maxval) || maxval != 255 || p.width <= 0 ||
        p.height <= 0 || p.width > 8192 || p.height > 8192)
        return {};
    in.get();
    p.channels = magic == "P5" ? 1 : 3;
    p.pixels.resize(size_t(p.width) * p.height * p.channels);
    if (!in.read(reinterpret_cast<char*>(p.pixels.data()), std::streamsize(p.pixels.size())))
        return {};
    if (p.channels == 3)
        for (size_t i = 0; i < p.pixels.size(); i += 3)
            std::swap(p.pixels[i], p.pixels[i + 2]);
    return p;
}

inline std::vector<uint8_t> grey_of(const Picture& p)
{
    if (p.channels == 1)
        return p.pixels;
    std::vector<uint8_t> g(size_t(p.width) * p.height);
    for (size_t i = 0; i < g.size(); ++i) {
        const uint8_t* c = &p.pixels[3 * i];
        g[i] = uint8_t((29 * c[0] + 150 * c[1] + 77 * c[2] + 128) >> 8);
    }
    return g;
}

// A grey pyramid of up to five levels; level k exists while both frame sides reach 60 x 2^(k-1).
struct LevelSize {
    int width, height;
};

struct Pyramid {
    std::array<std::vector<uint8_t>, 5> level;
    std::array<LevelSize, 5> size{};
};

inline Pyramid build_pyramid(const std::vector<uint8_t>& grey, int width, int height)
{
    Pyramid pyr;
    pyr.level[0] = grey;
    pyr.size[0] = {width, height};
    for (int k = 1; k < 5; ++k) {
        const int need = 60 << (k - 1);
        if (width < need || height < need)
            break;
        const LevelSize up = pyr.size[k - 1];
        const int w = up.width / 2, h = up.height / 2;
        const std::vector<uint8_t>& src = pyr.level[k - 1];
        std::vector<uint8_t> dst(size_t(w) * h);
        auto at = [&](int x, int y) {
            x = x < 0 ? 0 : (x >= up.width ? up.width - 1 : x);
            y = y < 0 ? 0 : (y >= up.height ? up.height - 1 : y);
            return int(src[size_t(y) * up.width + x]);
        };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int sum = 0;
                const int wgt[3] = {1, 2, 1};
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i)
                        sum += wgt[j + 1] * wgt[i + 1] * at(2 * x + i, 2 * y + j);
                dst[size_t(y) * w + x] = uint8_t((sum + 8) >> 4);
            }
        pyr.level[k] = std::move(dst);
        pyr.size[k] = {w, h};
    }
    return pyr;
}

} // namespace vez::test
