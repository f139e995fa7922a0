/* Target operations of the scene-analysis library that sit beside the tracker wrapper: the
 * shield filter of the class lists, the mode-4 merge of the 16 class lists, and small helpers. */
#ifndef HMS_MOT_OPS_H
#define HMS_MOT_OPS_H

#include <stdint.h>

#include "hms_cfg.h"
#include "hmsbgs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An optional list of 320-byte entries (u8 count, 7 bytes) filtered like the class lists. */
typedef struct HMS_SHIELD_ENTRY_LIST {
    uint8_t count;
    uint8_t reserved[7];
    uint8_t* entries; /* count entries of 320 bytes, box at +48 */
} HMS_SHIELD_ENTRY_LIST;

int32_t HMS_check_point_in_shield(HMS_COM_POINT p, const HMS_SHIELD_SET* shields);
int32_t HMS_shield_area_filter(const HMS_SHIELD_SET* shields, int32_t gridW, int32_t gridH,
                               VCA_TARGET_LIST* const* lists, HMS_SHIELD_ENTRY_LIST* entries);
int32_t HMS_target_covert_hmsinput_to_comb(const HMS_PROC_PARAM* param, VCA_TARGET_LIST* out, uint32_t maximum);
void HMSMOT_sort_obj_list(VCA_TARGET_LIST* list);
int32_t HMS_memcpy_obj_info(VCA_TARGET* dst, const VCA_TARGET* src);
int32_t HMS_convert_vcaobj_to_comobj(VCA_TARGET_LIST* list, const HMSBGS_RESULT* result);
uint32_t HMS_TRK_main_type_cvt(uint32_t type);
uint32_t TRK_main_type_cvt(uint32_t type);
void HMS_TRK_main_target_extend(const float* box, int32_t on, int32_t width, int32_t height, float* out);
void HMS_TRK_main_target_restore(float* box, int32_t on, int32_t width, int32_t height);

typedef struct HMS_GEN_NUM_STATE {
    int32_t counter[2];
    int32_t flag[2];
} HMS_GEN_NUM_STATE;
void HMS_get_obj_list_gen_num(HMS_GEN_NUM_STATE* state, const VCA_TARGET_LIST* list, int32_t* out);

#ifdef __cplusplus
}
#endif

#endif
