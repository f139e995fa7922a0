/* Novatek HDAL video-processing unit (stand-in): crop, scale and convert pictures between
 * physical addresses of the emulated shared memory. A path is opened on one device with
 * an input and an output port; a pushed picture is converted at once and waits on its
 * path until it is pulled (or the next push replaces it). One pass scales down by at most
 * 8 in each direction. */
#ifndef HD_VIDEOPROC_H
#define HD_VIDEOPROC_H

#include <stdint.h>

#include "hd_video.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t HD_PATH_ID;
typedef uint32_t HD_IN_ID;
typedef uint32_t HD_OUT_ID;

/* Devices 0x2400 .. 0x2400 + HD_VIDEOPROC_MAX_DEVICE - 1 in the upper half of a port id;
 * input ports 0x100 + n and output ports n below HD_VIDEOPROC_MAX_OUT in the lower half. */
#define HD_VIDEOPROC_DEVICE_BASE 0x2400u
#define HD_VIDEOPROC_MAX_DEVICE 64u
#define HD_VIDEOPROC_IN_PORT_BASE 0x100u
#define HD_VIDEOPROC_MAX_IN 1u
#define HD_VIDEOPROC_MAX_OUT 16u

typedef enum {
    HD_VIDEOPROC_PARAM_IN_CROP = 7, /* HD_VIDEOPROC_CROP */
    HD_VIDEOPROC_PARAM_OUT = 9,     /* HD_VIDEOPROC_OUT */
} HD_VIDEOPROC_PARAM_ID;

typedef enum {
    HD_CROP_OFF = 0, /* the whole input */
    HD_CROP_ON = 1,  /* only win.rect */
} HD_CROP_MODE;

typedef struct {
    HD_URECT rect; /* region to take, in coord units */
    HD_DIM coord;  /* size the rectangle refers to (the input's size) */
} HD_VIDEO_CROP;

typedef struct {
    uint32_t mode; /* HD_CROP_MODE */
    HD_VIDEO_CROP win;
} HD_VIDEOPROC_CROP;

typedef struct {
    uint32_t func;
    uint32_t pxlfmt; /* output pixel format */
    uint32_t dir;    /* 0: no rotation or mirroring */
    HD_URECT rect;   /* window the scaled picture fills inside the output buffer */
    HD_DIM bg;       /* output buffer size */
} HD_VIDEOPROC_OUT;

HD_RESULT hd_videoproc_open(HD_IN_ID in_id, HD_OUT_ID out_id, HD_PATH_ID* p_path_id);
HD_RESULT hd_videoproc_close(HD_PATH_ID path_id);
HD_RESULT hd_videoproc_get(HD_PATH_ID path_id, HD_VIDEOPROC_PARAM_ID id, void* p_param);
HD_RESULT hd_videoproc_set(HD_PATH_ID path_id, HD_VIDEOPROC_PARAM_ID id, const void* p_param);
/* Converts p_in_frame into the buffer of p_out_frame (ddr_id, phy_addr) with the path's
 * crop and output settings; the result waits on the path for hd_videoproc_pull_out_buf. */
HD_RESULT hd_videoproc_push_in_buf(HD_PATH_ID path_id, const HD_VIDEO_FRAME* p_in_frame,
                                   const HD_VIDEO_FRAME* p_out_frame, int32_t wait_ms);
/* Takes the converted picture of the path; HD_ERR_TIMEDOUT when none is ready. */
HD_RESULT hd_videoproc_pull_out_buf(HD_PATH_ID path_id, HD_VIDEO_FRAME* p_out_frame, int32_t wait_ms);

#ifdef __cplusplus
}
#endif

#endif
