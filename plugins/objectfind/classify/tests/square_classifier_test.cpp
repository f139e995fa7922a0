// The classifier library over the real engine with the model kit's colour-square classifier
// (its package behind the model head, as the plugin's model file holds it): a blue region is
// a human, a red one a vehicle, a grey one falls back to the default class.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine_memory.h"
#include "frcnn_kit.h"
#include "objectfind_errors.h"
#include "vez_cls.h"

namespace {

struct Yuv {
    uint8_t y, u, v;
};
constexpr Yuv kGrey{128, 128, 128}, kBlue{41, 240, 110}, kRed{81, 90, 240};

// An NV12 picture (U first) in platform memory: a background and one square.
struct Picture {
    CLS_IMAGE image{};
    Picture(EngineMemory& memory, uint32_t w, uint32_t h, Yuv background, uint32_t x = 0, uint32_t y = 0,
            uint32_t side = 0, Yuv square = {})
    {
        uint8_t* luma = memory.block(w * h * 3 / 2);
        uint8_t* chroma = luma + w * h;
        for (uint32_t row = 0; row < h; ++row)
            for (uint32_t col = 0; col < w; ++col) {
                const bool in = row >= y && row < y + side && col >= x && col < x + side;
                const Yuv& c = in ? square : background;
                luma[row * w + col] = c.y;
                chroma[(row / 2) * w + col] = (col & 1u) == 0 ? c.u : c.v;
            }
        image.format = CLS_FORMAT_SP_UV;
        image.width = w;
        image.height = h;
        image.y = luma;
        image.u = image.v = chroma;
    }
};

class SquareClassifier : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        memory = new EngineMemory;
        ASSERT_TRUE(memory->layoutSet());
        const std::vector<uint8_t> file = modelkit::squareClassifierFile();
        uint8_t* package = memory->block(static_cast<uint32_t>(file.size()));
        std::memcpy(package, file.data(), file.size());
        CLS_MODEL_PARAM mp{};
        mp.count = 1;
        mp.models[0].length = static_cast<uint32_t>(file.size());
        mp.models[0].package = package;
        mp.models[0].modelClass = 1;
        MEM_TAB modelTable[8] = {};
        ASSERT_EQ(VEZCLS_GetModelMemSize(&mp, modelTable), VCA_LIB_OK);
        allocate(modelTable);
        ASSERT_EQ(VEZCLS_CreateModel(&mp, modelTable, &model), VCA_LIB_OK);

        // As the plugin's classification channel opens it: 224 x 224 slots, one picture.
        CLS_CREATE_PARAM param{};
        cls_create_set_model(&param, model);
        cls_create_set_max_targets(&param, 64);
        param.bytes[CLS_CREATE_PICTURES_OFFSET] = 1;
        param.bytes[CLS_CREATE_BATCH_OFFSET] = 1;
        cls_create_set_u32(&param, CLS_CREATE_MAX_WIDTH_OFFSET, modelkit::kSquareClassifierSide);
        cls_create_set_u32(&param, CLS_CREATE_MAX_HEIGHT_OFFSET, modelkit::kSquareClassifierSide);
        MEM_TAB table[8] = {};
        ASSERT_EQ(VEZCLS_GetMemSize(&param, table), VCA_LIB_OK);
        allocate(table);
        ASSERT_EQ(VEZCLS_Create(&param, table, &handle), VCA_LIB_OK);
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

    // Classifies the region (normalised) of the picture: its one class record.
    static CLS_CLASS_RESULT classify(const Picture& picture, float x = 0, float y = 0, float w = 1, float h = 1)
    {
        CLS_IMAGE image = picture.image;
        CLS_TARGET region{};
        region.x = x;
        region.y = y;
        region.w = w;
        region.h = h;
        CLS_TARGET_LIST regions{};
        regions.count = 1;
        regions.targets = &region;
        CLS_PROC_INPUT in{};
        in.pictureCount = 1;
        in.pictures = &image;
        in.regions = &regions;
        CLS_PROC_OUTPUT out{};
        EXPECT_EQ(VEZCLS_Process(handle, &in, sizeof in, &out, sizeof out), VCA_LIB_OK);
        CLS_CLASS_RESULT r{};
        if (out.lists != nullptr && out.lists[0].targets != nullptr && out.lists[0].targets[0].result != nullptr &&
            out.lists[0].targets[0].result->count == 1)
            r = *static_cast<const CLS_CLASS_RESULT*>(out.lists[0].targets[0].result->records);
        return r;
    }

    static EngineMemory* memory;
    static VEZDLA_MODEL* model;
    static CLS_HANDLE* handle;
};
EngineMemory* SquareClassifier::memory = nullptr;
VEZDLA_MODEL* SquareClassifier::model = nullptr;
CLS_HANDLE* SquareClassifier::handle = nullptr;

TEST_F(SquareClassifier, PlainColoursGiveTheirClass)
{
    constexpr uint32_t kSide = modelkit::kSquareClassifierSide;
    const CLS_CLASS_RESULT blue = classify(Picture(*memory, kSide, kSide, kBlue));
    EXPECT_EQ(blue.bestId, int16_t(modelkit::kSquareClassHuman));
    EXPECT_EQ(blue.classValue, modelkit::kSquareClassHuman);
    EXPECT_GE(blue.bestScore, 860); // u / 128 with u = 112
    ASSERT_EQ(blue.pairCount, 3);
    EXPECT_EQ(blue.pairs[0].id, int16_t(modelkit::kSquareClassHuman));
    EXPECT_EQ(blue.pairs[1].id, int16_t(modelkit::kSquareClassOther));
    EXPECT_EQ(blue.pairs[1].score, 500);

    const CLS_CLASS_RESULT red = classify(Picture(*memory, kSide, kSide, kRed));
    EXPECT_EQ(red.bestId, int16_t(modelkit::kSquareClassVehicle));
    EXPECT_GE(red.bestScore, 860);

    // Grey: "other" at 0.5 is below the library's 0.6, so the default class (3) is reported.
    const CLS_CLASS_RESULT grey = classify(Picture(*memory, kSide, kSide, kGrey));
    EXPECT_EQ(grey.pairs[0].id, int16_t(modelkit::kSquareClassOther));
    EXPECT_EQ(grey.bestScore, 500);
    EXPECT_EQ(grey.bestId, 3);
}

// The slots the plugin cuts around a detection: the square with a margin of grey is a human;
// a slot that is mostly grey falls back to the default class.
TEST_F(SquareClassifier, SlotsAroundASquare)
{
    constexpr uint32_t kSide = modelkit::kSquareClassifierSide;
    const CLS_CLASS_RESULT around = classify(Picture(*memory, kSide, kSide, kGrey, 8, 8, 208, kBlue));
    EXPECT_EQ(around.bestId, int16_t(modelkit::kSquareClassHuman));
    EXPECT_GT(around.bestScore, 600);
    const CLS_CLASS_RESULT corner = classify(Picture(*memory, kSide, kSide, kGrey, 0, 0, 64, kRed));
    EXPECT_EQ(corner.pairs[0].id, int16_t(modelkit::kSquareClassOther));
    EXPECT_EQ(corner.bestId, 3);
}

} // namespace
