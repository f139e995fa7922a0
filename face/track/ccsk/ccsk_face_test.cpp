// Face build of the colour-names correlation tracker: memory and codes, fixed tables and
// transforms against numpy, and tracking a coloured target with the rules that fuse the two
// areas.
#include "ccsk_face.h"
#include "colour_target.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

using fd::ccsk::Handle;
using vez::test::kTargetH;
using vez::test::kTargetW;

// The file is raw 32-bit floats without a header. A missing file records a failure but still
// returns an empty vector, so a caller should check the size before it reads elements.
std::vector<float> load(const std::string& path)
{
    std::ifstream in(std::string(VEZ_SOURCE_DIR) + "/" + path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> v(bytes.size() / sizeof(float));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return v;
}

// Divides the largest difference by the largest reference magnitude, so small entries are not held
// to their own relative precision. The reference needs at least one value other than zero.
double relative_error(const float* got, const float* want, size_t n)
{
    double peak = 0, diff = 0;
    for (size_t i = 0; i < n; ++i) {
        peak = std::max(peak, std::fabs(double(want[i])));
        diff = std::max(diff, std::fabs(double(got[i]) - want[i]));
    }
    return diff / peak;
}

// Memory from std::aligned_alloc must go back through std::free, which the default deleter of
// unique_ptr would not do.
struct Free {
    void operator()(void* p) const { std::free(p); }
};
using Block = std::unique_ptr<void, Free>;

Block aligned_block(size_t size)
{
    // The size is rounded up because aligned_alloc expects a multiple of the alignment: 130 bytes
    // become 256.
    return Block(std::aligned_alloc(128, (size + 127) / 128 * 128));
}

// Owns the pixels that image points to. A copy's image would still point into the vectors of the
// first Frame, so pass it by reference and keep it alive during the call.
struct Frame {
    std::vector<uint8_t> colour, grey;
    CCSK_IMAGE image{};
    Frame(int tx, int ty, int w, int h, uint32_t layout = 2, int pattern = 0)
    {
        vez::test::paint_target(tx, ty, w, h, int(layout), pattern, colour, grey);
        image = {layout, colour.data(), grey.data(), kTargetW, kTargetH};
    }
};

// Each test gets its own tracker on real memory blocks and may read or change the object state
// inside the handle, which is how the fusion tests force exact confidences.
class FaceCcsk : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sizes have to be known before the blocks are allocated, and the bases must be set
        // before Create, which carves the handle out of entry 0 and keeps the address of entry 1.
        ASSERT_EQ(VEZ_TRACK_CCSK_GetMemSize(&owner, &tab), 1u);
        e0 = aligned_block(tab.entry[0].size);
        e1 = aligned_block(tab.entry[1].size);
        tab.entry[0].base = e0.get();
        tab.entry[1].base = e1.get();
        ASSERT_EQ(VEZ_TRACK_CCSK_Create(&owner, &tab, &handle), 1u);
    }
    Handle& h() { return *static_cast<Handle*>(handle); }
    CCSK_OBJ_STATE& state() { return h().obj; }

    CCSK_OBJ_MODEL model(const Frame& f, int x, int y, int w, int h, uint32_t kind, uint32_t preset = 5)
    {
        // The type 0x77 is only a marker; tracking hands it back, and a test checks for it.
        CCSK_OBJ_MODEL obj{x, y, w, h, kind, 0x77, 0, preset, 0, 9};
        EXPECT_EQ(VEZ_TRACK_CCSK_ObjModel(handle, &f.image, &obj, 40), 1u);
        return obj;
    }
    CCSK_OBJ_TRACK track(const Frame& f, int dx = 0, int dy = 0)
    {
        CCSK_OBJ_TRACK t{};
        t.dx = dx;
        t.dy = dy;
        // A zero hint switches motion off, so both areas are searched for around their last
        // centres.
        t.useMotion = dx != 0 || dy != 0;
        // The field is filled beforehand with a known value to show that tracking leaves it alone.
        t.unwritten = 0xabcd;
        EXPECT_EQ(VEZ_TRACK_CCSK_ObjTrack(handle, &f.image, &t), 1u);
        EXPECT_EQ(t.unwritten, 0xabcdu);
        return t;
    }
    // Models again with the self-response peaks scaled so that the next identical track gives
    // the areas about `want0` and `want1` (a deterministic search gives the same peaks).
    void steer(const Frame& prev, const Frame& cur, const CCSK_OBJ_MODEL& box, int want0, int want1)
    {
        // Confidence is peak x 1,000 / self-response peak. The first round measures what the
        // search gives. The self-response is then multiplied by measured / wanted: 800 measured
        // and 400 wanted doubles it, which halves the next confidence.
        model(prev, box.x, box.y, box.w, box.h, box.kind, box.preset);
        const float p0 = state().area[0].selfPeak, p1 = state().area[1].selfPeak;
        track(cur);
        const int c0 = state().area[0].conf, c1 = state().area[1].conf;
        // A confidence of 0 could not be scaled to any wanted value, so steering stops here.
        ASSERT_GT(c0, 0);
        ASSERT_GT(c1, 0);
        // The trial track moved the areas, so the object is modelled again to return to the same
        // start. The peaks must be changed after this call, as modelling clears the whole state.
        model(prev, box.x, box.y, box.w, box.h, box.kind, box.preset);
        state().area[0].selfPeak = p0 * float(c0) / float(want0);
        state().area[1].selfPeak = p1 * float(c1) / float(want1);
    }

    // Only its address is used, since the interface asks for a non-null owner.
    int owner = 0;
    VEZ_TRACK_MEM_TAB tab{};
    Block e0, e1;
    void* handle = nullptr;
};

TEST_F(FaceCcsk, MemoryVersionAndCodes)
{
    EXPECT_EQ(VEZ_TRACK_CCSK_GetVersion(), 0x08002059u);
    EXPECT_EQ(tab.entry[0].size, 216960u);
    EXPECT_EQ(tab.entry[0].alignment, 128u);
    EXPECT_EQ(tab.entry[0].space, 3u);
    EXPECT_EQ(tab.entry[0].attribute, 1u);
    EXPECT_EQ(tab.entry[1].size, 163840u);
    EXPECT_EQ(tab.entry[1].space, 5u);
    EXPECT_EQ(tab.entry[1].attribute, 0u);
    EXPECT_EQ(tab.entry[2].size, 0u);
    EXPECT_EQ(VEZ_TRACK_CCSK_GetMemSize(nullptr, &tab), 0x81022004u);

    // Stays null through all the failing Create calls, which the last check of this group relies
    // on.
    void* other = nullptr;
    VEZ_TRACK_MEM_TAB bad = tab;
    EXPECT_EQ(VEZ_TRACK_CCSK_Create(nullptr, &tab, &other), 0x81022004u);
    bad.entry[1].base = nullptr;
    EXPECT_EQ(VEZ_TRACK_CCSK_Create(&owner, &bad, &other), 0x81022004u);
    bad = tab;
    // Four bytes off breaks the 128-byte alignment.
    bad.entry[0].base = static_cast<uint8_t*>(tab.entry[0].base) + 4;
    EXPECT_EQ(VEZ_TRACK_CCSK_Create(&owner, &bad, &other), 0x81022002u);
    bad = tab;
    // Too small to carve the handle from, which is reported with the same code as a misaligned
    // base.
    bad.entry[0].size = 1024;
    EXPECT_EQ(VEZ_TRACK_CCSK_Create(&owner, &bad, &other), 0x81022002u);
    EXPECT_EQ(other, nullptr);

    uint32_t valid[2];
    int32_t rect[8];
    EXPECT_EQ(VEZ_TRACK_CCSK_GetObjInf(handle, 320, 240, 1, valid, rect), 0x81022005u);
    EXPECT_EQ(VEZ_TRACK_CCSK_GetObjInf(handle, 320, 240, 0, nullptr, rect), 0x81022004u);
    EXPECT_EQ(VEZ_TRACK_CCSK_GetObjInf(nullptr, 320, 240, 0, valid, rect), 0x81022004u);
    // A single object is supported, so index 1 is refused, here with the null-argument code, while
    // GetObjInf has a separate code for a wrong index.
    EXPECT_EQ(VEZ_TRACK_CCSK_Cancle(1, handle), 0x81022004u);
    // The value 0 is refused and leaves the configuration as it was.
    EXPECT_EQ(VEZ_TRACK_CCSK_SetConfig(handle, 16, 0), 0x81022004u);
    EXPECT_EQ(VEZ_TRACK_CCSK_SetConfig(handle, 16, 7), 1u);
    EXPECT_EQ(VEZ_TRACK_CCSK_SetConfig(handle, 32, 9), 1u);
    // Key 16 lands in the first word and key 32 in the second.
    EXPECT_EQ(h().config[0], 7u);
    EXPECT_EQ(h().config[1], 9u);
    EXPECT_EQ(VEZ_TRACK_CCSK_GetConfig(handle, 16, nullptr), 0x81022004u);
    EXPECT_EQ(VEZ_TRACK_CCSK_GetConfig(handle, 16, valid), 1u);
    const Frame f(100, 60, 80, 80);
    CCSK_OBJ_TRACK t{};
    EXPECT_EQ(VEZ_TRACK_CCSK_ObjTrack(handle, nullptr, &t), 0x81022004u);
    EXPECT_EQ(VEZ_TRACK_CCSK_ObjModel(handle, &f.image, nullptr, 40), 0x81022004u);
}

TEST_F(FaceCcsk, FixedTablesAndTransformsMatchNumpy)
{
    const fd::ccsk::cn::Tables& t = h().tables;
    // The transforms need a work area, and the one in the tracker's scratch can be borrowed
    // because no tracking call is running.
    float* work = static_cast<fd::ccsk::cn::Scratch*>(h().scratch)->work;
    const std::vector<float> window = load("vca/tracking/testdata/ccsk_window.f32");
    ASSERT_EQ(window.size(), 1024u);
    EXPECT_LT(relative_error(t.window, window.data(), 1024), 1e-6);
    const std::vector<float> labels = load("vca/tracking/testdata/ccsk_labels.f32");
    ASSERT_EQ(labels.size(), 4096u);
    // The file holds two label spectra one after the other, each of 1,024 complex values stored as
    // 2,048 floats.
    EXPECT_LT(relative_error(t.label[0], labels.data(), 2048), 1e-5);
    EXPECT_LT(relative_error(t.label[1], labels.data() + 2048, 2048), 1e-5);
    const std::vector<float> lambda = load("vca/tracking/testdata/ccsk_lambda.f32");
    EXPECT_LT(relative_error(t.lambda, lambda.data(), 1024), 1e-5);
    // The map is scaled to a mean of 0.00005, the same number that is passed to CCSK_cal_lambda
    // below.
    EXPECT_NEAR(std::accumulate(t.lambda, t.lambda + 1024, 0.0) / 1024, 5e-5, 5e-10);
    // The building blocks give the same tables.
    std::vector<float> again(2048);
    // Compared byte for byte, as the tables and the block come from the same engine. The buffer is
    // sized for the label spectrum; the window and lambda tables fill only its first half.
    CCSK_cal_cos_win(again.data());
    EXPECT_EQ(std::memcmp(again.data(), t.window, sizeof t.window), 0);
    CCSK_cal_lambda(again.data(), 0.00005f);
    EXPECT_EQ(std::memcmp(again.data(), t.lambda, sizeof t.lambda), 0);
    CCSK_cal_des_out(t.twiddle, again.data(), work, 0.075f);
    EXPECT_EQ(std::memcmp(again.data(), t.label[1], sizeof t.label[1]), 0);

    // Labels peak at cell (15, 15) once transformed back.
    for (int k = 0; k < 2; ++k) {
        // A copy, because the inverse transform overwrites its input and the label table belongs
        // to the tracker.
        std::vector<float> y(t.label[k], t.label[k] + 2048);
        CCSK_IFFT_2D(t.twiddle, y.data(), work);
        int best = 0;
        for (int i = 1; i < 1024; ++i)
            if (y[2 * i] > y[2 * best])
                best = i;
        // Cell (15, 15) stands for no movement: the area search computes (15 + 1) x window / 32 -
        // window / 2, which is 0.
        EXPECT_EQ(best, 15 * 32 + 15);
        EXPECT_NEAR(y[2 * best], 1.0f, 1e-5);
    }

    const std::vector<float> f = load("platform/dsplib/testdata/fft2_32x32.f32");
    // The layout is 1,024 real inputs, their spectrum, a second spectrum and its inverse, the last
    // three of 2,048 floats each.
    ASSERT_EQ(f.size(), size_t(1024 + 3 * 2048));
    std::vector<float> spectrum(2048);
    CCSK_FFT_2D(f.data(), spectrum.data(), t.twiddle, work);
    EXPECT_LT(relative_error(spectrum.data(), f.data() + 1024, 2048), 1e-5);
    std::vector<float> data(f.begin() + 1024 + 2048, f.begin() + 1024 + 4096);
    CCSK_IFFT_2D(t.twiddle, data.data(), work);
    EXPECT_LT(relative_error(data.data(), f.data() + 1024 + 4096, 2048), 1e-5);
    std::vector<float> out(2 * 2048);
    const float* ins[2] = {f.data(), f.data()};
    float* const outs[2] = {out.data(), out.data() + 2048};
    CCSK_FFT_3D(ins, outs, 2, t.twiddle, work);
    // Both channels get the same input, so checking the second one shows that the loop moves on to
    // the next pair of pointers.
    EXPECT_LT(relative_error(out.data() + 2048, f.data() + 1024, 2048), 1e-5);
}

TEST_F(FaceCcsk, AreaRatioBySideAndKind)
{
    const Frame f(40, 40, 200, 160);
    // The cases sit on both sides of the limit: a shorter side of 63 gives 0.5 for each kind, from
    // 64 on the kind decides between 0.4 and 0.3.
    struct Case {
        int w, h;
        uint32_t kind;
        float ratio;
    } cases[] = {{63, 90, 64, 0.5f}, {90, 63, 32, 0.5f}, {64, 90, 64, 0.4f},   {64, 90, 80, 0.4f},
                 {64, 90, 48, 0.3f}, {90, 64, 32, 0.3f}, {120, 120, 128, 0.3f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " kind " << c.kind);
        model(f, 60, 50, c.w, c.h, c.kind);
        EXPECT_FLOAT_EQ(state().ratio, c.ratio);
        // Preset 5 caps the size at 115 / 2 = 57.5, which all of these boxes reach.
        EXPECT_FLOAT_EQ(state().size, std::min(float(std::min(c.w, c.h)), 57.5f));
        const bool vertical = c.kind == 64 || c.kind == 80;
        // Areas placed one above the other share their centre column; areas side by side do not.
        EXPECT_EQ(state().area[0].cx == state().area[1].cx, vertical);
    }
    // Kind 48 splits side by side here.
    model(f, 60, 50, 64, 90, 48);
    EXPECT_EQ(state().area[0].cy, state().area[1].cy);
}

TEST_F(FaceCcsk, FollowsAMovingColouredTarget)
{
    for (uint32_t layout : {1u, 2u})
        for (int v = 0; v <= 6; ++v) {
            SCOPED_TRACE(testing::Message() << "layout " << layout << " speed " << v);
            // The vertical step changes sign so that upward movement is covered too: speed 3 gives
            // -1, speed 4 gives 2 and speed 6 gives -3.
            const int vx = v, vy = (v % 3 == 0) ? -v / 2 : v / 2;
            const Frame prev(100, 60, 80, 80, layout), cur(100 + vx, 60 + vy, 80, 80, layout);
            ASSERT_EQ(model(prev, 100, 60, 80, 80, 32).modelled, 1u);
            const CCSK_OBJ_TRACK t = track(cur);
            ASSERT_EQ(t.valid, 1u);
            // 350 is the lowest confidence that preset 5 lets through.
            EXPECT_GE(t.confidence, 350u);
            EXPECT_NEAR(t.mx, vx, 1.0);
            EXPECT_NEAR(t.my, vy, 1.0);
            // A tracked width is odd, twice the half width plus one, so x + w / 2 gives back the
            // exact centre column.
            EXPECT_NEAR(t.x + t.w / 2, 140 + vx, 1.5);
            EXPECT_EQ(t.type, 0x77u);
        }
    // A box that is not inside the frame gets no model.
    const Frame f(100, 60, 80, 80);
    // The first box would end at column 330, past the right border, and the second has no width.
    // Both calls still return 1, so only the modelled flag tells the caller.
    EXPECT_EQ(model(f, 250, 60, 80, 80, 32).modelled, 0u);
    EXPECT_EQ(model(f, 100, 60, 0, 80, 32).modelled, 0u);
}

TEST_F(FaceCcsk, SelfResponseOfExactlyPointEightFiveIsAccepted)
{
    EXPECT_TRUE(fd::ccsk::self_peak_learned(0.85f));
    EXPECT_FALSE(fd::ccsk::self_peak_learned(std::nextafter(0.85f, 0.0f)));
    // A comparison with NaN is false, so an undefined response counts as not learned.
    EXPECT_FALSE(fd::ccsk::self_peak_learned(NAN));
    // A window of one flat colour gives no response: no model.
    std::vector<uint8_t> colour(size_t(kTargetW) * kTargetH * 3, 90), grey(size_t(kTargetW) * kTargetH, 90);
    const CCSK_IMAGE flat{2, colour.data(), grey.data(), kTargetW, kTargetH};
    CCSK_OBJ_MODEL obj{100, 60, 80, 80, 32, 0, 0, 5, 0, 0};
    ASSERT_EQ(VEZ_TRACK_CCSK_ObjModel(handle, &flat, &obj, 40), 1u);
    EXPECT_EQ(obj.modelled, 0u);
}

TEST_F(FaceCcsk, FusionRules)
{
    // Best confidence 699 with ratio 0.5 gives no output though above p8 (350); 701 does.
    const Frame prev(100, 60, 60, 60), cur(102, 61, 60, 60);
    // A side of 60 is below 64, which gives the ratio 0.5 and with it the higher confidence limit
    // of 700.
    const CCSK_OBJ_MODEL small{100, 60, 60, 60, 32, 0, 0, 5, 0, 0};
    steer(prev, cur, small, 650, 699);
    ASSERT_FLOAT_EQ(state().ratio, 0.5f);
    EXPECT_EQ(track(cur).valid, 0u);
    EXPECT_EQ(state().state, 0);
    steer(prev, cur, small, 650, 705);
    EXPECT_EQ(track(cur).valid, 1u);

    // Equal confidences above 600 weigh 0.5 each: the centre halfway between the estimates.
    const Frame f(100, 60, 80, 80);
    const CCSK_OBJ_MODEL box{100, 60, 80, 80, 32, 0, 0, 5, 0, 0};
    steer(f, f, box, 900, 900);
    // The offset leads from area 0's centre to the object's centre in units of the size, so this
    // moves only area 0's estimate by 10 pixels, to 150. The mean with 140 is 145. The limit for
    // agreement is 57.5 x 0.3 x 1.2 = 20.7 pixels, so both areas still count.
    state().offset[0] += 10.0f / state().size;
    CCSK_OBJ_TRACK t = track(f);
    ASSERT_EQ(t.valid, 1u);
    EXPECT_NEAR(t.x + t.w / 2, 145, 1);
    // A much stronger area alone.
    steer(f, f, box, 620, 950);
    state().offset[0] += 10.0f / state().size;
    t = track(f);
    ASSERT_EQ(t.valid, 1u);
    EXPECT_EQ(t.x + t.w / 2, 140);
}

TEST_F(FaceCcsk, DisagreementLeavesTheStrongerAreaAlone)
{
    const Frame f(100, 60, 80, 80);
    struct Case {
        uint32_t preset;
        int c0, c1;
        uint32_t valid;
    } cases[] = {{5, 900, 950, 0}, {7, 420, 530, 1}, {7, 530, 420, 1}, {7, 420, 480, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "preset " << c.preset << " " << c.c0 << "/" << c.c1);
        const CCSK_OBJ_MODEL box{100, 60, 80, 80, 32, 0, 0, c.preset, 0, 0};
        steer(f, f, box, c.c0, c.c1);
        state().offset[0] += 30.0f / state().size; // beyond 57.5 x 0.3 x 1.5
        const CCSK_OBJ_TRACK t = track(f);
        EXPECT_EQ(t.valid, c.valid);
        if (c.valid) {
            const int stronger = c.c0 > c.c1 ? 0 : 1;
            EXPECT_EQ(state().area[1 - stronger].valid, 0u);
            // The rejected area's estimate takes no part in the rectangle.
            EXPECT_EQ(t.x + t.w / 2, stronger == 1 ? 140 : 170);
        }
    }
}

TEST_F(FaceCcsk, LossAtTheBorderRaisesTheOtherAreaLater)
{
    const Frame prev(230, 100, 80, 80), cur(250, 100, 80, 80);
    model(prev, 230, 100, 80, 80, 32);
    const float p0 = state().area[0].selfPeak;
    track(cur, 20, 0); // area 1's window would have to move back by a quarter or more: lost
    ASSERT_EQ(state().area[1].valid, 0u);
    ASSERT_EQ(state().lost, 1);
    // This confidence already includes the 200 added because the other area was lost, which is why
    // 200 is taken off again before scaling.
    const int raised = state().area[0].conf;
    // A lone area needs 700 after the increase: 520 becomes 720 and passes, 470 becomes 670 and
    // fails.
    for (auto [want, valid] : {std::pair{520, 1u}, {470, 0u}}) {
        SCOPED_TRACE(want);
        model(prev, 230, 100, 80, 80, 32);
        state().area[0].selfPeak = p0 * float(raised - 200) / float(want);
        const CCSK_OBJ_TRACK t = track(cur, 20, 0);
        EXPECT_EQ(t.valid, valid);
        // The increase is stored in the area even when the result is refused, so it can be read in
        // both cases.
        EXPECT_NEAR(state().area[0].conf, want + 200, 3);
        if (valid) {
            EXPECT_NEAR(t.mx, 20, 1.0);
        }
    }
    uint32_t v[2];
    int32_t rect[8];
    ASSERT_EQ(VEZ_TRACK_CCSK_GetObjInf(handle, 320, 240, 0, v, rect), 1u);
    EXPECT_EQ(v[0], 1u);
    EXPECT_EQ(v[1], 0u);
    // Element 6 is the right edge of area 1, which is clipped to the frame although that area is
    // lost.
    EXPECT_LE(rect[6], 319);
    ASSERT_EQ(VEZ_TRACK_CCSK_Cancle(0, handle), 1u);
    // Cancelling clears the state, so no area is left to track.
    EXPECT_EQ(state().area[0].valid, 0u);
}

} // namespace
