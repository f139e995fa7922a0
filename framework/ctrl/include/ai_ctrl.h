/* Library aicontrol: the plugin loader (ai_plugin_*) and analysis-channel control
 * (ai_ctrl_*), between the public interface and the analysis plugins. Codes are
 * AI_ERR_MODULE_CTRL or'ed with an AI_ERR_TYPE number unless said otherwise. */
#ifndef AI_CTRL_H
#define AI_CTRL_H

#include <stdint.h>

#include "ai_plugin.h"
#include "ai_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AI_VCA_CHAN_COUNT 64

/* A call from a host's result function found the analysis channel's lock held by another
 * thread (one that may be waiting for that function: a frame waiting for room in a plugin) and
 * did not wait for it. The public interface tells its caller AI_API_ERR_CHAN_SEM instead. */
#define AI_CTRL_ERR_CHAN_BUSY (AI_ERR_MODULE_CTRL | AI_ERR_ELOG_TAG_SET_ERROR) /* 0x2000012 */

/* ---------------------------------------------------------------- plugin loader */

/* The loader's 64 plugin slots, in scan order. */
extern AI_VCA_PLUGIN_INFO aiVcaPluginInfo[AI_VCA_PLUGIN_SLOTS];

/* Scans the plugin folder and lists the library types of the known slots. */
int32_t ai_plugin_getSupportLib(AI_VCA_LIB* pAiVcaLib);
/* Opens the plugin of a library type for good: 0; 0x2000000 type outside 1..64;
 * 0x200000f not found or not supported; -1 the file or its table is unusable. */
int32_t ai_plugin_load(uint32_t aiVcaLibType);
/* Closes the plugin file of a library type; the slot stays known. */
void ai_plugin_unLoad(uint32_t aiVcaLibType);
/* Keeps the open plugin file of a library type mapped for the life of the process, however
 * often it is closed later: 0, -1 when it is not open. Called before the plugin's Init, whose
 * tasks run for ever in the plugin's code. */
int32_t ai_plugin_keepMapped(uint32_t aiVcaLibType);
/* Copies the slot of a library type, opening the plugin first when needed. */
int32_t ai_plugin_getLibInfo(uint32_t aiVcaLibType, AI_VCA_PLUGIN_INFO* pAiVcaPluginInfo);
/* Scans and opens every known plugin. */
int32_t ai_plugin_scanAndLoadAll(void);

/* ---------------------------------------------------------------- analysis-channel control */

/* Start-up: the plugin scan, the tables and the locks. */
int32_t ai_ctrl_init(void);
int32_t ai_ctrl_getSupportLib(AI_VCA_LIB* pAiVcaLib);

/* Loads a library (and its models) for one analysis type or, with 129, for all its types. */
int32_t ai_ctrl_initLibrary(AI_MODEL_PARAM* pModelParam);
void ai_ctrl_deInitLibrary(AI_MODEL_PARAM* pModelParam);

/* Validates a channel's type list against the loaded libraries. */
int32_t ai_ctrl_checkTypeInfo(AI_VCA_TYPE_INFO* pAiVcaTypeInfo);
/* The analysis data type an analysis type wants (11 when no library serves it). */
int32_t ai_ctrl_getAnalyzeType(uint32_t aiVcaType, uint32_t* pAnalyzeType);

/* Takes and gives back an analysis channel. */
int32_t ai_ctrl_queChan(uint32_t* pAiVcaChan);
void ai_ctrl_deQueChan(uint32_t aiVcaChan);

/* Opens and closes one analysis type's plugin instance on an analysis channel. */
int32_t ai_ctrl_open(uint32_t aiVcaChan, AI_VCA_CREATE_PARAM* pAiVcaParam);
void ai_ctrl_close(uint32_t aiVcaChan, uint32_t aiVcaType);

/* Hands a frame to the plugins of the channel: every open type when pParamData is null,
 * else the types the parameter record lists. */
int32_t ai_ctrl_sendDataToQue(uint32_t aiVcaChan, DSP_VCA_PROC_BUF* pVcaProcBuf, AI_INPUT_DATA_PARAM* pParamData);
/* The same for a frame with a parameter record, for callers that keep state per listed type
 * (the public interface's parameter slots): returns 0 or the FIRST failure, and sets bit i of
 * *pFailedTypes (when not null) for every position i of the record's type list whose plugin
 * did not take the frame - every listed position when the record is refused before any
 * SendData. */
int32_t ai_ctrl_sendDataToQueTypes(uint32_t aiVcaChan, DSP_VCA_PROC_BUF* pVcaProcBuf, AI_INPUT_DATA_PARAM* pParamData,
                                   uint32_t* pFailedTypes);
int32_t ai_ctrl_checkProcBufParam(uint32_t aiVcaChan, AI_INPUT_DATA_PARAM* pInputParam);

/* The frame, set-config and get-config calls take the channel's lock; from a host's result
 * function (DspVcaInHostCallback) only when it is free at once, else AI_CTRL_ERR_CHAN_BUSY. */
int32_t ai_ctrl_setConfig(uint32_t aiVcaChan, uint32_t aiVcaType, uint32_t configType, void* pBuf, uint32_t bufSize);
int32_t ai_ctrl_getConfig(uint32_t aiVcaChan, uint32_t aiVcaType, uint32_t configType, void* pBuf, uint32_t bufSize);

#ifdef __cplusplus
}
#endif

#endif
