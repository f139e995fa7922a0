/* Search-index packets of a tracking channel: the index records that scene analysis hands out
 * are collected into one packet, which leaves in a frame's result every 2 seconds of stream
 * time or when it is nearly full. */
#ifndef AI_PED_INDEX_H
#define AI_PED_INDEX_H

#include <stddef.h>
#include <stdint.h>

#include "ai_vca_results.h"
#include "dsp_vca_types.h"

/* Head of a packet ("VIGH"), little-endian; the records follow it. */
typedef struct {
    uint32_t magic;   /* AI_PED_INDEX_MAGIC */
    uint32_t version; /* 1 */
    uint32_t length;  /* 24 + P, P the record bytes raised to a multiple of 4 */
    uint32_t flushSeconds;
    uint16_t flushMilliseconds;
    uint16_t reserved;
    uint32_t spanMs; /* from the earliest record start to the flush time */
} PED_METADATA_INDEX_HEAD;
VEZ_STATIC_ASSERT(sizeof(PED_METADATA_INDEX_HEAD) == 24, "PED_METADATA_INDEX_HEAD is 24 bytes");

#define AI_PED_INDEX_MAGIC 0x48474956u
#define AI_PED_INDEX_VERSION 1u
/* The packet area of the output block; the packet starts AI_PED_INDEX_LEAD bytes into it. */
#define AI_PED_INDEX_AREA_BYTES 409600u
#define AI_PED_INDEX_LEAD 48u
/* Record bytes that flush a packet before 2 seconds have passed. */
#define AI_PED_INDEX_FULL 408776u
#define AI_PED_INDEX_PERIOD_MS 2000u
/* A record's length must lie in 1..799. */
#define AI_PED_INDEX_RECORD_MAX 799u

/* The packet state of a channel; it outlives Destroy and Create (a stream's first frame hands
 * on what it holds and starts its period again: AiVcaPedIndexStreamStart).
 * Invariant: 24 + packedLen <= AI_PED_INDEX_AREA_BYTES - AI_PED_INDEX_LEAD; minTimeSec and
 * minTimeMs are the earliest start of the records in the packet while packedLen > 0. */
struct AiPedIndexState {
    uint8_t* packet; /* AI_PED_INDEX_AREA_BYTES of system memory, null until first used */
    void* packetPhy;
    uint32_t bNewPacket;
    uint32_t minTimeSec, minTimeMs;
    uint32_t packedLen;
    uint32_t packNum;
    uint32_t curStamp, lastFlushStamp;
};

/* Adds one index record of a frame (stamp and date from the frame) to the packet; a packet
 * flushed on the way is copied to area + AI_PED_INDEX_LEAD and named in the result's index
 * fields. The packet buffer must exist. */
void AiVcaPedIsearchProc(AiPedIndexState& st, const uint8_t* record, uint8_t* area, AI_VCA_PED_OUT_INFO& out,
                         const DSP_VCA_PROC_BUF& frame, uint32_t chan);

/* The first frame of a new stream on the channel: the records the packet still holds of the
 * stream before leave in this frame's result (dropped as any flush is when the frame's date is
 * earlier than their earliest start), and the 2-second period starts again as on a new channel,
 * so that a stream's packets do not depend on the streams before it. */
void AiVcaPedIndexStreamStart(AiPedIndexState& st, uint8_t* area, AI_VCA_PED_OUT_INFO& out,
                              const DSP_VCA_PROC_BUF& frame, uint32_t chan);

#endif
