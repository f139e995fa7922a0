// Both face detector builds over the scripted engine: the life cycle and its refusals, the
// mapping of network rows back to the picture, filtering, selection, suppression, the
// configuration keys and the multi-scale mode's runner table.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "face_detect.h"
#include "face_kit.h"
#include "fake_engine.h"
#include "guarded_memory.h"

// Tests build a model in memory, script the network's answer and compare what the detector
// returns. Detector carries one instance through its required order: size the handle, allocate,
// initialise it, then the same for the workspace, which needs the finished handle. A table of
// entry points lets the same steps run on either build. The scripted engine is shared global state
// holding the network and a record of calls, so it is reset around each test and again inside
// loops over cases.
extern "C" uint32_t DFR_Detect_NMS(const DFR_FACE_LIST* in, DFR_FACE_LIST* out, float threshold);

namespace {

using Row = std::array<float, 7>; // label, confidence, x1, y1, x2, y2, picture

// Members are typed by the recognition functions, so a capture function with another signature
// would fail to compile in the table below.
struct Api {
    decltype(&VEZFR_Detect_GetVersion) getVersion;
    decltype(&VEZFR_Detect_GetModelSize_v4) getModelSize;
    decltype(&VEZFR_Detect_InitHandle_v4) initHandle;
    decltype(&VEZFR_Detect_GetWorkSpaceSize_v4) getWorkSpaceSize;
    decltype(&VEZFR_Detect_InitWorkSpace_v4) initWorkSpace;
    decltype(&VEZFR_Detect_Faces_v4) faces;
    decltype(&VEZFR_Detect_BatchFaces_v4) batchFaces;
    decltype(&VEZFR_Detect_SetConfig_v4) setConfig;
    decltype(&VEZFR_Detect_GetConfig_v4) getConfig;
    decltype(&VEZFR_Detect_Release_Handle_v4) releaseHandle;
    decltype(&VEZFR_Detect_Release_Workspace_v4) releaseWorkspace;
};
// The initialisers are positional and must follow the member order of Api. Two neighbours with the
// same signature could be swapped without a compile error.
#define DETECT_API(P)                                                                                                  \
    Api                                                                                                                \
    {                                                                                                                  \
        P##GetVersion, P##GetModelSize_v4, P##InitHandle_v4, P##GetWorkSpaceSize_v4, P##InitWorkSpace_v4, P##Faces_v4, \
            P##BatchFaces_v4, P##SetConfig_v4, P##GetConfig_v4, P##Release_Handle_v4, P##Release_Workspace_v4          \
    }
const Api kRecognition = DETECT_API(VEZFR_Detect_);
const Api kCapture = DETECT_API(VEZFD_Detect_);

// The bytes must be the same on every call: the workspace sizing test hands this blob to the
// scripted engine to set instance sizes for the network inside the model.
std::vector<uint8_t> netBlob()
{
    return std::vector<uint8_t>(256, 0x42);
}

// The defaults give a model that loads; the refusal tests spoil one thing at a time. Zero nets
// leaves the section without a network, and privateBytes = 99 cuts the private block one byte
// short of the default 100.
std::vector<uint8_t> detectModel(const DFR_DETECT_CONFIG& config, uint32_t netW, uint32_t netH,
                                 const std::string& algorithm = "YOLO", uint32_t nets = 1, uint32_t privateBytes = 100)
{
    modelkit::FaceSection s;
    s.version = "kit-detect v7";
    s.algorithm = algorithm;
    for (uint32_t i = 0; i < nets; ++i)
        s.nets.push_back({netBlob(), modelkit::faceNetConfig(1, netH, netW), 0, 0});
    // A recognisable value in the network's configuration, which the first test looks for in the
    // engine's process input. The check for an empty list is needed because a model may be built
    // with no network.
    s.nets.empty() ? void() : void(s.nets[0].config.tail = 0x7A11);
    s.privateBlock = modelkit::detectPrivate(config);
    s.privateBlock.resize(privateBytes);
    return modelkit::buildFaceModel({s}).bytes;
}

// The width is passed twice because the pitch comes before it; a case that needs another pitch has
// to spell the structure out.
DFR_PROC_PARAM param(uint32_t width, uint32_t height, uint32_t batch = 1, uint32_t mode = 1)
{
    return DFR_PROC_PARAM{mode, batch, width, width, height, 0, 0, 0};
}

// One detector's handle and workspace in guarded caller memory.
class Detector {
public:
    Detector(const Api& api, std::vector<uint8_t> model) : api_(api), bytes_(std::move(model))
    {
        // Filled in the body because model_ is declared ahead of bytes_ and is therefore
        // initialised before the vector exists. It only points into bytes_, which has to stay
        // unchanged afterwards.
        model_ = {static_cast<uint32_t>(bytes_.size()), bytes_.data()};
    }
    // The workspace was initialised from the handle, so it goes first. Both are released here,
    // before memory_ is destroyed as a member, since they live in its blocks. After a failed build
    // the pointer not reached is still null and is skipped.
    ~Detector()
    {
        if (workspace != nullptr)
            api_.releaseWorkspace(workspace);
        if (handle != nullptr)
            api_.releaseHandle(handle);
    }
    // The size query fills the table, allocation sets the bases, and initialisation reads both.
    // The first failing code is returned unchanged, so a test can name the refusal it expects
    // without knowing which step raised it.
    uint32_t buildHandle(const DFR_PROC_PARAM& p)
    {
        if (const uint32_t rc = api_.getModelSize(&model_, p, handleTab); rc != DFR_OK)
            return rc;
        memory_.allocate(handleTab, 5);
        return api_.initHandle(&model_, p, handleTab, &handle);
    }
    // Needs a handle, so it stops at the first refusal there. The same parameters go to all four
    // calls.
    uint32_t build(const DFR_PROC_PARAM& p)
    {
        if (const uint32_t rc = buildHandle(p); rc != DFR_OK)
            return rc;
        if (const uint32_t rc = api_.getWorkSpaceSize(p, handle, workTab); rc != DFR_OK)
            return rc;
        memory_.allocate(workTab, 5);
        return api_.initWorkSpace(p, handle, workTab, &workspace);
    }
    bool intact() const { return memory_.intact(); }

    // Tables, pointers and model are public so that tests can make single life cycle calls
    // themselves, with a wrong argument in one of them.
    MEM_TAB handleTab[5] = {}, workTab[5] = {};
    void* handle = nullptr;
    void* workspace = nullptr;
    DFR_MODEL model_{};

private:
    // Held by reference, so the table must outlive the detector; the two global tables do.
    const Api& api_;
    std::vector<uint8_t> bytes_;
    objectfind_test::GuardedMemory memory_;
};

// A grey picture with its one plane in plane[3] (format 0).
struct Picture {
    // The image points into this vector. A copied Picture would still refer to the pixels of the
    // original, so tests copy only the image and keep the Picture alive.
    std::vector<uint8_t> pixels;
    DFR_IMAGE image{};
    Picture(uint32_t w, uint32_t h, uint8_t value = 90) : pixels(size_t(w) * h, value)
    {
        image.format = DFR_IMAGE_FORMAT_PLANE;
        image.width = image.pitch = w;
        image.height = h;
        image.size = w * h;
        image.plane[3] = pixels.data();
    }
};

fake_engine::Network rowsNetwork(std::vector<Row> rows)
{
    // The rows are captured by value because the engine keeps the function after the caller's
    // vector is gone. No rows gives a blob of 0 x 7, the case of a network that found nothing.
    return [rows](const fake_engine::Input&) {
        fake_engine::Output o{{static_cast<uint32_t>(rows.size()), 7, 1, 1}, {}};
        for (const Row& r : rows)
            o.data.insert(o.data.end(), r.begin(), r.end());
        return std::vector<fake_engine::Output>{o};
    };
}

class FaceDetect : public ::testing::Test {
protected:
    void SetUp() override { fake_engine::reset(); }
    void TearDown() override { fake_engine::reset(); }
};

TEST_F(FaceDetect, RowsMapBackToThePictureThroughTheNetworkInput)
{
    // The picture is twice the network input in both directions, so x 10 to 110 becomes 20 to 220,
    // that is 20 / 960 with a width of 200 / 960. The second row ends at 500 * 2 = 1000, beyond
    // the picture, and is cut to 959.
    fake_engine::setNetwork(rowsNetwork({{0, 0.9f, 10, 20, 110, 120, 0}, {0, 0.8f, 400, 0, 500, 100, 0}}));
    Detector d(kRecognition, detectModel(modelkit::faceDetectConfig(false), 480, 272));
    ASSERT_EQ(d.build(param(960, 544)), DFR_OK);
    EXPECT_TRUE(d.intact());
    Picture pic(960, 544);
    // The row number is added so that rows differ. A row advances i * 7 by 960 * 7, which is 64
    // modulo 256, so without it the pattern would repeat every four rows and sampling a wrong row
    // could go unnoticed.
    for (uint32_t i = 0; i < pic.pixels.size(); ++i)
        pic.pixels[i] = static_cast<uint8_t>(i * 7 + i / 960);
    DFR_FACE_LIST list{};
    ASSERT_EQ(VEZFR_Detect_Faces_v4(d.handle, d.workspace, &pic.image, &list), DFR_OK);
    ASSERT_EQ(list.count, 2u);
    const DFR_FACE& f = list.face[0];
    EXPECT_EQ(f.state, 0u);
    EXPECT_EQ(f.id, 0);
    EXPECT_FLOAT_EQ(f.x, 20.0f / 960);
    EXPECT_FLOAT_EQ(f.y, 40.0f / 544);
    EXPECT_FLOAT_EQ(f.w, 200.0f / 960);
    EXPECT_FLOAT_EQ(f.h, 200.0f / 544);
    EXPECT_FLOAT_EQ(f.confidence, 0.9f);
    EXPECT_FLOAT_EQ(list.face[1].x + list.face[1].w, 959.0f / 960) << "x2 is cut at column W - 1";

    // The network saw the picture halved by nearest sampling, in a record of the net's input.
    const auto& in = fake_engine::record().lastInput;
    ASSERT_EQ(in.size(), 480u * 272u);
    for (uint32_t y : {0u, 100u, 271u})
        for (uint32_t x : {0u, 3u, 479u})
            EXPECT_EQ(in[y * 480 + x], pic.pixels[(2 * y) * 960 + 2 * x]);
    const VZANN_PROC_INPUT& p = fake_engine::record().processes.back();
    EXPECT_EQ(p.inputCount, 1u);
    const uint32_t shape[4] = {1, 1, 272, 480};
    EXPECT_EQ(0, std::memcmp(p.inputs[0].blob.shape, shape, sizeof shape));
    EXPECT_EQ(p.inputs[0].blob.ndims, 4u);
    EXPECT_EQ(p.inputs[0].blob.strideDims[2], 272u);
    EXPECT_EQ(p.inputs[0].blob.strideDims[3], 480u);
    EXPECT_EQ(p.inputs[0].blob.dataType, 1u);
    EXPECT_EQ(p.inputs[0].format, 6u);
    EXPECT_EQ(p.inputs[0].roiEnable, 0u);
    // The marker that detectModel put into the network's configuration must arrive in the process
    // input.
    uint32_t tail = 0;
    std::memcpy(&tail, p.tail, 4);
    EXPECT_EQ(tail, 0x7A11u);
}

TEST_F(FaceDetect, RowsAreFilteredAndTheListHoldsAt64)
{
    std::vector<Row> rows;
    rows.push_back({-1, 0.9f, 0, 0, 40, 40, 0});   // negative label
    rows.push_back({0, 0.4f, 0, 0, 40, 40, 0});    // below the threshold
    rows.push_back({0, 0.9f, 0, 0, 40, 40, 1});    // not a picture of the call
    rows.push_back({0, 0.9f, 479, 0, 500, 40, 0}); // vanishes at the edge
    // Each x1 is the row's index, so a position tells which row was kept. Confidence rises with
    // the index, yet the expected faces are rows 0 to 63: a full list drops what comes later, not
    // what is weakest.
    for (int i = 0; i < 66; ++i)
        rows.push_back({2, 0.6f + 0.001f * i, float(i), 1, float(i) + 30, 31, 0});
    fake_engine::setNetwork(rowsNetwork(rows));
    Detector d(kRecognition, detectModel(modelkit::faceDetectConfig(false), 480, 272));
    ASSERT_EQ(d.build(param(480, 272)), DFR_OK);
    Picture pic(480, 272);
    DFR_FACE_LIST list{};
    ASSERT_EQ(VEZFR_Detect_Faces_v4(d.handle, d.workspace, &pic.image, &list), DFR_OK);
    ASSERT_EQ(list.count, 64u);
    EXPECT_EQ(list.face[0].id, 2);
    EXPECT_FLOAT_EQ(list.face[0].x, 0.0f);
    EXPECT_FLOAT_EQ(list.face[63].x, 63.0f / 480);
    EXPECT_EQ(fake_engine::record().processes.back().inputs[0].blob.data, pic.pixels.data())
        << "a net-sized grey picture is read as it is";
}

TEST_F(FaceDetect, SelectTypesAndTheEmptySingleFace)
{
    // Each rule has a clear winner. The areas are 1600, 10000 and 900, so the second is biggest;
    // its centre (150, 150) is also nearest to (240, 136); the third has the highest confidence,
    // 0.9. Type 3 selects nothing out and keeps all three in row order.
    const std::vector<Row> rows = {
        {0, 0.7f, 0, 0, 40, 40, 0}, {0, 0.6f, 100, 100, 200, 200, 0}, {0, 0.9f, 300, 10, 330, 40, 0}};
    const struct {
        uint32_t type;
        std::vector<float> xs;
    } cases[] = {{3, {0, 100, 300}}, {1, {100}}, {2, {300}}, {0, {100}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        fake_engine::reset();
        fake_engine::setNetwork(rowsNetwork(rows));
        DFR_DETECT_CONFIG config = modelkit::faceDetectConfig(false);
        config.selectType = c.type;
        Detector d(kRecognition, detectModel(config, 480, 272));
        ASSERT_EQ(d.build(param(480, 272)), DFR_OK);
        Picture pic(480, 272);
        DFR_FACE_LIST list{};
        ASSERT_EQ(VEZFR_Detect_Faces_v4(d.handle, d.workspace, &pic.image, &list), DFR_OK);
        ASSERT_EQ(list.count, c.xs.size());
        for (size_t i = 0; i < c.xs.size(); ++i)
            EXPECT_FLOAT_EQ(list.face[i].x, c.xs[i] / 480);
    }

    fake_engine::setNetwork(rowsNetwork({}));
    Detector d(kRecognition, detectModel(modelkit::faceDetectConfig(false), 480, 272));
    // Built for two pictures because the batch call further down uses the same workspace.
    ASSERT_EQ(d.build(param(480, 272, 2)), DFR_OK);
    Picture pic(480, 272);
    DFR_FACE face;
    // Filled with a pattern first, so the zeros and the id of -1 checked below must have been
    // written by the call.
    std::memset(&face, 0x5A, sizeof face);
    ASSERT_EQ(VEZFR_Detect_SingleFace_v4(d.handle, d.workspace, &pic.image, &face), DFR_OK);
    EXPECT_EQ(face.id, -1);
    EXPECT_EQ(face.x + face.y + face.w + face.h + face.confidence, 0.0f);
    DFR_FACE faces[2];
    const DFR_IMAGE two[2] = {pic.image, pic.image};
    // The last value of the row is the picture's index. With 1 there, the first picture has no
    // face and reports id -1, while the second gets the face.
    fake_engine::setNetwork(rowsNetwork({{0, 0.9f, 0, 0, 40, 40, 1}}));
    ASSERT_EQ(VEZFR_Detect_BatchSingleFaces_v4(d.handle, d.workspace, 2, two, faces), DFR_OK);
    EXPECT_EQ(faces[0].id, -1);
    EXPECT_EQ(faces[1].id, 0);
}

TEST_F(FaceDetect, SelectFaceChecksItsArguments)
{
    DFR_FACE_LIST list{};
    list.count = 2;
    list.face[0] = {0, 0, 0.1f, 0.1f, 0.2f, 0.2f, 0.5f, {}};
    list.face[1] = {0, 0, 0.4f, 0.4f, 0.3f, 0.3f, 0.9f, {}};
    const DFR_FACE* chosen = nullptr;
    EXPECT_EQ(VEZFR_Detect_SelectFace_v4(&list, 100, 100, 1, &chosen), DFR_OK);
    EXPECT_EQ(chosen, &list.face[1]);
    EXPECT_EQ(VEZFR_Detect_SelectFace_v4(&list, 100, 100, 3, &chosen), DFR_DET_ERR_RULE);
    EXPECT_EQ(VEZFR_Detect_SelectFace_v4(&list, 0, 100, 1, &chosen), DFR_DET_ERR_SIZE);
    EXPECT_EQ(VEZFR_Detect_SelectFace_v4(nullptr, 100, 100, 1, &chosen), DFR_ERR_NULL);
    // Face 1 would also win by size, but the check covers the whole list before anything is
    // selected.
    list.face[1].w = std::nextafter(1.0f, 2.0f) - 0.4f; // x + w one float step above 1
    EXPECT_EQ(VEZFR_Detect_SelectFace_v4(&list, 100, 100, 1, &chosen), DFR_DET_ERR_FACE);
    DFR_FACE_LIST empty{};
    // An empty list passes the argument checks, since there is no face to test; the code comes
    // from the selector itself.
    EXPECT_EQ(VEZFR_Detect_SelectFace_v4(&empty, 100, 100, 0, &chosen), DFR_DET_ERR_EMPTY);
}

TEST_F(FaceDetect, SuppressionKeepsTheStrongerOfTwoOverlappingFaces)
{
    DFR_FACE_LIST in{};
    in.count = 2;
    in.face[0] = {0, 0, 0.0f, 0.0f, 0.3f, 0.3f, 0.9f, {}};
    in.face[1] = {0, 0, 0.1f, 0.0f, 0.3f, 0.3f, 0.8f, {}}; // overlap 0.5
    // The thresholds lie on both sides of the overlap of 0.5: at 0.4 the second face goes, at 0.6
    // both stay. Exactly 0.5 is avoided because float rounding would decide it. The input is
    // already in falling confidence, as the suppression needs.
    for (const auto& [threshold, kept] : {std::pair{0.4f, 1u}, std::pair{0.6f, 2u}}) {
        DFR_FACE_LIST out{};
        ASSERT_EQ(DFR_Detect_NMS(&in, &out, threshold), DFR_OK);
        EXPECT_EQ(out.count, kept) << threshold;
        EXPECT_FLOAT_EQ(out.face[0].confidence, 0.9f);
    }
}

TEST_F(FaceDetect, ConfigurationKeysChangeOnlyWhatPassesTheCheck)
{
    Detector d(kRecognition, detectModel(modelkit::faceDetectConfig(false), 480, 272));
    ASSERT_EQ(d.build(param(480, 272)), DFR_OK);
    // The bad region differs only in its width of 0.
    const float region[4] = {0.1f, 0.2f, 0.5f, 0.5f}, bad[4] = {0.1f, 0.2f, 0.0f, 0.5f};
    ASSERT_EQ(VEZFR_Detect_SetConfig_v4(d.handle, d.workspace, FR_SET_ROI_RECT, region, 16), DFR_OK);
    EXPECT_EQ(VEZFR_Detect_SetConfig_v4(d.handle, d.workspace, FR_SET_ROI_RECT, bad, 16), DFR_DET_ERR_KEY);
    float now[4] = {};
    // Read back after the refused call: the region must still be the one accepted before it.
    ASSERT_EQ(VEZFR_Detect_GetConfig_v4(d.handle, d.workspace, FR_SET_ROI_RECT, now, 16), DFR_OK);
    EXPECT_EQ(0, std::memcmp(now, region, sizeof now));
    const float one = 1.0f;
    // The same valid region is refused when its length is given as 4 bytes instead of 16, so the
    // length is checked along with the value.
    EXPECT_EQ(VEZFR_Detect_SetConfig_v4(d.handle, d.workspace, FR_SET_ROI_RECT, region, 4), DFR_DET_ERR_KEY);
    EXPECT_EQ(VEZFR_Detect_SetConfig_v4(d.handle, d.workspace, 9, &one, 4), DFR_DET_ERR_KEY);
    EXPECT_EQ(VEZFR_Detect_SetConfig_v4(d.handle, nullptr, FR_SET_SCALE, &one, 4), DFR_ERR_NULL);
    const uint32_t select = 1;
    EXPECT_EQ(VEZFR_Detect_SetConfig_v4(d.handle, d.workspace, FR_SET_SELECT_TYPE, &select, 4), DFR_OK);
    const float half = 0.5f;
    EXPECT_EQ(VEZFR_Detect_SetConfig_v4(d.handle, d.workspace, FR_SET_RESERVED20, &half, 4), DFR_OK);

    Detector c(kCapture, detectModel(modelkit::faceDetectConfig(true), 960, 544));
    ASSERT_EQ(c.build(param(960, 544)), DFR_OK);
    EXPECT_EQ(VEZFD_Detect_SetConfig_v4(c.handle, c.workspace, FR_SET_SCALE, &half, 4), DFR_OK);
    // The value 1 goes through as a select type on the recognition build above, while the capture
    // build turns these keys down.
    for (uint32_t key : {6u, 7u, 8u})
        EXPECT_EQ(VEZFD_Detect_SetConfig_v4(c.handle, c.workspace, key, &select, 4), DFR_DET_ERR_KEY) << key;
}

TEST_F(FaceDetect, HandleRefusesAConfigurationThatFailsTheCheck)
{
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(DFR_DETECT_CONFIG&);
    };
    // Each case spoils the configuration in one respect, so the refusal can be put down to that
    // field. The NaN case needs its own entry because comparisons with NaN are false, and a range
    // check written as two rejections would let it through.
    const Case cases[] = {
        {"build tag", [](DFR_DETECT_CONFIG& c) { c.buildTag = 0; }},
        {"threshold", [](DFR_DETECT_CONFIG& c) { c.minThreshold = 1.5f; }},
        {"size mode", [](DFR_DETECT_CONFIG& c) { c.sizeMode = 3; }},
        {"eye bounds", [](DFR_DETECT_CONFIG& c) { c.minEyeDistance = c.maxEyeDistance; }},
        {"eye ratio", [](DFR_DETECT_CONFIG& c) { c.eyeRatio = 2.0f; }},
        {"region past the edge", [](DFR_DETECT_CONFIG& c) { c.roi[0] = 0.5f, c.roi[2] = 0.5001f; }},
        {"scale", [](DFR_DETECT_CONFIG& c) { c.scale = 0.0f; }},
        {"select type", [](DFR_DETECT_CONFIG& c) { c.selectType = 4; }},
        {"pyramid ratio", [](DFR_DETECT_CONFIG& c) { c.pyramidRatio = 1.0f; }},
        {"nms", [](DFR_DETECT_CONFIG& c) { c.nmsThreshold = 0.0f; }},
        {"NaN threshold", [](DFR_DETECT_CONFIG& c) { c.minThreshold = std::nanf(""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_engine::reset();
        DFR_DETECT_CONFIG config = modelkit::faceDetectConfig(false);
        c.change(config);
        Detector d(kRecognition, detectModel(config, 480, 272));
        EXPECT_EQ(d.buildHandle(param(480, 272)), DFR_DET_ERR_CONFIG);
        // A refused configuration must not leave a model loaded in the engine.
        EXPECT_TRUE(fake_engine::record().liveModels.empty());
    }
    DFR_DETECT_CONFIG edge = modelkit::faceDetectConfig(false);
    edge.roi[0] = 0.5f;
    // 0.5 + 0.5 + 2^-21 lies past the edge by half the tolerance, and floats hold these values
    // exactly, so rounding plays no part. The refused region above, 0.5 + 0.5001, is over by
    // 0.0001, about a hundred times the tolerance.
    edge.roi[2] = 0.5f + 1.0f / (1 << 21);
    Detector d(kRecognition, detectModel(edge, 480, 272));
    EXPECT_EQ(d.buildHandle(param(480, 272)), DFR_OK) << "a region may pass the edge by 2^-20";
}

TEST_F(FaceDetect, LifeCycleRefusals)
{
    const auto config = modelkit::faceDetectConfig(false);
    // The model and the parameters are varied separately, and build returns the first refusal from
    // any step. For the batch size, 256 is accepted while 3 and 512 are not; the pitch case has
    // 960 against a width of 480.
    const struct {
        const char* what;
        std::vector<uint8_t> model;
        DFR_PROC_PARAM p;
        uint32_t rc;
    } cases[] = {
        {"batch 3", detectModel(config, 480, 272), param(480, 272, 3), DFR_DET_ERR_PARAM},
        {"batch 512", detectModel(config, 480, 272), param(480, 272, 512), DFR_DET_ERR_PARAM},
        {"batch 256", detectModel(config, 480, 272), param(480, 272, 256), DFR_OK},
        {"work mode 4", detectModel(config, 480, 272), param(480, 272, 1, 4), DFR_DET_ERR_PARAM},
        {"width 31", detectModel(config, 480, 272), param(31, 272), DFR_DET_ERR_PARAM},
        {"pitch", detectModel(config, 480, 272), {1, 1, 960, 480, 272, 0, 0, 0}, DFR_DET_ERR_PARAM},
        {"private 99", detectModel(config, 480, 272, "YOLO", 1, 99), param(480, 272), DFR_ERR_MODEL},
        {"no network", detectModel(config, 480, 272, "YOLO", 0), param(480, 272), DFR_DET_ERR_NO_NET},
        {"algorithm", detectModel(config, 480, 272, "CTF"), param(480, 272), DFR_ERR_MODEL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake_engine::reset();
        Detector d(kRecognition, c.model);
        EXPECT_EQ(d.build(c.p), c.rc);
        // Only refusals are checked for leftover models: after a successful build the detector is
        // still alive here and rightly holds its own.
        if (c.rc != DFR_OK) {
            EXPECT_TRUE(fake_engine::record().liveModels.empty());
        }
    }

    Detector d(kRecognition, detectModel(config, 480, 272));
    const DFR_PROC_PARAM p = param(480, 272);
    ASSERT_EQ(VEZFR_Detect_GetModelSize_v4(&d.model_, p, d.handleTab), DFR_OK);
    EXPECT_GE(d.handleTab[0].size, 30720u + 128);
    MEM_TAB noBase[5];
    // The sizes are valid but no memory was allocated, so only the missing bases can cause the
    // refusal. d.handle has to stay null, or the destructor would release a handle that was never
    // built.
    std::memcpy(noBase, d.handleTab, sizeof noBase);
    EXPECT_EQ(VEZFR_Detect_InitHandle_v4(&d.model_, p, noBase, &d.handle), DFR_ERR_NULL);
    EXPECT_EQ(VEZFR_Detect_GetModelSize_v4(nullptr, p, d.handleTab), DFR_ERR_NULL);
    EXPECT_EQ(VEZFR_Detect_Release_Handle_v4(nullptr), DFR_ERR_NULL);
    EXPECT_EQ(VEZFR_Detect_Release_Workspace_v4(nullptr), DFR_ERR_NULL);
}

// Engine instance memory just short of 4 GiB: the workspace's records would carry entry 0 past
// 32 bits; sizing says so instead of handing back a size that wrapped round.
TEST_F(FaceDetect, WorkspaceSizingRefusesAnEntryPast32Bits)
{
    // The first size is 300 bytes short of the largest 32-bit value, so little more than that
    // added to it would wrap round to a small number.
    fake_engine::setInstanceSizes(netBlob(), {UINT32_MAX - 300, 256});
    for (const Api* api : {&kRecognition, &kCapture}) {
        Detector d(*api, detectModel(modelkit::faceDetectConfig(api == &kCapture), 480, 272));
        const DFR_PROC_PARAM p = param(480, 272);
        // Only the handle is built; the oversized instance memory must not matter until the
        // workspace is sized.
        ASSERT_EQ(d.buildHandle(p), DFR_OK);
        EXPECT_EQ(api->getWorkSpaceSize(p, d.handle, d.workTab), DFR_ERR_MEMORY);
    }
}

TEST_F(FaceDetect, BatchPicturesMustShareOneSizeAndCaptureNeedsThePictureToFitTheNetwork)
{
    Detector d(kRecognition, detectModel(modelkit::faceDetectConfig(false), 480, 272));
    ASSERT_EQ(d.build(param(960, 544, 4)), DFR_OK);
    Picture a(960, 544), b(960, 540);
    // Three pictures fit the batch of 4, so the count passes and the middle picture, 4 rows
    // shorter, is what gets refused.
    const DFR_IMAGE batch[3] = {a.image, b.image, a.image};
    DFR_FACE_LIST lists[3];
    EXPECT_EQ(VEZFR_Detect_BatchFaces_v4(d.handle, d.workspace, 3, batch, lists), DFR_DET_ERR_IMAGE);
    // The array holds only three pictures, so the count must be refused before any picture is
    // read.
    EXPECT_EQ(VEZFR_Detect_BatchFaces_v4(d.handle, d.workspace, 5, batch, lists), DFR_DET_ERR_COUNT);
    EXPECT_EQ(VEZFR_Detect_BatchFaces_v4(d.handle, d.workspace, 0, batch, lists), DFR_DET_ERR_COUNT);
    DFR_IMAGE odd = a.image;
    // One byte less than 960 * 544 no longer covers the plane.
    odd.size -= 1;
    EXPECT_EQ(VEZFR_Detect_Faces_v4(d.handle, d.workspace, &odd, lists), DFR_DET_ERR_IMAGE);

    Detector c(kCapture, detectModel(modelkit::faceDetectConfig(true), 960, 544));
    ASSERT_EQ(c.build(param(960, 544)), DFR_OK);
    // The recognition build above takes a picture twice its network input, but here a picture
    // larger than the 960 x 544 network is refused rather than scaled down.
    Picture big(1920, 1080);
    EXPECT_EQ(VEZFD_Detect_Faces_v4(c.handle, c.workspace, &big.image, lists), DFR_DET_ERR_SIZE);
}

TEST_F(FaceDetect, MultiScaleModeRunsThePyramidForSinglePicturesOnly)
{
    DFR_DETECT_CONFIG config = modelkit::faceDetectConfig(false);
    // These face sizes spread the search over several scales; the test asks for more than two
    // network runs on one picture.
    config.minNetFace = 40.0f;
    config.maxFace = 400.0f;
    int levels = 0;
    fake_engine::setNetwork([&levels](const fake_engine::Input& in) {
        ++levels;
        // The box covers half of the input's width and height at whatever size the level has, so
        // the levels' boxes map to nearly the same part of the picture and merge. Only the first
        // level scores 0.7, the others 0.6, so the surviving confidence shows that the strongest
        // box was kept.
        fake_engine::Output o{{1, 7, 1, 1},
                              {0, 0.6f + 0.1f * float(levels == 1), 0, 0, float(in.w) / 2, float(in.h) / 2, 0}};
        return std::vector<fake_engine::Output>{o};
    });
    Detector d(kRecognition, detectModel(config, 480, 272));
    ASSERT_EQ(d.build(param(480, 272, 1, 2)), DFR_OK);
    EXPECT_TRUE(d.intact());
    Picture pic(480, 272);
    DFR_FACE_LIST list{};
    ASSERT_EQ(VEZFR_Detect_Faces_v4(d.handle, d.workspace, &pic.image, &list), DFR_OK);
    EXPECT_GT(levels, 2);
    ASSERT_EQ(list.count, 1u) << "the levels' boxes of the same face merge";
    EXPECT_FLOAT_EQ(list.face[0].confidence, 0.7f);
    EXPECT_EQ(list.face[0].id, 0);
    DFR_FACE face{};
    // The counter restarts so that the first level of the next call scores 0.7 again.
    levels = 0;
    EXPECT_EQ(VEZFR_Detect_SingleFace_v4(d.handle, d.workspace, &pic.image, &face), DFR_OK);
    EXPECT_FLOAT_EQ(face.confidence, 0.7f);
    // Even a batch of one is refused in this mode: the entry point decides, not the number of
    // pictures.
    EXPECT_EQ(VEZFR_Detect_BatchFaces_v4(d.handle, d.workspace, 1, &pic.image, &list), DFR_ERR_NO_RUNNER);
    EXPECT_EQ(VEZFR_Detect_BatchSingleFaces_v4(d.handle, d.workspace, 1, &pic.image, &face), DFR_ERR_NO_RUNNER);
    EXPECT_TRUE(d.intact());
}

TEST_F(FaceDetect, AnOutputThatIsNotWholeFloatRowsIsANetworkError)
{
    using fake_engine::Output;
    // The outputs fail in different ways: too few values for a row, 12 floats that do not divide
    // into rows of 7, the right shape with the wrong data type, and no blob at all.
    const struct {
        const char* what;
        std::vector<Output> outputs;
    } outputs[] = {
        {"one row of 2 floats", {Output{{1, 2, 1, 1}, {0.0f, 0.9f}}}},
        {"rows of 7 in a blob of 6", {Output{{2, 6, 1, 1}, std::vector<float>(12, 0.0f)}}},
        {"bytes, not floats", {Output{{1, 7, 1, 1}, {0, 0.9f, 0, 0, 40, 40, 0}, VZANN_DT_U8}}},
        {"no output", {}},
    };
    DFR_DETECT_CONFIG multi = modelkit::faceDetectConfig(false);
    multi.minNetFace = 40.0f;
    multi.maxFace = 400.0f;
    // The same outputs go through the single-scale, pyramid and capture paths, so each has to
    // check the blob before reading rows from it.
    const struct {
        const char* what;
        const Api& api;
        DFR_DETECT_CONFIG config;
        uint32_t mode;
    } builds[] = {
        {"single-scale", kRecognition, modelkit::faceDetectConfig(false), 1},
        {"multi-scale", kRecognition, multi, 2},
        {"capture", kCapture, modelkit::faceDetectConfig(true), 1},
    };
    for (const auto& b : builds)
        for (const auto& o : outputs) {
            SCOPED_TRACE(std::string(b.what) + ": " + o.what);
            fake_engine::reset();
            // The outputs are captured by reference, which works because the table outlives the
            // detector that runs the network.
            fake_engine::setNetwork([&o](const fake_engine::Input&) { return o.outputs; });
            Detector d(b.api, detectModel(b.config, 480, 272));
            ASSERT_EQ(d.build(param(480, 272, 1, b.mode)), DFR_OK);
            Picture pic(480, 272);
            DFR_FACE_LIST list{};
            EXPECT_EQ(b.api.faces(d.handle, d.workspace, &pic.image, &list), DFR_DET_ERR_NET);
            EXPECT_EQ(list.count, 0u);
        }
}

TEST_F(FaceDetect, BatchSingleFacesRefusesMorePicturesThanTheWorkspaceTakes)
{
    Detector d(kRecognition, detectModel(modelkit::faceDetectConfig(false), 480, 272));
    ASSERT_EQ(d.build(param(480, 272, 2)), DFR_OK);
    Picture pic(480, 272);
    // There really are 257 pictures and 257 faces, so a count that got past the check would not
    // overrun the test's own arrays. The counts tried are none, one above the workspace's 2, and
    // one above the largest batch of 256.
    const std::vector<DFR_IMAGE> pictures(257, pic.image);
    std::vector<DFR_FACE> faces(257);
    for (const uint32_t count : {0u, 3u, 257u})
        EXPECT_EQ(VEZFR_Detect_BatchSingleFaces_v4(d.handle, d.workspace, count, pictures.data(), faces.data()),
                  DFR_DET_ERR_COUNT)
            << count;
    EXPECT_TRUE(d.intact());
}

TEST_F(FaceDetect, VersionTexts)
{
    for (const Api* api : {&kRecognition, &kCapture}) {
        const bool capture = api == &kCapture;
        Detector d(*api, detectModel(modelkit::faceDetectConfig(capture), 480, 272));
        // The version query needs only the handle, so no workspace is built.
        ASSERT_EQ(d.buildHandle(param(480, 272)), DFR_OK);
        DFR_VERSION v{};
        ASSERT_EQ(api->getVersion(d.handle, &v), DFR_OK);
        // This text comes from the model, where detectModel wrote it; the algorithm version below
        // is the same for both builds.
        EXPECT_STREQ(v.modelVersion, "kit-detect v7");
        EXPECT_STREQ(v.algVersion, "DFRv5.0.1build20200710");
        EXPECT_STREQ(v.cnnVersion, "CNNv4.8.0build20211230");
        EXPECT_EQ(v.packedVersion, 0x140128EAu);
        EXPECT_EQ(api->getVersion(nullptr, &v), DFR_ERR_NULL);
    }
}

} // namespace
