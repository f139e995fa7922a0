/* The host link: the link manager's interface for the host process (ai_connect_*), the
 * contract with connect plugins ("libAICDev..." files exporting "aiConnectPlugDesc"), and the
 * host command handlers (host_ai_*) that the host process provides. */
#ifndef AI_CONNECT_H
#define AI_CONNECT_H

#include <stddef.h>
#include <stdint.h>

#include "ai_types.h"
#include "dsp_vca_types.h"
#include "dsputil_mem.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Connect plugin files in the plugin folder begin with this prefix and export this descriptor. */
#define AI_CONNECT_PLUGIN_DIR "./AI_lib"
#define AI_CONNECT_PLUGIN_PREFIX "libAICDev"
#define AI_CONNECT_PLUGIN_DESC_SYMBOL "aiConnectPlugDesc"

/* The link manager's error base: with AI_ERR_INVALID_PARAM, the code for bad arguments. */
#define AI_ERR_MODULE_CONNECT 0x72000000u
/* The connect plugin's error base. */
#define AI_ERR_MODULE_CONNECT_PLUGIN 0x73000000u

typedef enum {
    AI_CONNECT_NONE = 0,
    AI_CONNECT_NET = 1,
    AI_CONNECT_PCIE = 2,
    AI_CONNECT_USB = 3,
    AI_CONNECT_LOCAL = 4,
    AI_CONNECT_TYPE_MAX = 16
} AI_CONNECT_TYPE;

/* Connection channels of the link manager. */
#define AI_CONNECT_CHAN_MAX 32

/* Host commands; rows 0..7 of the command table serve 100..107. */
typedef enum {
    AI_TRANS_CMD_INIT = 100,
    AI_TRANS_CMD_DEINIT = 101,
    AI_TRANS_CMD_LOAD_MODULE = 102,
    AI_TRANS_CMD_UNLOAD_MODULE = 103,
    AI_TRANS_CMD_CREATE_HANDLE = 104,
    AI_TRANS_CMD_DESTROY_HANDLE = 105,
    AI_TRANS_CMD_SET_CONFIG = 106,
    AI_TRANS_CMD_GET_CONFIG = 107,
    AI_TRANS_CMD_SET_TRANS_ADDR = 108,
    AI_TRANS_CMD_SET_TRANS_SYNC_INIT = 109,
    AI_TRANS_CMD_INVALID = 110
} AI_TRANS_CMD_TYPE;
#define AI_TRANS_CMD_TABLE_ROWS 8

/* A plain memory block. */
typedef struct {
    uint8_t* pVcaMemVirt;
    uint32_t vcaMemPhy;
    int32_t memSize;
} DSP_VCA_MEM;
VEZ_DEVICE_ASSERT(sizeof(DSP_VCA_MEM) == 12, "DSP_VCA_MEM is 12 bytes");

/* ---------------------------------------------------------------- function types */

/* One host command handler: channel, the command's parameter words, its data area, in which
 * it leaves its answer. */
typedef uint32_t (*PFUNC_AI_CMD_PROC)(uint32_t chan, uint32_t* pParam, uint32_t* pData);
/* Takes analysis data arriving over the link; a non-zero result is only logged. */
typedef int32_t (*PFUNC_AI_CONNECT_INPUTDATA)(uint32_t procChan, AI_INPUT_DATA_INFO* pDataInfo);
/* Unpacks an uploaded algorithm package; 0 means the package buffer was taken over. */
typedef int32_t (*PFUNC_AI_CONNECT_UNPACKMODEL)(DSP_VCA_MEM* pModelMem);

/* ---------------------------------------------------------------- records */

typedef struct {
    uint32_t val1;
    uint32_t val2;
    uint32_t val3;
    PFUNC_AI_CMD_PROC pFunc;
} AI_TRANS_CMD_DETAIL;
VEZ_DEVICE_ASSERT(sizeof(AI_TRANS_CMD_DETAIL) == 16, "AI_TRANS_CMD_DETAIL is 16 bytes");

typedef struct {
    uint32_t connectType; /* AI_CONNECT_TYPE */
    uint32_t devId;
    uint32_t moduleId;
    PFUNC_AI_CONNECT_INPUTDATA pFuncAiInputData;
    PFUNC_AI_CONNECT_UNPACKMODEL pFuncAiUnpackModel;
    uint32_t reserved[27];
} AI_CONNECT_INIT_PARAM;
VEZ_DEVICE_ASSERT(sizeof(AI_CONNECT_INIT_PARAM) == 128, "AI_CONNECT_INIT_PARAM is 128 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_CONNECT_INIT_PARAM, pFuncAiUnpackModel) == 16, "pFuncAiUnpackModel at 16");

typedef struct {
    uint32_t connectType;
    uint32_t devId;
    uint32_t moduleId;
    uint32_t dataMemSize; /* the network plugin wants a multiple of 1 MiB */
    uint32_t priority;    /* the network plugin takes 0..3 */
    uint32_t maxFrameSize;
    uint32_t bCreateSync;
    uint32_t reserved[23];
} AI_CONNECT_CREATE_PARAM;
VEZ_DEVICE_ASSERT(sizeof(AI_CONNECT_CREATE_PARAM) == 120, "AI_CONNECT_CREATE_PARAM is 120 bytes");

typedef struct {
    AI_INPUT_DATA_INFO* pDataInfo; /* the result frame */
    uint32_t procChan;
    uint32_t retValue;
    uint32_t aiVcaType;
    uint32_t reserved[27];
} AI_CONNECT_INPUT_DATA_INFO;
VEZ_DEVICE_ASSERT(sizeof(AI_CONNECT_INPUT_DATA_INFO) == 124, "AI_CONNECT_INPUT_DATA_INFO is 124 bytes");

typedef struct {
    uint32_t connectType;
    uint32_t devId;
    uint32_t moduleId;
    uint32_t chan;
    uint32_t statusType;
    uint32_t reserved[11];
} AI_CONNECT_STATUS_INPUT;
VEZ_STATIC_ASSERT(sizeof(AI_CONNECT_STATUS_INPUT) == 64, "AI_CONNECT_STATUS_INPUT is 64 bytes");

typedef struct {
    void* pOutBuf;
    uint32_t outBufSize;
    uint32_t reserved[7];
} AI_CONNECT_STATUS_OUTPUT;
VEZ_DEVICE_ASSERT(sizeof(AI_CONNECT_STATUS_OUTPUT) == 36, "AI_CONNECT_STATUS_OUTPUT is 36 bytes");

typedef struct {
    uint32_t connectType;
    uint32_t devId;
    uint32_t moduleId;
    uint32_t unused0; /* DSP_VCA_MEM_INFO is 8-byte aligned */
    DSP_VCA_MEM_INFO logBufMem;
    uint32_t bLogBufInDev;
    uint32_t unused1;
    DSP_VCA_MEM_INFO statusMem;
    uint32_t bStatusInDev;
    uint32_t reserved[11];
} AI_CONNECT_SHARE_MEM_INFO;
VEZ_DEVICE_ASSERT(sizeof(AI_CONNECT_SHARE_MEM_INFO) == 248, "AI_CONNECT_SHARE_MEM_INFO is 248 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_CONNECT_SHARE_MEM_INFO, logBufMem) == 16, "logBufMem at 16");
VEZ_DEVICE_ASSERT(offsetof(AI_CONNECT_SHARE_MEM_INFO, bLogBufInDev) == 104, "bLogBufInDev at 104");
VEZ_DEVICE_ASSERT(offsetof(AI_CONNECT_SHARE_MEM_INFO, statusMem) == 112, "statusMem at 112");
VEZ_DEVICE_ASSERT(offsetof(AI_CONNECT_SHARE_MEM_INFO, bStatusInDev) == 200, "bStatusInDev at 200");

typedef struct {
    AI_TRANS_CMD_DETAIL* pTransCmdDetail; /* first of the command table's rows */
    PFUNC_AI_CONNECT_INPUTDATA pFuncAiInputData;
    PFUNC_AI_CONNECT_UNPACKMODEL pFuncAiUnpackModel;
    uint32_t reserved[10];
} AI_CONNECT_PLUGIN_INIT_PARAM;
VEZ_DEVICE_ASSERT(sizeof(AI_CONNECT_PLUGIN_INIT_PARAM) == 52, "AI_CONNECT_PLUGIN_INIT_PARAM is 52 bytes");

/* AI_CONNECT_CONFIG_PARAM_INFO, the configuration record, is one of the public records (ai_types.h). */

/* A plugin channel. */
typedef void* AI_CONNECT_HANDLE;

typedef int32_t (*PFUNC_AI_CONNECT_PLUGIN_INIT)(AI_CONNECT_PLUGIN_INIT_PARAM* pInitParam);
typedef void (*PFUNC_AI_CONNECT_PLUGIN_DEINIT)(void);
typedef int32_t (*PFUNC_AI_CONNECT_PLUGIN_CREATE)(AI_CONNECT_CREATE_PARAM* pCreateParam, AI_CONNECT_HANDLE* pHandle);
typedef void (*PFUNC_AI_CONNECT_PLUGIN_DESTROY)(AI_CONNECT_HANDLE handle);
typedef int32_t (*PFUNC_AI_CONNECT_PLUGIN_SEND_DATA)(AI_CONNECT_HANDLE handle, AI_CONNECT_INPUT_DATA_INFO* pInfo,
                                                     uint32_t waitMs);
typedef int32_t (*PFUNC_AI_CONNECT_PLUGIN_GET_STATUS_MEM)(AI_CONNECT_STATUS_INPUT* pIn, AI_CONNECT_STATUS_OUTPUT* pOut);
typedef int32_t (*PFUNC_AI_CONNECT_PLUGIN_GET_SHARE_MEM)(AI_CONNECT_SHARE_MEM_INFO* pInfo);
typedef int32_t (*PFUNC_AI_CONNECT_PLUGIN_SEND_DATA_SYNC)(AI_CONNECT_HANDLE handle, AI_CONNECT_INPUT_DATA_INFO* pIn,
                                                          AI_CONNECT_INPUT_DATA_INFO* pOut, uint32_t value1,
                                                          uint32_t value2, DSP_VCA_MEM* pMem);
typedef int32_t (*PFUNC_AI_CONNECT_PLUGIN_GET_CONFIG)(AI_CONNECT_HANDLE handle, AI_CONNECT_CONFIG_PARAM_INFO* pInfo);

/* The plugin's function table; Init..GetShareMem are required, the last two optional. */
typedef struct {
    PFUNC_AI_CONNECT_PLUGIN_INIT pFuncAiPluginInit;
    PFUNC_AI_CONNECT_PLUGIN_DEINIT pFuncAiPluginDeInit;
    PFUNC_AI_CONNECT_PLUGIN_CREATE pFuncAiPluginCreate;
    PFUNC_AI_CONNECT_PLUGIN_DESTROY pFuncAiPluginDestroy;
    PFUNC_AI_CONNECT_PLUGIN_SEND_DATA pFuncAiPluginSendData;
    PFUNC_AI_CONNECT_PLUGIN_GET_STATUS_MEM pFuncAiPluginGetStatusMem;
    PFUNC_AI_CONNECT_PLUGIN_GET_SHARE_MEM pFuncAiPluginGetShareMem;
    PFUNC_AI_CONNECT_PLUGIN_SEND_DATA_SYNC pFuncAiPluginSendDataSync;
    PFUNC_AI_CONNECT_PLUGIN_GET_CONFIG pFuncAiPluginGetConfig;
    uint32_t reserved[14];
} AI_CONNECT_PLUGIN_FUNC;
VEZ_DEVICE_ASSERT(sizeof(AI_CONNECT_PLUGIN_FUNC) == 92, "AI_CONNECT_PLUGIN_FUNC is 92 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_CONNECT_PLUGIN_FUNC, pFuncAiPluginGetConfig) == 32, "pFuncAiPluginGetConfig at 32");

typedef int32_t (*PFUNC_AI_CONNECT_PLUGIN_GET_FUNC)(AI_CONNECT_PLUGIN_FUNC* pFunc);

#define AI_CONNECT_PLUGIN_NAME_LEN 32
#define AI_CONNECT_PLUGIN_DESC_LEN 64

/* The descriptor every connect plugin exports as "aiConnectPlugDesc". */
typedef struct {
    char name[AI_CONNECT_PLUGIN_NAME_LEN];
    uint32_t connectType;
    PFUNC_AI_CONNECT_PLUGIN_GET_FUNC pAiFuncGet;
    char desc[AI_CONNECT_PLUGIN_DESC_LEN];
    uint32_t reserved[8];
} AI_CONNECT_PLUGIN_DESC;
VEZ_DEVICE_ASSERT(sizeof(AI_CONNECT_PLUGIN_DESC) == 136, "AI_CONNECT_PLUGIN_DESC is 136 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_CONNECT_PLUGIN_DESC, connectType) == 32, "connectType at 32");
VEZ_DEVICE_ASSERT(offsetof(AI_CONNECT_PLUGIN_DESC, desc) == 40, "desc at 40");

/* ---------------------------------------------------------------- link manager (hostlink) */

int ai_connect_init(AI_CONNECT_INIT_PARAM* pInitParam);
int ai_connect_create(unsigned int* pConnectChan, AI_CONNECT_CREATE_PARAM* pCreateParam);
int ai_connect_destroy(unsigned int connectChan);
int ai_connect_sendData(unsigned int connectChan, AI_CONNECT_INPUT_DATA_INFO* pInfo, unsigned int waitMs);
int ai_connect_getStatusMem(AI_CONNECT_STATUS_INPUT* pIn, AI_CONNECT_STATUS_OUTPUT* pOut);
int ai_connect_getShareMemInfo(AI_CONNECT_SHARE_MEM_INFO* pInfo);

/* ---------------------------------------------------------------- provided by the host process */

uint32_t host_ai_init(uint32_t chan, uint32_t* pParam, uint32_t* pData);
uint32_t host_ai_deInit(uint32_t chan, uint32_t* pParam, uint32_t* pData);
uint32_t host_ai_loadModule(uint32_t chan, uint32_t* pParam, uint32_t* pData);
uint32_t host_ai_unLoadModule(uint32_t chan, uint32_t* pParam, uint32_t* pData);
uint32_t host_ai_create(uint32_t chan, uint32_t* pParam, uint32_t* pData);
uint32_t host_ai_destroy(uint32_t chan, uint32_t* pParam, uint32_t* pData);
uint32_t host_ai_setConfig(uint32_t chan, uint32_t* pParam, uint32_t* pData);
uint32_t host_ai_getConfig(uint32_t chan, uint32_t* pParam, uint32_t* pData);

#ifdef __cplusplus
}
#endif

#endif
