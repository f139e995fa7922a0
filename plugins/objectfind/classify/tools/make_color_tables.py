#!/usr/bin/env python3
"""Writes src/dla_color_table.cpp: the colour-conversion lookup tables of the classification
library. Entry i of a term table is truncate(k * (i - c) + 0.5), with k first rounded to a 32-bit
float and the product and sum taken in double precision (so DLA_Y_B[250] is 24, DLA_R_V[3] is
-198 and DLA_R_V[253] is 199). The reciprocal tables hold round(n * 4096 / i), entry 0 being 0; the resizers' coefficient table
holds {f, 1024 - f}.

    python3 plugins/objectfind/classify/tools/make_color_tables.py
"""
import math
import os
import struct

TERMS = [
    ("DLA_R_Y", 1.164, 16), ("DLA_R_V", 1.596, 128), ("DLA_G_U", 0.392, 128), ("DLA_G_V", 0.813, 128),
    ("DLA_B_U", 2.107, 128), ("DLA_Y_R", 0.257, 0), ("DLA_Y_G", 0.504, 0), ("DLA_Y_B", 0.098, 0),
    ("DLA_U_R", 0.148, 0), ("DLA_U_G", 0.291, 0), ("DLA_U_B", 0.439, 0), ("DLA_V_R", 0.439, 0),
    ("DLA_V_G", 0.368, 0), ("DLA_V_B", 0.071, 0),
]
RECIPROCALS = [("DLA_div_table", 255), ("DLA_hdiv_table180", 30)]


def as_float32(k):
    return struct.unpack("<f", struct.pack("<f", k))[0]


def term_table(k, c):
    kf = as_float32(k)
    return [int(kf * (i - c) + 0.5) for i in range(256)]


def reciprocal_table(n):
    return [0] + [int(math.floor(n * 4096 / i + 0.5)) for i in range(1, 256)]


def rows(values, per_row=16):
    for start in range(0, len(values), per_row):
        yield "    " + ", ".join(str(v) for v in values[start:start + per_row]) + ","


def main():
    out = ["// Colour-conversion lookup tables; written by tools/make_color_tables.py, do not edit.",
           '#include "dla_color.h"', '#include "dla_image.h"', ""]
    for name, k, c in TERMS:
        out.append(f"// {name}[i] = truncate({k}f * (i - {c}) + 0.5)")
        out.append(f'extern "C" const int16_t {name}[256] = {{')
        out.extend(rows(term_table(k, c)))
        out.append("};")
        out.append("")
    for name, n in RECIPROCALS:
        out.append(f"// {name}[i] = round({n} * 4096 / i)")
        out.append(f'extern "C" const int32_t {name}[256] = {{')
        out.extend(rows(reciprocal_table(n)))
        out.append("};")
        out.append("")
    out.append("// CLS_LINEAR_COEFF_TAB[f] = {f, 1024 - f}: the bilinear weights of a 10-bit fraction")
    out.append('extern "C" const int32_t CLS_LINEAR_COEFF_TAB[1025][2] = {')
    out.extend(rows([f"{{{f}, {1024 - f}}}" for f in range(1025)], 8))
    out.append("};")
    out.append("")
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "src", "dla_color_table.cpp"), "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
