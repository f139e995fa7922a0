// Tracker interface: sizing, creation, configuration and sub-functions.
#include <gtest/gtest.h>

#include <cstring>

#include "mot_test_support.h"

using namespace mot_test;

namespace {

// These two sizes are the part of the memory request that does not depend on the number of
// targets; MemoryTable uses their sum as a lower bound and, for one target, as the base of an
// exact total.
constexpr uint32_t kFixed = 5244544u; // handle and work buffer
constexpr uint32_t kSolver = 1050752u;

// Fills the table with a non-zero pattern, so a refused call can be shown to write nothing and a
// successful one must really set its null bases and zero sizes.
VCA_MOT_MEM_TAB sentinel_tab()
{
    VCA_MOT_MEM_TAB tab;
    std::memset(&tab, 0x5a, sizeof tab);
    return tab;
}

} // namespace

TEST(MotInterface, Versions)
{
    EXPECT_EQ(VCA_MOT_GetVersion(), 0x08202625u);
    EXPECT_EQ(MOT_ASSO_GetVersion(), 0x0800235Au);
    // These three calls return 1, the success status, even with null in each pointer argument, so
    // a status of 1 from them does not show that any output was filled.
    EXPECT_EQ(VCA_MOT_GetModelSize(nullptr, nullptr), 1);
    EXPECT_EQ(VCA_MOT_CreateModel(nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(VCA_MOT_GetConfig(nullptr, 0, nullptr, 0), 1);
}

TEST(MotInterface, GetMemSizeRefusals)
{
    struct Case {
        const char* what;
        void (*change)(VCA_MOT_PARAM&);
        // Signed, so the table below needs casts: 0x81020009 is an unsigned literal that does not
        // fit int32_t, and brace initialisation rejects such a narrowing.
        int32_t code;
    };
    // Each change makes otherwise valid parameters fail. The third case breaks two rules at once
    // and expects 0x81020008, which pins the order: maxTargets is checked before sceneType.
    const Case cases[] = {
        {"scene type 3", [](VCA_MOT_PARAM& p) { p.sceneType = 3; }, static_cast<int32_t>(0x81020009)},
        {"maxTargets 0", [](VCA_MOT_PARAM& p) { p.maxTargets = 0; }, static_cast<int32_t>(0x81020008)},
        {"maxTargets 0, scene 3", [](VCA_MOT_PARAM& p) { p.maxTargets = 0, p.sceneType = 3; },
         static_cast<int32_t>(0x81020008)},
        {"maxTargets 257", [](VCA_MOT_PARAM& p) { p.maxTargets = 257; }, static_cast<int32_t>(0x81020008)},
        {"pairRule 2", [](VCA_MOT_PARAM& p) { p.pairRule = 2; }, static_cast<int32_t>(0x81020008)},
        {"width 0", [](VCA_MOT_PARAM& p) { p.width = 0; }, static_cast<int32_t>(0x81020004)},
        {"rate 101", [](VCA_MOT_PARAM& p) { p.rate = 101; }, static_cast<int32_t>(0x81020006)},
    };
    for (const Case& c : cases) {
        // Fresh parameters for each case, so that one change cannot leak into the next and hide
        // which check answered.
        VCA_MOT_PARAM p = make_param(8);
        c.change(p);
        VCA_MOT_MEM_TAB tab = sentinel_tab();
        const VCA_MOT_MEM_TAB before = tab;
        EXPECT_EQ(VCA_MOT_GetMemSize(&p, &tab), c.code) << c.what;
        EXPECT_EQ(std::memcmp(&tab, &before, sizeof tab), 0) << c.what << ": table written";
    }
    const VCA_MOT_PARAM p = make_param(8);
    VCA_MOT_MEM_TAB tab{};
    EXPECT_EQ(VCA_MOT_GetMemSize(nullptr, &tab), 0x81020001);
    EXPECT_EQ(VCA_MOT_GetMemSize(&p, nullptr), 0x81020001);
}

TEST(MotInterface, MemoryTable)
{
    for (int32_t scene : {1, 8, 9, 10, 11, 12}) {
        const VCA_MOT_PARAM p = make_param(scene, 24, 960, 544);
        VCA_MOT_MEM_TAB tab = sentinel_tab();
        ASSERT_EQ(VCA_MOT_GetMemSize(&p, &tab), 1) << scene;
        for (const VCA_MOT_MEM_ENTRY& e : tab.entry) {
            EXPECT_EQ(e.alignment, 128u);
            // The size query only describes the memory. It clears the bases, so the caller must
            // fill them in after this call and before VCA_MOT_Create.
            EXPECT_EQ(e.base, nullptr);
        }
        EXPECT_EQ(tab.entry[0].size % 128, 0u);
        EXPECT_GT(tab.entry[0].size, kFixed + kSolver);
        // Only scene type 11 asks for a second block; for the other types the entry stays at size
        // 0 and needs no memory.
        EXPECT_EQ(tab.entry[1].size, scene == 11 ? 163840u : 0u) << scene;
        EXPECT_EQ(tab.entry[2].size, 0u);
    }
    // Scene types 10 and 11 differ by the visual trackers and the images of the pyramid; at a
    // frame too small for any pyramid level only the luma copy (32 x 20) remains.
    VCA_MOT_MEM_TAB t10{}, t11{};
    // Eight targets and the same 32 x 20 frame for both types, so the target-dependent parts
    // cancel out in the difference below. The luma copy is 32 * 20 = 640 bytes, already a multiple
    // of 128, so rounding adds nothing to it.
    const VCA_MOT_PARAM p10 = make_param(10, 8, 32, 20), p11 = make_param(11, 8, 32, 20);
    ASSERT_EQ(VCA_MOT_GetMemSize(&p10, &t10), 1);
    ASSERT_EQ(VCA_MOT_GetMemSize(&p11, &t11), 1);
    EXPECT_EQ(t11.entry[0].size - t10.entry[0].size, 2767616u + 216960u + 640u);
#if UINTPTR_MAX == 0xFFFFFFFF
    // Scene type 1, one target: the fixed parts, the solver, and the lists and tables (history
    // headers, five history lists, order buffer, tracklet, its parts and trajectory, detection
    // copy, flow record, two maps), each piece rounded up to 128 bytes.
    const VCA_MOT_PARAM p1 = make_param(1, 1, 320, 240);
    // Limited to 32-bit builds because the records hold pointers, whose width changes the sizes.
    // The pieces after the two constants add up to 3072 bytes, giving 5244544 + 1050752 + 3072 =
    // 6298368. A new field in a record may push its piece over a 128-byte step and change this
    // total.
    VCA_MOT_MEM_TAB t1{};
    ASSERT_EQ(VCA_MOT_GetMemSize(&p1, &t1), 1);
    EXPECT_EQ(t1.entry[0].size, kFixed + kSolver + 128 + 5 * 128 + 128 + 640 + 384 + 640 + 128 + 128 + 2 * 128);
#endif
}

TEST(MotInterface, CreateChecksTableAndParameters)
{
    const VCA_MOT_PARAM p = make_param(8, 16, 320, 240);
    VCA_MOT_MEM_TAB tab{};
    ASSERT_EQ(VCA_MOT_GetMemSize(&p, &tab), 1);
    // The 128 spare bytes keep the deliberately shifted base used further down inside the block.
    Block block = aligned_block(tab.entry[0].size + 128);
    VCA_MOT_HANDLE* h = nullptr;

    VCA_MOT_PARAM bad = p;
    bad.width = 0;
    // A valid base is set first, so the refusals that follow come from the parameters or the null
    // arguments and not from the table.
    tab.entry[0].base = block.get();
    EXPECT_EQ(VCA_MOT_Create(&bad, &tab, &h), 0x81020004);
    bad = p;
    bad.rate = 101;
    EXPECT_EQ(VCA_MOT_Create(&bad, &tab, &h), 0x81020006);
    EXPECT_EQ(VCA_MOT_Create(nullptr, &tab, &h), 0x81020001);
    EXPECT_EQ(VCA_MOT_Create(&p, &tab, nullptr), 0x81020001);
    tab.entry[0].base = nullptr;
    EXPECT_EQ(VCA_MOT_Create(&p, &tab, &h), 0x81020001);
    // An offset of 64 breaks the 128-byte alignment, which has its own code, distinct from the one
    // for a null base.
    tab.entry[0].base = block.get() + 64;
    EXPECT_EQ(VCA_MOT_Create(&p, &tab, &h), 0x81020002);
    // None of the refusals above may touch the caller's handle pointer.
    EXPECT_EQ(h, nullptr);

    tab.entry[0].base = block.get();
    // One byte less than the requested size is already refused. The size is restored afterwards
    // because the successful call and the final bound check both use it.
    tab.entry[0].size -= 1;
    EXPECT_EQ(VCA_MOT_Create(&p, &tab, &h), 0x81020003);
    tab.entry[0].size += 1;
    ASSERT_EQ(VCA_MOT_Create(&p, &tab, &h), 1);
    // The handle sits at the very start of the caller's block, so the block has to outlive every
    // use of the handle.
    ASSERT_EQ(static_cast<void*>(h), block.get());
    EXPECT_EQ(h->maxTargets, 16);
    EXPECT_EQ(h->sensitivity, 5);
    EXPECT_EQ(h->referenceRow, -1);
    EXPECT_EQ(h->outputFlag, 1u);
    // The first sign label after creation is therefore 10001, just above the range of ordinary
    // labels, which ends at 10000.
    EXPECT_EQ(h->signLabelCounter, 10000u);
    EXPECT_EQ(h->label.classCount, 3);
    EXPECT_EQ(h->label.classCode[1], 112);
    EXPECT_EQ(h->label.group[2], 1);
    EXPECT_EQ(h->label.groupCount, 2);
    EXPECT_EQ(h->label.groupsGiven, 1);
    EXPECT_NE(h->solver, nullptr);
    EXPECT_NE(h->descSlots, nullptr);
    EXPECT_EQ(h->pointTracker, nullptr);
    // The last piece (the solver) ends within the table.
    EXPECT_LE(reinterpret_cast<uint8_t*>(h->solver->pathCol) + 256 * 256 * 4, block.get() + tab.entry[0].size);
}

TEST(MotInterface, SceneElevenNeedsItsScratch)
{
    const VCA_MOT_PARAM p = make_param(11, 8, 64, 64);
    VCA_MOT_MEM_TAB tab{};
    ASSERT_EQ(VCA_MOT_GetMemSize(&p, &tab), 1);
    Block e0 = aligned_block(tab.entry[0].size), e1 = aligned_block(tab.entry[1].size);
    // Only the first base is set here, so the next call must fail on the missing second one; a
    // 4-byte shift then gives the alignment code.
    tab.entry[0].base = e0.get();
    VCA_MOT_HANDLE* h = nullptr;
    EXPECT_EQ(VCA_MOT_Create(&p, &tab, &h), 0x81020001);
    tab.entry[1].base = e1.get() + 4;
    EXPECT_EQ(VCA_MOT_Create(&p, &tab, &h), 0x81020002);
    tab.entry[1].base = e1.get();
    ASSERT_EQ(VCA_MOT_Create(&p, &tab, &h), 1);
    EXPECT_NE(h->pointTrackerMem, nullptr);
    EXPECT_NE(h->corrTrackerMem, nullptr);
    EXPECT_EQ(h->scratch, e1.get());
    // The 64-pixel frame is halved to 32 for level 1. Level 2 would be 16 wide and is not built,
    // which a width of 0 marks.
    EXPECT_EQ(h->img.pyr[1].width, 32);
    EXPECT_EQ(h->img.pyr[2].width, 0);
}

// Each test gets a new scene type 8 tracker with 16 targets at 320 x 240, so settings never carry
// over between tests. The expected rows and shield coordinates below depend on that frame size.
class MotConfig : public ::testing::Test {
protected:
    Tracker t{make_param(8, 16, 320, 240)};
    VCA_MOT_HANDLE* h() { return t.h; }
    int32_t set(int32_t type, int32_t value) { return VCA_MOT_SetConfig(t.h, type, &value, 4); }
};

TEST_F(MotConfig, SensitivityReappliesPreset)
{
    ASSERT_EQ(t.rc, 1);
    // Types 3 and 8 override single preset values. Setting the sensitivity (type 1) loads the
    // whole preset again, so such overrides have to be sent after it or they are lost.
    ASSERT_EQ(set(3, 99), 1);
    ASSERT_EQ(set(8, 0), 1);
    EXPECT_EQ(h()->thr.flowRunsMax, 99);
    EXPECT_EQ(h()->thr.useDescriptor, 0);
    // For 7 the call returns the refusal code, yet the value is stored and the preset reloaded
    // with history level 3. The values 0 and 11 at the end get the same code but leave the stored
    // sensitivity at 3, so the status alone does not tell whether the state changed.
    EXPECT_EQ(set(1, 7), 0x81020008);
    EXPECT_EQ(h()->sensitivity, 7);
    EXPECT_EQ(h()->thr.flowRunsMax, 30);
    EXPECT_EQ(h()->thr.useDescriptor, 1);
    EXPECT_EQ(h()->thr.historyLevel, 3);
    EXPECT_EQ(set(1, 2), 1);
    EXPECT_EQ(h()->thr.historyLevel, 2);
    EXPECT_EQ(set(1, 3), 1);
    EXPECT_EQ(h()->thr.historyLevel, 3);
    for (int32_t v : {0, 11}) {
        EXPECT_EQ(set(1, v), 0x81020008);
        EXPECT_EQ(h()->sensitivity, 3);
    }
}

TEST_F(MotConfig, Labels)
{
    VCA_MOT_LABEL_CFG cfg{};
    cfg.classCount = 33;
    cfg.classCode[0] = 77;
    EXPECT_EQ(VCA_MOT_SetConfig(h(), 2, &cfg, 256), 0x81020008);
    EXPECT_EQ(h()->label.classCount, 3); // not copied
    cfg = VCA_MOT_LABEL_CFG{};
    cfg.classCount = 1;
    cfg.classCode[0] = 64;
    // Two groups for a single class is what gets refused here. This check runs after the copy,
    // unlike the class count check above, so the handle already holds the new list.
    cfg.groupCount = 2;
    cfg.groupsGiven = 1;
    EXPECT_EQ(VCA_MOT_SetConfig(h(), 2, &cfg, 256), 0x81020008);
    EXPECT_EQ(h()->label.classCount, 1); // copied before the check
    // Without groups: each class its own group, in list order.
    cfg = VCA_MOT_LABEL_CFG{};
    // Class 2 at the end of the list is what switches on class2CatchAll. The handle then reports
    // groupsGiven as 1 although the caller left it 0, because the groups were filled in.
    const int32_t classes[] = {32, 64, 96, 2};
    std::memcpy(cfg.classCode, classes, sizeof classes);
    cfg.classCount = 4;
    EXPECT_EQ(VCA_MOT_SetConfig(h(), 2, &cfg, 256), 1);
    EXPECT_EQ(h()->label.groupCount, 4);
    EXPECT_EQ(h()->label.groupsGiven, 1);
    EXPECT_EQ(h()->label.group[3], 3);
    EXPECT_EQ(h()->class2CatchAll, 1);
    // A later list without class 2 leaves the catch-all set.
    cfg.classCount = 2;
    cfg.groupsGiven = 1;
    cfg.groupCount = 1;
    EXPECT_EQ(VCA_MOT_SetConfig(h(), 2, &cfg, 256), 1);
    EXPECT_EQ(h()->class2CatchAll, 1);
    EXPECT_EQ(VCA_MOT_SetConfig(h(), 2, &cfg, 255), 0x81020008);
}

TEST_F(MotConfig, ScalarTypes)
{
    // The reference row must keep 100 rows from the frame's end: with height 240, row 141 is
    // refused and 140 accepted. Row 99 is refused as too near the top.
    EXPECT_EQ(set(4, 240 - 99), 0x81020008);
    EXPECT_EQ(set(4, 99), 0x81020008);
    EXPECT_EQ(set(4, 240 - 100), 1);
    EXPECT_EQ(h()->referenceRow, 140);
    EXPECT_EQ(set(5, 1), 1);
    EXPECT_EQ(h()->keepFlag, 1u);
    EXPECT_EQ(set(5, 2), 0x81020008);
    EXPECT_EQ(set(6, 0), 1);
    EXPECT_EQ(h()->outputFlag, 0u);
    EXPECT_EQ(set(6, -1), 0x81020008);
    // Type 3 has no range check, so a negative value is stored as it is.
    EXPECT_EQ(set(3, -5), 1);
    EXPECT_EQ(h()->thr.flowRunsMax, -5);
    int32_t v = 1;
    EXPECT_EQ(VCA_MOT_SetConfig(h(), 1, nullptr, 4), 0x81020001);
    EXPECT_EQ(VCA_MOT_SetConfig(nullptr, 1, &v, 4), 0x81020001);
    // Unknown types on either side of the range are refused, and so is a size of 8 for a four-byte
    // setting.
    EXPECT_EQ(VCA_MOT_SetConfig(h(), 9, &v, 4), 0x81020008);
    EXPECT_EQ(VCA_MOT_SetConfig(h(), 0, &v, 4), 0x81020008);
    EXPECT_EQ(VCA_MOT_SetConfig(h(), 6, &v, 8), 0x81020008);
}

TEST_F(MotConfig, ShieldsScaleTheCallersRecord)
{
    VCA_SHIELD_LIST_8 list{};
    list.count = 1;
    list.region[0].enable = 1;
    list.region[0].vertexCount = 3;
    // Vertices arrive as fractions of the frame and are scaled in place: 0.5 * 320 = 160 and 0.25
    // * 240 = 60. The caller's record is overwritten too, so it must be refilled with fractions
    // before it is sent again.
    list.region[0].vertex[0] = {0.5f, 0.25f};
    list.region[0].vertex[1] = {1.0f, 0.5f};
    ASSERT_EQ(VCA_MOT_SetConfig(h(), 7, &list, 708), 1);
    EXPECT_FLOAT_EQ(list.region[0].vertex[0].x, 160.0f);
    EXPECT_FLOAT_EQ(list.region[0].vertex[0].y, 60.0f);
    EXPECT_FLOAT_EQ(h()->shields.region[0].vertex[1].x, 320.0f);
    ASSERT_EQ(VCA_MOT_SetConfig(h(), 7, &list, 708), 1); // sent twice: scaled twice
    EXPECT_FLOAT_EQ(list.region[0].vertex[0].x, 160.0f * 320.0f);
    EXPECT_FLOAT_EQ(h()->shields.region[0].vertex[0].y, 60.0f * 240.0f);

    VCA_SHIELD_LIST_8 tooMany{};
    tooMany.count = 9;
    tooMany.region[0].vertex[0] = {0.5f, 0.5f};
    EXPECT_EQ(VCA_MOT_SetConfig(h(), 7, &tooMany, 708), 0x81020008);
    EXPECT_FLOAT_EQ(tooMany.region[0].vertex[0].x, 0.5f);
    // The fault is in region 1 while region 0 is valid. Region 0 staying at 0.5 shows that all
    // counted regions are checked before any vertex is scaled.
    VCA_SHIELD_LIST_8 tooManyVertices{};
    tooManyVertices.count = 2;
    tooManyVertices.region[0].vertex[0] = {0.5f, 0.5f};
    tooManyVertices.region[1].vertexCount = 11;
    EXPECT_EQ(VCA_MOT_SetConfig(h(), 7, &tooManyVertices, 708), 0x81020008);
    EXPECT_FLOAT_EQ(tooManyVertices.region[0].vertex[0].x, 0.5f);
    // Regions past count are not checked.
    tooManyVertices.count = 1;
    EXPECT_EQ(VCA_MOT_SetConfig(h(), 7, &tooManyVertices, 708), 1);
    EXPECT_EQ(VCA_MOT_SetConfig(h(), 7, &list, 356), 0x81020008);
}

TEST(MotConfigScene1, DescriptorsNeedTheirStore)
{
    Tracker t(make_param(1));
    ASSERT_EQ(t.rc, 1);
    EXPECT_EQ(t.h->descSlots, nullptr);
    // Switching descriptors on is refused while the handle has no descriptor slots, and the flag
    // stays 0; switching them off is accepted.
    int32_t on = 1, off = 0;
    EXPECT_EQ(VCA_MOT_SetConfig(t.h, 8, &on, 4), 0x81020008);
    EXPECT_EQ(t.h->thr.useDescriptor, 0);
    EXPECT_EQ(VCA_MOT_SetConfig(t.h, 8, &off, 4), 1);
    // Resetting a slot of a handle without descriptor buffers works.
    EXPECT_EQ(VCA_MOT_SubFunction(t.h, 2, nullptr, 0, nullptr, 0), 1);
}

TEST_F(MotConfig, SubFunctions)
{
    int32_t word = 0;
    // An unknown sub-function number returns 1 and does nothing visible here, whereas
    // VCA_MOT_SetConfig refuses an unknown type.
    EXPECT_EQ(VCA_MOT_SubFunction(h(), 9, &word, 4, nullptr, 0), 1);
    EXPECT_EQ(VCA_MOT_SubFunction(nullptr, 2, nullptr, 0, nullptr, 0), 0x81020001);
    EXPECT_EQ(VCA_MOT_SubFunction(h(), 3, nullptr, 4, nullptr, 0), 0x81020001);
    EXPECT_EQ(VCA_MOT_SubFunction(h(), 3, &word, 8, nullptr, 0), 0x81020008);
    word = -1;
    EXPECT_EQ(VCA_MOT_SubFunction(h(), 3, &word, 4, nullptr, 0), 0x81020008);

    VCA_MOT_PREBUILT_IMG pre{};
    pre.imageId = 1234;
    EXPECT_EQ(VCA_MOT_SubFunction(h(), 7, &pre, sizeof pre, nullptr, 0), 1);
    EXPECT_EQ(h()->prebuilt.imageId, 1234u);
    EXPECT_EQ(VCA_MOT_SubFunction(h(), 7, &pre, sizeof pre - 1, nullptr, 0), 0x81020008);
    // The enable word is stored whole, not reduced to 0 or 1: 0x101 must come back unchanged.
    VCA_MOT_CAMERA_MOTION cam{2.0f, 900.0f, 0x101, 0};
    EXPECT_EQ(VCA_MOT_SubFunction(h(), 8, &cam, 12, nullptr, 0), 1);
    EXPECT_EQ(h()->camera.enable, 0x101);
    // Move distance needs the point tracker, which this scene type lacks.
    VCA_MOT_MOVE_DIS md{};
    md.width = md.height = 10;
    EXPECT_EQ(VCA_MOT_SubFunction(h(), 6, &md, sizeof md, &md, sizeof md), 0x81020008);

    // Dropping one id resets exactly the slots that carry it.
    h()->tracklets[2].state = 1;
    h()->tracklets[2].trackId = 7;
    h()->tracklets[3].state = 2;
    h()->tracklets[3].trackId = 8;
    word = 7;
    EXPECT_EQ(VCA_MOT_SubFunction(h(), 3, &word, 4, nullptr, 0), 1);
    EXPECT_EQ(h()->tracklets[2].state, 0);
    // Resetting a slot clears its state but keeps the pointer to its parts, which lie in the
    // caller's memory and are needed when the slot is used again.
    EXPECT_NE(h()->tracklets[2].parts, nullptr);
    EXPECT_EQ(h()->tracklets[3].state, 2);

    // Reset: counters, time record, slots and history lists.
    h()->labelCounter = 57;
    h()->time.frameCounter = 9;
    h()->history[2].count = 4;
    h()->tracklets[3].parts[1].descriptor[5] = 1.0f;
    h()->tracklets[3].traj[9].x = 5;
    EXPECT_EQ(VCA_MOT_SubFunction(h(), 2, nullptr, 0, nullptr, 0), 1);
    EXPECT_EQ(h()->time.frameCounter, 0u);
    EXPECT_EQ(h()->history[2].count, 0);
    EXPECT_EQ(h()->tracklets[3].state, 0);
    EXPECT_EQ(h()->tracklets[3].parts[1].descriptor[5], 0.0f);
    EXPECT_EQ(h()->tracklets[3].traj[9].x, 0);
    EXPECT_EQ(MOT_gen_label(h()), 1u);
    // A reset puts the sign counter at 0 and not at the 10000 set on creation, so both generators
    // give 1 next.
    EXPECT_EQ(MOT_gen_sign_label(h()), 1u);
    EXPECT_EQ(h()->prebuilt.imageId, 1234u); // configuration stays
}

TEST(MotLabels, CountersWrap)
{
    // The generators need only their counters, so a zeroed handle without any memory behind it is
    // enough. Ordinary labels run from 1 to 10000 and then restart at 1; sign labels go back to
    // 10001 after 20000.
    VCA_MOT_HANDLE h{};
    h.labelCounter = 9999;
    EXPECT_EQ(MOT_gen_label(&h), 10000u);
    EXPECT_EQ(MOT_gen_label(&h), 1u);
    h.signLabelCounter = 10000;
    EXPECT_EQ(MOT_gen_sign_label(&h), 10001u);
    h.signLabelCounter = 20000;
    EXPECT_EQ(MOT_gen_sign_label(&h), 10001u);
}

TEST(MotPresets, Columns)
{
    struct Row {
        int32_t scene;
        float localAccept, globalAccept, linkAccept, speedFactor;
        int32_t flowRunsMax, maxMissesShort;
        uint8_t useDescriptor, buildPyramid, gallery;
    };
    const Row rows[] = {
        {1, 0.5f, 0.4f, 0.4f, 1.5f, 0, 2, 0, 0, 0},    {8, 0.8f, 0.5f, 0.5f, 1.2f, 30, 25, 1, 0, 1},
        {9, 0.8f, 0.5f, 0.5f, 1.2f, 30, 25, 1, 0, 1},  {12, 0.8f, 0.3f, 0.5f, 1.2f, 30, 25, 1, 0, 1},
        {10, 0.7f, 0.4f, 0.38f, 3.0f, 0, 10, 1, 0, 0}, {11, 0.7f, 0.45f, 0.45f, 3.0f, 100, 10, 1, 1, 0}};
    for (const Row& r : rows) {
        MOT_PARAM_THR thr{};
        // This value marks a field the preset may leave alone: scene types 8, 9 and 12 overwrite
        // it with 0.9, while 1, 10 and 11 must keep the 0.25.
        thr.reidAccept = 0.25f;
        ASSERT_EQ(MOT_set_param_thr(r.scene, 5, &thr), 1);
        EXPECT_FLOAT_EQ(thr.localAccept, r.localAccept) << r.scene;
        EXPECT_FLOAT_EQ(thr.globalAccept, r.globalAccept) << r.scene;
        EXPECT_FLOAT_EQ(thr.linkAccept, r.linkAccept) << r.scene;
        EXPECT_FLOAT_EQ(thr.speedFactor, r.speedFactor) << r.scene;
        EXPECT_EQ(thr.flowRunsMax, r.flowRunsMax) << r.scene;
        EXPECT_EQ(thr.maxMissesShort, r.maxMissesShort) << r.scene;
        EXPECT_EQ(thr.useDescriptor, r.useDescriptor) << r.scene;
        EXPECT_EQ(thr.buildPyramid, r.buildPyramid) << r.scene;
        EXPECT_EQ(thr.usePointTracker, r.buildPyramid) << r.scene;
        EXPECT_EQ(thr.descriptorGallery, r.gallery) << r.scene;
        EXPECT_FLOAT_EQ(thr.reidAccept, r.scene == 8 || r.scene == 9 || r.scene == 12 ? 0.9f : 0.25f) << r.scene;
    }
    MOT_PARAM_THR thr{};
    EXPECT_EQ(MOT_set_param_thr(3, 5, &thr), 0x81020009);
}

TEST(MotPresets, AutoTuning)
{
    // One record serves all the calls below because the tuning statistics build up inside it from
    // frame to frame.
    MOT_PARAM_THR thr{};
    ASSERT_EQ(MOT_set_param_thr(8, 5, &thr), 1);
    std::vector<VCA_MOT_DET> dets;
    for (int i = 0; i < 12; ++i)
        dets.push_back(make_det(10 * i, 40, 8, 160, 64, i)); // h / (y + h) = 0.8
    VCA_MOT_DET_LIST list = make_list(dets);
    // Frame 10 only gathers statistics: each box gives 160 / (40 + 160) = 0.8. The threshold moves
    // at frame 29, where the same list keeps the mean at 0.8, and frame 31 no longer counts.
    EXPECT_EQ(MOT_auto_param_thr(&list, &thr, 10, 400), 1);
    EXPECT_EQ(thr.autoFrameCounter, 1);
    EXPECT_NEAR(thr.autoMean[0], 0.8f, 1e-6f);
    EXPECT_EQ(thr.autoCount[0], 12);
    EXPECT_FLOAT_EQ(thr.globalAccept, 0.5f); // not near the end of the tuning frames yet
    EXPECT_EQ(MOT_auto_param_thr(&list, &thr, 29, 400), 1);
    EXPECT_FLOAT_EQ(thr.globalAccept, 0.2f); // 12 per frame and a mean above 0.6
    EXPECT_EQ(MOT_auto_param_thr(&list, &thr, 31, 400), 1);
    EXPECT_EQ(thr.autoFrameCounter, 2); // past the tuning frames nothing changes
}
