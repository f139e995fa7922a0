/* Inside background subtraction: the handle, its parameter store, image record and models, and
 * the plane operations of the frame steps. Planes are W x H bytes, rows without gaps. */
#ifndef HMSBGS_INTERNAL_H
#define HMSBGS_INTERNAL_H

#include <stdint.h>

#include "hms_geometry.h"
#include "hmsbgs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Keys of the parameter store. */
#define HMSBGS_KEY_MATCH 1u
/* Keys 1 to 4 store a level from 0 to 4; the level table in bgs_interface.cpp turns it into the
   value the frame steps use. */
#define HMSBGS_KEY_AGE_STEP 2u
#define HMSBGS_KEY_MIN_BLOB 3u
#define HMSBGS_KEY_FILTERED 4u
/* Plain keys store the value itself. This one is the variance rate in 1/128 steps, and the LEARN
   state uses 16 in its place. */
#define HMSBGS_KEY_LEARN 0x10001u
#define HMSBGS_KEY_DILATE5 0x10002u
#define HMSBGS_KEY_DILATE3 0x10003u
#define HMSBGS_KEY_DIFF 0x10005u
/* Given in the scaled form of the variances: the default 512 means 4 grey levels squared, and the
   272 of kind 2 means 2.125. */
#define HMSBGS_KEY_VAR_FLOOR 0x1001Cu
#define HMSBGS_KEY_FIRST_PLAIN 0x10000u
/* Extending the range also means extending kPlainWords, kPlainDefaults and the size of the store,
   since word positions follow from the key. */
#define HMSBGS_KEY_LAST_PLAIN 0x1001Cu

/* INIT seeds the models from the frame, LEARN adapts them with faster rates, and RUN uses the
   configured rates. */
#define HMSBGS_STATE_INIT 1u
#define HMSBGS_STATE_LEARN 2u
#define HMSBGS_STATE_RUN 3u
/* Compared with the model's frameCounter, which the INIT frame has already raised to 1 when LEARN
   begins. */
#define HMSBGS_LEARN_FRAMES 100u
/* 18432 is 144 x 128, a deviation of 12 grey levels. It is both the start value of a fresh
   Gaussian and the upper bound, and it fits the signed 16-bit fields. */
#define HMSBGS_VAR_MAX 0x4800
/* Serves both models in different ways: a luminance Gaussian missed more often than this in a row
   is replaced, while a mixture component this old counts as background. */
#define HMSBGS_AGE_LIMIT 2000

/* Holds the frame size and the pointer to the parameter words, which lie in the caller's block and
   are not freed on their own. */
typedef struct HMSBGS_CFG {
    uint16_t width;
    uint16_t height;
    /* Low 16 bits of the latest image's kind, set before its pixels are checked. */
    uint16_t word0;
    uint32_t constant250;
    uint32_t* params;
} HMSBGS_CFG;

/* The planes are separate pieces of the caller's block, each width x height bytes except plane32.
   Row y starts at y x width. */
typedef struct HMSBGS_IMG {
    uint16_t width;
    uint16_t height;
    uint8_t* cur;     /* current luminance */
    /* A copy of cur for kind 1 and a 3x3 smoothed one for kind 2; the luminance model and the
       difference mask read this plane. */
    uint8_t* work;    /* working luminance */
    uint8_t* prev;    /* previous luminance */
    uint8_t* diff;    /* frame-difference mask D */
    uint8_t* still;   /* still score T */
    uint8_t* lumFg;   /* luminance foreground mask L */
    uint8_t* bg;      /* background image */
    /* For kind 1 the post-processing replaces the raw mask with its widened form. */
    uint8_t* fltFg;   /* filtered-model foreground mask F */
    /* VEZHMSBGS_Process hands out this plane by pointer, so moving or reusing it affects the
       caller. */
    uint8_t* fin;     /* final mask M */
    uint8_t* plane32; /* 32 bytes per pixel */
    uint8_t* spare1;
    uint8_t* spare2;
} HMSBGS_IMG;

/* Six bytes per pixel, a size the memory formula of the model relies on. */
typedef struct HMSBGS_LUM_GAUSS {
    /* Grey value x 128: 200 is stored as 25600, and the largest, 255, as 32640, which still fits. */
    int16_t mean;
    int16_t var;
    /* Frames since the last match. */
    uint16_t age;
} HMSBGS_LUM_GAUSS;

/* The three components are not kept sorted; each update finds the strongest and weakest by weight.
   The record takes 28 bytes, which the memory formula counts on. */
typedef struct HMSBGS_FLT_MIX {
    int16_t mean[3];
    int16_t var[3];
    /* Rises with matches and decays every frame, so it shows how often a component has explained
       the pixel lately. */
    uint16_t weight[3];
    /* Unlike the luminance age, this grows with time and marks a component as established. */
    uint16_t age[3];
    int16_t last;
    /* Score of recent jumps between frames; for kind 2 a low score forces the pixel to background. */
    uint16_t change;
} HMSBGS_FLT_MIX;

typedef struct HMSBGS_MODEL {
    int32_t kind;
    HMSBGS_LUM_GAUSS* lum;
    HMSBGS_FLT_MIX* flt;
    uint8_t* plane4;
    uint8_t* filtered;
    int32_t* table1;
    int32_t* table2;
    /* Frames since the last restart, counted up to the end of learning; it also sets the age step
       while learning. */
    uint32_t frameCounter;
    uint8_t* Z;
    /* A factor in 1/64 steps, so 64 stands for 1. */
    uint8_t* S; /* sensitivity map */
    /* Per-pixel match threshold, read in place of the common K for kind 2. */
    uint8_t* T; /* threshold map */
} HMSBGS_MODEL;

/* Lies at the start of the caller's block, with the parts it points to behind it. */
struct HMSBGS_HANDLE {
    uint16_t maxBlobs;
    /* Request flag, cleared by HMSBGS_PROCESS_FSM at the end of a frame, so a request made during
       a frame takes effect on the next one. */
    uint32_t restart;
    uint32_t state;
    HMSBGS_CFG cfg;
    HMSBGS_IMG img;
    /* Supplies the blobs of the result. For kind 2 both lists are also filled for a time by the
       sensitivity step, so their contents are not stable inside a frame. */
    HMSBGS_BLOB_LIST* list1;
    HMSBGS_BLOB_LIST* list2;
    HMSBGS_MODEL* model;
    /* Covers 20 bytes per pixel. Users work on a copy of this record, so each starts from the
       beginning and nothing stored here outlasts the step that wrote it. */
    TRK_COM_BUF scratch;
};

/* What one luminance or filtered update reads. */
typedef struct HMSBGS_LUM_ARGS {
    int32_t K;     /* match threshold in variances */
    /* Applied in 1/128 steps: 5 moves the variance by 5/128 of its error, 16 by an eighth. */
    int32_t A;     /* variance learning factor */
    int32_t floor; /* lower bound of every variance */
} HMSBGS_LUM_ARGS;

/* Parameter store. */
int32_t HMSBGS_CFG_set_param(uint32_t* params, uint32_t key, int32_t value);
/* Pass raw 0 for the value to calculate with and raw 1 for the stored level; an unknown key leaves
   value unwritten. */
int32_t HMSBGS_CFG_get_param(const uint32_t* params, uint32_t key, int32_t* value, int32_t raw);
void HMSBGS_CFG_set_default_param(uint32_t* params);
void HMSBGS_CFG_GetParamList(const uint32_t* params, HMS_CFG_PARAM_LIST* list);
int32_t HMSBGS_CFG_SetParamList(uint32_t* params, const HMS_CFG_PARAM_LIST* list);
uint32_t HMSBGS_CFG_GetMemSize(void);
int32_t HMSBGS_CFG_Create(HMSBGS_CFG* cfg, TRK_COM_BUF* buf, int32_t width, int32_t height);
uint32_t HMSBGS_IMG_GetMemSize(int32_t width, int32_t height);
int32_t HMSBGS_IMG_Create(HMSBGS_IMG* img, TRK_COM_BUF* buf, int32_t width, int32_t height);

/* Background model. */
uint32_t HMSBGS_BGS_get_mem(int32_t width, int32_t height);
HMSBGS_MODEL* HMSBGS_BGS_create(TRK_COM_BUF* buf, int32_t kind, int32_t width, int32_t height);
int32_t HMSBGS_BGS_process(HMSBGS_HANDLE* h);
void HMSBGS_BGS_get_fgmask(HMSBGS_HANDLE* h);
void HMSBGS_BGS_init(HMSBGS_MODEL* m, const HMSBGS_IMG* img);
/* One-pixel rule shared by the plain and the block form, so a change here reaches both. */
uint8_t HMSBGS_update_lum_mog(HMSBGS_LUM_GAUSS* g, uint8_t v, const HMSBGS_LUM_ARGS* a, uint8_t* bg);
void HMSBGS_BGS_lum_mog_process(HMSBGS_LUM_GAUSS* model, const uint8_t* in, uint8_t* fg, uint8_t* bg, int32_t n,
                                const HMSBGS_LUM_ARGS* a);
void HMSBGS_BGS_lum_mog_process_ARM(HMSBGS_LUM_GAUSS* model, const uint8_t* in, uint8_t* fg, uint8_t* bg, int32_t n,
                                    const HMSBGS_LUM_ARGS* a);
/* Here t is the match threshold, A the variance rate, G the age step and floor the lower bound of
   the variances. */
uint8_t HMSBGS_update_flt_mog(HMSBGS_FLT_MIX* mix, uint8_t f, int32_t t, int32_t A, int32_t G, int32_t floor,
                              int32_t kind);
void HMSBGS_BGS_flt_mog_process(HMSBGS_MODEL* m, uint8_t* fg, int32_t n, int32_t K, int32_t A, int32_t G,
                                int32_t floor);
void HMSBGS_BGS_get_flt_sens_factor(HMSBGS_HANDLE* h);
void HMSBGS_BGS_flt_mog_pre_process(HMSBGS_HANDLE* h, int32_t K);
void HMSBGS_BGS_lum_mog_init(HMSBGS_LUM_GAUSS* model, const uint8_t* in, int32_t n);
void HMSBGS_BGS_init_update(uint8_t* hist, const uint8_t* in, uint8_t* start, int32_t n);

/* Plane operations; interior pixels are those whose whole window lies in the plane, the others
 * are written 0. */
void HMSBGS_IMG_down_sampling_2X2(const uint8_t* in, int32_t pitch, int32_t w, int32_t h, uint8_t* out);
void HMSBGS_IMG_get_difference_mask(const uint8_t* cur, uint8_t* prev, uint8_t* diff, int32_t n, int32_t t);
/* Takes prev without const, unlike cur, so the previous plane must be writable. */
void HMSBGS_IMG_get_difference_mask_ARM(const uint8_t* cur, uint8_t* prev, uint8_t* diff, int32_t n, int32_t t);
void HMSBGS_IMG_get_high_thd_fg(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t n, int32_t t);
void HMSBGS_IMG_AVG_SMOOTH3x3(const uint8_t* in, uint8_t* out, int32_t w, int32_t h);
void HMSBGS_IMG_AVG_SMOOTH3x3_ARM(const uint8_t* in, uint8_t* out, int32_t w, int32_t h);
void HMSBGS_IMG_AVG_SMOOTH3x3_ARM0(const uint8_t* in, uint8_t* out, int32_t w, int32_t h);
void HMSBGS_IMG_AVG_SMOOTH5x5(const uint8_t* in, uint8_t* out, int32_t w, int32_t h);
void HMSBGS_MASK_IMG_AVG_SMOOTH3x3(const uint8_t* in, uint8_t* out, int32_t w, int32_t h);
void HMSBGS_MASK_IMG_AVG_SMOOTH3x3_ARM(const uint8_t* in, uint8_t* out, int32_t w, int32_t h);
void HMSBGS_MASK_IMG_AVG_SMOOTH5x5(const uint8_t* in, uint8_t* out, int32_t w, int32_t h);
void HMSBGS_COM_dilation_5x5(const uint8_t* in, uint8_t* out, int32_t w, int32_t h, int32_t t);
void HMSBGS_COM_dilation_5x5_ARM(const uint8_t* in, uint8_t* out, int32_t w, int32_t h, int32_t t);
void HMSBGS_COM_dilation_3x3(const uint8_t* in, uint8_t* out, int32_t w, int32_t h, int32_t t);
void HMSBGS_COM_gaussian_filter3x3(const uint8_t* in, uint8_t* out, int32_t w, int32_t h);
void HMSBGS_COM_gaussian_filter5x5(const uint8_t* in, uint8_t* out, int32_t w, int32_t h);
void HMSBGS_COM_init_table_val(int32_t* table1, int32_t* table2, int32_t scale, int32_t gain);
void HMSBGS_COM_retinex_filter(const uint8_t* in, uint8_t* out, int32_t w, int32_t h, const int32_t* t1,
                               const int32_t* t2);
void HMSBGS_COM_retinex_filter_ARM(const uint8_t* in, uint8_t* out, int32_t w, int32_t h, const int32_t* t1,
                                   const int32_t* t2);
void HMSBGS_IMG_PRE_update_still_score(const uint8_t* M, const uint8_t* D, uint8_t* T, int32_t n);
void HMSBGS_IMG_PRE_update_still_score_ARM(const uint8_t* M, const uint8_t* D, uint8_t* T, int32_t n);
void HMSBGS_IMG_POST_process(HMSBGS_HANDLE* h);
/* Counts of a - b above 10 and 45 and below -10 and -45. */
void HMSBGS_IMG_bith_fg_statistics(const uint8_t* a, const uint8_t* b, int32_t n, uint32_t counts[4]);
/* Means of a and b, and the sum of a x |a - b| over the sum of |a - b| (0 when that is 0). */
void HMSBGS_IMG_avg_value(const uint8_t* a, const uint8_t* b, int32_t n, float* meanA, float* meanB, float* weighted);

/* Blobs. */
void HMSBGS_CCL_process(HMSBGS_HANDLE* h);
/* The scratch record is passed by value, so the caller's own position in it does not move. */
int32_t HMSBGS_IMG_get_blob_list(const uint8_t* mask, int32_t w, int32_t h, int32_t minSize, HMSBGS_BLOB_LIST* list1,
                                 HMSBGS_BLOB_LIST* list2, TRK_COM_BUF scratch);
void HMSBGS_IMG_sort_blob_list(HMSBGS_BLOB_LIST* list);
uint32_t HMSBGS_COM_blob_num(HMSBGS_BLOB* blob, int32_t w, int32_t h, const uint8_t* planeS, uint8_t threshold,
                             const uint8_t* planeA, const uint8_t* planeB);
uint32_t HMSBGS_COM_rect_fg_num(const uint8_t* plane, int32_t w, const HMS_COM_RECT* rect);
void HMSBGS_IMG_cal_fg_num(HMSBGS_BLOB_LIST* list, const uint8_t* plane, int32_t w, int32_t h);
int32_t HMSBGS_COM_rects_intersect(const HMS_COM_RECT* a, const HMS_COM_RECT* b);
void HMSBGS_COM_blob_to_rect(const HMSBGS_BLOB* blob, HMS_COM_RECT* rect, int32_t w, int32_t h);
int32_t HMSBGS_COM_check_blob_intersect(const HMSBGS_BLOB* a, const HMSBGS_BLOB* b);
int32_t HMSBGS_COM_check_blob_include(const HMSBGS_BLOB* a, const HMSBGS_BLOB* b);
/* Calls test(user, a, b) and returns its result, as its HMS_COM namesake. */
int32_t HMSBGS_COM_check_blob_geometry(HMS_COM_BLOB_TEST test, const void* user, const void* a, const void* b);
void* HMSBGS_COM_alloc_buffer(TRK_COM_BUF* buf, int32_t size);
void* HMSBGS_COM_alloc_buffer_no_clean(TRK_COM_BUF* buf, int32_t size);
void HMSBGS_COM_target_covert_blob_to_obj(const HMSBGS_BLOB* blob, HMSBGS_RESULT_ENTRY* entry, int32_t id, int32_t w,
                                          int32_t h);

/* The resolution check of the sizing: every resolution is accepted (1). */
int32_t HMSBGS_check_resolution(int32_t width, int32_t height);

/* Frame steps. */
int32_t HMSBGS_MAIN_Process(HMSBGS_HANDLE* h, const VCA_IMAGE* image);
/* Receives the address of the handle's restart flag, which is how this step can ask for new
   learning. */
void HMSBGS_SCENE_process(HMSBGS_BLOB_LIST* list1, const HMSBGS_IMG* img, uint32_t* restart);
void HMSBGS_SCENE_restart_lib(HMSBGS_HANDLE* h);
uint32_t HMSBGS_PROCESS_FSM(HMSBGS_HANDLE* h);

#ifdef __cplusplus
}
#endif

#endif
