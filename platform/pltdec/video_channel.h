// The video channel of a decoder: a stream buffer of coded access units in front of the
// codec, pictures handed to the bound unit (or kept for plt_dec_getFrame) while it has
// room. Every call runs under the owning decoder's lock.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "plt_dec.h"
#include "pool_buffer.h"
#include "video_codec.h"
#include "video_unit.h"

namespace pltdec {

class VideoChannel {
public:
    // Null (and *error set) when the attributes are not usable.
    static std::unique_ptr<VideoChannel> create(const VideoUnit& owner, const PLT_DEC_CHN_ATTR& attr, int32_t* error);

    void setKeptPictures(uint32_t count) { keptLimit_ = count == 0 ? kDefaultKept : count; }

    // Checks one access unit before it waits for room: 0 or the code to refuse it with.
    int32_t check(const PLT_DEC_STREAM& unit) const;
    bool hasRoomFor(const PLT_DEC_STREAM& unit) const;
    // Queues the unit; returns its sequence number.
    uint64_t queue(const PLT_DEC_STREAM& unit);
    // Decodes while the destination has room; true when stream buffer space was freed.
    bool pump(bool started);
    bool failed(uint64_t sequence) const { return sequence == lastFailed_; }
    // True once a drained stream has given out its last picture to the destination (bound)
    // or to takePicture (unbound), and nothing came after the end.
    bool ended() const { return ended_ && queued_.empty() && kept_.empty(); }

    // Unbound channels: the oldest kept picture, copied into the shared memory.
    int32_t takePicture(PLT_VIDEO_FRAME& frame);

private:
    static constexpr uint32_t kDefaultKept = 4;
    static constexpr size_t kMaxQueuedUnits = 512;
    static constexpr int kMaxErrorsInARow = 64;

    struct AccessUnit {
        CodedUnit bytes;
        uint64_t timeStamp;
        uint64_t sequence;
        bool endOfStream;
    };

    VideoChannel(const VideoUnit& owner, const PLT_DEC_CHN_ATTR& attr, std::unique_ptr<VideoCodec> codec)
        : owner_(owner), attr_(attr), codec_(std::move(codec))
    {
    }

    const VideoUnit& owner_;
    PLT_DEC_CHN_ATTR attr_;
    std::unique_ptr<VideoCodec> codec_;
    std::deque<AccessUnit> queued_;
    size_t queuedBytes_ = 0;
    uint64_t nextSequence_ = 1;
    uint64_t lastFailed_ = 0;
    bool ended_ = false;
    std::deque<Picture> kept_;
    uint32_t keptLimit_ = kDefaultKept;
    PoolBuffer lent_;
};

} // namespace pltdec
