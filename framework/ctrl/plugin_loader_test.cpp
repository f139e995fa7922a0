// Plugin loader: scanning the plugin folder, opening and closing plugin files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "error_codes.h"
#include "ai_ctrl.h"
#include "log_capture.h"
#include "plugin_test_support.h"

namespace {

using namespace vez_codes;

// Runs the loader against real plugin files placed in a temporary folder and checks three things
// side by side: the return code, the shared slot table and the log text. The slot assertions count
// from slot 0, so each test relies on starting with an empty table. Most tests scan first, because
// loading by type finds only what a scan recorded. Several change the folder between scan and load
// to show that slots keep what was recorded earlier.
constexpr uint32_t kEchoType = 51;

std::string slotName(const AI_VCA_PLUGIN_INFO& slot)
{
    return std::string(slot.name, strnlen(slot.name, 32));
}

// A file name of exactly length characters that begins with the plugin prefix.
std::string pluginNameOfLength(size_t length)
{
    // The prefix takes 8 characters and the ending 3, so a length of 31 gets 20 fillers. A length
    // below 11 would wrap the unsigned subtraction.
    std::string name = "libAIVca";
    name.append(length - name.size() - 3, 'x');
    return name + ".so";
}

// Compares the whole function table with a zeroed one, so a single leftover entry makes the slot
// count as not closed. bSupport is left out because a closed slot stays known.
bool isClosed(const AI_VCA_PLUGIN_INFO& slot)
{
    static const AI_VCA_PLUGIN_FUNC noFunc{};
    return slot.bPluginLoad == 0 && slot.pPluginHandle == nullptr &&
           std::memcmp(&slot.aiPluginFunc, &noFunc, sizeof noFunc) == 0;
}

class PluginLoaderTest : public ::testing::Test {
protected:
    PluginFolder folder;
    LogCapture log;
    AI_VCA_LIB lib{};
};

// The folder mixes one usable plugin with files that drop out at different stages: folders at the
// filter, libOther.so at the prefix, the long name at the length check, and the rest when their
// descriptor is read. libOther.so holds a valid plugin, so only its name can keep it out.
TEST_F(PluginLoaderTest, ScanRecordsOnlyUsablePluginFiles)
{
    folder.addPlugin("AIVcaEcho");
    folder.addPlugin("AIVcaNoDesc");
    folder.addPlugin("AIVcaNoFuncGet");
    folder.addPlugin("AIVcaEcho", "libOther.so");
    folder.addPlugin("AIVcaEcho", pluginNameOfLength(40));
    folder.addFile("README", "not a plugin\n");
    folder.addFile("libAIVcaText.so", "not a shared library\n");
    folder.addDir("libAIVcaDir");
    folder.addDir("lost+found");

    ASSERT_EQ(ai_plugin_getSupportLib(&lib), 0);
    EXPECT_EQ(lib.libNum, 1u);
    EXPECT_EQ(lib.aiVcaLibType[0], kEchoType);

    const AI_VCA_PLUGIN_INFO& slot = aiVcaPluginInfo[0];
    EXPECT_EQ(slotName(slot), "libAIVcaEcho.so");
    EXPECT_EQ(slot.libraryType, kEchoType);
    EXPECT_EQ(slot.bSupport, 1u);
    EXPECT_TRUE(isClosed(slot));
    // Rejected candidates must not use up slots, so everything after the first stays free.
    for (int i = 1; i < AI_VCA_PLUGIN_SLOTS; ++i)
        EXPECT_EQ(aiVcaPluginInfo[i].bSupport, 0u) << "slot " << i;

    EXPECT_TRUE(log.contains("plugin libAIVcaNoDesc.so aiVcaPlugDesc error"));
    EXPECT_TRUE(log.contains("ai_plugin_getDescInfo libAIVcaNoDesc.so error"));
    EXPECT_TRUE(log.contains("plugin libAIVcaNoFuncGet.so aiVcaPlugDesc error"));
    EXPECT_TRUE(log.contains("plugin libAIVcaText.so dlopen error:"));
    EXPECT_TRUE(log.contains("plugin " + pluginNameOfLength(40) + " name of 40 characters too long, skipped"));
    // Folders are filtered out before the prefix is looked at; other names are ignored silently.
    EXPECT_FALSE(log.contains("d_name:libAIVcaDir"));
    EXPECT_FALSE(log.contains("d_name:lost+found"));
    EXPECT_FALSE(log.contains("plugin libOther.so"));
    EXPECT_TRUE(log.contains("libAIVcaEcho.so bSupport:1"));
}

// Checks both sides of the limit: 31 characters leave one byte of the 32 for the terminator, while
// 32 leave none.
TEST_F(PluginLoaderTest, NamesMustFitTheSlotWithTheirTerminator)
{
    folder.addPlugin("AIVcaEcho", pluginNameOfLength(31));
    folder.addPlugin("AIVcaEcho", pluginNameOfLength(32));

    ASSERT_EQ(ai_plugin_getSupportLib(&lib), 0);
    EXPECT_EQ(lib.libNum, 1u);
    EXPECT_EQ(slotName(aiVcaPluginInfo[0]), pluginNameOfLength(31));
    EXPECT_EQ(aiVcaPluginInfo[0].name[31], '\0');
    EXPECT_TRUE(log.contains("name of 32 characters too long, skipped"));
    // The load opens the file by the stored name, so it would fail if the longest allowed name had
    // been cut.
    EXPECT_EQ(ai_plugin_load(kEchoType), 0);
}

// An existing folder with nothing left after filtering fails just like a missing folder. In the
// third case lost+found is a regular file, which shows that the name alone excludes it.
TEST_F(PluginLoaderTest, ScanFailsWithoutAnyFile)
{
    struct Case {
        const char* what;
        void (*fill)(const PluginFolder&);
    };
    const Case cases[] = {
        {"empty folder", [](const PluginFolder&) {}},
        {"folders only",
         [](const PluginFolder& f) {
             f.addDir("lost+found");
             f.addDir("libAIVcaDir");
         }},
        {"lost+found only", [](const PluginFolder& f) { f.addFile("lost+found", "x"); }},
        {"no plugin folder", [](const PluginFolder& f) { fs::remove_all(f.lib()); }},
    };
    for (const Case& c : cases) {
        PluginFolder local;
        c.fill(local);
        log.clear();
        EXPECT_EQ(ai_plugin_getSupportLib(&lib), -1) << c.what;
        EXPECT_TRUE(log.contains("scandir fail!!!")) << c.what;
        EXPECT_TRUE(log.contains("ai_plugin_scan failed")) << c.what;
    }
    EXPECT_EQ(ai_plugin_scanAndLoadAll(), -1);
}

TEST_F(PluginLoaderTest, SixtyFifthPluginFindsNoSlot)
{
    // The bound is inclusive, giving 65 files numbered 00 to 64 for 64 slots. In sorted order the
    // last one is left over.
    for (int i = 0; i <= AI_VCA_PLUGIN_SLOTS; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "libAIVcaE%02d.so", i);
        folder.addPlugin("AIVcaEcho", name);
    }
    ASSERT_EQ(ai_plugin_getSupportLib(&lib), 0);
    // All these files report type 51, and the list still has 64 entries because types are not
    // merged.
    EXPECT_EQ(lib.libNum, 64u);
    EXPECT_EQ(slotName(aiVcaPluginInfo[0]), "libAIVcaE00.so");
    EXPECT_EQ(slotName(aiVcaPluginInfo[63]), "libAIVcaE63.so");
    EXPECT_TRUE(log.contains("plugin libAIVcaE64.so no free plugin slot, skipped"));

    // A second scan finds every recorded file by name again and adds nothing.
    ASSERT_EQ(ai_plugin_getSupportLib(&lib), 0);
    EXPECT_EQ(lib.libNum, 64u);
}

TEST_F(PluginLoaderTest, RescanAddsNewFilesAfterKnownOnes)
{
    folder.addPlugin("AIVcaEcho");
    ASSERT_EQ(ai_plugin_getSupportLib(&lib), 0);
    folder.addPlugin("AIVcaNoUnLoad", "libAIVcaA.so"); // sorts first, still gets the next slot
    ASSERT_EQ(ai_plugin_getSupportLib(&lib), 0);
    ASSERT_EQ(lib.libNum, 2u);
    EXPECT_EQ(slotName(aiVcaPluginInfo[0]), "libAIVcaEcho.so");
    EXPECT_EQ(slotName(aiVcaPluginInfo[1]), "libAIVcaA.so");
    // 31 comes from the descriptor inside the file, not from its name. Missing table entries play
    // no part in a scan.
    EXPECT_EQ(lib.aiVcaLibType[1], 31u);
}

TEST_F(PluginLoaderTest, LoadOpensOnceUnloadClosesAndTheTypeOpensAgain)
{
    folder.addPlugin("AIVcaEcho");
    ASSERT_EQ(ai_plugin_getSupportLib(&lib), 0);

    ASSERT_EQ(ai_plugin_load(kEchoType), 0);
    const AI_VCA_PLUGIN_INFO& slot = aiVcaPluginInfo[0];
    EXPECT_EQ(slot.bPluginLoad, 1u);
    EXPECT_NE(slot.pPluginHandle, nullptr);
    EXPECT_NE(slot.aiPluginFunc.pFuncAiPluginSendData, nullptr);
    EXPECT_STREQ(slot.aiVcaPluginDesc, "echo test plugin");
    void* const handle = slot.pPluginHandle;

    EXPECT_EQ(ai_plugin_load(kEchoType), 0);
    EXPECT_TRUE(log.contains("aiVcaType 51 plugin libAIVcaEcho.so has beed loaded"));
    EXPECT_EQ(slot.pPluginHandle, handle);

    AI_VCA_PLUGIN_INFO copy{};
    // The comparison covers every byte, including handle and function pointers, since the loader
    // copies the slot as a whole.
    ASSERT_EQ(ai_plugin_getLibInfo(kEchoType, &copy), 0);
    EXPECT_EQ(std::memcmp(&copy, &slot, sizeof copy), 0);

    ai_plugin_unLoad(kEchoType);
    EXPECT_TRUE(log.contains("aiVcaLibType 51 unload success"));
    // Unloading clears the handle and table but must keep name and support mark, which the next
    // load depends on.
    EXPECT_TRUE(isClosed(slot));
    EXPECT_EQ(slot.bSupport, 1u);
    EXPECT_EQ(slotName(slot), "libAIVcaEcho.so");

    // Opened again by its recorded name, without a new scan.
    log.clear();
    EXPECT_EQ(ai_plugin_load(kEchoType), 0);
    EXPECT_EQ(slot.bPluginLoad, 1u);
    EXPECT_FALSE(log.contains("iScanNum"));
}

TEST_F(PluginLoaderTest, GetLibInfoOpensAPluginNotYetOpen)
{
    folder.addPlugin("AIVcaEcho");
    ASSERT_EQ(ai_plugin_getSupportLib(&lib), 0);
    AI_VCA_PLUGIN_INFO copy{};
    ASSERT_EQ(ai_plugin_getLibInfo(kEchoType, &copy), 0);
    // The message is logged on the way to a successful open, so its presence does not mean the
    // call failed.
    EXPECT_TRUE(log.contains("aiVcaLibType:51 not load"));
    EXPECT_EQ(copy.bPluginLoad, 1u);
    EXPECT_EQ(aiVcaPluginInfo[0].bPluginLoad, 1u);
}

TEST_F(PluginLoaderTest, IncompleteTablesAreRefusedAndTheFileClosed)
{
    folder.addPlugin("AIVcaNoSetConfig");
    folder.addPlugin("AIVcaNoLoadModel");
    // Both files pass the scan because their descriptors are sound; the function table is first
    // fetched when a load asks for it.
    ASSERT_EQ(ai_plugin_getSupportLib(&lib), 0);
    ASSERT_EQ(lib.libNum, 2u);

    struct Case {
        uint32_t libraryType;
        const char* file;
    };
    for (const Case c : {Case{54, "libAIVcaNoSetConfig.so"}, Case{55, "libAIVcaNoLoadModel.so"}}) {
        EXPECT_EQ(ai_plugin_load(c.libraryType), -1) << c.file;
        EXPECT_TRUE(log.contains(std::string("plugin ") + c.file + " get Func failed")) << c.file;
        EXPECT_TRUE(log.contains(std::string("plugin ") + c.file + " LoadLibrary failed")) << c.file;
        AI_VCA_PLUGIN_INFO copy{};
        // The failed load closed the slot, so this call tries the whole open again and returns the
        // same -1 instead of handing out a partial table.
        EXPECT_EQ(ai_plugin_getLibInfo(c.libraryType, &copy), -1) << c.file;
        EXPECT_TRUE(log.contains("AiVcaPluginGetVcaFuc aiVcaLibType:" + std::to_string(c.libraryType) + " load Failed"))
            << c.file;
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(isClosed(aiVcaPluginInfo[i])) << "slot " << i;
        // The slots stay known after a failure, so a later load may try them again.
        EXPECT_EQ(aiVcaPluginInfo[i].bSupport, 1u) << "slot " << i;
    }
}

TEST_F(PluginLoaderTest, OpenFailsWhenTheFileChangedSinceTheScan)
{
    // Both files report type 51, and libAIVcaEcho.so sorts first, so it takes slot 0 and answers
    // for the type.
    folder.addPlugin("AIVcaEcho");
    folder.addPlugin("AIVcaEcho", "libAIVcaGone.so");
    ASSERT_EQ(ai_plugin_getSupportLib(&lib), 0);
    ASSERT_EQ(lib.libNum, 2u);

    // libAIVcaEcho.so now holds a plugin of another library type; libAIVcaGone.so is gone.
    fs::remove(folder.lib() / "libAIVcaEcho.so");
    folder.addPlugin("AIVcaNoUnLoad", "libAIVcaEcho.so");
    // The load fails on the type mismatch in slot 0 and does not fall back to slot 1, although
    // that slot also holds type 51.
    EXPECT_EQ(ai_plugin_load(kEchoType), -1);
    EXPECT_TRUE(log.contains("plugin libAIVcaEcho.so Desc 31,PluginInfo:51"));
    EXPECT_TRUE(isClosed(aiVcaPluginInfo[0]));

    fs::remove(folder.lib() / "libAIVcaGone.so");
    ASSERT_EQ(slotName(aiVcaPluginInfo[1]), "libAIVcaGone.so");
    // The scan does not forget files that have disappeared, so slot 1 is still tried and its
    // dlopen fails. Neither bad slot changes the overall result.
    EXPECT_EQ(ai_plugin_scanAndLoadAll(), 0); // the scan still finds the changed file
    EXPECT_TRUE(log.contains("plugin libAIVcaGone.so dlopen error:"));
    EXPECT_TRUE(isClosed(aiVcaPluginInfo[1]));
}

TEST_F(PluginLoaderTest, ScanAndLoadAllOpensEveryUsablePlugin)
{
    folder.addPlugin("AIVcaEcho");
    folder.addPlugin("AIVcaNoSetConfig");
    ASSERT_EQ(ai_plugin_scanAndLoadAll(), 0);
    EXPECT_EQ(aiVcaPluginInfo[0].bPluginLoad, 1u); // libAIVcaEcho.so sorts first
    // One plugin with an incomplete table neither stops the others nor turns the return value into
    // an error.
    EXPECT_TRUE(isClosed(aiVcaPluginInfo[1]));
    EXPECT_TRUE(log.contains("ai_plugin_loadLibrary libAIVcaNoSetConfig.so failed"));
}

TEST_F(PluginLoaderTest, BadArgumentsAndUnknownTypes)
{
    folder.addPlugin("AIVcaEcho");
    ASSERT_EQ(ai_plugin_getSupportLib(&lib), 0);
    AI_VCA_PLUGIN_INFO copy{};

    EXPECT_EQ(ai_plugin_getSupportLib(nullptr), kCtrlErrParam);
    // 0 and 65 lie just outside the valid range of 1 to 64, so they are refused before the table
    // is searched.
    EXPECT_EQ(ai_plugin_load(0), kCtrlErrParam);
    EXPECT_EQ(ai_plugin_load(65), kCtrlErrParam);
    EXPECT_TRUE(log.contains("aiVcaLibType error:65"));
    EXPECT_EQ(ai_plugin_getLibInfo(kEchoType, nullptr), kCtrlErrParam);
    EXPECT_EQ(ai_plugin_getLibInfo(0, &copy), kCtrlErrParam);
    ai_plugin_unLoad(65); // logged, nothing else

    log.clear();
    // 6 is a valid type that no file provides, so the answer is "not supported" instead of a
    // parameter error, and the log lists the types that are known.
    EXPECT_EQ(ai_plugin_load(6), kCtrlErrNotSupport);
    EXPECT_TRUE(log.contains("aiVcaLibType:6,not find"));
    EXPECT_TRUE(log.contains("plugin name libAIVcaEcho.so aiVcaLibraryType:51"));
    EXPECT_EQ(ai_plugin_getLibInfo(6, &copy), kCtrlErrNotSupport);
    // Unloading a type without a slot must leave the other plugins untouched.
    ai_plugin_unLoad(6);
    EXPECT_EQ(aiVcaPluginInfo[0].bSupport, 1u);
}

} // namespace
