// Model kit: the face tracker's "Track" section.
#include "face_track_kit.h"

#include <cstring>

namespace modelkit {

// Packs the threshold list into a count word and scaled floats, wraps that block in a section and
// builds a one-section model file from it.
std::vector<float> faceTrackValues()
{
    return {0.80f, 0.72f, 0.64f, 0.56f, 0.48f, 0.30f};
}

std::vector<uint8_t> faceTrackPrivate(const std::vector<float>& values, int64_t count)
{
    std::vector<uint8_t> block(4 * (values.size() + 1));
    // A negative count stands for the real number of values. Zero or more is stored as given, even
    // when it differs from the values that follow.
    putU32(block, 0, static_cast<uint32_t>(count < 0 ? static_cast<int64_t>(values.size()) : count));
    for (size_t i = 0; i < values.size(); ++i) {
        const float scaled = values[i] * 1000.0f;
        uint32_t word = 0;
        std::memcpy(&word, &scaled, sizeof word);
        // Index i + 1 skips the count word: the first value, 0.80, goes to byte 4 as the float
        // bits of 800.
        putU32(block, static_cast<uint32_t>(4 * (i + 1)), word);
    }
    return block;
}

FaceSection faceTrackSection(const std::vector<float>& values, uint32_t nets, const std::vector<uint8_t>& blob)
{
    FaceSection s;
    s.name = "Track";
    s.module = "Track";
    s.version = "kit-track v1";
    s.algorithm = "MOT";
    for (uint32_t i = 0; i < nets; ++i)
        s.nets.push_back({blob, faceNetConfig(1, 32, 32), 0, 0});
    s.privateBlock = faceTrackPrivate(values);
    return s;
}

std::vector<uint8_t> faceTrackModel(const std::vector<float>& values, uint32_t nets)
{
    return buildFaceModel({faceTrackSection(values, nets)}).bytes;
}

} // namespace modelkit
