// The DSP library's complex FFT on the ARM cores: an iterative radix-2 transform with its own
// twiddles, computed in double per call, behind the library's call forms.
#include "dsplib_fft.h"

#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kMinPoints = 8;
constexpr int kMaxPoints = 1024;
// The library's own constant for 2 pi, kept so the twiddle table matches it bit for bit.
constexpr double kTwoPi = 6.283185308;

// The transforms return void and cannot report an error, so an unsupported call ends the process
// with the value on stderr.
[[noreturn]] void stop(const char* what, int value)
{
    std::fprintf(stderr, "dsplib fft: unsupported %s %d\n", what, value);
    std::abort();
}

void check_size(int n)
{
    // n & (n - 1) is zero only for powers of two: 32 & 31 is 0, but 48 & 47 is 32, so 48 is
    // refused.
    if (n < kMinPoints || n > kMaxPoints || (n & (n - 1)) != 0)
        stop("size", n);
}

void check_call(int n, const float* x, const float* y, int offset, int n_max)
{
    check_size(n);
    if (offset != 0)
        stop("offset", offset);
    if (n_max != n)
        stop("n_max", n_max);
    // The transform writes outputs in scattered order while still reading inputs, so x and y must
    // be separate buffers.
    if (x == nullptr || y == nullptr || x == y)
        stop("buffer set for size", n);
}

// y = DFT(x) with exponent sign `sign` (-1 forward, +1 inverse), unscaled.
void transform(int n, const float* x, float* y, int sign)
{
    using cf = std::complex<float>;
    // Ends as log2(n), for example 3 for n = 8.
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    cf* out = reinterpret_cast<cf*>(y);
    const cf* in = reinterpret_cast<const cf*>(x);
    for (int i = 0; i < n; ++i) {
        // Places each input at its bit-reversed index, which lets the stages below work in place.
        // For n = 8, input 1 (001) goes to 4 (100) and input 3 (011) to 6 (110).
        int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        out[r] = in[i];
    }
    // Sized for the largest n; only the first n / 2 entries are filled and used.
    std::array<cf, kMaxPoints / 2> twiddle;
    for (int k = 0; k < n / 2; ++k) {
        const double a = sign * 2.0 * M_PI * k / n;
        twiddle[k] = cf(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)));
    }
    for (int len = 2; len <= n; len <<= 1) {
        const int half = len / 2;
        // Shorter stages reuse the same table with a stride: for n = 8 and len = 4 the step is 2,
        // so entries 0 and 2 are used.
        const int step = n / len;
        for (int start = 0; start < n; start += len) {
            for (int k = 0; k < half; ++k) {
                // Both values are taken before either slot is overwritten.
                const cf t = twiddle[k * step] * out[start + k + half];
                const cf u = out[start + k];
                out[start + k] = u + t;
                out[start + k + half] = u - t;
            }
        }
    }
}

} // namespace

extern "C" void DSPF_sp_fftSPxSP_cn(int N, float* x, float* /*w*/, float* y, unsigned char* /*brev*/, int /*n_min*/,
                                    int offset, int n_max)
{
    check_call(N, x, y, offset, n_max);
    transform(N, x, y, -1);
}

extern "C" void DSPF_sp_ifftSPxSP_cn(int N, float* x, float* /*w*/, float* y, unsigned char* /*brev*/, int /*n_min*/,
                                     int offset, int n_max)
{
    check_call(N, x, y, offset, n_max);
    transform(N, x, y, +1);
    // The scale by 1/N makes the inverse undo the forward call. It covers 2 * N floats, real and
    // imaginary parts.
    const float scale = 1.0f / static_cast<float>(N);
    for (int i = 0; i < 2 * N; ++i)
        y[i] *= scale;
}

// Writes the angles a, 2a and 3a as cosine and sine pairs, six floats per step, and returns the
// number of floats written. For n = 32, j = 1 takes 8 steps and j = 4 takes 2, giving 48 + 12 =
// 60. The transforms above do not read this table.
extern "C" int DSP_sp_tw_gen(float* w, int n)
{
    check_size(n);
    if (w == nullptr)
        stop("twiddle buffer for size", n);
    int k = 0;
    for (int j = 1; j <= n / 4; j *= 4) {
        for (int i = 0; i < n / 4; i += j) {
            const double a = kTwoPi * i / n;
            w[k++] = static_cast<float>(std::cos(a));
            w[k++] = static_cast<float>(std::sin(a));
            w[k++] = static_cast<float>(std::cos(2.0 * a));
            w[k++] = static_cast<float>(std::sin(2.0 * a));
            w[k++] = static_cast<float>(std::cos(3.0 * a));
            w[k++] = static_cast<float>(std::sin(3.0 * a));
        }
    }
    return k;
}
