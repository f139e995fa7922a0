// The plugin file of the walking-square host test: the manager with the real detector and
// tracking modules in its table and scripted modules in the other rows (a classifier that
// answers nothing), put there when the file is loaded. The rule engine's classification
// requests are answered class 0 at once (tests/rule_seam.cpp).
#include "ai_frcnn.h"
#include "ai_ped.h"
#include "rule_seam.h"
#include "scripted_modules.h"

namespace {

struct Install {
    Install()
    {
        scripted::install();
        AiVcaMgrSetModule(AI_VCA_MODULE_FRCNN, &g_aiVcaFrcnnRow);
        AiVcaMgrSetModule(AI_VCA_MODULE_HMS_PED, &g_aiVcaHmsPedRow);
        rule_seam::answerWith(0);
    }
} g_install;

} // namespace
