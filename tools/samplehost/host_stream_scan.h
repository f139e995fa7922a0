// What the sample host learns of a program stream before it feeds it: where its first pack
// header lies, the video stream type of its first stream map, and whether that map comes
// before the first video packet (without one the service decodes nothing of the stream).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace samplehost {

struct StreamScan {
    std::optional<size_t> firstPack;        // offset of the first pack header
    std::optional<uint8_t> videoStreamType; // of the first map's video entry
    bool mapBeforeVideo = false;            // a map precedes the first video PES packet
    bool hasVideo = false;                  // a video PES packet was seen
};

StreamScan scanProgramStream(std::span<const uint8_t> bytes);

// The media head's video format code of a map's video stream type (H.264 when unknown).
uint16_t videoFormatOfStreamType(uint8_t streamType);

// The -f name of a media head's video format code ("own" for the recorder's own format).
std::string videoFormatName(uint16_t headCode);

// The media head's video format code of a name given with -f (h264, h265, mpeg2, mpeg4,
// svac, mjpeg); nullopt for another name.
std::optional<uint16_t> videoFormatOfName(const std::string& name);

} // namespace samplehost
