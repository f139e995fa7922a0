// The face kit's image preparation: crop and resize paths, warps and resizers within one grey
// level of OpenCV, transform fits and the 3 x 3 solve against numpy (fixtures/image_oracle.txt,
// made by fixtures/make_image_oracle.py), and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dfr_kit.h"

namespace {

// Exact-size planes: a read outside is caught by the sanitizer build.
struct Plane {
    uint32_t w, h;
    std::vector<uint8_t> pixels;
    Plane(uint32_t width, uint32_t height) : w(width), h(height), pixels(size_t(width) * height) {}
    uint8_t at(uint32_t x, uint32_t y) const { return pixels[size_t(y) * w + x]; }
};

// Values wrap at 256, and the (x * y) % 7 term keeps the picture from being a plain ramp, so pixel
// (1, 2) is 3 + 22 + 2 = 27.
Plane pattern(uint32_t w, uint32_t h)
{
    Plane p(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            p.pixels[size_t(y) * w + x] = static_cast<uint8_t>(x * 3 + y * 11 + (x * y) % 7);
    return p;
}

// The record borrows the pixels of p, which must outlive it. Only plane[3] is set, the plane that
// mode 0 selects.
DFR_IMAGE grey(Plane& p)
{
    DFR_IMAGE image{};
    image.format = DFR_IMAGE_FORMAT_PLANE;
    image.width = image.pitch = p.w;
    image.height = p.h;
    image.size = p.w * p.h;
    image.plane[3] = p.pixels.data();
    return image;
}

// out.data points into bytes, so a copied Batch would still name the first one's buffer. Copies of
// out alone, as the refusal test makes them, share the buffer on purpose.
struct Batch {
    std::vector<uint8_t> bytes;
    DFR_NET_INPUT out{};
    Batch(uint32_t w, uint32_t h, uint32_t count = 1, uint32_t planes = 1) : bytes(size_t(w) * h * count * planes)
    {
        out = {0, w, h, w, count, static_cast<uint32_t>(bytes.size()), bytes.data()};
    }
    // Reads the first plane of the first picture only.
    uint8_t at(uint32_t x, uint32_t y) const { return bytes[size_t(y) * out.width + x]; }
};

// Crops one picture in plane mode 0. The rectangle holds left, top, width and height as fractions
// of the picture.
uint32_t crop(Plane& p, const float (&rect)[4], Batch& b)
{
    const DFR_IMAGE image = grey(p);
    const float rects[1][4] = {{rect[0], rect[1], rect[2], rect[3]}};
    return VEZFR_Image_CropResize(nullptr, &image, rects, 0, 1, &b.out);
}

// Source and output have the same size, so no blending is due and the bytes must match exactly.
TEST(ImageCrop, WholePictureIsCopiedByteForByte)
{
    Plane p = pattern(960, 544);
    Batch b(960, 544);
    ASSERT_EQ(crop(p, {0, 0, 1, 1}, b), DFR_OK);
    EXPECT_EQ(b.bytes, p.pixels);
}

TEST(ImageCrop, HalvingSamplesEverySecondPixelFromTheCropCorner)
{
    Plane p = pattern(64, 32);
    Batch b(16, 4);
    // On 64 x 32 this rectangle starts at (16, 16) and spans 32 x 8 pixels. Going to 16 x 4 is a
    // step of 2 both ways, and the expected values are single source pixels, not averages of four.
    ASSERT_EQ(crop(p, {0.25f, 0.5f, 0.5f, 0.25f}, b), DFR_OK);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            EXPECT_EQ(b.at(x, y), p.at(16 + 2 * x, 16 + 2 * y)) << x << "," << y;
}

TEST(ImageCrop, EnlargingOneSideBlendsBothDirections)
{
    Plane p = pattern(32, 16);
    Batch b(64, 16);
    ASSERT_EQ(crop(p, {0, 0, 1, 1}, b), DFR_OK);
    // Rows keep their scale, yet the 8-bit bilinear path blends each row half with the next.
    const uint32_t P00 = p.at(0, 0), P10 = p.at(0, 1), P01 = p.at(1, 0), P11 = p.at(1, 1);
    const uint32_t wx = 64, wy = 128; // column 0: g = 64; row 0: f = 128
    // The weights are parts of 256 for each direction, so the product is shifted by 16 and
    // truncated. With 0, 3, 11 and 15 as the four pixels the sum is 417792, which gives 6.
    const uint32_t want = ((256 - wx) * ((256 - wy) * P00 + wy * P10) + wx * ((256 - wy) * P01 + wy * P11)) >> 16;
    EXPECT_EQ(b.at(0, 0), want);
    // Row 15 has no row below it, so its two vertical weights fall on the same pixels and add up
    // to 256. Pixels 165 and 169 then give (192 * 165 + 64 * 169) / 256 = 166.
    const uint32_t last = ((256 - wx) * 256 * p.at(0, 15) + wx * 256 * p.at(1, 15)) >> 16;
    EXPECT_EQ(b.at(0, 15), last) << "the last row blends with itself";
}

TEST(ImageCrop, RegionsPassingTheEdgeByARoundingStepReadInsideThePlane)
{
    // A step of 2^-20 is under a ten-thousandth of a pixel on a side of 97, yet it takes left plus
    // width just above 1. Such a rectangle must be accepted.
    const float step = 1.0f / (1 << 20);
    Plane p = pattern(97, 61);
    // The three sizes shrink, enlarge and, for the whole picture, keep the scale, so the edge is
    // met under each kind of scaling.
    for (const auto& [w, h] : {std::pair{48u, 30u}, std::pair{200u, 130u}, std::pair{97u, 61u}}) {
        Batch b(w, h);
        EXPECT_EQ(crop(p, {0.5f, 0.5f, 0.5f + step, 0.5f + step}, b), DFR_OK) << w;
        EXPECT_EQ(crop(p, {0.0f, 0.0f, 1.0f + step, 1.0f + step}, b), DFR_OK) << w;
    }
}

// Each call spoils one input and leaves the rest valid, so the code it returns can be tied to that
// input.
TEST(ImageCrop, Refusals)
{
    Plane p = pattern(32, 32);
    DFR_IMAGE image = grey(p);
    Batch b(16, 16);
    const float rects[1][4] = {{0, 0, 1, 1}}, flat[1][4] = {{0, 0, 0, 1}};
    EXPECT_EQ(VEZFR_Image_CropResize(nullptr, nullptr, rects, 0, 1, &b.out), DFR_ERR_NULL);
    EXPECT_EQ(VEZFR_Image_CropResize(nullptr, &image, rects, 0, 0, &b.out), DFR_ERR_IMG_COUNT);
    EXPECT_EQ(VEZFR_Image_CropResize(nullptr, &image, flat, 0, 1, &b.out), DFR_ERR_IMG_SIZE);
    // Mode 1 needs 3 x 16 x 16 = 768 bytes, while the output record states 256.
    EXPECT_EQ(VEZFR_Image_CropResize(nullptr, &image, rects, 1, 1, &b.out), DFR_ERR_IMG_SIZE) << "three planes";
    DFR_NET_INPUT wrong = b.out;
    wrong.count = 2;
    EXPECT_EQ(VEZFR_Image_CropResize(nullptr, &image, rects, 0, 1, &wrong), DFR_ERR_IMG_SIZE);
    DFR_NET_INPUT noData = b.out;
    noData.data = nullptr;
    EXPECT_EQ(VEZFR_Image_CropResize(nullptr, &image, rects, 0, 1, &noData), DFR_ERR_NULL);
    // This changes the shared image record, so it has to come after the calls that need a valid
    // plane.
    image.plane[3] = nullptr;
    EXPECT_EQ(VEZFR_Image_CropResize(nullptr, &image, rects, 0, 1, &b.out), DFR_ERR_NULL);
}

// Reads the oracle fixture: a label word, then the numbers that follow it.
class Oracle {
public:
    Oracle() : in_(std::string(VEZ_SOURCE_DIR) + "/face/common/tests/fixtures/image_oracle.txt") {}
    bool good() const { return in_.good(); }
    // Gives false at the end of the file, which ends the loop over the cases.
    bool next(std::string& label) { return static_cast<bool>(in_ >> label); }
    template <typename T>
    T read()
    {
        // The value starts at zero or empty, and that is what comes back when nothing is left to
        // read.
        T v{};
        in_ >> v;
        return v;
    }
    std::vector<float> floats(size_t n)
    {
        std::vector<float> v(n);
        for (float& x : v)
            in_ >> x;
        return v;
    }
    std::vector<uint8_t> bytes(size_t n)
    {
        std::vector<uint8_t> v(n);
        // Pixels are read as int because stream extraction into a uint8_t takes one character: 12
        // would arrive as the characters 1 and 2.
        for (uint8_t& x : v)
            x = static_cast<uint8_t>(read<int>());
        return v;
    }

private:
    std::ifstream in_;
};

// Largest absolute difference between two pictures. The loop runs over the length of a, so b must
// be at least as long; the callers size one from the other.
int worst(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    int d = 0;
    for (size_t i = 0; i < a.size(); ++i)
        d = std::max(d, std::abs(int(a[i]) - int(b[i])));
    return d;
}

// Output pixels of a zero-border warp whose sample blends a picture pixel with the zero
// outside: OpenCV steps its source position in 1/32 pixel, which across such a step of up to
// 255 levels moves the value by up to 4.
std::vector<bool> atZeroEdge(const std::vector<float>& m, int W, int H, int w, int h)
{
    // The transform is u = m[0] x + m[1] y + m[4], v = m[2] x + m[3] y + m[5], and d is its
    // determinant negated, hence the signs of the inverse terms below. A zero d would make them
    // useless, so the caller first asserts that the warp succeeded.
    const float d = m[1] * m[2] - m[0] * m[3];
    const float i00 = -m[3] / d, i01 = m[1] / d, i10 = m[2] / d, i11 = -m[0] / d;
    std::vector<bool> edge(size_t(w) * h);
    for (int v = 0; v < h; ++v)
        for (int u = 0; u < w; ++u) {
            const float x = i00 * float(u) + i01 * float(v) - (i01 * m[5] + i00 * m[4]);
            const float y = i10 * float(u) + i11 * float(v) - (i11 * m[5] + i10 * m[4]);
            // Blending with the outside starts below 0 and above W - 1. The limits lie half a
            // pixel further in, so samples that rounding could carry over the border also get the
            // wider tolerance.
            edge[size_t(v) * w + u] = x < 0.5f || y < 0.5f || x > float(W) - 1.5f || y > float(H) - 1.5f;
        }
    return edge;
}

// The fixture is one stream without lengths or separators. Each branch must read exactly the
// numbers of its case, in their order, or the next label is taken from the middle of the data.
TEST(ImageOracle, WarpsResizesFitsAndSolvesAgreeWithOpenCvAndNumpy)
{
    Oracle o;
    ASSERT_TRUE(o.good());
    std::string label;
    ASSERT_TRUE(o.next(label));
    ASSERT_EQ(label, "source");
    const int W = o.read<int>(), H = o.read<int>();
    const std::vector<uint8_t> src = o.bytes(size_t(W) * H);
    int cases = 0;
    while (o.next(label)) {
        // The number in the trace is taken before the increment, so the first case is reported as
        // 0.
        SCOPED_TRACE(label + " " + std::to_string(cases));
        ++cases;
        if (label == "warp") {
            const std::string border = o.read<std::string>();
            const int w = o.read<int>(), h = o.read<int>();
            const std::vector<float> m = o.floats(6);
            const std::vector<uint8_t> want = o.bytes(size_t(w) * h);
            std::vector<uint8_t> got(want.size());
            ASSERT_EQ(VEZFR_Affine_AffineTransImage(m.data(), W, H, W, src.data(), w, h, w, got.data(),
                                                    border == "constant" ? 1 : 0),
                      DFR_OK);
            // Only the constant border mixes in zeros, so it is compared pixel by pixel with a
            // limit of 4 or 1, while other borders keep the limit of 1 throughout.
            if (border == "constant") {
                const std::vector<bool> edge = atZeroEdge(m, W, H, w, h);
                for (size_t i = 0; i < got.size(); ++i)
                    ASSERT_LE(std::abs(int(got[i]) - int(want[i])), edge[i] ? 4 : 1) << "pixel " << i;
            } else {
                EXPECT_LE(worst(got, want), 1) << border;
            }
        } else if (label == "resize") {
            const int w = o.read<int>(), h = o.read<int>();
            const std::vector<uint8_t> want = o.bytes(size_t(w) * h);
            std::vector<uint8_t> got(want.size());
            VEZFR_Image_Resize_Bilinear(W, H, W, src.data(), w, h, w, got.data());
            EXPECT_LE(worst(got, want), 1);
        } else if (label == "similarity") {
            const int n = o.read<int>();
            const std::vector<float> pts = o.floats(2 * n), ref = o.floats(2 * n), want = o.floats(6);
            float got[6] = {};
            // The fixture lists pts before ref, but the call takes ref first. The flat floats are
            // viewed as x, y pairs, which is why 2 * n of them are read.
            VEZFR_Affine_CalcMultiPointAlignParam(n, reinterpret_cast<const float(*)[2]>(ref.data()),
                                                  reinterpret_cast<const float(*)[2]>(pts.data()), got, 1);
            // The tolerance is absolute up to a magnitude of 1 and relative above it: an expected
            // 50 allows a difference of 0.1, an expected 0.01 allows 0.002.
            for (int k = 0; k < 6; ++k)
                EXPECT_NEAR(got[k], want[k], 2e-3f * std::max(1.0f, std::abs(want[k]))) << k;
        } else if (label == "solve") {
            const std::vector<float> m = o.floats(9), b = o.floats(3), want = o.floats(3);
            float got[3] = {};
            ASSERT_EQ(VEZFR_Affine_Decomp(m.data(), b.data(), got), 0);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(got[k], want[k], 1e-4f * std::max(1.0f, std::abs(want[k]))) << k;
        } else if (label == "twopoint") {
            const std::vector<float> r = o.floats(4), q = o.floats(4), want = o.floats(6);
            float got[6] = {};
            // Unlike the multi-point fit, this call takes its result array first.
            VEZFR_Affine_CalcTwoPointAlignParam(got, r[0], r[1], r[2], r[3], q[0], q[1], q[2], q[3]);
            for (int k = 0; k < 6; ++k)
                EXPECT_NEAR(got[k], want[k], 1e-3f * std::max(1.0f, std::abs(want[k]))) << k;
        } else {
            // The amount of data behind an unknown label is not known, so reading on would be
            // meaningless and the test stops here.
            FAIL() << "unknown case";
        }
    }
    // A fixture cut off between two cases would otherwise pass with fewer comparisons.
    EXPECT_EQ(cases, 22);
}

TEST(ImageWarp, SingularTransformZeroBorderAndMirror)
{
    Plane p = pattern(20, 20);
    // The fill value 7 shows whether a refused or empty call has written to the output.
    std::vector<uint8_t> out(20 * 20, 7), mirrored(20 * 20);
    // The determinant is small but not zero, so this checks that near-singular transforms are
    // refused too.
    const float singular[6] = {1e-3f, 0, 0, 5e-4f, 0, 0}; // determinant 5e-7
    EXPECT_EQ(VEZFR_Affine_AffineTransImage1(singular, 20, 20, 20, p.pixels.data(), 20, 20, 20, out.data()),
              DFR_ERR_IMG_SINGULAR);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(VEZFR_Affine_AffineTransImage0(nullptr, 20, 20, 20, p.pixels.data(), 20, 20, 20, out.data()),
              DFR_ERR_NULL);
    const float identity[6] = {1, 0, 0, 1, 0, 0};
    EXPECT_EQ(VEZFR_Affine_AffineTransImage1(identity, 20, 20, 20, p.pixels.data(), 0, 20, 0, out.data()), DFR_OK);
    EXPECT_EQ(out[0], 7) << "an empty output writes nothing";

    // Output column 0 reads source x = -0.5: half column 0, half the zero outside.
    const float shift[6] = {1, 0, 0, 1, 0.5f, 0};
    // The digit in the name is not the border flag of the general call: 0 here blends with zero
    // outside, whereas the oracle test passes flag 1 for its constant border.
    ASSERT_EQ(VEZFR_Affine_AffineTransImage0(shift, 20, 20, 20, p.pixels.data(), 20, 20, 20, out.data()), DFR_OK);
    // Pixel (0, 10) is 110, so half of it plus the rounding half is 55.5, stored as 55.
    EXPECT_EQ(out[10 * 20], static_cast<uint8_t>(0.5f * p.at(0, 10) + 0.5f));
    ASSERT_EQ(VEZFR_Affine_AffineTransImage1(shift, 20, 20, 20, p.pixels.data(), 20, 20, 20, out.data()), DFR_OK);
    EXPECT_EQ(out[10 * 20], p.at(0, 10)) << "the clamped border repeats column 0";

    // Under the identity the plain warp must return the source itself, which makes out a valid
    // reference for the mirrored picture, whose columns run backwards.
    ASSERT_EQ(VEZFR_Affine_AffineTransImage(identity, 20, 20, 20, p.pixels.data(), 20, 20, 20, out.data(), 2), DFR_OK);
    ASSERT_EQ(
        VEZFR_Affine_AffineTransImageMirror(identity, 20, 20, 20, p.pixels.data(), 20, 20, 20, mirrored.data(), 2),
        DFR_OK);
    EXPECT_EQ(out, p.pixels);
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 20; ++x)
            EXPECT_EQ(mirrored[y * 20 + x], out[y * 20 + 19 - x]);

    const float points[2][2] = {{1, 2}, {3, 4}};
    float moved[2][2];
    const float m[6] = {2, 0, 0, 3, 1, -1};
    VEZFR_Affine_AffineTransPoints(m, 2, points, moved);
    // Point (3, 4) goes to 2 * 3 + 1 = 7 and 3 * 4 - 1 = 11; the last two entries of m are the
    // shift.
    EXPECT_FLOAT_EQ(moved[1][0], 7.0f);
    EXPECT_FLOAT_EQ(moved[1][1], 11.0f);
}

TEST(ImageAlign, ModesPointCountsAndCoincidingPoints)
{
    Plane p = pattern(64, 64);
    const DFR_IMAGE image = grey(p);
    Batch b(32, 32);
    DFR_LANDMARK lm{};
    const float keys[5][2] = {{0.3f, 0.4f}, {0.7f, 0.4f}, {0.5f, 0.6f}, {0.35f, 0.8f}, {0.65f, 0.8f}};
    // Only the points are filled in. The landmark's count and score stay zero, and the calls below
    // are still expected to succeed.
    std::memcpy(lm.point, keys, sizeof keys);
    DFR_POINTS two{2, {{10, 12}, {10, 26}, {0, 0}}}, three{3, {{10, 12}, {22, 12}, {16, 26}}};
    // The sixth argument and the number of target points must agree: 0 goes with three points, 1
    // with two, and 3 is refused.
    EXPECT_EQ(VEZFR_Face_Normlize(nullptr, &image, &lm, two, 0, 3, 1, &b.out), DFR_ERR_IMG_MODE);
    EXPECT_EQ(VEZFR_Face_Normlize(nullptr, &image, &lm, two, 0, 0, 1, &b.out), DFR_ERR_IMG_MODE);
    EXPECT_EQ(VEZFR_Face_Normlize(nullptr, &image, &lm, three, 0, 1, 1, &b.out), DFR_ERR_IMG_MODE);
    EXPECT_EQ(VEZFR_Face_Normlize(nullptr, &image, &lm, three, 0, 0, 1, &b.out), DFR_OK);
    EXPECT_EQ(VEZFR_Face_Normlize(nullptr, &image, &lm, two, 1, 1, 1, &b.out), DFR_OK);

    // All points of an empty landmark coincide at the origin, so neither the two-point nor the
    // three-point fit has a scale to work with.
    DFR_LANDMARK same{};
    EXPECT_EQ(VEZFR_Face_Normlize(nullptr, &image, &same, two, 0, 1, 1, &b.out), DFR_ERR_IMG_SINGULAR);
    EXPECT_EQ(VEZFR_Face_Normlize(nullptr, &image, &same, three, 0, 0, 1, &b.out), DFR_ERR_IMG_SINGULAR);

    float matrices[1][6];
    const DFR_POINTS pts{3, {{20, 24}, {44, 24}, {32, 50}}};
    ASSERT_EQ(VEZFR_Image_Affine(nullptr, &image, &pts, three, 0, 0, 1, matrices, &b.out), DFR_OK);
    float mapped[3][2];
    VEZFR_Affine_AffineTransPoints(matrices[0], 3, pts.point, mapped);
    // The source triangle is 24 by 26 and the target 12 by 14, so no single scale carries one onto
    // the other exactly; hence the tolerance of a whole pixel.
    EXPECT_NEAR(mapped[0][0], 10.0f, 1.0f);
    const DFR_POINTS four{4, {}};
    EXPECT_EQ(VEZFR_Image_Affine(nullptr, &image, &pts, four, 0, 0, 1, matrices, &b.out), DFR_ERR_IMG_MODE);
    const DFR_POINTS alike{3, {{5, 5}, {5, 5}, {5, 5}}};
    EXPECT_EQ(VEZFR_Image_Affine(nullptr, &image, &alike, three, 0, 0, 1, matrices, &b.out), DFR_ERR_IMG_SINGULAR);
}

TEST(ImageResize, SourcesBelowTwoByTwoAreLeftAlone)
{
    const uint8_t one[2] = {9, 9};
    std::vector<uint8_t> out(16, 3);
    // One source is a single column and the other a single row, so each resizer returns at its
    // size check and the fill value 3 survives.
    VEZFR_Image_Resize_Bilinear(1, 2, 1, one, 4, 4, 4, out.data());
    VEZFR_Image_Resize_Nearest(2, 1, 2, one, 4, 4, 4, out.data());
    EXPECT_EQ(out, std::vector<uint8_t>(16, 3));
    Plane p = pattern(8, 6);
    VEZFR_Image_Resize_Nearest(8, 6, 8, p.pixels.data(), 4, 3, 4, out.data());
    // Halving 8 x 6 to 4 x 3 makes output (1, 1) read source (2, 2); index 4 + 1 is row 1, column
    // 1 at a pitch of 4.
    EXPECT_EQ(out[4 + 1], p.at(2, 2));
}

} // namespace
