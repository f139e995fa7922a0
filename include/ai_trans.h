/* Transferable forms for serialised results, shared by the analysis plugins that flatten a
 * result record for another process: the picture descriptor's form, the two copy helpers and
 * (through the headers below) the packet's form AI_TRANS_DATA_PACKET (ai_types.h) and the
 * request of the packing get-configs AI_SERIAL_RESULT_PARAM (ai_plugin.h). The helpers live in
 * the archive aitrans, linked whole into each plugin that serialises. */
#ifndef AI_TRANS_H
#define AI_TRANS_H

#include <stdint.h>

#include "ai_plugin.h"
#include "ai_types.h"
#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A picture descriptor without its data pointer: width, height, length and the descriptor's
 * fifth word. Records that keep a larger place for it write the rest as zero. */
typedef struct {
    uint32_t words[4];
} AI_TRANS_JPEG_INFO;
VEZ_STATIC_ASSERT(sizeof(AI_TRANS_JPEG_INFO) == 16, "AI_TRANS_JPEG_INFO is 16 bytes");

/* Exported by the plugins that list them (their objects are otherwise built hidden). */
#pragma GCC visibility push(default)
/* Copies the packet's fields but its plane addresses, in order; a null argument is logged and
 * nothing is written. */
void ai_trans_transDataPacket(const AI_INPUT_DATA_PACKET* pSrc, AI_TRANS_DATA_PACKET* pDst);
/* Copies words 0, 1, 2 and 4 of an in-memory picture descriptor; a null argument is logged and
 * nothing is written. */
void ai_trans_transJpegImageData(const void* pSrc, AI_TRANS_JPEG_INFO* pDst);
#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
