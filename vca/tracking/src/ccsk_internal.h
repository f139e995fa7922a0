// Correlation-filter tracker internals shared by its modules: the handle with its fixed tables
// and per-area filter data, the object state, the scratch layout and the filter engine.
#pragma once

#include "track_engine_ccsk.h"
#include "vez_track_ccsk.h"

#include <cstddef>
#include <cstdint>

namespace vez::ccsk {

using trk::cn::kCells;
using trk::cn::kChannels;
using trk::cn::kComplexCells;
using trk::cn::kGrid;
using trk::cn::kNames;
using trk::cn::kNewModel;
using trk::cn::kUpdateModel;
constexpr int kTrainNew = 1;
constexpr int kTrainUpdate = 2;

// Parameter block of a preset; words 2, 5, 7 and 14 are set and read by nothing.
struct Param {
    float padding, word2, filterRate, appearanceRate, word5, consistency, word7;
    int32_t label, minScore, keepStronger, singleArea, alignSigns, needBoth, word14;
};

struct Area {
    int32_t valid;
    int32_t score; // 1,000 after training, then the normalised peak x 1,000
    float baseSize;
    float quality; // self-response peak at training
    float scaleFactor;
    int32_t predDx, predDy;
    int32_t cx, cy;
    int32_t prevCx, prevCy;
    int32_t predCx, predCy;
    int32_t halfW, halfH; // 16, 16
    int32_t qw, qh;       // area side without padding
    int32_t tw, th;       // transform size 32, 32
    int32_t pw, ph;       // padded size
    float dx, dy;         // result displacement
};

struct ObjState {
    Area area[2];
    Param param;
    int32_t classCode, subType;
    int32_t x, y, w, h; // model box
    int32_t predDx, predDy;
    float baseSize;
    float offset[6]; // box centre from area 0 and area 1 (x, y each), box width, height; / baseSize
    float areaFactor;
    float intervalRatio;
    int32_t predValid;
    int32_t trackCount;
    int32_t lastOk;
    int32_t borderLost;
    int32_t areaDistance;
    int32_t reserved[7];
};

using AreaFilter = trk::cn::AreaModel;
using Tables = trk::cn::Tables;
using Scratch = trk::cn::Scratch;
using Peak = trk::cn::Peak;

constexpr size_t kFixedBytes = 2 * sizeof(AreaFilter) + sizeof(Tables) + sizeof(ObjState) + 2 * sizeof(int32_t);

struct Handle {
    AreaFilter filter[2];
    Tables tables;
    ObjState obj;
    int32_t config[2];
    uint8_t reserved[VEZ_TRACK_CCSK_HANDLE_SIZE - kFixedBytes - 4];
    void* scratch;
};

static_assert(sizeof(Area) == 92 && sizeof(Param) == 56);
static_assert(sizeof(ObjState) == 356);
#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(Handle) == VEZ_TRACK_CCSK_HANDLE_SIZE);
#endif
static_assert(sizeof(Handle) <= VEZ_TRACK_CCSK_HANDLE_ENTRY_SIZE);

static_assert(sizeof(Scratch) <= VEZ_TRACK_CCSK_SCRATCH_SIZE);

// Transforms of the 32 x 32 grid (forward unscaled, inverse divided by 1,024).
void CCSK_FFT_2D(const float* realIn, float* complexOut, const float* twiddles, float* work);
void CCSK_FFT_3D(const float* const* inputs, float* const* outputs, const float* twiddles, float* work, int count);
void CCSK_IFFT_2D(const float* twiddles, float* data, float* work);

using trk::cn::find_peak;
using trk::cn::jacobi_eigen;

void CCSK_area_train(const CCSK_IMAGE& image, int slot, int area, int mode, Handle& h);
// Searches the area's window with top-left (x0, y0) and its padded size; the peak response.
Peak CCSK_area_search(const CCSK_IMAGE& image, int area, int x0, int y0, Handle& h);

// The search window of an area around its centre, moved inside the frame; false when it had to
// move by a quarter of its side or more (the area is then lost at the border).
bool fit_window(const Area& a, int width, int height, int& left, int& top);

// Operations the library offers and nothing calls.
// 1 when the object needs a new model for `box` (a CCSK_OBJ whose box and subType are read).
int CCSK_is_model(const CCSK_OBJ& box, const ObjState& state);
// Tries a new object size from the areas' spread; keeps it when the resized area scores 5 %
// better.
void CCSK_cal_scale(const CCSK_IMAGE& image, int slot, Handle& h);
// Expected object width at the box's row from a 200-row table (200 int16 widths, then 200
// presence bytes); 1 and *out when a row is present, else 0.
int CCSK_cal_area_width(const ObjState& state, const uint8_t* table, int height, float* out);
// Appends one line about the object to ".//CCSK.txt"; mode 1 tags it "Model", else "Track".
void CCSK_log(const ObjState& state, int frameNo, int index, int mode);

} // namespace vez::ccsk
