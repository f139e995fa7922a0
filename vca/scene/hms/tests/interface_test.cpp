// VEZHMS interface: parameter checks of the three life-cycle calls, sizing of the plugin's
// instance A, frame checks of Process, configuration types, the parameter store and shields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "hms_cfg.h"
#include "hms_test_support.h"
#include "hmsbgs.h"
#include "vezhms.h"

namespace {

using hmstest::create_param;
using hmstest::Frame;
using hmstest::Instance;

// The scene code used by most tests. It ties the instance to the created frame size, so tests with
// smaller frames take another code.
constexpr uint32_t kA = HMS_SCENE_14030000;

// The parameters are taken by value because VEZHMS_GetMemSize writes to them: it clears
// scratchByte. The caller's copy stays as it was for the next check.
int32_t mem_size(VEZHMS_CREATE_PARAM p, uint32_t* size = nullptr)
{
    MEM_TAB tab[3] = {};
    const int32_t rc = VEZHMS_GetMemSize(&p, tab);
    if (size != nullptr) {
        *size = tab[0].size;
    }
    return rc;
}

// The block is released on return and the handle with it, so this helper serves only to look at
// the return code. Tests that go on to process a frame use Instance.
int32_t create(VEZHMS_CREATE_PARAM p)
{
    scene::Block block(8 << 20);
    MEM_TAB tab[3] = {};
    tab[0].size = block.size;
    tab[0].base = block.data;
    void* h = nullptr;
    return VEZHMS_Create(&p, tab, &h);
}

// Sends the exact structure sizes and no target lists, and drops the output, so the return code
// depends on the handle, the frame and the mode.
int32_t process(void* h, Frame& f, uint32_t mode)
{
    HMS_PROC_PARAM param{};
    param.mode = mode;
    HMS_PROC_OUTPUT out{};
    return VEZHMS_Process(h, &f.image, &param, sizeof(param), &out, sizeof(out));
}

TEST(HmsInterface, ModesOutsideTheSetAreRefusedEverywhere)
{
    Instance a(create_param(1, kA, 192, 112));
    ASSERT_EQ(a.rc, HMS_OK);
    Frame f(192, 112);
    // The values lie below, between and above the accepted modes 1, 2, 4, 6 and 7, so a plain
    // range check would not pass this test.
    for (uint32_t mode : {0u, 3u, 5u, 8u}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(mem_size(create_param(mode, kA, 192, 112)), HMS_ERR_VALUE);
        EXPECT_EQ(create(create_param(mode, kA, 192, 112)), HMS_ERR_VALUE);
        EXPECT_EQ(process(a.handle, f, mode), HMS_ERR_VALUE);
    }
    // Modes whose sub-libraries this instance lacks are refused as missing.
    for (uint32_t mode : {4u, 6u, 7u}) {
        EXPECT_EQ(mem_size(create_param(mode, kA, 960, 544)), HMS_OK);
        EXPECT_EQ(process(a.handle, f, mode), HMS_ERR_NULL);
    }
    EXPECT_EQ(process(a.handle, f, 2), HMS_ERR_NULL); // no fusion in this instance
}

TEST(HmsInterface, SceneCodes)
{
    const uint32_t accepted[] = {0x14030000, 0x11120000, 0x11110000, 0x11130000, 0x21110000,
                                 0x21120000, 0x21130000, 0x20200000, 0x20300000};
    for (uint32_t code : accepted) {
        EXPECT_EQ(mem_size(create_param(1, code, 64, 48)), HMS_OK) << std::hex << code;
        // Setting one extra bit must turn an accepted code into a refused one, which shows that
        // the whole value is compared and not a few bits of it.
        for (int bit = 0; bit < 32; ++bit) {
            const uint32_t other = code | (1u << bit);
            // Some results are accepted codes themselves: a bit that was already set gives the
            // same code, and 0x20200000 with bit 20 gives 0x20300000.
            if (std::find(std::begin(accepted), std::end(accepted), other) != std::end(accepted)) {
                continue;
            }
            EXPECT_EQ(mem_size(create_param(1, other, 64, 48)), HMS_ERR_VALUE) << std::hex << other;
        }
    }
}

TEST(HmsInterface, ReducedPictureSize)
{
    const struct {
        int w, h, ow, oh;
    } cases[] = {{960, 544, 240, 136}, {960, 540, 480, 270}, {1920, 1080, 240, 135}};
    // Both sides are divided by the same number, which depends on the size: 4 for 960 x 544, 2 for
    // 960 x 540 and 8 for 1920 x 1080.
    for (const auto& c : cases) {
        int32_t ow = 0, oh = 0;
        EXPECT_EQ(VEZHMS_GetIMGSize(c.w, c.h, &ow, &oh), HMS_OK);
        EXPECT_EQ(ow, c.ow);
        EXPECT_EQ(oh, c.oh);
    }
}

TEST(HmsInterface, CreateParameterChecks)
{
    auto p = create_param(1, kA, 192, 112);
    p.rate = 26;
    // Both calls get the same bad parameters because VEZHMS_Create checks them itself and does not
    // rely on an earlier VEZHMS_GetMemSize.
    EXPECT_EQ(mem_size(p), HMS_ERR_VALUE);
    EXPECT_EQ(create(p), HMS_ERR_VALUE);
    p = create_param(1, kA, 192, 112, 129);
    EXPECT_EQ(mem_size(p), HMS_ERR_VALUE);
    EXPECT_EQ(create(p), HMS_ERR_VALUE);
    // A single row of 8847361 pixels gets its own error code, apart from the general range error.
    p = create_param(1, HMS_SCENE_21130000, 0x870001, 1);
    EXPECT_EQ(mem_size(p), HMS_ERR_FRAME_TOO_LARGE);
    EXPECT_EQ(create(p), HMS_ERR_FRAME_TOO_LARGE);
    p = create_param(1, kA, 192, 112);
    p.format = 3;
    EXPECT_EQ(mem_size(p), HMS_ERR_FORMAT);
    // The format is still 3 from the check above, so the value error shows that the fusion mode is
    // checked before the format.
    p.fusionMode = 4;
    EXPECT_EQ(mem_size(p), HMS_ERR_VALUE);

    MEM_TAB tab[3] = {};
    void* h = nullptr;
    p = create_param(1, kA, 192, 112);
    EXPECT_EQ(VEZHMS_GetMemSize(&p, nullptr), HMS_ERR_NULL);
    EXPECT_EQ(VEZHMS_Create(&p, tab, &h), HMS_ERR_NULL); // no base
    scene::Block block(4 << 20);
    // The size shrinks by the same 64 bytes, so the range stays inside the block and only the
    // alignment is wrong.
    tab[0].base = static_cast<uint8_t*>(block.data) + 64;
    tab[0].size = block.size - 64;
    EXPECT_EQ(VEZHMS_Create(&p, tab, &h), HMS_ERR_SIZE); // base not 128-aligned
    tab[0].base = block.data;
    // The base is aligned again here, which leaves the size as the one cause of the refusal.
    tab[0].size = 100000;
    EXPECT_EQ(VEZHMS_Create(&p, tab, &h), HMS_ERR_SIZE); // block too small
    EXPECT_EQ(h, nullptr);                               // the handle is written only on success
}

TEST(HmsInterface, InstanceASizeAndCreation)
{
    auto p = create_param(1, kA, 192, 112, 24);
    // A non-zero start makes the clearing visible. mem_size works on a copy, so it is the direct
    // call further down that clears this byte.
    p.scratchByte = 7;
    uint32_t size = 0;
    ASSERT_EQ(mem_size(p, &size), HMS_OK);
#if UINTPTR_MAX == 0xFFFFFFFF
    // The exact figure is checked only where pointers are 32 bits wide, since structures that hold
    // pointers grow with them.
    EXPECT_EQ(size, 2897920u);
#endif
    MEM_TAB tab[3] = {};
    // A stale size in an entry that is not used must be reset to 0, or a caller would reserve
    // memory for it.
    tab[1].size = 5;
    ASSERT_EQ(VEZHMS_GetMemSize(&p, tab), HMS_OK);
    EXPECT_EQ(p.scratchByte, 0);
    EXPECT_EQ(tab[0].alignment, 128u);
    EXPECT_EQ(tab[0].space, 15u);
    EXPECT_EQ(tab[1].size, 0u);
    Instance a(p); // a block of exactly the size asked for
    EXPECT_EQ(a.rc, HMS_OK);
    EXPECT_NE(a.handle, nullptr);
}

TEST(HmsInterface, ProcessChecks)
{
    Instance a(create_param(1, kA, 192, 112));
    ASSERT_EQ(a.rc, HMS_OK);
    Frame f(192, 112);
    HMS_PROC_PARAM param{};
    param.mode = 1;
    // A non-zero start shows that Process clears the flag even in a call that it refuses for its
    // size.
    param.flag = 9;
    HMS_PROC_OUTPUT out{};
    EXPECT_EQ(VEZHMS_Process(a.handle, &f.image, &param, sizeof(param) - 1, &out, sizeof(out)), HMS_ERR_SIZE);
    EXPECT_EQ(param.flag, 0);
    EXPECT_EQ(VEZHMS_Process(a.handle, &f.image, &param, sizeof(param), &out, sizeof(out) - 1), HMS_ERR_SIZE);
    EXPECT_EQ(VEZHMS_Process(nullptr, &f.image, &param, sizeof(param), &out, sizeof(out)), HMS_ERR_NULL);
    EXPECT_EQ(VEZHMS_Process(a.handle, &f.image, &param, sizeof(param), nullptr, sizeof(out)), HMS_ERR_NULL);
    f.image.kind = 0;
    EXPECT_EQ(process(a.handle, f, 1), HMS_ERR_VALUE); // image word 0 must be non-zero
    // Each field is restored before the next one is broken, so each refusal has a single cause.
    // The HMS_OK at the end of the series confirms that the frame is whole again.
    f.image.kind = 12;
    f.image.format = 7;
    EXPECT_EQ(process(a.handle, f, 1), HMS_ERR_FORMAT);
    f.image.format = 5;
    // A chroma pitch of 100 is shorter than the 192-pixel row.
    f.image.chromaPitch = 100;
    EXPECT_EQ(process(a.handle, f, 1), HMS_ERR_VALUE);
    f.image.chromaPitch = 192;
    // The third plane pointer is required although it only repeats the chroma pointer in this
    // format.
    f.image.third = nullptr;
    EXPECT_EQ(process(a.handle, f, 1), HMS_ERR_NULL);
    f.image.third = f.image.chroma;
    EXPECT_EQ(process(a.handle, f, 1), HMS_OK);
    // Created in mode 1 with scene code 0x14030000: only the created size.
    Frame small(96, 56);
    EXPECT_EQ(process(a.handle, small, 1), HMS_ERR_VALUE);
    // Kind-1 codes accept any frame up to the created pixel count.
    Instance k1(create_param(1, HMS_SCENE_21130000, 192, 112));
    ASSERT_EQ(k1.rc, HMS_OK);
    EXPECT_EQ(process(k1.handle, small, 1), HMS_OK);
    // 200 x 112 is 22400 pixels, above the created 192 x 112 = 21504.
    Frame big(200, 112);
    EXPECT_EQ(process(k1.handle, big, 1), HMS_ERR_VALUE);
    Instance exact(create_param(1, HMS_SCENE_11110000, 192, 112));
    EXPECT_EQ(process(exact.handle, small, 1), HMS_ERR_VALUE);
}

TEST(HmsInterface, ProcessReadsTheLuminanceWithItsPitch)
{
    // The same picture with and without row padding gives the same mask and blobs.
    Instance plain(create_param(1, HMS_SCENE_21130000, 64, 48));
    Instance padded(create_param(1, HMS_SCENE_21130000, 64, 48));
    Frame a(64, 48);
    // Rows of 80 bytes for 64 pixels leave 16 bytes of padding. Reading them as rows of 64 would
    // shift each line against the one before and move the square.
    std::vector<uint8_t> wide(80 * 48 * 3 / 2, 100);
    Frame b(64, 48);
    b.image.lumaPitch = 80;
    b.image.chromaPitch = 80;
    b.image.luma = wide.data();
    b.image.chroma = wide.data() + 80 * 48;
    b.image.third = b.image.chroma;
    for (int frame = 0; frame < 110; ++frame) {
        // For 109 frames the picture is flat at 100. Only the last frame shows a 16 x 16 square at
        // 200, which must then stand out as the one blob.
        const uint8_t v = frame == 109 ? 200 : 100;
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                const uint8_t px = (x >= 20 && x < 36 && y >= 10 && y < 26) ? v : 100;
                a.data[y * 64 + x] = px;
                wide[y * 80 + x] = px;
            }
        }
        HMS_PROC_PARAM param{};
        param.mode = 1;
        HMS_PROC_OUTPUT oa{}, ob{};
        ASSERT_EQ(VEZHMS_Process(plain.handle, &a.image, &param, sizeof(param), &oa, sizeof(oa)), HMS_OK);
        ASSERT_EQ(VEZHMS_Process(padded.handle, &b.image, &param, sizeof(param), &ob, sizeof(ob)), HMS_OK);
        ASSERT_EQ(oa.blobTargets.count, ob.blobTargets.count);
        // The masks are compared as 64 x 48 bytes without padding, whatever the pitch of the input
        // was.
        EXPECT_EQ(0, std::memcmp(oa.fgMask, ob.fgMask, 64 * 48));
        if (frame == 109) {
            ASSERT_EQ(oa.blobTargets.count, 1);
            // The square starts at column 20, or 0.3125 of the width. The tolerance of 0.04 is
            // about two and a half pixels.
            EXPECT_NEAR(ob.blobTargets.targets[0].x, 20.0 / 64, 0.04);
        }
    }
}

TEST(HmsInterface, Versions)
{
    uint32_t v = 0;
    // Type 7 is answered without a handle, so a caller can ask before creating anything; type 2
    // needs an instance.
    EXPECT_EQ(VEZHMS_GetConfig(nullptr, 7, &v, 4), HMS_OK);
    EXPECT_EQ(v, 0x106028F6u);
    EXPECT_EQ(VEZHMS_GetConfig(nullptr, 2, &v, 4), HMS_ERR_NULL);
    EXPECT_EQ(VEZHMS_GetConfig(nullptr, 7, &v, 8), HMS_ERR_SIZE);
    EXPECT_EQ(VEZHMSBGS_GetConfig(nullptr, 7, &v, 4), HMS_OK);
    EXPECT_EQ(v, 0x040024C2u);
}

// Each test gets a fresh instance, so a value set in one cannot show up in another.
class HmsConfig : public ::testing::Test {
protected:
    Instance a{create_param(1, kA, 192, 112)};
    int32_t set(uint32_t key, int32_t value)
    {
        HMS_CFG_PARAM p = {key, value};
        return VEZHMS_SetConfig(a.handle, 2, &p, sizeof(p));
    }
    // The key goes in and the value comes back in the same record. It starts at -7, a value that
    // no test expects, so an unwritten result is not taken for a real one.
    int32_t get(uint32_t key, int32_t* value)
    {
        HMS_CFG_PARAM p = {key, -7};
        const int32_t rc = VEZHMS_GetConfig(a.handle, 2, &p, sizeof(p));
        *value = p.value;
        return rc;
    }
    int32_t shields(const VCA_SHIELD_LIST_8& list)
    {
        // VEZHMS_SetConfig is given a private copy, so the test can go on changing its own list
        // and send it again.
        VCA_SHIELD_LIST_8 copy = list;
        return VEZHMS_SetConfig(a.handle, 6, &copy, sizeof(copy));
    }
};

TEST_F(HmsConfig, KeysAndRanges)
{
    const struct {
        uint32_t key;
        int32_t value;
        int32_t rc;
    } cases[] = {
        {4, 0, HMS_ERR_VALUE},       {14, 0, HMS_ERR_VALUE},      {0x20006, 0, HMS_ERR_VALUE},
        {0x20008, 0, HMS_ERR_VALUE}, {1, 34, HMS_ERR_VALUE},      {1, 33, HMS_OK},
        {5, 1001, HMS_ERR_VALUE},    {5, -1, HMS_ERR_VALUE},      {5, 1000, HMS_OK},
        {2, 9218, HMS_ERR_VALUE},    {2, 270336, HMS_OK},         {0x20005, 0, HMS_ERR_VALUE},
        {0x20005, 5, HMS_OK},        {0x20007, 4, HMS_ERR_VALUE}, {0x10001, 0, HMS_ERR_VALUE},
        {15, 0, HMS_ERR_VALUE},
    };
    // The rows run on one instance, so the accepted ones leave their values behind: key 2 must
    // still hold 270336 when it is read below.
    for (const auto& c : cases) {
        EXPECT_EQ(set(c.key, c.value), c.rc) << std::hex << c.key << " " << std::dec << c.value;
    }
    int32_t v = 0;
    // These four keys are read-only: setting them was refused above, but reading them works and
    // gives 0.
    for (uint32_t key : {4u, 14u, 0x20006u, 0x20008u}) {
        EXPECT_EQ(get(key, &v), HMS_OK);
        EXPECT_EQ(v, 0);
    }
    // Key 0x10001 can be neither set nor read one at a time here, yet it does appear in the full
    // list that type 3 returns.
    EXPECT_EQ(get(0x10001, &v), HMS_ERR_VALUE);
    EXPECT_EQ(get(2, &v), HMS_OK);
    EXPECT_EQ(v, 270336);
    HMS_CFG_PARAM p = {1, 1};
    // A record is 8 bytes, so 7 is refused.
    EXPECT_EQ(VEZHMS_SetConfig(a.handle, 2, &p, 7), HMS_ERR_SIZE);
    EXPECT_EQ(VEZHMS_SetConfig(a.handle, 2, nullptr, 8), HMS_ERR_NULL);
    EXPECT_EQ(VEZHMS_SetConfig(nullptr, 2, &p, 8), HMS_ERR_NULL);
    EXPECT_EQ(VEZHMS_SetConfig(a.handle, 9, &p, 8), HMS_ERR_VALUE);
    EXPECT_EQ(VEZHMS_GetConfig(a.handle, 9, &p, 8), HMS_ERR_VALUE);
}

TEST_F(HmsConfig, ListsAndDefaults)
{
    HMS_CFG_PARAM_LIST list{};
    list.count = 10;
    for (uint32_t i = 0; i < 10; ++i) {
        // The entries cover keys 5 to 14. The one at index 6 is then replaced by key 1 with 99,
        // above its limit of 33.
        list.param[i] = HMS_CFG_PARAM{5 + i, 100};
    }
    list.param[6] = HMS_CFG_PARAM{1, 99}; // the seventh entry is invalid
    // Entries are applied in order up to the first bad one and are not rolled back: keys 5 to 10
    // keep their 100, while key 12, which stands after the bad entry, is still 0.
    EXPECT_EQ(VEZHMS_SetConfig(a.handle, 3, &list, sizeof(list)), HMS_ERR_VALUE);
    int32_t v = 0;
    for (uint32_t key = 5; key <= 10; ++key) {
        get(key, &v);
        EXPECT_EQ(v, 100) << key; // the first six are set
    }
    get(12, &v);
    EXPECT_EQ(v, 0);
    list.count = 9;
    EXPECT_EQ(VEZHMS_SetConfig(a.handle, 3, &list, sizeof(list)), HMS_ERR_VALUE);

    // The new-target thresholds keep their values over a restore of the defaults.
    for (uint32_t key = 5; key <= 10; ++key) {
        ASSERT_EQ(set(key, 10), HMS_OK);
    }
    set(1, 2);
    set(0x20005, 5);
    // Type 4 restores the defaults and takes neither data nor a length.
    EXPECT_EQ(VEZHMS_SetConfig(a.handle, 4, nullptr, 0), HMS_OK);
    for (uint32_t key = 5; key <= 10; ++key) {
        get(key, &v);
        EXPECT_EQ(v, 10);
    }
    get(1, &v);
    // 33 and 3 are the defaults that replace the 2 and 5 set above.
    EXPECT_EQ(v, 33);
    get(0x20005, &v);
    EXPECT_EQ(v, 3);

    HMS_CFG_PARAM_LIST all{};
    ASSERT_EQ(VEZHMS_GetConfig(a.handle, 3, &all, sizeof(all)), HMS_OK);
    // The list holds three groups one after the other, starting at slots 0, 14 and 26: 14 + 12 +
    // 10 = 36 entries.
    ASSERT_EQ(all.count, 36u);
    EXPECT_EQ(all.param[0].key, 1u);
    EXPECT_EQ(all.param[14].key, 0x10001u);
    EXPECT_EQ(all.param[26].key, 0x20001u);
    EXPECT_EQ(all.param[26].value, 1);
    EXPECT_EQ(all.param[35].key, 0x2000Au);
}

// The corners go round the outline in order. The order matters, because a shield whose edges cross
// is refused.
VCA_SHIELD_REGION square(uint8_t id, uint8_t enable, float x0)
{
    VCA_SHIELD_REGION r{};
    r.id = id;
    r.enable = enable;
    r.vertexCount = 4;
    r.vertex[0] = {x0, 0.25f};
    r.vertex[1] = {x0 + 0.25f, 0.25f};
    r.vertex[2] = {x0 + 0.25f, 0.5f};
    r.vertex[3] = {x0, 0.5f};
    return r;
}

TEST_F(HmsConfig, Shields)
{
    VCA_SHIELD_LIST_8 good{};
    good.count = 2;
    good.region[0] = square(3, 1, 0.0f);
    good.region[1] = square(4, 1, 0.5f);
    EXPECT_EQ(shields(good), HMS_OK); // no tracker: stored only
    VCA_SHIELD_LIST_8 back{};
    ASSERT_EQ(VEZHMS_GetConfig(a.handle, 4, &back, sizeof(back)), HMS_OK);
    EXPECT_EQ(back.count, 2u);
    EXPECT_EQ(back.region[1].id, 4);
    EXPECT_FLOAT_EQ(back.region[1].vertex[1].x, 0.75f);
    EXPECT_FLOAT_EQ(back.region[1].vertex[2].y, 0.5f);

    VCA_SHIELD_LIST_8 dup = good;
    // Region 1 now has the id of region 0. Ids must be unique among the enabled regions only,
    // which the next step shows by disabling one.
    dup.region[1].id = 3;
    EXPECT_EQ(shields(dup), HMS_ERR_SHIELD_ID);
    dup.region[1].enable = 0;
    EXPECT_EQ(shields(dup), HMS_OK); // a disabled duplicate passes
    // Stale slots past the count never refuse a list.
    VCA_SHIELD_LIST_8 stale = good;
    stale.count = 1;
    stale.region[5] = square(3, 1, 0.2f);
    EXPECT_EQ(shields(stale), HMS_OK);

    // The stale list replaced the stored set, so the good one is stored again as the baseline that
    // the refused lists must leave untouched.
    ASSERT_EQ(shields(good), HMS_OK);
    VCA_SHIELD_LIST_8 bad = good;
    bad.region[1].vertexCount = 3;
    // All three corners lie at y = 0.25, so the polygon has no area.
    bad.region[1].vertex[2] = {0.6f, 0.25f}; // on the line of the first two
    EXPECT_EQ(shields(bad), HMS_ERR_POLYGON);
    bad = good;
    std::swap(bad.region[1].vertex[2], bad.region[1].vertex[3]); // bow tie
    EXPECT_EQ(shields(bad), HMS_ERR_POLYGON);
    bad = good;
    bad.region[0].id = 9;
    EXPECT_EQ(shields(bad), HMS_ERR_SHIELD_ID);
    bad = good;
    // A count beyond the slots of the list is reported with the shield id error, not with a value
    // error.
    bad.count = 9;
    EXPECT_EQ(shields(bad), HMS_ERR_SHIELD_ID);
    // Every refused list kept the previous set.
    back = VCA_SHIELD_LIST_8{};
    VEZHMS_GetConfig(a.handle, 4, &back, sizeof(back));
    EXPECT_EQ(back.count, 2u);
    EXPECT_EQ(back.region[0].id, 3);
    EXPECT_EQ(back.region[1].id, 4);
    EXPECT_EQ(VEZHMS_SetConfig(a.handle, 6, &good, 707), HMS_ERR_SIZE);
}

TEST(HmsCfgStore, ShieldMaskAndProvince)
{
    // The store needs 176 x 144 + 964 = 26308 bytes, which the 64 KiB hold with room to spare. The
    // block has to outlive cfg, whose tables lie in it.
    std::vector<uint8_t> block(64 << 10);
    TRK_COM_BUF buf;
    HMS_COM_buffer_init(&buf, block.data(), static_cast<uint32_t>(block.size()));
    HMS_CFG cfg{};
    ASSERT_EQ(HMS_CFG_Create(&cfg, &buf, 176, 144), HMS_OK);
    VCA_SHIELD_LIST_8 list{};
    list.count = 1;
    list.region[0] = square(1, 1, 0.25f); // grid 44..88 x 36..72
    ASSERT_EQ(HMS_CFG_UpdateShieldRegion(&cfg, &list), HMS_OK);
    const uint8_t* mask = cfg.shields->mask;
    // Cell (60, 50) is inside the square, (30, 50) is left of column 44 and (60, 80) is below row
    // 72. Only bit 0 is looked at, so the other bits of a cell are left open.
    EXPECT_EQ(mask[50 * 176 + 60] & 1, 1);
    EXPECT_EQ(mask[50 * 176 + 30] & 1, 0);
    EXPECT_EQ(mask[80 * 176 + 60] & 1, 0);
    // The outline is closed by repeating the first corner after the last, so an edge can always be
    // taken from a point to the next one.
    EXPECT_EQ(cfg.shields->region[0].point[4].x, cfg.shields->region[0].point[0].x);
    uint8_t out[3];
    // 33 is the last accepted number. The text is two bytes and a closing zero.
    EXPECT_EQ(HMS_CFG_cvt_province(33, out), HMS_OK);
    EXPECT_EQ(out[0], 0xD5);
    EXPECT_EQ(out[1], 0xE3);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(HMS_CFG_cvt_province(34, out), HMS_ERR_VALUE);
    EXPECT_EQ(HMS_CFG_RestartLib(nullptr), HMS_ERR_NULL);
    HMS_CFG_PARAM_LIST few{};
    few.count = 17;
    EXPECT_EQ(HMS_CFG_set_det_thresh_param_list(cfg.params, &few), HMS_ERR_VALUE);
    // An empty list is valid and succeeds, unlike one with 17 entries.
    few.count = 0;
    EXPECT_EQ(HMS_CFG_set_det_thresh_param_list(cfg.params, &few), HMS_OK);
    // One mask byte for each grid cell and a fixed part of 964 bytes.
    EXPECT_EQ(HMS_CFG_GetMemSize(176, 144), 176u * 144 + 964);
}

TEST(HmsInterface, RestartAndSubFunction)
{
    Instance a(create_param(1, kA, 64, 48));
    ASSERT_EQ(a.rc, HMS_OK);
    EXPECT_EQ(VEZHMS_SetConfig(a.handle, 5, nullptr, 0), HMS_OK);
    EXPECT_EQ(VEZHMS_SubFunction(a.handle, 0), HMS_OK);
    // Both 0 and 7 are accepted, and a null handle is refused.
    EXPECT_EQ(VEZHMS_SubFunction(a.handle, 7), HMS_OK);
    EXPECT_EQ(VEZHMS_SubFunction(nullptr, 0), HMS_ERR_NULL);
}

} // namespace
