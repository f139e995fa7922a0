/* The tracking side of 3D classification: the crop ring of a channel, the request cut from the
 * eight kept frames for the object the rule engine chose, and the queue of classification
 * answers that the next frame applies before its rule run. */
#ifndef AI_PED_CLIP_H
#define AI_PED_CLIP_H

#include <stdint.h>

#include "ai_cls.h"
#include "ai_types.h"
#include "ai_vca_records.h"
#include "ai_vca_util.h"
#include "kit_queue.h"
#include "ravuro.h"

#define AI_PED_CLIP_CROPS 8u /* crops of one request, one per kept frame */
/* Answers a channel can hold: every answer that can come before it next applies them. A channel
 * asks for at most one classification a frame, after it applied the answers waiting, and its
 * classifier channel holds at most AI_VCA_CLS_CLIPS of its clips: the answers that come between
 * two frames are those of the clips out at the first (at most AI_VCA_CLS_CLIPS) and that
 * frame's own request. So the classifier never finds the queue full, and never waits for room
 * that only the tracking task's next frame makes (that task may itself be waiting for one of
 * the classifier's clips). */
#define AI_PED_CLIP_ANSWERS (AI_VCA_CLS_CLIPS + 1u)
#define AI_PED_CLIP_SIDE 224u /* crop width, height and stride */
#define AI_PED_CLIP_CROP_BYTES (AI_PED_CLIP_SIDE * AI_PED_CLIP_SIDE * 3u / 2u)
#define AI_PED_CLIP_ERR_PARAM AI_VCA_ERR(AI_VCA_MOD_PED, AI_ERR_INVALID_PARAM)
#define AI_PED_CLIP_ERR_QUEUE AI_VCA_ERR(AI_VCA_MOD_PED, AI_ERR_QUEUE_OPERATE_FAILED)
#define AI_PED_CLIP_BUF_BYTES 0x93000u /* "frcnnCropScaleBufMem": the eight crop pictures */
VEZ_STATIC_ASSERT(AI_PED_CLIP_BUF_BYTES == AI_PED_CLIP_CROPS * AI_PED_CLIP_CROP_BYTES, "eight crops fill the buffer");

/* One channel's classification state.
 * Invariants: every answer node is in the answers' waiting or free FIFO, or held by the one
 * caller that popped it; the crop records point into cropVir exactly while it is held. */
struct AiPedClip {
    plugin_kit::RecordQueue<PED_CLS_RESULT> answers; /* work FIFO: answers waiting to be applied */
    PED_CLS_RESULT* answerNodes;                     /* AI_PED_CLIP_ANSWERS records */
    DSP_VCA_PROC_BUF crops[AI_PED_CLIP_CROPS];       /* the crop ring, in ring order */
    void* cropVir;
    void* cropPhy;
    int32_t classifiedId; /* the object whose crops were sent last */
    uint32_t opening;     /* the channel's openings (AiPedClipOpen), 1 to AI_VCA_OPENINGS */
};

/* The answer nodes and their queue set; 0, or -1 when either cannot be had. */
int32_t AiPedClipInit(AiPedClip& clip);

/* The crop buffer, when the channel holds none, with the eight 224x224 crop records laid over
 * it; counts the opening (its requests name it). 0 or -1 (logged). */
int32_t AiPedClipOpen(uint32_t chan, AiPedClip& clip);

/* Frees the crop buffer and drops the answers still waiting: they name objects of the rule
 * engine that goes with the channel. */
void AiPedClipClose(AiPedClip& clip);

/* Whether an answer to a request of the tracking channel word `tag` belongs to the clip's
 * present opening (a word of the channel alone: to any). */
bool AiPedClipOfOpening(const AiPedClip& clip, uint32_t tag);

/* Queues an answer of the classifier at once, whatever the channel's wait time (set-config 13):
 * the queue has room for every answer that can come (AI_PED_CLIP_ANSWERS). 0,
 * AI_PED_CLIP_ERR_PARAM for more entries than an answer holds, AI_PED_CLIP_ERR_QUEUE (logged)
 * when no node is free. */
int32_t AiPedClipQueueAnswer(uint32_t chan, AiPedClip& clip, const AI_PED_CLS_ANSWER& answer);

/* Hands every answer that waits when called to the rule engine; the number applied. */
uint32_t AiPedClipApplyAnswers(uint32_t chan, AiPedClip& clip, void* ped);

/* With the history full (eight kept frames, oldest first) and an object chosen in the rule
 * engine's output: cuts the choice's box from each kept frame into the crop ring and calls
 * the classification callback with the request, which names the channel and its opening
 * (AiVcaOpeningTag). The history keeps its order. */
void AiPedClipRequest(uint32_t chan, AiPedClip& clip, plugin_kit::RecordQueue<AI_VCA_BUF_DATA>& history,
                      const PED_CLS_REQUEST& choice, AI_VCA_CLS_REQUEST_FUNC callback, void* pUserData);

#endif
