// The rule engine's own records: the handle carved from the caller's block, the rule table,
// the shield record, the object slots and the alert lists. Nothing here leaves the engine.
#pragma once

#include <cstdint>
#include <cstring>

#include "ravuro.h"

namespace ped {

constexpr int kMaxTrackPoints = 500;
constexpr int kMaxCountedFrames = 500;
constexpr uint32_t kMaxClsAttempts = 3; // looks of the classifier at one object
constexpr int kMaxAlerts = 128;
constexpr int kMaxHeldAlerts = 127;
constexpr int kMaxReliableAlerts = 128;
constexpr int kMaxShields = 4;
constexpr int kMaxPixelVertices = PED_MAX_VERTICES + 1;
constexpr uint32_t kAlign = 128;

// Bump allocator over one window; every block starts at the next multiple of 128.
struct Allocator {
    uintptr_t start = 0;
    uintptr_t end = 0;
    uintptr_t current = 0;
};
void* PED_COM_alloc_buffer(Allocator& a, size_t size, bool clean = true);
// The same without clearing the block, for the accelerator's buffers (nothing takes one).
void* PED_COM_GPU_alloc_buffer(Allocator& a, size_t size);

struct PixelPoint {
    int16_t x;
    int16_t y;
};

struct PixelPolygon {
    uint32_t count; // vertices without the repeated first one
    PixelPoint point[kMaxPixelVertices];
};

struct Bounds {
    int16_t min_x, max_x, min_y, max_y;
};

struct RuleSlot {
    uint8_t ID;
    uint8_t index;
    uint8_t enable;
    uint8_t rule_type;
    uint8_t target_type;
    uint8_t enable_counter;
    uint32_t event_type;
    PED_POINT_F line[2];
    uint16_t mask_width;
    uint16_t mask_height;
    Bounds bounds;
    uint8_t* mask;
    PED_POLYGON_F polygon;
    PixelPolygon pixels;
    // the rule's fields from sensitivity to the end of its size filter
    uint32_t sensitivity;
    PED_EVENT_PARAM param;
    uint32_t seconds;
    uint32_t rule_words[6];
    PED_SIZE_FILTER sizefilter;
    uint32_t crowd_frames;
};

struct RuleTable {
    uint32_t count;
    uint16_t width;
    uint16_t height;
    RuleSlot slot[PED_MAX_RULES];
};

struct ShieldEntry {
    uint8_t ID;
    uint8_t enable;
    PixelPolygon pixels;
};

struct ShieldRecord {
    uint32_t count;
    uint16_t width;
    uint16_t height;
    uint8_t* mask;
    ShieldEntry entry[kMaxShields];
};

struct ConfigBlock {
    uint32_t key_a;   // 0x10002
    uint32_t key_cls; // 0x10003
};

struct Track {
    uint32_t count;
    uint8_t reserved[12];
    struct {
        int32_t x;
        int32_t y;
    } point[kMaxTrackPoints];
};

struct Object {
    int32_t ID;
    uint16_t index;
    uint8_t active;
    uint8_t alerted[PED_MAX_RULES];
    uint8_t confirmed;
    uint8_t updated;
    int32_t object_class;
    int32_t score;
    uint32_t last_intrusion_event;
    Track* track;
    PED_RECT_F rect;
    uint16_t match_state;
    uint16_t missed;
    PED_RECT_F prev_rect;
    PED_RECT_F history[PED_HISTORY_FRAMES];
    uint32_t reserved_word; // the word the outputs copy; set to 0 every frame
    // sampling counters of the classification choice
    uint32_t frames_counted;
    uint32_t boxes_sampled;
    uint32_t prev_boxes_sampled;
    uint32_t attempts;
    uint32_t result_received;
    // the newest sampled boxes with their frame ids, a ring indexed by boxes sampled - 1
    PED_RECT_F sample_box[PED_HISTORY_FRAMES];
    uint32_t sample_frame_id[PED_HISTORY_FRAMES];
    // per-rule state
    uint32_t alert_count[PED_MAX_RULES];
    uint32_t alerted_this_frame[PED_MAX_RULES];
    uint32_t first_alert_frame[PED_MAX_RULES];
    uint32_t parking_frames[PED_MAX_RULES];
    uint32_t loiter_frames[PED_MAX_RULES];
    uint32_t running_frames[PED_MAX_RULES];
    uint32_t intrusion_frames[PED_MAX_RULES];
    uint32_t still_frames[PED_MAX_RULES];
    uint32_t still_started[PED_MAX_RULES];
    uint32_t intrusion_percent[PED_MAX_RULES];
    uint32_t traverse_percent[PED_MAX_RULES];
    uint32_t intrusion_copy[PED_MAX_RULES];
    uint32_t crossing[PED_MAX_RULES]; // traverse-plane crossing flag
    PED_RECT_F first_alert_rect[PED_MAX_RULES];
    uint8_t first_alert_rule[PED_MAX_RULES];
    uint8_t fired_rule[PED_MAX_RULES];
    uint8_t in_region[PED_MAX_RULES];
    // classification result
    int32_t result_class[8];
    float result_confidence[8];
    uint32_t result_attempts;
    PED_RECT_F request_box;
    uint32_t request_frame_id[PED_HISTORY_FRAMES];
    // flags of the current frame
    uint32_t chosen;
    uint32_t result_arrived;
    uint32_t size_pass;
    uint32_t taken_left_active;
    float speed;
    uint32_t speed_samples;
    // level
    uint32_t level;
    uint32_t detections;
    uint32_t moving;
    uint32_t dir_left, dir_right, dir_up, dir_down;
    Track* crossing_track;
    uint32_t feature_count;
    float* features;
};

struct AlertList {
    uint32_t count;
    PED_ALERT entry[kMaxAlerts];
};

struct ByteImage {
    uint8_t valid;
    uint16_t width;
    uint16_t height;
    uint8_t* data;
};

struct Engine {
    uint32_t work_width;
    uint32_t work_height;
    uint32_t frame_rate;
    uint32_t feature_length;
    uint32_t frame_counter;
    VCA_IMAGE work;
    ByteImage foreground;
    ByteImage background;
    Object object[PED_MAX_OBJECTS];
    AlertList alerts;
    AlertList held; // at most 127 entries
    AlertList reliable;
    RuleTable rules;
    ShieldRecord shields;
    ConfigBlock config;
    int32_t* label_image;
    uint8_t* label_bytes;
    VCA_IMAGE small_image;
    uint8_t* small_buffers[2];
    PED_POS_INFO pos;
    PED_FRAME_SLOT frame_history[PED_HISTORY_FRAMES];
    Allocator scratch;
};

// Per-frame context handed to the steps.
struct Frame {
    Engine& e;
    const VCA_IMAGE& image;
    PED_PROC_INPUT& in;
    PED_PROC_OUTPUT& out;
    Allocator scratch; // a copy of the engine's scratch allocator: nothing persists
    uint32_t frame_id() const { return e.work.timeStamp; }
    uint32_t rate() const { return e.work.kind; }
};

// Event families, partner codes included.
bool is_traverse(uint32_t ev);
bool is_enter(uint32_t ev);
bool is_exit(uint32_t ev);
bool is_intrusion(uint32_t ev);
bool is_loiter(uint32_t ev);
bool is_parking(uint32_t ev);
bool is_running(uint32_t ev);
bool is_crowd(uint32_t ev);
bool is_left_take_detector(uint32_t ev); // 32, 4096, 8192
bool is_left_take_any(uint32_t ev);      // 32, 4096, 8192, 0x4000200, 0x4000400
bool is_left_take_output(uint32_t ev);   // 4096, 8192, 0x4000200, 0x4000400

// Work size: halve both sides until the area is below 129600.
void adjust_resolution(uint32_t width, uint32_t height, uint32_t& w, uint32_t& h);
uint32_t PED_judge_alert_level_by_object_level(uint32_t level);
int find_object(const Engine& e, int32_t id); // any slot, active or not; -1 when none
int find_active_object(const Engine& e, int32_t id);

// Steps of Process, one home each.
int PED_IMP_Process(Frame& f);
int PED_OBJ_tgt2obj(Frame& f);
int PED_OBJ_level_determine(Engine& e);
int PED_EVT_OBJ_Process(Frame& f);
int PED_CLS_find_object_cls_3D(Frame& f);
void PED_OBJ_output_save_src_img_signal(Frame& f);
void PED_judge_obj_in_region(Engine& e, uint32_t rate);
void PED_EVT_alert_list_pop(Engine& e, PED_ALERT& out);
void PED_EVT_alert_list_release(Engine& e, PED_ALERT& out);
void PED_EVT_reliable_alert_list_update(Engine& e, PED_ALERT& out);
void PED_EVT_reliable_alert_list_push(const PED_ALERT& out, AlertList& rel);
void PED_EVT_reliable_alert_list_pop(PED_ALERT& out, AlertList& rel);
void PED_COM_output_target(Engine& e, PED_OUT_TARGET_LIST& list);
int PED_pos_update(Engine& e, PED_PROC_OUTPUT& out);

// Image preparation.
uint8_t PED_IMP_interpolate_linear(uint32_t x, uint32_t y, const uint8_t* src, uint32_t stride, uint32_t width,
                                   uint32_t height, bool interpolate);
int PED_IMP_update_bg_image(const uint8_t* fg, uint32_t fw, uint32_t fh, uint8_t* bg, uint32_t bw, uint32_t bh,
                            const ByteImage& work);

// Rules and shields.
int PED_RLE_check_rule_num(const PED_RULE* rules, uint32_t count);
int PED_RLE_check_rule(PED_RULE* rules, uint32_t count);
int PED_RLE_UpdateRule(RuleTable& table, PED_RULE* rules, uint32_t slots, uint32_t count);
int PED_CFG_UpdateShieldRegion(ShieldRecord& shields, const VCA_SHIELD_LIST_4& list);
// Keys 0x10002 and 0x10003 only, each 0 or 1.
int PED_CFG_set_param(ConfigBlock& cfg, uint32_t key, uint32_t value);
void PED_CFG_set_default_param(ConfigBlock& cfg);
void PED_COM_polygon_import(const PED_POLYGON_F& in, uint32_t width, uint32_t height, PixelPolygon& out);
void PED_COM_polygon_export(const PixelPolygon& in, uint32_t width, uint32_t height, PED_POLYGON_F& out);
bool PED_RLE_point_in_polygon(const PixelPolygon& poly, int x, int y);
bool PED_COM_point_in_polygon(const PixelPolygon& poly, int x, int y);
// Segment test of the rule masks: ab and cd cross when a and b lie on opposite sides of, or on,
// the line cd and c lies strictly on one side of ab with d on the other side or on it.
bool PED_RLE_detect_line_cross(PixelPoint a, PixelPoint b, PixelPoint c, PixelPoint d);
bool PED_EVT_detect_line_cross(PixelPoint a, PixelPoint b, PixelPoint c, PixelPoint d);
bool PED_EVT_point_in_polygon(const PixelPolygon& poly, int x, int y);
// Whether (x, y) lies left of the edge from u to l (u.y <= l.y), the shield test's edge count.
bool PED_COM_point_in_line_left(PixelPoint u, PixelPoint l, int x, int y);
// Pixel bounds of a polygon's vertices.
Bounds PED_RLE_detect_rule_rect(const PixelPolygon& poly);
bool PED_check_point_in_shield(const ShieldRecord& shields, int x, int y);

// Objects.
void PED_Cutout_Roi_Resize_and_Save(Object& o, uint32_t frame_id);
void PED_OBJ_clear_list(Engine& e);
uint8_t PED_OBJ_convert_obj_type(uint32_t type);
// 0 with slot set when an object of the list has this ID, else 2 with slot PED_MAX_OBJECTS.
int PED_OBJ_check_obj(int32_t id, const Engine& e, int& slot);
float PED_EVT_analyse_object_in_rule(Object& o, const RuleSlot& rule, uint32_t width, uint32_t height, int slot);

// Alerts.
void PED_EVT_alert_list_push(Engine& e, const RuleSlot& rule, Object& o, uint32_t frame_id);

// Classification.
int PED_CLS_decide_object_type(Engine& e, int type, PED_CLS_RESULT* result, int size);

} // namespace ped
