// One inference through the interface: checks, input conversion into the instance's own
// platform record, the platform process call and output conversion.
#include <cstring>

#include "nt_cnn.h"
#include "vzann.h"
#include "vzann_convert.h"

namespace {

// Interface image formats and the platform's.
int32_t platformFormatOf(uint32_t format)
{
    // Format 6 maps to platform code 0, so 0 is a valid result and callers must test for a
    // negative value. Any format besides 0, 5 and 6 is refused.
    switch (format) {
    case 0:
        return 10;
    case 5:
        return 11;
    case 6:
        return 0;
    default:
        return -1;
    }
}

// Fills the platform record input by input and stops at the first refusal, so after an error the
// record may be partly filled and must not be processed.
int32_t convertInputs(const VZANN_PROC_INPUT& in, NT_CNN_PROC_PARAM& out)
{
    // The count indexes fixed arrays in both records, so it is bounded before anything is written.
    if (static_cast<int32_t>(in.inputCount) < 1 || in.inputCount > VZANN_MAX_INPUTS)
        return VZANN_ERR_INPUT_COUNT;
    // The record belongs to the instance and still holds the previous inference's values until it
    // is cleared.
    std::memset(&out, 0, sizeof out);
    out.inputCount = in.inputCount;
    for (uint32_t i = 0; i < in.inputCount; ++i) {
        const VZANN_INPUT_BLOB& input = in.inputs[i];
        const int32_t format = platformFormatOf(input.format);
        if (format < 0)
            return VZANN_ERR_FORMAT;
        out.format[i] = static_cast<uint32_t>(format);
        if (const int32_t rc = vzann::toPlatformBlob(input.blob, out.inputs[i]); rc != 0)
            return rc;
        int32_t* roi = out.roi[i];
        // A region must be at least 3 by 3 and lie fully inside the image. With width 640 and x
        // 600, a region width of 40 ends exactly at the edge and passes, while 41 is refused.
        if (input.roiEnable != 0) {
            const auto x = static_cast<int32_t>(input.roiX);
            const auto y = static_cast<int32_t>(input.roiY);
            const auto w = static_cast<int32_t>(input.roiW);
            const auto h = static_cast<int32_t>(input.roiH);
            const auto width = static_cast<int64_t>(input.blob.shape[3]);
            const auto height = static_cast<int64_t>(input.blob.shape[2]);
            // The sums are made in 64 bits, because x at 2147483647 plus a width of 3 would
            // overflow 32 bits and could slip under the limit.
            if (x < 0 || y < 0 || w < 3 || h < 3 || int64_t{x} + w > width || int64_t{y} + h > height)
                return VZANN_ERR_ROI;
            roi[0] = x;
            roi[1] = y;
            roi[2] = w;
            roi[3] = h;
        } else {
            // Without a region the platform gets the whole image, with shape[3] as width and
            // shape[2] as height.
            roi[0] = 0;
            roi[1] = 0;
            roi[2] = static_cast<int32_t>(out.inputs[i].shape[3]);
            roi[3] = static_cast<int32_t>(out.inputs[i].shape[2]);
        }
    }
    return 0;
}

int32_t convertOutputs(const NT_CNN_PROC_OUTPUT& in, VZANN_PROC_OUTPUT& out)
{
    // The record has room for 32 outputs: a platform count beyond it fills nothing.
    if (in.outputCount > VZANN_MAX_OUTPUTS)
        return VZANN_ERR_PROC_SIZE;
    // The count is stored before the blobs are converted, so after a failure the output record may
    // hold a full count with only its first entries filled. Callers must go by the return code.
    out.outputCount = in.outputCount;
    for (uint32_t i = 0; i < in.outputCount; ++i)
        if (const int32_t rc = vzann::toInterfaceBlob(in.outputs[i], out.outputs[i]); rc != 0)
            return rc;
    return 0;
}

} // namespace

extern "C" int32_t VZANN_Process(void* handle, uint32_t type, VZANN_PROC_INPUT* in, uint32_t inSize,
                                 VZANN_PROC_OUTPUT* out, uint32_t outSize)
{
    if (handle == nullptr || in == nullptr || out == nullptr)
        return VZANN_ERR_NULL;
    if ((type != VZANN_PROC_NORMAL && type != VZANN_PROC_DSP_TEST) || inSize != sizeof(VZANN_PROC_INPUT) ||
        outSize != sizeof(VZANN_PROC_OUTPUT))
        return VZANN_ERR_PROC_SIZE;
    if (in->inputs[0].blob.ndims < 1 || in->inputs[0].blob.ndims > 8)
        return VZANN_ERR_NDIMS;
    if (in->inputs[0].blob.data == nullptr)
        return VZANN_ERR_NULL;
    // The test job takes the interface records as they are, so it branches off before any
    // conversion.
    if (type == VZANN_PROC_DSP_TEST)
        return VZANN_TEST_Process(handle, type, in, inSize, out, outSize);

    // Input and output pass through procParam and procOutput inside the instance, so two calls at
    // once on one handle would overwrite each other's data.
    auto* h = static_cast<NT_CNN_HANDLE*>(handle);
    if (const int32_t rc = convertInputs(*in, h->procParam); rc != 0)
        return rc;
    const int32_t rc =
        VZANN_MapResult(NT_CNN_Process(h, &h->procParam, sizeof h->procParam, &h->procOutput, sizeof h->procOutput));
    if (rc != VZANN_OK)
        return rc;
    if (const int32_t converted = convertOutputs(h->procOutput, *out); converted != 0)
        return converted;
    return VZANN_OK;
}
