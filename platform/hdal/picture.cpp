/*
 * Maps pictures from physical plane addresses and resamples a crop of one into a window of
 * another. map_picture resolves the format in kFormats and fills a Picture with virtual plane
 * pointers and line offsets. scale_picture then handles one destination plane at a time: a
 * PlaneScaler precomputes the taps into each source plane, and its run blends four samples per
 * value. Callers check both rectangles with rect_inside first, because the scaling code divides by
 * the window size and does no bounds checks itself.
 */
#include "picture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "plt_emu.h"

namespace hdal_emu {

namespace {

using C = Component;

constexpr PlaneLayout kLuma{1, 1, 1, {C::Y}};
// Unlisted planes and components are zero-filled, which leaves subX at 0 and the component at Y.
// Loops must therefore stop at planeCount and channels; calling columns() on an unused plane would
// divide by zero.
constexpr std::array<FormatLayout, 6> kFormats = {{
    {HD_VIDEO_PXLFMT_YUV420, true, 2, {kLuma, PlaneLayout{2, 2, 2, {C::U, C::V}}}},
    {HD_VIDEO_PXLFMT_YUV422, true, 2, {kLuma, PlaneLayout{2, 1, 2, {C::U, C::V}}}},
    {HD_VIDEO_PXLFMT_YUV422_PLANAR, true, 3, {kLuma, PlaneLayout{2, 1, 1, {C::U}}, PlaneLayout{2, 1, 1, {C::V}}}},
    {HD_VIDEO_PXLFMT_RGB888_PLANAR,
     false,
     3,
     {PlaneLayout{1, 1, 1, {C::R}}, PlaneLayout{1, 1, 1, {C::G}}, PlaneLayout{1, 1, 1, {C::B}}}},
    {HD_VIDEO_PXLFMT_BGR888_PLANAR,
     false,
     3,
     {PlaneLayout{1, 1, 1, {C::B}}, PlaneLayout{1, 1, 1, {C::G}}, PlaneLayout{1, 1, 1, {C::R}}}},
    // 0xAARRGGBB words in little-endian order.
    {HD_VIDEO_PXLFMT_ARGB8888, false, 1, {PlaneLayout{1, 1, 4, {C::B, C::G, C::R, C::A}}}},
}};

// Where to read one source sample along one axis: two neighbours and the weight (0..256)
// of the second.
struct Tap {
    uint32_t first;
    uint32_t second;
    uint32_t weight;
};

// Taps of the destination samples [start, start + count) of a plane with subsampling
// dstSub, whose window begins at windowStart and spans windowLen picture pixels, taken from
// the crop [cropStart, cropStart + cropLen) of a source plane with subsampling srcSub.
std::vector<Tap> build_taps(uint32_t start, uint32_t count, uint32_t dstSub, uint32_t windowStart, uint32_t windowLen,
                            uint32_t cropStart, uint32_t cropLen, uint32_t srcSub)
{
    const double scale = static_cast<double>(cropLen) / windowLen;
    // low and high are the first and last source samples that touch the crop, rounded outwards. A
    // crop of 4 pixels from 5 with srcSub 2 gives samples 2 to 4. An empty crop at 0 would wrap
    // high.
    const double low = static_cast<double>(cropStart / srcSub);
    const double high = static_cast<double>((cropStart + cropLen + srcSub - 1) / srcSub - 1);
    std::vector<Tap> taps(count);
    for (uint32_t i = 0; i < count; ++i) {
        const double centre = (start + i + 0.5) * dstSub - windowStart; // in window pixels
        const double sourcePixel = cropStart + centre * scale;
        // Subtracting 0.5 turns a position into a sample index, as sample n has its centre at n +
        // 0.5. Shrinking 8 pixels to 4, i = 0 has centre 0.5, source pixel 1.0 and u = 0.5, so
        // samples 0 and 1 get weight 128 each.
        const double u = std::clamp(sourcePixel / srcSub - 0.5, low, high);
        const auto first = static_cast<uint32_t>(u);
        // At the last sample u equals high, and first + 1 would read beyond the crop.
        const auto second = std::min(first + 1, static_cast<uint32_t>(high));
        taps[i] = {first, second, static_cast<uint32_t>(std::lround((u - first) * 256.0))};
    }
    return taps;
}

struct Source {
    uint32_t plane;
    uint32_t channel;
};

// Leaves out untouched when the format lacks the component, so callers pass in zeroed sources.
bool locate(const FormatLayout& format, Component component, Source& out)
{
    for (uint32_t p = 0; p < format.planeCount; ++p) {
        for (uint32_t c = 0; c < format.planes[p].channels; ++c) {
            if (format.planes[p].components[c] == component) {
                out = {p, c};
                return true;
            }
        }
    }
    return false;
}

// Rounds before clamping, since conversions can leave the byte range: pure blue gives U = 255.5,
// which rounds to 256 and is stored as 255.
uint8_t clamp_byte(double value)
{
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// BT.601 full range (the JPEG equations).
std::array<uint8_t, 3> yuv_to_rgb(const std::array<uint8_t, 3>& yuv)
{
    const double y = yuv[0];
    const double u = yuv[1] - 128.0;
    const double v = yuv[2] - 128.0;
    return {clamp_byte(y + 1.402 * v), clamp_byte(y - 0.344136 * u - 0.714136 * v), clamp_byte(y + 1.772 * u)};
}

std::array<uint8_t, 3> rgb_to_yuv(const std::array<uint8_t, 3>& rgb)
{
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    return {clamp_byte(0.299 * r + 0.587 * g + 0.114 * b), clamp_byte(-0.168736 * r - 0.331264 * g + 0.5 * b + 128.0),
            clamp_byte(0.5 * r - 0.418688 * g - 0.081312 * b + 128.0)};
}

// One destination plane: where each of its channels comes from, and the taps into every
// source plane.
class PlaneScaler {
public:
    PlaneScaler(const Picture& src, const Rect& crop, const PlaneLayout& dstPlane, const Rect& window)
        : src_(src), dstPlane_(dstPlane)
    {
        // Partly covered subsampled positions count as covered: start rounds down, end rounds up.
        // With subX 2, a window of 4 pixels from x = 3 gives startCol_ 1 and cols_ 3.
        startCol_ = window.x / dstPlane.subX;
        startRow_ = window.y / dstPlane.subY;
        cols_ = (window.x + window.w + dstPlane.subX - 1) / dstPlane.subX - startCol_;
        rows_ = (window.y + window.h + dstPlane.subY - 1) / dstPlane.subY - startRow_;
        // Source planes can differ in subsampling, so each needs its own taps for the same
        // destination positions.
        for (uint32_t q = 0; q < src.format->planeCount; ++q) {
            const PlaneLayout& sp = src.format->planes[q];
            xTaps_[q] = build_taps(startCol_, cols_, dstPlane.subX, window.x, window.w, crop.x, crop.w, sp.subX);
            yTaps_[q] = build_taps(startRow_, rows_, dstPlane.subY, window.y, window.h, crop.y, crop.h, sp.subY);
        }
    }

    void run(const Picture& dst, uint32_t dstPlaneIndex, bool convert)
    {
        // The order must match what yuv_to_rgb and rgb_to_yuv take and return, as samples are
        // passed by index.
        const std::array<Component, 3> srcKind =
            src_.format->yuv ? std::array{C::Y, C::U, C::V} : std::array{C::R, C::G, C::B};
        const std::array<Component, 3> dstKind =
            src_.format->yuv ? std::array{C::R, C::G, C::B} : std::array{C::Y, C::U, C::V};
        std::array<Source, 3> kindSources{};
        for (size_t i = 0; i < 3; ++i)
            locate(*src_.format, srcKind[i], kindSources[i]);
        std::array<Source, 4> channelSources{};
        std::array<size_t, 4> convertedIndex{};
        for (uint32_t k = 0; k < dstPlane_.channels; ++k) {
            const Component component = dstPlane_.components[k];
            locate(*src_.format, component, channelSources[k]);
            const auto at = std::find(dstKind.begin(), dstKind.end(), component);
            // Without conversion, and for alpha, nothing is found and the index is 3, past the end
            // of converted; the loop below never uses it in those cases.
            convertedIndex[k] = static_cast<size_t>(at - dstKind.begin());
        }

        uint8_t* planeBase = dst.planes[dstPlaneIndex];
        const uint32_t loff = dst.lineOffset[dstPlaneIndex];
        for (uint32_t r = 0; r < rows_; ++r) {
            uint8_t* out = planeBase + size_t{startRow_ + r} * loff + size_t{startCol_} * dstPlane_.channels;
            for (uint32_t c = 0; c < cols_; ++c) {
                std::array<uint8_t, 3> converted{};
                if (convert) {
                    std::array<uint8_t, 3> original{};
                    for (size_t i = 0; i < 3; ++i)
                        original[i] = sample(kindSources[i], r, c);
                    converted = src_.format->yuv ? yuv_to_rgb(original) : rgb_to_yuv(original);
                }
                for (uint32_t k = 0; k < dstPlane_.channels; ++k) {
                    const Component component = dstPlane_.components[k];
                    // Alpha is written as opaque, even when the source has an alpha channel of its
                    // own.
                    uint8_t value = 255;
                    if (component != C::A)
                        value = convert ? converted[convertedIndex[k]] : sample(channelSources[k], r, c);
                    *out++ = value;
                }
            }
        }
    }

private:
    uint8_t sample(const Source& from, uint32_t row, uint32_t col) const
    {
        const Tap& ty = yTaps_[from.plane][row];
        const Tap& tx = xTaps_[from.plane][col];
        const uint32_t channels = src_.format->planes[from.plane].channels;
        const uint8_t* base = src_.planes[from.plane];
        const uint32_t loff = src_.lineOffset[from.plane];
        const uint8_t* top = base + size_t{ty.first} * loff + from.channel;
        const uint8_t* bottom = base + size_t{ty.second} * loff + from.channel;
        const uint32_t a = top[size_t{tx.first} * channels], b = top[size_t{tx.second} * channels];
        const uint32_t c = bottom[size_t{tx.first} * channels], d = bottom[size_t{tx.second} * channels];
        // The weights of each pair add up to 256, so the full sum is scaled by 65536. Its maximum,
        // 255 * 65536 + 32768, fits 32 bits; the 32768 rounds to nearest before the shift.
        const uint32_t upper = a * (256 - tx.weight) + b * tx.weight;
        const uint32_t lower = c * (256 - tx.weight) + d * tx.weight;
        return static_cast<uint8_t>((upper * (256 - ty.weight) + lower * ty.weight + 32768) >> 16);
    }

    // Both references are kept, not copied, so the picture and the plane layout must outlive the
    // scaler.
    const Picture& src_;
    const PlaneLayout& dstPlane_;
    uint32_t startCol_ = 0, startRow_ = 0, cols_ = 0, rows_ = 0;
    // Indexed by source plane, then by destination column or row counted from startCol_ or
    // startRow_.
    std::array<std::vector<Tap>, 3> xTaps_, yTaps_;
};

} // namespace

const FormatLayout* find_format(uint32_t pxlfmt)
{
    for (const auto& format : kFormats)
        if (format.pxlfmt == pxlfmt)
            return &format;
    return nullptr;
}

HD_RESULT map_picture(uint32_t pxlfmt, uint32_t width, uint32_t height, const uintptr_t* phys, const uint32_t* loffs,
                      size_t planeSlots, Picture& out)
{
    const FormatLayout* format = find_format(pxlfmt);
    if (format == nullptr || width == 0 || height == 0 || phys == nullptr || planeSlots == 0 || phys[0] == 0)
        return HD_ERR_PARAM;
    // From here on out is overwritten, so a failure in a later plane leaves it partly filled.
    out = Picture{format, width, height, {}, {}};
    uint64_t next = phys[0];
    for (uint32_t p = 0; p < format->planeCount; ++p) {
        const PlaneLayout& plane = format->planes[p];
        // A 640x480 YUV420 picture at 0x1000 without a second address has 0x4B000 luma bytes, so
        // its chroma starts at 0x4C000.
        const uint64_t address = (p < planeSlots && phys[p] != 0) ? phys[p] : next;
        const uint32_t given = (p < planeSlots && loffs != nullptr) ? loffs[p] : 0;
        const uint32_t loff = given != 0 ? given : plane.rowBytes(width);
        // A shorter line offset would make rows overlap.
        if (loff < plane.rowBytes(width))
            return HD_ERR_PARAM;
        const uint64_t bytes = uint64_t{loff} * plane.rows(height);
        if (address > std::numeric_limits<uintptr_t>::max() || bytes > std::numeric_limits<size_t>::max())
            return HD_ERR_PARAM;
        void* virt = plt_emu_phys_to_virt(static_cast<uintptr_t>(address), static_cast<size_t>(bytes));
        if (virt == nullptr)
            return HD_ERR_PARAM;
        out.planes[p] = static_cast<uint8_t*>(virt);
        out.lineOffset[p] = loff;
        next = address + bytes;
    }
    return HD_OK;
}

bool rect_inside(const Rect& rect, uint32_t width, uint32_t height)
{
    // The sums are 64-bit so that x = 0xFFFFFFFF with w = 2 cannot wrap to 1 and pass.
    return rect.w != 0 && rect.h != 0 && uint64_t{rect.x} + rect.w <= width && uint64_t{rect.y} + rect.h <= height;
}

void scale_picture(const Picture& src, const Rect& crop, const Picture& dst, const Rect& window)
{
    // Formats of the same kind, such as RGB and BGR planar, need no conversion: locate matches
    // channels by component. Source samples are read while output is written, so the two areas
    // must not overlap.
    const bool convert = src.format->yuv != dst.format->yuv;
    for (uint32_t p = 0; p < dst.format->planeCount; ++p) {
        PlaneScaler scaler(src, crop, dst.format->planes[p], window);
        scaler.run(dst, p, convert);
    }
}

} // namespace hdal_emu
