// The service in a host test process, staged one way: the sandbox (./AI_lib with the plugin
// file, ./dsp/DSP1.bin the synthetic image, the models the test stages), the host's pre-init
// and AI_init once for the program; NV12 pictures in platform memory as a host hands them over;
// the results the user function receives, queued for the test thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "ai_api.h"
#include "delivery_queue.h"
#include "dsp_image_builder.h"
#include "dsp_vca_frame_layout.h"
#include "dsputil_mem.h"
#include "test_host.h"

// The service of this process: started once, in a sandbox that outlives every case.
class HostService {
public:
    static HostSandbox& sandbox()
    {
        static HostSandbox box;
        return box;
    }

    // Puts the plugin file into ./AI_lib and the synthetic image into ./dsp, lets
    // stageModels(runFolder) put the models in place, then does the pre-init and AI_init; the
    // first call does, later ones find the service started. Call from SetUpTestSuite: a failure
    // is fatal (check HasFatalFailure()).
    template <typename StageModels>
    static void start(const std::filesystem::path& pluginFile, StageModels&& stageModels, uint32_t cpuId = 0)
    {
        static bool started = false;
        if (started)
            return;
        started = true;
        HostSandbox& box = sandbox();
        box.addPlugin(pluginFile);
        dsptest::DspImageBuilder().writeTo(box.dspImage());
        stageModels(box.root());
        if (::testing::Test::HasFatalFailure())
            return;
        ASSERT_EQ(host_pre_init(0), 0);
        AI_INIT_PARAM init{};
        init.cpuId = cpuId;
        ASSERT_EQ(AI_init(&init), 0);
    }
    static void start(const std::filesystem::path& pluginFile)
    {
        start(pluginFile, [](const std::filesystem::path&) {});
    }
};

// An NV12 picture in platform memory, mid grey (128 in every byte), its lines `stride` bytes
// apart (the width unless given); the test draws into bytes().
class HostPicture {
public:
    HostPicture(uint32_t w, uint32_t h, uint32_t stride = 0) : w_(w), h_(h), s_(stride != 0 ? stride : w)
    {
        const uint32_t total = bytesTotal() != 0 ? bytesTotal() : 64;
        EXPECT_EQ(DspVcaAllocMem(&phy_, &vir_, total, 128, 1, "hostTestPicture"), 0);
        std::memset(vir_, 128, total);
    }
    ~HostPicture() { DspVcaFreeMem(phy_, vir_); }
    HostPicture(const HostPicture&) = delete;
    HostPicture& operator=(const HostPicture&) = delete;

    uint8_t* bytes() const { return static_cast<uint8_t*>(vir_); }
    uint32_t width() const { return w_; }
    uint32_t height() const { return h_; }
    uint32_t stride() const { return s_; }

    // As a host hands an NV12 picture to AI_inputData.
    AI_INPUT_DATA_PACKET packet(uint32_t number) const
    {
        AI_INPUT_DATA_PACKET p{};
        p.dataFormat = AI_VCA_YUV_SEMIPLANAR_UV_420;
        for (int plane = 0; plane < 3; ++plane) {
            const size_t at = plane == 0 ? 0 : size_t{s_} * h_;
            p.pDataPhy[plane] = static_cast<uint8_t*>(phy_) + at;
            p.pDataVir[plane] = static_cast<uint8_t*>(vir_) + at;
        }
        p.dataLen = bytesTotal();
        p.width = w_;
        p.height = h_;
        p.stride = s_;
        p.frameNum = number;
        p.ddrId = ai_util_getMemDdrId();
        return p;
    }

    // As decode control hands a decoded stream frame on.
    DSP_VCA_PROC_BUF decoded(uint32_t number) const
    {
        DSP_VCA_PROC_BUF f{};
        for (int i = 0; i < 3; ++i) {
            const size_t at = i == 0 ? 0 : size_t{s_} * h_ + static_cast<size_t>(i - 1);
            f.pDataVir[i] = static_cast<uint8_t*>(vir_) + at;
            f.pDataPhy[i] = static_cast<uint8_t*>(phy_) + at;
        }
        f.width = w_;
        f.height = h_;
        f.stride = s_;
        f.pixelFormat = DSP_VCA_PIXEL_FORMAT_STREAM;
        f.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_UV;
        f.bVideoRange = 1;
        f.frameNum = number;
        f.decFrameIdx = static_cast<int32_t>(number % 4);
        return f;
    }

private:
    uint32_t bytesTotal() const { return s_ * h_ * 3 / 2; }

    uint32_t w_, h_, s_;
    void* phy_ = nullptr;
    void* vir_ = nullptr;
};

// One result as the user function saw it: the words of the result info and a copy of the record.
struct HostResult {
    uint32_t type = 0;
    uint32_t callBackType = 0;
    uint32_t retValue = 0;
    uint32_t resultLen = 0;
    std::vector<uint8_t> record;

    static HostResult from(const AI_RESULT_BACK_INFO& info)
    {
        HostResult r{info.aiVcaType, info.callBackType, info.retValue, info.resultLen, {}};
        if (info.pResult != nullptr)
            r.record.assign(static_cast<const uint8_t*>(info.pResult),
                            static_cast<const uint8_t*>(info.pResult) + info.resultLen);
        return r;
    }
};

// The results of the program's channels, in the order they came: T::from(info) keeps what the
// test checks; each wait is bounded by LimitSeconds (analysis under the emulator takes its time,
// yet a lost result must fail the test, not hang it).
template <typename T, int LimitSeconds>
class HostResults {
public:
    static HostResults& instance()
    {
        static HostResults results;
        return results;
    }
    static void userFunction(AI_RESULT_BACK_INFO* info) { instance().queue_.push(T::from(*info)); }

    // The next result; a test failure and an empty one when none came in time.
    T next() { return queue_.next(std::chrono::seconds(LimitSeconds)); }
    // The next result, or false when none came in time.
    bool next(T& out) { return queue_.tryNext(out, std::chrono::seconds(LimitSeconds)); }
    bool empty() { return queue_.empty(); }

private:
    DeliveryQueue<T> queue_;
};
