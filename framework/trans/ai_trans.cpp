/* Transferable forms of input packets and picture descriptors, for serialised results. */
#include "ai_trans.h"

#include "vezlog.h"

// Both functions copy selected values one by one into the caller's record after checking both
// pointers; a null pointer is logged and leaves the destination untouched, with no return value to
// tell the caller.
static const char kSource[] = "ai_trans.c";

extern "C" void ai_trans_transDataPacket(const AI_INPUT_DATA_PACKET* pSrc, AI_TRANS_DATA_PACKET* pDst)
{
    if (pSrc == nullptr || pDst == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "%p %p param error", static_cast<const void*>(pSrc),
               static_cast<void*>(pDst));
        return;
    }
    // Values are assigned singly, so a field added to the transfer form needs its own line here.
    pDst->dataFormat = pSrc->dataFormat;
    pDst->dataLen = pSrc->dataLen;
    pDst->width = pSrc->width;
    pDst->height = pSrc->height;
    pDst->stride = pSrc->stride;
    pDst->frameNum = pSrc->frameNum;
    pDst->timeStamp = pSrc->timeStamp;
    pDst->frameType = pSrc->frameType;
    pDst->dateTime = pSrc->dateTime;
    pDst->dataType = pSrc->dataType;
}

extern "C" void ai_trans_transJpegImageData(const void* pSrc, AI_TRANS_JPEG_INFO* pDst)
{
    if (pSrc == nullptr || pDst == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "%p %p param error", pSrc, static_cast<void*>(pDst));
        return;
    }
    // The source is read as 32-bit words up to index 4, so it must be aligned for them and at
    // least 20 bytes long.
    const auto* words = static_cast<const uint32_t*>(pSrc);
    pDst->words[0] = words[0];
    pDst->words[1] = words[1];
    pDst->words[2] = words[2];
    // Source word 3 is left out, so word 4 moves up into its place.
    pDst->words[3] = words[4];
}
