// The host's side of the service's life: the pre-init a host owes the service, start-up,
// loading the plugins it finds in ./AI_lib, and one processing channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai_api.h"
#include "ai_decode.h"

namespace samplehost {

struct PluginFile {
    std::string name;
    uint32_t libraryType;
    std::vector<uint32_t> types; // the channel's analysis types it took a load of
};

// The CPU id to start on: the one given, else 0 when ./dsp/DSP1.bin is there (the main CPU
// boots the DSP and owns the picture memory that decoding needs), else 1.
uint32_t chooseCpu(const std::optional<uint32_t>& given);

// The analysis plugins of a folder: files named "libAIVca*" and the library type their
// descriptor states (files without one are left out).
std::vector<PluginFile> pluginsIn(const std::string& dir);

// The host pre-init (host_init.h), AI_init, and AI_loadModule of every plugin in ./AI_lib, each
// with the model-parameter block: for those of the wanted analysis types it serves, else for
// all its types. A plugin that serves none of them and refuses a load of all its types is left
// out (told on standard error). Empty, or what went wrong.
// (Whether every analysis type of the channel is served: servedBy below.)
std::string startService(uint32_t cpuId, std::vector<PluginFile>& loaded, const std::vector<uint32_t>& types = {});

// What the host tells of a plugin startService loaded: its name and library type, and, for one
// that serves none of the channel's analysis types (and so took a load of all its types), that
// it serves none of them.
std::string loadedText(const PluginFile& plugin);

// The analysis types among types that no loaded plugin serves (the decode-only types need
// none).
std::vector<uint32_t> unservedTypes(const std::vector<uint32_t>& types, const std::vector<PluginFile>& loaded);

// The decoder size wanted from the decode-only types: their configuration record.
AI_DECODE_PARAM decodeSize(uint32_t width, uint32_t height);

// Opens a channel for the types (types 40 and 41 get the decoder size when one is given)
// and registers the result function for each. Empty, or what went wrong.
std::string openChannel(const std::vector<uint32_t>& types, const AI_DECODE_PARAM* size,
                        PFUNC_AI_RESULT_CALLBACK callback, void** handle);

// Tells the plugin of an analysis type of the channel (and the channel's decoder) to wait for a
// free node without limit (set-config 13 with -1) instead of refusing a frame: a busy chain
// then holds the decoder back, and the decoder AI_inputData. Empty, or what went wrong.
std::string waitForFreeNodes(void* handle, uint32_t type);

// AI_setConfig and AI_getConfig of one analysis type of a channel: configuration type
// configType with the record buf of len bytes; the service's code.
int32_t setTypeConfig(void* handle, uint32_t type, uint32_t configType, void* buf, uint32_t len);
int32_t getTypeConfig(void* handle, uint32_t type, uint32_t configType, void* buf, uint32_t len);

// The status of the stream the channel decodes for a type whose data is a stream (get-config
// 17): of its video frames, those the service received, decoded and dropped. Empty, or what
// went wrong.
std::string streamStatus(void* handle, uint32_t type, DSP_VCA_STREAM_STATUS& status);

} // namespace samplehost
