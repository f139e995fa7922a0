// Colour-names correlation-filter engine shared by the trackers that carry it: fixed tables,
// 32 x 32 transforms over the DSP library's FFT, feature sampling, the adaptive colour-names
// projection (Jacobi eigen-decomposition), filter training by ridge regression in the Fourier
// domain, and detection with its sub-pixel peak. It knows no tracker record: each tracker keeps
// its own interface, object state and rules and hands the engine plain buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vez::trk::cn {

constexpr int kGrid = 32;             // transform size
constexpr int kCells = kGrid * kGrid; // 1,024
constexpr int kNames = 10;            // colour-names values per cell
constexpr int kChannels = 3;          // grey and two projected colour-names channels
constexpr int kComplexCells = 2 * kCells;
constexpr int kNewModel = 21;    // kernel code: the model spectra become the sample's
constexpr int kUpdateModel = 22; // kernel code: the model spectra move towards the sample's
constexpr float kLabelWide = 0.1f, kLabelNarrow = 0.075f;
constexpr float kLambdaMean = 0.00005f;

// Filter data of one area: coefficients (real plane, imaginary plane), model spectra of the
// three channels (interleaved), appearance, projection statistics and projection.
struct AreaModel {
    float coef[2][kCells];
    float model[kChannels][kComplexCells];
    float appearance[kCells][kNames];
    float cov[kNames * kNames];
    float proj[kNames * 2]; // proj[i * 2 + d]: component i of direction d
};

// Fixed tables: Hann window, label spectra of widths 0.1 and 0.075, FFT twiddles and the
// regularisation map.
struct Tables {
    float window[kCells];
    float label[2][kComplexCells];
    float twiddle[64];
    float lambda[kCells];
};

// Work buffers of one call.
struct Scratch {
    float grey[kCells];
    float cn[kCells][kNames];
    float channel[kChannels][kCells];
    float spectrum[kChannels][kComplexCells];
    float kernel[kComplexCells];
    float product[kComplexCells];
    float work[2 * kComplexCells];
};

// One frame: grey plane and colour (layout 1: three planes; else three bytes per pixel).
struct Picture {
    int32_t layout;
    const uint8_t* colour;
    const uint8_t* grey;
    int32_t width, height;
};

struct Peak {
    float x, y;  // sub-pixel column and row in the grid
    float value; // response at the peak cell
};

// How one area learns.
struct TrainRule {
    bool update;          // false: from scratch; true: blend into the stored model
    float appearanceRate; // gamma
    float filterRate;     // eta
    int32_t label;        // 2: the narrow label; else the wide one
    bool alignSigns;      // update only: keep each projection direction's sign
};

// Fills the tables; work holds Scratch::work.
void make_tables(Tables& t, float* work);
void label_spectrum(const float* twiddles, float* labelOut, float* work, float width);
void hann_window(float* out);
void lambda_map(float* out, float mean);

// Transforms of the 32 x 32 grid (forward unscaled, inverse divided by 1,024 through the DSP
// library's per-pass scaling); work holds 2,048 + 64 floats.
void fft2d(const float* realIn, float* complexOut, const float* twiddles, float* work);
void ifft2d(const float* twiddles, float* data, float* work);

// Nearest-neighbour samples of the window with top-left (x0, y0) and size pw x ph; reads are
// clamped to the frame.
void CCSK_extract_feat(const Picture& p, int x0, int y0, int pw, int ph, float* greyOut, float (*cnOut)[kNames]);
// Scatter matrix of the 1,024 cells' values about `mean` (not divided by the count).
void CCSK_cal_mat_mul_arm(const float (*features)[kNames], const float* mean, float* out);
// Eigen-decomposition of a symmetric 10 x 10 matrix by one-sided Jacobi rotations, in whole
// sweeps until one applies no rotation (at most 30). Values in decreasing order;
// vectors[k * 10 + i] is component i of vector k; a vector of a zero-length column is all zeros
// and its `defined` flag is 0.
void jacobi_eigen(const float* matrix, float* values, float* vectors, int* defined);
// Linear kernel of the channels' spectra with themselves (kNewModel, kUpdateModel; the model
// spectra are set or blended) or with the model spectra (any other code).
void CCSK_cal_kernel(float* const* channels, const float* twiddles, float (*modelSpectrum)[kComplexCells], int code,
                     float rate, float* kernelOut, Scratch& scratch);
// Filter coefficients label / (kernel + lambda); update blends them at `rate`.
void CCSK_solve_filter(const float* label, const float* lambdaMap, const float* kernel, bool update, float rate,
                       float (*coefficients)[kCells]);
// Peak and sub-pixel position of a 32 x 32 response; a denominator that is not positive keeps
// the integer position.
Peak find_peak(const float* response);
// Response of the coefficients to a kernel and its peak.
Peak CCSK_detect_peak(const float* twiddles, const float* kernel, const float (*coefficients)[kCells],
                      Scratch& scratch);

// Learns (or updates) an area from the window (x0, y0, pw, ph); returns the self-response peak
// of a new model (0 on an update). areasValid: both areas of the object are valid.
float train(const Picture& p, int x0, int y0, int pw, int ph, AreaModel& m, const Tables& t, const TrainRule& rule,
            bool areasValid, Scratch& s);
// Searches the window (x0, y0, pw, ph) with the area's model.
Peak search(const Picture& p, int x0, int y0, int pw, int ph, AreaModel& m, const Tables& t, Scratch& s);

// The search window of an area around its centre, moved inside the frame: it ends at width - 2
// when its right edge reaches width - 1, and at height - 2 when its bottom edge reaches
// `bottomReach`; false when it had to move by a quarter of its side or more.
bool fit_window(int cx, int cy, int pw, int ph, int width, int height, int bottomReach, int& left, int& top);

} // namespace vez::trk::cn
