// Targets of the picture requests (types 13 and 29): rectangles of a picture as fractions,
// and the pictures decoded once into platform memory, each paired with each rectangle. A
// picture the host cannot decode itself stays among them, refused: each of its targets is
// passed over with the code the service gives such a picture.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_feed.h"
#include "host_platform_picture.h"

namespace samplehost {

// A target rectangle: x, y, width, height as fractions of the picture.
using TargetBox = std::array<float, 4>;
inline constexpr TargetBox kWholePicture = {0.0f, 0.0f, 1.0f, 1.0f};

// "X,Y,W,H" of fractions, lying within the picture and not empty; nothing otherwise.
std::optional<TargetBox> parseTargetBox(const std::string& text);

// Target n (from 0) is rectangle n % rectangles of picture n / rectangles; without rectangles
// each picture is one target, whole. Pictures are numbered from 1 in target order.
class TargetPictures {
public:
    // Why the host could not decode a picture: the code the service's decoder refuses such a
    // picture with, and the file with what went wrong.
    struct Undecoded {
        uint32_t code = 0;
        std::string why;
    };

    // Decodes the JPEG pictures into platform memory; one the host cannot decode is kept as
    // undecoded. Empty, or what stopped the loading (no platform memory).
    std::string load(const std::vector<InputFile>& pictures, const std::vector<TargetBox>& boxes);

    size_t size() const { return pictures_.size() * boxes_.size(); }
    // The picture of target n in platform memory; only for a target whose picture was decoded.
    const PlatformPicture& picture(size_t n) const { return *pictures_.at(n / boxes_.size()).memory; }
    // Why the picture of target n is not in platform memory; nothing when it is.
    const Undecoded* undecoded(size_t n) const;
    const TargetBox& box(size_t n) const { return boxes_.at(n % boxes_.size()); }

private:
    // Either in platform memory or undecoded.
    struct Loaded {
        std::unique_ptr<PlatformPicture> memory;
        std::optional<Undecoded> undecoded;
    };
    std::vector<TargetBox> boxes_;
    std::vector<Loaded> pictures_;
};

} // namespace samplehost
