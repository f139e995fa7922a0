// The feature library over the scripted engine: work modes and the sizes they ask for, the
// refusals of a handle build (among them the limits a model must keep), the input checks,
// batch packing, reading the net outputs, the no-face shrink, the coding (against the numpy
// reference) and the alignment to the reference points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "face_feature_kit.h"
#include "face_kit.h"
#include "fake_engine.h"
#include "feature_internal.h"
#include "guarded_memory.h"

namespace {

using dfr::feature::codeValue;

std::vector<uint8_t> featureModel(uint32_t nets, const DFR_FEATURE_PRIVATE& p, const std::string& algorithm = "ResNet",
                                  uint32_t privateBytes = sizeof(DFR_FEATURE_PRIVATE))
{
    // Builds a model file of one section. The private block can be cut below its full size, which
    // is how the tests offer a record that is one byte short.
    modelkit::FaceSection s;
    s.name = s.module = "Feature";
    s.version = "kit-feature v3";
    s.algorithm = algorithm;
    // The weight bytes differ from net to net (0x50, 0x51 and so on). The last number of the net
    // configuration is its output count; two makes the runner read face scores.
    for (uint32_t i = 0; i < nets; ++i)
        s.nets.push_back({std::vector<uint8_t>(256, uint8_t(0x50 + i)), modelkit::faceNetConfig(1, 32, 32, 2), 0, 0});
    s.privateBlock = modelkit::featurePrivateBytes(p);
    s.privateBlock.resize(privateBytes);
    return modelkit::buildFaceModel({s}).bytes;
}

// Mode and batch number are what the tests vary. The same record must go to the sizing and the
// initialising calls.
DFR_PROC_PARAM param(uint32_t mode, uint32_t batch = 1)
{
    return DFR_PROC_PARAM{mode, batch, 640, 640, 480, 0, 0, 0};
}

// A patch net's outputs: 256 values that follow the patch's mean m (value k = (k % 5 - 2) m
// + k - 128) and the face score `score` (per face, or 1 for all).
fake_engine::Network patchNetwork(std::vector<float> scores = {}, uint32_t dimension = 256, uint32_t valueItems = 0,
                                  uint32_t scoreItems = 0)
{
    // Captures by value, since the engine keeps the function and runs it long after the arguments
    // of patchNetwork have gone.
    return [=](const fake_engine::Input& in) {
        // The item counts normally follow the call's. Setting one of them makes that blob hold
        // fewer faces than were put in, which the runner has to notice.
        fake_engine::Output values{{valueItems != 0 ? valueItems : in.n, dimension, 1, 1}, {}};
        fake_engine::Output score{{scoreItems != 0 ? scoreItems : in.n, 2, 1, 1}, {}};
        const size_t picture = size_t(in.c) * in.h * in.w;
        for (uint32_t j = 0; j < values.shape[0]; ++j) {
            double sum = 0;
            // An item beyond the faces of the call has no input to read, so its mean stays 0.
            for (size_t p = 0; j < in.n && p < picture; ++p)
                sum += in.data[j * picture + p];
            const float m = static_cast<float>(sum / double(picture));
            // With m = 120, value 0 is -2 * 120 + 0 - 128 = -368 and value 6 is -1 * 120 + 6 - 128
            // = -242. The mean enters with a different factor from value to value, so faces of
            // different brightness still differ once the vectors are scaled to the same length.
            for (uint32_t k = 0; k < dimension; ++k)
                values.data.push_back(float(int(k % 5) - 2) * m + float(k) - 128.0f);
        }
        for (uint32_t j = 0; j < score.shape[0]; ++j) {
            // Faces past the end of the list score 1 and are not shrunk, so tests that do not care
            // about scores can leave the list empty.
            const float s = j < scores.size() ? scores[j] : 1.0f;
            score.data.insert(score.data.end(), {s, 1.0f - s});
        }
        return std::vector<fake_engine::Output>{values, score};
    };
}

// Owns the model bytes, the guarded memory, and the handle and workspace built in it. The build
// functions return the first failing code, so a test can check at which stage a model or parameter
// is refused. The destructor releases whatever pointer is set, which is why a refused handle has
// to be cleared by the test.
class Feature {
public:
    explicit Feature(std::vector<uint8_t> model) : bytes_(std::move(model))
    {
        // model_ points into bytes_, so the net count written by the library lands there and can
        // be read back. bytes_ must not be resized after this.
        model_ = {static_cast<uint32_t>(bytes_.size()), bytes_.data()};
    }
    ~Feature()
    {
        if (workspace != nullptr) {
            EXPECT_EQ(VEZFR_Feature_Release_Workspace_v4(workspace), DFR_OK);
        }
        if (handle != nullptr) {
            EXPECT_EQ(VEZFR_Feature_Release_Handle_v4(handle), DFR_OK);
        }
    }
    // The handle stage alone, for tests that expect a refusal or do not need a workspace. Sizing
    // fills the table, then memory is given to its entries, then the handle is made in it.
    uint32_t buildHandle(const DFR_PROC_PARAM& p)
    {
        if (const uint32_t rc = VEZFR_Feature_GetModelSize_v4(&model_, p, handleTab); rc != DFR_OK)
            return rc;
        memory_.allocate(handleTab, 5);
        return VEZFR_Feature_InitHandle_v4(&model_, p, handleTab, &handle);
    }
    uint32_t build(const DFR_PROC_PARAM& p)
    {
        if (const uint32_t rc = buildHandle(p); rc != DFR_OK)
            return rc;
        // Workspace sizes depend on the handle's nets, so this call can come only after the handle
        // is built.
        if (const uint32_t rc = VEZFR_Feature_GetWorkSpaceSize_v4(p, handle, workTab); rc != DFR_OK)
            return rc;
        memory_.allocate(workTab, 5);
        return VEZFR_Feature_InitWorkSpace_v4(p, handle, workTab, &workspace);
    }
    uint32_t netCountInModel() const { return modelkit::getU32(bytes_, sectionHead() + DFR_SECTION_NET_COUNT_AT); }
    // Tells whether the guards around the memory handed out are unharmed, so whether the library
    // kept within the sizes it asked for.
    bool intact() const { return memory_.intact(); }

    MEM_TAB handleTab[5] = {}, workTab[5] = {};
    void* handle = nullptr;
    void* workspace = nullptr;
    DFR_MODEL model_{};

private:
    // The model has a single section, so the first entry after the file header holds its offset.
    uint32_t sectionHead() const { return modelkit::getU32(bytes_, DFR_BIN_HEADER_SIZE + DFR_BIN_ENTRY_OFFSET_AT); }
    std::vector<uint8_t> bytes_;
    objectfind_test::GuardedMemory memory_;
};

// A face of a 640 x 480 picture: four planes, key points of a frontal face.
struct Face {
    // The image's planes point into this buffer. Moving a Face keeps them valid because the vector
    // hands its buffer over; a copy's planes would still point at the original's pixels.
    std::vector<uint8_t> pixels;
    DFR_IMAGE image{};
    DFR_FACE face{};
    DFR_LANDMARK landmark{};
    explicit Face(uint8_t value = 120, int32_t id = 3) : pixels(640 * 480 * 4, value)
    {
        image.format = DFR_IMAGE_FORMAT_PLANES4;
        image.width = image.pitch = 640;
        image.height = 480;
        image.size = 640 * 480 * 4;
        for (int p = 0; p < 4; ++p)
            image.plane[p] = pixels.data() + p * 640 * 480;
        face = {0, id, 0.3f, 0.2f, 0.4f, 0.5f, 0.9f, {}};
        landmark.count = 5;
        const float points[5][2] = {{0.42f, 0.4f}, {0.58f, 0.4f}, {0.5f, 0.5f}, {0.44f, 0.6f}, {0.56f, 0.6f}};
        std::memcpy(landmark.point, points, sizeof points);
        landmark.score = 0.8f;
    }
};

// `from` is an offset in the coded bytes, header included: patch i of a feature starts at 16 + 256
// * i. Measuring a range makes it possible to check each patch's weight as well as the whole.
double valueLength(const DFR_FEATURE& f, uint32_t from, uint32_t count)
{
    double sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const double v = static_cast<int8_t>(f.data[from + i]) / 1024.0;
        sum += v * v;
    }
    return std::sqrt(sum);
}

class FaceFeature : public ::testing::Test {
protected:
    // Sets a network that suits most tests. A test that resets the engine itself has to set one
    // again before it extracts.
    void SetUp() override
    {
        fake_engine::reset();
        fake_engine::setNetwork(patchNetwork());
    }
    void TearDown() override { fake_engine::reset(); }
};

TEST_F(FaceFeature, WorkModesSelectNetsMaskWeightsAndLength)
{
    // Modes 0, 1 and 2 take 1, 2 and 4 nets, weighted by 1 / sqrt(nets): 1, 0.707 and 0.5. A model
    // may hold more nets than its mode uses, but not fewer. Mode 3 is refused even when eight nets
    // are there.
    const struct {
        uint32_t mode, modelNets, rc, nets, length, mask;
        float weight;
    } cases[] = {
        {0, 4, DFR_OK, 1, 272, 1, 1.0f},        {1, 4, DFR_OK, 2, 528, 3, 0.707f},
        {2, 4, DFR_OK, 4, 1040, 15, 0.5f},      {2, 3, DFR_ERR_MODE_MODEL, 0, 0, 0, 0},
        {1, 1, DFR_ERR_MODE_MODEL, 0, 0, 0, 0}, {3, 8, DFR_ERR_MODE_MODEL, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " of " << c.modelNets << " nets");
        fake_engine::reset();
        fake_engine::setNetwork(patchNetwork());
        Feature f(featureModel(c.modelNets, modelkit::featurePrivate(c.modelNets)));
        ASSERT_EQ(f.build(param(c.mode, 2)), c.rc);
        if (c.rc != DFR_OK)
            continue;
        // Four nets went into the model. Reading back 1 or 2 shows that the library changed the
        // caller's bytes and not a copy.
        EXPECT_EQ(f.netCountInModel(), c.nets) << "the selection is written into the model bytes";
        EXPECT_EQ(fake_engine::record().createModel, int(c.nets));
        EXPECT_EQ(fake_engine::record().create, int(c.nets));
        // Entry 1 of the workspace: the engine's work memory, the slack and the scratch of two faces.
        if (sizeof(void*) == 4) {
            // 256 + 128 + 215,040 + 34,304 = 249,728 bytes. The exact sum is tested with 4-byte
            // pointers only, since the blocks of engine records in the scratch grow with the
            // pointer size.
            EXPECT_EQ(f.workTab[1].size, 256u + 128u + 2 * 107520u + 34304u);
        }
        const auto* h = static_cast<const DFR_FEATURE_HANDLE*>(f.handle);
        // The weight of the last net in use, as written into the handle's copy of the private
        // record for the work mode.
        EXPECT_EQ(h->priv.patch[c.nets - 1].weight, c.weight);
        Face face;
        DFR_FEATURE out{};
        ASSERT_EQ(VEZFR_Feature_Extract_v4(f.handle, f.workspace, &face.image, &face.face, &face.landmark, &out),
                  DFR_OK);
        EXPECT_EQ(out.length, c.length);
        EXPECT_EQ(out.data[8], c.mask);
        // Layout of the coded feature: eight characters, the net mask in byte 8, and the values
        // from byte 16 on.
        EXPECT_EQ(0, std::memcmp(out.data, "FR500005", 8));
        for (uint32_t i = 0; i < c.nets; ++i)
            EXPECT_NEAR(valueLength(out, 16 + 256 * i, 256), c.weight, 0.01) << "patch " << i;
        EXPECT_TRUE(f.intact());
    }
}

TEST_F(FaceFeature, SizesOfHandleAndWorkspace)
{
    Feature f(featureModel(1, modelkit::featurePrivate(1)));
    ASSERT_EQ(VEZFR_Feature_GetModelSize_v4(&f.model_, param(0), f.handleTab), DFR_OK);
    // The kit's 30,720 bytes at least, the module record, handle and runner table with slack.
    EXPECT_EQ(f.handleTab[0].size, 30720u + 8320u);
    EXPECT_EQ(f.handleTab[0].alignment, 128u);
    ASSERT_EQ(f.buildHandle(param(0)), DFR_OK);
    // 3 lies within the range but is not an allowed batch number, 0 is below it and 512 above it.
    // Sizing and initialising must refuse the same numbers.
    for (uint32_t batch : {3u, 0u, 512u}) {
        MEM_TAB tab[5] = {};
        EXPECT_EQ(VEZFR_Feature_GetWorkSpaceSize_v4(param(0, batch), f.handle, tab), DFR_FEA_ERR_BATCH) << batch;
        uint8_t bytes[16];
        // Both entries have a size and a base, so the memory checks pass and the batch number is
        // what gets refused. The 16 bytes are not used as a workspace, because the refusal comes
        // before the build.
        MEM_TAB used[5] = {{1, 128, 0, 0, bytes, 0, 0}, {1, 128, 0, 0, bytes, 0, 0}};
        void* ws = nullptr;
        EXPECT_EQ(VEZFR_Feature_InitWorkSpace_v4(param(0, batch), f.handle, used, &ws), DFR_FEA_ERR_BATCH);
    }
    MEM_TAB tab[5] = {};
    ASSERT_EQ(VEZFR_Feature_GetWorkSpaceSize_v4(param(0, 256), f.handle, tab), DFR_OK);
    if (sizeof(void*) == 4) {
        // The largest batch: 256 * 107,520 + 34,304 + 384 = 27,559,808 bytes.
        EXPECT_EQ(tab[1].size, 256u + 128u + 256u * 107520u + 34304u);
    }

    // The 384 is the workspace's records with their alignment slack, the figure the library
    // asserts when it is built.
    EXPECT_EQ(tab[0].size, 512u + 384u);
    EXPECT_EQ(VEZFR_Feature_GetInfo_v4(), DFR_OK);
    DFR_VERSION v{};
    ASSERT_EQ(VEZFR_Feature_GetVersion(f.handle, &v), DFR_OK);
    EXPECT_STREQ(v.algVersion, "DFRv5.0.1build20200710");
    EXPECT_EQ(v.packedVersion, 0x140128EAu);
    EXPECT_STREQ(v.modelVersion, "kit-feature v3");
}

TEST_F(FaceFeature, HandleBuildRefusesWhatExtractionCouldNotHonour)
{
    // Starts from a record that is good for four patches and changes one thing, so the expected
    // code can be traced to that change.
    auto with = [](auto change) {
        DFR_FEATURE_PRIVATE p = modelkit::featurePrivate(4);
        change(p);
        return p;
    };
    // The header limits follow from the 2,048 bytes a feature can hold: four patches give 4 * 256
    // = 1,024 values, so a header of 1,024 just fits and one of 1,025 is refused. The last two
    // cases stand on the limits themselves and must pass, so that a check made one step too strict
    // is noticed too.
    const struct {
        const char* what;
        DFR_FEATURE_PRIVATE p;
        std::string algorithm;
        uint32_t privateBytes, rc;
    } cases[] = {
        {"algorithm", modelkit::featurePrivate(4), "VGG", 320, DFR_FEA_ERR_ALGORITHM},
        {"dimension 255", with([](auto& p) { p.patch[0].dimension = 255; }), "ResNet", 320, DFR_FEA_ERR_DIMENSION},
        {"checked record", with([](auto& p) { p.patch[3].dimension = 128; }), "ResNet", 320, DFR_FEA_ERR_DIMENSION},
        {"private 319 bytes", modelkit::featurePrivate(4), "ResNet", 319, DFR_ERR_MODEL},
        {"header 15", with([](auto& p) { p.headerLen = 15; }), "ResNet", 320, DFR_ERR_MODEL},
        {"header past 2,048", with([](auto& p) { p.headerLen = 2048 - 1024 + 1; }), "ResNet", 320, DFR_ERR_MODEL},
        {"input 257 wide", with([](auto& p) { p.patch[2].inputWidth = 257; }), "ResNet", 320, DFR_ERR_MODEL},
        {"input 257 high", with([](auto& p) { p.patch[1].inputHeight = 257; }), "ResNet", 320, DFR_ERR_MODEL},
        {"crop past the right", with([](auto& p) { p.patch[0].centreX = 96; }), "ResNet", 320, DFR_ERR_MODEL},
        {"crop past the bottom", with([](auto& p) { p.patch[3].centreY = 143; }), "ResNet", 320, DFR_ERR_MODEL},
        {"crop above the top", with([](auto& p) { p.patch[1].centreY = 23; }), "ResNet", 320, DFR_ERR_MODEL},
        {"crop of width 0", with([](auto& p) { p.patch[1].cropWidth = 0; }), "ResNet", 320, DFR_ERR_MODEL},
        // Limits met exactly.
        {"header to 2,048", with([](auto& p) { p.headerLen = 2048 - 1024; }), "ResNet", 320, DFR_OK},
        {"crop to the edges", with([](auto& p) { p.patch[0] = {159, 189, 256, 256, 79, 94, 256, 0, 1}; }), "ResNet",
         320, DFR_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // No network is set after this reset, because building a handle does not run one.
        fake_engine::reset();
        Feature f(featureModel(4, c.p, c.algorithm, c.privateBytes));
        // Mode 2 uses the four patches, so a bad value in patch 3 is within reach of the checks.
        EXPECT_EQ(f.buildHandle(param(2)), c.rc);
        if (c.rc != DFR_OK) {
            // The checks run after the kit has made the engine's models, so a refusal has to undo
            // them.
            EXPECT_TRUE(fake_engine::record().liveModels.empty()) << "a refused handle leaves no model";
            // Keeps the destructor from releasing a handle that was refused.
            f.handle = nullptr;
        }
    }
}

// These calls fail on their arguments before the model is read or changed, so the same object can
// still be built halfway through the test.
TEST_F(FaceFeature, LifeCycleRefusals)
{
    Feature f(featureModel(1, modelkit::featurePrivate(1)));
    MEM_TAB tab[5] = {};
    void* out = nullptr;
    EXPECT_EQ(VEZFR_Feature_GetModelSize_v4(nullptr, param(0), tab), DFR_ERR_NULL);
    EXPECT_EQ(VEZFR_Feature_InitHandle_v4(&f.model_, param(0), tab, &out), DFR_ERR_MEMORY) << "entry 0 unused";
    // A size without a base gets past the first memory check and reaches the one for the bases.
    tab[0].size = 100000;
    EXPECT_EQ(VEZFR_Feature_InitHandle_v4(&f.model_, param(0), tab, &out), DFR_ERR_NULL) << "no base";
    ASSERT_EQ(f.buildHandle(param(0)), DFR_OK);
    MEM_TAB work[5] = {};
    // The same rule as for the handle: a table that was not sized gives DFR_ERR_MEMORY, even
    // though its bases are null as well.
    EXPECT_EQ(VEZFR_Feature_InitWorkSpace_v4(param(0), f.handle, work, &out), DFR_ERR_MEMORY);
    EXPECT_EQ(VEZFR_Feature_Release_Handle_v4(nullptr), DFR_ERR_NULL);
    EXPECT_EQ(VEZFR_Feature_Release_Workspace_v4(nullptr), DFR_ERR_NULL);
    EXPECT_EQ(VEZFR_Feature_GetVersion(nullptr, nullptr), DFR_ERR_NULL);
}

TEST_F(FaceFeature, InputChecks)
{
    Feature f(featureModel(1, modelkit::featurePrivate(1)));
    ASSERT_EQ(f.build(param(0)), DFR_OK);
    // Each case spoils a face that would pass. The first two stand on either side of the right
    // edge: 0.6 + 0.4 = 1 is allowed, 0.6001 + 0.4 is not. The last two spoil several inputs at
    // once and so fix the order of the checks: picture, then face, then landmarks.
    const struct {
        const char* what;
        void (*change)(Face&);
        uint32_t rc;
    } cases[] = {
        {"x + w = 1", [](Face& f) { f.face.x = 0.6f, f.face.w = 0.4f; }, DFR_OK},
        {"x + w = 1.0001", [](Face& f) { f.face.x = 0.6001f, f.face.w = 0.4f; }, DFR_FEA_ERR_FACE},
        {"id -1", [](Face& f) { f.face.id = -1; }, DFR_FEA_ERR_FACE},
        {"confidence 1.5", [](Face& f) { f.face.confidence = 1.5f; }, DFR_FEA_ERR_FACE},
        {"height 0", [](Face& f) { f.face.h = 0; }, DFR_FEA_ERR_FACE},
        {"format 0", [](Face& f) { f.image.format = 0; }, DFR_FEA_ERR_IMAGE},
        {"pitch", [](Face& f) { f.image.pitch = 641; }, DFR_FEA_ERR_IMAGE},
        {"size", [](Face& f) { f.image.size -= 1; }, DFR_FEA_ERR_IMAGE},
        {"plane 2", [](Face& f) { f.image.plane[2] = nullptr; }, DFR_FEA_ERR_IMAGE},
        {"landmark score", [](Face& f) { f.landmark.score = -0.1f; }, DFR_FEA_ERR_LANDMARK},
        {"101 points", [](Face& f) { f.landmark.count = 101; }, DFR_FEA_ERR_LANDMARK},
        {"mouth y 1.2", [](Face& f) { f.landmark.point[4][1] = 1.2f; }, DFR_FEA_ERR_LANDMARK},
        {"picture first", [](Face& f) { f.image.format = 0, f.face.w = 0, f.landmark.score = 2; }, DFR_FEA_ERR_IMAGE},
        {"face before landmark", [](Face& f) { f.face.w = 0, f.landmark.score = 2; }, DFR_FEA_ERR_FACE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new face per case, so that one change does not carry over. The workspace is shared,
        // which shows that a refused call leaves it usable.
        Face face;
        c.change(face);
        DFR_FEATURE out{};
        EXPECT_EQ(VEZFR_Feature_Extract_v4(f.handle, f.workspace, &face.image, &face.face, &face.landmark, &out), c.rc);
    }
    Face face;
    EXPECT_EQ(VEZFR_Feature_Extract_v4(f.handle, f.workspace, &face.image, &face.face, nullptr, nullptr), DFR_ERR_NULL);
}

TEST_F(FaceFeature, BatchPacksUsableFacesAndLeavesTheOthersUntouched)
{
    Feature f(featureModel(1, modelkit::featurePrivate(1)));
    ASSERT_EQ(f.build(param(0, 4)), DFR_OK);
    // Growing this vector moves the faces, and a moved face keeps its pixel buffer, so the plane
    // pointers stay right.
    std::vector<Face> faces;
    faces.emplace_back(60, 5);
    faces.emplace_back(90, -1);
    faces.emplace_back(200, 7);
    std::vector<DFR_IMAGE> images;
    std::vector<DFR_FACE> rects;
    std::vector<DFR_LANDMARK> landmarks;
    for (const Face& face : faces) {
        // The records are copied but their planes still point into `faces`, which has to live
        // until the last call.
        images.push_back(face.image);
        rects.push_back(face.face);
        landmarks.push_back(face.landmark);
    }
    std::vector<DFR_FEATURE> out(3);
    // A pattern no feature is expected to hold, so a write to the left-out entry shows.
    std::memset(out.data(), 0xEE, out.size() * sizeof(DFR_FEATURE));
    ASSERT_EQ(VEZFR_Feature_BatchExtract_v4(f.handle, f.workspace, 3, images.data(), rects.data(), landmarks.data(),
                                            out.data()),
              DFR_OK);
    EXPECT_EQ(fake_engine::record().createShape[0], 4u);
    // The nets were made for four faces but run on the two that remain after packing; the engine
    // does not see the face with id -1.
    EXPECT_EQ(fake_engine::record().processes.back().inputs[0].blob.shape[0], 2u) << "one run for the two faces";
    for (uint32_t k : {0u, 2u}) {
        EXPECT_EQ(out[k].length, 272u);
        EXPECT_NEAR(valueLength(out[k], 16, 256), 1.0, 0.01);
    }
    const std::vector<uint8_t> untouched(sizeof(DFR_FEATURE), 0xEE);
    EXPECT_EQ(0, std::memcmp(&out[1], untouched.data(), sizeof(DFR_FEATURE)));
    // Each face as extracted alone (its own slice of the outputs).
    for (uint32_t k : {0u, 2u}) {
        // Extracted in the same workspace as the batch, so the single call runs with scratch laid
        // out for four faces.
        DFR_FEATURE single{};
        ASSERT_EQ(VEZFR_Feature_Extract_v4(f.handle, f.workspace, &images[k], &rects[k], &landmarks[k], &single),
                  DFR_OK);
        EXPECT_EQ(0, std::memcmp(&single, &out[k], 272)) << k;
    }
    EXPECT_NE(0, std::memcmp(out[0].data, out[2].data, 272)) << "different faces, different features";

    rects[0].id = rects[2].id = -1;
    EXPECT_EQ(VEZFR_Feature_BatchExtract_v4(f.handle, f.workspace, 3, images.data(), rects.data(), landmarks.data(),
                                            out.data()),
              DFR_FEA_ERR_FACE);
    // 0 and one more than the workspace's four faces, both refused by the library before the
    // runner is called.
    for (uint32_t count : {0u, 5u})
        EXPECT_EQ(VEZFR_Feature_BatchExtract_v4(f.handle, f.workspace, count, images.data(), rects.data(),
                                                landmarks.data(), out.data()),
                  DFR_FEA_ERR_COUNT);
    rects[1].x = 2.0f; // a left-out face is still checked
    EXPECT_EQ(VEZFR_Feature_BatchExtract_v4(f.handle, f.workspace, 3, images.data(), rects.data(), landmarks.data(),
                                            out.data()),
              DFR_FEA_ERR_FACE);
}

TEST_F(FaceFeature, OutputsAreReadOnlyWhereTheyHoldEveryFace)
{
    // The call has two faces, so a blob of one item holds too little for the second. This must be
    // refused for values and scores alike, or the runner would read past the blob's end. The empty
    // blob has the right channel count but a height of 0. The last case names the full counts and
    // must pass.
    const struct {
        const char* what;
        fake_engine::Network net;
        uint32_t rc;
    } cases[] = {
        {"no blob of 256 channels", patchNetwork({}, 128), DFR_ERR_MODE},
        {"values of one face for two", patchNetwork({}, 256, 1), DFR_ERR_MODE},
        {"scores of one face for two", patchNetwork({}, 256, 0, 1), DFR_ERR_MODE},
        {"a blob without values",
         [](const fake_engine::Input& in) {
             return std::vector<fake_engine::Output>{{{in.n, 256, 0, 1}, {}}};
         },
         DFR_ERR_MODE},
        {"every face held", patchNetwork({}, 256, 2, 2), DFR_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake_engine::reset();
        fake_engine::setNetwork(c.net);
        Feature f(featureModel(1, modelkit::featurePrivate(1)));
        // The workspace is built without trouble in these cases: the outputs are examined when the
        // net has run, so the error comes from the extraction.
        ASSERT_EQ(f.build(param(0, 2)), DFR_OK);
        Face a, b;
        const DFR_IMAGE images[2] = {a.image, b.image};
        const DFR_FACE rects[2] = {a.face, b.face};
        const DFR_LANDMARK landmarks[2] = {a.landmark, b.landmark};
        DFR_FEATURE out[2];
        EXPECT_EQ(VEZFR_Feature_BatchExtract_v4(f.handle, f.workspace, 2, images, rects, landmarks, out), c.rc);
    }
}

TEST_F(FaceFeature, NoFaceShrinksEachFaceByItsOwnScore)
{
    // The faces get different scores in one batch, one above the model's threshold and one below
    // it, so using one face's score for both would fail one of the two checks.
    fake_engine::setNetwork(patchNetwork({0.9f, 0.3f}));
    Feature f(featureModel(4, modelkit::featurePrivate(4)));
    ASSERT_EQ(f.build(param(2, 2)), DFR_OK);
    Face a(150), b(80);
    const DFR_IMAGE images[2] = {a.image, b.image};
    const DFR_FACE rects[2] = {a.face, b.face};
    const DFR_LANDMARK landmarks[2] = {a.landmark, b.landmark};
    DFR_FEATURE out[2];
    ASSERT_EQ(VEZFR_Feature_BatchExtract_v4(f.handle, f.workspace, 2, images, rects, landmarks, out), DFR_OK);
    // sqrt(4 * 0.5 * 0.5) = 1. The shrink works on the 1,024 values together, so the second face's
    // 0.25 is the length of the whole feature and not of a patch.
    EXPECT_NEAR(valueLength(out[0], 16, 1024), 1.0, 0.01) << "four patches of length 0.5";
    EXPECT_NEAR(valueLength(out[1], 16, 1024), 0.25, 0.01) << "shrunk to the no-face norm";

    // Scores are taken only from nets that declare two outputs.
    fake_engine::reset();
    // A score this low would shrink the feature if it were read, so a length of 1 shows that it
    // was not.
    fake_engine::setNetwork(patchNetwork({0.1f}));
    modelkit::FaceSection s;
    s.name = s.module = "Feature";
    s.algorithm = "ResNet";
    // Built by hand because featureModel gives its nets two outputs. This one declares three, and
    // the runner reads scores only where the count is exactly two.
    s.nets.push_back({std::vector<uint8_t>(256, 1), modelkit::faceNetConfig(1, 32, 32, 3), 0, 0});
    s.privateBlock = modelkit::featurePrivateBytes(modelkit::featurePrivate(1));
    Feature three(modelkit::buildFaceModel({s}).bytes);
    ASSERT_EQ(three.build(param(0)), DFR_OK);
    DFR_FEATURE single{};
    ASSERT_EQ(VEZFR_Feature_Extract_v4(three.handle, three.workspace, &a.image, &a.face, &a.landmark, &single), DFR_OK);
    EXPECT_NEAR(valueLength(single, 16, 256), 1.0, 0.01);
}

TEST_F(FaceFeature, NoFaceLimitsOutsideTheUnitRangeAreRefused)
{
    // One pair has a threshold above 1, the other a norm below 0; in both the partner is within
    // range.
    for (const auto& [threshold, norm] : {std::pair{1.5f, 0.2f}, std::pair{0.5f, -0.1f}}) {
        DFR_FEATURE_PRIVATE p = modelkit::featurePrivate(1);
        p.noFaceThreshold = threshold;
        p.noFaceNorm = norm;
        Feature f(featureModel(1, p));
        // The handle and workspace are still built with such limits. The extraction refuses them,
        // after the nets have run and before a feature is written.
        ASSERT_EQ(f.build(param(0)), DFR_OK);
        Face face;
        DFR_FEATURE out{};
        EXPECT_EQ(VEZFR_Feature_Extract_v4(f.handle, f.workspace, &face.image, &face.face, &face.landmark, &out),
                  DFR_FEA_ERR_NO_FACE);
    }
}

TEST_F(FaceFeature, PatchOfZerosCodesToZeros)
{
    // A vector of zeros has no length to scale by. It has to come through as zeros, not as the
    // result of a division by zero.
    fake_engine::setNetwork([](const fake_engine::Input& in) {
        return std::vector<fake_engine::Output>{{{in.n, 256, 1, 1}, std::vector<float>(size_t(in.n) * 256, 0.0f)}};
    });
    Feature f(featureModel(1, modelkit::featurePrivate(1)));
    ASSERT_EQ(f.build(param(0)), DFR_OK);
    Face face;
    DFR_FEATURE out{};
    ASSERT_EQ(VEZFR_Feature_Extract_v4(f.handle, f.workspace, &face.image, &face.face, &face.landmark, &out), DFR_OK);
    EXPECT_EQ(out.length, 272u);
    for (uint32_t i = 16; i < 272; ++i)
        ASSERT_EQ(out.data[i], 0u) << i;
}

TEST(FeatureCoding, ValuesRoundHalfAwayFromZeroWithinLimits)
{
    // A code is the value times 1,024, rounded and held to -128..127. 0.12345 * 1024 = 126.4 gives
    // 126 and -0.2 * 1024 = -204.8 gives -128. Halves go away from zero, so 0.5 becomes 1 and -0.5
    // becomes -1. NaN codes to 0 and the infinities to the limits.
    const struct {
        float v;
        int code;
    } cases[] = {
        {0.12345f, 126},        {-0.2f, -128},      {0.5f, 127},       {0.0f, 0},
        {0.5f / 1024, 1},       {-0.5f / 1024, -1}, {0.49f / 1024, 0}, {126.5f / 1024, 127},
        {-127.5f / 1024, -128}, {NAN, 0},           {INFINITY, 127},   {-INFINITY, -128},
    };
    for (const auto& c : cases)
        EXPECT_EQ(codeValue(c.v), c.code) << c.v;
}

TEST(FeatureCoding, ScalingKeepsDirectionAndLeavesZerosAlone)
{
    // The length is sqrt(9 + 16) = 5, so scaling to 0.5 multiplies by 0.1: 3 becomes 0.3 and -4
    // becomes -0.4, with the signs kept.
    float v[3] = {3, 0, -4};
    dfr::feature::scaleToLength(v, 3, 0.5f);
    EXPECT_FLOAT_EQ(v[0], 0.3f);
    EXPECT_FLOAT_EQ(v[2], -0.4f);
    float zeros[4] = {};
    dfr::feature::scaleToLength(zeros, 4, 1.0f);
    for (float z : zeros)
        EXPECT_EQ(z, 0.0f);
}

// Reads floats written as the hex digits of their bits, for example 3f800000 for 1.0. The values
// come in exactly as the reference had them, with no rounding through decimal text.
std::vector<float> floatsOf(const std::string& line)
{
    std::istringstream in(line);
    std::vector<float> v;
    std::string hex;
    while (in >> hex) {
        const auto bits = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        v.push_back(f);
    }
    return v;
}

// The float pipeline of one face against numpy: per-patch scaling to the weight, the no-face
// shrink and the coding, value for value.
TEST(FeatureCoding, AgreesWithTheNumpyReference)
{
    std::ifstream in(FEATURE_FIXTURE);
    ASSERT_TRUE(in) << FEATURE_FIXTURE;
    std::string tag;
    uint32_t cases = 0;
    // A case takes three lines: the tag with patch count, weight, shrink flag and norm, then the
    // raw values, then the expected codes.
    while (in >> tag) {
        ASSERT_EQ(tag, "case");
        uint32_t patches = 0, shrink = 0;
        std::string weightHex, normHex, rest;
        in >> patches >> weightHex >> shrink >> normHex;
        // The reads above stop before the line's end. Without taking the rest of that line, the
        // next getline would return it in place of the values.
        std::getline(in, rest);
        std::string valuesLine, codesLine;
        std::getline(in, valuesLine);
        std::getline(in, codesLine);
        const std::vector<float> raw = floatsOf(valuesLine);
        const float weight = floatsOf(weightHex)[0], norm = floatsOf(normHex)[0];
        ASSERT_EQ(raw.size(), patches * 256u);
        std::vector<float> values = raw;
        for (uint32_t i = 0; i < patches; ++i)
            dfr::feature::scaleToLength(values.data() + 256 * i, 256, weight);
        // The same order as in the runner: the patches are scaled to their weight first, then the
        // whole vector is shrunk. The other way round, the patch scaling would undo the shrink.
        if (shrink != 0)
            dfr::feature::scaleToLength(values.data(), patches * 256, norm);
        DFR_FEATURE_PRIVATE p = modelkit::featurePrivate(patches);
        DFR_FEATURE out{};
        dfr::feature::writeFeature(p, values.data(), patches * 256, out);
        std::istringstream codes(codesLine);
        for (uint32_t i = 0; i < patches * 256; ++i) {
            // Read as an int, since reading into an int8_t would take a single character of the
            // text.
            int want = 0;
            codes >> want;
            ASSERT_EQ(static_cast<int8_t>(out.data[16 + i]), want) << "case " << cases << " value " << i;
        }
        ++cases;
    }
    // A fixture that is empty or cut short would end the loop early and pass without this count.
    EXPECT_GE(cases, 8u);
}

// A face whose key points already sit at the reference points is aligned by the identity.
TEST(FeatureAlign, KeyPointsAtTheReferenceGiveTheIdentity)
{
    const uint32_t W = DFR_FEATURE_ALIGNED_WIDTH, H = DFR_FEATURE_ALIGNED_HEIGHT;
    std::vector<uint8_t> plane(W * H);
    // Neighbouring pixels differ by 13 and the row number is added, so a shift or a blend in
    // either direction changes bytes.
    for (uint32_t i = 0; i < plane.size(); ++i)
        plane[i] = static_cast<uint8_t>(i * 13 + i / W);
    DFR_IMAGE image{};
    image.format = DFR_IMAGE_FORMAT_PLANES4;
    image.width = image.pitch = W;
    image.height = H;
    image.size = 4 * W * H;
    // The four planes share one buffer, which is enough here as the picture is only read.
    for (uint8_t*& p : image.plane)
        p = plane.data();
    DFR_LANDMARK l{};
    l.count = 5;
    // Key points are fractions of the picture, hence the divisions. The eyes lie at (56, 90) and
    // (102, 90) and the last two points average to (79, 140.6), which are the three reference
    // points of the alignment.
    const float points[5][2] = {{56.0f / W, 90.0f / H},
                                {102.0f / W, 90.0f / H},
                                {79.0f / W, 120.0f / H},
                                {70.0f / W, 140.6f / H},
                                {88.0f / W, 140.6f / H}};
    std::memcpy(l.point, points, sizeof points);
    std::vector<uint8_t> aligned(W * H, 0);
    ASSERT_EQ(DFR_Feature_Align(&image, &l, 1, aligned.data()), DFR_OK);
    // Compared byte for byte with no tolerance, so even a small error in the transform or the
    // sampling shows.
    EXPECT_EQ(aligned, plane);
}

} // namespace
