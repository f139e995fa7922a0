/* Ids of MPEG-2 program streams, shared by the demultiplexer, the muxer and decode control:
 * the start-code ids that open packs, maps and packets, the stream types of the program
 * stream map, and the system clock the time stamps count in. */
#ifndef DEMUX_IDS_H
#define DEMUX_IDS_H

/* ---- start-code ids (the byte after 00 00 01) ---- */
#define PS_ID_PROGRAM_END 0xB9u
#define PS_ID_PACK 0xBAu
#define PS_ID_SYSTEM_HEADER 0xBBu
#define PS_ID_MAP 0xBCu
#define PS_ID_PRIVATE 0xBDu /* private stream 1 */
#define PS_ID_AUDIO 0xC0u   /* first MPEG audio stream */
#define PS_ID_AUDIO_ALT 0xC1u
#define PS_ID_VIDEO 0xE0u /* first video stream */
#define PS_ID_VIDEO_ALT 0xE1u
#define PS_ID_SVAC_ALIAS 0xFEu /* an SVAC map entry with this id stands for PS_ID_VIDEO */

/* ---- stream types of the program stream map ---- */
#define PS_STREAM_TYPE_MPEG1_VIDEO 0x01u
#define PS_STREAM_TYPE_MPEG2_VIDEO 0x02u
#define PS_STREAM_TYPE_MPEG1_AUDIO 0x03u
#define PS_STREAM_TYPE_MPEG2_AUDIO 0x04u
#define PS_STREAM_TYPE_AAC 0x0Fu
#define PS_STREAM_TYPE_MPEG4_VIDEO 0x10u
#define PS_STREAM_TYPE_H264 0x1Bu
#define PS_STREAM_TYPE_H265 0x24u
#define PS_STREAM_TYPE_SVAC 0x80u
#define PS_STREAM_TYPE_G711A 0x90u
#define PS_STREAM_TYPE_G711U 0x91u
#define PS_STREAM_TYPE_G7221 0x92u
#define PS_STREAM_TYPE_OWN_VIDEO 0xB0u /* the recorder's own video format */
#define PS_STREAM_TYPE_OWN_MJPEG 0xB1u /* the recorder's own motion JPEG */

/* ---- clocks ---- */
/* System clock of PTS, SCR and descriptor frame intervals (and of RTP video time stamps),
 * in ticks per second. */
#define PS_CLOCK_HZ 90000u
/* Ticks per millisecond of that clock. */
#define PS_CLOCK_TICKS_PER_MS (PS_CLOCK_HZ / 1000u)
/* The demultiplexer and muxer records carry time stamps halved (45 kHz). */
#define PS_HALF_CLOCK_TICKS_PER_MS (PS_CLOCK_TICKS_PER_MS / 2u)

#endif /* DEMUX_IDS_H */
