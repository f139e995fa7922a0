#!/usr/bin/python3
"""Reference fixture of the face tracker's appearance similarity, made once and committed (CI
does not run this). Needs python3-numpy. Command, from the repository root:

    /usr/bin/python3 face/track/testdata/make_aux_fixtures.py face/track/testdata

appe_simi.txt, one case per block:
  kind count length             (kind 2: learned affinity, else cosine)
  count lines of the stored vectors, one line of the detection's vector
  the expected similarity: numpy's cosine, or the logistic 1 / (1 + e^-(s + bias)) of
  s = sum |t - d| x weight, the maximum over the stored vectors.
The weights and the bias are read from vca/tracking/engine/include/track_engine_fc.h.
"""
import re
import sys

import numpy as np


def fc_constants():
    text = open('vca/tracking/engine/include/track_engine_fc.h').read()
    bias = float(re.search(r'TRK_FC_BIAS\s+([-0-9.e]+)f', text).group(1))
    body = text[text.index('TRK_FC_WEIGHTS'):]
    weights = [float(v) for v in re.findall(r'(-?[0-9]+\.[0-9]+)f', body)]
    assert len(weights) == 64
    return np.array(weights, dtype=np.float32), np.float32(bias)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else '.'
    weights, bias = fc_constants()
    rng = np.random.default_rng(60)
    lines = []
    for kind, count, length in ((1, 1, 16), (1, 3, 512), (1, 2, 64), (2, 1, 64), (2, 3, 40), (2, 2, 8)):
        stored = rng.normal(size=(count, length)).astype(np.float32)
        det = (stored[0] + 0.3 * rng.normal(size=length)).astype(np.float32)
        if kind == 2:
            s = (np.abs(stored.astype(np.float64) - det) * weights[:length]).sum(axis=1)
            sims = 1.0 / (1.0 + np.exp(-(s + bias)))
        else:
            st = stored.astype(np.float64)
            sims = st @ det / (np.linalg.norm(st, axis=1) * np.linalg.norm(det.astype(np.float64)))
        lines.append(f'{kind} {count} {length}')
        for v in stored:
            lines.append(' '.join(f'{x:.9g}' for x in v))
        lines.append(' '.join(f'{x:.9g}' for x in det))
        lines.append(f'{sims.max():.9g}')
    with open(f'{out}/appe_simi.txt', 'w') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
