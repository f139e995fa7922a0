// The FFT stand-in against numpy.fft fixtures (testdata/make_fft_fixtures.py).
#include "dsplib_fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Reads the file as raw floats in the machine's byte order. A missing file fails the expectation
// and gives an empty vector, so callers check the size before indexing.
std::vector<float> load(const std::string& name)
{
    std::ifstream in(std::string(VEZ_SOURCE_DIR) + "/platform/dsplib/testdata/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The division drops trailing bytes that do not make a whole float.
    std::vector<float> v(bytes.size() / sizeof(float));
    std::copy(bytes.begin(), bytes.begin() + v.size() * sizeof(float), reinterpret_cast<char*>(v.data()));
    return v;
}

// Largest difference relative to the largest magnitude of the reference.
double relative_error(const float* got, const float* want, size_t count)
{
    // The reference needs at least one nonzero value, otherwise the final division has no
    // meaningful result.
    double peak = 0, diff = 0;
    for (size_t i = 0; i < count; ++i) {
        peak = std::max(peak, std::fabs(double(want[i])));
        diff = std::max(diff, std::fabs(double(got[i]) - double(want[i])));
    }
    return diff / peak;
}

void fft1(int n, const float* in, float* out, bool inverse)
{
    // The library takes a non-const input, so it is given a copy. The null twiddle table is
    // accepted because the transform makes its own.
    std::vector<float> x(in, in + 2 * n);
    unsigned char brev[64] = {};
    if (inverse)
        DSPF_sp_ifftSPxSP_cn(n, x.data(), nullptr, out, brev, 2, 0, n);
    else
        DSPF_sp_fftSPxSP_cn(n, x.data(), nullptr, out, brev, 2, 0, n);
}

// 32 x 32 complex transform by rows, then by columns.
std::vector<float> fft2(std::vector<float> z, bool inverse)
{
    // One row is 32 complex values, or 64 floats, and the whole grid is 32 * 64 = 2048.
    std::vector<float> row(64), t(2048);
    for (int r = 0; r < 32; ++r) {
        fft1(32, &z[64 * r], row.data(), inverse);
        std::copy(row.begin(), row.end(), &z[64 * r]);
    }
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 32; ++c) {
            // Transposes so that each column lies contiguous for fft1. The value at row 1, column
            // 2 moves from z[68] to t[130].
            t[64 * c + 2 * r] = z[64 * r + 2 * c];
            t[64 * c + 2 * r + 1] = z[64 * r + 2 * c + 1];
        }
    for (int c = 0; c < 32; ++c) {
        fft1(32, &t[64 * c], row.data(), inverse);
        for (int r = 0; r < 32; ++r) {
            // Writing back with swapped indices undoes the transpose, so the result is in row
            // order again.
            z[64 * r + 2 * c] = row[2 * r];
            z[64 * r + 2 * c + 1] = row[2 * r + 1];
        }
    }
    return z;
}

TEST(DsplibFft, OneDimensionMatchesNumpy)
{
    for (int n : {8, 32, 1024}) {
        SCOPED_TRACE(n);
        const std::vector<float> f = load("fft_" + std::to_string(n) + ".f32");
        // The fixture holds three blocks of 2 * n floats: the input, its forward transform and its
        // inverse transform.
        ASSERT_EQ(f.size(), size_t(6 * n));
        std::vector<float> y(2 * n);
        fft1(n, &f[0], y.data(), false);
        EXPECT_LT(relative_error(y.data(), &f[2 * n], 2 * n), 1e-5);
        // The inverse is taken of the original input, not of the spectrum, so it is tested
        // independently of the forward call.
        fft1(n, &f[0], y.data(), true);
        EXPECT_LT(relative_error(y.data(), &f[4 * n], 2 * n), 1e-5);
    }
}

TEST(DsplibFft, TwoDimensionsMatchNumpy)
{
    const std::vector<float> f = load("fft2_32x32.f32");
    // The layout is 1024 real inputs, then three complex blocks of 2048 floats: the forward
    // spectrum, the input of the inverse and the inverse's result.
    ASSERT_EQ(f.size(), size_t(1024 + 3 * 2048));
    std::vector<float> real(2048, 0.0f);
    // Spreads the reals over the even slots; the imaginary parts stay 0.
    for (int i = 0; i < 1024; ++i)
        real[2 * i] = f[i];
    const std::vector<float> spectrum = fft2(real, false);
    EXPECT_LT(relative_error(spectrum.data(), &f[1024], 2048), 1e-5);
    const std::vector<float> back = fft2(std::vector<float>(&f[1024 + 2048], &f[1024 + 4096]), true);
    EXPECT_LT(relative_error(back.data(), &f[1024 + 4096], 2048), 1e-5);
}

TEST(DsplibFft, InverseUndoesForward)
{
    std::vector<float> x(2 * 256), spectrum(2 * 256), back(2 * 256);
    // Gives a repeating pattern of whole numbers from -5 to 5, so the reference peak is not zero.
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = float((i * 37) % 11) - 5.0f;
    fft1(256, x.data(), spectrum.data(), false);
    fft1(256, spectrum.data(), back.data(), true);
    EXPECT_LT(relative_error(back.data(), x.data(), x.size()), 1e-6);
}

TEST(DsplibFft, TwiddleTableOfThirtyTwoPoints)
{
    const std::vector<float> want = load("twiddle_32.f32");
    ASSERT_EQ(want.size(), 60u);
    // The fill value -9 cannot be a sine or cosine, so finding it at w[60] shows that the slot
    // after the table was not written.
    std::vector<float> w(64, -9.0f);
    EXPECT_EQ(DSP_sp_tw_gen(w.data(), 32), 60);
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(w[i], want[i]) << i;
    EXPECT_EQ(w[60], -9.0f);
}

TEST(DsplibFftDeathTest, UnsupportedCallsStop)
{
    // 4096 floats hold 2048 complex points, so even the oversized call has large enough buffers
    // and must be stopped by the size check.
    std::vector<float> x(4096), y(4096);
    EXPECT_DEATH(DSPF_sp_fftSPxSP_cn(48, x.data(), nullptr, y.data(), nullptr, 2, 0, 48), "unsupported size 48");
    EXPECT_DEATH(DSPF_sp_fftSPxSP_cn(4, x.data(), nullptr, y.data(), nullptr, 2, 0, 4), "unsupported size 4");
    EXPECT_DEATH(DSPF_sp_fftSPxSP_cn(2048, x.data(), nullptr, y.data(), nullptr, 2, 0, 2048), "size 2048");
    EXPECT_DEATH(DSPF_sp_ifftSPxSP_cn(32, x.data(), nullptr, y.data(), nullptr, 2, 4, 32), "offset 4");
    EXPECT_DEATH(DSPF_sp_ifftSPxSP_cn(32, x.data(), nullptr, y.data(), nullptr, 2, 0, 64), "n_max 64");
    // Passing one buffer as both input and output is refused.
    EXPECT_DEATH(DSPF_sp_fftSPxSP_cn(32, x.data(), nullptr, x.data(), nullptr, 2, 0, 32), "buffer");
    // The table generator shares the size check, and 100 is within the range but not a power of
    // two.
    EXPECT_DEATH(DSP_sp_tw_gen(x.data(), 100), "size 100");
}

} // namespace
