// What an analysis type needs in the run folder besides the service: the plugin file in
// ./AI_lib that serves it, the model files that plugin reads to load it (the plugins' own
// model file headers name them), and the model kit's command that writes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace samplehost {

struct TypeNeeds {
    uint32_t type;
    const char* plugin;
    std::vector<const char*> models; // paths from the run folder
    const char* kit;                 // run in the run folder
};

// Nothing for a type the host knows no plugin of (the decode-only types need none).
const TypeNeeds* needsOf(uint32_t type);

// The types among types that the plugin file serves.
std::vector<uint32_t> typesServedBy(const std::string& plugin, const std::vector<uint32_t>& types);

// Why the type cannot be served from the run folder (the working folder): its plugin file
// missing from ./AI_lib, or model files of it missing and the command that writes them. Empty
// when neither tells.
std::string whyUnserved(uint32_t type);

} // namespace samplehost
