// The liveness library over the scripted engine: sizes, the refusals of a handle build, the
// input checks of each mode, the runner's scores and fusion, and outputs too short to hold a
// score.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "face_kit.h"
#include "face_liveness.h"
#include "fake_engine.h"
#include "guarded_memory.h"

namespace {

// Values that pass `checkParam`: the range within 0 to 1 and the eight coordinates above 0. The
// refusal tests start from here and spoil one field, so the code they get can only come from that
// field.
DFR_LIVENESS_PARAM goodParam()
{
    DFR_LIVENESS_PARAM p{};
    p.range[0] = 0.2f;
    p.range[1] = 1.0f;
    p.colourEye[0] = p.greyEye[0] = p.colourMouth[0] = p.greyMouth[0] = 16.0f;
    p.colourEye[1] = p.greyEye[1] = 10.0f;
    p.colourMouth[1] = p.greyMouth[1] = 24.0f;
    return p;
}

// The scripted engine tells the nets apart by their model bytes. The two fills must differ, or
// both nets would get the same script.
const std::vector<uint8_t> kColourBlob(128, 0xC0), kGreyBlob(128, 0x6E);

// The defaults describe a model that builds and runs; a test changes just the member it is about.
struct ModelSpec {
    std::string algorithm = "Cascade";
    uint32_t nets = 2;
    // 112 is accepted and 111 is refused as too short for the parameters.
    uint32_t privateBytes = 112;
    DFR_LIVENESS_PARAM param = goodParam();
    uint32_t colourPictures = 1; // n of net 0's input
    uint32_t colourHeight = 32;  // h of net 0's input
};

// Turns a spec into model bytes. It does not check the spec, since several tests want a model that
// the library refuses.
std::vector<uint8_t> livenessModel(const ModelSpec& m)
{
    modelkit::FaceSection s;
    s.name = s.module = "Liveness";
    s.version = "kit-liveness v2";
    s.algorithm = m.algorithm;
    for (uint32_t i = 0; i < m.nets; ++i) {
        // Net 0 takes three channels and later nets one, matching the runner's use of net 0 for
        // colour and net 1 for grey.
        const uint32_t c = i == 0 ? 3 : 1;
        s.nets.push_back({i == 0 ? kColourBlob : kGreyBlob, modelkit::faceNetConfig(c, 32, 32), 0, 0});
    }
    // Without nets there is no entry 0 to change.
    if (m.nets > 0) {
        s.nets[0].config.shape[0][0] = m.colourPictures;
        s.nets[0].config.shape[0][2] = m.colourHeight;
    }
    // Resized twice on purpose: first to the full record so the copy fits, then to the requested
    // length, which cuts the tail off for the 111-byte case.
    s.privateBlock.resize(sizeof m.param);
    std::memcpy(s.privateBlock.data(), &m.param, sizeof m.param);
    s.privateBlock.resize(m.privateBytes);
    return modelkit::buildFaceModel({s}).bytes;
}

DFR_PROC_PARAM param(uint32_t mode = 0)
{
    return DFR_PROC_PARAM{mode, 1, 640, 640, 480, 0, 0, 0};
}

// Makes a network that ignores the picture and answers with fixed values, in shape n x count x 1 x
// 1. Two values give the runner a score in the second; a single value leaves it without one. The
// values are captured by copy because the network is called long after this returns.
fake_engine::Network scoreNetwork(std::vector<float> values)
{
    return [values](const fake_engine::Input& in) {
        return std::vector<fake_engine::Output>{{{in.n, static_cast<uint32_t>(values.size()), 1, 1}, values}};
    };
}

// Holds the model bytes, tables and memory of one library instance. Unlike a fixture that builds
// at once, it leaves the calls to the test, so a refusal can be examined at the stage where it
// happens.
class Liveness {
public:
    explicit Liveness(std::vector<uint8_t> model) : bytes_(std::move(model))
    {
        // Assigned in the body, not the initialiser list: `bytes_` is declared after `model_` and
        // is not constructed until later, so its address would not be valid there.
        model_ = {static_cast<uint32_t>(bytes_.size()), bytes_.data()};
    }
    ~Liveness()
    {
        // Released before the handle it was built from. Both releases happen while `memory_` still
        // exists, since members are destroyed after this body.
        if (workspace != nullptr) {
            EXPECT_EQ(VEZFR_Liveness_Release_Workspace_v4(workspace), DFR_OK);
        }
        if (handle != nullptr) {
            EXPECT_EQ(VEZFR_Liveness_Release_Handle_v4(handle), DFR_OK);
        }
    }
    // Stops after the handle, for tests of refused builds. A refusal by the sizing call returns
    // before memory is allocated.
    uint32_t buildHandle(const DFR_PROC_PARAM& p)
    {
        if (const uint32_t rc = VEZFR_Liveness_GetModelSize_v4(&model_, p, handleTab); rc != DFR_OK)
            return rc;
        memory_.allocate(handleTab, 5);
        return VEZFR_Liveness_InitHandle_v4(&model_, p, handleTab, &handle);
    }
    // The workspace can be sized only with a finished handle, because the sizes come from the
    // module the handle holds. The first failing code is returned.
    uint32_t build(const DFR_PROC_PARAM& p = param())
    {
        if (const uint32_t rc = buildHandle(p); rc != DFR_OK)
            return rc;
        if (const uint32_t rc = VEZFR_Liveness_GetWorkSpaceSize_v4(p, handle, workTab); rc != DFR_OK)
            return rc;
        memory_.allocate(workTab, 5);
        return VEZFR_Liveness_InitWorkSpace_v4(p, handle, workTab, &workspace);
    }
    bool intact() const { return memory_.intact(); }

    MEM_TAB handleTab[5] = {}, workTab[5] = {};
    void* handle = nullptr;
    void* workspace = nullptr;
    DFR_MODEL model_{};

private:
    std::vector<uint8_t> bytes_;
    objectfind_test::GuardedMemory memory_;
};

// One face in a colour and a grey 640 x 480 picture.
struct Input {
    // These vectors own the pixels that `in` points to. A copied `Input` would still point at the
    // vectors of the original, so each test makes its own in place.
    std::vector<uint8_t> colour, grey;
    DFR_LIVENESS_INPUT in{};
    Input() : colour(640 * 480 * 4, 90), grey(640 * 480 * 4, 160)
    {
        for (int k = 0; k < 2; ++k) {
            DFR_IMAGE& image = in.image[k];
            image.format = DFR_IMAGE_FORMAT_PLANES4;
            image.width = image.pitch = 640;
            image.height = 480;
            image.size = 640 * 480 * 4;
            uint8_t* base = (k == 0 ? colour : grey).data();
            // Plane p starts 307,200 x p bytes into the picture, so the four planes fill the
            // 1,228,800 bytes exactly.
            for (int p = 0; p < 4; ++p)
                image.plane[p] = base + p * 640 * 480;
            DFR_LANDMARK& l = in.landmark[k];
            l.count = 5;
            const float points[5][2] = {{0.45f, 0.4f}, {0.55f, 0.4f}, {0.5f, 0.5f}, {0.46f, 0.6f}, {0.54f, 0.6f}};
            std::memcpy(l.point, points, sizeof points);
            l.score = 0.7f;
        }
    }
};

class FaceLiveness : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_engine::reset();
        // The first value differs from the second in both networks, so reading the wrong index
        // would give 0.8 or 0.1 instead of 0.2 or 0.9.
        fake_engine::setNetwork(kColourBlob, scoreNetwork({0.8f, 0.2f}));
        fake_engine::setNetwork(kGreyBlob, scoreNetwork({0.1f, 0.9f}));
    }
    void TearDown() override { fake_engine::reset(); }
};

// Checks the score of each mode and also how many engine runs it took: one for a single net, two
// for the fusion. A mode that ran an unneeded net would give the right score but fail on the
// count.
TEST_F(FaceLiveness, ModesScoreTheirNetsAndFuse)
{
    Liveness l(livenessModel({}));
    ASSERT_EQ(l.build(), DFR_OK);
    EXPECT_TRUE(l.intact());
    Input input;
    const struct {
        uint32_t mode;
        float score;
        int runs;
    } cases[] = {{0, 0.2f, 1}, {1, 0.9f, 1}, {2, 0.6f * 0.9f + 0.4f * 0.2f, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // The record counts runs since the last reset, so the difference belongs to this case
        // alone.
        const int before = fake_engine::record().process;
        DFR_LIVENESS_RESULT r{};
        ASSERT_EQ(VEZFR_Liveness_Detect_v4(l.handle, l.workspace, &input.in, c.mode, &r), DFR_OK);
        EXPECT_EQ(r.status, DFR_OK);
        EXPECT_FLOAT_EQ(r.score, c.score);
        EXPECT_EQ(fake_engine::record().process - before, c.runs);
    }
    EXPECT_NEAR(0.6f * 0.9f + 0.4f * 0.2f, 0.62f, 1e-6f);
    // The grey net's input: the normalised face, shape from the configuration, dims left 0.
    const VZANN_PROC_INPUT& p = fake_engine::record().processes.back();
    // The last run belongs to the grey net, because the fused mode comes last in the table and the
    // runner scores colour before grey.
    const uint32_t shape[4] = {1, 1, 32, 32};
    EXPECT_EQ(0, std::memcmp(p.inputs[0].blob.shape, shape, sizeof shape));
    EXPECT_EQ(p.inputs[0].blob.strideDims[2], 0u);
    EXPECT_EQ(p.inputs[0].blob.strideDims[3], 0u);
    EXPECT_EQ(p.inputs[0].format, 6u);
    // The picture is 160 throughout, so a single border pixel of 0 within the 32 x 32 face would
    // break the equality.
    EXPECT_EQ(fake_engine::record().lastInput, std::vector<uint8_t>(32 * 32, 160)) << "zero border stays outside";
}

// Pins the sizes a caller is told to allocate. A changed record or alignment shows up here as a
// changed sum, even if the library still works.
TEST_F(FaceLiveness, LifeCycleSizesVersionAndConfig)
{
    Liveness l(livenessModel({}));
    ASSERT_EQ(VEZFR_Liveness_GetModelSize_v4(&l.model_, param(), l.handleTab), DFR_OK);
    // 8,064 is the record size asserted in the library.
    EXPECT_EQ(l.handleTab[0].size, 30720u + 8064u + 128u);
    ASSERT_EQ(l.build(), DFR_OK);
    // Two instances in entry 0 with the records; one shared work area and the colour input in entry 1.
    EXPECT_EQ(l.workTab[0].size, 2 * 512u + 256u + 128u);
    // 3,072 is the colour input, 3 x 32 x 32; the grey net's 1,024 bytes add nothing because it
    // shares that buffer.
    EXPECT_EQ(l.workTab[1].size, 256u + 3072u + 128u);
    DFR_VERSION v{};
    ASSERT_EQ(VEZFR_Liveness_GetVersion(l.handle, &v), DFR_OK);
    EXPECT_STREQ(v.algVersion, "DFRv5.0.1build20200710");
    EXPECT_EQ(v.packedVersion, 0x140128EAu);
    EXPECT_STREQ(v.modelVersion, "kit-liveness v2");
    // These calls accept null pointers and an arbitrary number, whereas the version and release
    // calls below refuse null.
    EXPECT_EQ(VEZFR_Liveness_SetConfig_v4(nullptr, nullptr, 7, nullptr, 0), DFR_OK);
    EXPECT_EQ(VEZFR_Liveness_GetConfig_v4(nullptr, nullptr, 7, nullptr, 0), DFR_OK);
    EXPECT_EQ(VEZFR_Liveness_GetInfo_v4(nullptr, nullptr, nullptr), DFR_OK);
    EXPECT_EQ(VEZFR_Liveness_GetVersion(nullptr, &v), DFR_ERR_NULL);
    EXPECT_EQ(VEZFR_Liveness_Release_Handle_v4(nullptr), DFR_ERR_NULL);
    EXPECT_EQ(VEZFR_Liveness_Release_Workspace_v4(nullptr), DFR_ERR_NULL);
}

TEST_F(FaceLiveness, HandleBuildRefusals)
{
    // Starts from the good spec and applies one change, so each row names just what is wrong with
    // its model.
    auto with = [](auto change) {
        ModelSpec m;
        change(m);
        return m;
    };
    const struct {
        const char* what;
        ModelSpec spec;
        uint32_t workMode, rc;
        // Shows how far the build got. 2 means the refusal came after both models had been made, 0
        // that it came before the first.
        int modelsMade;
    } cases[] = {
        {"not Cascade", with([](ModelSpec& m) { m.algorithm = "Single"; }), 0, DFR_ERR_MODE, 2},
        {"work mode 1", ModelSpec{}, 1, DFR_ERR_MODE_MODEL, 0},
        {"private 111 bytes", with([](ModelSpec& m) { m.privateBytes = 111; }), 0, DFR_ERR_MODEL, 2},
        {"word 0 above 1", with([](ModelSpec& m) { m.param.range[0] = 1.5f; }), 0, DFR_LIV_ERR_PARAM, 2},
        {"mouth x 0", with([](ModelSpec& m) { m.param.greyMouth[0] = 0.0f; }), 0, DFR_LIV_ERR_PARAM, 2},
        {"no nets", with([](ModelSpec& m) { m.nets = 0; }), 0, DFR_LIV_ERR_NETS, 0},
        // Each call would stretch the face into 492576 x 32 pixels, for seconds.
        {"net input beyond the device", with([](ModelSpec& m) { m.colourHeight = 492576; }), 0, DFR_ERR_MODEL, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The reset clears the creation count, so the expectation below holds for this row only.
        fake_engine::reset();
        Liveness l(livenessModel(c.spec));
        EXPECT_EQ(l.buildHandle(param(c.workMode)), c.rc);
        EXPECT_EQ(fake_engine::record().createModel, c.modelsMade);
        // Dropped so that the destructor does not release a handle whose build was refused.
        l.handle = nullptr;
    }
    Liveness l(livenessModel({}));
    MEM_TAB tab[5] = {};
    void* out = nullptr;
    // The pointer is valid and the size 0, which is reported as a bad model and not as a null
    // argument.
    const DFR_MODEL empty{0, l.model_.data};
    EXPECT_EQ(VEZFR_Liveness_GetModelSize_v4(&empty, param(), tab), DFR_ERR_MODEL);
    EXPECT_EQ(VEZFR_Liveness_GetModelSize_v4(nullptr, param(), tab), DFR_ERR_NULL);
    EXPECT_EQ(VEZFR_Liveness_InitHandle_v4(&l.model_, param(1), tab, &out), DFR_ERR_MEMORY) << "entry 0 first";
    // With a size but no base the same table moves on to the next check and gets `DFR_ERR_NULL`.
    tab[0].size = 65536;
    EXPECT_EQ(VEZFR_Liveness_InitHandle_v4(&l.model_, param(), tab, &out), DFR_ERR_NULL);
    // Tables sized for work mode 0 do not make mode 1 buildable.
    std::vector<uint8_t> region(65536);
    // Size and base are now set, so the call gets as far as the work mode.
    tab[0].base = region.data();
    EXPECT_EQ(VEZFR_Liveness_InitHandle_v4(&l.model_, param(1), tab, &out), DFR_ERR_MODE_MODEL);
    // The refusal returns before the build starts, so the caller's pointer is untouched.
    EXPECT_EQ(out, nullptr);
}

// Each row damages one part of a good input and names the code expected. Rows with `DFR_OK` matter
// as much as the refusals: they show that a mode leaves the other mode's picture and landmark
// unread. Rows with two faults fix the order of the checks.
TEST_F(FaceLiveness, InputChecksOfEachMode)
{
    Liveness l(livenessModel({}));
    ASSERT_EQ(l.build(), DFR_OK);
    const struct {
        const char* what;
        uint32_t mode;
        void (*change)(DFR_LIVENESS_INPUT&);
        uint32_t rc;
    } cases[] = {
        {"mode 3 before any check", 3, [](DFR_LIVENESS_INPUT& in) { in.image[0].width = 0; }, DFR_LIV_ERR_MODE},
        {"grey mode ignores the colour picture", 1, [](DFR_LIVENESS_INPUT& in) { in.image[0].width = 0; }, DFR_OK},
        {"colour mode ignores the grey picture", 0, [](DFR_LIVENESS_INPUT& in) { in.landmark[1].count = 0; }, DFR_OK},
        {"grey picture needs only plane 3", 1,
         [](DFR_LIVENESS_INPUT& in) { in.image[1].plane[0] = in.image[1].plane[1] = in.image[1].plane[2] = nullptr; },
         DFR_OK},
        {"colour plane 1", 0, [](DFR_LIVENESS_INPUT& in) { in.image[0].plane[1] = nullptr; }, DFR_LIV_ERR_IMAGE},
        {"grey plane 3", 2, [](DFR_LIVENESS_INPUT& in) { in.image[1].plane[3] = nullptr; }, DFR_LIV_ERR_IMAGE},
        {"colour size", 2, [](DFR_LIVENESS_INPUT& in) { in.image[0].size = 4; }, DFR_LIV_ERR_IMAGE},
        {"all key x 0", 0,
         [](DFR_LIVENESS_INPUT& in) {
             // 0 is a valid coordinate by itself, so this reaches the test for a column that is 0
             // throughout, not the range test.
             for (int k = 0; k < 5; ++k)
                 in.landmark[0].point[k][0] = 0;
         },
         DFR_LIV_ERR_LANDMARK},
        {"all key y 0", 1,
         [](DFR_LIVENESS_INPUT& in) {
             // The same for y, on the grey landmark, so both halves of that test are covered.
             for (int k = 0; k < 5; ++k)
                 in.landmark[1].point[k][1] = 0;
         },
         DFR_LIV_ERR_LANDMARK},
        {"no points", 2, [](DFR_LIVENESS_INPUT& in) { in.landmark[1].count = 0; }, DFR_LIV_ERR_LANDMARK},
        {"score 1.1", 0, [](DFR_LIVENESS_INPUT& in) { in.landmark[0].score = 1.1f; }, DFR_LIV_ERR_LANDMARK},
        {"picture before landmark", 0, [](DFR_LIVENESS_INPUT& in) { in.image[0].pitch = 1, in.landmark[0].count = 0; },
         DFR_LIV_ERR_IMAGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new input per row, since the change writes into it. The handle and workspace are
        // shared, so a refused call must not spoil the next one.
        Input input;
        c.change(input.in);
        // 77 serves as a mark: if it survives, the runner was not entered, because the runner
        // overwrites the result as its first step.
        DFR_LIVENESS_RESULT r{77, 0.5f};
        EXPECT_EQ(VEZFR_Liveness_Detect_v4(l.handle, l.workspace, &input.in, c.mode, &r), c.rc);
        if (c.rc != DFR_OK) {
            EXPECT_EQ(r.status, 77u) << "refused before the runner: the result is not written";
        }
    }
    Input input;
    DFR_LIVENESS_RESULT r{};
    EXPECT_EQ(VEZFR_Liveness_Detect_v4(l.handle, l.workspace, nullptr, 0, &r), DFR_ERR_NULL);
}

// Calls the check function directly and needs no engine, hence no fixture. The face check is
// reached this way only, as the detect call passes no face.
TEST(LivenessCheck, FaceRectangleAndParameters)
{
    // The values after the first two are x, y, w, h and confidence. The second row has no area in
    // either direction, the third ends at 1.0001, the fourth has a negative confidence; the last
    // touches both edges and has confidence 3, which is allowed.
    const struct {
        DFR_FACE face;
        uint32_t rc;
    } faces[] = {
        {{0, 1, 0.1f, 0.1f, 0.0f, 0.5f, 0.0f, {}}, DFR_OK}, // one side above 0 is enough
        {{0, 1, 0.1f, 0.1f, 0.0f, 0.0f, 0.5f, {}}, DFR_LIV_ERR_FACE},
        {{0, 1, 0.6f, 0.1f, 0.4001f, 0.5f, 0.5f, {}}, DFR_LIV_ERR_FACE},
        {{0, 1, 0.6f, 0.1f, 0.4f, 0.5f, -0.1f, {}}, DFR_LIV_ERR_FACE},
        {{0, 1, 0.6f, 0.5f, 0.4f, 0.5f, 3.0f, {}}, DFR_OK},
    };
    for (const auto& f : faces)
        EXPECT_EQ(DFR_Liveness_Check_Input(nullptr, &f.face, nullptr, nullptr, 3), f.rc) << f.face.w;
    DFR_LIVENESS_PARAM p = goodParam();
    EXPECT_EQ(DFR_Liveness_Check_Input(nullptr, nullptr, nullptr, &p, 0), DFR_OK);
    // The second range value is spoiled here; the handle test spoils the first.
    p.range[1] = -0.5f;
    EXPECT_EQ(DFR_Liveness_Check_Input(nullptr, nullptr, nullptr, &p, 0), DFR_LIV_ERR_PARAM);
    // With nothing to check the answer is success.
    EXPECT_EQ(DFR_Liveness_Check_Input(nullptr, nullptr, nullptr, nullptr, 0), DFR_OK);
}

// The inputs are good and the models build, so these refusals come from the runner itself. In
// contrast to the input checks, the result is overwritten: the return code gives the cause, while
// the status says there is no score.
TEST_F(FaceLiveness, RunnerRefusalsKeepTheNoScoreResult)
{
    const struct {
        const char* what;
        ModelSpec spec;
        fake_engine::Network colour;
        uint32_t rc;
    } cases[] = {
        {"one value per face", ModelSpec{}, scoreNetwork({0.4f}), DFR_LIV_ERR_NO_SCORE},
        {"three nets",
         [] {
             ModelSpec m;
             // A third net passes the handle build, which does not compare the count with 2.
             m.nets = 3;
             return m;
         }(),
         scoreNetwork({0.4f, 0.6f}), DFR_LIV_ERR_NETS},
        {"two pictures per call",
         [] {
             ModelSpec m;
             // The net would take two faces per call while the runner prepares one, so `score`
             // stops before the engine is run.
             m.colourPictures = 2;
             return m;
         }(),
         scoreNetwork({0.4f, 0.6f}), DFR_ERR_MODEL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake_engine::reset();
        fake_engine::setNetwork(kColourBlob, c.colour);
        fake_engine::setNetwork(kGreyBlob, scoreNetwork({0.1f, 0.9f}));
        Liveness l(livenessModel(c.spec));
        ASSERT_EQ(l.build(), DFR_OK);
        Input input;
        // Filled with other values so that the expectations below prove the runner wrote the
        // result.
        DFR_LIVENESS_RESULT r{1, 0.5f};
        // Fused mode scores colour first, so the fault in the colour net ends the call although
        // the grey network is a good one.
        EXPECT_EQ(VEZFR_Liveness_Detect_v4(l.handle, l.workspace, &input.in, 2, &r), c.rc);
        EXPECT_EQ(r.status, DFR_LIV_ERR_NO_SCORE);
        EXPECT_EQ(r.score, 0.0f);
        EXPECT_TRUE(l.intact());
    }
    // An engine failure is passed on.
    fake_engine::reset();
    fake_engine::setNetwork(scoreNetwork({0.3f, 0.7f}));
    Liveness l(livenessModel({}));
    ASSERT_EQ(l.build(), DFR_OK);
    // Set after the build, so the failure falls on the detect call.
    fake_engine::setProcessResult(VZANN_ERR_NULL);
    Input input;
    DFR_LIVENESS_RESULT r{};
    // The engine's signed code comes back cast to unsigned, without translation to a liveness
    // code.
    EXPECT_EQ(VEZFR_Liveness_Detect_v4(l.handle, l.workspace, &input.in, 1, &r), static_cast<uint32_t>(VZANN_ERR_NULL));
}

} // namespace
