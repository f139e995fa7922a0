/* RAVURO: the rule engine of scene analysis. It keeps tracked targets as objects with a
 * position history, evaluates the configured rules against them (line crossing, region enter
 * and exit, intrusion, loitering, parking, running, crowd gathering, objects left or taken),
 * hands out at most one alert per frame and asks for 3D classification of one object.
 * Pure computation inside one caller-allocated block; every call returns 1 or a
 * 0x8000000x code. */
#ifndef RAVURO_H
#define RAVURO_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"
#include "vca_records.h"
#include "vca_shield.h"
#include "vzann.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes. */
#define PED_OK 1
#define PED_ERR_IMAGE ((int)0x80000000)
#define PED_ERR_SIZE ((int)0x80000001)
#define PED_ERR_NULL ((int)0x80000002)
#define PED_ERR_VALUE ((int)0x80000003)
#define PED_ERR_RULE_ID ((int)0x80000004)
#define PED_ERR_POLYGON ((int)0x80000005)
#define PED_ERR_SIZE_FILTER ((int)0x80000006)
#define PED_ERR_RULE ((int)0x80000007)
#define PED_ERR_FEATURE_COUNT ((int)0x8000002a)
#define PED_ERR_FORMAT ((int)0x80000030)

#define PED_VERSION 86125735
#define PED_MAX_TARGETS 64
#define PED_MAX_OBJECTS 64
#define PED_MAX_RULES 64
#define PED_MAX_VERTICES 10
#define PED_HISTORY_FRAMES 8

/* SetConfig, GetConfig and SubFunction types. */
#define PED_SET_KEY 2
#define PED_SET_RESTART 5
#define PED_SET_SHIELDS 6
#define PED_SET_RULES 11
#define PED_SET_RULES_EX 12
#define PED_GET_VERSION 7
#define PED_SUB_CLS_RESULT 0

/* Configuration keys. */
#define PED_KEY_A 0x10002
#define PED_KEY_CLS 0x10003
#define PED_KEY_UNSETTABLE 0x10006

/* Event codes (PED_EVENT). */
typedef enum PED_EVENT {
    PED_EVT_TRAVERSE_PLANE = 1,
    PED_EVT_ENTER_AREA = 2,
    PED_EVT_EXIT_AREA = 4,
    PED_EVT_INTRUSION = 8,
    PED_EVT_LOITER = 16,
    PED_EVT_LEFT_TAKE = 32,
    PED_EVT_PARKING = 64,
    PED_EVT_RUN = 128,
    PED_EVT_HIGH_DENSITY = 256,
    PED_EVT_LINE_ONLY = 512,
    PED_EVT_VIOLENT_MOTION = 1024,
    PED_EVT_LEFT = 4096,
    PED_EVT_TAKE = 8192,
    PED_EVT_LOITER_EX = 0x4000001,
    PED_EVT_INTRUSION_EX = 0x4000004,
    PED_EVT_EXIT_AREA_EX = 0x4000008,
    PED_EVT_ENTER_AREA_EX = 0x4000010,
    PED_EVT_TRAVERSE_PLANE_EX = 0x4000020,
    PED_EVT_UNCHECKED = 0x4000080,
    PED_EVT_RUN_EX = 0x4000100,
    PED_EVT_LEFT_EX = 0x4000200,
    PED_EVT_TAKE_EX = 0x4000400,
    PED_EVT_PARKING_EX = 0x4000800,
    PED_EVT_HIGH_DENSITY_EX = 0x4001000
} PED_EVENT;

typedef struct PED_POINT_F {
    float x;
    float y;
} PED_POINT_F;

typedef struct PED_RECT_F {
    float x;
    float y;
    float width;
    float height;
} PED_RECT_F;

typedef struct PED_POLYGON_F {
    uint32_t vertex_num;
    PED_POINT_F point[PED_MAX_VERTICES];
} PED_POLYGON_F;

typedef struct PED_SIZE_FILTER {
    uint32_t enable;
    uint32_t mode; /* below 2: width and height; 2..4: area */
    PED_RECT_F min_rect;
    PED_RECT_F max_rect;
} PED_SIZE_FILTER;

typedef union PED_EVENT_PARAM {
    uint32_t cross_direction; /* traverse plane: 0 both, 1 and 2 one direction each */
    uint32_t delay;           /* intrusion, loiter, left/take, parking: seconds */
    float ratio;              /* running: speed ratio; crowd: density ratio */
} PED_EVENT_PARAM;

typedef struct PED_RULE {
    uint8_t ID;
    uint8_t enable;
    uint8_t rule_type; /* 0 line, 1 polygon */
    uint8_t target_type;
    uint32_t event_type;
    uint8_t reset_counter;
    uint8_t update_rule;
    uint8_t enable_counter;
    uint8_t reserved0;
    uint8_t reserved1[4];
    uint32_t sensitivity;
    uint8_t reserved2[16];
    PED_EVENT_PARAM param;
    uint32_t seconds; /* running and crowd gathering */
    uint8_t reserved3[16];
    PED_SIZE_FILTER sizefilter;
    PED_POLYGON_F polygon;
} PED_RULE;

typedef struct PED_RULE_LIST {
    uint32_t count;
    PED_RULE rule[16];
} PED_RULE_LIST;

typedef struct PED_RULE_LIST_EX {
    uint32_t count;
    PED_RULE rule[PED_MAX_RULES];
} PED_RULE_LIST_EX;

typedef struct PED_CREATE_PARAM {
    VCA_IMAGE image; /* its first word is the frame rate */
    uint32_t analysis_width;
    uint32_t analysis_height;
    uint32_t feature_length;
} PED_CREATE_PARAM;

typedef struct PED_TARGET {
    uint32_t confirmed;
    int32_t ID;
    uint32_t class_word; /* carried, not read */
    uint32_t type;       /* 32, 64, 96 and 112 count as detections */
    PED_RECT_F rect;
    int32_t confidence; /* thousandths */
    uint8_t reserved[16];
} PED_TARGET;

typedef struct PED_TARGET_AREA {
    uint32_t count;
    uint8_t reserved[16];
    PED_TARGET target[PED_MAX_TARGETS];
} PED_TARGET_AREA;

typedef struct PED_PROC_INPUT {
    uint32_t region_count;
    uint8_t region_area[16 + PED_MAX_TARGETS * sizeof(PED_TARGET)];
    PED_TARGET_AREA targets;
    uint8_t* fg_mask; /* one byte per pixel, 0 background; null: no foreground this frame */
    uint16_t fg_width;
    uint16_t fg_height;
    VCA_IMAGE** src_image;
} PED_PROC_INPUT;

typedef struct PED_ALERT {
    uint8_t present;
    uint8_t reserved0;
    uint8_t level;
    uint8_t upgraded;
    uint8_t repeat;
    uint8_t reserved1[3];
    uint8_t rule_ID;
    uint8_t rule_type;
    uint8_t reserved2[6];
    uint32_t event_type;
    uint32_t rule_words[6]; /* event parameter, second parameter, four reserved words */
    PED_POLYGON_F polygon;
    int32_t object_ID;
    uint8_t object_class;
    uint8_t object_mark; /* 1 */
    uint8_t reserved3[6];
    PED_RECT_F object_rect;
    uint32_t chosen_for_cls;
    uint32_t first_frame_id;
    PED_RECT_F first_rect;
} PED_ALERT;

typedef struct PED_FRAME_SLOT {
    uint32_t words[26]; /* only words[2], the frame id, is written */
} PED_FRAME_SLOT;

typedef struct PED_CLS_REQUEST {
    uint32_t flag;
    uint8_t reserved0[16];
    int32_t object_ID;
    uint32_t frame_count;
    PED_FRAME_SLOT frame[PED_HISTORY_FRAMES];
    PED_RECT_F box[PED_HISTORY_FRAMES];
    uint8_t reserved1[67520 - 180 - 28 - PED_HISTORY_FRAMES * (104 + 16)];
} PED_CLS_REQUEST;

typedef struct PED_OUT_TARGET {
    uint32_t one;
    uint32_t output_flag;
    int32_t ID;
    uint32_t reserved0;
    uint32_t object_class;
    PED_RECT_F rect;
    int32_t score;
    uint32_t feature_count;
    float* features;
    uint32_t level;
    void* track;
    uint32_t boxes_sampled;
    uint32_t reserved1;
    uint8_t in_region[PED_MAX_RULES];
} PED_OUT_TARGET;

typedef struct PED_OUT_TARGET_LIST {
    uint32_t count;
    uint8_t reserved[16];
    PED_OUT_TARGET target[PED_MAX_OBJECTS];
} PED_OUT_TARGET_LIST;

typedef struct PED_SAVE_SIGNAL {
    int32_t object_ID;
    PED_RECT_F rect;
    uint32_t rule_ID;
    PED_POLYGON_F polygon;
    uint8_t rule_type;
    uint8_t reserved0[3];
    uint32_t event_type;
    uint8_t reserved1[8];
} PED_SAVE_SIGNAL;

typedef struct PED_SAVE_SIGNAL_LIST {
    uint32_t frame_id;
    uint32_t count;
    PED_SAVE_SIGNAL signal[64];
} PED_SAVE_SIGNAL_LIST;

typedef struct PED_POS_RULE {
    uint8_t ID;
    uint8_t reserved[3];
    uint32_t event_type;
    PED_POLYGON_F polygon;
    uint32_t sensitivity;
    uint32_t param;
    uint32_t sizefilter_enable;
    uint32_t mode;
    PED_RECT_F min_rect;
    PED_RECT_F max_rect;
} PED_POS_RULE;

typedef struct PED_POS_OBJECT {
    int32_t ID;
    PED_RECT_F rect;
    uint32_t object_class;
    uint16_t value_a[4];
    uint16_t value_b[4];
    uint8_t rule_ID[4];
    uint8_t size_pass;
    uint8_t attempts;
    uint8_t reserved[2];
    uint32_t frames_counted;
} PED_POS_OBJECT;

typedef struct PED_POS_CLS_RESULT {
    int32_t object_ID;
    int32_t result_class[8];
    int32_t confidence[8]; /* thousandths */
    uint32_t attempts;
} PED_POS_CLS_RESULT;

typedef struct PED_POS_INFO {
    uint8_t alert_present;
    uint8_t reserved0[3];
    int32_t alert_object_ID;
    PED_RECT_F alert_rect;
    uint8_t alert_rule_ID;
    uint8_t alert_level;
    uint8_t reserved1[2];
    int32_t cls_object_ID;
    uint32_t cls_frames_counted;
    int32_t cls_score;
    uint32_t cls_reserved;
    uint32_t cls_frame_id[PED_HISTORY_FRAMES];
    PED_RECT_F cls_box[PED_HISTORY_FRAMES];
    PED_POS_CLS_RESULT result;
    uint32_t frame_rate;
    uint32_t frame_counter;
    uint32_t frame_id;
    PED_POS_RULE rule[4];
    PED_POS_OBJECT object[15];
} PED_POS_INFO;

typedef struct PED_PROC_OUTPUT {
    PED_ALERT alert;
    PED_CLS_REQUEST request;
    uint8_t reserved0[8];
    PED_OUT_TARGET_LIST targets;
    PED_POS_INFO* pos_info;
    uint32_t pos_info_size;
    PED_SAVE_SIGNAL_LIST signals;
    uint8_t reserved1[16];
} PED_PROC_OUTPUT;

typedef struct PED_CLS_RESULT {
    uint32_t count;
    uint8_t reserved0[16];
    int32_t target_ID;
    uint32_t entries;
    uint8_t reserved1[988 - 28];
    float confidence[8];
    int32_t cls[8];
    float* features;
    uint32_t feature_count;
    uint8_t reserved2[67348 - 1060];
} PED_CLS_RESULT;

/* The public interface. */
int RAVURO_GetMemSize(PED_CREATE_PARAM* param, MEM_TAB* table);
int RAVURO_Create(PED_CREATE_PARAM* param, MEM_TAB* table, void** handle);
int RAVURO_Process(void* handle, VCA_IMAGE* image, PED_PROC_INPUT* in, int in_size, PED_PROC_OUTPUT* out, int out_size);
int RAVURO_SetConfig(void* handle, int type, void* buffer, int size);
int RAVURO_GetConfig(void* handle, int type, uint32_t* out, int size);
int RAVURO_SubFunction(void* handle, int type, PED_CLS_RESULT* result, int reserved, int size, int fill);
/* At the stream's end: the next alert still waiting (held, or waiting for a classification that
 * will not come) is written to alert and taken off the lists; alert->present is 0 when none is
 * left. Called until then, after the last Process of the stream. 1, or 0x80000002 for a null
 * handle or alert. */
int RAVURO_ReleaseAlert(void* handle, PED_ALERT* alert);

/* Library operations without a caller on the system's path. */
uint32_t PED_GetVersion(void);
int PED_RLE_SetViolentRule(const PED_RULE_LIST_EX* list, PED_RULE_LIST_EX* out);
int PED_RLE_check_global_filter(const PED_SIZE_FILTER* filter);
int PED_CFG_check_param(uint32_t key, uint32_t value);
int PED_CFG_get_param(void* handle, uint32_t key, uint32_t* out);
uint32_t PED_CFG_GetVersion(void);
int PED_CFG_GetAbility(uint32_t* out);
int PED_CFG_GetShieldRegion(void* handle, VCA_SHIELD_LIST_4* list);
/* A rule slot's mask resampled to width x height, each value shifted left by `shift` bits. */
int PED_RLE_gen_rulelist_mask(void* handle, int slot, uint8_t* out, int shift, int width, int height);
int PED_IMP_img_resize(const uint8_t* src, uint8_t* dst, int src_width, int src_height, int dst_width, int dst_height,
                       int interpolate);
void PED_IMP_adjust_resolution(int width, int height, int* w, int* h);

#ifdef __cplusplus
}
#endif

VEZ_STATIC_ASSERT(sizeof(PED_RULE) == 184, "PED_RULE is 184 bytes");
VEZ_STATIC_ASSERT(offsetof(PED_RULE, sensitivity) == 16, "PED_RULE sensitivity at 16");
VEZ_STATIC_ASSERT(offsetof(PED_RULE, param) == 36, "PED_RULE parameter at 36");
VEZ_STATIC_ASSERT(offsetof(PED_RULE, sizefilter) == 60, "PED_RULE sizefilter at 60");
VEZ_STATIC_ASSERT(offsetof(PED_RULE, polygon) == 100, "PED_RULE vertices at 100");
VEZ_STATIC_ASSERT(sizeof(PED_RULE_LIST) == 2948, "PED_RULE_LIST is 2948 bytes");
VEZ_STATIC_ASSERT(sizeof(PED_RULE_LIST_EX) == 11780, "PED_RULE_LIST_EX is 11780 bytes");
VEZ_STATIC_ASSERT(sizeof(PED_TARGET) == 52, "PED_TARGET is 52 bytes");
VEZ_STATIC_ASSERT(sizeof(PED_ALERT) == 180, "PED_ALERT is 180 bytes");
VEZ_STATIC_ASSERT(offsetof(PED_ALERT, object_ID) == 128, "PED_ALERT object at 128");
VEZ_STATIC_ASSERT(offsetof(PED_ALERT, chosen_for_cls) == 156, "PED_ALERT chosen flag at 156");
VEZ_STATIC_ASSERT(sizeof(PED_SAVE_SIGNAL) == 124, "PED_SAVE_SIGNAL is 124 bytes");
VEZ_STATIC_ASSERT(sizeof(PED_POS_INFO) == 1628, "PED_POS_INFO is 1628 bytes");
VEZ_STATIC_ASSERT(offsetof(PED_POS_INFO, result) == 204, "PED_POS_INFO result at 204");
VEZ_STATIC_ASSERT(offsetof(PED_POS_INFO, rule) == 288, "PED_POS_INFO rules at 288");
VEZ_STATIC_ASSERT(offsetof(PED_POS_INFO, object) == 848, "PED_POS_INFO objects at 848");
VEZ_STATIC_ASSERT(sizeof(PED_CLS_REQUEST) == 67520 - 180, "classification request ends at 67520");
VEZ_DEVICE_ASSERT(sizeof(PED_OUT_TARGET) == 128, "PED_OUT_TARGET is 128 bytes");
VEZ_DEVICE_ASSERT(sizeof(PED_PROC_INPUT) == 6708, "PED_PROC_INPUT is 6708 bytes");
VEZ_DEVICE_ASSERT(sizeof(PED_PROC_OUTPUT) == 83708, "PED_PROC_OUTPUT is 83708 bytes");
VEZ_DEVICE_ASSERT(offsetof(PED_PROC_OUTPUT, targets) == 67528, "PED_PROC_OUTPUT targets at 67528");
VEZ_DEVICE_ASSERT(offsetof(PED_PROC_OUTPUT, signals) == 75748, "PED_PROC_OUTPUT signals at 75748");
VEZ_DEVICE_ASSERT(sizeof(PED_CLS_RESULT) == 67348, "PED_CLS_RESULT is 67348 bytes");
VEZ_DEVICE_ASSERT(offsetof(PED_CLS_RESULT, features) == 1052, "PED_CLS_RESULT features at 1052");
VEZ_STATIC_ASSERT(offsetof(PED_CLS_RESULT, confidence) == 988, "PED_CLS_RESULT confidences at 988");

#endif
