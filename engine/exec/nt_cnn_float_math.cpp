// Float helpers of the engine: the series exponential, tanh, work partition and the float
// activations of the CPU layer cores.
#include <cmath>
#include <cstdint>

#include "nt_cnn_common.h"
#include "nt_cnn_errors.h"

// Splits x into a whole part, raised by repeated multiplication, and a fraction, handled by a
// series. For 2.5 that is 2.718281 squared, about 7.389, times about 1.6487, giving about 12.182.
// The running time grows with the magnitude of x, which must fit in int32_t.
extern "C" float NT_CNN_COMMON_Simulate_Exp(float x)
{
    const int32_t whole = static_cast<int32_t>(x); // toward zero
    const float fraction = x - static_cast<float>(whole);

    float integerPart = 1.0f;
    const int32_t steps = whole < 0 ? -whole : whole;
    for (int32_t i = 0; i < steps; ++i)
        integerPart = static_cast<float>(static_cast<double>(integerPart) * 2.718281);
    // Negative exponents are built as positive powers and inverted once; the fraction keeps its
    // own sign, so -1.5 uses 1/2.718281 and a series at -0.5.
    if (whole < 0)
        integerPart = 1.0f / integerPart;

    float sum = 1.0f;
    float power = 1.0f;
    int32_t factorial = 1;
    // The fraction lies strictly between -1 and 1, so nine terms leave an error near 1/10!. The
    // factorial reaches 362880; 13! would no longer fit in int32_t.
    for (int32_t i = 1; i <= 9; ++i) {
        power *= fraction;
        factorial *= i;
        sum += power / static_cast<float>(factorial);
    }
    return sum * integerPart;
}

extern "C" float NT_CNN_COMMON_Tanh(float x)
{
    const float ep = std::exp(x);
    const float en = std::exp(-x);
    return (ep - en) / (ep + en);
}

// Splits total into parts that are multiples of quantum, except for one that may take the
// remainder; the sizes always add up to total.
extern "C" int32_t NT_ACNN_COMMON_Partition(int32_t total, int32_t parts, int32_t* sizes, int32_t quantum)
{
    if (sizes == nullptr)
        return NT_CNN_ERR_NULL;
    if (parts <= 0 || quantum < 1 || total < 0)
        return NT_CNN_ERR_RANGE;
    // Rounding down leaves less than parts x quantum over, so the loop below hands out at most one
    // extra quantum per part and ends with rest below quantum.
    const int32_t base = total / parts / quantum * quantum;
    int32_t rest = total - parts * base;
    for (int32_t i = 0; i < parts; ++i) {
        if (rest >= quantum) {
            sizes[i] = base + quantum;
            rest -= quantum;
        } else {
            sizes[i] = base;
        }
    }
    // The remainder goes to the first empty part, or to the last part if none is empty. A total of
    // 20 in 4 parts with quantum 8 gives 8, 8, 4, 0; a total of 100 in 3 parts with quantum 16
    // gives 32, 32, 36.
    if (rest > 0) {
        int32_t target = parts - 1;
        for (int32_t i = 0; i < parts; ++i) {
            if (sizes[i] == 0) {
                target = i;
                break;
            }
        }
        sizes[target] += rest;
    }
    return NT_CNN_OK;
}

namespace {

// Parameters carry floats as raw bit patterns in 32-bit words; copying the bytes avoids the
// aliasing problem of a pointer cast.
float asFloat(uint32_t word)
{
    float f;
    static_assert(sizeof f == sizeof word);
    __builtin_memcpy(&f, &word, sizeof f);
    return f;
}

float activate(uint32_t kind, const uint32_t* param, float x)
{
    switch (kind) {
    case 1:
        return x >= 0.0f ? x : 0.0f;
    case 2: {
        // Clamps to the range from 0 to the limit in param[3], not param[0].
        const float upper = asFloat(param[3]);
        const float low = x > 0.0f ? x : 0.0f;
        return low < upper ? low : upper;
    }
    case 3:
        return 1.0f / (1.0f + static_cast<float>(std::exp(static_cast<double>(x))));
    case 4: {
        const float e = std::exp(x);
        return (e - 1.0f / e) / (e + 1.0f / e);
    }
    case 5:
        // param[0] is the threshold, param[1] the slope below it and param[2] the slope at or
        // above it.
        return x * (x < asFloat(param[0]) ? asFloat(param[1]) : asFloat(param[2]));
    default:
        return x;
    }
}

} // namespace

// Works in place on float data. Kind 0 and kinds above 6 leave the data as it is and still return
// NT_CNN_OK.
extern "C" int32_t NT_ACNN_COMMON_BlobActiveC(NT_ACNN_BLOB* blob, const NT_ACNN_ACTIVE_PARAM* active)
{
    if (blob == nullptr || active == nullptr || blob->data == nullptr)
        return NT_CNN_ERR_NULL;
    auto* data = static_cast<float*>(blob->data);
    const uint32_t kind = active->kind;
    if (kind >= 1 && kind <= 5) {
        // The stride count takes in padding elements, so they are activated as well.
        const uint32_t count = static_cast<uint32_t>(NT_ACNN_COMMON_GetBlobStrideSize(blob));
        for (uint32_t i = 0; i < count; ++i)
            data[i] = activate(kind, active->param, data[i]);
    } else if (kind == 6) {
        // For kind 6 param[0] is not a float but the 32-bit address of a slope array, which needs
        // one entry per channel.
        const auto* slopes = reinterpret_cast<const float*>(static_cast<uintptr_t>(active->param[0]));
        if (slopes == nullptr)
            return NT_CNN_ERR_NULL;
        const uint32_t plane = blob->shape[2] * blob->shape[3];
        for (uint32_t n = 0; n < blob->shape[0]; ++n) {
            for (uint32_t c = 0; c < blob->shape[1]; ++c) {
                // Planes are located from the shape alone, so this branch expects them packed
                // without stride gaps.
                float* p = data + (static_cast<size_t>(n) * blob->shape[1] + c) * plane;
                for (uint32_t i = 0; i < plane; ++i)
                    if (p[i] < 0.0f)
                        p[i] *= slopes[c];
            }
        }
    }
    return NT_CNN_OK;
}

extern "C" int32_t NT_ACNN_COMMON_ConvertActivePCToActivePlat(NT_ACNN_ACTIVE_PARAM* dst,
                                                              const NT_ACNN_ACTIVE_PARAM* src)
{
    if (dst == nullptr || src == nullptr)
        return NT_CNN_ERR_NULL;
    // Written before the kind is examined, so after NT_CNN_ERR_ACTIVATION_KIND dst holds the
    // refused kind with its parameters untouched.
    dst->kind = src->kind;
    switch (src->kind) {
    case 0:
        return NT_CNN_OK;
    case 1:
    case 3:
    case 4:
    case 5:
        for (int i = 0; i < 4; ++i)
            dst->param[i] = src->param[i];
        return NT_CNN_OK;
    case 6:
        // Copies the address of the slopes, not the slopes; both records then share one array.
        dst->param[0] = src->param[0];
        return NT_CNN_OK;
    default:
        return NT_CNN_ERR_ACTIVATION_KIND;
    }
}
