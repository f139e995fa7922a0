// The landmark library on the real engine with the model kit's landmark networks: the life
// cycle in platform memory for each locator, the HS locator against the numpy fixture of face
// squares and mapped points, the locate and batch-locate checks, and pictures that reach the
// engine (brightness moves the points, a square past the right edge repeats the edge).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engine_memory.h"
#include "dfr_model_files.h"
#include "engine_testing.h"
#include "face_landmark.h"
#include "face_landmark_kit.h"
#include "vendor_ai_test_control.h"

namespace {

using modelkit::FaceNet;
using modelkit::LandmarkConstNet;

constexpr uint32_t kW = 640, kH = 480;
// The sum is 8,320 bytes. With the 30,720-byte floor and 128 bytes of slack, entry 0 comes to
// 39,168.
constexpr uint32_t kHandleRecords = 7680 + 512 + 128; // module, handle and runner table, each a128

// The mean shape in face-frame units as x, y pairs: point k is at [2k] and [2k + 1], so point 0 is
// (34, 39). Points 0 to 5 and 6 to 11 are the two eyes.
const float kMean20[40] = {34, 39, 38, 37, 43, 37, 47, 40, 43, 41, 38, 41, 65, 40, 69, 37, 74, 37, 78, 39,
                           74, 41, 70, 41, 56, 56, 49, 61, 56, 63, 63, 61, 42, 72, 56, 70, 70, 72, 56, 80};

// One line of the numpy fixture.
struct FixtureFace {
    // The face rectangle as fractions of the picture, then the offset the network is to give for
    // each point.
    float x, y, w, h, dx, dy;
    // The face square in picture pixels; left + side may exceed the picture's width.
    int32_t left, top, side;
    float inv[6]; // inv00 inv01 inv10 inv11 invtx invty
    float points[20][2];
};

// Reads one face per line, 55 numbers in the order of the struct: 9 for the face and its square, 6
// for the inverse map, 40 for the points. A file that cannot be opened gives an empty list, so
// callers that rely on a row count should check it.
std::vector<FixtureFace> readFixture()
{
    std::ifstream in(LANDMARK_FIXTURE);
    std::vector<FixtureFace> faces;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream s(line);
        // Zeroed first, so numbers missing at the end of a line stay 0.
        FixtureFace f{};
        s >> f.x >> f.y >> f.w >> f.h >> f.dx >> f.dy >> f.left >> f.top >> f.side;
        for (float& v : f.inv)
            s >> v;
        for (auto& p : f.points)
            s >> p[0] >> p[1];
        faces.push_back(f);
    }
    return faces;
}

DFR_FACE face(float x, float y, float w, float h, int32_t id = 0)
{
    DFR_FACE f{};
    f.id = id;
    f.x = x;
    f.y = y;
    f.w = w;
    f.h = h;
    f.confidence = 0.9f;
    return f;
}

// A uniform grey picture of format 2 in platform memory, its plane behind all four pointers.
struct Picture {
    DFR_IMAGE image{};
    // One block of w * h bytes serves as all four planes, while the size field states four of
    // them: 640 x 480 gives a block of 307,200 bytes and a size of 1,228,800. Writing to one plane
    // would change the others.
    Picture(EngineMemory& memory, uint32_t w, uint32_t h, uint8_t value)
    {
        uint8_t* plane = memory.block(w * h);
        std::memset(plane, value, w * h);
        image.format = DFR_IMAGE_FORMAT_PLANES4;
        image.width = image.pitch = w;
        image.height = h;
        image.size = 4 * w * h;
        for (auto& p : image.plane)
            p = plane;
    }
};

// A landmark handle and workspace over one model file, all in platform memory.
class Landmarks {
public:
    Landmarks(EngineMemory& memory, const modelkit::FaceSection& section)
        : Landmarks(memory, modelkit::buildFaceModel({section}).bytes)
    {
    }
    // The model bytes are copied into a block from EngineMemory because the vector passed in may
    // be a temporary that ends with the constructor call.
    Landmarks(EngineMemory& memory, const std::vector<uint8_t>& bytes) : memory_(memory)
    {
        uint8_t* copy = memory.block(static_cast<uint32_t>(bytes.size()));
        std::memcpy(copy, bytes.data(), bytes.size());
        model = {static_cast<uint32_t>(bytes.size()), copy};
    }
    // The workspace goes first because it was built over the handle. Either pointer may still be
    // null when build stopped early or was not called.
    ~Landmarks()
    {
        if (workspace != nullptr) {
            EXPECT_EQ(VEZFR_Landmark_Release_Workspace_v4(workspace), DFR_OK);
        }
        if (handle != nullptr) {
            EXPECT_EQ(VEZFR_Landmark_Release_Handle_v4(handle), DFR_OK);
        }
    }
    // Runs the four calls in their required order: size the handle, build it, size the workspace,
    // build it. The first error is returned and the later steps are skipped, so a failed build can
    // leave a handle without a workspace.
    uint32_t build(uint32_t batch)
    {
        param = {0, batch, kW, kW, kH, 0, 0, 0};
        if (const uint32_t rc = VEZFR_Landmark_GetModelSize_v4(&model, param, handleTab); rc != DFR_OK)
            return rc;
        allocate(handleTab);
        if (const uint32_t rc = VEZFR_Landmark_InitHandle_v4(&model, param, handleTab, &handle); rc != DFR_OK)
            return rc;
        // Needs the finished handle, since the workspace size depends on its algorithm and
        // networks.
        if (const uint32_t rc = VEZFR_Landmark_GetWorkSpaceSize_v4(param, handle, workTab); rc != DFR_OK)
            return rc;
        allocate(workTab);
        return VEZFR_Landmark_InitWorkSpace_v4(param, handle, workTab, &workspace);
    }
    // Each entry exactly its size, its base `skew` bytes past a multiple of 128 (1: nearly
    // all the slack goes to aligning); `less` bytes fewer in entry `shortEntry`.
    void allocate(MEM_TAB* tab, int shortEntry = -1, uint32_t less = 0, uint32_t skew = 1)
    {
        // An entry of size 0 gets no base. The others get 128 bytes more than their size, so a
        // base moved by `skew` still has its full size behind it. With skew 1 the next multiple of
        // 128 is 127 bytes on, which leaves 1 byte of the slack.
        for (int k = 0; k < 5; ++k)
            tab[k].base = tab[k].size != 0 ? memory_.block(tab[k].size + 128, 128) + skew : nullptr;
        // Shortened after the block is taken: the library is told of less memory, while the block
        // itself keeps its length.
        if (shortEntry >= 0)
            tab[shortEntry].size -= less;
    }
    // Passes the faces as a list and compares the return code with `expected`, so refusals can be
    // tested through it as well. The vector must fit the fixed array in DFR_FACE_LIST, as the copy
    // has no bound of its own; the test of an overlong list sets the count by hand instead.
    DFR_LANDMARK_LIST locate(const DFR_IMAGE& image, const std::vector<DFR_FACE>& faces, uint32_t expected = DFR_OK)
    {
        DFR_FACE_LIST list{};
        list.count = static_cast<uint32_t>(faces.size());
        std::copy(faces.begin(), faces.end(), list.face);
        // Zeroed, so a refused call returns a list with count 0 unless the library wrote to it.
        DFR_LANDMARK_LIST out{};
        EXPECT_EQ(VEZFR_Landmark_Locate_v4(handle, workspace, &image, &list, &out), expected);
        return out;
    }

    DFR_MODEL model{};
    DFR_PROC_PARAM param{};
    // Both tables are kept after build so that tests can compare the sizes the library asked for.
    MEM_TAB handleTab[5] = {}, workTab[5] = {};
    void* handle = nullptr;
    void* workspace = nullptr;

private:
    // The memory must outlive this object, whose handle and workspace lie in it. In the tests it
    // belongs to the fixture and outlasts the locals of the test body.
    EngineMemory& memory_;
};

// Constant outputs: every face the same values.
std::vector<float> repeat(const std::vector<float>& values, uint32_t faces)
{
    std::vector<float> all;
    for (uint32_t i = 0; i < faces; ++i)
        all.insert(all.end(), values.begin(), values.end());
    return all;
}

// An HS network that answers with fixed values: P offsets per face, laid out face after face.
// Empty offsets become zeros, which leave the mean shape where it is. Scores, if given, make a
// second output with one value per face.
FaceNet hsNet(uint32_t faces, uint32_t P, std::vector<float> offsets = {}, std::vector<float> scores = {})
{
    LandmarkConstNet n;
    n.faces = faces;
    n.perFace = {P};
    n.outputs = {offsets.empty() ? std::vector<float>(size_t(faces) * P, 0.0f) : offsets};
    if (!scores.empty()) {
        n.perFace.push_back(1);
        n.outputs.push_back(scores);
    }
    return modelkit::landmarkConstNet(n);
}

// Three networks with the 1, 4 and 1 outputs that checkNets asks of CTF. All offsets are zero, so
// the mean shape is what gets placed.
modelkit::FaceSection ctfSection(uint32_t faces)
{
    DFR_LANDMARK_PRIVATE p = modelkit::landmarkPrivate(40);
    p.channels = 2; // the face-square buffer also holds the two-plane cue images
    // Must match the second network: four outputs of 10 values each, together 40 values or 20
    // points.
    for (uint32_t& g : p.groupValues)
        g = 10;
    LandmarkConstNet n0{faces, 1, 112, 112, {40}, {std::vector<float>(faces * 40, 0.0f)}};
    LandmarkConstNet n1{faces, 1, 112, 112, {10, 10, 10, 10}, {}};
    for (int k = 0; k < 4; ++k)
        n1.outputs.push_back(std::vector<float>(faces * 10, 0.0f));
    // Two channels for the two-plane cue image. The fixed 1.3 lies above 1 so that the test can
    // see the score being limited.
    LandmarkConstNet n2{faces, 2, 112, 112, {1}, {repeat({1.3f}, faces)}};
    return modelkit::landmarkSection(
        "CTF", {modelkit::landmarkConstNet(n0), modelkit::landmarkConstNet(n1), modelkit::landmarkConstNet(n2)}, p);
}

// CTFP with (a, b) per face.
modelkit::FaceSection ctfpSection(const std::vector<std::pair<float, float>>& poses)
{
    const auto faces = static_cast<uint32_t>(poses.size());
    DFR_LANDMARK_PRIVATE p = modelkit::landmarkPrivate(6);
    // Matches the single value per face in the first network's second output.
    p.secondValues = 1;
    // The second network offers two shapes at once: 40 values are 20 points, 34 values are 17
    // points. Which one is used depends on a and b.
    p.groupValues[0] = 40;
    p.groupValues[1] = 34;
    LandmarkConstNet n0{faces, 1, 112, 112, {6, 1}, {std::vector<float>(faces * 6, 0.0f), repeat({0.0f}, faces)}};
    LandmarkConstNet n1{faces, 1, 112, 112, {40, 34, 1, 1}, {}};
    // The last two outputs start empty and get one value per face in the loop, so their length
    // follows from the number of poses.
    n1.outputs = {std::vector<float>(faces * 40, 0.0f), std::vector<float>(faces * 34, 0.0f), {}, {}};
    for (const auto& [a, b] : poses) {
        n1.outputs[2].push_back(a);
        n1.outputs[3].push_back(b);
    }
    return modelkit::landmarkSection("CTFP", {modelkit::landmarkConstNet(n0), modelkit::landmarkConstNet(n1)}, p);
}

class LandmarkEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reset before and after each test, so a test does not depend on how the one before it
        // ended.
        vezengine_test_reset();
        // A fatal failure here keeps the test body from running without its memory layout.
        ASSERT_TRUE(memory.layoutSet());
    }
    void TearDown() override { vezengine_test_reset(); }
    EngineMemory memory;
};

// Compares the sizes the library asks for with sums worked out by hand, then shows that the
// workspace builds at the exact limit and fails one byte below it.
TEST_F(LandmarkEngine, EachLocatorBuildsInExactlyTheSizedRegions)
{
    struct Case {
        const char* name;
        modelkit::FaceSection section;
        // The sums are 16,256 bytes for HS, 41,472 for CTF and 17,920 for CTFP. The 12,544 in each
        // is 112 x 112, and the 25,088 of CTF is twice that. A change to a locator's buffers has
        // to be repeated here.
        uint32_t locatorBytes; // batch 1: table, point buffers, output copy, tensors
    };
    const Case cases[] = {
        {"HS", modelkit::landmarkSection("HS", {hsNet(1, 40)}, modelkit::landmarkPrivate(40)),
         1152 + 896 + 1664 + 12544},
        {"CTF", ctfSection(1), 1152 + 1792 + 896 + 25088 + 12544},
        {"CTFP", ctfpSection({{0.1f, 0.9f}}), 1152 + 2560 + 1664 + 12544},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Landmarks l(memory, c.section);
        ASSERT_EQ(l.build(1), DFR_OK);
        // The engine's small models leave the 30,720-byte floor of entry 0.
        EXPECT_EQ(l.handleTab[0].size, 30720u + kHandleRecords + 128);
        // Entry 1: the engine's work memory, the runner area and the locator buffer, and slack.
        const uint32_t buffer = 237568 + c.locatorBytes;
        // Must be fatal: the sizes are unsigned, so with a smaller one the subtraction below would
        // wrap round.
        ASSERT_GE(l.workTab[1].size, buffer + 128);
        // What remains is the engine's own work memory. Its size is left open, apart from being a
        // multiple of 128.
        EXPECT_EQ((l.workTab[1].size - buffer - 128) % 128, 0u);
        DFR_VERSION v{};
        ASSERT_EQ(VEZFR_Landmark_GetVersion(l.handle, &v), DFR_OK);
        EXPECT_EQ(std::string(v.modelVersion), std::string("kit-landmark-") + c.name + " v1");
        EXPECT_STREQ(v.algVersion, "DFRv4.6.0build20190305");
        // The first 16 characters end inside the build date, so the rest of the date may differ.
        EXPECT_EQ(std::string(v.cnnVersion).substr(0, 16), "CNNv4.8.0build20");
        EXPECT_EQ(v.packedVersion, 0x10C02665u);
        EXPECT_EQ(VEZFR_Landmark_GetInfo_v3(), DFR_OK);

        // At an aligned base entry 1 needs its size but the slack, and not one byte less.
        for (const uint32_t less : {128u, 129u}) {
            // A second table and workspace over the same handle; those of `l` stay as built.
            MEM_TAB tab[5] = {};
            void* ws = nullptr;
            ASSERT_EQ(VEZFR_Landmark_GetWorkSpaceSize_v4(l.param, l.handle, tab), DFR_OK);
            // With skew 0 nothing is lost to aligning, so the 128 bytes of slack can all be taken
            // away. Taking 129 cuts into the needed part.
            l.allocate(tab, 1, less, 0);
            EXPECT_EQ(VEZFR_Landmark_InitWorkSpace_v4(l.param, l.handle, tab, &ws),
                      less == 128 ? DFR_OK : DFR_ERR_MEMORY);
            // Only the 128 case builds a workspace; after the refusal the pointer is still null.
            if (ws != nullptr) {
                EXPECT_EQ(VEZFR_Landmark_Release_Workspace_v4(ws), DFR_OK);
            }
        }
    }
}

TEST_F(LandmarkEngine, RefusesTablesAndBatchNumbersItCannotUse)
{
    Landmarks l(memory, modelkit::landmarkSection("HS", {hsNet(1, 40)}, modelkit::landmarkPrivate(40)));
    // Batch 3 is well below the 64 that another test builds with, so it is refused as a number and
    // not for being too large.
    const DFR_PROC_PARAM three{0, 3, kW, kW, kH, 0, 0, 0};
    MEM_TAB tab[5] = {};
    void* handle = nullptr;
    EXPECT_EQ(VEZFR_Landmark_GetModelSize_v4(&l.model, three, tab), DFR_ERR_BATCH);
    // The table is still all zero here, and the batch error comes back and not the null error:
    // entries of size 0 need no base.
    EXPECT_EQ(VEZFR_Landmark_InitHandle_v4(&l.model, three, tab, &handle), DFR_ERR_BATCH);
    const DFR_PROC_PARAM one{0, 1, kW, kW, kH, 0, 0, 0};
    ASSERT_EQ(VEZFR_Landmark_GetModelSize_v4(&l.model, one, tab), DFR_OK);
    // Now the sizes are set, so the same missing bases count as null.
    EXPECT_EQ(VEZFR_Landmark_InitHandle_v4(&l.model, one, tab, &handle), DFR_ERR_NULL) << "sizes without bases";
    EXPECT_EQ(handle, nullptr);

    ASSERT_EQ(l.build(1), DFR_OK);
    MEM_TAB work[5] = {};
    void* ws = nullptr;
    EXPECT_EQ(VEZFR_Landmark_GetWorkSpaceSize_v4(three, l.handle, work), DFR_ERR_BATCH);
    ASSERT_EQ(VEZFR_Landmark_GetWorkSpaceSize_v4(one, l.handle, work), DFR_OK);
    EXPECT_EQ(VEZFR_Landmark_InitWorkSpace_v4(one, l.handle, work, &ws), DFR_ERR_NULL);
    l.allocate(work);
    // With real bases the null check passes, and the batch number is what gets refused.
    EXPECT_EQ(VEZFR_Landmark_InitWorkSpace_v4(three, l.handle, work, &ws), DFR_ERR_BATCH);
    EXPECT_EQ(ws, nullptr);
}

// Zero offsets put the 20-point mean shape where the numpy fixture maps it; each face of the
// list gets its own offsets from the network's output.
TEST_F(LandmarkEngine, HsPlacesTheMeanShapeAsTheFixtureMapsIt)
{
    const std::vector<FixtureFace> fixture = readFixture();
    // Also catches a fixture file that was not found, which reads as no faces.
    ASSERT_EQ(fixture.size(), 5u);
    const auto faces = static_cast<uint32_t>(fixture.size());
    std::vector<float> offsets;
    std::vector<DFR_FACE> list;
    for (const FixtureFace& f : fixture) {
        // Twenty copies of (dx, dy) make the 40 values of this face. They are appended in list
        // order, so a mix-up of faces in the output would show as wrong points.
        for (int k = 0; k < 20; ++k)
            offsets.insert(offsets.end(), {f.dx, f.dy});
        list.push_back(face(f.x, f.y, f.w, f.h, 3));
    }
    Landmarks l(memory, modelkit::landmarkSection("HS", {hsNet(faces, 40, offsets)}, modelkit::landmarkPrivate(40)));
    // Five faces run in a workspace of batch 8: the list may be shorter than the batch.
    ASSERT_EQ(l.build(8), DFR_OK);
    Picture picture(memory, kW, kH, 90);
    const DFR_LANDMARK_LIST out = l.locate(picture.image, list);
    ASSERT_EQ(out.count, faces);
    for (uint32_t i = 0; i < faces; ++i) {
        SCOPED_TRACE(i);
        const DFR_LANDMARK& m = out.landmark[i];
        // Five key points come first, then the 20 points of the shape, so shape point k is at
        // index 5 + k.
        ASSERT_EQ(m.count, 25u);
        for (int k = 0; k < 20; ++k) {
            EXPECT_NEAR(m.point[5 + k][0], fixture[i].points[k][0], 1e-5f) << k;
            EXPECT_NEAR(m.point[5 + k][1], fixture[i].points[k][1], 1e-5f) << k;
        }
        // Key points by the 20-point rule.
        float eye[2][2] = {};
        // The first two key points are eye centres, each the mean of six points: 0 to 5 for the
        // first and 6 to 11 for the second, found at indices 5 to 10 and 11 to 16.
        for (int k = 0; k < 6; ++k)
            for (int e = 0; e < 2; ++e)
                for (int c = 0; c < 2; ++c)
                    eye[e][c] += m.point[5 + 6 * e + k][c] / 6;
        EXPECT_NEAR(m.point[0][0], eye[0][0], 1e-6f);
        EXPECT_NEAR(m.point[1][1], eye[1][1], 1e-6f);
        // The other three key points are plain copies of shape points 12, 16 and 18, so they are
        // compared exactly and not within a tolerance.
        EXPECT_EQ(m.point[2][0], m.point[5 + 12][0]);
        EXPECT_EQ(m.point[3][1], m.point[5 + 16][1]);
        EXPECT_EQ(m.point[4][0], m.point[5 + 18][0]);
        EXPECT_FLOAT_EQ(m.score, 0.9f) << "one output: 0.9";
    }
}

TEST_F(LandmarkEngine, HsTakesThe68PointRuleAndScoresFromASecondOutput)
{
    // 136 values are 68 points, which with the five key points give the count of 73 below.
    DFR_LANDMARK_PRIVATE p = modelkit::landmarkPrivate(136);
    // One value per face in the second output, which is where the score comes from here.
    p.groupValues[0] = 1;
    const std::vector<float> scores = {1.5f, -0.2f, 0.42f};
    Landmarks l(memory, modelkit::landmarkSection("HS", {hsNet(3, 136, {}, scores)}, p));
    ASSERT_EQ(l.build(4), DFR_OK);
    Picture picture(memory, kW, kH, 90);
    const DFR_LANDMARK_LIST out = l.locate(
        picture.image, {face(0.1f, 0.1f, 0.2f, 0.2f), face(0.4f, 0.4f, 0.2f, 0.2f), face(0.7f, 0.1f, 0.2f, 0.3f)});
    ASSERT_EQ(out.count, 3u);
    // Scores are limited to 0 to 1: 1.5 becomes 1, -0.2 becomes 0, and 0.42 is kept.
    const float want[3] = {1.0f, 0.0f, 0.42f};
    for (uint32_t i = 0; i < 3; ++i) {
        const DFR_LANDMARK& m = out.landmark[i];
        EXPECT_EQ(m.count, 73u);
        EXPECT_FLOAT_EQ(m.score, want[i]);
        float x = 0;
        // The first eye in the 68-point order is points 36 to 41, at indices 41 to 46 of the
        // result.
        for (int k = 36; k <= 41; ++k)
            x += m.point[5 + k][0] / 6;
        EXPECT_NEAR(m.point[0][0], x, 1e-6f);
        EXPECT_EQ(m.point[2][1], m.point[5 + 30][1]);
        EXPECT_EQ(m.point[3][0], m.point[5 + 48][0]);
        EXPECT_EQ(m.point[4][0], m.point[5 + 54][0]);
    }
}

TEST_F(LandmarkEngine, LocateChecksTheListThePictureAndEveryFace)
{
    Landmarks l(memory, modelkit::landmarkSection("HS", {hsNet(64, 40)}, modelkit::landmarkPrivate(40)));
    ASSERT_EQ(l.build(64), DFR_OK);
    Picture picture(memory, kW, kH, 90);
    std::vector<DFR_FACE> faces;
    // x runs from 0 to 0.63 and the width is 0.1, so the last face ends at 0.73, inside the
    // picture.
    for (int i = 0; i < 64; ++i)
        faces.push_back(face(0.01f * float(i), 0.2f, 0.1f, 0.1f, i));
    const DFR_LANDMARK_LIST all = l.locate(picture.image, faces);
    ASSERT_EQ(all.count, 64u);
    // Goes over the whole array, which works because a list of 64 fills it.
    for (const DFR_LANDMARK& m : all.landmark)
        EXPECT_EQ(m.count, 25u);

    DFR_FACE_LIST list{};
    // The faces of this list are all zero, but the count is refused before one of them is read.
    list.count = 65;
    DFR_LANDMARK_LIST out{};
    EXPECT_EQ(VEZFR_Landmark_Locate_v4(l.handle, l.workspace, &picture.image, &list, &out), DFR_LMK_ERR_LIST);
    list.count = 0;
    EXPECT_EQ(VEZFR_Landmark_Locate_v4(l.handle, l.workspace, &picture.image, &list, &out), DFR_LMK_ERR_LIST);

    // A second face with id -1: refused, nothing located.
    DFR_LANDMARK_LIST untouched{};
    // A value that no call here would produce, so a write to the result before the refusal would
    // be seen.
    untouched.count = 77;
    list.count = 2;
    list.face[0] = face(0.1f, 0.1f, 0.2f, 0.2f);
    list.face[1] = face(0.5f, 0.1f, 0.2f, 0.2f, -1);
    EXPECT_EQ(VEZFR_Landmark_Locate_v4(l.handle, l.workspace, &picture.image, &list, &untouched), DFR_LMK_ERR_FACE);
    EXPECT_EQ(untouched.count, 77u);
    EXPECT_EQ(untouched.landmark[0].count, 0u);

    // x + w one float step past 1 (1.0000001).
    l.locate(picture.image, {face(0.0f, 0.1f, std::nextafter(1.0f, 2.0f), 0.2f)}, DFR_LMK_ERR_FACE);
    // 0.25 and 0.75 are exact in binary and add up to exactly 1, so this shows that the limit
    // itself is accepted.
    l.locate(picture.image, {face(0.25f, 0.1f, 0.75f, 0.2f)}, DFR_OK);

    // Each case spoils one field of an otherwise good picture, so the refusal can be put down to
    // that field.
    struct BadPicture {
        const char* what;
        void (*spoil)(DFR_IMAGE&);
    };
    const BadPicture bad[] = {
        {"format 0", [](DFR_IMAGE& i) { i.format = DFR_IMAGE_FORMAT_PLANE; }},
        {"pitch", [](DFR_IMAGE& i) { i.pitch += 1; }},
        {"size", [](DFR_IMAGE& i) { i.size -= 1; }},
        {"plane", [](DFR_IMAGE& i) { i.plane[1] = nullptr; }},
    };
    for (const BadPicture& b : bad) {
        SCOPED_TRACE(b.what);
        // A copy, so one case does not carry its damage into the next.
        DFR_IMAGE image = picture.image;
        b.spoil(image);
        l.locate(image, {face(0.1f, 0.1f, 0.2f, 0.2f)}, DFR_LMK_ERR_IMAGE);
    }
}

TEST_F(LandmarkEngine, BatchLocateLeavesFacesWithoutIdCleared)
{
    Landmarks l(memory, modelkit::landmarkSection("HS", {hsNet(2, 40)}, modelkit::landmarkPrivate(40)));
    ASSERT_EQ(l.build(4), DFR_OK);
    // The pictures differ in size, so each face must be handled with the size of its own picture.
    Picture a(memory, kW, kH, 90), b(memory, 320, 240, 60), c(memory, kW, kH, 30);
    const DFR_IMAGE images[3] = {a.image, b.image, c.image};
    const DFR_FACE faces[3] = {face(0.1f, 0.1f, 0.2f, 0.2f, 5), face(0.3f, 0.3f, 0.2f, 0.2f, -1),
                               face(0.5f, 0.5f, 0.2f, 0.2f, 7)};
    DFR_LANDMARK out[3];
    // Filled with a pattern so that the memcmp below can tell an entry that was cleared from one
    // that was left alone.
    std::memset(out, 0xAB, sizeof out);
    ASSERT_EQ(VEZFR_Landmark_BatchLocate_v4(l.handle, l.workspace, 3, images, faces, out), DFR_OK);
    EXPECT_EQ(out[0].count, 25u);
    EXPECT_EQ(out[2].count, 25u);
    for (const int i : {0, 2})
        for (uint32_t k = 0; k < out[i].count; ++k)
            EXPECT_TRUE(out[i].point[k][0] >= 0.0f && out[i].point[k][0] <= 1.0f);
    const DFR_LANDMARK cleared{};
    EXPECT_EQ(std::memcmp(&out[1], &cleared, sizeof cleared), 0);

    const DFR_FACE none[2] = {face(0.1f, 0.1f, 0.2f, 0.2f, -1), face(0.3f, 0.3f, 0.2f, 0.2f, -1)};
    // When no face has an id there is nothing to run, and the call fails as a whole. This answer
    // comes from the runner, since the interface lets an id of -1 through.
    EXPECT_EQ(VEZFR_Landmark_BatchLocate_v4(l.handle, l.workspace, 2, images, none, out), DFR_LMK_ERR_LIST);
    // The workspace was built for 4. The arrays hold 3 entries, so this call depends on the count
    // being refused before they are read.
    EXPECT_EQ(VEZFR_Landmark_BatchLocate_v4(l.handle, l.workspace, 5, images, faces, out), DFR_LMK_ERR_COUNT);
}

// The AFFINE network moves every x by (mean - 128) / 8 face-frame units: a brighter face
// square moves the points, so the picture reached the engine; a square past the right edge
// repeats the edge and sees the same mean as one inside.
TEST_F(LandmarkEngine, PicturesReachTheEngineAndTheWarpRepeatsTheEdge)
{
    const std::vector<FixtureFace> fixture = readFixture();
    Landmarks l(memory,
                modelkit::landmarkSection("HS", {modelkit::landmarkBrightnessNet(40)}, modelkit::landmarkPrivate(40)));
    ASSERT_EQ(l.build(1), DFR_OK);
    for (const int i : {0, 1}) { // inside, at the right edge
        const FixtureFace& f = fixture[size_t(i)];
        // Grey 128 gives a shift of 0 and grey 200 a shift of (200 - 128) / 8 = 9, so the pair
        // shows both the resting place and the movement.
        for (const uint8_t grey : {uint8_t{128}, uint8_t{200}}) {
            SCOPED_TRACE(testing::Message() << "face " << i << " grey " << int(grey));
            Picture picture(memory, kW, kH, grey);
            const DFR_LANDMARK_LIST out = l.locate(picture.image, {face(f.x, f.y, f.w, f.h)});
            const float dx = float(grey - 128) / 8;
            for (int k = 0; k < 20; ++k) {
                const float x = kMean20[2 * k] + dx, y = kMean20[2 * k + 1];
                // The inverse map takes the shifted point from the face frame back to picture
                // pixels, and the division by the width makes it a fraction, as the library
                // returns it.
                const float X = (f.inv[0] * x + f.inv[1] * y + f.inv[4]) / kW;
                // Points past the right edge are returned as 1, so the expected value is cut in
                // the same way.
                EXPECT_NEAR(out.landmark[0].point[5 + k][0], std::min(X, 1.0f), 1e-5f) << k;
                // The expected y is the fixture's for both greys: the shift must move x and leave
                // y alone.
                EXPECT_NEAR(out.landmark[0].point[5 + k][1], f.points[k][1], 1e-5f) << k;
                EXPECT_LE(out.landmark[0].point[5 + k][0], 1.0f);
            }
        }
    }
    // The right-edge face's square reaches past the picture.
    EXPECT_GT(fixture[1].left + fixture[1].side, int32_t(kW));
}

// With zero offsets the coarse points' eye and mouth centres sit where the second alignment
// puts them, so the second stage's mean shape lands where the numpy fixture maps it.
TEST_F(LandmarkEngine, CoarseToFineLocatorsOnConstantNetworks)
{
    const std::vector<FixtureFace> fixture = readFixture();
    std::vector<DFR_FACE> faces;
    for (const int i : {0, 1, 2})
        faces.push_back(face(fixture[size_t(i)].x, fixture[size_t(i)].y, fixture[size_t(i)].w, fixture[size_t(i)].h));
    Picture picture(memory, kW, kH, 90);
    // The assertion on the count returns from this lambda only, so the faces that follow are still
    // compared. The tolerance is ten times that of the HS test.
    const auto expectFixture = [&](const DFR_LANDMARK& m, const FixtureFace& f) {
        ASSERT_EQ(m.count, 25u);
        for (int k = 0; k < 20; ++k) {
            EXPECT_NEAR(m.point[5 + k][0], f.points[k][0], 1e-4f) << k;
            EXPECT_NEAR(m.point[5 + k][1], f.points[k][1], 1e-4f) << k;
        }
        EXPECT_EQ(m.point[2][0], m.point[5 + 12][0]);
        EXPECT_EQ(m.point[3][1], m.point[5 + 16][1]);
        EXPECT_EQ(m.point[4][1], m.point[5 + 18][1]);
    };

    Landmarks ctf(memory, ctfSection(3));
    // If the build fails, the message includes the engine's last refusal.
    ASSERT_EQ(ctf.build(4), DFR_OK) << vendor_ai_test_last_refusal();
    const DFR_LANDMARK_LIST a = ctf.locate(picture.image, faces);
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(testing::Message() << "CTF face " << i);
        expectFixture(a.landmark[i], fixture[i]);
        EXPECT_FLOAT_EQ(a.landmark[i].score, 1.0f) << "1.3 stored as 1";
    }

    // (a, b) = (0.7, 0.2) profile; (0.3, 0.6) frontal; (0.6, 0.7) neither rule, b larger: frontal.
    Landmarks ctfp(memory, ctfpSection({{0.7f, 0.2f}, {0.3f, 0.6f}, {0.6f, 0.7f}}));
    ASSERT_EQ(ctfp.build(4), DFR_OK);
    const DFR_LANDMARK_LIST b = ctfp.locate(picture.image, faces);
    // The profile shape has 17 points, and with the five key points that makes 22; the frontal one
    // makes 25.
    EXPECT_EQ(b.landmark[0].count, 22u);
    // A profile face takes a as its score; the two frontal faces below take b.
    EXPECT_FLOAT_EQ(b.landmark[0].score, 0.7f);
    for (uint32_t i = 1; i < 3; ++i) {
        SCOPED_TRACE(testing::Message() << "CTFP face " << i);
        expectFixture(b.landmark[i], fixture[i]);
    }
    EXPECT_FLOAT_EQ(b.landmark[1].score, 0.6f);
    EXPECT_FLOAT_EQ(b.landmark[2].score, 0.7f);
    // The profile's eyes: its mean's points 0 (x 72) and 5 (x 41), the smaller x first.
    const DFR_LANDMARK& profile = b.landmark[0];
    EXPECT_EQ(profile.point[0][0], profile.point[5 + 5][0]);
    EXPECT_EQ(profile.point[1][0], profile.point[5 + 0][0]);
    // The remaining profile key points follow their own rule: the third is shape point 9, and the
    // fourth lies halfway between points 12 and 16.
    EXPECT_EQ(profile.point[2][0], profile.point[5 + 9][0]);
    EXPECT_FLOAT_EQ(profile.point[3][1], (profile.point[5 + 12][1] + profile.point[5 + 16][1]) / 2);
}

// The model file vez_modelkit --face writes: "HS" with the brightness network.
TEST_F(LandmarkEngine, RunsTheModelKitsLandmarkFile)
{
    std::ifstream file(std::string(FACE_MODELS_FOLDER "/") + DFR_MODEL_DIR + DFR_LANDMARK_MODEL_FILE, std::ios::binary);
    ASSERT_TRUE(file.good());
    // The parentheses around the first argument keep this from being read as a function
    // declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Landmarks l(memory, bytes);
    ASSERT_EQ(l.build(1), DFR_OK);
    // Copied out, since the vector it comes from ends with this statement.
    const FixtureFace f = readFixture()[0];
    Picture picture(memory, kW, kH, 200);
    const DFR_LANDMARK_LIST out = l.locate(picture.image, {face(f.x, f.y, f.w, f.h)});
    ASSERT_EQ(out.landmark[0].count, 25u);
    // Grey 200 moves every x by 9 face-frame units.
    EXPECT_NEAR(out.landmark[0].point[5][0], (f.inv[0] * (kMean20[0] + 9) + f.inv[1] * kMean20[1] + f.inv[4]) / kW,
                1e-5f);
    // This network has one output and so no score of its own, which gives the fixed 0.9.
    EXPECT_FLOAT_EQ(out.landmark[0].score, 0.9f);
}

TEST_F(LandmarkEngine, EngineFailuresPassThrough)
{
    Landmarks l(memory, modelkit::landmarkSection("HS", {hsNet(1, 40)}, modelkit::landmarkPrivate(40)));
    ASSERT_EQ(l.build(1), DFR_OK);
    Picture picture(memory, kW, kH, 90);
    // Set after build, so the failure falls on the network run inside Locate and not on one of the
    // building calls.
    vendor_ai_test_fail_next(VENDOR_AI_CALL_PROC_NET, 1);
    DFR_FACE_LIST list{};
    list.count = 1;
    list.face[0] = face(0.1f, 0.1f, 0.2f, 0.2f);
    DFR_LANDMARK_LIST out{};
    // Called directly because the exact code is compared and the same arguments are used again
    // below.
    const uint32_t rc = VEZFR_Landmark_Locate_v4(l.handle, l.workspace, &picture.image, &list, &out);
    EXPECT_EQ(rc, 0x86211182u) << std::hex << rc; // the engine's code for a failed run
    // The same handle and workspace work again without a rebuild, so the failed run left nothing
    // behind that blocks the next.
    EXPECT_EQ(VEZFR_Landmark_Locate_v4(l.handle, l.workspace, &picture.image, &list, &out), DFR_OK) << "and recovers";
}

} // namespace
