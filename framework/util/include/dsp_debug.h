/* Debug status service of the dsputil library: the task table, the function run-count table,
 * the status records the remote host reads, and the status file. */
#ifndef DSP_DEBUG_H
#define DSP_DEBUG_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Function run-count table. Entry 0 is never used: ids run from 1 to 1,023. */
#define DSP_VCA_MAX_FUNCS 1024
#define DSP_VCA_FUNC_COUNT_SLOTS 64
#define DSP_VCA_FUNC_NAME_LEN 32

typedef struct {
    uint32_t fileLine;
    uint32_t runCount;
    uint32_t reserved[6];
} DSP_VCA_FUNC_COUNT;
VEZ_STATIC_ASSERT(sizeof(DSP_VCA_FUNC_COUNT) == 32, "DSP_VCA_FUNC_COUNT is 32 bytes");

typedef struct {
    uint32_t funcChan;
    char funName[DSP_VCA_FUNC_NAME_LEN]; /* not terminated when 32 characters long */
    DSP_VCA_FUNC_COUNT dspFuncCount[DSP_VCA_FUNC_COUNT_SLOTS];
    uint32_t reserved[2];
} DSP_VCA_FUNC_STATUS_INFO;
VEZ_STATIC_ASSERT(sizeof(DSP_VCA_FUNC_STATUS_INFO) == 2092, "DSP_VCA_FUNC_STATUS_INFO is 2,092 bytes");
VEZ_STATIC_ASSERT(offsetof(DSP_VCA_FUNC_STATUS_INFO, dspFuncCount) == 36, "slots follow the name");

typedef struct {
    uint32_t funcCnt; /* index of the next free entry */
    uint32_t reserved[3];
    DSP_VCA_FUNC_STATUS_INFO funcStatusInfo[DSP_VCA_MAX_FUNCS];
} DSP_VCA_FUNC_RUN_STATUS;
VEZ_STATIC_ASSERT(sizeof(DSP_VCA_FUNC_RUN_STATUS) == 2142224, "DSP_VCA_FUNC_RUN_STATUS is 2,142,224 bytes");
VEZ_STATIC_ASSERT(offsetof(DSP_VCA_FUNC_RUN_STATUS, funcStatusInfo) == 16, "entries from byte 16");

/* Memory status (named by the interface, never filled by this service). */
typedef enum { DSP_VCA_MEM_ALLOC_VIR = 512, DSP_VCA_MEM_ALLOC_PHY = 513 } DSP_VCA_MEM_TYPE;

typedef struct {
    uint64_t pStartAddr;
    uint64_t memSize;
    uint32_t vcaMemType; /* DSP_VCA_MEM_TYPE */
    char memName[16];
    char ddrBlockName[16];
    uint32_t reserved[16];
} DSP_VCA_MEM_STATUS;
VEZ_STATIC_ASSERT(sizeof(DSP_VCA_MEM_STATUS) == 120, "DSP_VCA_MEM_STATUS is 120 bytes");

#define DSP_VCA_MAX_MEM_STATUS 1024
typedef struct {
    uint64_t mallocSizeUsed;
    uint64_t allocPhySizeUsed;
    uint32_t memInfoCnt;
    uint32_t padding;
    DSP_VCA_MEM_STATUS memInfo[DSP_VCA_MAX_MEM_STATUS];
} DSP_VCA_MEM_STATUS_INFO;
VEZ_STATIC_ASSERT(sizeof(DSP_VCA_MEM_STATUS_INFO) == 122904, "DSP_VCA_MEM_STATUS_INFO is 122,904 bytes");
VEZ_STATIC_ASSERT(offsetof(DSP_VCA_MEM_STATUS_INFO, memInfo) == 24, "memInfo from byte 24");

/* Analysis-channel and stream status (filled by the host). */
typedef struct {
    uint32_t vcaType;
    uint32_t realChan;
    uint32_t sendToVcaCnt;
    uint32_t callBackCnt;
    uint32_t vcaErrorCnt;
    uint32_t fps;
    uint32_t proTime;
    uint32_t reserved[25];
} DSP_VCA_STATUS;
VEZ_STATIC_ASSERT(sizeof(DSP_VCA_STATUS) == 128, "DSP_VCA_STATUS is 128 bytes");

typedef struct {
    uint32_t streamType;
    uint32_t videoType;
    uint32_t audioType;
    uint32_t demuxBufUsage;
    uint32_t demuxRecData;
    uint32_t demuxInvData;
    uint32_t lostPacketNum;
    uint32_t orgBufDropCnt;
    uint32_t decBufUsage;
    uint32_t revInvdData;
    uint32_t vFrmCnt;
    uint32_t privtCnt;
    uint32_t audioFrmCnt;
    uint32_t reserved[19];
} DSP_VCA_STREAM_DEMUX_STATUS;
VEZ_STATIC_ASSERT(sizeof(DSP_VCA_STREAM_DEMUX_STATUS) == 128, "DSP_VCA_STREAM_DEMUX_STATUS is 128 bytes");

typedef struct {
    uint32_t videoType;
    uint32_t audioType;
    uint32_t decRecvData;
    uint32_t decInvData;
    uint32_t vLeftStreamBytes;
    uint32_t vLeftStreamFrames;
    uint32_t vLeftPics;
    uint32_t vRecvStreamFrames;
    uint32_t vDecodeStreamFrames;
    uint32_t vDecErrCnt;
    /* Frames the decoder passed over by design, decoding for the lower frame rate an analysis
     * asked for: neither decoded nor dropped. Once the stream's end has come back,
     * vRecvStreamFrames = vDecodeStreamFrames + vDecErrCnt + vPassedOverFrames. */
    uint32_t vPassedOverFrames;
    uint32_t reserved[21];
} DSP_VCA_STREAM_DECODE_STATUS;
VEZ_STATIC_ASSERT(sizeof(DSP_VCA_STREAM_DECODE_STATUS) == 128, "DSP_VCA_STREAM_DECODE_STATUS is 128 bytes");
VEZ_STATIC_ASSERT(offsetof(DSP_VCA_STREAM_DECODE_STATUS, vDecErrCnt) == 36, "vDecErrCnt at byte 36");
VEZ_STATIC_ASSERT(offsetof(DSP_VCA_STREAM_DECODE_STATUS, vPassedOverFrames) == 40,
                  "vPassedOverFrames takes the first reserved word, at byte 40");

typedef struct {
    DSP_VCA_STREAM_DEMUX_STATUS demuxStatus;
    DSP_VCA_STREAM_DECODE_STATUS decodeStatus;
    uint32_t reserved[8];
} DSP_VCA_STREAM_STATUS;
VEZ_STATIC_ASSERT(sizeof(DSP_VCA_STREAM_STATUS) == 288, "DSP_VCA_STREAM_STATUS is 288 bytes");

#define DSP_VCA_STATUS_CHANS 32
typedef struct {
    uint32_t vcaChanNum;
    DSP_VCA_STATUS vcaStatus[DSP_VCA_STATUS_CHANS];
    DSP_VCA_STREAM_STATUS streamStatus[DSP_VCA_STATUS_CHANS];
    uint32_t reserved[15];
} DSP_VCA_STATUS_INFO;
VEZ_STATIC_ASSERT(sizeof(DSP_VCA_STATUS_INFO) == 13376, "DSP_VCA_STATUS_INFO is 13,376 bytes");
VEZ_STATIC_ASSERT(offsetof(DSP_VCA_STATUS_INFO, vcaStatus) == 4, "vcaStatus from byte 4");
VEZ_STATIC_ASSERT(offsetof(DSP_VCA_STATUS_INFO, streamStatus) == 4100, "streamStatus from byte 4,100");

/* Chip status and device information (the connect plugin writes three words of the first). */
typedef struct {
    uint32_t bootInfo;
    uint32_t bOnline;
    uint32_t devTemp;
    uint32_t moduleTemp;
    uint32_t totalMemSize;
    uint32_t reserved0;
    uint32_t osMemSize;
    uint32_t gpuMemSize;
    uint32_t bVcaInitSuccess;
    uint32_t bAlgResReady;
    uint32_t bAlgResOk;
    uint32_t bNeedReset;
    char ubootVersion[128];
    uint32_t heartBeat;
    uint32_t emmcSize;
    uint32_t flashSize;
    uint32_t netSpeed;
    uint32_t vcaChipType;
    uint32_t syncInfo;
    uint32_t bResetRecvThread;
    uint8_t pcieVersion[4];
    uint32_t reserved[12];
} AI_TRANS_CHIP_STATUS_INFO;
VEZ_STATIC_ASSERT(sizeof(AI_TRANS_CHIP_STATUS_INFO) == 256, "AI_TRANS_CHIP_STATUS_INFO is 256 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_TRANS_CHIP_STATUS_INFO, ubootVersion) == 48, "ubootVersion from byte 48");
VEZ_STATIC_ASSERT(offsetof(AI_TRANS_CHIP_STATUS_INFO, pcieVersion) == 204, "pcieVersion from byte 204");

typedef struct {
    uint8_t reserved[272];
    uint32_t devType;
    uint32_t devClass;
    char devModel[64];
    uint32_t ipu[4];
    uint32_t res[1020];
} AI_CHIP_DEV_INFO;
VEZ_STATIC_ASSERT(sizeof(AI_CHIP_DEV_INFO) == 4440, "AI_CHIP_DEV_INFO is 4,440 bytes");

/* The combined status record the connect plugin serves to the remote host. */
typedef struct {
    DSP_VCA_DATE_TIME buildDate;
    DSP_VCA_STATUS_INFO vcaStatusInfo;
    DSP_VCA_TASK_STATUS tskStatus;
    DSP_VCA_MEM_STATUS_INFO memStatusInfo;
    DSP_VCA_FUNC_RUN_STATUS funcStatus;
    AI_TRANS_CHIP_STATUS_INFO chipStatusInfo;
    AI_CHIP_DEV_INFO chipDevInfo;
    uint32_t reserved[16];
} AI_DEBUG_STATUS_INFO;
VEZ_STATIC_ASSERT(sizeof(AI_DEBUG_STATUS_INFO) == 2348832, "AI_DEBUG_STATUS_INFO is 2,348,832 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_DEBUG_STATUS_INFO, vcaStatusInfo) == 16, "vcaStatusInfo at 16");
VEZ_STATIC_ASSERT(offsetof(AI_DEBUG_STATUS_INFO, tskStatus) == 13392, "tskStatus at 13,392");
VEZ_STATIC_ASSERT(offsetof(AI_DEBUG_STATUS_INFO, memStatusInfo) == 78944, "memStatusInfo at 78,944");
VEZ_STATIC_ASSERT(offsetof(AI_DEBUG_STATUS_INFO, funcStatus) == 201848, "funcStatus at 201,848");
VEZ_STATIC_ASSERT(offsetof(AI_DEBUG_STATUS_INFO, chipStatusInfo) == 2344072, "chipStatusInfo at 2,344,072");
VEZ_STATIC_ASSERT(offsetof(AI_DEBUG_STATUS_INFO, chipDevInfo) == 2344328, "chipDevInfo at 2,344,328");
VEZ_STATIC_ASSERT(offsetof(AI_DEBUG_STATUS_INFO, reserved) == 2348768, "reserved at 2,348,768");

/* Optional start-up record: tables the caller owns (word 0 is not used). */
typedef struct {
    uint32_t reserved;
    DSP_VCA_TASK_STATUS* pTaskStatus;     /* NULL: allocated by the service */
    DSP_VCA_FUNC_RUN_STATUS* pFuncStatus; /* NULL: allocated by the service */
} DSP_VCA_DEBUG_INIT_PARAM;
VEZ_DEVICE_ASSERT(sizeof(DSP_VCA_DEBUG_INIT_PARAM) == 12, "three words");

/* Status-file tick periods, in ticks of about 1 s (status saving on) or 2 s (off). */
#define DSP_DEBUG_FUNC_BLOCK_TICKS 5
#define DSP_DEBUG_TASK_BLOCK_TICKS 60
#define DSP_DEBUG_STATUS_FILE "/home/app/AI_status.log"
#define DSP_DEBUG_STATUS_FILE_MAX 0x200000

int32_t DspInitDebugInfo(const DSP_VCA_DEBUG_INIT_PARAM* pInit);
int32_t DspGetFuncDebugIdle(uint32_t funcDebugId, const char* name, uint32_t nameLen, uint32_t chanCnt);
void DspSetDebugFuncRunCount(uint32_t funcDebugId, uint32_t fileLine, uint32_t idx, uint32_t bSet, uint32_t value);
int32_t DspGetDebugFuncRunCount(uint32_t funcDebugId, uint32_t idx);
void DspPrintFuncRunStatus(const char* name);
void DspPrintTaskStatus(const char* name);
void DspPrintMemStatus(void);
int32_t DspGetFuncRunStatus(void* out);
int32_t DspGetTaskStatus(void* out);
int32_t DspGetMemStatus(void* out);
void DspDebugSetStatusSave(uint32_t flag);
void DspDebugSetConfig(uint32_t key, const uint32_t* pValue, uint32_t len);

#ifdef __cplusplus
}
#endif

#endif
