// Analysis libraries: start-up of the tables, loading and unloading a library with its
// models, and which library serves which analysis type with which data type.
#include <algorithm>
#include <cstring>
#include <span>

#include "ctrl_tables.h"
#include "plugin_entries.h"
#include "vezlog.h"

namespace aictrl {

namespace {

// Static storage starts zeroed, so before anything is loaded typeToLibrary holds null pointers and
// the library slots have their flags at 0.
CtrlTables g_tables{};

// A null model record is reported under the API module's bits, which sets it apart from the
// kErrParam given for bad numbers inside a record.
constexpr int32_t kErrApiParam = AI_ERR_MODULE_API | AI_ERR_INVALID_PARAM;

// Accepts one value more than isListedType: AI_VCA_MAX_TYPE itself, which in a model record stands
// for all types of the library.
bool isModelType(uint32_t type)
{
    return type >= 1 && type <= AI_VCA_MAX_TYPE;
}

// The listed types of a library slot, never more than the list can hold.
std::span<const uint32_t> listedTypes(const AI_VCA_PLUGIN_INFO& slot)
{
    // The count was written by the plugin. If it reports 129 where 128 fit, the load fails, but
    // the clean-up still walks this list, so the cap is needed there as well.
    const uint32_t count = std::min<uint32_t>(slot.supportTypeInfo.aiVcaTypeNum, AI_VCA_TYPE_COUNT);
    return std::span(slot.supportTypeInfo.aiVcaType, count);
}

// The record the plugin gets for one type when all types of the library are (un)loaded.
AI_MODEL_PARAM allTypesRecord(uint32_t libraryType, uint32_t type)
{
    // Fields other than the two numbers stay zero: what else the caller put in its record does not
    // reach the plugin when all types are handled.
    AI_MODEL_PARAM record{};
    record.aiVcaLibType = libraryType;
    record.aiVcaType = type;
    return record;
}

// Asks the plugin which types it serves and how each wants its data.
int32_t ai_ctrl_getSupportType(AI_VCA_PLUGIN_INFO& slot, uint32_t libraryType)
{
    auto getConfig = slot.aiPluginFunc.pFuncAiPluginGetConfig;
    if (getConfig == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaLibraryType %d pFuncAiPluginGetConfig NULL", libraryType);
        return kErrPluginFunc;
    }
    // The plugin writes straight into the slot. After a failure the partial or wrong list stays
    // there until the slot is cleared, which is why users of the list check its entries.
    int32_t ret =
        getConfig(nullptr, AI_GET_LIBRARY_SUPPORT_VCA_TYPE, &slot.supportTypeInfo, sizeof slot.supportTypeInfo);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pFuncAiPluginGetConfig %d failed:0x%x", libraryType, ret);
        return ret;
    }
    // Must look at the raw count, since listedTypes would quietly cut 129 down to 128 and hide the
    // error.
    if (slot.supportTypeInfo.aiVcaTypeNum > AI_VCA_TYPE_COUNT) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_ctrl_initLibrary aiVcaType %d error",
               slot.supportTypeInfo.aiVcaTypeNum);
        return kErrParam;
    }
    // Every number is checked before the first table write, because the loops below index with
    // type - 1.
    for (const uint32_t type : listedTypes(slot)) {
        if (!isListedType(type)) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_ctrl_initLibrary aiVcaType %d error", type);
            return kErrParam;
        }
    }
    auto& tables = aictrl::tables();
    for (const uint32_t type : listedTypes(slot)) {
        AI_VCA_PROC_PARAM procParam{};
        procParam.aiVcaType = type;
        // With three listed types this makes three queries, four calls in all with the list query.
        // Data types stored before a failing query remain in the table.
        ret = getConfig(nullptr, AI_GET_CONFIG_VCA_PROC_PARAM, &procParam, sizeof procParam);
        if (ret != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pFuncAiPluginGetConfig %d failed:0x%x", libraryType, ret);
            return ret;
        }
        tables.analyzeType[type - 1] = procParam.analyzeDataType;
    }
    // Routing is changed only after every query succeeded, so a failure above leaves the previous
    // library in charge. A type already served by another library is taken over by this one.
    for (const uint32_t type : listedTypes(slot))
        tables.typeToLibrary[type - 1] = &slot;
    return 0;
}

// Relies on listedTypes, so the plugin's type list must have been fetched before. Stops at the
// first failing model and undoes nothing itself; ai_ctrl_initLibrary unloads afterwards.
int32_t loadModels(AI_VCA_PLUGIN_INFO& slot, AI_MODEL_PARAM& param)
{
    auto loadModel = slot.aiPluginFunc.pFuncAiPluginLoadModel;
    const uint32_t libraryType = param.aiVcaLibType;
    if (param.aiVcaType == AI_VCA_MAX_TYPE) {
        for (const uint32_t type : listedTypes(slot)) {
            AI_MODEL_PARAM record = allTypesRecord(libraryType, type);
            const int32_t ret = loadModel(&record);
            if (ret != 0) {
                AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pFuncAiPluginLoadModel %d %d error", libraryType, type);
                return ret;
            }
        }
        return 0;
    }
    const auto types = listedTypes(slot);
    // The type must be on this library's own list; being served by another library does not help.
    if (std::find(types.begin(), types.end(), param.aiVcaType) == types.end()) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaLibraryType  %d aiVcaType %d error", libraryType, param.aiVcaType);
        return kErrParam;
    }
    // For a single type the caller's own record is passed on, so its remaining fields reach the
    // plugin, unlike in the all-types case.
    const int32_t ret = loadModel(&param);
    if (ret != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pFuncAiPluginLoadModel %d %d error", libraryType, param.aiVcaType);
    return ret;
}

// The steps build on each other: open the file, fill the slot, check it, pin the code, run Init,
// learn the types, load models. A failure returns at once and leaves the undoing to
// ai_ctrl_initLibrary.
int32_t loadLibrary(AI_MODEL_PARAM& param)
{
    const uint32_t libraryType = param.aiVcaLibType;
    AI_VCA_PLUGIN_INFO& slot = tables().librarySlot[libraryType - 1];

    int32_t ret = ai_plugin_load(libraryType);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_ctrl_initLibrary load library %d error", libraryType);
        return ret;
    }
    ret = ai_plugin_getLibInfo(libraryType, &slot);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_plugin_getLibInfo %d failed:0x%x", libraryType, ret);
        return ret;
    }
    // Init and LoadModel are later called through the slot without null tests of their own, so the
    // slot has to pass this check first.
    ret = ai_ctrl_checkPluginInfo(&slot);
    if (ret != 0)
        return ret;
    // The tasks Init starts never end: the plugin's code stays mapped after any later close.
    ret = ai_plugin_keepMapped(libraryType);
    if (ret != 0)
        return ret;
    // Runs on every load, also when the library is loaded already, so a plugin must cope with a
    // repeated Init.
    ret = slot.aiPluginFunc.pFuncAiPluginInit();
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pFuncAiPluginInit %d failed:0x%x", libraryType, ret);
        return ret;
    }
    ret = ai_ctrl_getSupportType(slot, libraryType);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_ctrl_getSupportType %d failed:0x%x", libraryType, ret);
        return ret;
    }
    return loadModels(slot, param);
}

} // namespace

CtrlTables& tables()
{
    return g_tables;
}

// Tells apart three states: kErrParam when no library serves the type, kErrNotSupport when the
// slot is cleared or not loaded, and kErrPluginFunc when a required entry is absent.
int32_t ai_ctrl_checkPluginInfo(const AI_VCA_PLUGIN_INFO* info)
{
    if (info == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pAiVcaPluginInfo %p param error", static_cast<const void*>(info));
        return kErrParam;
    }
    if (info->bSupport == 0 || info->bPluginLoad == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "libraryType %d support %d bPluginLoad %d", info->libraryType,
               info->bSupport, info->bPluginLoad);
        return kErrNotSupport;
    }
    if (!ai_plugin_hasRequiredEntries(info->aiPluginFunc)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "libraryType %d support %d bPluginLoad %d", info->libraryType,
               info->bSupport, info->bPluginLoad);
        return kErrPluginFunc;
    }
    return 0;
}

} // namespace aictrl

using namespace aictrl;

extern "C" {

// Must have returned 0 before other calls rely on the locks: the library scan comes ahead of the
// semaphores, so when the scan fails none of them is created.
int32_t ai_ctrl_init(void)
{
    auto& t = tables();
    // The unknown marker needs an explicit fill because ai_ctrl_getAnalyzeType takes any other
    // value, zero included, for a known data type.
    t.analyzeType.fill(kAnalyzeTypeUnknown);
    for (auto& chan : t.chan)
        chan.handle.fill(AI_VCA_INVALID_HANDLE);

    // Drops the result of an earlier start-up, so the scan fills an empty list.
    std::memset(&t.supportLib, 0, sizeof t.supportLib);
    const int32_t ret = ai_plugin_getSupportLib(&t.supportLib);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_plugin_getSupportLib failed,ret:0x%x", ret);
        return ret;
    }
    if (DspVcaSemCreate(&t.supportLibMutex, 1) != 0)
        return kErrSem;
    for (auto& chan : t.chan) {
        if (DspVcaSemCreate(&chan.mutex, 1) != 0)
            return kErrSem;
    }
    return 0;
}

int32_t ai_ctrl_getSupportLib(AI_VCA_LIB* pAiVcaLib)
{
    if (pAiVcaLib == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error pAiVcaLib %p", static_cast<void*>(pAiVcaLib));
        return kErrParam;
    }
    auto& t = tables();
    // Covers both the possible rescan and the copy, so callers of this function cannot see a list
    // that another one is refilling.
    SemLock lock(t.supportLibMutex);
    // A count of 0 means there is no usable list yet, so the scan is repeated; otherwise the
    // stored one is handed out.
    if (t.supportLib.libNum == 0) {
        const int32_t ret = ai_plugin_getSupportLib(&t.supportLib);
        if (ret != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_plugin_getSupportLib failed,ret:0x%x", ret);
            return ret;
        }
    }
    std::memcpy(pAiVcaLib, &t.supportLib, sizeof *pAiVcaLib);
    return 0;
}

int32_t ai_ctrl_initLibrary(AI_MODEL_PARAM* pModelParam)
{
    if (pModelParam == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_ctrl_initLibrary param error");
        return kErrApiParam;
    }
    if (!isLibraryType(pModelParam->aiVcaLibType) || !isModelType(pModelParam->aiVcaType)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error,aiVcaLibraryType:%d,aiVcaType:%d", pModelParam->aiVcaLibType,
               pModelParam->aiVcaType);
        return kErrParam;
    }
    const int32_t ret = loadLibrary(*pModelParam);
    // Clean-up follows the same record: a failed single-type load unloads that type and leaves the
    // file open, while a failed all-types load closes it. The caller still gets the code of the
    // original failure.
    if (ret != 0)
        ai_ctrl_deInitLibrary(pModelParam);
    return ret;
}

// Also serves as clean-up after a load that failed at any step, so it must cope with a half-filled
// slot: missing entries, an empty list or bad type numbers.
void ai_ctrl_deInitLibrary(AI_MODEL_PARAM* pModelParam)
{
    if (pModelParam == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_ctrl_deInitLibrary param error");
        return;
    }
    const uint32_t libraryType = pModelParam->aiVcaLibType;
    const uint32_t type = pModelParam->aiVcaType;
    if (!isLibraryType(libraryType) || !isModelType(type)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_ctrl_deInitLibrary param error,aiVcaLibraryType:%d", libraryType);
        return;
    }
    auto& t = tables();
    AI_VCA_PLUGIN_INFO& slot = t.librarySlot[libraryType - 1];
    const AI_VCA_PLUGIN_FUNC func = slot.aiPluginFunc;

    // DeInit concerns the whole library and runs even when a single type is unloaded. It comes
    // before UnLoadModel, and its result does not affect the rest.
    if (func.pFuncAiPluginDeInit != nullptr)
        (void)func.pFuncAiPluginDeInit();
    // For a plugin without UnLoadModel the work ends here, even for all types: the file is not
    // closed, and slot and routing stay as they are.
    if (func.pFuncAiPluginUnLoadModel == nullptr)
        return;

    // Unloading one type keeps the file open and the routing of all listed types intact. A type
    // the library does not list leads to no UnLoadModel call, though the log line is still
    // written.
    if (type != AI_VCA_MAX_TYPE) {
        for (const uint32_t listed : listedTypes(slot)) {
            if (listed == type)
                (void)func.pFuncAiPluginUnLoadModel(pModelParam);
        }
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "aiVcaLibraryType:%d,aiVcaType:%d", libraryType, type);
        return;
    }

    // Each listed type is unloaded, including those whose model was not loaded: if the second of
    // three failed to load, UnLoadModel still runs three times. This has to precede closing the
    // file.
    for (const uint32_t listed : listedTypes(slot)) {
        AI_MODEL_PARAM record = allTypesRecord(libraryType, listed);
        (void)func.pFuncAiPluginUnLoadModel(&record);
    }
    ai_plugin_unLoad(libraryType);
    for (const uint32_t listed : listedTypes(slot)) {
        // After a load that failed on its type list, the slot may hold numbers outside the tables;
        // a 0 would turn into a huge index below.
        if (!isListedType(listed)) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_ctrl_deInitLibrary aiVcaType %d error", listed);
            continue;
        }
        // A type that another library took over since stays with it.
        if (t.typeToLibrary[listed - 1] == &slot)
            t.typeToLibrary[listed - 1] = nullptr;
    }
    // Must come last, as the loops above read the type list from the slot. A type still routed
    // here afterwards finds both flags at 0 and is refused as not supported.
    std::memset(&slot, 0, sizeof slot);
}

int32_t ai_ctrl_checkTypeInfo(AI_VCA_TYPE_INFO* pAiVcaTypeInfo)
{
    if (pAiVcaTypeInfo == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error pAiVcaTypeInfo:%p", static_cast<void*>(pAiVcaTypeInfo));
        return kErrParam;
    }
    const uint32_t count = pAiVcaTypeInfo->aiVcaTypeNum;
    // Limits the span to the array's capacity; an empty list is refused as well.
    if (count < 1 || count > AI_VCA_TYPE_COUNT) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_ctrl_checkTypeInfo aiVcaTypeNum %d error", count);
        return kErrType;
    }
    const std::span<const uint32_t> types(pAiVcaTypeInfo->aiVcaType, count);
    std::array<bool, AI_VCA_TYPE_COUNT> seen{};
    for (const uint32_t type : types) {
        // The range test must stand first: it keeps seen from being indexed with a bad number. In
        // {66, 67, 66} the third entry finds seen[65] set and is refused as a duplicate.
        if (!isListedType(type) || seen[type - 1]) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_ctrl_checkTypeInfo aiVcaType %d error", type);
            return kErrType;
        }
        seen[type - 1] = true;
    }
    for (const uint32_t type : types) {
        // The two decode types need no analysis library, so the checks below do not apply to them.
        if (type == AI_VCA_DECODE_JPEG || type == AI_VCA_DECODE_VIDEO)
            continue;
        const AI_VCA_PLUGIN_INFO* library = libraryOf(type);
        // A type that no library serves is logged but does not fail the list. Only a type routed
        // to a slot that is not loaded or not supported does.
        if (library == nullptr) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pAiPluginInfo[tempIdx] %d error", type);
            continue;
        }
        if (library->bPluginLoad == 0 || library->bSupport == 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "tempIdx %d pAiPluginInfo %p, bPluginLoad %d, bSupport %d", type,
                   static_cast<const void*>(library), library->bPluginLoad, library->bSupport);
            return kErrNotSupport;
        }
    }
    return 0;
}

int32_t ai_ctrl_getAnalyzeType(uint32_t aiVcaType, uint32_t* pAnalyzeType)
{
    if (!isListedType(aiVcaType) || pAnalyzeType == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error aiVcaType:%d", aiVcaType);
        return kErrParam;
    }
    // A reference into the table, so assigning to it further down also stores the answer for later
    // calls.
    auto& cached = tables().analyzeType[aiVcaType - 1];
    // Unloading a library does not reset this entry, so a data type once learned is still reported
    // afterwards, with no plugin call.
    if (cached != kAnalyzeTypeUnknown) {
        *pAnalyzeType = cached;
        return 0;
    }
    const AI_VCA_PLUGIN_INFO* library = libraryOf(aiVcaType);
    // An unserved type is not an error: the caller gets 0 and the unknown marker, and must look at
    // the value. The table keeps its marker, so a library loaded later can still supply the real
    // one.
    if (library == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pVcaPluginInfo %p error", static_cast<const void*>(library));
        *pAnalyzeType = kAnalyzeTypeUnknown;
        return 0;
    }
    auto getConfig = library->aiPluginFunc.pFuncAiPluginGetConfig;
    if (getConfig == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaType %d pFuncAiPluginGetConfig NULL", aiVcaType);
        return kErrPluginFunc;
    }
    // Same query as during loading, with the type number as input in the record the plugin fills.
    AI_VCA_PROC_PARAM procParam{};
    procParam.aiVcaType = aiVcaType;
    const int32_t ret = getConfig(nullptr, AI_GET_CONFIG_VCA_PROC_PARAM, &procParam, sizeof procParam);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pFuncAiPluginGetConfig %d failed:0x%x", aiVcaType, ret);
        return ret;
    }
    // Should the plugin itself answer with the unknown marker, the next call asks it again.
    cached = procParam.analyzeDataType;
    *pAnalyzeType = cached;
    return 0;
}

} // extern "C"
