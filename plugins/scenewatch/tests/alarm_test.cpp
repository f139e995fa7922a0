// The alarm pictures of the tracking module on a walking-scene frame (800x480, the blue square
// at 96,192): alerts of the rule engine's output as the frame run hands them over, on an open
// channel with its own buffers, JPEG handles and output block. The scene JPEG with its box and
// polygon, the object JPEG and its tag, the alarm block, the pre-alert picture of a chosen
// object, and the failures that keep the alarm.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ai_ped.h"
#include "ai_ped_pic.h"
#include "alarm_pictures.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "frcnn_result_view.h"
#include "host_init.h"
#include "walking_scene.h"

namespace {

constexpr uint32_t kW = 800, kH = 480;
constexpr uint32_t kErrParam = AI_VCA_ERR(AI_VCA_MOD_PED, AI_ERR_INVALID_PARAM);

// The square's box at frame i, and the line the alarm's rule draws (x = 0.3).
PED_RECT_F squareAt(int i)
{
    const walking::Square sq;
    return PED_RECT_F{static_cast<float>(sq.xAt(i)), static_cast<float>(sq.y), static_cast<float>(sq.w),
                      static_cast<float>(sq.h)};
}

PED_ALERT lineAlert(int32_t object, uint8_t cls, PED_RECT_F box)
{
    PED_ALERT a{};
    a.present = 1;
    a.level = 1;
    a.rule_ID = 1;
    a.rule_type = 0;
    a.event_type = PED_EVT_TRAVERSE_PLANE;
    a.polygon.vertex_num = 2;
    a.polygon.point[0] = PED_POINT_F{0.3f, 0.1f};
    a.polygon.point[1] = PED_POINT_F{0.3f, 0.9f};
    a.object_ID = object;
    a.object_class = cls;
    a.object_mark = 1;
    a.object_rect = box;
    return a;
}

// Mean absolute difference of two decoded pictures over a rectangle of pixels.
double meanDiff(const frcnn_test::Rgb& a, const frcnn_test::Rgb& b, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1)
{
    double sum = 0;
    uint32_t n = 0;
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x, ++n)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int{a.at(x, y)[c]} - int{b.at(x, y)[c]});
    return n == 0 ? 0 : sum / (3.0 * n);
}

class AlarmPictures : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ai_util_setMemDdrId(0, 1);
        ai_util_setMemDspPoolId(7);
        ai_util_setCpuId(0);
        ASSERT_EQ(host_pre_init(0), 0);
        ASSERT_EQ(ai_util_initConvert(), 0);
        ASSERT_EQ(AiVcaHmsPedInit(), 0);
    }

    void SetUp() override
    {
        alg_.bDrawTarget = alg_.bDrawRule = 1;
        AI_VCA_MODULE_CREATE_PARAM cp{};
        cp.aiVcaType = AI_VCA_PED_CLS_VIDEO;
        cp.pAlgParam = &alg_;
        ASSERT_EQ(AiVcaHmsPedCreate(&chan_, &cp), 0);
        pic_ = AiVcaHmsPedPicOf(chan_);
        ASSERT_NE(pic_, nullptr);
        out_ = std::make_unique<PED_PROC_OUTPUT>();
        std::memset(out_.get(), 0, sizeof *out_);
    }
    void TearDown() override { AiVcaHmsPedDestroy(chan_); }

    void setDrawing(bool on)
    {
        alg_.bDrawTarget = alg_.bDrawRule = on ? 1 : 0;
        ASSERT_EQ(AiVcaHmsPedSetConfig(chan_, 6, &alg_, sizeof alg_), 0);
    }

    // One frame run's picture steps on walking frame i with the given alert (none when null);
    // the result as the host would see it.
    const AI_VCA_PED_OUT_INFO& run(walking::Frame& frame, int i, const PED_ALERT* alert)
    {
        std::memset(pic_->result, 0, sizeof *pic_->result);
        out_->alert = alert != nullptr ? *alert : PED_ALERT{};
        DSP_VCA_PROC_BUF f = frame.buf(static_cast<uint32_t>(i + 1), static_cast<uint32_t>(i * 83));
        AI_INPUT_DATA_PARAM param{};
        AiPedPicFrame(chan_, *pic_, *out_, f, param);
        return *pic_->result;
    }

    AI_VCA_PED_ALG_PARAM alg_{};
    uint32_t chan_ = 99;
    AiPedPicState* pic_ = nullptr;
    std::unique_ptr<PED_PROC_OUTPUT> out_;
};

// A rendered walking frame i in platform memory.
struct SceneFrame {
    explicit SceneFrame(int i) : scene(walking::makeScene(kW, kH, i + 1)), walker(scene)
    {
        while (walker.next() && walker.index() < i) {
        }
    }
    walking::Frame& frame() { return walker.frame(); }
    const uint8_t* luma() { return static_cast<const uint8_t*>(frame().buf().pDataVir[0]); }
    scene::Scene scene;
    walking::Walker walker;
};

TEST_F(AlarmPictures, AClass0AlarmCarriesTheDrawnSceneAndTheObjectPictureBehindItsTag)
{
    SceneFrame drawn(0), plain(0);
    const PED_RECT_F box = squareAt(0);
    const PED_ALERT a = lineAlert(7, 0, box);
    const AI_VCA_PED_OUT_INFO r = run(drawn.frame(), 0, &a);

    // The alarm block.
    EXPECT_EQ(r.ruleId, 1u);
    EXPECT_EQ(r.ruleType, 0u);
    EXPECT_EQ(r.eventType, 17u);
    EXPECT_EQ(r.alarmId, 7);
    EXPECT_EQ(r.alarmClass, 0u);
    EXPECT_EQ(r.alertMarker, 1u);
    EXPECT_EQ(r.bAlarm, 1u);
    EXPECT_EQ(r.alarmLevel, 1u);
    EXPECT_EQ(r.rule.vertexNum, 2u);
    EXPECT_FLOAT_EQ(r.rule.point[1].y, 0.9f);
    EXPECT_FLOAT_EQ(r.alarmRect[0], box.x);
    EXPECT_FLOAT_EQ(r.alarmRect[3], box.height);

    // The data: scene, object, tag {199, L1, L2}.
    ASSERT_EQ(r.pPicData, pic_->area);
    EXPECT_EQ(r.picWidth, kW);
    EXPECT_EQ(r.picHeight, kH);
    const alarm_test::Split s = alarm_test::split(r);
    ASSERT_TRUE(s.tagged);
    EXPECT_TRUE(s.tagTailZero);
    EXPECT_EQ(r.picLen, s.l1 + s.l2 + 32);
    EXPECT_EQ(s.l1 % 4, 0u);
    EXPECT_EQ(s.l2 % 4, 0u);
    EXPECT_GT(s.l2, 0u);
    const frcnn_test::Rgb scene = frcnn_test::decodeJpegRgb(s.scene);
    const frcnn_test::Rgb object = frcnn_test::decodeJpegRgb(s.object);
    ASSERT_EQ(scene.width, kW);
    ASSERT_EQ(scene.height, kH);
    EXPECT_EQ(object.width, 224u);
    EXPECT_EQ(object.height, 224u);

    const char* dir = std::getenv("SCENEWATCH_ALARM_DIR");
    if (dir != nullptr) {
        EXPECT_TRUE(alarm_test::keep(dir, "alarm_class0", r, true));
    }

    // The drawing went into the source frame (box luma 0x4c on its left edge) and shows in the
    // JPEG against the same frame encoded undrawn; away from the box and line nothing differs.
    const uint32_t x0 = static_cast<uint32_t>(box.x * kW), y0 = static_cast<uint32_t>(box.y * kH);
    EXPECT_EQ(drawn.luma()[(y0 + 16) * kW + x0], 0x4c);
    setDrawing(false);
    const AI_VCA_PED_OUT_INFO undrawn = run(plain.frame(), 0, &a);
    const frcnn_test::Rgb bare = frcnn_test::decodeJpegRgb(alarm_test::split(undrawn).scene);
    ASSERT_EQ(bare.width, kW);
    EXPECT_GT(meanDiff(scene, bare, x0, y0, x0 + 2, y0 + 32), 20.0) << "box";
    EXPECT_GT(meanDiff(scene, bare, 239, 60, 241, 420), 20.0) << "rule line";
    EXPECT_LT(meanDiff(scene, bare, 480, 100, 780, 400), 1.0) << "elsewhere";

    if (dir != nullptr) {
        EXPECT_TRUE(alarm_test::keep(dir, "alarm_undrawn", undrawn, false));
    }
}

TEST_F(AlarmPictures, WithoutAnObjectPictureTheDataIsTheSceneJpegAloneAndFlagsClearLeaveTheFrame)
{
    struct Case {
        uint8_t cls;
        bool draw;
    };
    for (const Case c : {Case{3, true}, Case{2, true}, Case{3, false}}) {
        setDrawing(c.draw);
        SceneFrame f(0);
        const std::vector<uint8_t> before(f.luma(), f.luma() + kW * kH * 3 / 2);
        const PED_ALERT a = lineAlert(9, c.cls, squareAt(0));
        const AI_VCA_PED_OUT_INFO r = run(f.frame(), 0, &a);
        const alarm_test::Split s = alarm_test::split(r);
        EXPECT_FALSE(s.tagged) << int{c.cls};
        EXPECT_EQ(r.alarmClass, c.cls);
        EXPECT_EQ(r.picLen % 4, 0u);
        EXPECT_EQ(frcnn_test::decodeJpegRgb(s.scene).width, kW);
        EXPECT_EQ(pic_->area[r.picLen], 0) << "nothing behind the scene JPEG";
        const bool same = std::memcmp(before.data(), f.luma(), before.size()) == 0;
        EXPECT_EQ(same, !c.draw) << "the frame keeps the drawing, and only it";
    }
}

TEST_F(AlarmPictures, AConfiguredSmallerSizeScalesTheSceneAndDrawsOnTheCopyOnly)
{
    alg_.alarmPicWidth = 400;
    alg_.alarmPicHeight = 240;
    setDrawing(true);
    SceneFrame f(0);
    const std::vector<uint8_t> before(f.luma(), f.luma() + kW * kH * 3 / 2);
    const PED_ALERT a = lineAlert(7, 0, squareAt(0));
    const AI_VCA_PED_OUT_INFO r = run(f.frame(), 0, &a);
    EXPECT_EQ(r.picWidth, 400u);
    EXPECT_EQ(r.picHeight, 240u);
    const alarm_test::Split s = alarm_test::split(r);
    ASSERT_TRUE(s.tagged);
    const frcnn_test::Rgb scene = frcnn_test::decodeJpegRgb(s.scene);
    EXPECT_EQ(scene.width, 400u);
    EXPECT_EQ(scene.height, 240u);
    EXPECT_EQ(frcnn_test::decodeJpegRgb(s.object).width, 224u);
    EXPECT_EQ(std::memcmp(before.data(), f.luma(), before.size()), 0) << "the frame is left undrawn";
    // The box's left edge on the scaled copy is the box colour (blue well above red).
    const uint8_t* edge = scene.at(48, 104);
    EXPECT_GT(int{edge[2]} - int{edge[0]}, 80);
}

TEST_F(AlarmPictures, AFailedEncodeKeepsTheAlarmAndAFullAreaStillTakesTheTag)
{
    SceneFrame f(0);
    const PED_ALERT a = lineAlert(7, 0, squareAt(0));
    // The scene JPEG fails: no picture, the alarm block stays.
    void* const handle = pic_->jpgScene;
    pic_->jpgScene = nullptr;
    AI_VCA_PED_OUT_INFO r = run(f.frame(), 0, &a);
    pic_->jpgScene = handle;
    const uint8_t zeros[32] = {};
    EXPECT_EQ(std::memcmp(&r.picWidth, zeros, sizeof zeros), 0);
    EXPECT_EQ(r.bAlarm, 1u);
    EXPECT_EQ(r.eventType, 17u);
    EXPECT_EQ(r.alarmId, 7);

    // The object JPEG fails for lack of room: the tag still fits inside the area, with L2 0.
    constexpr uint32_t kFull = AI_PED_PIC_AREA_BYTES - 40;
    pic_->result->picLen = kFull;
    pic_->area[AI_PED_PIC_AREA_BYTES] = 0xAB;
    DSP_VCA_PROC_BUF frame = f.frame().buf(1, 0);
    float box[4] = {0.1f, 0.4f, 0.1f, 0.1f};
    ASSERT_EQ(AiVcaPedSubPicEncode(chan_, &frame, box), 0);
    EXPECT_EQ(pic_->result->picLen, kFull + 32);
    uint32_t tag[3];
    std::memcpy(tag, pic_->area + kFull, sizeof tag);
    EXPECT_EQ(tag[0], 199u);
    EXPECT_EQ(tag[1], kFull);
    EXPECT_EQ(tag[2], 0u);
    EXPECT_EQ(pic_->area[AI_PED_PIC_AREA_BYTES], 0xAB) << "nothing written past the area";

    // Refused arguments.
    PED_POLYGON_F polygon{};
    AI_PED_PIC_DESC d{0, 0, 0, pic_->area};
    EXPECT_EQ(AiVcaPedAlertPicEncode(4, &frame, box, &polygon, &d), static_cast<int>(kErrParam));
    EXPECT_EQ(AiVcaPedAlertPicEncode(chan_, &frame, nullptr, &polygon, &d), static_cast<int>(kErrParam));
    EXPECT_EQ(AiVcaPedSubPicEncode(chan_, nullptr, box), static_cast<int>(kErrParam));
}

TEST_F(AlarmPictures, AnAlarmOnAChosenObjectUsesItsPreAlertPictureAndBoxOnce)
{
    // Frame 0: the rule engine chooses object 7 for classification.
    SceneFrame first(0), later(20), again(21);
    out_->request.flag = 1;
    out_->request.object_ID = 7;
    out_->targets.count = 2;
    out_->targets.target[0].ID = 3;
    out_->targets.target[1].ID = 7;
    out_->targets.target[1].rect = squareAt(0);
    run(first.frame(), 0, nullptr);
    out_->request.flag = 0;

    // Frame 20: the alarm of object 7 shows the kept picture with its box.
    const PED_ALERT a = lineAlert(7, 0, squareAt(20));
    const AI_VCA_PED_OUT_INFO fromPre = run(later.frame(), 20, &a);
    EXPECT_FLOAT_EQ(fromPre.alarmRect[0], squareAt(0).x);
    EXPECT_TRUE(alarm_test::split(fromPre).tagged);
    // The record was freed: the next alarm of the object uses its own frame.
    const AI_VCA_PED_OUT_INFO own = run(again.frame(), 21, &a);
    EXPECT_FLOAT_EQ(own.alarmRect[0], squareAt(20).x);
}

} // namespace
