/* Function-table filling of the plugin kit. */
#include "kit_plugin_table.h"

namespace plugin_kit {

namespace {

/* The framework's handle word carries the channel number: an entry taking the number is
 * called through the table's handle-typed slot. */
template <typename To, typename From>
To slot(From entry)
{
    return reinterpret_cast<To>(reinterpret_cast<void (*)()>(entry));
}

} // namespace

void fillFunctionTable(AI_VCA_PLUGIN_FUNC& table, const PluginEntries& e)
{
    table.pFuncAiPluginInit = e.init;
    table.pFuncAiPluginDeInit = e.deInit;
    table.pFuncAiPluginLoadModel = e.loadModel;
    table.pFuncAiPluginUnLoadModel = e.unLoadModel;
    table.pFuncAiPluginCreate = slot<decltype(table.pFuncAiPluginCreate)>(e.create);
    table.pFuncAiPluginDestroy = slot<decltype(table.pFuncAiPluginDestroy)>(e.destroy);
    table.pFuncAiPluginSendData = slot<decltype(table.pFuncAiPluginSendData)>(e.sendData);
    table.pFuncAiPluginSetConfig = slot<decltype(table.pFuncAiPluginSetConfig)>(e.setConfig);
    table.pFuncAiPluginGetConfig = slot<decltype(table.pFuncAiPluginGetConfig)>(e.getConfig);
}

} // namespace plugin_kit
