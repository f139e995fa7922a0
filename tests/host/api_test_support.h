// Test support for the interface tests and the road tests: a running service in a sandbox
// folder with the fake analysis plugin (tests/plugins, variant AIVcaApiTest) loaded, a sink
// for what reaches the user's result functions, and builders for inputs. What the plugin
// sees is recorded by PluginProbe (plugin_probe.h). After every test the running service
// is put back where a fresh process starts, so that the interface tests share one process.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "ai_api.h"
#include "ai_api_testing.h"
#include "decode_fake.h"
#include "plugin_probe.h"
#include "test_host.h"

namespace apitest {

// The test plugin's library type and its types by data type.
constexpr uint32_t kLibType = 51;
constexpr uint32_t kPicType = 66;
constexpr uint32_t kPicType2 = 67;
constexpr uint32_t kStreamType = 18;
constexpr uint32_t kStreamType2 = 20;
constexpr uint32_t kFaceType = 10;
constexpr uint32_t kUnservedType = 99;

// Processing limits the plugin reports for a type: derived from the type number.
inline constexpr uint32_t apiPluginMinWidth(uint32_t type)
{
    return type * 10 + 1;
}
inline constexpr uint32_t apiPluginMaxSupportWidth(uint32_t type)
{
    return type * 10 + 5;
}

// One delivery to a user function, copied while it ran.
struct Delivery {
    uint32_t aiVcaType;
    uint32_t callBackType;
    uint32_t retValue;
    TestPluginResult result;
    bool hasParam;
    std::vector<uint8_t> userData;
};

// Collects what reaches the user functions registered with userFunction().
class UserSink {
public:
    static UserSink& instance()
    {
        static UserSink sink;
        return sink;
    }
    static void userFunction(AI_RESULT_BACK_INFO* info) { instance().push(info); }

    void push(const AI_RESULT_BACK_INFO* info)
    {
        Delivery d{info->aiVcaType, info->callBackType, info->retValue, {}, info->pParamData != nullptr, {}};
        if (info->pResult != nullptr && info->resultLen >= sizeof d.result)
            std::memcpy(&d.result, info->pResult, sizeof d.result);
        if (info->pUserData != nullptr)
            d.userData.assign(static_cast<const uint8_t*>(info->pUserData),
                              static_cast<const uint8_t*>(info->pUserData) + info->userDataLen);
        {
            std::lock_guard lock(mutex_);
            deliveries_.push_back(std::move(d));
        }
        arrived_.notify_all();
    }

    // Waits until count deliveries have arrived (at most a minute: a loaded machine may keep the
    // delivering task waiting) and returns all so far.
    std::vector<Delivery> waitFor(size_t count)
    {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(60), [&] { return deliveries_.size() >= count; });
        return deliveries_;
    }
    std::vector<Delivery> all()
    {
        std::lock_guard lock(mutex_);
        return deliveries_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        deliveries_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Delivery> deliveries_;
};

inline std::filesystem::path builtPlugin()
{
    return std::filesystem::path(TEST_PLUGIN_DIR) / "libAIVcaApiTest.so";
}

inline AI_MODEL_PARAM modelParam(uint32_t libType, uint32_t type)
{
    AI_MODEL_PARAM param{};
    param.aiVcaLibType = libType;
    param.aiVcaType = type;
    return param;
}

inline AI_CREATE_PARAM createParam(std::initializer_list<uint32_t> types)
{
    AI_CREATE_PARAM param{};
    for (const uint32_t type : types)
        param.aiVcaType[param.aiVcaTypeNum++] = type;
    return param;
}

// A parameter record listing types, each with a configuration of the given bytes (none when
// the text is empty).
struct ParamRecord {
    AI_INPUT_DATA_PARAM param{};
    std::vector<std::string> configs;

    ParamRecord(std::initializer_list<std::pair<uint32_t, std::string>> entries)
    {
        configs.reserve(entries.size());
        for (const auto& [type, config] : entries) {
            const uint32_t i = param.aiVcaTypeNum++;
            param.aiVcaType[i] = type;
            configs.push_back(config);
            if (!config.empty()) {
                param.aiVcaParam[i].pConfigParam = configs.back().data();
                param.aiVcaParam[i].configParamLen = static_cast<uint32_t>(config.size());
            }
        }
    }
    ParamRecord(const ParamRecord&) = delete;
    ParamRecord& operator=(const ParamRecord&) = delete;

    // Asks the plugin for results of this callback type, this many per type.
    ParamRecord& answers(uint32_t callBackType, uint32_t count)
    {
        const uint32_t words[2] = {callBackType, count};
        std::memcpy(param.privData, words, sizeof words);
        return *this;
    }
};

// A YUV picture packet with recognisable fields.
inline AI_INPUT_DATA_PACKET yuvPacket(uint32_t dataFormat, uint32_t frameNum)
{
    AI_INPUT_DATA_PACKET p{};
    p.dataFormat = dataFormat;
    for (uintptr_t plane = 0; plane < 4; ++plane) {
        p.pDataPhy[plane] = reinterpret_cast<void*>(0x10000000u + plane * 0x1000u);
        p.pDataVir[plane] = reinterpret_cast<void*>(0x20000000u + plane * 0x1000u);
    }
    p.dataLen = 1920 * 1080 * 3 / 2;
    p.width = 1920;
    p.height = 1080;
    p.stride = 2048;
    p.frameNum = frameNum;
    p.timeStamp = 123456;
    p.frameType = 1;
    p.dateTime = {2026, 12, 1, 14, 5, 6, 7, 890};
    p.ddrId = 1;
    return p;
}

// A running service on CPU 1 with the test plugin loaded for all its types; torn down after
// each test (channels closed, plugins unloaded and closed, start-up forgotten, the decode
// stand-in, the probe and the sink emptied), while the test's sandbox is still the folder.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(host_pre_init(1), 0);
        sandbox_.addPlugin(builtPlugin());
        AI_INIT_PARAM init{};
        init.cpuId = 1;
        ASSERT_EQ(AI_init(&init), 0);
        AI_MODEL_PARAM model = modelParam(kLibType, AI_VCA_MAX_TYPE);
        ASSERT_EQ(AI_loadModule(&model), 0);
    }

    void TearDown() override
    {
        ai_api_testing_reset();
        decode_fake_reset();
        PluginProbe::instance().reset();
        UserSink::instance().clear();
    }

    void* open(std::initializer_list<uint32_t> types)
    {
        AI_CREATE_PARAM param = createParam(types);
        void* handle = nullptr;
        EXPECT_EQ(AI_createHandle(&param, &handle), 0);
        return handle;
    }

    int32_t input(void* handle, uint32_t dataType, AI_INPUT_DATA_PACKET* packet, AI_INPUT_DATA_PARAM* param,
                  void* mediaHead = nullptr)
    {
        AI_INPUT_DATA_INFO info{};
        info.dataType = dataType;
        info.pDataPacket = packet;
        info.pParam = param;
        info.pMediaHeadInfo = mediaHead;
        return AI_inputData(handle, &info);
    }

    // The parameter slots of a channel that lists kPicType still free: holds that type's
    // results and feeds one-configuration pictures until the channel has no slot left.
    size_t freeSlotCount(void* handle)
    {
        PluginProbe::instance().answer(PLUGIN_EVENT_RESULT, kPicType, 1);
        AI_INPUT_DATA_PACKET packet = yuvPacket(AI_VCA_YUV_PLANAR_420, 0);
        for (size_t n = 0; n <= AI_PROC_PARAM_SLOTS; ++n) {
            ParamRecord rec{{kPicType, "slot"}};
            const int32_t ret = input(handle, AI_ANALYZE_VIDEO_PIC, &packet, &rec.param);
            if (ret == AI_API_ERR_NO_SLOT)
                return n;
            if (ret != 0) {
                ADD_FAILURE() << "input refused with 0x" << std::hex << ret;
                return n;
            }
        }
        ADD_FAILURE() << "more free slots than a channel has";
        return SIZE_MAX;
    }

    HostSandbox sandbox_;
};

} // namespace apitest
