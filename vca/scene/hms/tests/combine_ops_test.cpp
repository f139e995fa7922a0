// Operations of target fusion that no path of the system runs: adjusters, list helpers and the
// older pair combiners.
#include <gtest/gtest.h>

#include <cstring>

#include "hms_combine_internal.h"
#include "hms_combine_ops.h"
#include "hms_test_support.h"

namespace {

// Fields without a parameter stay zero, so part is null: a target built here has no part record
// until Slots::set gives it one.
VCA_TARGET target(int32_t type, float x, float y, float w, float h, int32_t confidence = 900)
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

// Targets with part records of their own.
struct Slots {
    // Slot k points to record k and the list points to slot 0, as raw pointers into the vectors'
    // storage. They hold because the vectors keep the size n; resizing one, or copying a Slots,
    // would leave pointers into the wrong storage.
    explicit Slots(size_t n) : targets(n), part(n)
    {
        for (size_t k = 0; k < n; ++k) {
            targets[k].part = &part[k];
        }
        list = VCA_TARGET_LIST{0, 0, targets.data(), 0, 0, {}};
    }
    // Takes at most n targets, since slots are indexed without a check. The part pointer goes into
    // the copy first, because assigning a target with a null part would cut the slot off from its
    // record.
    void set(std::vector<VCA_TARGET> ts)
    {
        for (size_t k = 0; k < ts.size(); ++k) {
            ts[k].part = &part[k];
            targets[k] = ts[k];
        }
        list.count = static_cast<int32_t>(ts.size());
    }
    std::vector<VCA_TARGET> targets;
    std::vector<HMS_TARGET_PARTS> part;
    VCA_TARGET_LIST list;
};

struct Work {
    // The work buffer lives in the 4 << 20 = 4194304 bytes of the vector, which must therefore
    // keep its size for as long as buf is used.
    Work() : bytes(4 << 20) { HMS_COM_buffer_init(&buf, bytes.data(), static_cast<uint32_t>(bytes.size())); }
    std::vector<uint8_t> bytes;
    TRK_COM_BUF buf;
};

TEST(HmsCombineOps, RectangleAdjusters)
{
    // The width grows from 0.02 to 0.12 around the plate's centre 0.51, hence x = 0.45. The height
    // 0.16 is not centred: it reaches 0.13 above the centre 0.505 and 0.03 below it.
    float plate[4] = {0.5f, 0.5f, 0.02f, 0.01f};
    VEZHMS_combine_plate_rect_adjust(plate);
    EXPECT_NEAR(plate[0], 0.51f - 0.06f, 1e-6);
    EXPECT_NEAR(plate[1], 0.505f - 0.13f, 1e-6);
    EXPECT_NEAR(plate[2], 0.12f, 1e-6);
    EXPECT_NEAR(plate[3], 0.16f, 1e-6);
    float corner[4] = {0.0f, 0.0f, 0.02f, 0.01f};
    VEZHMS_combine_plate_rect_adjust(corner);
    EXPECT_FLOAT_EQ(corner[0], 0.01f); // x and y clamped to 0.01 at least
    EXPECT_FLOAT_EQ(corner[1], 0.01f);
    float face[4] = {0.5f, 0.5f, 0.02f, 0.04f};
    VEZHMS_combine_face_rect_adjust(face);
    EXPECT_NEAR(face[0], 0.47f, 1e-6);
    EXPECT_NEAR(face[1], 0.46f, 1e-6);
    EXPECT_NEAR(face[3], 0.42f, 1e-5); // 3.5 x 0.12, below 1 - y
    // The box gains 0.1 on each side: the left edge goes from 0.1 to 0, and the right edge from
    // 0.3 to 0.4, which is also the width because x is now 0.
    float human[4] = {0.1f, 0.1f, 0.2f, 0.5f};
    HMS_TRK_human_rect_extend(human);
    EXPECT_NEAR(human[0], 0.0f, 1e-6);
    EXPECT_NEAR(human[1], 0.0f, 1e-6);
    EXPECT_NEAR(human[2], 0.3f + 0.1f, 1e-6);
    EXPECT_NEAR(human[3], 0.6f + 0.1f, 1e-6);
    // Pairs of input and expected type: 4 to 7 become 1, 8 becomes 2, and the other types listed
    // map to themselves.
    const int32_t types[][2] = {{1, 1}, {2, 2}, {3, 3}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 2}, {9, 9}, {10, 10}};
    for (const auto& t : types) {
        EXPECT_EQ(VEZHMS_TRK_main_type_cvt(t[0]), t[1]);
    }
}

TEST(HmsCombineOps, MainAdjustments)
{
    // One list runs through all the adjusters below, each changing the entries of its own types,
    // so later expectations build on earlier results. Slot order: face, head-shoulder,
    // two-wheeler, plate.
    Slots s(4);
    s.set({target(4, 0.5f, 0.5f, 0.02f, 0.04f), target(6, 0.2f, 0.2f, 0.04f, 0.06f), target(9, 0.1f, 0.6f, 0.1f, 0.2f),
           target(8, 0.3f, 0.3f, 0.02f, 0.01f)});
    VEZHMS_combine_main_face_adjust(&s.list);
    EXPECT_EQ(s.part[0].face.count, 1);
    EXPECT_EQ(s.part[0].flags, HMS_PART_FACE);
    EXPECT_FLOAT_EQ(s.part[0].face.box[0].x, 0.5f);
    EXPECT_NEAR(s.targets[0].x, 0.47f, 1e-6);
    VEZHMS_combine_main_hesh_adjust(&s.list);
    EXPECT_EQ(s.part[1].headShoulder.count, 1);
    EXPECT_NEAR(s.targets[1].h, 0.21f, 1e-6);
    VEZHMS_combine_twowheel_adjust(&s.list);
    EXPECT_EQ(s.targets[2].type, 1);
    EXPECT_EQ(s.part[2].twoWheeler.count, 1);
    VEZHMS_combine_main_plate_adjust(&s.list);
    EXPECT_NEAR(s.targets[3].w, 0.12f, 1e-6);
    // Starts from the height 0.21 that the head-shoulder step left (3.5 x 0.06), not from the
    // original 0.06.
    VEZHMS_TRK_ped_rect_adjust(&s.list);
    EXPECT_NEAR(s.targets[1].h, 0.21f * 0.33f, 1e-6);
    VEZHMS_TRK_human_main_type_adjust(&s.list);
    EXPECT_EQ(s.targets[1].type, 1);
    EXPECT_EQ(s.targets[0].type, 4);
    // A person's box becomes its head-shoulder box.
    Slots p(1);
    p.set({target(7, 0.1f, 0.1f, 0.1f, 0.5f)});
    // The count of the head-shoulder group is still 0 here; the flag and the box are enough for
    // the smoothing to replace the target's box.
    p.part[0].flags = HMS_PART_HEAD_SHOULDER;
    p.part[0].headShoulder.box[0] = HMS_PART_BOX{0.12f, 0.1f, 0.05f, 0.1f, 0, 0, 0, 1, {}, 0, {}};
    VEZHMS_TRK_main_target_smooth(&p.list);
    EXPECT_FLOAT_EQ(p.targets[0].x, 0.12f);
    EXPECT_FLOAT_EQ(p.targets[0].h, 0.1f);
    // Runs after the smoothing, so the body box takes the replaced x of 0.12 and not the person's
    // first 0.1.
    HMS_TRK_copy_ped_to_comb_ped(&p.list);
    EXPECT_EQ(p.part[0].body.count, 1);
    EXPECT_FLOAT_EQ(p.part[0].body.box[0].x, 0.12f);
}

TEST(HmsCombineOps, OlderCombiners)
{
    Work w;
    // The three combiners extend this one list in turn, so their order fixes the indices: persons
    // at 0 and 1, then the lone head-shoulder at 2, two-wheeler at 3 and face at 4.
    Slots human(8);
    std::vector<VCA_TARGET> peds = {target(1, 0.1f, 0.1f, 0.1f, 0.6f), target(1, 0.5f, 0.1f, 0.1f, 0.6f)};
    std::vector<VCA_TARGET> hs = {target(6, 0.52f, 0.12f, 0.06f, 0.06f), target(6, 0.8f, 0.1f, 0.06f, 0.06f)};
    VCA_TARGET_LIST pl{2, 0, peds.data(), 0, 0, {}}, hl{2, 0, hs.data(), 0, 0, {}};
    ASSERT_EQ(HMS_TRK_combine_ped_and_hesh(&pl, &hl, &human.list, &w.buf, 24), HMS_OK);
    ASSERT_EQ(human.list.count, 3);
    EXPECT_EQ(human.part[0].headShoulder.count, 0);
    EXPECT_EQ(human.part[1].headShoulder.count, 1);
    EXPECT_EQ(human.targets[2].type, HMS_TYPE_HEAD_SHOULDER);
    // The first wheel spans x 0.45 to 0.65 and so overlaps the second person (0.5 to 0.6). The
    // other one touches nobody and is appended.
    std::vector<VCA_TARGET> wheels = {target(9, 0.45f, 0.3f, 0.2f, 0.5f), target(9, 0.8f, 0.8f, 0.1f, 0.1f)};
    VCA_TARGET_LIST wl{2, 0, wheels.data(), 0, 0, {}};
    ASSERT_EQ(HMS_TRK_combine_twowheel_and_human(&wl, &human.list, &w.buf, 24), HMS_OK);
    EXPECT_EQ(human.part[1].twoWheeler.count, 1);
    EXPECT_EQ(human.part[1].flags & HMS_PART_TWO_WHEELER, HMS_PART_TWO_WHEELER);
    ASSERT_EQ(human.list.count, 4);
    EXPECT_EQ(human.targets[3].type, HMS_TYPE_TWO_WHEELER);
    std::vector<VCA_TARGET> faces = {target(4, 0.53f, 0.13f, 0.02f, 0.03f), target(4, 0.9f, 0.5f, 0.02f, 0.03f)};
    VCA_TARGET_LIST fl{2, 0, faces.data(), 0, 0, {}};
    ASSERT_EQ(HMS_TRK_combine_face_and_human(&fl, &human.list, &w.buf, 5), HMS_OK);
    EXPECT_EQ(human.part[1].face.count, 1);
    EXPECT_EQ(human.list.count, 5);
    EXPECT_EQ(human.targets[4].type, HMS_TYPE_FACE);
}

TEST(HmsCombineOps, ListHelpers)
{
    Slots dst(4);
    std::vector<VCA_TARGET> cars = {target(2, 0.1f, 0.1f, 0.03f, 0.1f), target(2, 0.5f, 0.1f, 0.2f, 0.1f)};
    VCA_TARGET_LIST cl{2, 0, cars.data(), 0, 0, {}};
    HMS_COMBINE_SETTINGS s{HMS_SCENE_14030000, 960, 544, 0, 24, 3, 1};
    int skip = 1;
    HMS_TRK_copy_vehicle(&cl, &s, &skip, &dst.list);
    ASSERT_EQ(dst.list.count, 1); // 29 px wide: skipped
    EXPECT_FLOAT_EQ(dst.targets[0].x, 0.5f);
    HMS_TRK_copy_vehicle(&cl, &s, nullptr, &dst.list);
    EXPECT_EQ(dst.list.count, 2);
    Slots scratch(4);
    std::vector<VCA_TARGET> more = {target(2, 0.5f, 0.1f, 0.2f, 0.1f), target(2, 0.8f, 0.8f, 0.1f, 0.1f)};
    VCA_TARGET_LIST ml{2, 0, more.data(), 0, 0, {}};
    // The car at 0.5 is already in the destination and is not added again; the one at 0.8 is,
    // giving 2 + 1 = 3.
    HMS_TRK_combine_list_vehicle1_and_vehicle2(&dst.list, &ml, &scratch.list, 24);
    EXPECT_EQ(dst.list.count, 3);
    EXPECT_FLOAT_EQ(dst.targets[2].x, 0.8f);

    VCA_TARGET_LIST* lists[HMS_MAX_CLASS_LISTS] = {};
    // The header cl points into cars, so edits to cars[0] are seen through the list. The slots
    // before index 3 are null and the search has to step over them.
    cars[0].subType = 0x41800000u;
    lists[3] = &cl;
    EXPECT_EQ(HMS_get_det_obj_list(lists, 0x41800000u, 0x51800000u), &cl);
    EXPECT_EQ(HMS_get_det_obj_list(lists, 0x41000000u, 0x51000000u), nullptr);
    HMS_GEN_STATE gen{};
    int32_t out = -1;
    cars[0].confidence = -5;
    HMS_get_obj_gen_num(lists, &gen, &out);
    HMS_get_obj_gen_num(lists, &gen, &out);
    EXPECT_EQ(out, -1); // not latched yet
    cars[0].confidence = 5;
    HMS_get_obj_gen_num(lists, &gen, &out);
    EXPECT_EQ(out, 3);

    // The mask covers columns 0 to 49. The first plate lies on columns 10 to 20, fully masked, and
    // the second on 80 to 90, where the mask is 0, so the 0.5 limit separates them.
    std::vector<uint8_t> mask(100 * 50, 0), copy(100 * 50, 7), plane(100 * 50, 9);
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 50; ++x) {
            mask[y * 100 + x] = 1;
        }
    }
    HMS_PLATE_LIST plates{};
    plates.count = 2;
    plates.entry[0].x = 0.1f;
    plates.entry[0].y = 0.1f;
    plates.entry[0].w = 0.1f;
    plates.entry[0].h = 0.1f;
    plates.entry[1].x = 0.8f;
    plates.entry[1].y = 0.1f;
    plates.entry[1].w = 0.1f;
    plates.entry[1].h = 0.1f;
    Work w;
    ASSERT_EQ(HMS_TRK_blob_filter_plate(&plates, mask.data(), 100, 50, 0.5f, &w.buf), HMS_OK);
    ASSERT_EQ(plates.count, 1);
    EXPECT_FLOAT_EQ(plates.entry[0].x, 0.1f);
    // On the 100 x 50 plane the box covers 20 columns and 10 rows, and the other target the first
    // 5 of those columns. Row 2 therefore has one probe in each region.
    VCA_TARGET box = target(3, 0.0f, 0.0f, 0.2f, 0.2f);
    VCA_TARGET other = target(1, 0.0f, 0.0f, 0.05f, 0.2f);
    VCA_TARGET* inside[] = {&other};
    HMS_fg_clip(plane.data(), &box, 100, 50, inside, 1, copy.data());
    EXPECT_EQ(copy[2 * 100 + 2], 7);  // inside the other target's columns
    EXPECT_EQ(copy[2 * 100 + 10], 9); // copied
    EXPECT_EQ(copy[2 * 100 + 30], 7); // outside the box
    plates.count = 129;
    EXPECT_EQ(VEZHMS_TRK_check_target_list(&plates), HMS_ERR_VALUE);
}

TEST(HmsCombineOps, CheckIn)
{
    hmstest::Frame f(64, 48);
    uint32_t param[36] = {};
    int handle = 0, out = 0;
    EXPECT_EQ(VEZHMS_TRK_check_in(&handle, &f.image, param, 144, &out, 96), HMS_OK);
    EXPECT_EQ(VEZHMS_TRK_check_in(&handle, &f.image, param, 143, &out, 96), HMS_ERR_SIZE);
    EXPECT_EQ(VEZHMS_TRK_check_in(nullptr, &f.image, param, 144, &out, 96), HMS_ERR_NULL);
    f.image.format = 2;
    EXPECT_EQ(VEZHMS_TRK_check_in(&handle, &f.image, param, 144, &out, 96), HMS_ERR_FORMAT);
    // The format returns to an accepted value first, so that the zero width is the one cause left
    // for the error.
    f.image.format = 5;
    f.image.width = 0;
    EXPECT_EQ(VEZHMS_TRK_check_in(&handle, &f.image, param, 144, &out, 96), HMS_ERR_FRAME_TOO_LARGE);
}

} // namespace
