// The recognition plugin as the framework's loader sees it, without models: descriptor and
// table, the configuration answers and refusals, and a load without model files. Loaded from
// its built file.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "ai_dfr_records.h"
#include "dfr_errors.h"
#include "ai_plugin.h"
#include "ai_queue.h"
#include "ai_scheduler.h"
#include "dsp_os.h"
#include "dsputil_mem.h"
#include "log_capture.h"
#include "vezlog.h"

namespace {

// The channel number itself is carried in the handle's pointer bits, so channel 0 is a null handle
// and still a legitimate argument to the table's entries. Nothing may dereference the result.
AI_VCA_PLUGIN_HANDLE chanHandle(uint32_t chan)
{
    return reinterpret_cast<AI_VCA_PLUGIN_HANDLE>(uintptr_t{chan});
}

// The framework's libraries the plugin resolves in the global scope.
[[maybe_unused]] const void* const kFrameworkScope[] = {
    reinterpret_cast<const void*>(&DspVcaAllocMem), reinterpret_cast<const void*>(&ai_queue_init),
    reinterpret_cast<const void*>(&vezlog_format), reinterpret_cast<const void*>(&DspSetThreadName),
    reinterpret_cast<const void*>(&NT_CNN_IPC_LINUX_Call)};

// The static local makes the load happen once, and later calls return the same handle. A failed
// load is kept too: null comes back each time without another attempt. RTLD_NOW resolves the
// plugin's functions during the load, so an unresolved one shows up here and not at its first
// call.
void* plugin()
{
    static void* lib = ::dlopen(FACERECOG_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL); // never closed: its tasks run on
    return lib;
}

// The descriptor pointer and function table are static, so both are filled once for the suite and
// the tests share one plugin with whatever state earlier tests left in it.
class FacerecogPlugin : public ::testing::Test {
protected:
    // Each ASSERT returns from this function on failure, so a later step never uses a null
    // library, a null descriptor or an unfilled table.
    static void SetUpTestSuite()
    {
        ai_util_setMemDdrId(0, 1);
        ai_util_setCpuId(0);
        ASSERT_NE(plugin(), nullptr) << ::dlerror();
        desc = static_cast<AI_VCA_PLUGIN_DESC*>(::dlsym(plugin(), "aiVcaPlugDesc"));
        ASSERT_NE(desc, nullptr);
        ASSERT_EQ(desc->pAiFuncGet(&table), 0);
        ASSERT_EQ(table.pFuncAiPluginInit(), 0);
    }
    static AI_VCA_PLUGIN_DESC* desc;
    static AI_VCA_PLUGIN_FUNC table;
};
AI_VCA_PLUGIN_DESC* FacerecogPlugin::desc;
AI_VCA_PLUGIN_FUNC FacerecogPlugin::table;

// DeInit is called at the end and no later test calls init again. In declaration order, the tests
// below therefore need the table's entries to keep answering after it.
TEST_F(FacerecogPlugin, DescriptorTableAndSecondInit)
{
    EXPECT_STREQ(desc->name, "aiVcaDfr");
    EXPECT_EQ(desc->libraryType, 6u);
    EXPECT_STREQ(desc->desc, "AI DFR");
    EXPECT_EQ(desc->pAiFuncGet(nullptr), static_cast<int>(AI_DFR_ERR_PARAM));
    EXPECT_EQ(table.pFuncAiPluginInit(), 0) << "a second init is a no-op";
    EXPECT_EQ(table.pFuncAiPluginDeInit(), 0);
}

TEST_F(FacerecogPlugin, ConfigurationAnswers)
{
    // The count of 3 and the 66 in the third slot are stale values planted on purpose: the answer
    // must lower the count to 2 and clear the slot to 0, not just write the two types it reports.
    AI_VCA_TYPE_INFO list{};
    list.aiVcaTypeNum = 3;
    list.aiVcaType[2] = 66;
    ASSERT_EQ(table.pFuncAiPluginGetConfig(chanHandle(0), 2, &list, sizeof list), 0);
    EXPECT_EQ(list.aiVcaTypeNum, 2u);
    EXPECT_EQ(list.aiVcaType[0], 10u);
    EXPECT_EQ(list.aiVcaType[1], 11u);
    EXPECT_EQ(list.aiVcaType[2], 0u);

    // Type 66 is refused, yet its record must still carry the common size and buffer limits, with
    // data type 0. The checks after the return code therefore hold for all three rows.
    struct {
        uint32_t type, dataType;
        int rc;
    } const procCases[] = {{10, 3, 0}, {11, 5, 0}, {66, 0, static_cast<int>(AI_DFR_ERR_VCA_TYPE)}};
    for (const auto& c : procCases) {
        AI_VCA_PROC_PARAM p{};
        p.aiVcaType = c.type;
        EXPECT_EQ(table.pFuncAiPluginGetConfig(chanHandle(0), 4, &p, sizeof p), c.rc) << c.type;
        EXPECT_EQ(p.analyzeDataType, c.dataType) << c.type;
        EXPECT_EQ(p.maxWidth, 1920u);
        EXPECT_EQ(p.maxHeight, 1088u);
        EXPECT_EQ(p.maxSupportWidth, 4096u);
        EXPECT_EQ(p.bufNum, 8u);
        EXPECT_EQ(p.bNoNeedBlackSide, 1u);
    }

    AI_VCA_LIBRARY_INFO info{};
    ASSERT_EQ(table.pFuncAiPluginGetConfig(chanHandle(0), 19, &info, sizeof info), 0);
    EXPECT_EQ(info.buildTime.year, 2022);
    EXPECT_EQ(info.buildTime.month, 11);
    EXPECT_EQ(info.libraryType, 6u);
    EXPECT_EQ(info.vcaAlgorithmInfo[0].algorithmThirdVersion, 300u);
    // One byte less than the record is refused, with the same buffer that was just accepted at
    // full size.
    EXPECT_EQ(table.pFuncAiPluginGetConfig(chanHandle(0), 19, &info, sizeof info - 1),
              static_cast<int>(AI_DFR_ERR_PARAM));

    // Deserialise: used in place.
    static AI_DFR_RESULT result{};
    // Words 0 and 1 pass in the address and length of the block. The answer puts the address in
    // word 2 and the length in word 4, and equal words 2 and 0 show that no copy was made.
    uintptr_t words[15]{reinterpret_cast<uintptr_t>(&result), sizeof result};
    ASSERT_EQ(table.pFuncAiPluginGetConfig(chanHandle(0), 21, words, sizeof words), 0);
    EXPECT_EQ(words[2], words[0]);
    EXPECT_EQ(words[4], sizeof result);
    words[1] = sizeof result - 1;
    EXPECT_EQ(table.pFuncAiPluginGetConfig(chanHandle(0), 21, words, sizeof words), static_cast<int>(AI_DFR_ERR_PARAM));

    // Channel 0 answers although this test creates no channel. Type 6 passes there but gives the
    // parameter error on channels 1 and 5, so those two rows fail because of the channel number,
    // not the type.
    struct {
        uint32_t chan, type;
        int rc;
    } const setCases[] = {{0, 6, 0},
                          {0, 16, 0},
                          {0, 8, static_cast<int>(AI_DFR_ERR_CONFIG)},
                          {0, 99, static_cast<int>(AI_DFR_ERR_CONFIG)},
                          {5, 6, static_cast<int>(AI_DFR_ERR_PARAM)},
                          {1, 6, static_cast<int>(AI_DFR_ERR_PARAM)}};
    for (const auto& c : setCases)
        EXPECT_EQ(table.pFuncAiPluginSetConfig(chanHandle(c.chan), c.type, nullptr, 0), c.rc)
            << c.chan << "/" << c.type;
    // A null buffer with a non-zero length is refused, unlike the null buffer with length 0 that
    // types 6 and 16 accept above.
    EXPECT_EQ(table.pFuncAiPluginSetConfig(chanHandle(0), 13, nullptr, 4), static_cast<int>(AI_DFR_ERR_PARAM));
    EXPECT_EQ(table.pFuncAiPluginGetConfig(chanHandle(5), 2, &list, sizeof list), static_cast<int>(AI_DFR_ERR_PARAM));
}

// Without model files the load fails naming the first entry; without handles Create fails with
// the detector's null-handle code, naming the call and the builder, and leaves the channel free
// (a second Create fails the same way, not for want of a channel).
TEST_F(FacerecogPlugin, LoadWithoutModelFilesFailsAndLeavesTheChannelFree)
{
    // The capture has to exist before the calls whose log text is checked below.
    LogCapture log;
    AI_MODEL_PARAM model{};
    EXPECT_EQ(table.pFuncAiPluginLoadModel(nullptr), static_cast<int>(AI_DFR_ERR_PARAM));
    // A zeroed record gets past the null check that stopped the call before it, so the code
    // changes from the parameter error to the model error.
    EXPECT_EQ(table.pFuncAiPluginLoadModel(&model), static_cast<int>(AI_DFR_ERR_MODEL));
    EXPECT_TRUE(log.contains(">,i 0\n\r")) << "the entry that failed";
    AI_VCA_CREATE_PARAM create{};
    create.aiVcaType = 10;
    AI_VCA_PLUGIN_HANDLE chan = nullptr;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Clearing here makes each attempt produce both messages itself; otherwise the second
        // could pass on the lines left by the first.
        log.clear();
        EXPECT_EQ(table.pFuncAiPluginCreate(&chan, &create), static_cast<int>(DFR_ERR_NULL)) << attempt;
        EXPECT_TRUE(log.contains(">,VEZFR_Detect_GetWorkSpaceSize: 82001002\n\r")) << attempt;
        EXPECT_TRUE(log.contains(">,ai_dfr_createDetHandle error 0x82001002\n\r")) << attempt;
    }
}

} // namespace
