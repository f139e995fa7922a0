// Blob extraction and the heat-map filter family.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ped_heatmap.h"

namespace {

// Feeds small hand-drawn masks and heat maps to the blob and heat-map functions and checks the
// numbers that come back. Mask carries both the picture and a scratch buffer of the same size,
// which the functions take along with its length. The heat map and the record of repeated places
// belong to the caller and keep their contents between calls, so a test reaches its result through
// a series of frame numbers.
struct Mask {
    int w, h;
    std::vector<uint8_t> m;
    std::vector<uint8_t> scratch;
    // scratch takes its size from m, so m has to stay declared before it: members are initialised
    // in the order of declaration.
    Mask(int width, int height) : w(width), h(height), m(size_t(width) * height, 0), scratch(m.size()) {}
    // Both corners are included, and nothing is clipped, so the rectangle must lie inside the
    // mask.
    void fill(int x0, int y0, int x1, int y1)
    {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                m[size_t(y) * w + x] = 1;
    }
};

TEST(RavuroBlobs, SizesCentresAndOrder)
{
    Mask mask(40, 30);
    mask.fill(10, 10, 14, 14); // 5 x 5
    mask.fill(20, 3, 23, 6);   // 4 x 4: below the minimum size
    mask.fill(25, 12, 36, 26); // 12 x 15, with a hole
    for (int y = 16; y <= 20; ++y)
        for (int x = 29; x <= 31; ++x)
            mask.m[size_t(y) * 40 + x] = 0;
    PED_BLOB_LIST list;
    ASSERT_EQ(PED_CCL_process(&list, mask.m.data(), 40, 30, mask.scratch.data(), int(mask.scratch.size())), PED_OK);
    ASSERT_GE(list.count, 2u);
    // The largest blob comes first, although the 5 x 5 one starts higher up. Position and size
    // follow the outer bounds: (25 + 36) / 2 = 30, (12 + 26) / 2 = 19, 12 / 2 = 6 and 15 / 2 = 7,
    // all rounded down. The hole changes none of this, even though it covers the centre.
    EXPECT_EQ(list.blob[0].cx, 30);
    EXPECT_EQ(list.blob[0].cy, 19);
    EXPECT_EQ(list.blob[0].half_width, 6);
    EXPECT_EQ(list.blob[0].half_height, 7);
    const PED_BLOB& five = list.blob[list.count - 1];
    EXPECT_EQ(five.cx, 12) << "centre (2, 2) from the corner";
    EXPECT_EQ(five.cy, 12);
    EXPECT_EQ(five.half_width, 2);
    EXPECT_EQ(five.half_height, 2);
    EXPECT_EQ(five.valid, 1u);

    Mask dot(10, 10);
    dot.m[5 * 10 + 5] = 1;
    ASSERT_EQ(PED_IMG_get_blob_list(&list, dot.m.data(), 10, 10, 1, dot.scratch.data(), 100), PED_OK);
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(list.blob[0].half_width, 0);
    // The scratch buffer needs one byte for each of the 10 x 10 pixels; 99 is one short.
    EXPECT_EQ(PED_IMG_get_blob_list(&list, dot.m.data(), 10, 10, 1, dot.scratch.data(), 99), PED_ERR_SIZE);
}

TEST(RavuroHeatMap, HalvedAndCleared)
{
    Mask mask(20, 20);
    std::vector<uint8_t> heat(400, 40);
    heat[0] = 1;
    auto record = std::make_unique<PED_HEAT_RECORD>();
    record->count = 3;
    EXPECT_EQ(PED_event_detect_heatmap(10000, 20, 20, heat.data(), 0, 0, 0, 0, mask.m.data(), 0, record.get(),
                                       mask.scratch.data(), 400),
              PED_OK);
    EXPECT_EQ(heat[5], 20);
    // Whole-number halving takes a heat of 1 to 0.
    EXPECT_EQ(heat[0], 0);
    EXPECT_EQ(record->count, 0u);
    EXPECT_EQ(PED_event_detect_heatmap(10005, 20, 20, heat.data(), 0, 0, 0, 0, mask.m.data(), 0, record.get(),
                                       mask.scratch.data(), 400),
              PED_OK);
    EXPECT_EQ(heat[5], 20) << "only at the turn of 10000 frames";
    EXPECT_EQ(PED_event_detect_heatmap(2160000, 20, 20, heat.data(), 0, 0, 0, 0, mask.m.data(), 0, record.get(),
                                       mask.scratch.data(), 400),
              PED_OK);
    // 2160000 is a multiple of 10000 too, and halving alone would leave 10; this frame number
    // clears the map completely.
    EXPECT_EQ(heat[5], 0);
}

TEST(RavuroHeatMap, RepeatedAlertsBecomeOther)
{
    Mask mask(40, 40);
    std::vector<uint8_t> heat(1600, 0);
    auto record = std::make_unique<PED_HEAT_RECORD>();
    record->count = 0;
    std::vector<float> features(8 * PED_HEAT_FEATURE, 0.f);
    for (int i = 0; i < PED_HEAT_FEATURE; ++i)
        features[i] = float(i % 7);
    PED_HEAT_OBJECT bag{3, 0, {0.4f, 0.4f, 0.2f, 0.2f}, 1};
    // alerts at one place heat it until it becomes an area of the record
    for (uint32_t f = 5; f < 25; ++f)
        ASSERT_EQ(PED_repeated_alert_filter(f, 40, 40, heat.data(), 20, 20, 8, 8, mask.m.data(), 2, record.get(),
                                            mask.scratch.data(), 1600, features.data(), &bag),
                  PED_OK);
    ASSERT_EQ(record->count, 1u);
    EXPECT_GT(record->area[0].stored, 0u);
    // The alerts are centred on pixel 20 with a size of 8, so the area starts at 20 - 4 = 16 of
    // 40.
    EXPECT_NEAR(record->area[0].rect.x, 16.f / 40.f, 1e-6);
    PED_HEAT_OBJECT person{0, 900, {0.42f, 0.42f, 0.1f, 0.1f}, 2};
    EXPECT_EQ(PED_event_happen_heatmap_feature_for_sim_filter(features.data(), &person, record.get()), PED_OK);
    EXPECT_EQ(person.object_class, 3);
    EXPECT_EQ(person.score, 600);
    // Same class, score and features as the person above; only the box differs, so the place alone
    // keeps the class from being changed.
    PED_HEAT_OBJECT elsewhere{0, 900, {0.9f, 0.9f, 0.05f, 0.05f}, 2};
    EXPECT_EQ(PED_event_happen_heatmap_feature_for_sim_filter(features.data(), &elsewhere, record.get()), PED_OK);
    EXPECT_EQ(elsewhere.object_class, 0);
    EXPECT_EQ(PED_repeated_alert_filter(1, 40, 40, nullptr, 0, 0, 0, 0, mask.m.data(), 2, record.get(),
                                        mask.scratch.data(), 1600, features.data(), &bag),
              PED_ERR_NULL);
}

TEST(RavuroHeatMap, SimilarityAndIncludeRatio)
{
    const float a[3] = {1, 2, 3}, b[3] = {2, 4, 6}, c[3] = {-1, -2, -3};
    // The length of the vectors does not count: b is a doubled and gives 1, while c is a reversed
    // and gives -1.
    EXPECT_NEAR(PED_COM_cal_sim(a, b, 3), 1.0, 1e-4);
    EXPECT_NEAR(PED_COM_cal_sim(a, c, 3), -1.0, 1e-4);
    const PED_RECT_F big{0.f, 0.f, 0.5f, 0.5f}, small{0.25f, 0.25f, 0.1f, 0.1f}, apart{0.8f, 0.8f, 0.1f, 0.1f};
    // The small box lies wholly inside the big one and gives 1, so the overlap is measured against
    // the small box; measured against the big one it would be 0.01 / 0.25 = 0.04.
    EXPECT_NEAR(PED_COM_cal_rect_include_ratio(&big, &small), 1.0, 1e-4);
    EXPECT_EQ(PED_COM_cal_rect_include_ratio(&big, &apart), 0.f);
}

} // namespace
