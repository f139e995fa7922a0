// Frame images: the 2:1 reduction against numpy, pyramid levels, the BT.601 colour image against
// OpenCV, pre-built images, and the histograms of the appearance descriptors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>

#include "mot_fixture.h"
#include "mot_test_support.h"

using namespace mot_test;

// Checks the images derived from a frame and the histograms taken from them. The reduction and the
// colour conversion are compared with fixture files, which works only if the source bytes are
// drawn from the same seed in the same order as in the script. The pyramid tests feed frames to a
// handle and follow which buffer each level points to. The histogram tests then read boxes from
// such a handle, or from a bare one holding just a size and a colour image.
TEST(MotImage, PyrDownMatchesNumpy)
{
    const auto lines = read_fixture("pyr_down.txt");
    size_t at = 0;
    int cases = 0;
    while (at < lines.size()) {
        // Each case is a header line with width, height and seed, followed by one line per row of
        // the reduced image. The index moves on with each row compared, so it ends on the next
        // header.
        const int32_t w = static_cast<int32_t>(lines[at][0]), h = static_cast<int32_t>(lines[at][1]);
        XorShift32 g(static_cast<uint32_t>(lines[at][2]));
        ++at;
        std::vector<uint8_t> src(static_cast<size_t>(w) * h);
        for (uint8_t& p : src)
            p = g.byte();
        const int32_t dw = w / 2, dh = h / 2;
        // The 16 extra bytes are a guard: a write past the reduced image changes the 0xcd behind
        // it.
        std::vector<uint8_t> dst(static_cast<size_t>(dw) * dh + 16, 0xcd);
        MOT_pyr_down(src.data(), w, h, dst.data());
        for (int32_t i = 0; i < dh; ++i, ++at) {
            ASSERT_EQ(lines[at].size(), static_cast<size_t>(dw));
            for (int32_t j = 0; j < dw; ++j)
                ASSERT_EQ(dst[static_cast<size_t>(i) * dw + j], lines[at][j])
                    << w << "x" << h << " at " << i << "," << j;
        }
        EXPECT_EQ(dst[static_cast<size_t>(dw) * dh], 0xcd) << "written past the reduced image";
        ++cases;
    }
    // A fixture that cannot be opened reads as no lines, and the loop above would then pass
    // without checking anything.
    EXPECT_EQ(cases, 3);
}

TEST(MotImage, PyramidLevels)
{
    struct Case {
        int32_t w, h, levels;
    };
    // A level exists while its shorter side is at least 30 pixels. For 500 x 479 the sides 479,
    // 239, 119 and 59 pass and 29 does not, which gives 4 levels; 480 halves to exactly 30 and
    // gives a fifth.
    for (const Case& c : {Case{59, 200, 1}, Case{60, 60, 2}, Case{119, 500, 2}, Case{120, 120, 3}, Case{240, 240, 4},
                          Case{500, 479, 4}, Case{480, 480, 5}, Case{29, 64, 0}}) {
        Tracker t(make_param(11, 2, c.w, c.h));
        ASSERT_EQ(t.rc, 1);
        int levels = 0;
        // A width of 0 marks an unused level. The index is tested first, as all levels may be in
        // use.
        while (levels < MOT_PYR_LEVELS && t.h->img.pyr[levels].width != 0)
            ++levels;
        EXPECT_EQ(levels, c.levels) << c.w << "x" << c.h;
        for (int k = 1; k < levels; ++k) {
            EXPECT_EQ(t.h->img.pyr[k].width, c.w >> k);
            EXPECT_EQ(t.h->img.pyr[k].height, c.h >> k);
        }
    }
}

TEST(MotImage, PyramidFollowsFrames)
{
    Tracker t(make_param(11, 2, 128, 64));
    ASSERT_EQ(t.rc, 1);
    VCA_MOT_HANDLE* h = t.h;
    Frame a(128, 64, 40), b(128, 64, 200);
    ASSERT_EQ(MOT_gene_inner_img(&a.image, h), 1);
    const MOT_PYR_LEVEL* pyr = h->img.pyr;
    EXPECT_EQ(pyr[0].cur, pyr[0].curOwn);
    EXPECT_EQ(pyr[0].cur[5], 40);
    EXPECT_EQ(pyr[1].cur[5], 40);
    EXPECT_EQ(pyr[0].prev[5], 0); // nothing before the first frame
    // A second frame turns the current images into the previous ones at both levels before the new
    // frame is taken in.
    ASSERT_EQ(MOT_gene_inner_img(&b.image, h), 1);
    EXPECT_EQ(pyr[0].cur[5], 200);
    EXPECT_EQ(pyr[0].prev[5], 40);
    EXPECT_EQ(pyr[1].cur[5], 200);
    EXPECT_EQ(pyr[1].prev[5], 40);
    EXPECT_EQ(pyr[2].width, 0);
    // Pre-built images of the matching frame replace copies and reductions.
    std::vector<uint8_t> prevLuma(128 * 64, 7), level1(64 * 32, 9), prevLevel1(64 * 32, 11);
    VCA_MOT_PREBUILT_IMG pre{};
    // The record applies only to the frame whose timeMs equals this id, so it has to be handed
    // over before that frame.
    pre.imageId = 4242;
    pre.part[VCA_MOT_PREBUILT_PREV_LUMA] = {prevLuma.data(), 1};
    pre.part[VCA_MOT_PREBUILT_CUR_LEVEL1] = {level1.data(), 1};
    pre.part[VCA_MOT_PREBUILT_PREV_LEVEL1] = {prevLevel1.data(), 0}; // not valid: own copy
    ASSERT_EQ(VCA_MOT_SubFunction(h, 7, &pre, sizeof pre, nullptr, 0), 1);
    a.image.timeMs = 4242;
    ASSERT_EQ(MOT_gene_inner_img(&a.image, h), 1);
    // Valid parts are used by pointer, not copied, so the caller's buffers must stay alive while
    // the handle uses them. The current luma then points into the frame itself as well.
    EXPECT_EQ(pyr[0].prev, prevLuma.data());
    EXPECT_EQ(pyr[0].cur, a.image.plane[0]);
    EXPECT_EQ(pyr[1].cur, level1.data());
    EXPECT_EQ(pyr[1].prev, pyr[1].prevOwn);
    EXPECT_EQ(pyr[1].prev[5], 200);
    a.image.timeMs = 4243; // another frame: the record does not apply
    ASSERT_EQ(MOT_gene_inner_img(&a.image, h), 1);
    EXPECT_EQ(pyr[0].cur, pyr[0].curOwn);
    // The borrowed level 1 of the frame before, filled with 9, still has to serve as the previous
    // image once the handle is back on its own buffers.
    EXPECT_EQ(pyr[1].prev[5], 9);
}

TEST(MotImage, ColourMatchesOpenCv)
{
    const auto lines = read_fixture("colour_bgr.txt");
    ASSERT_EQ(lines.size(), 2u);
    const int32_t w = 32, h = 16;
    // One generator feeds all three planes, so Y, U and V must be drawn in this order. The ranges
    // are 16 to 235 for luma and 16 to 240 for chroma.
    XorShift32 g(201);
    std::vector<uint8_t> y(w * h), u(w * h / 4), v(w * h / 4), uv(w * h / 2);
    // Video range, as the fixture script draws it.
    for (uint8_t& p : y)
        p = static_cast<uint8_t>(16 + g.byte() % 220);
    for (uint8_t& p : u)
        p = static_cast<uint8_t>(16 + g.byte() % 225);
    for (uint8_t& p : v)
        p = static_cast<uint8_t>(16 + g.byte() % 225);
    // The same samples are interleaved with U first, so that both image kinds describe one
    // picture.
    for (size_t i = 0; i < u.size(); ++i)
        uv[2 * i] = u[i], uv[2 * i + 1] = v[i];
    VCA_MOT_IMAGE i420{};
    i420.width = w, i420.height = h, i420.kind = 2;
    i420.plane[0] = y.data(), i420.plane[1] = u.data(), i420.plane[2] = v.data();
    VCA_MOT_IMAGE nv12 = i420;
    nv12.kind = 1;
    nv12.plane[1] = uv.data(), nv12.plane[2] = nullptr;
    int idx = 0;
    for (const VCA_MOT_IMAGE* image : {&i420, &nv12}) {
        std::vector<uint8_t> bgr(w * h * 3);
        MOT_convert_colour(image, bgr.data());
        ASSERT_EQ(lines[idx].size(), bgr.size());
        int worst = 0;
        for (size_t i = 0; i < bgr.size(); ++i)
            worst = std::max(worst, std::abs(bgr[i] - static_cast<int>(lines[idx][i])));
        // A difference of 2 per channel is accepted, so the conversion need not round exactly as
        // OpenCV does.
        EXPECT_LE(worst, 2) << "kind " << image->kind;
        ++idx;
    }
}

TEST(MotDescriptor, SmoothAndScale)
{
    float hist[4] = {4.0f, 0.0f, 0.0f, 8.0f};
    // The smoothing works in place with weights 1/4, 1/2, 1/4 around a ring. It must use the old
    // neighbours: bin 3 becomes 4 + 0 + 1 = 5, but would be 5.5 with the new value 2 of bin 2. The
    // sum stays 12.
    MOT_smooth_hist(hist, 4);
    EXPECT_FLOAT_EQ(hist[0], 0.25f * 8 + 0.5f * 4); // left neighbour is the last bin
    EXPECT_FLOAT_EQ(hist[1], 1.0f);
    EXPECT_FLOAT_EQ(hist[2], 2.0f);
    EXPECT_FLOAT_EQ(hist[3], 0.5f * 8 + 0.25f * 4); // right neighbour is the first bin
    float out[4];
    MOT_mul(hist, out, 4, 0.5f);
    EXPECT_FLOAT_EQ(out[3], 2.5f);
}

TEST(MotDescriptor, LumaChromaHistogram)
{
    Tracker t(make_param(8, 2, 64, 48));
    ASSERT_EQ(t.rc, 1);
    Frame f(64, 48);
    XorShift32 g(5);
    for (uint8_t& p : f.y)
        p = g.byte();
    for (uint8_t& p : f.u)
        p = g.byte();
    for (uint8_t& p : f.v)
        p = g.byte();
    ASSERT_EQ(MOT_gene_inner_img(&f.image, t.h), 1);
    std::vector<float> d(144);
    // The third box reaches past the corner and keeps only 4 x 4 pixels. Its parts must still add
    // up to 1/3 each, so the divisor follows the clipped box.
    for (MOT_BOX box : {MOT_BOX{3, 5, 20, 12}, MOT_BOX{0, 0, 64, 48}, MOT_BOX{60, 44, 8, 8}}) {
        MOT_luma_chroma_hist(t.h, &box, d.data());
        for (int part = 0; part < 3; ++part) {
            const float sum = std::accumulate(d.begin() + 48 * part, d.begin() + 48 * (part + 1), 0.0f);
            EXPECT_NEAR(sum, 1.0f / 3.0f, 1e-5f) << box.x << " part " << part;
        }
    }
    // A flat box puts everything into the first bin before smoothing.
    std::fill(f.y.begin(), f.y.end(), 77);
    // The luma was overwritten after the intake and no new intake follows, so the histogram reads
    // the caller's plane, which has to outlive these calls. Smoothing leaves 1/2 in bin 0 and 1/4
    // in bins 1 and 47, each times 1/3.
    const MOT_BOX flat{0, 0, 8, 8};
    MOT_luma_chroma_hist(t.h, &flat, d.data());
    EXPECT_NEAR(d[0], 0.5f / 3.0f, 1e-6f);
    EXPECT_NEAR(d[1], 0.25f / 3.0f, 1e-6f);
    EXPECT_NEAR(d[47], 0.25f / 3.0f, 1e-6f);
    for (MOT_BOX empty : {MOT_BOX{64, 0, 8, 8}, MOT_BOX{-20, -20, 10, 10}, MOT_BOX{5, 5, 0, 9}}) {
        // The 9s show that a box with no pixel in the frame gets zeros written, not an untouched
        // buffer.
        std::fill(d.begin(), d.end(), 9.0f);
        MOT_luma_chroma_hist(t.h, &empty, d.data());
        for (float x : d)
            EXPECT_EQ(x, 0.0f);
    }
}

TEST(MotDescriptor, ColourHistogram)
{
    VCA_MOT_HANDLE h{};
    h.width = 4, h.height = 2;
    std::vector<uint8_t> colour(4 * 2 * 3, 0);
    colour[0] = 255, colour[1] = 64, colour[2] = 32; // blue 7, green 2, red 1
    h.img.colour = colour.data();
    std::vector<float> d(512);
    const MOT_BOX box{0, 0, 2, 2};
    MOT_colour_hist(&h, &box, d.data());
    // Each channel falls into 8 bins of 32 values, and the index is red x 64 + green x 8 + blue:
    // 64 + 16 + 7 = 87. One of the four pixels lands there; the three black ones fall into bin 0.
    EXPECT_FLOAT_EQ(d[1 * 64 + 2 * 8 + 7], 0.25f);
    EXPECT_FLOAT_EQ(d[0], 0.75f);
}
