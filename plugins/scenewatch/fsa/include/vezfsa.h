/* VEZFSA: the feature similarity library. One handle keeps one feature library in a block the
 * caller allocates and compares query features against it: for every query the most similar
 * library feature under Manhattan distance, Euclidean distance or cosine similarity, with its
 * ID, tag, value and pass flag. Every call returns 1 (VCA_LIB_OK) or a code: the generic
 * family of objectfind_errors.h or one of the FSA_ERR codes below. */
#ifndef VEZFSA_H
#define VEZFSA_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"
#include "objectfind_errors.h"
#include "vzann.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FSA_ERR_ID_MISSING ((int)0x82370000u)   /* a listed ID is not in the library */
#define FSA_ERR_COUNT ((int)0x82370001u)        /* a list count of 0 or above its limit; empty library */
#define FSA_ERR_ID_TWICE ((int)0x82370004u)     /* an ID twice in a list, or already in the library */
#define FSA_ERR_ID_ZERO ((int)0x82370005u)      /* a feature with ID 0 */
#define FSA_ERR_LENGTH ((int)0x82370006u)       /* feature lengths differ */
#define FSA_ERR_MAGIC ((int)0x82370008u)        /* feature data without the feature-head magic */
#define FSA_ERR_LIBRARY_FULL ((int)0x83270007u) /* appending would exceed the maximum count */

#define FSA_MAX_QUERIES 256u
#define FSA_HEAD_WORDS 8u /* the SSL_FEAT_HEAD in front of a vector, in words */
#define FSA_MEM_ALIGNMENT 128u
#define FSA_MEM_SPACE 18u

/* Similarity types. */
#define FSA_SIM_MANHATTAN 0u
#define FSA_SIM_EUCLIDEAN 1u
#define FSA_SIM_COSINE 2u

/* Configuration types (FSA_CFG.type; the same number is the type argument). */
#define FSA_CFG_THRESHOLD 0u
#define FSA_CFG_LIBRARY 1u      /* set: replace the library */
#define FSA_CFG_LIBRARY_COPY 2u /* get: copy of the whole library */
#define FSA_CFG_FEATURES 3u     /* set: append; get: copies of the listed features */
#define FSA_CFG_SIM_TYPE 4u
#define FSA_CFG_CLEAR 5u             /* set: empty the library */
#define FSA_CFG_DELETE 6u            /* set: delete the listed features */
#define FSA_CFG_VERSION_INFO 7u      /* get: the library's own version */
#define FSA_CFG_FEAT_VERSION_INFO 8u /* get: the feature head of the first library feature */

/* Create parameter. Invariants checked by GetMemSize and Create: maxFeatures and featureWords
 * non-zero, simType 0..2, threshold not negative, dupMode and headCheck 0 or 1. */
typedef struct {
    uint32_t maxFeatures;  /* N */
    uint32_t featureWords; /* L: words per feature, head included */
    uint32_t simType;
    float threshold;
    uint32_t dupMode;   /* 0: features are identified by ID */
    uint32_t headCheck; /* 1: features start with the feature head; only the vectors are compared */
    uint32_t reserved[10];
} FSA_PARAM;
VEZ_STATIC_ASSERT(sizeof(FSA_PARAM) == 64, "FSA_PARAM is 64 bytes");

/* One feature: ID 0 is invalid; length in words. */
typedef struct {
    uint32_t id;
    uint32_t length;
    uint32_t* data;
    uint8_t tag[32];
    uint32_t reserved[4];
} FSA_FEAT;
VEZ_DEVICE_ASSERT(sizeof(FSA_FEAT) == 60, "FSA_FEAT is 60 bytes");
VEZ_DEVICE_ASSERT(offsetof(FSA_FEAT, tag) == 12, "FSA_FEAT tag at 12");

typedef struct {
    uint32_t count;
    uint32_t reserved[5];
    FSA_FEAT* features;
} FSA_FEAT_LIST;
VEZ_DEVICE_ASSERT(sizeof(FSA_FEAT_LIST) == 28, "FSA_FEAT_LIST is 28 bytes");
VEZ_STATIC_ASSERT(offsetof(FSA_FEAT_LIST, features) == 24, "FSA_FEAT_LIST array pointer at 24");

/* Version payload of configuration types 7 and 8. */
typedef struct {
    uint8_t major;
    uint8_t minor;
    int16_t revision;
    int16_t year; /* minus 2000 */
    uint8_t month;
    uint8_t day;
    uint8_t platform; /* type 8 only */
} FSA_VERSION_INFO;

typedef struct {
    uint32_t type; /* must equal the type argument */
    uint32_t reserved[7];
    union {
        float threshold;
        uint32_t simType;
        FSA_FEAT_LIST list;
        FSA_VERSION_INFO version;
        uint8_t bytes[64];
    } payload;
} FSA_CFG;
VEZ_STATIC_ASSERT(sizeof(FSA_CFG) == 96, "FSA_CFG is 96 bytes");
VEZ_STATIC_ASSERT(offsetof(FSA_CFG, payload.list.features) == 56, "FSA_CFG array pointer at 56");
VEZ_STATIC_ASSERT(offsetof(FSA_CFG, payload.version.platform) == 40, "FSA_CFG platform at 40");

typedef struct {
    uint32_t queryId;
    uint32_t bestId; /* the most similar library feature */
    uint8_t tag[32];
    float value;   /* distance; for cosine 1 - the similarity */
    uint32_t pass; /* 1 when value < threshold */
    uint32_t reserved[4];
} FSA_MATCH;
VEZ_STATIC_ASSERT(sizeof(FSA_MATCH) == 64, "FSA_MATCH is 64 bytes");

typedef struct {
    uint32_t count;
    uint32_t reserved[5];
    FSA_MATCH matches[FSA_MAX_QUERIES];
} FSA_RESULT;
VEZ_STATIC_ASSERT(sizeof(FSA_RESULT) == 16408, "FSA_RESULT is 16,408 bytes");

int VEZFSA_GetMemSize(const FSA_PARAM* param, uint32_t size, MEM_TAB* tab);
int VEZFSA_Create(const FSA_PARAM* param, uint32_t size, MEM_TAB* tab, void** handle);
int VEZFSA_Process(void* handle, const FSA_FEAT_LIST* query, uint32_t size, FSA_RESULT* result, uint32_t resultSize);
int VEZFSA_GetConfig(void* handle, uint32_t type, FSA_CFG* cfg, uint32_t size);
int VEZFSA_SetConfig(void* handle, uint32_t type, FSA_CFG* cfg, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
