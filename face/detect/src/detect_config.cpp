// The detector's configuration: the checks of this build, the configuration keys, and the
// input checks of pictures and faces.
#include <cstring>

#include "detect_internal.h"

namespace {

// The slack is 2^-20, eight float steps above 1, so a region whose start and extent add up to a
// hair over 1 through rounding is still accepted.
constexpr float kRoiSlack = 1.0f + 1.0f / (1 << 20);

bool unit(float v)
{
    return v >= 0.0f && v <= 1.0f;
}

// The tests state what must hold, so a NaN in a tested float fails the configuration. buildTag
// binds it to one build: 0 for capture, 1 for recognition.
bool configOk(const DFR_DETECT_CONFIG& c)
{
    const bool common = unit(c.minThreshold) && c.buildTag == (DFR_DETECT_CAPTURE ? 0 : 1) && c.sizeMode <= 2 &&
                        c.minEyeDistance >= 0.0f && c.minEyeDistance < c.maxEyeDistance && unit(c.eyeRatio) &&
                        c.roi[0] >= 0.0f && c.roi[1] >= 0.0f && c.roi[2] > 0.0f && c.roi[3] > 0.0f &&
                        c.roi[0] + c.roi[2] <= kRoiSlack && c.roi[1] + c.roi[3] <= kRoiSlack && c.scale > 0.0f &&
                        c.scale <= 1.0f && c.selectType <= 3;
#if DFR_DETECT_CAPTURE
    return common;
#else
    // A pyramidRatio of 1 would keep the level size and its scale unchanged, and the level loop of
    // the multi-scale runner would not end.
    return common && c.pyramidRatio > 0.0f && c.pyramidRatio < 1.0f && c.nmsThreshold > 0.0f &&
           c.nmsThreshold <= 1.0f && unit(c.reserved20);
#endif
}

// Word index and size in bytes of each configuration key of this build.
struct Key {
    uint32_t word, size;
};
// The key number is the index here, so the order is part of the interface: the capture build
// offers just the first six entries. Key 4 covers four words, bytes 24 to 39.
constexpr Key kKeys[] = {{0, 4}, {2, 4}, {3, 4}, {4, 4}, {6, 16}, {10, 4}, {14, 4}, {19, 4}, {20, 4}};
constexpr uint32_t kKeyCount = DFR_DETECT_CAPTURE ? 6 : 9;

// The size must match exactly, so a caller can neither write past a field nor read half of one.
const Key* keyOf(uint32_t key, uint32_t size)
{
    if (key >= kKeyCount || kKeys[key].size != size)
        return nullptr;
    return &kKeys[key];
}

} // namespace

namespace dfr {

uint32_t checkPicture(const DFR_IMAGE& image, uint32_t channels)
{
    if (channels == 1 ? image.plane[3] == nullptr
                      : image.plane[0] == nullptr || image.plane[1] == nullptr || image.plane[2] == nullptr)
        return DFR_DET_ERR_IMAGE;
    // Rows must follow each other without padding, because the runners may hand a plane straight
    // to the network.
    if (image.pitch != image.width || image.pitch < 32 || image.height < 32)
        return DFR_DET_ERR_IMAGE;
    const uint64_t plane = uint64_t{image.pitch} * image.height;
    // A 64 x 48 picture needs size 3072 in the one-plane format and 12288 in the four-plane
    // format; other formats fail.
    if (image.format == DFR_IMAGE_FORMAT_PLANE     ? image.size != plane
        : image.format == DFR_IMAGE_FORMAT_PLANES4 ? image.size != 4 * plane
                                                   : true)
        return DFR_DET_ERR_IMAGE;
    return DFR_OK;
}

} // namespace dfr

extern "C" uint32_t DFR_Detect_Check_Input(const DFR_IMAGE* image, uint32_t channels, const DFR_FACE* face,
                                           const DFR_DETECT_CONFIG* config)
{
    if (image != nullptr)
        if (const uint32_t rc = dfr::checkPicture(*image, channels); rc != DFR_OK)
            return rc;
    if (face != nullptr) {
        const DFR_FACE& f = *face;
        // The negated test also turns away NaN. There is no rounding slack here, unlike for the
        // region.
        if (!(f.x >= 0.0f && f.y >= 0.0f && f.w > 0.0f && f.h > 0.0f && f.x + f.w <= 1.0f && f.y + f.h <= 1.0f))
            return DFR_DET_ERR_FACE;
    }
    if (config != nullptr && !configOk(*config))
        return DFR_DET_ERR_CONFIG;
    return DFR_OK;
}

extern "C" uint32_t DFR_DETECT_API(SetConfig_v4)(void* handle, void* workspace, uint32_t key, const void* value,
                                                 uint32_t size)
{
    if (handle == nullptr || workspace == nullptr || value == nullptr)
        return DFR_ERR_NULL;
    const Key* k = keyOf(key, size);
    if (k == nullptr)
        return DFR_DET_ERR_KEY;
    auto* h = static_cast<DFR_DETECT_HANDLE*>(handle);
    // The change is tried on a copy, since a value that is fine alone can clash with another
    // field, such as a minimum above its maximum. A refused value leaves the handle as it was.
    DFR_DETECT_CONFIG changed = h->config;
    std::memcpy(reinterpret_cast<uint8_t*>(&changed) + 4 * k->word, value, k->size);
    if (!configOk(changed))
        return DFR_DET_ERR_KEY;
    h->config = changed;
    return DFR_OK;
}

extern "C" uint32_t DFR_DETECT_API(GetConfig_v4)(void* handle, void* workspace, uint32_t key, void* value,
                                                 uint32_t size)
{
    if (handle == nullptr || workspace == nullptr || value == nullptr)
        return DFR_ERR_NULL;
    const Key* k = keyOf(key, size);
    if (k == nullptr)
        return DFR_DET_ERR_KEY;
    const auto* h = static_cast<const DFR_DETECT_HANDLE*>(handle);
    std::memcpy(value, reinterpret_cast<const uint8_t*>(&h->config) + 4 * k->word, k->size);
    return DFR_OK;
}
