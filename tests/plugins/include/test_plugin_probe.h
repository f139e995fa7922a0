// What the fake analysis plugin (tests/plugins) reports to test_plugin_probe(), which the
// program that loads it exports (ENABLE_EXPORTS). Without the probe every entry just succeeds.
//
// The probe's answer to an entry's event is that entry's failure code (0: go on). Some events
// are questions instead, noted below.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TestPluginEvent {
    const char* plugin; /* the descriptor's name */
    uint32_t libType;   /* the descriptor's library type */
    const char* event;  /* one of the names below */
    uint32_t type;      /* the instance's or the record's analysis type (0: a library-level call) */
    uint32_t arg;       /* LoadModel, UnLoadModel: the record's library type; Create: configuration
                           length; SendData: frame number; SetConfig, GetConfig: config type */
    const void* data;   /* Create: AI_VCA_CREATE_PARAM; SendData: AI_VCA_INPUT_DATA_INFO;
                           SetConfig: the buffer */
    uint32_t size;      /* bytes at data */
} TestPluginEvent;

int test_plugin_probe(const TestPluginEvent* event);

#ifdef __cplusplus
}
#endif

/* The nine entries. */
#define PLUGIN_EVENT_INIT "Init"
#define PLUGIN_EVENT_DEINIT "DeInit"
#define PLUGIN_EVENT_LOAD_MODEL "LoadModel"
#define PLUGIN_EVENT_UNLOAD_MODEL "UnLoadModel"
#define PLUGIN_EVENT_CREATE "Create"
#define PLUGIN_EVENT_DESTROY "Destroy"
#define PLUGIN_EVENT_SEND_DATA "SendData"
#define PLUGIN_EVENT_SET_CONFIG "SetConfig"
#define PLUGIN_EVENT_GET_CONFIG "GetConfig"
/* Questions and notices. */
/* Answer: the type count to report instead (0: the real one). */
#define PLUGIN_EVENT_TYPE_COUNT "TypeCount"
/* Asked before each result; non-zero holds it back and the plugin asks again a millisecond
   later (a result still held when its instance is destroyed is dropped). */
#define PLUGIN_EVENT_RESULT "Result"
/* Told after the result function returned. */
#define PLUGIN_EVENT_RESULT_DONE "ResultDone"
/* SAMPLE_SQUARES variants: told in SendData, before it, with a TestPluginSamples record (arg:
   the frame number). */
#define PLUGIN_EVENT_SAMPLES "Samples"

/* The result the plugin sends for an input: pResult points at this record. Word 0 of the
   input parameter record's private data, when not zero, is the callback type of its results
   (else the frame record's reserved0 when not zero, else AI_CALLBACK_RESULT); word 1, when not
   zero, the number of results. When the instance is destroyed, each input still queued gets
   its first result; a run of further results stops. */
/* What a SAMPLE_SQUARES variant reads from a frame through the frame layout rule
   (dsp_vca_frame_layout.h): Y, U and V at the centres of the squares of the squares picture
   (blue at a quarter of the width, red at three quarters, both at half the height) and of
   the grey above them (half the width, a tenth of the height), in full range (video-range
   frames spread as the rule says). readable is 0 when the frame's layout has no plane rule. */
typedef struct TestPluginSamples {
    uint32_t layout;
    uint32_t readable;
    uint32_t videoRange; /* the frame's bVideoRange */
    uint8_t blue[3];
    uint8_t red[3];
    uint8_t grey[3];
} TestPluginSamples;

typedef struct TestPluginResult {
    uint32_t frameNum;
    uint32_t sequence;
} TestPluginResult;
