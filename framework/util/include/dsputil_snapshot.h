/* JPEG snapshot service of the dsputil library: encodes one YUV 4:2:0 picture in platform
 * memory into a caller's buffer with the platform's JPEG encoder. Calls on one handle must
 * not overlap. */
#ifndef DSPUTIL_SNAPSHOT_H
#define DSPUTIL_SNAPSHOT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the encoder handle in *pHandle: 0, -1 for a null pointer, or the platform's code. */
int32_t ai_util_initJpgSnap(void** pHandle);
/* Destroys the handle (not on CPU 1). */
void ai_util_deInitJpgSnap(void** pHandle);
/* Encodes the semi-planar 4:2:0 picture (width x height x 3 / 2 contiguous bytes) whose plane
 * addresses are pPlanes: virtual Y, U, V, then physical Y, U, V, as at byte 4 of
 * DSP_VCA_PROC_BUF. Quality is held to 1..99. On success the JPEG is in pOut and *pLen its
 * length rounded up to a multiple of 4; -1 for bad arguments, CPU 1 or an output buffer too
 * small (length untouched), otherwise the failing platform call's code. */
int32_t ai_util_encodeJpg(void* encHandle, void* const* pPlanes, uint32_t width, uint32_t height, void* pOut,
                          uint32_t outSize, uint32_t* pLen, uint32_t jpgQuality, uint32_t ddrId);
/* The same for a picture whose levels bVideoRange names (the frame record's word): a video-range
 * picture (1) is spread to full range first, in a copy of the call's own (dsp_vca_fullRangeLuma
 * and dsp_vca_fullRangeChroma, as ffmpeg's decode to JPEG spreads it), since a JPEG is read as
 * full range; a full-range one (0) is encoded as it is. -1 as well when the copy cannot be had. */
int32_t ai_util_encodeJpgOfLevels(void* encHandle, void* const* pPlanes, uint32_t width, uint32_t height, void* pOut,
                                  uint32_t outSize, uint32_t* pLen, uint32_t jpgQuality, uint32_t ddrId,
                                  uint32_t bVideoRange);
/* Kept for the host; does nothing. */
int32_t DspVcaJpegCompress(void);

#ifdef __cplusplus
}
#endif

#endif
