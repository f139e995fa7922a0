/* Records of the object detection plugin: the per-frame configuration block the host sends, the
 * 7,040-byte result record handed to the host, the transferable packet and picture forms, and
 * the plugin's error codes. */
#ifndef AI_FRCNN_RECORDS_H
#define AI_FRCNN_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "ai_plugin.h"
#include "ai_trans.h"
#include "ai_types.h"
#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AI_FRCNN_LIB_TYPE 51
#define AI_VCA_PIC_FRCNN 66
#define AI_FRCNN_CLS_RESULT_TYPE 29

/* Errors: 0x36000000 | AI_ERR_TYPE number. */
#define AI_FRCNN_ERR_PARAM 0x36000000
#define AI_FRCNN_ERR_MEM_ALLOC 0x36000002
#define AI_FRCNN_ERR_MUTEX 0x36000003
/* Calls from a host's result function, which never wait for what may wait for that function:
 * no free record for an input; a channel lock held by a close that waits for the result. */
#define AI_FRCNN_ERR_NO_BUFFER 0x36000008
#define AI_FRCNN_ERR_BUSY 0x36000012
#define AI_FRCNN_ERR_CONFIG_TYPE 0x3600000a
#define AI_FRCNN_ERR_MODEL_OPEN 0x3600000b
#define AI_FRCNN_ERR_MODEL_READ 0x3600000c
#define AI_FRCNN_ERR_MODEL_LOAD 0x3600000d
#define AI_FRCNN_ERR_TYPE 0x36000011

/* The analysed copy of every frame. */
#define AI_FRCNN_WIDTH 800
#define AI_FRCNN_HEIGHT 480
#define AI_FRCNN_PICTURE_BYTES (AI_FRCNN_WIDTH * AI_FRCNN_HEIGHT * 3 / 2)

#define AI_FRCNN_MAX_TARGETS 64
#define AI_FRCNN_RESULT_BYTES 7040
#define AI_FRCNN_JPEG_ROOM 0x200000u
#define AI_FRCNN_RESULT_BUF_BYTES (AI_FRCNN_RESULT_BYTES + AI_FRCNN_JPEG_ROOM)

/* Configuration block sent with every frame (first configuration block of the parameter record). */
typedef struct {
    uint32_t hostWordA;
    uint32_t hostWordB;
    uint32_t hostWordC;
    uint32_t bFrcnnCls;
    uint32_t hostWordD;
    float rect[4];
    uint8_t hostData[52];
} AI_FRCNN_PROC_CONFIG;
VEZ_STATIC_ASSERT(sizeof(AI_FRCNN_PROC_CONFIG) == 88, "AI_FRCNN_PROC_CONFIG is 88 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_FRCNN_PROC_CONFIG, rect) == 20, "rectangle at 20");

/* One target of a result. */
typedef struct {
    uint32_t reserved0[4];
    uint32_t valid;
    uint32_t reserved1[3];
    float x, y, w, h;
    int32_t confidence;
} AI_FRCNN_TARGET;
VEZ_STATIC_ASSERT(sizeof(AI_FRCNN_TARGET) == 52, "a result target is 52 bytes");

typedef struct {
    uint32_t reserved0;
    uint32_t timeStamp;         /* 4 */
    uint32_t hostWord;          /* 8: A for detection, D for classification */
    DSP_VCA_DATE_TIME dateTime; /* 12 */
    uint32_t humanCount;        /* 28 */
    AI_FRCNN_TARGET humans[AI_FRCNN_MAX_TARGETS];
    uint32_t reserved1[4]; /* 3360 */
    uint32_t vehicleCount; /* 3376 */
    AI_FRCNN_TARGET vehicles[AI_FRCNN_MAX_TARGETS];
    uint32_t reserved2[4]; /* 6708 */
    uint32_t jpegLen;      /* 6724 */
    uint32_t reserved3;
    uint32_t jpegAddr;  /* 6732 */
    uint32_t width;     /* 6736 */
    uint32_t height;    /* 6740 */
    uint32_t hostWordB; /* 6744 */
    uint32_t hostWordC; /* 6748 */
    uint32_t reserved4;
    uint32_t planes[6]; /* 6756: Y, U, V virtual, then physical */
    uint32_t mgrChan;   /* 6780 */
    uint8_t reserved5[132];
    uint8_t clsClass; /* 6916 */
    uint8_t reserved6[31];
    uint32_t addrWord;        /* 6948 */
    uint32_t clsMark;         /* 6952 */
    uint8_t clsConfig[40];    /* 6956 */
    uint16_t clsScore;        /* 6996 */
    uint8_t clsConfigTail[2]; /* 6998 */
    uint8_t reserved7[40];
} AI_VCA_FRCNN_OUT_INFO;
VEZ_STATIC_ASSERT(sizeof(AI_VCA_FRCNN_OUT_INFO) == AI_FRCNN_RESULT_BYTES, "the result record is 7,040 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_FRCNN_OUT_INFO, vehicleCount) == 3376, "vehicle count at 3376");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_FRCNN_OUT_INFO, jpegLen) == 6724, "JPEG length at 6724");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_FRCNN_OUT_INFO, planes) == 6756, "planes at 6756");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_FRCNN_OUT_INFO, mgrChan) == 6780, "manager channel at 6780");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_FRCNN_OUT_INFO, clsClass) == 6916, "class at 6916");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_FRCNN_OUT_INFO, clsMark) == 6952, "classification mark at 6952");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_FRCNN_OUT_INFO, clsScore) == 6996, "score at 6996");

/* The plugin's exports (its objects are built hidden); it also exports the transfer helpers
 * of ai_trans.h. */
#pragma GCC visibility push(default)
extern AI_VCA_PLUGIN_DESC aiVcaPlugDesc;
int ai_frcnn_getFuc(AI_VCA_PLUGIN_FUNC* pFunc);
int ai_mgr_init(void);
int ai_mgr_deInit(void);
int ai_mgr_loadModel(AI_MODEL_PARAM* pModel);
int ai_mgr_unLoadModel(AI_MODEL_PARAM* pModel);
int ai_mgr_create(uint32_t* pChan, AI_VCA_CREATE_PARAM* pCreate);
int ai_mgr_destroy(uint32_t chan);
int ai_mgr_sendData(uint32_t chan, AI_VCA_INPUT_DATA_INFO* pInput);
int ai_mgr_setConfig(uint32_t chan, uint32_t type, void* buf, uint32_t len);
int ai_mgr_getConfig(uint32_t chan, uint32_t type, void* buf, uint32_t len);
void ai_mgr_callBack(AI_RESULT_BACK_INFO* pInfo);
#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
