// Face rules and shields: list validation, size filter, detection mask and shield cuts,
// polygon shape checks against shapely, the scanline fill against cv2.fillPoly, and the
// pixel-polygon operations.
#include <sstream>

#include "track_test_support.h"

namespace {

using track_test::Core;

// A list that passes the check, used as the base for edits, so that a refusal can be put down to
// the one thing a test changed.
FD_RULE_LIST defaultList()
{
    FD_RULE_LIST list;
    FD_default_rule_list(&list);
    return list;
}

// Replaces only the points and their count; the rule's id, kind and size filter stay as they were.
void setPoints(FD_RULE& r, std::initializer_list<std::array<float, 2>> points)
{
    r.pointCount = static_cast<uint32_t>(points.size());
    int k = 0;
    for (const auto& p : points) {
        r.point[k][0] = p[0];
        r.point[k][1] = p[1];
        ++k;
    }
}

// Builds an enabled region on a zeroed struct, so unused vertices are zero and whole lists can be
// compared byte by byte.
VCA_SHIELD_REGION region(uint8_t id, std::initializer_list<std::array<float, 2>> points)
{
    VCA_SHIELD_REGION r{};
    r.id = id;
    r.enable = 1;
    r.vertexCount = static_cast<uint32_t>(points.size());
    int k = 0;
    for (const auto& p : points)
        r.vertex[k++] = {p[0], p[1]};
    return r;
}

TEST(RuleList, ValidationTable)
{
    // A plain function pointer is enough for edit because the lambdas capture nothing. An expected
    // value of 1 means the list is accepted.
    struct Case {
        const char* what;
        void (*edit)(FD_RULE_LIST&);
        uint32_t expect;
    };
    // Some rows work in pairs. Two enabled rules are refused even when count says 2, so only one
    // may be active. A rule with enable 2 is not counted as enabled, yet its id is still compared
    // with the others.
    const Case cases[] = {
        {"default", [](FD_RULE_LIST&) {}, 1},
        {"count 0, none enabled", [](FD_RULE_LIST& l) { l.count = 0, l.rule[0].enable = 0; }, 1},
        {"count 1, two enabled", [](FD_RULE_LIST& l) { l.rule[1] = l.rule[0], l.rule[1].id = 2; }, FD_RLE_ERR_COUNT},
        {"count 2, two enabled", [](FD_RULE_LIST& l) { l.rule[1] = l.rule[0], l.rule[1].id = 2, l.count = 2; },
         FD_RLE_ERR_RULE},
        {"kind 2", [](FD_RULE_LIST& l) { l.rule[0].kind = 2; }, FD_RLE_ERR_RULE},
        {"id 0", [](FD_RULE_LIST& l) { l.rule[0].id = 0; }, FD_RLE_ERR_ID},
        {"enable 2 shares the id", [](FD_RULE_LIST& l) { l.rule[3] = l.rule[0], l.rule[3].enable = 2; }, FD_RLE_ERR_ID},
        {"3-point rule",
         [](FD_RULE_LIST& l) {
             // Three points make a proper triangle, which the shield list below accepts; a rule
             // needs at least four.
             setPoints(l.rule[0], {{0.1f, 0.1f}, {0.9f, 0.1f}, {0.5f, 0.9f}});
         },
         FD_RLE_ERR_POLYGON},
        {"11 points", [](FD_RULE_LIST& l) { l.rule[0].pointCount = 11; }, FD_RLE_ERR_POLYGON},
        {"point above 1", [](FD_RULE_LIST& l) { l.rule[0].point[2][0] = 1.01f; }, FD_RLE_ERR_POLYGON},
        {"bow-tie",
         [](FD_RULE_LIST& l) {
             // The points are the corners of a square in the wrong order: the edge from (0.1, 0.1)
             // to (0.9, 0.9) crosses the one from (0.9, 0.1) to (0.1, 0.9) at the centre.
             setPoints(l.rule[0], {{0.1f, 0.1f}, {0.9f, 0.9f}, {0.9f, 0.1f}, {0.1f, 0.9f}});
         },
         FD_RLE_ERR_POLYGON},
        {"all on one line",
         [](FD_RULE_LIST& l) {
             // All four points have x equal to y, so the polygon has no area although the points
             // differ.
             setPoints(l.rule[0], {{0.1f, 0.1f}, {0.2f, 0.2f}, {0.3f, 0.3f}, {0.6f, 0.6f}});
         },
         FD_RLE_ERR_POLYGON},
        {"size filter mode 1", [](FD_RULE_LIST& l) { l.rule[0].sizeFilterMode = 1; }, FD_RLE_ERR_SIZE},
        {"both rectangles zero", [](FD_RULE_LIST& l) { l.rule[0].maxRect[2] = l.rule[0].maxRect[3] = 0; },
         FD_RLE_ERR_SIZE},
        {"minimum above maximum",
         [](FD_RULE_LIST& l) { l.rule[0].minRect[2] = 0.5f, l.rule[0].minRect[3] = 0.5f, l.rule[0].maxRect[2] = 0.4f; },
         FD_RLE_ERR_SIZE},
        {"x + w above 1", [](FD_RULE_LIST& l) { l.rule[0].maxRect[0] = 0.5f; }, FD_RLE_ERR_SIZE},
        {"size filter off: rectangles not read",
         [](FD_RULE_LIST& l) { l.rule[0].sizeFilterEnable = 0, l.rule[0].maxRect[0] = 7; }, 1},
        {"disabled rule not read", [](FD_RULE_LIST& l) { l.rule[5].kind = 9, l.rule[5].pointCount = 2; }, 1},
    };
    // Each case edits a fresh default list, so no change carries over into the next case.
    for (const Case& c : cases) {
        FD_RULE_LIST list = defaultList();
        c.edit(list);
        EXPECT_EQ(FD_RLE_check_rule(&list), c.expect) << c.what;
    }
    EXPECT_EQ(FD_RLE_check_rule(nullptr), FD_RLE_ERR_NULL);
}

TEST(ShieldList, ValidationTable)
{
    struct Case {
        const char* what;
        std::vector<VCA_SHIELD_REGION> regions;
        uint32_t count;
        uint32_t expect;
    };
    const auto tri = region(1, {{0.1f, 0.1f}, {0.3f, 0.1f}, {0.2f, 0.3f}});
    auto eleven = region(2, {{0.1f, 0.1f}, {0.3f, 0.1f}, {0.2f, 0.3f}});
    // Only the count is raised and the vertices stay those of a triangle, so the refusal tests the
    // count itself.
    eleven.vertexCount = 11;
    const auto bowTie = region(3, {{0.1f, 0.1f}, {0.9f, 0.9f}, {0.9f, 0.1f}, {0.1f, 0.9f}});
    const auto line = region(4, {{0.1f, 0.1f}, {0.2f, 0.2f}, {0.4f, 0.4f}});
    auto outside = tri;
    outside.vertex[1].x = 1.5f;
    auto twin = tri;
    // With enable 3 the copy is not counted, so a count of 1 still agrees and the refusal comes
    // from the shared id.
    twin.enable = 3;
    const Case cases[] = {
        {"none", {}, 0, 1},
        {"3-point shield", {tri}, 1, 1},
        {"four shields",
         {tri, region(2, {{0.5f, 0.5f}, {0.6f, 0.5f}, {0.6f, 0.6f}, {0.5f, 0.6f}}),
          region(3, {{0, 0}, {0.1f, 0}, {0, 0.1f}}), region(4, {{1, 1}, {0.9f, 1}, {1, 0.9f}})},
         4,
         1},
        {"count differs", {tri}, 2, FD_RLE_ERR_COUNT},
        {"more than 10 vertices", {eleven}, 1, FD_RLE_ERR_POLYGON},
        {"bow-tie", {bowTie}, 1, FD_RLE_ERR_POLYGON},
        {"collinear", {line}, 1, FD_RLE_ERR_POLYGON},
        {"outside the frame", {outside}, 1, FD_RLE_ERR_POLYGON},
        {"same id, other enable value", {tri, twin}, 1, FD_RLE_ERR_ID},
    };
    for (const Case& c : cases) {
        VCA_SHIELD_LIST_4 list{};
        // Taken from the case and not from the number of regions, so that a row can make the two
        // disagree.
        list.count = c.count;
        for (size_t k = 0; k < c.regions.size(); ++k)
            list.region[k] = c.regions[k];
        EXPECT_EQ(FD_SHD_check_mask_region(&list), c.expect) << c.what;
    }
    EXPECT_EQ(FD_SHD_check_mask_region(nullptr), FD_RLE_ERR_NULL);
}

TEST(RuleList, SizeFilterAndDefaultMask)
{
    Core core;
    ASSERT_EQ(core.rc, 1u);
    FD_MOT_FIELDS& f = core.f();
    // Default rule: 15 x 15 to the whole frame; the mask drops the last row and column.
    EXPECT_EQ(std::vector<int32_t>({f.minW, f.minH, f.maxW, f.maxH}), std::vector<int32_t>({15, 15, 960, 544}));
    // The mask is stored row by row, 960 bytes to a row. Index 958 is the last drawn column and
    // 959 the one left out; 542 x 960 + 958 is the last drawn pixel of all.
    EXPECT_EQ(f.detMask[0], 1);
    EXPECT_EQ(f.detMask[958], 1);
    EXPECT_EQ(f.detMask[959], 0);
    EXPECT_EQ(f.detMask[542 * 960 + 958], 1);
    EXPECT_EQ(f.detMask[543 * 960 + 100], 0);

    FD_RULE_LIST list = defaultList();
    list.rule[0].minRect[2] = list.rule[0].minRect[3] = 0.1f;
    // A zero maximum is not taken literally but becomes twice the minimum. 0.1 of 960 x 544
    // truncates to 96 x 54, which gives 192 x 108.
    list.rule[0].maxRect[2] = list.rule[0].maxRect[3] = 0.0f;
    ASSERT_EQ(FD_RLE_SetRule(core.h, &list, 1), 1u);
    EXPECT_EQ(std::vector<int32_t>({f.minW, f.minH, f.maxW, f.maxH}), std::vector<int32_t>({96, 54, 192, 108}));

    // No enabled rule: 15 to 300 pixels, the mask as it was.
    list = defaultList();
    // The right half, chosen so that an unchanged mask can be told from one redrawn for the whole
    // frame: x = 100 is off and x = 600 is on.
    setPoints(list.rule[0], {{0.5f, 0}, {1, 0}, {1, 1}, {0.5f, 1}});
    ASSERT_EQ(FD_RLE_SetRule(core.h, &list, 1), 1u);
    EXPECT_EQ(f.detMask[100], 0);
    EXPECT_EQ(f.detMask[600], 1);
    // Both lines are needed: a count that disagrees with the number of enabled rules is refused.
    list.count = 0;
    list.rule[0].enable = 0;
    ASSERT_EQ(FD_RLE_SetRule(core.h, &list, 1), 1u);
    EXPECT_EQ(f.ruleActive, 0);
    EXPECT_EQ(std::vector<int32_t>({f.minW, f.minH, f.maxW, f.maxH}), std::vector<int32_t>({15, 15, 300, 300}));
    EXPECT_EQ(f.detMask[100], 0);
    EXPECT_EQ(f.detMask[600], 1);

    // A refused list changes nothing.
    FD_RULE_LIST bad = defaultList();
    bad.rule[0].id = 0;
    EXPECT_EQ(FD_RLE_SetRule(core.h, &bad, 1), FD_RLE_ERR_ID);
    // Still the state left by the empty list, which shows that the refusal came before anything
    // was stored.
    EXPECT_EQ(f.ruleActive, 0);
    EXPECT_EQ(f.ruleList.count, 0u);
}

TEST(RuleList, NoActiveRuleKeepsItsRegionOnANewFrameSize)
{
    // The whole-frame default rule, then a list without rules: on a 640 x 480 frame the mask
    // is read with 640-byte rows, so it must be drawn again for them.
    Core whole;
    ASSERT_EQ(whole.rc, 1u);
    FD_RULE_LIST none = defaultList();
    none.count = 0;
    none.rule[0].enable = 0;
    ASSERT_EQ(FD_RLE_SetRule(whole.h, &none, 1), 1u);
    // The centre is pixel (319, 7), at 7 x 640 + 319 = 4799. In a mask still drawn with 960-byte
    // rows that index is row 4, column 959, the undrawn last column, so the detection would be
    // dropped.
    ASSERT_EQ(whole.frame({{312, 0, 15, 15}}, 640, 480), 1u);
    ASSERT_EQ(whole.f().acceptedCount, 1);
    EXPECT_EQ(whole.f().accepted[0].x, 312);

    // A right-half rule keeps its half of the smaller frame once no rule is active.
    Core half;
    ASSERT_EQ(half.rc, 1u);
    FD_RULE_LIST right = defaultList();
    setPoints(right.rule[0], {{0.5f, 0}, {1, 0}, {1, 1}, {0.5f, 1}});
    ASSERT_EQ(FD_RLE_SetRule(half.h, &right, 1), 1u);
    ASSERT_EQ(FD_RLE_SetRule(half.h, &none, 1), 1u);
    // Centres lie at x = 110, 410 and 610. Half of 640 is 320, so the last two are kept; the half
    // of the old 960-pixel frame would begin at 480 and drop the second one too.
    ASSERT_EQ(half.frame({{100, 100, 20, 20}, {400, 100, 20, 20}, {600, 400, 20, 20}}, 640, 480), 1u);
    ASSERT_EQ(half.f().acceptedCount, 2);
    EXPECT_EQ(half.f().accepted[0].x, 400);
    EXPECT_EQ(half.f().accepted[1].x, 600);
}

TEST(ShieldList, CutOutOfTheMaskAndKeptAcrossRuleLists)
{
    Core core;
    ASSERT_EQ(core.rc, 1u);
    FD_MOT_FIELDS& f = core.f();
    VCA_SHIELD_LIST_4 shields{};
    shields.count = 1;
    // The top left quarter, up to about (480, 272). The three points checked below lie inside it,
    // to its right and below it.
    shields.region[0] = region(7, {{0, 0}, {0.5f, 0}, {0.5f, 0.5f}, {0, 0.5f}});
    ASSERT_EQ(FD_RLE_UpdateShieldRegion(core.h, &shields), 1u);
    auto at = [&](int x, int y) { return f.detMask[static_cast<size_t>(y) * 960 + x]; };
    EXPECT_EQ(at(100, 100), 0);
    EXPECT_EQ(at(700, 100), 1);
    EXPECT_EQ(at(100, 400), 1);

    // A later rule list keeps the accepted shields cut out, as read back by key 5.
    FD_RULE_LIST list = defaultList();
    // Any valid change to the rule would do; what matters is that setting a rule list redraws the
    // mask, which must not bring back the shielded area.
    list.rule[0].maxRect[2] = 0.5f;
    ASSERT_EQ(FD_RLE_SetRule(core.h, &list, 1), 1u);
    EXPECT_EQ(at(100, 100), 0);
    EXPECT_EQ(at(700, 100), 1);
    VCA_SHIELD_LIST_4 back{};
    ASSERT_EQ(FD_MOT_GetConfig(core.h, FD_MOT_CFG_SHIELDS, &back, sizeof back), 1u);
    EXPECT_EQ(std::memcmp(&back, &shields, sizeof back), 0);

    // Detections whose centre falls in the shield, or in the last column or row of the
    // whole-frame rule, are dropped (a size filter down to 1 x 1 lets them through to the mask).
    list = defaultList();
    // 0.001 of 960 x 544 truncates to 0 x 0, and the minimum is raised to 1 x 1.
    list.rule[0].minRect[2] = list.rule[0].minRect[3] = 0.001f;
    ASSERT_EQ(FD_RLE_SetRule(core.h, &list, 1), 1u);
    ASSERT_EQ(std::vector<int32_t>({f.minW, f.minH}), std::vector<int32_t>({1, 1}));
    // A 1 x 1 box has its own pixel as centre, so these boxes probe single mask cells: 958 and 542
    // are the last drawn column and row, 959 and 543 the ones left out. The first box has its
    // centre at (80, 80), inside the shield.
    ASSERT_EQ(core.frame({{50, 50, 60, 60},
                          {600, 50, 60, 60},
                          {958, 300, 1, 1},
                          {959, 300, 1, 1},
                          {400, 543, 1, 1},
                          {400, 542, 1, 1}}),
              1u);
    // Accepted detections keep their order from the frame, so the indices below follow the input
    // with the dropped ones removed.
    ASSERT_EQ(f.acceptedCount, 3);
    EXPECT_EQ(f.accepted[0].x, 600);
    EXPECT_EQ(f.accepted[1].x, 958);
    EXPECT_EQ(f.accepted[2].y, 542);
}

TEST(Polygon, SimplicityAgreesWithShapely)
{
    // Each fixture line holds the expected answer, 1 or 0, then the number of points and their x y
    // pairs.
    const auto lines = track_test::fixtureLines("polygons_shapely.txt");
    ASSERT_GE(lines.size(), 50u);
    int simple = 0;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        int expect = 0;
        uint32_t n = 0;
        in >> expect >> n;
        FD_RULE_LIST list = defaultList();
        list.rule[0].pointCount = n;
        for (uint32_t k = 0; k < n; ++k)
            in >> list.rule[0].point[k][0] >> list.rule[0].point[k][1];
        EXPECT_EQ(FD_polygon_simple(list.rule[0].point, n), expect) << line;
        // The list check must reach the same verdict as the polygon check alone, since nothing
        // else in the default list was changed.
        EXPECT_EQ(FD_RLE_check_rule(&list), expect == 1 ? 1u : FD_RLE_ERR_POLYGON) << line;
        simple += expect;
    }
    // More than five polygons of each kind must occur, so that the fixture really exercises both
    // answers.
    EXPECT_GT(simple, 5);
    EXPECT_LT(simple, static_cast<int>(lines.size()) - 5);
}

TEST(Polygon, FillAgreesWithCv2Interiors)
{
    const auto lines = track_test::fixtureLines("fill_cv2.txt");
    constexpr int W = 64, H = 48;
    // A record is one line with the polygon followed by 48 rows of 64 characters; a remainder
    // would mean a record was cut off and the rows no longer line up.
    ASSERT_EQ(lines.size() % (H + 1), 0u);
    for (size_t at = 0; at < lines.size(); at += H + 1) {
        std::istringstream in(lines[at]);
        FD_POLYGON_N polygon{};
        int n = 0;
        in >> n;
        for (int k = 0; k < n; ++k)
            in >> polygon.pt[k][0] >> polygon.pt[k][1];
        polygon.count = static_cast<uint16_t>(n);
        std::vector<uint8_t> mask(W * H, 0);
        FD_set_polygon(mask.data(), W, H, &polygon, 1);
        int compared = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // A dot marks a pixel left out of the comparison; the others hold 1 for filled and
                // 0 for empty.
                const char want = lines[at + 1 + y][x];
                if (want == '.')
                    continue;
                ++compared;
                ASSERT_EQ(mask[y * W + x], want == '1' ? 1 : 0) << lines[at] << " at " << x << "," << y;
            }
        // Guards against a fixture with so many dots that hardly anything is compared: more than
        // 1,536 of the 3,072 pixels must count.
        EXPECT_GT(compared, W * H / 2);
    }
}

TEST(Polygon, FillEdgeCases)
{
    std::vector<uint8_t> mask(16 * 8, 0);
    // Two points enclose nothing, so nothing is drawn, not even the line between them.
    FD_POLYGON_N line{{{2, 3}, {12, 3}}, 2};
    FD_set_polygon(mask.data(), 16, 8, &line, 1);
    // The third point lies at y = 9 while the mask has rows 0 to 7. The polygon is skipped as a
    // whole rather than cut off at the edge.
    FD_POLYGON_N tooLow{{{2, 3}, {12, 3}, {7, 9}}, 3};
    FD_set_polygon(mask.data(), 16, 8, &tooLow, 1);
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 1), 0);
    // A rectangle reaching the frame's far edge: its last row and column are not drawn.
    FD_POLYGON_N whole{{{0, 0}, {15, 0}, {15, 7}, {0, 7}}, 4};
    FD_set_polygon(mask.data(), 16, 8, &whole, 1);
    // 15 x 7 = 105 pixels out of the mask's 128.
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 1), 15 * 7);
    EXPECT_EQ(mask[14], 1);
    EXPECT_EQ(mask[15], 0);
}

TEST(Polygon, PixelOperations)
{
    FD_POLYGON_N square{{{10, 10}, {20, 10}, {20, 20}, {10, 20}}, 4};
    FD_POLYGON_BOX box{};
    // The limits are 20 wide and 40 high. The square's right edge at 20 is cut to 19, the last
    // column, while 20 fits within the height and stays.
    FD_detect_rule_rect(&square, &box, 20, 40);
    EXPECT_EQ(std::vector<int>({box.xMin, box.xMax, box.yMin, box.yMax}), std::vector<int>({10, 19, 10, 20}));
    FD_POLYGON_BOX wide{0, 5, 12, 30};
    // Widens the second box to cover both: the smaller of each minimum and the larger of each
    // maximum. The first box is only read.
    FD_EVT_detect_mask_rect(&box, &wide);
    EXPECT_EQ(std::vector<int>({wide.xMin, wide.xMax, wide.yMin, wide.yMax}), std::vector<int>({0, 19, 10, 30}));

    FD_POLYGON_N p = square;
    // Both offsets travel in one word, x in the low 16 bits and y in the high 16. Going through
    // uint16_t keeps the bit pattern of -3, so (10, 10) moves to (15, 7).
    FD_RLE_shift_polygon(&p, (static_cast<uint32_t>(static_cast<uint16_t>(-3)) << 16) | 5);
    EXPECT_EQ(p.pt[0][0], 15);
    EXPECT_EQ(p.pt[0][1], 7);
    // Works on the polygon already shifted, whose third point is (25, 17) and no longer (20, 20).
    FD_RLE_zoom_polygon(&p, 1.5f);
    EXPECT_EQ(p.pt[2][0], 38); // trunc(0.5 + 25 x 1.5)
    EXPECT_EQ(p.pt[2][1], 26); // trunc(0.5 + 17 x 1.5)

    // Within 96.5 % of the frame the polygon stays; beyond it shrinks about its centre.
    FD_POLYGON_N small = square;
    // The area returned counts border pixels on both sides: 10 to 20 is 11 pixels, and 11 x 11 =
    // 121.
    EXPECT_EQ(FD_RLE_check_or_lessen_polygon(&small, 100, 100), 121);
    EXPECT_EQ(std::memcmp(&small, &square, sizeof small), 0);
    FD_POLYGON_N full{{{0, 0}, {99, 0}, {99, 99}, {0, 99}}, 4};
    // 0 to 99 is 100 pixels each way, so the result is the area before shrinking, even though the
    // points have changed.
    EXPECT_EQ(FD_RLE_check_or_lessen_polygon(&full, 100, 100), 10000);
    EXPECT_GT(full.pt[0][0], 0);
    EXPECT_LT(full.pt[2][0], 99);

    struct Point {
        int16_t x, y;
        int32_t inside;
    };
    // The third and second points miss on one axis only. The corner (10, 10) counts as inside.
    for (const Point& q : {Point{15, 15, 1}, Point{5, 15, 0}, Point{25, 12, 0}, Point{10, 10, 1}, Point{19, 11, 1}}) {
        const int16_t pt[2] = {q.x, q.y};
        EXPECT_EQ(FD_RLE_PointInPolygon(pt, &square), q.inside) << q.x << "," << q.y;
    }
    // Fewer than three points contain nothing, so even (1, 1), which lies on the line between the
    // two, gives 0.
    FD_POLYGON_N two{{{0, 0}, {5, 5}}, 2};
    const int16_t any[2] = {1, 1};
    EXPECT_EQ(FD_RLE_PointInPolygon(any, &two), 0);

    const int16_t a[2] = {0, 0}, b[2] = {10, 10}, c[2] = {0, 10}, d[2] = {10, 0}, e[2] = {20, 0}, m[2] = {5, 5};
    // The two diagonals of a 10 x 10 square, which cross at (5, 5).
    EXPECT_EQ(FD_EVT_detect_line_cross(a, b, c, d), 1);
    // Two parallel sides, at y = 0 and y = 10.
    EXPECT_EQ(FD_EVT_detect_line_cross(a, d, c, b), 0);
    EXPECT_EQ(FD_EVT_detect_line_cross(c, d, m, e), 0); // P on AB: not strictly on one side
    // Both ends of the second segment, (0, 0) and (5, 5), lie on the same side of the line from
    // (0, 10) to (20, 0), so the segments do not meet.
    EXPECT_EQ(FD_EVT_detect_line_cross(c, e, a, m), 0);

    // Starts at a value the function does not give back here, so the checks prove that it writes
    // both 0 and 1.
    int32_t retry = 7;
    const int16_t vertex[2] = {10, 10}, ref[2] = {0, 0}, along[2] = {30, 30};
    EXPECT_EQ(FD_EVT_point_cross_num(vertex, ref, &square, &retry), 1);
    EXPECT_EQ(retry, 0);
    // The line from (30, 30) to (0, 0) runs exactly through the corners (20, 20) and (10, 10). The
    // count is 2, but retry is raised to tell the caller that the reference point gives an unclear
    // result.
    EXPECT_EQ(FD_EVT_point_cross_num(along, ref, &square, &retry), 2);
    EXPECT_EQ(retry, 1);
    // The same awkward point asked through the full test, which must still answer outside.
    EXPECT_EQ(FD_RLE_PointInPolygon(along, &square), 0);
}

} // namespace
