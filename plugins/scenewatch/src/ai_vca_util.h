/* What the manager and its modules share: a channel's wait time and the one wait for a free
 * node by it, the return of a manager frame node, the picture buffers they scale frames into,
 * the library image of a frame, and the word that names a channel's opening in a request. */
#ifndef AI_VCA_UTIL_H
#define AI_VCA_UTIL_H

#include <stdint.h>

#include "ai_queue.h"
#include "ai_types.h"
#include "dsp_vca_types.h"
#include "kit_wait.h"
#include "vca_records.h"

/* A free record of a queue set by the channel's wait time (set-config 13), read once, by the
 * plugins' wait policy (kit_wait.h). Null when none came. */
void* AiVcaWaitFree(AI_QUEUE_SET& set, const plugin_kit::WaitTime& wait);
/* A node of a queue by the same wait policy. Null when none came. */
AI_QUEUE_NODE* AiVcaWaitNode(AI_QUEUE& queue, const plugin_kit::WaitTime& wait);

/* Gives a manager frame node back to its queue when both are named. */
void AiVcaGiveFrameBack(void* pRetQueue, void* pRetNode);

/* A YUV 4:2:0 picture buffer of framework memory with its frame record (semi-planar, U first,
 * stride = width, code 3). */
struct AiVcaPicture {
    void* pVir;
    void* pPhy;
    uint32_t size;
    DSP_VCA_PROC_BUF frame;
};
/* Allocates width x height x 3 / 2 bytes under name and sets the record; 0 or -1. */
int32_t AiVcaPictureAlloc(AiVcaPicture& pic, uint32_t width, uint32_t height, const char* name);
void AiVcaPictureFree(AiVcaPicture& pic);

/* Reads a whole frame into a picture (the image services' one reading of a frame: scaled to
 * the picture's size, NV12); 0, or the image service's code. The picture takes the frame's
 * number, time stamp, date and levels. */
int32_t AiVcaScaleInto(const DSP_VCA_PROC_BUF& src, AiVcaPicture& dst);
/* The classification library's format word for a picture, from its layout: V first 5, U first
 * 0, planar 2. */
uint32_t AiVcaClsFormatOf(const DSP_VCA_PROC_BUF& picture);

/* The library image of a semi-planar frame: rate 12, number, time stamp, date, size, pitches
 * = stride, format 5, planes Y and UV. */
VCA_IMAGE AiVcaImageOf(const DSP_VCA_PROC_BUF& frame);

/* Binds the calling task to the CPU that core stands for among those of the process
 * (plt_cpu.h); a task that cannot bind logs it (under source) and runs unbound. */
void AiVcaBindTaskToCpu(int core, const char* source);

/* The channel word of a request whose answer comes back later (a tracking channel's classification
 * request, a manager channel's request to a shared module): the channel in the low byte, the
 * channel's opening above it, so that an answer meant for an earlier opening is told apart. A
 * word of the channel alone names no opening. */
#define AI_VCA_OPENINGS 0xFFFFFFu
inline uint32_t AiVcaOpeningTag(uint32_t chan, uint32_t opening)
{
    return chan | (opening << 8);
}
inline uint32_t AiVcaTagChannel(uint32_t tag)
{
    return tag & 0xFFu;
}
inline uint32_t AiVcaTagOpening(uint32_t tag)
{
    return tag >> 8;
}

#endif
