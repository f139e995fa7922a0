#!/usr/bin/python3
"""Reference transforms for the FFT stand-in tests, from numpy.fft.

Run from this folder:  /usr/bin/python3 make_fft_fixtures.py
Every file is little-endian float32; complex values are interleaved (real, imaginary).
  fft_<N>.f32     input x (N complex), numpy.fft.fft(x), numpy.fft.ifft(x)
  fft2_32x32.f32  real input r (32x32), fft2(r) (complex), complex input z, ifft2(z)
  twiddle_32.f32  the radix-4 twiddle table of a 32-point transform (60 floats)
"""
import numpy as np

rng = np.random.default_rng(20261214)


def c2f(z):
    z = np.asarray(z, dtype=np.complex128).ravel()
    out = np.empty(2 * z.size, dtype=np.float64)
    out[0::2] = z.real
    out[1::2] = z.imag
    return out.astype('<f4')


for n in (8, 32, 1024):
    x = (rng.uniform(-1, 1, n) + 1j * rng.uniform(-1, 1, n)).astype(np.complex64)
    blob = np.concatenate([c2f(x), c2f(np.fft.fft(x.astype(np.complex128))),
                           c2f(np.fft.ifft(x.astype(np.complex128)))])
    blob.tofile(f'fft_{n}.f32')

r = rng.uniform(-1, 1, (32, 32)).astype(np.float32)
z = (rng.uniform(-1, 1, (32, 32)) + 1j * rng.uniform(-1, 1, (32, 32))).astype(np.complex64)
np.concatenate([r.ravel().astype('<f4'), c2f(np.fft.fft2(r.astype(np.float64))),
                c2f(z), c2f(np.fft.ifft2(z.astype(np.complex128)))]).tofile('fft2_32x32.f32')

n, two_pi, tw = 32, 6.283185308, []
j = 1
while j <= n // 4:
    for i in range(0, n // 4, j):
        a = two_pi * i / n
        tw += [np.cos(a), np.sin(a), np.cos(2 * a), np.sin(2 * a), np.cos(3 * a), np.sin(3 * a)]
    j *= 4
np.asarray(tw, dtype='<f4').tofile('twiddle_32.f32')
