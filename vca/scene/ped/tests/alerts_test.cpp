// Alert lists and the classification choice: push, pop with the class filter and the held
// list, the reliable list, the pacing of requests and the classifier's answers.
#include <gtest/gtest.h>

#include "ped_driver.h"
#include "ped_engine.h"

using pedtest::box_points;
using pedtest::Engine;
using pedtest::polygon_rule;

namespace {

// Checks what becomes of an alert between a rule firing and the moment the caller receives it. The
// fixture loads three rules; its tests then write object state straight into the engine's slots
// and call the push, pop and reliable-list functions themselves, with no frame processed, so a
// result depends on the order of those calls and the fields set in between. The later tests mostly
// go through whole frames instead: targets go in, a frame is processed, requests are answered and
// the output is read, which shows the pacing of requests and the release at the stream's end.
class AlertLists : public ::testing::Test {
protected:
    // Slots follow the order of this list: rule(0) is the line, rule(1) the loiter region and
    // rule(2) the PED_EVT_LEFT region, each slot number one below its rule ID. Reordering the list
    // breaks the tests, which also index alert_count and alerted by slot.
    void SetUp() override
    {
        PED_RULE left = polygon_rule(3, PED_EVT_LEFT, box_points(0.1f, 0.1f, 0.9f, 0.9f));
        left.param.delay = 2;
        ASSERT_EQ(engine.set_rules({polygon_rule(1, PED_EVT_TRAVERSE_PLANE, {{0.5f, 0.1f}, {0.5f, 0.9f}}),
                                    polygon_rule(2, PED_EVT_LOITER, box_points(0.1f, 0.1f, 0.9f, 0.9f)), left}),
                  PED_OK);
    }
    ped::Engine& e() { return *static_cast<ped::Engine*>(engine.handle()); }
    // Fills a slot by hand as an active, confirmed object. The defaults, class 3 with score 0,
    // stand for an object the classifier has not answered for. Other fields keep what the slot
    // held, and the reference points into the engine, so a change made through it later is seen by
    // the next push or pop.
    ped::Object& object(int slot, int32_t id, int32_t cls = 3, int32_t score = 0)
    {
        ped::Object& o = e().object[slot];
        o.ID = id;
        o.active = 1;
        o.confirmed = 1;
        o.object_class = cls;
        o.score = score;
        o.level = 4;
        return o;
    }
    ped::RuleSlot& rule(int slot) { return e().rules.slot[slot]; }
    // Starts from a zeroed alert, so present stays 0 when the pop has nothing to give.
    PED_ALERT pop()
    {
        PED_ALERT out{};
        ped::PED_EVT_alert_list_pop(e(), out);
        return out;
    }
    Engine engine;
};

TEST_F(AlertLists, RepeatedDetectionKeepsOneEntryAtTheFront)
{
    ped::Object& a = object(0, 11);
    ped::Object& b = object(1, 12);
    ped::PED_EVT_alert_list_push(e(), rule(0), a, 100);
    ped::PED_EVT_alert_list_push(e(), rule(0), b, 101);
    a.rect = {0.3f, 0.3f, 0.1f, 0.1f};
    // The same object and rule again: the existing entry is refreshed with the new box, and its
    // place and first frame id stay.
    ped::PED_EVT_alert_list_push(e(), rule(0), a, 102);
    ASSERT_EQ(e().alerts.count, 2u);
    EXPECT_EQ(e().alerts.entry[0].object_ID, 11);
    EXPECT_EQ(e().alerts.entry[1].object_ID, 12);
    EXPECT_EQ(e().alerts.entry[0].first_frame_id, 100u) << "the first alert's frame id is kept";
    EXPECT_FLOAT_EQ(e().alerts.entry[0].object_rect.x, 0.3f);
    EXPECT_EQ(a.alert_count[0], 2u);
    EXPECT_EQ(e().alerts.entry[0].polygon.vertex_num, 2u);
    // Vertices are snapped to whole pixels of a 192-wide picture: 191 * 0.5 = 95.5 is cut to 95,
    // and 95 / 191 is about 0.497, not 0.5.
    EXPECT_FLOAT_EQ(e().alerts.entry[0].polygon.point[0].x, float(int(191 * 0.5f)) / 191.f);
}

TEST_F(AlertLists, LeftTakeRepeatsSaturateAndAreDropped)
{
    ped::Object& a = object(0, 11, 3, 900);
    // More pushes than the ceiling of 255, so a repeat counter that wrapped round would show a
    // small number here.
    for (int k = 0; k < 300; ++k)
        ped::PED_EVT_alert_list_push(e(), rule(2), a, 100 + k);
    ASSERT_EQ(e().alerts.count, 1u);
    EXPECT_EQ(e().alerts.entry[0].repeat, 255);
    // Set by hand, as no classification choice runs in this test. The mark makes the difference
    // between this pop, which emits at a repeat count of 255, and the one below, which drops the
    // entry.
    e().alerts.entry[0].chosen_for_cls = 1;
    PED_ALERT out = pop();
    EXPECT_EQ(out.present, 1) << "chosen for classification: kept and emitted";
    ped::PED_EVT_alert_list_push(e(), rule(2), a, 500);
    e().alerts.entry[0].repeat = 255;
    out = pop();
    EXPECT_EQ(out.present, 0);
    EXPECT_EQ(e().alerts.count, 0u);
}

TEST_F(AlertLists, ClassDecidesWhatGoesOut)
{
    ped::Object& vehicle = object(0, 11, 1, 800);
    ped::PED_EVT_alert_list_push(e(), rule(1), vehicle, 100); // loiter on class 1: dropped
    EXPECT_EQ(pop().present, 0);
    EXPECT_EQ(e().alerts.count, 0u);

    ped::Object& person = object(1, 12, 0, 800);
    // With the answer marked as received, one pop both emits the alert and removes its entry;
    // without it the entry stays for further pops.
    person.result_received = 1;
    ped::PED_EVT_alert_list_push(e(), rule(1), person, 101);
    PED_ALERT out = pop();
    ASSERT_EQ(out.present, 1);
    EXPECT_EQ(out.object_ID, 12);
    EXPECT_EQ(out.object_class, 0);
    EXPECT_EQ(out.level, 3) << "object level 4 gives alert level 3";
    EXPECT_EQ(person.alerted[1], 1);
    EXPECT_EQ(e().alerts.count, 0u) << "removed: the object's result has arrived";

    person.result_received = 0; // chosen again: the alert comes out once more
    ped::PED_EVT_alert_list_push(e(), rule(1), person, 102);
    EXPECT_EQ(pop().present, 1);
    EXPECT_EQ(pop().present, 1);
    // The two pops above left the entry in place because no answer had come. The first pop after
    // the answer still emits it and then removes it, so the next one finds nothing.
    person.result_received = 1;
    EXPECT_EQ(pop().present, 1);
    EXPECT_EQ(pop().present, 0);
}

TEST_F(AlertLists, UnclassifiedAlertWaitsThenLeavesThroughTheHeldList)
{
    ped::Object& ghost = object(0, 11); // never classified: score 0
    ped::PED_EVT_alert_list_push(e(), rule(0), ghost, 100);
    EXPECT_EQ(pop().present, 0);
    EXPECT_EQ(e().alerts.count, 1u);

    // Stands for the engine letting the object go. Its entry can no longer wait for a class, so
    // the pop moves it to the held list.
    ghost.active = 0;
    // This second entry matters: with the gone object's entry alone in the list, as in
    // StreamEndReleasesWhatStillWaits, the pop that moves it to the held list gives nothing out.
    ped::Object& other = object(1, 12);
    ped::PED_EVT_alert_list_push(e(), rule(0), other, 101);
    // the newer entry of an active object now stands behind the ghost's
    PED_ALERT out = pop();
    EXPECT_EQ(e().held.count, 0u) << "moved to the held list and given out at once";
    ASSERT_EQ(out.present, 1);
    EXPECT_EQ(out.object_ID, 11);
    EXPECT_EQ(out.object_class, 3);
}

// At the stream's end every alert still waiting goes out, one per call: the held list first,
// then the alert list in order; what the class filter drops and what already went out stays out.
TEST_F(AlertLists, StreamEndReleasesWhatStillWaits)
{
    ped::Object& gone = object(0, 10);
    ped::Object& ghost = object(1, 11); // never classified
    ped::Object& person = object(2, 12, 0, 800);
    ped::Object& vehicle = object(3, 13, 1, 800);
    ped::Object& told = object(4, 14, 0, 800);
    ped::PED_EVT_alert_list_push(e(), rule(0), gone, 100);
    gone.active = 0;
    EXPECT_EQ(pop().present, 0) << "the only entry's object is gone: held, nothing out this frame";
    ASSERT_EQ(e().held.count, 1u);
    // The held alert of object 10 does not take the next pop: the active, classified object's
    // alert goes out ahead of it. Its entry then stays in the list, and the release below has to
    // skip it.
    ped::PED_EVT_alert_list_push(e(), rule(0), told, 101);
    EXPECT_EQ(pop().object_ID, 14) << "emitted, kept until the object's answer";
    ped::PED_EVT_alert_list_push(e(), rule(0), ghost, 102);
    ped::PED_EVT_alert_list_push(e(), rule(1), vehicle, 103); // loiter on class 1: filtered
    ped::PED_EVT_alert_list_push(e(), rule(1), person, 104);
    person.score = 0; // an answer below one thousandth: the walk passes it by

    struct Want {
        int32_t id;
        uint8_t cls;
        uint32_t event;
    };
    // Object 10 comes from the held list; 11 and 12 follow in the order they were pushed. Objects
    // 13 (filtered) and 14 (already emitted) must not appear.
    const Want order[] = {{10, 3, PED_EVT_TRAVERSE_PLANE}, {11, 3, PED_EVT_TRAVERSE_PLANE}, {12, 0, PED_EVT_LOITER}};
    for (const Want& w : order) {
        PED_ALERT out{};
        ASSERT_EQ(RAVURO_ReleaseAlert(engine.handle(), &out), PED_OK);
        ASSERT_EQ(out.present, 1) << "object " << w.id;
        EXPECT_EQ(out.object_ID, w.id);
        EXPECT_EQ(out.object_class, w.cls) << "object " << w.id;
        EXPECT_EQ(out.event_type, w.event) << "object " << w.id;
        EXPECT_EQ(out.level, 3) << "object level 4 gives alert level 3";
    }
    PED_ALERT none{};
    // Set beforehand so that the check proves the call clears the output when nothing is left,
    // rather than leaving it untouched.
    none.present = 1;
    ASSERT_EQ(RAVURO_ReleaseAlert(engine.handle(), &none), PED_OK);
    EXPECT_EQ(none.present, 0);
    // The filtered entry and the one already emitted are gone as well, not just those released.
    EXPECT_EQ(e().alerts.count + e().held.count, 0u);
    EXPECT_EQ(RAVURO_ReleaseAlert(nullptr, &none), PED_ERR_NULL);
    EXPECT_EQ(RAVURO_ReleaseAlert(engine.handle(), nullptr), PED_ERR_NULL);
}

TEST_F(AlertLists, AlertListHoldsAtMost128)
{
    // The 129 pushes share 64 object slots but carry different IDs, 1000 to 1128, so reuse of a
    // slot does not merge entries. The last push, ID 1128, finds the list full and is dropped,
    // which leaves 1127 at index 127.
    for (int k = 0; k < 129; ++k)
        ped::PED_EVT_alert_list_push(e(), rule(0), object(k % 64, 1000 + k), 100);
    EXPECT_EQ(e().alerts.count, 128u);
    EXPECT_EQ(e().alerts.entry[127].object_ID, 1127);
}

TEST_F(AlertLists, ReliableListUpgradesAndPops)
{
    ped::Object& person = object(0, 11, 0, 800);
    // The stored level 2 alert waits while its object is at level 3. Level 4, set further down,
    // upgrades the entry to level 3, and it leaves only through a call whose output is still
    // empty.
    person.level = 3;
    PED_ALERT out{};
    out.present = 1;
    out.level = 2;
    out.object_ID = 11;
    ped::PED_EVT_reliable_alert_list_update(e(), out);
    ASSERT_EQ(e().reliable.count, 1u);
    PED_ALERT none{};
    ped::PED_EVT_reliable_alert_list_update(e(), none);
    EXPECT_EQ(none.present, 0) << "level 2 entries wait";
    person.level = 4;
    PED_ALERT busy = out;
    busy.level = 3;
    ped::PED_EVT_reliable_alert_list_update(e(), busy);
    EXPECT_EQ(busy.level, 3);
    EXPECT_EQ(e().reliable.count, 1u) << "an alert in the output: no pop";
    EXPECT_EQ(e().reliable.entry[0].upgraded, 1);
    PED_ALERT free_slot{};
    ped::PED_EVT_reliable_alert_list_update(e(), free_slot);
    EXPECT_EQ(free_slot.present, 1);
    EXPECT_EQ(free_slot.level, 3);
    EXPECT_EQ(e().reliable.count, 0u);
}

// Choice pacing through the whole engine: a person standing in a loiter rule that fires every
// frame; requests after 8, 16 and 24 counted frames, never a fourth.
TEST(RavuroClassification, ChoicesArePacedAndLimited)
{
    Engine e;
    ASSERT_EQ(e.set_rules({polygon_rule(1, PED_EVT_ENTER_AREA, box_points(0.3f, 0.1f, 0.9f, 0.9f))}), PED_OK);
    std::vector<uint32_t> requests;
    // Far more frames than the third request needs, so that a fourth would show up in the count.
    for (int k = 0; k < 80; ++k) {
        e.clear_targets();
        // walks in and out of the region every few frames so that enter keeps firing
        const float x = (k % 6 < 3) ? 0.05f : 0.5f;
        // Three frames with the box at 0.05 to 0.15, left of the region, then three at 0.5 to 0.6,
        // inside it.
        e.add_target(9, {x, 0.4f, 0.1f, 0.2f});
        ASSERT_EQ(e.process(), PED_OK);
        if (e.output().request.flag) {
            EXPECT_EQ(e.output().request.object_ID, 9);
            EXPECT_EQ(e.output().request.frame_count, 8u);
            // The count is taken on the frame of the request. The checks below are lower bounds,
            // since a request may come later than the count allows.
            requests.push_back(e.output().pos_info->cls_frames_counted);
            EXPECT_EQ(e.answer(9, 2), PED_OK) << "undecided: stays class 3";
        }
    }
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_GE(requests[0], 8u);
    EXPECT_GE(requests[1], 16u);
    EXPECT_GE(requests[2], 24u);
}

// A target crosses a line late and its classification has not come back when the stream ends:
// no alert while it stays in the picture; at the end the alert is released with class 3
// instead of being lost.
TEST(RavuroClassification, CrossingStillWaitingAtTheStreamEndIsReleased)
{
    Engine e;
    ASSERT_EQ(e.set_rules({polygon_rule(1, PED_EVT_TRAVERSE_PLANE, {{0.5f, 0.1f}, {0.5f, 0.9f}})}), PED_OK);
    int alerts = 0, requests = 0;
    for (int k = 0; k < 40; ++k) {
        e.clear_targets();
        // The box is 0.06 wide and its centre is at 0.20 + 0.01 * k, so it passes the line at 0.5
        // around k = 30. On the last frame, k = 39, it spans 0.56 to 0.62, still in the picture,
        // so the alert is not let out by a target that left.
        e.add_target(5, {0.17f + 0.01f * k, 0.35f, 0.06f, 0.2f});
        ASSERT_EQ(e.process(), PED_OK);
        alerts += e.output().alert.present;
        requests += e.output().request.flag;
    }
    ASSERT_EQ(alerts, 0) << "the crossing waits for a class";
    ASSERT_EQ(requests, 1) << "the crossing target was sent for classification";
    PED_ALERT out{};
    ASSERT_EQ(RAVURO_ReleaseAlert(e.handle(), &out), PED_OK);
    ASSERT_EQ(out.present, 1) << "the crossing's alert is lost at the stream's end";
    EXPECT_EQ(out.rule_ID, 1);
    EXPECT_EQ(out.object_ID, 5);
    EXPECT_EQ(out.event_type, uint32_t(PED_EVT_TRAVERSE_PLANE));
    EXPECT_EQ(out.object_class, 3);
    ASSERT_EQ(RAVURO_ReleaseAlert(e.handle(), &out), PED_OK);
    EXPECT_EQ(out.present, 0) << "one alert per crossing";
}

// A target crosses a line and the classifier calls it neither person nor vehicle (class 3).
// The crossing's alert waits for the next look rather than being dropped: after the third look
// it goes out with class 3; a target that leaves the picture before its third answer gives it
// with class 3 once the engine lets the object go. Either way one alert for the crossing.
TEST(RavuroClassification, CrossingOfAClassThreeTargetAlertsOnceWithClassThree)
{
    struct Case {
        const char* name;
        int leavesAfterRequests; // the target leaves after so many requests; 0: it stays
        int answered;            // the requests the classifier answers
    };
    const Case cases[] = {{"stays", 0, 3}, {"leaves after the first look", 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e;
        ASSERT_EQ(e.set_rules({polygon_rule(1, PED_EVT_TRAVERSE_PLANE, {{0.5f, 0.1f}, {0.5f, 0.9f}})}), PED_OK);
        std::vector<PED_ALERT> alerts;
        int requests = 0, lastAnswer = -1, alertFrame = -1;
        bool gone = false;
        // Long enough for three looks after the crossing; at k = 69 a target that stays spans 0.86
        // to 0.92 and has not reached the picture's edge.
        for (int k = 0; k < 70; ++k) {
            e.clear_targets();
            if (!gone)
                e.add_target(5, {0.17f + 0.01f * k, 0.35f, 0.06f, 0.2f});
            ASSERT_EQ(e.process(), PED_OK);
            if (e.output().alert.present) {
                alerts.push_back(e.output().alert);
                alertFrame = k;
            }
            if (e.output().request.flag) {
                if (++requests <= c.answered) {
                    // The answer is given after the frame was processed, so it can only take
                    // effect from the next frame on. That is why the alert's frame must be later
                    // than the last answer's.
                    ASSERT_EQ(e.answer(5, 2), PED_OK);
                    lastAnswer = k;
                }
                // Once set, gone stays set. A value of 0 never matches, because requests is at
                // least 1 here.
                gone = gone || requests == c.leavesAfterRequests;
            }
        }
        EXPECT_LE(requests, 3);
        if (c.leavesAfterRequests == 0) {
            EXPECT_EQ(requests, 3) << "three looks at a target that stays";
        }
        // A plain test with continue, not an ASSERT, which would return from the function and skip
        // the remaining case. It also guards the reads of alerts[0] below.
        if (alerts.size() != 1u) {
            ADD_FAILURE() << alerts.size() << " alerts for one crossing";
            continue;
        }
        EXPECT_GT(alertFrame, lastAnswer) << "the alert waits for the answers";
        EXPECT_EQ(alerts[0].rule_ID, 1);
        EXPECT_EQ(alerts[0].object_ID, 5);
        EXPECT_EQ(alerts[0].event_type, uint32_t(PED_EVT_TRAVERSE_PLANE));
        EXPECT_EQ(alerts[0].object_class, 3);
        PED_ALERT out{};
        ASSERT_EQ(RAVURO_ReleaseAlert(e.handle(), &out), PED_OK);
        EXPECT_EQ(out.present, 0) << "nothing left for the stream's end";
    }
}

TEST(RavuroClassification, RequestCarriesFrameIdsAndTheHistoryBox)
{
    Engine e;
    PED_RULE loiter = polygon_rule(1, PED_EVT_LOITER, box_points(0.f, 0.f, 1.f, 1.f));
    // At 12 frames a second this needs more than 144 frames inside; the loop runs 40 at most, so
    // no alert and therefore no request can come.
    loiter.param.delay = 12;
    ASSERT_EQ(e.set_rules({loiter}), PED_OK);
    for (int k = 0; k < 40 && !e.output().request.flag; ++k) {
        e.clear_targets();
        e.add_target(4, {0.2f + 0.01f * k, 0.3f, 0.1f, 0.2f});
        ASSERT_EQ(e.process(), PED_OK);
    }
    // loiter fires only after 12 s; choose needs an alert: none yet
    EXPECT_EQ(e.output().request.flag, 0u);

    Engine f;
    ASSERT_EQ(f.set_rules({polygon_rule(1, PED_EVT_ENTER_AREA, box_points(0.5f, 0.f, 1.f, 1.f))}), PED_OK);
    // Stops at the first request, so that f.frame() below is the number of the frame that made it.
    for (int k = 0; k < 40 && !f.output().request.flag; ++k) {
        f.clear_targets();
        f.add_target(4, {0.1f + 0.02f * k, 0.3f, 0.1f, 0.2f});
        ASSERT_EQ(f.process(), PED_OK);
    }
    const PED_CLS_REQUEST& req = f.output().request;
    ASSERT_EQ(req.flag, 1u);
    // The eight frames run from oldest to newest, 83 apart: frame[7] carries the current time
    // stamp and frame[0] one 7 * 83 = 581 earlier.
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(req.frame[k].words[2], f.image().timeStamp - 83u * (7 - k));
    // The box spans the target's places over those eight frames: left edge from the oldest, right
    // edge from the newest. Frame n has k = n - 1, so a request on frame 30 would give 0.1 + 0.02
    // * 22 = 0.54 to 0.1 + 0.02 * 29 + 0.1 = 0.78.
    const PED_RECT_F& box = req.box[0];
    EXPECT_NEAR(box.x + box.width, 0.1f + 0.02f * (f.frame() - 1) + 0.1f, 1e-5);
    EXPECT_NEAR(box.x, 0.1f + 0.02f * (f.frame() - 8), 1e-5);
    EXPECT_EQ(f.output().pos_info->cls_object_ID, 4);
}

TEST(RavuroClassification, AnswersAreCheckedAndApplied)
{
    Engine e(pedtest::plugin_create_param(192, 112, 4));
    e.add_target(6, {0.2f, 0.3f, 0.1f, 0.2f});
    ASSERT_EQ(e.process(), PED_OK);
    auto r = std::make_unique<PED_CLS_RESULT>();
    std::memset(r.get(), 0, sizeof(*r));
    r->count = 1;
    r->target_ID = 6;
    r->cls[0] = 1;
    r->confidence[0] = 0.734f;
    // The result holds only a pointer to this array, so it must outlive the calls below.
    float features[4] = {1, 2, 3, 4};
    r->features = features;
    r->feature_count = 3;
    void* h = e.handle();
    // Each refused call differs from the accepted one in a single point, so every error code is
    // tied to one cause; the field is put right again before the next call.
    EXPECT_EQ(RAVURO_SubFunction(h, 0, r.get(), 0, sizeof(*r), 0), PED_ERR_FEATURE_COUNT);
    r->feature_count = 4;
    EXPECT_EQ(RAVURO_SubFunction(h, 0, r.get(), 0, sizeof(*r) - 1, 0), PED_ERR_SIZE);
    EXPECT_EQ(RAVURO_SubFunction(h, 1, r.get(), 0, sizeof(*r), 0), PED_ERR_VALUE);
    EXPECT_EQ(RAVURO_SubFunction(h, 0, r.get(), 0, sizeof(*r), 1), PED_ERR_SIZE);
    EXPECT_EQ(RAVURO_SubFunction(nullptr, 0, r.get(), 0, sizeof(*r), 0), PED_ERR_NULL);
    r->count = 0;
    EXPECT_EQ(RAVURO_SubFunction(h, 0, r.get(), 0, sizeof(*r), 0), PED_ERR_VALUE);
    r->count = 1;
    ped::Object& o = static_cast<ped::Engine*>(h)->object[0];
    EXPECT_EQ(o.object_class, 3) << "unchanged by refused answers";
    EXPECT_EQ(RAVURO_SubFunction(h, 0, r.get(), 0, sizeof(*r), 0), PED_OK);
    EXPECT_EQ(o.object_class, 1);
    // Confidence is kept in whole thousandths: 0.734 becomes 734.
    EXPECT_EQ(o.score, 734);
    EXPECT_EQ(o.features[3], 4.f);
    // The target list was not cleared, so target 6 is seen again, and this frame's output carries
    // the answer.
    ASSERT_EQ(e.process(), PED_OK);
    EXPECT_EQ(e.output().pos_info->result.object_ID, 6);
    EXPECT_EQ(e.output().pos_info->result.result_class[0], 1);
    EXPECT_EQ(e.output().pos_info->result.confidence[0], 734);
    // A class value of 7 is not refused: the call succeeds and the object falls back to class 3.
    r->cls[0] = 7;
    EXPECT_EQ(RAVURO_SubFunction(h, 0, r.get(), 0, sizeof(*r), 0), PED_OK);
    EXPECT_EQ(o.object_class, 3);
    r->target_ID = 99;
    EXPECT_EQ(RAVURO_SubFunction(h, 0, r.get(), 0, sizeof(*r), 0), PED_OK) << "gone: dropped";
}

} // namespace
