// The detector library over the real engine with the model kit's colour-square detector: NV12
// pictures with a blue and a red square go through the whole life cycle (model, instance,
// process, release) and the humans lie at the blue square, the vehicles at the red one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine_memory.h"
#include "frcnn_kit.h"
#include "frcnn_lib.h"
#include "objectfind_errors.h"

namespace {

constexpr uint32_t kWidth = modelkit::kSquareDetectorWidth, kHeight = modelkit::kSquareDetectorHeight;
constexpr int kCell = static_cast<int>(modelkit::kSquareDetectorCell);

struct Yuv {
    uint8_t y, u, v;
};
// BT.601 studio range (what a camera gives) and full range (what a JPEG decodes to).
constexpr Yuv kGrey{128, 128, 128}, kBlack{16, 128, 128}, kWhite{235, 128, 128};
constexpr Yuv kBlue{41, 240, 110}, kRed{81, 90, 240};
constexpr Yuv kBlueFull{29, 255, 107}, kRedFull{76, 85, 255};

struct Square {
    int x, y, side; // even pixels
    Yuv colour;
};

// An 800 x 480 NV12 picture in platform memory: a plain background and some squares.
struct Picture {
    VCA_IMAGE image{};
    Picture(EngineMemory& memory, Yuv background, const std::vector<Square>& squares)
    {
        uint8_t* luma = memory.block(kWidth * kHeight * 3 / 2);
        uint8_t* chroma = luma + kWidth * kHeight;
        std::memset(luma, background.y, kWidth * kHeight);
        for (uint32_t i = 0; i < kWidth * kHeight / 2; i += 2) {
            chroma[i] = background.u;
            chroma[i + 1] = background.v;
        }
        for (const Square& s : squares)
            for (int row = s.y; row < s.y + s.side; ++row)
                for (int col = s.x; col < s.x + s.side; ++col) {
                    luma[row * kWidth + col] = s.colour.y;
                    uint8_t* c = chroma + (row / 2) * kWidth + (col & ~1);
                    c[0] = s.colour.u;
                    c[1] = s.colour.v;
                }
        image.width = kWidth;
        image.height = kHeight;
        image.lumaPitch = image.chromaPitch = kWidth;
        image.format = VCA_IMAGE_FORMAT_NV12;
        image.kind = VCA_IMAGE_KIND_YUV;
        image.luma = luma;
        image.chroma = image.third = chroma;
    }
};

// The kit's detector package through the library's whole life cycle, in platform memory.
class SquareDetector {
public:
    explicit SquareDetector(EngineMemory& memory) : memory_(memory)
    {
        const std::vector<uint8_t> package = modelkit::buildPackage(modelkit::squareDetectorPackage());
        uint8_t* copy = memory.block(static_cast<uint32_t>(package.size()));
        std::memcpy(copy, package.data(), package.size());
        FRCNN_MODEL_PARAM mp{};
        mp.count = 1;
        mp.packages[0].size = static_cast<uint32_t>(package.size());
        mp.packages[0].package = copy;
        MEM_TAB modelTable[9] = {};
        if ((rc = DEZUVIROZ_OZUZ_GetModelMemSize(&mp, modelTable)) != VCA_LIB_OK)
            return;
        allocate(modelTable, 9);
        if ((rc = DEZUVIROZ_OZUZ_CreateModel(&mp, modelTable, &model_)) != VCA_LIB_OK)
            return;
        FRCNN_INPUT_INFO input{};
        input.image.width = kWidth;
        input.image.height = kHeight;
        input.image.lumaPitch = input.image.chromaPitch = kWidth;
        input.image.format = VCA_IMAGE_FORMAT_NV12;
        FRCNN_CREATE_PARAM param{};
        param.model = model_;
        param.region.enable = 1;
        param.region.w = param.region.h = param.region.scale = 1.0f;
        param.maxObjects = 64;
        param.framesPerInput = 1;
        param.framesPerCall = 1;
        MEM_TAB table[4] = {};
        if ((rc = DEZUVIROZ_OZUZ_GetMemSize(&input, table, &param, sizeof param)) != VCA_LIB_OK)
            return;
        allocate(table, 4);
        rc = DEZUVIROZ_OZUZ_Create(&input, table, &handle_, &param, sizeof param);
    }
    ~SquareDetector()
    {
        if (handle_ != nullptr) {
            EXPECT_EQ(DEZUVIROZ_OZUZ_Release(handle_), VCA_LIB_OK);
        }
        if (model_ != nullptr) {
            EXPECT_EQ(DEZUVIROZ_OZUZ_ReleaseModel(model_), VCA_LIB_OK);
        }
    }

    // Runs one picture; the output stays valid until the next run.
    const FRCNN_FRAME_OUT& run(const Picture& picture)
    {
        FRCNN_PROC_PARAM param{};
        param.frameCount = 1;
        std::fill(std::begin(param.enables), std::end(param.enables), 1u);
        param.scaleX = param.scaleY = param.procScale = 1.0f;
        VCA_IMAGE image = picture.image;
        processRc = DEZUVIROZ_OZUZ_Process(handle_, &image, &param, sizeof param, out_.get(), sizeof *out_);
        return out_->frames[0];
    }

    const FRCNN_PROC_INFO* info() const { return out_->info; }

    int rc = VCA_LIB_OK;
    int processRc = VCA_LIB_OK;

private:
    void allocate(MEM_TAB* table, int count)
    {
        for (int i = 0; i < count; ++i)
            if (table[i].size != 0)
                table[i].base = memory_.block(table[i].size, std::max<uint32_t>(table[i].alignment, 64));
    }

    EngineMemory& memory_;
    FRCNN_MODEL* model_ = nullptr;
    FRCNN_HANDLE* handle_ = nullptr;
    std::unique_ptr<FRCNN_OUT_INFO> out_ = std::make_unique<FRCNN_OUT_INFO>();
};

// The list whose first slot has the given type, or null.
const VCA_TARGET_LIST* listOfType(const FRCNN_FRAME_OUT& frame, uint32_t type)
{
    for (uint32_t c = 0; c < frame.total && c < FRCNN_CLASSES; ++c)
        if (frame.lists[c].targets != nullptr && frame.lists[c].targets[0].type == type)
            return &frame.lists[c];
    return nullptr;
}

// Every target of the list lies inside the square grown by one cell on each side.
void expectInside(const VCA_TARGET_LIST& list, const Square& s, const std::string& what)
{
    for (uint32_t i = 0; i < list.count; ++i) {
        const VCA_TARGET& t = list.targets[i];
        const float left = t.x * kWidth, top = t.y * kHeight;
        const float right = left + t.w * kWidth, bottom = top + t.h * kHeight;
        EXPECT_GE(left, s.x - kCell) << what << " target " << i;
        EXPECT_GE(top, s.y - kCell) << what << " target " << i;
        EXPECT_LE(right, s.x + s.side + kCell) << what << " target " << i;
        EXPECT_LE(bottom, s.y + s.side + kCell) << what << " target " << i;
        EXPECT_GT(t.confidence, 500) << what << " target " << i;
    }
}

class SquareDetectorTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        memory = new EngineMemory;
        ASSERT_TRUE(memory->layoutSet());
        detector = new SquareDetector(*memory);
        ASSERT_EQ(detector->rc, VCA_LIB_OK);
    }
    static void TearDownTestSuite()
    {
        delete detector;
        delete memory;
    }
    static EngineMemory* memory;
    static SquareDetector* detector;
};
EngineMemory* SquareDetectorTest::memory = nullptr;
SquareDetector* SquareDetectorTest::detector = nullptr;

TEST_F(SquareDetectorTest, HumansAtTheBlueSquareVehiclesAtTheRed)
{
    const Square blue{200, 150, 100, kBlue}, red{530, 262, 120, kRed};
    const FRCNN_FRAME_OUT& frame = detector->run(Picture(*memory, kGrey, {blue, red}));
    ASSERT_EQ(detector->processRc, VCA_LIB_OK);
    EXPECT_EQ(frame.total, 2u);
    const VCA_TARGET_LIST* humans = listOfType(frame, 1);
    const VCA_TARGET_LIST* vehicles = listOfType(frame, 2);
    ASSERT_NE(humans, nullptr);
    ASSERT_NE(vehicles, nullptr);
    // At least the cells the square covers whole: 2 x 2 of the blue one, 3 x 3 of the red one.
    EXPECT_GE(humans->count, 4u);
    EXPECT_GE(vehicles->count, 9u);
    expectInside(*humans, blue, "human");
    expectInside(*vehicles, red, "vehicle");
    ASSERT_NE(detector->info(), nullptr);
    EXPECT_EQ(detector->info()->totalTargets, humans->count + vehicles->count);
    for (uint32_t i = 0; i < humans->count; ++i)
        EXPECT_EQ(humans->targets[i].type, 1u);
    for (uint32_t i = 0; i < vehicles->count; ++i)
        EXPECT_EQ(vehicles->targets[i].type, 2u);
    // A cell the blue square covers whole is a box of one cell.
    bool wholeCell = false;
    for (uint32_t i = 0; i < humans->count; ++i) {
        const VCA_TARGET& t = humans->targets[i];
        wholeCell |= std::abs(t.x * kWidth - 224.0f) <= 1.0f && std::abs(t.y * kHeight - 160.0f) <= 1.0f &&
                     std::abs(t.w * kWidth - 32.0f) <= 1.0f && std::abs(t.h * kHeight - 32.0f) <= 1.0f &&
                     t.confidence > 990;
    }
    EXPECT_TRUE(wholeCell);
}

// A square of 64 px at any offset covers one cell whole: its class is found on every plain
// background, in studio and full range; plain pictures give nothing.
TEST_F(SquareDetectorTest, SixtyFourPixelSquaresOnPlainBackgrounds)
{
    struct Case {
        const char* name;
        Yuv background;
        Yuv colour;
        uint32_t type;
    };
    const Case cases[] = {
        {"blue on grey", kGrey, kBlue, 1},        {"red on grey", kGrey, kRed, 2},
        {"blue on black", kBlack, kBlue, 1},      {"red on black", kBlack, kRed, 2},
        {"blue on white", kWhite, kBlue, 1},      {"red on white", kWhite, kRed, 2},
        {"full-range blue", kGrey, kBlueFull, 1}, {"full-range red", kWhite, kRedFull, 2},
    };
    for (const Case& c : cases) {
        const Square s{418, 94, 64, c.colour}; // 2 px past a cell edge: partial cells around
        const FRCNN_FRAME_OUT& frame = detector->run(Picture(*memory, c.background, {s}));
        ASSERT_EQ(detector->processRc, VCA_LIB_OK) << c.name;
        const VCA_TARGET_LIST* found = listOfType(frame, c.type);
        const VCA_TARGET_LIST* other = listOfType(frame, 3 - c.type);
        ASSERT_NE(found, nullptr) << c.name;
        EXPECT_GE(found->count, 1u) << c.name;
        expectInside(*found, s, c.name);
        EXPECT_TRUE(other == nullptr || other->count == 0) << c.name;
    }
    for (const Yuv& plain : {kGrey, kBlack, kWhite}) {
        const FRCNN_FRAME_OUT& frame = detector->run(Picture(*memory, plain, {}));
        ASSERT_EQ(detector->processRc, VCA_LIB_OK);
        EXPECT_EQ(frame.total, 2u);
        EXPECT_EQ(frame.lists[0].count, 0u);
        EXPECT_EQ(frame.lists[1].count, 0u);
    }
}

} // namespace
