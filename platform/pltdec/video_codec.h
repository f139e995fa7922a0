// One H.264 or H.265 decoder over libavcodec: access units in decode order, pictures out in
// display order, each with the time stamp of the access unit it was coded in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "video_picture.h"

struct AVBufferPool;
struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace pltdec {

// One coded access unit, copied once into memory libavcodec takes as it is (padded as it
// reads), so that sending it copies nothing more.
class CodedUnit {
public:
    CodedUnit() = default;
    // Throws std::bad_alloc when there is no memory for the copy.
    static CodedUnit copyOf(std::span<const uint8_t> bytes);
    ~CodedUnit();
    CodedUnit(CodedUnit&& other) noexcept;
    CodedUnit& operator=(CodedUnit&& other) noexcept;
    CodedUnit(const CodedUnit&) = delete;
    CodedUnit& operator=(const CodedUnit&) = delete;

    size_t size() const { return size_; }

private:
    friend class VideoCodec;
    AVBufferRef* buffer_ = nullptr;
    size_t size_ = 0;
};

class VideoCodec {
public:
    enum class Result { Picture, NeedInput, Error, Ended };

    // Null for a type other than PLT_DEC_TYPE_H264 / PLT_DEC_TYPE_H265.
    static std::unique_ptr<VideoCodec> open(uint32_t type);
    ~VideoCodec();
    VideoCodec(const VideoCodec&) = delete;
    VideoCodec& operator=(const VideoCodec&) = delete;

    // Result::NeedInput means that pictures must be taken first (the unit was not used).
    Result send(const CodedUnit& accessUnit, uint64_t timeStamp);
    Result send(std::span<const uint8_t> accessUnit, uint64_t timeStamp)
    {
        return send(CodedUnit::copyOf(accessUnit), timeStamp);
    }
    // The end of the stream: the pictures held back for reordering come out of receive,
    // then Ended; the next send starts a new stream.
    Result sendEnd();
    // The next picture in display order, planar 4:2:0 in a buffer of its coded size rounded
    // up to 16. Where libavcodec decoded straight into the codec's picture pool the picture
    // holds that memory (no copy, the coded rows under the picture as decoded); otherwise it
    // is copied (or converted) and its edges repeated. Error for a picture larger than maxWidth x maxHeight, Ended
    // once a drained stream has given out its last picture.
    Result receive(Picture& out, uint32_t maxWidth, uint32_t maxHeight);

private:
    VideoCodec() = default;
    static int getBuffer(AVCodecContext* context, AVFrame* frame, int flags);
    bool lendBuffer(AVFrame& frame);

    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    bool draining_ = false;
    // Pictures libavcodec decodes into, allocated once per size and reused.
    AVBufferPool* pool_ = nullptr;
    size_t poolBytes_ = 0;
    std::vector<const uint8_t*> poolBuffers_; // the current pool's buffers (it keeps them to its end)
};

// True when data holds at least one Annex B NAL unit (start code and a header whose
// forbidden bit is clear).
bool hasNalUnit(std::span<const uint8_t> data);

} // namespace pltdec
