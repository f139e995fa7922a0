/* Records of the face recognition plugin ("aiVcaDfr", analysis types 10 and 11) that cross the
 * host interface: the picture parameters a host passes with every picture, the result it gets
 * back per picture, and the quality check request of set-config 14. All little-endian, with
 * coordinates normalised to [0, 1] of the picture. */
#ifndef AI_DFR_RECORDS_H
#define AI_DFR_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "ai_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AI_DFR_LIBRARY_TYPE 6

/* Plugin codes: the plugin's base or'ed with the framework's error numbers. */
#define AI_DFR_ERR_BASE 0xa000000u
#define AI_DFR_ERR_PARAM 0xa000000u
#define AI_DFR_ERR_MEM 0xa000002u
#define AI_DFR_ERR_LOCK 0xa000003u
#define AI_DFR_ERR_TASK 0xa000004u
#define AI_DFR_ERR_NO_CHAN 0xa000005u
#define AI_DFR_ERR_NOT_OPEN 0xa000006u
#define AI_DFR_ERR_QUEUE_INIT 0xa000007u
#define AI_DFR_ERR_QUEUE 0xa000009u
#define AI_DFR_ERR_CONFIG 0xa00000au
/* A call from a host's result function found a lock held that a task may hold while it waits
 * for that function to return, and did not wait for it. */
#define AI_DFR_ERR_BUSY 0xa000012u
#define AI_DFR_ERR_MODEL 0xa00000du
#define AI_DFR_ERR_VCA_TYPE 0xa000011u
#define AI_DFR_ERR_QUALITY_CHECK 0xa000250u
/* Watchdog statuses (callback type 2): the first stage seen standing still. */
#define AI_DFR_STALL_DETECT 0x20190001u
#define AI_DFR_STALL_FEATURE 0x20190002u
#define AI_DFR_STALL_ATTRIBUTE 0x20190003u

/* procType bits. */
#define AI_DFR_PROC_DETECT 0x01u
#define AI_DFR_PROC_FEATURE 0x04u
#define AI_DFR_PROC_ATTRIBUTE 0x10u
#define AI_DFR_PROC_QUALITY 0x20u
/* Input modes. */
#define AI_DFR_MODE_ROI 1u
#define AI_DFR_MODE_GIVEN_FACE 3u

#define AI_DFR_MAX_POINTS 100
#define AI_DFR_MAX_RESULT_FACES 100
#define AI_DFR_MAX_PRIV 512

/* Picture parameters (aiVcaParam[0] of every type-10 input). */
typedef struct {
    uint32_t procType;
    uint32_t inputMode;
    float faceRect[4];
    uint32_t selectType; /* 1, 2 or 3; anything else means 0 */
    uint8_t reserved28[8];
    float minConfidence;
    float roiExpand;
    uint32_t pointNum;
    float pointScore;
    float points[AI_DFR_MAX_POINTS][2];
    uint8_t reserved852[16];
    uint32_t bQualityVerdict;
    uint8_t reserved872[8];
    float verdictWord8[2]; /* first pass, second pass */
    float verdictWord40[2];
    float verdictWord44[2];
    uint8_t reserved904[4];
    uint32_t bUseFaceRect;
    uint8_t reserved912[36];
} AI_DFR_PROC_PARAM;
VEZ_STATIC_ASSERT(sizeof(AI_DFR_PROC_PARAM) == 948, "AI_DFR_PROC_PARAM is 948 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_DFR_PROC_PARAM, minConfidence) == 36, "minimum confidence at 36");
VEZ_STATIC_ASSERT(offsetof(AI_DFR_PROC_PARAM, points) == 52, "points at 52");
VEZ_STATIC_ASSERT(offsetof(AI_DFR_PROC_PARAM, bQualityVerdict) == 868, "verdict switch at 868");
VEZ_STATIC_ASSERT(offsetof(AI_DFR_PROC_PARAM, verdictWord8) == 880, "verdict values at 880");
VEZ_STATIC_ASSERT(offsetof(AI_DFR_PROC_PARAM, bUseFaceRect) == 908, "rectangle flag at 908");

/* One face of a result. */
typedef struct {
    uint32_t reserved0;
    int32_t faceId;
    float rect[4];
    float confidence;
    uint32_t faceWord;
    uint8_t reserved32[16];
    uint32_t pointNum;
    float pointScore;
    float points[AI_DFR_MAX_POINTS][2];
    uint8_t reserved856[16];
    uint32_t featureLen;
    uint8_t reserved876[4];
    uint8_t feature[2048];
    uint8_t reserved2928[8];
    uint8_t attribute[936];
    uint8_t reserved3872[192];
    uint32_t qualityWord0;
    uint32_t qualityWords8[12];   /* quality result bytes 8..55 */
    uint32_t qualityWords184[12]; /* quality result bytes 184..231 */
    uint8_t reserved4164[44];
    uint32_t qualityWord236;
    uint32_t qualityWord240;
    uint8_t reserved4216[16];
    uint32_t verdict; /* 0 not evaluated, 3 first pass, 2 second pass, 1 failed */
    uint8_t reserved4236[4];
} AI_DFR_FACE_RESULT;
VEZ_STATIC_ASSERT(sizeof(AI_DFR_FACE_RESULT) == 4240, "AI_DFR_FACE_RESULT is 4,240 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_DFR_FACE_RESULT, featureLen) == 872, "feature length at 872");
VEZ_STATIC_ASSERT(offsetof(AI_DFR_FACE_RESULT, feature) == 880, "feature at 880");
VEZ_STATIC_ASSERT(offsetof(AI_DFR_FACE_RESULT, attribute) == 2936, "attributes at 2,936");
VEZ_STATIC_ASSERT(offsetof(AI_DFR_FACE_RESULT, qualityWord0) == 4064, "quality at 4,064");
VEZ_STATIC_ASSERT(offsetof(AI_DFR_FACE_RESULT, qualityWord236) == 4208, "quality word 236 at 4,208");
VEZ_STATIC_ASSERT(offsetof(AI_DFR_FACE_RESULT, verdict) == 4232, "verdict at 4,232");

/* The result of one picture. */
typedef struct {
    uint32_t status; /* 0, a plugin code or a face-library code (1: no face) */
    uint32_t faceNum;
    AI_DFR_FACE_RESULT face[AI_DFR_MAX_RESULT_FACES];
    uint32_t privDataLen;
    uint32_t reserved424012;
    uint8_t privData[AI_DFR_MAX_PRIV];
    uint8_t reserved424528[80];
} AI_DFR_RESULT;
VEZ_STATIC_ASSERT(sizeof(AI_DFR_RESULT) == 424608, "AI_DFR_RESULT is 424,608 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_DFR_RESULT, privDataLen) == 424008, "private data length at 424,008");
VEZ_STATIC_ASSERT(offsetof(AI_DFR_RESULT, privData) == 424016, "private data at 424,016");

/* Quality check request of set-config 14 (pBuf of an AI_FRC_SUB_PARAM with configType 2). */
typedef struct {
    uint32_t thresholdWords0[16]; /* threshold record bytes 0..63 */
    uint32_t thresholdWord192;
    uint8_t reserved68[44];
    uint32_t qualityWord0;
    uint32_t qualityWords8[12];
    uint32_t qualityWords184[12];
    uint8_t reserved212[44];
    uint32_t outFailed;   /* 1 if any check failed */
    uint32_t outFailMask; /* failing checks */
    uint8_t reserved264[24];
} AI_DFR_QUALITY_CHECK_REQ;
VEZ_STATIC_ASSERT(sizeof(AI_DFR_QUALITY_CHECK_REQ) == 288, "quality check request is 288 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_DFR_QUALITY_CHECK_REQ, qualityWord0) == 112, "quality words at 112");
VEZ_STATIC_ASSERT(offsetof(AI_DFR_QUALITY_CHECK_REQ, outFailed) == 256, "outputs at 256");

#ifdef __cplusplus
}
#endif

#endif
