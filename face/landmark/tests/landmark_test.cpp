// The landmark library over the scripted engine: what a handle build refuses (networks per
// locator, the private record and its point limits, with the model in an exact-size block so
// that a read past it shows), the pure steps (face square, inverse, pose rule, key points, cue
// marks, group offsets), and the locators' handling of scripted network outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "face_kit.h"
#include "fake_engine.h"
#include "guarded_memory.h"
#include "landmark_internal.h"

namespace {

// Every test picture has this size. Rows have no padding, so the pitch is also 320 and one plane
// takes 320 x 240 = 76,800 bytes.
constexpr uint32_t kW = 320, kH = 240;

// One network as a test describes it, listed as channels, height, width, outputs. The defaults
// give a single-channel 112 x 112 network with one output. The tweak runs on the finished
// configuration, so it can put a bad value into a field that was already filled correctly.
struct NetSpec {
    uint32_t channels = 1, height = 112, width = 112, outputs = 1;
    std::function<void(DFR_NET_CONFIG&)> tweak = {};
};

// Fills network k's model data with 0x40 + k, so network 2 is 256 bytes of 0x42. The contents must
// differ between networks, because tests attach a script to one network by passing the same blob
// to setNetwork.
std::vector<uint8_t> blobOf(size_t k)
{
    return std::vector<uint8_t>(256, static_cast<uint8_t>(0x40 + k));
}

// A record that the handle build accepts for HS when P is 40. Groups 1 to 3 stay zero, so CTF and
// CTFP tests have to call groups() before using it.
DFR_LANDMARK_PRIVATE privateRecord(uint32_t P)
{
    DFR_LANDMARK_PRIVATE p{};
    p.enabled = 1;
    p.poseThreshold[0] = p.poseThreshold[1] = 0.5f;
    p.squareSide = 112;
    p.channels = 1;
    p.pointValues = P;
    p.groupValues[0] = 1; // one score per face ("HS")
    return p;
}

// The model file in a block of exactly its size: a read past it is a read past the block.
class ModelFile {
public:
    // Builds the whole model file in memory. A privateBytes below the record size cuts off the
    // record's tail, which is how the 435-byte case is made.
    ModelFile(const std::string& algorithm, const std::vector<NetSpec>& nets, const DFR_LANDMARK_PRIVATE& record,
              uint32_t privateBytes = sizeof(DFR_LANDMARK_PRIVATE))
    {
        modelkit::FaceSection s;
        s.name = s.module = DFR_LANDMARK_SECTION_KEY;
        s.version = "kit-landmark v3";
        s.algorithm = algorithm;
        for (size_t k = 0; k < nets.size(); ++k) {
            const NetSpec& n = nets[k];
            modelkit::FaceNet net{blobOf(k), modelkit::faceNetConfig(n.channels, n.height, n.width, n.outputs), 0, 0};
            // Runs after the configuration is complete, so the edit is the last write and nothing
            // restores the good value.
            if (n.tweak)
                n.tweak(net.config);
            s.nets.push_back(net);
        }
        // The full record is copied first and resized afterwards. The copy therefore reads exactly
        // the record, whatever length the test asks for.
        s.privateBlock.assign(reinterpret_cast<const uint8_t*>(&record),
                              reinterpret_cast<const uint8_t*>(&record) + sizeof record);
        s.privateBlock.resize(privateBytes);
        const std::vector<uint8_t> bytes = modelkit::buildFaceModel({s}).bytes;
        // The heap block keeps its address when a ModelFile is moved, so the pointer held in model
        // stays valid after Landmarks takes the object over. The local vector dies with the
        // constructor and could not serve.
        data_.reset(new uint8_t[bytes.size()]);
        std::memcpy(data_.get(), bytes.data(), bytes.size());
        model = {static_cast<uint32_t>(bytes.size()), data_.get()};
    }
    DFR_MODEL model{};

private:
    std::unique_ptr<uint8_t[]> data_;
};

// A handle and workspace in guarded caller memory.
class Landmarks {
public:
    explicit Landmarks(ModelFile file) : file_(std::move(file)) {}
    // Releases the workspace before the handle it was built from. The body runs before the members
    // are destroyed, so the guarded memory behind both still exists. The null checks cover tests
    // whose build was refused or stopped halfway.
    ~Landmarks()
    {
        if (workspace != nullptr)
            VEZFR_Landmark_Release_Workspace_v4(workspace);
        if (handle != nullptr)
            VEZFR_Landmark_Release_Handle_v4(handle);
    }
    // Asks for the sizes, provides the memory, then builds the handle. The first refusal is
    // returned, whether it comes from the size call or from the build, so a caller sees one code
    // and does not learn which call gave it. When the size call refuses, handle keeps its initial
    // null.
    uint32_t buildHandle(uint32_t batch = 4)
    {
        param = {0, batch, kW, kW, kH, 0, 0, 0};
        if (const uint32_t rc = VEZFR_Landmark_GetModelSize_v4(&file_.model, param, handleTab); rc != DFR_OK)
            return rc;
        memory_.allocate(handleTab, 5);
        return VEZFR_Landmark_InitHandle_v4(&file_.model, param, handleTab, &handle);
    }
    // Repeats the same size, allocate and build steps for the workspace. It needs a finished
    // handle, since both workspace calls take it, and the same param that the handle was built
    // with.
    uint32_t build(uint32_t batch = 4)
    {
        if (const uint32_t rc = buildHandle(batch); rc != DFR_OK)
            return rc;
        if (const uint32_t rc = VEZFR_Landmark_GetWorkSpaceSize_v4(param, handle, workTab); rc != DFR_OK)
            return rc;
        memory_.allocate(workTab, 5);
        return VEZFR_Landmark_InitWorkSpace_v4(param, handle, workTab, &workspace);
    }
    // Copies the faces into a list record and runs the public list call on the one test picture.
    // The copy does not look at the array's length, so callers must pass no more faces than
    // list.face holds; the tests here pass three at most.
    uint32_t locate(const std::vector<DFR_FACE>& faces, DFR_LANDMARK_LIST& out)
    {
        DFR_FACE_LIST list{};
        list.count = static_cast<uint32_t>(faces.size());
        std::copy(faces.begin(), faces.end(), list.face);
        return VEZFR_Landmark_Locate_v4(handle, workspace, &image(), &list, &out);
    }
    // Fills the picture record again on each call and returns a reference to it, so a test that
    // wants a bad picture edits a copy. All plane pointers share one buffer of value 90, while
    // size counts four planes, 307,200 bytes; pixels are reached through the pointers.
    const DFR_IMAGE& image()
    {
        image_.format = DFR_IMAGE_FORMAT_PLANES4;
        image_.width = image_.pitch = kW;
        image_.height = kH;
        image_.size = 4 * kW * kH;
        for (auto& p : image_.plane)
            p = pixels_.data();
        return image_;
    }
    bool intact() const { return memory_.intact(); }

    DFR_PROC_PARAM param{};
    MEM_TAB handleTab[5] = {}, workTab[5] = {};
    void* handle = nullptr;
    void* workspace = nullptr;

private:
    ModelFile file_;
    objectfind_test::GuardedMemory memory_;
    std::vector<uint8_t> pixels_ = std::vector<uint8_t>(size_t{kW} * kH, 90);
    DFR_IMAGE image_{};
};

// Coordinates are fractions of the picture, not pixels. The confidence of 0.5 passes the input
// check, so a test that expects a refusal over confidence must set its own.
DFR_FACE face(float x, float y, float w, float h, int32_t id = 0)
{
    DFR_FACE f{};
    f.id = id;
    f.x = x;
    f.y = y;
    f.w = w;
    f.h = h;
    f.confidence = 0.5f;
    return f;
}

// A scripted network answering one output per entry: n x perFace values of `value`.
fake_engine::Network constant(std::vector<uint32_t> perFace, float value = 0.0f)
{
    // Captures by value, because the script runs long after the arguments of constant() are gone.
    // The batch size comes from the input: constant({40}, 1.0f) run on two faces gives one output
    // of 80 ones.
    return [perFace, value](const fake_engine::Input& in) {
        std::vector<fake_engine::Output> outs;
        for (const uint32_t k : perFace)
            outs.push_back({{in.n, k, 1, 1}, std::vector<float>(size_t(in.n) * k, value)});
        return outs;
    };
}

// The fake engine's scripts and records are shared by the whole program. Resetting before and
// after each test keeps one test's scripts and process counts out of the next.
class Landmark : public ::testing::Test {
protected:
    void SetUp() override { fake_engine::reset(); }
    void TearDown() override { fake_engine::reset(); }
};

using PrivateEdit = std::function<void(DFR_LANDMARK_PRIVATE&)>;

// One row of the handle test. The edit is applied to privateRecord(40), and expected is the code
// that buildHandle() must return.
struct HandleCase {
    const char* name;
    const char* algorithm;
    std::vector<NetSpec> nets;
    PrivateEdit edit;
    uint32_t privateBytes;
    uint32_t expected;
};

// Writes all four words. Groups left out become 0, and the 1 that privateRecord() put in the first
// group is replaced.
void groups(DFR_LANDMARK_PRIVATE& p, uint32_t g0, uint32_t g1, uint32_t g2 = 0, uint32_t g3 = 0)
{
    p.groupValues[0] = g0;
    p.groupValues[1] = g1;
    p.groupValues[2] = g2;
    p.groupValues[3] = g3;
}

// The network lists below copy these specs. Within one source file such objects are initialised in
// order of definition, so the specs must stay above the lists.
const NetSpec kPlain{};
const NetSpec kTwoOut{1, 112, 112, 2};
const NetSpec kFourOut{1, 112, 112, 4};
const NetSpec kCue{2, 112, 112, 1};
// CTF takes three networks with 1, 4 and 1 outputs, the last one on a two-channel input. CTFP
// takes two networks with 2 and 4 outputs.
const std::vector<NetSpec> kCtfNets = {kPlain, kFourOut, kCue};
const std::vector<NetSpec> kCtfpNets = {kTwoOut, kFourOut};
constexpr uint32_t kFull = sizeof(DFR_LANDMARK_PRIVATE);

// Checks the limits of a handle build from both sides where it can. For HS, P 136 passes and 138
// does not, and a first group of 200 values passes where 201 does not: 200 values are the x and y
// of 100 points.
TEST_F(Landmark, HandleBuildRefusesWhatTheLocatorsCannotRun)
{
    const PrivateEdit none = [](DFR_LANDMARK_PRIVATE&) {};
    // The four CTF groups together must make up P: 4 x 10 = 40. The row 9, 11, 10, 10 also adds up
    // to 40, so what it tests is the odd sizes alone, which would split an x, y pair.
    const PrivateEdit ctfPrivate = [](DFR_LANDMARK_PRIVATE& p) { groups(p, 10, 10, 10, 10); };
    // For CTFP the groups are alternatives and do not add up to P: 40 values are 20 frontal
    // points, 34 values are 17 profile points, and P is 6. The comma runs both statements.
    const PrivateEdit ctfpPrivate = [](DFR_LANDMARK_PRIVATE& p) { p.pointValues = 6, groups(p, 40, 34); };
    // Makes an otherwise acceptable HS network with one field changed, so the refusal can only
    // come from that field.
    const auto net = [](std::function<void(DFR_NET_CONFIG&)> tweak) { return NetSpec{1, 112, 112, 1, tweak}; };
    const HandleCase cases[] = {
        {"HS", "HS", {kPlain}, none, kFull, DFR_OK},
        {"CTF", "CTF", kCtfNets, ctfPrivate, kFull, DFR_OK},
        {"CTFP", "CTFP", kCtfpNets, ctfpPrivate, kFull, DFR_OK},
        {"no network", "HS", {}, none, kFull, DFR_LMK_ERR_NO_NET},
        {"unknown algorithm", "YOLO", {kPlain}, none, kFull, DFR_ERR_MODEL},
        {"HS with two networks", "HS", {kPlain, kPlain}, none, kFull, DFR_LMK_ERR_HANDLE},
        {"CTF with two networks", "CTF", {kPlain, kFourOut}, ctfPrivate, kFull, DFR_LMK_ERR_HANDLE},
        {"CTFP with three networks", "CTFP", {kTwoOut, kFourOut, kPlain}, ctfpPrivate, kFull, DFR_LMK_ERR_HANDLE},
        {"CTF outputs 1, 4, 2", "CTF", {kPlain, kFourOut, {2, 112, 112, 2}}, ctfPrivate, kFull, DFR_LMK_ERR_NET},
        {"CTFP outputs 2, 3", "CTFP", {kTwoOut, {1, 112, 112, 3}}, ctfpPrivate, kFull, DFR_LMK_ERR_NET},
        {"CTF without a one- or two-channel network",
         "CTF",
         {{3, 112, 112, 1}, {3, 112, 112, 4}, {3, 112, 112, 1}},
         ctfPrivate,
         kFull,
         DFR_LMK_ERR_NET},
        {"CTF side not 112", "CTF", {{1, 96, 96, 1}, kFourOut, kCue}, ctfPrivate, kFull, DFR_LMK_ERR_NET},
        {"HS three channels of 64", "HS", {{3, 64, 64, 1}}, none, kFull, DFR_LMK_ERR_NET},
        {"layout 1", "HS", {net([](auto& c) { c.layout[0] = 1; })}, none, kFull, DFR_LMK_ERR_NET},
        {"data type 2", "HS", {net([](auto& c) { c.dataType[0] = 2; })}, none, kFull, DFR_LMK_ERR_NET},
        {"format 5", "HS", {net([](auto& c) { c.format[0] = 5; })}, none, kFull, DFR_LMK_ERR_NET},
        {"three dimensions", "HS", {net([](auto& c) { c.ndims[0] = 3; })}, none, kFull, DFR_LMK_ERR_NET},
        {"two inputs", "HS", {net([](auto& c) { c.inputCount = 2, c.ndims[1] = 4; })}, none, kFull, DFR_LMK_ERR_NET},
        // The cue plane copies h2 x w2 bytes of the S1 x S1 aligned square.
        {"CTF cue larger than the aligned square",
         "CTF",
         {kPlain, {1, 100, 112, 4}, {2, 112, 112, 1}},
         ctfPrivate,
         kFull,
         DFR_LMK_ERR_NET},
        {"private block of 435 bytes", "HS", {kPlain}, none, kFull - 1, DFR_LMK_ERR_PRIVATE},
        {"word 0 zero", "HS", {kPlain}, [](auto& p) { p.enabled = 0; }, kFull, DFR_LMK_ERR_PRIVATE},
        {"threshold 1.5", "HS", {kPlain}, [](auto& p) { p.poseThreshold[1] = 1.5f; }, kFull, DFR_LMK_ERR_PRIVATE},
        {"threshold NaN", "HS", {kPlain}, [](auto& p) { p.poseThreshold[0] = NAN; }, kFull, DFR_LMK_ERR_PRIVATE},
        {"S zero", "HS", {kPlain}, [](auto& p) { p.squareSide = 0; }, kFull, DFR_LMK_ERR_PRIVATE},
        {"S above the largest picture",
         "HS",
         {kPlain},
         [](auto& p) { p.squareSide = DFR_NET_MAX_SIDE + 1; },
         kFull,
         DFR_LMK_ERR_PRIVATE},
        {"c zero", "HS", {kPlain}, [](auto& p) { p.channels = 0; }, kFull, DFR_LMK_ERR_PRIVATE},
        // What the mean shapes, the output copies and the 100 points of a landmark can take.
        {"HS P 136", "HS", {kPlain}, [](auto& p) { p.pointValues = 136; }, kFull, DFR_OK},
        {"HS P 41", "HS", {kPlain}, [](auto& p) { p.pointValues = 41; }, kFull, DFR_LMK_ERR_PRIVATE},
        {"HS P 42", "HS", {kPlain}, [](auto& p) { p.pointValues = 42; }, kFull, DFR_LMK_ERR_PRIVATE},
        {"HS P 138", "HS", {kPlain}, [](auto& p) { p.pointValues = 138; }, kFull, DFR_LMK_ERR_PRIVATE},
        {"HS word 18 200", "HS", {kPlain}, [](auto& p) { p.groupValues[0] = 200; }, kFull, DFR_OK},
        {"HS word 18 201", "HS", {kPlain}, [](auto& p) { p.groupValues[0] = 201; }, kFull, DFR_LMK_ERR_PRIVATE},
        {"CTF P 42", "CTF", kCtfNets, [](auto& p) { p.pointValues = 42, groups(p, 10, 10, 10, 10); }, kFull,
         DFR_LMK_ERR_PRIVATE},
        {"CTF groups sum 42", "CTF", kCtfNets, [](auto& p) { groups(p, 10, 10, 10, 12); }, kFull, DFR_LMK_ERR_PRIVATE},
        {"CTF odd group", "CTF", kCtfNets, [](auto& p) { groups(p, 9, 11, 10, 10); }, kFull, DFR_LMK_ERR_PRIVATE},
        {"CTF huge groups", "CTF", kCtfNets, [](auto& p) { groups(p, 0x80000000u, 0x80000000u, 2, 2); }, kFull,
         DFR_LMK_ERR_PRIVATE},
        {"CTFP P 8", "CTFP", kCtfpNets, [](auto& p) { p.pointValues = 8, groups(p, 40, 34); }, kFull,
         DFR_LMK_ERR_PRIVATE},
        {"CTFP g0 42", "CTFP", kCtfpNets, [](auto& p) { p.pointValues = 6, groups(p, 42, 34); }, kFull,
         DFR_LMK_ERR_PRIVATE},
        {"CTFP g1 36", "CTFP", kCtfpNets, [](auto& p) { p.pointValues = 6, groups(p, 40, 36); }, kFull,
         DFR_LMK_ERR_PRIVATE},
    };
    for (const HandleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the engine's record for each row, so the liveModels check further down sees the
        // models of this row only.
        fake_engine::reset();
        DFR_LANDMARK_PRIVATE p = privateRecord(40);
        // Must follow privateRecord(40), because rows such as P 136 replace the value set there.
        c.edit(p);
        Landmarks l(ModelFile(c.algorithm, c.nets, p, c.privateBytes));
        EXPECT_EQ(l.buildHandle(), c.expected);
        // The handle must be set exactly when the build succeeds. A refused build that still wrote
        // a pointer would make the destructor release it.
        EXPECT_EQ(l.handle != nullptr, c.expected == DFR_OK);
        if (c.expected != DFR_OK) {
            EXPECT_TRUE(fake_engine::record().liveModels.empty()) << "a refused handle keeps no model";
        }
        EXPECT_TRUE(l.intact());
    }
}

TEST_F(Landmark, CallsOnAHandleOfAnotherLibraryAreRefused)
{
    Landmarks l(ModelFile("HS", {kPlain}, privateRecord(40)));
    ASSERT_EQ(l.build(), DFR_OK);
    // The handle the caller holds points directly at this record, so the test can change the
    // stored module name in place.
    auto& h = *static_cast<DFR_LANDMARK_HANDLE*>(l.handle);
    // Seven bytes are the six letters and the terminating zero, so the name compares as a complete
    // string.
    std::memcpy(h.module, "Detect", 7);
    DFR_VERSION v{};
    EXPECT_EQ(VEZFR_Landmark_GetVersion(l.handle, &v), DFR_LMK_ERR_HANDLE);
    MEM_TAB tab[5] = {};
    EXPECT_EQ(VEZFR_Landmark_GetWorkSpaceSize_v4(l.param, l.handle, tab), DFR_LMK_ERR_HANDLE);
    DFR_LANDMARK_LIST out{};
    EXPECT_EQ(l.locate({face(0.1f, 0.1f, 0.2f, 0.2f)}, out), DFR_LMK_ERR_HANDLE);
    DFR_LANDMARK one{};
    const DFR_FACE f = face(0.1f, 0.1f, 0.2f, 0.2f);
    EXPECT_EQ(VEZFR_Landmark_BatchLocate_v4(l.handle, l.workspace, 1, &l.image(), &f, &one), DFR_LMK_ERR_HANDLE);
    // Puts the library's own name back, with its terminating zero, so that the destructor releases
    // the handle under the name it was built with.
    std::memcpy(h.module, "Landmark", 9);
    EXPECT_EQ(VEZFR_Landmark_Release_Handle_v4(nullptr), DFR_ERR_NULL);
    EXPECT_EQ(VEZFR_Landmark_Release_Workspace_v4(nullptr), DFR_ERR_NULL);
    EXPECT_EQ(VEZFR_Landmark_GetVersion(nullptr, &v), DFR_ERR_NULL);
}

TEST_F(Landmark, FaceSquareAndInverse)
{
    // First row worked through: 640 x 0.2 = 128 and 480 x 0.25 = 120, so side is 128. The centre
    // is 256 + 64 = 320 and 144 + 64 = 208, with half the longer side added on both axes. Big is
    // 192, so left is 320 - 96 = 224 and top 208 - 96 = 112. The second row ends at 520 + 144 =
    // 664 in a picture 640 wide: the square is not clipped.
    struct Square {
        uint32_t W, H;
        float x, y, w, h;
        int32_t left, top, side;
    };
    // side = max(W w, H h); centre trunc(W x) + trunc(side) / 2; big = trunc(1.5 side).
    const Square squares[] = {
        {640, 480, 0.4f, 0.3f, 0.2f, 0.25f, 224, 112, 192},
        {640, 480, 0.85f, 0.4f, 0.15f, 0.2f, 520, 168, 144},
        {100, 100, 0.0f, 0.0f, 0.01f, 0.01f, 0, 0, 1},
        {101, 100, 0.5f, 0.5f, 0.03f, 0.03f, 49, 49, 4}, // side 3.03: centre 50 + 1, big 4
    };
    for (const Square& s : squares) {
        SCOPED_TRACE(s.left);
        // Starts at -1 because the third row expects left and top to be 0; a call that failed to
        // write them would otherwise pass.
        int32_t left = -1, top = -1, side = -1;
        const DFR_FACE f = face(s.x, s.y, s.w, s.h);
        ASSERT_EQ(FRLandmark_HS_relocate_rect(&f, s.W, s.H, &left, &top, &side), DFR_OK);
        EXPECT_EQ(left, s.left);
        EXPECT_EQ(top, s.top);
        EXPECT_EQ(side, s.side);
    }
    // A square of side 0 has coinciding alignment points.
    const DFR_FACE tiny = face(0.5f, 0.5f, 0.001f, 0.001f);
    // The longer side is 320 x 0.001 = 0.32 pixels, and 1.5 times that truncates to 0. Only the
    // return code is read, so the outputs need no starting value.
    int32_t left, top, side;
    EXPECT_EQ(FRLandmark_CTF_relocate_rect(&tiny, 320, 240, &left, &top, &side), DFR_ERR_IMG_SINGULAR);

    // The determinant of the first four values is 2 x 2 - (-1) x 1 = 5, so the transform can be
    // inverted. For the singular one further down it is 1 x 4 - 2 x 2 = 0.
    const float m[6] = {2.0f, -1.0f, 1.0f, 2.0f, 10.0f, -4.0f};
    float inv[6], back[6];
    ASSERT_EQ(FRLandmark_CTFP_InverseParam(m, inv), DFR_OK);
    // Inverts with the CTFP function and back with the HS one, so the two must agree on how the
    // six values are arranged.
    ASSERT_EQ(FRLandmark_HS_InverseParam(inv, back), DFR_OK);
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(back[k], m[k], 1e-5f);
    const float p[1][2] = {{3.0f, 5.0f}};
    float q[1][2], r[1][2];
    // Sends the point (3, 5) through the transform and then through its inverse. This ties the
    // inverse to the arrangement that the point mapping really uses, which inverting twice could
    // not show.
    FRLandmark_HS_affine_trans_points(m, 1, p, q);
    FRLandmark_HS_affine_trans_points(inv, 1, q, r);
    EXPECT_NEAR(r[0][0], 3.0f, 1e-5f);
    EXPECT_NEAR(r[0][1], 5.0f, 1e-5f);
    const float singular[6] = {1.0f, 2.0f, 2.0f, 4.0f, 0.0f, 0.0f};
    EXPECT_EQ(FRLandmark_HS_InverseParam(singular, inv), DFR_ERR_IMG_SINGULAR);
}

TEST_F(Landmark, PoseRuleAndProfileKeyPoints)
{
    struct Pose {
        float a, b;
        uint32_t profile;
    };
    // The pairs cover one score above 0.5, both above, both below, and a score exactly on 0.5.
    // With equal thresholds the expected answer in each row is the same as a > b.
    const Pose poses[] = {{0.7f, 0.2f, 1}, {0.3f, 0.6f, 0}, {0.6f, 0.7f, 0}, {0.7f, 0.6f, 1},
                          {0.2f, 0.1f, 1}, {0.1f, 0.2f, 0}, {0.5f, 0.4f, 1}, {0.4f, 0.5f, 0}};
    for (const Pose& p : poses)
        EXPECT_EQ(FRLandmark_CTFP_PoseIndex(p.a, p.b, 0.5f, 0.5f), p.profile) << p.a << " " << p.b;
    DFR_LANDMARK_PRIVATE record = privateRecord(6);
    groups(record, 40, 34);
    // A point takes two values, so the frontal group of 40 gives 20 points and the profile group
    // of 34 gives 17.
    EXPECT_EQ(FRLandmark_CTFP_GetLandmarksNum(0, &record), 20u);
    EXPECT_EQ(FRLandmark_CTFP_GetLandmarksNum(1, &record), 17u);

    // A profile whose eye points have x 0.6 (point 0) and 0.4 (point 5): the one at 0.4 first.
    DFR_LANDMARK l{};
    // Located points start at slot 5, because slots 0 to 4 are kept for the five key points. The
    // count covers the located points alone until the key points are added, which takes it from 17
    // to 22.
    l.count = 17;
    for (int k = 0; k < 17; ++k)
        l.point[5 + k][0] = l.point[5 + k][1] = 0.01f * float(k);
    // Only x is changed; slot 5 is point 0 and slot 10 is point 5. The smaller x sits in the later
    // point, so the two eye points have to be swapped to come out in order.
    l.point[5][0] = 0.6f;
    l.point[10][0] = 0.4f;
    FRLandmark_CTFP_get_keylandmark(&l);
    EXPECT_EQ(l.count, 22u);
    EXPECT_EQ(l.point[0][0], 0.4f);
    EXPECT_EQ(l.point[1][0], 0.6f);
    // Key point 2 is point 9 as it stands. Key points 3 and 4 share the mean y of points 12 and
    // 16, (0.12 + 0.16) / 2 = 0.14.
    EXPECT_EQ(l.point[2][1], l.point[5 + 9][1]);
    EXPECT_FLOAT_EQ(l.point[3][1], (0.12f + 0.16f) / 2);
    EXPECT_EQ(l.point[4][1], l.point[3][1]);

    // A count without a rule: the key points are (0, 0) and the count still grows by 5.
    DFR_LANDMARK other{};
    other.count = 19;
    // A value other than zero, so the later check shows that the key point was cleared and not
    // just left alone.
    other.point[0][0] = 0.3f;
    FRLandmark_CTFP_get_keylandmark(&other);
    EXPECT_EQ(other.count, 24u);
    EXPECT_EQ(other.point[0][0], 0.0f);
}

TEST_F(Landmark, CueMarksAreThreeByThreeAndStopAtThePlane)
{
    constexpr uint32_t h = 16, w = 16;
    // The square is larger than the 16 x 16 plane on purpose. Plane 0 takes the first 256 bytes
    // straight through, not a crop of each 20-byte row, and those bytes run from 0 to 255 without
    // repeats, so a shifted copy would show.
    std::vector<uint8_t> aligned(size_t(20) * 20);
    for (size_t k = 0; k < aligned.size(); ++k)
        aligned[k] = static_cast<uint8_t>(k);
    float points[20][2] = {};
    for (auto& p : points)
        p[0] = p[1] = -50.0f; // off the plane
    // Left eye: midpoint of points 0 and 3 at (0.4, 8.9) -> (0, 8); nose tip (7.9, 3.2) -> (7, 3);
    // a mouth corner at the far corner (15, 15).
    points[0][0] = 0.0f, points[0][1] = 8.0f, points[3][0] = 0.8f, points[3][1] = 9.8f;
    points[12][0] = 7.9f, points[12][1] = 3.2f;
    points[18][0] = 15.0f, points[18][1] = 15.0f;
    // The 16 extra bytes catch writes past the second plane. The mark plane starts as 0xEE too, so
    // the zeros in want also prove that it is cleared before the marks are drawn.
    std::vector<uint8_t> cue(2 * h * w + 16, 0xEE);
    FRLandmark_CTF_gencf_image(aligned.data(), points, 2, h, w, cue.data());
    EXPECT_EQ(std::memcmp(cue.data(), aligned.data(), h * w), 0) << "plane 0: the first h x w bytes";
    std::vector<uint8_t> want(h * w, 0);
    // Builds the expected marks by testing each pixel against the plane's edges. The marks at (0,
    // 8), (7, 3) and (15, 15) keep 6, 9 and 4 pixels. Without the x test, column -1 would land in
    // the last column of the row above.
    const auto block = [&](int cx, int cy) {
        for (int y = cy - 1; y <= cy + 1; ++y)
            for (int x = cx - 1; x <= cx + 1; ++x)
                if (x >= 0 && y >= 0 && x < int(w) && y < int(h))
                    want[size_t(y) * w + size_t(x)] = 255;
    };
    block(0, 8);
    block(7, 3);
    block(15, 15);
    EXPECT_EQ(std::vector<uint8_t>(cue.begin() + h * w, cue.begin() + 2 * h * w), want);
    EXPECT_EQ(cue[2 * h * w], 0xEE) << "nothing past the two planes";
    // Column 0: only columns 0 and 1 of rows 7 to 9.
    for (uint32_t y = 7; y <= 9; ++y)
        EXPECT_EQ(cue[h * w + y * w + 2], 0);

    // Room for one plane and a margin only, so with one channel a mark plane would have no place
    // to go.
    std::vector<uint8_t> single(h * w + 16, 0xEE);
    FRLandmark_CTF_gencf_image(aligned.data(), points, 1, h, w, single.data());
    EXPECT_EQ(single[h * w], 0xEE) << "one channel: no mark plane";
}

TEST_F(Landmark, GroupOffsetsTakeEachFacesShareOfEveryGroup)
{
    // Two faces, groups of 2, 4, 2 and 2 values: value v of face i in group k is 100 k + 10 i + v.
    const uint32_t g[4] = {2, 4, 2, 2};
    // The order is group first, then face: all faces' values of group 0, then all of group 1. Face
    // 1 of group 1 therefore starts at 2 x 2 + 1 x 4 = 8, which holds 110, and its part of group 2
    // starts at 2 x 6 + 2 = 14, which holds 210.
    std::vector<float> outputs;
    for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t i = 0; i < 2; ++i)
            for (uint32_t v = 0; v < g[k]; ++v)
                outputs.push_back(float(100 * k + 10 * i + v));
    float points[10];
    FRLandmark_CTF_ResAddingMean(outputs.data(), 2, 1, g, ctf_second_stage_landmarks_mean, points);
    const float want[10] = {10, 11, 110, 111, 112, 113, 210, 211, 310, 311};
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(points[k], want[k] + ctf_second_stage_landmarks_mean[k]) << k;

    DFR_LANDMARK_PRIVATE record = privateRecord(6);
    groups(record, 4, 2);
    // Group 0 takes the first 2 x 4 = 8 values, so face 1's frontal offsets are 5 to 8. Its
    // profile offsets start at 8 + 1 x 2 = 10, which gives 11 and 12.
    const std::vector<float> ctfp = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}; // g0 of 2 faces, g1 of 2 faces
    float frontal[4], profile[2];
    FRLandmark_CTFP_ResAddingMean(ctfp.data(), 2, 1, 0, &record, frontal);
    FRLandmark_CTFP_ResAddingMean(ctfp.data(), 2, 1, 1, &record, profile);
    EXPECT_EQ(frontal[0], 5 + ctfp_frontal_second_stage_landmarks_mean[0]);
    EXPECT_EQ(frontal[3], 8 + ctfp_frontal_second_stage_landmarks_mean[3]);
    EXPECT_EQ(profile[0], 11 + ctfp_extreme_second_stage_landmarks_mean[0]);
    EXPECT_EQ(profile[1], 12 + ctfp_extreme_second_stage_landmarks_mean[1]);
    // The 68-point shape starts at the jaw (21, 40), the 20-point one at the left eye (34, 39).
    EXPECT_EQ(FRLandmark_HS_get_mean_landmark(136)[0], 21.0f);
    EXPECT_EQ(FRLandmark_HS_get_mean_landmark(136)[135], 75.0f);
    EXPECT_EQ(FRLandmark_HS_get_mean_landmark(40)[0], 34.0f);
    EXPECT_EQ(FRLandmark_HS_get_mean_landmark(134)[39], 80.0f);
}

TEST_F(Landmark, InputCheck)
{
    struct FaceCase {
        const char* what;
        DFR_FACE face;
        uint32_t expected;
    };
    // NaN makes every ordered comparison false, so this face is refused only if the check does not
    // take a failed comparison to mean that the value is in range.
    DFR_FACE nan = face(0.1f, 0.1f, 0.2f, 0.2f);
    nan.x = NAN;
    DFR_FACE low = face(0.1f, 0.1f, 0.2f, 0.2f, -2);
    DFR_FACE sure = face(0.1f, 0.1f, 0.2f, 0.2f);
    sure.confidence = 1.01f;
    const FaceCase faces[] = {
        {"plain", face(0.1f, 0.1f, 0.2f, 0.2f), DFR_OK},
        {"id -1 passes the check", face(0.1f, 0.1f, 0.2f, 0.2f, -1), DFR_OK},
        {"whole picture", face(0.0f, 0.0f, 1.0f, 1.0f), DFR_OK},
        {"id -2", low, DFR_LMK_ERR_FACE},
        {"confidence", sure, DFR_LMK_ERR_FACE},
        {"w 0", face(0.1f, 0.1f, 0.0f, 0.2f), DFR_LMK_ERR_FACE},
        {"h negative", face(0.1f, 0.1f, 0.2f, -0.1f), DFR_LMK_ERR_FACE},
        {"x negative", face(-0.01f, 0.1f, 0.2f, 0.2f), DFR_LMK_ERR_FACE},
        {"y + h past 1", face(0.1f, 0.0f, 0.2f, std::nextafter(1.0f, 2.0f)), DFR_LMK_ERR_FACE},
        {"x NaN", nan, DFR_LMK_ERR_FACE},
    };
    // The null picture is accepted, so the face alone decides the result. The whole picture, with
    // x + w exactly 1, passes, while the next float above 1 does not.
    for (const FaceCase& c : faces)
        EXPECT_EQ(DFR_Landmark_Check_Input(nullptr, &c.face), c.expected) << c.what;
}

// Scripted outputs through the HS locator: too few values, a third output, a vanishing face
// square.
TEST_F(Landmark, HsRefusesOutputsItCannotRead)
{
    Landmarks l(ModelFile("HS", {kPlain}, privateRecord(40)));
    ASSERT_EQ(l.build(), DFR_OK);
    DFR_LANDMARK_LIST out{};
    const std::vector<DFR_FACE> two = {face(0.1f, 0.1f, 0.3f, 0.3f), face(0.5f, 0.5f, 0.3f, 0.3f)};

    // A single output is enough for HS: the points are required, the scores are not.
    fake_engine::setNetwork(constant({40}, 1.0f));
    ASSERT_EQ(l.locate(two, out), DFR_OK);
    EXPECT_EQ(out.count, 2u);

    // Output 0 holding 79 of the 80 values two faces need (the data vector is exactly that long).
    fake_engine::setNetwork([](const fake_engine::Input&) {
        return std::vector<fake_engine::Output>{{{1, 79, 1, 1}, std::vector<float>(79, 0.0f)}, {}};
    });
    EXPECT_EQ(l.locate(two, out), DFR_LMK_ERR_NET);
    // A score output shorter than the faces.
    fake_engine::setNetwork([](const fake_engine::Input& in) {
        // Output 0 has all 80 values here, so the refusal can come only from the one score given
        // for two faces.
        return std::vector<fake_engine::Output>{{{in.n, 40, 1, 1}, std::vector<float>(in.n * 40, 0.0f)},
                                                {{1, 1, 1, 1}, std::vector<float>(1, 0.5f)}};
    });
    EXPECT_EQ(l.locate(two, out), DFR_LMK_ERR_NET);
    fake_engine::setNetwork(constant({40, 1, 1}));
    EXPECT_EQ(l.locate(two, out), DFR_ERR_MODEL) << "three outputs";

    fake_engine::setNetwork(constant({40}));
    EXPECT_EQ(l.locate({face(0.5f, 0.5f, 0.001f, 0.001f)}, out), DFR_ERR_IMG_SINGULAR) << "square of side 0";
    // The four runs belong to the four locate calls before this one. The square is worked out
    // before the engine is called, so the fifth adds none.
    EXPECT_EQ(fake_engine::record().process, 4) << "nothing ran for the vanishing square";
    EXPECT_TRUE(l.intact());
}

// What the coarse-to-fine locators hand the engine: blob word 19 is 18, data type 1, layout 0;
// CTF's strides are S0 for every network, CTFP's 0; network 2 gets the cue images.
TEST_F(Landmark, CoarseToFineProcessInputs)
{
    DFR_LANDMARK_PRIVATE p = privateRecord(40);
    p.channels = 2;
    // Four groups of 10 add up to P, 40, and match the four outputs that network 1 is scripted to
    // give.
    groups(p, 10, 10, 10, 10);
    Landmarks ctf(ModelFile("CTF", kCtfNets, p));
    ASSERT_EQ(ctf.build(2), DFR_OK);
    fake_engine::setNetwork(blobOf(0), constant({40}));
    fake_engine::setNetwork(blobOf(1), constant({10, 10, 10, 10}));
    std::vector<uint8_t> cue;
    // Copies the input while the script runs, so it can be examined after locate() has returned.
    // The vector is captured by reference and must outlive each run of the script.
    fake_engine::setNetwork(blobOf(2), [&cue](const fake_engine::Input& in) {
        cue.assign(in.data, in.data + size_t(in.n) * in.c * in.h * in.w);
        return std::vector<fake_engine::Output>{{{in.n, 1, 1, 1}, std::vector<float>(in.n, 0.25f)}};
    });
    DFR_LANDMARK_LIST out{};
    ASSERT_EQ(ctf.locate({face(0.1f, 0.1f, 0.3f, 0.3f), face(0.5f, 0.2f, 0.3f, 0.4f)}, out), DFR_OK);
    // The value comes from network 2, whose script gives 0.25 for each face.
    EXPECT_FLOAT_EQ(out.landmark[1].score, 0.25f);
    const auto& runs = fake_engine::record().processes;
    // One run per network, with both faces in the same batch, not one run per face.
    ASSERT_EQ(runs.size(), 3u);
    const uint32_t shapes[3][4] = {{2, 1, 112, 112}, {2, 1, 112, 112}, {2, 2, 112, 112}};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const VZANN_BLOB& b = runs[k].inputs[0].blob;
        EXPECT_EQ(b.reserved76, 18u);
        EXPECT_EQ(b.dataType, 1u);
        EXPECT_EQ(b.layout, 0u);
        EXPECT_EQ(b.strideDims[2], 112u);
        EXPECT_EQ(b.strideDims[3], 112u);
        EXPECT_EQ(std::vector<uint32_t>(b.shape, b.shape + 4), std::vector<uint32_t>(shapes[k], shapes[k] + 4));
        EXPECT_EQ(runs[k].inputs[0].format, 6u);
    }
    // Zero offsets: the second stage's points are the mean shape in the aligned frame, so the
    // left eye mark sits at the truncated midpoint of (34, 39) and (47, 40): (40, 39).
    ASSERT_EQ(cue.size(), size_t(2) * 2 * 112 * 112);
    // Planes follow each other within a face, so skipping 112 x 112 bytes reaches the mark plane
    // of the first face. The loop covers 5 x 5 pixels, the mark and the ring around it, so a mark
    // that is too large or misplaced by one pixel fails.
    const uint8_t* marks = cue.data() + 112 * 112;
    for (int y = 37; y <= 41; ++y)
        for (int x = 38; x <= 42; ++x)
            EXPECT_EQ(marks[y * 112 + x], (std::abs(x - 40) <= 1 && std::abs(y - 39) <= 1) ? 255 : 0) << x << "," << y;

    // Starts the record afresh, so the loop over the processes below meets only CTFP runs, whose
    // strides are 0 and not 112.
    fake_engine::reset();
    DFR_LANDMARK_PRIVATE q = privateRecord(6);
    groups(q, 40, 34);
    Landmarks ctfp(ModelFile("CTFP", kCtfpNets, q));
    ASSERT_EQ(ctfp.build(2), DFR_OK);
    fake_engine::setNetwork(blobOf(0), constant({6, 1}));
    fake_engine::setNetwork(blobOf(1), constant({40, 34, 1, 1}, 0.0f));
    ASSERT_EQ(ctfp.locate({face(0.1f, 0.1f, 0.3f, 0.3f)}, out), DFR_OK);
    // 25 is the 20 frontal points plus the 5 key points; a profile would give 22.
    EXPECT_EQ(out.landmark[0].count, 25u) << "a = b = 0: neither rule, not a > b: frontal";
    for (const VZANN_PROC_INPUT& run : fake_engine::record().processes) {
        EXPECT_EQ(run.inputs[0].blob.strideDims[2], 0u);
        EXPECT_EQ(run.inputs[0].blob.reserved76, 18u);
    }
    // Network 1 giving fewer profile values than the faces need.
    fake_engine::setNetwork(blobOf(1), constant({40, 33, 1, 1}));
    EXPECT_EQ(ctfp.locate({face(0.1f, 0.1f, 0.3f, 0.3f)}, out), DFR_LMK_ERR_NET);
}

TEST_F(Landmark, BatchAndListCountsAgainstTheWorkspace)
{
    Landmarks l(ModelFile("HS", {kPlain}, privateRecord(40)));
    ASSERT_EQ(l.build(2), DFR_OK);
    fake_engine::setNetwork(constant({40}));
    DFR_LANDMARK_LIST out{};
    // The list call reports too many faces as a list error. The batch call below reports the same
    // excess, and a count of 0, as a count error.
    EXPECT_EQ(l.locate({face(0.1f, 0.1f, 0.2f, 0.2f), face(0.2f, 0.1f, 0.2f, 0.2f), face(0.3f, 0.1f, 0.2f, 0.2f)}, out),
              DFR_LMK_ERR_LIST)
        << "three faces on a workspace of two";
    const DFR_IMAGE images[3] = {l.image(), l.image(), l.image()};
    const DFR_FACE faces[3] = {face(0.1f, 0.1f, 0.2f, 0.2f), face(0.1f, 0.1f, 0.2f, 0.2f),
                               face(0.1f, 0.1f, 0.2f, 0.2f)};
    DFR_LANDMARK marks[3];
    EXPECT_EQ(VEZFR_Landmark_BatchLocate_v4(l.handle, l.workspace, 3, images, faces, marks), DFR_LMK_ERR_COUNT);
    EXPECT_EQ(VEZFR_Landmark_BatchLocate_v4(l.handle, l.workspace, 0, images, faces, marks), DFR_LMK_ERR_COUNT);
    DFR_IMAGE bad[2] = {l.image(), l.image()};
    // Only the second picture is bad, which shows that the check goes beyond the first one in the
    // batch.
    bad[1].format = 0;
    EXPECT_EQ(VEZFR_Landmark_BatchLocate_v4(l.handle, l.workspace, 2, bad, faces, marks), DFR_LMK_ERR_IMAGE);
    // The locator itself refuses a count above the workspace's batch.
    EXPECT_EQ(FRLandmark_HS_Process_v4(l.handle, l.workspace, 3, images, faces, marks), DFR_LMK_ERR_COUNT);
    // Calling the locator directly skips the public entry point, so these two results show that it
    // checks both ends of the count for itself.
    EXPECT_EQ(FRLandmark_HS_Process_v4(l.handle, l.workspace, 0, images, faces, marks), DFR_LMK_ERR_COUNT);
    EXPECT_TRUE(l.intact());
}

} // namespace
