/* Result delivery: the one way a channel hands a result to its stored callback. */
#ifndef KIT_RESULT_H
#define KIT_RESULT_H

#include <stdint.h>

#include "ai_plugin.h"
#include "kit_channels.h"

namespace plugin_kit {

/* Where a channel's results go: its callback and the user data copy they carry. */
struct ResultSink {
    PFUNC_AI_RESULT_CALLBACK callback;
    UserData user;
};

/* The analysis type, the processing result and the result block of one delivery. */
struct Result {
    uint32_t aiVcaType;
    int32_t retValue;
    void* data;
    uint32_t len;
    AI_INPUT_DATA_PARAM* param; /* the parameter record that came with the input */
};

/* Builds a cleared result record (callback type 1) and calls the sink's callback, when one is
 * stored. */
void deliver(const ResultSink& sink, const Result& result);

} // namespace plugin_kit

#endif
