/* Records of the face feature library service (analysis type 11, channel 4): the creation
 * block, the stored model head and slot, library commands and queries, the per-probe compare
 * request and the compare result with its entries, the service's error codes and its limits.
 * Little-endian, 4-byte aligned, 32-bit pointers on the device. */
#ifndef AI_FRC_RECORDS_H
#define AI_FRC_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AI_FRC_CHANNEL 4u
#define AI_FRC_VCA_TYPE 11u

#define AI_FRC_MAX_LIB 512u
#define AI_FRC_MAX_MODEL 10000u
#define AI_FRC_MAX_LIB_ID 32u
#define AI_FRC_MAX_FACE_ID 72u
#define AI_FRC_MAX_FEATURE 2048u
#define AI_FRC_MAX_TOP 100u
#define AI_FRC_MAX_CMD_MODELS 1024u
#define AI_FRC_MAX_CMP_BUF 3u
#define AI_FRC_SORT_TASKS 3u
#define AI_FRC_RING_SIZE 400u
#define AI_FRC_NODES 10u

/* Sizes of the records that carry pointers, as the device lays them out: the sizes callers
 * give and the service checks. */
#define AI_FRC_SUB_PARAM_BYTES 44u
#define AI_FRC_LIB_CMD_BYTES 60u
#define AI_FRC_LIB_INFO_BYTES 18656u
#define AI_FRC_OUT_INFO_BYTES 21040u

/* The 16 bytes every stored or probed feature begins with: "FR500005", then the words 1 (one
 * patch) and 0. */
#define AI_FRC_FEATURE_HEADER_BYTES 16u
#define AI_FRC_FEATURE_HEADER "FR500005\x01\x00\x00\x00\x00\x00\x00\x00"

/* Errors: 0xa000000 | AI_ERR_TYPE number, and the service's own from 0xa000240. */
#define AI_FRC_ERR_PARAM 0xa000000
#define AI_FRC_ERR_MEM 0xa000002
#define AI_FRC_ERR_SEM 0xa000003
#define AI_FRC_ERR_THREAD 0xa000004
#define AI_FRC_ERR_IN_USE 0xa000005
#define AI_FRC_ERR_NOT_OPEN 0xa000006
#define AI_FRC_ERR_QUEUE 0xa000007
#define AI_FRC_ERR_CONFIG_TYPE 0xa00000a
#define AI_FRC_ERR_MODEL_LOAD 0xa00000d
#define AI_FRC_ERR_ID_LEN 0xa000240
#define AI_FRC_ERR_RING_FULL 0xa000241
#define AI_FRC_ERR_QUERY 0xa000242
#define AI_FRC_ERR_FACE_ID_SAME 0xa000243
#define AI_FRC_ERR_HEADER 0xa000244
#define AI_FRC_ERR_FULL 0xa000245
#define AI_FRC_ERR_NO_SLOT 0xa000246
#define AI_FRC_ERR_NO_LIB 0xa000247
#define AI_FRC_ERR_NO_MODEL 0xa000248
#define AI_FRC_ERR_MODE 0xa000249

/* Configuration types. */
#define AI_FRC_SET_IGNORED_6 6u
#define AI_FRC_SET_IGNORED_7 7u
#define AI_FRC_SET_SCHEDULER 11u
#define AI_FRC_SET_WAIT_POLICY 13u
#define AI_FRC_SET_LIB_CMD 14u
#define AI_FRC_GET_QUERY 10u
#define AI_FRC_GET_PACK_RESULT 20u
#define AI_FRC_GET_PACK_REQUEST 22u

/* The creation block. Limits: maxLibIdLen 1..32, maxFaceIdLen 1..72, maxLib 0..512, maxModel
 * 0..10,000, maxCmpBuf 1..3 with bSync, 0..3 without. */
typedef struct {
    uint32_t bFaceIdCheck;
    uint32_t maxLibIdLen;
    uint32_t maxFaceIdLen;
    uint32_t maxLib;
    uint32_t maxModel;
    uint32_t bSync;
    uint32_t reserved6;
    uint32_t syncBatch; /* probes per synchronous compare buffer; 0 means 1 */
    uint32_t maxCmpBuf;
    uint32_t bIndex; /* deletes by faceIndex; no query by identifiers */
    uint32_t reserved10[2];
} AI_FRC_CREATE_PARAM;
VEZ_STATIC_ASSERT(sizeof(AI_FRC_CREATE_PARAM) == 48, "AI_FRC_CREATE_PARAM is 48 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_FRC_CREATE_PARAM, bIndex) == 36, "bIndex at 36");

/* One face model's head. Identifiers count over the configured lengths only and need no
 * terminator. */
typedef struct {
    uint8_t libId[AI_FRC_MAX_LIB_ID];
    uint8_t faceId[AI_FRC_MAX_FACE_ID];
    uint32_t libIndex;  /* library entry, written back by add and delete */
    uint32_t faceIndex; /* slot, written back by add and delete; read by index-addressed calls */
    uint8_t reserved[24];
} AI_FRC_MODEL_HEAD;
VEZ_STATIC_ASSERT(sizeof(AI_FRC_MODEL_HEAD) == 136, "AI_FRC_MODEL_HEAD is 136 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_FRC_MODEL_HEAD, libIndex) == 104, "libIndex at 104");

/* One slot of the model library: the head and the feature bytes. */
typedef struct {
    uint32_t reserved0[2]; /* the first word is zeroed by the clear command */
    AI_FRC_MODEL_HEAD head;
    uint8_t feature[AI_FRC_MAX_FEATURE];
    uint8_t reserved1[12];
} AI_FRC_MODEL;
VEZ_STATIC_ASSERT(sizeof(AI_FRC_MODEL) == 2204, "AI_FRC_MODEL is 2,204 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_FRC_MODEL, feature) == 144, "feature at 144");

/* The record of set-config 14 and get-config 10. */
typedef struct {
    uint32_t bSerial; /* non-zero: the buffer is a flat request */
    uint32_t configType;
    void* pBuf; /* AI_FRC_LIB_CMD or AI_FRC_LIB_INFO */
    uint32_t bufSize;
    uint8_t reserved[28];
} AI_FRC_SUB_PARAM;
VEZ_DEVICE_ASSERT(sizeof(AI_FRC_SUB_PARAM) == AI_FRC_SUB_PARAM_BYTES, "AI_FRC_SUB_PARAM is 44 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_FRC_SUB_PARAM, bufSize) == 12, "bufSize at 12");

#define AI_FRC_CONFIG_LIB 1u
#define AI_FRC_CONFIG_RAW 2u

#define AI_FRC_CMD_ADD 1u
#define AI_FRC_CMD_DELETE 2u
#define AI_FRC_CMD_CLEAR 3u
#define AI_FRC_CMD_NOP 4u

typedef struct {
    uint32_t cmd;
    uint32_t delMode; /* delete: non-zero deletes whole libraries */
    uint32_t modelNum;
    uint32_t modelLen; /* add: bytes per feature */
    void* pModelAddr;
    AI_FRC_MODEL_HEAD* pHeadAddr;
    void* pExtData;
    uint32_t extLen;
    uint8_t reserved[28];
} AI_FRC_LIB_CMD;
VEZ_DEVICE_ASSERT(sizeof(AI_FRC_LIB_CMD) == AI_FRC_LIB_CMD_BYTES, "AI_FRC_LIB_CMD is 60 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_FRC_LIB_CMD, extLen) == 28, "extLen at 28");

#define AI_FRC_INFO_ALL 1u
#define AI_FRC_INFO_GIVEN 2u
#define AI_FRC_INFO_FIND 3u
#define AI_FRC_INFO_SLOT 4u

typedef struct {
    uint32_t infoType;
    uint32_t libCount;
    uint8_t libId[AI_FRC_MAX_LIB][AI_FRC_MAX_LIB_ID];
    int32_t modelNum[AI_FRC_MAX_LIB];
    uint32_t totalLib;
    uint32_t totalModel;
    AI_FRC_MODEL_HEAD head;
    uint32_t dataLen;
    void* pModelData;
    uint8_t reserved[64];
} AI_FRC_LIB_INFO;
VEZ_DEVICE_ASSERT(sizeof(AI_FRC_LIB_INFO) == AI_FRC_LIB_INFO_BYTES, "AI_FRC_LIB_INFO is 18,656 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_FRC_LIB_INFO, modelNum) == 16392, "modelNum at 16392");
VEZ_STATIC_ASSERT(offsetof(AI_FRC_LIB_INFO, head) == 18448, "head at 18448");
VEZ_DEVICE_ASSERT(offsetof(AI_FRC_LIB_INFO, pModelData) == 18588, "pModelData at 18588");

/* The compare request of one probe, named by the first configuration buffer of its
 * AI_INPUT_DATA_PARAM. */
typedef struct {
    uint32_t reserved[3];
    uint32_t libNum;   /* clamped to maxLib */
    uint32_t modelLen; /* bytes of one probe feature, 16..2,048 */
    uint8_t libId[AI_FRC_MAX_LIB][AI_FRC_MAX_LIB_ID];
    uint32_t topNum[AI_FRC_MAX_LIB]; /* clamped to 100 */
} AI_FRC_CMP_PARAM;
VEZ_STATIC_ASSERT(sizeof(AI_FRC_CMP_PARAM) == 18452, "AI_FRC_CMP_PARAM is 18,452 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_FRC_CMP_PARAM, topNum) == 16404, "topNum at 16404");

/* One ranked model. */
typedef struct {
    AI_FRC_MODEL_HEAD head; /* libIndex: the library entry, faceIndex: the slot */
    uint32_t position;      /* 1 for the best of its library */
    float score;
    uint32_t reserved[2];
} AI_FRC_TOP_ITEM;
VEZ_STATIC_ASSERT(sizeof(AI_FRC_TOP_ITEM) == 152, "AI_FRC_TOP_ITEM is 152 bytes");

/* The compare result of one probe: the entries of every requested library, in request order. */
typedef struct {
    uint32_t ret;
    /* Models of the requested libraries that could not be compared with the probe (their
     * comparison failed): they are left out of the entries. */
    uint32_t uncompared;
    uint32_t libNum;
    uint32_t topNum[AI_FRC_MAX_LIB];
    uint8_t libId[AI_FRC_MAX_LIB][AI_FRC_MAX_LIB_ID];
    AI_FRC_TOP_ITEM* pTopItem;
    uint8_t feature[AI_FRC_MAX_FEATURE];
    uint32_t featureLen;
    uint32_t privDataLen;
    uint8_t privData[512];
    uint32_t sortIdx;
    uint32_t extLen;
    void* pExtData;
    uint32_t reserved2[3];
} AI_FRC_OUT_INFO;
VEZ_DEVICE_ASSERT(sizeof(AI_FRC_OUT_INFO) == AI_FRC_OUT_INFO_BYTES, "AI_FRC_OUT_INFO is 21,040 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_FRC_OUT_INFO, libId) == 2060, "libId at 2060");
VEZ_DEVICE_ASSERT(offsetof(AI_FRC_OUT_INFO, pTopItem) == 18444, "pTopItem at 18444");
VEZ_DEVICE_ASSERT(offsetof(AI_FRC_OUT_INFO, featureLen) == 20496, "featureLen at 20496");
VEZ_DEVICE_ASSERT(offsetof(AI_FRC_OUT_INFO, sortIdx) == 21016, "sortIdx at 21016");

#ifdef __cplusplus
}
#endif

#endif
