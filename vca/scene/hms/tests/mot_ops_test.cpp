// Target operations beside the tracker wrapper: the shield filter (also in VEZHMS mode 2), the
// mode-4 merge with its cap, and the small conversions.
#include <gtest/gtest.h>

#include <cstring>

#include "hms_mot_ops.h"
#include "hms_test_support.h"

namespace {

// x and y are the top left corner in fractions of the picture, so the centre that the shield
// filter looks at is x + w / 2, y + h / 2. Fields that are not passed stay zero.
VCA_TARGET target(uint32_t type, float x, float y, float w, float h, int32_t confidence = 500)
{
    VCA_TARGET t{};
    t.type = type;
    t.confidence = confidence;
    t.x = x;
    t.y = y;
    t.w = w;
    t.h = h;
    return t;
}

// The shield tables of cfg are taken from bytes, so both must live together. A copied Store would
// still refer to the first one's memory.
struct Store {
    Store() : bytes(64 << 10)
    {
        TRK_COM_BUF buf;
        HMS_COM_buffer_init(&buf, bytes.data(), static_cast<uint32_t>(bytes.size()));
        HMS_CFG_Create(&cfg, &buf, 176, 144);
    }
    std::vector<uint8_t> bytes;
    HMS_CFG cfg{};
};

// The side is a fraction of the width and of the height alike, so a side of 0.25 covers 44 x 36
// cells of the 176 x 144 grid.
VCA_SHIELD_LIST_8 square_shield(float x0, float y0, float side)
{
    VCA_SHIELD_LIST_8 l{};
    l.count = 1;
    l.region[0].id = 1;
    l.region[0].enable = 1;
    l.region[0].vertexCount = 4;
    l.region[0].vertex[0] = {x0, y0};
    l.region[0].vertex[1] = {x0 + side, y0};
    l.region[0].vertex[2] = {x0 + side, y0 + side};
    l.region[0].vertex[3] = {x0, y0 + side};
    return l;
}

TEST(HmsMotOps, ShieldFilterRemovesCentresInside)
{
    Store s;
    const VCA_SHIELD_LIST_8 shield = square_shield(0.25f, 0.25f, 0.25f); // grid 44..88 x 36..72
    ASSERT_EQ(HMS_CFG_UpdateShieldRegion(&s.cfg, &shield), HMS_OK);
    // Centre exactly on the vertex (44, 36): inside. Centre at (0.75, 0.75): outside.
    std::vector<VCA_TARGET> a = {target(1, 0.25f - 0.05f, 0.25f - 0.05f, 0.1f, 0.1f), target(1, 0.7f, 0.7f, 0.1f, 0.1f),
                                 target(1, 0.3f, 0.3f, 0.1f, 0.1f)};
    VCA_TARGET_LIST la{3, 0, a.data(), 0, 0, {}};
    // The remaining slots are null, and the filter has to pass over them.
    VCA_TARGET_LIST* lists[HMS_MAX_CLASS_LISTS] = {&la};
    EXPECT_EQ(HMS_shield_area_filter(s.cfg.shields, 176, 144, lists, nullptr), HMS_OK);
    ASSERT_EQ(la.count, 1u);
    // The list is closed up in place: the first and third targets are removed, the third with its
    // centre at cell (61, 50), and the survivor moves to the front of the same array.
    EXPECT_FLOAT_EQ(a[0].x, 0.7f);
    const HMS_COM_POINT vertex = {44, 36};
    EXPECT_EQ(HMS_check_point_in_shield(vertex, s.cfg.shields), 1);
}

TEST(HmsMotOps, ModeTwoLeavesShieldedTargetsOut)
{
    hmstest::Instance b(hmstest::create_param(2, HMS_SCENE_14030000, 960, 544));
    ASSERT_EQ(b.rc, HMS_OK);
    // The shield covers the top left quarter of the picture. The first car has its centre at
    // (0.15, 0.15) inside it, the second at (0.75, 0.75) outside.
    VCA_SHIELD_LIST_8 shield = square_shield(0.0f, 0.0f, 0.5f);
    ASSERT_EQ(VEZHMS_SetConfig(b.handle, 6, &shield, sizeof(shield)), HMS_OK);
    std::vector<VCA_TARGET> cars = {target(2, 0.1f, 0.1f, 0.1f, 0.1f), target(2, 0.7f, 0.7f, 0.1f, 0.1f)};
    VCA_TARGET_LIST cl{2, 0, cars.data(), 0, 0, {}};
    HMS_PROC_PARAM param{};
    param.mode = 2;
    param.lists[0] = &cl;
    hmstest::Frame frame(960, 544);
    HMS_PROC_OUTPUT out{};
    // One call is enough, because the unshielded target is output in its first frame.
    ASSERT_EQ(VEZHMS_Process(b.handle, &frame.image, &param, sizeof(param), &out, sizeof(out)), HMS_OK);
    ASSERT_EQ(out.targets.count, 1u);
    EXPECT_FLOAT_EQ(out.targets.targets[0].x, 0.7f);
}

TEST(HmsMotOps, ModeFourMergeDropsTheLeastConfident)
{
    std::vector<std::vector<VCA_TARGET>> arrays(4);
    std::vector<VCA_TARGET_LIST> headers(4);
    HMS_PROC_PARAM param{};
    // 30 targets are 6 over the limit of 24. Spread over four lists that is 1.5 each, taken as 2;
    // dropping only 1 each would leave 26.
    const int sizes[] = {10, 8, 7, 5};
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < sizes[k]; ++i) {
            // The last digit names the list and the tens give the place in it, so 171 is item 7 of
            // list 1. The input rises, which lets the falling output show that the lists are
            // sorted.
            arrays[k].push_back(target(1, 0.1f, 0.1f, 0.1f, 0.1f, 100 + i * 10 + k));
        }
        headers[k] = VCA_TARGET_LIST{static_cast<uint32_t>(sizes[k]), 0, arrays[k].data(), 0, 0, {}};
        // Slots 0, 3, 6 and 9 are used, so the merge must also cope with empty slots between
        // lists.
        param.lists[k * 3] = &headers[k];
    }
    std::vector<VCA_TARGET> merged(24);
    VCA_TARGET_LIST out{0, 0, merged.data(), 0, 0, {}};
    testing::internal::CaptureStdout();
    ASSERT_EQ(HMS_target_covert_hmsinput_to_comb(&param, &out, 24), HMS_OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "The obj_num 30 is more than the maximum number 24\n");
    ASSERT_EQ(out.count, 22u); // 8 + 6 + 5 + 3: two dropped from each list
    EXPECT_EQ(merged[0].confidence, 190);
    // Confidences 110 and 100, the two lowest of the first list, are gone.
    EXPECT_EQ(merged[7].confidence, 120);
    EXPECT_EQ(merged[8].confidence, 171);
    // A list shorter than the drop adds nothing.
    std::vector<VCA_TARGET> one = {target(1, 0.1f, 0.1f, 0.1f, 0.1f)};
    VCA_TARGET_LIST small{1, 0, one.data(), 0, 0, {}};
    // Now 31 targets in five lists are 7 over, again 2 for each list, which is more than this list
    // holds.
    param.lists[15] = &small;
    headers[0].count = 10;
    testing::internal::CaptureStdout();
    HMS_target_covert_hmsinput_to_comb(&param, &out, 24);
    testing::internal::GetCapturedStdout();
    EXPECT_LE(out.count, 24u);
}

TEST(HmsMotOps, SmallConversions)
{
    // Types 4 to 7 fold into 1 and type 8 into 2, while the others pass unchanged. Both functions
    // must agree on every row.
    const uint32_t types[][2] = {{1, 1}, {2, 2}, {3, 3}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 2}, {9, 9}, {10, 10}};
    for (const auto& t : types) {
        EXPECT_EQ(HMS_TRK_main_type_cvt(t[0]), t[1]);
        EXPECT_EQ(TRK_main_type_cvt(t[0]), t[1]);
    }
    float box[4] = {0.1234f, -0.01f, 0.5f, 2.0f};
    float out[4] = {};
    HMS_TRK_main_target_extend(box, 1, 100, 50, out);
    // The box is cut to whole pixels: 0.1234 x 100 = 12.34 gives 12, hence 0.12. Negative values
    // go to 0 and values from 1 up are held at 0.9999.
    EXPECT_FLOAT_EQ(out[0], 0.12f);
    EXPECT_FLOAT_EQ(out[1], 0.0f);
    EXPECT_FLOAT_EQ(out[2], 0.5f);
    EXPECT_FLOAT_EQ(out[3], 0.9999f);
    float same[4] = {0.1234f, 0.2f, 0.3f, 0.4f};
    HMS_TRK_main_target_restore(same, 0, 100, 50);
    EXPECT_FLOAT_EQ(same[0], 0.1234f); // switch off: nothing happens
    HMSBGS_RESULT result{};
    result.count = 2;
    result.entry[1].id = 2;
    result.entry[1].x = 0.5f;
    std::vector<VCA_TARGET> blobs(4);
    VCA_TARGET_LIST bl{0, 0, blobs.data(), 0, 0, {}};
    ASSERT_EQ(HMS_convert_vcaobj_to_comobj(&bl, &result), HMS_OK);
    EXPECT_EQ(bl.count, 2u);
    // The blob result sets no type here, so the conversion itself assigns 3.
    EXPECT_EQ(blobs[1].type, 3u);
    EXPECT_EQ(blobs[1].id, 2u);
    EXPECT_EQ(HMS_convert_vcaobj_to_comobj(nullptr, &result), HMS_ERR_NULL);
    HMS_GEN_NUM_STATE st{};
    // With a negative confidence the number is not written, so n keeps its -1 through two calls.
    // It is written once the confidence is positive, with the same state kept over all three
    // calls.
    std::vector<VCA_TARGET> gen = {target(1, 0, 0, 0, 0, -5)};
    gen[0].subType = 0x51000000u;
    VCA_TARGET_LIST gl{1, 0, gen.data(), 0, 0, {}};
    int32_t n = -1;
    HMS_get_obj_list_gen_num(&st, &gl, &n);
    HMS_get_obj_list_gen_num(&st, &gl, &n);
    EXPECT_EQ(n, -1);
    gen[0].confidence = 5;
    HMS_get_obj_list_gen_num(&st, &gl, &n);
    EXPECT_EQ(n, 3);
}

} // namespace
