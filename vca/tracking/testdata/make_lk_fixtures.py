#!/usr/bin/python3
"""Point-tracker fixtures: a texture, copies moved with cv2.warpAffine, and OpenCV's
pyramidal Lucas-Kanade median motion over the tracker's grid points.

Run from this folder:  /usr/bin/python3 make_lk_fixtures.py
Writes lk_prev.pgm, lk_swap.pgm, lk_<name>.pgm and lk_cases.txt with one line per case:
  name true_dx true_dy zoom cv_dx cv_dy cv_scale
The object box is x 50, y 30, 60 x 60 pixels on a 160 x 120 frame; the tracker lays a 7 x 7
grid at (50 + 60 (c + 1) / 8, 30 + 60 (r + 1) / 8).
"""
import numpy as np
import cv2

W, H = 160, 120
BOX = (50.0, 30.0, 60.0, 60.0)


def texture(seed):
    rng = np.random.default_rng(seed)
    noise = rng.uniform(0, 255, (H, W)).astype(np.float32)
    smooth = cv2.GaussianBlur(noise, (0, 0), 1.6)
    smooth = (smooth - smooth.min()) / (smooth.max() - smooth.min())
    return np.clip(20 + 215 * smooth, 0, 255).astype(np.uint8)


def grid():
    x, y, w, h = BOX
    return np.array([[x + w * (c + 1) / 8, y + h * (r + 1) / 8] for r in range(7) for c in range(7)],
                    dtype=np.float32)


prev = texture(7)
cv2.imwrite('lk_prev.pgm', prev)
cv2.imwrite('lk_swap.pgm', texture(8))
cases = [('a', 0.3, -0.3, 1.0), ('b', -0.3, 0.3, 1.0), ('c', 1.5, -2.25, 1.0), ('d', -4.0, 3.0, 1.0),
         ('e', 6.0, -6.0, 1.0), ('f', -6.0, 5.5, 1.0), ('zoom', 0.0, 0.0, 1.05)]
cx, cy = BOX[0] + BOX[2] / 2, BOX[1] + BOX[3] / 2
lines = []
for name, dx, dy, zoom in cases:
    m = np.array([[zoom, 0, (1 - zoom) * cx + dx], [0, zoom, (1 - zoom) * cy + dy]], dtype=np.float64)
    cur = cv2.warpAffine(prev, m, (W, H), flags=cv2.INTER_CUBIC, borderMode=cv2.BORDER_REFLECT)
    cv2.imwrite(f'lk_{name}.pgm', cur)
    p0 = grid().reshape(-1, 1, 2)
    p1, st, _ = cv2.calcOpticalFlowPyrLK(prev, cur, p0, None, winSize=(13, 13), maxLevel=2,
                                         criteria=(cv2.TERM_CRITERIA_EPS | cv2.TERM_CRITERIA_COUNT, 30, 0.01))
    ok = st.ravel() == 1
    d = (p1 - p0).reshape(-1, 2)[ok]
    a, b = p0.reshape(-1, 2)[ok], p1.reshape(-1, 2)[ok]
    ratios = [np.linalg.norm(b[i] - b[j]) / np.linalg.norm(a[i] - a[j])
              for i in range(len(a)) for j in range(i + 1, len(a))]
    lines.append(f'{name} {dx:.4f} {dy:.4f} {zoom:.4f} {np.median(d[:, 0]):.4f} {np.median(d[:, 1]):.4f} '
                 f'{np.median(ratios):.4f}')
open('lk_cases.txt', 'w').write('\n'.join(lines) + '\n')
