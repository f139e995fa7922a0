/*
 * Reads target rectangles from text and decodes the pictures they apply to. load keeps one entry
 * per picture in input order, decoded or refused, and the accessors find a target's picture and
 * rectangle by dividing its number by the count of rectangles, so load must come first.
 */
#include "host_targets.h"

#include <cstdlib>

namespace samplehost {

std::optional<TargetBox> parseTargetBox(const std::string& text)
{
    TargetBox box{};
    size_t at = 0;
    for (size_t i = 0; i < box.size(); ++i) {
        // The last item runs to the end of the text, so a fifth number leaves a comma in it and
        // strtof stops short.
        const size_t end = i + 1 < box.size() ? text.find(',', at) : text.size();
        if (end == std::string::npos)
            return std::nullopt;
        const std::string item = text.substr(at, end - at);
        char* stop = nullptr;
        box[i] = std::strtof(item.c_str(), &stop);
        // Written as a negation so that NaN fails as well.
        if (item.empty() || stop != item.c_str() + item.size() || !(box[i] >= 0.0f && box[i] <= 1.0f))
            return std::nullopt;
        at = end + 1;
    }
    if (box[2] <= 0.0f || box[3] <= 0.0f || box[0] + box[2] > 1.0f || box[1] + box[3] > 1.0f)
        return std::nullopt;
    return box;
}

std::string TargetPictures::load(const std::vector<InputFile>& pictures, const std::vector<TargetBox>& boxes)
{
    // Never left empty, as target numbers are divided by its size.
    boxes_ = boxes.empty() ? std::vector<TargetBox>{kWholePicture} : boxes;
    pictures_.clear();
    for (const InputFile& file : pictures) {
        Loaded& loaded = pictures_.emplace_back();
        Nv12Picture decoded;
        uint32_t code = 0;
        if (const std::string failure = readJpegNv12(file.bytes, decoded, &code); !failure.empty()) {
            loaded.undecoded = Undecoded{code, file.path + ": " + failure};
            continue;
        }
        loaded.memory = std::make_unique<PlatformPicture>(decoded);
        if (!loaded.memory->ok())
            return "no platform memory for the picture of " + file.path;
    }
    return {};
}

const TargetPictures::Undecoded* TargetPictures::undecoded(size_t n) const
{
    // With two rectangles, target 5 belongs to picture index 2.
    const std::optional<Undecoded>& u = pictures_.at(n / boxes_.size()).undecoded;
    return u ? &*u : nullptr;
}

} // namespace samplehost
