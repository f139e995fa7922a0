// The fake analysis plugin itself, opened as the loader opens it: what each variant exports,
// how inputs are answered from the instance's task, the answers to questions, and destroy
// while results are pending. The service tests rely on each of these.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ai_plugin.h"
#include "plugin_probe.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;

// One plugin file opened by path, with its table when it has one.
class Plugin {
public:
    // The stem "AIVcaEcho" opens libAIVcaEcho.so in TEST_PLUGIN_DIR. Every variant with a
    // descriptor exports it under the same name, so RTLD_LOCAL keeps their symbols out of each
    // other's lookups. If the open or the symbol lookup fails, desc_ stays null and the table is
    // never filled.
    explicit Plugin(const std::string& stem)
        : lib_(::dlopen((std::string(TEST_PLUGIN_DIR) + "/lib" + stem + ".so").c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (lib_ != nullptr)
            desc_ = static_cast<const AI_VCA_PLUGIN_DESC*>(::dlsym(lib_, "aiVcaPlugDesc"));
        if (desc_ != nullptr && desc_->pAiFuncGet != nullptr)
            funcGetResult_ = desc_->pAiFuncGet(&func_);
    }
    // Instances must be destroyed before this: their tasks run code inside the library, and desc_
    // points into it.
    ~Plugin()
    {
        if (lib_ != nullptr)
            ::dlclose(lib_);
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    bool opened() const { return lib_ != nullptr; }
    const AI_VCA_PLUGIN_DESC* desc() const { return desc_; }
    const AI_VCA_PLUGIN_FUNC& func() const { return func_; }
    int funcGetResult() const { return funcGetResult_; }

private:
    void* lib_;
    const AI_VCA_PLUGIN_DESC* desc_ = nullptr;
    AI_VCA_PLUGIN_FUNC func_{};
    // Stays -1 when the plugin has no function to fill the table, so 0 proves that it ran.
    int funcGetResult_ = -1;
};

// One result as the stored function saw it.
struct Seen {
    uint32_t type;
    uint32_t callBackType;
    TestPluginResult result;
    // Kept to compare addresses only. A plugin's own copy is gone once its result has been
    // handled, so it must not be dereferenced later.
    const AI_INPUT_DATA_PARAM* param;
    // Read during the callback, while the parameter record still exists; 0 when there is none.
    uint32_t paramTypeNum;
    uint32_t userWord;
    std::thread::id thread;
};

// Collects results; holdFirst() makes the first one wait until release().
class Sink {
public:
    // The plugin stores a plain function pointer, so the static callback needs one process-wide
    // object to reach.
    static Sink& instance()
    {
        static Sink sink;
        return sink;
    }
    static void callback(AI_RESULT_BACK_INFO* info) { instance().push(*info); }

    void push(const AI_RESULT_BACK_INFO& info)
    {
        // The result and the user word live on the stack of the plugin's task, so both are copied
        // before the callback returns.
        Seen s{info.aiVcaType, info.callBackType, {}, info.pParamData, 0, 0, std::this_thread::get_id()};
        std::memcpy(&s.result, info.pResult, sizeof s.result);
        if (info.pParamData != nullptr)
            s.paramTypeNum = info.pParamData->aiVcaTypeNum;
        std::memcpy(&s.userWord, info.pUserData, sizeof s.userWord);
        std::unique_lock lock(mutex_);
        // Stored before the wait below, so waitFor() can see a result whose callback is still
        // being held. That wait blocks the instance's task, which keeps later inputs in its queue.
        seen_.push_back(s);
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
    }
    std::vector<Seen> waitFor(size_t count)
    {
        std::unique_lock lock(mutex_);
        // On timeout the list comes back short, and it may also hold more than count, so callers
        // check the size.
        changed_.wait_for(lock, 60s, [&] { return seen_.size() >= count; });
        return seen_;
    }
    std::vector<Seen> all()
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Call it before sending, or the first result may pass before the hold is set.
    void holdFirst()
    {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release()
    {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;
    bool held_ = false;
};

// Drives one loaded plugin at a time through its function table. The probe and the sink outlive
// each test, so TearDown() puts back what the tests change in them. Handles are tracked so that
// instances left over are destroyed while the library is still open.
class TestPlugin : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Destroy joins each instance's task, so no result can arrive after the sink is cleared.
        // It also comes before the answers are cleared, so a result still held back is dropped
        // rather than delivered.
        for (AI_VCA_PLUGIN_HANDLE handle : handles_)
            plugin_->func().pFuncAiPluginDestroy(handle);
        for (const char* event : {PLUGIN_EVENT_RESULT, PLUGIN_EVENT_CREATE, PLUGIN_EVENT_SEND_DATA})
            for (uint32_t type : {66u, 67u})
                probe_.answer(event, type, 0);
        probe_.clear();
        Sink::instance().clear();
    }

    // Replacing plugin_ closes the previous library, so instances made from it must be destroyed
    // first.
    void use(const std::string& stem)
    {
        plugin_ = std::make_unique<Plugin>(stem);
        ASSERT_NE(plugin_->desc(), nullptr) << stem;
    }
    AI_VCA_PLUGIN_HANDLE create(uint32_t type, uint32_t userWord = 0)
    {
        AI_VCA_CREATE_PARAM param{};
        param.aiVcaType = type;
        param.pFuncCallBack = &Sink::callback;
        // Points at this call's own parameter, which is enough because the plugin copies the word
        // before Create returns.
        param.pUserData = &userWord;
        param.userDataLen = sizeof userWord;
        AI_VCA_PLUGIN_HANDLE handle = AI_VCA_INVALID_HANDLE;
        EXPECT_EQ(plugin_->func().pFuncAiPluginCreate(&handle, &param), 0);
        handles_.push_back(handle);
        return handle;
    }
    void destroy(AI_VCA_PLUGIN_HANDLE handle)
    {
        // Forgotten first, so that TearDown() does not destroy the same instance twice.
        std::erase(handles_, handle);
        plugin_->func().pFuncAiPluginDestroy(handle);
    }
    int send(AI_VCA_PLUGIN_HANDLE handle, uint32_t frameNum, AI_INPUT_DATA_PARAM* param = nullptr,
             uint32_t frameCallBackType = 0)
    {
        // The frame lives only for this call and carries no picture: the plugin takes just its
        // number and reserved word. A parameter record must outlive the result in CALLER_PARAM
        // variants, which pass on the pointer itself.
        DSP_VCA_PROC_BUF frame{};
        frame.frameNum = frameNum;
        frame.reserved0 = frameCallBackType;
        AI_VCA_INPUT_DATA_INFO input{};
        input.pInputData = &frame;
        input.inputDataLen = sizeof frame;
        input.pParamData = param;
        // sizeof does not evaluate its operand, so a null param is fine here.
        input.paramDataLen = sizeof *param;
        return plugin_->func().pFuncAiPluginSendData(handle, &input);
    }
    static AI_INPUT_DATA_PARAM paramAsking(uint32_t callBackType, uint32_t count)
    {
        AI_INPUT_DATA_PARAM param{};
        param.aiVcaTypeNum = 1;
        param.aiVcaType[0] = 66;
        // A zero in either word leaves the plugin's default: the frame's callback type, or one
        // result.
        const uint32_t words[2] = {callBackType, count};
        std::memcpy(param.privData, words, sizeof words);
        return param;
    }

    std::unique_ptr<Plugin> plugin_;
    std::vector<AI_VCA_PLUGIN_HANDLE> handles_;
    PluginProbe& probe_ = PluginProbe::instance();
};

TEST(TestPluginVariants, EachExportsTheDescriptorAndTableItIsBuiltWith)
{
    struct Case {
        const char* stem;
        const char* name; // null: no descriptor
        uint32_t libType;
        bool funcGet;
        int nullEntry; // index in the table, -1: none
    };
    // nullEntry follows the order of the function table, counted from 0: 2 is LoadModel, 3 is
    // UnLoadModel and 7 is SetConfig.
    const Case cases[] = {
        {"AIVcaApiTest", "aiVcaApiTest", 51, true, -1},        {"AIVcaEcho", "aiVcaEcho", 51, true, -1},
        {"AIVcaNoUnLoad", "aiVcaNoUnLoad", 31, true, 3},       {"AIVcaNoDesc", nullptr, 0, false, -1},
        {"AIVcaNoFuncGet", "aiVcaNoFuncGet", 53, false, -1},   {"AIVcaNoSetConfig", "aiVcaNoSetConfig", 54, true, 7},
        {"AIVcaNoLoadModel", "aiVcaNoLoadModel", 55, true, 2},
    };
    for (const Case& c : cases) {
        const Plugin plugin(c.stem);
        ASSERT_TRUE(plugin.opened()) << c.stem;
        if (c.name == nullptr) {
            EXPECT_EQ(plugin.desc(), nullptr) << c.stem;
            continue;
        }
        ASSERT_NE(plugin.desc(), nullptr) << c.stem;
        EXPECT_STREQ(plugin.desc()->name, c.name);
        EXPECT_EQ(plugin.desc()->libraryType, c.libType) << c.stem;
        EXPECT_EQ(plugin.desc()->pAiFuncGet != nullptr, c.funcGet) << c.stem;
        if (!c.funcGet)
            continue;
        EXPECT_EQ(plugin.funcGetResult(), 0) << c.stem;
        void* entries[9];
        static_assert(sizeof entries <= sizeof(AI_VCA_PLUGIN_FUNC));
        // Views the table as nine plain pointers so that entries can be checked by index. For
        // AIVcaNoSetConfig only entry 7 may be null; the other eight must be set.
        std::memcpy(entries, &plugin.func(), sizeof entries);
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(entries[i] == nullptr, i == c.nullEntry) << c.stem << " entry " << i;
    }
    // The temporary Plugin lives until the comparison is done, so the string is read before the
    // library closes.
    EXPECT_STREQ(Plugin("AIVcaEcho").desc()->desc, "echo test plugin");
}

TEST_F(TestPlugin, AnInputIsAnsweredFromTheInstancesTaskWithTheCallersRecord)
{
    use("AIVcaEcho");
    AI_VCA_PLUGIN_HANDLE handle = create(66, 0xabc);
    AI_INPUT_DATA_PARAM param{};
    param.aiVcaTypeNum = 1;
    // The private words are zero, so the callback type comes from the frame's reserved word. The
    // next send has neither and falls back to AI_CALLBACK_RESULT.
    ASSERT_EQ(send(handle, 7, &param, AI_CALLBACK_STATUS), 0);
    ASSERT_EQ(send(handle, 8), 0);

    // One task empties the queue in order, so seen[0] answers frame 7 and seen[1] frame 8. Waiting
    // also keeps param alive until its result has been delivered.
    const auto seen = Sink::instance().waitFor(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, 66u);
    EXPECT_EQ(seen[0].callBackType, static_cast<uint32_t>(AI_CALLBACK_STATUS)) << "the frame's reserved word";
    EXPECT_EQ(seen[0].result.frameNum, 7u);
    EXPECT_EQ(seen[0].param, &param) << "CALLER_PARAM";
    EXPECT_EQ(seen[0].userWord, 0xabcu);
    EXPECT_NE(seen[0].thread, std::this_thread::get_id());
    EXPECT_EQ(seen[1].callBackType, static_cast<uint32_t>(AI_CALLBACK_RESULT));
    EXPECT_EQ(seen[1].param, nullptr);
    const auto sends = probe_.events(PLUGIN_EVENT_SEND_DATA);
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0].plugin, "aiVcaEcho");
    EXPECT_EQ(sends[0].type, 66u);
    EXPECT_EQ(sends[0].arg, 7u) << "the frame number";
    EXPECT_EQ(sends[0].data.size(), sizeof(DSP_VCA_PROC_BUF) + sizeof param);
    EXPECT_EQ(sends[1].data.size(), sizeof(DSP_VCA_PROC_BUF));
}

TEST_F(TestPlugin, TheRecordsPrivateWordsAskForCallbackTypeAndCountAndTheResultCarriesACopy)
{
    use("AIVcaApiTest");
    AI_VCA_PLUGIN_HANDLE handle = create(66);
    AI_INPUT_DATA_PARAM param = paramAsking(AI_CALLBACK_STATUS, 3);
    // The frame asks for another callback type than the record, to show which of them is used.
    ASSERT_EQ(send(handle, 9, &param, AI_CALLBACK_RESULT), 0);
    // The copy was made before SendData returned, so the results still show 1, however late the
    // task runs.
    param.aiVcaTypeNum = 4; // the plugin's copy is its own

    const auto seen = Sink::instance().waitFor(3);
    ASSERT_EQ(seen.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].result.frameNum, 9u);
        EXPECT_EQ(seen[i].result.sequence, i);
        EXPECT_EQ(seen[i].callBackType, static_cast<uint32_t>(AI_CALLBACK_STATUS)) << "the record wins";
        EXPECT_NE(seen[i].param, &param);
        EXPECT_EQ(seen[i].paramTypeNum, 1u);
    }
    // ResultDone is reported after the callback returns, so the sink can hold the third result
    // before the probe has counted it.
    ASSERT_TRUE(probe_.waitResults(66, 3));
}

TEST_F(TestPlugin, ProbeAnswersFailTheEntries)
{
    use("AIVcaEcho");
    AI_VCA_PLUGIN_HANDLE handle = create(66);
    // Answers are kept per type, so the instance of type 66 is not affected.
    probe_.answer(PLUGIN_EVENT_CREATE, 67, 0x66);
    AI_VCA_CREATE_PARAM param{};
    param.aiVcaType = 67;
    param.pFuncCallBack = &Sink::callback;
    AI_VCA_PLUGIN_HANDLE failed = AI_VCA_INVALID_HANDLE;
    EXPECT_EQ(plugin_->func().pFuncAiPluginCreate(&failed, &param), 0x66);
    // The failing entry returns before it writes the handle.
    EXPECT_EQ(failed, AI_VCA_INVALID_HANDLE);

    probe_.answer(PLUGIN_EVENT_SEND_DATA, 66, 0x55);
    EXPECT_EQ(send(handle, 1), 0x55);
    // An invalid handle reports type 0, so the answer for 66 does not match and the plugin's own
    // check returns -1.
    EXPECT_EQ(send(AI_VCA_INVALID_HANDLE, 1), -1);
    uint32_t word = 0;
    EXPECT_EQ(plugin_->func().pFuncAiPluginSetConfig(handle, 6, &word, sizeof word), 0);
    EXPECT_EQ(plugin_->func().pFuncAiPluginSetConfig(nullptr, 6, &word, sizeof word), -1);
    // Destroy answers every input the instance queued before it returns: a refused input it
    // had queued all the same would have its result now.
    destroy(handle);
    EXPECT_TRUE(Sink::instance().all().empty());
}

TEST_F(TestPlugin, QuestionsAreAnsweredAsTheVariantIsBuilt)
{
    for (const bool api : {true, false}) {
        use(api ? "AIVcaApiTest" : "AIVcaEcho");
        const auto& func = plugin_->func();
        AI_VCA_TYPE_INFO list{};
        ASSERT_EQ(func.pFuncAiPluginGetConfig(nullptr, AI_GET_LIBRARY_SUPPORT_VCA_TYPE, &list, sizeof list), 0);
        EXPECT_EQ(list.aiVcaTypeNum, api ? 5u : 3u);
        EXPECT_EQ(list.aiVcaType[2], api ? 18u : 68u);
        // Replaces only the reported count; the list still holds the types the variant serves.
        probe_.answer(PLUGIN_EVENT_TYPE_COUNT, 0, 129);
        ASSERT_EQ(func.pFuncAiPluginGetConfig(nullptr, AI_GET_LIBRARY_SUPPORT_VCA_TYPE, &list, sizeof list), 0);
        EXPECT_EQ(list.aiVcaTypeNum, 129u);
        // Cleared here because the next round expects the real count and TearDown() resets only
        // types 66 and 67.
        probe_.answer(PLUGIN_EVENT_TYPE_COUNT, 0, 0);

        AI_VCA_PROC_PARAM proc{};
        proc.aiVcaType = 67;
        ASSERT_EQ(func.pFuncAiPluginGetConfig(nullptr, AI_GET_CONFIG_VCA_PROC_PARAM, &proc, sizeof proc), 0);
        EXPECT_EQ(proc.analyzeDataType, 3u);
        // With limits derived from the type, 67 gives 67*10+1 = 671 here, then 675 and 676 below.
        // The other variant leaves minWidth at the caller's zero.
        EXPECT_EQ(proc.minWidth, api ? 671u : 0u);
        EXPECT_EQ(proc.maxSupportWidth, api ? 675u : 1920u);
        EXPECT_EQ(proc.maxSupportHeight, api ? 676u : 1080u);
        // One byte short of the record is refused.
        EXPECT_EQ(func.pFuncAiPluginGetConfig(nullptr, AI_GET_CONFIG_VCA_PROC_PARAM, &proc, sizeof proc - 1), -1);
        proc.aiVcaType = 99;
        EXPECT_EQ(func.pFuncAiPluginGetConfig(nullptr, AI_GET_CONFIG_VCA_PROC_PARAM, &proc, sizeof proc), -1);

        uint32_t answer[2] = {};
        ASSERT_EQ(func.pFuncAiPluginGetConfig(nullptr, 19, answer, sizeof answer), 0);
        // The tagged variant answers library type * 1000 + question: 51*1000+19 = 51019.
        EXPECT_EQ(answer[0], api ? 0u : 51019u) << "TAGGED_ANSWERS";
        EXPECT_EQ(answer[1], 19u);
        AI_VCA_PLUGIN_HANDLE handle = create(66);
        ASSERT_EQ(func.pFuncAiPluginGetConfig(handle, 6, answer, sizeof answer), 0);
        // An instance answers with its own type, even in the tagged variant.
        EXPECT_EQ(answer[0], 66u);
        EXPECT_EQ(answer[1], 6u);
        // Only a null handle asks the library; the invalid handle is not null, so it is refused.
        EXPECT_EQ(func.pFuncAiPluginGetConfig(AI_VCA_INVALID_HANDLE, 6, answer, sizeof answer), -1);
        // The instance must go before use() closes its library in the next round.
        destroy(handle);
    }
}

TEST_F(TestPlugin, DestroyAnswersEachQueuedInputOnceAndDropsWhatIsHeldBack)
{
    use("AIVcaApiTest");
    // Queued behind a result that is being delivered: each still gets its first result.
    AI_VCA_PLUGIN_HANDLE handle = create(66);
    Sink::instance().holdFirst();
    ASSERT_EQ(send(handle, 1), 0);
    // Now the task is blocked inside the callback, so inputs 2 and 3 are sure to stay queued
    // behind it.
    ASSERT_EQ(Sink::instance().waitFor(1).size(), 1u);
    AI_INPUT_DATA_PARAM storm = paramAsking(AI_CALLBACK_RESULT, 1000000);
    ASSERT_EQ(send(handle, 2, &storm), 0);
    ASSERT_EQ(send(handle, 3), 0);
    const size_t destroys = probe_.count(PLUGIN_EVENT_DESTROY);
    // Destroy joins the task, which waits for release(), so calling it on this thread would never
    // return.
    std::thread destroying([&] { destroy(handle); });
    // Destroy is reported just before the instance is told to stop. Some results of the long run
    // may slip out in between, so the checks below give a range instead of exactly three.
    waitUntil([&] { return probe_.count(PLUGIN_EVENT_DESTROY) > destroys; }, 60s, "the destroy starting");
    Sink::instance().release();
    destroying.join();
    const auto seen = Sink::instance().all();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_LT(seen.size(), 1000u) << "the run of a million stops";
    EXPECT_EQ(seen[1].result.frameNum, 2u);
    EXPECT_EQ(seen.back().result.frameNum, 3u);

    // Held back by the probe: dropped when the instance goes.
    Sink::instance().clear();
    handle = create(66);
    probe_.answer(PLUGIN_EVENT_RESULT, 66, 1);
    // The count carries over from the first half, so only a rise above it shows that the new
    // instance has asked.
    const size_t asked = probe_.resultsAsked(66);
    ASSERT_EQ(send(handle, 4), 0);
    ASSERT_EQ(send(handle, 5), 0);
    ASSERT_TRUE(waitUntil([&] { return probe_.resultsAsked(66) > asked; }, 60s, "the first result being held back"));
    // Input 4 is being held and 5 waits behind it. Once stopping, the task drops each of them when
    // the probe refuses it again.
    destroy(handle);
    EXPECT_TRUE(Sink::instance().all().empty());
}

} // namespace
