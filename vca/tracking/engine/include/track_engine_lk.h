// Pyramidal Lucas-Kanade point engine shared by the point trackers: the point state of one
// object, 8-bit bilinear sampling, Scharr derivatives, patch correlation, the flow of the grid
// points through the levels, selection and the median filter, and the corner generator. It
// knows no tracker record: each tracker fills a Pyramid from its own and keeps its own rules.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vez::trk::pt {

constexpr int kMaxPoints = 49;
constexpr int kLevels = 5;
constexpr int kWindow = 13;                     // search window side
constexpr int kHalfWindow = 6;                  // pixels either side of the centre pixel
constexpr uint32_t kCornerPlaneStride = 307216; // patch, Ix and Iy planes of the corner generator

struct Point {
    float x, y;
};

// Memory arena over a block: {start, last byte, cursor}.
struct Arena {
    uint8_t* start;
    uint8_t* end;
    uint8_t* cursor;
};

// Point state of one object; the model clears it.
struct State {
    float nccMin, fbMax, minRatio; // correlation floor, squared forward-backward ceiling, least share
    int32_t preset, baseLevel, topLevel;
    int32_t cols, rows;
    float score, predDx, predDy; // score; motion hint in base-level pixels
    float centerX, centerY, regionW, regionH;
    int32_t validCount;
    Point initPts[kMaxPoints];
    Point fwdPts[kMaxPoints];
    Point bwdPts[kMaxPoints];
    int32_t ptState[kMaxPoints]; // 1 valid, 0 dropped, -1 lost or rejected
    float ncc[kMaxPoints];
    float fbErr[kMaxPoints]; // squared
    float resScale, resDx, resDy;
};
static_assert(sizeof(State) == 1840);

// Patches of one point on one level.
struct FlowPatches {
    uint8_t tmpl[(kWindow + 2) * (kWindow + 2)]; // first-image window with a one-pixel border
    int8_t ix[kWindow * kWindow];
    int8_t iy[kWindow * kWindow];
    uint8_t search[kWindow * kWindow];
};

// Grey pyramids of the previous and current frame; `levels` present levels (1..5).
struct Pyramid {
    int32_t levels;
    const uint8_t* prev[kLevels];
    const uint8_t* cur[kLevels];
    float scale[kLevels];
    int32_t width[kLevels], height[kLevels];
};

// How far a surviving point's displacement may lie from the median (squared pixels).
enum class Spread {
    AtLeastOne, // max(1, 0.05 x region width)
    AtMostOne,  // min(0.05 x region width, 1)
};

// Which point a grid left with one active point is tracked by.
enum class LonePoint {
    First,  // grid point 0 alone: when exclusions leave another point, tracking fails
    Active, // whichever point is still active
};

void* alloc_buf(Arena& arena, size_t size, size_t alignment);

// Bilinear sample of a pw x ph patch with its top-left at (x, y), 8-bit weights; rows and
// columns outside the level repeat its border.
void get_sub_pix(const uint8_t* src, int width, int height, float x, float y, int pw, int ph, uint8_t* dst);
// Its two halves, from the floors (ix, iy) of the top-left and the weights (ax, ay): a patch
// that lies with its right and bottom neighbours inside the level, read directly; and any
// patch, rows and columns outside the level repeating its border.
void get_sub_pix_wn_in(const uint8_t* src, int width, int ix, int iy, int ax, int ay, int pw, int ph, uint8_t* dst);
void get_sub_pix_wn_out(const uint8_t* src, int width, int height, int ix, int iy, int ax, int ay, int pw, int ph,
                        uint8_t* dst);
// Scharr derivatives of the inner (w - 2) x (h - 2) pixels of a bordered patch, >> 5.
void calc_ixiy(const uint8_t* patch, int w, int h, int8_t* ix, int8_t* iy);
// Normalised cross-correlation of raw grey values (0 for an empty or flat window).
float calc_ncc(const uint8_t* a, int aStride, const uint8_t* b, int w, int h);
// The part [lo, hi) of the 13-pixel window around int(c + 0.5) that lies on `extent` pixels.
void intersect(float c, int extent, int& lo, int& hi);

// Forward (P0 -> P1, with correlation) or backward (P1 -> P2) flow of every active point;
// lost points get status -1.
void calc_optical_flow(State& s, const Pyramid& p, bool forward, FlowPatches& patches);
// The points' median displacement, scale and score; false when too few points survive.
// scratch holds at least 16 KiB.
bool filter_pts(State& s, void* scratch, size_t scratchSize, Spread spread, LonePoint lone);
// Places the grid points evenly in the region.
void gen_pts_equ(State& s);
// Fills the grid cells without an active point at their strongest corner of `level`'s previous
// image; planes: three planes of kCornerPlaneStride bytes.
void gen_pts_corner(State& s, const Pyramid& p, int level, uint8_t* planes);

// Selection: partitions [first, last) so that *nth is the element a sort would put there.
void nth_element(float* first, float* nth, float* last);
float* unguarded_partition(float* first, float* last, float pivot);
float median(float* values, int count);

} // namespace vez::trk::pt
