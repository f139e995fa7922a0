/* Further operations of target fusion that are part of the library's interface but that no path
 * of the system runs: list helpers, older pair combiners, rectangle adjusters. */
#ifndef HMS_COMBINE_OPS_H
#define HMS_COMBINE_OPS_H

#include <stdint.h>

#include "hms_combine.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Incomplete in this header; it serves here as a pointer parameter of HMS_TRK_copy_vehicle. */
typedef struct HMS_COMBINE_SETTINGS HMS_COMBINE_SETTINGS;

/* The plate list is the one argument that is not const, so changes are made in place in the
   caller's list. */
int32_t HMS_TRK_blob_filter_plate(HMS_PLATE_LIST* plates, const uint8_t* mask, int32_t maskWidth, int32_t maskHeight,
                                  float threshold, const TRK_COM_BUF* work);
/* The targets are an array of pointers, unlike the contiguous VCA_TARGET arrays of the redundancy
   functions below, so the two forms cannot be swapped. */
int32_t HMS_check_point_in_rects(int32_t px, int32_t py, VCA_TARGET* const* targets, int32_t count, int32_t width,
                                 uint32_t unused, int32_t firstRow, int32_t rowCount);
/* planeA is read-only and planeD is the writable plane, so pixel output goes to planeD. */
void HMS_fg_clip(const uint8_t* planeA, const VCA_TARGET* box, int32_t width, int32_t height,
                 VCA_TARGET* const* targets, int32_t count, uint8_t* planeD);
VCA_TARGET_LIST* HMS_get_det_obj_list(VCA_TARGET_LIST* const* lists, uint32_t classWordA, uint32_t classWordB);

/* In the three combiners from here on, the const lists are sources and the one writable list
   receives the changes: list here, human in the next two. */
int32_t HMS_TRK_combine_face_and_human(const VCA_TARGET_LIST* faces, VCA_TARGET_LIST* list, const TRK_COM_BUF* work,
                                       uint32_t maxTargets);
int32_t HMS_TRK_combine_ped_and_hesh(const VCA_TARGET_LIST* peds, const VCA_TARGET_LIST* hs, VCA_TARGET_LIST* human,
                                     const TRK_COM_BUF* work, uint32_t maxTargets);
int32_t HMS_TRK_combine_twowheel_and_human(const VCA_TARGET_LIST* wheelers, VCA_TARGET_LIST* human,
                                           const TRK_COM_BUF* work, uint32_t maxTargets);
/* Both target arrays are const, so the outcome is delivered through A and B, which the caller
   provides along with their stride. The next function has the same arguments but also returns a
   value. */
void HMS_TRK_rmove_redundant_obj(const VCA_TARGET* mains, int32_t mainCount, const VCA_TARGET* parts, int32_t partCount,
                                 int32_t* A, int32_t* B, int32_t stride);
int32_t HMS_TRK_rmove_redundant_comb_target(const VCA_TARGET* mains, int32_t mainCount, const VCA_TARGET* parts,
                                            int32_t partCount, int32_t* A, int32_t* B, int32_t stride);
void HMS_TRK_copy_ped_to_comb_ped(VCA_TARGET_LIST* list);
void HMS_TRK_copy_vehicle(const VCA_TARGET_LIST* source, const HMS_COMBINE_SETTINGS* settings, const void* narrowSkip,
                          VCA_TARGET_LIST* destination);
/* list2 is read-only, while list1 and scratch are both writable. The caller should not keep
   anything in scratch across the call. */
void HMS_TRK_combine_list_vehicle1_and_vehicle2(VCA_TARGET_LIST* list1, const VCA_TARGET_LIST* list2,
                                                VCA_TARGET_LIST* scratch, uint32_t maxTargets);

/* Repeats the typedef from hms_combine.h. C++ and C11 accept this as long as both name the same
   type; strict C99 does not. */
typedef struct HMS_COMBINE_HANDLE HMS_COMBINE_HANDLE;
void HMS_TRK_filter_litter_size_blob(const HMS_COMBINE_HANDLE* h, VCA_TARGET_LIST* blobs, int32_t width, int32_t height,
                                     float c, float d, int32_t minimum);
int32_t VEZHMS_TRK_check_target_list(HMS_PLATE_LIST* plates);
/* Every pointer is const, so this inspects its arguments and reports through the return value. The
   sizes travel separately because param and out carry none. */
int32_t VEZHMS_TRK_check_in(const void* handle, const VCA_IMAGE* image, const uint32_t* param, int32_t paramSize,
                            const void* out, int32_t outSize);
/* The functions that take a float pointer work on one box in place and get no length with it;
   those that take a list work on the caller's list in place. */
void VEZHMS_combine_plate_rect_adjust(float* box);
void VEZHMS_combine_main_plate_adjust(VCA_TARGET_LIST* list);
void VEZHMS_combine_face_rect_adjust(float* box);
void VEZHMS_combine_main_face_adjust(VCA_TARGET_LIST* list);
void VEZHMS_combine_main_hesh_adjust(VCA_TARGET_LIST* list);
void VEZHMS_combine_twowheel_adjust(VCA_TARGET_LIST* list);
void VEZHMS_TRK_ped_rect_adjust(VCA_TARGET_LIST* list);
void VEZHMS_TRK_head_rect_adjust(VCA_TARGET_LIST* list);
void HMS_TRK_human_rect_extend(float* box);
void VEZHMS_TRK_main_target_smooth(VCA_TARGET_LIST* list);
void VEZHMS_TRK_human_main_type_adjust(VCA_TARGET_LIST* list);
/* Takes a single type by value and returns the converted one, so the caller has to store the
   result, unlike the list adjusters above. */
int32_t VEZHMS_TRK_main_type_cvt(int32_t type);

/* Counts, per kind of list (class words 0x41000000/0x51000000 and 0x41800000/0x51800000), the
 * calls whose list starts with a negative confidence until one does not. */
typedef struct HMS_GEN_STATE {
    /* Both arrays have one slot for each of the two kinds of list. Counting spans several calls,
       so the caller must keep the same state between them and set it up before the first. */
    int32_t counter[2];
    int32_t latch[2];
} HMS_GEN_STATE;
void HMS_get_obj_gen_num(VCA_TARGET_LIST* const* lists, HMS_GEN_STATE* state, int32_t* out);

#ifdef __cplusplus
}
#endif

#endif
