// Test support: analysis-channel control back to its starting state (see ai_ctrl_testing.h).
#include <cstring>

#include <dlfcn.h>

#include "ai_ctrl_testing.h"
#include "ctrl_tables.h"

// Takes the control tables apart from the users of a plugin down to its file: open channel
// instances first, then loaded libraries, then plugin files still open, and last the tables that
// name them. The order matters because the final clearing wipes the handles and pointers that the
// earlier steps work from. The function takes no lock itself, so no other thread may be using the
// tables meanwhile.
extern AI_VCA_PLUGIN_INFO aiVcaPluginInfo[AI_VCA_PLUGIN_SLOTS];

using namespace aictrl;

extern "C" void ai_ctrl_testing_reset(void)
{
    auto& t = tables();
    for (uint32_t n = 0; n < AI_VCA_CHAN_COUNT; ++n) {
        AI_VCA_CHAN_CTRL& chan = t.chan[n];
        for (uint32_t type = 1; type <= AI_VCA_TYPE_COUNT; ++type) {
            // Either a live handle or a leftover user data buffer is reason enough to close the
            // type.
            if (chan.handle[type - 1] != AI_VCA_INVALID_HANDLE || chan.userData[type - 1].vir != nullptr)
                ai_ctrl_close(n, type);
        }
        chan.bUsed = 0;
        chan.openTypeNum = 0;
        chan.openTypes.fill(0);
        chan.procParam.fill(AI_VCA_PROC_PARAM{});
        chan.resultFunc.fill(nullptr);
        chan.releaseParam = AI_VCA_RELEASE_FUNC_PARAM{};
    }
    for (uint32_t libraryType = 1; libraryType <= AI_VCA_LIB_COUNT; ++libraryType) {
        if (t.librarySlot[libraryType - 1].bPluginLoad != 0) {
            AI_MODEL_PARAM all{};
            all.aiVcaLibType = libraryType;
            all.aiVcaType = AI_VCA_MAX_TYPE;
            ai_ctrl_deInitLibrary(&all);
        }
    }
    // Files still open that no library slot names (a failed load) are closed too.
    for (auto& slot : aiVcaPluginInfo) {
        if (slot.pPluginHandle != nullptr)
            ::dlclose(slot.pPluginHandle);
    }
    std::memset(aiVcaPluginInfo, 0, sizeof aiVcaPluginInfo);
    std::memset(t.librarySlot.data(), 0, sizeof t.librarySlot);
    // These pointers lead into librarySlot, so they are dropped together with its contents.
    t.typeToLibrary.fill(nullptr);
    t.analyzeType.fill(kAnalyzeTypeUnknown);
    std::memset(&t.supportLib, 0, sizeof t.supportLib);
}
