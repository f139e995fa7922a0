/* The connect plugin's TCP protocol: the 64-byte message header and 16-byte reply (their
 * numeric fields big-endian), the command numbers, and the body records (little-endian, as
 * they lie in memory). */
#ifndef AI_NET_TRANS_H
#define AI_NET_TRANS_H

#include <stddef.h>
#include <stdint.h>

#include "ai_types.h"
#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AI_TRANS_NET_MAGIC 0x11223344u
#define AI_TRANS_NET_VERSION 1u
#define AI_TRANS_RESULT_START_CODE 0x12345678u
#define AI_TRANS_RET_OK 1
#define AI_TRANS_RET_FAIL 2
#define AI_TRANS_RET_WAIT_FAILED 0

/* Plugin channels: input channels and result connections 0..19. */
#define AI_NET_CHAN_MAX 20
/* Data area of a host command. */
#define AI_NET_CMD_DATA_MAX 1048576u
/* Largest data-message body: 16 MiB of payload and both records. */
#define AI_NET_DATA_BODY_MAX 16843584u
/* Largest package chunk. */
#define AI_NET_MODEL_CHUNK_MAX 16777216u

typedef enum {
    AI_TRANS_NET_CMD_NON = 0x700000,
    AI_TRANS_NET_CMD_INIT_PARAM = 0x700001,
    AI_TRANS_NET_CMD_GET_STATUS = 0x700002,
    AI_TRANS_NET_CMD_ANALYZE_DATA = 0x700005,
    AI_TRANS_NET_CMD_ANALYZE_RESULT = 0x70000a,
    AI_TRANS_NET_CMD_START_SEND_THREAD = 0x70000d,
    AI_TRANS_NET_CMD_START_RECV_THREAD = 0x70000e,
    AI_TRANS_NET_CMD_START_STATUS_THREAD = 0x70000f,
    AI_TRANS_NET_CMD_START_CMD_THREAD = 0x700010,
    AI_TRANS_NET_CMD_SEND_CMD = 0x700011,
    AI_TRANS_NET_CMD_GET_CHIP_STATUS = 0x700015,
    AI_TRANS_NET_CMD_GET_DEBUG_STATUS_INFO = 0x700016,
    AI_TRANS_NET_CMD_GET_MEM_STATUS_INFO = 0x700017,
    AI_TRANS_NET_CMD_GET_FUNC_STATUS_INFO = 0x700018,
    AI_TRANS_NET_CMD_GET_TASK_STATUS_INFO = 0x700019,
    AI_TRANS_NET_CMD_GET_VCA_STATUS_INFO = 0x70001a,
    AI_TRANS_NET_CMD_GET_DEV_SEND_INFO = 0x70001b,
    AI_TRANS_NET_CMD_LOAD_MODEL_INFO = 0x70001c,
    AI_TRANS_NET_CMD_LOAD_MODEL_DATA = 0x70001d,
    AI_TRANS_NET_CMD_UPGRADE = 0x900000,
    AI_TRANS_NET_CMD_MAX = 0xa00005
} AI_TRANS_NET_CMD_TYPE;

typedef struct {
    uint32_t magicNum;    /* big-endian on the wire */
    uint32_t version;     /* big-endian */
    uint32_t netCmd;      /* big-endian */
    uint32_t totalLength; /* big-endian: header included */
    uint32_t chan;        /* big-endian */
    uint32_t reserved[11];
} AI_TRANS_NET_HEAD;
VEZ_STATIC_ASSERT(sizeof(AI_TRANS_NET_HEAD) == 64, "AI_TRANS_NET_HEAD is 64 bytes");

typedef struct {
    uint32_t dataLength; /* big-endian: 16 plus what follows */
    int32_t retVal;      /* big-endian */
    uint32_t reserved[2];
} AI_TRANS_NET_RETURN;
VEZ_STATIC_ASSERT(sizeof(AI_TRANS_NET_RETURN) == 16, "AI_TRANS_NET_RETURN is 16 bytes");

#define AI_TRANS_MEDIA_INFO_SIZE 40
typedef struct {
    uint32_t startCode;
    uint32_t dataLen;     /* results: payload rounded up to 8; input: 0 means no payload */
    uint32_t realDatalen; /* results: exact payload length */
    AI_TRANS_DATA_PACKET dataPacket;
    uint8_t mediaInfo[AI_TRANS_MEDIA_INFO_SIZE];
    uint32_t bHaveDataParam;
    uint32_t chan;
    uint32_t aiVcaType;
    uint32_t retValue;
    uint32_t transTimes;
    uint32_t crcValue;
    uint32_t dataType;
    uint32_t reserved[24];
} AI_TRANS_DATA_INFO;
VEZ_STATIC_ASSERT(sizeof(AI_TRANS_DATA_INFO) == 240, "AI_TRANS_DATA_INFO is 240 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_TRANS_DATA_INFO, bHaveDataParam) == 116, "bHaveDataParam at 116");
VEZ_STATIC_ASSERT(offsetof(AI_TRANS_DATA_INFO, dataType) == 140, "dataType at 140");

#define AI_TRANS_CONFIG_PARAM_MAX 65536u
typedef struct {
    uint8_t configParam[AI_TRANS_CONFIG_PARAM_MAX];
    uint32_t configParamLen;
    uint32_t bufIdx;
    uint32_t reserved[6];
} AI_TRANS_VCA_CONFIG_PARAM;
VEZ_STATIC_ASSERT(sizeof(AI_TRANS_VCA_CONFIG_PARAM) == 65568, "AI_TRANS_VCA_CONFIG_PARAM is 65,568 bytes");

#define AI_TRANS_PRIV_DATA_MAX 512u
typedef struct {
    uint32_t aiVcaTypeNum;
    uint32_t aiVcaType;
    AI_TRANS_VCA_CONFIG_PARAM aiVcaParam;
    uint32_t bOrderExecute;
    uint32_t privDataLen;
    uint8_t privData[AI_TRANS_PRIV_DATA_MAX];
    uint32_t priority;
    uint32_t procParamType;
    uint32_t reserved[6];
} AI_TRANS_DATA_PARAM;
VEZ_STATIC_ASSERT(sizeof(AI_TRANS_DATA_PARAM) == 66128, "AI_TRANS_DATA_PARAM is 66,128 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_TRANS_DATA_PARAM, bOrderExecute) == 65576, "bOrderExecute at 65,576");
VEZ_STATIC_ASSERT(offsetof(AI_TRANS_DATA_PARAM, priority) == 66096, "priority at 66,096");

#define AI_TRANS_MODEL_PATH_LEN 128
typedef struct {
    uint32_t aiVcaLibType;
    uint32_t aiVcaType;
    char modelPath[AI_TRANS_MODEL_PATH_LEN];
    uint8_t modelParam[65536];
    uint32_t modelParamSize;
    uint32_t memType;
    uint32_t maxMemSize;
    uint32_t videoChanNum;
    uint32_t picChanNum;
    uint32_t modelMemSize;
    uint32_t reserved[8];
} AI_TRANS_MODEL_PARAM;
VEZ_STATIC_ASSERT(sizeof(AI_TRANS_MODEL_PARAM) == 65728, "AI_TRANS_MODEL_PARAM is 65,728 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_TRANS_MODEL_PARAM, modelMemSize) == 65692, "modelMemSize at 65,692");

typedef struct {
    uint32_t magic;
    uint32_t version;
    uint32_t cmdChan;
    uint32_t cmdIdx;
    uint32_t param;
    uint32_t bCmdOk;
    uint32_t cmdRet;
    uint32_t bNewCmd;
    uint32_t cmdLen;
    uint32_t cmdRetLen;
    uint32_t reserved[6];
} AI_TRANS_NET_CMD_SHARE_BUF;
VEZ_STATIC_ASSERT(sizeof(AI_TRANS_NET_CMD_SHARE_BUF) == 64, "AI_TRANS_NET_CMD_SHARE_BUF is 64 bytes");

typedef struct {
    uint32_t bUsed[AI_NET_CHAN_MAX];
    uint32_t reserved[8];
} AI_TRANS_NET_DEV_SEND_INFO;
VEZ_STATIC_ASSERT(sizeof(AI_TRANS_NET_DEV_SEND_INFO) == 112, "AI_TRANS_NET_DEV_SEND_INFO is 112 bytes");

/* ---------------------------------------------------------------- input frames */

/* The input records one data message becomes; the planes, configuration bytes and media head
 * point into the message body. */
typedef struct {
    uint32_t chan;
    AI_INPUT_DATA_PACKET packet;
    AI_INPUT_DATA_PARAM param;
    AI_INPUT_DATA_INFO info;
} AI_NET_INPUT_FRAME;

/* Why a data message is dropped. */
typedef enum {
    AI_NET_FRAME_OK = 0,
    AI_NET_FRAME_SHORT_RECORD,   /* body shorter than the records it announces */
    AI_NET_FRAME_SHORT_PAYLOAD,  /* body shorter than records + dataLen */
    AI_NET_FRAME_BAD_CHAN,       /* chan above 19 */
    AI_NET_FRAME_BAD_PRIV_LEN,   /* privDataLen above 512 */
    AI_NET_FRAME_BAD_CONFIG_LEN, /* configParamLen above 65,536 */
    AI_NET_FRAME_BAD_PACKET_LEN, /* the packet's dataLen above the payload */
    AI_NET_FRAME_BAD_PLANES      /* YUV planes larger than the payload */
} AI_NET_FRAME_RESULT;

/* Decodes the body of one data message into input records; AI_NET_FRAME_OK or why the frame
 * is dropped (frame is then left cleared). */
int32_t ai_net_transToDataInput(uint8_t* body, uint32_t bodyLen, AI_NET_INPUT_FRAME* frame);
/* A short text for a result of ai_net_transToDataInput. */
const char* ai_net_frameResultText(int32_t result);

#ifdef __cplusplus
}
#endif

#endif
