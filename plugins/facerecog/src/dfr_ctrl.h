/* The recognition plugin's process-wide state and per-channel control block, and the calls its
 * modules make into one another. One picture channel (0); channel 4 belongs to the face feature
 * library service.
 * Invariant: every input and processing record is in exactly one queue, or held by the one
 * task (or sendData call) that popped it. */
#ifndef DFR_CTRL_H
#define DFR_CTRL_H

#include <stdint.h>

#include <atomic>

#include "ai_dfr_records.h"
#include "ai_plugin.h"
#include "ai_queue.h"
#include "dfr_attribute.h"
#include "dfr_feature.h"
#include "dfr_landmark.h"
#include "dfr_quality.h"
#include "dfr_records.h"
#include "dsputil_mem.h"
#include "dsputil_sys.h"
#include "kit_channels.h"
#include "kit_queue.h"
#include "vzann.h"

namespace dfr_plugin {

inline constexpr const char* kSource = "ai_dfr";
inline constexpr uint32_t kMaxChannels = 1;
inline constexpr uint32_t kFrcChannel = 4;
inline constexpr uint32_t kLaneRecords = 8;
inline constexpr uint32_t kPicWidth = 960;
inline constexpr uint32_t kPicHeight = 544;
inline constexpr uint32_t kPicBytes = kPicWidth * kPicHeight * 3 / 2;
inline constexpr uint32_t kPoolBytes = 11081648;
inline constexpr uint32_t kErrorRecordBytes = 419840;
inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
/* The crop service writes at least this many pixels a side. */
inline constexpr uint32_t kMinCropSide = 64;

enum Lib { kDet, kLand, kFeat, kAttr, kQual, kLibCount };
enum Lane { kNormal, kPriority, kLaneCount };
enum Stage { kStageDetect, kStageFeature, kStageAttr, kStageCount };

/* Input record: a picture fitted into 960x544 NV12 and its parameters. */
struct InputRecord {
    uint32_t width, height, stride, format;
    void* vir[3];
    void* phy[3];
    DSP_VCA_DATE_TIME dateTime;
    AI_DFR_PROC_PARAM procParam;
    AI_INPUT_DATA_PARAM inputParam;
    bool hasParam; /* this input came with a complete parameter record */
};

/* One face of a processing record. */
struct FaceInfo {
    DFR_FACE face;
    DFR_LANDMARK landmark;
    DFR_FEATURE feature;
    DFR_ATTRIBUTE_RESULT attribute;
    /* The quality library writes 232 bytes; the plugin keeps its verdict at 232. */
    union {
        DFR_QUALITY_RESULT result;
        uint32_t words[64];
    } quality;
};
static_assert(sizeof(FaceInfo::quality) >= 244, "the quality area holds the verdict word");
inline constexpr uint32_t kVerdictWord = 232 / 4;

/* Processing record: the faces found so far and what came with the picture. */
struct ProcRecord {
    uint32_t status;
    uint32_t faceNum;
    FaceInfo faces[DFR_MAX_FACES];
    uint32_t privDataLen;
    uint8_t privData[AI_DFR_MAX_PRIV];
    AI_DFR_PROC_PARAM procParam;
    AI_INPUT_DATA_PARAM inputParam;
    /* ROI frame: NV12 at the start of the block. */
    uint32_t roiWidth, roiHeight, roiStride;
    void* roiVir;
    void* roiPhy;
    AI_MEM_BLOCK* block;
    uint32_t lane;
    /* Where the ROI frame lies in the picture, as fractions x, y, w, h. */
    float roiRect[4];
};

/* A FIFO of records on the framework's node queues (only its data queue is used). */
template <typename Record>
struct StageQueue {
    AI_QUEUE_SET set;
    int32_t init() { return ai_queue_init(&set); }
    void push(Record* r) { ai_queue_dataPush(&set, &set.vcaBufQueue, r); }
    Record* pop() { return static_cast<Record*>(ai_queue_dataPop(&set, &set.vcaBufQueue)); }
};

struct MemBlock {
    void* vir;
    void* phy;
    uint32_t size;
};

/* One channel.
 * Locks, in the order they are taken: sendLock, inputLock, the stage locks (detectLock,
 * featureLock, attrLock), the stages' delivery locks, serialLock. A stage task works on a record
 * under its stage lock; the one that finishes it takes its own delivery lock before it gives the
 * stage lock back and hands the result to the host under the delivery lock alone, so that the
 * host's configuration calls from its callback (the quality check of set-config 14 takes
 * attrLock) find the stage locks free. Create and destroy take all of these but serialLock: a
 * destroy waits for the results on their way, and a result sees the callback, the user data and
 * the pool all there or the channel closed. */
struct Ctrl {
    uint32_t bUsed;
    std::atomic<uint32_t> bOpen;
    void* workspace[kLibCount];
    DSP_VCA_MEM_TAB wsTab[kLibCount][5];
    uint32_t aiVcaType;
    plugin_kit::RecordQueue<InputRecord> input[kLaneCount];
    InputRecord inputRecords[kLaneCount][kLaneRecords];
    plugin_kit::RecordQueue<ProcRecord> proc[kLaneCount];
    ProcRecord* procRecords[kLaneCount][kLaneRecords];
    MemBlock pool;
    void* poolHandle;
    StageQueue<ProcRecord> stage[kStageCount][kLaneCount];
    MemBlock errorRecord;
    PFUNC_AI_RESULT_CALLBACK callback;
    plugin_kit::UserData user;
    std::atomic<uint32_t> waitPolicy;
    MemBlock serial;
    MemBlock pictures[kLaneRecords];
    DSP_VCA_SEM_IDX serialLock, spareLock, detectLock, featureLock, attrLock, inputLock, sendLock;
    DSP_VCA_SEM_IDX deliveryLock[kStageCount];
};

/* Counters of the stage tasks' turns; the watchdog compares them. */
struct TaskStatus {
    std::atomic<uint32_t> turns[4];
};

struct Models {
    void* handle[kLibCount];
    DSP_VCA_MEM_TAB tab[kLibCount][5];
    MemBlock file[6];
    uint32_t loaded;
};

struct State {
    Ctrl* ctrl;
    TaskStatus* status;
    uint32_t* com;
    DSP_VCA_SEM_IDX chanLock;
    Models models;
    std::atomic<uint32_t> watchdogPeriodMs{60000};
    std::atomic<bool> initDone{false};
};
State& state();

/* The channel count set by init (0 before). */
uint32_t channelCount();

/* ai_dfr_model.cpp */
int ai_dfr_loadModel(void* modelParam);
int ai_dfr_unLoadModel(void* modelParam);
int32_t ai_dfr_allocMemTab(DSP_VCA_MEM_TAB dst[5], MEM_TAB src[5]);
DFR_PROC_PARAM procParamFor(Lib lib);

/* ai_dfr_channel.cpp */
int ai_dfr_create(uint32_t* handle, AI_VCA_CREATE_PARAM* param);
int ai_dfr_destroy(uint32_t chan);

/* ai_dfr_input.cpp */
int ai_dfr_sendData(uint32_t chan, AI_VCA_INPUT_DATA_INFO* in);
void* inputTask(void* arg);

/* ai_dfr_stages.cpp */
uint32_t ai_dfr_detLandProc(Ctrl& c, ProcRecord& r);
uint32_t featureStage(Ctrl& c, ProcRecord& r);
uint32_t ai_dfr_attrQualProc(Ctrl& c, ProcRecord& r);
void ai_dfr_mapRoiRect(ProcRecord& r);
void fillImage(const ProcRecord& r, DFR_IMAGE& image);

/* ai_dfr_result.cpp */
void ai_dfr_outputResult(uint32_t chan, uint32_t status, AI_INPUT_DATA_PARAM* param, ProcRecord* rec);
/* Finishes a record: maps ROI faces back, reports it, gives back its block and the record. */
void finishRecord(uint32_t chan, Ctrl& c, ProcRecord& r);

/* ai_dfr_debug.cpp */
/* Whether switch `index` of aiDebugInfoDfr (or all of them) is on. */
bool debugOn(uint32_t index);
/* The switches the plugin reads: the fitted input picture and the ROI picture dumps. */
inline constexpr uint32_t kDebugInput = 0;
inline constexpr uint32_t kDebugRoi = 1;
/* Dump kinds of ai_dfr_debugWrite: "/tmp/jpg<n>.yuv", "/tmp/jpg<n>_<w>_<h>.argb",
 * "/tmp/model_data/jpg<n>.dat" (under the run folder when AI_HOME_ROOT is set). */
inline constexpr uint32_t kDumpPicture = 0;
inline constexpr uint32_t kDumpRoi = 1;
inline constexpr uint32_t kDumpModelData = 2;
/* Writes len bytes of data to the next dump file of its kind; 0, or -1. */
int32_t ai_dfr_debugWrite(const void* data, uint32_t len, uint32_t type, uint32_t w, uint32_t h);

/* Rate log of a task: inputs per second and processing times since the last report, logged
 * every kRateEvery inputs as "aiVcaDfrChan:<chan>,<label> fps:..." at its level. */
inline constexpr uint32_t kRateEvery = 1000;
struct TaskRate {
    const char* label;
    int level;
    uint32_t count = 0, sumMs = 0, maxMs = 0, lastMs = 0;
    void add(uint32_t chan, uint32_t tookMs);
};

/* ai_dfr_config.cpp */
int ai_dfr_setConfig(uint32_t chan, uint32_t type, void* buf, uint32_t len);
int ai_dfr_getConfig(uint32_t chan, uint32_t type, void* buf, uint32_t len);

} // namespace dfr_plugin

#endif
