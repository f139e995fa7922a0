// LayerNorm layer: every row (the H x W values of one channel) normalised to zero mean and
// unit variance with a small epsilon, in scratch memory, back to signed 16-bit fixed point.
// The row reductions run as four-lane NEON blocks then a scalar tail, in a fixed order that
// the golden vectors pin to the bit; without NEON the same lane order is kept in plain code.
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "custnn_fixed_layers.h"

namespace {

// Normalises each channel row in floating point and quantises the result with saturation. The
// process call checks the parameters, carves two headers, a row buffer and one batch item's floats
// from scratch, then converts an item, takes each row through sum, sum of squares and in-place
// scaling, and quantises the whole item. Rows are worked on in a copy and written back to the item
// once scaled. The reductions fix the order of additions because float sums depend on it.
const char kModule[] = "../../../../HARDCORE_CUST/src/vzann_cpu_layer_norm.cpp";

void report(int line, const char* text)
{
    std::printf("file:%s, line:%d: %s\n", kModule, line, text);
}

// The module's own scratch arena (every layer module carries one).
struct Arena {
    uintptr_t base;
    uintptr_t end;
    uintptr_t cursor;
};

// Rounds up to a power-of-two alignment and returns null, with the cursor unmoved, when the block
// does not fit. Unless zero is set, the block keeps whatever the scratch held before.
void* arenaAlloc(Arena* arena, uint32_t length, uint32_t alignment, int32_t zero)
{
    const uintptr_t aligned = (arena->cursor + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1);
    if (aligned > arena->end || arena->end - aligned < length)
        return nullptr;
    if (zero != 0)
        std::memset(reinterpret_cast<void*>(aligned), 0, length);
    arena->cursor = aligned + length;
    return reinterpret_cast<void*>(aligned);
}

struct Matrix {
    int32_t rowBytes;
    int32_t rows;
    int32_t cols;
    float* data; // cursor, one row at a time
};

// The lanes are added left to right; a pairwise reduction could round differently.
float laneSum4(const float lanes[4])
{
    return ((lanes[0] + lanes[1]) + lanes[2]) + lanes[3];
}

// Sum of (x + m)^2: blocks accumulate lane-wise (product rounded, then added), tail t*t + acc.
float sumSquares(const CUSTNN_VEC* vec, float m)
{
    // An empty vector yields the error code converted to float in place of a sum, so count must be
    // at least 1. For the layer, check ensures this by refusing zero dimensions.
    if (vec->count < 1) {
        report(369, "vec is empty\n");
        return static_cast<float>(static_cast<uint32_t>(CUSTNN_ERR_LAYERNORM_SUM_EMPTY));
    }
    const int n = vec->count;
    // Largest multiple of four: 10 values give 8 in blocks and a tail of 2.
    const int blocks = n / 4 * 4;
    const float* x = vec->data;
#if defined(__ARM_NEON)
    // The layer passes the negated mean as m, so each t is a deviation from the mean. Lane l
    // collects elements l, l + 4, l + 8 and so on.
    float32x4_t acc = vdupq_n_f32(0.0f);
    const float32x4_t mv = vdupq_n_f32(m);
    for (int i = 0; i < blocks; i += 4) {
        const float32x4_t t = vaddq_f32(vld1q_f32(x + i), mv);
        acc = vmlaq_f32(acc, t, t);
    }
    float lanes[4];
    vst1q_f32(lanes, acc);
#else
    float lanes[4] = {0, 0, 0, 0};
    for (int i = 0; i < blocks; i += 4)
        for (int l = 0; l < 4; ++l) {
            const float t = x[i + l] + m;
            const float p = t * t;
            lanes[l] = lanes[l] + p;
        }
#endif
    float q = laneSum4(lanes);
    for (int i = blocks; i < n; ++i) {
        const float t = m + x[i];
        const float p = t * t;
        q = p + q;
    }
    return q;
}

// x*r + (m*r) in blocks (product, then sum), (x + m)*r in the tail.
int32_t normalise(CUSTNN_VEC* vec, float m, float r)
{
    if (vec->count < 1) {
        report(306, "vec is empty\n");
        return CUSTNN_ERR_LAYERNORM_EMPTY;
    }
    const int n = vec->count;
    const int blocks = n / 4 * 4;
    float* x = vec->data;
    // The block form distributes r and the tail does not, so the last bits of a result can depend
    // on whether the element falls in the tail. Unifying the two forms would alter outputs.
    const float mr = m * r;
#if defined(__ARM_NEON)
    const float32x4_t rv = vdupq_n_f32(r);
    const float32x4_t mrv = vdupq_n_f32(mr);
    for (int i = 0; i < blocks; i += 4)
        vst1q_f32(x + i, vmlaq_f32(mrv, vld1q_f32(x + i), rv));
#else
    for (int i = 0; i < blocks; ++i) {
        const float p = x[i] * r;
        x[i] = mr + p;
    }
#endif
    for (int i = blocks; i < n; ++i)
        x[i] = (x[i] + m) * r;
    return 0;
}

// Signed 16-bit values to float, unchanged (the NEON form multiplies the lanes by 1.0).
void toFloat(const int16_t* in, float* out, uint32_t count)
{
    // i carries on from the NEON loop, so the scalar loop takes the last 0 to 3 values, or all of
    // them without NEON.
    uint32_t i = 0;
#if defined(__ARM_NEON)
    const float32x4_t one = vdupq_n_f32(1.0f);
    for (; i + 4 <= count; i += 4)
        vst1q_f32(out + i, vmulq_f32(vcvtq_f32_s32(vmovl_s16(vld1_s16(in + i))), one));
#endif
    for (; i < count; ++i)
        out[i] = static_cast<float>(in[i]);
}

uint64_t elements(const NT_ACNN_BLOB& b)
{
    return static_cast<uint64_t>(b.shape[0]) * b.shape[1] * b.shape[2] * b.shape[3];
}

int32_t check(const CUSTNN_LAYERNORM_PARAM* p)
{
    if (p == nullptr) {
        report(114, "input parameter pointer is null\n");
        return CUSTNN_ERR_LAYERNORM_NULL;
    }
    // The negated test also refuses NaN. Epsilon must be above zero because it keeps the divisor
    // non-zero for a constant row, whose variance is 0. The upper bound is compared in double; the
    // float nearest 1e-5 lies just below it and passes.
    if (!(static_cast<double>(p->epsilon) > 0.0) || static_cast<double>(p->epsilon) > 1e-5) {
        report(88, "epsillon parameter is out of range\n");
        return CUSTNN_ERR_LAYERNORM_EPSILON;
    }
    if (p->inType < 0 || p->inType > 3) {
        report(92, "in_type parameter is out of range\n");
        return CUSTNN_ERR_LAYERNORM_IN_TYPE;
    }
    if (p->outType < 0 || p->outType > 3) {
        report(96, "out_type parameter is out of range\n");
        return CUSTNN_ERR_LAYERNORM_OUT_TYPE;
    }
    // Zero dimensions are refused because the column count is later a divisor and the vector
    // routines need at least one value.
    for (int i = 0; i < 4; ++i)
        if (p->input.shape[i] == 0) {
            report(102, "input blob parameter is out of range\n");
            return CUSTNN_ERR_LAYERNORM_IN_BLOB;
        }
    for (int i = 0; i < 4; ++i)
        if (p->output.shape[i] == 0) {
            report(108, "output blob parameter is out of range\n");
            return CUSTNN_ERR_LAYERNORM_OUT_BLOB;
        }
    if (p->input.data == nullptr || p->scratch.data == nullptr || p->output.data == nullptr) {
        report(114, "input parameter pointer is null\n");
        return CUSTNN_ERR_LAYERNORM_NULL;
    }
    return 0;
}

} // namespace

// Gives the factor 2^s / m, so m = 128 with s = 8 yields 2; m must be non-zero for a finite
// result.
extern "C" float custnn_quant_factor(int32_t m, int32_t s)
{
    return static_cast<float>(std::pow(2.0, s) / static_cast<double>(m));
}

// Adds in four interleaved lanes, joins them, then adds the tail. For the values 1 to 6 the lanes
// hold 1, 2, 3 and 4, their sum is 10, and the tail brings it to 21.
extern "C" float CUSTNN_LAYERNORM_vector_sum_opt(const CUSTNN_VEC* vec)
{
    if (vec == nullptr || vec->count < 1) {
        report(243, "vec is empty\n");
        return static_cast<float>(static_cast<uint32_t>(CUSTNN_ERR_LAYERNORM_SUM_EMPTY));
    }
    const int n = vec->count;
    const int blocks = n / 4 * 4;
    const float* x = vec->data;
#if defined(__ARM_NEON)
    float32x4_t acc = vdupq_n_f32(0.0f);
    for (int i = 0; i < blocks; i += 4)
        acc = vaddq_f32(acc, vld1q_f32(x + i));
    float lanes[4];
    vst1q_f32(lanes, acc);
#else
    float lanes[4] = {0, 0, 0, 0};
    for (int i = 0; i < blocks; i += 4)
        for (int l = 0; l < 4; ++l)
            lanes[l] = lanes[l] + x[i + l];
#endif
    float s = laneSum4(lanes);
    for (int i = blocks; i < n; ++i)
        s = s + x[i];
    return s;
}

// Plain left-to-right sum, which can differ from the lane version in the last bits. An empty
// vector also returns a different code here.
extern "C" float CUSTNN_LAYERNORM_vector_sum_c(const CUSTNN_VEC* vec)
{
    if (vec == nullptr || vec->count < 1) {
        report(279, "vec is empty\n");
        return static_cast<float>(static_cast<uint32_t>(CUSTNN_ERR_LAYERNORM_EMPTY));
    }
    float s = 0;
    for (int i = 0; i < vec->count; ++i)
        s = s + vec->data[i];
    return s;
}

extern "C" int32_t CUSTNN_LAYERNORM_Quant(const float* src, int16_t* dst, int32_t count, int32_t shift, float factor)
{
    const float k = static_cast<float>(std::pow(2.0, shift) * static_cast<double>(factor));
    for (int32_t i = 0; i < count; ++i) {
        const float v = src[i] * k;
        dst[i] = v < -32768.0f ? int16_t{-32768} : (v > 32767.0f ? int16_t{32767} : static_cast<int16_t>(v));
    }
    return 0;
}

// Returns 1 when the declared shapes stay within the real buffer sizes, else 0. The process call
// receives no byte sizes, so a caller needs this answer first. The input count is tested against
// both maps because one output value is written per input value; the scratch shape is read as a
// byte count.
extern "C" int32_t CUSTNN_LAYERNORM_Fits(const CUSTNN_LAYERNORM_PARAM* p, uint32_t inBytes, uint32_t outBytes,
                                         uint32_t scratchBytes)
{
    if (p == nullptr)
        return 0;
    const uint64_t scratch =
        static_cast<uint64_t>(p->scratch.shape[0]) * p->scratch.shape[1] * p->scratch.shape[2] * p->scratch.shape[3];
    return elements(p->input) * 2 <= inBytes && elements(p->input) * 2 <= outBytes &&
                   elements(p->output) >= elements(p->input) && scratch <= scratchBytes
               ? 1
               : 0;
}

extern "C" int32_t CUSTNN_LAYERNORM_Process(CUSTNN_LAYERNORM_PARAM* p)
{
    const int32_t checked = check(p);
    if (checked != 0) {
        report(484, "Exception occurred during the parameter check\n");
        return checked;
    }
    const uint32_t n = p->input.shape[0];
    const uint32_t c = p->input.shape[1];
    const uint64_t cols64 = static_cast<uint64_t>(p->input.shape[2]) * p->input.shape[3];
    const uint64_t scratchBytes =
        static_cast<uint64_t>(p->scratch.shape[0]) * p->scratch.shape[1] * p->scratch.shape[2] * p->scratch.shape[3];
    // Keeps every carve within the 32-bit length arenaAlloc takes: 0x3fffffff columns are
    // 0xfffffffc bytes. It also lets the element count of an item fit the signed 32-bit count used
    // for quantising.
    if (cols64 > 0x3fffffff || static_cast<uint64_t>(c) * cols64 * 4 > 0xffffffffu || scratchBytes > 0xffffffffu) {
        report(505, "Exception occurred during the allocate buffer memory\n");
        return CUSTNN_ERR_NO_SCRATCH;
    }
    const auto cols = static_cast<int32_t>(cols64);
    Arena arena{reinterpret_cast<uintptr_t>(p->scratch.data),
                reinterpret_cast<uintptr_t>(p->scratch.data) + static_cast<uintptr_t>(scratchBytes),
                reinterpret_cast<uintptr_t>(p->scratch.data)};
    auto* matrix = static_cast<Matrix*>(arenaAlloc(&arena, 16, 32, 0));
    if (matrix == nullptr) {
        report(505, "Exception occurred during the allocate buffer memory\n");
        return CUSTNN_ERR_NO_SCRATCH;
    }
    auto* vec = static_cast<CUSTNN_VEC*>(arenaAlloc(&arena, 16, 32, 0));
    if (vec == nullptr) {
        report(517, "Exception occurred during the allocate buffer memory\n");
        return CUSTNN_ERR_NO_SCRATCH;
    }
    vec->data = static_cast<float*>(arenaAlloc(&arena, static_cast<uint32_t>(cols) * 4, 32, 0));
    if (vec->data == nullptr) {
        report(519, "Exception occurred during the allocate buffer memory\n");
        return CUSTNN_ERR_NO_SCRATCH;
    }
    // One batch item at a time: C rows of cols floats.
    float* data = static_cast<float*>(arenaAlloc(&arena, static_cast<uint32_t>(c * cols64 * 4), 32, 0));
    if (data == nullptr) {
        report(523, "Exception occurred during the allocate buffer memory\n");
        return CUSTNN_ERR_NO_SCRATCH;
    }
    // The caller's structure is left pointing into scratch, so the pointer is meaningful only
    // while that memory is.
    p->matrix = matrix;
    matrix->rowBytes = cols * 4;
    matrix->rows = static_cast<int32_t>(c);
    matrix->cols = cols;
    vec->count = cols;
    vec->rowBytes = cols * 4;
    const uint64_t item = c * cols64;
    const auto* in = static_cast<const int16_t*>(p->input.data);
    auto* out = static_cast<int16_t*>(p->output.data);
    const float inv = 1.0f / static_cast<float>(cols);
    // The integers are converted without a scale of their own: a common factor cancels between
    // deviation and standard deviation, except against epsilon, which is added in units of the raw
    // values.
    for (uint32_t b = 0; b < n; ++b) {
        // Item b starts b x C x H x W elements in (the 16-bit maps hold one value per element).
        toFloat(in + b * item, data, static_cast<uint32_t>(item));
        matrix->data = data;
        for (uint32_t row = 0; row < c; ++row) {
            std::memcpy(vec->data, matrix->data, static_cast<size_t>(cols) * 4);
            // For the row 1, 2, 3, 4: s = 10, m = -2.5, q = 5, v = 1.25 and r is about 0.894,
            // giving roughly -1.34, -0.45, 0.45 and 1.34. The variance divides by the count, not
            // by the count minus one.
            const float s = CUSTNN_LAYERNORM_vector_sum_opt(vec);
            const float m = -s * inv;
            const float q = sumSquares(vec, m);
            const float v = q * inv;
            const float r = 1.0f / sqrtf(p->epsilon + v);
            const int32_t normalised = normalise(vec, m, r);
            if (normalised != 0) {
                report(573, "Exception occurred during the mean and scale process\n");
                return normalised;
            }
            std::memcpy(matrix->data, vec->data, static_cast<size_t>(cols) * 4);
            matrix->data += cols;
        }
        matrix->data = data;
        CUSTNN_LAYERNORM_Quant(data, out + b * item, static_cast<int32_t>(item), p->outShift, p->outFactor);
    }
    return 0;
}
