// Drawing of boxes, lines, rule polygons and planes straight into YUV 4:2:0 frames with an
// interleaved chroma plane. Every write is clipped to the frame, so that coordinates from a
// rule or a detection near the border never reach memory outside the picture.
#include "dsputil_geometry.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "ai_float_convert.h"
#include "vezlog.h"

namespace {

constexpr const char* kSource = "ai_util";

using ai_util::trunc_to_s32;

// Colours of ai_util_drawRect by index 1..4.
constexpr std::array<uint32_t, 4> kRectColours = {0xF0544C, 0x152B95, 0x808010, 0x9410F0};

// A frame with the bounds every write is clipped to.
struct Canvas {
    uint8_t* luma;
    uint8_t* chroma;
    int64_t width;  // columns that may be written (never more than the stride)
    int64_t height; // rows that may be written
    uint32_t stride;
};

// Fails on a null frame pointer, a null plane or a zero stride, and the callers then draw nothing.
// Limiting the width to the stride keeps a write at the right border from running on into the next
// row.
bool make_canvas(void** frame, uint64_t width, uint64_t height, uint32_t stride, Canvas& canvas)
{
    if (frame == nullptr || frame[0] == nullptr || frame[1] == nullptr || stride == 0)
        return false;
    canvas.luma = static_cast<uint8_t*>(frame[0]);
    canvas.chroma = static_cast<uint8_t*>(frame[1]);
    canvas.width = static_cast<int64_t>(std::min<uint64_t>(width, stride));
    canvas.height = static_cast<int64_t>(std::min<uint64_t>(height, std::numeric_limits<uint32_t>::max()));
    canvas.stride = stride;
    return true;
}

// Fills the Y bytes of the box and the chroma pairs its pixels use, clipped to the canvas.
void fill_box(const Canvas& canvas, int64_t x, int64_t y, int64_t w, int64_t h, uint32_t colour)
{
    // The parameters are 64-bit so that x + w does not wrap for full 32-bit positions and sizes.
    // The box is half-open: x 60 with w 100 on 64 columns leaves columns 60 to 63.
    const int64_t left = std::max<int64_t>(x, 0);
    const int64_t right = std::min<int64_t>(x + w, canvas.width);
    const int64_t top = std::max<int64_t>(y, 0);
    const int64_t bottom = std::min<int64_t>(y + h, canvas.height);
    // Covers zero and negative sizes too; without it a negative length would reach memset as a
    // huge size_t.
    if (left >= right || top >= bottom)
        return;
    // Y sits in the lowest byte and the chroma bytes above it: 0xF0544C gives Y 0x4C, then 0xF0
    // and 0x54 in memory order.
    const auto lumaValue = static_cast<uint8_t>(colour & 0xFF);
    const auto firstChroma = static_cast<uint8_t>((colour >> 16) & 0xFF);
    const auto secondChroma = static_cast<uint8_t>((colour >> 8) & 0xFF);
    // Two columns share a chroma pair, so a box starting at column 5 begins with the pair at 4 and
    // tints column 4 as well.
    const int64_t pairStart = left & ~int64_t{1};
    for (int64_t row = top; row < bottom; ++row) {
        std::memset(canvas.luma + row * canvas.stride + left, lumaValue, static_cast<size_t>(right - left));
        uint8_t* chromaRow = canvas.chroma + (row / 2) * canvas.stride;
        for (int64_t column = pairStart; column < right; column += 2) {
            chromaRow[column] = firstChroma;
            // With an odd stride the last pair has just its first byte in the row: at stride 63,
            // column 62 is written, while byte 63 already belongs to the next row.
            if (column + 1 < canvas.stride)
                chromaRow[column + 1] = secondChroma;
        }
    }
}

// Paints one run of lineWidth pixels, a column when vertical and a row otherwise; draw_line chains
// such runs. A run starts at column 2 at the earliest.
void draw_dot(const Canvas& canvas, int64_t x, int64_t y, int64_t H, bool vertical, uint32_t colour, uint32_t lineWidth)
{
    const int64_t x0 = std::max<int64_t>(x, 2);
    // A run reaching the bottom border moves up: on 36 rows, y 35 with lineWidth 10 goes to row
    // 26. A lineWidth above H gives a negative row, which fill_box cuts.
    const int64_t y0 = y + lineWidth >= H ? H - lineWidth : y;
    if (vertical)
        fill_box(canvas, x0, y0, 1, lineWidth, colour);
    else
        fill_box(canvas, x0, y0, lineWidth, 1, colour);
}

int64_t step_of(int64_t delta)
{
    return delta > 0 ? 2 : (delta < 0 ? -2 : 0);
}

// Horizontal and vertical lines become a single box, slanted ones a chain of runs from draw_dot. W
// and H decide the placing; cutting to the frame is left to fill_box.
void draw_line(const Canvas& canvas, uint32_t x1In, uint32_t y1In, uint32_t x2In, uint32_t y2In, uint32_t W, uint32_t H,
               uint32_t colour, uint32_t lineWidth)
{
    // Ends snap to the 4-pixel grid; an end on the far border moves back inside.
    std::array<uint32_t, 4> c = {x1In & ~3u, y1In & ~3u, x2In & ~3u, y2In & ~3u};
    for (size_t i = 0; i < c.size(); ++i) {
        const uint32_t limit = (i % 2 == 0) ? W : H;
        // With W 64 an end at 64 becomes 60. A limit that is no multiple of 4 cannot match here,
        // as snapping has already moved the border inside (63 to 60). With a limit of 0 the
        // subtraction wraps and the next test drops the line.
        if (c[i] == limit)
            c[i] -= 4;
        if (c[i] > limit)
            return;
    }
    const int64_t x1 = c[0], y1 = c[1], x2 = c[2], y2 = c[3];
    const int64_t dx = x2 - x1;
    const int64_t dy = y2 - y1;
    const int64_t stepX = step_of(dx);
    const int64_t stepY = step_of(dy);
    const int64_t halfDx = std::llabs(dx) / 2;
    const int64_t halfDy = std::llabs(dy) / 2;
    // Snapped deltas are multiples of 4, so both halves are zero exactly when the ends share a
    // grid point, as (5, 5) and (6, 7) do at (4, 4).
    if (halfDx == 0 && halfDy == 0)
        return;

    if (dx == 0) {
        int64_t y = std::min(y1, y2);
        if (y + lineWidth > H)
            y -= lineWidth;
        // The row of the lower end is left out: between y 20 and y 4 the box covers rows 4 to 19.
        fill_box(canvas, x1, y, lineWidth, std::llabs(dy), colour);
        return;
    }
    if (dy == 0) {
        const int64_t x = std::min(x1, x2);
        const int64_t length = std::min<int64_t>(std::llabs(dx), int64_t{W} - x);
        int64_t y = y1;
        if (y1 + lineWidth > H)
            y -= lineWidth;
        // The 2 extra columns give the right end the width of one step: 0 to 8 fills columns 0 to
        // 9.
        fill_box(canvas, x, y, length + 2, lineWidth, colour);
        return;
    }

    // Bresenham on the halved deltas, two pixels per step.
    const bool steep = halfDy > halfDx;
    const int64_t major = steep ? halfDy : halfDx;
    const int64_t minor = steep ? halfDx : halfDy;
    int64_t x = x1;
    int64_t y = y1;
    // From (0, 0) to (16, 8) major is 8 and minor 4. err starts at 0, so y moves after the first
    // run and then after every second one, and the ninth run lies on the end (16, 8).
    int64_t err = 2 * minor - major;
    for (int64_t i = 0; i <= major; ++i) {
        draw_dot(canvas, x, y, H, steep, colour, lineWidth);
        if (err >= 0) {
            if (steep)
                x += stepX;
            else
                y += stepY;
            err -= 2 * major;
        }
        if (steep)
            y += stepY;
        else
            x += stepX;
        err += 2 * minor;
    }
}

struct PixelPoint {
    int64_t x;
    int64_t y;
};

// Truncates toward zero: 0.1 of 36 rows gives 3. A coordinate of 1.0 gives W or H itself, one past
// the last pixel, which draw_line brings back inside.
PixelPoint to_pixel(const DSP_VCA_POINT_F& point, uint32_t W, uint32_t H)
{
    return {trunc_to_s32(static_cast<float>(W) * point.x), trunc_to_s32(static_cast<float>(H) * point.y)};
}

// A coordinate that went negative is handed on as a huge unsigned value, which the line
// drawer treats as outside the frame.
uint32_t as_coordinate(int64_t value)
{
    return static_cast<uint32_t>(value);
}

void draw_line_between(const Canvas& canvas, PixelPoint a, PixelPoint b, uint32_t W, uint32_t H, uint32_t colour,
                       uint32_t lineWidth)
{
    draw_line(canvas, as_coordinate(a.x), as_coordinate(a.y), as_coordinate(b.x), as_coordinate(b.y), W, H, colour,
              lineWidth);
}

// The plane's second edge, 2 pixels beside the first, on the side that stays in the frame.
PixelPoint shifted_point(PixelPoint p, int64_t adx, int64_t ady, int64_t s, uint32_t W, uint32_t H)
{
    const int64_t w = W;
    const int64_t h = H;
    // Steep and 45-degree edges are copied to the right, flatter ones downwards; the second return
    // of each branch handles a point too close to that border.
    if (adx == 0 || adx <= ady) {
        if (p.x <= w - 2)
            return {p.x + 2, p.y};
        // A slanted edge moves up or down to the side where a shift to the right would have put
        // it. With s > 0 the edge falls towards the right, so that side is above it.
        return {adx == 0 ? p.x - 2 : p.x, (s > 0 || p.y > h - 2) ? p.y - 2 : p.y + 2};
    }
    if (p.y <= h - 2)
        return {p.x, p.y + 2};
    return {(s > 0 || p.x > w - 2) ? p.x - 2 : p.x + 2, ady == 0 ? p.y - 2 : p.y};
}

// Outlines the strip between the edge of the first two vertices and its copy; pointNum is not read
// here. As draw_line snaps to 4 pixels, the shift of 2 either grows to 4 (rows 3 and 5 go to 0 and
// 4) or vanishes (columns 16 and 18 both go to 16).
void draw_plane(const Canvas& canvas, const DSP_VCA_POLYGON_F& polygon, uint32_t W, uint32_t H, uint32_t colour,
                uint32_t lineWidth)
{
    const PixelPoint p1 = to_pixel(polygon.point[0], W, H);
    const PixelPoint p2 = to_pixel(polygon.point[1], W, H);
    const int64_t adx = std::llabs(p2.x - p1.x);
    const int64_t ady = std::llabs(p2.y - p1.y);
    const int64_t s = (p2.y - p1.y) * (p2.x - p1.x);
    const PixelPoint q1 = shifted_point(p1, adx, ady, s, W, H);
    const PixelPoint q2 = shifted_point(p2, adx, ady, s, W, H);
    draw_line_between(canvas, p1, p2, W, H, colour, lineWidth);
    draw_line_between(canvas, p1, q1, W, H, colour, lineWidth);
    draw_line_between(canvas, q1, q2, W, H, colour, lineWidth);
    draw_line_between(canvas, q2, p2, W, H, colour, lineWidth);
}

void draw_color_rect(const Canvas& canvas, int64_t x, int64_t y, uint32_t w, uint32_t h, uint32_t colour,
                     uint32_t lineWidth)
{
    const uint64_t doubleWidth = uint64_t{lineWidth} * 2;
    // Asks for a hole of at least one pixel each way. Doubling in 64 bits keeps a huge lineWidth
    // from wrapping to a small value and passing.
    if (doubleWidth >= w || doubleWidth >= h) {
        AI_LOG(VEZLOG_LEVEL_DEBUG, kSource, "w %d h %d linew %d", w, h, lineWidth);
        return;
    }
    const int64_t lw = lineWidth;
    const int64_t sideHeight = int64_t{h} - 2 * lw;
    // The bands do not overlap: a 20 x 12 box at (4, 4) with lineWidth 2 gets rows 4-5 and 14-15
    // in full, then rows 6 to 13 of columns 4-5 and 22-23.
    fill_box(canvas, x, y, w, lw, colour);
    fill_box(canvas, x, y + h - lw, w, lw, colour);
    fill_box(canvas, x, y + lw, lw, sideHeight, colour);
    fill_box(canvas, x + w - lw, y + lw, lw, sideHeight, colour);
}

} // namespace

extern "C" {

// No picture size is passed: columns are cut at the stride, but the caller has to keep y + h
// within the planes.
void ai_util_drawHLine420P(void** pVideoFrame, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t stride,
                           uint32_t color)
{
    Canvas canvas{};
    if (!make_canvas(pVideoFrame, stride, std::numeric_limits<uint32_t>::max(), stride, canvas))
        return;
    fill_box(canvas, x, y, w, h, color);
}

void ai_util_drawVLine420P(void** pVideoFrame, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t stride,
                           uint32_t color)
{
    ai_util_drawHLine420P(pVideoFrame, x, y, w, h, stride, color);
}

void ai_util_drawDot420P(void** pVideoFrame, uint32_t x, uint32_t y, uint32_t stride, uint32_t W, uint32_t H,
                         uint32_t bVertical, uint32_t color, uint32_t lineWidth)
{
    Canvas canvas{};
    if (!make_canvas(pVideoFrame, W, H, stride, canvas))
        return;
    draw_dot(canvas, x, y, H, bVertical != 0, color, lineWidth);
}

void ai_util_drawLine420P(void** pVideoFrame, uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2, uint32_t W,
                          uint32_t H, uint32_t stride, uint32_t color, uint32_t lineWidth)
{
    Canvas canvas{};
    if (!make_canvas(pVideoFrame, W, H, stride, canvas))
        return;
    draw_line(canvas, x1, y1, x2, y2, W, H, color, lineWidth);
}

void ai_util_drawPlane420P(void** pVideoFrame, const DSP_VCA_POLYGON_F* pPolygon, uint32_t W, uint32_t H,
                           uint32_t stride, uint32_t color, uint32_t lineWidth)
{
    Canvas canvas{};
    if (pPolygon == nullptr || !make_canvas(pVideoFrame, W, H, stride, canvas))
        return;
    draw_plane(canvas, *pPolygon, W, H, color, lineWidth);
}

void ai_util_drawColorRect420P(void** pVideoFrame, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t W,
                               uint32_t H, uint32_t stride, uint32_t color, uint32_t lineWidth)
{
    Canvas canvas{};
    if (!make_canvas(pVideoFrame, W, H, stride, canvas))
        return;
    draw_color_rect(canvas, x, y, w, h, color, lineWidth);
}

void ai_util_drawRect(void** pVideoFrame, uint32_t W, uint32_t H, float* pRect, uint32_t lineWidth, uint32_t colorIndex)
{
    if (pVideoFrame == nullptr || pRect == nullptr || W == 0 || H == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error pVideoFrame %p W %d H %d pRect %p lineWidth %d",
               static_cast<void*>(pVideoFrame), W, H, static_cast<void*>(pRect), lineWidth);
        return;
    }
    // The cut is written back to the caller's array: x 0.8 with width 0.4 leaves about 0.2. It
    // comes before the colour check, so an index that draws nothing still shortens the rectangle.
    if (pRect[0] + pRect[2] > 1.0f)
        pRect[2] = 1.0f - pRect[0];
    if (pRect[1] + pRect[3] > 1.0f)
        pRect[3] = 1.0f - pRect[1];
    if (colorIndex < 1 || colorIndex > kRectColours.size())
        return;
    Canvas canvas{};
    // W doubles as the stride, so the rows must be packed without padding.
    if (!make_canvas(pVideoFrame, W, H, W, canvas))
        return;
    const float width = static_cast<float>(W);
    const float height = static_cast<float>(H);
    // A negative size (a rectangle starting beyond the frame) draws nothing.
    const int32_t w = trunc_to_s32(width * pRect[2]);
    const int32_t h = trunc_to_s32(height * pRect[3]);
    if (w <= 0 || h <= 0)
        return;
    // The origin stays signed, so a box starting left of or above the frame is cut, whereas a line
    // with a negative end is dropped whole.
    draw_color_rect(canvas, trunc_to_s32(pRect[0] * width), trunc_to_s32(pRect[1] * height), static_cast<uint32_t>(w),
                    static_cast<uint32_t>(h), kRectColours[colorIndex - 1], lineWidth);
}

int32_t ai_util_drawRule(void** pVideoFrame, const DSP_VCA_POLYGON_F* pRule, uint32_t W, uint32_t H, uint32_t stride,
                         uint32_t color, uint32_t lineWidth)
{
    Canvas canvas{};
    if (pRule == nullptr || !make_canvas(pVideoFrame, W, H, stride, canvas))
        return -1;
    const uint32_t count = pRule->pointNum;
    // Counts of 0, 1 or above the maximum draw nothing and still return 0; -1 is kept for a null
    // rule or a frame that make_canvas refuses.
    if (count == 2) {
        draw_plane(canvas, *pRule, W, H, color, lineWidth);
    } else if (count >= 3 && count <= DSP_VCA_MAX_POLYGON_POINTS) {
        for (uint32_t i = 0; i + 1 < count; ++i)
            draw_line_between(canvas, to_pixel(pRule->point[i], W, H), to_pixel(pRule->point[i + 1], W, H), W, H, color,
                              lineWidth);
        // The closing edge runs from the first vertex to the last.
        draw_line_between(canvas, to_pixel(pRule->point[0], W, H), to_pixel(pRule->point[count - 1], W, H), W, H, color,
                          lineWidth);
    }
    return 0;
}

int32_t DspVcaDrawRect(void)
{
    return 0;
}

int32_t DspVcaDrawPolygon(void)
{
    return 0;
}

} // extern "C"
