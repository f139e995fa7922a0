/* Auxiliary steps of the face build of the multi-object tracker core: inner images and
 * pyramids, scene motion, occlusion and frame-edge cut, point and correlation tracking of
 * tracks without a detection, the check that turns them back to live, the displacement of
 * one object, appearance similarity, the segmentation filter and a track ordering. The
 * per-frame flow runs none of them; they work on the control block and tracklets of fd_mot.h
 * and set the fields that the life cycle reads for tracks in mode 2. All return 1 or the first
 * failing code of a called tracker, unless said otherwise. */
#ifndef FD_MOT_AUX_H
#define FD_MOT_AUX_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"
#include "fd_mot.h"
#include "fd_track_ccsk.h"
#include "fd_track_lk.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FD_MOT_TRACK_REQUESTED 1 /* point or correlation mode words */
#define FD_MOT_TRACK_DONE 2
#define FD_MOT_TRACK_TRIED 3
#define FD_MOT_FEATURE_STRIDE 512

/* Planes the caller already holds for frame `frameNo` (compared with the core's frame
 * counter); part[k] is used in place of the core's own copy when its valid word is 1. */
enum {
    FD_MOT_GIVEN_PREV_COLOUR = 0,
    FD_MOT_GIVEN_CUR_LEVEL1 = 1, /* levels 1, 2, 3 of this frame: 1..3 */
    FD_MOT_GIVEN_PREV_GREY = 4,
    FD_MOT_GIVEN_PREV_LEVEL1 = 5 /* levels 1, 2, 3 of the previous frame: 5..7 */
};

typedef struct FD_MOT_GIVEN_PART {
    const uint8_t* image;
    int32_t valid;
} FD_MOT_GIVEN_PART;

typedef struct FD_MOT_GIVEN_IMAGES {
    int32_t frameNo;
    FD_MOT_GIVEN_PART part[8];
} FD_MOT_GIVEN_IMAGES;
VEZ_DEVICE_ASSERT(sizeof(FD_MOT_GIVEN_IMAGES) == 68, "FD_MOT_GIVEN_IMAGES is 68 bytes");

/* One object of MOT_cal_movedis. */
typedef struct FD_MOT_MOVE_DIS {
    int32_t frameNo;
    int32_t reserved;
    float initDx, initDy; /* 8: expected displacement, pixels */
    int32_t x, y, w, h;   /* 16 */
    int32_t cls;          /* 32 */
    float dx, dy;         /* 36: out, pixels */
    float scale;          /* 44 */
    float score;          /* 48 */
    int32_t ok;           /* 52 */
} FD_MOT_MOVE_DIS;
VEZ_STATIC_ASSERT(sizeof(FD_MOT_MOVE_DIS) == 56, "FD_MOT_MOVE_DIS is 56 bytes");
VEZ_STATIC_ASSERT(offsetof(FD_MOT_MOVE_DIS, dx) == 36, "displacement at 36");
VEZ_STATIC_ASSERT(offsetof(FD_MOT_MOVE_DIS, ok) == 52, "ok word at 52");

/* Segmentation mask at half the frame resolution: frame (x, y) falls in cell (x / 2, y / 2). */
typedef struct FD_MOT_SEMANTIC_MASK {
    const uint8_t* cells;
    int32_t cellsPerRow;
    int32_t rows;
} FD_MOT_SEMANTIC_MASK;

/* Track ids and their wanted positions (1 = first) in the order. */
typedef struct FD_MOT_RANKING {
    const int32_t* trackIds;
    const int32_t* positions;
    int32_t count;
} FD_MOT_RANKING;

/* The feature vectors of MOT_appe_simi: the track's stored vectors (FD_MOT_FEATURE_STRIDE
 * floats apart, `length` floats each) and the detection's vector. */
typedef struct FD_MOT_APPEARANCE {
    const float* stored;
    const float* det;
    int32_t detLength;
    int32_t kind; /* 2: learned weights mot_fc_weight and bias mot_fc_bias; else cosine */
} FD_MOT_APPEARANCE;

extern const float mot_fc_weight[64];
extern const float mot_fc_bias;

/* Keeps the previous and current grey and colour frames (byte 117) and the pyramid levels 1..4
 * (byte 116) of the frame of this call; fills the pyramid table (levels of both frames) and
 * the colour records of the previous and current frame; *grey := the current grey frame. */
uint32_t MOT_gene_inner_img(FD_MOT_HANDLE* h, const FD_MOT_GIVEN_IMAGES* given, const FD_MOT_THRESHOLDS* thr,
                            const uint8_t** grey, LK_PYRAMID* pyramid, CCSK_IMAGE colour[2]);
void MOT_pyr_down(const uint8_t* grey, int32_t width, int32_t height, uint8_t* out);
void MOT_pyr_down_roi2(const uint8_t* image, int32_t roiWidth, int32_t roiHeight, int32_t inStride, int32_t outStride,
                       uint8_t* out);
/* 1 and *out, or 0 when nothing of the moved rectangle stays in the frame. */
uint32_t MOT_cal_rect(const FD_MOT_RECT* rect, float dx, float dy, int32_t width, int32_t height, float scale,
                      FD_MOT_RECT* out);
uint32_t MOT_scene_parse(const LK_PYRAMID* pyramid, FD_MOT_HANDLE* h, FD_MOT_TRACKLET* tracklets);
uint32_t MOT_check_shield_cut(FD_MOT_HANDLE* h, FD_MOT_TRACKLET* tracklets);
uint32_t MOT_optical_flow(const LK_PYRAMID* pyramid, FD_MOT_HANDLE* h, const int32_t* order,
                          FD_MOT_TRACKLET* tracklets);
uint32_t MOT_lk_tracking(const LK_PYRAMID* pyramid, FD_MOT_HANDLE* h, const int32_t* order, FD_MOT_TRACKLET* tracklets);
/* frames: the colour records of the previous and the current frame. */
uint32_t MOT_vot_tracking(const LK_PYRAMID* pyramid, const CCSK_IMAGE frames[2], FD_MOT_HANDLE* h, const int32_t* order,
                          FD_MOT_TRACKLET* tracklets);
uint32_t MOT_vot_check(FD_MOT_HANDLE* h, const void* unused1, const void* unused2, FD_MOT_TRACKLET* tracklets);
uint32_t MOT_cal_movedis(const LK_PYRAMID* pyramid, FD_MOT_HANDLE* h, FD_MOT_MOVE_DIS* object);
/* sizes: track width, height, detection width, height. Returns the similarity, or
 * defaultValue when it cannot be measured. */
float MOT_appe_simi(const FD_MOT_APPEARANCE* features, int32_t count, int32_t length, const int32_t sizes[4],
                    float defaultValue);
uint32_t MOT_semantic_filter(const FD_MOT_SEMANTIC_MASK* mask, FD_MOT_HANDLE* h, FD_MOT_TRACKLET* tracklets,
                             FD_MOT_OUTPUT* out);
uint32_t MOT_set_obj_ipt(const FD_MOT_RANKING* ranking, FD_MOT_HANDLE* h, FD_MOT_TRACKLET* tracklets, int32_t* order);

#ifdef __cplusplus
}
#endif

#endif
