// What the framework requires of a plugin's function table.
#pragma once

#include "ai_plugin.h"

// Every entry but UnLoadModel must be present: LoadModel is called whenever a type is loaded.
inline bool ai_plugin_hasRequiredEntries(const AI_VCA_PLUGIN_FUNC& func)
{
    return func.pFuncAiPluginInit != nullptr && func.pFuncAiPluginDeInit != nullptr &&
           func.pFuncAiPluginLoadModel != nullptr && func.pFuncAiPluginCreate != nullptr &&
           func.pFuncAiPluginDestroy != nullptr && func.pFuncAiPluginSendData != nullptr &&
           func.pFuncAiPluginSetConfig != nullptr && func.pFuncAiPluginGetConfig != nullptr;
}
