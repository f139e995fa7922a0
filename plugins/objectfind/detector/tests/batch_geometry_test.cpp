// Batch geometry and memory carving of the detector: the batch and region checks with their
// printed lines, the region in pixels, the canvas and stitch-mode choosers, and the carving
// allocator's room test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "frcnn_batch.h"
#include "frcnn_lines.h"
#include "objectfind_errors.h"

namespace {

// The order here is type, N, P, as FASTER_RCNN_check_batch takes them, whereas GeometryCase below
// puts P before N.
struct BatchCase {
    int t, n, p;
    int line; // 0: passes
};

TEST(FrcnnBatchCheck, RulesPrintTheirLine)
{
    // Accepted and refused values stand side by side. Type 2 with N 8 passes at P 4 and prints 448
    // at P 6, and N 6 with P 2 prints 456.
    const BatchCase cases[] = {
        {0, 12, 1, 0},  {0, 1, 1, 0},   {0, 4, 2, 446},  {0, 13, 1, 453}, {0, 0, 1, 453},
        {1, 6, 2, 455}, {1, 2, 4, 447}, {1, 8, 2, 0},    {1, 8, 3, 446},  {2, 6, 2, 456},
        {2, 8, 6, 448}, {2, 8, 4, 0},   {3, 12, 6, 449}, {3, 12, 4, 0},   {3, 6, 2, 457},
        {4, 8, 2, 0},   {4, 4, 2, 458}, {5, 8, 2, 0},    {5, 8, 1, 446},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("T " + std::to_string(c.t) + " N " + std::to_string(c.n) + " P " + std::to_string(c.p));
        // Each case has its own capture, so the text compared belongs to that case alone. Every
        // capture must be fetched before the next starts, since gtest allows one at a time.
        testing::internal::CaptureStdout();
        const int rc = FASTER_RCNN_check_batch(c.t, c.n, c.p);
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.line == 0) {
            EXPECT_EQ(rc, VCA_LIB_OK);
            // An accepted batch must also print nothing.
            EXPECT_EQ(out, "");
        } else {
            EXPECT_EQ(rc, FRCNN_ERR_BATCH);
            EXPECT_EQ(out, frcnnLine("faster_rcnn_lib", c.line, "FASTER_RCNN_check_batch"));
        }
    }
}

// The first six fields are inputs and the last four the expected results. The field s reaches only
// the mode chooser.
struct GeometryCase {
    int t, p, n, s, w, h;
    int canvasW, canvasH, mode, passes;
};

TEST(FrcnnBatchGeometry, CanvasModeAndPasses)
{
    // With type 1, P 2 and N 8, an 800x480 picture is doubled both ways to 1600x960, 1280x720 only
    // in width, and 1920x1080 not at all, which raises the passes from 4 to 8. The two type 3 rows
    // at 800x480 differ only in s: the canvas stays 1600x960, but the mode goes from 1 to 4 and
    // the passes from 2 to 4.
    const GeometryCase cases[] = {
        {1, 2, 8, 0, 800, 480, 1600, 960, 1, 4},    {1, 2, 8, 0, 1280, 720, 2560, 720, 1, 4},
        {1, 2, 8, 0, 1920, 1080, 1920, 1080, 0, 8}, {4, 2, 8, 0, 800, 480, 1600, 960, 3, 5},
        {0, 1, 3, 0, 800, 480, 800, 480, 4, 1},     {1, 8, 8, 0, 800, 480, 800, 480, 4, 8}, // P >= N
        {1, 2, 12, 0, 800, 480, 800, 480, 4, 12},                                           // N = 12
        {1, 2, 4, 1, 800, 480, 1600, 480, 4, 4},                                            // no-stitch flag
        {1, 1, 2, 0, 1280, 720, 2560, 720, 0, 2},                                           // middle area, N <= 3
        {2, 2, 8, 0, 800, 480, 1600, 480, 1, 2},    {2, 2, 8, 0, 1920, 1080, 1920, 1080, 0, 4},
        {2, 4, 8, 0, 800, 480, 800, 480, 4, 4},     {3, 2, 12, 0, 800, 480, 1600, 960, 1, 2},
        {3, 2, 12, 0, 1280, 720, 2560, 720, 1, 2},  {3, 2, 12, 0, 1920, 1080, 1920, 1080, 0, 4},
        {3, 2, 12, 1, 800, 480, 1600, 960, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("T " + std::to_string(c.t) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        // No case expects -1, so an output the function leaves unwritten fails the comparison.
        int cw = -1, ch = -1, mode = -1, passes = -1;
        ASSERT_EQ(DEZUVIROZ_OZUZ_get_proc_w_h(c.w, c.h, &cw, &ch, c.t, c.p, c.n), VCA_LIB_OK);
        EXPECT_EQ(cw, c.canvasW);
        EXPECT_EQ(ch, c.canvasH);
        ASSERT_EQ(DEZUVIROZ_OZUZ_get_proc_mode(&mode, &passes, c.t, c.p, c.w, c.h, c.n, c.s), VCA_LIB_OK);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(passes, c.passes);
    }
}

// Type 5 passes the batch check above with N 8 and P 2, yet both choosers refuse it with a code of
// their own.
TEST(FrcnnBatchGeometry, UnknownTypesAndNullOutputs)
{
    int a = 0, b = 0;
    EXPECT_EQ(DEZUVIROZ_OZUZ_get_proc_w_h(800, 480, &a, &b, 5, 2, 8), FRCNN_ERR_BATCH_TYPE);
    EXPECT_EQ(DEZUVIROZ_OZUZ_get_proc_mode(&a, &b, 5, 2, 800, 480, 8, 0), FRCNN_ERR_BATCH_TYPE);

    testing::internal::CaptureStdout();
    EXPECT_EQ(DEZUVIROZ_OZUZ_get_proc_w_h(800, 480, nullptr, &b, 0, 1, 1), VCA_LIB_ERR_NULL);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), frcnnLine("faster_rcnn_lib", 112, "DEZUVIROZ_OZUZ_get_proc_w_h"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(DEZUVIROZ_OZUZ_get_proc_mode(nullptr, &b, 0, 1, 800, 480, 1, 0), VCA_LIB_ERR_NULL);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(DEZUVIROZ_OZUZ_get_proc_mode(&a, nullptr, 0, 1, 800, 480, 1, 0), VCA_LIB_ERR_NULL);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              frcnnLine("faster_rcnn_lib", 244, "DEZUVIROZ_OZUZ_get_proc_mode"));
}

// Builds an enabled region. The scale defaults to 1 so that a case can break one value at a time.
FRCNN_ROI region(float x, float y, float w, float h, float scale = 1.0f)
{
    FRCNN_ROI r{};
    r.enable = 1;
    r.x = x;
    r.y = y;
    r.w = w;
    r.h = h;
    r.scale = scale;
    return r;
}

// The check shortens the region in place: 0.3 + 0.9 passes 1, so the width becomes 1 - 0.3 = 0.7.
// A negative y is accepted.
TEST(FrcnnRegion, CheckClampsAndRefuses)
{
    FRCNN_ROI r = region(0.3f, 0.0f, 0.9f, 0.5f);
    EXPECT_EQ(FASTER_RCNN_check_roi(&r), VCA_LIB_OK);
    EXPECT_FLOAT_EQ(r.w, 0.7f);
    EXPECT_FLOAT_EQ(r.h, 0.5f);

    r = region(0.0f, -0.5f, 1.0f, 1.0f);
    EXPECT_EQ(FASTER_RCNN_check_roi(&r), VCA_LIB_OK);
    EXPECT_FLOAT_EQ(r.y, -0.5f);
    EXPECT_FLOAT_EQ(r.h, 1.0f); // -0.5 + 1 stays below the clamp

    // Every ordered comparison with NaN is false, so a plain "greater than 1" test would let it
    // through. NaN has to end at the same lines as the out-of-range values.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Refused {
        FRCNN_ROI roi;
        int line;
        int code;
    };
    const Refused refused[] = {
        {region(1.2f, 0, 0.1f, 0.1f), 407, VCA_LIB_ERR_REGION},
        {region(0, 1.2f, 0.1f, 0.1f), 409, VCA_LIB_ERR_REGION},
        {region(0, 0, 1.5f, 0.1f), 411, VCA_LIB_ERR_REGION},
        {region(0, 0, 0.1f, 1.5f), 413, VCA_LIB_ERR_REGION},
        {region(0, 0, 0.5f, 0.5f, 0.5f), 415, VCA_LIB_ERR_PARAM},
        {region(nan, 0, 0.5f, 0.5f), 407, VCA_LIB_ERR_REGION},
        {region(0, 0, 0.5f, 0.5f, nan), 415, VCA_LIB_ERR_PARAM},
    };
    // Each case is copied because the table is const and the check takes a region it may write to.
    for (auto c : refused) {
        SCOPED_TRACE(c.line);
        testing::internal::CaptureStdout();
        EXPECT_EQ(FASTER_RCNN_check_roi(&c.roi), c.code);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  frcnnLine("faster_rcnn_lib", c.line, "FASTER_RCNN_check_roi"));
    }

    // A disabled region is accepted whatever its values, here 5.0 and a scale of 0, and the width
    // is not clamped.
    FRCNN_ROI off = region(5.0f, 5.0f, 5.0f, 5.0f, 0.0f);
    off.enable = 0;
    EXPECT_EQ(FASTER_RCNN_check_roi(&off), VCA_LIB_OK);
    EXPECT_EQ(off.w, 5.0f);
    EXPECT_EQ(FASTER_RCNN_check_roi(nullptr), VCA_LIB_ERR_NULL);
}

// The width 1002 is chosen so that a quarter of it has a fraction. The results are whole numbers,
// so exact comparison works.
TEST(FrcnnRegion, PixelsAreEvenAndScaled)
{
    const FRCNN_RECT_F in{0.25f, 0.5f, 0.75f, 0.5f};
    FRCNN_RECT_F px{};
    DEZUVIROZ_OZUZ_adjust_roi(&in, 1002, 480, &px, 1.0f);
    EXPECT_EQ(px.x, 250.0f); // 250.5 truncated
    EXPECT_EQ(px.y, 240.0f);
    EXPECT_EQ(px.w, 750.0f); // 751.5 -> 751 -> 750
    EXPECT_EQ(px.h, 240.0f);

    DEZUVIROZ_OZUZ_adjust_roi(&in, 1002, 480, &px, 3.0f);
    EXPECT_EQ(px.x, 82.0f); // 250 / 3 = 83.3 -> 83 -> 82
    // 750 / 3 is 250, which is already even.
    EXPECT_EQ(px.w, 250.0f);

    // A whole picture with even sides must come back unchanged.
    const FRCNN_RECT_F whole{0.0f, 0.0f, 1.0f, 1.0f};
    DEZUVIROZ_OZUZ_adjust_roi(&whole, 800, 480, &px, 1.0f);
    EXPECT_EQ(px.w, 800.0f);
    EXPECT_EQ(px.h, 480.0f);
}

TEST(FrcnnCarving, ExactFitAlignmentAndNoWrap)
{
    // The alignment makes the block's start a multiple of 128. Otherwise the allocator could round
    // the first address up, and the offsets expected below would not hold.
    alignas(128) static uint8_t block[1024];
    FRCNN_ALLOC_WINDOW window;
    FASTER_RCNN_COM_init_window(&window, block, sizeof block);

    // The pattern makes cleared bytes distinguishable from untouched ones.
    std::memset(block, 0xAB, sizeof block);
    auto* first = static_cast<uint8_t*>(FASTER_RCNN_COM_alloc_buffer(&window, 100, 1));
    ASSERT_EQ(first, block);
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[99], 0);
    EXPECT_EQ(block[100], 0xAB); // only the block is cleared
    // The first block ended at 100, which rounds up to 128. With the last argument 0 the memory
    // keeps its old content.
    auto* second = static_cast<uint8_t*>(FASTER_RCNN_COM_alloc_buffer(&window, 1, 0));
    EXPECT_EQ(second, block + 128);
    EXPECT_EQ(*second, 0xAB);

    // 768 bytes remain from 256: one more byte than that fails, the exact size fits.
    const uintptr_t cursor = window.cursor;
    EXPECT_EQ(FASTER_RCNN_COM_alloc_buffer(&window, 769, 0), nullptr);
    // A refused request must not move the cursor, or the 768 bytes asked for next would no longer
    // fit.
    EXPECT_EQ(window.cursor, cursor);
    EXPECT_EQ(FASTER_RCNN_COM_alloc_buffer(&window, 768, 0), block + 256);
    // At the window's end: nothing more, not even the rounding.
    EXPECT_EQ(FASTER_RCNN_COM_alloc_buffer(&window, 1, 0), nullptr);
    // Zero bytes still succeed with the cursor exactly at the end.
    EXPECT_NE(FASTER_RCNN_COM_alloc_buffer(&window, 0, 0), nullptr);

    FASTER_RCNN_COM_init_window(&window, block, sizeof block);
    // Both extremes of the size argument must give null, neither overflowing the room test nor
    // passing as a small size.
    EXPECT_EQ(FASTER_RCNN_COM_alloc_buffer(&window, std::numeric_limits<int>::max(), 0), nullptr);
    EXPECT_EQ(FASTER_RCNN_COM_alloc_buffer(&window, -1, 0), nullptr);

    // A cursor a few bytes short of the window's end rounds past it: refused, not wrapped.
    FASTER_RCNN_COM_init_window(&window, block, 1000);
    // A window of 1000 bytes ends between multiples of 128, so a cursor just below its end rounds
    // up to 1024.
    window.cursor = window.last - 2;
    EXPECT_EQ(FASTER_RCNN_COM_alloc_buffer(&window, 1, 0), nullptr);
    // Past the end even zero bytes are refused, unlike at the end itself.
    window.cursor = window.last + 5;
    EXPECT_EQ(FASTER_RCNN_COM_alloc_buffer(&window, 0, 0), nullptr);

    // A zeroed window has no room to give.
    FRCNN_ALLOC_WINDOW empty{};
    EXPECT_EQ(FASTER_RCNN_COM_alloc_buffer(&empty, 1, 0), nullptr);
}

} // namespace
