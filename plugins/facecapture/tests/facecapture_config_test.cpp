// The capture plugin's configuration and serialised results, loaded from its built file with the
// face models of `vez_modelkit --face` in the run folder: processing parameters, the tracker's
// settings as the tracker receives them, the library questions, and the serialised form
// compared with the committed packer's (tests/fixtures/make_serial_fixtures.py). One process,
// the cases in order on the one channel.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ai_api.h"
#include "ai_fd_config.h"
#include "ai_fd_records.h"
#include "ai_fd_testing.h"
#include "capture_plugin_api.h"
#include "ai_plugin.h"
#include "ai_scheduler.h"
#include "dfr_model_files.h"
#include "dsp_os.h"
#include "dsp_vca_frame_layout.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "face_detect_kit.h"
#include "face_track.h"
#include "hd_common.h"
#include "host_init.h"
#include "log_capture.h"
#include "memory_map.h"
#include "temp_root.h"
#include "wait_until.h"
#include "vezlog.h"

namespace {

namespace fs = std::filesystem;

[[maybe_unused]] const void* const kFrameworkScope[] = {
    reinterpret_cast<const void*>(&DspVcaAllocMem),        reinterpret_cast<const void*>(&vezlog_format),
    reinterpret_cast<const void*>(&NT_CNN_IPC_LINUX_Call), reinterpret_cast<const void*>(&hd_common_mem_get),
    reinterpret_cast<const void*>(&DspSetThreadName),      reinterpret_cast<const void*>(&host_pre_init),
    reinterpret_cast<const void*>(&aiDebugInfoFd)};

constexpr int kBase = 0x6000000;

using Api = CapturePluginApi;

Api api;

// What the callback keeps of snapshot results: the delivered record with its pictures behind it
// (the form get-config 21 takes), and the serialised form made inside the callback.
struct Delivered {
    std::vector<uint64_t> received; // record, full-frame JPEG, face-crop JPEG (8-byte aligned)
    uint32_t receivedLen = 0;
    std::vector<uint8_t> serialised;
    int serialRc = -1;
};
std::mutex g_deliveredLock;
std::vector<Delivered> g_delivered;
std::atomic<bool> g_keepResults{false};

int serialise(void* record, uint32_t size, AI_SERIAL_RESULT_PARAM& req);

void onResult(AI_RESULT_BACK_INFO* info)
{
    if (!g_keepResults.load() || info == nullptr || info->resultLen != sizeof(AI_FD_OUT_INFO))
        return;
    const auto& out = *static_cast<const AI_FD_OUT_INFO*>(info->pResult);
    if (out.bDetectInfo != 0)
        return;
    Delivered d;
    d.receivedLen = static_cast<uint32_t>(sizeof out) + out.framePic.length + out.cropPic.length;
    d.received.resize((d.receivedLen + 7) / 8);
    auto* bytes = reinterpret_cast<uint8_t*>(d.received.data());
    std::memcpy(bytes, &out, sizeof out);
    if (out.framePic.length != 0)
        std::memcpy(bytes + sizeof out, out.framePic.pData, out.framePic.length);
    if (out.cropPic.length != 0)
        std::memcpy(bytes + sizeof out + out.framePic.length, out.cropPic.pData, out.cropPic.length);
    AI_SERIAL_RESULT_PARAM req{};
    d.serialRc = serialise(info->pResult, info->resultLen, req);
    if (d.serialRc == 0)
        d.serialised.assign(static_cast<uint8_t*>(req.pSerialVir),
                            static_cast<uint8_t*>(req.pSerialVir) + req.serialLen);
    std::lock_guard<std::mutex> lock(g_deliveredLock);
    g_delivered.push_back(std::move(d));
}

int create(uint32_t trackNum = 30)
{
    uint8_t config[64] = {};
    std::memcpy(config + 32, &trackNum, 4);
    AI_VCA_CREATE_PARAM p{};
    p.aiVcaType = 3;
    p.pConfigParam = config;
    p.configParamLen = sizeof config;
    p.pFuncCallBack = onResult;
    uint32_t chan = 99;
    return api.create(&chan, &p);
}

// The stored processing parameters, as the testing entry copies them.
struct Stored {
    uint16_t vcaWidth, vcaHeight, outPicInterval, outPicMaxNum;
    uint32_t trackNum;
};

Stored stored()
{
    AI_FD_TEST_STATE s{};
    EXPECT_EQ(api.state(0, &s), 0);
    Stored out{};
    std::memcpy(&out.vcaWidth, s.procParam + 8, 2);
    std::memcpy(&out.vcaHeight, s.procParam + 10, 2);
    std::memcpy(&out.outPicInterval, s.procParam + 16, 2);
    std::memcpy(&out.outPicMaxNum, s.procParam + 18, 2);
    std::memcpy(&out.trackNum, s.procParam + 32, 4);
    return out;
}

int setProc(uint16_t vcaWidth, uint16_t vcaHeight, uint32_t trackNum, uint16_t interval = 0, uint16_t maxNum = 0)
{
    uint8_t p[64] = {};
    std::memcpy(p + 8, &vcaWidth, 2);
    std::memcpy(p + 10, &vcaHeight, 2);
    std::memcpy(p + 16, &interval, 2);
    std::memcpy(p + 18, &maxNum, 2);
    std::memcpy(p + 32, &trackNum, 4);
    return api.setConfig(0, 6, p, sizeof p);
}

int setSub(uint32_t index, void* buf, uint32_t size)
{
    AI_FD_SUB_PARAM sub{};
    sub.index = index;
    sub.pBuf = buf;
    sub.bufSize = size;
    return api.setConfig(0, 7, &sub, sizeof sub);
}

int getSub(uint32_t index, void* buf, uint32_t size)
{
    AI_FD_SUB_PARAM sub{};
    sub.index = index;
    sub.pBuf = buf;
    sub.bufSize = size;
    return api.getConfig(0, 6, &sub, sizeof sub);
}

int32_t trackerKey(uint32_t key)
{
    int32_t v = -99;
    EXPECT_EQ(api.trackConfig(0, key, &v, sizeof v), 1) << key;
    return v;
}

// One enabled square rule (0.1 .. 0.9) and, disabled, a second rule with a size filter.
FD_RULE_LIST ruleList(float minW, float maxW, float spareMinW)
{
    FD_RULE_LIST list{};
    list.count = 1;
    FD_RULE& r = list.rule[0];
    r.id = 1;
    r.enable = 1;
    r.kind = 1;
    r.sizeFilterEnable = 1;
    r.minRect[2] = minW;
    r.minRect[3] = minW;
    r.maxRect[2] = maxW;
    r.maxRect[3] = maxW;
    r.pointCount = 4;
    const float pts[4][2] = {{0.1f, 0.1f}, {0.9f, 0.1f}, {0.9f, 0.9f}, {0.1f, 0.9f}};
    std::memcpy(r.point, pts, sizeof pts);
    FD_RULE& spare = list.rule[2];
    spare.id = 3;
    spare.sizeFilterEnable = 1;
    spare.minRect[2] = spareMinW;
    spare.minRect[3] = spareMinW;
    return list;
}

// A whole file (a record and its pictures), 8-byte aligned.
std::vector<uint64_t> readFile(const std::string& name, uint32_t& size)
{
    std::ifstream in(std::string(FACECAPTURE_FIXTURES) + "/" + name, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty()) << name;
    size = static_cast<uint32_t>(bytes.size());
    std::vector<uint64_t> out((bytes.size() + 7) / 8);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

// The framework's allocation named `name` (its virtual address as the memory report prints it).
std::string allocationNamed(const std::string& name)
{
    const auto all = liveAllocations();
    const auto it = all.find(name);
    return it == all.end() ? std::string{} : it->second;
}

class FaceCaptureConfig : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        openCapturePlugin(root().path(), api);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(api.init(), 0);
        uint32_t block[12] = {};
        AI_MODEL_PARAM model{};
        model.aiVcaLibType = 2;
        model.aiVcaType = 3;
        model.pVcaModelParam = block;
        ASSERT_EQ(api.loadModel(&model), 0);
    }

    static TempRoot& root()
    {
        static TempRoot r;
        return r;
    }
};

TEST_F(FaceCaptureConfig, LibraryQuestionsAndRefusedRequests)
{
    // Get-config 2 clears a list that held other types.
    AI_VCA_TYPE_INFO types;
    std::memset(&types, 0x5a, sizeof types);
    ASSERT_EQ(api.getConfig(0, 2, &types, sizeof types), 0);
    EXPECT_EQ(types.aiVcaTypeNum, 1u);
    EXPECT_EQ(types.aiVcaType[0], 3u);
    EXPECT_EQ(types.aiVcaType[1], 0u);

    // Get-config 4: the four values are written for any type; only type 3 is answered.
    for (uint32_t type : {3u, 1u}) {
        AI_VCA_PROC_PARAM proc{};
        proc.aiVcaType = type;
        EXPECT_EQ(api.getConfig(0, 4, &proc, sizeof proc), type == 3 ? 0 : (kBase | 0x11));
        EXPECT_EQ(proc.maxSupportWidth, 3840u);
        EXPECT_EQ(proc.maxSupportHeight, 2160u);
        EXPECT_EQ(proc.vcaFps, 12u);
        EXPECT_EQ(proc.bufNum, 32u);
        EXPECT_EQ(proc.analyzeDataType, type == 3 ? 2u : 0u);
    }

    AI_VCA_LIBRARY_INFO info;
    std::memset(&info, 0x77, sizeof info);
    ASSERT_EQ(api.getConfig(0, 19, &info, sizeof info), 0);
    EXPECT_EQ(info.buildTime.year, 2022);
    EXPECT_EQ(info.buildTime.month, 9);
    EXPECT_EQ(info.buildTime.day, 16);
    EXPECT_EQ(info.buildTime.second, 40);
    EXPECT_EQ(info.buildTime.dayOfWeek, 0x7777); // not written
    EXPECT_EQ(info.libraryType, 2u);
    EXPECT_EQ(info.libraryMainVersion, 1u);
    EXPECT_EQ(info.vcaAlgorithmCnt, 1u);
    EXPECT_EQ(info.vcaAlgorithmInfo[0].algorithmType, 2u);
    EXPECT_EQ(info.vcaAlgorithmInfo[0].algorithmMainVersion, 4u);
    EXPECT_EQ(info.vcaAlgorithmInfo[0].algorithmSecondVersion, 3u);
    EXPECT_EQ(info.vcaAlgorithmInfo[0].algorithmThirdVersion, 300u);
    EXPECT_EQ(info.vcaAlgorithmInfo[1].algorithmType, 0x77777777u);
    {
        LogCapture log;
        EXPECT_EQ(api.getConfig(0, 19, &info, 3135), kBase);
        EXPECT_TRUE(log.contains("bufSize 3135 AI_VCA_LIBRARY_INFO 3136"));
    }

    // Short or missing buffers, and unknown types.
    uint8_t buf[4096] = {};
    struct Case {
        bool set;
        uint32_t type, len;
        bool null;
        int expected;
    } cases[] = {
        {true, 6, 63, false, kBase},        {true, 6, 64, true, kBase},         {true, 7, 43, false, kBase},
        {true, 7, 44, true, kBase},         {false, 2, 547, false, kBase},      {false, 4, 127, false, kBase},
        {false, 6, 43, false, kBase},       {false, 6, 44, true, kBase},        {false, 19, 3136, true, kBase},
        {true, 99, 64, false, kBase | 0xa}, {false, 7, 64, false, kBase | 0xa},
    };
    for (const Case& c : cases) {
        void* b = c.null ? nullptr : buf;
        const int rc = c.set ? api.setConfig(0, c.type, b, c.len) : api.getConfig(0, c.type, b, c.len);
        EXPECT_EQ(rc, c.expected) << (c.set ? "set " : "get ") << c.type << " " << c.len;
    }
    EXPECT_EQ(api.getConfig(1, 19, &info, sizeof info), kBase);
    EXPECT_EQ(api.setConfig(1, 6, buf, 64), kBase);
}

TEST_F(FaceCaptureConfig, ProcessingParameters)
{
    ASSERT_EQ(create(30), 0);
    EXPECT_EQ(stored().trackNum, 30u);
    // trackNum only lowers, and only the channel's copy: the tracker keeps its create value.
    EXPECT_EQ(setProc(0, 0, 0), 0);
    EXPECT_EQ(stored().trackNum, 30u);
    EXPECT_EQ(setProc(0, 0, 31), 0);
    EXPECT_EQ(stored().trackNum, 30u);
    EXPECT_EQ(setProc(0, 0, 20, 7, 3), 0);
    Stored s = stored();
    EXPECT_EQ(s.trackNum, 20u);
    EXPECT_EQ(s.vcaWidth, 960u);
    EXPECT_EQ(s.vcaHeight, 544u);
    EXPECT_EQ(s.outPicInterval, 7u);
    EXPECT_EQ(s.outPicMaxNum, 3u);
    EXPECT_EQ(trackerKey(FD_TRACK_KEY_TRACK_NUM), 30);
    EXPECT_EQ(setProc(0, 0, 0), 0);
    EXPECT_EQ(stored().outPicInterval, 25u);
    EXPECT_EQ(stored().outPicMaxNum, 2u);

    // The scale buffers were made at 960 x 544: a larger picture is refused, nothing stored.
    EXPECT_EQ(setProc(1000, 544, 10, 9, 9), kBase);
    EXPECT_EQ(setProc(960, 560, 10, 9, 9), kBase);
    EXPECT_EQ(setProc(8, 544, 10, 9, 9), kBase); // no picture left after rounding
    s = stored();
    EXPECT_EQ(s.vcaWidth, 960u);
    EXPECT_EQ(s.trackNum, 20u);
    EXPECT_EQ(s.outPicInterval, 25u);
    EXPECT_EQ(setProc(700, 400, 0), 0);
    EXPECT_EQ(stored().vcaWidth, 688u);
    EXPECT_EQ(stored().vcaHeight, 400u);
    api.destroy(0);

    // A channel made at 992 x 592 takes 1000 x 600 (rounded down) but not 1008.
    ASSERT_EQ(setProc(1000, 600, 0), 0);
    ASSERT_EQ(create(), 0);
    EXPECT_EQ(setProc(1000, 600, 0), 0);
    EXPECT_EQ(stored().vcaWidth, 992u);
    EXPECT_EQ(stored().vcaHeight, 592u);
    EXPECT_EQ(setProc(1008, 600, 0), kBase);
    api.destroy(0);
}

TEST_F(FaceCaptureConfig, RulesShieldsAndKeysAsTheTrackerReceivesThem)
{
    ASSERT_EQ(create(), 0);
    // Size filters in whole VCA pixels of the width, for every rule: 0.1 -> 96 / 960 wide and
    // 96 / 544 high; 0.2 of the disabled rule likewise; 0.45 -> 432 px.
    FD_RULE_LIST rules = ruleList(0.1f, 0.45f, 0.2f);
    const FD_RULE_LIST sent = rules;
    ASSERT_EQ(setSub(AI_FD_SUB_RULE_LIST, &rules, sizeof rules), 0);
    EXPECT_EQ(std::memcmp(&rules, &sent, sizeof rules), 0); // the host's list is not touched
    FD_RULE_LIST held{};
    ASSERT_EQ(api.trackConfig(0, FD_TRACK_KEY_RULE_LIST, &held, sizeof held), 1);
    EXPECT_FLOAT_EQ(held.rule[0].minRect[2], 96.0f / 960.0f);
    EXPECT_NEAR(held.rule[0].minRect[3], 0.176f, 0.0005f);
    EXPECT_FLOAT_EQ(held.rule[0].minRect[3], 96.0f / 544.0f);
    EXPECT_FLOAT_EQ(held.rule[0].maxRect[2], 432.0f / 960.0f);
    EXPECT_FLOAT_EQ(held.rule[0].maxRect[3], 432.0f / 544.0f);
    EXPECT_FLOAT_EQ(held.rule[2].minRect[2], 192.0f / 960.0f);
    EXPECT_FLOAT_EQ(held.rule[2].minRect[3], 192.0f / 544.0f);
    EXPECT_EQ(std::memcmp(held.rule[0].point, sent.rule[0].point, sizeof sent.rule[0].point), 0);
    // A side that would pass the picture's edge ends at it: 0.6 of the width is 1.06 high.
    rules = ruleList(0.1f, 0.6f, 0.0f);
    rules.rule[0].maxRect[1] = 0.25f;
    ASSERT_EQ(setSub(AI_FD_SUB_RULE_LIST, &rules, sizeof rules), 0);
    ASSERT_EQ(api.trackConfig(0, FD_TRACK_KEY_RULE_LIST, &held, sizeof held), 1);
    EXPECT_FLOAT_EQ(held.rule[0].maxRect[2], 0.6f);
    EXPECT_FLOAT_EQ(held.rule[0].maxRect[3], 0.75f);

    // Shields go to the tracker as they are.
    VCA_SHIELD_LIST_4 shields{};
    EXPECT_EQ(setSub(AI_FD_SUB_SHIELD_LIST, &shields, sizeof shields), 0);
    shields.count = 1; // no enabled region to count: refused by the tracker
    EXPECT_EQ(setSub(AI_FD_SUB_SHIELD_LIST, &shields, sizeof shields), -1);

    // Key pairs: keys 1 and 2 reach the tracker; any other key is refused.
    struct Pair {
        AI_FD_KEY_PARAM pair;
        int expected;
    } pairs[] = {{{1, 4}, 0}, {{2, 2}, 0}, {{5, 3}, -1}, {{1, 9}, -1}, {{3, 10}, -1}};
    for (Pair& p : pairs)
        EXPECT_EQ(setSub(AI_FD_SUB_KEY_PAIR, &p.pair, sizeof p.pair), p.expected) << p.pair.index;
    EXPECT_EQ(trackerKey(FD_TRACK_KEY_DET_SENSITIVITY), 4);
    EXPECT_EQ(trackerKey(FD_TRACK_KEY_TRACK_SENSITIVITY), 2);
    int32_t value = 0;
    EXPECT_EQ(getSub(1, &value, sizeof value), 0);
    EXPECT_EQ(value, 4);
    EXPECT_EQ(getSub(2, &value, sizeof value), 0);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(getSub(6, &value, sizeof value), static_cast<int>(FD_TRACK_ERR_VALUE)); // the tracker has no key 6
    EXPECT_EQ(getSub(9, &value, sizeof value), 0);

    // Key lists: the result is the last pair the tracker was asked about; other indices skipped.
    AI_FD_KEY_PARAM_LIST keys{};
    keys.count = 3;
    keys.param[0] = {1, 5};
    keys.param[1] = {2, 3};
    keys.param[2] = {7, 1};
    EXPECT_EQ(setSub(AI_FD_SUB_KEY_LIST, &keys, sizeof keys), 0);
    keys.param[1] = {2, 0};
    EXPECT_EQ(setSub(AI_FD_SUB_KEY_LIST, &keys, sizeof keys), -1);
    keys.count = 201;
    EXPECT_EQ(setSub(AI_FD_SUB_KEY_LIST, &keys, sizeof keys), kBase);
    EXPECT_EQ(trackerKey(FD_TRACK_KEY_DET_SENSITIVITY), 5);
    EXPECT_EQ(trackerKey(FD_TRACK_KEY_TRACK_SENSITIVITY), 3);
    // Read back: both keys; never more than the list's 1,604 bytes.
    std::vector<uint8_t> back(2000, 0xee);
    ASSERT_EQ(getSub(AI_FD_SUB_KEY_LIST, back.data(), static_cast<uint32_t>(back.size())), 0);
    AI_FD_KEY_PARAM_LIST got;
    std::memcpy(&got, back.data(), sizeof got);
    EXPECT_EQ(got.count, 2u);
    EXPECT_EQ(got.param[0].index, 1u);
    EXPECT_EQ(got.param[0].value, 5);
    EXPECT_EQ(got.param[1].index, 2u);
    EXPECT_EQ(got.param[1].value, 3);
    EXPECT_EQ(back[1604], 0xee);
    std::fill(back.begin(), back.end(), 0xee);
    ASSERT_EQ(getSub(AI_FD_SUB_KEY_LIST, back.data(), 12), 0);
    EXPECT_EQ(back[11], 0);
    EXPECT_EQ(back[12], 0xee);

    // Records shorter than what the index reads are refused before anything is read; a rule
    // list of another length reaches the tracker, which refuses it.
    std::vector<uint8_t> big(4096, 0);
    for (auto [index, size] : {std::pair{1u, 1475u}, {6u, 355u}, {3u, 1603u}, {2u, 7u}})
        EXPECT_EQ(setSub(index, big.data(), size), kBase) << index;
    std::memcpy(big.data(), &sent, sizeof sent);
    EXPECT_EQ(setSub(AI_FD_SUB_RULE_LIST, big.data(), 1477), -1);
    EXPECT_EQ(setSub(AI_FD_SUB_RULE_LIST, nullptr, 1476), kBase);
    EXPECT_EQ(setSub(AI_FD_SUB_RULE_LIST, big.data(), 0), kBase);
    EXPECT_EQ(setSub(4, big.data(), 4), 0); // not an index of this plugin
    // The channel keeps its lists over destroy and create: back to none for the next cases.
    FD_RULE_LIST noRules{};
    VCA_SHIELD_LIST_4 noShields{};
    EXPECT_EQ(setSub(AI_FD_SUB_RULE_LIST, &noRules, sizeof noRules), 0);
    EXPECT_EQ(setSub(AI_FD_SUB_SHIELD_LIST, &noShields, sizeof noShields), 0);
    api.destroy(0);

    // Without a tracker: settings are refused, reads answer 0 without reading.
    AI_FD_KEY_PARAM pair{1, 3};
    EXPECT_EQ(setSub(AI_FD_SUB_KEY_PAIR, &pair, sizeof pair), -1);
    value = 77;
    EXPECT_EQ(getSub(1, &value, sizeof value), 0);
    EXPECT_EQ(value, 77);
}

// A dark 960 x 544 frame in platform memory with three bright 32-px squares (faces for the kit's
// detector: on its 32-px cells) inside the rule of ruleList().
class FaceFrame {
public:
    FaceFrame()
    {
        EXPECT_EQ(DspVcaAllocMem(&phys_, &virt_, kW * kH * 3 / 2, 64, 1, "testFrame"), 0);
        auto* luma = static_cast<uint8_t*>(virt_);
        std::memset(luma, modelkit::kFaceDark, kW * kH);
        std::memset(luma + kW * kH, 128, kW * kH / 2);
        for (uint32_t x : {224u, 480u, 704u})
            for (uint32_t row = 224; row < 256; ++row)
                std::memset(luma + row * kW + x, modelkit::kFaceBright, 32);
        DspVcaFlushCache(phys_, virt_, kW * kH * 3 / 2);
    }
    ~FaceFrame() { DspVcaFreeMem(phys_, virt_); }
    FaceFrame(const FaceFrame&) = delete;
    FaceFrame& operator=(const FaceFrame&) = delete;

    DSP_VCA_PROC_BUF record() const
    {
        DSP_VCA_PROC_BUF buf{};
        for (int i = 0; i < 3; ++i) {
            buf.pDataVir[i] = static_cast<uint8_t*>(virt_) + (i == 0 ? 0 : kW * kH);
            buf.pDataPhy[i] = static_cast<uint8_t*>(phys_) + (i == 0 ? 0 : kW * kH);
        }
        buf.width = buf.stride = kW;
        buf.height = kH;
        // As decode control hands a decoded stream frame on.
        buf.pixelFormat = DSP_VCA_PIXEL_FORMAT_STREAM;
        buf.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_UV;
        return buf;
    }

private:
    static constexpr uint32_t kW = 960, kH = 544;
    void* phys_ = nullptr;
    void* virt_ = nullptr;
};

int send(DSP_VCA_PROC_BUF buf)
{
    AI_INPUT_DATA_PARAM param{};
    AI_VCA_INPUT_DATA_INFO input{};
    input.pInputData = &buf;
    input.inputDataLen = sizeof buf;
    input.pParamData = &param;
    input.paramDataLen = sizeof param;
    return api.sendData(0, &input);
}

// Faces through the whole plugin: each snapshot, serialised in the callback, carries the
// delivered record's head fields and both pictures; the delivered record, re-pointed as a
// received buffer, serialises to the same bytes.
TEST_F(FaceCaptureConfig, DeliveredSnapshotsSerialise)
{
    ASSERT_EQ(create(), 0);
    uint8_t proc[64] = {};
    const uint16_t subFace = 1;
    std::memcpy(proc + 20, &subFace, 2);
    ASSERT_EQ(api.setConfig(0, 6, proc, sizeof proc), 0);
    uint32_t zero = 0;
    ASSERT_EQ(api.setConfig(0, 13, &zero, sizeof zero), 0);
    g_keepResults.store(true);
    {
        // The channel has 17 frame records: the twelve frames are taken however fast they come
        // and however slowly the tasks work through them.
        FaceFrame frame;
        for (int i = 0; i < 12; ++i)
            ASSERT_EQ(send(frame.record()), 0);
        DSP_VCA_PROC_BUF notice{};
        notice.bStreamEnd = 1;
        ASSERT_EQ(send(notice), 0);
        // Twelve frames through both tasks: seconds on a quiet machine.
        waitUntil(
            [&] {
                AI_FD_TEST_STATE s{};
                return api.state(0, &s) == 0 && s.freeCount[0] == 17 && s.inUseCount[0] == 0;
            },
            std::chrono::seconds(300), "every frame record coming back after the stream's end");
    }
    g_keepResults.store(false);
    api.destroy(0);
    std::lock_guard<std::mutex> lock(g_deliveredLock);
    EXPECT_EQ(g_delivered.size(), 3u); // one final per face
    // VEZ_FD_DELIVERED_DUMP=file keeps the first one as received (the fixtures' packer reads it).
    if (const char* dump = std::getenv("VEZ_FD_DELIVERED_DUMP"); dump != nullptr && !g_delivered.empty()) {
        std::ofstream(dump, std::ios::binary)
            .write(reinterpret_cast<const char*>(g_delivered[0].received.data()), g_delivered[0].receivedLen);
    }
    for (Delivered& d : g_delivered) {
        ASSERT_EQ(d.serialRc, 0);
        auto* bytes = reinterpret_cast<uint8_t*>(d.received.data());
        const auto& out = *reinterpret_cast<const AI_FD_OUT_INFO*>(bytes);
        ASSERT_GT(out.framePic.length, 0u);
        ASSERT_GT(out.cropPic.length, 0u);
        const uint32_t total = 5564 + out.framePic.length + out.cropPic.length;
        ASSERT_EQ(d.serialised.size(), (total + 7) / 8 * 8);
        const uint8_t* ser = d.serialised.data();
        uint32_t word = 0;
        std::memcpy(&word, ser + 5296, 4);
        EXPECT_EQ(word, 1u);
        std::memcpy(&word, ser + 5308, 4);
        EXPECT_EQ(static_cast<int32_t>(word), out.snapFace.id);
        std::memcpy(&word, ser + 5356 + 8, 4);
        EXPECT_EQ(word, out.framePic.length);
        std::memcpy(&word, ser + 5388 + 8, 4);
        EXPECT_EQ(word, out.cropPic.length);
        float crop[4];
        std::memcpy(crop, ser + 5484, sizeof crop);
        EXPECT_EQ(std::memcmp(crop, &out.cropRect, sizeof crop), 0);
        EXPECT_EQ(std::memcmp(ser + 5564, bytes + 5660, out.framePic.length + out.cropPic.length), 0);

        AI_SERIAL_RESULT_PARAM req{};
        req.pResult = bytes;
        req.resultLen = d.receivedLen;
        ASSERT_EQ(api.getConfig(0, 21, &req, sizeof req), 0);
        ASSERT_EQ(serialise(bytes, d.receivedLen, req), 0);
        ASSERT_EQ(req.serialLen, d.serialised.size());
        EXPECT_EQ(std::memcmp(req.pSerialVir, ser, total), 0);
    }
}

// Serialises `record` (resultLen `size`) through get-config 20.
int serialise(void* record, uint32_t size, AI_SERIAL_RESULT_PARAM& req)
{
    req = AI_SERIAL_RESULT_PARAM{};
    req.pResult = record;
    req.resultLen = size;
    return api.getConfig(0, 20, &req, sizeof req);
}

// Two records filled at random (a snapshot with a count of 3, a detection-information result
// with pictures it must leave out) and one the plugin delivered, each received as a buffer and
// serialised; the bytes are those the committed packer wrote for it.
TEST_F(FaceCaptureConfig, SerialisedFormMatchesTheIndependentPacker)
{
    for (const char* name : {"serial_snapshot", "serial_detect", "serial_delivered"}) {
        uint32_t recSize = 0, serSize = 0;
        std::vector<uint64_t> rec = readFile(std::string(name) + ".rec", recSize);
        const std::vector<uint64_t> ser = readFile(std::string(name) + ".ser", serSize);
        auto* bytes = reinterpret_cast<uint8_t*>(rec.data());
        auto& out = *reinterpret_cast<AI_FD_OUT_INFO*>(bytes);
        // Received: the pictures are pointed at the bytes after the record.
        AI_SERIAL_RESULT_PARAM req{};
        req.pResult = bytes;
        req.resultLen = recSize;
        ASSERT_EQ(api.getConfig(0, 21, &req, sizeof req), 0) << name;
        EXPECT_EQ(req.pSerialVir, bytes);
        EXPECT_EQ(req.serialBufSize, 5660u);
        EXPECT_EQ(out.framePic.pData, bytes + 5660);
        EXPECT_EQ(out.cropPic.pData, bytes + 5660 + out.framePic.length);

        ASSERT_EQ(serialise(bytes, recSize, req), 0) << name;
        EXPECT_EQ(req.serialLen, (serSize + 7) / 8 * 8) << name;
        ASSERT_NE(req.pSerialVir, nullptr);
        EXPECT_GE(req.serialBufSize, req.serialLen);
        EXPECT_EQ(std::memcmp(req.pSerialVir, ser.data(), serSize), 0) << name;
        const std::string where = allocationNamed(out.bDetectInfo == 0 ? "seralizeDataMem" : "seralizeTarDataMem");
        EXPECT_EQ(std::stoul(where, nullptr, 16), reinterpret_cast<uintptr_t>(req.pSerialVir)) << name;
    }
}

TEST_F(FaceCaptureConfig, SerialisedLengthsStaleBytesAndRefusals)
{
    // A snapshot with JPEGs of 40,000 and 6,028 bytes: 51,592, the pictures after the head.
    std::vector<uint8_t> frame(40000), crop(6028);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < crop.size(); ++i)
        crop[i] = static_cast<uint8_t>(i * 13 + 1);
    AI_FD_OUT_INFO out{};
    out.snapCount = 1;
    out.snapFace = {1, 17, {0, 0}, 0.25f, 0.5f, 0.125f, 0.0625f, 900, {0, 0, 0, 0}};
    out.framePic = {1920, 1072, 40000, frame.data(), 0, 1024, {0, 0}};
    out.cropPic = {192, 192, 6028, crop.data(), 0, 0, {0, 0}};
    AI_SERIAL_RESULT_PARAM req{};
    ASSERT_EQ(serialise(&out, sizeof out, req), 0);
    EXPECT_EQ(req.serialLen, 51592u);
    auto* ser = static_cast<uint8_t*>(req.pSerialVir);
    EXPECT_EQ(std::memcmp(ser + 5564, frame.data(), frame.size()), 0);
    EXPECT_EQ(std::memcmp(ser + 5564 + 40000, crop.data(), crop.size()), 0);
    uint32_t word = 0;
    std::memcpy(&word, ser + 5308, 4);
    EXPECT_EQ(word, 17u);

    // The next result leaves nothing of this one in the head: no snapshot, no bytes of it.
    AI_FD_OUT_INFO bare{};
    ASSERT_EQ(serialise(&bare, sizeof bare, req), 0);
    EXPECT_EQ(req.serialLen, 5568u);
    ser = static_cast<uint8_t*>(req.pSerialVir);
    EXPECT_TRUE(std::all_of(ser, ser + 5564, [](uint8_t b) { return b == 0; }));

    // A picture that does not fit the buffer is left out (logged); the next still goes in.
    out.framePic.length = 2102716 - 5564 + 4;
    {
        LogCapture log;
        ASSERT_EQ(serialise(&out, sizeof out, req), 0);
        EXPECT_TRUE(log.contains("ai_fd_seralizeResult buf not enough error"));
    }
    EXPECT_EQ(req.serialLen, 5564u + 6028u);
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(req.pSerialVir) + 5564, crop.data(), crop.size()), 0);
    out.framePic.length = 40000;

    // Bad requests: 0x6000000 and the request untouched.
    AI_SERIAL_RESULT_PARAM untouched{};
    untouched.pSerialVir = &untouched;
    untouched.serialLen = 1234;
    const auto refused = [&](AI_SERIAL_RESULT_PARAM r, uint32_t len, uint32_t type) {
        const int rc = api.getConfig(0, type, &r, len);
        return rc == kBase && r.pSerialVir == &untouched && r.serialLen == 1234;
    };
    AI_SERIAL_RESULT_PARAM r = untouched;
    r.pResult = &out;
    r.resultLen = sizeof out;
    EXPECT_TRUE(refused(r, 59, 20));
    EXPECT_EQ(api.getConfig(0, 20, nullptr, 60), kBase);
    r.resultLen = sizeof out - 1;
    EXPECT_TRUE(refused(r, 60, 20));
    r.resultLen = sizeof out;
    out.cropPic.pData = nullptr;
    EXPECT_TRUE(refused(r, 60, 20));
    out.cropPic.pData = crop.data();
    r.pResult = nullptr;
    EXPECT_TRUE(refused(r, 60, 20));

    // Re-pointing: lengths must fit the bytes after the record; a length not above 0 taken as
    // signed is no picture.
    std::vector<uint64_t> received((5660 + 64 + 8) / 8);
    auto* in = reinterpret_cast<uint8_t*>(received.data());
    auto& rec = *reinterpret_cast<AI_FD_OUT_INFO*>(in);
    struct Case {
        uint32_t frameLen, cropLen, inputSize;
        bool accepted;
    } cases[] = {
        {40, 24, 5660 + 64, true},    {40, 25, 5660 + 64, false},
        {65, 0, 5660 + 64, false},    {0xffffffffu, 64, 5660 + 64, true},
        {0x80000000u, 0, 5660, true}, {4, 0, 5660, false},
        {0, 0, 5659, false},
    };
    for (const Case& c : cases) {
        rec.framePic.length = c.frameLen;
        rec.cropPic.length = c.cropLen;
        rec.framePic.pData = rec.cropPic.pData = nullptr;
        r = untouched;
        r.pResult = in;
        r.resultLen = c.inputSize;
        if (!c.accepted) {
            EXPECT_TRUE(refused(r, 60, 21)) << c.frameLen << " " << c.cropLen;
            EXPECT_EQ(rec.framePic.pData, nullptr);
            EXPECT_EQ(rec.cropPic.pData, nullptr);
            continue;
        }
        ASSERT_EQ(api.getConfig(0, 21, &r, sizeof r), 0) << c.frameLen << " " << c.cropLen;
        const bool frameThere = static_cast<int32_t>(c.frameLen) > 0;
        EXPECT_EQ(rec.framePic.pData, frameThere ? in + 5660 : nullptr);
        EXPECT_EQ(rec.cropPic.pData, c.cropLen != 0 ? in + 5660 + (frameThere ? c.frameLen : 0) : nullptr);
    }
    r = untouched;
    r.pResult = in;
    r.resultLen = 5660;
    EXPECT_TRUE(refused(r, 59, 21));
}

// Host threads configure the channel and serialise results while frames with faces run through
// it and the channel is destroyed (with its tracks live) and made again under them. Every answer
// is one the slot may give; the build with ThreadSanitizer runs this case.
TEST_F(FaceCaptureConfig, ConfigurationFromHostThreadsDuringARun)
{
    ASSERT_EQ(create(), 0);
    uint32_t zero = 0;
    ASSERT_EQ(api.setConfig(0, 13, &zero, sizeof zero), 0);
    FaceFrame frame;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> accepted{0}, refused{0}, configured{0}, unexpected{0};
    const auto check = [&](bool ok) { ++(ok ? configured : unexpected); };

    // Natively the frame copy cannot reach the platform memory through 32-bit address words:
    // decoder end notices go in there.
    std::thread sender([&] {
        DSP_VCA_PROC_BUF notice{};
        notice.bStreamEnd = 1;
        while (!stop.load()) {
            const int rc = send(VEZ_DEVICE_ABI == 0 ? notice : frame.record());
            if (rc == 0)
                ++accepted;
            else if (rc == (kBase | 6))
                ++refused;
            else if (rc != (kBase | 9))
                ++unexpected;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::thread settings([&] {
        for (uint32_t i = 0; !stop.load(); ++i) {
            check(setProc(0, 0, 8 + i % 8, static_cast<uint16_t>(1 + i % 5), 2) == 0);
            AI_FD_KEY_PARAM pair{1 + i % 2, static_cast<int32_t>(1 + i % 5)};
            const int rc = setSub(AI_FD_SUB_KEY_PAIR, &pair, sizeof pair);
            check(rc == 0 || rc == -1);
            AI_FD_KEY_PARAM_LIST keys{};
            check(getSub(AI_FD_SUB_KEY_LIST, &keys, sizeof keys) == 0);
            FD_RULE_LIST rules = ruleList(0.02f, 0.5f, 0.0f); // the faces are 32 px wide
            const int ruleRc = setSub(AI_FD_SUB_RULE_LIST, &rules, sizeof rules);
            check(ruleRc == 0 || ruleRc == -1);
        }
    });
    std::thread serialiser([&] {
        std::vector<uint8_t> jpeg(4096, 0xd8);
        AI_FD_OUT_INFO out{};
        out.snapCount = 1;
        out.framePic = {64, 64, 4096, jpeg.data(), 0, 1024, {0, 0}};
        AI_FD_OUT_INFO targets{};
        targets.bDetectInfo = 1;
        targets.objNum = 3;
        while (!stop.load()) {
            AI_SERIAL_RESULT_PARAM req{};
            check(serialise(&out, sizeof out, req) == 0 && req.serialLen == 5564 + 4096 + 4);
            check(serialise(&targets, sizeof targets, req) == 0 && req.serialLen == 5568);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Each channel takes frames (and, on the device, holds live tracks) before it goes.
    const auto runUntilTracksLive = [&] {
        const uint32_t before = accepted.load();
        const uint32_t configuredBefore = configured.load();
        bool ran = waitUntil([&] { return accepted.load() > before + 3 && configured.load() > configuredBefore; },
                             std::chrono::seconds(60), "the channel taking frames and settings");
        if (ran && VEZ_DEVICE_ABI != 0) { // the testing entry reads the parameters without the locks
            ran = waitUntil(
                [&] {
                    AI_FD_TEST_STATE s{};
                    return api.state(0, &s) == 0 && s.inUseCount[AI_FD_TEST_SET_TRACK] > 0;
                },
                std::chrono::seconds(60), "tracks going live on the channel");
        }
        return ran;
    };
    bool ran = true;
    for (int cycle = 0; ran && cycle < 3; ++cycle) {
        ran = runUntilTracksLive();
        const uint32_t refusedBefore = refused.load();
        api.destroy(0);
        ran = ran && waitUntil([&] { return refused.load() > refusedBefore; }, std::chrono::seconds(60),
                               "a frame meeting no channel");
        ASSERT_EQ(create(), 0);
        ASSERT_EQ(api.setConfig(0, 13, &zero, sizeof zero), 0);
    }
    if (ran)
        runUntilTracksLive();
    stop.store(true);
    sender.join();
    settings.join();
    serialiser.join();
    EXPECT_EQ(unexpected.load(), 0u);
    api.destroy(0);
    AI_FD_TEST_STATE s{};
    ASSERT_EQ(api.state(0, &s), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(s.freeCount[i], 17) << i;
}

} // namespace
