/* Library aiservice: the programming interface through which the host drives the analysis
 * service (start-up, library loading, processing channels, input, configuration and the
 * user result functions) and the debug switches the plugins read. Every call is synchronous
 * and returns an integer code: 0, a code of this library (AI_ERR_MODULE_API or'ed with an
 * AI_ERR_TYPE number), or a code of the layer below passed through unchanged.
 *
 * The host records AI_INIT_PARAM, AI_MODEL_PARAM, AI_CREATE_PARAM, AI_INPUT_DATA_INFO,
 * AI_INPUT_DATA_PACKET and AI_INPUT_DATA_PARAM are defined in ai_types.h. */
#ifndef AI_API_H
#define AI_API_H

#include <stddef.h>
#include <stdint.h>

#include "ai_plugin.h"
#include "ai_types.h"
#include "basecore.h"
#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- limits and codes */

#define AI_PROC_CHAN_COUNT 64        /* processing channels */
#define AI_PROC_PARAM_SLOTS 512      /* parameter slots of one processing channel */
#define AI_PROC_PARAM_SLOT_SIZE 1024 /* first size of a slot buffer */

#define AI_API_ERR_PARAM (AI_ERR_MODULE_API | AI_ERR_INVALID_PARAM)                 /* 0x1000000 */
#define AI_API_ERR_DATA_FORMAT (AI_ERR_MODULE_API | AI_ERR_INPUT_DATA_FORMAT_ERROR) /* 0x1000001 */
#define AI_API_ERR_MEM (AI_ERR_MODULE_API | AI_ERR_MEM_ALLOC_FAILED)                /* 0x1000002 */
#define AI_API_ERR_GLOBAL_SEM (AI_ERR_MODULE_API | AI_ERR_SEM_CREATE_FAILED)        /* 0x1000003 */
#define AI_API_ERR_NO_CHAN (AI_ERR_MODULE_API | AI_ERR_QUE_CHAN_FAILED)             /* 0x1000005 */
#define AI_API_ERR_NO_SLOT (AI_ERR_MODULE_API | AI_ERR_MEM_OVERFLOW)                /* 0x1000010 */
#define AI_API_ERR_CONFIG_TYPE (AI_ERR_MODULE_API | AI_ERR_TYPE_ERROR)              /* 0x1000011 */
#define AI_API_ERR_CHAN_SEM (AI_ERR_MODULE_API | AI_ERR_ELOG_TAG_SET_ERROR)         /* 0x1000012 */

/* ---------------------------------------------------------------- configuration record */

/* AI_setConfig and AI_getConfig take AI_CONNECT_CONFIG_PARAM_INFO (ai_types.h), the link
 * manager's configuration record; the interface reads configType, aiVcaType, pBuf and bufSize. */

/* ---------------------------------------------------------------- debug switches */

/* One plugin family's debug switches; the plugins read them on every use. */
typedef struct {
    uint32_t id;
    uint32_t bAllOpen;
    uint32_t bOpen[16]; /* one switch per module of the plugin */
    uint32_t confidenceHuman;
    uint32_t confidenceVehicle;
    uint32_t reserved[30];
} AI_VCA_DEBUG_INFO;
VEZ_STATIC_ASSERT(sizeof(AI_VCA_DEBUG_INFO) == 200, "AI_VCA_DEBUG_INFO is 200 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_DEBUG_INFO, confidenceHuman) == 72, "confidenceHuman at 72");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_DEBUG_INFO, confidenceVehicle) == 76, "confidenceVehicle at 76");

extern AI_VCA_DEBUG_INFO aiDebugInfoFd;    /* id 2, face capture */
extern AI_VCA_DEBUG_INFO aiDebugInfoDfr;   /* id 6, face recognition */
extern AI_VCA_DEBUG_INFO aiDebugInfoSmd;   /* id 45 */
extern AI_VCA_DEBUG_INFO aiDebugInfoAtm;   /* id 3 */
extern AI_VCA_DEBUG_INFO aiDebugInfoFrcnn; /* object detection */

/* Debug command type of the switches in the base services' debug registry. */
#define AI_DEBUG_CMD_TYPE 786

/* ---------------------------------------------------------------- interface */

/* Start-up; the host has already called bas_debug_init, bas_modechan_init and bas_log_init.
 * 0 (also for every call after a successful one), -1 for a null record, or the failing
 * step's code. */
int32_t AI_init(AI_INIT_PARAM* pAiInitParam);
int32_t ai_deInit(void);

/* Loads (unloads) an analysis library and the models of one type or, with type 129, of all
 * its types. */
int32_t AI_loadModule(AI_MODEL_PARAM* pModelParam);
int32_t AI_unLoadModule(AI_MODEL_PARAM* pModelParam);

/* Opens a processing channel for the listed analysis types; *ppHandle receives its handle. */
int32_t AI_createHandle(AI_CREATE_PARAM* pCreateParam, void** ppHandle);
int32_t AI_destroyHandle(void* pHandle);

/* Registers the user result function of one analysis type (1..128), once per type and
 * channel; the user data (when given) is copied. The function runs on a thread of the service
 * (a plugin's task; for types 40 and 41 a decode task) with the channel's callback lock held.
 * It may call back into the service: such a call never waits for what may wait for the
 * function to return. It is served, or refused at once having changed nothing, with
 * AI_API_ERR_CHAN_SEM (another thread holds what it takes; AI_createHandle, AI_destroyHandle,
 * AI_loadModule and AI_unLoadModule always) or with the plugin's busy or no-room code; the
 * README's "Calling back from a result callback" lists which calls are served when. */
int32_t AI_setCallBack(void* pHandle, uint32_t aiVcaType, PFUNC_AI_RESULT_CALLBACK pFunc, void* pUserData,
                       uint32_t userDataLen);

/* Feeds one input (media header or end, bit stream, picture, face-library data). */
int32_t AI_inputData(void* pHandle, AI_INPUT_DATA_INFO* pDataInfo);

int32_t AI_setConfig(void* pHandle, AI_CONNECT_CONFIG_PARAM_INFO* pConfig);
int32_t AI_getConfig(void* pHandle, AI_CONNECT_CONFIG_PARAM_INFO* pConfig);

/* Debug switches: registers ai_debug_info for AI_DEBUG_CMD_TYPE. */
int32_t AI_init_debug(void);
int32_t ai_debug_info(BAS_DEBUG_INFO* pDebugInfo);

/* ---------------------------------------------------------------- layout checks */

VEZ_DEVICE_ASSERT(offsetof(AI_INPUT_DATA_INFO, pDataPacket) == 4, "AI_INPUT_DATA_INFO pDataPacket at 4");
VEZ_DEVICE_ASSERT(offsetof(AI_INPUT_DATA_INFO, pParam) == 8, "AI_INPUT_DATA_INFO pParam at 8");
VEZ_DEVICE_ASSERT(offsetof(AI_INPUT_DATA_INFO, pMediaHeadInfo) == 12, "AI_INPUT_DATA_INFO pMediaHeadInfo at 12");
VEZ_DEVICE_ASSERT(offsetof(AI_INPUT_DATA_PACKET, pDataPhy) == 4, "AI_INPUT_DATA_PACKET pDataPhy at 4");
VEZ_DEVICE_ASSERT(offsetof(AI_INPUT_DATA_PACKET, pDataVir) == 20, "AI_INPUT_DATA_PACKET pDataVir at 20");
VEZ_DEVICE_ASSERT(offsetof(AI_INPUT_DATA_PACKET, dataLen) == 36, "AI_INPUT_DATA_PACKET dataLen at 36");
VEZ_DEVICE_ASSERT(offsetof(AI_INPUT_DATA_PACKET, width) == 40, "AI_INPUT_DATA_PACKET width at 40");
VEZ_DEVICE_ASSERT(offsetof(AI_INPUT_DATA_PACKET, frameNum) == 52, "AI_INPUT_DATA_PACKET frameNum at 52");
VEZ_DEVICE_ASSERT(offsetof(AI_INPUT_DATA_PACKET, timeStamp) == 56, "AI_INPUT_DATA_PACKET timeStamp at 56");
VEZ_DEVICE_ASSERT(offsetof(AI_INPUT_DATA_PACKET, dataType) == 80, "AI_INPUT_DATA_PACKET dataType at 80");
VEZ_DEVICE_ASSERT(offsetof(AI_INPUT_DATA_PACKET, videoRect) == 84, "AI_INPUT_DATA_PACKET videoRect at 84");
VEZ_DEVICE_ASSERT(offsetof(AI_INPUT_DATA_PACKET, totalDataLen) == 100, "AI_INPUT_DATA_PACKET totalDataLen at 100");
VEZ_DEVICE_ASSERT(offsetof(AI_INPUT_DATA_PARAM, aiVcaTypeNum) == 4, "AI_INPUT_DATA_PARAM aiVcaTypeNum at 4");
VEZ_DEVICE_ASSERT(offsetof(AI_INPUT_DATA_PARAM, bOrderExecute) == 200, "AI_INPUT_DATA_PARAM bOrderExecute at 200");
VEZ_DEVICE_ASSERT(offsetof(AI_INPUT_DATA_PARAM, dataLen) == 720, "AI_INPUT_DATA_PARAM dataLen at 720");
VEZ_DEVICE_ASSERT(offsetof(AI_CREATE_PARAM, bNeedPriorityBuf) == 6152, "AI_CREATE_PARAM bNeedPriorityBuf at 6152");
VEZ_DEVICE_ASSERT(offsetof(AI_MODEL_PARAM, vcaModelParamLen) == 140, "AI_MODEL_PARAM vcaModelParamLen at 140");

#ifdef __cplusplus
}
#endif

#endif
