// Colour-histogram appearance models of the tracker toolkit: the histogram of a rectangle of a
// YUV 4:2:0 frame, and the histogram of a bilinearly sampled grid around a target's centre.
// Both bin each channel between its own minimum and maximum, smooth the bins circularly with
// (0.25, 0.5, 0.25) and scale the three channels to one third each.
#include <array>
#include <cstring>

#include "hms_trkcof.h"
#include "hms_trkcof_internal.h"

namespace {

using Grid = std::array<float, HMS_TRKCOF_MAX_GRID * HMS_TRKCOF_MAX_GRID>;

// The upper limit matches the fixed copy array in smooth, and the lower one keeps the modulo there
// from dividing by zero. Run this check before any config->bins is used as a size.
bool bins_ok(const HMS_TRKCOF_CONFIG* config)
{
    return config != nullptr && config->bins >= 1 && config->bins <= HMS_TRKCOF_MAX_BINS;
}

// The bin of value between lo and hi: int(B / (hi + 1 - lo) x (value + 1e-5 - lo)).
int bin_of(float value, float lo, float hi, int bins)
{
    // The added 1 keeps the divisor at 1 or more even when all values are equal. With lo 10, hi 19
    // and 5 bins the scale is 0.5, so 10 goes to bin 0 and 19 to int(4.5), bin 4.
    const float scale = static_cast<float>(bins) / (hi + 1.0f - lo);
    const int bin = static_cast<int>(scale * (value + 1e-5f - lo));
    // An index past the end would count into the next channel's part of the histogram, so rounding
    // at the edges is cut off here.
    return std::clamp(bin, 0, bins - 1);
}

// Circular (0.25, 0.5, 0.25) smoothing of one channel, in place.
void smooth(float* h, int bins)
{
    float copy[HMS_TRKCOF_MAX_BINS];
    // Neighbours must be read unsmoothed, hence the copy. Four bins {4, 0, 0, 0} become {2, 1, 0,
    // 1}: the sum is kept, and a single bin keeps its value.
    std::memcpy(copy, h, sizeof(float) * static_cast<size_t>(bins));
    for (int i = 0; i < bins; ++i) {
        // Adding bins before the modulo keeps the index from going negative at i = 0.
        const float left = copy[(i + bins - 1) % bins];
        const float right = copy[(i + 1) % bins];
        h[i] = 0.25f * left + 0.5f * copy[i] + 0.25f * right;
    }
}

// Plane k of a frame as a sampled picture: luma, or chroma at half resolution.
struct Plane {
    const uint8_t* data;
    int width;
    int height;
    int step;
    float scale; // luma coordinates to this plane's
};

Plane plane_of(const HMS_TRKCOF_PLANES& p, int k)
{
    if (k == 0) {
        return {p.y, p.width, p.height, p.step, 1.0f};
    }
    // Halving rounds down, and the minimum frame size of 2 that trkcof::readable demands leaves at
    // least one chroma row and column.
    return {k == 1 ? p.u : p.v, p.width / 2, p.height / 2, trkcof::chroma_step(p), 0.5f};
}

// v kept inside [0, top]; a NaN coordinate (from a NaN rectangle) reads the first pixel.
float clamp_coordinate(float v, int top)
{
    return v > 0.0f ? std::min(v, static_cast<float>(top)) : 0.0f;
}

float bilinear(const Plane& p, float gx, float gy)
{
    // Scaling comes before clamping, so the limit is in this plane's own pixels. A luma x of 101
    // reads chroma at 50.5, halfway between columns 50 and 51.
    const float x = clamp_coordinate(gx * p.scale, p.width - 1);
    const float y = clamp_coordinate(gy * p.scale, p.height - 1);
    const int x0 = static_cast<int>(x);
    const int y0 = static_cast<int>(y);
    // In the last column or row the second neighbour is the pixel itself, so nothing past the
    // plane's edge is read.
    const int x1 = std::min(x0 + 1, p.width - 1);
    const int y1 = std::min(y0 + 1, p.height - 1);
    const float fx = x - static_cast<float>(x0);
    const float fy = y - static_cast<float>(y0);
    const uint8_t* r0 = p.data + static_cast<size_t>(y0) * p.step;
    const uint8_t* r1 = p.data + static_cast<size_t>(y1) * p.step;
    const float top = (1.0f - fx) * r0[x0] + fx * r0[x1];
    const float bottom = (1.0f - fx) * r1[x0] + fx * r1[x1];
    return (1.0f - fy) * top + fy * bottom;
}

void grid_histogram(const HMS_TRKCOF_PLANES& planes, const HMS_TRKCOF_RECT& r, const HMS_TRKCOF_CONFIG& config,
                    float* hist)
{
    const int R = config.gridR;
    const int C = config.gridC;
    const int B = config.bins;
    const int n = R * C;
    // These arrays have a fixed size, so gridR and gridC must already be within
    // HMS_TRKCOF_MAX_GRID; HMS_Trkcof_gen_app checks this before calling.
    Grid grids[3];
    for (int k = 0; k < 3; ++k) {
        const Plane plane = plane_of(planes, k);
        for (int i = 1; i <= C; ++i) {
            // The offsets are not symmetric for an even C. With C = 4, cy = 101 and h = 40 the
            // rows lie at 90, 100, 110 and 120.
            const float gy = r.cy - 1.0f + static_cast<float>(i - C / 2) * r.h / static_cast<float>(C);
            for (int j = 1; j <= R; ++j) {
                const float gx = r.cx - 1.0f + static_cast<float>(j - R / 2) * r.w / static_cast<float>(C);
                grids[k][static_cast<size_t>((i - 1) * R + (j - 1))] = bilinear(plane, gx, gy);
            }
        }
    }
    float maxima[3], factors[3], minima[3];
    HMS_Trkcof_max_3channels(grids[0].data(), grids[1].data(), grids[2].data(), R, C, maxima);
    for (int k = 0; k < 3; ++k) {
        // A black grid has no maximum to scale by: it stays 0 and falls into the first bin.
        factors[k] = maxima[k] > 0.0f ? static_cast<float>(B) / maxima[k] : 0.0f;
    }
    HMS_Trkcof_mul_and_min_3channels(grids[0].data(), grids[1].data(), grids[2].data(), factors, R, C, minima);
    std::fill(hist, hist + 3 * B, 0.0f);
    for (int k = 0; k < 3; ++k) {
        // Minimum and maximum must describe the same values that are binned below, so this is read
        // after the scaling call.
        const float top = HMS_Trkcof_max(grids[k].data(), R, C);
        float* h = hist + k * B;
        for (int g = 0; g < n; ++g) {
            h[bin_of(grids[k][static_cast<size_t>(g)], minima[k], top, B)] += 1.0f;
        }
        smooth(h, B);
        for (int b = 0; b < B; ++b) {
            // The n samples add 1 each and smoothing keeps their sum, so each channel ends at one
            // third and the whole histogram at 1, apart from rounding.
            h[b] = h[b] / static_cast<float>(n) / 3.0f;
        }
    }
}

} // namespace

extern "C" {

// Two passes over the same pixels: the first finds each channel's range, the second bins against
// it. hist must hold 3 x bins floats, laid out Y, U, V.
int32_t _HMS_Trkcof_generate_hist(const HMS_TRKCOF_PLANES* planes, const HMS_TRKCOF_RECT* rect, float* hist,
                                  const HMS_TRKCOF_CONFIG* config)
{
    if (!trkcof::readable(planes) || rect == nullptr || hist == nullptr || !bins_ok(config)) {
        return -1;
    }
    const int B = config->bins;
    // Cleared before the empty test, so a rectangle with no pixel in the frame returns 0 with an
    // all-zero histogram instead of old contents.
    std::fill(hist, hist + 3 * B, 0.0f);
    const trkcof::Span xs = trkcof::pixel_span(rect->cx, rect->w, planes->width);
    const trkcof::Span ys = trkcof::pixel_span(rect->cy, rect->h, planes->height);
    if (xs.length() <= 0 || ys.length() <= 0) {
        return 0;
    }
    const int cstep = trkcof::chroma_step(*planes);
    // Walks luma pixels and hands over the chroma sample that covers each one, so a chroma sample
    // is visited up to four times.
    auto for_each_pixel = [&](auto&& visit) {
        for (int y = ys.lo; y < ys.hi; ++y) {
            const uint8_t* yr = planes->y + static_cast<size_t>(y) * planes->step;
            const uint8_t* ur = planes->u + static_cast<size_t>(y / 2) * cstep;
            const uint8_t* vr = planes->v + static_cast<size_t>(y / 2) * cstep;
            for (int x = xs.lo; x < xs.hi; ++x) {
                visit(yr[x], ur[x / 2], vr[x / 2]);
            }
        }
    };
    // The range starts inverted, so the first pixel sets both ends.
    uint8_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for_each_pixel([&](uint8_t Y, uint8_t U, uint8_t V) {
        const uint8_t px[3] = {Y, U, V};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], px[k]);
            hi[k] = std::max(hi[k], px[k]);
        }
    });
    for_each_pixel([&](uint8_t Y, uint8_t U, uint8_t V) {
        const uint8_t px[3] = {Y, U, V};
        // A quarter per visit makes the four luma pixels of a 2 x 2 block count their shared
        // chroma sample once.
        const float weight[3] = {1.0f, 0.25f, 0.25f};
        for (int k = 0; k < 3; ++k) {
            hist[k * B + bin_of(px[k], lo[k], hi[k], B)] += weight[k];
        }
    });
    // This is the area of the whole rectangle, not of the pixels visited. A 10 x 10 rectangle with
    // half its pixels outside the frame gives a luma sum of 50 / 100 / 3, about 0.167.
    const float area = rect->w * rect->h;
    const float divisor[3] = {area + 1e-8f, static_cast<float>(static_cast<int>(area / 4.0f)) + 1e-8f,
                              static_cast<float>(static_cast<int>(area / 4.0f)) + 1e-8f};
    for (int k = 0; k < 3; ++k) {
        float* h = hist + k * B;
        smooth(h, B);
        for (int b = 0; b < B; ++b) {
            h[b] = h[b] / divisor[k] * (1.0f / 3.0f);
        }
    }
    return 0;
}

// Histograms are stored one after another, 3 x bins floats per rectangle. The first failure ends
// the loop and leaves the earlier histograms written. The planes are checked per rectangle, so a
// count of 0 succeeds without looking at them.
int32_t HMS_Trkcof_appearance_model_generation(const HMS_TRKCOF_PLANES* planes, int32_t count,
                                               const HMS_TRKCOF_RECT* rects, float* hists,
                                               const HMS_TRKCOF_CONFIG* config)
{
    if (count < 0 || (count > 0 && (rects == nullptr || hists == nullptr)) || !bins_ok(config)) {
        return -1;
    }
    for (int32_t i = 0; i < count; ++i) {
        const int32_t rc = _HMS_Trkcof_generate_hist(planes, rects + i, hists + 3 * config->bins * i, config);
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

int32_t HMS_Trkcof_gen_app(const HMS_TRKCOF_PLANES* planes, const HMS_TRKCOF_APP_PARAM* params)
{
    if (!trkcof::readable(planes) || params == nullptr || !bins_ok(params->config) || params->count < 0 ||
        (params->count > 0 && (params->rects == nullptr || params->hists == nullptr))) {
        return -1;
    }
    const HMS_TRKCOF_CONFIG& config = *params->config;
    // Bounds the grid for the fixed arrays in grid_histogram and keeps its divisions by gridC and
    // by the cell count away from zero.
    if (config.gridR < 1 || config.gridR > HMS_TRKCOF_MAX_GRID || config.gridC < 1 ||
        config.gridC > HMS_TRKCOF_MAX_GRID) {
        return -1;
    }
    for (int32_t i = 0; i < params->count; ++i) {
        grid_histogram(*planes, params->rects[i], config, params->hists + 3 * config.bins * i);
    }
    return 0;
}

} // extern "C"
