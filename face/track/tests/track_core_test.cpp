// The tracker core: memory plan and creation, the parameter sets of the scene types, the
// configuration types, the detection check, the frame clock and frame sizes.
#include "track_test_support.h"

namespace {

using track_test::AlignedBlock;
using track_test::Core;

TEST(CoreMemory, PlanFor960x544)
{
    // The plan here is the reference for the rest of this test. 960 x 544 is 522,240 pixels, one
    // byte each per mask, and the frame share of 4,177,920 bytes is eight times that.
    const FD_MOT_PARAM p{9, 120, 960, 544, 0};
    VEZ_TRACK_MEM_TAB tab;
    ASSERT_EQ(VCA_MOT_GetMemSize(&p, &tab), 1u);
    // control block and scratch 333,312 + two masks 2 x 522,240 + lists 174,976 + grey and
    // colour frames 4,177,920 + solver 1,050,752
    if (VEZ_DEVICE_ABI) { // records with pointers are wider on a 64-bit host
        EXPECT_EQ(tab.entry[0].size, 6781440u);
    }
    // Entry 0 alone asks for memory. Entries 1 and 2 have size 0, yet their alignment, space and
    // attribute are still filled in and are part of what callers see.
    EXPECT_EQ(std::vector<uint32_t>({tab.entry[0].alignment, tab.entry[0].space, tab.entry[0].attribute}),
              std::vector<uint32_t>({128, 3, 1}));
    EXPECT_EQ(
        std::vector<uint32_t>({tab.entry[1].size, tab.entry[1].alignment, tab.entry[1].space, tab.entry[1].attribute}),
        std::vector<uint32_t>({0, 128, 5, 0}));
    EXPECT_EQ(std::vector<uint32_t>({tab.entry[2].size, tab.entry[2].alignment, tab.entry[2].space,
                                     tab.entry[2].attribute, tab.entry[2].reserved}),
              std::vector<uint32_t>({0, 128, 4, 1, 1}));

    struct Case {
        FD_MOT_PARAM p;
        uint32_t expect;
    };
    // The refusals show which code answers for what. 70000 x 70000 is 4,900,000,000, more than 32
    // bits hold, and it comes back as a frame error; so does an object count of 0x7FFFFFFF with a
    // normal frame, while a count of 0 is a value error.
    for (const Case& c :
         {Case{{9, 0, 960, 544, 0}, FD_MOT_ERR_VALUE}, Case{{9, 120, 960, 544, 101}, FD_MOT_ERR_FIFTH},
          Case{{9, 120, 0, 544, 0}, FD_MOT_ERR_FRAME}, Case{{9, 120, 960, -1, 0}, FD_MOT_ERR_FRAME},
          Case{{2, 120, 960, 544, 0}, FD_MOT_ERR_SCENE}, Case{{9, 120, 70000, 70000, 0}, FD_MOT_ERR_FRAME},
          Case{{9, 0x7FFFFFFF, 960, 544, 0}, FD_MOT_ERR_FRAME}, Case{{10, 120, 960, 544, 0}, 1u},
          Case{{1, 120, 960, 544, 0}, 1u}, Case{{8, 16, 320, 240, 100}, 1u}})
        EXPECT_EQ(VCA_MOT_GetMemSize(&c.p, &tab), c.expect) << c.p.sceneType << " " << c.p.maxObjects;
    EXPECT_EQ(VCA_MOT_GetMemSize(nullptr, &tab), FD_MOT_ERR_NULL);

    // Scene 10 asks for the point and correlation trackers: refused as an unknown scene by a
    // build without them, else planned with their memory on top of the face plan's.
    const FD_MOT_PARAM scene10{10, 120, 960, 544, 0};
    // The face plan is asked for again because the case loop has overwritten tab.
    VEZ_TRACK_MEM_TAB face;
    ASSERT_EQ(VCA_MOT_GetMemSize(&p, &face), 1u);
    const uint32_t rc = VCA_MOT_GetMemSize(&scene10, &tab);
    if (rc == 1) {
        EXPECT_GT(tab.entry[0].size, face.entry[0].size);
    } else {
        EXPECT_EQ(rc, FD_MOT_ERR_SCENE);
    }
}

TEST(CoreMemory, CreateChecksItsTable)
{
    const FD_MOT_PARAM p{9, 120, 320, 240, 0};
    VEZ_TRACK_MEM_TAB need;
    ASSERT_EQ(VCA_MOT_GetMemSize(&p, &need), 1u);
    // The 128 spare bytes keep the table that starts at base + 4 inside the block.
    AlignedBlock block(need.entry[0].size + 128);
    FD_MOT_HANDLE* h = nullptr;
    // Starts from the planned table and replaces only base, size and attribute of entry 0, so that
    // a refused table departs from the plan in a single field.
    auto table = [&](void* base, uint32_t size, uint32_t attribute) {
        VEZ_TRACK_MEM_TAB t = need;
        t.entry[0].base = base;
        t.entry[0].size = size;
        t.entry[0].attribute = attribute;
        return t;
    };
    auto* base = block.base.get();
    VEZ_TRACK_MEM_TAB t = table(nullptr, need.entry[0].size, 1);
    EXPECT_EQ(VCA_MOT_Create(&p, &t, &h), FD_MOT_ERR_NULL);
    t = table(base + 4, need.entry[0].size, 1);
    EXPECT_EQ(VCA_MOT_Create(&p, &t, &h), FD_MOT_ERR_ALIGN);
    t = table(base, need.entry[0].size, 0);
    // A wrong attribute is answered with the same code as a misaligned base; the base and size are
    // right here.
    EXPECT_EQ(VCA_MOT_Create(&p, &t, &h), FD_MOT_ERR_ALIGN);
    // One byte under the plan is already too little: the size is compared exactly, with no
    // rounding allowance.
    t = table(base, need.entry[0].size - 1, 1);
    EXPECT_EQ(VCA_MOT_Create(&p, &t, &h), FD_MOT_ERR_MEMORY);
    const FD_MOT_PARAM unknown{2, 120, 320, 240, 0};
    // The table is the correct one again, so the scene error can only come from the parameters.
    t = table(base, need.entry[0].size, 1);
    EXPECT_EQ(VCA_MOT_Create(&unknown, &t, &h), FD_MOT_ERR_SCENE);
    // Scene 10 also carves its point and correlation trackers: the face set's table is short.
    const FD_MOT_PARAM scene10{10, 120, 320, 240, 0};
    t = table(base, need.entry[0].size, 1);
    EXPECT_EQ(VCA_MOT_Create(&scene10, &t, &h), FD_MOT_ERR_MEMORY);
    // After the refusals above h must be null, so a caller that ignores the code does not hold a
    // half-built tracker.
    EXPECT_EQ(h, nullptr);
    ASSERT_EQ(VCA_MOT_Create(&p, &t, &h), 1u);
    ASSERT_NE(h, nullptr);
    // The handle sits at the very start of the caller's block. It has no storage of its own, so
    // the block has to outlive it.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(h), base);
    // Creation values before the face defaults.
    EXPECT_EQ(h->f.trackNum, 120);
    // These differ from what a configured face tracker shows in CoreConfig: tracking sensitivity 5
    // against 3, the full 120 tracks against 30, and three labels against the single label 128.
    EXPECT_EQ(h->f.trackSensitivity, 5);
    EXPECT_EQ(h->f.idCounterSpecial, 10000);
    EXPECT_EQ(h->f.labels.labelCount, 3);
    EXPECT_EQ(std::vector<int>({h->f.labels.label[0], h->f.labels.label[1], h->f.labels.label[2]}),
              std::vector<int>({32, 80, 64}));
    // Label 32 is alone in group 0, while 80 and 64 share group 1: three labels, two groups.
    EXPECT_EQ(std::vector<int>({h->f.labels.group[0], h->f.labels.group[1], h->f.labels.group[2],
                                h->f.labels.groupCount, h->f.labels.groupsSet}),
              std::vector<int>({0, 1, 1, 2, 1}));
    EXPECT_EQ(VCA_MOT_GetVersion(), 0x08202578u);
}

// The parameter set of a scene type, written out from its table: offset -> value.
std::vector<uint8_t> expectedSet(int scene)
{
    // Offsets that get no value below stay zero, and the comparison then demands zero there too,
    // so gaps and reserved bytes of the record are checked as well.
    std::vector<uint8_t> b(sizeof(FD_MOT_THRESHOLDS), 0);
    // Both writers go by byte offset and not by field name, which pins the layout along with the
    // values. They do not check the offset; the highest used is 132, so the record needs at least
    // 136 bytes.
    auto i32 = [&](int at, int32_t v) { std::memcpy(&b[at], &v, 4); };
    auto f32 = [&](int at, float v) { std::memcpy(&b[at], &v, 4); };
    // Column of the four-value lists: scenes 1, 8, 9 and 10 give 0 to 3. For scene 9 the column is
    // 2, so pick({6.0, 7.0, 5.0, 5.0}) gives 5.0. An unknown scene would fall into the last column
    // unnoticed.
    const int col = scene == 1 ? 0 : scene == 8 ? 1 : scene == 9 ? 2 : 3;
    auto pick = [&](std::array<float, 4> v) { return v[col]; };
    i32(0, 3);
    i32(4, 5);
    i32(8, scene == 9 ? 960 : 0xFFFF);
    f32(12, pick({6.0f, 7.0f, 5.0f, 5.0f}));
    i32(16, 10);
    i32(20, 10);
    i32(24, 5);
    i32(28, 3);
    f32(32, pick({0.5f, 0.7f, 0.7f, 0.7f}));
    f32(36, pick({0.4f, 0.45f, 0.45f, 0.45f}));
    f32(40, pick({0.4f, 0.45f, 0.4f, 0.45f}));
    f32(44, pick({0.85f, 0.5f, 0.85f, 0.85f}));
    f32(48, 0.9f);
    f32(56, pick({1.5f, 1.2f, 3.0f, 3.0f}));
    f32(64, 1000.0f);
    f32(68, 150.0f);
    f32(72, pick({1.0f, 1.2f, 1.2f, 1.2f}));
    f32(76, pick({1.0f, 1.2f, 1.1f, 1.1f}));
    f32(80, 0.3f);
    // Integer entries pass through the float list and are cast back, which is exact for numbers
    // this small.
    i32(84, static_cast<int32_t>(pick({0, 5, 3, 5})));
    f32(88, 0.7f);
    f32(92, pick({0.3f, 0.15f, 0.15f, 0.15f}));
    i32(96, static_cast<int32_t>(pick({8, 10, 11, 8})));
    i32(100, static_cast<int32_t>(pick({12, 10, 11, 12})));
    i32(104, scene == 10 ? 100 : 0);
    f32(108, 0.5f);
    // One row per column, eight byte flags copied to offsets 116 to 123. Scene 8 sets only byte
    // 118 and scene 9 only byte 117.
    const uint8_t flags[4][8] = {
        {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 0, 1, 1, 0, 0}};
    std::memcpy(&b[116], flags[col], 8);
    b[126] = scene == 8 ? 0 : 1;
    f32(132, 0.64f);
    return b;
}

TEST(CoreParameters, SetsOfTheSceneTypesByteByByte)
{
    for (int scene : {1, 8, 9, 10}) {
        FD_MOT_THRESHOLDS thr;
        // The record is filled with 0xEE first, so a byte that the setter leaves unwritten cannot
        // pass for a zero it should have stored.
        std::memset(&thr, 0xEE, sizeof thr);
        ASSERT_EQ(MOT_set_param_thr(&thr, scene), 1u);
        std::vector<uint8_t> got(sizeof thr);
        std::memcpy(got.data(), &thr, sizeof thr);
        EXPECT_EQ(got, expectedSet(scene)) << "scene " << scene;
    }
    FD_MOT_THRESHOLDS thr;
    // Only the code is looked at, so thr needs no content. -9 makes sure that the sign of the
    // scene number is not dropped.
    for (int scene : {0, 2, 7, 11, -9})
        EXPECT_EQ(MOT_set_param_thr(&thr, scene), FD_MOT_ERR_SCENE) << scene;
}

TEST(CoreConfig, TypesAndCodes)
{
    Core core;
    ASSERT_EQ(core.rc, 1u);
    // f refers to the fields inside the handle, so the checks below see each change without
    // fetching it again.
    FD_MOT_FIELDS& f = core.f();
    // Face defaults.
    EXPECT_EQ(std::vector<int>({f.trackNum, f.trackSensitivity, f.detSensitivity, f.thr.confirmCount}),
              std::vector<int>({30, 3, 3, 3}));
    EXPECT_FLOAT_EQ(f.thr.detThreshold, 0.64f);
    EXPECT_EQ(std::vector<int>({f.labels.labelCount, f.labels.label[0], f.labels.groupCount}),
              std::vector<int>({1, 128, 1}));

    struct Case {
        uint32_t type;
        int32_t value;
        uint32_t expect;
    };
    // The cases run in order on one core. The accepted ones (type 1 to 1, type 3 to 120, type 8 to
    // 5) leave the state checked after the loop, and the refusals that follow must not disturb it.
    // Types 2, 6 and 7 take whole records and refuse a single integer.
    const Case cases[] = {{1, 0, FD_MOT_ERR_VALUE},
                          {1, 6, FD_MOT_ERR_VALUE},
                          {1, 1, 1},
                          {3, 0, FD_MOT_ERR_VALUE},
                          {3, 121, FD_MOT_ERR_VALUE},
                          {3, 120, 1},
                          {8, 0, FD_MOT_ERR_VALUE},
                          {8, 5, 1},
                          {4, 1, FD_MOT_ERR_VALUE},
                          {5, 1, FD_MOT_ERR_VALUE},
                          {6, 1, FD_MOT_ERR_VALUE},
                          {7, 1, FD_MOT_ERR_VALUE},
                          {2, 1, FD_MOT_ERR_VALUE},
                          {10, 1, FD_MOT_ERR_VALUE}};
    for (const Case& c : cases)
        EXPECT_EQ(core.set(c.type, c.value), c.expect) << c.type << " " << c.value;
    // Type 1 went from 3 to 1 and the confirmation count from 3 to 5: a lower tracking sensitivity
    // asks for more confirmations. Type 8 at 5 lowers the detection threshold from 0.64 to 0.48.
    EXPECT_EQ(f.thr.confirmCount, 5);
    EXPECT_EQ(f.trackNum, 120);
    EXPECT_FLOAT_EQ(f.thr.detThreshold, 0.48f);
    int32_t value = 0;
    EXPECT_EQ(FD_MOT_GetConfig(core.h, 1, &value, 4), 1u);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(FD_MOT_GetConfig(core.h, 8, &value, 4), 1u);
    EXPECT_EQ(value, 5);
    // The buffer length has to match the integer's four bytes; three are refused even for a key
    // that can be read.
    EXPECT_EQ(FD_MOT_GetConfig(core.h, 3, &value, 3), FD_MOT_ERR_VALUE);
    EXPECT_EQ(FD_MOT_GetConfig(core.h, 4, &value, 4), FD_MOT_ERR_VALUE);
    EXPECT_EQ(FD_MOT_SetConfig(nullptr, 1, &value, 4), FD_MOT_ERR_NULL);

    // Labels: a grouped configuration with fewer labels than groups is refused unstored; an
    // ungrouped one gives every label its own group.
    FD_MOT_LABEL_CFG labels{};
    labels.labelCount = 1;
    labels.label[0] = 7;
    labels.groupCount = 2;
    labels.groupsSet = 1;
    EXPECT_EQ(FD_MOT_SetConfig(core.h, 2, &labels, sizeof labels), FD_MOT_ERR_VALUE);
    // Still the default 128 and not 7, which shows that the check comes before the store.
    EXPECT_EQ(f.labels.label[0], 128);
    labels = {};
    labels.labelCount = 3;
    labels.label[0] = 128;
    labels.label[1] = 5;
    labels.label[2] = 6;
    // groupsSet is 0 here. The stored copy therefore gets groups 0, 1, 2 with a group count of 3,
    // and its groupsSet reads back as 1.
    ASSERT_EQ(FD_MOT_SetConfig(core.h, 2, &labels, sizeof labels), 1u);
    FD_MOT_LABEL_CFG back{};
    ASSERT_EQ(FD_MOT_GetConfig(core.h, 2, &back, sizeof back), 1u);
    EXPECT_EQ(std::vector<int>({back.group[0], back.group[1], back.group[2], back.groupCount, back.groupsSet}),
              std::vector<int>({0, 1, 2, 3, 1}));
    // Nothing but the count changes from the configuration accepted just above, so 33 is what gets
    // refused.
    labels.labelCount = 33;
    EXPECT_EQ(FD_MOT_SetConfig(core.h, 2, &labels, sizeof labels), FD_MOT_ERR_VALUE);

    // Rules and shields: lengths, and the rule layer's own codes.
    FD_RULE_LIST rules;
    FD_default_rule_list(&rules);
    rules.count = 2;
    EXPECT_EQ(FD_MOT_SetConfig(core.h, 6, &rules, sizeof rules), FD_RLE_ERR_COUNT);
    EXPECT_EQ(FD_MOT_SetConfig(core.h, 6, &rules, sizeof rules - 1), FD_MOT_ERR_VALUE);
    VCA_SHIELD_LIST_4 shields{};
    EXPECT_EQ(FD_MOT_SetConfig(core.h, 7, &shields, sizeof shields), 1u);
    // An empty shield list is valid, but a count of 1 announces a region that has no vertices, and
    // the rule layer refuses that.
    shields.count = 1;
    EXPECT_EQ(FD_MOT_SetConfig(core.h, 7, &shields, sizeof shields), FD_RLE_ERR_COUNT);
    // The same list as in the call above, so the value error in place of the count error shows
    // that the length is checked before the content.
    EXPECT_EQ(FD_MOT_SetConfig(core.h, 7, &shields, 355), FD_MOT_ERR_VALUE);

    // Defaults again.
    ASSERT_EQ(FD_MOT_SetConfig(core.h, 9, nullptr, 0), 1u);
    EXPECT_EQ(std::vector<int>({f.trackNum, f.trackSensitivity, f.detSensitivity, f.thr.confirmCount}),
              std::vector<int>({30, 3, 3, 3}));
    EXPECT_EQ(VCA_MOT_SubFunction(core.h, 2), FD_MOT_ERR_VALUE);
}

TEST(CoreConfig, SensitivityBeyondTheModelsThresholdsGivesThresholdZero)
{
    Core core;
    ASSERT_EQ(core.rc, 1u);
    FD_MOT_FIELDS& f = core.f();
    f.paramCount = 2; // 0.80 and 0.72 only
    // Clears what the setup left behind the count, so sensitivity 3 cannot find its usual 0.64
    // there.
    std::fill(f.modelParam + 2, f.modelParam + FD_MOT_MAX_PARAMS, 0.0f);
    const struct {
        int32_t sensitivity;
        float threshold;
    } cases[] = {{1, 0.80f}, {4, 0.0f}, {2, 0.72f}, {3, 0.0f}, {5, 0.0f}};
    // The order matters: 4 follows a valid setting and must give 0, not keep 0.80, and 2 follows 4
    // and must recover 0.72. Sensitivity n takes the n-th model value.
    for (const auto& c : cases) {
        ASSERT_EQ(core.set(FD_MOT_CFG_DET_SENSITIVITY, c.sensitivity), 1u);
        EXPECT_FLOAT_EQ(f.thr.detThreshold, c.threshold) << c.sensitivity;
    }
}

TEST(CoreFrame, DetectionCheck)
{
    Core core;
    ASSERT_EQ(core.rc, 1u);
    FD_MOT_FIELDS& f = core.f();
    // The last two boxes miss by one pixel each: 940 + 21 = 961 against a width of 960, and 500 +
    // 45 = 545 against a height of 544.
    ASSERT_EQ(core.frame({{100, 100, 50, 50, 0.60f},
                          {300, 100, 14, 40},
                          {400, 100, 15, 15},
                          {-1, 0, 50, 50},
                          {940, 0, 21, 50},
                          {500, 500, 40, 45}}),
              1u);
    ASSERT_EQ(f.acceptedCount, 2);
    // 0.60 below the threshold 0.64 stays, negated
    EXPECT_EQ(f.accepted[0].x, 100);
    EXPECT_FLOAT_EQ(f.accepted[0].confidence, -0.60f);
    // 14 x 40 dropped, 15 x 15 kept, negative x and x + w > width dropped, h over the bottom dropped
    EXPECT_EQ(f.accepted[1].x, 400);
    // The index is the position in the caller's list, 2 for the third detection, and not the
    // position among the accepted ones, which is 1.
    EXPECT_EQ(f.accepted[1].index, 2);

    // With a limit of two, the first two valid boxes in list order stay and the surplus is dropped
    // without an error.
    ASSERT_EQ(core.set(FD_MOT_CFG_TRACK_NUM, 2), 1u);
    ASSERT_EQ(
        core.frame({{10, 10, 40, 40}, {100, 10, 40, 40}, {200, 10, 40, 40}, {300, 10, 40, 40}, {400, 10, 40, 40}}), 1u);
    ASSERT_EQ(f.acceptedCount, 2);
    EXPECT_EQ(f.accepted[0].x, 10);
    EXPECT_EQ(f.accepted[1].x, 100);
}

TEST(CoreFrame, ClockAndFrameSizes)
{
    Core core;
    ASSERT_EQ(core.rc, 1u);
    FD_MOT_FIELDS& f = core.f();
    std::vector<int32_t> intervals;
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(core.frame({}), 1u);
        intervals.push_back(f.clock.intervalMs);
    }
    EXPECT_EQ(intervals, std::vector<int32_t>({40, 80, 80, 80}));
    EXPECT_EQ(f.clock.frameCounter, 4);
    // 240 is three times 80, not the 280 that the four intervals add up to.
    EXPECT_EQ(f.clock.timeMs, 240);
    EXPECT_FLOAT_EQ(f.thr.gateScale, 5.4f);

    EXPECT_EQ(core.frame({}, 961, 544), FD_MOT_ERR_FRAME);
    EXPECT_EQ(core.frame({}, 960, 545), FD_MOT_ERR_FRAME);
    // The two refused frames did not advance the clock, so a caller can go on with a correct
    // frame.
    EXPECT_EQ(f.clock.frameCounter, 4);
    // A smaller frame redraws the masks for its own row length.
    ASSERT_EQ(core.frame({{600, 100, 30, 30}}, 640, 480), 1u);
    EXPECT_EQ(f.maskW, 640);
    // With rows of 640, index 639 is the last column of the first row and is 0, while 638 is
    // inside. With rows still 960 long, 639 would lie mid-row. The third probe is column 5 of row
    // 478, the last row but one.
    EXPECT_EQ(f.detMask[638], 1);
    EXPECT_EQ(f.detMask[639], 0);
    EXPECT_EQ(f.detMask[478 * 640 + 5], 1);
    EXPECT_EQ(f.acceptedCount, 1);

    FD_MOT_FRAME fr{};
    fr.width = 960;
    fr.height = 544;
    FD_MOT_DET_LIST list{};
    FD_MOT_TRACK tracks[1];
    FD_MOT_OUTPUT out{};
    out.track = tracks;
    // Each record's length must match: 60 bytes for the list and 68 for the output are refused
    // before any tracking.
    EXPECT_EQ(VCA_MOT_Process(core.h, &fr, &list, 60, &out, sizeof out), FD_MOT_ERR_VALUE);
    EXPECT_EQ(VCA_MOT_Process(core.h, &fr, &list, sizeof list, &out, 68), FD_MOT_ERR_VALUE);
    EXPECT_EQ(VCA_MOT_Process(core.h, nullptr, &list, sizeof list, &out, sizeof out), FD_MOT_ERR_NULL);
    // The list was zeroed, so a count of 3 comes without detections behind it and is answered as a
    // null argument.
    list.count = 3;
    EXPECT_EQ(VCA_MOT_Process(core.h, &fr, &list, sizeof list, &out, sizeof out), FD_MOT_ERR_NULL);
}

TEST(CoreGeometry, Overlap)
{
    const FD_MOT_RECT a{0, 0, 10, 10}, b{5, 0, 10, 20}, far{20, 20, 5, 5}, empty{0, 0, 0, 0};
    // a has area 100, b has 200, and they share 5 x 10 = 50. Mode 1 divides by the union, 100 +
    // 200 - 50 = 250. Mode 2 divides by 100 and mode 3 by 200. An unknown mode gives 0.
    EXPECT_FLOAT_EQ(MOT_cal_overlap(&a, &b, 1), 50.0f / 250.0f);
    EXPECT_FLOAT_EQ(MOT_cal_overlap(&a, &b, 2), 0.5f);
    EXPECT_FLOAT_EQ(MOT_cal_overlap(&a, &b, 3), 0.25f);
    EXPECT_EQ(MOT_cal_overlap(&a, &b, 4), 0.0f);
    EXPECT_EQ(MOT_cal_overlap(&a, &far, 1), 0.0f);
    EXPECT_EQ(MOT_cal_overlap(&a, &empty, 3), 0.0f);
    FD_MOT_RECT i;
    // The rectangle is not clamped when the two do not meet: left is max(0, 20) = 20, right is
    // min(10, 25) = 10, so the width is -10. Callers must test both signs, since -10 x -10 would
    // look like an area of 100.
    MOT_cal_ovrect(&a, &far, &i);
    EXPECT_EQ(std::vector<int>({i.x, i.y, i.w, i.h}), std::vector<int>({20, 20, -10, -10}));
}

} // namespace
