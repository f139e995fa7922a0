/* Records and operations of the appearance-and-motion tracker toolkit: colour-histogram
 * appearance models, the constant-velocity motion model of a track, and the track table
 * (creation, removal and selection). Nothing in the system builds these records; callers of the
 * toolkit own them. Rectangles are centre-based {cx, cy, w, h} in pixels. */
#ifndef HMS_TRKCOF_TRACK_H
#define HMS_TRKCOF_TRACK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HMS_TRKCOF_MAX_TRACKS 64   /* track pointers of a table */
#define HMS_TRKCOF_TABLE_LIMIT 63  /* largest track count after a creation */
#define HMS_TRKCOF_HISTORY 100     /* entries of a track's observation and motion histories */
#define HMS_TRKCOF_FRAME_OBS 64    /* observations of one frame (graph nodes 1..64) */
#define HMS_TRKCOF_MAX_BINS 64     /* histogram bins per channel */
#define HMS_TRKCOF_MAX_GRID 32     /* grid columns and rows of the sampled appearance */
#define HMS_TRKCOF_STATE_REMOVED 3 /* state of a cleared track */

typedef struct HMS_TRKCOF_RECT {
    float cx;
    float cy;
    float w;
    float h;
} HMS_TRKCOF_RECT;

/* One observation: its rectangle, then 18 words the caller keeps with it. */
typedef struct HMS_TRKCOF_OBS {
    HMS_TRKCOF_RECT rect;
    float words[18];
} HMS_TRKCOF_OBS;

/* A filtered motion state: x = (x, vx, y, vy) and its covariance, row-major. */
typedef struct HMS_TRKCOF_MOTION {
    float x[4];
    float P[16];
} HMS_TRKCOF_MOTION;

/* The observations of one frame of the association window. */
typedef struct HMS_TRKCOF_FRAME {
    int32_t count;
    HMS_TRKCOF_OBS obs[HMS_TRKCOF_FRAME_OBS];
} HMS_TRKCOF_FRAME;

/* A track. Its histories end with the newest entry (index HMS_TRKCOF_HISTORY - 1); obsCount of
 * the observation entries are valid, the motion entry at an index belongs to the observation
 * at the same index. */
typedef struct HMS_TRKCOF_TRACK {
    int32_t type;
    int32_t label;
    float score;
    int32_t startFrame;
    int32_t lastFrame;
    int32_t obsCount;
    int32_t state;
    int32_t reserved;
    HMS_TRKCOF_OBS obs[HMS_TRKCOF_HISTORY];
    HMS_TRKCOF_MOTION motion[HMS_TRKCOF_HISTORY];
    float appearance[3 * HMS_TRKCOF_MAX_BINS];
} HMS_TRKCOF_TRACK;

/* The track table and the association window (frameCount frames, oldest first, the last one
 * being the current frame). */
typedef struct HMS_TRKCOF_TRACKER {
    int32_t count;
    HMS_TRKCOF_TRACK* tracks[HMS_TRKCOF_MAX_TRACKS];
    int32_t frameCount;
    HMS_TRKCOF_FRAME* frames;
} HMS_TRKCOF_TRACKER;

/* Configuration: histogram bins B, sampled grid (gridR columns, gridC rows), the label counter,
 * the score of a new track, the current frame number and the Kalman model. */
typedef struct HMS_TRKCOF_CONFIG {
    int32_t bins;
    int32_t gridR;
    int32_t gridC;
    int32_t labelCounter;
    float initialScore;
    int32_t currentFrame;
    float F[16];
    float Q[16];
    float P0[16];
    float H[8];
    float R[4];
} HMS_TRKCOF_CONFIG;

/* The targets of a grid appearance run: count rectangles, count histograms of 3 x bins floats. */
typedef struct HMS_TRKCOF_APP_PARAM {
    int32_t count;
    const HMS_TRKCOF_RECT* rects;
    float* hists;
    const HMS_TRKCOF_CONFIG* config;
} HMS_TRKCOF_APP_PARAM;

/* A YUV 4:2:0 planar frame: luma stride step, chroma stride step / 2. */
typedef struct HMS_TRKCOF_PLANES {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    int32_t width;
    int32_t height;
    int32_t step;
} HMS_TRKCOF_PLANES;

/* Appearance. Functions returning int32_t give 0 on success and -1 for an argument they refuse
 * (null pointer, bins or grid out of range, empty frame). */
int32_t _HMS_Trkcof_generate_hist(const HMS_TRKCOF_PLANES* planes, const HMS_TRKCOF_RECT* rect, float* hist,
                                  const HMS_TRKCOF_CONFIG* config);
int32_t HMS_Trkcof_appearance_model_generation(const HMS_TRKCOF_PLANES* planes, int32_t count,
                                               const HMS_TRKCOF_RECT* rects, float* hists,
                                               const HMS_TRKCOF_CONFIG* config);
int32_t HMS_Trkcof_gen_app(const HMS_TRKCOF_PLANES* planes, const HMS_TRKCOF_APP_PARAM* params);
/* Cuts rect out of the three planes and resizes the cut-outs to width x height (luma) and
 * width / 2 x height / 2 (chroma). work[k] holds the cut-out of plane k (luma w x h bytes,
 * chroma a quarter), scratch width x (cut-out height) bytes. HMS_OK or the resize's code. */
int32_t _HMS_Trkcof_generate_temp_1(const HMS_TRKCOF_PLANES* planes, const HMS_TRKCOF_RECT* rect,
                                    uint8_t* const templ[3], int32_t width, int32_t height, uint8_t* const work[3],
                                    uint8_t* scratch);

/* Motion. mode 0: the track's current observations; mode 1: its history from the start frame
 * to the last frame. Returns the number of measurements filtered, -1 for refused arguments. */
int32_t HMS_Trk_motion_model_generation(int32_t index, int32_t mode, HMS_TRKCOF_TRACKER* tracker,
                                        const HMS_TRKCOF_CONFIG* config);
float HMS_Trkcof_motion_similarity_obs(const HMS_TRKCOF_TRACK* track, int32_t index, const HMS_TRKCOF_OBS* observations,
                                       const float* covariance, int32_t flag);

/* Track table. */
int32_t HMS_Trkcof_type_to_index(const HMS_TRKCOF_TRACKER* tracker, int32_t type, int32_t* indices);
int32_t HMS_Trkcof_type_to_index_with_state(const HMS_TRKCOF_TRACKER* tracker, int32_t type, int32_t state,
                                            int32_t* indices);
int32_t HMS_Trkcof_score_to_index(const HMS_TRKCOF_TRACKER* tracker, float threshold, int32_t* indices);
int32_t HMS_Trkcof_trk_components_setup(int32_t count, const int32_t* flags, HMS_TRKCOF_TRACKER* tracker,
                                        HMS_TRKCOF_CONFIG* config);
/* Returns the number of tracks removed. */
int32_t HMS_Trkcof_trk_remove(const int32_t* indices, int32_t count, HMS_TRKCOF_TRACKER* tracker);

#ifdef __cplusplus
}

static_assert(sizeof(HMS_TRKCOF_RECT) == 16, "rectangle");
static_assert(sizeof(HMS_TRKCOF_OBS) == 88, "observation record: 22 words");
static_assert(sizeof(HMS_TRKCOF_MOTION) == 80, "motion entry");
static_assert(sizeof(HMS_TRKCOF_FRAME) == 5636, "window frame");
static_assert(sizeof(HMS_TRKCOF_TRACK) == 17600, "track");
static_assert(offsetof(HMS_TRKCOF_TRACK, obs) == 32 && offsetof(HMS_TRKCOF_TRACK, motion) == 8832 &&
                  offsetof(HMS_TRKCOF_TRACK, appearance) == 16832,
              "track layout");
static_assert(sizeof(HMS_TRKCOF_CONFIG) == 264 && offsetof(HMS_TRKCOF_CONFIG, F) == 24 &&
                  offsetof(HMS_TRKCOF_CONFIG, R) == 248,
              "configuration");
#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(HMS_TRKCOF_TRACKER) == 268 && offsetof(HMS_TRKCOF_TRACKER, frameCount) == 260,
              "track table: count and 64 track pointers");
static_assert(sizeof(HMS_TRKCOF_APP_PARAM) == 16, "grid appearance parameters");
static_assert(sizeof(HMS_TRKCOF_PLANES) == 24, "planes");
#endif
#endif

#endif
