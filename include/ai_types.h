/* Public records and enumerations of the analysis service: the host's argument records,
 * the input records, the frame record that reaches every plugin, the analysis types and
 * data types, and the error numbers. */
#ifndef AI_TYPES_H
#define AI_TYPES_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- error codes */

/* Every code is a module base or'ed with an AI_ERR_TYPE number. */
#define AI_ERR_MODULE_API 0x1000000u    /* public interface */
#define AI_ERR_MODULE_CTRL 0x2000000u   /* analysis-channel control */
#define AI_ERR_MODULE_OSD 0x4000000u    /* on-screen text */
#define AI_ERR_MODULE_DECODE 0x5000000u /* decode control */

typedef enum {
    AI_ERR_INVALID_PARAM = 0,
    AI_ERR_INPUT_DATA_FORMAT_ERROR = 1,
    AI_ERR_MEM_ALLOC_FAILED = 2,
    AI_ERR_SEM_CREATE_FAILED = 3,
    AI_ERR_THREAD_CREATE_FAILED = 4,
    AI_ERR_QUE_CHAN_FAILED = 5,
    AI_ERR_NOT_OPEN = 6,
    AI_ERR_QUEUE_INIT_FAILED = 7,
    AI_ERR_QUEUE_BUF_NOT_ENOUGH = 8,
    AI_ERR_QUEUE_OPERATE_FAILED = 9,
    AI_ERR_NOT_SUPPORT_CONFIG_TYPE = 10,
    AI_ERR_MODEL_OPEN_FAILED = 11,
    AI_ERR_MODEL_READ_FAILED = 12,
    AI_ERR_MODEL_LOAD_FAILED = 13,
    AI_ERR_VCA_PLUGIN_FUNC_ERROR = 14,
    AI_ERR_VCA_PLUGIN_NOT_SUPPORT_OR_OPEN = 15,
    AI_ERR_MEM_OVERFLOW = 16,
    AI_ERR_TYPE_ERROR = 17,
    AI_ERR_ELOG_TAG_SET_ERROR = 18,
    AI_ERR_VCA_NOT_SUPPORT_RES = 19,
    AI_ERR_VCA_PROC_PARAM = 20,
    AI_ERR_VCA_HOST_CMD_TIME_OUT = 21,
    AI_ERR_VCA_SYNC_DATA_LEN_ERROR = 22,
    AI_ERR_VCA_DMA_TRANS_ERROR = 23,
    AI_ERR_TYPE_MAX = 128
} AI_ERR_TYPE;

/* ---------------------------------------------------------------- enumerations */

/* Analysis types. Listed types are 1..128; 129 names every type of a library. 40 and 41
 * are decode-only pseudo types that the framework serves itself. */
typedef enum {
    AI_VCA_EXAMPLE_PIC = 1,
    AI_VCA_EXAMPLE_VIDEO = 2,
    AI_VCA_VIDEO_FD = 3,
    AI_VCA_ATM_IAS_VIDEO = 4,
    AI_VCA_ATM_AFD_VIDEO = 5,
    AI_VCA_HMS_VIDEO = 6,
    AI_VCA_HMS_PIC = 7,
    AI_VCA_LAYOUT_VIDEO = 8,
    AI_VCA_LAYOUT_PIC = 9,
    AI_VCA_DFR_PIC = 10,
    AI_VCA_FRC_MODEL = 11,
    AI_VCA_VEHICLE_PIC = 12,
    AI_VCA_PED_CLS_OFG_FSA_PIC = 13,
    AI_VCA_OP_HMS_VIDEO = 14,
    AI_VCA_OP_HMS_PIC = 15,
    AI_VCA_MOSAIC_VIDEO = 16,
    AI_VCA_IPS_VIDEO = 17,
    AI_VCA_PED_VIDEO = 18,
    AI_VCA_UIED_VIDEO = 19,
    AI_VCA_PED_OFG_FSA_VIDEO = 20,
    AI_VCA_ICS_VIDEO = 21,
    AI_VCA_IGC_VIDEO = 22,
    AI_VCA_HMSCMP_MODEL = 23,
    AI_VCA_MPR_VIDEO = 24,
    AI_VCA_VQD_VIDEO = 25,
    AI_VCA_IPS_FD_VIDEO = 26,
    AI_VCA_IPS_FD_PIC = 27,
    AI_VCA_IEDTS_VIDEO = 28,
    AI_VCA_PED_CLS_PIC = 29,
    AI_VCA_VEOP_VIDEO = 30,
    AI_VCA_VEOP_PIC = 31,
    AI_VCA_ESD_VIDEO = 32,
    AI_VCA_TID_VIDEO = 33,
    AI_VCA_IES_PIC = 34,
    AI_VCA_RPC_PIC = 35,
    AI_VCA_GIR_PIC = 36,
    AI_VCA_APE_VIDEO = 37,
    AI_VCA_SHA_VIDEO = 38,
    AI_VCA_GMR_PIC = 39,
    AI_VCA_DECODE_JPEG = 40,
    AI_VCA_DECODE_VIDEO = 41,
    AI_VCA_FCD_VIDEO = 42,
    AI_VCA_PED_CLS_VIDEO = 43,
    AI_VCA_CVD_PIC = 44,
    AI_VCA_SCA_VIDEO = 45,
    AI_VCA_SCA_PIC = 46,
    AI_VCA_CTF = 47,
    AI_VCA_HFD_VIDEO = 48,
    AI_VCA_SMGD_VIDEO = 49,
    AI_VCA_CARWIN_VIDEO = 50,
    AI_VCA_CARWIN_PIC = 51,
    AI_VCA_WBR_PIC = 52,
    AI_VCA_KWS = 53,
    AI_VCA_HMA_VIDEO = 54,
    AI_VCA_BSA_VIDEO = 55,
    AI_VCA_IPS_PIC = 56,
    AI_VCA_FACD_VIDEO = 57,
    AI_VCA_VIDEO_IPA = 58,
    AI_VCA_UPGRADE = 59,
    AI_VCA_SMD_VIDEO = 60,
    AI_VCA_SCD_VIDEO = 61,
    AI_VCA_PPT_PIC = 62,
    AI_VCA_MNR_PIC = 63,
    AI_VCA_CTX = 64,
    AI_VCA_DS = 65,
    AI_VCA_PIC_FRCNN = 66,
    AI_VCA_ALGO = 67,
    AI_VCA_DEMUX_VIDEO = 68,
    AI_VCA_WPT_VIDEO = 69,
    AI_VCA_SL = 70,
    AI_VCA_IDCARD_PIC = 71,
    AI_VCA_HTA = 72,
    AI_VCA_VGL_PIC = 73,
    AI_VCA_VQD_PIC = 74,
    AI_VCA_DFR_VIDEO = 75,
    AI_VCA_HGR_VIDEO = 76,
    AI_VCA_ITSE_VIDEO = 77,
    AI_VCA_RECODE = 78,
    AI_VCA_SMR_PIC = 79,
    AI_VCA_SLCLS_PIC = 80,
    AI_VCA_MPT_VIDEO = 81,
    AI_VCA_MPT_PIC = 82,
    AI_VCA_MAX_TYPE = 129
} AI_VCA_TYPE;

/* Highest listed analysis type and the number of per-type table entries. */
#define AI_VCA_TYPE_COUNT 128

/* Library types of the analysis plugins (1..64). */
typedef enum {
    AI_VCA_LIB_FACE_CAPTURE = 2,
    AI_VCA_LIB_FACE_RECOGNITION = 6,
    AI_VCA_LIB_VIDEO_CONTENT = 31,
    AI_VCA_LIB_OBJECT_DETECTION = 51
} AI_VCA_LIB_TYPE;

#define AI_VCA_LIB_COUNT 64

/* How an analysis type wants its data, and the data type of an input. */
typedef enum {
    AI_ANALYZE_DATA_HEADER = 0,
    AI_ANALYZE_DATA_END = 1,
    AI_ANALYZE_BIT_STREAM = 2,
    AI_ANALYZE_VIDEO_PIC = 3,
    AI_ANALYZE_AUDIO = 4,
    AI_ANALYZE_FACE_MODULE = 5,
    AI_ANALYZE_HUMAN_MODULE = 6,
    AI_ANALYZE_VEHICLE_MODULE = 7,
    AI_ANALYZE_LINE_MEM_DATA = 8,
    AI_ANALYZE_CTF = 9,
    AI_ANALYZE_PRIVATE_DATA = 10,
    AI_ANALYZE_STREAM_PRIVATE_DATA = 11, /* also: data type not known yet */
    AI_ANALYZE_DATA_BUTT = 12
} AI_ANALYZE_DATA_TYPE;

typedef enum {
    AI_VCA_JPEG_DATA = 0,
    AI_VCA_BIT_STREAM_DATA = 1,
    AI_VCA_VIDEO_STREAM_RAW = 2,
    AI_VCA_YUV_PLANAR_420 = 3,
    AI_VCA_YUV_PLANAR_422 = 4,
    AI_VCA_YUV_SEMIPLANAR_UV_420 = 5,
    AI_VCA_YUV_SEMIPLANAR_VU_420 = 6,
    AI_VCA_YUV_SEMIPLANAR_UV_422 = 7,
    AI_VCA_YUV_SEMIPLANAR_VU_422 = 8,
    AI_VCA_RGB_PLANAR_555 = 9,
    AI_VCA_BGR_PLANAR_555 = 10,
    AI_VCA_RGB_PLANAR_888 = 11,
    AI_VCA_BGR_PLANAR_888 = 12,
    AI_VCA_RGB_SEMIPLANAR_555 = 13,
    AI_VCA_BGR_SEMIPLANAR_555 = 14,
    AI_VCA_RGB_SEMIPLANAR_888 = 15,
    AI_VCA_BGR_SEMIPLANAR_888 = 16,
    AI_VCA_ARGB_1555 = 17,
    AI_VCA_ARGB_8888 = 18,
    AI_VCA_FACE_MODULE_DATA = 19,
    AI_VCA_HUMAN_MODULE_DATA = 20,
    AI_VCA_VEHILCE_MODULE_DATA = 21,
    AI_VCA_RESULT_DATA = 22,
    AI_VCA_CTF_DATA = 23,
    AI_VCA_LINE_MEM_DATA = 24,
    AI_VCA_YUV_MB_420 = 25,
    AI_VCA_AUDIO_PCM_DATA = 26,
    AI_VCA_YUV_420_W8 = 27,
    AI_VCA_PRIVATE_DATA = 28,
    AI_VCA_RGB_BAYER8_BGGR = 29,
    AI_VCA_RGB_BAYER8_GBRG = 30,
    AI_VCA_STREAM_PRIVATE_DATA = 31,
    AI_VCA_DATA_FORMAT_BUTT = 32
} AI_VCA_DATA_FORMAT;

typedef enum {
    AI_GET_CONFIG_VERSION = 1,
    AI_GET_LIBRARY_SUPPORT_VCA_TYPE = 2,
    AI_GET_CONFIG_VCA_PROC_TYPE_INFO = 3,
    AI_GET_CONFIG_VCA_PROC_PARAM = 4,
    AI_GET_CONFIG_VCA_ORDER_EXECUTE = 5,
    AI_GET_CONFIG_VCA_ALGORITHM_PARM = 6,
    AI_GET_CONFIG_DEBUG_LEVEL = 8,
    AI_GET_CONFIG_WAIT_BUF_FLAG = 9,
    AI_GET_CONFIG_VCA_SUB_PARAM = 10,
    AI_GET_CONFIG_VCA_PIC_INFO = 11,
    AI_GET_CONFIG_CHIP_STATUS_INFO = 12,
    AI_GET_CONFIG_DEBUG_STATUS_INFO = 13,
    AI_GET_CONFIG_MEM_STATUS_INFO = 14,
    AI_GET_CONFIG_FUNC_STATUS_INFO = 15,
    AI_GET_CONFIG_TASK_STATUS_INFO = 16,
    AI_GET_CONFIG_VCA_STATUS_INFO = 17,
    AI_GET_CONFIG_DEV_INFO_LIST = 18,
    AI_GET_CONFIG_LIBRARY_INFO = 19,
    AI_GET_CONFIG_SERIALIZ_RESULT_DATA = 20,
    AI_GET_CONFIG_DESERIALIZ_RESULT_DATA = 21,
    AI_GET_CONFIG_SERIALIZ_SET_CONFIG_DATA = 22,
    AI_GET_CONFIG_DESERIALIZ_SET_CONFIG_DATA = 23,
    AI_GET_CONFIG_SERIALIZ_GET_CONFIG_DATA = 24,
    AI_GET_CONFIG_DESERIALIZ_GET_CONFIG_DATA = 25,
    AI_GET_CONFIG_DESERIALIZ_GET_RESULT_LEN = 26,
    AI_GET_CONFIG_MODELING_VERSION = 27,
    AI_GET_CONFIG_GET_DEV_INFO = 29,
    AI_GET_CONFIG_DEBUG_FILE_BUF = 30,
    AI_GET_CONFIG_PHY_MEM_INFO = 31,
    AI_GET_CONFIG_INVALID = 32
} AI_GET_CONFIG_TYPE;

/* Set-configuration numbers (no enumeration of their own). */
#define AI_SET_CONFIG_VCA_ALGORITHM_PARM 6
#define AI_SET_CONFIG_VCA_SUB_PARAM 7
#define AI_SET_CONFIG_STATUS_SAVE 10
#define AI_SET_CONFIG_SCHEDULER 11
#define AI_SET_CONFIG_RESET_VCA_BUF 12
#define AI_SET_CONFIG_WAIT_BUF_TIME 13
#define AI_SET_CONFIG_LIB_PARAM 14
#define AI_SET_CONFIG_RELEASE_SENDATA_FUNC 17

typedef enum {
    AI_CALLBACK_RESULT = 1, /* an analysis result of one input */
    AI_CALLBACK_STATUS = 2  /* a status report */
} AI_CALLBACK_TYPE;

typedef enum {
    AI_BUFFER_PRIORITY0 = 0,
    AI_BUFFER_PRIORITY1 = 1,
    AI_BUFFER_PRIORITY2 = 2,
    AI_BUFFER_PRIORITY3 = 3,
    AI_BUFFER_PRIORITY_MAX = 4
} AI_BUFFER_PRIORITY;

/* ---------------------------------------------------------------- host records */

/* One per-type configuration buffer. */
typedef struct {
    void* pConfigParam;
    uint32_t configParamLen;
    uint32_t bufIdx; /* parameter slot; set by the framework in its own copies */
    uint32_t reserved[8];
} AI_VCA_CONFIG_PARAM;
VEZ_DEVICE_ASSERT(sizeof(AI_VCA_CONFIG_PARAM) == 44, "AI_VCA_CONFIG_PARAM is 44 bytes");

/* Argument of AI_init. The service reads only these two words; a host may pass a longer record. */
typedef struct {
    uint32_t reserved0[10];
    uint32_t bPcie;
    uint32_t cpuId;
} AI_INIT_PARAM;
VEZ_STATIC_ASSERT(offsetof(AI_INIT_PARAM, bPcie) == 40, "AI_INIT_PARAM bPcie at 40");
VEZ_STATIC_ASSERT(offsetof(AI_INIT_PARAM, cpuId) == 44, "AI_INIT_PARAM cpuId at 44");

/* Argument of AI_loadModule and AI_unLoadModule, passed on to the plugin. */
typedef struct {
    uint32_t aiVcaLibType; /* 1..64 */
    uint32_t aiVcaType;    /* 1..128, or 129 for every type of the library */
    uint8_t modelInfo[128];
    void* pVcaModelParam;
    uint32_t vcaModelParamLen;
    uint32_t reserved[10];
} AI_MODEL_PARAM;
VEZ_DEVICE_ASSERT(sizeof(AI_MODEL_PARAM) == 184, "AI_MODEL_PARAM is 184 bytes");

/* A configuration record of the public interface, also what the link hands to the host. */
typedef struct {
    uint32_t aiDevId;
    uint32_t aiModuleId;
    uint32_t connectType;
    uint32_t configType;
    uint32_t aiVcaType;
    void* pBuf;
    uint32_t bufSize;
    uint32_t reserved[8];
} AI_CONNECT_CONFIG_PARAM_INFO;
VEZ_DEVICE_ASSERT(sizeof(AI_CONNECT_CONFIG_PARAM_INFO) == 60, "AI_CONNECT_CONFIG_PARAM_INFO is 60 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_CONNECT_CONFIG_PARAM_INFO, configType) == 12, "configType at 12");
VEZ_DEVICE_ASSERT(offsetof(AI_CONNECT_CONFIG_PARAM_INFO, pBuf) == 20, "pBuf at 20");
VEZ_DEVICE_ASSERT(offsetof(AI_CONNECT_CONFIG_PARAM_INFO, bufSize) == 24, "bufSize at 24");
VEZ_DEVICE_ASSERT(offsetof(AI_MODEL_PARAM, pVcaModelParam) == 136, "AI_MODEL_PARAM pVcaModelParam at 136");

/* Argument of AI_createHandle. */
typedef struct {
    uint32_t aiVcaTypeNum; /* 1..128 */
    uint32_t aiVcaType[AI_VCA_TYPE_COUNT];
    AI_VCA_CONFIG_PARAM aiVcaParam[AI_VCA_TYPE_COUNT];
    uint32_t decBufSize; /* 0: decode control's default */
    uint32_t bNeedPriorityBuf;
    uint32_t bUserReleaseFrame;
    uint32_t reserved[4];
    uint32_t decodeOpenWord[2]; /* copied into the last two words of the decoder's open record */
} AI_CREATE_PARAM;
VEZ_DEVICE_ASSERT(offsetof(AI_CREATE_PARAM, aiVcaParam) == 516, "AI_CREATE_PARAM aiVcaParam at 516");
VEZ_DEVICE_ASSERT(offsetof(AI_CREATE_PARAM, decBufSize) == 6148, "AI_CREATE_PARAM decBufSize at 6148");
VEZ_DEVICE_ASSERT(offsetof(AI_CREATE_PARAM, bUserReleaseFrame) == 6156, "AI_CREATE_PARAM bUserReleaseFrame at 6156");
VEZ_DEVICE_ASSERT(offsetof(AI_CREATE_PARAM, decodeOpenWord) == 6176, "AI_CREATE_PARAM decoder words at 6176");

/* The parameter record that travels with one input (812 bytes). */
#define AI_INPUT_PARAM_MAX_TYPES 4
typedef struct {
    uint32_t magicNum; /* 0x12345678 for a JPEG picture */
    uint32_t aiVcaTypeNum;
    uint32_t aiVcaType[AI_INPUT_PARAM_MAX_TYPES];
    AI_VCA_CONFIG_PARAM aiVcaParam[AI_INPUT_PARAM_MAX_TYPES];
    uint32_t bOrderExecute;
    uint32_t privDataLen;
    uint8_t privData[512];
    uint32_t dataLen;
    uint32_t priority; /* AI_BUFFER_PRIORITY */
    uint32_t bSoftDec;
    uint32_t procParamType;
    uint32_t reserved[19];
} AI_INPUT_DATA_PARAM;
VEZ_DEVICE_ASSERT(sizeof(AI_INPUT_DATA_PARAM) == 812, "AI_INPUT_DATA_PARAM is 812 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_INPUT_DATA_PARAM, aiVcaParam) == 24, "AI_INPUT_DATA_PARAM aiVcaParam at 24");
VEZ_DEVICE_ASSERT(offsetof(AI_INPUT_DATA_PARAM, privData) == 208, "AI_INPUT_DATA_PARAM privData at 208");
VEZ_DEVICE_ASSERT(offsetof(AI_INPUT_DATA_PARAM, procParamType) == 732, "AI_INPUT_DATA_PARAM procParamType at 732");

typedef struct {
    uint32_t dataFormat; /* AI_VCA_DATA_FORMAT */
    void* pDataPhy[4];
    void* pDataVir[4];
    uint32_t dataLen;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    uint32_t frameNum;
    uint32_t timeStamp;
    uint32_t frameType;
    DSP_VCA_DATE_TIME dateTime;
    uint32_t dataType; /* AI_ANALYZE_DATA_TYPE */
    DSP_VCA_RECT_U videoRect;
    uint32_t totalDataLen;
    uint32_t ddrId;
    uint32_t reserved[1];
} AI_INPUT_DATA_PACKET;
VEZ_DEVICE_ASSERT(sizeof(AI_INPUT_DATA_PACKET) == 112, "AI_INPUT_DATA_PACKET is 112 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_INPUT_DATA_PACKET, dateTime) == 64, "AI_INPUT_DATA_PACKET dateTime at 64");
VEZ_DEVICE_ASSERT(offsetof(AI_INPUT_DATA_PACKET, ddrId) == 104, "AI_INPUT_DATA_PACKET ddrId at 104");

/* The input packet without its plane addresses, as it travels to a host process or a plugin
 * copy (pointer-free, so the same 64 bytes on every side). */
typedef struct {
    uint32_t dataFormat;
    uint32_t dataLen;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    uint32_t frameNum;
    uint32_t timeStamp;
    uint32_t frameType;
    DSP_VCA_DATE_TIME dateTime;
    uint32_t dataType;
    uint32_t reserved[3];
} AI_TRANS_DATA_PACKET;
VEZ_STATIC_ASSERT(sizeof(AI_TRANS_DATA_PACKET) == 64, "AI_TRANS_DATA_PACKET is 64 bytes");

typedef struct {
    uint32_t audioFrameNum;
    uint32_t audioLen[5];
    void* pAudioDataPhy[5];
    void* pAudioDataVir[5];
    uint32_t sampleRate;
    uint32_t reserved[13];
} AI_INPUT_AUDIO_DATA_PACKET;
VEZ_DEVICE_ASSERT(sizeof(AI_INPUT_AUDIO_DATA_PACKET) == 120, "AI_INPUT_AUDIO_DATA_PACKET is 120 bytes");

typedef struct {
    uint32_t dataType; /* AI_ANALYZE_DATA_TYPE */
    AI_INPUT_DATA_PACKET* pDataPacket;
    AI_INPUT_DATA_PARAM* pParam;
    void* pMediaHeadInfo;
    AI_INPUT_AUDIO_DATA_PACKET* pAudioPacket;
    uint32_t reserved[3];
} AI_INPUT_DATA_INFO;
VEZ_DEVICE_ASSERT(sizeof(AI_INPUT_DATA_INFO) == 32, "AI_INPUT_DATA_INFO is 32 bytes");

/* ---------------------------------------------------------------- frame record */

/* The frame record that analysis-channel control and every plugin's SendData receive. */
typedef struct {
    uint32_t reserved0;
    void* pDataVir[3]; /* Y, U, V planes */
    void* pDataPhy[3];
    uint32_t reserved1[8]; /* words 4 and 5 (bytes 44, 48) carry face-library data addresses */
    uint32_t bAudio;
    uint32_t audioLen[5];
    void* pAudioData[5];
    uint32_t timeStamp; /* milliseconds */
    uint32_t reserved2;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    DSP_VCA_RECT_U videoRect;
    uint32_t reserved3;
    uint32_t dataLen;     /* direct picture input only */
    uint32_t bVideoRange; /* 1: video-range levels (luma 16..235), 0: full range; dsp_vca_frame_layout.h */
    uint32_t pixelFormat; /* code of the picture's layout: dsp_vca_frame_layout.h */
    uint32_t frameLayout; /* DSP_VCA_LAYOUT the framework wrote, 0 when the code alone tells it */
    DSP_VCA_DATE_TIME dateTime;
    uint32_t frameNum;
    uint32_t reserved6[68];
    uint32_t platWord0;
    uint32_t platWord1;
    uint16_t bStreamStart;
    uint16_t bStreamEnd;
    uint32_t reserved7;
    uint32_t ddrId;
    uint32_t reserved8;
    int32_t decFrameIdx; /* -1 in the end notice */
    uint32_t reserved9[3];
} DSP_VCA_PROC_BUF;
VEZ_DEVICE_ASSERT(sizeof(DSP_VCA_PROC_BUF) == 492, "DSP_VCA_PROC_BUF is 492 bytes");
VEZ_DEVICE_ASSERT(offsetof(DSP_VCA_PROC_BUF, pDataPhy) == 16, "DSP_VCA_PROC_BUF pDataPhy at 16");
VEZ_DEVICE_ASSERT(offsetof(DSP_VCA_PROC_BUF, bAudio) == 60, "DSP_VCA_PROC_BUF bAudio at 60");
VEZ_DEVICE_ASSERT(offsetof(DSP_VCA_PROC_BUF, timeStamp) == 104, "DSP_VCA_PROC_BUF timeStamp at 104");
VEZ_DEVICE_ASSERT(offsetof(DSP_VCA_PROC_BUF, width) == 112, "DSP_VCA_PROC_BUF width at 112");
VEZ_DEVICE_ASSERT(offsetof(DSP_VCA_PROC_BUF, videoRect) == 124, "DSP_VCA_PROC_BUF videoRect at 124");
VEZ_DEVICE_ASSERT(offsetof(DSP_VCA_PROC_BUF, dataLen) == 144, "DSP_VCA_PROC_BUF dataLen at 144");
VEZ_DEVICE_ASSERT(offsetof(DSP_VCA_PROC_BUF, pixelFormat) == 152, "DSP_VCA_PROC_BUF pixelFormat at 152");
VEZ_DEVICE_ASSERT(offsetof(DSP_VCA_PROC_BUF, bVideoRange) == 148, "DSP_VCA_PROC_BUF bVideoRange at 148");
VEZ_DEVICE_ASSERT(offsetof(DSP_VCA_PROC_BUF, frameLayout) == 156, "DSP_VCA_PROC_BUF frameLayout at 156");
VEZ_DEVICE_ASSERT(offsetof(DSP_VCA_PROC_BUF, dateTime) == 160, "DSP_VCA_PROC_BUF dateTime at 160");
VEZ_DEVICE_ASSERT(offsetof(DSP_VCA_PROC_BUF, frameNum) == 176, "DSP_VCA_PROC_BUF frameNum at 176");
VEZ_DEVICE_ASSERT(offsetof(DSP_VCA_PROC_BUF, platWord0) == 452, "DSP_VCA_PROC_BUF platWord0 at 452");
VEZ_DEVICE_ASSERT(offsetof(DSP_VCA_PROC_BUF, bStreamStart) == 460, "DSP_VCA_PROC_BUF bStreamStart at 460");
VEZ_DEVICE_ASSERT(offsetof(DSP_VCA_PROC_BUF, ddrId) == 468, "DSP_VCA_PROC_BUF ddrId at 468");
VEZ_DEVICE_ASSERT(offsetof(DSP_VCA_PROC_BUF, decFrameIdx) == 476, "DSP_VCA_PROC_BUF decFrameIdx at 476");

#ifdef __cplusplus
}
#endif

#endif
