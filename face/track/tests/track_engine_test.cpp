// The face tracker on the real engine with the Track model file that `vez_modelkit --face`
// writes: the whole life cycle in platform memory, the engine's version text, and a face
// followed over frames.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dfr_model_files.h"
#include "engine_memory.h"
#include "engine_testing.h"
#include "face_track.h"

namespace {

TEST(TrackEngine, ModelFileLifeCycleAndFrames)
{
    // Resets at the start as well as at the end, because a failing ASSERT leaves a test before its
    // last line.
    vezengine_test_reset();
    std::ifstream file(std::string(VEZ_FACE_MODELS_DIR) + "/" + FD_MODEL_DIR + FD_TRACK_MODEL_FILE, std::ios::binary);
    ASSERT_TRUE(file) << "run vez_modelkit --face first";
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EngineMemory memory;
    ASSERT_TRUE(memory.layoutSet());
    // The model is handed over from a block of this memory, not from the vector, and the handle
    // and workspace blocks come from the same place.
    uint8_t* copy = memory.block(static_cast<uint32_t>(bytes.size()));
    std::memcpy(copy, bytes.data(), bytes.size());
    const DFR_MODEL model{static_cast<uint32_t>(bytes.size()), copy};
    const DFR_PROC_PARAM p{1, 1, 960, 960, 544, 0, 0, 0};
    auto allocate = [&memory](MEM_TAB* tab) {
        // Serves both tables. Entries of size 0 get a null base, and the others are requested with
        // 128 as the alignment.
        for (int k = 0; k < 5; ++k)
            tab[k].base = tab[k].size != 0 ? memory.block(tab[k].size, 128) : nullptr;
    };
    MEM_TAB handleTab[5] = {}, workTab[5] = {};
    void* handle = nullptr;
    void* workspace = nullptr;
    ASSERT_EQ(VEZFD_Track_GetModelSize_v4(&model, p, handleTab), DFR_OK);
    allocate(handleTab);
    ASSERT_EQ(VEZFD_Track_InitHandle_v4(&model, p, handleTab, &handle), DFR_OK);
    DFR_VERSION v{};
    ASSERT_EQ(VEZFD_Track_GetVersion(handle, &v), DFR_OK);
    EXPECT_STREQ(v.algVersion, "DFRv4.6.0build20190305");
    EXPECT_EQ(std::string(v.cnnVersion).substr(0, 16), "CNNv4.8.0build20");
    // The workspace can be planned only now, because the query takes the finished handle.
    ASSERT_EQ(VEZFD_Track_GetWorkSpace_v4(p, handle, workTab), DFR_OK);
    allocate(workTab);
    ASSERT_EQ(VEZFD_Track_InitWorkSpace_v4(p, handle, workTab, &workspace), DFR_OK);

    uint8_t* planes = memory.block(960 * 544 * 4);
    DFR_IMAGE image{};
    image.format = 2;
    image.width = image.pitch = 960;
    image.height = 544;
    // Four planes of one byte per pixel lie one after another, and size covers all of them.
    image.size = 960 * 544 * 4;
    for (int k = 0; k < 4; ++k)
        image.plane[k] = planes + k * 960 * 544;
    DFR_FACE_LIST faces{};
    faces.count = 1;
    std::vector<uint32_t> counts;
    for (int k = 0; k < 4; ++k) {
        // The face moves by 0.01 of the width per frame, 9.6 pixels against a face about 77 pixels
        // wide, so successive rectangles overlap heavily and should stay one track.
        faces.face[0] = {0, 0, 0.3f + 0.01f * k, 0.4f, 0.08f, 0.14f, 0.9f, {}};
        DFR_FACE_LIST result{};
        ASSERT_EQ(VEZFD_Track_Process_v4(handle, workspace, &image, &faces, &result), DFR_OK);
        counts.push_back(result.count);
        // Id and state exist only in frames that report the face; the list of counts below makes
        // sure that two frames do.
        if (result.count == 1) {
            EXPECT_EQ(result.face[0].id, 1);
            EXPECT_EQ(result.face[0].state, 1u);
        }
    }
    // tracking sensitivity 3: confirmed in the third frame
    EXPECT_EQ(counts, (std::vector<uint32_t>{0, 0, 1, 1}));
    EXPECT_EQ(VEZFD_Track_Reset_v4(handle, workspace, 7), DFR_OK);
    EXPECT_EQ(VEZFD_Track_Release_Workspace_v4(), DFR_OK);
    EXPECT_EQ(VEZFD_Track_Release_Handle_v4(), DFR_OK);
    vezengine_test_reset();
}

} // namespace
