// The detection plugin as the framework's loader sees it, without models: its descriptor and
// table, the configuration questions, the refusals before a model is loaded, result
// serialisation and the transfer forms. The plugin is loaded from its built file.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ai_frcnn_records.h"
#include "ai_queue.h"
#include "ai_scheduler.h"
#include "dsp_os.h"
#include "dsputil_mem.h"
#include "hd_common.h"
#include "log_capture.h"
#include "plt_emu.h"
#include "temp_root.h"
#include "vezlog.h"

namespace {

// The framework's libraries the plugin resolves in the global scope; naming them keeps them
// loaded in this process.
[[maybe_unused]] const void* const kFrameworkScope[] = {
    reinterpret_cast<const void*>(&DspVcaAllocMem),    reinterpret_cast<const void*>(&ai_queue_init),
    reinterpret_cast<const void*>(&vezlog_format),     reinterpret_cast<const void*>(&NT_CNN_IPC_LINUX_Call),
    reinterpret_cast<const void*>(&hd_common_mem_get), reinterpret_cast<const void*>(&DspSetThreadName)};

// Loads the built plugin once and looks up its exports by name. RTLD_LOCAL keeps those exports out
// of the global scope, so a test can reach them only through sym(). RTLD_NOW binds the plugin's
// undefined functions inside dlopen, so a framework function that cannot be resolved shows up as
// loaded() == false and not as a crash in a later call.
class Plugin {
public:
    Plugin() : lib_(::dlopen(OBJECTFIND_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL)) {}
    ~Plugin() = default; // the plugin's tasks run for the life of the process: never closed
    bool loaded() const { return lib_ != nullptr; }
    template <typename T>
    T* sym(const char* name) const
    {
        // dlsym gives null for a name that is not exported. T may be a function type, a data type
        // or void; sym<void> yields a bare address, which is what the table comparison below
        // needs.
        return reinterpret_cast<T*>(::dlsym(lib_, name));
    }

private:
    void* lib_;
};

// A function-local static, so the file is opened at the first call and the same library, with its
// global state, serves all tests of this process.
const Plugin& plugin()
{
    static Plugin p;
    return p;
}

// The table as the descriptor fills it, plus manager functions fetched by their export names. The
// named forms take a plain channel number, which lets a test ask for a channel such as 2 that the
// manager refuses.
struct Api {
    AI_VCA_PLUGIN_FUNC table{};
    int (*getConfig)(uint32_t, uint32_t, void*, uint32_t) = nullptr;
    int (*setConfig)(uint32_t, uint32_t, void*, uint32_t) = nullptr;
    int (*sendData)(uint32_t, AI_VCA_INPUT_DATA_INFO*) = nullptr;
    int (*loadModel)(AI_MODEL_PARAM*) = nullptr;
    int (*create)(uint32_t*, AI_VCA_CREATE_PARAM*) = nullptr;
};

class PluginManager : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. A failed ASSERT returns from here at once,
    // leaving the pointers not yet fetched at null, so the order is load, descriptor, table, init,
    // then the lookups.
    static void SetUpTestSuite()
    {
        // The ids AI_init sets: DDR 0, pool 1, DSP pool 7, main CPU.
        ai_util_setMemDdrId(0, 1);
        ai_util_setMemDspPoolId(7);
        ai_util_setCpuId(0);
        ASSERT_TRUE(plugin().loaded()) << ::dlerror();
        auto* desc = plugin().sym<AI_VCA_PLUGIN_DESC>("aiVcaPlugDesc");
        ASSERT_NE(desc, nullptr);
        ASSERT_EQ(desc->pAiFuncGet(&api.table), 0);
        ASSERT_EQ(api.table.pFuncAiPluginInit(), 0);
        api.getConfig = plugin().sym<int(uint32_t, uint32_t, void*, uint32_t)>("ai_mgr_getConfig");
        api.setConfig = plugin().sym<int(uint32_t, uint32_t, void*, uint32_t)>("ai_mgr_setConfig");
        api.sendData = plugin().sym<int(uint32_t, AI_VCA_INPUT_DATA_INFO*)>("ai_mgr_sendData");
        api.loadModel = plugin().sym<int(AI_MODEL_PARAM*)>("ai_mgr_loadModel");
        api.create = plugin().sym<int(uint32_t*, AI_VCA_CREATE_PARAM*)>("ai_mgr_create");
    }
    // Static because the suite set-up is static and the framework builds a new fixture object for
    // each test. Plugin state carries over between tests in the same way, and several of them
    // count on no test here having loaded a model or opened a channel.
    static Api api;
};
Api PluginManager::api;

TEST_F(PluginManager, DescriptorAndTableSlots)
{
    const auto* desc = plugin().sym<AI_VCA_PLUGIN_DESC>("aiVcaPlugDesc");
    EXPECT_STREQ(desc->name, "aiVcaFrcnn");
    EXPECT_EQ(desc->libraryType, 51u);
    EXPECT_STREQ(desc->desc, "AI FRCNN");
    EXPECT_EQ(reinterpret_cast<void*>(desc->pAiFuncGet), plugin().sym<void>("ai_frcnn_getFuc"));

    AI_VCA_PLUGIN_FUNC table;
    // The 0xA5 fill shows which bytes the plugin writes: the nine pointers must replace it and the
    // reserved words must still hold it.
    std::memset(&table, 0xA5, sizeof table);
    ASSERT_EQ(desc->pAiFuncGet(&table), 0);
    const char* names[] = {"ai_mgr_init",        "ai_mgr_deInit",    "ai_mgr_loadModel",
                           "ai_mgr_unLoadModel", "ai_mgr_create",    "ai_mgr_destroy",
                           "ai_mgr_sendData",    "ai_mgr_setConfig", "ai_mgr_getConfig"};
    // Views the start of the table as nine consecutive pointers. The order of names is therefore
    // part of the check: swapping two entries of the structure, or filling them in another order,
    // fails here even if each function is present.
    void* slots[9];
    std::memcpy(slots, &table, sizeof slots);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(slots[i], plugin().sym<void>(names[i])) << names[i];
    EXPECT_EQ(table.reserved[0], 0xA5A5A5A5u) << "the reserved tail is the caller's";
    EXPECT_EQ(desc->pAiFuncGet(nullptr), AI_FRCNN_ERR_PARAM);
    EXPECT_EQ(api.table.pFuncAiPluginInit(), 0) << "a second init finds the module";
}

TEST_F(PluginManager, TypeListAndProcessingParameters)
{
    // Question 2 rewrites the caller's list. Type 66 goes in third, behind 18 and 20, and comes
    // back alone in slot 0 with the count down from 3 to 1; slot 1, which held 20, reads 0.
    AI_VCA_TYPE_INFO list{};
    list.aiVcaTypeNum = 3;
    list.aiVcaType[0] = 18;
    list.aiVcaType[1] = 20;
    list.aiVcaType[2] = 66;
    ASSERT_EQ(api.getConfig(0, 2, &list, sizeof list), 0);
    EXPECT_EQ(list.aiVcaTypeNum, 1u);
    EXPECT_EQ(list.aiVcaType[0], 66u);
    EXPECT_EQ(list.aiVcaType[1], 0u);
    // One byte less than the structure is already refused, so the length is checked against the
    // full size.
    EXPECT_EQ(api.getConfig(0, 2, &list, sizeof list - 1), AI_FRCNN_ERR_PARAM);

    AI_VCA_PROC_PARAM proc{};
    proc.aiVcaType = 66;
    // A non-zero rate goes in so that the 0 expected below proves that the plugin wrote the field.
    proc.vcaFps = 25;
    ASSERT_EQ(api.getConfig(0, 4, &proc, sizeof proc), 0);
    EXPECT_EQ(proc.analyzeDataType, 3u);
    EXPECT_EQ(proc.maxSupportWidth, 4096u);
    EXPECT_EQ(proc.maxSupportHeight, 2160u);
    EXPECT_EQ(proc.vcaFps, 0u);
    // These two values are checked by byte offset, a 16-bit word at 42 and a 32-bit word at 44. A
    // change in the structure's layout breaks the check even when the field names stay the same.
    uint16_t at42 = 0;
    uint32_t at44 = 0;
    std::memcpy(&at42, reinterpret_cast<uint8_t*>(&proc) + 42, 2);
    std::memcpy(&at44, reinterpret_cast<uint8_t*>(&proc) + 44, 4);
    EXPECT_EQ(at42, 1u);
    EXPECT_EQ(at44, 1u);

    // A type other than 66 gets an error, yet the reply is partly filled: the maximum width and
    // height are written, while analyzeDataType keeps the caller's 7. A caller cannot take the
    // error to mean an unchanged structure.
    AI_VCA_PROC_PARAM other{};
    other.aiVcaType = 0x36;
    other.analyzeDataType = 7;
    EXPECT_EQ(api.getConfig(1, 4, &other, sizeof other), AI_FRCNN_ERR_TYPE);
    EXPECT_EQ(other.analyzeDataType, 7u) << "left untouched for a foreign type";
    EXPECT_EQ(other.maxSupportWidth, 4096u);
    EXPECT_EQ(other.maxSupportHeight, 2160u);
    EXPECT_EQ(api.getConfig(0, 4, &proc, 127), AI_FRCNN_ERR_PARAM);
    EXPECT_EQ(api.getConfig(0, 4, nullptr, 128), AI_FRCNN_ERR_PARAM);
}

TEST_F(PluginManager, ConfigurationTypes)
{
    // One channel and type pair with the result expected from setting it and from getting it.
    struct Case {
        uint32_t chan, type;
        int set, get;
    };
    // Setting and getting are supported separately: type 6 allows both, 7 and 11 to 13 only set,
    // 10 and 19 only get, 14 neither. The last row repeats type 6 on channel 2, where the answer
    // is the parameter error, so a bad channel is told apart from an unknown type.
    const Case cases[] = {{0, 6, 0, 0},
                          {0, 7, 0, AI_FRCNN_ERR_CONFIG_TYPE},
                          {1, 11, 0, AI_FRCNN_ERR_CONFIG_TYPE},
                          {0, 12, 0, AI_FRCNN_ERR_CONFIG_TYPE},
                          {0, 13, 0, AI_FRCNN_ERR_CONFIG_TYPE},
                          {0, 14, AI_FRCNN_ERR_CONFIG_TYPE, AI_FRCNN_ERR_CONFIG_TYPE},
                          {0, 10, AI_FRCNN_ERR_CONFIG_TYPE, 0},
                          {1, 19, AI_FRCNN_ERR_CONFIG_TYPE, 0},
                          {2, 6, AI_FRCNN_ERR_PARAM, AI_FRCNN_ERR_PARAM}};
    uint8_t buf[64] = {};
    for (const Case& c : cases) {
        // The set comes before the get for each row, and one zeroed 64-byte buffer serves all
        // rows, so anything a get writes is still there for the next row's set.
        EXPECT_EQ(api.setConfig(c.chan, c.type, buf, sizeof buf), c.set) << "set " << c.type;
        EXPECT_EQ(api.getConfig(c.chan, c.type, buf, sizeof buf), c.get) << "get " << c.type;
    }
}

TEST_F(PluginManager, RefusalsBeforeAModelIsLoaded)
{
    TempRoot root; // no ./model folder here
    AI_MODEL_PARAM model{};
    EXPECT_EQ(api.loadModel(&model), AI_FRCNN_ERR_PARAM) << "a null model-parameter block";
    uint32_t selector = 4;
    model.pVcaModelParam = &selector;
    model.vcaModelParamLen = sizeof selector;
    // Starts after the null-parameter refusal and before the load that looks for a file, so the
    // message expected below belongs to that second load.
    LogCapture log;
    // The snapshots taken around the failed load are compared byte for byte, so a block that was
    // allocated and not released would show as a difference.
    PLT_EMU_MEM_STATS before{};
    plt_emu_mem_stats(&before);
    EXPECT_EQ(api.loadModel(&model), AI_FRCNN_ERR_MODEL_LOAD) << "no model file";
    PLT_EMU_MEM_STATS after{};
    plt_emu_mem_stats(&after);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "a failed load keeps no memory";
    EXPECT_TRUE(log.contains("ai_frcnn_getModelFile failed:3600000b"));

    // 99 is a marker: a refused create must leave the caller's channel number alone.
    uint32_t chan = 99;
    AI_VCA_CREATE_PARAM create{};
    EXPECT_EQ(api.create(&chan, &create), -1) << "no detector model to open a channel with";
    EXPECT_EQ(chan, 99u);

    // A classification request before any load: no classification channel is open.
    DSP_VCA_PROC_BUF frame{};
    frame.width = 224;
    frame.height = 224;
    AI_FRCNN_PROC_CONFIG config{};
    // This flag makes the request a classification. The request is otherwise well formed, so it
    // gets past the parameter checks and fails with -1 for want of a channel, not with the
    // parameter error of the malformed ones.
    config.bFrcnnCls = 1;
    AI_INPUT_DATA_PARAM param{};
    param.aiVcaParam[0].pConfigParam = &config;
    param.aiVcaParam[0].configParamLen = sizeof config;
    AI_VCA_INPUT_DATA_INFO input{};
    input.pInputData = &frame;
    input.inputDataLen = sizeof frame;
    input.pParamData = &param;
    input.paramDataLen = sizeof param;
    EXPECT_EQ(api.sendData(0, &input), -1);
    // Malformed inputs.
    param.aiVcaParam[0].configParamLen = 87;
    EXPECT_EQ(api.sendData(0, &input), AI_FRCNN_ERR_PARAM);
    // The changes add up: configParamLen is still 87 here, and both short lengths stay for the
    // channel 2 call. A case added after these must restore them to reach a later check.
    input.paramDataLen = 811;
    EXPECT_EQ(api.sendData(0, &input), AI_FRCNN_ERR_PARAM);
    EXPECT_EQ(api.sendData(2, &input), AI_FRCNN_ERR_PARAM);
    EXPECT_EQ(api.sendData(0, nullptr), AI_FRCNN_ERR_PARAM);
}

TEST_F(PluginManager, SerialisedResult)
{
    // The 0x11 fill makes untouched fields non-zero, so the zeros expected in the serialised copy
    // can only come from the plugin clearing them.
    auto result = std::make_unique<AI_VCA_FRCNN_OUT_INFO>();
    std::memset(result.get(), 0x11, sizeof *result);
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 1, 2, 3, 4, 0xFF, 0xD9};
    result->jpegLen = static_cast<uint32_t>(jpeg.size());
    result->jpegAddr = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(jpeg.data()));
    AI_SERIAL_RESULT_PARAM req{};
    req.pResult = result.get();
    req.resultLen = AI_FRCNN_RESULT_BYTES;
    ASSERT_EQ(api.getConfig(1, 20, &req, sizeof req), 0);
    // The serialised form is the result record followed directly by the JPEG, here 8 bytes more
    // than the record alone. The buffer size reported next is a fixed capacity and does not depend
    // on the JPEG.
    ASSERT_EQ(req.serialLen, AI_FRCNN_RESULT_BYTES + jpeg.size());
    EXPECT_EQ(req.serialBufSize, AI_FRCNN_RESULT_BUF_BYTES);
    const auto* block = static_cast<const uint8_t*>(req.pSerialVir);
    // An address means nothing to whoever receives the block, so these words must be zero in the
    // copy. Starting w at 1 keeps the check from passing on its initial value.
    for (uint32_t at : {6732u, 6756u, 6760u, 6764u, 6768u, 6772u, 6776u, 6948u}) {
        uint32_t w = 1;
        std::memcpy(&w, block + at, 4);
        EXPECT_EQ(w, 0u) << "address word at " << at;
    }
    EXPECT_EQ(block[6736], 0x11) << "other fields travel unchanged";
    EXPECT_EQ(std::memcmp(block + AI_FRCNN_RESULT_BYTES, jpeg.data(), jpeg.size()), 0);

    // Each refusal below changes one thing and puts back the one before it, so the error belongs
    // to that change alone.
    req.resultLen = 7039;
    EXPECT_EQ(api.getConfig(1, 20, &req, sizeof req), AI_FRCNN_ERR_PARAM);
    req.resultLen = AI_FRCNN_RESULT_BYTES;
    EXPECT_EQ(api.getConfig(1, 20, &req, 59), AI_FRCNN_ERR_PARAM);
    req.pResult = nullptr;
    EXPECT_EQ(api.getConfig(1, 20, &req, sizeof req), AI_FRCNN_ERR_PARAM);
    // One byte above the limit. This gives -1 where malformed requests give the parameter error,
    // and the length is put to the test with the same 8-byte picture behind it, so the refusal
    // must come before any copying.
    result->jpegLen = AI_FRCNN_JPEG_ROOM + 1;
    req.pResult = result.get();
    EXPECT_EQ(api.getConfig(1, 20, &req, sizeof req), -1) << "a JPEG larger than the room left";
}

TEST_F(PluginManager, CallbackDropsResultsOfClosedOrUnknownChannels)
{
    auto* callBack = plugin().sym<void(AI_RESULT_BACK_INFO*)>("ai_mgr_callBack");
    auto result = std::make_unique<AI_VCA_FRCNN_OUT_INFO>();
    std::memset(result.get(), 0, sizeof *result);
    AI_RESULT_BACK_INFO info{};
    info.aiVcaType = 66;
    info.pResult = result.get();
    info.resultLen = AI_FRCNN_RESULT_BYTES;
    // Channels 0 and 1 are numbers the manager accepts elsewhere but are not open here; 2 and
    // 0xFFFFFFFF lie outside that range. The record starts zeroed, so a jpegLen that stays 0 shows
    // that no picture was encoded into it.
    for (uint32_t chan : {0u, 1u, 2u, 0xFFFFFFFFu}) {
        result->mgrChan = chan;
        callBack(&info); // no channel open: dropped, no encode
        EXPECT_EQ(result->jpegLen, 0u);
    }
    // A record one byte short and a null pointer. The callback returns nothing, so coming back
    // without a crash is the whole check.
    info.resultLen = AI_FRCNN_RESULT_BYTES - 1;
    callBack(&info);
    callBack(nullptr);
}

TEST_F(PluginManager, TransferFormsCopyOnlyWhatTravels)
{
    auto* transPacket = plugin().sym<void(AI_INPUT_DATA_PACKET*, AI_TRANS_DATA_PACKET*)>("ai_trans_transDataPacket");
    auto* transJpeg = plugin().sym<void(void*, AI_TRANS_JPEG_INFO*)>("ai_trans_transJpegImageData");
    AI_INPUT_DATA_PACKET src{};
    // Each field gets its own value, so a copy into the wrong field shows up as a wrong number.
    src.dataFormat = 1;
    src.dataLen = 2;
    src.width = 3;
    src.height = 4;
    src.stride = 5;
    src.frameNum = 6;
    src.timeStamp = 7;
    src.frameType = 8;
    src.dateTime.year = 2026;
    src.dataType = 9;
    src.ddrId = 77;
    AI_TRANS_DATA_PACKET dst;
    std::memset(&dst, 0xEE, sizeof dst);
    transPacket(&src, &dst);
    EXPECT_EQ(dst.dataFormat, 1u);
    EXPECT_EQ(dst.frameType, 8u);
    EXPECT_EQ(dst.dateTime.year, 2026);
    EXPECT_EQ(dst.dataType, 9u);
    EXPECT_EQ(dst.reserved[0], 0xEEEEEEEEu) << "reserved is left as it was";

    // With either side null the call must do nothing: the 0x5C pattern shows that a null source
    // leaves the destination alone, and srcCopy shows the same for the source when the destination
    // is null.
    AI_TRANS_DATA_PACKET untouched;
    std::memset(&untouched, 0x5C, sizeof untouched);
    AI_TRANS_DATA_PACKET copy = untouched;
    transPacket(nullptr, &copy);
    EXPECT_EQ(std::memcmp(&copy, &untouched, sizeof copy), 0);
    AI_INPUT_DATA_PACKET srcCopy = src;
    transPacket(&srcCopy, nullptr);
    EXPECT_EQ(std::memcmp(&srcCopy, &src, sizeof src), 0);

    // Five words in, four out: 10, 11 and 12 keep their places, word 3 (0xDEAD) is dropped and
    // word 4 moves down, giving 10, 11, 12, 14.
    const uint32_t words[5] = {10, 11, 12, 0xDEAD, 14};
    AI_TRANS_JPEG_INFO jpeg{};
    transJpeg(const_cast<uint32_t*>(words), &jpeg);
    EXPECT_EQ(jpeg.words[0], 10u);
    EXPECT_EQ(jpeg.words[2], 12u);
    EXPECT_EQ(jpeg.words[3], 14u) << "the data address is not carried";
    AI_TRANS_JPEG_INFO before = jpeg;
    transJpeg(nullptr, &jpeg);
    EXPECT_EQ(std::memcmp(&before, &jpeg, sizeof jpeg), 0);
    transJpeg(const_cast<uint32_t*>(words), nullptr);
}

} // namespace
