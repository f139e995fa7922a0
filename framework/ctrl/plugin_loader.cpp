// Plugin loader: finds the analysis plugins in the plugin folder, records them in 64 slots,
// opens them for use and closes them again. Its callers serialise it.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "plugin_dir.h"
#include "ai_ctrl.h"
#include "plugin_entries.h"
#include "vezlog.h"

// Keeps one table of plugin files that moves in two stages: a scan records a file's name and
// library type, and a later load opens that file by its recorded name and fills in its function
// table. The scan opens a new file only briefly, so a recorded slot is normally closed until a
// load or an information request needs it. Unloading returns a slot to the recorded stage, from
// which it can be opened again without a scan. Lookups by type search this shared table without a
// lock, and they find nothing until a scan has run.
AI_VCA_PLUGIN_INFO aiVcaPluginInfo[AI_VCA_PLUGIN_SLOTS];

namespace {

constexpr const char* kSource = "ai_plugin";
constexpr int32_t kFailed = -1;
constexpr int32_t kErrParam = AI_ERR_MODULE_CTRL | AI_ERR_INVALID_PARAM;
constexpr int32_t kErrNotSupport = AI_ERR_MODULE_CTRL | AI_ERR_VCA_PLUGIN_NOT_SUPPORT_OR_OPEN;

std::span<AI_VCA_PLUGIN_INFO> slots()
{
    return std::span(aiVcaPluginInfo);
}

bool isLibraryType(uint32_t type)
{
    return type >= 1 && type <= AI_VCA_LIB_COUNT;
}

// The slot's file name; the field need not be terminated.
std::string slotName(const AI_VCA_PLUGIN_INFO& slot)
{
    return std::string(slot.name, strnlen(slot.name, sizeof slot.name));
}

// The entries of one scandir call, freed when it goes out of scope.
// Regular files only, and never "lost+found".
int ai_plugin_fileFilter(const dirent* entry)
{
    return plugin_isRegularFile(AI_VCA_PLUGIN_DIR, entry);
}

// Only slots in use are compared. The result points into the shared table, so changes made through
// it are changes to the slot.
AI_VCA_PLUGIN_INFO* findByName(std::string_view name)
{
    for (auto& slot : slots()) {
        if (slot.bSupport != 0 && slotName(slot) == name)
            return &slot;
    }
    return nullptr;
}

// Slots fill from the front in the order files are first recorded. The loader does not clear
// bSupport, so closing a plugin does not free its slot for another file.
AI_VCA_PLUGIN_INFO* firstFreeSlot()
{
    for (auto& slot : slots()) {
        if (slot.bSupport == 0)
            return &slot;
    }
    return nullptr;
}

// Opens a plugin file just long enough to read the library type from its descriptor.
int32_t ai_plugin_getDescInfo(const char* fileName, uint32_t* libraryType)
{
    // RTLD_NOW resolves every symbol at once, so a plugin with an unresolved symbol fails here,
    // during the scan, and is not recorded.
    void* handle = ::dlopen(fileName, RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plugin %s dlopen error:%s", fileName, ::dlerror());
        return kFailed;
    }
    // The descriptor lies inside the mapped file, so the type has to be copied out before the
    // handle is closed. A descriptor without pAiFuncGet is refused already here, although the
    // function is first called at load time.
    const auto* desc = static_cast<const AI_VCA_PLUGIN_DESC*>(::dlsym(handle, AI_VCA_PLUGIN_DESC_SYMBOL));
    if (desc == nullptr || desc->pAiFuncGet == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plugin %s aiVcaPlugDesc error", fileName);
        ::dlclose(handle);
        return kFailed;
    }
    *libraryType = desc->libraryType;
    ::dlclose(handle);
    return 0;
}

int32_t ai_plugin_scan()
{
    PluginNameList names;
    const int scanNum = names.scan(AI_VCA_PLUGIN_DIR, ai_plugin_fileFilter);
    // scandir gives -1 on an error and 0 when the filter leaves no entry. Both count as a failed
    // scan.
    if (scanNum < 1) {
        // errno is saved first because the logging call may change it.
        const int err = errno;
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "scandir fail!!!,iScanNum %d, errno = %d(%s)", scanNum, err,
               std::strerror(err));
        return kFailed;
    }

    int index = 0;
    for (const dirent* entry : names.entries()) {
        const char* name = entry->d_name;
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "iScanNum=%d,pNamelist[%d]->d_name:%s,pNamelist[%d]->d_type=%d", scanNum,
               index, name, index, entry->d_type);
        ++index;

        // A known file is not opened again, so its recorded type stays as first read even if the
        // file was replaced since. The load compares the types and catches that.
        if (AI_VCA_PLUGIN_INFO* known = findByName(name)) {
            known->bSupport = 1;
            continue;
        }
        if (std::strncmp(name, AI_VCA_PLUGIN_PREFIX, std::strlen(AI_VCA_PLUGIN_PREFIX)) != 0)
            continue;
        // The slot keeps the name it opens the file by: it must fit with its terminator.
        if (std::strlen(name) >= AI_VCA_PLUGIN_NAME_LEN) {
            AI_LOG(VEZLOG_LEVEL_WARN, kSource, "plugin %s name of %zu characters too long, skipped", name,
                   std::strlen(name));
            continue;
        }
        AI_VCA_PLUGIN_INFO* slot = firstFreeSlot();
        if (slot == nullptr) {
            AI_LOG(VEZLOG_LEVEL_WARN, kSource, "plugin %s no free plugin slot, skipped", name);
            continue;
        }
        uint32_t libraryType = 0;
        // The slot has not been written yet, so after a failure it stays free for the next file,
        // and a later scan tries the bad file again.
        if (ai_plugin_getDescInfo(name, &libraryType) != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_plugin_getDescInfo %s error", name);
            continue;
        }
        // Clearing the whole field supplies the terminator, as only the characters of the name are
        // copied.
        std::memset(slot->name, 0, sizeof slot->name);
        std::memcpy(slot->name, name, std::strlen(name));
        slot->libraryType = libraryType;
        slot->bSupport = 1;
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "%s bSupport:%d", name, slot->bSupport);
    }
    // Skipped files do not fail the scan: it succeeds even when no entry could be recorded.
    return 0;
}

// The first match wins, so of two files with the same library type only the one in the lower slot
// is reachable by type. Unused slots hold type 0, which callers rule out by checking the 1 to 64
// range first. A match says nothing about whether the plugin is open.
AI_VCA_PLUGIN_INFO* findByType(uint32_t libraryType)
{
    for (auto& slot : slots()) {
        if (slot.libraryType == libraryType)
            return &slot;
    }
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaLibType:%d,not find", libraryType);
    for (const auto& slot : slots()) {
        if (isLibraryType(slot.libraryType))
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plugin name %s aiVcaLibraryType:%d", slotName(slot).c_str(),
                   slot.libraryType);
    }
    return nullptr;
}

// Closes the slot's library and forgets its table; the slot stays known.
void closeSlot(AI_VCA_PLUGIN_INFO& slot)
{
    // This also serves a half-finished load, where the handle may still be null or the function
    // table partly filled. The file is closed before its handle is forgotten, and the table is
    // wiped because its pointers lead into that file.
    if (slot.pPluginHandle != nullptr)
        ::dlclose(slot.pPluginHandle);
    slot.pPluginHandle = nullptr;
    slot.bPluginLoad = 0;
    std::memset(&slot.aiPluginFunc, 0, sizeof slot.aiPluginFunc);
}

// Opens a known slot's library for good and takes its function table.
int32_t ai_plugin_loadLibrary(AI_VCA_PLUGIN_INFO& slot)
{
    const std::string name = slotName(slot);
    if (slot.bSupport == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaType %d plugin %s has not support", slot.libraryType, name.c_str());
        return kErrNotSupport;
    }
    // An open slot is a success, not an error. Returning before dlopen keeps one reference per
    // slot, which the single dlclose in closeSlot balances.
    if (slot.bPluginLoad != 0 || slot.pPluginHandle != nullptr) {
        AI_LOG(VEZLOG_LEVEL_WARN, kSource, "aiVcaType %d plugin %s has beed loaded", slot.libraryType, name.c_str());
        return 0;
    }

    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plugin %s dlopen error:%s", name.c_str(), ::dlerror());
        closeSlot(slot);
        return kFailed;
    }
    // Stored before the checks so that closeSlot can release the file on each failure below.
    slot.pPluginHandle = handle;

    const auto* desc = static_cast<const AI_VCA_PLUGIN_DESC*>(::dlsym(handle, AI_VCA_PLUGIN_DESC_SYMBOL));
    if (desc == nullptr || desc->pAiFuncGet == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plugin %s aiVcaPlugDesc error", name.c_str());
        closeSlot(slot);
        return kFailed;
    }
    // The file may have changed since the scan recorded it. With type 51 in the slot and type 31
    // in the file, the load fails, because the slot would otherwise serve the wrong library type.
    if (desc->libraryType != slot.libraryType) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plugin %s Desc %d,PluginInfo:%d", name.c_str(), desc->libraryType,
               slot.libraryType);
        closeSlot(slot);
        return kFailed;
    }
    // The plugin writes straight into the slot, so a refused table may be partly filled until
    // closeSlot clears it.
    if (desc->pAiFuncGet(&slot.aiPluginFunc) != 0 || !ai_plugin_hasRequiredEntries(slot.aiPluginFunc)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plugin %s get Func failed", name.c_str());
        closeSlot(slot);
        return kFailed;
    }
    std::memcpy(slot.aiVcaPluginDesc, desc->desc, sizeof slot.aiVcaPluginDesc);
    // Set last, so a nonzero value means the handle, the matching type and the required entries
    // are all in place.
    slot.bPluginLoad = 1;
    return 0;
}

} // namespace

extern "C" {

// The caller's record is cleared only after a successful scan and keeps its old contents
// otherwise. Types are listed in slot order and repeated when several files share one.
int32_t ai_plugin_getSupportLib(AI_VCA_LIB* pAiVcaLib)
{
    if (pAiVcaLib == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pAiVcaLib %p error", static_cast<void*>(pAiVcaLib));
        return kErrParam;
    }
    const int32_t ret = ai_plugin_scan();
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_plugin_scan failed");
        return ret;
    }
    std::memset(pAiVcaLib, 0, sizeof *pAiVcaLib);
    for (const auto& slot : slots()) {
        if (slot.bSupport != 0 && pAiVcaLib->libNum < AI_VCA_PLUGIN_SLOTS)
            pAiVcaLib->aiVcaLibType[pAiVcaLib->libNum++] = slot.libraryType;
    }
    return 0;
}

int32_t ai_plugin_load(uint32_t aiVcaLibType)
{
    if (!isLibraryType(aiVcaLibType)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaLibType error:%d", aiVcaLibType);
        return kErrParam;
    }
    AI_VCA_PLUGIN_INFO* slot = findByType(aiVcaLibType);
    if (slot == nullptr)
        return kErrNotSupport;
    const int32_t ret = ai_plugin_loadLibrary(*slot);
    if (ret != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plugin %s LoadLibrary failed", slotName(*slot).c_str());
    return ret;
}

// Drops the loader's own reference. Code marked by ai_plugin_keepMapped stays in memory, yet the
// slot still counts as closed and needs a new load.
void ai_plugin_unLoad(uint32_t aiVcaLibType)
{
    if (!isLibraryType(aiVcaLibType)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaLibType error:%d", aiVcaLibType);
        return;
    }
    AI_VCA_PLUGIN_INFO* slot = findByType(aiVcaLibType);
    if (slot == nullptr)
        return;
    closeSlot(*slot);
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "aiVcaLibType %d unload success", aiVcaLibType);
}

int32_t ai_plugin_keepMapped(uint32_t aiVcaLibType)
{
    if (!isLibraryType(aiVcaLibType))
        return kFailed;
    AI_VCA_PLUGIN_INFO* slot = findByType(aiVcaLibType);
    if (slot == nullptr || slot->pPluginHandle == nullptr)
        return kFailed;
    // A second open of the same file marks it never to be unmapped; the extra reference goes.
    void* pinned = ::dlopen(slotName(*slot).c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD | RTLD_NODELETE);
    // RTLD_NOLOAD does not open anything new, so null means the file is not loaded under this
    // name.
    if (pinned == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plugin %s keep mapped error:%s", slotName(*slot).c_str(), ::dlerror());
        return kFailed;
    }
    ::dlclose(pinned);
    return 0;
}

// The copy includes the raw handle and function pointers but holds no reference of its own, so it
// must not be used after the type is unloaded unless the file was kept mapped.
int32_t ai_plugin_getLibInfo(uint32_t aiVcaLibType, AI_VCA_PLUGIN_INFO* pAiVcaPluginInfo)
{
    if (!isLibraryType(aiVcaLibType) || pAiVcaPluginInfo == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error aiVcaType:%d,pAiVcaPluginInfo:%p", aiVcaLibType,
               static_cast<void*>(pAiVcaPluginInfo));
        return kErrParam;
    }
    AI_VCA_PLUGIN_INFO* slot = findByType(aiVcaLibType);
    if (slot == nullptr)
        return kErrNotSupport;
    if (slot->bSupport == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaLibType:%d not support", aiVcaLibType);
        return kErrNotSupport;
    }
    if (slot->bPluginLoad == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaLibType:%d not load", aiVcaLibType);
        const int32_t ret = ai_plugin_loadLibrary(*slot);
        if (ret != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaPluginGetVcaFuc aiVcaLibType:%d load Failed", aiVcaLibType);
            return ret;
        }
    }
    std::memcpy(pAiVcaPluginInfo, slot, sizeof *pAiVcaPluginInfo);
    return 0;
}

// Only a failed scan is reported to the caller. A plugin that does not open is logged and passed
// over, so callers must look at bPluginLoad to learn which ones are usable.
int32_t ai_plugin_scanAndLoadAll(void)
{
    const int32_t ret = ai_plugin_scan();
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_plugin_scan failed");
        return ret;
    }
    for (auto& slot : slots()) {
        if (slot.bSupport != 0 && ai_plugin_loadLibrary(slot) != 0)
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_plugin_loadLibrary %s failed", slotName(slot).c_str());
    }
    return 0;
}

} // extern "C"
