/* Feature-library configuration of the compare module (set-config 14, get-config 10 and 22):
 * the model head record, the configuration request and its library record, the serialised
 * blob that carries the same request without pointers, and the serialisation descriptor. */
#ifndef AI_VCA_FSA_LIB_CONFIG_H
#define AI_VCA_FSA_LIB_CONFIG_H

#include <stddef.h>
#include <stdint.h>

#include "ai_vca_fsa_records.h"
#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AI_VCA_FSA_CONFIG_TYPE_LIB 6u /* the one configuration type of a request */
#define AI_VCA_FSA_MAX_MODEL_NUM 1000u
#define AI_VCA_FSA_MAX_REQUEST_MODELS 200u
#define AI_VCA_FSA_MAX_MODEL_LEN 10240u

/* faceCompareType of a library record. */
#define AI_VCA_FSA_ADD_MODEL 1u
#define AI_VCA_FSA_DEL_MODEL 2u
#define AI_VCA_FSA_DEL_ALL 3u

/* One model's head record: the caller names library and face; the module writes the indexes. */
typedef struct {
    uint8_t libId[AI_VCA_FSA_ID_LEN];
    uint8_t faceId[AI_VCA_FSA_ID_LEN];
    uint32_t libIndex;  /* the library slot that holds the model */
    uint32_t faceIndex; /* the model slot */
    uint32_t reserved[2];
} AI_VCA_FSA_MODEL_HEAD;
VEZ_STATIC_ASSERT(sizeof(AI_VCA_FSA_MODEL_HEAD) == 80, "AI_VCA_FSA_MODEL_HEAD is 80 bytes");

/* The request of set-config 14 and get-config 10. */
typedef struct {
    uint32_t bSerial;    /* non-zero: the buffer is a serialised blob instead */
    uint32_t configType; /* AI_VCA_FSA_CONFIG_TYPE_LIB */
    void* pSubParam;     /* AI_VCA_FSA_LIB_CONFIG (set-config) or the get record */
    uint32_t subParamLen;
    uint32_t reserved[7];
} AI_VCA_FSA_SUB_PARAM;
VEZ_DEVICE_ASSERT(sizeof(AI_VCA_FSA_SUB_PARAM) == 44, "AI_VCA_FSA_SUB_PARAM is 44 bytes");

/* The library record of set-config 14: modelNum head records and modelNum features of
 * modelLen bytes each, back to back; the extra array is carried through serialisation only. */
typedef struct {
    uint32_t faceCompareType; /* AI_VCA_FSA_ADD_MODEL, _DEL_MODEL, _DEL_ALL */
    uint32_t bInputLib;       /* deleting: non-zero removes whole libraries */
    uint32_t modelNum;
    AI_VCA_FSA_MODEL_HEAD* pHeadInfo;
    uint8_t* pModel;
    uint32_t modelLen;
    uint32_t reserved0;
    uint8_t* pExtra;
    uint32_t extraLen; /* bytes per model */
    uint32_t reserved1[6];
} AI_VCA_FSA_LIB_CONFIG;
#define AI_VCA_FSA_LIB_CONFIG_BYTES 60u /* the least record length a request states */
VEZ_DEVICE_ASSERT(sizeof(AI_VCA_FSA_LIB_CONFIG) == AI_VCA_FSA_LIB_CONFIG_BYTES, "AI_VCA_FSA_LIB_CONFIG is 60 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_FSA_LIB_CONFIG, pExtra) == 28, "extra array at 28");

/* The serialised set-config blob, little-endian: a 48-byte head, a 76-byte library part from
 * byte 48, then the head records, features and extra elements each present as flagged. */
#define AI_VCA_FSA_BLOB_HEAD 48u       /* flag, configuration type, record length, zeros */
#define AI_VCA_FSA_BLOB_LIB_PART 76u   /* bytes 48..123 */
#define AI_VCA_FSA_BLOB_ARRAYS 124u    /* where the arrays begin */
#define AI_VCA_FSA_BLOB_OFF_HEADS 60u  /* head records present */
#define AI_VCA_FSA_BLOB_OFF_MODELS 64u /* features present */
#define AI_VCA_FSA_BLOB_OFF_MODEL_LEN 68u
#define AI_VCA_FSA_BLOB_OFF_EXTRA_LEN 76u
/* The serialised get request: its record's first 13 words at 48, 80 bytes at 100, the length
 * of its trailing data at 180, the trailing data from 256 (records whose first word is 3 or 4). */
#define AI_VCA_FSA_GET_BLOB_OFF_LEN 180u
#define AI_VCA_FSA_GET_BLOB_TRAIL 256u
#define AI_VCA_FSA_GET_RECORD_MIN 204u
#define AI_VCA_FSA_DESERIAL_BYTES 2097152u /* each rebuilt request must fit */

/* Get-config 22: serialises the request at pSrc into the blob at pDst. */
typedef struct {
    AI_VCA_FSA_SUB_PARAM* pSrc;
    uint32_t srcLen; /* at least 44 */
    uint8_t* pDst;
    uint32_t reserved0;
    uint32_t dstLen;
    uint32_t resLen; /* out: bytes written */
    uint32_t reserved1[9];
} AI_VCA_FSA_SERIAL_PARAM;
VEZ_DEVICE_ASSERT(sizeof(AI_VCA_FSA_SERIAL_PARAM) == 60, "AI_VCA_FSA_SERIAL_PARAM is 60 bytes");

#ifdef __cplusplus
}
#endif

#endif
