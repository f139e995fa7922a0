/* The contract between the framework and an analysis plugin: the exported descriptor
 * "aiVcaPlugDesc", the nine-entry function table, and the records passed to the entries. */
#ifndef AI_PLUGIN_H
#define AI_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#include "ai_types.h"
#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Plugin files in the plugin folder begin with this prefix and export this descriptor. */
#define AI_VCA_PLUGIN_DIR "./AI_lib"
#define AI_VCA_PLUGIN_PREFIX "libAIVca"
#define AI_VCA_PLUGIN_DESC_SYMBOL "aiVcaPlugDesc"
#define AI_VCA_PLUGIN_SLOTS 64
#define AI_VCA_PLUGIN_NAME_LEN 32

/* A plugin instance; AI_VCA_INVALID_HANDLE (all bits set) means no instance. */
typedef void* AI_VCA_PLUGIN_HANDLE;
#define AI_VCA_INVALID_HANDLE ((AI_VCA_PLUGIN_HANDLE)(intptr_t)-1)

/* ---------------------------------------------------------------- result records */

/* Result record of every callback. Senders clear the rest of their record; the framework
 * reads the words up to retValueBack only. */
typedef struct {
    uint32_t aiVcaType;    /* 1..128 */
    uint32_t callBackType; /* AI_CALLBACK_TYPE; plugins may also send 3 (reaches the user as 2) */
    uint32_t retValue;
    void* pResult; /* valid during the call only */
    uint32_t resultLen;
    AI_INPUT_DATA_PARAM* pParamData; /* the parameter record that came with the input */
    void* pUserData;
    uint32_t userDataLen;
    int32_t retValueBack; /* decode path only */
    uint32_t reserved[15];
} AI_RESULT_BACK_INFO;
VEZ_DEVICE_ASSERT(sizeof(AI_RESULT_BACK_INFO) == 96, "AI_RESULT_BACK_INFO is 96 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_RESULT_BACK_INFO, pParamData) == 20, "AI_RESULT_BACK_INFO pParamData at 20");
VEZ_DEVICE_ASSERT(offsetof(AI_RESULT_BACK_INFO, retValueBack) == 32, "AI_RESULT_BACK_INFO retValueBack at 32");

typedef void (*PFUNC_AI_RESULT_CALLBACK)(AI_RESULT_BACK_INFO* pResultInfo);

/* ---------------------------------------------------------------- entry arguments */

/* List of analysis types (answer to get-config 2). */
typedef struct {
    uint32_t aiVcaTypeNum;
    uint32_t aiVcaType[AI_VCA_TYPE_COUNT];
    uint32_t reserved[8];
} AI_VCA_TYPE_INFO;
VEZ_STATIC_ASSERT(sizeof(AI_VCA_TYPE_INFO) == 548, "AI_VCA_TYPE_INFO is 548 bytes");

/* Processing parameters of one analysis type (answer to get-config 4). */
typedef struct {
    uint32_t aiVcaType;       /* set by the caller before the query */
    uint32_t analyzeDataType; /* AI_ANALYZE_DATA_TYPE */
    uint32_t minWidth;
    uint32_t minHeight;
    uint32_t maxWidth;
    uint32_t maxHeight;
    uint32_t maxSupportWidth;
    uint32_t maxSupportHeight;
    uint32_t vcaFps;
    uint32_t word36;
    uint16_t bufNum; /* the decoder's buffer count */
    uint16_t bNoNeedBlackSide;
    uint16_t bNoNeedEqualRation;
    uint16_t reserved46;
    uint32_t bNeedAudioData;
    uint32_t word52;
    uint32_t reserved[18];
} AI_VCA_PROC_PARAM;
VEZ_STATIC_ASSERT(sizeof(AI_VCA_PROC_PARAM) == 128, "AI_VCA_PROC_PARAM is 128 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_PROC_PARAM, bufNum) == 40, "AI_VCA_PROC_PARAM bufNum at 40");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_PROC_PARAM, bNoNeedEqualRation) == 44, "AI_VCA_PROC_PARAM flag at 44");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_PROC_PARAM, bNeedAudioData) == 48, "AI_VCA_PROC_PARAM bNeedAudioData at 48");

/* Argument of Create. */
typedef struct {
    uint32_t aiVcaType;
    void* pConfigParam;
    uint32_t configParamLen;
    PFUNC_AI_RESULT_CALLBACK pFuncCallBack;
    void* pUserData; /* valid during the call only: the plugin copies it */
    uint32_t userDataLen;
    uint32_t bUserReleaseFrame; /* public interface's record only; never passed on to a plugin */
    uint32_t reserved[33];
} AI_VCA_CREATE_PARAM;
VEZ_DEVICE_ASSERT(sizeof(AI_VCA_CREATE_PARAM) == 160, "AI_VCA_CREATE_PARAM is 160 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_CREATE_PARAM, pFuncCallBack) == 12, "AI_VCA_CREATE_PARAM pFuncCallBack at 12");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_CREATE_PARAM, bUserReleaseFrame) == 24,
                  "AI_VCA_CREATE_PARAM bUserReleaseFrame at 24");

/* Argument of SendData; both records are valid during the call only. */
typedef struct {
    DSP_VCA_PROC_BUF* pInputData;
    uint32_t inputDataLen;           /* always 492 */
    AI_INPUT_DATA_PARAM* pParamData; /* null for frames decoded from a bit stream */
    uint32_t paramDataLen;           /* always 812 */
    uint32_t reserved[16];
} AI_VCA_INPUT_DATA_INFO;
VEZ_DEVICE_ASSERT(sizeof(AI_VCA_INPUT_DATA_INFO) == 80, "AI_VCA_INPUT_DATA_INFO is 80 bytes");

/* Library information (answer to get-config 19); the framework only passes it through. */
typedef struct {
    DSP_VCA_DATE_TIME buildTime;
    uint32_t algorithmType;
    uint32_t algorithmMainVersion;
    uint32_t algorithmSecondVersion;
    uint32_t algorithmThirdVersion;
    uint32_t pluginVcnnVersion; /* version of the CNN engine the plugin carries */
    uint32_t reserved[3];
} AI_VCA_AlGORITHM_INFO;
VEZ_STATIC_ASSERT(sizeof(AI_VCA_AlGORITHM_INFO) == 48, "AI_VCA_AlGORITHM_INFO is 48 bytes");

typedef struct {
    DSP_VCA_DATE_TIME buildTime;
    uint32_t libraryType;
    uint32_t libraryMainVersion;
    uint32_t librarySecondVersion;
    uint32_t libraryThirdVersion;
    uint32_t vcaAlgorithmCnt;
    AI_VCA_AlGORITHM_INFO vcaAlgorithmInfo[64];
    uint32_t reserved[7];
} AI_VCA_LIBRARY_INFO;
VEZ_STATIC_ASSERT(sizeof(AI_VCA_LIBRARY_INFO) == 3136, "AI_VCA_LIBRARY_INFO is 3,136 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_LIBRARY_INFO, vcaAlgorithmInfo) == 36, "AI_VCA_LIBRARY_INFO algorithms at 36");

/* Request of the packing get-configs (a result or a request into a flat byte form): the
 * source record and its size, the destination (given by the caller or returned by the plugin)
 * and the bytes written. */
typedef struct {
    void* pResult;
    uint32_t resultLen;
    void* pSerialVir;
    void* pSerialPhy;
    uint32_t serialBufSize;
    uint32_t serialLen;
    uint32_t reserved[9];
} AI_SERIAL_RESULT_PARAM;
VEZ_DEVICE_ASSERT(sizeof(AI_SERIAL_RESULT_PARAM) == 60, "AI_SERIAL_RESULT_PARAM is 60 bytes");

/* ---------------------------------------------------------------- descriptor and table */

/* The nine entries a plugin offers. All are required but UnLoadModel. */
typedef struct {
    int (*pFuncAiPluginInit)(void);
    int (*pFuncAiPluginDeInit)(void); /* result ignored */
    int (*pFuncAiPluginLoadModel)(AI_MODEL_PARAM* pModelParam);
    int (*pFuncAiPluginUnLoadModel)(AI_MODEL_PARAM* pModelParam); /* may be null */
    int (*pFuncAiPluginCreate)(AI_VCA_PLUGIN_HANDLE* pHandle, AI_VCA_CREATE_PARAM* pCreateParam);
    int (*pFuncAiPluginDestroy)(AI_VCA_PLUGIN_HANDLE handle); /* result ignored */
    int (*pFuncAiPluginSendData)(AI_VCA_PLUGIN_HANDLE handle, AI_VCA_INPUT_DATA_INFO* pInputInfo);
    int (*pFuncAiPluginSetConfig)(AI_VCA_PLUGIN_HANDLE handle, uint32_t configType, void* pBuf, uint32_t bufSize);
    /* A null handle asks library-level questions (get-config 1, 2, 4, 19, 27). */
    int (*pFuncAiPluginGetConfig)(AI_VCA_PLUGIN_HANDLE handle, uint32_t configType, void* pBuf, uint32_t bufSize);
    uint32_t reserved[19];
} AI_VCA_PLUGIN_FUNC;
VEZ_DEVICE_ASSERT(sizeof(AI_VCA_PLUGIN_FUNC) == 112, "AI_VCA_PLUGIN_FUNC is 112 bytes");

/* Fills the function table; 0 is success. */
typedef int (*PFUNC_AI_VCA_PLUGIN_FUNC_GET)(AI_VCA_PLUGIN_FUNC* pAiFunc);

/* Exported by every plugin as "aiVcaPlugDesc". */
typedef struct {
    char name[32];                           /* informative only */
    uint32_t libraryType;                    /* 1..64, AI_VCA_LIB_TYPE */
    PFUNC_AI_VCA_PLUGIN_FUNC_GET pAiFuncGet; /* must not be null */
    char desc[64];
    uint32_t reserved[7];
} AI_VCA_PLUGIN_DESC;
VEZ_DEVICE_ASSERT(sizeof(AI_VCA_PLUGIN_DESC) == 132, "AI_VCA_PLUGIN_DESC is 132 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PLUGIN_DESC, desc) == 40, "AI_VCA_PLUGIN_DESC desc at 40");

/* One plugin slot of the loader. */
typedef struct {
    char name[AI_VCA_PLUGIN_NAME_LEN]; /* file name as found in the plugin folder */
    uint32_t libraryType;
    uint32_t bSupport;    /* a readable plugin file of this type was found */
    uint32_t bPluginLoad; /* the file is open and its table taken */
    char aiVcaPluginDesc[64];
    void* pPluginHandle; /* open library, null when closed */
    AI_VCA_PLUGIN_FUNC aiPluginFunc;
    AI_VCA_TYPE_INFO supportTypeInfo; /* filled by analysis-channel control */
    uint8_t reserved[20];
} AI_VCA_PLUGIN_INFO;
VEZ_DEVICE_ASSERT(sizeof(AI_VCA_PLUGIN_INFO) == 792, "AI_VCA_PLUGIN_INFO is 792 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PLUGIN_INFO, pPluginHandle) == 108, "AI_VCA_PLUGIN_INFO pPluginHandle at 108");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PLUGIN_INFO, aiPluginFunc) == 112, "AI_VCA_PLUGIN_INFO aiPluginFunc at 112");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PLUGIN_INFO, supportTypeInfo) == 224, "AI_VCA_PLUGIN_INFO supportTypeInfo at 224");

/* The supported-library list: the library types of the known plugin slots. */
typedef struct {
    uint32_t libNum;
    uint32_t aiVcaLibType[AI_VCA_PLUGIN_SLOTS];
    uint32_t reserved[79];
} AI_VCA_LIB;
VEZ_STATIC_ASSERT(sizeof(AI_VCA_LIB) == 576, "AI_VCA_LIB is 576 bytes");

/* Record of set-config 17: the function through which a plugin gives a decoded frame back. */
typedef void (*PFUNC_AI_RELEASE_FRAME)(AI_RESULT_BACK_INFO* pInfo);
typedef struct {
    PFUNC_AI_RELEASE_FRAME pFuncRelease;
    uint8_t userData[512];
    uint32_t userDataLen;
    uint32_t reserved[8];
} AI_VCA_RELEASE_FUNC_PARAM;
VEZ_DEVICE_ASSERT(sizeof(AI_VCA_RELEASE_FUNC_PARAM) == 552, "AI_VCA_RELEASE_FUNC_PARAM is 552 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_RELEASE_FUNC_PARAM, userDataLen) == 516, "AI_VCA_RELEASE_FUNC_PARAM length at 516");

#ifdef __cplusplus
}
#endif

#endif
