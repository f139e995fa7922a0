// Appearance descriptors the tracker computes for detections that ask for them: a 144-bin luma
// and chroma histogram, or a 512-bin colour histogram of the colour image.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "mot_numeric.h"
#include "mot_steps.h"

namespace {

// Both histogram functions zero their output, clip the box to the frame, count pixels and scale
// the counts by the clipped area, so a box outside the frame yields all zeros. The luma and chroma
// version passes over the box twice, because its bins are spread over the value range found in the
// first pass, and then smooths each third. The colour version counts fixed bins in one pass.
// Smoothing and scaling work in place on the output array.
constexpr int kBins = 48;

// The box clipped to the frame; false when nothing is left.
bool clip_to_frame(const MOT_BOX& b, int32_t width, int32_t height, MOT_BOX* out)
{
    // The sums are 64-bit so that x + width cannot overflow for extreme boxes. A box with x -10
    // and width 30 is cut to x 0 and width 20.
    const int64_t x0 = std::max<int64_t>(b.x, 0), y0 = std::max<int64_t>(b.y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{b.x} + b.width, width);
    const int64_t y1 = std::min<int64_t>(int64_t{b.y} + b.height, height);
    if (x1 <= x0 || y1 <= y0)
        return false;
    *out = MOT_BOX{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
                   static_cast<int32_t>(y1 - y0)};
    return true;
}

// Reads the chroma samples of pixel (row, col) for both image kinds.
struct ChromaReader {
    const uint8_t* u;
    const uint8_t* v;
    int32_t width;
    bool interleaved;
    void at(int32_t row, int32_t col, int32_t* uOut, int32_t* vOut) const
    {
        if (interleaved) {
            // Interleaved chroma holds U and V in one plane with rows of width bytes, so v is not
            // read in this branch.
            const uint8_t* rowPtr = u + static_cast<size_t>(row >> 1) * width;
            // Columns 4 and 5 share the pair that starts at 4. With an odd width the last pair has
            // no second byte inside the row, so the V index is held at width - 1.
            const int32_t ui = col & ~1;
            *uOut = rowPtr[ui];
            *vOut = rowPtr[std::min(ui + 1, width - 1)];
            return;
        }
        // Planar chroma rows are rounded up: a width of 5 has 3 samples per row.
        const size_t index = static_cast<size_t>(row >> 1) * ((width + 1) / 2) + (col >> 1);
        *uOut = u[index];
        *vOut = v[index];
    }
};

int bin_of(int32_t value, int32_t lo, int32_t hi)
{
    // With lo 100 and hi 147 the span is 48, so 100 falls in bin 0 and 147 in bin 47. When lo
    // equals hi the divisor is 1 and every value falls in bin 0.
    const float f =
        (static_cast<float>(value) + 1e-5f - static_cast<float>(lo)) * kBins / static_cast<float>(hi + 1 - lo);
    return std::clamp(mot::to_i32(f), 0, kBins - 1);
}

} // namespace

// Smooths in place with weights 1/4, 1/2, 1/4 and treats the histogram as a ring, so the total is
// kept: {4, 0, 0, 0} becomes {2, 1, 0, 1}.
extern "C" void MOT_smooth_hist(float* hist, int32_t n)
{
    if (hist == nullptr || n <= 0)
        return;
    // The first bin is overwritten before the last one needs it, and left carries the unsmoothed
    // neighbour for the same reason.
    const float first = hist[0];
    float left = hist[n - 1];
    for (int32_t i = 0; i < n; ++i) {
        const float self = hist[i];
        const float right = i + 1 < n ? hist[i + 1] : first;
        hist[i] = 0.25f * left + 0.5f * self + 0.25f * right;
        left = self;
    }
}

extern "C" void MOT_mul(const float* in, float* out, int32_t n, float k)
{
    for (int32_t i = 0; i < n; ++i)
        out[i] = in[i] * k;
}

extern "C" void MOT_luma_chroma_hist(const VCA_MOT_HANDLE* handle, const MOT_BOX* box, float* out)
{
    std::memset(out, 0, sizeof(float) * 3 * kBins);
    MOT_BOX b{};
    const int32_t width = handle->width;
    if (!clip_to_frame(*box, width, handle->height, &b))
        return;
    const uint8_t* luma = handle->planes[0];
    const ChromaReader chroma{handle->planes[1], handle->planes[2], width, handle->img.kind == 1};
    // The minima start at the top of the byte range and the maxima at the bottom, so the first
    // pixel sets both.
    int32_t minY = 255, maxY = 0, minU = 255, maxU = 0, minV = 255, maxV = 0;
    for (int32_t r = b.y; r < b.y + b.height; ++r) {
        for (int32_t c = b.x; c < b.x + b.width; ++c) {
            const int32_t y = luma[static_cast<size_t>(r) * width + c];
            int32_t u = 0, v = 0;
            chroma.at(r, c, &u, &v);
            minY = std::min(minY, y), maxY = std::max(maxY, y);
            minU = std::min(minU, u), maxU = std::max(maxU, u);
            minV = std::min(minV, v), maxV = std::max(maxV, v);
        }
    }
    for (int32_t r = b.y; r < b.y + b.height; ++r) {
        for (int32_t c = b.x; c < b.x + b.width; ++c) {
            int32_t u = 0, v = 0;
            chroma.at(r, c, &u, &v);
            out[bin_of(luma[static_cast<size_t>(r) * width + c], minY, maxY)] += 1.0f;
            // One chroma sample serves a 2 x 2 block of pixels, so each visit adds a quarter.
            out[kBins + bin_of(u, minU, maxU)] += 0.25f;
            out[2 * kBins + bin_of(v, minV, maxV)] += 0.25f;
        }
    }
    for (int part = 0; part < 3; ++part)
        MOT_smooth_hist(out + part * kBins, kBins);
    const int32_t area = b.width * b.height;
    MOT_mul(out, out, kBins, 1.0f / (static_cast<float>(area) + 1e-8f));
    MOT_mul(out + kBins, out + kBins, 2 * kBins, 1.0f / (static_cast<float>(area / 4) + 1e-8f));
    // For a 10 x 10 box the luma counts sum to 100 and each chroma third to 25. The scaling above
    // brings each to about one, and this step brings all 144 bins together to about one.
    MOT_mul(out, out, 3 * kBins, 1.0f / 3.0f);
}

extern "C" void MOT_colour_hist(const VCA_MOT_HANDLE* handle, const MOT_BOX* box, float* out)
{
    std::memset(out, 0, sizeof(float) * VCA_MOT_DESCRIPTOR_FLOATS);
    MOT_BOX b{};
    const uint8_t* colour = handle->img.colour;
    if (colour == nullptr || !clip_to_frame(*box, handle->width, handle->height, &b))
        return;
    for (int32_t r = b.y; r < b.y + b.height; ++r) {
        const uint8_t* px = colour + (static_cast<size_t>(r) * handle->width + b.x) * 3;
        // The top three bits of each byte give 8 x 8 x 8 bins. Bytes 255, 64, 32 give 7, 2 and 1,
        // so the index is 1 * 64 + 2 * 8 + 7 = 87.
        for (int32_t c = 0; c < b.width; ++c, px += 3)
            out[(px[2] >> 5) * 64 + (px[1] >> 5) * 8 + (px[0] >> 5)] += 1.0f;
    }
    // The area is at least one here, since clip_to_frame refused empty boxes.
    MOT_mul(out, out, VCA_MOT_DESCRIPTOR_FLOATS, 1.0f / static_cast<float>(b.width * b.height));
}
