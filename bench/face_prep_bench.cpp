// Times the face kit's image preparation (on demand, not a test): the crop-and-resize of a
// whole 960 x 544 grey picture into a 480 x 272 network input, and a 112 x 112 clamped-border
// warp of a face of that picture. Prints one line per case: name, seconds per call.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dfr_kit.h"

namespace {

template <typename F>
double secondsPerCall(int repeats, F&& f)
{
    f(); // warm
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i)
        f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / repeats;
}

} // namespace

int main(int argc, char** argv)
{
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 50;
    constexpr uint32_t W = 960, H = 544;
    std::vector<uint8_t> pixels(W * H);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
            pixels[y * W + x] = static_cast<uint8_t>((x * 7 + y * 3) ^ (x >> 3)); // as the script's picture
    DFR_IMAGE image{};
    image.format = DFR_IMAGE_FORMAT_PLANE;
    image.width = image.pitch = W;
    image.height = H;
    image.size = W * H;
    image.plane[3] = pixels.data();

    std::vector<uint8_t> input(480 * 272);
    DFR_NET_INPUT out{0, 480, 272, 480, 1, 480 * 272, input.data()};
    const float rect[1][4] = {{0, 0, 1, 1}};
    const double crop = secondsPerCall(repeats, [&] { VEZFR_Image_CropResize(nullptr, &image, rect, 0, 1, &out); });

    // A face of about 200 pixels, turned by 0.2 rad, onto 112 x 112.
    const float m[6] = {0.5488f, 0.1112f, -0.1112f, 0.5488f, -230.0f, -70.0f};
    std::vector<uint8_t> face(112 * 112);
    const double warp = secondsPerCall(
        repeats * 10, [&] { VEZFR_Affine_AffineTransImage1(m, W, H, W, pixels.data(), 112, 112, 112, face.data()); });
    std::printf("crop_resize %.9f\nwarp112 %.9f\n", crop, warp);
    return 0;
}
