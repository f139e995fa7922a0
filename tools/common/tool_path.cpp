// Where the tools find their fixed paths: under the sandbox root when one is set.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ai_paths.h"
#include "tool_env.h"

namespace {

// Turns logical paths into host paths by putting a root in front: /home/app has a root variable of
// its own that goes first, and other absolute paths use the sandbox root. The environment is read
// on each call, so a change takes effect at once.
const char* sandboxRoot()
{
    const char* root = std::getenv(VEZ_TOOL_ROOT_ENV);
    return (root != nullptr && root[0] != '\0') ? root : nullptr;
}

bool isHomeApp(const char* path)
{
    // The tenth character decides: "/home/app/x" matches, "/home/apple" does not.
    return std::strncmp(path, "/home/app", 9) == 0 && (path[9] == '\0' || path[9] == '/');
}

} // namespace

bool tool_sandboxed()
{
    return sandboxRoot() != nullptr;
}

const char* tool_host_root(const char* logicalPath)
{
    if (logicalPath == nullptr || logicalPath[0] != '/')
        return "";
    const char* homeRoot = std::getenv(AI_HOME_ROOT_ENV);
    if (homeRoot != nullptr && homeRoot[0] != '\0' && isHomeApp(logicalPath))
        return homeRoot;
    const char* root = sandboxRoot();
    return root != nullptr ? root : "";
}

char* tool_host_path(char* out, size_t outSize, const char* logicalPath)
{
    if (out == nullptr || outSize == 0 || logicalPath == nullptr)
        return nullptr;
    const int n = std::snprintf(out, outSize, "%s%s", tool_host_root(logicalPath), logicalPath);
    // snprintf answers the full length without the terminator, so n equal to outSize is already
    // cut short.
    if (n < 0 || static_cast<size_t>(n) >= outSize)
        return nullptr;
    return out;
}
