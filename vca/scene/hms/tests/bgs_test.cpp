// Background subtraction: its parameter store, the background model through VEZHMSBGS_*, the
// plane operations against numpy, the blob search against OpenCV, and the scene check.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "hms_test_support.h"
#include "hmsbgs.h"
#include "hmsbgs_internal.h"

namespace {

using hmstest::Frame;

// A background subtraction instance of its own.
struct Bgs {
    // Follows the order the module needs: ask for the size, provide a block of it, then create.
    // The result of the creation is kept in rc for the test to check, and the block lives as long
    // as this object.
    Bgs(int kind, int w, int h, uint16_t maxBlobs = 24) : width(w), height(h)
    {
        HMSBGS_CREATE_PARAM p{kind, w, h, 5, 12, maxBlobs};
        HMSBGS_MEM mem{};
        EXPECT_EQ(VEZHMSBGS_GetMemSize(&p, &mem), HMS_OK);
        block = std::make_unique<scene::Block>(mem.size);
        mem.base = block->data;
        rc = VEZHMSBGS_Create(&p, &mem, &h_);
    }
    // Command 2 carries a single key and value; the status is returned so that tests can also
    // check refusals.
    int32_t set(uint32_t key, int32_t value)
    {
        HMS_CFG_PARAM p = {key, value};
        return VEZHMSBGS_SetConfig(h_, 2, &p, sizeof(p));
    }
    int32_t run(Frame& f)
    {
        // Read before the frame is processed, because processing may move the state on: lastState
        // is the state the frame was met in, h_->state the one it left behind.
        lastState = h_->state;
        return VEZHMSBGS_Process(h_, &f.image, nullptr, nullptr, &result, sizeof(result));
    }
    int32_t run_flat(uint8_t v)
    {
        Frame f(width, height, v);
        return run(f);
    }
    // Interior pixels of a plane that are set.
    int interior_set(const uint8_t* plane, int border = 2) const
    {
        int n = 0;
        // A border of 0 counts the whole plane; the default of 2 leaves out the two outermost rows
        // and columns on each side.
        for (int y = border; y < height - border; ++y) {
            for (int x = border; x < width - border; ++x) {
                n += plane[y * width + x] != 0;
            }
        }
        return n;
    }
    int interior_count(int border = 2) const { return (width - 2 * border) * (height - 2 * border); }
    int width, height;
    std::unique_ptr<scene::Block> block;
    HMSBGS_HANDLE* h_ = nullptr;
    int32_t rc = 0;
    uint32_t lastState = 0;
    HMSBGS_RESULT result{};
};

// Walks the store through single keys, the whole list and the refusals, then checks the argument
// tests of Process and Create. Later steps use values set earlier, so their order matters.
TEST(HmsBgsConfig, KeysListsAndSizes)
{
    Bgs b(1, 32, 24);
    ASSERT_EQ(b.rc, HMS_OK);
    HMS_CFG_PARAM p = {1, 0};
    ASSERT_EQ(VEZHMSBGS_GetConfig(b.h_, 2, &p, sizeof(p)), HMS_OK);
    EXPECT_EQ(p.value, 3); // raw level
    int32_t v = 0;
    HMSBGS_CFG_get_param(b.h_->cfg.params, 1, &v, 0);
    EXPECT_EQ(v, 9); // level 3 through the table
    EXPECT_EQ(b.set(2, 5), HMS_ERR_VALUE);
    // 0x1001C is the last key of its range: the next one is refused. The value set here is looked
    // for again at the end of the list.
    EXPECT_EQ(b.set(0x1001C, 100000), HMS_OK);
    EXPECT_EQ(b.set(0x1001D, 1), HMS_ERR_VALUE);
    HMS_CFG_PARAM_LIST list{};
    ASSERT_EQ(VEZHMSBGS_GetConfig(b.h_, 3, &list, sizeof(list)), HMS_OK);
    // Four entries come before key 0x10000, and 0x10000 to 0x1001C are 29 more, which makes 33;
    // index 32 is therefore key 0x1001C.
    EXPECT_EQ(list.count, 33u);
    EXPECT_EQ(list.param[4].key, 0x10000u);
    EXPECT_EQ(list.param[32].value, 100000);
    // A list just read must be accepted back unchanged, while one with a different count is
    // refused.
    EXPECT_EQ(VEZHMSBGS_SetConfig(b.h_, 3, &list, sizeof(list)), HMS_OK);
    list.count = 32;
    EXPECT_EQ(VEZHMSBGS_SetConfig(b.h_, 3, &list, sizeof(list)), HMS_ERR_VALUE);
    // The count is still the wrong 32 here, yet the answer is the size error, so the size is
    // tested before the content.
    EXPECT_EQ(VEZHMSBGS_SetConfig(b.h_, 3, &list, 1603), HMS_ERR_SIZE);
    EXPECT_EQ(VEZHMSBGS_SetConfig(b.h_, 2, nullptr, 8), HMS_ERR_SIZE);
    EXPECT_EQ(VEZHMSBGS_SetConfig(b.h_, 4, nullptr, 0), HMS_ERR_VALUE);
    EXPECT_EQ(VEZHMSBGS_GetConfig(nullptr, 2, &p, sizeof(p)), HMS_ERR_NULL);
    EXPECT_EQ(VEZHMSBGS_GetConfig(b.h_, 2, nullptr, sizeof(p)), HMS_ERR_NULL);

    Frame f(32, 24);
    EXPECT_EQ(VEZHMSBGS_Process(b.h_, &f.image, nullptr, nullptr, &b.result, sizeof(b.result) - 1), HMS_ERR_SIZE);
    // The chroma plane is required even for this kind 1 instance.
    f.image.chroma = nullptr;
    EXPECT_EQ(b.run(f), HMS_ERR_NULL);

    HMSBGS_CREATE_PARAM cp{2, 192, 112, 5, 12, 24};
    HMSBGS_MEM mem{};
    ASSERT_EQ(VEZHMSBGS_GetMemSize(&cp, &mem), HMS_OK);
#if UINTPTR_MAX == 0xFFFFFFFF
    // The exact size is compared only with 32-bit pointers, since structures that hold pointers
    // grow with the pointer size.
    EXPECT_EQ(mem.size, 2769152u);
#endif
    EXPECT_EQ(mem.alignment, 128u);
    // Both creations below must fail, the first for an alignment of 64 instead of 128, the second
    // for too few bytes, so the buffer's own alignment does not matter.
    std::vector<uint8_t> raw(mem.size + 256);
    mem.base = raw.data();
    mem.alignment = 64;
    HMSBGS_HANDLE* h = nullptr;
    EXPECT_EQ(VEZHMSBGS_Create(&cp, &mem, &h), HMS_ERR_SIZE);
    mem.alignment = 128;
    mem.size = 4096;
    EXPECT_EQ(VEZHMSBGS_Create(&cp, &mem, &h), HMS_ERR_SIZE);
}

// Probes both sides of the match limit, first through whole frames and then on one pixel. The
// numbers fit 0x4800 / 128 = 144, times K 9 = 1296 = 36 squared: a change of 35 (1225) still
// matches, 36 does not.
TEST(HmsBgsModel, LuminanceMatchThreshold)
{
    // Flat frames, kind 1, filtered model off, the variance held at its ceiling.
    for (int change : {35, 36}) {
        Bgs b(1, 16, 12);
        b.set(4, 0);
        b.set(0x1001C, 0x4800);
        // Three equal frames teach the model the level 100 before the step is applied.
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(b.run_flat(100), HMS_OK);
        }
        ASSERT_EQ(b.run_flat(static_cast<uint8_t>(100 + change)), HMS_OK);
        const int fg = b.interior_set(b.h_->img.lumFg, 0);
        EXPECT_EQ(fg, change == 35 ? 0 : 16 * 12) << change;
        // A changed flat frame is foreground everywhere, which makes a single blob.
        EXPECT_EQ(b.result.count, change == 35 ? 0u : 1u);
    }
    // The one-pixel rule directly: variance 0x4800, K 9.
    HMSBGS_LUM_ARGS args = {9, 5, 512};
    for (int change : {35, 36, -35, -36}) {
        // The mean is stored times 128, so 100 * 128 stands for grey level 100.
        HMSBGS_LUM_GAUSS g = {100 * 128, 0x4800, 0};
        uint8_t bg = 0;
        // The return value is 1 for foreground. Steps up and down must behave alike, and the
        // background level reported stays 100 even when a step of 35 matches.
        EXPECT_EQ(HMSBGS_update_lum_mog(&g, static_cast<uint8_t>(100 + change), &args, &bg), std::abs(change) == 36);
        EXPECT_EQ(bg, 100);
    }
}

// A lasting change stays foreground for 2001 frames and turns into background on the 2002nd. Each
// frame is checked, so joining too early fails as well as joining too late.
TEST(HmsBgsModel, LongUnmatchedPixelsJoinTheBackground)
{
    Bgs b(1, 16, 12);
    b.set(4, 0);
    for (int i = 0; i < 3; ++i) {
        b.run_flat(60);
    }
    for (int i = 1; i <= 2001; ++i) {
        ASSERT_EQ(b.run_flat(200), HMS_OK);
        ASSERT_EQ(b.interior_set(b.h_->img.lumFg, 0), 16 * 12) << i;
    }
    b.run_flat(200);
    EXPECT_EQ(b.interior_set(b.h_->img.lumFg, 0), 0);
}

// Frames 1 and 2 are met in state 1, frames 3 to 101 in state 2, and state 3 begins with frame
// 102. The states are those before each frame, as run records them.
TEST(HmsBgsModel, StatesAndRestart)
{
    Bgs b(1, 24, 16);
    auto run_states = [&](int frames) {
        std::vector<uint32_t> states;
        for (int i = 0; i < frames; ++i) {
            b.run_flat(90);
            states.push_back(b.lastState);
        }
        return states;
    };
    auto check = [](const std::vector<uint32_t>& s) {
        EXPECT_EQ(s[0], 1u);
        EXPECT_EQ(s[1], 1u);
        for (int i = 2; i < 101; ++i) {
            EXPECT_EQ(s[i], 2u) << i;
        }
        EXPECT_EQ(s[101], 3u); // the 102nd frame is the first that runs
        EXPECT_EQ(s[102], 3u);
    };
    check(run_states(103));
    // Command 5 takes no data and starts the model again, so the same 103 frames must repeat the
    // same sequence.
    EXPECT_EQ(VEZHMSBGS_SetConfig(b.h_, 5, nullptr, 0), HMS_OK);
    check(run_states(103));
}

// Kind 2 keeps a value per pixel in the planes S and T. Flat frames must give one value over the
// whole plane, border included, which is why the counts are compared with n.
TEST(HmsBgsModel, Kind2ThresholdMap)
{
    Bgs b(2, 32, 24);
    for (int i = 0; i < 5; ++i) {
        b.run_flat(100);
    }
    const int n = 32 * 24;
    EXPECT_EQ(std::count(b.h_->model->T, b.h_->model->T + n, 10), n); // S 77
    // A single changed frame is enough to raise S to 156 and, with it, T from 10 to 21.
    b.run_flat(200); // the whole picture changes: the largest blob spans it
    EXPECT_EQ(std::count(b.h_->model->S, b.h_->model->S + n, 156), n);
    EXPECT_EQ(std::count(b.h_->model->T, b.h_->model->T + n, 21), n);
}

TEST(HmsBgsModel, FilteredMixtureRules)
{
    // Builds a pixel with one old component at level 150 and two empty ones; only its weight
    // varies, so the tests can place it on either side of the limit.
    auto mix = [](uint16_t weight0) {
        HMSBGS_FLT_MIX m{};
        m.mean[0] = 150 * 128;
        m.var[0] = 0x4800;
        m.weight[0] = weight0;
        m.age[0] = 3000;
        m.last = 150;
        return m;
    };
    // Decay multiplies by 65440 / 65536: 10015 becomes 10000 and 10016 becomes 10001, so a
    // component has to end above 10000 to match.
    HMSBGS_FLT_MIX weak = mix(10015);
    EXPECT_EQ(HMSBGS_update_flt_mog(&weak, 150, 9, 5, 4, 512, 1), 1); // 10000 after decay: no match
    EXPECT_EQ(weak.weight[2], 20000);                                 // the weakest was replaced
    EXPECT_EQ(weak.age[2], 1);
    HMSBGS_FLT_MIX strong = mix(10016);
    EXPECT_EQ(HMSBGS_update_flt_mog(&strong, 150, 9, 5, 4, 512, 1), 0); // old component: background
    // A freshly replaced component matches in the next frame, but it is young: foreground.
    EXPECT_EQ(HMSBGS_update_flt_mog(&weak, 150, 9, 5, 4, 512, 1), 1);
    // The matched component decays and then gains 95: 20000 becomes 19970, then 20065.
    EXPECT_EQ(weak.weight[2], (20000 * 65440 >> 16) + 95);
    // Kind 2: a settled pixel (change count below 10) is background.
    HMSBGS_FLT_MIX young = mix(0);
    EXPECT_EQ(HMSBGS_update_flt_mog(&young, 150, 9, 5, 4, 512, 2), 0);
    EXPECT_EQ(young.change, 0);
}

// ---- plane operations ----

struct WindowFixture {
    int w = 0, h = 0;
    std::map<std::string, std::vector<uint8_t>> planes;
};

// Each line starts with a name. The size line gives width and height; other lines add their
// numbers to the plane of that name, so a plane may be spread over several lines.
WindowFixture load_window_fixture()
{
    WindowFixture f;
    for (const std::string& line : hmstest::read_lines(hmstest::fixture("window_ops.txt"))) {
        std::istringstream s(line);
        std::string name;
        s >> name;
        if (name == "size") {
            s >> f.w >> f.h;
            continue;
        }
        int v;
        while (s >> v) {
            f.planes[name].push_back(static_cast<uint8_t>(v));
        }
    }
    return f;
}

// The plain and the ARM form of an operation are held against the same reference plane, so an
// error common to both shows up too.
TEST(HmsBgsImage, WindowOperationsMatchNumpy)
{
    const WindowFixture f = load_window_fixture();
    ASSERT_GT(f.w, 0);
    const int n = f.w * f.h;
    // Has to stop the test on a mismatch, because the operations below read n bytes from this
    // plane.
    ASSERT_EQ(static_cast<int>(f.planes.at("plane").size()), n);
    const uint8_t* plane = f.planes.at("plane").data();
    const uint8_t* mask = f.planes.at("mask").data();
    std::vector<uint8_t> out(n), vec(n);
    auto expect_plane = [&](const char* name, const std::vector<uint8_t>& got) {
        // at() throws for a name the fixture lacks, so a missing reference cannot pass as an empty
        // plane.
        EXPECT_EQ(got, f.planes.at(name)) << name;
    };
    HMSBGS_IMG_AVG_SMOOTH3x3(plane, out.data(), f.w, f.h);
    expect_plane("smooth3", out);
    HMSBGS_IMG_AVG_SMOOTH3x3_ARM(plane, vec.data(), f.w, f.h);
    expect_plane("smooth3", vec);
    HMSBGS_MASK_IMG_AVG_SMOOTH3x3(mask, out.data(), f.w, f.h);
    expect_plane("majority3", out);
    HMSBGS_MASK_IMG_AVG_SMOOTH3x3_ARM(mask, vec.data(), f.w, f.h);
    expect_plane("majority3", vec);
    HMSBGS_COM_dilation_5x5(mask, out.data(), f.w, f.h, 4);
    expect_plane("dilate5_t4", out);
    HMSBGS_COM_dilation_5x5_ARM(mask, vec.data(), f.w, f.h, 4);
    expect_plane("dilate5_t4", vec);
    HMSBGS_COM_dilation_3x3(mask, out.data(), f.w, f.h, 2);
    expect_plane("count3_t2", out);
    // One entry per byte value; both forms of the filter share the same pair of tables.
    std::vector<int32_t> t1(256), t2(256);
    HMSBGS_COM_init_table_val(t1.data(), t2.data(), 560, 255);
    HMSBGS_COM_retinex_filter(plane, out.data(), f.w, f.h, t1.data(), t2.data());
    expect_plane("retinex560", out);
    HMSBGS_COM_retinex_filter_ARM(plane, vec.data(), f.w, f.h, t1.data(), t2.data());
    expect_plane("retinex560", vec);
}

// Random planes compared between the two forms. A width of 33 leaves one pixel over after two
// groups of 16, and 5 is narrower than a group of 8, so row ends are covered. The fixed seed
// repeats the same data on each run.
TEST(HmsBgsImage, VectorFormsEqualPlainForms)
{
    std::mt19937 rng(7);
    for (const auto& size : {std::pair{33, 17}, std::pair{64, 48}, std::pair{5, 5}, std::pair{192, 112}}) {
        const int w = size.first, h = size.second, n = w * h;
        std::vector<uint8_t> a(n), b(n), m(n), d(n), p1(n), p2(n), o1(n), o2(n), t1(n), t2(n);
        for (int i = 0; i < n; ++i) {
            a[i] = static_cast<uint8_t>(rng());
            // Differs from a by -10 to 10, on both sides of the threshold 5 used below. The sum
            // wraps at the byte range: 250 + 10 becomes 4.
            b[i] = static_cast<uint8_t>(a[i] + static_cast<int>(rng() % 21) - 10);
            m[i] = rng() % 3 == 0;
            d[i] = rng() % 4 == 0;
            // The still score is updated in place, so both forms need the same starting plane of
            // their own.
            t1[i] = t2[i] = static_cast<uint8_t>(rng());
        }
        HMSBGS_IMG_AVG_SMOOTH3x3(a.data(), o1.data(), w, h);
        HMSBGS_IMG_AVG_SMOOTH3x3_ARM(a.data(), o2.data(), w, h);
        EXPECT_EQ(o1, o2);
        HMSBGS_MASK_IMG_AVG_SMOOTH3x3(m.data(), o1.data(), w, h);
        HMSBGS_MASK_IMG_AVG_SMOOTH3x3_ARM(m.data(), o2.data(), w, h);
        EXPECT_EQ(o1, o2);
        // The window has 25 pixels: 0 is the lowest limit, and a count can never reach 30.
        for (int t : {0, 4, 8, 30}) {
            HMSBGS_COM_dilation_5x5(m.data(), o1.data(), w, h, t);
            HMSBGS_COM_dilation_5x5_ARM(m.data(), o2.data(), w, h, t);
            EXPECT_EQ(o1, o2) << t;
        }
        // The difference mask overwrites its second plane with the first, so each form gets a
        // fresh copy of b, and both copies must equal a afterwards.
        p1 = b;
        p2 = b;
        HMSBGS_IMG_get_difference_mask(a.data(), p1.data(), o1.data(), n, 5);
        HMSBGS_IMG_get_difference_mask_ARM(a.data(), p2.data(), o2.data(), n, 5);
        EXPECT_EQ(o1, o2);
        EXPECT_EQ(p1, a);
        EXPECT_EQ(p2, a);
        HMSBGS_IMG_PRE_update_still_score(m.data(), d.data(), t1.data(), n);
        HMSBGS_IMG_PRE_update_still_score_ARM(m.data(), d.data(), t2.data(), n);
        EXPECT_EQ(t1, t2);
    }
}

TEST(HmsBgsImage, PartCases)
{
    const uint8_t quad[] = {1, 2, 3, 3};
    uint8_t out = 0;
    // The sum 9 over 4 pixels is 2.25, which is stored as 2.
    HMSBGS_IMG_down_sampling_2X2(quad, 2, 2, 2, &out);
    EXPECT_EQ(out, 2);
    // A single pixel survives the 5x5 dilation (centre kept), not the 3x3 count filter.
    std::vector<uint8_t> m(15 * 15, 0), o(15 * 15);
    m[7 * 15 + 7] = 1;
    HMSBGS_COM_dilation_5x5_ARM(m.data(), o.data(), 15, 15, 4);
    EXPECT_EQ(o[7 * 15 + 7], 1);
    // Exactly one pixel set means that the lone pixel did not spread to its neighbours.
    EXPECT_EQ(std::count(o.begin(), o.end(), 1), 1);
    HMSBGS_COM_dilation_3x3(m.data(), o.data(), 15, 15, 2);
    EXPECT_EQ(std::count(o.begin(), o.end(), 1), 0);
    // Still score: 201 frames of still foreground, then one changing frame.
    uint8_t M = 1, D = 0, T = 0;
    // Each still foreground frame adds 1, so 201 frames give 201.
    for (int i = 0; i < 201; ++i) {
        HMSBGS_IMG_PRE_update_still_score_ARM(&M, &D, &T, 1);
    }
    EXPECT_EQ(T, 201);
    D = 1;
    // A changing frame takes 10 off, 201 to 191. The plain form continues on the score the ARM
    // form built up.
    HMSBGS_IMG_PRE_update_still_score(&M, &D, &T, 1);
    EXPECT_EQ(T, 191);
}

// ---- blobs ----

struct Scratch {
    // Provides six bytes per mask pixel plus 1024 as working memory. buf refers to the storage in
    // bytes, so a copy of this object would still point at the original's storage.
    explicit Scratch(size_t n) : bytes(n * 6 + 1024)
    {
        HMS_COM_buffer_init(&buf, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    std::vector<uint8_t> bytes;
    TRK_COM_BUF buf;
};

// Each fixture record is a line with width and height, h rows of 0 and 1, and a line with the blob
// count followed by centre and half sizes per blob. The index i advances inside the body, one step
// per line read.
TEST(HmsBgsBlobs, BoxesMatchOpenCvContours)
{
    const auto lines = hmstest::read_lines(hmstest::fixture("blob_masks.txt"));
    int masks = 0;
    for (size_t i = 0; i < lines.size();) {
        std::istringstream head(lines[i++]);
        std::string word;
        int w = 0, h = 0;
        head >> word >> w >> h;
        ASSERT_EQ(word, "mask");
        std::vector<uint8_t> mask;
        for (int y = 0; y < h; ++y) {
            for (char c : lines[i++]) {
                mask.push_back(c == '1');
            }
        }
        std::istringstream boxes(lines[i++]);
        size_t count = 0;
        boxes >> word >> count;
        Scratch s(mask.size());
        HMSBGS_BLOB_LIST list1{}, list2{};
        // A minimum of 0 filters nothing by size; list2, which also keeps undersized blobs, is the
        // one compared.
        ASSERT_EQ(HMSBGS_IMG_get_blob_list(mask.data(), w, h, 0, &list1, &list2, s.buf), HMS_OK);
        // Stops on a different count, since the loop below indexes the list with the expected one.
        ASSERT_EQ(list2.count, count) << "mask " << masks;
        for (size_t k = 0; k < count; ++k) {
            int cx, cy, rx, ry;
            boxes >> cx >> cy >> rx >> ry;
            const HMSBGS_BLOB& b = list2.blob[k];
            EXPECT_EQ(b.cx, cx) << "mask " << masks << " blob " << k;
            EXPECT_EQ(b.cy, cy) << "mask " << masks << " blob " << k;
            EXPECT_EQ(b.rx, rx) << "mask " << masks << " blob " << k;
            EXPECT_EQ(b.ry, ry) << "mask " << masks << " blob " << k;
        }
        ++masks;
    }
    // Guards against a shortened fixture, with which the loop would pass having checked little or
    // nothing.
    EXPECT_EQ(masks, 6);
}

TEST(HmsBgsBlobs, ListRules)
{
    // 150 separate pixels: both lists stop at 100.
    const int w = 64, h = 48;
    std::vector<uint8_t> mask(w * h, 0);
    for (int j = 0; j < 10; ++j) {
        for (int i = 0; i < 15; ++i) {
            // Steps of 4 across and 3 down keep the pixels from touching, even diagonally, so each
            // one is a blob of its own.
            mask[(2 + 3 * j) * w + 2 + 4 * i] = 1;
        }
    }
    Scratch s(mask.size());
    HMSBGS_BLOB_LIST list1{}, list2{};
    HMSBGS_IMG_get_blob_list(mask.data(), w, h, 0, &list1, &list2, s.buf);
    EXPECT_EQ(list1.count, 100);
    EXPECT_EQ(list2.count, 100);
    // A blob 3 wide and 20 high misses the minimum of 4: list 2 only, flag 0.
    std::fill(mask.begin(), mask.end(), 0);
    for (int y = 5; y < 25; ++y) {
        for (int x = 10; x < 13; ++x) {
            mask[y * w + x] = 1;
        }
    }
    for (int y = 30; y < 34; ++y) {
        for (int x = 30; x < 34; ++x) {
            mask[y * w + x] = 1;      // 4 x 4
            mask[y * w + x + 10] = 1; // 4 x 4, the same area
        }
    }
    HMSBGS_IMG_get_blob_list(mask.data(), w, h, 4, &list1, &list2, s.buf);
    ASSERT_EQ(list2.count, 3);
    ASSERT_EQ(list1.count, 2);
    // Blobs come in scan order, so the tall one starting at row 5 is first; its 20 rows give ry
    // 10.
    EXPECT_EQ(list2.blob[0].flag, 0u);
    EXPECT_EQ(list2.blob[0].ry, 10);
    EXPECT_EQ(list1.blob[0].flag, 1u);
    HMSBGS_IMG_sort_blob_list(&list1);
    // Columns 30 to 33 give the centre 31 and columns 40 to 43 give 41.
    EXPECT_EQ(list1.blob[0].cx, 31); // equal areas keep their scan order
    EXPECT_EQ(list1.blob[1].cx, 41);
    // A scratch area too small for the search: no blobs, no failure of the frame.
    TRK_COM_BUF tiny = s.buf;
    tiny.end = tiny.start + 100;
    EXPECT_EQ(HMSBGS_IMG_get_blob_list(mask.data(), w, h, 4, &list1, &list2, tiny), HMS_ERR_SIZE);
    // list1 held two blobs from the call before, so 0 shows that a failed search also clears its
    // output.
    EXPECT_EQ(list1.count, 0);
}

// The relation is passed in as a function with a user pointer. Counting its calls shows that the
// geometry test really uses it and hands the pointer through.
TEST(HmsBgsBlobs, GeometryTestCallsTheGivenRelation)
{
    HMSBGS_BLOB a{}, b{};
    a.cx = 10, a.cy = 10, a.rx = 4, a.ry = 4;
    b.cx = 16, b.cy = 10, b.rx = 3, b.ry = 3;
    struct Calls {
        int count = 0;
    } calls;
    // It captures nothing, so it converts to a plain function pointer. Casting const away is
    // allowed because calls itself is not const.
    const HMS_COM_BLOB_TEST intersect = [](const void* user, const void* x, const void* y) {
        ++static_cast<Calls*>(const_cast<void*>(user))->count;
        return HMSBGS_COM_check_blob_intersect(static_cast<const HMSBGS_BLOB*>(x), static_cast<const HMSBGS_BLOB*>(y));
    };
    // The centres are 6 apart and 6 is below 4 + 3, so the blobs intersect.
    EXPECT_EQ(HMSBGS_COM_check_blob_geometry(intersect, &calls, &a, &b), 1);
    b.cx = 17; // |dcx| 7 is not below 4 + 3
    EXPECT_EQ(HMSBGS_COM_check_blob_geometry(intersect, &calls, &a, &b), 0);
    EXPECT_EQ(calls.count, 2);
}

// Takes sizes that are tiny, odd or very flat, to show that sizing demands no multiple of a block
// or a minimum.
TEST(HmsBgsConfig, EveryResolutionIsSized)
{
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{33, 17}, std::pair{1921, 3}}) {
        EXPECT_EQ(HMSBGS_check_resolution(w, h), 1);
        HMSBGS_CREATE_PARAM p{1, w, h, 5, 12, 24};
        HMSBGS_MEM mem{};
        EXPECT_EQ(VEZHMSBGS_GetMemSize(&p, &mem), HMS_OK) << w << " x " << h;
        EXPECT_GT(mem.size, 0u);
    }
}

// Squares of growing size on a learnt flat background.
Frame squares_frame(int w, int h, int count, uint8_t fg)
{
    Frame f(w, h, 80);
    for (int k = 0; k < count; ++k) {
        const int side = 4 + k % 5;
        const int x0 = 3 + (k % 10) * 11;
        const int y0 = 3 + (k / 10) * 11;
        for (int y = y0; y < y0 + side; ++y) {
            for (int x = x0; x < x0 + side; ++x) {
                f.data[y * w + x] = fg;
            }
        }
    }
    return f;
}

TEST(HmsBgsBlobs, ResultHoldsTheLargestUpToTheLimits)
{
    const int w = 116, h = 84;
    // Each pair holds the configured maximum and the expected number of results: 24 is the limit
    // itself, while 128 is cut to 64.
    for (const auto& c : {std::pair<uint16_t, uint32_t>{24, 24}, std::pair<uint16_t, uint32_t>{128, 64}}) {
        Bgs b(1, w, h, c.first);
        b.set(4, 0);
        for (int i = 0; i < 4; ++i) {
            b.run_flat(80);
        }
        Frame f = squares_frame(w, h, 70, 220);
        ASSERT_EQ(b.run(f), HMS_OK);
        // All 70 squares are in the list, so the shorter result comes from its own limit and not
        // from the search.
        ASSERT_EQ(b.h_->list1->count, 70);
        EXPECT_EQ(b.result.count, c.second);
        for (uint32_t k = 0; k < b.result.count; ++k) {
            const HMSBGS_RESULT_ENTRY& e = b.result.entry[k];
            EXPECT_EQ(e.id, static_cast<int32_t>(k + 1));
            EXPECT_EQ(e.classWord, 0x10000000u);
            EXPECT_EQ(e.confidence, 100);
            if (k > 0) {
                // Areas must not grow from one entry to the next; the small margin absorbs float
                // rounding of the normalised sizes.
                EXPECT_LE(e.w * e.h, b.result.entry[k - 1].w * b.result.entry[k - 1].h + 1e-6f);
            }
        }
        // The result points at the instance's own plane instead of a copy, so the mask must not be
        // used after the instance is gone.
        EXPECT_EQ(b.result.mask, b.h_->img.fin);
        EXPECT_EQ(b.result.maskWidth, w);
    }
}

// A restart is asked for when the boxes together cover more foreground than the mask has pixels,
// which only overlapping boxes can do.
TEST(HmsBgsScene, OverlappingBoxesRestart)
{
    const int w = 20, h = 10, n = w * h;
    std::vector<uint8_t> fin(n, 1), still(n, 0), diff(n, 0);
    HMSBGS_IMG img{};
    img.width = w;
    img.height = h;
    img.fin = fin.data();
    img.still = still.data();
    img.diff = diff.data();
    HMSBGS_BLOB_LIST list{};
    list.count = 1;
    // Centre (10, 5) with half sizes 10 and 5 covers 20 x 10 = 200 pixels, the full mask.
    list.blob[0] = HMSBGS_BLOB{1, 10, 5, 10, 5, 0, 0, {}};
    uint32_t restart = 0;
    HMSBGS_SCENE_process(&list, &img, &restart);
    EXPECT_EQ(restart, 0u); // one box over the whole mask: exactly the area
    EXPECT_EQ(list.blob[0].flag, 0u);
    EXPECT_EQ(list.blob[0].sumA, static_cast<uint32_t>(n));
    list.count = 2;
    // This box lies inside the first, so its pixels are counted twice and the sum passes 200.
    list.blob[1] = HMSBGS_BLOB{1, 8, 5, 3, 2, 0, 0, {}};
    HMSBGS_SCENE_process(&list, &img, &restart);
    EXPECT_EQ(restart, 1u);
    // Through the frame steps: the flag sends the instance back to state 1.
    Bgs b(1, 32, 24);
    for (int i = 0; i < 5; ++i) {
        b.run_flat(90);
    }
    ASSERT_EQ(b.h_->state, 2u);
    // Set by hand so that only the reaction of the frame steps is tested, apart from the scene
    // check that normally raises it.
    b.h_->restart = 1;
    b.run_flat(90);
    EXPECT_EQ(b.h_->state, 1u);
    EXPECT_EQ(b.h_->model->frameCounter, 0u);
}

} // namespace
