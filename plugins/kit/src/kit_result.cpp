/* Result delivery of the plugin kit. */
#include "kit_result.h"

namespace plugin_kit {

void deliver(const ResultSink& sink, const Result& result)
{
    if (sink.callback == nullptr)
        return;
    AI_RESULT_BACK_INFO info{};
    info.aiVcaType = result.aiVcaType;
    info.callBackType = AI_CALLBACK_RESULT;
    // A negative code keeps its bits: -1 arrives as 0xFFFFFFFF.
    info.retValue = static_cast<uint32_t>(result.retValue);
    info.pResult = result.data;
    info.resultLen = result.len;
    info.pParamData = result.param;
    info.pUserData = sink.user.data;
    info.userDataLen = sink.user.len;
    // The record lives on this stack frame and its pointers are borrowed, so the callback must
    // copy whatever it keeps.
    sink.callback(&info);
}

} // namespace plugin_kit
