// Rule lists and shields: validation, the rule table and its masks, the configuration keys,
// and the masks against shapely's point-in-polygon on committed random polygons.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ped_driver.h"
#include "ped_engine.h"

using pedtest::box_points;
using pedtest::Engine;
using pedtest::polygon_rule;

namespace {

// Reads engine state that the public calls don't return. The cast holds because the handle is the
// address of a ped::Engine. The result refers to live state, so a reference taken from it shows
// what later calls change and must not outlast e.
ped::Engine& inner(Engine& e)
{
    return *static_cast<ped::Engine*>(e.handle());
}

// A vertical line down the middle of the frame. Two different vertices make it a valid
// traverse-plane rule, so a case that edits one field can only fail on that field.
PED_RULE line_rule(uint8_t id)
{
    return polygon_rule(id, PED_EVT_TRAVERSE_PLANE, {{0.5f, 0.1f}, {0.5f, 0.9f}});
}

// The middle square, 0.2 to 0.8 both ways. Cases start from this and change only the field under
// test, so the rest of the rule must stay acceptable for each event used here.
PED_RULE area_rule(uint8_t id, uint32_t event)
{
    return polygon_rule(id, event, box_points(0.2f, 0.2f, 0.8f, 0.8f));
}

// Each row gives a list, the count to declare and the code to expect. The count is separate from
// the vector size because the engine compares it with the enabled rules: three enabled rules
// declared as 2 are refused. Limits are tested on both sides, for example a loiter delay of 100
// passes and 101 fails.
TEST(RavuroRules, ValidationTable)
{
    struct Case {
        const char* name;
        std::vector<PED_RULE> rules;
        uint32_t count;
        int rc;
    };
    // Takes the rule by value, so the edit changes a copy and the whole case can be written inside
    // the table's initialiser.
    auto with = [](PED_RULE r, auto edit) {
        edit(r);
        return r;
    };
    // Shares ID 5 with an enabled rule. The case declares a count of 1 and expects PED_OK, so a
    // disabled rule neither adds to the count nor takes up its ID.
    PED_RULE disabled5 = area_rule(5, PED_EVT_ENTER_AREA);
    disabled5.enable = 0;
    std::vector<Case> cases = {
        {"count 2 with three enabled", {line_rule(1), line_rule(2), line_rule(3)}, 2, PED_ERR_RULE},
        {"ID 5 twice", {area_rule(5, PED_EVT_ENTER_AREA), area_rule(5, PED_EVT_EXIT_AREA)}, 2, PED_ERR_RULE_ID},
        {"ID 5 again on a disabled rule", {area_rule(5, PED_EVT_ENTER_AREA), disabled5}, 1, PED_OK},
        {"ID 65", {area_rule(65, PED_EVT_ENTER_AREA)}, 1, PED_ERR_RULE_ID},
        {"ID 0", {area_rule(0, PED_EVT_ENTER_AREA)}, 1, PED_ERR_RULE_ID},
        {"traverse plane as a polygon",
         {polygon_rule(1, PED_EVT_TRAVERSE_PLANE, box_points(0.1f, 0.1f, 0.5f, 0.5f))},
         1,
         PED_ERR_RULE},
        {"cross direction 3", {with(line_rule(1), [](PED_RULE& r) { r.param.cross_direction = 3; })}, 1, PED_ERR_RULE},
        {"loiter delay 100", {with(area_rule(1, PED_EVT_LOITER), [](PED_RULE& r) { r.param.delay = 100; })}, 1, PED_OK},
        {"loiter delay 101",
         {with(area_rule(1, PED_EVT_LOITER), [](PED_RULE& r) { r.param.delay = 101; })},
         1,
         PED_ERR_RULE},
        {"left delay 1", {with(area_rule(1, PED_EVT_LEFT), [](PED_RULE& r) { r.param.delay = 1; })}, 1, PED_ERR_RULE},
        {"left delay 2", {with(area_rule(1, PED_EVT_LEFT), [](PED_RULE& r) { r.param.delay = 2; })}, 1, PED_OK},
        {"running ratio 0.04",
         {with(area_rule(1, PED_EVT_RUN), [](PED_RULE& r) { r.param.ratio = 0.04f, r.seconds = 2; })},
         1,
         PED_ERR_RULE},
        {"running ratio 0.05",
         {with(area_rule(1, PED_EVT_RUN), [](PED_RULE& r) { r.param.ratio = 0.05f, r.seconds = 2; })},
         1,
         PED_OK},
        {"crowd seconds 601",
         {with(area_rule(1, PED_EVT_HIGH_DENSITY), [](PED_RULE& r) { r.param.ratio = 0.5f, r.seconds = 601; })},
         1,
         PED_ERR_RULE},
        {"parking sensitivity 0",
         {with(area_rule(1, PED_EVT_PARKING), [](PED_RULE& r) { r.param.delay = 5, r.sensitivity = 0; })},
         1,
         PED_ERR_RULE},
        {"violent motion", {area_rule(1, PED_EVT_VIOLENT_MOTION)}, 1, PED_ERR_RULE},
        {"unknown event", {area_rule(1, 3)}, 1, PED_ERR_RULE},
        {"unchecked event with 2 vertices",
         {with(line_rule(1), [](PED_RULE& r) { r.event_type = PED_EVT_UNCHECKED, r.rule_type = 5; })},
         1,
         PED_OK},
        {"bow tie",
         {polygon_rule(1, PED_EVT_ENTER_AREA, {{0.1f, 0.1f}, {0.9f, 0.9f}, {0.9f, 0.1f}, {0.1f, 0.9f}})},
         1,
         PED_ERR_POLYGON},
        {"collinear triangle",
         {polygon_rule(1, PED_EVT_ENTER_AREA, {{0.1f, 0.1f}, {0.5f, 0.5f}, {0.9f, 0.9f}})},
         1,
         PED_ERR_POLYGON},
        {"vertex outside the frame",
         {polygon_rule(1, PED_EVT_ENTER_AREA, {{0.1f, 0.1f}, {1.1f, 0.5f}, {0.2f, 0.9f}})},
         1,
         PED_ERR_POLYGON},
        {"polygon of 2 vertices", {polygon_rule(1, PED_EVT_ENTER_AREA, {{0.1f, 0.1f}, {0.5f, 0.5f}})}, 1, PED_ERR_RULE},
        {"size filter min width above max",
         {with(area_rule(1, PED_EVT_ENTER_AREA),
               [](PED_RULE& r) {
                   // Only the width is wrong: minimum 0.3 against maximum 0.2. The heights, 0.1
                   // and 0.5, are in order, so the error can't come from them.
                   r.sizefilter = {1, 0, {0.f, 0.f, 0.3f, 0.1f}, {0.f, 0.f, 0.2f, 0.5f}};
               })},
         1,
         PED_ERR_SIZE_FILTER},
        {"size filter mode 5",
         {with(area_rule(1, PED_EVT_ENTER_AREA),
               [](PED_RULE& r) {
                   // An unknown mode gives PED_ERR_VALUE and not PED_ERR_SIZE_FILTER, which is
                   // kept for boxes that contradict each other.
                   r.sizefilter = {1, 5, {}, {}};
               })},
         1,
         PED_ERR_VALUE},
        {"update_rule 0",
         {with(area_rule(1, PED_EVT_ENTER_AREA), [](PED_RULE& r) { r.update_rule = 0; })},
         1,
         PED_ERR_RULE},
        {"reset_counter 2",
         {with(area_rule(1, PED_EVT_ENTER_AREA), [](PED_RULE& r) { r.reset_counter = 2; })},
         1,
         PED_ERR_RULE},
    };
    for (const Case& c : cases) {
        // A new engine for each case, so a list accepted in one row can't affect the result of the
        // next.
        Engine e;
        EXPECT_EQ(e.set_rules(c.rules, int(c.count)), c.rc) << c.name;
    }
}

// A list must be checked completely before it is stored. If slots were filled during the check,
// slot 0 would already hold the line rule when the repeated ID 1 is found.
TEST(RavuroRules, RefusedListKeepsTheOldTable)
{
    Engine e;
    ASSERT_EQ(e.set_rules({area_rule(3, PED_EVT_LOITER)}), PED_OK);
    EXPECT_EQ(e.set_rules({line_rule(1), line_rule(1)}), PED_ERR_RULE_ID);
    const ped::RuleTable& t = inner(e).rules;
    EXPECT_EQ(t.count, 1u);
    EXPECT_EQ(t.slot[0].ID, 3);
    EXPECT_EQ(t.slot[0].event_type, uint32_t(PED_EVT_LOITER));
    // The accepted list had one rule and the refused one had two, so an enabled slot 1 would be a
    // leftover of the refused list.
    EXPECT_EQ(t.slot[1].enable, 0);
}

// Bounds are inclusive pixel indices on the 192 by 112 work grid. The coordinate 1.0 maps to 192
// or 112, one past the end, so the largest values must come out as 191 and 111.
TEST(RavuroRules, UnitSquareMaskIsAllOnes)
{
    Engine e;
    ASSERT_EQ(e.set_rules({polygon_rule(1, PED_EVT_INTRUSION, box_points(0.f, 0.f, 1.f, 1.f))}), PED_OK);
    const ped::RuleSlot& s = inner(e).rules.slot[0];
    EXPECT_EQ(s.bounds.min_x, 0);
    EXPECT_EQ(s.bounds.max_x, 191);
    EXPECT_EQ(s.bounds.min_y, 0);
    EXPECT_EQ(s.bounds.max_y, 111);
    size_t ones = 0;
    // Compares with 1 exactly, so a mask that marks pixels with another nonzero value fails too.
    for (size_t i = 0; i < 192u * 112u; ++i)
        ones += s.mask[i] == 1;
    EXPECT_EQ(ones, 192u * 112u);
}

// Calls RAVURO_SetConfig directly because the engine writes into the caller's list: a line whose
// two vertices coincide is switched off there and in the table, and the call still returns PED_OK.
// The second rule must stay enabled.
TEST(RavuroRules, OnePointLineIsDisabledInTheCallersList)
{
    Engine e;
    auto list = std::make_unique<PED_RULE_LIST_EX>();
    std::memset(list.get(), 0, sizeof(*list));
    // The count covers the rules as they are handed in, including the one that the call then
    // disables.
    list->count = 2;
    list->rule[0] = polygon_rule(1, PED_EVT_TRAVERSE_PLANE, {{0.3f, 0.3f}, {0.3f, 0.3f}});
    list->rule[1] = area_rule(2, PED_EVT_ENTER_AREA);
    ASSERT_EQ(RAVURO_SetConfig(e.handle(), PED_SET_RULES_EX, list.get(), sizeof(*list)), PED_OK);
    EXPECT_EQ(list->rule[0].enable, 0);
    EXPECT_EQ(inner(e).rules.slot[0].enable, 0);
    EXPECT_EQ(inner(e).rules.slot[1].enable, 1);
}

// Rules go to the slot with the same index: rule[4] lands in slot 4 although count is 1, since
// count is the number of enabled rules and not a length. Slot 0 was filled by the first call and
// must be off afterwards, so the short list replaces slots and doesn't merge with them.
TEST(RavuroRules, ShortListFillsTheFirstSixteenSlots)
{
    Engine e;
    ASSERT_EQ(e.set_rules({area_rule(1, PED_EVT_ENTER_AREA), area_rule(2, PED_EVT_EXIT_AREA)}), PED_OK);
    PED_RULE_LIST list{};
    list.count = 1;
    list.rule[4] = area_rule(9, PED_EVT_LOITER);
    ASSERT_EQ(RAVURO_SetConfig(e.handle(), PED_SET_RULES, &list, sizeof(list)), PED_OK);
    const ped::RuleTable& t = inner(e).rules;
    EXPECT_EQ(t.slot[0].enable, 0);
    EXPECT_EQ(t.slot[4].enable, 1);
    EXPECT_EQ(t.slot[4].ID, 9);
}

// Builds one enabled region with ID 1; the other regions stay zero. The corners run round the
// outline, and the bow-tie case depends on that: swapping vertices 1 and 2 makes two sides cross.
VCA_SHIELD_LIST_4 shield_box(float x0, float y0, float x1, float y1)
{
    VCA_SHIELD_LIST_4 list{};
    list.count = 1;
    list.region[0].id = 1;
    list.region[0].enable = 1;
    list.region[0].vertexCount = 4;
    const float pts[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (int k = 0; k < 4; ++k)
        list.region[0].vertex[k] = {pts[k][0], pts[k][1]};
    return list;
}

// One engine serves the whole test. A good list goes in first, then each bad list must be refused
// with its own code and leave the first mask as it was.
TEST(RavuroShields, ListChecks)
{
    Engine e;
    VCA_SHIELD_LIST_4 list = shield_box(0.1f, 0.1f, 0.5f, 0.5f);
    ASSERT_EQ(RAVURO_SetConfig(e.handle(), PED_SET_SHIELDS, &list, sizeof(list)), PED_OK);
    const ped::ShieldRecord& s = inner(e).shields;
    EXPECT_EQ(s.count, 1u);
    // The mask is indexed as y * 192 + x. Pixel (50, 50) lies at about (0.26, 0.45), inside the
    // 0.1 to 0.5 box; pixel (150, 100) lies at about (0.78, 0.89), outside it.
    EXPECT_EQ(s.mask[50 * 192 + 50], 1);
    EXPECT_EQ(s.mask[100 * 192 + 150], 0);

    struct Case {
        const char* name;
        void (*edit)(VCA_SHIELD_LIST_4&);
        int rc;
    } cases[] = {
        {"count 0", [](VCA_SHIELD_LIST_4& l) { l.count = 0; }, PED_ERR_POLYGON},
        {"count 5", [](VCA_SHIELD_LIST_4& l) { l.count = 5; }, PED_ERR_POLYGON},
        {"ID 5", [](VCA_SHIELD_LIST_4& l) { l.region[0].id = 5; }, PED_ERR_RULE_ID},
        {"disabled region", [](VCA_SHIELD_LIST_4& l) { l.region[0].enable = 0; }, PED_ERR_RULE},
        {"two vertices", [](VCA_SHIELD_LIST_4& l) { l.region[0].vertexCount = 2; }, PED_ERR_POLYGON},
        {"bow tie", [](VCA_SHIELD_LIST_4& l) { std::swap(l.region[0].vertex[1], l.region[0].vertex[2]); },
         PED_ERR_POLYGON},
        {"repeated ID",
         [](VCA_SHIELD_LIST_4& l) {
             // The count is raised along with the copy, so the list is consistent except for the
             // ID that now appears twice.
             l.count = 2;
             l.region[1] = l.region[0];
         },
         PED_ERR_RULE_ID},
    };
    for (const Case& c : cases) {
        // This box lies away from pixel (50, 50). If a refused list were stored after all, that
        // pixel would drop to 0 and the check below would catch it.
        VCA_SHIELD_LIST_4 bad = shield_box(0.6f, 0.6f, 0.9f, 0.9f);
        c.edit(bad);
        EXPECT_EQ(RAVURO_SetConfig(e.handle(), PED_SET_SHIELDS, &bad, sizeof(bad)), c.rc) << c.name;
        EXPECT_EQ(s.mask[50 * 192 + 50], 1) << c.name << ": the old shields stay";
    }
}

// Polygons with shapely's verdict per pixel of a 120x120 work grid.
struct Reference {
    PED_POLYGON_F polygon{};
    // One string per pixel row, indexed as rows[y][x]: '1' is inside, 'e' is on or near an edge,
    // anything else counts as outside.
    std::vector<std::string> rows;
};

// A line that starts with "polygon" opens a new entry and carries the vertex count and the x y
// pairs. Each line after it is a mask row of that entry, and lines before the first polygon are
// dropped. Nothing is validated here; the test checks the number of entries and rows.
std::vector<Reference> load_references()
{
    std::ifstream in(std::string(VEZ_SOURCE_DIR) + "/vca/scene/ped/testdata/polygon_masks.txt");
    std::vector<Reference> refs;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("polygon", 0) == 0) {
            std::istringstream s(line.substr(7));
            Reference r;
            s >> r.polygon.vertex_num;
            for (uint32_t i = 0; i < r.polygon.vertex_num; ++i)
                s >> r.polygon.point[i].x >> r.polygon.point[i].y;
            refs.push_back(r);
        } else if (!refs.empty()) {
            refs.back().rows.push_back(line);
        }
    }
    return refs;
}

// Sets the same polygon as a rule and as a shield and compares both masks with the reference pixel
// by pixel. The engine is created at 120 by 120 so that its work grid matches the reference rows.
TEST(RavuroRules, MasksAgreeWithShapelyOffEdges)
{
    const std::vector<Reference> refs = load_references();
    ASSERT_EQ(refs.size(), 8u);
    Engine e(pedtest::plugin_create_param(120, 120));
    ASSERT_EQ(e.create_rc(), PED_OK);
    int shields_compared = 0;
    for (size_t k = 0; k < refs.size(); ++k) {
        const Reference& ref = refs[k];
        ASSERT_EQ(ref.rows.size(), 120u);
        PED_RULE rule = polygon_rule(1, PED_EVT_INTRUSION, {});
        rule.polygon = ref.polygon;
        ASSERT_EQ(e.set_rules({rule}), PED_OK) << "polygon " << k;
        VCA_SHIELD_LIST_4 shields{};
        shields.count = 1;
        shields.region[0].id = 1;
        shields.region[0].enable = 1;
        shields.region[0].vertexCount = ref.polygon.vertex_num;
        for (uint32_t i = 0; i < ref.polygon.vertex_num; ++i)
            shields.region[0].vertex[i] = {ref.polygon.point[i].x, ref.polygon.point[i].y};
        // A refused shield list leaves the previous polygon's mask in place, so shield_ok keeps
        // that stale mask out of the comparison. Refusals are tolerated here and limited by the
        // final check, which wants at least 6 of the 8 polygons compared.
        const bool shield_ok = RAVURO_SetConfig(e.handle(), PED_SET_SHIELDS, &shields, sizeof(shields)) == PED_OK;
        shields_compared += shield_ok;
        const uint8_t* mask = inner(e).rules.slot[0].mask;
        const uint8_t* shield_mask = inner(e).shields.mask;
        int rule_mismatch = 0, shield_mismatch = 0, compared = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 120; ++x) {
                const char want = ref.rows[y][x];
                if (want == 'e') {
                    rule_mismatch += mask[y * 120 + x] != 1; // edges belong to a rule's polygon
                    continue;
                }
                ++compared;
                rule_mismatch += mask[y * 120 + x] != (want == '1');
                if (shield_ok)
                    shield_mismatch += shield_mask[y * 120 + x] != (want == '1');
            }
        // The grid has 14400 pixels. Without this floor, a reference made up mostly of 'e' would
        // pass with hardly anything compared.
        EXPECT_GT(compared, 10000);
        EXPECT_EQ(rule_mismatch, 0) << "polygon " << k;
        EXPECT_EQ(shield_mismatch, 0) << "polygon " << k;
    }
    EXPECT_GE(shields_compared, 6);
}

TEST(RavuroRules, KeysShieldsBackAndResampledMasks)
{
    Engine e;
    uint32_t value = 9;
    // The layout is the key followed by its value, 8 bytes in total. The variable value starts at
    // 9, so reading 1 back shows that the getter really wrote it.
    uint32_t kv[2] = {PED_KEY_A, 1};
    ASSERT_EQ(RAVURO_SetConfig(e.handle(), PED_SET_KEY, kv, 8), PED_OK);
    EXPECT_EQ(PED_CFG_get_param(e.handle(), PED_KEY_A, &value), PED_OK);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(PED_CFG_get_param(e.handle(), 0x100, &value), PED_ERR_VALUE);
    EXPECT_EQ(PED_CFG_check_param(PED_KEY_UNSETTABLE, 70000), PED_OK);
    EXPECT_EQ(PED_CFG_check_param(0x10010, 70000), PED_ERR_VALUE);
    EXPECT_EQ(PED_CFG_GetVersion(), 86125735u);

    VCA_SHIELD_LIST_4 list = shield_box(0.f, 0.f, 1.f, 0.5f);
    ASSERT_EQ(RAVURO_SetConfig(e.handle(), PED_SET_SHIELDS, &list, sizeof(list)), PED_OK);
    VCA_SHIELD_LIST_4 back{};
    ASSERT_EQ(PED_CFG_GetShieldRegion(e.handle(), &back), PED_OK);
    EXPECT_EQ(back.count, 1u);
    EXPECT_FLOAT_EQ(back.region[0].vertex[2].x, 1.f);
    // Vertex 2 is the corner (1, 0.5). The tolerance of 0.01 is slightly more than one row of a
    // 112-row grid, which is about 0.0089.
    EXPECT_NEAR(back.region[0].vertex[2].y, 0.5f, 0.01f);

    // The rule covers the right half. In the 4 by 2 output, index 0 is the left end of the first
    // row, and indices 3 and 7 are the right ends of the two rows.
    ASSERT_EQ(e.set_rules({polygon_rule(1, PED_EVT_INTRUSION, box_points(0.5f, 0.f, 1.f, 1.f))}), PED_OK);
    uint8_t small[4 * 2];
    ASSERT_EQ(PED_RLE_gen_rulelist_mask(e.handle(), 0, small, 2, 4, 2), PED_OK);
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(small[3], 4);
    EXPECT_EQ(small[7], 4);
    ASSERT_EQ(PED_RLE_gen_rulelist_mask(e.handle(), 0, small, 8, 4, 2), PED_OK);
    // The buffer still held 4 here from the call before, so a 0 proves that the second call
    // overwrites pixels it doesn't mark.
    EXPECT_EQ(small[3], 0);
}

// Violent-motion rules are packed to the front in their old order: slots 3 and 9 become 0 and 1,
// and the enter-area rule in slot 5 is left out. The input count stays 0, so the slots are what
// decides. The copy also clears reserved0.
TEST(RavuroRules, ViolentRulesAndGlobalFilter)
{
    auto list = std::make_unique<PED_RULE_LIST_EX>();
    auto out = std::make_unique<PED_RULE_LIST_EX>();
    std::memset(list.get(), 0, sizeof(*list));
    list->rule[3] = area_rule(4, PED_EVT_VIOLENT_MOTION);
    list->rule[3].reserved0 = 7;
    list->rule[5] = area_rule(6, PED_EVT_ENTER_AREA);
    list->rule[9] = area_rule(10, PED_EVT_VIOLENT_MOTION);
    EXPECT_EQ(PED_RLE_SetViolentRule(list.get(), out.get()), PED_OK);
    EXPECT_EQ(out->count, 2u);
    EXPECT_EQ(out->rule[0].ID, 4);
    EXPECT_EQ(out->rule[0].reserved0, 0);
    EXPECT_EQ(out->rule[1].ID, 10);

    PED_SIZE_FILTER f{1, 0, {0.f, 0.f, 0.1f, 0.1f}, {0.f, 0.f, 0.5f, 0.5f}};
    EXPECT_EQ(PED_RLE_check_global_filter(&f), PED_OK);
    // Starts from an accepted filter and changes one thing at a time. A mode of 1 or a first field
    // of 2 gives PED_ERR_RULE; a minimum width of 0.6 above the maximum of 0.5 gives
    // PED_ERR_SIZE_FILTER.
    f.mode = 1;
    EXPECT_EQ(PED_RLE_check_global_filter(&f), PED_ERR_RULE);
    f = {2, 0, {}, {}};
    EXPECT_EQ(PED_RLE_check_global_filter(&f), PED_ERR_RULE);
    f = {1, 0, {0.f, 0.f, 0.6f, 0.1f}, {0.f, 0.f, 0.5f, 0.5f}};
    EXPECT_EQ(PED_RLE_check_global_filter(&f), PED_ERR_SIZE_FILTER);
    EXPECT_EQ(PED_RLE_check_global_filter(nullptr), PED_ERR_NULL);
}

} // namespace
