// The scripted plugin file: the manager with the scripted modules put into its table when the
// file is loaded, so that frames and pictures run their whole road in a host process. The
// tracking module reports one target per frame.
#include "scripted_modules.h"

namespace {

struct Install {
    Install()
    {
        scripted::install();
        scripted::script().pedOut.targetNum = 1;
        scripted::script().pedOut.target[0].id = 5;
        scripted::script().picOut.clsPic.targetNum = 1;
    }
} g_install;

} // namespace
