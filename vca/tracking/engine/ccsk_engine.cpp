// Correlation-filter engine: fixed tables, transforms, sampling, projection, training and
// detection (see track_engine_ccsk.h).
#include "track_engine_ccsk.h"

#include "color_names.h"
#include "dsplib_fft.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace vez::trk::cn {

namespace {

// Smoothed maxima below this are treated by find_peak as no peak at all.
constexpr float kNoPeak = 1.1920929e-7f;
// Upper limit only: jacobi_eigen stops earlier, after the first sweep without a rotation.
constexpr int kJacobiSweeps = 30;

// The bit-reversal table the DSP library's transforms take (6-bit reversed indices).
constexpr std::array<unsigned char, 64> make_brev()
{
    // Each index has its six bits mirrored: 1 (000001) becomes 32 (100000) and 6 (000110) becomes
    // 24 (011000).
    std::array<unsigned char, 64> t{};
    for (int i = 0; i < 64; ++i) {
        int r = 0;
        for (int b = 0; b < 6; ++b)
            r |= ((i >> b) & 1) << (5 - b);
        t[i] = static_cast<unsigned char>(r);
    }
    return t;
}
constexpr std::array<unsigned char, 64> kBrev = make_brev();

// Transforms each of the 32 rows on its own. The row is copied first and the transform gets the
// copy, so the input stays unchanged. row must hold 64 floats.
void fft_rows(const float* in, float* out, const float* twiddles, float* row, bool inverse)
{
    unsigned char brev[64];
    std::memcpy(brev, kBrev.data(), sizeof brev);
    float* w = const_cast<float*>(twiddles); // read only by the transforms
    for (int r = 0; r < kGrid; ++r) {
        std::memcpy(row, in + 2 * kGrid * r, 2 * kGrid * sizeof(float));
        if (inverse)
            DSPF_sp_ifftSPxSP_cn(kGrid, row, w, out + 2 * kGrid * r, brev, 2, 0, kGrid);
        else
            DSPF_sp_fftSPxSP_cn(kGrid, row, w, out + 2 * kGrid * r, brev, 2, 0, kGrid);
    }
}

// Real and imaginary parts move as a pair. in and out must be different buffers, since cells are
// overwritten before their mirror cell is read.
void transpose(const float* in, float* out)
{
    for (int r = 0; r < kGrid; ++r)
        for (int c = 0; c < kGrid; ++c) {
            out[2 * (kGrid * c + r)] = in[2 * (kGrid * r + c)];
            out[2 * (kGrid * c + r) + 1] = in[2 * (kGrid * r + c) + 1];
        }
}

// Complex 32 x 32 transform of `data` (interleaved) in place; work holds 2,048 + 64 floats.
void transform_2d(float* data, const float* twiddles, float* work, bool inverse)
{
    // The first 2,048 floats of work hold the half-finished grid, the next 64 the row copy.
    // Anything a caller keeps in work must lie beyond these 2,112.
    float *stage = work, *row = work + kComplexCells;
    fft_rows(data, stage, twiddles, row, inverse);
    // Turning the grid lets the second row pass act on the columns; the last transpose restores
    // the row-by-column layout.
    transpose(stage, data);
    fft_rows(data, stage, twiddles, row, inverse);
    transpose(stage, data);
}

} // namespace

// realIn and complexOut must not overlap: writing cell 1 fills floats 2 and 3, which would destroy
// real values still to be read.
void fft2d(const float* realIn, float* complexOut, const float* twiddles, float* work)
{
    for (int i = 0; i < kCells; ++i) {
        complexOut[2 * i] = realIn[i];
        complexOut[2 * i + 1] = 0.0f;
    }
    transform_2d(complexOut, twiddles, work, false);
}

// Overwrites the spectrum in data with the result, still as interleaved complex pairs.
void ifft2d(const float* twiddles, float* data, float* work)
{
    transform_2d(data, twiddles, work, true);
}

// Spectrum of a Gaussian with its top of 1 at cell (15, 15), which is therefore where a target
// that has not moved should respond. With width 0.1 sigma is 1.6, and a direct neighbour gets
// exp(-0.195), about 0.82. width must not be zero.
void label_spectrum(const float* twiddles, float* labelOut, float* work, float width)
{
    // Starts at float 3,072 and ends at 4,096, so work must be at least that long here, more than
    // the transforms alone need.
    float* y = work + 2 * kComplexCells - kCells; // the real label, beyond what the transform uses
    const float sigma = 16.0f * width;
    for (int i = 0; i < kGrid; ++i)
        for (int j = 0; j < kGrid; ++j) {
            const float d2 = float((i - 15) * (i - 15) + (j - 15) * (j - 15));
            y[kGrid * i + j] = std::exp(-0.5f * d2 / (sigma * sigma));
        }
    fft2d(y, labelOut, twiddles, work);
}

// Rises from 0 at the border to about 0.997 at the two middle cells and is mirrored. Fading the
// border to zero keeps the periodic transform from seeing a jump between opposite edges.
void hann_window(float* out)
{
    float h[kGrid];
    for (int n = 0; n <= 15; ++n)
        h[n] = h[31 - n] = 0.5f * (1.0f - std::cos(0.20268339f * float(n)));
    for (int i = 0; i < kGrid; ++i)
        for (int j = 0; j < kGrid; ++j)
            out[kGrid * i + j] = h[i] * h[j];
}

// Weights grow with the distance from the middle, before scaling from about 0.104 at the centre
// cells to 3.67 in the corners. The constant 0.1 keeps each one above zero, which
// CCSK_solve_filter relies on for its division when the mean is positive.
void lambda_map(float* out, float mean)
{
    float sum = 0.0f;
    for (int i = 0; i < kGrid; ++i)
        for (int j = 0; j < kGrid; ++j) {
            const float di = (float(i) - 15.5f) / 16.0f, dj = (float(j) - 15.5f) / 16.0f;
            out[kGrid * i + j] = 1.9f * (di * di + dj * dj) + 0.1f;
            sum += out[kGrid * i + j];
        }
    // Rescales the map so that its average is mean while the ratios between cells stay.
    const float factor = mean / (sum / float(kCells));
    for (int i = 0; i < kCells; ++i)
        out[i] *= factor;
}

// Samples the window at 32 x 32 points without interpolation and fills one grey value and one row
// of colour-name values per cell. Both outputs need room for all cells.
void CCSK_extract_feat(const Picture& image, int x0, int y0, int pw, int ph, float* greyOut, float (*cnOut)[kNames])
{
    const int width = image.width, height = image.height;
    const size_t plane = size_t(width) * height;
    for (int i = 0; i < kGrid; ++i) {
        // Windows are placed inside the frame; the clamp only guards the reads.
        const int row = std::clamp(int(float(y0) + 0.501f + float(ph) / 32.0f * float(i)), 0, height - 1);
        for (int j = 0; j < kGrid; ++j) {
            // Adding 0.501 rounds to the nearest column. With x0 = 10 and pw = 64 the step is 2
            // and the columns run 10, 12, up to 72.
            const int col = std::clamp(int(float(x0) + 0.501f + float(pw) / 32.0f * float(j)), 0, width - 1);
            const size_t at = size_t(row) * width + col;
            // Maps grey 0 to -0.7, 128 to 0 and 255 to about 0.695, so the channel is roughly
            // centred before windowing.
            greyOut[kGrid * i + j] = float(image.grey[at]) * 0.00546875f - 0.7f;
            uint8_t b, g, r;
            // Layout 1 stores three full planes in the order b, g, r; any other value is read as
            // interleaved triples in the same order.
            if (image.layout == 1) {
                b = image.colour[at];
                g = image.colour[plane + at];
                r = image.colour[2 * plane + at];
            } else {
                b = image.colour[3 * at];
                g = image.colour[3 * at + 1];
                r = image.colour[3 * at + 2];
            }
            std::memcpy(cnOut[kGrid * i + j], color_names[color_names_row(b, g, r)], sizeof(float) * kNames);
        }
    }
}

// Sums the outer product of each cell's deviation from the mean. The result is symmetric and is
// not divided by the number of cells, so matrices blended with it must be on the same scale.
void CCSK_cal_mat_mul_arm(const float (*features)[kNames], const float* mean, float* out)
{
    std::fill(out, out + kNames * kNames, 0.0f);
    for (int c = 0; c < kCells; ++c) {
        float d[kNames];
        for (int k = 0; k < kNames; ++k)
            d[k] = features[c][k] - mean[k];
        for (int a = 0; a < kNames; ++a)
            for (int b = 0; b < kNames; ++b)
                out[kNames * a + b] += d[a] * d[b];
    }
}

// With kNewModel or kUpdateModel the stored spectrum is written and the kernel is the sample
// against itself; with any other code the model is only read and the kernel is the sample against
// the model. The inputs may live in scratch.channel, because this writes to scratch.spectrum and
// scratch.work.
void CCSK_cal_kernel(float* const* channels, const float* twiddles, float (*modelSpectrum)[kComplexCells], int code,
                     float rate, float* kernelOut, Scratch& scratch)
{
    float* const spectra[kChannels] = {scratch.spectrum[0], scratch.spectrum[1], scratch.spectrum[2]};
    for (int c = 0; c < kChannels; ++c)
        fft2d(channels[c], spectra[c], twiddles, scratch.work);
    // 3,072 is 3 channels times 1,024 cells, so the kernel's size does not depend on either count.
    const float norm = 1.0f / 3072.0f;
    std::fill(kernelOut, kernelOut + kComplexCells, 0.0f);
    for (int c = 0; c < kChannels; ++c) {
        const float* x = spectra[c];
        float* m = modelSpectrum[c];
        if (code == kNewModel || code == kUpdateModel) {
            // A new model ignores what m held before, so f.model needs no clearing; an update
            // moves it towards the sample by rate.
            for (int i = 0; i < kComplexCells; ++i)
                m[i] = code == kNewModel ? x[i] : (1.0f - rate) * m[i] + rate * x[i];
            // Uses the fresh spectrum x, not the blended m. A value times its own conjugate is
            // real, so the imaginary parts keep the zero from the fill.
            for (int i = 0; i < kCells; ++i)
                kernelOut[2 * i] += norm * (x[2 * i] * x[2 * i] + x[2 * i + 1] * x[2 * i + 1]);
        } else {
            for (int i = 0; i < kCells; ++i) {
                // Product of the sample with the conjugate of the model. The order gives the shift
                // its sign: swapping the two would mirror the response.
                const float zr = x[2 * i], zi = x[2 * i + 1], mr = m[2 * i], mi = m[2 * i + 1];
                kernelOut[2 * i] += norm * (zr * mr + zi * mi);
                kernelOut[2 * i + 1] += norm * (zi * mr - zr * mi);
            }
        }
    }
}

// Divides the label by kernel plus lambda, cell by cell, by multiplying with the conjugate and the
// reciprocal of the squared magnitude. Label 2, kernel 3 and lambda 1 give 2 x 4 / 16 = 0.5. The
// denominator must not be zero.
void CCSK_solve_filter(const float* label, const float* lambdaMap, const float* kernel, bool update, float rate,
                       float (*coefficients)[kCells])
{
    for (int i = 0; i < kCells; ++i) {
        const float dr = kernel[2 * i] + lambdaMap[i], di = kernel[2 * i + 1];
        const float mag2 = dr * dr + di * di;
        float recip = 1.0f / mag2;
        recip = recip * (2.0f - mag2 * recip); // two Newton steps on the reciprocal
        recip = recip * (2.0f - mag2 * recip);
        const float yr = label[2 * i], yi = label[2 * i + 1];
        const float ar = (yr * dr + yi * di) * recip, ai = (yi * dr - yr * di) * recip;
        // The first training overwrites the coefficients; later ones mix the new solution in at
        // rate, so old contents matter only on an update.
        if (!update) {
            coefficients[0][i] = ar;
            coefficients[1][i] = ai;
        } else {
            coefficients[0][i] = (1.0f - rate) * coefficients[0][i] + rate * ar;
            coefficients[1][i] = (1.0f - rate) * coefficients[1][i] + rate * ai;
        }
    }
}

// The cell is chosen on a smoothed response, which favours a broad peak over a single noisy cell,
// but the value returned is the unsmoothed one. x is the column and y the row, in grid cells.
Peak find_peak(const float* r)
{
    auto at = [r](int i, int j) { return r[kGrid * i + j]; };
    float best = -INFINITY;
    int bi = 0, bj = 0;
    // The outermost cells are left out because the 3 x 3 smoothing and the refinement read all
    // neighbours.
    for (int i = 1; i <= 30; ++i)
        for (int j = 1; j <= 30; ++j) {
            const float s = (at(i - 1, j - 1) + at(i - 1, j + 1) + at(i + 1, j - 1) + at(i + 1, j + 1) +
                             2.0f * (at(i - 1, j) + at(i, j - 1) + at(i, j + 1) + at(i + 1, j)) + 4.0f * at(i, j)) /
                            16.0f;
            // The strict comparison keeps the first of equal maxima and lets no NaN win; if
            // nothing wins, best stays at minus infinity and the zero peak is returned.
            if (s > best) {
                best = s;
                bi = i;
                bj = j;
            }
        }
    if (!(best > 0.0f) || std::fabs(best) < kNoPeak)
        return {0.0f, 0.0f, 0.0f};
    const float value = at(bi, bj);
    Peak p{float(bj), float(bi), value};
    // Moves the row towards the stronger neighbour. With up 2, value 5 and down 4, the test 5 < 8
    // holds and row 10 becomes 10 + 0.5 x 2 / 6, about 10.17. A peak at least twice its larger
    // neighbour stays on its cell, and a sum of zero or less is not divided by.
    const float up = at(bi - 1, bj), down = at(bi + 1, bj);
    if (value < 2.0f * std::max(up, down) && up + down > 0.0f)
        p.y = float(bi) + 0.5f * (down - up) / (up + down);
    const float left = at(bi, bj - 1), right = at(bi, bj + 1);
    if (value < 2.0f * std::max(left, right) && left + right > 0.0f)
        p.x = float(bj) + 0.5f * (right - left) / (left + right);
    return p;
}

// Multiplies filter and kernel in the frequency domain and searches the transformed result. It
// reuses scratch.channel[0] for the response, so the windowed grey channel is lost; the kernel
// must have been computed before.
Peak CCSK_detect_peak(const float* twiddles, const float* kernel, const float (*coefficients)[kCells], Scratch& scratch)
{
    float* prod = scratch.product;
    for (int i = 0; i < kCells; ++i) {
        const float cr = coefficients[0][i], ci = coefficients[1][i], kr = kernel[2 * i], ki = kernel[2 * i + 1];
        prod[2 * i] = cr * kr - ci * ki;
        prod[2 * i + 1] = cr * ki + ci * kr;
    }
    ifft2d(twiddles, prod, scratch.work);
    float* response = scratch.channel[0];
    for (int i = 0; i < kCells; ++i)
        response[i] = prod[2 * i];
    return find_peak(response);
}

// Rotates pairs of columns until all are perpendicular to each other. For a symmetric matrix with
// no negative eigenvalues, such as a scatter matrix, the column lengths are then the eigenvalues
// and the scaled columns the eigenvectors. Results come out largest first, one vector per row of
// vectors.
void jacobi_eigen(const float* matrix, float* values, float* vectors, int* defined)
{
    double a[kNames][kNames]; // a[row][column]
    double len2[kNames];
    for (int r = 0; r < kNames; ++r)
        for (int c = 0; c < kNames; ++c)
            a[r][c] = matrix[kNames * r + c];
    for (int c = 0; c < kNames; ++c) {
        len2[c] = 0;
        for (int r = 0; r < kNames; ++r)
            len2[c] += a[r][c] * a[r][c];
    }
    // Relative limit: a pair counts as perpendicular once its dot product is below about 2.4e-7 of
    // the product of both lengths.
    const double threshold = std::ldexp(1.0, -22);
    for (int sweep = 0; sweep < kJacobiSweeps; ++sweep) {
        bool rotated = false;
        for (int p = 0; p < kNames - 1; ++p)
            for (int q = p + 1; q < kNames; ++q) {
                const double alpha = len2[p], beta = len2[q];
                double gamma = 0;
                for (int r = 0; r < kNames; ++r)
                    gamma += a[r][p] * a[r][q];
                // Written as a negated comparison so that a NaN or a zero-length column skips the
                // rotation.
                if (!(std::fabs(gamma) > threshold * std::sqrt(alpha * beta)))
                    continue;
                rotated = true;
                const double zeta = (beta - alpha) / (2.0 * gamma);
                // Picks the smaller of the two possible rotations, at most 45 degrees, which lets
                // the sweeps settle. Columns of equal length give zeta 0 and t 1, exactly 45
                // degrees.
                const double t = (zeta >= 0 ? 1.0 : -1.0) / (std::fabs(zeta) + std::sqrt(1.0 + zeta * zeta));
                const double c = 1.0 / std::sqrt(1.0 + t * t), s = c * t;
                for (int r = 0; r < kNames; ++r) {
                    const double ap = a[r][p], aq = a[r][q];
                    a[r][p] = c * ap - s * aq;
                    a[r][q] = s * ap + c * aq;
                }
                // The new squared lengths follow from the rotation without summing again. Rounding
                // can leave one slightly below zero, which is why the square root later takes the
                // maximum with 0.
                len2[p] = alpha - t * gamma;
                len2[q] = beta + t * gamma;
            }
        if (!rotated)
            break;
    }
    int order[kNames];
    for (int i = 0; i < kNames; ++i)
        order[i] = i;
    for (int i = 0; i < kNames; ++i) { // selection keeping the first of equal values
        int best = i;
        for (int j = i + 1; j < kNames; ++j)
            if (len2[order[j]] > len2[order[best]])
                best = j;
        // Rotating instead of swapping keeps the remaining columns in their order, so equal values
        // stay in column order.
        std::rotate(order + i, order + best, order + best + 1);
    }
    for (int k = 0; k < kNames; ++k) {
        const int c = order[k];
        const double length = std::sqrt(std::max(len2[c], 0.0));
        values[k] = float(length);
        // A zero or non-finite length gets a zero vector and a cleared flag; train reads the flag
        // to choose a replacement direction.
        defined[k] = length > 0.0 && std::isfinite(length);
        for (int r = 0; r < kNames; ++r)
            vectors[kNames * k + r] = defined[k] ? float(a[r][c] / length) : 0.0f;
    }
}

// The twiddle factors come first because both label spectra are transformed with them. work must
// hold the 4,096 floats that label_spectrum uses.
void make_tables(Tables& t, float* work)
{
    DSP_sp_tw_gen(t.twiddle, kGrid);
    label_spectrum(t.twiddle, t.label[0], work, kLabelWide);
    label_spectrum(t.twiddle, t.label[1], work, kLabelNarrow);
    hann_window(t.window);
    lambda_map(t.lambda, kLambdaMean);
}

namespace {

// The three windowed channels of a sample under a projection.
void channels_of(const Scratch& s, const float* proj, const float* win, Scratch& out)
{
    for (int c = 0; c < kCells; ++c) {
        float p0 = 0.0f, p1 = 0.0f;
        for (int k = 0; k < kNames; ++k) {
            p0 += s.cn[c][k] * proj[2 * k];
            p1 += s.cn[c][k] * proj[2 * k + 1];
        }
        out.channel[0][c] = s.grey[c] * win[c];
        out.channel[1][c] = p0 * win[c];
        out.channel[2][c] = p1 * win[c];
    }
}

} // namespace

// Learns from one window: features, averaged appearance, colour projection, then model spectrum
// and filter. A new model ignores the old contents of f, apart from a projection comparison whose
// result is then unused, and returns its own response peak; an update returns 0.
float train(const Picture& p, int x0, int y0, int pw, int ph, AreaModel& f, const Tables& t, const TrainRule& rule,
            bool areasValid, Scratch& s)
{
    const bool update = rule.update;
    CCSK_extract_feat(p, x0, y0, pw, ph, s.grey, s.cn);

    const float r = rule.appearanceRate;
    for (int c = 0; c < kCells; ++c)
        for (int k = 0; k < kNames; ++k)
            f.appearance[c][k] = update ? (1.0f - r) * f.appearance[c][k] + r * s.cn[c][k] : s.cn[c][k];
    // Summed in double: a window of one colour then has exactly its colour as mean.
    double sum[kNames] = {};
    for (int c = 0; c < kCells; ++c)
        for (int k = 0; k < kNames; ++k)
            sum[k] += f.appearance[c][k];
    float mean[kNames];
    for (int k = 0; k < kNames; ++k)
        mean[k] = float(sum[k] * (1.0 / 1024.0));
    float scattered[kNames * kNames], b[kNames * kNames];
    CCSK_cal_mat_mul_arm(f.appearance, mean, scattered);
    // The blend goes into a local matrix. f.cov must keep its old value here, since it is blended
    // further down with the reduced matrix instead.
    for (int i = 0; i < kNames * kNames; ++i)
        b[i] = update ? (1.0f - r) * f.cov[i] + r * scattered[i] : scattered[i];

    float values[kNames], vectors[kNames * kNames];
    int defined[kNames];
    jacobi_eigen(b, values, vectors, defined);
    // An eigenvector is equally valid with its sign reversed. On an update a flip would make the
    // new channel cancel against the stored spectrum, so the sign can be matched to the stored
    // direction.
    const bool align = update && rule.alignSigns && areasValid;
    float proj[kNames * 2];
    for (int d = 0; d < 2; ++d) {
        float stored2 = 0.0f, dot = 0.0f;
        for (int i = 0; i < kNames; ++i) {
            // A zero-length column (a window of one colour) keeps the stored direction on an
            // update and takes a unit vector on a new model.
            const float v =
                defined[d] ? vectors[kNames * d + i] : (update ? f.proj[2 * i + d] : (i == d ? 1.0f : 0.0f));
            proj[2 * i + d] = v;
            stored2 += f.proj[2 * i + d] * f.proj[2 * i + d];
            dot += v * f.proj[2 * i + d];
        }
        // Flips only a direction that is nearly opposite. With a stored unit vector, a dot product
        // of -0.95 flips it and -0.5 does not.
        if (align && dot < -0.9f * stored2)
            for (int i = 0; i < kNames; ++i)
                proj[2 * i + d] = -proj[2 * i + d];
    }
    // Stored only now, because both directions were compared with, or taken from, the previous
    // projection.
    std::memcpy(f.proj, proj, sizeof proj);
    for (int a = 0; a < kNames; ++a)
        for (int c = 0; c < kNames; ++c) {
            // Rebuilds the covariance from just the two strongest directions, each weighted by its
            // eigenvalue, so the remaining ones are not carried into f.cov by this term.
            const float pdp = proj[2 * a] * values[0] * proj[2 * c] + proj[2 * a + 1] * values[1] * proj[2 * c + 1];
            f.cov[kNames * a + c] = update ? (1.0f - r) * f.cov[kNames * a + c] + r * pdp : pdp;
        }

    // Projects the current sample, not the averaged appearance, with the new projection.
    channels_of(s, proj, t.window, s);
    float* const channels[kChannels] = {s.channel[0], s.channel[1], s.channel[2]};
    CCSK_cal_kernel(channels, t.twiddle, f.model, update ? kUpdateModel : kNewModel, rule.filterRate, s.kernel, s);
    // Needs the kernel from the call above. Label 2 selects the narrow Gaussian, any other value
    // the wide one.
    CCSK_solve_filter(t.label[rule.label == 2 ? 1 : 0], t.lambda, s.kernel, update, rule.filterRate, f.coef);
    // Runs last because detection overwrites scratch.channel[0] and needs the finished
    // coefficients.
    return update ? 0.0f : CCSK_detect_peak(t.twiddle, s.kernel, f.coef, s).value;
}

// Uses the stored projection, spectrum and coefficients without changing them, so f must have been
// trained first. The peak is in grid cells, not pixels, with cell 15 as the resting position.
Peak search(const Picture& p, int x0, int y0, int pw, int ph, AreaModel& f, const Tables& t, Scratch& s)
{
    CCSK_extract_feat(p, x0, y0, pw, ph, s.grey, s.cn);
    channels_of(s, f.proj, t.window, s);
    float* const channels[kChannels] = {s.channel[0], s.channel[1], s.channel[2]};
    CCSK_cal_kernel(channels, t.twiddle, f.model, 0, 0.0f, s.kernel, s);
    return CCSK_detect_peak(t.twiddle, s.kernel, f.coef, s);
}

// Shifts a window into the frame and returns false when that took a quarter of its size or more.
// With width 640 and pw 64, cx 620 moves left by 14 and passes, cx 622 moves by 16 and fails. left
// and top are written in both cases.
bool fit_window(int cx, int cy, int pw, int ph, int width, int height, int bottomReach, int& left, int& top)
{
    const int left0 = cx - pw / 2, top0 = cy - ph / 2;
    left = left0;
    top = top0;
    if (cx + pw / 2 >= width - 1)
        left -= cx + pw / 2 - (width - 2);
    if (cy + ph / 2 >= bottomReach)
        top -= cy + ph / 2 - (height - 2);
    // Applied after the right and bottom shifts, so the left and top margins win when a window
    // does not fit between both edges.
    left = std::max(left, 1);
    top = std::max(top, 1);
    const int movedX = std::abs(left - left0), movedY = std::abs(top - top0);
    // The test for a real move matters below a size of 4, where the quarter rounds to 0 and an
    // unmoved window would otherwise be refused.
    return !((movedX > 0 && movedX >= pw / 4) || (movedY > 0 && movedY >= ph / 4));
}

} // namespace vez::trk::cn
