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
#include "delivery_queue.h"
#include "dsp_image_builder.h"
#include "dsp_vca_frame_layout.h"
#include "dsputil_mem.h"
#include "test_host.h"

namespace {

using namespace std::chrono_literals;

struct Delivered {
    uint32_t type = 0;
    uint32_t retValue = 0;
    uint32_t resultLen = 0;
    std::vector<uint8_t> record;
};

class Deliveries {
public:
    static Deliveries& instance()
    {
        static Deliveries d;
        return d;
    }
    static void userFunction(AI_RESULT_BACK_INFO* info) { instance().push(info); }

    Delivered next() { return queue_.next(60s); }

private:
    void push(const AI_RESULT_BACK_INFO* info)
    {
        Delivered d{info->aiVcaType, info->retValue, info->resultLen, {}};
        if (info->pResult != nullptr)
            d.record.assign(static_cast<const uint8_t*>(info->pResult),
                            static_cast<const uint8_t*>(info->pResult) + info->resultLen);
        queue_.push(std::move(d));
    }

    DeliveryQueue<Delivered> queue_;
};

// An NV12 picture in platform memory, mid grey.
class Picture {
public:
    Picture(uint32_t w, uint32_t h) : w_(w), h_(h)
    {
        EXPECT_EQ(DspVcaAllocMem(&phy_, &vir_, w * h * 3 / 2, 128, 1, "scenewatchHostTest"), 0);
        std::memset(vir_, 128, w * h * 3 / 2);
    }
    ~Picture() { DspVcaFreeMem(phy_, vir_); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    // As decode control hands a decoded stream frame on.
    DSP_VCA_PROC_BUF decoded(uint32_t number) const
    {
        DSP_VCA_PROC_BUF f{};
        for (int i = 0; i < 3; ++i) {
            const size_t at = i == 0 ? 0 : size_t{w_} * h_ + static_cast<size_t>(i - 1);
            f.pDataVir[i] = static_cast<uint8_t*>(vir_) + at;
            f.pDataPhy[i] = static_cast<uint8_t*>(phy_) + at;
        }
        f.width = w_;
        f.height = h_;
        f.stride = w_;
        f.pixelFormat = DSP_VCA_PIXEL_FORMAT_STREAM;
        f.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_UV;
        f.bVideoRange = 1;
        f.frameNum = number;
        f.decFrameIdx = static_cast<int32_t>(number % 4);
        return f;
    }
    AI_INPUT_DATA_PACKET packet(uint32_t number) const
    {
        AI_INPUT_DATA_PACKET p{};
        p.dataFormat = AI_VCA_YUV_SEMIPLANAR_UV_420;
        for (int plane = 0; plane < 3; ++plane) {
            const size_t at = plane == 0 ? 0 : size_t{w_} * h_;
            p.pDataPhy[plane] = static_cast<uint8_t*>(phy_) + at;
            p.pDataVir[plane] = static_cast<uint8_t*>(vir_) + at;
        }
        p.dataLen = w_ * h_ * 3 / 2;
        p.width = w_;
        p.height = h_;
        p.stride = w_;
        p.frameNum = number;
        p.ddrId = ai_util_getMemDdrId();
        return p;
    }

private:
    uint32_t w_, h_;
    void* phy_ = nullptr;
    void* vir_ = nullptr;
};

class ScenewatchHost : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (started_)
            return;
        started_ = true;
        HostSandbox& box = sandbox();
        box.addPlugin(SCENEWATCH_PLUGIN_FILE);
        dsptest::DspImageBuilder().writeTo(box.dspImage());
        ASSERT_EQ(host_pre_init(0), 0);
        AI_INIT_PARAM init{};
        ASSERT_EQ(AI_init(&init), 0);
    }

    static HostSandbox& sandbox()
    {
        static HostSandbox box;
        return box;
    }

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

    static inline bool started_ = false;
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
