/*
 * Takes the host from a folder of plugins to an open, configured channel. startService runs the
 * pre-init and AI_init, then loads what pluginsIn finds and notes in each PluginFile the types it
 * took, a record that unservedTypes and loadedText read afterwards. openChannel fills one creation
 * record for all types, creates the handle and registers the callback for each type. The
 * configuration helpers work on that handle, so they come after it. The steps that can fail hand
 * back an empty string for success, otherwise a message for the user.
 */
#include "host_service.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "basecore.h"
#include "dsputil_mem.h"
#include "host_capture.h"
#include "host_face.h"
#include "host_init.h"
#include "host_models.h"
#include "host_objectfind.h"
#include "host_results.h"

namespace samplehost {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPluginDir = "./AI_lib";
constexpr const char* kDspImage = "./dsp/DSP1.bin";
constexpr const char* kPluginPrefix = "libAIVca";

// Signed service codes go to the unsigned overload bit for bit, so -1 is shown as 0xFFFFFFFF would
// be. The qualified name keeps the call from finding this overload again.
std::string codeText(int32_t code)
{
    return samplehost::codeText(static_cast<uint32_t>(code));
}

} // namespace

uint32_t chooseCpu(const std::optional<uint32_t>& given)
{
    if (given)
        return *given;
    std::error_code ec;
    // With ec given, a missing or unreadable path counts as no image instead of throwing, and the
    // choice falls to 1.
    return fs::is_regular_file(kDspImage, ec) ? 0 : 1;
}

std::vector<PluginFile> pluginsIn(const std::string& dir)
{
    std::vector<PluginFile> found;
    std::error_code ec;
    // A folder that cannot be opened yields an end iterator through ec, so the result is an empty
    // list, not an exception.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        // rfind with position 0 can match only at the start of the name, which makes it a prefix
        // test.
        if (!entry.is_regular_file(ec) || name.rfind(kPluginPrefix, 0) != 0)
            continue;
        void* lib = ::dlopen(entry.path().c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (lib == nullptr)
            continue;
        // The descriptor lies inside the library, so its library type must be copied out before
        // dlclose can unmap it.
        const auto* desc = static_cast<const AI_VCA_PLUGIN_DESC*>(::dlsym(lib, "aiVcaPlugDesc"));
        if (desc != nullptr)
            found.push_back({name, desc->libraryType, {}});
        ::dlclose(lib);
    }
    // Directory order is unspecified; sorting by name makes the load order and the messages the
    // same on each run.
    std::sort(found.begin(), found.end(), [](const PluginFile& a, const PluginFile& b) { return a.name < b.name; });
    return found;
}

std::string startService(uint32_t cpuId, std::vector<PluginFile>& loaded, const std::vector<uint32_t>& types)
{
    // Must stay ahead of AI_init, and both ahead of the first AI_loadModule; a failure here ends
    // the start-up with nothing loaded.
    if (const int32_t ret = host_pre_init(cpuId); ret != 0)
        return "host pre-init failed (" + codeText(ret) + ")";
    AI_INIT_PARAM init{};
    init.cpuId = cpuId;
    if (const int32_t ret = AI_init(&init); ret != 0) {
        // The hint looks at the files only after the failure: an absent or empty plugin folder is
        // named first, the DSP image only for CPU 0.
        std::string hint;
        std::error_code ec;
        if (!fs::is_directory(kPluginDir, ec) || fs::is_empty(kPluginDir, ec))
            hint = ": ./AI_lib must hold at least one file (the analysis plugins, libAIVca*.so)";
        else if (cpuId == 0)
            hint = ": CPU 0 boots the DSP from ./dsp/DSP1.bin";
        return "AI_init failed (" + codeText(ret) + ")" + hint;
    }
    for (PluginFile plugin : pluginsIn(kPluginDir)) {
        // A load of all types passes the plugin no model parameters: the wanted types are
        // loaded one by one with the block, a plugin that serves none of them as a whole. The
        // block goes without a length: the scene plugin reads a model mask only from a block
        // with one, so it takes the block's first word (4) for nothing and loads its detector
        // slot 0 (mask 1); the detection plugin reads the word by the pointer alone. The
        // capture plugin wants a first word of 0 (modelBlockFor).
        bool served = false;
        int32_t typeRet = 0; // why a load of a type failed
        for (const uint32_t type : types) {
            // The decode-only types need no plugin, so they never mark one as served. A list of
            // {40} therefore reaches the whole load below just as an empty list does.
            if (type == AI_VCA_DECODE_JPEG || type == AI_VCA_DECODE_VIDEO)
                continue;
            AI_MODEL_PARAM model{};
            model.aiVcaLibType = plugin.libraryType;
            model.aiVcaType = type;
            model.pVcaModelParam = modelBlockFor(plugin.libraryType);
            if (const int32_t ret = AI_loadModule(&model); ret == 0) {
                served = true;
                plugin.types.push_back(type);
            } else {
                typeRet = ret;
            }
        }
        // Reached when the list named no analysis type or the plugin refused each one.
        // AI_VCA_MAX_TYPE stands for all types here, and plugin.types stays empty, which tells
        // such a load apart later.
        if (!served) {
            AI_MODEL_PARAM model{};
            model.aiVcaLibType = plugin.libraryType;
            model.aiVcaType = AI_VCA_MAX_TYPE;
            model.pVcaModelParam = modelBlockFor(plugin.libraryType);
            if (const int32_t ret = AI_loadModule(&model); ret != 0) {
                // A refused whole load is judged in three steps. A plugin known by name to serve a
                // wanted type is reported with the code of the type load, which says more than the
                // code of the whole load. One that the channel does not need is reported as
                // skipped. Only with an empty type list does the refusal stop the start-up.
                if (const std::vector<uint32_t> wanted = typesServedBy(plugin.name, types); !wanted.empty()) {
                    std::fprintf(stderr, "samplehost: %s did not load for type %u (%s)\n", plugin.name.c_str(),
                                 static_cast<unsigned>(wanted.front()), codeText(typeRet).c_str());
                    continue;
                }
                // Why it did not load is no concern of a run that does not need it (the service log
                // tells).
                if (!types.empty()) {
                    std::fprintf(stderr, "samplehost: the channel's types do not need %s: not loaded\n",
                                 plugin.name.c_str());
                    continue;
                }
                return "AI_loadModule of " + plugin.name + " failed (" + codeText(ret) + ")";
            }
        }
        // Reached only after a successful load, so the caller's list holds loaded plugins and
        // nothing else. On an early error return it keeps those loaded before.
        loaded.push_back(plugin);
    }
    return {};
}

std::string loadedText(const PluginFile& plugin)
{
    const std::string text = "loaded " + plugin.name + " (library type " + std::to_string(plugin.libraryType) + ")";
    return plugin.types.empty() ? text + " for all its types: it serves none of the channel's types" : text;
}

std::vector<uint32_t> unservedTypes(const std::vector<uint32_t>& types, const std::vector<PluginFile>& loaded)
{
    std::vector<uint32_t> unserved;
    for (const uint32_t type : types) {
        if (type == AI_VCA_DECODE_JPEG || type == AI_VCA_DECODE_VIDEO)
            continue;
        // Looks only at types loaded one by one; a plugin taken by a whole load has an empty list
        // and counts for no type.
        const bool served = std::any_of(loaded.begin(), loaded.end(), [&](const PluginFile& p) {
            return std::find(p.types.begin(), p.types.end(), type) != p.types.end();
        });
        if (!served)
            unserved.push_back(type);
    }
    return unserved;
}

AI_DECODE_PARAM decodeSize(uint32_t width, uint32_t height)
{
    AI_DECODE_PARAM size{};
    size.maxWidth = width;
    size.maxHeight = height;
    size.bNoNeedBlackSide = 1;
    size.bNoNeedEqualRation = 1;
    return size;
}

std::string openChannel(const std::vector<uint32_t>& types, const AI_DECODE_PARAM* size,
                        PFUNC_AI_RESULT_CALLBACK callback, void** handle)
{
    AI_CREATE_PARAM create{};
    for (const uint32_t type : types) {
        // The type and its parameters share one index: for {43, 41}, type 43 takes slot 0, type 41
        // takes slot 1 with the decoder size, and aiVcaTypeNum ends at 2.
        const uint32_t i = create.aiVcaTypeNum++;
        create.aiVcaType[i] = type;
        if (size != nullptr && (type == AI_VCA_DECODE_JPEG || type == AI_VCA_DECODE_VIDEO)) {
            // The record stores the caller's pointer, not a copy, so size must stay alive through
            // AI_createHandle. The cast is needed because the field is not const.
            create.aiVcaParam[i].pConfigParam = const_cast<AI_DECODE_PARAM*>(size);
            create.aiVcaParam[i].configParamLen = sizeof *size;
        }
        if (type == kFaceLibraryType) {
            create.aiVcaParam[i].pConfigParam = const_cast<void*>(faceLibraryCreateParam());
            create.aiVcaParam[i].configParamLen = faceLibraryCreateParamLen();
        }
    }
    if (const int32_t ret = AI_createHandle(&create, handle); ret != 0) {
        std::string text = "AI_createHandle failed (" + codeText(ret) + ")";
        // Added whatever the code was, since a host not running as CPU 0 cannot decode.
        if (ai_util_getCpuId() != 0)
            text += ": decoding needs CPU 0 (with ./dsp/DSP1.bin)";
        return text;
    }
    // Registration needs the handle, so it follows the creation. The first refusal ends the loop,
    // with the channel already created in *handle and the later types without a callback.
    for (const uint32_t type : types) {
        uint32_t word = type;
        if (const int32_t ret = AI_setCallBack(*handle, type, callback, &word, sizeof word); ret != 0)
            return "AI_setCallBack of type " + std::to_string(type) + " failed (" + codeText(ret) + ")";
    }
    return {};
}

namespace {

// Only the address of buf goes into the record, so the buffer must outlive the call that uses it;
// for a get-config it is also where the answer lands.
AI_CONNECT_CONFIG_PARAM_INFO configRecord(uint32_t type, uint32_t configType, void* buf, uint32_t len)
{
    AI_CONNECT_CONFIG_PARAM_INFO config{};
    config.configType = configType;
    config.aiVcaType = type;
    config.pBuf = buf;
    config.bufSize = len;
    return config;
}

} // namespace

int32_t setTypeConfig(void* handle, uint32_t type, uint32_t configType, void* buf, uint32_t len)
{
    AI_CONNECT_CONFIG_PARAM_INFO config = configRecord(type, configType, buf, len);
    return AI_setConfig(handle, &config);
}

int32_t getTypeConfig(void* handle, uint32_t type, uint32_t configType, void* buf, uint32_t len)
{
    AI_CONNECT_CONFIG_PARAM_INFO config = configRecord(type, configType, buf, len);
    return AI_getConfig(handle, &config);
}

std::string streamStatus(void* handle, uint32_t type, DSP_VCA_STREAM_STATUS& status)
{
    // The record's size goes along with it. The caller should read status only when the returned
    // text is empty.
    if (const int32_t ret = getTypeConfig(handle, type, AI_GET_CONFIG_VCA_STATUS_INFO, &status, sizeof status);
        ret != 0)
        return "AI_getConfig refused the stream status of type " + std::to_string(type) + " (" +
               codeText(static_cast<uint32_t>(ret)) + ")";
    return {};
}

std::string waitForFreeNodes(void* handle, uint32_t type)
{
    // The same 32 bits as -1. It is a variable because setTypeConfig takes a pointer to writable
    // memory.
    uint32_t forEver = 0xFFFFFFFFu;
    if (const int32_t ret = setTypeConfig(handle, type, AI_SET_CONFIG_WAIT_BUF_TIME, &forEver, sizeof forEver);
        ret != 0)
        return "AI_setConfig refused the wait for free nodes of type " + std::to_string(type) + " (" + codeText(ret) +
               ")";
    return {};
}

} // namespace samplehost
