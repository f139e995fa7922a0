// The face attribute library over the scripted engine: work-mode selection in the model
// bytes, the life cycle and its refusals, alignment and centre crop of the net input, label
// and value heads with their post-processing, and refusal of private data whose counts or
// indexes reach outside what the library reads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "dfr_kit.h"
#include "face_attribute.h"
#include "face_attribute_kit.h"
#include "face_kit.h"
#include "fake_engine.h"
#include "guarded_memory.h"

extern "C" {
// Declared here so that AlignedCentreIsTheNetInput can align the same face itself and compare the
// result with what the engine received.
uint32_t AttributeVEZFR_Face_Normlize(void* reserved, const DFR_IMAGE* images, const DFR_LANDMARK* landmarks,
                                      DFR_POINTS ref, int mirror, int mode, int count, DFR_NET_INPUT* out);
uint32_t AttributeVEZFR_Image_CropResize(void* reserved, const DFR_IMAGE* images, const float (*rects)[4],
                                         int planeMode, int count, DFR_NET_INPUT* out);
}

namespace {

// The aligned face is 8 pixels larger than the net input, which leaves a margin of (24 - 16) / 2 =
// 4 on each side for the centre crop.
constexpr uint32_t kNet = 16, kAligned = 24;

// Each net is filled with a byte of its own, 0x60 for net 0 and 0x61 for net 1, so the first byte
// of a loaded blob tells which net was chosen.
std::vector<uint8_t> netBlob(uint32_t index)
{
    return std::vector<uint8_t>(80, static_cast<uint8_t>(0x60 + index));
}

// Eight label heads of two classes (the eighth on net 0, blob 0) and one value head of 100
// bins (net 0, blob 1); aligned 24 x 24 on three reference points.
modelkit::AttributePrivate basePrivate()
{
    modelkit::AttributePrivate p;
    p.alignedWidth = p.alignedHeight = kAligned;
    const float ref[3][2] = {{8.0f, 9.0f}, {16.0f, 9.0f}, {12.0f, 17.0f}};
    std::memcpy(p.ref, ref, sizeof ref);
    // The three sets get the same heads, so a test that selects another mode meets the same
    // layout. Tests then change single heads or sets of their own copy.
    for (auto& set : p.sets) {
        set.heads.clear();
        for (uint32_t k = 0; k < 8; ++k) {
            modelkit::AttributeHead h;
            // Seven label heads have no net, which is what makes their labels come back as -1.
            h.net = k == 7 ? 0 : -1;
            set.heads.push_back(h);
        }
        modelkit::AttributeHead value;
        value.count = 100;
        value.blob = 1;
        set.heads.push_back(value);
    }
    return p;
}

// The number of nets is the total over the three sets, whose nets lie one after another: 3 when
// each set has one net, 4 when accuracy has two.
modelkit::FaceSection section(const modelkit::AttributePrivate& p, uint32_t nets,
                              const std::string& algorithm = DFR_ATTRIBUTE_ALGORITHM)
{
    modelkit::FaceSection s;
    s.name = s.module = DFR_ATTRIBUTE_SECTION_KEY;
    s.algorithm = algorithm;
    s.version = "kit-attribute v2";
    for (uint32_t i = 0; i < nets; ++i)
        s.nets.push_back({netBlob(i), modelkit::faceNetConfig(1, kNet, kNet, 2), 0, 0});
    s.privateBlock = modelkit::attributePrivate(p);
    return s;
}

// The defaults are the balance mode and a batch of one; the other numbers stay the same in all the
// tests here.
DFR_PROC_PARAM param(uint32_t mode = 1, uint32_t batch = 1)
{
    return DFR_PROC_PARAM{mode, batch, 960, 960, 544, 0, 0, 0};
}

// Holds a model together with the handle and workspace built from it, and releases both at the
// end. Copying an object would release them twice, so each test constructs its own.
class Attribute {
public:
    explicit Attribute(std::vector<uint8_t> bytes) : bytes_(std::move(bytes))
    {
        // The model points into bytes_, so a test may change bytes in place before build but must
        // not resize the vector.
        model_ = {static_cast<uint32_t>(bytes_.size()), bytes_.data()};
    }
    // The workspace goes before the handle it was made from. A build that was refused leaves null
    // pointers behind, which are skipped. The guarded memory is a member and outlives this body,
    // so its blocks still exist during both releases.
    ~Attribute()
    {
        if (workspace != nullptr) {
            EXPECT_EQ(VEZFR_Attribute_Release_Workspace_v4(workspace), DFR_OK);
        }
        if (handle != nullptr) {
            EXPECT_EQ(VEZFR_Attribute_Release_Handle_v4(handle), DFR_OK);
        }
    }
    // Runs the four calls in the order the library needs and returns the first refusal. Sizing and
    // initialising take separate parameters, so a test can size with a valid mode and then
    // initialise with a bad one.
    uint32_t build(const DFR_PROC_PARAM& size, const DFR_PROC_PARAM& p)
    {
        if (const uint32_t rc = VEZFR_Attribute_GetModelSize_v4(&model_, size, handleTab); rc != DFR_OK)
            return rc;
        memory_.allocate(handleTab, 5);
        if (const uint32_t rc = VEZFR_Attribute_InitHandle_v4(&model_, p, handleTab, &handle); rc != DFR_OK)
            return rc;
        MEM_TAB tab[5] = {};
        if (const uint32_t rc = VEZFR_Attribute_GetWorkSpaceSize_v4(p, handle, tab); rc != DFR_OK)
            return rc;
        memory_.allocate(tab, 5);
        return VEZFR_Attribute_InitWorkSpace_v4(p, handle, tab, &workspace);
    }
    uint32_t build(const DFR_PROC_PARAM& p = param()) { return build(p, p); }
    bool intact() const { return memory_.intact(); }

    std::vector<uint8_t> bytes_;
    DFR_MODEL model_{};
    MEM_TAB handleTab[5] = {};
    void* handle = nullptr;
    void* workspace = nullptr;

private:
    objectfind_test::GuardedMemory memory_;
};

// The image points into the plane vectors of the same object, so a Picture has to outlive each
// call that uses its image.
struct Picture {
    std::vector<uint8_t> planes[4];
    DFR_IMAGE image{};
    Picture(uint32_t w, uint32_t h)
    {
        for (uint32_t p = 0; p < 4; ++p) {
            planes[p].resize(size_t(w) * h);
            // The grey changes along the row, from row to row and from plane to plane, so a
            // shifted crop or a wrong plane shows up as different bytes. In plane 1 of a 64-wide
            // picture, pixel 65 is 455 + 3 + 40 = 498, stored as 242.
            for (uint32_t i = 0; i < planes[p].size(); ++i)
                planes[p][i] = static_cast<uint8_t>(i * 7 + i / w * 3 + p * 40);
            image.plane[p] = planes[p].data();
        }
        image.format = DFR_IMAGE_FORMAT_PLANES4;
        image.width = image.pitch = w;
        image.height = h;
        image.size = w * h * 4;
    }
};

// Five points as fractions of the picture, all between 0 and 1 as checkLandmark requires. The
// points are slightly uneven, so the face is not perfectly upright.
DFR_LANDMARK landmark()
{
    DFR_LANDMARK l{};
    l.count = 5;
    const float pts[5][2] = {{0.35f, 0.4f}, {0.65f, 0.42f}, {0.5f, 0.55f}, {0.38f, 0.7f}, {0.62f, 0.68f}};
    std::memcpy(l.point, pts, sizeof pts);
    l.score = 0.9f;
    return l;
}

// A network that ignores its input and returns fixed blobs. The position in the list is the blob
// index that the heads refer to, and each blob carries its values in the second dimension of the
// shape.
fake_engine::Network blobsNetwork(std::vector<std::vector<float>> blobs)
{
    return [blobs](const fake_engine::Input&) {
        std::vector<fake_engine::Output> out;
        for (const auto& b : blobs)
            out.push_back({{1, static_cast<uint32_t>(b.size()), 1, 1}, b});
        return out;
    };
}

// Refers into r rather than copying, so r must still exist while the reference is used. A label
// slot is 48 bytes.
const DFR_ATTRIBUTE_LABEL& label(const DFR_ATTRIBUTE_RESULT& r, uint32_t k)
{
    return *reinterpret_cast<const DFR_ATTRIBUTE_LABEL*>(r.slots + 48 * k);
}

// The value slot lies behind the label slots, at byte 48 * 8 = 384 for the eight label heads used
// here.
const DFR_ATTRIBUTE_VALUE& value(const DFR_ATTRIBUTE_RESULT& r, uint32_t labels = 8)
{
    return *reinterpret_cast<const DFR_ATTRIBUTE_VALUE*>(r.slots + 48 * labels);
}

// Builds 100 bins with 0.3 at the peak and the given values at offsets from it. Each offset must
// stay within bins 0 to 99, and the other values must stay below 0.3 or the peak moves. An offset
// of -2 at bin 30 fills bin 28.
std::vector<float> peak(uint32_t at, std::initializer_list<std::pair<int, float>> around)
{
    std::vector<float> d(100, 0.0f);
    d[at] = 0.3f;
    for (const auto& [offset, v] : around)
        d[at + offset] = v;
    return d;
}

// The scripted engine is global, so its network and its records are cleared before and after each
// test.
class AttributeTest : public ::testing::Test {
protected:
    void SetUp() override { fake_engine::reset(); }
    void TearDown() override { fake_engine::reset(); }
};

} // namespace

TEST_F(AttributeTest, EachModeKeepsItsNetsInTheSectionWhereverItLies)
{
    // Balance one net, accuracy two, speed one; a detector section comes first, so the
    // attribute section does not start at byte 160.
    modelkit::AttributePrivate p = basePrivate();
    p.sets[DFR_ATTRIBUTE_SET_ACCURACY].nets = 2;
    modelkit::FaceSection other;
    other.nets = {{std::vector<uint8_t>(64, 0x11), modelkit::faceNetConfig(1, 32, 32), 0, 0}};
    other.privateBlock.assign(100, 0);
    // The column first is the index of the mode's first net in the section. Balance owns net 0,
    // accuracy nets 1 and 2, speed net 3.
    const struct {
        uint32_t mode, nets, first;
        const char* name;
    } cases[] = {{1, 1, 0, "balance"}, {2, 2, 1, "accuracy"}, {0, 1, 3, "speed"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_engine::reset();
        const modelkit::FaceModelFile file = modelkit::buildFaceModel({other, section(p, 4)});
        // Makes sure that the section really was moved by the detector section in front of it;
        // otherwise the case would prove nothing about the position.
        ASSERT_NE(file.layout[1].head, 160u);
        Attribute a(file.bytes);
        ASSERT_EQ(a.build(param(c.mode)), DFR_OK);
        // Sizing or building rewrites the caller's model bytes: the section was written with 4
        // nets and now counts only those of the selected set.
        EXPECT_EQ(modelkit::getU32(a.bytes_, file.layout[1].head + DFR_SECTION_NET_COUNT_AT), c.nets);
        // The expected size is the same for the three modes, although accuracy has two nets.
        EXPECT_EQ(a.handleTab[0].size, 30720u + 10880u + 128u) << "the kit's least, the records, the reserve";
        // The first net descriptor of the section now leads to the blob of the mode's first net,
        // so for speed it points at the fourth blob.
        EXPECT_EQ(modelkit::getU32(a.bytes_, file.layout[1].head + DFR_SECTION_HEAD_SIZE + DFR_NET_DESC_BLOB_OFFSET_AT),
                  file.layout[1].blob[c.first]);
        EXPECT_EQ(std::vector<uint8_t>(a.bytes_.begin(), a.bytes_.begin() + file.layout[1].head),
                  std::vector<uint8_t>(file.bytes.begin(), file.bytes.begin() + file.layout[1].head))
            << "the bytes before the section are untouched";
        // Checks the same choice from the engine's side: in accuracy mode the first model it was
        // given starts with 0x61.
        EXPECT_EQ(static_cast<const uint8_t*>(fake_engine::record().modelParams[0].blob)[0], 0x60 + c.first);
        DFR_VERSION v{};
        ASSERT_EQ(VEZFR_Attribute_GetVersion(a.handle, &v), DFR_OK);
        EXPECT_STREQ(v.algVersion, "DFRv4.7.0build20190313");
        EXPECT_EQ(v.packedVersion, 0x10e0270du);
        EXPECT_EQ(VEZFR_Attribute_GetInfo_v4(a.handle), DFR_OK);
    }
    EXPECT_EQ(VEZFR_Attribute_GetInfo_v4(nullptr), DFR_ERR_NULL);
    // The clock in microseconds: two readings at least 2 ms apart, no further apart than the
    // steady clock saw around them (however long a loaded machine kept this thread).
    const auto outerStart = std::chrono::steady_clock::now();
    const int32_t before = get_time_us();
    usleep(2000);
    // Subtracting as unsigned gives the right distance even if the signed microsecond counter
    // wraps between the two readings.
    const uint32_t elapsed = static_cast<uint32_t>(get_time_us()) - static_cast<uint32_t>(before);
    const auto outer = std::chrono::steady_clock::now() - outerStart;
    EXPECT_GE(elapsed, 2000u);
    // The outer readings enclose both inner ones, so the steady clock's span is the upper limit;
    // 1000 microseconds are allowed for the difference between the clocks.
    EXPECT_LE(elapsed, std::chrono::duration_cast<std::chrono::microseconds>(outer).count() + 1000);
}

TEST_F(AttributeTest, RefusalsOfModesAndAlgorithm)
{
    modelkit::AttributePrivate p = basePrivate();
    // Only the speed set is switched off. The later blocks use balance and are not affected by it.
    p.sets[DFR_ATTRIBUTE_SET_SPEED].enabled = 0;
    {
        Attribute a(modelkit::buildFaceModel({section(p, 3)}).bytes);
        EXPECT_EQ(a.build(param(0)), DFR_ERR_MODE_MODEL) << "a disabled set is refused at sizing";
    }
    {
        Attribute a(modelkit::buildFaceModel({section(p, 3)}).bytes);
        // Sizing succeeds with mode 1, so the refusal comes from the initialisation, where
        // setOfMode has no set for mode 3.
        EXPECT_EQ(a.build(param(1), param(3)), DFR_ERR_MODE) << "mode 3 at the build";
        // A refused build must not leave a model loaded in the engine.
        EXPECT_TRUE(fake_engine::record().liveModels.empty());
    }
    {
        Attribute a(modelkit::buildFaceModel({section(p, 3)}).bytes);
        // Three faces are more than the library takes in a batch; InputsAreChecked shows that two
        // are accepted.
        EXPECT_EQ(a.build(param(1, 3)), DFR_ERR_BATCH);
    }
    {
        // Another algorithm builds, but its analyses have no runner.
        Attribute a(modelkit::buildFaceModel({section(p, 3, "Bio06_01")}).bytes);
        ASSERT_EQ(a.build(), DFR_OK);
        Picture pic(64, 48);
        const DFR_LANDMARK mark = landmark();
        DFR_ATTRIBUTE_RESULT r{};
        // The runner is missed only at the analysis, which is why the build above has to succeed
        // first.
        EXPECT_EQ(VEZFR_Attribtue_SingleAnalysis_v4(a.handle, a.workspace, &pic.image, &mark, &r), DFR_ERR_NO_RUNNER);
    }
    {
        // The set stays enabled but owns no net, which has an error code of its own, different
        // from that of a disabled set.
        p.sets[DFR_ATTRIBUTE_SET_BALANCE].nets = 0;
        Attribute a(modelkit::buildFaceModel({section(p, 3)}).bytes);
        EXPECT_EQ(a.build(), DFR_ATT_ERR_NO_NET);
    }
}

TEST_F(AttributeTest, AlignedCentreIsTheNetInput)
{
    // The first blob feeds the eighth label head and the second, all zeros, the value head.
    fake_engine::setNetwork(blobsNetwork({{0.2f, 0.8f}, std::vector<float>(100, 0.0f)}));
    Attribute a(modelkit::buildFaceModel({section(basePrivate(), 3)}).bytes);
    ASSERT_EQ(a.build(), DFR_OK);
    Picture pic(64, 48);
    const DFR_LANDMARK mark = landmark();
    DFR_ATTRIBUTE_RESULT r{};
    ASSERT_EQ(VEZFR_Attribtue_SingleAnalysis_v4(a.handle, a.workspace, &pic.image, &mark, &r), DFR_OK);

    std::vector<uint8_t> aligned(kAligned * kAligned), want(kNet * kNet);
    // The same three reference points as in basePrivate. The call below uses mode 0, which the
    // runner picks for one plane and three points.
    DFR_POINTS ref{3, {{8.0f, 9.0f}, {16.0f, 9.0f}, {12.0f, 17.0f}}};
    DFR_NET_INPUT out{0, kAligned, kAligned, kAligned, 1, kAligned * kAligned, aligned.data()};
    ASSERT_EQ(AttributeVEZFR_Face_Normlize(nullptr, &pic.image, &mark, ref, 0, 0, 1, &out), DFR_OK);
    // Copies the centre by hand: row y of the expected input starts at row y + 4, column 4 of the
    // aligned face, so row 0 begins at byte 4 * 24 + 4 = 100.
    for (uint32_t y = 0; y < kNet; ++y)
        std::memcpy(want.data() + y * kNet, aligned.data() + (y + 4) * kAligned + 4, kNet);
    // The mode has one net and there is one face, so the engine must have seen exactly one input.
    ASSERT_EQ(fake_engine::record().inputs.size(), 1u);
    EXPECT_EQ(fake_engine::record().inputs[0], want);
    EXPECT_EQ(label(r, 7).label, 1);
    EXPECT_EQ(label(r, 7).classCount, 2u);
    EXPECT_FLOAT_EQ(label(r, 7).score[1], 0.8f);
    for (uint32_t k = 0; k < 7; ++k)
        EXPECT_EQ(label(r, k).label, -1) << "not available";
    EXPECT_EQ(value(r).value, 0.0f) << "no bin above 0";
    // Checks that nothing was written outside the blocks the library asked for.
    EXPECT_TRUE(a.intact());
}

TEST_F(AttributeTest, ValueRadiusRemapAndAgeStages)
{
    modelkit::AttributePrivate p = basePrivate();
    auto& heads = p.sets[DFR_ATTRIBUTE_SET_BALANCE].heads;
    // Three classes with the remap table {2, 0, 1}, reading net 0, blob 0.
    heads[7] = modelkit::remapHead(3, {2, 0, 1}, 0, 0);
    // 100 bins with a mass of 0.65 and stage bounds 19, 39 and 99, reading net 0, blob 1.
    heads[8] = modelkit::ageHead(100, 0.65f, {19, 39, 99}, 0, 1);
    heads[0].net = 0;
    heads[0].blob = 2; // ties keep the lower class
    // All peaks are 0.3 against a mass of 0.65. At bin 50 radius 1 sums to 0.7 and is enough. At
    // bin 30 radius 1 adds nothing, and radius 2 reaches 0.3 + 0.29 + 0.07 = 0.66. At bin 10 the
    // total is only 0.4, so the search ends without a hit.
    const struct {
        std::vector<float> distribution;
        float value, radius;
        uint32_t stage;
    } cases[] = {
        {peak(50, {{-1, 0.2f}, {1, 0.2f}}), 50, 1, 2},   // both sides reach the mass at 1
        {peak(30, {{-2, 0.29f}, {2, 0.07f}}), 30, 2, 1}, // the window grows until both sides count
        {peak(10, {{-5, 0.1f}}), 10, 0, 0},              // never reached: 0
        {peak(0, {{1, 0.1f}}), 0, 0, 0},                 // the first bin: radius 0
        {peak(99, {{-1, 0.1f}}), 99, 0, 2},              // the last bin: radius 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        fake_engine::reset();
        // Blob 2 holds the tied scores for head 0, which must come back as class 0.
        fake_engine::setNetwork(blobsNetwork({{0.1f, 0.7f, 0.2f}, c.distribution, {0.4f, 0.4f}}));
        Attribute a(modelkit::buildFaceModel({section(p, 3)}).bytes);
        ASSERT_EQ(a.build(), DFR_OK);
        Picture pic(64, 48);
        const DFR_LANDMARK mark = landmark();
        DFR_ATTRIBUTE_RESULT r{};
        ASSERT_EQ(VEZFR_Attribtue_SingleAnalysis_v4(a.handle, a.workspace, &pic.image, &mark, &r), DFR_OK);
        EXPECT_EQ(value(r).value, c.value);
        EXPECT_EQ(value(r).radius, c.radius);
        EXPECT_EQ(r.ageStageIndex, c.stage);
        EXPECT_EQ(r.ageStageCount, 3u);
        float sums[3] = {};
        // Adds up the stages independently of the library, with the same inclusive bounds. For the
        // peak at 30, bins 28, 30 and 32 all fall in stage 1, which gets 0.66.
        for (uint32_t b = 0; b < 100; ++b)
            sums[b <= 19 ? 0 : b <= 39 ? 1 : 2] += c.distribution[b];
        for (uint32_t s = 0; s < 3; ++s)
            EXPECT_FLOAT_EQ(r.ageStage[s], sums[s]);
        // Class 1 of {0.1, 0.7, 0.2} becomes table[1] = 0; class k's score moves to table[k].
        EXPECT_EQ(label(r, 7).label, 0);
        EXPECT_FLOAT_EQ(label(r, 7).score[0], 0.7f);
        EXPECT_FLOAT_EQ(label(r, 7).score[1], 0.2f);
        EXPECT_FLOAT_EQ(label(r, 7).score[2], 0.1f);
        EXPECT_EQ(label(r, 0).label, 0);
    }
}

TEST_F(AttributeTest, InputsAreChecked)
{
    fake_engine::setNetwork(blobsNetwork({{0.2f, 0.8f}, std::vector<float>(100, 0.0f)}));
    Attribute a(modelkit::buildFaceModel({section(basePrivate(), 3)}).bytes);
    // Built for a batch of two so that the batch calls further down can test a count that fits as
    // well as one that is too large.
    ASSERT_EQ(a.build(param(1, 2)), DFR_OK);
    Picture pic(64, 48);
    // Each case spoils one field of an otherwise valid image or landmark, so the code returned can
    // only come from that field. The size of 64 stands against the 64 * 48 * 4 = 12288 required.
    // The last case is accepted because point 6 lies beyond the five points counted.
    const struct {
        void (*spoil)(DFR_IMAGE&, DFR_LANDMARK&);
        uint32_t code;
    } cases[] = {
        {[](DFR_IMAGE& i, DFR_LANDMARK&) { i.format = 0; }, DFR_ATT_ERR_IMAGE},
        {[](DFR_IMAGE& i, DFR_LANDMARK&) { i.pitch = 65; }, DFR_ATT_ERR_IMAGE},
        {[](DFR_IMAGE& i, DFR_LANDMARK&) { i.size = 64; }, DFR_ATT_ERR_IMAGE},
        {[](DFR_IMAGE& i, DFR_LANDMARK&) { i.plane[1] = nullptr; }, DFR_ATT_ERR_IMAGE},
        {[](DFR_IMAGE&, DFR_LANDMARK& m) { m.point[2][0] = 1.01f; }, DFR_ERR_MODE},
        {[](DFR_IMAGE&, DFR_LANDMARK& m) { m.count = 0; }, DFR_ERR_MODE},
        {[](DFR_IMAGE&, DFR_LANDMARK& m) { m.score = -0.5f; }, DFR_ERR_MODE},
        {[](DFR_IMAGE&, DFR_LANDMARK& m) { m.point[6][0] = 3.0f; }, DFR_OK},
    };
    for (const auto& c : cases) {
        // Fresh copies for each case keep one spoiled field from reaching the next.
        DFR_IMAGE image = pic.image;
        DFR_LANDMARK mark = landmark();
        c.spoil(image, mark);
        DFR_ATTRIBUTE_RESULT r{};
        EXPECT_EQ(VEZFR_Attribtue_SingleAnalysis_v4(a.handle, a.workspace, &image, &mark, &r), c.code);
    }
    const DFR_IMAGE images[3] = {pic.image, pic.image, pic.image};
    const DFR_LANDMARK marks[3] = {landmark(), landmark(), landmark()};
    DFR_ATTRIBUTE_RESULT r[3];
    EXPECT_EQ(VEZFR_Attribute_BatchAnalysis_v4(a.handle, a.workspace, 2, images, marks, r), DFR_OK);
    // Both faces must reach the engine in one call with a batch dimension of 2, not in two calls.
    EXPECT_EQ(fake_engine::record().processes.back().inputs[0].blob.shape[0], 2u);
    // One more than the batch the workspace was built for, and below it a count of 0: both ends of
    // the allowed range.
    EXPECT_EQ(VEZFR_Attribute_BatchAnalysis_v4(a.handle, a.workspace, 3, images, marks, r), DFR_ATT_ERR_COUNT);
    EXPECT_EQ(VEZFR_Attribute_BatchAnalysis_v4(a.handle, a.workspace, 0, images, marks, r), DFR_ATT_ERR_COUNT);

    modelkit::AttributePrivate small = basePrivate();
    // An aligned width of 15 is one less than the net needs. The model still builds, as the
    // private data is only compared with the net input when a face is analysed.
    small.alignedWidth = kNet - 1;
    Attribute tight(modelkit::buildFaceModel({section(small, 3)}).bytes);
    ASSERT_EQ(tight.build(), DFR_OK);
    EXPECT_EQ(VEZFR_Attribtue_SingleAnalysis_v4(tight.handle, tight.workspace, &pic.image, &marks[0], r),
              DFR_ATT_ERR_SMALL);
}

TEST_F(AttributeTest, CountsAndIndexesOutsideWhatTheLibraryReadsAreRefused)
{
    const uint32_t balance = DFR_ATTRIBUTE_SET_BALANCE;
    // Each case replaces one 32-bit word, given by its offset in the private block. Several values
    // are the first one past the limit: 101 bins, stage bound 100 where the bins end at 99, and
    // net index 1 in a set with one net.
    const struct {
        const char* what;
        uint32_t at, value;
    } cases[] = {
        {"slots past the result", DFR_AP_VALUE_COUNT_AT, 2},
        {"more heads than the table", DFR_AP_LABEL_COUNT_AT, 16},
        {"classes", modelkit::attributeHeadAt(balance, 7, DFR_AH_COUNT), 11},
        {"bins", modelkit::attributeHeadAt(balance, 8, DFR_AH_COUNT), 101},
        {"net index", modelkit::attributeHeadAt(balance, 7, DFR_AH_NET), 1},
        {"negative net index", modelkit::attributeHeadAt(balance, 7, DFR_AH_NET), 0xFFFFFFFEu},
        {"blob index", modelkit::attributeHeadAt(balance, 7, DFR_AH_BLOB), 32},
        {"remap entry", modelkit::attributeHeadAt(balance, 7, DFR_AH_REMAP + 1), 10},
        {"stages", modelkit::attributeHeadAt(balance, 8, DFR_AH_STAGE_COUNT), 11},
        {"stage bound", modelkit::attributeHeadAt(balance, 8, DFR_AH_STAGE_BOUNDS + 1), 100},
        {"reference points", DFR_AP_REF_COUNT_AT, 4},
        // An aligned face higher or wider than the largest picture.
        {"aligned width", DFR_AP_ALIGNED_WIDTH_AT, 492576},
        {"aligned height", DFR_AP_ALIGNED_HEIGHT_AT, DFR_NET_MAX_SIDE + 1},
    };
    modelkit::AttributePrivate p = basePrivate();
    auto& heads = p.sets[balance].heads;
    // The base model needs a remap head and an age head, because checkHead reads the remap and
    // stage words only for heads with those functions.
    heads[7] = modelkit::remapHead(3, {2, 0, 1}, 0, 0);
    heads[8] = modelkit::ageHead(100, 0.5f, {19, 39, 99}, 0, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake_engine::reset();
        const modelkit::FaceModelFile file = modelkit::buildFaceModel({section(p, 3)});
        {
            // The unchanged file must build, so the refusal below is due to the one changed word.
            // The inner scope releases this model first, otherwise it would still be among the
            // live models checked at the end.
            Attribute good(file.bytes);
            ASSERT_EQ(good.build(), DFR_OK);
        }
        Attribute bad(file.bytes);
        // Changes the object's own copy after construction; the length stays the same, so the
        // model still points at the right bytes.
        modelkit::putU32(bad.bytes_, file.layout[0].privateBlock + c.at, c.value);
        EXPECT_EQ(bad.build(), DFR_ERR_MODEL);
        EXPECT_TRUE(fake_engine::record().liveModels.empty());
    }
    modelkit::FaceSection shortData = section(p, 3);
    // One byte less than the full block is already refused, before checkPrivate reads a single
    // count from it.
    shortData.privateBlock.pop_back();
    Attribute a(modelkit::buildFaceModel({shortData}).bytes);
    EXPECT_EQ(a.build(), DFR_ERR_MODEL);
}
