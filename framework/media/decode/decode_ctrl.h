// Decode control inside the library: the channel record, the control block and the
// process-wide objects that the channel calls, the tasks, the decode buffer, the decoder
// and frame delivery share. Only this library reads these records.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "ai_decode.h"
#include "decode_group.h"
#include "decode_vdec.h"
#include "dsp_os.h"
#include "dsputil_mem.h"

namespace decode {

inline constexpr uint32_t kChanCount = AI_DECODE_CHAN_COUNT;
inline constexpr const char* kLogSource = "AI_decodeCtrl";

inline constexpr uint32_t kDecBufSize = 2u * 1024 * 1024;
inline constexpr uint32_t kMaxGroupLen = 4u * 1024 * 1024;
inline constexpr uint32_t kTsTableSize = 1024;
inline constexpr uint32_t kAudioRingSize = 30;
inline constexpr uint32_t kMemAlign = 128;

} // namespace decode

/* A byte ring: its memory and the usable length. */
typedef struct {
    DSP_VCA_MEM_INFO mem;
    uint32_t bufLen;
} AI_DECODE_RING;

/* One entry of the time-stamp table: what the decoder routine knew of a group, found
 * again by the frame's time stamp. */
typedef struct {
    DSP_VCA_DATE_TIME dateTime;
    uint32_t timeStamp;
    uint32_t frameNum;
    uint32_t withheld; /* the group was decoded only for the pictures after it: its frame is not shown */
    uint8_t unused[20];
} AI_DECODE_TS_ENTRY;

/* A picture's time by a stream's picture order: its PTS, and the PTS of its own it was
 * counted from with the order count steps between the two (0 steps: the PTS is its own). */
typedef struct {
    uint32_t pts;
    uint32_t fromPts;
    int32_t steps;
} AI_DECODE_ORDER_TIME;

/* Picture order of the access units of such a stream: what its parameter sets say and where
 * the count stands, so that a picture whose PES packet carries no PTS of its own is timed by
 * its place in display order. */
typedef struct {
    uint8_t usable; /* the sequence parameter set gives an order read from the slices */
    uint8_t log2MaxPocLsb;
    uint8_t log2MaxFrameNum; /* H.264 */
    uint8_t frameMbsOnly;    /* H.264 */
    uint8_t separateColourPlane;
    uint8_t extraSliceHeaderBits; /* H.265 picture parameter set */
    uint8_t outputFlagPresent;    /* H.265 picture parameter set */
    uint8_t sliceLen;             /* bytes of sliceHead collected */
    uint8_t sliceHead[32];        /* the first slice of the access unit being collected, NAL header first */
    uint32_t collecting;          /* sliceHead is still being filled */
    int32_t prevMsb;              /* order count of the previous reference picture */
    int32_t prevLsb;
    uint32_t unitHasPts; /* the access unit being collected began with a PTS of its own */
    uint32_t unitPts;    /* that PTS (45 kHz) */
    /* The picture the others of its sequence are counted from: the last one with a PTS of its
     * own, or a key picture without one, counted on from the sequence before. */
    uint32_t anchorValid;
    int32_t anchorPoc;
    AI_DECODE_ORDER_TIME anchor;
    uint32_t ticksPerPoc;        /* 45 kHz ticks per order count step, learnt from the PTS; 0 unknown */
    uint32_t latestValid;        /* latest is set */
    AI_DECODE_ORDER_TIME latest; /* the latest time given to a picture of the current sequence */
} AI_DECODE_POC_STATE;

/* Where the access-unit grouping of a program stream without the recorder's descriptors
 * stands between two PES payloads. */
typedef struct {
    /* The last bytes of the previous payload: a start code may span two, and a slice's start
     * code and NAL header may end one before the bit that says whether it begins a picture. */
    uint8_t tail[6];
    uint8_t tailLen;
    uint32_t seenPicture;      /* the access unit being collected holds a coded picture already */
    uint32_t hasPts;           /* lastPts is set */
    uint32_t lastPts;          /* the last PTS seen (45 kHz) */
    uint32_t ptsTicks;         /* PTS (45 kHz) of the last access unit that had its own */
    uint32_t unitsSincePts;    /* access units begun since then */
    uint32_t ticksPerUnit;     /* 45 kHz ticks between access units, learnt from the PTS; 0 unknown */
    uint32_t setTicksPerFrame; /* the frame the sequence parameter set's timing names; 0 none */
    uint32_t lastTicks;        /* time (45 kHz) of the last access unit begun */
    /* A parameter set being collected up to its end (the next start code), which may lie in a
     * later payload, NAL header first; read once it is whole. */
    uint8_t paramSet[256];
    uint16_t paramSetLen; /* its bytes so far (at most 65,535 counted); paramSet keeps the first */
    uint8_t paramSetKind; /* what is being collected: none, a sequence or a picture parameter set */
    AI_DECODE_POC_STATE order;
} AI_DECODE_AU_STATE;
static_assert(sizeof(AI_DECODE_TS_ENTRY) == 48, "a time-stamp entry is 48 bytes");

/* The picture of an RTP stream that the frame callback is on: the run of video packets of one
 * RTP time stamp (decode_rtp_pictures.cpp). It takes one group, which grows as its packets come
 * and is decided once the picture ends (its marker, the next picture, the stream's end): handed
 * to the decoder, or given up and counted as dropped with its reason. */
typedef struct {
    uint32_t open;          /* a packet of it came */
    uint32_t timeStamp;     /* its RTP time stamp */
    int64_t stamp;          /* the same, unwrapped within its numbering */
    uint32_t hadData;       /* a packet of it brought bytes */
    uint32_t numbered;      /* it has its frame number: frameNum */
    uint32_t frameNum;      /* with DEC_GROUP_COUNT_BIAS, as in its group */
    uint32_t pending;       /* unnumbered: it waits, last in the queue, for the count of the pictures lost before it */
    uint32_t grouped;       /* its group was opened (the current group is its own while it lasts) */
    uint32_t finished;      /* it ended and was decided (or, pending, queued for the decision) */
    uint32_t damaged;       /* something of it was lost or refused: no group of it goes to the decoder */
    const char* dropReason; /* why, the first reason told */
    uint32_t keyGroup;      /* its group is a key group: it holds a key slice or a sequence parameter set */
    uint32_t recovery;      /* decoding may begin afresh at it: an IDR or IRAP picture, an H.264 recovery point */
    uint32_t sliceSeen;     /* a slice of it came */
    uint32_t referenced;    /* a slice of it says that later pictures may refer to it (else none came, or
                             * every one said that none does) */
    uint32_t setsSeen;      /* the parameter sets it showed (setBit()s of decode_rtp.h) */
    uint32_t leadLost;      /* packets were lost before its first slice (its parameter sets among them, maybe) */
    uint32_t setsLent;      /* the sets it lost, put in from the ones kept (setBit()s): to be checked against it */
    uint32_t setsChanged;   /* sets of it that came other than the ones kept before (setBit()s) */
    uint32_t dropping;      /* the NAL unit being received was refused: its further fragments go too */

    /* An H.264 recovery point's recovery_frame_cnt: its pictures are whole only from the one
     * that many reference pictures later. */
    uint32_t recoveryFrames;
    /* It may lead the picture decoding began again at in display order, and refers to none
     * before that one (H.265 RADL). */
    uint32_t leadsDecodably;
} AI_DECODE_RTP_PICTURE;

/* A queue entry of the pictures waiting for their numbers (decode_rtp_pictures.cpp): a gap in
 * the sequence numbers between two pictures, which may have taken pictures whole, or a picture
 * begun after such a gap. */
typedef struct {
    uint32_t isGap;
    /* a gap */
    uint32_t packets;     /* sequence numbers it held */
    uint32_t parts;       /* how many of them may have been pieces of the pictures around it (0..2) */
    uint32_t atLeastOne;  /* it ran from one picture's end to a picture's start: one picture lost at least */
    int64_t latestBefore; /* the latest stamp of the numbering's pictures before it */
    uint32_t stepBefore;  /* the sender's step between pictures before it (0 unknown) */
    /* a picture */
    int64_t stamp;
    uint32_t finished; /* it ended: decided when numbered */
    uint32_t damaged;
    const char* dropReason;
    uint32_t recovery;
    uint32_t recoveryFrames;
    uint32_t leadsDecodably;
    uint32_t key;        /* its group is a key group */
    uint32_t referenced; /* later pictures may refer to it (a slice said so, or none came) */
    uint32_t hasGroup;   /* its group lies open in the decode buffer: group */
    DEC_GROUP_HEAD group;
} AI_DECODE_RTP_PENDING;

/* How the pictures of an RTP stream are counted (decode_rtp_pictures.cpp): per numbering of
 * the video packets (a new source or a restarted sender starts another), what the packets have
 * shown of the time-stamp step and the reordering, the stamps of the pictures accounted for, and
 * the pictures waiting for their numbers; across numberings, whether later pictures would refer
 * to a picture that was lost. */
#define AI_DECODE_RTP_STAMPS 64
#define AI_DECODE_RTP_PENDING_MAX 24
#define AI_DECODE_RTP_RECENT_STEPS 8
typedef struct {
    uint32_t numbering; /* the frame record's numbering these figures belong to */
    uint32_t seqKnown;  /* a video packet came: lastSeq and lastMarker hold */
    uint32_t lastSeq;
    uint32_t lastMarker; /* it carried the marker */
    uint32_t stampKnown; /* a picture began: lastStamp and its unwrapped value lastExt hold */
    uint32_t lastStamp;
    int64_t lastExt;
    int64_t latest;           /* the latest stamp (unwrapped) of a picture begun */
    uint32_t step;            /* the sender's step between pictures now (ticks), from the latest
                               * AI_DECODE_RTP_RECENT_STEPS steps between the stamps accounted; 0 unknown */
    uint32_t stepPairs;       /* pairs of pictures in a row (two show the stream has a step) */
    int64_t depthSlots;       /* how many steps of the rhythm (display slots) a picture came behind
                               * the latest: reordering depth, whatever the rate now */
    uint32_t reordered;       /* a picture came behind one before it */
    uint32_t delimited;       /* a picture began with an access-unit delimiter */
    uint32_t highestSubLayer; /* the highest H.265 temporal id seen */
    uint32_t packets;         /* packets that came in a row of pictures, and ... */
    uint32_t pictures;        /* ... the pictures they began: the packets a picture takes on average */
    uint32_t stampCount;      /* stamps of the pictures accounted for (came, or counted as lost whole), sorted */
    int64_t stamps[AI_DECODE_RTP_STAMPS];
    uint32_t pendingCount; /* the queue: a gap first, pictures and gaps after it */
    AI_DECODE_RTP_PENDING pending[AI_DECODE_RTP_PENDING_MAX];
    /* Packets lost before packets without payload that came after the last one with payload:
     * a gap before the next one. */
    uint32_t carriedGap;
    /* The numbering whose pictures the video clock timed last. */
    uint32_t timedNumbering;
    /* Pictures that came behind the latest since the rhythm last held over the steps above them:
     * their lag, not yet part of depthSlots (the step it was measured at may be an old rhythm's,
     * the sender's rate changing across them). */
    uint32_t lagPending; /* the lag fields hold */
    int64_t lagTicks;    /* the lag of most slots: its ticks, ... */
    int64_t lagSlots;    /* ... its slots, ... */
    uint32_t lagStep;    /* ... and the step they were measured at (0 none known) */
    int64_t lagFloor;    /* the most pictures accounted between one and the latest: slots at any rhythm */
    int64_t lagSince;    /* the latest stamp as the first of them came */
    /* Across numberings. */
    uint32_t waiting; /* a picture later ones may refer to was lost or dropped: until a recovery point */
    uint32_t leading; /* pictures behind leadingStamp lead the recovery point decoding began at again */
    int64_t leadingStamp;
    uint32_t leadingNumbering;
    /* A key picture went to the decoder: decoding began. */
    uint32_t begun;
    /* Decoding began at a recovery point whose pictures are whole only from the one this many
     * reference pictures on: those before it are decoded, not shown. */
    uint32_t recoveryLeft;
} AI_DECODE_RTP_LEDGER;

/* The parameter sets an H.264, H.265 or SVAC stream's source showed last (VPS, SPS, PPS, start
 * code first), kept for a key picture that comes without them; and a set being received in
 * pieces. */
#define AI_DECODE_RTP_SET_MAX 1024
typedef struct {
    uint16_t len[3];
    uint8_t data[3][AI_DECODE_RTP_SET_MAX];
    uint32_t collecting; /* 1 + the kind of the set being received, 0 none */
    uint32_t collectLen; /* its bytes so far (beyond AI_DECODE_RTP_SET_MAX: too long to keep) */
    uint8_t collect[AI_DECODE_RTP_SET_MAX];
    uint32_t sourceKnown; /* the sets are source's (a numbering began) */
    uint32_t source;
    uint32_t othersShown; /* another source showed sets before it: the decoder may hold them */
} AI_DECODE_RTP_PARAM_SETS;

/* RTP packets the frame callback left out for their payload type: neither the video's nor the
 * audio's nor the private one, and of no video source (packets of the video's source in other
 * types the demultiplexer counts itself). Told at the stream's end. */
typedef struct {
    uint32_t packets;   /* at most UINT32_MAX counted */
    uint32_t firstType; /* the payload type of the first */
} AI_DECODE_RTP_LEFT_OUT;

/* Stream parameters set by media information and refined by the frame callbacks. */
typedef struct {
    uint32_t videoType;
    uint32_t rtpVideoPayload;
    uint32_t audioFormat;
    uint32_t rtpAudioPayload;
    uint32_t rtpPrivatePayload;
    uint32_t audioSampleRate;
    uint32_t audioBitRate;
    uint32_t audioClockRate;
} AI_DECODE_STREAM_PARAM;

/* Out-of-band parameter sets; the flag stays 0 in this system. */
typedef struct {
    uint32_t flag;
    uint32_t count;
    uint8_t* pData[4];
    uint32_t len[4];
    uint32_t type[4]; /* 0 sequence parameter set or header, 1 picture parameter set, 2 object layer */
    void* pBlockPhy;  /* the 4,096-byte "thirdIpcBuf" block */
    void* pBlockVir;
} AI_DECODE_THIRD_IPC_INFO;

/* Where a stream's frames stand in display order: the time of the frame shown last, whether
 * it was the frame's own, and the frame interval learnt from frames with times of their own. */
typedef struct {
    uint32_t valid;          /* a frame of this stream was delivered */
    uint32_t latest;         /* its time (ms) */
    uint32_t learntInterval; /* ms; 0 unknown */
    uint32_t latestOwn;      /* latest is the time that frame came with */
    uint32_t lastStamp;      /* the time that frame came with */
} AI_DECODE_DISPLAY_CLOCK;

/* Input of the decoder routine (32 bytes on the device). */
typedef struct {
    void* pData;
    uint32_t dataLen;
    AI_INPUT_DATA_PARAM* pParam; /* picture channel: the input's record */
    uint32_t paramLen;           /* 812 or 0 */
    uint32_t reserved[4];
} AI_DECODE_INPUT;
VEZ_DEVICE_ASSERT(sizeof(AI_DECODE_INPUT) == 32, "AI_DECODE_INPUT is 32 bytes");

typedef struct {
    uint32_t bUsed; /* taken by DspAiDecodeQueueChan */
    uint32_t bOpen;
    uint32_t bDecodePic; /* opened for coded pictures */

    /* ---- cleared at open and close, from here up to psDemux ---- */
    uint32_t streamType; /* 0 none, 1, 2, 4 program stream, 16 RTP, 128 */
    AI_DECODE_RING orgBuf;
    AI_DECODE_RING decPriBuf;
    DSP_VCA_MEM_INFO decTempBuf;
    uint32_t orgReadIdx;
    uint32_t orgWriteIdx;
    uint32_t priReadIdx;
    uint32_t priWriteIdx;
    DSP_VCA_MEM_INFO audioBuf;
    uint32_t audioStockLen;
    uint32_t audioTooLargeSeen; /* program-stream audio frames dropped as too large since the media head */
    AI_DECODE_STREAM_PARAM streamParam;
    AI_DECODE_THIRD_IPC_INFO thirdIpc;
    uint32_t lastKeyFrameTime;
    uint32_t videoTypeCopy;
    uint32_t audioFormatCopy;
    uint32_t bWaitIFrame;
    uint32_t lastGroupWidth;
    uint32_t lastGroupHeight;
    DSP_VCA_MEM_INFO decBuf;
    uint32_t readIdx; /* writers never overwrite from here on */
    uint32_t decReserved;
    uint32_t writeIdx;    /* end of what the reader may take */
    uint32_t decPending;  /* writeIdx - readerPos */
    uint32_t readerPos;   /* start of the next group to read */
    uint32_t prewriteIdx; /* end of provisionally written data */
    uint32_t maxGroupLen;
    DEC_GROUP_HEAD curGroup;    /* the group the frame callbacks are assembling */
    AI_DECODE_AU_STATE auState; /* access-unit grouping of foreign H.264 / H.265 streams */
    uint32_t inputFullTries;    /* inputs refused in a row for a full input ring */
    DSP_VIDEO_DECODE_HANDLE* decoder;
    uint32_t bSyncDecode; /* picture channel: the decoder routine fetches each frame */
    uint32_t bReCheckRes;
    uint32_t bResEnough;
    uint32_t lastDecodeRet;
    DSP_VCA_MEM_INFO privtBuf;
    uint32_t privtPendingLen;
    uint32_t privtLastClock;
    vDecodeParam curParam; /* what the decoder was made with, destination kept current */
    void* audioData[decode::kAudioRingSize];
    uint32_t audioLen[decode::kAudioRingSize];
    uint32_t audioWriteIdx;
    uint32_t audioReadIdx;
    uint32_t bUserReleaseFrame;
    AI_DECODE_DISPLAY_CLOCK displayClock; /* frame delivery: times in display order */
    /* What became of the stream's video frames since its media head, for the host's status
     * (DspAiDecodeGetStreamStatus, decode_drops.h): frames received, frames the frame task
     * took out of the decoder, frames dropped on the way, each logged with its reason, and
     * frames a decoder that decodes for a lower rate passed over (settled at the stream's end).
     * Written by the channel's tasks, read from any thread. */
    uint32_t framesReceived;
    uint32_t framesTaken;
    uint32_t framesDropped;
    uint32_t framesPassedOver;
    /* How many of the frames handed to decoders that decode for a lower rate the rate lets
     * them pass over, in 1/2^24 frames: the demultiplexing task adds, and the frame task reads
     * at the stream's end, after the end of the input (bInputEnded) orders them. */
    uint64_t passableUnits;
    /* Drops for one reason in a row are logged as a run: the reason, and the frames of the run
     * not told yet (the demultiplexing task's). */
    const char* dropReason;
    uint32_t dropRun;
    /* 1 when the program-stream frame callback refused a record in this round (no room in the
     * decode buffer): the demultiplexer offers it again in the next. */
    uint32_t bRecordRefused;
    /* The RTP picture in progress, how the stream's pictures are counted, and its parameter
     * sets (the demultiplexing task's; a media head clears them). */
    AI_DECODE_RTP_PICTURE rtpPicture;
    AI_DECODE_RTP_LEDGER rtpLedger;
    AI_DECODE_RTP_PARAM_SETS rtpSets;
    AI_DECODE_RTP_LEFT_OUT rtpLeftOut;
    /* ---- end of the cleared range ---- */

    void* psDemux;  /* made once at start-up */
    void* rtpDemux; /* made once at start-up */
    uint32_t forceCloseCount;
    PFUNC_AI_DECODE_CALLBACK pFuncCallBack;
    AI_DECODE_PARAM decodeParam;
    AI_DECODE_TIMEOUT_PARAM timeoutParam;
    DSP_VCA_RECT_U videoRect;
    void* pUserData; /* copy "decodeUserData" */
    void* pUserDataPhy;
    uint32_t userDataLen;
    AI_DECODE_TS_ENTRY tsTable[decode::kTsTableSize];
    uint32_t tsReadIdx;
    uint32_t tsWriteIdx;
    uint32_t bMediaEnd;
    uint32_t bStreamStart;
    uint32_t bEndNotice;
    /* 1 once the demultiplexing task, after the end mark, has handed the decoder every group
     * and the end of the stream; the frame task sends the end notice only after that. */
    uint32_t bInputEnded;
    /* 1 while the demultiplexing task waits for the frame task to take every frame the
     * decoder holds: the last frames of a decoder it is about to replace (a new size or type
     * in mid-stream), or the picture of a JPEG decoder before the next group reaches it. */
    uint32_t bDecoderDraining;
    /* 1 while the channel is being closed: neither the picture road nor the stream road takes
     * anything further from its ring or decode buffer to the decoder, a hand-off to the decoder
     * gives up its unit, and the frame task takes no further frame from the decoder, so the
     * close does not wait for pictures or a stream that nobody would take to be decoded. */
    uint32_t bClosing;
    /* Polls of the frame task that found no picture in the decoder, counted on for the life of
     * the channel: whether the decoder still works while a hand-off waits (decode_handoff.h). */
    uint32_t emptyPolls;
    /* Frames the frame task took out of the decoder and gave back unseen (their groups were
     * withheld, and counted as dropped as the grouping decided them), counted on for the life
     * of the channel: with framesTaken, whether the decoder still works. */
    uint32_t framesWithheld;
    /* Non-zero while the demultiplexing task, holding muOnDownloadDecStream, waits for what a
     * delivery may hold up: the frame task taking pictures or giving up muOnGetDecodeData, or a
     * delivery of its own returning (DeliveryWait, decode_handoff.h). A call from a host's
     * result function then does not wait for the channel's locks (decode_stream.cpp). Written
     * by the demultiplexing task only, read from any thread. */
    uint32_t demuxWaitsOnDelivery;
    DSP_VCA_MEM_INFO scaleMem; /* "VdecScaleMem%d" */

    pthread_mutex_t muOnDownloadDecStream;
    pthread_mutex_t muOnProcessData;
    pthread_mutex_t muOnSendData;
    pthread_mutex_t muOnGetDecodeData;
    pthread_mutex_t muOnAudioData;
    /* Guards the decoder handle against DspAiDecodeReleaseFrame from other threads: taken
     * last, by the release and around every change of the handle. */
    pthread_mutex_t muOnReleaseFrame;
} AI_DECODE_CHAN_CTRL;

// The block comes zero-filled from system memory and parts of a record are cleared bytewise.
static_assert(std::is_standard_layout_v<AI_DECODE_CHAN_CTRL> && std::is_trivially_copyable_v<AI_DECODE_CHAN_CTRL>,
              "a channel record is plain data");

typedef struct {
    AI_DECODE_CHAN_CTRL chan[AI_DECODE_CHAN_COUNT];
} AI_DECODE_CTRL;

extern "C" {
/* The control block; null until DspAiDecodeInit has made it. */
extern AI_DECODE_CTRL* pAiDecodeCtrl;
}

namespace decode {

/* The channel record, or null for a bad number or before start-up. */
inline AI_DECODE_CHAN_CTRL* channel(uint32_t chan)
{
    if (chan >= kChanCount || pAiDecodeCtrl == nullptr)
        return nullptr;
    return &pAiDecodeCtrl->chan[chan];
}

/* The number of a channel record (for log lines and the records handed out). */
inline uint32_t chanNumber(const AI_DECODE_CHAN_CTRL& ch)
{
    return static_cast<uint32_t>(&ch - pAiDecodeCtrl->chan);
}

/* Whether the channel is being closed: what is left in its rings and decode buffer is for the
 * close to drop. */
inline bool closing(AI_DECODE_CHAN_CTRL& ch)
{
    return std::atomic_ref<uint32_t>(ch.bClosing).load() != 0;
}

/* Frees one buffer of the channel (pool or system memory) and clears its descriptor. */
void freePoolBuffer(DSP_VCA_MEM_INFO& mem);
/* Pool buffer for a channel: 0, or -1 with the descriptor left clear. */
int32_t allocPoolBuffer(DSP_VCA_MEM_INFO& mem, uint32_t size, const char* name);

/* Process-wide locks beside the control block (made by DspAiDecodeInit). */
struct SharedLocks {
    pthread_mutex_t semOnQueDecodeChan;
    pthread_mutex_t semOnVdecResource;
    pthread_mutex_t semOnSoftDec;
};
SharedLocks& sharedLocks();

/* The lifetime of a channel's video decoder, shared by opening and closing and the decoder
 * routine (make, replace). */

/* Sets bReCheckRes on every open channel without decoder resource, but the one given
 * (kChanCount: none left out). Takes semOnVdecResource. */
void markChannelsForResourceCheck(uint32_t except);

/* Frees the scale memory and destroys the channel's decoder, if it has one. */
void destroyDecoder(AI_DECODE_CHAN_CTRL& ch);

/* DspVideoDecodeReset on the channel's decoder, if it has one. */
void resetDecoder(AI_DECODE_CHAN_CTRL& ch);

} // namespace decode

extern "C" {
/* destroyDecoder for a channel number. */
void DspAiVdecDestroy(uint32_t chan);
}
