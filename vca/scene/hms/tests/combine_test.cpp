// Target fusion: sizing and creation, the frame checks, class assignment and write-back, the
// pair combiners, the filters and formalisation, and the box helpers against shapely.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "hms_combine.h"
#include "hms_combine_internal.h"
#include "hms_test_support.h"

namespace {

struct Box {
    float x, y, w, h;
};

// The subtype follows from the type, for instance 0x109 for type 9. The part pointer stays null,
// so writing such a target into a fusion list by hand needs the slot's own pointer put back.
VCA_TARGET target(int32_t type, Box b, int32_t confidence = 900)
{
    VCA_TARGET t{};
    t.type = type;
    t.subType = 0x100u + static_cast<uint32_t>(type);
    t.confidence = confidence;
    t.x = b.x;
    t.y = b.y;
    t.w = b.w;
    t.h = b.h;
    return t;
}

// Caller-side class lists of one frame.
struct Lists {
    // Each header points into the heap buffer of its array. Growing the outer vector moves the
    // inner vectors but not their buffers, so headers made earlier stay correct.
    std::vector<std::vector<VCA_TARGET>> arrays;
    std::vector<VCA_TARGET_LIST> headers;
    VCA_TARGET_LIST* add(std::vector<VCA_TARGET> targets)
    {
        arrays.push_back(std::move(targets));
        // Room for 128 targets is reserved before data() is taken, so the header receives the
        // final buffer address, and an empty list still has storage behind it.
        arrays.back().reserve(128);
        // Tests keep the returned header pointers across later calls. They stay valid up to 16
        // lists; a seventeenth would move the headers.
        headers.reserve(16);
        headers.push_back(
            VCA_TARGET_LIST{static_cast<uint32_t>(arrays.back().size()), 0, arrays.back().data(), 0, 0, {}});
        return &headers.back();
    }
};

HMS_COMBINE_PARAM combine_param(uint32_t code = HMS_SCENE_14030000, uint16_t maxTargets = 24, int32_t mode = 3)
{
    HMS_COMBINE_PARAM p{};
    p.sceneCode = code;
    p.width = 960;
    p.height = 544;
    p.format = 5;
    p.rate = 12;
    p.maxTargets = maxTargets;
    p.fusionMode = mode;
    // Unmatched parts are added as targets of their own in the modes other than 2. The default
    // mode 3 therefore lets lone faces and head-shoulders appear in the output.
    p.addUnmatched = mode != 2;
    return p;
}

struct Fusion {
    // Follows the required order: ask for the size, provide a block of that size, then create the
    // handle inside it. The block is a member because the handle lives in its memory. The result
    // of creation goes to rc instead of being checked here, so a test can assert it.
    explicit Fusion(HMS_COMBINE_PARAM p = combine_param()) : image(960, 544)
    {
        MEM_TAB mem{};
        EXPECT_EQ(VEZHMS_COMBINE_GetMemSize(&p, &mem), HMS_OK);
        block = std::make_unique<scene::Block>(mem.size);
        mem.base = block->data;
        rc = VEZHMS_COMBINE_Create(&p, &mem, &h);
    }
    // The list added as number k goes to input slot k, and the remaining slots stay null. The
    // lists are passed by pointer and fusion writes their counts back, so a Lists object shows the
    // effects of a run afterwards.
    int32_t run(Lists& lists, int32_t sizeFilter = 1, int32_t blobSwitch = 1)
    {
        HMS_COMBINE_INPUT in{};
        for (size_t k = 0; k < lists.headers.size(); ++k) {
            in.lists[k] = &lists.headers[k];
        }
        in.sizeFilter = sizeFilter;
        in.blobSwitch = blobSwitch;
        // The output header is cleared for each run, so counts and pointers of an earlier run
        // cannot satisfy a later expectation.
        out = VCA_TARGET_LIST{};
        return VEZHMS_COMBINE_Process(h, 0, &image.image, &in, sizeof(in), &out, sizeof(out));
    }
    const VCA_TARGET& at(int k) const { return out.targets[k]; }
    const HMS_TARGET_PARTS& part(int k) const { return *HMS_parts_of(&out.targets[k]); }
    std::unique_ptr<scene::Block> block;
    HMS_COMBINE_HANDLE* h = nullptr;
    int32_t rc = 0;
    hmstest::Frame image;
    VCA_TARGET_LIST out{};
};

TEST(HmsCombine, SizingAndCreation)
{
    HMS_COMBINE_PARAM p = combine_param();
    MEM_TAB mem{};
    ASSERT_EQ(VEZHMS_COMBINE_GetMemSize(&p, &mem), HMS_OK);
#if UINTPTR_MAX == 0xFFFFFFFF
    EXPECT_EQ(mem.size, 3149680u);
#endif
    EXPECT_EQ(mem.alignment, 16u);
    scene::Block block(mem.size);
    mem.base = block.data;
    HMS_COMBINE_HANDLE* h = nullptr;
    // From here on one thing is wrong per call. The alignment is put back and bad is copied afresh
    // from p before the next fault, so an error code can be tied to a single cause.
    mem.alignment = 8;
    EXPECT_EQ(VEZHMS_COMBINE_Create(&p, &mem, &h), HMS_ERR_SIZE);
    mem.alignment = 16;
    HMS_COMBINE_PARAM bad = p;
    bad.width = 0;
    EXPECT_EQ(VEZHMS_COMBINE_Create(&bad, &mem, &h), HMS_ERR_FRAME_TOO_LARGE);
    EXPECT_EQ(VEZHMS_COMBINE_GetMemSize(&bad, &mem), HMS_ERR_FRAME_TOO_LARGE);
    bad = p;
    bad.format = 2;
    EXPECT_EQ(VEZHMS_COMBINE_Create(&bad, &mem, &h), HMS_ERR_FORMAT);
    bad = p;
    bad.rate = 0;
    EXPECT_EQ(VEZHMS_COMBINE_Create(&bad, &mem, &h), HMS_ERR_VALUE);
    bad = p;
    bad.maxTargets = 4097;
    EXPECT_EQ(VEZHMS_COMBINE_Create(&bad, &mem, &h), HMS_ERR_VALUE);
    EXPECT_EQ(VEZHMS_COMBINE_Create(&p, &mem, nullptr), HMS_ERR_NULL);
    // Far below the roughly 3.1 million bytes that the 32-bit sizing reports. No creation in this
    // test succeeds, so the handle must still be null at the end.
    mem.size = 100000;
    EXPECT_EQ(VEZHMS_COMBINE_Create(&p, &mem, &h), HMS_ERR_SIZE);
    EXPECT_EQ(h, nullptr);
}

TEST(HmsCombine, FrameChecks)
{
    Fusion f;
    ASSERT_EQ(f.rc, HMS_OK);
    for (int32_t count : {129, -1}) {
        Lists l;
        // The x of 1.5 lies outside the frame and would be clamped to 0.9999 by the rectangle
        // check. Finding it unchanged shows that the counts of both lists are examined before
        // coordinates are corrected, although the bad list comes second.
        l.add({target(2, {1.5f, 0.2f, 0.1f, 0.1f})});
        VCA_TARGET_LIST* bad = l.add({target(6, {0.1f, 0.1f, 0.1f, 0.1f})});
        bad->count = count;
        EXPECT_EQ(f.run(l), HMS_ERR_VALUE);
        EXPECT_FLOAT_EQ(l.arrays[0][0].x, 1.5f); // refused before any list was touched
    }
    Lists l;
    HMS_COMBINE_INPUT in{};
    VCA_TARGET_LIST out{};
    EXPECT_EQ(VEZHMS_COMBINE_Process(f.h, 0, &f.image.image, &in, sizeof(in) - 1, &out, sizeof(out)), HMS_ERR_SIZE);
    EXPECT_EQ(VEZHMS_COMBINE_Process(f.h, 0, &f.image.image, &in, sizeof(in), &out, 27), HMS_ERR_SIZE);
    EXPECT_EQ(VEZHMS_COMBINE_Process(f.h, 0, nullptr, &in, sizeof(in), &out, sizeof(out)), HMS_ERR_NULL);
    // Done last because the calls above share this image and need its real width to reach their
    // own errors.
    f.image.image.width = 0;
    EXPECT_EQ(VEZHMS_COMBINE_Process(f.h, 0, &f.image.image, &in, sizeof(in), &out, sizeof(out)),
              HMS_ERR_FRAME_TOO_LARGE);
}

TEST(HmsCombine, NotANumberBoxesEndTheFrameNormally)
{
    Fusion f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Lists l;
    // The NaN values hit position, size, and whole boxes in four classes, so they pass through the
    // person, head-shoulder, face and vehicle paths in one frame.
    l.add({target(1, {nan, 0.2f, 0.1f, 0.4f}), target(1, {0.3f, 0.2f, nan, 0.4f})});
    l.add({target(6, {0.3f, nan, 0.05f, 0.05f})});
    l.add({target(4, {0.31f, 0.21f, nan, nan})});
    l.add({target(2, {nan, nan, nan, nan})});
    ASSERT_EQ(f.run(l), HMS_OK);
    // Without a target the loop below would check nothing and the test would pass for the wrong
    // reason.
    ASSERT_GT(f.out.count, 0);
    for (int k = 0; k < static_cast<int32_t>(f.out.count); ++k) {
        const VCA_TARGET& t = f.at(k);
        EXPECT_TRUE(std::isfinite(t.x) && std::isfinite(t.y) && std::isfinite(t.w) && std::isfinite(t.h)) << k;
        const HMS_TARGET_PARTS& p = f.part(k);
        for (const HMS_PART_GROUP* g : {&p.face, &p.class5, &p.headShoulder, &p.body, &p.twoWheeler}) {
            // Runs over the whole box array of a group and not just the first count entries, so
            // unused boxes must be finite too.
            for (const HMS_PART_BOX& b : g->box) {
                EXPECT_TRUE(std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.w) && std::isfinite(b.h));
            }
        }
    }
}

TEST(HmsCombine, ClassAssignmentAndWriteBack)
{
    {
        // With no list at all, fusion succeeds and reports zero targets; an empty frame is not an
        // error.
        Fusion f;
        Lists l;
        EXPECT_EQ(f.run(l), HMS_OK);
        EXPECT_EQ(f.out.count, 0);
    }
    {
        // Two head-shoulder lists: only the later is fused; both counts become the class count.
        Fusion f;
        Lists l;
        VCA_TARGET_LIST* first = l.add({target(6, {0.1f, 0.1f, 0.05f, 0.05f}), target(6, {0.3f, 0.1f, 0.05f, 0.05f})});
        VCA_TARGET_LIST* later = l.add({target(6, {0.6f, 0.1f, 0.05f, 0.05f})});
        ASSERT_EQ(f.run(l), HMS_OK);
        ASSERT_EQ(f.out.count, 1);
        EXPECT_FLOAT_EQ(f.at(0).x, 0.6f);
        EXPECT_EQ(f.at(0).type, HMS_TYPE_HEAD_SHOULDER);
        EXPECT_EQ(first->count, 1);
        EXPECT_EQ(later->count, 1);
    }
    {
        // A type-7 list is fused as pedestrians; class 5 never comes out.
        Fusion f;
        Lists l;
        l.add({target(7, {0.1f, 0.1f, 0.1f, 0.5f})});
        VCA_TARGET_LIST* c5 = l.add({target(5, {0.5f, 0.1f, 0.1f, 0.1f}), target(5, {0.7f, 0.1f, 0.1f, 0.1f})});
        ASSERT_EQ(f.run(l), HMS_OK);
        ASSERT_EQ(f.out.count, 1);
        EXPECT_EQ(f.at(0).type, HMS_TYPE_HUMAN);
        EXPECT_EQ(c5->count, 2);
    }
    {
        // 0x11120000 fuses vehicles, plates and blobs only; person lists are written back as 0.
        Fusion f(combine_param(HMS_SCENE_11120000));
        Lists l;
        VCA_TARGET_LIST* peds = l.add({target(1, {0.1f, 0.1f, 0.1f, 0.5f})});
        l.add({target(2, {0.5f, 0.1f, 0.3f, 0.3f})});
        ASSERT_EQ(f.run(l), HMS_OK);
        ASSERT_EQ(f.out.count, 1);
        EXPECT_EQ(f.at(0).type, HMS_TYPE_VEHICLE);
        EXPECT_EQ(peds->count, 0);
    }
}

TEST(HmsCombine, Blobs)
{
    const VCA_TARGET person = target(1, {0.1f, 0.1f, 0.1f, 0.5f});
    // The blob's area is 0.1 x 0.1 = 0.01, so a strip 0.003 wide and 0.1 high covers 3 % of it.
    // Two strips remove the blob at 6 % together while a single one of 4 % does not: the covers
    // are added up, and the limit lies between those values.
    struct Case {
        std::vector<Box> covers;
        bool kept;
    } cases[] = {
        {{{0.5f, 0.5f, 0.05f, 0.1f}}, false},                                // half covered
        {{{0.5f, 0.5f, 0.003f, 0.1f}, {0.597f, 0.5f, 0.003f, 0.1f}}, false}, // 3 % + 3 %
        {{{0.5f, 0.5f, 0.004f, 0.1f}}, true},                                // 4 %
    };
    for (const Case& c : cases) {
        // A new handle for each case keeps what one frame leaves behind out of the next.
        Fusion f;
        Lists l;
        std::vector<VCA_TARGET> faces;
        for (const Box& b : c.covers) {
            faces.push_back(target(4, b));
        }
        // The person stands at x 0.1 to 0.2, clear of the blob and of the faces, so the faces
        // alone decide whether the blob stays.
        l.add({person});
        l.add(faces);
        l.add({target(3, {0.5f, 0.5f, 0.1f, 0.1f}, 100)});
        ASSERT_EQ(f.run(l, 0, 1), HMS_OK);
        int blobs = 0;
        for (int k = 0; k < static_cast<int32_t>(f.out.count); ++k) {
            blobs += f.at(k).type == HMS_TYPE_BLOB;
        }
        EXPECT_EQ(blobs, c.kept ? 1 : 0) << c.covers.size();
    }
    // With the blob switch off the blob output list is left alone and no blob comes out.
    Fusion f;
    Lists l;
    l.add({target(3, {0.5f, 0.5f, 0.1f, 0.1f}, 100)});
    // A marker value that no run would produce here: if the blob stage ran, it would write its own
    // count over the 77.
    f.h->outputs[HMS_OUT_BLOB]->count = 77;
    ASSERT_EQ(f.run(l, 0, 0), HMS_OK);
    EXPECT_EQ(f.out.count, 0);
    EXPECT_EQ(f.h->outputs[HMS_OUT_BLOB]->count, 77);
    // A full target list appends no blob, but the blob output still records the survivors.
    Fusion full;
    Lists many;
    std::vector<VCA_TARGET> vehicles;
    // 24 vehicles fill the default maximum of 24. They are 0.03 wide at a pitch of 0.04, so they
    // do not overlap, and the last ends at 0.97, inside the frame. The blobs lie lower in the
    // picture and are not covered.
    for (int k = 0; k < 24; ++k) {
        vehicles.push_back(target(2, {0.02f + 0.04f * static_cast<float>(k), 0.02f, 0.03f, 0.03f}));
    }
    many.add(vehicles);
    many.add({target(3, {0.5f, 0.5f, 0.1f, 0.1f}, 100), target(3, {0.2f, 0.5f, 0.1f, 0.1f}, 100)});
    ASSERT_EQ(full.run(many, 0, 1), HMS_OK);
    EXPECT_EQ(full.out.count, 24);
    EXPECT_EQ(full.h->outputs[HMS_OUT_BLOB]->count, 2);
}

TEST(HmsCombine, VehiclesFirstThenPersonsUpToTheMaximum)
{
    Fusion f;
    Lists l;
    std::vector<VCA_TARGET> vehicles, peds;
    // 20 vehicles and 10 persons make 30 candidates for 24 places. Vehicles take the first 20,
    // which leaves 4 for the persons, and those are the first four in input order. The two rows
    // are apart vertically, so no pair interferes.
    for (int k = 0; k < 20; ++k) {
        vehicles.push_back(target(2, {0.02f + 0.045f * static_cast<float>(k), 0.02f, 0.04f, 0.04f}));
    }
    for (int k = 0; k < 10; ++k) {
        peds.push_back(target(1, {0.02f + 0.09f * static_cast<float>(k), 0.4f, 0.05f, 0.3f}));
    }
    l.add(vehicles);
    l.add(peds);
    ASSERT_EQ(f.run(l), HMS_OK);
    ASSERT_EQ(f.out.count, 24);
    for (int k = 0; k < 20; ++k) {
        EXPECT_EQ(f.at(k).type, HMS_TYPE_VEHICLE);
    }
    for (int k = 20; k < 24; ++k) {
        EXPECT_EQ(f.at(k).type, HMS_TYPE_HUMAN);
        EXPECT_FLOAT_EQ(f.at(k).x, peds[k - 20].x);
    }
}

// A walker: pedestrian box, head-shoulder in its top square, face in its circle.
struct Walker {
    VCA_TARGET ped, hs, face;
};

// The head-shoulder ends 0.065 below the top of the person, inside the 0.088 of the top square,
// and the face lies within the head-shoulder. The three boxes share the centre line x + 0.025, so
// a match does not hang on a limit value.
Walker walker(float x, float y)
{
    // 960 x 544: a box 0.05 wide is 48 px; 0.3 high is 163 px. Top square: 48 px = 0.088 high.
    return Walker{target(1, {x, y, 0.05f, 0.3f}), target(6, {x + 0.01f, y + 0.005f, 0.03f, 0.06f}),
                  target(4, {x + 0.018f, y + 0.01f, 0.014f, 0.03f})};
}

TEST(HmsCombinePairs, PersonsTakeTheirHeadShouldersAndFaces)
{
    Fusion f;
    Lists l;
    const Walker a = walker(0.1f, 0.3f), b = walker(0.5f, 0.3f);
    l.add({a.ped, b.ped});
    // The head-shoulders come in the opposite order to the persons, so pairing by index would swap
    // them; the x comparisons below show that position decides.
    l.add({b.hs, a.hs, target(6, {0.8f, 0.1f, 0.03f, 0.06f})}); // a lone head-shoulder
    l.add({a.face, b.face});
    ASSERT_EQ(f.run(l), HMS_OK);
    ASSERT_EQ(f.out.count, 3);
    for (int k = 0; k < 2; ++k) {
        const HMS_TARGET_PARTS& p = f.part(k);
        EXPECT_EQ(f.at(k).type, HMS_TYPE_HUMAN);
        EXPECT_EQ(p.flags & (HMS_PART_HEAD_SHOULDER | HMS_PART_FACE), HMS_PART_HEAD_SHOULDER | HMS_PART_FACE);
        EXPECT_EQ(p.headShoulder.box[0].valid, 1);
        EXPECT_EQ(p.face.box[0].valid, 1);
        const Walker& w = k == 0 ? a : b;
        EXPECT_FLOAT_EQ(p.headShoulder.box[0].x, w.hs.x);
        EXPECT_FLOAT_EQ(p.face.box[0].x, w.face.x);
        EXPECT_EQ(p.face.count, 1);
        EXPECT_EQ(p.body.count, 1);
        // The count is 1 although no two-wheeler was given. After a complete run a count therefore
        // does not prove that a part was found; the flags and the valid field tell that.
        EXPECT_EQ(p.twoWheeler.count, 1);
    }
    EXPECT_EQ(f.at(2).type, HMS_TYPE_HEAD_SHOULDER);
}

TEST(HmsCombinePairs, AssignmentRules)
{
    HMS_COMBINE_SETTINGS s{HMS_SCENE_14030000, 960, 544, 0, 24, 3, 1};
    Fusion f;
    const TRK_COM_BUF* work = &f.h->work;
    // The combiner is called directly on the handle's own output list, because its slots already
    // have part records attached.
    VCA_TARGET_LIST* human = f.h->outputs[HMS_OUT_HUMAN];
    // Two pedestrians over one head-shoulder: one of them gets it.
    std::vector<VCA_TARGET> peds = {target(1, {0.1f, 0.1f, 0.05f, 0.3f}), target(1, {0.105f, 0.1f, 0.05f, 0.3f})};
    std::vector<VCA_TARGET> hs = {target(6, {0.115f, 0.11f, 0.03f, 0.05f})};
    VCA_TARGET_LIST pl{2, 0, peds.data(), 0, 0, {}}, hl{1, 0, hs.data(), 0, 0, {}};
    // A direct call skips the preparation of a frame, so the part records are cleared by hand.
    // Leftover counts would otherwise spoil the sum below.
    for (int k = 0; k < 2; ++k) {
        std::memset(human->targets[k].part, 0, sizeof(HMS_TARGET_PARTS));
    }
    ASSERT_EQ(HMS_TRK_combine_ped_and_hesh_gmot(&pl, &hl, &s, work, human), HMS_OK);
    ASSERT_EQ(human->count, 2);
    // Which person wins is left open: the sum of both counts has to be 1. The list length of 2
    // shows in addition that the head-shoulder was used and not appended as a target.
    EXPECT_EQ(
        HMS_parts_of(&human->targets[0])->headShoulder.count + HMS_parts_of(&human->targets[1])->headShoulder.count, 1);
    // One pedestrian, two equally near head-shoulders: the earlier one, without the solver.
    std::vector<VCA_TARGET> one = {target(1, {0.3f, 0.1f, 0.05f, 0.3f})};
    std::vector<VCA_TARGET> twins = {target(6, {0.31f, 0.11f, 0.03f, 0.05f}), target(6, {0.31f, 0.11f, 0.03f, 0.05f})};
    // The twins have the same box, so the confidence is what tells them apart afterwards: 900
    // marks the earlier one and 500 the later.
    twins[1].confidence = 500;
    VCA_TARGET_LIST ol{1, 0, one.data(), 0, 0, {}}, tl{2, 0, twins.data(), 0, 0, {}};
    for (int k = 0; k < 2; ++k) {
        std::memset(human->targets[k].part, 0, sizeof(HMS_TARGET_PARTS));
    }
    ASSERT_EQ(HMS_TRK_combine_ped_and_hesh_gmot(&ol, &tl, &s, work, human), HMS_OK);
    // The list still held 2 entries from the first call. A count of 2 and not 4 shows that the
    // combiner starts the list anew.
    ASSERT_EQ(human->count, 2); // the person and the unpaired head-shoulder
    EXPECT_EQ(HMS_parts_of(&human->targets[0])->headShoulder.box[0].confidence, 900);
    EXPECT_EQ(human->targets[1].confidence, 500);
}

TEST(HmsCombinePairs, FacesGoToTheNearestPerson)
{
    HMS_COMBINE_SETTINGS s{HMS_SCENE_14030000, 960, 544, 0, 24, 3, 1};
    Fusion f;
    VCA_TARGET_LIST* human = f.h->outputs[HMS_OUT_HUMAN];
    // Two persons 0.1 wide (circles of radius 48 px) whose circles overlap; the face sits
    // nearer the second one's top square.
    human->targets[0] = [&] {
        VCA_TARGET t = target(7, {0.30f, 0.2f, 0.1f, 0.4f});
        t.part = human->targets[0].part;
        return t;
    }();
    human->targets[1] = [&] {
        VCA_TARGET t = target(7, {0.36f, 0.2f, 0.1f, 0.4f});
        t.part = human->targets[1].part;
        return t;
    }();
    // Three records for two persons: slot 2 is where the face would be appended if nobody took it.
    for (int k = 0; k < 3; ++k) {
        std::memset(human->targets[k].part, 0, sizeof(HMS_TARGET_PARTS));
    }
    human->count = 2;
    // The face's centre is at x 0.40. The persons' centres are at 0.35 and 0.41, which is 48 px
    // and about 10 px away on a 960 px frame.
    std::vector<VCA_TARGET> faces = {target(4, {0.39f, 0.26f, 0.02f, 0.04f})};
    VCA_TARGET_LIST fl{1, 0, faces.data(), 0, 0, {}};
    ASSERT_EQ(HMS_TRK_combine_face_and_human2(&fl, &s, &f.h->work, human), HMS_OK);
    EXPECT_EQ(human->count, 2); // not appended: it belongs to a person
    EXPECT_EQ(HMS_parts_of(&human->targets[0])->face.count, 0);
    EXPECT_EQ(HMS_parts_of(&human->targets[1])->face.count, 1);
}

TEST(HmsCombinePairs, WheelersTakeTheirRiders)
{
    // The ratio is the share of the person inside the wheel box, 0.35 to 0.65 both ways. First
    // case: 0.06 x 0.3 = 0.018 of an area of 0.07, about 0.26. Last case: 0.1 x 0.15 = 0.015 of
    // 0.02, so 0.75 and above the 0.7 needed when there are several candidates.
    struct Case {
        std::vector<Box> persons;
        int riders;
    } cases[] = {
        {{{0.31f, 0.15f, 0.1f, 0.7f}}, 1},                             // overlap 0.26, alone: kept
        {{{0.31f, 0.15f, 0.1f, 0.7f}, {0.59f, 0.15f, 0.1f, 0.7f}}, 0}, // two below 0.7: neither
        {{{0.40f, 0.30f, 0.1f, 0.2f}, {0.50f, 0.30f, 0.1f, 0.2f}}, 2}, // two inside: both
    };
    for (const Case& c : cases) {
        Fusion f;
        Lists l;
        std::vector<VCA_TARGET> peds;
        for (const Box& b : c.persons) {
            peds.push_back(target(1, b));
        }
        l.add(peds);
        l.add({target(9, {0.35f, 0.35f, 0.3f, 0.3f})});
        ASSERT_EQ(f.run(l), HMS_OK);
        ASSERT_GE(f.out.count, 1);
        EXPECT_EQ(f.at(0).type, HMS_TYPE_TWO_WHEELER);
        // A rider disappears into the wheeler, while a person who was not taken stays a target.
        // The second case gives 1 + 2 - 0 = 3.
        EXPECT_EQ(f.out.count, 1 + static_cast<int>(c.persons.size()) - c.riders);
        EXPECT_EQ(f.part(0).body.count, c.riders) << c.persons.size();
    }
    // A person inside a two-wheeler and a three-wheeler rides the two-wheeler.
    Fusion f;
    Lists l;
    // The person lies completely inside both wheel boxes, so the covered share is the same for the
    // two. The three-wheeler still comes first in the output, although its list was added last.
    l.add({target(1, {0.40f, 0.30f, 0.1f, 0.2f})});
    l.add({target(9, {0.35f, 0.25f, 0.3f, 0.3f})});
    l.add({target(10, {0.36f, 0.20f, 0.2f, 0.4f})});
    ASSERT_EQ(f.run(l), HMS_OK);
    ASSERT_EQ(f.out.count, 2);
    EXPECT_EQ(f.at(0).type, HMS_TYPE_THREE_WHEELER);
    EXPECT_EQ(f.part(0).body.count, 0);
    EXPECT_EQ(f.at(1).type, HMS_TYPE_TWO_WHEELER);
    EXPECT_EQ(f.part(1).body.count, 1);
    // Unequal group counts in a rider's part record fail the merge.
    HMS_COMBINE_SETTINGS s{HMS_SCENE_14030000, 960, 544, 0, 24, 3, 1};
    VCA_TARGET_LIST* human = f.h->outputs[HMS_OUT_HUMAN];
    human->targets[0] = [&] {
        VCA_TARGET t = target(7, {0.40f, 0.30f, 0.1f, 0.2f});
        t.part = human->targets[0].part;
        return t;
    }();
    // The person sits well inside the wheel, so the merge is reached. Four groups have a count of
    // 2 and the last has 1, and the combiner reports this as an error instead of merging.
    HMS_TARGET_PARTS* p = HMS_parts_of(&human->targets[0]);
    std::memset(p, 0, sizeof(*p));
    p->face.count = p->class5.count = p->headShoulder.count = p->body.count = 2;
    p->twoWheeler.count = 1;
    human->count = 1;
    std::vector<VCA_TARGET> wheel = {target(9, {0.35f, 0.25f, 0.3f, 0.3f})};
    VCA_TARGET_LIST wl{1, 0, wheel.data(), 0, 0, {}};
    EXPECT_EQ(HMS_TRK_combine_twowheel_and_human_v2(&wl, &s, &f.h->work, human), HMS_ERR_VALUE);
}

TEST(HmsCombinePairs, VehiclesAndPlates)
{
    Fusion f;
    Lists l;
    // A vehicle reaching the bottom of the frame (clamped before the test) with two plates:
    // the plate whose bottom edge is nearer the vehicle's bottom stays.
    l.add({target(2, {0.2f, 0.6f, 0.4f, 0.5f})});
    l.add({target(8, {0.35f, 0.80f, 0.05f, 0.02f}, 700), target(8, {0.36f, 0.95f, 0.05f, 0.02f}, 800)});
    ASSERT_EQ(f.run(l), HMS_OK);
    ASSERT_EQ(f.out.count, 1);
    EXPECT_EQ(f.at(0).type, HMS_TYPE_VEHICLE);
    EXPECT_EQ(f.part(0).plates.count, 1);
    EXPECT_EQ(f.part(0).flags & HMS_PART_PLATE, HMS_PART_PLATE);
    EXPECT_EQ(f.part(0).plates.entry[0].confidence, 800);
    EXPECT_EQ(f.part(0).plates.entry[0].valid, 1);
}

// ---- filters ----

VCA_TARGET_LIST list_of(std::vector<VCA_TARGET>& v)
{
    return VCA_TARGET_LIST{static_cast<uint32_t>(v.size()), 0, v.data(), 0, 0, {}};
}

TEST(HmsCombineFilters, SizeModel)
{
    // Both arrays carry the model from call to call: the counters gather samples per band of the
    // picture, and the widths become usable once two bands have more than 100 samples.
    int32_t widths[36] = {}, counters[36] = {};
    std::vector<VCA_TARGET> band0, band1, band3; // 101 confident samples each
    for (int k = 0; k < 101; ++k) {
        band0.push_back(target(6, {0.1f, 0.05f, 0.02f, 0.05f})); // 19 px
        band1.push_back(target(6, {0.1f, 0.20f, 0.03f, 0.05f})); // 28 px
        band3.push_back(target(6, {0.1f, 0.55f, 0.05f, 0.05f})); // 48 px
    }
    VCA_TARGET_LIST l0 = list_of(band0), l3 = list_of(band3);
    EXPECT_EQ(HMS_TRK_det_size_record(widths, &l0, 960, 544, counters), 0); // one band only
    EXPECT_EQ(HMS_TRK_det_size_record(widths, &l0, 960, 544, counters), 0); // band 0 is not counted twice
    std::vector<VCA_TARGET> hundred(band1.begin(), band1.begin() + 100);
    VCA_TARGET_LIST l100 = list_of(hundred);
    EXPECT_EQ(HMS_TRK_det_size_record(widths, &l100, 960, 544, counters), 0); // exactly 100 in band 1
    std::vector<VCA_TARGET> oneMore = {band1[0]};
    // A single further sample lifts band 1 from 100 to 101, which makes it the second filled band
    // and turns the result to 1.
    VCA_TARGET_LIST l101 = list_of(oneMore);
    EXPECT_EQ(HMS_TRK_det_size_record(widths, &l101, 960, 544, counters), 1);
    EXPECT_EQ(widths[0], 19);
    EXPECT_EQ(widths[1], 28);
    // No sample of band 3 was recorded here. Its width is continued in a straight line from the
    // first two bands: 28 - 19 = 9 per band, so 19 + 3 x 9 = 46, not the 48 px of the samples in
    // band3.
    EXPECT_EQ(widths[3], 46);
    // Widths that do not grow downward stay invalid.
    int32_t w2[36] = {}, c2[36] = {};
    // These heads are 57 px wide at the top, while those of band 3 below are 48 px. Both bands
    // have enough samples, so it is the shrinking width that keeps the result at 0.
    std::vector<VCA_TARGET> wide0(101, target(6, {0.1f, 0.05f, 0.06f, 0.05f}));
    VCA_TARGET_LIST lw = list_of(wide0);
    HMS_TRK_det_size_record(w2, &lw, 960, 544, c2);
    EXPECT_EQ(HMS_TRK_det_size_record(w2, &l3, 960, 544, c2), 0);
    // Exactly 0.6 and 1.2 of the expected width stay; a pixel beyond goes.
    int32_t expected[36] = {50, 50, 50, 50, 50, 50};
    // With 50 px expected, the limits are 30 and 60. The half pixels keep float rounding from
    // changing the whole number: 30.5 and 60.5 count as 30 and 60 and stay, 29.5 and 61.5 count as
    // 29 and 61 and go.
    std::vector<VCA_TARGET> heads = {
        target(6, {0.1f, 0.1f, 30.5f / 960, 0.05f}), target(6, {0.2f, 0.1f, 60.5f / 960, 0.05f}),
        target(6, {0.3f, 0.1f, 29.5f / 960, 0.05f}), target(6, {0.4f, 0.1f, 61.5f / 960, 0.05f})};
    VCA_TARGET_LIST hl = list_of(heads);
    HMS_TRK_filter_litter_size_rect(expected, &hl, 960, 544, 0.6f);
    HMS_TRK_fitler_larger_size_rect(expected, &hl, 960, 544, 1.2f);
    ASSERT_EQ(hl.count, 2);
    EXPECT_FLOAT_EQ(heads[0].x, 0.1f);
    EXPECT_FLOAT_EQ(heads[1].x, 0.2f);
}

TEST(HmsCombineFilters, BlobFilters)
{
    // 960 x 544: 60 px wide; 240 px tall stays, 241 goes.
    auto height_of = [](float pixels) {
        float h = pixels / 544.0f;
        while (544.0f * h > pixels) {
            h = std::nextafter(h, 0.0f);
        }
        while (544.0f * h < pixels) {
            h = std::nextafter(h, 1.0f);
        }
        return h;
    };
    // 0.0625 x 960 is exactly 60 px, and 240 px is exactly four times that, so the two blobs lie
    // on either side of the ratio 4.
    std::vector<VCA_TARGET> blobs = {target(3, {0.1f, 0.1f, 0.0625f, height_of(240)}),
                                     target(3, {0.2f, 0.1f, 0.0625f, height_of(241)})};
    VCA_TARGET_LIST bl = list_of(blobs);
    HMS_TRK_filter_larger_smaller_size_blob_v2(&bl, 960, 544, 0, 0.5f, 0.000193f);
    EXPECT_EQ(bl.count, 1);
    EXPECT_FLOAT_EQ(blobs[0].x, 0.1f);
    std::vector<VCA_TARGET> low = {target(3, {0.1f, 0.5f, 0.05f, 0.2f}), target(3, {0.1f, 0.1f, 0.05f, 0.2f})};
    VCA_TARGET_LIST ll = list_of(low);
    // With a factor of 1.0 the whole height is allowed and both stay. At 0.5 the blob starting at
    // half height goes, and the other moves to the front of the array.
    HMS_TRK_filter_half_img_blob(&ll, 960, 544, 1.0f);
    EXPECT_EQ(ll.count, 2);
    HMS_TRK_filter_half_img_blob(&ll, 960, 544, 0.5f);
    ASSERT_EQ(ll.count, 1);
    EXPECT_FLOAT_EQ(low[0].y, 0.1f);
}

TEST(HmsCombineFilters, FacesInsideFacesAndTwoClasses)
{
    Fusion f;
    // Of two identical faces each lies inside the other, so neither survives. In the second pair
    // the smaller one goes, and the remaining large face moves from index 2 to 0.
    std::vector<VCA_TARGET> faces = {target(4, {0.1f, 0.1f, 0.05f, 0.05f}), target(4, {0.1f, 0.1f, 0.05f, 0.05f}),
                                     target(4, {0.5f, 0.5f, 0.1f, 0.1f}), target(4, {0.5f, 0.5f, 0.05f, 0.095f})};
    VCA_TARGET_LIST fl = list_of(faces);
    ASSERT_EQ(HMS_TRK_remove_inside_target(&fl, &f.h->work), HMS_OK);
    ASSERT_EQ(fl.count, 1); // the identical pair both go, the one 95 % inside goes
    EXPECT_FLOAT_EQ(faces[0].w, 0.1f);
    // IoU 0.8 with equal confidence: the two-wheeler goes.
    std::vector<VCA_TARGET> two = {target(9, {0.1f, 0.1f, 0.1f, 0.1f})};
    // The intersection is 0.1 x 0.08 = 0.008 and the union 0.01, so 0.8 exceeds the limit of 0.7
    // passed below.
    std::vector<VCA_TARGET> three = {target(10, {0.1f, 0.1f, 0.1f, 0.08f})};
    VCA_TARGET_LIST tl = list_of(two), hl = list_of(three);
    ASSERT_EQ(HMS_TRK_same_target_diff_class_unqiue(&tl, &hl, &f.h->work, 0.7f), HMS_OK);
    EXPECT_EQ(tl.count, 0);
    EXPECT_EQ(hl.count, 1);
}

TEST(HmsCombineFilters, RectangleCheckAndFormalisation)
{
    // x is clamped first and the width is then cut to the space left, which is nothing at 0.9999.
    // The height has just an upper limit, so the negative value passes through.
    float box[4] = {1.2f, -0.5f, 0.3f, -0.2f};
    VEZHMS_TRK_check_rect(box);
    EXPECT_FLOAT_EQ(box[0], 0.9999f);
    EXPECT_FLOAT_EQ(box[2], 0.0f);
    EXPECT_FLOAT_EQ(box[1], 0.0001f);
    EXPECT_FLOAT_EQ(box[3], -0.2f); // a negative size stays negative
    // A person without part gets an estimated head-shoulder (top 2/7) and face, valid 0.
    Fusion f;
    Lists l;
    // The height 0.49 makes the estimate easy to follow: two sevenths are 0.14. The face is a
    // quarter of the width, 0.07 / 4 = 0.0175.
    l.add({target(1, {0.2f, 0.2f, 0.07f, 0.49f})});
    ASSERT_EQ(f.run(l), HMS_OK);
    ASSERT_EQ(f.out.count, 1);
    const HMS_TARGET_PARTS& p = f.part(0);
    EXPECT_NEAR(p.headShoulder.box[0].h, 0.49f * 2 / 7, 1e-6);
    EXPECT_FLOAT_EQ(p.headShoulder.box[0].y, 0.2f);
    EXPECT_EQ(p.headShoulder.box[0].valid, 0);
    EXPECT_EQ(p.face.box[0].valid, 0);
    EXPECT_NEAR(p.face.box[0].w, 0.07f / 4, 1e-6);
    // Nothing was matched, yet all five groups count 1, so the groups of a person have equal
    // counts.
    for (uint8_t c : {p.face.count, p.class5.count, p.headShoulder.count, p.body.count, p.twoWheeler.count}) {
        EXPECT_EQ(c, 1);
    }
}

TEST(HmsCombineBoxes, HelpersMatchShapely)
{
    const auto lines = hmstest::read_lines(hmstest::fixture("overlap_boxes.txt"));
    ASSERT_EQ(lines.size(), 200u);
    for (const std::string& line : lines) {
        std::istringstream s(line);
        // The twelve numbers of a line are x, y, w, h of the first box, the same for the second,
        // then the intersection, both areas, and the area of the rectangle around the two.
        double v[12];
        for (double& d : v) {
            s >> d;
        }
        const VCA_TARGET a = target(1, {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]),
                                        static_cast<float>(v[3])});
        const VCA_TARGET b = target(1, {static_cast<float>(v[4]), static_cast<float>(v[5]), static_cast<float>(v[6]),
                                        static_cast<float>(v[7])});
        const double inter = v[8], areaA = v[9], areaB = v[10], enclosing = v[11];
        SCOPED_TRACE(line);
        // The helpers add 1e-7 to their denominators; single precision on boxes a hundredth wide
        // leaves a relative error near 1e-5.
        const double blobRatio = inter / (areaA + 1e-7);
        const double includeRatio = inter / (enclosing + 1e-7);
        EXPECT_NEAR(HMS_COM_cal_rect_blob_ratio(&a, &b), blobRatio, 1e-6 + 2e-5 * blobRatio);
        EXPECT_NEAR(HMS_COM_cal_rect_include_ratio(&a, &b), includeRatio, 1e-6 + 2e-5 * includeRatio);
        const double iou = inter / (areaA + areaB - inter);
        const double ios = inter / std::min(areaA, areaB);
        // The threshold is put just below and just above the true ratio: below it the overlap must
        // be reported, above it not. Mode 0 compares intersection over union, mode 1 intersection
        // over the smaller area.
        for (double delta : {-1e-4, 1e-4}) {
            EXPECT_EQ(HMS_COM_check_overlap(&a, &b, 0, static_cast<float>(iou + delta)), delta < 0 ? 1 : 0);
            EXPECT_EQ(HMS_COM_check_overlap(&a, &b, 1, static_cast<float>(ios + delta)), delta < 0 ? 1 : 0);
        }
        const double coverB = inter / areaB;
        // The test looks at the share of the second box, so the argument order matters. Pairs
        // within 0.0001 of the 0.9 limit are left out, because single precision could tip them
        // either way.
        if (std::fabs(coverB - 0.9) > 1e-4) {
            EXPECT_EQ(HMS_COM_check_rect_include_iou(&a, &b), coverB > 0.9 ? 1 : 0);
        }
    }
}

} // namespace

namespace {

TEST(HmsCombineMode2, ProcessReportsMainTypes)
{
    hmstest::Instance b(hmstest::create_param(2, HMS_SCENE_14030000, 960, 544));
    ASSERT_EQ(b.rc, HMS_OK);
    Lists l;
    const Walker w = walker(0.1f, 0.3f);
    HMS_PROC_PARAM param{};
    param.mode = 2;
    param.fusionWord = 1;
    // The header pointers are stored while more lists are being added, which works because Lists
    // reserves its headers beforehand.
    param.lists[0] = l.add({w.ped});
    param.lists[1] = l.add({w.hs});
    param.lists[2] = l.add({w.face});
    param.lists[3] = l.add({target(2, {0.5f, 0.5f, 0.3f, 0.3f})});
    param.lists[4] = l.add({target(9, {0.2f, 0.6f, 0.1f, 0.2f})});
    param.lists[5] = l.add({target(4, {0.8f, 0.1f, 0.02f, 0.04f})}); // a later face list replaces the first
    hmstest::Frame frame(960, 544);
    HMS_PROC_OUTPUT out{};
    ASSERT_EQ(VEZHMS_Process(b.handle, &frame.image, &param, sizeof(param), &out, sizeof(out)), HMS_OK);
    std::vector<int32_t> types;
    for (int k = 0; k < static_cast<int32_t>(out.targets.count); ++k) {
        types.push_back(out.targets.targets[k].type);
    }
    // The outputs carry main types: vehicle and two-wheeler come first, then the walker as 1. The
    // lone face of the last list is also reported as 1, not 4. The walker's own face is missing
    // because its list was replaced.
    EXPECT_EQ(types, (std::vector<int32_t>{2, 9, 1, 1}));
    EXPECT_EQ(l.headers[2].count, 1); // the earlier face list's count is overwritten at write-back
    // The instance has no background subtraction: mode 1 is refused.
    param.mode = 1;
    EXPECT_EQ(VEZHMS_Process(b.handle, &frame.image, &param, sizeof(param), &out, sizeof(out)), HMS_ERR_NULL);
}

} // namespace
