// Targets of the picture requests (types 13 and 29): rectangles of a picture as fractions,
// and the pictures decoded once into platform memory, each paired with each rectangle.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
    // Decodes the JPEG pictures into platform memory. Empty, or what went wrong.
    std::string load(const std::vector<std::span<const uint8_t>>& pictures, const std::vector<TargetBox>& boxes);

    size_t size() const { return memory_.size() * boxes_.size(); }
    const PlatformPicture& picture(size_t n) const { return *memory_.at(n / boxes_.size()); }
    const TargetBox& box(size_t n) const { return boxes_.at(n % boxes_.size()); }

private:
    std::vector<TargetBox> boxes_;
    std::vector<std::unique_ptr<PlatformPicture>> memory_;
};

} // namespace samplehost
