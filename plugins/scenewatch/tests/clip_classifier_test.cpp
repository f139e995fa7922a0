// The kit's 3D classifier (frame count 8) through the classification library on the real engine,
// opened as the video target classifier opens it: eight 224 x 224 crops a sample in a batch of
// eight, group size 8, default class 2. One sample gives one class record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine_memory.h"
#include "objectfind_errors.h"
#include "ped_pic_kit.h"
#include "vez_cls.h"

namespace {

constexpr uint32_t kSide = 224, kFrames = 8;

struct Yuv {
    uint8_t y, u, v;
};
constexpr Yuv kGrey{128, 128, 128}, kBlue{41, 240, 110}, kRed{81, 90, 240};
// The walking scene's square: a paler blue.
constexpr Yuv kWalkingBlue{41, 181, 128};

class ClipClassifier : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        memory = new EngineMemory;
        ASSERT_TRUE(memory->layoutSet());
        const std::vector<uint8_t> file = modelkit::pedClipClassifierFile();
        uint8_t* package = memory->block(static_cast<uint32_t>(file.size()));
        std::memcpy(package, file.data(), file.size());
        CLS_MODEL_PARAM mp{};
        mp.count = 1;
        mp.models[0].length = static_cast<uint32_t>(file.size());
        mp.models[0].package = package;
        mp.models[0].modelClass = 3;
        MEM_TAB modelTable[8] = {};
        ASSERT_EQ(VEZCLS_GetModelMemSize(&mp, modelTable), VCA_LIB_OK);
        allocate(modelTable);
        ASSERT_EQ(VEZCLS_CreateModel(&mp, modelTable, &model), VCA_LIB_OK);

        CLS_CREATE_PARAM param{};
        cls_create_set_model(&param, model);
        cls_create_set_max_targets(&param, 64);
        param.bytes[CLS_CREATE_PICTURES_OFFSET] = kFrames;
        param.bytes[CLS_CREATE_BATCH_OFFSET] = kFrames;
        cls_create_set_u32(&param, CLS_CREATE_MAX_WIDTH_OFFSET, kSide);
        cls_create_set_u32(&param, CLS_CREATE_MAX_HEIGHT_OFFSET, kSide);
        MEM_TAB table[8] = {};
        ASSERT_EQ(VEZCLS_GetMemSize(&param, table), VCA_LIB_OK);
        allocate(table);
        ASSERT_EQ(VEZCLS_Create(&param, table, &handle), VCA_LIB_OK);
        for (const auto& [key, value] : {std::pair{CLS_KEY_DEFAULT_CLASS, 2}, std::pair{CLS_KEY_GROUP_SIZE, 8}}) {
            CLS_CONFIG_PARAM pair{static_cast<uint32_t>(key), value};
            CLS_CONFIG config{};
            config.type = CLS_CONFIG_TYPE_KEY;
            config.length = sizeof pair;
            config.data = &pair;
            ASSERT_EQ(VEZCLS_SetConfig(handle, CLS_CONFIG_TYPE_KEY, &config, sizeof config), VCA_LIB_OK);
        }
    }
    static void TearDownTestSuite()
    {
        if (handle != nullptr) {
            EXPECT_EQ(VEZCLS_Release(handle), VCA_LIB_OK);
        }
        if (model != nullptr) {
            EXPECT_EQ(VEZCLS_ReleaseModel(model), VCA_LIB_OK);
        }
        delete memory;
    }
    static void allocate(MEM_TAB* table)
    {
        for (int i = 0; i < 8; ++i)
            if (table[i].size != 0)
                table[i].base = memory->block(table[i].size, std::max<uint32_t>(table[i].alignment, 64));
    }

    // One crop, V first (as cut from a host's NV21 picture): a colour square on grey.
    static CLS_IMAGE crop(Yuv square, uint32_t side) { return crop(square, side, side, (kSide - side) / 2); }
    // The same with a colour rectangle of width x height from column `left`, centred down.
    static CLS_IMAGE crop(Yuv square, uint32_t width, uint32_t height, uint32_t left)
    {
        uint8_t* luma = memory->block(kSide * kSide * 3 / 2);
        uint8_t* chroma = luma + kSide * kSide;
        const uint32_t top = (kSide - height) / 2;
        for (uint32_t row = 0; row < kSide; ++row)
            for (uint32_t col = 0; col < kSide; ++col) {
                const bool in = row >= top && row < top + height && col >= left && col < left + width;
                const Yuv& c = in ? square : kGrey;
                luma[row * kSide + col] = c.y;
                chroma[(row / 2) * kSide + col] = (col & 1u) == 0 ? c.v : c.u;
            }
        CLS_IMAGE image{};
        image.format = CLS_FORMAT_SP_VU;
        image.width = image.height = kSide;
        image.y = luma;
        image.u = image.v = chroma;
        return image;
    }

    // Classifies one sample of eight crops: its class record.
    static CLS_CLASS_RESULT classify(const std::vector<CLS_IMAGE>& crops)
    {
        std::vector<CLS_IMAGE> pictures = crops;
        std::vector<CLS_TARGET> regions(pictures.size());
        for (auto& r : regions) {
            r.w = r.h = 1.0f;
            r.id = 5;
        }
        CLS_TARGET_LIST list{};
        list.count = static_cast<uint32_t>(regions.size());
        list.targets = regions.data();
        CLS_PROC_INPUT in{};
        in.pictureCount = static_cast<uint32_t>(pictures.size());
        in.pictures = pictures.data();
        in.regions = &list;
        CLS_PROC_OUTPUT out{};
        EXPECT_EQ(VEZCLS_Process(handle, &in, sizeof in, &out, sizeof out), VCA_LIB_OK);
        CLS_CLASS_RESULT r{};
        r.bestId = -1;
        if (out.lists != nullptr && out.lists[0].targets != nullptr && out.lists[0].targets[0].result != nullptr &&
            out.lists[0].targets[0].result->count == 1)
            r = *static_cast<const CLS_CLASS_RESULT*>(out.lists[0].targets[0].result->records);
        return r;
    }

    static EngineMemory* memory;
    static VEZDLA_MODEL* model;
    static CLS_HANDLE* handle;
};
EngineMemory* ClipClassifier::memory = nullptr;
VEZDLA_MODEL* ClipClassifier::model = nullptr;
CLS_HANDLE* ClipClassifier::handle = nullptr;

TEST_F(ClipClassifier, ASampleOfSquareCropsGetsTheSquaresClass)
{
    const struct {
        Yuv colour;
        uint32_t side;
        int16_t bestId;
    } cases[] = {
        {kBlue, 208, int16_t(modelkit::kPedPicClassHuman)},
        {kRed, 208, int16_t(modelkit::kPedPicClassVehicle)},
        {kGrey, 208, int16_t(modelkit::kPedPicClassOther)}, // under the limit: the default class
        {kBlue, 24, int16_t(modelkit::kPedPicClassOther)},  // a speck: four cells of 256
        // The walking square as the tracking module crops it: a quarter of the crop or more.
        {kWalkingBlue, 112, int16_t(modelkit::kPedPicClassHuman)},
        {kWalkingBlue, 208, int16_t(modelkit::kPedPicClassHuman)},
    };
    for (const auto& c : cases) {
        const std::vector<CLS_IMAGE> crops(kFrames, crop(c.colour, c.side));
        EXPECT_EQ(classify(crops).bestId, c.bestId) << "square side " << c.side;
    }
}

// A square walking fast: the tracking module cuts each crop from the union of the square's last
// eight boxes, so the square is a narrow part of every crop, at a new place in each (as a 32-pixel
// square walking 8 and 12 pixels a picture shows in the crops of a stream: about 15 and 12 cells).
TEST_F(ClipClassifier, ASquareWalkingFastIsToldByItsColour)
{
    const struct {
        uint32_t width, height, step;
    } cases[] = {{40, 140, 26}, {30, 140, 27}, {24, 140, 28}};
    for (const auto& c : cases) {
        std::vector<CLS_IMAGE> crops;
        for (uint32_t i = 0; i < kFrames; ++i)
            crops.push_back(crop(kWalkingBlue, c.width, c.height, std::min(i * c.step, kSide - c.width)));
        EXPECT_EQ(classify(crops).bestId, int16_t(modelkit::kPedPicClassHuman)) << "square " << c.width << " wide";
    }
}

// The sample is answered once from all eight crops: the colour most crops show wins, wherever
// those crops stand in the sample.
TEST_F(ClipClassifier, EveryCropOfTheSampleCounts)
{
    // Squares of a quarter of the crop: five such crops of a colour outscore three of another.
    const CLS_IMAGE b = crop(kBlue, 112), r = crop(kRed, 112), g = crop(kGrey, 112);
    const struct {
        const char* name;
        std::vector<CLS_IMAGE> crops;
        int16_t bestId;
    } cases[] = {
        {"five blue then three red", {b, b, b, b, b, r, r, r}, int16_t(modelkit::kPedPicClassHuman)},
        {"three blue then five red", {b, b, b, r, r, r, r, r}, int16_t(modelkit::kPedPicClassVehicle)},
        {"three red then five blue", {r, r, r, b, b, b, b, b}, int16_t(modelkit::kPedPicClassHuman)},
        {"grey, then seven blue", {g, b, b, b, b, b, b, b}, int16_t(modelkit::kPedPicClassHuman)},
        {"blue, then seven grey", {b, g, g, g, g, g, g, g}, int16_t(modelkit::kPedPicClassOther)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify(c.crops).bestId, c.bestId) << c.name;
    }
}

} // namespace
