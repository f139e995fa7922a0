/* Single-precision complex FFT of the DSP library, in its call forms.
 *
 * Data are interleaved complex floats (real, imaginary) in natural order. The forward
 * transform is unscaled; the inverse divides by N. x and y must be distinct buffers; x may be
 * overwritten. Supported: N a power of two from 8 to 1,024, offset 0 and n_max equal to N; any
 * other value stops the process with a message. The twiddle table w, the bit-reversal table
 * brev and n_min are accepted for the call form and not needed by these transforms.
 */
#ifndef DSPLIB_FFT_H
#define DSPLIB_FFT_H

#ifdef __cplusplus
extern "C" {
#endif

void DSPF_sp_fftSPxSP_cn(int N, float* x, float* w, float* y, unsigned char* brev, int n_min, int offset, int n_max);
void DSPF_sp_ifftSPxSP_cn(int N, float* x, float* w, float* y, unsigned char* brev, int n_min, int offset, int n_max);

/* Fills the radix-4 twiddle table of an n-point transform: for j = 1, 4, 16, ... while
 * j <= n/4, for i = 0, j, 2j, ... below n/4, the six floats cos(a i), sin(a i), cos(2a i),
 * sin(2a i), cos(3a i), sin(3a i) with a = 2 pi / n. Returns the number of floats written
 * (60 for n = 32). n as for the transforms. */
int DSP_sp_tw_gen(float* w, int n);

#ifdef __cplusplus
}
#endif

#endif
