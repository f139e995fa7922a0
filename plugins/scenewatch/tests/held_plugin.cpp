// The plugin file of a held chain: the manager with scripted modules whose tracking link takes
// every frame (and gives its frame node back) but never reports a result, not even the stream's
// end, as a chain that hangs behind its last stage would.
#include "scripted_modules.h"

namespace {

struct Install {
    Install()
    {
        scripted::install();
        scripted::script().module[AI_VCA_MODULE_HMS_PED].callBack = false;
    }
} g_install;

} // namespace
