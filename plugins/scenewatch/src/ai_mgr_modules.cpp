/* The module table of the manager: one row per module source, by module code. */
#include "ai_mgr_modules.h"

#include "ai_cls.h"
#include "ai_fsa.h"
#include "ai_cls_pic.h"
#include "ai_frcnn.h"
#include "ai_ofg.h"
#include "ai_ped.h"

namespace {

/* Rows by code; index 0 is never a code. A module source adds its row here. */
const AI_VCA_MODULE_FUNC* g_rows[AI_VCA_MODULE_CODES] = {
    nullptr,           /* -                        */
    &g_aiVcaFrcnnRow,  /* 1 detector               */
    &g_aiVcaHmsPedRow, /* 2 tracking and event     */
    &g_aiVcaClsRow,    /* 3 video classifier       */
    &g_aiVcaClsPicRow, /* 4 picture classifier     */
    &g_aiVcaOfgRow,    /* 5 feature model          */
    &g_aiVcaFsaModule, /* 6 feature-library compare */
};

} // namespace

extern "C" const AI_VCA_MODULE_FUNC* AiVcaMgrModule(uint32_t code)
{
    return code < AI_VCA_MODULE_CODES ? g_rows[code] : nullptr;
}

extern "C" int AiVcaMgrSetModule(uint32_t code, const AI_VCA_MODULE_FUNC* row)
{
    if (code == 0 || code >= AI_VCA_MODULE_CODES)
        return 0;
    g_rows[code] = row;
    return 1;
}
