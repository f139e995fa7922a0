// Correlation-filter tracker internals shared by its modules: the handle with its fixed tables
// and per-area filter data, the object state, the scratch layout and the filter engine.
#pragma once

#include "vez_track_ccsk.h"

#include <cstddef>
#include <cstdint>

namespace vez::ccsk {

constexpr int kGrid = 32;             // transform size
constexpr int kCells = kGrid * kGrid; // 1,024
constexpr int kNames = 10;            // colour-names values per cell
constexpr int kChannels = 3;          // grey and two projected colour-names channels
constexpr int kComplexCells = 2 * kCells;
constexpr int kNewModel = 21;
constexpr int kUpdateModel = 22;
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

// Filter data of one area.
struct AreaFilter {
    float coef[2][kCells];                 // real plane, imaginary plane
    float model[kChannels][kComplexCells]; // spectra, interleaved
    float appearance[kCells][kNames];
    float cov[kNames * kNames];
    float proj[kNames * 2]; // proj[i * 2 + d]: component i of direction d
};

struct Tables {
    float window[kCells];
    float label[2][kComplexCells]; // widths 0.1 and 0.075
    float twiddle[64];
    float lambda[kCells];
};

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

// Scratch of one call (entry 1; nothing is kept between calls).
struct Scratch {
    float grey[kCells];
    float cn[kCells][kNames];
    float channel[kChannels][kCells];
    float spectrum[kChannels][kComplexCells];
    float kernel[kComplexCells];
    float product[kComplexCells];
    float work[2 * kComplexCells];
};
static_assert(sizeof(Scratch) <= VEZ_TRACK_CCSK_SCRATCH_SIZE);

struct Peak {
    float x, y;  // sub-pixel column and row in the grid
    float value; // response at the peak cell
};

// Fixed tables.
void CCSK_cal_des_out(const float* twiddles, float* labelOut, float* work, float width);
void CCSK_cal_cos_win(float* out);
void CCSK_cal_lambda(float* out, float mean);

// Transforms of the 32 x 32 grid (forward unscaled, inverse divided by 1,024).
void CCSK_FFT_2D(const float* realIn, float* complexOut, const float* twiddles, float* work);
void CCSK_FFT_3D(const float* const* inputs, float* const* outputs, const float* twiddles, float* work, int count);
void CCSK_IFFT_2D(const float* twiddles, float* data, float* work);

// Engine steps.
void CCSK_extract_feat(const CCSK_IMAGE& image, int x0, int y0, int pw, int ph, float* greyOut, float (*cnOut)[kNames]);
void CCSK_cal_mat_mul_arm(const void* unused, const float (*features)[kNames], const float* mean, float* out);
void CCSK_cal_kernel(float* const* channels, const float* twiddles, float (*modelSpectrum)[kComplexCells], int code,
                     float rate, float* kernelOut, Scratch& scratch);
void CCSK_solve_filter(const float* label, const float* lambdaMap, const float* kernel, int mode, float rate,
                       float (*coefficients)[kCells]);
Peak CCSK_detect_peak(const float* twiddles, const float* kernel, const float (*coefficients)[kCells],
                      Scratch& scratch);
// Peak and sub-pixel position of a 32 x 32 response.
Peak find_peak(const float* response);

// Eigen-decomposition of a symmetric 10 x 10 matrix by one-sided Jacobi rotations. Values in
// decreasing order; vectors[k * 10 + i] is component i of vector k; a vector of a zero-length
// column is all zeros and its `defined` flag is 0.
void jacobi_eigen(const float* matrix, float* values, float* vectors, int* defined);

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
