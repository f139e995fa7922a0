/* The appearance-and-motion tracker toolkit of the scene-analysis library: vector and matrix
 * operations, affinities, a constant-velocity Kalman filter and the association helpers. No path
 * of the system runs it; it is part of the library's interface. */
#ifndef HMS_TRKCOF_H
#define HMS_TRKCOF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HMS_IPGM_OK 0
#define HMS_IPGM_ERR_NULL (-21)
#define HMS_IPGM_ERR_SIZE (-101)
#define HMS_IPGM_ERR_STEP (-102)
/* One more than the 64 observations a frame can hold: observations use nodes 1 to 64, which leaves
   index 0 outside their range. */
#define HMS_TRKCOF_GRAPH_NODES 65

/* Vector operations over n = width x height floats. */
float HMS_Trkcof_max(const float* v, int32_t width, int32_t height);
float HMS_Trkcof_min(const float* v, int32_t width, int32_t height);
void HMS_Trkcof_max_3channels(const float* a, const float* b, const float* c, int32_t width, int32_t height,
                              float* out);
void HMS_Trkcof_mul(const float* v, float k, float* out, int32_t width, int32_t height);
/* The three channels are not const, unlike the input of HMS_Trkcof_mul: keep a copy if the
   unscaled values are needed afterwards. */
void HMS_Trkcof_mul_and_min_3channels(float* a, float* b, float* c, const float* k, int32_t width, int32_t height,
                                      float* minimum);
void HMS_Trkcof_mul_add(const float* first, float a, const float* second, float b, float* out, int32_t width,
                        int32_t height);
void HMS_Trkcof_add(const float* a, const float* b, float* out, int32_t width, int32_t height);
void HMS_Trkcof_sub(const float* a, const float* b, float* out, int32_t width, int32_t height);
void HMS_Trkcof_vdot(const float* a, const float* b, float* out, int32_t width, int32_t height);
float HMS_Trkcof_dot(const float* a, const float* b, int32_t width, int32_t height);
float HMS_Trkcof_norm(const float* v, int32_t width, int32_t height);
float HMS_Trkcof_find_max_value(const float* v, int32_t n);
/* No count is returned, so out needs room for n entries and the caller cannot tell from the call
   how many values passed the threshold. */
void HMS_Trkcof_find_big(const float* v, float threshold, int32_t* out, int32_t n);
int32_t HMS_Trkcof_find_noz_num(const int32_t* v, int32_t n);
void HMS_Trkcof_vector_reversal(int32_t* v, int32_t n);
int32_t HMS_Trkcof_is_have(const int32_t* list, int32_t count, int32_t key);

/* Affinities. */
float HMS_Trkcof_color_similarity(const float* h1, const float* h2, int32_t n);
float HMS_Trkcof_motion_affinity(const float* predicted, const float* observed, const float* S);
float HMS_Trkcof_shape_similarity(float w1, float h1, float w2, float h2);
float HMS_Trkcof_overlap_similarity(const float* a, const float* b); /* pixel boxes {x, y, w, h}, inclusive */
void HMS_Trkcof_calc_overlap(const float* boxes, int32_t index, const int32_t* others, int32_t count, float* out);
void HMS_Trkcof_calc_shape(const float* observations, int32_t index, const int32_t* others, int32_t count, float* out);
/* The same four floats mean different rectangles in the two conventions: {50, 50, 20, 10} as a
   pixel box starts at column 50, as a centre rectangle at column 40. Convert before passing a box
   from one function to the other. */
int32_t HMS_Trkcof_check_rect_intersect(const float* a, const float* b); /* centre rectangles */
void HMS_Trkcof_rgb2hsv(const uint8_t* R, const uint8_t* G, const uint8_t* B, uint8_t* H, uint8_t* S, uint8_t* V,
                        int32_t width, int32_t rows);

/* Kalman filter on (x, vx, y, vy) with measurement (x, y). */
void HMS_Trkcof_kf_predict(const float* x, const float* P, const float* F, const float* Q, float* xOut, float* POut);
/* Takes the xOut and POut of HMS_Trkcof_kf_predict as xPred and PPred. With four states and two
   measurements, P is 4 x 4, H is 2 x 4 and R is 2 x 2. The Kalman gain weighs prediction against
   measurement by their variances: in one dimension, predicted 10 with variance 4 and measured 15
   with variance 1 give a gain of 0.8 and a result of 14. */
void HMS_Trkcof_kf_update(const float* xPred, const float* PPred, const float* z, const float* H, const float* R,
                          float* xOut, float* POut);

/* Association helpers. */
void HMS_Trkcof_grap_set(int32_t* graph, int32_t layer, int32_t node, const int32_t* flagsA, const int32_t* flagsB,
                         int32_t count);
/* The graph is const here, so one built graph can be searched from several start nodes without
   setting it again. */
void HMS_Trkcof_search_assocation(const int32_t* graph, int32_t layer, int32_t node, int32_t* path, int32_t* length);
void HMS_Trkcof_return_ass_idx(const int32_t* path, int32_t count, int32_t a, int32_t b, int32_t* out, int32_t n);
/* The threshold follows the rows here, but stands between columns and rows in
   HMS_Trkcof_ass_to_idx_combine. Each pair takes two integers: a one-to-one assignment of 5 x 3
   yields at most 3 pairs, so 6 integers. */
void HMS_Trkcof_ass_to_idx(const float* scores, const int32_t* flags, int32_t width, int32_t rows, float threshold,
                           int32_t* pairs, int32_t* count);
int32_t HMS_Trkcof_gen_label(int32_t* counter);
/* Histories keep the newest entry last, so shift before storing a new one. With 100 entries, a
   shift by one moves 1..99 to 0..98, drops the oldest and frees index 99; storing first would
   overwrite the previous newest. */
void HMS_Trkcof_score_left_shift(uint8_t* history, int32_t entries);
void HMS_Trkcof_state_left_shift(uint8_t* history, int32_t entries);
void HMS_Trkcof_motion_left_shift(uint8_t* history, int32_t entries);

/* Single-channel matrices: data, row step in elements, width, height. */
int32_t HMS_IPGM_Mul_32f_C1R(const float* a, int64_t aStep, int64_t aW, int64_t aH, const float* b, int64_t bStep,
                             int64_t bW, int64_t bH, float* c, int64_t cStep);
/* The product needs aW equal to bH and has bW columns and aH rows: a 4 wide and 2 high times a 4 x
   4 b gives c 4 wide and 2 high, so cStep must be at least 4. Steps count elements, not bytes. */
int32_t HMS_IPGM_Mul_64f_C1R(const double* a, int64_t aStep, int64_t aW, int64_t aH, const double* b, int64_t bStep,
                             int64_t bW, int64_t bH, double* c, int64_t cStep);
/* The result is h wide and w high, so dstStep must be at least h. For w 4, h 2 and tight rows, row
   1 column 2 moves from src[6] to dst[5]. */
int32_t HMS_IPGM_Transpose_32s_C1R(const int32_t* src, int64_t step, int64_t w, int64_t h, int32_t* dst,
                                   int64_t dstStep);
int32_t HMS_IPGM_Transpose_32f_C1R(const float* src, int64_t step, int64_t w, int64_t h, float* dst, int64_t dstStep);
int32_t HMS_IPGM_Transpose_64f_C1R(const double* src, int64_t step, int64_t w, int64_t h, double* dst, int64_t dstStep);
/* Narrowing to float keeps about seven significant digits, so converting back does not restore the
   doubles. */
int32_t HMS_IPGM_Transpose_64f32f_C1R(const double* src, int64_t step, int64_t w, int64_t h, float* dst,
                                      int64_t dstStep);
/* Diagonal element i lies at i * (dstStep + 1): with step 4 these are 0, 5, 10 and 15. */
int32_t HMS_IPGM_Diag_32f_C1R(const float* v, int64_t n, float* dst, int64_t dstStep, int64_t dstW, int64_t dstH);
int32_t HMS_IPGM_Diag_64f_C1R(const double* v, int64_t n, double* dst, int64_t dstStep, int64_t dstW, int64_t dstH);
int32_t HMS_IPGM_DiagExtract_32f_C1R(const float* src, int64_t step, int64_t n, float* out);
int32_t HMS_IPGM_DiagExtract_64f_C1R(const double* src, int64_t step, int64_t n, double* out);
int32_t HMS_IPGM_Add_32f_C1R(const float* a, int64_t aStep, const float* b, int64_t bStep, float* c, int64_t cStep,
                             int64_t w, int64_t h);
int32_t HMS_IPGM_Add_64f_C1R(const double* a, int64_t aStep, const double* b, int64_t bStep, double* c, int64_t cStep,
                             int64_t w, int64_t h);
int32_t HMS_IPGM_Sub_32f_C1R(const float* a, int64_t aStep, const float* b, int64_t bStep, float* c, int64_t cStep,
                             int64_t w, int64_t h);
/* Operand order matters, unlike in the additions: a holding 3 and b holding 5 give -2. */
int32_t HMS_IPGM_Sub_64f_C1R(const double* a, int64_t aStep, const double* b, int64_t bStep, double* c, int64_t cStep,
                             int64_t w, int64_t h);

#ifdef __cplusplus
}
#endif

#endif
