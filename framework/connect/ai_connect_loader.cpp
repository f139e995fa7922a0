// Finding a connect type's plugin in the plugin folder, and setting a connect type up.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "plugin_dir.h"
#include "ai_connect_internal.h"
#include "dsputil_mem.h"
#include "dsputil_sys.h"
#include "vezlog.h"

namespace hostlink {

AI_CONNECT_PLUGIN_INFO aiConnectPluginInfo[kTypeSlots];
uint32_t connectInitSuccess[kTypeSlots];
AI_CONNECT_CTRL* pConnectCtrl = nullptr;
DSP_VCA_SEM_IDX semQueConnectChan;

namespace {

constexpr size_t kPrefixLength = sizeof(AI_CONNECT_PLUGIN_PREFIX) - 1;
constexpr uint32_t kTableAlignment = 128;

// The entries of one scandir call, freed when it goes out of scope.
// Regular files only, and never "lost+found".
int ai_connect_pluginFileFliter(const dirent* entry)
{
    return plugin_isRegularFile(AI_CONNECT_PLUGIN_DIR, entry);
}

bool requiredEntriesPresent(const AI_CONNECT_PLUGIN_FUNC& f)
{
    return f.pFuncAiPluginInit != nullptr && f.pFuncAiPluginDeInit != nullptr && f.pFuncAiPluginCreate != nullptr &&
           f.pFuncAiPluginDestroy != nullptr && f.pFuncAiPluginSendData != nullptr &&
           f.pFuncAiPluginGetStatusMem != nullptr && f.pFuncAiPluginGetShareMem != nullptr;
}

// Takes the plugin whose descriptor has the wanted type into its slot: 0, or -1 when its
// function table is refused (the library is closed then, and the slot keeps no entries).
int32_t takePlugin(uint32_t connectType, const char* fileName, void* handle, const AI_CONNECT_PLUGIN_DESC& desc)
{
    AI_CONNECT_PLUGIN_INFO& slot = aiConnectPluginInfo[connectType];
    std::memset(slot.name, 0, sizeof slot.name);
    std::memcpy(slot.name, fileName, ::strnlen(fileName, sizeof slot.name)); // 32 characters at most
    slot.bSupport = 1;
    slot.connectType = connectType;
    slot.aiPluginFunc = AI_CONNECT_PLUGIN_FUNC{};
    const int32_t ret = desc.pAiFuncGet(&slot.aiPluginFunc);
    if (ret == 0 && requiredEntriesPresent(slot.aiPluginFunc)) {
        std::memcpy(slot.aiVcaPluginDesc, desc.desc, sizeof slot.aiVcaPluginDesc);
        slot.pPluginHandle = handle;
        slot.bPluginLoad = 1;
        return 0;
    }
    AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "plugin %s get Func failed", fileName);
    // The library is closed: none of its entries may stay callable.
    slot.aiPluginFunc = AI_CONNECT_PLUGIN_FUNC{};
    ::dlclose(handle);
    return kFailed;
}

// Frees a channel table that could not be finished.
void releaseTable(AI_CONNECT_CTRL* table, uint32_t mutexes)
{
    for (uint32_t i = 0; i < mutexes; ++i)
        ::pthread_mutex_destroy(&table[i].semSendData);
    DspVcaFreeSystemMem(table, table);
}

int32_t createChannelTable()
{
    void* phys = nullptr;
    void* virt = nullptr;
    if (DspVcaAllocSyetemMem(&phys, &virt, sizeof(AI_CONNECT_CTRL) * AI_CONNECT_CHAN_MAX, kTableAlignment, 1,
                             "pConnectCtrl") != 0 ||
        virt == nullptr) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "AI_CONNECT_CTRL Mem error");
        return kFailed;
    }
    auto* table = static_cast<AI_CONNECT_CTRL*>(virt);
    std::memset(static_cast<void*>(table), 0, sizeof(AI_CONNECT_CTRL) * AI_CONNECT_CHAN_MAX);
    for (uint32_t i = 0; i < AI_CONNECT_CHAN_MAX; ++i) {
        if (DspVcaSemCreate(&table[i].semSendData, 1) != 0) {
            releaseTable(table, i);
            return kFailed;
        }
    }
    if (DspVcaSemCreate(&semQueConnectChan, 1) != 0) {
        releaseTable(table, AI_CONNECT_CHAN_MAX);
        return kFailed;
    }
    // Published only when whole, so a failed set-up can be tried again.
    pConnectCtrl = table;
    AI_LOG_FN(VEZLOG_LEVEL_INFO, kSource, "pConnectCtrl %p", static_cast<void*>(pConnectCtrl));
    return 0;
}

} // namespace

int32_t ai_connect_loadLibrary(uint32_t connectType)
{
    PluginNameList names;
    const int count = names.scan(AI_CONNECT_PLUGIN_DIR, ai_connect_pluginFileFliter);
    if (count < 1) {
        const int error = errno;
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "scandir fail!!!,iScanNum %d, errno = %d(%s)", count, error,
                  std::strerror(error));
        return kFailed;
    }
    int index = 0;
    for (const dirent* entry : names.entries()) {
        AI_LOG_FN(VEZLOG_LEVEL_INFO, kSource, "iScanNum=%d,pNamelist[%d]->d_name:%s,pNamelist[%d]->d_type=%d", count,
                  index, entry->d_name, index, entry->d_type);
        ++index;
        if (std::strncmp(entry->d_name, AI_CONNECT_PLUGIN_PREFIX, kPrefixLength) != 0)
            continue;
        void* handle = ::dlopen(entry->d_name, RTLD_NOW | RTLD_GLOBAL);
        if (handle == nullptr) {
            AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "plugin %s dlopen error:%s", entry->d_name, ::dlerror());
            continue;
        }
        const auto* desc = static_cast<const AI_CONNECT_PLUGIN_DESC*>(::dlsym(handle, AI_CONNECT_PLUGIN_DESC_SYMBOL));
        if (desc == nullptr || desc->pAiFuncGet == nullptr) {
            AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "param error");
            ::dlclose(handle);
            continue;
        }
        AI_LOG_FN(VEZLOG_LEVEL_INFO, kSource, "connectType %d %d", static_cast<int>(desc->connectType),
                  static_cast<int>(connectType));
        if (desc->connectType != connectType) {
            ::dlclose(handle);
            continue;
        }
        return takePlugin(connectType, entry->d_name, handle, *desc);
    }
    AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "connectType %d library find failed", static_cast<int>(connectType));
    return kFailed;
}

int32_t ai_connect_setupType(uint32_t connectType)
{
    if (connectInitSuccess[connectType] != 0)
        return 0;
    // A plugin already taken (the table failed last time) is not opened again.
    if (aiConnectPluginInfo[connectType].bPluginLoad == 0) {
        const int32_t ret = ai_connect_loadLibrary(connectType);
        if (ret != 0) {
            AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "ai_connect_pluginScan failed:0x%x", static_cast<unsigned>(ret));
            return ret;
        }
    }
    if (pConnectCtrl == nullptr) {
        const int32_t ret = createChannelTable();
        if (ret != 0)
            return ret;
    }
    connectInitSuccess[connectType] = 1;
    return 0;
}

} // namespace hostlink
