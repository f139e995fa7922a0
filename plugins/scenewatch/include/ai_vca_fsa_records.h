/* Records between the manager and the feature-library compare module: its create record,
 * the library selection, the compare request and result, and the callback record. */
#ifndef AI_VCA_FSA_RECORDS_H
#define AI_VCA_FSA_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "ai_vca_records.h"
#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AI_VCA_FSA_ID_LEN 32u

/* Mode of a library selection that asks for features only, without comparison. */
#define AI_VCA_FSA_MODE_FEATURE_ONLY 3u

/* Result of one comparison (cleared for every request). */
typedef struct {
    uint32_t reserved0;
    uint32_t featId;
    float simValue; /* smaller is more similar */
    uint8_t libId[AI_VCA_FSA_ID_LEN];
    uint8_t faceId[AI_VCA_FSA_ID_LEN];
    uint32_t bToFilt; /* 1: below the library's threshold */
    uint32_t reserved1[272];
} AI_VCA_FSA_COMPARE_RESULT;
VEZ_STATIC_ASSERT(sizeof(AI_VCA_FSA_COMPARE_RESULT) == 1168, "AI_VCA_FSA_COMPARE_RESULT is 1,168 bytes");

struct AI_VCA_FSA_RESULT_INFO_S;
typedef void (*AI_VCA_FSA_BACK_FUNC)(struct AI_VCA_FSA_RESULT_INFO_S* pResultInfo);

/* Create record of the compare module. */
typedef struct {
    uint32_t bFaceIdCheck;
    uint32_t maxLibIdLen;  /* 1..32 */
    uint32_t maxFaceIdLen; /* 1..32 */
    uint32_t maxLibNum;    /* 0..1 */
    uint32_t maxModelNum;  /* 0..1000 */
    AI_VCA_FSA_BACK_FUNC pFuncCallBack;
    void* pUserData;
    uint32_t userDataLen;
    uint32_t reserved[19];
} AI_VCA_FSA_PLUGIN_PARAM;
VEZ_DEVICE_ASSERT(sizeof(AI_VCA_FSA_PLUGIN_PARAM) == 108, "AI_VCA_FSA_PLUGIN_PARAM is 108 bytes");

/* Library choice: per manager channel for type 20 (set-config 7), the first configuration
 * block of every picture for type 13. Library ids follow libNum to the end of the record. */
typedef struct {
    uint32_t mode; /* AI_VCA_FSA_MODE_FEATURE_ONLY, or compare */
    uint32_t reserved0;
    float targetRect[4]; /* type 13 only */
    uint8_t reserved1[240];
    uint32_t libNum;
    uint8_t libIds[88];
} AI_VCA_FSA_LIB_SELECT;
VEZ_STATIC_ASSERT(sizeof(AI_VCA_FSA_LIB_SELECT) == 356, "AI_VCA_FSA_LIB_SELECT is 356 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_FSA_LIB_SELECT, libNum) == 264, "library count at 264");

/* SendData of the compare module (copied whole). */
typedef struct {
    uint32_t reserved0[3];
    uint32_t libNum;
    uint32_t featLen; /* 1..10240 */
    uint32_t featId;
    uint32_t mgrChan;
    uint8_t libId[AI_VCA_FSA_ID_LEN];
    void* pFeat;
    AI_VCA_BUF_DATA* pPicData; /* 848 bytes are copied */
    void* pExtra;              /* carried to the callback unchanged */
    uint32_t extraLen;
    uint32_t reserved1[8];
} AI_VCA_FSA_SEND_PARAM;
VEZ_DEVICE_ASSERT(sizeof(AI_VCA_FSA_SEND_PARAM) == 108, "AI_VCA_FSA_SEND_PARAM is 108 bytes");

/* The compare module's callback record; its first words have the shape of
 * AI_VCA_MODULE_BACK_INFO. pUserData points at the request node, whose first word is the
 * manager channel. */
typedef struct AI_VCA_FSA_RESULT_INFO_S {
    uint32_t aiVcaType;
    uint32_t callBackType;
    uint32_t retValue;
    AI_VCA_FSA_COMPARE_RESULT* pResult;
    AI_VCA_BUF_DATA* pVcaBufData;
    uint32_t resultLen; /* 1168 */
    AI_VCA_FSA_SEND_PARAM* pSendParam;
    void* pUserData;
    uint32_t userDataLen;
    uint32_t reserved[11];
} AI_VCA_FSA_RESULT_INFO;
VEZ_DEVICE_ASSERT(sizeof(AI_VCA_FSA_RESULT_INFO) == 80, "AI_VCA_FSA_RESULT_INFO is 80 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_FSA_RESULT_INFO, pUserData) == offsetof(AI_VCA_MODULE_BACK_INFO, pUserData),
                  "the compare record's user data where the module record has it");

#ifdef __cplusplus
}
#endif

#endif
