// What the interface test plugin reports to api_probe(), exported by the program that loads it.
// The probe's answer is the entry's failure code (0: go on); for "Result" a non-zero answer
// holds the result back and the plugin asks again a millisecond later.
#pragma once

#include <cstdint>

struct ApiProbeEvent {
    const char* event;   // one of the names below
    uint32_t type;       // the instance's analysis type (0: library-level call)
    uint32_t configType; // SetConfig and GetConfig
    const void* data;    // Create: AI_VCA_CREATE_PARAM; SendData: AI_VCA_INPUT_DATA_INFO;
                         // SetConfig: the buffer
    uint32_t size;
};

#define API_EVENT_INIT "Init"
#define API_EVENT_DEINIT "DeInit"
#define API_EVENT_LOAD_MODEL "LoadModel"
#define API_EVENT_UNLOAD_MODEL "UnLoadModel"
#define API_EVENT_CREATE "Create"
#define API_EVENT_DESTROY "Destroy"
#define API_EVENT_SEND_DATA "SendData"
#define API_EVENT_SET_CONFIG "SetConfig"
#define API_EVENT_GET_CONFIG "GetConfig"
#define API_EVENT_RESULT "Result"           /* asked before each result */
#define API_EVENT_RESULT_DONE "ResultDone" /* told after the result function returned */

// The result the plugin sends for an input: pResult points at this record. Word 0 of the
// input's private data, when not zero, is the callback type of its results; word 1, when not
// zero, the number of results.
struct ApiPluginResult {
    uint32_t frameNum;
    uint32_t sequence;
};

// Processing parameters the plugin reports for a type: limits derived from the type number.
inline constexpr uint32_t apiPluginMinWidth(uint32_t type) { return type * 10 + 1; }
inline constexpr uint32_t apiPluginMaxSupportWidth(uint32_t type) { return type * 10 + 5; }
