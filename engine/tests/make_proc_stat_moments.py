#!/usr/bin/python3
# Mean and population standard deviation of seeded durations, the reference for the
# processing-time statistics. Remake: /usr/bin/python3 engine/tests/make_proc_stat_moments.py
# > engine/tests/fixtures/proc_stat_moments.txt
import numpy as np

rng = np.random.default_rng(20261214)
for n in (7, 250, 999):
    values = rng.integers(0, 2_000_000, size=n)
    print(n, " ".join(str(v) for v in values))
    print(repr(float(np.mean(values))), repr(float(np.std(values))))
