/* Alarm pictures of the tracking module: the pre-alert pictures of the objects the rule engine
 * chose for classification, and on an alarm the scene JPEG with the object's box and the rule's
 * polygon drawn in, followed for objects of class 0 and 1 by a 224x224 object JPEG and its
 * 32-byte tag:
 *
 *   0        L1   scene JPEG, L1 = its length raised to a multiple of 4
 *   L1       L2   object JPEG, L2 = its length raised to a multiple of 4 (0 when it failed)
 *   L1 + L2  32   tag: u32 199, u32 L1, u32 L2, 20 zero bytes
 *
 * Everything runs on the channel's task inside the frame run (under its process lock). */
#ifndef AI_PED_PIC_H
#define AI_PED_PIC_H

#include <stdint.h>

#include "ai_ped.h"
#include "ai_vca_util.h"

#define AI_PED_PIC_AREA_BYTES 0x80000u
#define AI_PED_PIC_TAG_BYTES 32u
#define AI_PED_PIC_TAG 199u
#define AI_PED_PIC_SUB_SIDE 224u
#define AI_PED_PRE_ALERTS 3u

#ifdef __cplusplus
extern "C" {
#endif

/* Where a scene JPEG goes (pBuf, AI_PED_PIC_AREA_BYTES) and what came out. */
typedef struct {
    uint32_t width;
    uint32_t height;
    uint32_t length;
    void* pBuf;
} AI_PED_PIC_DESC;

/* The scene JPEG of a picture, drawn into by the channel's draw flags; 0, -1 (encoding failed)
 * or 0x23030000 (channel not open, or a null argument). */
int AiVcaPedAlertPicEncode(uint32_t chan, DSP_VCA_PROC_BUF* pPicture, float* pBox, PED_POLYGON_F* pPolygon,
                           AI_PED_PIC_DESC* pDesc);
/* Appends the object JPEG of the box and its tag to the channel's current alarm picture; 0 or
 * 0x23030000. */
int AiVcaPedSubPicEncode(uint32_t chan, DSP_VCA_PROC_BUF* pPicture, float* pBox);

#ifdef __cplusplus
}
#endif

/* The picture side of a tracking channel: JPEG handles 1 (scenes) and 2 (objects), the frame
 * buffers and the pre-alert ring.
 * Invariants: while open, every buffer is allocated and the record fields point into the
 * channel's algorithm block and output block; ring[0..ringCount) names each pre-alert record
 * once, head first. */
struct AiPedPicState {
    bool open;
    void* jpgScene;
    void* jpgSub;
    AiVcaPicture scale;    /* "pedScaleBufMem", 960x544: the picture the scene JPEG is made of */
    AiVcaPicture save;     /* "pedSAVEBufMem", 800x480: the undrawn source of the object picture */
    AiVcaPicture crop;     /* 224x224: the object cut out of the save frame */
    AiVcaPicture jpgScale; /* "PEDjpgScaleBufMem", 224x224: the crop as the encoder takes it */
    AiVcaPicture preAlertPics[AI_PED_PRE_ALERTS];
    AI_PED_PRE_ALERT_PIC preAlert[AI_PED_PRE_ALERTS];
    uint32_t ring[AI_PED_PRE_ALERTS];
    uint32_t ringCount;
    const AI_VCA_PED_ALG_PARAM* alg;
    AI_VCA_PED_OUT_INFO* result;
    uint8_t* area; /* the output block's picture area */
};

/* Allocates the buffers and opens the JPEG handles; 0, or the code of the failing step (what
 * was taken stays for AiPedPicClose). */
int32_t AiPedPicOpen(uint32_t chan, AiPedPicState& s, const AI_VCA_PED_ALG_PARAM* alg, AI_VCA_PED_OUT_INFO* result,
                     uint8_t* area);
void AiPedPicClose(AiPedPicState& s);

/* One frame's picture steps after the rule run: on an alarm the pictures and the result's
 * alarm block; then the pre-alert picture of the object chosen for classification. */
void AiPedPicFrame(uint32_t chan, AiPedPicState& s, PED_PROC_OUTPUT& out, DSP_VCA_PROC_BUF& frame,
                   const AI_INPUT_DATA_PARAM& inputParam);

/* The picture state of an open channel (tracking module); null otherwise. */
AiPedPicState* AiVcaHmsPedPicOf(uint32_t chan);

#endif
