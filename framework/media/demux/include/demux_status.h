/* Result codes of the demultiplexer library (streamdemux). Every entry point returns 1 for
 * success; failures are 0x80000000..0x80000005. */
#ifndef DEMUX_STATUS_H
#define DEMUX_STATUS_H

#include <stdint.h>

#define VEZ_DEMUX_LIB_S_OK ((uint32_t)1)
/* A null handle, record or data pointer. */
#define VEZ_DEMUX_LIB_E_PARA_NULL ((uint32_t)0x80000000u)
/* Demultiplexer: no start code where a packet should begin. Muxer: the output is full. */
#define VEZ_PSDEMUX_LIB_E_SYNC_LOST ((uint32_t)0x80000001u)
#define VEZ_PSMUX_LIB_E_OUT_FULL ((uint32_t)0x80000001u)
/* A PES payload over the frame limit, or a context buffer smaller than the context. */
#define VEZ_PSDEMUX_LIB_E_MEM_OVER ((uint32_t)0x80000002u)
/* The descriptor parser failed on a program stream map. Muxer: a frame type above 5. */
#define VEZ_PSDEMUX_LIB_E_DESCRIPTOR ((uint32_t)0x80000003u)
#define VEZ_PSMUX_LIB_E_FRAME_TYPE ((uint32_t)0x80000003u)
/* A value out of its range (ring indexes, packet size, a private frame too short). */
#define VEZ_DEMUX_LIB_E_PARA_BAD ((uint32_t)0x80000004u)
/* An operation this build of the library does not offer. */
#define VEZ_DEMUX_LIB_E_NOT_SUPPORTED ((uint32_t)0x80000005u)

#endif /* DEMUX_STATUS_H */
