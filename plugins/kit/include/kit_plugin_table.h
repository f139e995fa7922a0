/* The plugin's face towards the framework: its descriptor and the nine-entry function table,
 * filled from entries whose handles are channel numbers (the framework passes the number back
 * in the handle word). */
#ifndef KIT_PLUGIN_TABLE_H
#define KIT_PLUGIN_TABLE_H

#include <stdint.h>

#include "ai_plugin.h"

namespace plugin_kit {

struct PluginEntries {
    int (*init)(void);
    int (*deInit)(void);
    int (*loadModel)(AI_MODEL_PARAM*);
    int (*unLoadModel)(AI_MODEL_PARAM*);
    int (*create)(uint32_t* pChan, AI_VCA_CREATE_PARAM*);
    int (*destroy)(uint32_t chan);
    int (*sendData)(uint32_t chan, AI_VCA_INPUT_DATA_INFO*);
    int (*setConfig)(uint32_t chan, uint32_t type, void* buf, uint32_t len);
    int (*getConfig)(uint32_t chan, uint32_t type, void* buf, uint32_t len);
};

/* Fills the nine slots in table order; the table's reserved tail is left as given. */
void fillFunctionTable(AI_VCA_PLUGIN_FUNC& table, const PluginEntries& entries);

/* A descriptor with zero reserved words; name and desc are cut to their fields. */
constexpr AI_VCA_PLUGIN_DESC makeDescriptor(const char* name, uint32_t libraryType,
                                            PFUNC_AI_VCA_PLUGIN_FUNC_GET getFunc, const char* desc)
{
    AI_VCA_PLUGIN_DESC d{};
    for (uint32_t i = 0; i + 1 < sizeof d.name && name[i] != '\0'; ++i)
        d.name[i] = name[i];
    d.libraryType = libraryType;
    d.pAiFuncGet = getFunc;
    for (uint32_t i = 0; i + 1 < sizeof d.desc && desc[i] != '\0'; ++i)
        d.desc[i] = desc[i];
    return d;
}

} // namespace plugin_kit

#endif
