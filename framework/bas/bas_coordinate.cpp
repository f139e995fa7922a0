// Point coordinates from one picture size to another, integer or normalised float, with
// decimal rounding to a given precision.
#include <cmath>
#include <cstdio>

#include "basecore.h"

namespace {

// Every refusal returns this one value: the bits 0x80000001 read as a signed number, -2147483647.
constexpr int32_t kRefused = static_cast<int32_t>(0x80000001u);

// Precision 0 does not mean whole numbers: it gives 1000, the same scale as precision 3.
double precisionScale(uint32_t precision)
{
    return precision == 0 ? 1000.0 : std::pow(10.0, static_cast<double>(precision));
}

// Rounds v to the destination's decimal places (precision 6 is kept as it is).
float roundToPrecision(float v, uint32_t precision)
{
    const double s = precisionScale(precision);
    // The limit keeps the cast to long long below in range, since converting a larger double, an
    // infinity or NaN is undefined.
    if (precision == 6 || !std::isfinite(s * v * 10.0) || std::fabs(s * v * 10.0) > 9.0e18)
        return v;
    double r = std::trunc(s * v) / s;
    // The first dropped digit decides the rounding. With v 1.375 and precision 2, r starts as
    // 1.37, s * v * 10 is 1375, the digit is 5 and r becomes 1.38.
    const auto nextDigit = static_cast<long long>(std::trunc(s * v * 10.0)) % 10;
    if (nextDigit >= 5)
        r += 1.0 / s;
    return static_cast<float>(r);
}

// A float coordinate as an integer in units of the source precision; false when it does
// not fit (NaN, infinite or too large).
bool toScaledInt(float v, uint32_t precision, int32_t* out)
{
    const double s = precisionScale(precision);
    const double scaled = std::trunc(s * v);
    // The upper bound stops one short of the int32_t maximum, which leaves room for the rounding
    // step's n += 1.
    if (!std::isfinite(scaled) || scaled > 2147483646.0 || scaled < -2147483647.0)
        return false;
    auto n = static_cast<int32_t>(scaled);
    const auto nextDigit = static_cast<long long>(std::trunc(s * v * 10.0)) % 10;
    if (precision < 6 && nextDigit >= 5)
        n += 1;
    *out = n;
    return true;
}

} // namespace

// The caller sets the type, size and precision in dst; only its x and y, or fx and fy, are
// written, and a refusal leaves them as they were. Float to float is a plain ratio without
// rounding.
extern "C" int32_t bas_misc_coordinateTrans(const BAS_COORDINATE* src, BAS_COORDINATE* dst)
{
    if (src == nullptr || dst == nullptr || src->type > 1 || dst->type > 1 || src->precision > 6 ||
        dst->precision > 6) {
        std::puts("coordinate type or float precision error!");
        return kRefused;
    }
    if (src->type == INT_COORDINATE) {
        if (src->w == 0 || src->h == 0) {
            std::printf("src type is %s , w or h can't equal to zero\n", "INT_COORDINATE");
            return kRefused;
        }
        if (dst->type == INT_COORDINATE) {
            // The product is formed in 64 bits so that it cannot overflow before the division,
            // which drops the fraction: x 100 of width 352 on width 1920 is 192000 / 352, giving
            // 545.
            dst->x = static_cast<int32_t>(static_cast<int64_t>(src->x) * dst->w / src->w);
            dst->y = static_cast<int32_t>(static_cast<int64_t>(src->y) * dst->h / src->h);
        } else {
            dst->fx =
                roundToPrecision(static_cast<float>(src->x) * dst->fw / static_cast<float>(src->w), dst->precision);
            dst->fy =
                roundToPrecision(static_cast<float>(src->y) * dst->fh / static_cast<float>(src->h), dst->precision);
        }
        return 0;
    }
    if (src->fw == 0.0f || src->fh == 0.0f) {
        std::printf("src type is %s , fw or fh can't equal to zero\n", "FLOAT_COORDINATE");
        return kRefused;
    }
    if (dst->type == FLOAT_COORDINATE) {
        dst->fx = dst->fw * src->fx / src->fw;
        dst->fy = dst->fh * src->fy / src->fh;
        return 0;
    }
    int32_t x = 0, y = 0, w = 0, h = 0;
    // The sizes are tested for zero again after scaling: an fw of 0.0004 at precision 3 passes the
    // first test but scales to 0, which would divide by zero below.
    if (!toScaledInt(src->fx, src->precision, &x) || !toScaledInt(src->fy, src->precision, &y) ||
        !toScaledInt(src->fw, src->precision, &w) || !toScaledInt(src->fh, src->precision, &h) || w == 0 || h == 0) {
        std::printf("src type is %s , fw or fh can't equal to zero\n", "FLOAT_COORDINATE");
        return kRefused;
    }
    // Position and size carry the same scale, so it cancels out: fx 0.5 of fw 1.0 at precision 3
    // is 500 of 1000, and a target width of 1920 gives 960.
    dst->x = static_cast<int32_t>(static_cast<int64_t>(dst->w) * x / w);
    dst->y = static_cast<int32_t>(static_cast<int64_t>(dst->h) * y / h);
    return 0;
}
