/* The tracker's internal operations: memory pool, presets, geometry, images, descriptors and
 * the frame steps. Shared by the tracker's own modules and its tests. */
#ifndef MOT_STEPS_H
#define MOT_STEPS_H

#include <stdint.h>

#include "mot_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Memory pool and presets. */
void* MOT_alloc_buf(MOT_MEM_POOL* pool, uint32_t size, uint32_t align, int32_t keep);
int32_t MOT_set_param_thr(int32_t sceneType, int32_t sensitivity, MOT_PARAM_THR* out);
int32_t MOT_auto_param_thr(const VCA_MOT_DET_LIST* dets, MOT_PARAM_THR* thr, int32_t frameIndex, int32_t bottomLimit);
uint32_t MOT_gen_label(VCA_MOT_HANDLE* handle);
uint32_t MOT_gen_sign_label(VCA_MOT_HANDLE* handle);

/* Geometry. */
float MOT_cal_overlap(const MOT_BOX* a, const MOT_BOX* b, int32_t kind);
void MOT_cal_ovrect(const MOT_BOX* a, const MOT_BOX* b, MOT_BOX* out);
int32_t MOT_shift_rect(const MOT_BOX* b, const float* motion, int32_t width, int32_t height, float scale, MOT_BOX* out);
int32_t MOT_point_in_shield(const MOT_BOX* b, const VCA_SHIELD_LIST_8* shields);
int32_t MOT_part_relation(int32_t wholeClass, int32_t partClass, int32_t sceneType, const uint8_t* pairRule);

/* Images and descriptors. */
void MOT_pyr_down(const uint8_t* src, int32_t width, int32_t height, uint8_t* dst);
void MOT_pyr_down_roi2(const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch, int32_t dstPitch,
                       uint8_t* dst);
void MOT_smooth_hist(float* hist, int32_t n);
void MOT_mul(const float* in, float* out, int32_t n, float k);
/* The frame as 3 bytes per pixel (blue, green, red), integer BT.601, for image kinds 1 and 2. */
void MOT_convert_colour(const VCA_MOT_IMAGE* image, uint8_t* out);
/* 144-bin luma and chroma histogram of a box (clipped to the frame) into out. */
void MOT_luma_chroma_hist(const VCA_MOT_HANDLE* handle, const MOT_BOX* box, float* out);
/* 512-bin colour histogram of a box (clipped to the frame) of the current colour image. */
void MOT_colour_hist(const VCA_MOT_HANDLE* handle, const MOT_BOX* box, float* out);

/* Frame steps (1 or an error code). */
int32_t MOT_gene_inner_img(const VCA_MOT_IMAGE* image, VCA_MOT_HANDLE* handle);
int32_t MOT_update_time(const VCA_MOT_IMAGE* image, MOT_TIME_INFO* time);
int32_t MOT_check_det(VCA_MOT_HANDLE* handle, const VCA_MOT_DET_LIST* dets, MOT_TRACKLET* tracklets,
                      MOT_INNER_DET_LIST* work, int32_t* order);
int32_t MOT_scene_parse(void* pointTracker, VCA_MOT_HANDLE* handle, MOT_TRACKLET* tracklets);
int32_t MOT_initialize(VCA_MOT_HANDLE* handle, MOT_INNER_DET_LIST* work, MOT_TRACKLET* tracklets);
int32_t MOT_check_shield_cut(VCA_MOT_HANDLE* handle, MOT_TRACKLET* tracklets);
int32_t MOT_reset_tracklet(MOT_TRACKLET* tracklet, const VCA_MOT_HANDLE* handle);
int32_t MOT_optical_flow(void* pointTracker, VCA_MOT_HANDLE* handle, const int32_t* order, MOT_TRACKLET* tracklets);
int32_t MOT_det_optical_flow(void* pointTracker, VCA_MOT_HANDLE* handle, MOT_INNER_DET_LIST* work);
int32_t MOT_det_optical_flow_light(void* pointTracker, VCA_MOT_HANDLE* handle, MOT_INNER_DET_LIST* work,
                                   MOT_TRACKLET* tracklets);
int32_t MOT_location_pred(VCA_MOT_HANDLE* handle, MOT_DET_HISTORY* lists, MOT_TRACKLET* tracklets);
int32_t MOT_cal_movedis(void* pointTracker, VCA_MOT_HANDLE* handle, VCA_MOT_MOVE_DIS* rec);

/* Association. */
extern const float mot_fc_weight[64];
extern const float mot_fc_bias;
int32_t MOT_local_asso(MOT_ASSO_HANDLE* solver, VCA_MOT_HANDLE* handle, MOT_INNER_DET_LIST* work,
                       MOT_TRACKLET* tracklets);
int32_t MOT_global_asso(MOT_ASSO_HANDLE* solver, VCA_MOT_HANDLE* handle, MOT_INNER_DET_LIST* work,
                        MOT_TRACKLET* tracklets);
float MOT_pair_cost(VCA_MOT_HANDLE* handle, const MOT_TRACKLET* tracklet, int32_t trackletSlot, const VCA_MOT_DET* det,
                    float accept, const MOT_DET_FLOW* flow, int32_t step, MOT_PAIR_INFO* info, uint8_t* kind);
int32_t MOT_group_dets(const VCA_MOT_HANDLE* handle, int32_t group, const MOT_INNER_DET_LIST* work, int32_t* out);
void MOT_clip_box(int32_t width, int32_t height, MOT_BOX* b);
/* Offered and called by nothing: for each row (tracklet rowIndex[r]) whose box lies in the
 * central part of the frame, the pair records must hold the matrix's costs (else
 * VCA_MOT_ERR_PARAM); a row with one sure likeness, alone in its column and of the same class,
 * has that pair's cost raised to -(score ^ 0.7). Matrix and records rows x cols, row-major. */
int32_t MOT_adjust_cost_mat(const VCA_MOT_HANDLE* handle, const MOT_TRACKLET* tracklets, const VCA_MOT_DET* dets,
                            int32_t rows, int32_t cols, const int32_t* rowIndex, const int32_t* colIndex,
                            MOT_PAIR_INFO* info, float* cost);

/* Tracklet creation from the detection history lists. */
int32_t MOT_tracklet_new(MOT_ASSO_HANDLE* solver, VCA_MOT_HANDLE* handle, MOT_INNER_DET_LIST* work,
                         MOT_DET_HISTORY* lists, MOT_TRACKLET* tracklets);

/* Tracklet update, conflicts and retirement. */
int32_t MOT_tracklet_update(VCA_MOT_HANDLE* handle, MOT_INNER_DET_LIST* work, MOT_TRACKLET* tracklets);
int32_t MOT_tracklet_hold(VCA_MOT_HANDLE* handle, MOT_TRACKLET* tracklet);
int32_t MOT_tracklet_check_rect_inactive(VCA_MOT_HANDLE* handle, MOT_TRACKLET* tracklet);
int32_t MOT_tracklet_check_obj_inactive(VCA_MOT_HANDLE* handle, MOT_TRACKLET* tracklet);
int32_t MOT_tracklet_conflict(VCA_MOT_HANDLE* handle, MOT_TRACKLET* tracklets);
int32_t MOT_clear_det_ped_info(VCA_MOT_DET* det);
int32_t MOT_clear_tracklet_ped_info(MOT_TRACKLET* tracklet);

/* Track output and the sub-functions on it. */
int32_t MOT_rst_out(VCA_MOT_HANDLE* handle, MOT_TRACKLET* tracklets, VCA_MOT_OUTPUT* out);
int32_t MOT_log_out(VCA_MOT_HANDLE* handle);
int32_t MOT_semantic_filter(const VCA_MOT_SEMANTIC_MASK* mask, VCA_MOT_HANDLE* handle, MOT_TRACKLET* tracklets,
                            VCA_MOT_OUTPUT* out);
int32_t MOT_set_obj_ipt(const VCA_MOT_RANKING* ranking, VCA_MOT_HANDLE* handle, MOT_TRACKLET* tracklets,
                        int32_t* order);

/* The point-tracker image record of the handle's pyramids. */
void MOT_fill_lk_image(const VCA_MOT_HANDLE* handle, LK_PYR_IMAGE* image);

/* Visual trackers of scene type 11: built in the memory set aside for them by Create. The
 * function reports 1 or an error code; a handle without them refuses SubFunction 6. */
int32_t MOT_create_visual_trackers(VCA_MOT_HANDLE* handle);

#ifdef __cplusplus
}
#endif

#endif
