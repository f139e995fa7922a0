// Analysis libraries: start-up, loading and unloading with models, type checks.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "error_codes.h"
#include "ai_ctrl.h"
#include "log_capture.h"
#include "plugin_test_support.h"

namespace {

using namespace vez_codes;

constexpr uint32_t kEcho = 51;     // types 66, 67 (pictures) and 68 (bit stream)
constexpr uint32_t kNoUnLoad = 31; // types 18 and 20, no UnLoadModel
constexpr uint32_t kTicker = 56;   // type 74, a task that never ends
// One above the highest listed type, 128. Load and unload take it as all types of the library,
// whereas type lists refuse it.
constexpr uint32_t kAllTypes = 129;

AI_MODEL_PARAM model(uint32_t libraryType, uint32_t type)
{
    AI_MODEL_PARAM param{};
    param.aiVcaLibType = libraryType;
    param.aiVcaType = type;
    return param;
}

// A nonzero count overrides the real one, which makes lists that claim more than they hold:
// typeList({66}, 129) has one entry but says 129.
AI_VCA_TYPE_INFO typeList(std::initializer_list<uint32_t> types, uint32_t count = 0)
{
    AI_VCA_TYPE_INFO info{};
    for (const uint32_t t : types)
        info.aiVcaType[info.aiVcaTypeNum++] = t;
    if (count != 0)
        info.aiVcaTypeNum = count;
    return info;
}

// Builds the expected events in the given order, and vectors are compared element by element, so
// the order of plugin calls is checked too. The last argument turns the same helper to
// UnLoadModel.
std::vector<ProbeEvent> loads(const std::string& plugin, std::initializer_list<uint32_t> types, uint32_t lib,
                              const char* event = PLUGIN_EVENT_LOAD_MODEL)
{
    std::vector<ProbeEvent> out;
    for (const uint32_t t : types)
        out.push_back({plugin, event, t, lib});
    return out;
}

class CtrlLibraryTest : public ::testing::Test {
protected:
    // The plugins have to be in the folder before ai_ctrl_init, which scans it and fails when it
    // finds none.
    void SetUp() override
    {
        folder.addPlugin("AIVcaEcho");
        folder.addPlugin("AIVcaNoUnLoad");
        ASSERT_EQ(ai_ctrl_init(), 0);
    }

    int32_t load(uint32_t libraryType, uint32_t type)
    {
        AI_MODEL_PARAM param = model(libraryType, type);
        return ai_ctrl_initLibrary(&param);
    }
    void unload(uint32_t libraryType, uint32_t type)
    {
        AI_MODEL_PARAM param = model(libraryType, type);
        ai_ctrl_deInitLibrary(&param);
    }
    uint32_t analyzeType(uint32_t type)
    {
        // Starts from 99, a value no expectation here uses, so an output left unwritten shows up
        // as a mismatch.
        uint32_t dataType = 99;
        EXPECT_EQ(ai_ctrl_getAnalyzeType(type, &dataType), 0) << "type " << type;
        return dataType;
    }
    // Takes the list by value because ai_ctrl_checkTypeInfo wants a non-const pointer; temporaries
    // from typeList can then be passed directly.
    int32_t check(AI_VCA_TYPE_INFO info) { return ai_ctrl_checkTypeInfo(&info); }

    PluginFolder folder;
    LogCapture log;
    PluginProbe& probe = PluginProbe::instance();
    const AI_VCA_PLUGIN_INFO& echoFile = aiVcaPluginInfo[0]; // libAIVcaEcho.so sorts first
};

// Stands outside the fixture, whose SetUp adds plugins and demands a successful start. The logged
// 0xffffffff is the returned -1 printed as hexadecimal.
TEST(CtrlInitTest, EmptyPluginFolderFailsStartUp)
{
    PluginFolder folder;
    LogCapture log;
    EXPECT_EQ(ai_ctrl_init(), -1);
    EXPECT_TRUE(log.contains("ai_plugin_getSupportLib failed,ret:0xffffffff"));
}

TEST_F(CtrlLibraryTest, SupportedLibrariesAreListedInScanOrder)
{
    AI_VCA_LIB lib{};
    ASSERT_EQ(ai_ctrl_getSupportLib(&lib), 0);
    EXPECT_EQ(lib.libNum, 2u);
    // 51 precedes 31: the order follows the file names, Echo before NoUnLoad, not the library
    // numbers.
    EXPECT_EQ(lib.aiVcaLibType[0], kEcho);
    EXPECT_EQ(lib.aiVcaLibType[1], kNoUnLoad);
    EXPECT_EQ(ai_ctrl_getSupportLib(nullptr), kCtrlErrParam);
}

TEST_F(CtrlLibraryTest, LoadingAllTypesLoadsEachListedTypeOnce)
{
    ASSERT_EQ(load(kEcho, kAllTypes), 0);
    EXPECT_EQ(probe.count(PLUGIN_EVENT_INIT), 1u);
    // An all-types load reaches the plugin as three separate records, one per listed type, not as
    // a single record carrying 129.
    EXPECT_EQ(probe.events(PLUGIN_EVENT_LOAD_MODEL), loads("aiVcaEcho", {66, 67, 68}, kEcho));
    EXPECT_EQ(echoFile.bPluginLoad, 1u);
    EXPECT_EQ(analyzeType(66), 3u);
    EXPECT_EQ(analyzeType(67), 3u);
    EXPECT_EQ(analyzeType(68), 2u);
    EXPECT_EQ(check(typeList({66, 67, 68})), 0);

    // Loading again runs Init again, asks again and reloads every model.
    probe.clear();
    ASSERT_EQ(load(kEcho, kAllTypes), 0);
    EXPECT_EQ(probe.sequence({PLUGIN_EVENT_INIT, PLUGIN_EVENT_LOAD_MODEL}),
              (std::vector<std::string>{"Init", "LoadModel", "LoadModel", "LoadModel"}));
    EXPECT_EQ(probe.count(PLUGIN_EVENT_GET_CONFIG), 4u); // the type list, then one data type per type
}

TEST_F(CtrlLibraryTest, LoadingOneTypeLoadsOnlyItsModels)
{
    ASSERT_EQ(load(kEcho, 67), 0);
    EXPECT_EQ(probe.events(PLUGIN_EVENT_LOAD_MODEL), loads("aiVcaEcho", {67}, kEcho));
    // Every listed type is now served and its data type known.
    EXPECT_EQ(analyzeType(68), 2u);
    // An unserved type would also give 0 here, so it is the absent log line checked next that
    // shows 66 and 68 are routed to the library.
    EXPECT_EQ(check(typeList({66, 68})), 0);
    EXPECT_FALSE(log.contains("pAiPluginInfo[tempIdx]"));
}

TEST_F(CtrlLibraryTest, AnInjectedLoadModelFailureUnloadsAgain)
{
    // Makes the second of the three types fail: 66 loads, 67 answers 0x777 and 68 is not tried.
    // The clean-up nevertheless unloads all three, hence two LoadModel but three UnLoadModel
    // events.
    probe.answer(PLUGIN_EVENT_LOAD_MODEL, 67, 0x777);
    EXPECT_EQ(load(kEcho, kAllTypes), 0x777);
    EXPECT_TRUE(log.contains("pFuncAiPluginLoadModel 51 67 error"));
    EXPECT_EQ(
        probe.sequence({PLUGIN_EVENT_INIT, PLUGIN_EVENT_LOAD_MODEL, PLUGIN_EVENT_DEINIT, PLUGIN_EVENT_UNLOAD_MODEL}),
        (std::vector<std::string>{"Init", "LoadModel", "LoadModel", "DeInit", "UnLoadModel", "UnLoadModel",
                                  "UnLoadModel"}));
    EXPECT_EQ(probe.events(PLUGIN_EVENT_UNLOAD_MODEL), loads("aiVcaEcho", {66, 67, 68}, kEcho, "UnLoadModel"));
    // All types were unloaded: the file is closed and the types are served by no library.
    EXPECT_EQ(echoFile.bPluginLoad, 0u);
    EXPECT_EQ(echoFile.pPluginHandle, nullptr);
    // The result is 0 although nothing serves 66 any more; the log line below is the evidence that
    // its routing is gone.
    EXPECT_EQ(check(typeList({66})), 0);
    EXPECT_TRUE(log.contains("pAiPluginInfo[tempIdx] 66 error"));

    // With a single type only that type is unloaded, and the file stays open.
    probe.clear();
    // Fails again without a new answer being set, since probe.clear() drops the recorded events
    // but keeps the prepared answers.
    EXPECT_EQ(load(kEcho, 67), 0x777);
    EXPECT_EQ(probe.sequence({PLUGIN_EVENT_DEINIT, PLUGIN_EVENT_UNLOAD_MODEL}),
              (std::vector<std::string>{"DeInit", "UnLoadModel"}));
    EXPECT_EQ(probe.events(PLUGIN_EVENT_UNLOAD_MODEL), loads("aiVcaEcho", {67}, kEcho, "UnLoadModel"));
    // The second load opened the file again, and the clean-up for one type did not close it.
    EXPECT_EQ(echoFile.bPluginLoad, 1u);
}

// Each case fails at a different step ahead of model loading. The plugin's code must come back
// unchanged, and DeInit must run once even where Init itself failed.
TEST_F(CtrlLibraryTest, OtherLoadFailuresReturnTheirCodeAndDeInitialise)
{
    struct Case {
        const char* what;
        const char* event;
        // Selects which call the prepared answer applies to, together with the event; the cases
        // here use 0, whereas a LoadModel answer elsewhere names the type.
        uint32_t eventType;
        int code;
        uint32_t loadType;
        int32_t expected;
        const char* logLine;
    };
    const Case cases[] = {
        {"Init fails", PLUGIN_EVENT_INIT, 0, 5, kAllTypes, 5, "pFuncAiPluginInit 51 failed:0x5"},
        {"type list query fails", PLUGIN_EVENT_GET_CONFIG, 0, 6, kAllTypes, 6, "ai_ctrl_getSupportType 51 failed:0x6"},
        {"more than 128 types", PLUGIN_EVENT_TYPE_COUNT, 0, 129, kAllTypes, kCtrlErrParam,
         "ai_ctrl_initLibrary aiVcaType 129 error"},
        {"type not listed", nullptr, 0, 0, 70, kCtrlErrParam, "aiVcaLibraryType  51 aiVcaType 70 error"},
    };
    for (const Case& c : cases) {
        probe.clear();
        // A case without an event needs no plugin failure: type 70 is refused because the library
        // lists only 66 to 68.
        if (c.event != nullptr)
            probe.answer(c.event, c.eventType, c.code);
        EXPECT_EQ(load(kEcho, c.loadType), c.expected) << c.what;
        EXPECT_TRUE(log.contains(c.logLine)) << c.what;
        EXPECT_EQ(probe.count(PLUGIN_EVENT_DEINIT), 1u) << c.what;
        // Zero in every case, including type 70, which is turned down before the plugin's
        // LoadModel is called.
        EXPECT_EQ(probe.count(PLUGIN_EVENT_LOAD_MODEL), 0u) << c.what;
        // Prepared answers outlive probe.clear(), so each is reset here or it would break the
        // following case.
        if (c.event != nullptr)
            probe.answer(c.event, c.eventType, 0);
    }
}

TEST_F(CtrlLibraryTest, TheFileClosesOnlyWhenAllTypesAreUnloaded)
{
    ASSERT_EQ(load(kEcho, kAllTypes), 0);
    // Drops the events of the load, so the sequence below holds the unload calls alone.
    probe.clear();

    unload(kEcho, 66);
    EXPECT_EQ(probe.sequence({PLUGIN_EVENT_DEINIT, PLUGIN_EVENT_UNLOAD_MODEL}),
              (std::vector<std::string>{"DeInit", "UnLoadModel"}));
    EXPECT_TRUE(log.contains("aiVcaLibraryType:51,aiVcaType:66"));
    EXPECT_EQ(echoFile.bPluginLoad, 1u);
    EXPECT_EQ(check(typeList({66})), 0);
    // Checked through the log because the call above returns 0 for served and unserved types
    // alike.
    EXPECT_FALSE(log.contains("pAiPluginInfo[tempIdx] 66 error"));

    probe.clear();
    unload(kEcho, kAllTypes);
    EXPECT_EQ(probe.events(PLUGIN_EVENT_UNLOAD_MODEL), loads("aiVcaEcho", {66, 67, 68}, kEcho, "UnLoadModel"));
    EXPECT_EQ(echoFile.bPluginLoad, 0u);
    EXPECT_TRUE(log.contains("aiVcaLibType 51 unload success"));
    // Again 0 for types nothing serves; the log line for 68 shows that the routing was removed.
    EXPECT_EQ(check(typeList({66, 67, 68})), 0);
    EXPECT_TRUE(log.contains("pAiPluginInfo[tempIdx] 68 error"));
    EXPECT_EQ(analyzeType(68), 2u); // the data type stays known

    // The library loads again from its recorded file.
    probe.clear();
    // Unloading cleared the slot, so this load has to fill it again before the models can be
    // loaded.
    ASSERT_EQ(load(kEcho, kAllTypes), 0);
    EXPECT_EQ(probe.count(PLUGIN_EVENT_LOAD_MODEL), 3u);
}

TEST_F(CtrlLibraryTest, APluginWithoutUnLoadModelIsOnlyDeInitialised)
{
    ASSERT_EQ(load(kNoUnLoad, kAllTypes), 0);
    EXPECT_EQ(probe.events(PLUGIN_EVENT_LOAD_MODEL), loads("aiVcaNoUnLoad", {18, 20}, kNoUnLoad));
    unload(kNoUnLoad, kAllTypes);
    EXPECT_EQ(probe.count(PLUGIN_EVENT_DEINIT), 1u);
    // Without the entry the unload stops after DeInit; the requested all-types unload causes no
    // model event.
    EXPECT_EQ(probe.count(PLUGIN_EVENT_UNLOAD_MODEL), 0u);
}

TEST_F(CtrlLibraryTest, LibrariesThatCannotBeOpenedAreNotLoaded)
{
    EXPECT_EQ(load(6, kAllTypes), kCtrlErrNotSupport); // no such file
    EXPECT_TRUE(log.contains("ai_ctrl_initLibrary load library 6 error"));

    // A second folder made in the middle of the case needs its own scan: ai_plugin_getSupportLib
    // is called directly so that its file becomes known without another ai_ctrl_init.
    PluginFolder local;
    local.addPlugin("AIVcaNoLoadModel");
    AI_VCA_LIB lib{};
    ASSERT_EQ(ai_plugin_getSupportLib(&lib), 0);
    EXPECT_EQ(load(55, kAllTypes), -1);
    // The plugin is rejected before Init, so none of its tasks can have started.
    EXPECT_EQ(probe.count(PLUGIN_EVENT_INIT), 0u);
    // The refused library left no routing behind; a type pointing to a slot that is not loaded
    // would give kCtrlErrNotSupport instead.
    EXPECT_EQ(check(typeList({73})), 0); // its type is served by nothing
}

// Init may start tasks that run for ever in the plugin's code: a load that fails after Init
// closes the file, yet its code stays mapped and the task keeps running.
TEST_F(CtrlLibraryTest, APluginStaysMappedOnceItsInitRan)
{
    PluginFolder local;
    local.addPlugin("AIVcaTicker");
    AI_VCA_LIB lib{};
    ASSERT_EQ(ai_plugin_getSupportLib(&lib), 0);
    // Fails the step after Init, so the task is already running when the clean-up closes the file.
    probe.answer(PLUGIN_EVENT_LOAD_MODEL, 74, 0x777);
    ASSERT_EQ(load(kTicker, kAllTypes), 0x777);
    ASSERT_EQ(probe.count(PLUGIN_EVENT_INIT), 1u);
    EXPECT_TRUE(log.contains("aiVcaLibType 56 unload success"));

    // RTLD_NOLOAD maps nothing new: it gives a handle only if the library is still in the process,
    // so a non-null result proves the point. It also adds a reference, which is why dlclose
    // follows.
    void* kept = ::dlopen("libAIVcaTicker.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(kept, nullptr);
    const auto ticks = reinterpret_cast<uint32_t (*)()>(::dlsym(kept, "testPluginTicks"));
    ASSERT_NE(ticks, nullptr);
    // The task counts on (given up to a minute: a loaded machine may keep it waiting).
    const auto ticksPass = [&](uint32_t mark) {
        // The steady clock keeps the deadline independent of changes to the system time.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Polls in short sleeps and ends as soon as the counter passes the mark, so the full
        // minute is spent only when the task stands still.
        while (ticks() <= mark && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return ticks() > mark;
    };
    // Reading the mark after the failed load means that only ticks made since then count.
    const uint32_t before = ticks();
    EXPECT_TRUE(ticksPass(before));
    ::dlclose(kept);

    // Loaded again, it is the same file.
    probe.answer(PLUGIN_EVENT_LOAD_MODEL, 74, 0);
    EXPECT_EQ(load(kTicker, kAllTypes), 0);
    // The function pointer is used here after dlclose of the handle it came from, which works
    // because the library stays mapped. Ticks still rising through it show that the reloaded
    // library is the same copy.
    EXPECT_TRUE(ticksPass(ticks()));
}

TEST_F(CtrlLibraryTest, BadLoadArgumentsAreRefused)
{
    // A null record carries the API module's code, while bad numbers inside a record carry the
    // control module's.
    EXPECT_EQ(ai_ctrl_initLibrary(nullptr), kApiErrParam);
    // Values just outside both ranges: libraries end at 64, and types end at 129 because the
    // all-types value is allowed here.
    for (const auto& [lib, type] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {65, 1}, {51, 0}, {51, 130}})
        EXPECT_EQ(load(lib, type), kCtrlErrParam) << lib << "/" << type;
    ai_ctrl_deInitLibrary(nullptr);
    unload(65, kAllTypes);
    unload(51, 130);
    EXPECT_TRUE(log.contains("ai_ctrl_deInitLibrary param error,aiVcaLibraryType:65"));
    // Neither the refused loads nor the refused unloads called into a plugin; an unload that got
    // past the checks would have run DeInit.
    EXPECT_EQ(probe.events().size(), 0u);
}

TEST_F(CtrlLibraryTest, TypeListsAreChecked)
{
    // Loading first separates the two reasons for a 0 below: 66 and 68 are served, while 100 is
    // let through unserved.
    ASSERT_EQ(load(kEcho, kAllTypes), 0);
    EXPECT_EQ(ai_ctrl_checkTypeInfo(nullptr), kCtrlErrParam);
    struct Case {
        const char* what;
        AI_VCA_TYPE_INFO info;
        int32_t expected;
    };
    const Case cases[] = {
        {"no type", typeList({}), kCtrlErrType},
        {"129 entries", typeList({66}, 129), kCtrlErrType},
        {"type 0", typeList({66, 0}), kCtrlErrType},
        {"type 129", typeList({129}), kCtrlErrType},
        {"duplicate", typeList({66, 67, 66}), kCtrlErrType},
        {"decode-only types", typeList({40, 41}), 0},
        {"loaded types", typeList({41, 68, 66}), 0},
        {"a type nothing serves", typeList({66, 100}), 0},
    };
    for (const Case& c : cases) {
        // The table is const but the function takes a non-const pointer, so each case is checked
        // on a copy.
        AI_VCA_TYPE_INFO info = c.info;
        EXPECT_EQ(ai_ctrl_checkTypeInfo(&info), c.expected) << c.what;
    }

    // A type whose library slot was cleared by a failed reload is refused.
    probe.answer(PLUGIN_EVENT_INIT, 0, 9);
    EXPECT_EQ(load(kEcho, kAllTypes), 9);
    EXPECT_EQ(check(typeList({66})), kCtrlErrNotSupport);
    EXPECT_TRUE(log.contains("bPluginLoad 0, bSupport 0"));
}

TEST_F(CtrlLibraryTest, AnalyzeTypeOfServedAndUnservedTypes)
{
    uint32_t dataType = 0;
    EXPECT_EQ(ai_ctrl_getAnalyzeType(0, &dataType), kCtrlErrParam);
    EXPECT_EQ(ai_ctrl_getAnalyzeType(129, &dataType), kCtrlErrParam);
    EXPECT_EQ(ai_ctrl_getAnalyzeType(66, nullptr), kCtrlErrParam);
    // The marker for an unknown data type comes with a return value of 0. It must not stick: after
    // the load the same question gives 3.
    EXPECT_EQ(analyzeType(66), 11u); // nothing serves it yet
    ASSERT_EQ(load(kEcho, kAllTypes), 0);
    EXPECT_EQ(analyzeType(66), 3u);
}

} // namespace
