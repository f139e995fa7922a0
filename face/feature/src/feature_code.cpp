// The feature library's pure steps: work modes, the checks of the private block and of the
// inputs, patch scaling, coding, and reading values out of the net outputs.
#include <cmath>
#include <iterator>
#include <cstring>

#include "feature_internal.h"

namespace dfr::feature {
namespace {

constexpr uint32_t kMaskAt = __builtin_offsetof(DFR_FEATURE_HEADER, patchMask);

// NaN fails both comparisons, so a NaN score or coordinate is rejected along with values outside
// [0, 1].
bool unit(float v)
{
    return v >= 0.0f && v <= 1.0f;
}

struct Mode {
    uint32_t nets;
    uint8_t mask;
    float weight;
};
// Nets, mask with one bit per patch, and weight. The squared weights of a mode add up to about 1
// (4 x 0.5 x 0.5 = 1, 2 x 0.707 x 0.707 = 0.9997), so patches scaled to their weights join into a
// feature of length about 1 in every mode.
constexpr Mode kModes[] = {{1, 1, 1.0f}, {2, 3, 0.707f}, {4, 15, 0.5f}};

} // namespace

uint32_t netsForMode(uint32_t workMode, uint32_t available, uint32_t& nets)
{
    // The range test must come first, as it guards the table index after it.
    if (workMode >= std::size(kModes) || available < kModes[workMode].nets)
        return DFR_ERR_MODE_MODEL;
    nets = kModes[workMode].nets;
    return DFR_OK;
}

uint32_t applyWorkMode(uint32_t workMode, uint32_t nets, DFR_FEATURE_PRIVATE& p)
{
    if (workMode >= std::size(kModes) || nets != kModes[workMode].nets)
        return DFR_ERR_MODE_MODEL;
    const Mode& m = kModes[workMode];
    // writeFeature copies this header into each feature, so the mask has to be set before the
    // first one is written.
    p.header[kMaskAt] = m.mask;
    for (uint32_t i = 0; i < m.nets; ++i)
        p.patch[i].weight = m.weight;
    return DFR_OK;
}

uint32_t checkDimensions(const DFR_FEATURE_PRIVATE& p)
{
    // Record 0 is checked even when checkedPatches is 0, and the limit of 8 keeps a larger count
    // inside the array.
    for (uint32_t i = 0; i < DFR_FEATURE_MAX_PATCHES && (i == 0 || i < p.checkedPatches); ++i)
        if (p.patch[i].dimension != DFR_FEATURE_PATCH_DIM)
            return DFR_FEA_ERR_DIMENSION;
    return DFR_OK;
}

uint32_t checkLimits(const DFR_FEATURE_PRIVATE& p, uint32_t nets)
{
    if (nets > DFR_FEATURE_MAX_PATCHES || p.headerLen < DFR_FEATURE_HEADER_BYTES)
        return DFR_ERR_MODEL;
    // 64 bits, so that large dimensions cannot wrap the sum and slip under the limit.
    uint64_t total = p.headerLen;
    for (uint32_t i = 0; i < nets; ++i) {
        const DFR_FEATURE_PATCH& patch = p.patch[i];
        total += patch.dimension;
        if (patch.inputWidth > DFR_FEATURE_MAX_PATCH_SIDE || patch.inputHeight > DFR_FEATURE_MAX_PATCH_SIDE)
            return DFR_ERR_MODEL;
        // The crop in aligned-face pixels: [left, left + width) x [top, top + height).
        const double left = double(patch.centreX) - 0.5 * patch.cropWidth + 0.5;
        const double top = double(patch.centreY) - 0.5 * patch.cropHeight + 0.5;
        // A crop 159 wide centred at 79 starts at 79 - 79.5 + 0.5 = 0 and ends at 159, which just
        // fits; centred at 80 it would end at 160 and fail.
        if (patch.cropWidth == 0 || patch.cropHeight == 0 || left < 0 || top < 0 ||
            left + patch.cropWidth > DFR_FEATURE_ALIGNED_WIDTH || top + patch.cropHeight > DFR_FEATURE_ALIGNED_HEIGHT)
            return DFR_ERR_MODEL;
    }
    return total > DFR_FEATURE_BYTES ? DFR_ERR_MODEL : DFR_OK;
}

void cropRect(const DFR_FEATURE_PATCH& patch, float rect[4])
{
    // Must use the same half-pixel formula as checkLimits, or the crop taken is not the one that
    // was checked.
    const float w = static_cast<float>(patch.cropWidth), h = static_cast<float>(patch.cropHeight);
    rect[0] = (static_cast<float>(patch.centreX) - w * 0.5f + 0.5f) / float(DFR_FEATURE_ALIGNED_WIDTH);
    rect[1] = (static_cast<float>(patch.centreY) - h * 0.5f + 0.5f) / float(DFR_FEATURE_ALIGNED_HEIGHT);
    rect[2] = w / float(DFR_FEATURE_ALIGNED_WIDTH);
    rect[3] = h / float(DFR_FEATURE_ALIGNED_HEIGHT);
}

uint32_t checkImage(const DFR_IMAGE& image)
{
    // Four planes without row padding; the product is formed in 64 bits so it cannot wrap to a
    // matching size.
    const uint64_t size = uint64_t{image.pitch} * image.height * 4;
    if (image.format != DFR_IMAGE_FORMAT_PLANES4 || image.pitch != image.width || image.size != size)
        return DFR_FEA_ERR_IMAGE;
    for (const uint8_t* plane : image.plane)
        if (plane == nullptr)
            return DFR_FEA_ERR_IMAGE;
    return DFR_OK;
}

uint32_t checkFace(const DFR_FACE& f)
{
    // The negated comparisons make NaN fail as well; x <= 1 would not be enough to keep the box
    // inside the picture, hence the sums.
    if (!unit(f.confidence) || !(f.w > 0.0f) || !(f.h > 0.0f) || !unit(f.x) || !unit(f.y) || !(f.x + f.w <= 1.0f) ||
        !(f.y + f.h <= 1.0f))
        return DFR_FEA_ERR_FACE;
    return DFR_OK;
}

uint32_t checkLandmark(const DFR_LANDMARK& l)
{
    if (!unit(l.score) || l.count > DFR_MAX_LANDMARK_POINTS)
        return DFR_FEA_ERR_LANDMARK;
    // These five points are checked whatever count says.
    for (uint32_t k = 0; k < 5; ++k)
        if (!unit(l.point[k][0]) || !unit(l.point[k][1]))
            return DFR_FEA_ERR_LANDMARK;
    return DFR_OK;
}

uint32_t checkInput(const DFR_IMAGE& image, const DFR_FACE& face, const DFR_LANDMARK& landmark)
{
    if (const uint32_t rc = checkImage(image); rc != DFR_OK)
        return rc;
    if (const uint32_t rc = checkFace(face); rc != DFR_OK)
        return rc;
    return checkLandmark(landmark);
}

void scaleToLength(float* v, uint32_t n, float length)
{
    // Summed in double, since squares of large floats would overflow a float.
    double sum = 0;
    for (uint32_t i = 0; i < n; ++i)
        sum += double(v[i]) * v[i];
    // No direction to keep: the values stay zeros (and never become NaN).
    if (!(sum > 0) || !std::isfinite(sum))
        return;
    // For (3, 4) and length 0.5 the sum is 25 and the factor 0.1, giving (0.3, 0.4).
    const float factor = length / static_cast<float>(std::sqrt(sum));
    for (uint32_t i = 0; i < n; ++i)
        v[i] *= factor;
}

int8_t codeValue(float v)
{
    const float t = v * 1024.0f;
    // NaN would pass both limits below, and converting it to an integer is undefined.
    if (std::isnan(t))
        return 0;
    if (t >= 127.0f)
        return 127;
    if (t <= -128.0f)
        return -128;
    // The cast truncates toward zero, so the half is added away from zero: 0.1 gives 102.4, then
    // 102.9, coded as 102.
    return static_cast<int8_t>(t >= 0 ? static_cast<int32_t>(t + 0.5f) : static_cast<int32_t>(t - 0.5f));
}

void writeFeature(const DFR_FEATURE_PRIVATE& p, const float* values, uint32_t count, DFR_FEATURE& out)
{
    // Clears header bytes beyond the 16 of the template. checkLimits must have passed, as neither
    // headerLen nor count is checked here.
    std::memset(out.data, 0, p.headerLen);
    std::memcpy(out.data, p.header, sizeof p.header);
    for (uint32_t i = 0; i < count; ++i)
        out.data[p.headerLen + i] = static_cast<uint8_t>(codeValue(values[i]));
    out.length = p.headerLen + count;
}

bool findBlob(const VZANN_PROC_OUTPUT& out, uint32_t channels, uint32_t faces, BlobValues& values)
{
    for (uint32_t m = 0; m < out.outputCount && m < VZANN_MAX_OUTPUTS; ++m) {
        const VZANN_BLOB& b = out.outputs[m];
        if (b.shape[1] != channels)
            continue;
        const uint64_t stride = uint64_t{b.shape[1]} * b.shape[2] * b.shape[3];
        // The first blob with matching channels decides: if it is unusable, later ones are not
        // tried. A zero height or width gives stride 0 and fails here.
        if (b.data == nullptr || b.shape[0] < faces || stride < channels || stride > UINT32_MAX)
            return false;
        values = {static_cast<const float*>(b.data), static_cast<uint32_t>(stride)};
        return true;
    }
    return false;
}

bool faceScores(const VZANN_PROC_OUTPUT& out, uint32_t faces, float* scores)
{
    for (uint32_t m = 0; m < out.outputCount && m < VZANN_MAX_OUTPUTS; ++m) {
        const VZANN_BLOB& b = out.outputs[m];
        if (b.shape[1] != 2)
            continue;
        const uint64_t stride = uint64_t{b.shape[1]} * b.shape[2] * b.shape[3];
        if (b.data == nullptr || b.shape[0] < faces || stride < 2)
            return false;
        const auto* data = static_cast<const float*>(b.data);
        // With stride 2, face 1 reads data[2]; data[1] is face 0's second value and is skipped.
        for (uint32_t j = 0; j < faces; ++j)
            scores[j] = data[j * stride];
    }
    // Also reached when no blob has two channels, so the caller must fill scores beforehand.
    return true;
}

} // namespace dfr::feature
