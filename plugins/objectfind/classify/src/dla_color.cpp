// Colour conversions of the classification library: one pixel through the lookup tables, and
// picture converters over the plane layouts. Pixels go in pairs along a row as the layouts
// ask; a last odd pixel is converted alone and chroma reads are held inside their planes.
#include "dla_color.h"

#include <algorithm>

#include "objectfind_errors.h"

namespace {

// The table sums can leave the byte range, and a bare cast would wrap: 260 would turn into 4
// instead of 255.
uint8_t clamp255(int v)
{
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

struct Rgb {
    int r, g, b;
};

// The masks keep every table index between 0 and 255, so an input of 256 reads entry 0 instead of
// running past the table. Red depends on V alone, blue on U alone, and green subtracts a share of
// both.
Rgb toRgb(int y, int u, int v)
{
    const int luma = DLA_R_Y[y & 0xFF];
    return {clamp255(luma + DLA_R_V[v & 0xFF]), clamp255(luma - DLA_G_U[u & 0xFF] - DLA_G_V[v & 0xFF]),
            clamp255(luma + DLA_B_U[u & 0xFF])};
}

// Integer conversion with division replaced by table factors scaled by 4096. The components index
// the tables, so they must lie in 0 to 255, which toRgb guarantees by clamping. For a grey pixel d
// is 0, so saturation is 0, the hue sum is 0 and t is 2048, which shifts down to hue 0.
void toHsv(const Rgb& c, uint8_t* h, uint8_t* s, uint8_t* value)
{
    const int vmax = std::max({c.r, c.g, c.b});
    const int d = vmax - std::min({c.r, c.g, c.b});
    *s = static_cast<uint8_t>(d * (DLA_div_table[vmax] >> 12));
    int hue;
    // The order of the tests settles ties without a jump. For 200, 200, 50 the red branch gives
    // 150 and the green one would give -150 + 2 x 150, also 150. For 200, 50, 200 red gives -150
    // where blue would give 750, exactly one full turn (6 x d) apart.
    if (vmax == c.r)
        hue = c.g - c.b;
    else if (vmax == c.g)
        hue = c.b - c.r + 2 * d;
    else
        hue = c.r - c.g + 4 * d;
    // Adding 2048, half of 4096, rounds the shift to the nearest value. A negative result is moved
    // up by 180, a full turn on this scale: t = -1 shifts to -1 and becomes 179.
    const int t = hue * DLA_hdiv_table180[d] + 2048;
    *h = static_cast<uint8_t>((t >> 12) + (t < 0 ? 180 : 0));
    *value = static_cast<uint8_t>(vmax);
}

// Where a pixel finds its chroma.
enum class Chroma { Full, Planar420, Interleaved420 };

struct Sample {
    int u, v;
};

// Finds the chroma of pixel (x, y). For the interleaved layout u points to the combined plane and
// v is not touched, so it may be null there.
Sample chromaAt(Chroma layout, const uint8_t* u, const uint8_t* v, int width, int height, int x, int y)
{
    switch (layout) {
    case Chroma::Full: {
        const long i = static_cast<long>(y) * width + x;
        return {u[i], v[i]};
    }
    case Chroma::Planar420: {
        // With an odd width the last pixel has no chroma column of its own. At width 5 there are 2
        // columns, and x = 4 would ask for column 2, so it is held at 1. Rows are treated alike.
        const int cw = width / 2;
        const int cx = std::min(x / 2, cw - 1);
        const int cy = std::min(y / 2, height / 2 - 1);
        const long i = static_cast<long>(cy) * cw + cx;
        return {u[i], v[i]};
    }
    case Chroma::Interleaved420: {
        // The first pixel of pair k takes the pair at byte 2k, the second the following one;
        // both stay inside the row.
        const int pair = x / 2 * 2 + (x % 2 == 1 ? 2 : 0);
        // The limit is the start of the last whole pair. At width 8, x = 7 asks for byte 8 and
        // gets 6; at width 7 the limit is 4, so the read ends at byte 5.
        const int cx = std::min(pair, (width - 2) / 2 * 2);
        const int cy = std::min(y / 2, height / 2 - 1);
        const uint8_t* row = u + static_cast<long>(cy) * width;
        return {row[cx], row[cx + 1]};
    }
    }
    // Reached only by a value outside the enumeration; 128 is the chroma offset that rgbToYuv also
    // uses for no colour.
    return {128, 128};
}

// Walks the picture and hands op the pixel index with three input values; op does the conversion
// and the writing. Planes are taken as tightly packed, with rows exactly width bytes apart.
template <class PixelOp>
int convertPicture(Chroma layout, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
                   PixelOp op)
{
    if (y == nullptr || u == nullptr || (layout != Chroma::Interleaved420 && v == nullptr))
        return VCA_LIB_ERR_NULL;
    // The 4:2:0 layouts need at least 2 x 2 pixels: below that the highest chroma column or row
    // would be -1 and the read would fall before the plane.
    if (width <= 0 || height <= 0 || (layout != Chroma::Full && (width < 2 || height < 2)))
        return VCA_LIB_ERR_PARAM;
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x) {
            const Sample c = chromaAt(layout, u, v, width, height, x, row);
            op(static_cast<long>(row) * width + x, y[static_cast<long>(row) * width + x], c.u, c.v);
        }
    return VCA_LIB_OK;
}

// The pointers are captured by value because the returned function outlives this call; references
// to the parameters would dangle.
template <class Convert>
auto toPlanes(uint8_t* o0, uint8_t* o1, uint8_t* o2, Convert convert)
{
    return [=](long i, int a, int b, int c) { convert(a, b, c, &o0[i], &o1[i], &o2[i]); };
}

void yuvToRgb(int y, int u, int v, uint8_t* r, uint8_t* g, uint8_t* b)
{
    const Rgb c = toRgb(y, u, v);
    *r = static_cast<uint8_t>(c.r);
    *g = static_cast<uint8_t>(c.g);
    *b = static_cast<uint8_t>(c.b);
}

void yuvToHsv(int y, int u, int v, uint8_t* h, uint8_t* s, uint8_t* value)
{
    toHsv(toRgb(y, u, v), h, s, value);
}

// Luma is offset by 16 and chroma by 128. The signs stand in the formulas, so U falls with red and
// green and rises with blue, while V rises with red only.
void rgbToYuv(int r, int g, int b, uint8_t* y, uint8_t* u, uint8_t* v)
{
    r &= 0xFF;
    g &= 0xFF;
    b &= 0xFF;
    *y = clamp255(16 + DLA_Y_R[r] + DLA_Y_G[g] + DLA_Y_B[b]);
    *u = clamp255(128 - DLA_U_R[r] - DLA_U_G[g] + DLA_U_B[b]);
    *v = clamp255(128 + DLA_V_R[r] - DLA_V_G[g] - DLA_V_B[b]);
}

// Output pointers have to be tested before toPlanes wraps them, since convertPicture sees only the
// finished op and cannot check them.
bool outputsPresent(const uint8_t* a, const uint8_t* b, const uint8_t* c)
{
    return a != nullptr && b != nullptr && c != nullptr;
}

} // namespace

extern "C" int DLA_VCA_cvt_yuv2hsv(int y, int u, int v, uint8_t* h, uint8_t* s, uint8_t* value)
{
    if (!outputsPresent(h, s, value))
        return VCA_LIB_ERR_NULL;
    yuvToHsv(y, u, v, h, s, value);
    return VCA_LIB_OK;
}

// The type decides whether a, b, c are read as R, G, B or as Y, U, V. An unknown type returns an
// error and leaves the outputs unwritten.
extern "C" int DLA_VCA_cvt_color_pix(int a, int b, int c, uint8_t* out1, uint8_t* out2, uint8_t* out3, int type)
{
    if (!outputsPresent(out1, out2, out3))
        return VCA_LIB_ERR_NULL;
    switch (type) {
    case DLA_CVT_RGB2YUV:
        rgbToYuv(a, b, c, out1, out2, out3);
        return VCA_LIB_OK;
    case DLA_CVT_YUV2RGB:
        yuvToRgb(a, b, c, out1, out2, out3);
        return VCA_LIB_OK;
    case DLA_CVT_YUV2HSV:
        return DLA_VCA_cvt_yuv2hsv(a, b, c, out1, out2, out3);
    default:
        return VCA_LIB_ERR_PARAM;
    }
}

extern "C" int DLA_VCA_cvt_YUV420MV2RGB_img(const uint8_t* y, const uint8_t* uv, uint8_t* r, uint8_t* g, uint8_t* b,
                                            int width, int height)
{
    if (!outputsPresent(r, g, b))
        return VCA_LIB_ERR_NULL;
    return convertPicture(Chroma::Interleaved420, y, uv, nullptr, width, height, toPlanes(r, g, b, yuvToRgb));
}

extern "C" int DLA_VCA_cvt_YUV2RGB_img(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* r, uint8_t* g,
                                       uint8_t* b, int width, int height)
{
    if (!outputsPresent(r, g, b))
        return VCA_LIB_ERR_NULL;
    return convertPicture(Chroma::Full, y, u, v, width, height, toPlanes(r, g, b, yuvToRgb));
}

// R, G and B travel in the places of Y, U and V, which works because the full layout reads all
// three planes at the same index.
extern "C" int DLA_VCA_cvt_RGB2YUV_img(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* y, uint8_t* u,
                                       uint8_t* v, int width, int height)
{
    if (!outputsPresent(y, u, v))
        return VCA_LIB_ERR_NULL;
    return convertPicture(Chroma::Full, r, g, b, width, height, toPlanes(y, u, v, rgbToYuv));
}

extern "C" int DLA_VCA_cvt_YUV4202HSV_img(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* h, uint8_t* s,
                                          uint8_t* value, int width, int height)
{
    if (!outputsPresent(h, s, value))
        return VCA_LIB_ERR_NULL;
    return convertPicture(Chroma::Planar420, y, u, v, width, height, toPlanes(h, s, value, yuvToHsv));
}

extern "C" int DLA_VCA_cvt_YUV420MV2HSV_img(const uint8_t* y, const uint8_t* uv, uint8_t* h, uint8_t* s, uint8_t* value,
                                            int width, int height)
{
    if (!outputsPresent(h, s, value))
        return VCA_LIB_ERR_NULL;
    return convertPicture(Chroma::Interleaved420, y, uv, nullptr, width, height, toPlanes(h, s, value, yuvToHsv));
}

extern "C" int DLA_VCA_cvt_YUV2HSV_img(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* h, uint8_t* s,
                                       uint8_t* value, int width, int height)
{
    if (!outputsPresent(h, s, value))
        return VCA_LIB_ERR_NULL;
    return convertPicture(Chroma::Full, y, u, v, width, height, toPlanes(h, s, value, yuvToHsv));
}

extern "C" int DLA_VCA_cvt_color_img(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* o0, uint8_t* o1,
                                     uint8_t* o2, int width, int height, int type)
{
    // Both sizes are taken as 16-bit values.
    width &= 0xFFFF;
    // A size of 65,536 becomes 0 here and is then refused by convertPicture as a parameter error.
    height &= 0xFFFF;
    switch (type) {
    case DLA_CVT_IMG_YUV420P_RGB:
        // The other cases call functions that test their outputs themselves; this one goes
        // straight to convertPicture and needs its own test.
        if (!outputsPresent(o0, o1, o2))
            return VCA_LIB_ERR_NULL;
        return convertPicture(Chroma::Planar420, p0, p1, p2, width, height, toPlanes(o0, o1, o2, yuvToRgb));
    case DLA_CVT_IMG_YUV420SP_RGB:
        return DLA_VCA_cvt_YUV420MV2RGB_img(p0, p1, o0, o1, o2, width, height);
    case DLA_CVT_IMG_YUV444_RGB:
        return DLA_VCA_cvt_YUV2RGB_img(p0, p1, p2, o0, o1, o2, width, height);
    case DLA_CVT_IMG_RGB_YUV444:
        return DLA_VCA_cvt_RGB2YUV_img(p0, p1, p2, o0, o1, o2, width, height);
    case DLA_CVT_IMG_YUV420P_HSV:
        return DLA_VCA_cvt_YUV4202HSV_img(p0, p1, p2, o0, o1, o2, width, height);
    case DLA_CVT_IMG_YUV420SP_HSV:
        return DLA_VCA_cvt_YUV420MV2HSV_img(p0, p1, o0, o1, o2, width, height);
    case DLA_CVT_IMG_YUV444_HSV:
        return DLA_VCA_cvt_YUV2HSV_img(p0, p1, p2, o0, o1, o2, width, height);
    default:
        return VCA_LIB_ERR_PARAM;
    }
}
