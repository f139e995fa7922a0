// Comparing appearance descriptors: the Bhattacharyya similarity of colour histograms, the
// learned affinity and the cosine similarity of feature vectors.
#pragma once

#include <cstdint>

namespace mot {

struct Descriptor {
    const float* data = nullptr;
    int32_t length = 0;
    int32_t type = 0;

    // A descriptor the tracker can read: a known type within the buffer (type 2 within the
    // affinity's 64 weights).
    bool usable() const
    {
        if (data == nullptr || length < 1 || length > 512)
            return false;
        if (type == 2)
            return length <= 64;
        return type == 1 || type == 3;
    }
};

enum class Rule { none, histogram, feature };

// Descriptors up to this length are kept in two packed banks per tracklet (gallery mode); a
// longer one keeps the ring of the latest descriptors and a reference (ring mode).
constexpr int32_t kGalleryLengthMax = 256;

// Whether a tracklet's store slot keeps descriptors of this length in gallery mode: the preset
// asks for the gallery, the slot has room for both banks, and the descriptor fits one of them.
inline bool gallery_mode(uint8_t descriptorGallery, int32_t depth, int32_t length)
{
    return descriptorGallery == 1 && depth >= 2 && length <= kGalleryLengthMax;
}

// Which rule compares an earlier descriptor a with a later b (feature rules need the caller's
// box-size condition as well).
Rule match_rule(const Descriptor& a, const Descriptor& b);

// The similarity of a and b under their rule; may be NaN (cosine of a zero vector).
float similarity(const Descriptor& a, const Descriptor& b);

} // namespace mot
