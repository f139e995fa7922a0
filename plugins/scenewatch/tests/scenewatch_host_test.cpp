// The scene plugin in a host process: ./AI_lib holds only the scripted plugin file
// (libAIVcaScenewatch.so with scripted modules in its table), ./dsp/DSP1.bin is the synthetic
// image, decoded frames come from the decode-control stand-in and NV12 pictures through
// AI_inputData; results reach the user's function through the service. The plugin's tasks and
// channels live for the whole program.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "ai_api.h"
#include "ai_vca_records.h"
#include "ai_vca_results.h"
#include "decode_fake.h"
#include "host_service.h"

namespace {

using namespace std::chrono_literals;

using Delivered = HostResult;
using Deliveries = HostResults<Delivered, 60>;
// A mid-grey NV12 picture in platform memory.
using Picture = HostPicture;

class ScenewatchHost : public ::testing::Test {
protected:
    static void SetUpTestSuite() { HostService::start(SCENEWATCH_PLUGIN_FILE); }

    static void* open(uint32_t type)
    {
        AI_MODEL_PARAM model{};
        model.aiVcaLibType = AI_VCA_SCENE_LIB_TYPE;
        model.aiVcaType = type;
        EXPECT_EQ(AI_loadModule(&model), 0);
        AI_CREATE_PARAM create{};
        create.aiVcaTypeNum = 1;
        create.aiVcaType[0] = type;
        void* handle = nullptr;
        EXPECT_EQ(AI_createHandle(&create, &handle), 0);
        if (handle != nullptr) {
            EXPECT_EQ(AI_setCallBack(handle, type, &Deliveries::userFunction, &type, sizeof type), 0);
        }
        return handle;
    }
};

TEST_F(ScenewatchHost, DecodedFramesComeBackAsTrackingResults)
{
    void* handle = open(AI_VCA_PED_CLS_VIDEO);
    ASSERT_NE(handle, nullptr);
    DecodeFakeChannel decoder{};
    decode_fake_channel(0, &decoder);
    ASSERT_TRUE(decoder.open) << "the video type opened a decoder";
    Picture picture(1280, 720);
    for (uint32_t n = 1; n <= 3; ++n) {
        DSP_VCA_PROC_BUF frame = picture.decoded(n);
        ASSERT_EQ(decode_fake_deliver(0, AI_CALLBACK_RESULT, 0, &frame, nullptr), 0);
        const Delivered d = Deliveries::instance().next();
        EXPECT_EQ(d.type, static_cast<uint32_t>(AI_VCA_PED_CLS_VIDEO));
        EXPECT_EQ(d.retValue, 0u);
        ASSERT_EQ(d.resultLen, sizeof(AI_VCA_PED_OUT_INFO));
        ASSERT_EQ(d.record.size(), sizeof(AI_VCA_PED_OUT_INFO));
        uint32_t count = 0;
        int32_t id = 0;
        std::memcpy(&count, d.record.data() + offsetof(AI_VCA_PED_OUT_INFO, targetNum), 4);
        std::memcpy(&id, d.record.data() + offsetof(AI_VCA_PED_OUT_INFO, target), 4);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(id, 5);
    }
    EXPECT_EQ(AI_destroyHandle(handle), 0);
}

TEST_F(ScenewatchHost, Nv12PicturesThroughTheInterface)
{
    void* handle = open(AI_VCA_PED_CLS_PIC);
    ASSERT_NE(handle, nullptr);
    Picture picture(640, 480);
    AI_INPUT_DATA_PACKET packet = picture.packet(9);
    float block[16] = {};
    block[8] = block[9] = 0.25f; // the target rectangle of a type-29 picture
    block[10] = block[11] = 0.5f;
    AI_INPUT_DATA_PARAM param{};
    param.aiVcaTypeNum = 1;
    param.aiVcaType[0] = AI_VCA_PED_CLS_PIC;
    param.aiVcaParam[0].pConfigParam = block;
    param.aiVcaParam[0].configParamLen = sizeof block;
    param.privDataLen = 4;
    AI_INPUT_DATA_INFO info{};
    info.dataType = AI_ANALYZE_VIDEO_PIC;
    info.pDataPacket = &packet;
    info.pParam = &param;
    ASSERT_EQ(AI_inputData(handle, &info), 0);
    const Delivered d = Deliveries::instance().next();
    EXPECT_EQ(d.type, static_cast<uint32_t>(AI_VCA_PED_CLS_PIC));
    EXPECT_EQ(d.retValue, 0u);
    ASSERT_EQ(d.resultLen, sizeof(AI_VCA_CLS_PIC_OUT_INFO));
    uint32_t count = 0;
    std::memcpy(&count, d.record.data() + offsetof(AI_VCA_CLS_PIC_OUT_INFO, targetNum), 4);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(AI_destroyHandle(handle), 0);
}

} // namespace
