// Association: the pair cost and its similarities, acceptance, classes and groups, descriptors,
// and the local and global steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "mot_test_support.h"

using namespace mot_test;

namespace {

class MotAssoc : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(t.rc, 1);
        h = t.h;
        h->time.intervalMs = 40;
        ASSERT_EQ(MOT_initialize(h, &h->dets, h->tracklets), 1); // speed limit 1.2
        h->thr.useDescriptor = 0;
    }
    MOT_TRACKLET& tracklet(int slot, int32_t state, MOT_BOX box, int32_t classCode = 64)
    {
        MOT_TRACKLET& tr = h->tracklets[slot];
        tr.state = state;
        tr.x = box.x, tr.y = box.y, tr.width = box.width, tr.height = box.height;
        tr.predBox = box;
        tr.classCode = classCode;
        tr.matchedDet = -1;
        return tr;
    }
    int32_t detection(MOT_BOX box, int32_t classCode = 64, int32_t origin = -1)
    {
        const int32_t j = h->dets.count++;
        h->dets.realCount = origin == -1 ? h->dets.count : h->dets.realCount;
        h->dets.det[j] = make_det(box.x, box.y, box.width, box.height, classCode, j);
        h->dets.origin[j] = origin;
        h->dets.detToTracklet[j] = -1;
        h->dets.flow[j] = MOT_DET_FLOW{};
        return j;
    }
    float cost(int slot, int32_t j, float accept = 0.0f, int32_t step = 2)
    {
        MOT_PAIR_INFO info{};
        uint8_t kind = 0;
        return MOT_pair_cost(h, &h->tracklets[slot], slot, &h->dets.det[j], accept, &h->dets.flow[j], step, &info,
                             &kind);
    }
    void labels(std::initializer_list<std::pair<int32_t, uint8_t>> classes, uint8_t groups)
    {
        VCA_MOT_LABEL_CFG cfg{};
        for (auto [cls, group] : classes) {
            cfg.classCode[cfg.classCount] = cls;
            cfg.group[cfg.classCount++] = group;
        }
        cfg.groupCount = groups;
        cfg.groupsGiven = 1;
        ASSERT_EQ(VCA_MOT_SetConfig(h, 2, &cfg, 256), 1);
    }

    Tracker t{make_param(8, 8, 640, 480)};
    VCA_MOT_HANDLE* h = nullptr;
};

} // namespace

TEST_F(MotAssoc, PairCostSimilarities)
{
    tracklet(0, 1, {100, 100, 20, 40});
    const int32_t same = detection({100, 100, 20, 40});
    EXPECT_FLOAT_EQ(cost(0, same), -1.0f); // min(1, shapeGain 1.1)
    // Gate = min(60, 60) x 0.5 x 1.2 = 36: a centre 36 px away has no motion similarity.
    const int32_t far = detection({136, 100, 20, 40});
    EXPECT_EQ(cost(0, far), 0.0f);
    const int32_t half = detection({118, 100, 20, 40});
    EXPECT_NEAR(cost(0, half), -0.5f, 1e-6f);
    // Size: heights 40 and 60 give exp(-1.5 x 20 / 100) x 1.1.
    const int32_t taller = detection({100, 90, 20, 60});
    EXPECT_NEAR(cost(0, taller), -std::exp(-0.3f) * 1.1f, 1e-6f);
    // A weak detection costs less; another class is not a candidate.
    const int32_t weak = detection({100, 100, 20, 40});
    h->dets.det[weak].confidence = -0.4f;
    EXPECT_NEAR(cost(0, weak), -0.8f, 1e-6f);
    const int32_t other = detection({100, 100, 20, 40}, 32);
    EXPECT_EQ(cost(0, other), 0.0f);
    // Class 2 pairs with any class, with the class-change penalty.
    const int32_t any = detection({100, 100, 20, 40}, 2);
    EXPECT_NEAR(cost(0, any), -0.8f, 1e-6f);
    // Acceptance: a score not above the acceptance score gives 0.
    EXPECT_EQ(cost(0, half, 0.51f), 0.0f);
    EXPECT_NEAR(cost(0, half, 0.5f), -0.5f, 1e-6f); // equal: kept here, not taken by the steps
}

TEST_F(MotAssoc, PositionPrior)
{
    // A head (128) inside a person's predicted box at the expected place.
    tracklet(0, 2, {100, 100, 40, 100}, 64);
    const int32_t head = detection({110, 104, 20, 20}, 128); // centre (120, 114): rx 0.5, ry 0.14
    EXPECT_NEAR(cost(0, head), -1.0f * 0.8f, 1e-5f);         // prior 1, class change 0.8
    h->tracklets[0].misses = 2;
    EXPECT_NEAR(cost(0, head), -0.95f * 0.95f * 0.8f, 1e-5f);
    // Scene 9 with the pair rule skips the prior for class 64.
    h->sceneType = 9;
    h->pairRule = 1;
    EXPECT_EQ(cost(0, head), 0.0f);
}

TEST_F(MotAssoc, LearnedAffinityAndCosine)
{
    h->thr.useDescriptor = 1;
    h->thr.descriptorGallery = 0;
    tracklet(0, 1, {100, 100, 40, 80});
    // The tracklet's store: depth 3 slots of 512 floats; length and type at its first slot.
    float* stored = h->descSlots;
    std::vector<float> feature(64);
    for (int i = 0; i < 64; ++i)
        feature[i] = 0.1f * static_cast<float>(i % 7);
    for (int k = 0; k < 3; ++k)
        std::memcpy(stored + 512 * k, feature.data(), sizeof(float) * 64);
    h->descLength[0] = 64;
    h->descType[0] = 2;
    const int32_t j = detection({100, 100, 40, 80});
    h->dets.det[j].descriptor = feature.data();
    h->dets.det[j].descriptorLength = 64;
    h->dets.det[j].descriptorType = 2;
    // Identical vectors: 1 / (1 + e^-bias).
    EXPECT_NEAR(cost(0, j), -1.0f / (1.0f + std::pow(2.71828f, -2.566526f)), 1e-6f);
    EXPECT_NEAR(1.0f / (1.0f + std::pow(2.71828f, -2.566526f)), 0.92868f, 1e-5f);
    // Cosine of zero vectors is not a number: the appearance falls back to 0.6.
    h->descType[0] = 3;
    std::memset(stored, 0, sizeof(float) * 512 * 3);
    h->dets.det[j].descriptorType = 3;
    EXPECT_NEAR(cost(0, j), -0.6f, 1e-6f);
    // Lengths the tracker cannot read are no descriptor: the plain affinity applies and nothing
    // beyond the buffers is read.
    for (int32_t length : {100, 600, 0}) {
        std::vector<float> big(16, 1.0f);
        h->descLength[0] = length;
        h->descType[0] = 2;
        h->dets.det[j].descriptor = big.data();
        h->dets.det[j].descriptorLength = length;
        h->dets.det[j].descriptorType = 2;
        EXPECT_NEAR(cost(0, j), -1.0f, 1e-6f) << length;
    }
    // Gallery banks: 0.8 x A + 0.2 x B.
    h->thr.descriptorGallery = 1;
    h->descLength[0] = 64;
    h->descType[0] = 3;
    std::vector<float> unit(64, 0.0f), other(64, 0.0f);
    unit[0] = 1.0f;
    other[1] = 1.0f;
    std::memcpy(stored, unit.data(), sizeof(float) * 64);        // bank A: identical (1.0)
    std::memcpy(stored + 512, other.data(), sizeof(float) * 64); // bank B: orthogonal (0.0)
    h->tracklets[0].galleryCount[0] = 1;
    h->tracklets[0].galleryCount[1] = 1;
    h->dets.det[j].descriptor = unit.data();
    h->dets.det[j].descriptorLength = 64;
    h->dets.det[j].descriptorType = 3;
    EXPECT_NEAR(cost(0, j), -0.8f, 1e-6f);
    // Small boxes do not compare feature vectors.
    h->tracklets[0].predBox.width = 15;
    h->dets.det[j].width = 15;
    EXPECT_NEAR(cost(0, j), -1.0f, 1e-6f);
}

TEST_F(MotAssoc, LocalAcceptance)
{
    // localAccept 0.8 and 20 x 20 boxes 5 px apart: with a gate of 25 the score is exactly 0.8 and
    // the pair is not taken; with a gate of 26.3158 it is 0.81 and taken.
    struct Case {
        float speedLimit;
        bool taken;
    };
    for (const Case& c : {Case{1.25f, false}, Case{1.31578945f, true}}) { // gate = 40 x 0.5 x speedLimit
        MOT_TRACKLET& tr = tracklet(0, 1, {400, 100, 20, 20});
        h->dets.count = 0;
        const int32_t j = detection({405, 100, 20, 20});
        h->thr.speedLimit = c.speedLimit;
        ASSERT_EQ(MOT_local_asso(h->solver, h, &h->dets, h->tracklets), 1);
        EXPECT_EQ(tr.matchedDet, c.taken ? j : -1) << c.speedLimit;
        EXPECT_EQ(tr.state, c.taken ? 1 : 2);
        EXPECT_EQ(h->dets.detToTracklet[j], c.taken ? 0 : -1);
        if (c.taken) {
            EXPECT_NEAR(tr.matchScore, 0.81f, 1e-5f);
            EXPECT_EQ(tr.keptDet, j);
            EXPECT_EQ(h->dets.det[j].matchCount, 1);
            EXPECT_NEAR(tr.matchOverlap, 300.0f / 500.0f, 1e-6f);
        }
    }
}

TEST_F(MotAssoc, DuplicatesGroupsAndTies)
{
    labels({{112, 0}, {272, 0}, {64, 1}, {2, 1}}, 2);
    MOT_TRACKLET& car = tracklet(0, 1, {100, 100, 60, 40}, 112);
    MOT_TRACKLET& van = tracklet(1, 1, {300, 100, 60, 40}, 272);
    const int32_t real = detection({300, 100, 60, 40}, 112);
    const int32_t copy = detection({300, 100, 60, 40}, 272, real); // made from detection 0
    ASSERT_EQ(MOT_local_asso(h->solver, h, &h->dets, h->tracklets), 1);
    EXPECT_EQ(van.matchedDet, copy); // the copy pairs only with its own class
    EXPECT_EQ(car.matchedDet, -1);   // the real detection is too far from the car
    EXPECT_EQ(car.state, 2);

    // Groups never mix: a person does not take a car detection even at the same place.
    h->dets.count = 0;
    MOT_TRACKLET& person = tracklet(2, 1, {100, 100, 60, 40}, 64);
    car = tracklet(0, 1, {500, 300, 60, 40}, 112);
    van.state = 0;
    const int32_t carDet = detection({100, 100, 60, 40}, 112);
    ASSERT_EQ(MOT_local_asso(h->solver, h, &h->dets, h->tracklets), 1);
    EXPECT_EQ(person.matchedDet, -1);
    EXPECT_EQ(h->dets.detToTracklet[carDet], -1);

    // Class 2 pairs within its group; of two equal detections the first is taken.
    h->dets.count = 0;
    person = tracklet(2, 2, {100, 100, 20, 40}, 64);
    car.state = 0;
    const int32_t first = detection({90, 100, 20, 40}, 2);
    const int32_t second = detection({110, 100, 20, 40}, 2);
    ASSERT_EQ(MOT_global_asso(h->solver, h, &h->dets, h->tracklets), 1);
    EXPECT_EQ(person.matchedDet, first);
    EXPECT_EQ(person.state, 1);
    EXPECT_EQ(h->dets.detToTracklet[second], -1);
}

TEST_F(MotAssoc, SolvesSeveralRows)
{
    // Two walkers side by side, each detection nearer its own.
    MOT_TRACKLET& a = tracklet(0, 1, {100, 100, 20, 40});
    MOT_TRACKLET& b = tracklet(1, 1, {130, 100, 20, 40});
    const int32_t db = detection({133, 100, 20, 40});
    const int32_t da = detection({104, 100, 20, 40});
    ASSERT_EQ(MOT_local_asso(h->solver, h, &h->dets, h->tracklets), 1);
    EXPECT_EQ(a.matchedDet, da);
    EXPECT_EQ(b.matchedDet, db);
    // Repeated-detection frames leave everything alone.
    a.matchedDet = -1;
    h->time.frameCopy = 1;
    ASSERT_EQ(MOT_local_asso(h->solver, h, &h->dets, h->tracklets), 1);
    EXPECT_EQ(a.state, 1);
}

TEST_F(MotAssoc, CostMatrixAdjustmentRaisesALoneSureLikeness)
{
    // Frame 640 x 480: the central part is x 128 .. 512, y 96 .. 384. Two rows, two columns;
    // the pair (0, 1) is row 0's only likeness and column 1's only row.
    struct Case {
        const char* what;
        MOT_BOX rowBox;
        float appearance01, appearance11;
        int32_t detClass;
        bool adjusted;
    };
    const Case cases[] = {
        {"a lone sure likeness", {200, 150, 40, 80}, 0.7f, 0.1f, 64, true},
        {"row outside the central part", {100, 150, 40, 80}, 0.7f, 0.1f, 64, false},
        {"likeness below 0.6", {200, 150, 40, 80}, 0.55f, 0.1f, 64, false},
        {"another row likes the column", {200, 150, 40, 80}, 0.7f, 0.2f, 64, false},
        {"classes differ", {200, 150, 40, 80}, 0.7f, 0.1f, 32, false},
    };
    for (const Case& c : cases) {
        tracklet(3, 1, c.rowBox);
        tracklet(5, 1, {300, 200, 40, 80});
        const VCA_MOT_DET dets[2] = {make_det(0, 0, 10, 10, 64, 0), make_det(0, 0, 10, 10, c.detClass, 1)};
        const int32_t rowIndex[2] = {3, 5}, colIndex[2] = {0, 1};
        float cost[4] = {0.0f, -0.5f, -0.2f, 0.0f};
        MOT_PAIR_INFO info[4]{};
        for (int k = 0; k < 4; ++k)
            info[k].cost = cost[k];
        info[1].appearance = c.appearance01;
        info[3].appearance = c.appearance11;
        EXPECT_EQ(MOT_adjust_cost_mat(h, h->tracklets, dets, 2, 2, rowIndex, colIndex, info, cost), 1) << c.what;
        const float want = c.adjusted ? -std::pow(0.5f, 0.7f) : -0.5f;
        EXPECT_FLOAT_EQ(cost[1], want) << c.what;
        EXPECT_FLOAT_EQ(info[1].cost, want) << c.what;
        EXPECT_EQ(cost[0], 0.0f) << c.what;
        EXPECT_EQ(cost[2], -0.2f) << c.what;
    }
    // A central row whose pair records disagree with the matrix is refused.
    const VCA_MOT_DET dets[1] = {make_det(0, 0, 10, 10, 64, 0)};
    const int32_t rowIndex[1] = {3}, colIndex[1] = {0};
    float cost[1] = {-0.3f};
    MOT_PAIR_INFO info[1]{};
    info[0].cost = -0.4f;
    EXPECT_EQ(MOT_adjust_cost_mat(h, h->tracklets, dets, 1, 1, rowIndex, colIndex, info, cost),
              static_cast<int32_t>(VCA_MOT_ERR_PARAM));
    EXPECT_EQ(MOT_adjust_cost_mat(h, h->tracklets, dets, 1, 1, rowIndex, colIndex, nullptr, cost),
              static_cast<int32_t>(VCA_MOT_ERR_PARAM));
}

TEST(MotClip, Box)
{
    MOT_BOX b{-3, 5, 20, 500};
    MOT_clip_box(100, 100, &b);
    EXPECT_EQ(b.x, 0);
    EXPECT_EQ(b.width, 17);
    EXPECT_EQ(b.height, 94);
}
