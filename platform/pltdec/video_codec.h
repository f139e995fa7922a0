// One H.264 or H.265 decoder over libavcodec: access units in decode order, pictures out in
// display order, each with the time stamp of the access unit it was coded in.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "video_picture.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace pltdec {

class VideoCodec {
public:
    enum class Result { Picture, NeedInput, Error, Ended };

    // Null for a type other than PLT_DEC_TYPE_H264 / PLT_DEC_TYPE_H265.
    static std::unique_ptr<VideoCodec> open(uint32_t type);
    ~VideoCodec();
    VideoCodec(const VideoCodec&) = delete;
    VideoCodec& operator=(const VideoCodec&) = delete;

    // Result::NeedInput means that pictures must be taken first (the unit was not used).
    Result send(std::span<const uint8_t> accessUnit, uint64_t timeStamp);
    // The end of the stream: the pictures held back for reordering come out of receive,
    // then Ended; the next send starts a new stream.
    Result sendEnd();
    // The next picture in display order, made planar 4:2:0 in a buffer of its size rounded up
    // to 16 with repeated edges; Error for a picture larger than maxWidth x maxHeight, Ended
    // once a drained stream has given out its last picture.
    Result receive(Picture& out, uint32_t maxWidth, uint32_t maxHeight);

private:
    VideoCodec() = default;

    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    bool draining_ = false;
};

// True when data holds at least one Annex B NAL unit (start code and a header whose
// forbidden bit is clear).
bool hasNalUnit(std::span<const uint8_t> data);

} // namespace pltdec
