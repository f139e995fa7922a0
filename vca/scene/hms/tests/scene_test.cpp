// A scripted scene through VEZHMS_Process mode 1: the renderer draws what the script drew, and
// the masks and blob targets of both background-subtraction kinds follow the rectangles.
#include <gtest/gtest.h>

#include "hms_test_support.h"

namespace {

constexpr int kFirstChecked = 110;
constexpr int kLastVisible = 249; // the rectangles vanish at frame 250
constexpr int kSettleFrames = 5;

class HmsScene : public ::testing::TestWithParam<uint32_t> {
protected:
    static void SetUpTestSuite()
    {
        scene_ = scene::Scene{};
        expect_ = scene::Expect{};
        std::string error;
        ASSERT_TRUE(scene::load(hmstest::fixture("scene_bgs.txt"), scene_, error)) << error;
        ASSERT_TRUE(scene::load_expect(hmstest::fixture("scene_bgs.expect"), expect_, error)) << error;
    }
    static scene::Scene scene_;
    static scene::Expect expect_;
};
scene::Scene HmsScene::scene_;
scene::Expect HmsScene::expect_;

TEST_F(HmsScene, RendererDrawsTheScriptsFrames)
{
    ASSERT_EQ(expect_.crc.size(), 6u);
    scene::Renderer r(scene_);
    std::vector<uint8_t> frame;
    size_t next = 0;
    for (int f = 0; f < static_cast<int>(scene_.frames.size()) && next < expect_.crc.size(); ++f) {
        r.next(frame);
        if (f == expect_.crc[next].first) {
            EXPECT_EQ(scene::crc32(frame.data(), static_cast<size_t>(scene_.width) * scene_.height),
                      expect_.crc[next].second)
                << "frame " << f;
            ++next;
        }
    }
    EXPECT_EQ(next, expect_.crc.size());
}

TEST_P(HmsScene, MasksAndBlobsFollowTheRectangles)
{
    scene::BgsRun run(scene_, GetParam());
    ASSERT_EQ(run.createCode(), HMS_OK);
    scene::FrameResult r;
    double ours = 0;
    double mog2 = 0;
    int visible = 0;
    while (run.step(r)) {
        SCOPED_TRACE(r.frame);
        ASSERT_EQ(r.rc, HMS_OK);
        const uint32_t state = r.frame < 2 ? 1u : (r.frame < 101 ? 2u : 3u);
        EXPECT_EQ(r.state, state);
        ASSERT_LE(r.blobs.size(), 24u);
        for (size_t k = 0; k < r.blobs.size(); ++k) {
            const VCA_TARGET& t = r.blobs[k];
            EXPECT_EQ(t.id, static_cast<int32_t>(k + 1));
            EXPECT_EQ(t.type, 3);
            EXPECT_EQ(t.subType, 0x10000000u);
            EXPECT_EQ(t.confidence, 100);
            EXPECT_EQ(t.valid, 0);
            EXPECT_EQ(t.part, nullptr);
            if (k > 0) {
                EXPECT_LE(t.w * t.h, r.blobs[k - 1].w * r.blobs[k - 1].h + 1e-6f);
            }
        }
        if (r.frame >= kFirstChecked && r.frame <= kLastVisible) {
            EXPECT_GE(r.iou, 0.7);
            ASSERT_LT(r.frame, static_cast<int>(expect_.mog2Iou.size()));
            EXPECT_EQ(r.blobs.size(), 2u);
            ours += r.iou;
            mog2 += expect_.mog2Iou[r.frame];
            ++visible;
        }
        if (r.frame > kLastVisible + kSettleFrames) {
            EXPECT_TRUE(r.blobs.empty());
        }
    }
    EXPECT_EQ(r.frame, 299);
    // Against OpenCV's MOG2 on the same frames, over the frames checked (MOG2 is exact on the
    // first frames after the rectangles appear and then takes much of them into its model).
    ASSERT_GT(visible, 0);
    EXPECT_GE(ours / visible, mog2 / visible - 0.15);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HmsScene, ::testing::Values(HMS_SCENE_14030000, HMS_SCENE_21130000),
                         [](const auto& info) { return info.param == HMS_SCENE_14030000 ? "Kind2" : "Kind1"; });

} // namespace
