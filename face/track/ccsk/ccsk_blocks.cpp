// Correlation tracker building blocks under their C names: fixed tables, transforms and the
// scatter product, over the shared engine.
#include "ccsk_face.h"

// Writes interleaved complex values, 2,048 floats for the 32 by 32 grid.
extern "C" void CCSK_cal_des_out(const float* twiddles, float* labelOut, float* work, float factor)
{
    fd::ccsk::cn::label_spectrum(twiddles, labelOut, work, factor);
}

extern "C" void CCSK_cal_cos_win(float* out)
{
    fd::ccsk::cn::hann_window(out);
}

extern "C" void CCSK_cal_lambda(float* out, float mean)
{
    fd::ccsk::cn::lambda_map(out, mean);
}

// The cast reads features as consecutive rows of kNames floats, so the caller must pack them
// without gaps.
extern "C" void CCSK_cal_mat_mul(const float* features, const float* mean, float* out)
{
    fd::ccsk::cn::CCSK_cal_mat_mul_arm(reinterpret_cast<const float(*)[fd::ccsk::cn::kNames]>(features), mean, out);
}

extern "C" void CCSK_FFT_2D(const float* realIn, float* complexOut, const float* twiddles, float* work)
{
    fd::ccsk::cn::fft2d(realIn, complexOut, twiddles, work);
}

// The transforms share one work buffer and therefore run one after another. A count of 0 touches
// nothing.
extern "C" void CCSK_FFT_3D(const float* const* inputs, float* const* outputs, uint32_t count, const float* twiddles,
                            float* work)
{
    for (uint32_t c = 0; c < count; ++c)
        fd::ccsk::cn::fft2d(inputs[c], outputs[c], twiddles, work);
}

// Works in place: data holds the spectrum on entry and the result on return.
extern "C" void CCSK_IFFT_2D(const float* twiddles, float* data, float* work)
{
    fd::ccsk::cn::ifft2d(twiddles, data, work);
}
