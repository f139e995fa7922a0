#!/usr/bin/python3
"""Correlation-filter fixtures from numpy (and two colour frames for vot_probe).

Run from this folder:  /usr/bin/python3 make_ccsk_fixtures.py
Little-endian float32 files; complex values interleaved (real, imaginary):
  ccsk_window.f32   np.outer(np.hanning(32), np.hanning(32))                     (1,024)
  ccsk_labels.f32   fft2 of the Gaussian labels of widths 0.1 and 0.075          (2 x 2,048)
  ccsk_lambda.f32   the regularisation map scaled to mean 0.00005                (1,024)
  ccsk_eigh.f32     five cases: a 10 x 10 scatter matrix, then numpy.linalg.eigh's
                    eigenvalues in decreasing order (10) and their vectors (10 x 10, one
                    vector per row)                                              (5 x 210)
  ccsk_eigh_orthogonal.f32  two cases laid out as ccsk_eigh.f32 whose first column is
                    already orthogonal to all others (a rotation is needed only further on)
                                                                                 (2 x 210)
  ccsk_prev.ppm, ccsk_cur.ppm: a coloured target at (100, 60) moved by (+4, -3) pixels.
"""
import numpy as np
import cv2

rng = np.random.default_rng(30)


def c2f(z):
    z = np.asarray(z, dtype=np.complex128).ravel()
    out = np.empty(2 * z.size)
    out[0::2], out[1::2] = z.real, z.imag
    return out.astype('<f4')


np.outer(np.hanning(32), np.hanning(32)).astype('<f4').tofile('ccsk_window.f32')

i, j = np.mgrid[0:32, 0:32].astype(np.float64)
labels = []
for width in (0.1, 0.075):
    y = np.exp(-0.5 * ((i - 15) ** 2 + (j - 15) ** 2) / (16 * width) ** 2)
    labels.append(c2f(np.fft.fft2(y)))
np.concatenate(labels).tofile('ccsk_labels.f32')

lam = 1.9 * (((i - 15.5) / 16) ** 2 + ((j - 15.5) / 16) ** 2) + 0.1
lam *= 0.00005 / lam.mean()
lam.astype('<f4').tofile('ccsk_lambda.f32')

blobs = []
for case in range(5):
    scales = np.array([0.6, 0.45, 0.3, 0.22, 0.15, 0.1, 0.07, 0.05, 0.03, 0.02]) * (1 + 0.1 * case)
    mix = np.linalg.qr(rng.normal(size=(10, 10)))[0]
    feats = (rng.normal(size=(1024, 10)) * scales) @ mix.T
    feats = feats.astype(np.float32).astype(np.float64)
    d = feats - feats.mean(axis=0)
    s = (d.T @ d).astype(np.float32)
    w, v = np.linalg.eigh(s.astype(np.float64))
    order = np.argsort(-w, kind='stable')
    blobs += [s.ravel().astype('<f4'), w[order].astype('<f4'), v[:, order].T.ravel().astype('<f4')]
np.concatenate(blobs).tofile('ccsk_eigh.f32')

rng_orth = np.random.default_rng(31)
blobs = []
for lead in (5.0, 0.01):
    inner = rng_orth.normal(size=(9, 9))
    s = np.zeros((10, 10))
    s[0, 0] = lead
    s[1:, 1:] = inner @ inner.T
    s = s.astype(np.float32)
    w, v = np.linalg.eigh(s.astype(np.float64))
    order = np.argsort(-w, kind='stable')
    blobs += [s.ravel().astype('<f4'), w[order].astype('<f4'), v[:, order].T.ravel().astype('<f4')]
np.concatenate(blobs).tofile('ccsk_eigh_orthogonal.f32')


def scene(tx, ty):
    h, w = 240, 320
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float64)
    bg = np.stack([110 + 40 * np.sin(xx / 23.0 + yy / 41.0), 120 + 35 * np.cos(yy / 19.0),
                   100 + 30 * np.sin((xx + yy) / 31.0)], axis=2)
    palette = np.array([[30, 30, 220], [40, 200, 40], [220, 60, 30], [30, 220, 230], [200, 40, 200],
                        [240, 240, 240], [20, 20, 20], [40, 140, 250]], dtype=np.float64)  # BGR
    cell = ((xx - tx) // 9).astype(int) * 3 + ((yy - ty) // 11).astype(int) * 5
    inside = (xx >= tx) & (xx < tx + 80) & (yy >= ty) & (yy < ty + 80)
    img = np.where(inside[..., None], palette[np.mod(cell, 8)], bg)
    return np.clip(img, 0, 255).astype(np.uint8)


cv2.imwrite('ccsk_prev.ppm', scene(100, 60))
cv2.imwrite('ccsk_cur.ppm', scene(104, 57))
