// Two copies of the built plugin under other names in one process, opened as the loader opens
// plugins (RTLD_NOW | RTLD_GLOBAL: one global scope, where both export the engine). Each copy
// must run on its own: its manager, its engine with its network-slot table, and its CPU layers
// reached from its own vendor_ai library through its own custom-layer table. Loading the models
// in one copy takes slots in that copy's table only, and each copy finds the squares of a
// picture with the colour-square models.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "ai_frcnn_records.h"
#include "frcnn_result_view.h"
#include "nv12_frame.h"
#include "frcnn_plugin_process.h"
#include "result_collector.h"
#include "temp_root.h"

namespace {

namespace fs = std::filesystem;

// The engine's network-slot table (exported for the face libraries' engine binding).
constexpr size_t kSlots = 128;

class Copy {
public:
    explicit Copy(const fs::path& file) : lib_(::dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL)) {}
    bool loaded() const { return lib_ != nullptr; }
    template <typename T>
    T* sym(const char* name) const
    {
        return reinterpret_cast<T*>(::dlsym(lib_, name));
    }

    size_t slotsTaken() const
    {
        const int* slots = sym<int>("g_hw_net_id");
        return slots == nullptr
                   ? kSlots + 1
                   : static_cast<size_t>(std::count_if(slots, slots + kSlots, [](int s) { return s != 0; }));
    }

private:
    void* lib_; // never closed: the copy's tasks run for the life of the process
};

using frcnn_test::kBlue;
using frcnn_test::kRed;

class PluginCopies : public ::testing::Test {
protected:
    static void SetUpTestSuite() { frcnn_test::startPluginProcess(root().path()); }

    static TempRoot& root()
    {
        static TempRoot r;
        return r;
    }

    // Opens the copy's manager through its descriptor and loads the models.
    static void start(const Copy& copy, AI_VCA_PLUGIN_FUNC& table)
    {
        auto* desc = copy.sym<AI_VCA_PLUGIN_DESC>("aiVcaPlugDesc");
        ASSERT_NE(desc, nullptr);
        ASSERT_EQ(desc->pAiFuncGet(&table), 0);
        ASSERT_EQ(table.pFuncAiPluginInit(), 0);
        uint32_t selector = 4;
        AI_MODEL_PARAM model{};
        model.pVcaModelParam = &selector;
        ASSERT_EQ(table.pFuncAiPluginLoadModel(&model), 0);
    }

    // One picture with a blue and a red square through the copy: humans and vehicles found.
    static void detect(const AI_VCA_PLUGIN_FUNC& table, uint32_t hostWord)
    {
        AI_VCA_CREATE_PARAM create{};
        create.pFuncCallBack = frcnn_test::ResultCollector::hostCallback;
        AI_VCA_PLUGIN_HANDLE handle = nullptr;
        ASSERT_EQ(table.pFuncAiPluginCreate(&handle, &create), 0);
        const frcnn_test::Nv12Frame frame(800, 480, {{160, 200, 96, kBlue}, {560, 160, 128, kRed}});
        DSP_VCA_PROC_BUF buffer = frame.frame();
        AI_FRCNN_PROC_CONFIG config{};
        config.hostWordA = hostWord;
        AI_INPUT_DATA_PARAM param{};
        param.aiVcaParam[0].pConfigParam = &config;
        param.aiVcaParam[0].configParamLen = sizeof config;
        AI_VCA_INPUT_DATA_INFO input{};
        input.pInputData = &buffer;
        input.inputDataLen = sizeof buffer;
        input.pParamData = &param;
        input.paramDataLen = sizeof param;
        ASSERT_EQ(table.pFuncAiPluginSendData(handle, &input), 0);
        const frcnn_test::Delivered d = frcnn_test::ResultCollector::next(std::chrono::seconds(120));
        ASSERT_EQ(d.result.size(), AI_FRCNN_RESULT_BYTES);
        EXPECT_EQ(d.retValue, 0u);
        EXPECT_EQ(frcnn_test::valueAt<uint32_t>(d.result, 8), hostWord);
        EXPECT_FALSE(frcnn_test::resultTargets(d.result, 28).empty()) << "humans";
        EXPECT_FALSE(frcnn_test::resultTargets(d.result, 3376).empty()) << "vehicles";
        table.pFuncAiPluginDestroy(handle);
    }
};

TEST_F(PluginCopies, EachCopyRunsOnItsOwnEngineSlotsAndLayers)
{
    const fs::path a = root().path() / "libAIVcaCopyA.so", b = root().path() / "libAIVcaCopyB.so";
    ASSERT_TRUE(fs::copy_file(OBJECTFIND_PLUGIN_FILE, a));
    ASSERT_TRUE(fs::copy_file(OBJECTFIND_PLUGIN_FILE, b));
    const Copy first(a), second(b);
    ASSERT_TRUE(first.loaded()) << ::dlerror();
    ASSERT_TRUE(second.loaded()) << ::dlerror();

    // Two engines: every name of the engine interface, and its slot table, twice.
    for (const char* name : {"VZANN_Create", "VZANN_Process", "g_hw_net_id", "aiVcaPlugDesc"}) {
        ASSERT_NE(first.sym<void>(name), nullptr) << name;
        EXPECT_NE(first.sym<void>(name), second.sym<void>(name)) << name;
    }
    // The custom-layer hook and table stay inside each copy.
    for (const char* name : {"vendor_ai_cust", "VZANN_N1_HW_CUST_Process", "vendor_ai_test_reset"})
        EXPECT_EQ(first.sym<void>(name), nullptr) << name;

    ASSERT_EQ(first.slotsTaken(), 0u);
    ASSERT_EQ(second.slotsTaken(), 0u);
    AI_VCA_PLUGIN_FUNC firstTable{}, secondTable{};
    start(first, firstTable);
    const size_t firstSlots = first.slotsTaken();
    EXPECT_GT(firstSlots, 0u) << "the models' networks in the first copy's table";
    EXPECT_EQ(second.slotsTaken(), 0u) << "nothing in the second copy's";
    start(second, secondTable);
    EXPECT_EQ(second.slotsTaken(), firstSlots) << "the same networks in the second copy's own table";
    EXPECT_EQ(first.slotsTaken(), firstSlots);
    EXPECT_NE(reinterpret_cast<void*>(firstTable.pFuncAiPluginSendData),
              reinterpret_cast<void*>(secondTable.pFuncAiPluginSendData));

    // Each copy's detector runs its YOLO layer through its own vendor_ai library.
    detect(firstTable, 1);
    detect(secondTable, 2);
}

} // namespace
