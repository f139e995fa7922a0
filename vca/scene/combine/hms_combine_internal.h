/* Inside target fusion: the instance record, its settings, the size histories and the steps
 * shared by the fusion frame, the pair combiners and the filters. */
#ifndef HMS_COMBINE_INTERNAL_H
#define HMS_COMBINE_INTERNAL_H

#include <stdint.h>

#include "hms_combine.h"

#ifdef __cplusplus
extern "C" {
#endif

/* These values index classes[] and are also the bit positions in the scene mask. A new class needs
   HMS_CLASSES raised and entries in class_of and classes_taken. */
#define HMS_CLASS_PED 0
#define HMS_CLASS_HS 1
#define HMS_CLASS_C5 2
#define HMS_CLASS_FACE 3
#define HMS_CLASS_VEHICLE 4
#define HMS_CLASS_PLATE 5
#define HMS_CLASS_BLOB 6
#define HMS_CLASS_2W 7
#define HMS_CLASS_3W 8
#define HMS_CLASSES 9

/* Indexes into outputs; Create allocates exactly four lists, so a fifth output needs a change
   there and in the memory size. */
#define HMS_OUT_VEHICLE 0
#define HMS_OUT_HUMAN 1
#define HMS_OUT_BLOB 2
#define HMS_OUT_TARGET 3

#define HMS_BANDS 6
/* Largest count accepted in one input list. 128 passes, while 129 refuses the whole frame with
   HMS_ERR_VALUE. It is separate from maxTargets, which limits the output lists. */
#define HMS_MAX_LIST 128

/* Held by value in the handle rather than in the work buffer, so its contents carry over from one
   frame to the next. */
typedef struct HMS_SIZE_AREA {
    int32_t reserved[2];
    int32_t hsCounters[36];
    int32_t hsValid;
    int32_t hsFallback;
    int32_t vCounters[36];
    int32_t vValid;
    int32_t vFallback;
    int32_t hsWidths[36];
    int32_t vWidths[36];
} HMS_SIZE_AREA;

/* Fixed at creation, apart from sizeFilterWord. The pair combiners get it through a const pointer
   and cannot change it. */
typedef struct HMS_COMBINE_SETTINGS {
    uint32_t sceneCode;
    int32_t width;
    int32_t height;
    /* Taken from the input on every Process call, before any filter runs. */
    uint32_t sizeFilterWord;
    /* Number of records in each output list; the appending loops stop here. */
    uint32_t maxTargets;
    int32_t fusionMode;
    uint8_t addUnmatched;
} HMS_COMBINE_SETTINGS;

/* Rewritten at the start of each Process call that passes the argument checks. */
typedef struct HMS_COMBINE_FRAME {
    uint32_t frames;
    /* Create stores the rate here, and every frame then replaces it with the image kind. */
    uint32_t word0;
    uint32_t word1;
    uint32_t prevWord1;
    uint32_t timeStamp;
    uint32_t prevFrameId;
    /* timeStamp minus prevFrameId, modulo 2^32. */
    uint32_t difference;
    float one;
} HMS_COMBINE_FRAME;

/* Sits at the start of the caller's memory block, and its output and work pointers lead into that
   same block. Moving or copying the block would leave them pointing at the old place. */
struct HMS_COMBINE_HANDLE {
    HMS_SIZE_AREA sizes;
    /* Headers only, refilled each frame; the records belong to the caller's input lists. */
    VCA_TARGET_LIST classes[HMS_CLASSES];
    VCA_TARGET_LIST** outputs; /* vehicle, human, blob, target */
    HMS_COMBINE_SETTINGS settings;
    HMS_COMBINE_FRAME frame;
    /* Scratch memory shared by the steps one after another. A step copies this descriptor and
       allocates from the copy, so nothing placed here survives into the next step. */
    TRK_COM_BUF work;
};

/* Records and boxes. */
int32_t HMS_COMBINE_memcpy_obj_info(VCA_TARGET* dst, const VCA_TARGET* src);
/* Takes the source first and the destination second, the reverse of HMS_COMBINE_memcpy_obj_info. */
void HMS_target_covert_obj_to_comb(const VCA_TARGET* src, VCA_TARGET* dst, uint32_t sceneCode);
/* May return null, as a record need not have a part block; callers must check. */
HMS_TARGET_PARTS* HMS_parts_of(const VCA_TARGET* t);
/* Returns 0 without a sub-target, which cannot be told apart from a stored word of 0. */
uint32_t HMS_reference_word(const VCA_TARGET* t);
/* Writes the detection's output flag, type, class word, confidence, box and sub-target pointer. */
void HMS_build_target(VCA_TARGET* slot, const VCA_TARGET* src, int32_t type);
/* Takes d's box into a group (at most 3) and sets the flag bit. */
void HMS_group_take(HMS_TARGET_PARTS* parts, HMS_PART_GROUP* group, uint32_t flag, const VCA_TARGET* d);
/* The mask is read row by row, one byte per cell, with width cells to a row; any nonzero byte
   counts as set. */
float HMS_COM_cal_rect_mask_ratio(const VCA_TARGET* t, const uint8_t* mask, int32_t width, int32_t height);
float HMS_COM_cal_rect_blob_ratio(const VCA_TARGET* a, const VCA_TARGET* b);
int32_t HMS_COM_check_rect_include_2(const VCA_TARGET* a, const VCA_TARGET* b);
int32_t HMS_COM_check_rect_include(const VCA_TARGET* a, const VCA_TARGET* b);
float HMS_COM_cal_center_dis(const VCA_TARGET* a, const VCA_TARGET* b);
/* Divides by b's area, while HMS_COM_cal_rect_blob_ratio divides by a's. */
float HMS_COM_calculate_overlap_2w3w_human(const VCA_TARGET* a, const VCA_TARGET* b);
float HMS_COM_cal_rect_include_ratio(const VCA_TARGET* a, const VCA_TARGET* b);
void HMS_TRK_ped_height_to_width(const VCA_TARGET* rect, VCA_TARGET* out, int32_t width, int32_t height);
int32_t HMS_COM_check_rect_include_iou(const VCA_TARGET* a, const VCA_TARGET* b);
int32_t HMS_COM_check_overlap(const VCA_TARGET* a, const VCA_TARGET* b, int32_t mode, float threshold);

/* Fusion steps. */
int32_t HMS_TRK_blob_filter(VCA_TARGET_LIST* list, const void* unused, const uint8_t* mask, int32_t maskWidth,
                            float threshold, int32_t maskHeight, TRK_COM_BUF* work, uint32_t unused2);
/* Without a mask it returns HMS_OK and leaves all lists as they are. */
int32_t HMS_TRK_pre_filter_object_info(HMS_COMBINE_HANDLE* h, const HMS_COMBINE_INPUT* in);
int32_t HMS_TRK_combine_process(HMS_COMBINE_HANDLE* h, int32_t blobSwitch);
/* targets is both input and output: its boxes decide which blobs stay, and the chosen blobs are
   then appended to it. */
int32_t HMS_TRK_combine_target_and_blob_type3(VCA_TARGET_LIST* targets, const VCA_TARGET_LIST* blobs,
                                              VCA_TARGET_LIST* blobOut, uint32_t maxTargets, uint32_t sceneCode);
int32_t HMS_TRK_combine_target_and_blob(VCA_TARGET_LIST* targets, const VCA_TARGET_LIST* blobs,
                                        VCA_TARGET_LIST* blobOut, uint32_t maxTargets, uint32_t sceneCode);
int32_t HMS_TRK_combine_target_and_blob_type1(VCA_TARGET_LIST* list, const VCA_TARGET_LIST* second, uint32_t total);
int32_t HMS_TRK_combine_target_and_blob_type2(VCA_TARGET_LIST* list, const VCA_TARGET_LIST* second, uint32_t total);

/* Pair combiners. */
int32_t HMS_TRK_combine_ped_and_hesh_gmot(const VCA_TARGET_LIST* peds, const VCA_TARGET_LIST* hs,
                                          const HMS_COMBINE_SETTINGS* s, const TRK_COM_BUF* work,
                                          VCA_TARGET_LIST* human);
/* Runs after the pedestrian and head-shoulder step, on the human list that step filled. */
int32_t HMS_TRK_combine_face_and_human2(const VCA_TARGET_LIST* faces, const HMS_COMBINE_SETTINGS* s,
                                        const TRK_COM_BUF* work, VCA_TARGET_LIST* human);
int32_t HMS_TRK_combine_hesh_and_face(const VCA_TARGET_LIST* hs, const VCA_TARGET_LIST* faces,
                                      const HMS_COMBINE_SETTINGS* s, const TRK_COM_BUF* work, VCA_TARGET_LIST* human);
/* Follows HMS_TRK_combine_hesh_and_face in fusion mode 2 and continues with the same human list. */
int32_t HMS_TRK_combine_ped_and_human(const VCA_TARGET_LIST* peds, const HMS_COMBINE_SETTINGS* s,
                                      const TRK_COM_BUF* work, VCA_TARGET_LIST* human);
int32_t HMS_TRK_combine_twowheel_and_human_v2(const VCA_TARGET_LIST* wheelers, const HMS_COMBINE_SETTINGS* s,
                                              const TRK_COM_BUF* work, VCA_TARGET_LIST* human);
int32_t HMS_TRK_combine_threewheel_and_human(const VCA_TARGET_LIST* wheelers, const HMS_COMBINE_SETTINGS* s,
                                             const TRK_COM_BUF* work, VCA_TARGET_LIST* human);
int32_t HMS_TRK_combine_vehicle_and_plate(const VCA_TARGET_LIST* vehicles, const VCA_TARGET_LIST* plates,
                                          VCA_TARGET_LIST* out, int32_t width, uint32_t unused, const TRK_COM_BUF* work,
                                          uint32_t maxTargets);
/* Reads the vehicle and human lists without changing the headers and fills targets, the list
   handed to the caller. */
int32_t HMS_TRK_combine_vehicle_and_human(const VCA_TARGET_LIST* vehicles, const VCA_TARGET_LIST* human,
                                          VCA_TARGET_LIST* targets, const TRK_COM_BUF* work, uint32_t maxTargets);

/* Filters and clean-up. */
int32_t VEZHMS_TRK_check_rect(float* box);
/* Process calls this on each non-null input list before sorting the lists into classes. */
int32_t VEZHMS_TRK_check_obj_list(VCA_TARGET_LIST* list);
int32_t HMS_TRK_search_size_val(const int32_t* table, int32_t row, int32_t band);
int32_t HMS_TRK_det_size_record(int32_t* widths, const VCA_TARGET_LIST* list, int32_t width, int32_t height,
                                int32_t* counters);
int32_t HMS_TRK_history_det_size_record(HMS_COMBINE_HANDLE* h, int32_t width, int32_t height);
int32_t HMS_TRK_filter_size_invalid_rect(HMS_COMBINE_HANDLE* h, uint32_t unused);
void HMS_TRK_fitler_larger_size_rect(const int32_t* widths, VCA_TARGET_LIST* list, int32_t width, int32_t height,
                                     float factor);
void HMS_TRK_filter_litter_size_rect(const int32_t* widths, VCA_TARGET_LIST* list, int32_t width, int32_t height,
                                     float factor);
/* Used with limit 50 for scene codes that start with 1, other than HMS_SCENE_14030000, which takes
   the variant below with 0.5 and 0.000193. */
void HMS_TRK_filter_larger_size_blob_v2(VCA_TARGET_LIST* list, int32_t width, int32_t height, int32_t limit);
void HMS_TRK_filter_larger_smaller_size_blob_v2(VCA_TARGET_LIST* list, int32_t width, int32_t height, uint32_t unused,
                                                float largest, float smallest);
/* Called right after either blob size filter, with factor 1.0 for HMS_SCENE_14030000 and 0.5 for
   the other filtered scenes. */
void HMS_TRK_filter_half_img_blob(VCA_TARGET_LIST* list, int32_t width, int32_t height, float factor);
int32_t HMS_TRK_remove_inside_target(VCA_TARGET_LIST* list, const TRK_COM_BUF* work);
/* Process runs this on two- against three-wheelers and then on vehicles against three-wheelers,
   both at 0.7, so the second call sees what the first left. */
int32_t HMS_TRK_same_target_diff_class_unqiue(VCA_TARGET_LIST* a, VCA_TARGET_LIST* b, const TRK_COM_BUF* work,
                                              float threshold);
/* Runs between person pairing and the wheeler steps, which then work on the list it leaves. */
int32_t HMS_COM_formalize_human(VCA_TARGET_LIST* list);

#ifdef __cplusplus
}
#endif

#endif
