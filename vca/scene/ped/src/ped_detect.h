// What the event detectors share: the per-object, per-rule context and the inside tests.
#pragma once

#include "ped_engine.h"

namespace ped {

struct DetectContext {
    Engine& e;
    Frame& f;
    Object& o;
    RuleSlot& rule;
    int slot;
    uint32_t rate;
    uint32_t width;
    uint32_t height;
    uint32_t frame_id;
};

bool mask_at(const RuleSlot& rule, uint32_t width, uint32_t height, int x, int y);
bool inside(const DetectContext& c, int x, int y);
bool inside_now(const DetectContext& c); // the rule mask at the object's newest centre
int PED_EVT_calculate_speed(DetectContext& c);

// Line crossing operations.
int PED_EVT_cal_point_aside_line(PixelPoint p0, PixelPoint p1, int x, int y);
int PED_EVT_check_point_direction(PixelPoint p0, PixelPoint p1, int x, int y);
Bounds PED_COM_blob_to_rect(const PED_RECT_F& r, int W, int H);
bool PED_EVT_line_cross_rect_detect(PixelPoint p0, PixelPoint p1, const Bounds& b);
bool PED_EVT_check_cross(PixelPoint p0, PixelPoint p1, const Bounds& b);
int PED_EVT_get_object_moving_direction(const Track& crossing, PixelPoint p0, PixelPoint p1);
float PED_EVT_compute_separate_area(PixelPoint p0, PixelPoint p1, const Bounds& b);
int PED_EVT_check_trkpnts_aside_line(PixelPoint p0, PixelPoint p1, const PED_RECT_F& r, int W, int H, int origin);
bool PED_EVT_check_trkline_cross(const Track& crossing, PixelPoint p0, PixelPoint p1);
int PED_EVT_detect_crowd_gather_event(Engine& e, RuleSlot& rule, uint32_t rate, Object*& largest);
int PED_EVT_detect_taken_left(DetectContext& c);

// Similarity threshold of the structure test and distance limit of the left-or-taken rules.
struct LeftTakeLimits {
    double similarity;
    int distance;
};
LeftTakeLimits left_take_limits(uint32_t sensitivity);

} // namespace ped
