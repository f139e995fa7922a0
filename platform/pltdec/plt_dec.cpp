// Decoder calls of the platform layer: the decoder unit with its video or picture channel.
#include "plt_dec.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "picture_channel.h"
#include "video_channel.h"
#include "video_unit.h"

namespace pltdec {

namespace {

// Puts the C decoder calls over a unit that owns at most one channel, video or picture. Calls that
// work on a unit go through withDecoder, which finds it by handle and turns exceptions into error
// codes, and then run under the unit's mutex. For video, sendStream queues data and pump decodes
// it while the destination has room; getFrame and resume pump again once room appears and wake
// senders waiting on room_. Picture calls pass through onPicture to the PictureChannel. A channel
// must exist before start, and the started state is handed to each pump.
class Decoder final : public VideoUnit {
public:
    uint32_t module() const override { return PLT_MODULE_DEC; }

    int32_t createChannel(const PLT_DEC_CHN_ATTR& attr)
    {
        std::lock_guard lock(mutex_);
        if (video_ || picture_)
            return PLT_ERR_BUSY;
        int32_t error = 0;
        if (attr.type == PLT_DEC_TYPE_JPEG)
            picture_ = PictureChannel::create(attr, &error);
        else if (attr.type == PLT_DEC_TYPE_H264 || attr.type == PLT_DEC_TYPE_H265)
            video_ = VideoChannel::create(*this, attr, &error);
        else
            return PLT_ERR_NOT_SUPPORTED;
        // Applies a count that setPool stored before the channel existed. video_ is still null
        // here for a picture channel or when creation failed.
        if (video_)
            video_->setKeptPictures(keptPictures_);
        return error;
    }

    int32_t destroyChannel()
    {
        std::lock_guard lock(mutex_);
        if (!video_ && !picture_)
            return PLT_ERR_NOT_FOUND;
        video_.reset();
        picture_.reset();
        started_ = false;
        // Senders asleep in sendStream wake, find no video channel and return PLT_ERR_STATE
        // instead of waiting on.
        room_.notify_all();
        return 0;
    }

    int32_t setPool(uint32_t count, const PLT_DEC_POOL& pool)
    {
        std::lock_guard lock(mutex_);
        if (count == 0)
            return PLT_ERR_BAD_PARAM;
        // Remembered in the unit, not just passed on, so it also holds for channels created later,
        // even after destroyChannel.
        keptPictures_ = pool.frameCount;
        if (video_)
            video_->setKeptPictures(keptPictures_);
        return 0;
    }

    int32_t start()
    {
        std::lock_guard lock(mutex_);
        if (!video_ && !picture_)
            return PLT_ERR_STATE;
        started_ = true;
        // Stream units may have been queued before the start, so decoding is tried now rather than
        // at the next call.
        if (video_ && pump())
            room_.notify_all();
        return 0;
    }

    int32_t stop()
    {
        std::lock_guard lock(mutex_);
        if (!video_ && !picture_)
            return PLT_ERR_STATE;
        // Queued data and the channel stay as they are; later pumps are merely told that the unit
        // is stopped.
        started_ = false;
        return 0;
    }

    // Waits for room in the stream buffer up to timeoutMs, not counting the time this unit
    // spent decoding and scaling meanwhile (on whichever caller's thread): the hardware does
    // that in its own time, and a busy machine must not make a decoder that keeps working
    // look like one whose pictures are not taken.
    int32_t sendStream(const PLT_DEC_STREAM* units, uint32_t count, int32_t timeoutMs)
    {
        // Counted from when the unit is free to take the call: it holds its lock only while
        // it works (or for a moment).
        std::unique_lock lock(mutex_);
        const auto start = std::chrono::steady_clock::now();
        const auto workedBefore = worked_;
        // Worked out afresh at each use, because worked_ grows while other threads pump. With a
        // timeout of 100 ms and 30 ms of work since the call began, the deadline lies 130 ms after
        // start.
        const auto deadline = [&] { return start + std::chrono::milliseconds(timeoutMs) + (worked_ - workedBefore); };
        for (uint32_t i = 0; i < count; ++i) {
            if (!video_)
                return picture_ ? PLT_ERR_NOT_SUPPORTED : PLT_ERR_STATE;
            const PLT_DEC_STREAM& unit = units[i];
            // A refused unit ends the call, but the units before it in the array are queued
            // already and stay so.
            if (const int32_t ret = video_->check(unit); ret != 0)
                return ret;
            while (!video_->hasRoomFor(unit)) {
                // Freed space need not be enough for this unit, so the loop tests again before it
                // sleeps.
                if (pump())
                    continue;
                if (timeoutMs == 0)
                    return PLT_ERR_TIMEOUT;
                // A negative timeout waits without limit, and the comma expression then yields
                // false. Otherwise an expired wait counts only if the deadline computed now has
                // passed too: work done by another thread during the sleep may have moved it, and
                // then the loop goes round again.
                const bool timedOut = timeoutMs < 0 ? (room_.wait(lock), false)
                                                    : room_.wait_until(lock, deadline()) == std::cv_status::timeout &&
                                                          std::chrono::steady_clock::now() >= deadline();
                // Waiting gave up the mutex, so destroyChannel may have run in between.
                if (!video_)
                    return PLT_ERR_STATE;
                // One last try after the deadline; if pump frees space, the loop goes on instead
                // of reporting a timeout.
                if (timedOut && !video_->hasRoomFor(unit) && !pump())
                    return PLT_ERR_TIMEOUT;
            }
            // The sequence number lets this call ask about its own unit after pumping, so a
            // failure found at once is returned to the sender of the data.
            const uint64_t sequence = video_->queue(unit);
            if (pump())
                room_.notify_all();
            if (video_->failed(sequence))
                return PLT_ERR_STREAM;
        }
        return 0;
    }

    int32_t getFrame(PLT_VIDEO_FRAME& frame)
    {
        std::lock_guard lock(mutex_);
        if (picture_)
            return picture_->takePicture(frame);
        if (!video_)
            return PLT_ERR_STATE;
        // Taken before pumping, so that the place the picture leaves can be filled in the same
        // call. The result is kept in ret because pumping follows.
        const int32_t ret = video_->takePicture(frame);
        if (pump())
            room_.notify_all();
        // An empty channel means "try again" while the stream runs and PLT_ERR_END once it has
        // ended; other results pass unchanged.
        return ret == PLT_ERR_NOT_READY && video_->ended() ? PLT_ERR_END : ret;
    }

    // Called by a bound unit that can take pictures again, as the encoder does after getRaw. The
    // caller must not hold a lock that delivering a picture needs.
    void resume() override
    {
        std::lock_guard lock(mutex_);
        if (video_ && pump())
            room_.notify_all();
    }

    // False for a picture channel and for a unit without a channel.
    bool streamEnded() override
    {
        std::lock_guard lock(mutex_);
        return video_ && video_->ended();
    }

    // Runs call on the picture channel with mutex_ held, which is the locking PictureChannel
    // relies on. A video channel gives PLT_ERR_NOT_SUPPORTED, no channel PLT_ERR_STATE.
    template <class Call>
    int32_t onPicture(Call&& call)
    {
        std::lock_guard lock(mutex_);
        if (!picture_)
            return video_ ? PLT_ERR_NOT_SUPPORTED : PLT_ERR_STATE;
        return call(*picture_);
    }

private:
    // Decodes while the destination has room (under mutex_), adding the time it took to the
    // unit's working time; true when stream buffer space was freed.
    bool pump()
    {
        const auto begin = std::chrono::steady_clock::now();
        // video_ is not tested here; callers check it under the same lock first.
        const bool freed = video_->pump(started_);
        worked_ += std::chrono::steady_clock::now() - begin;
        return freed;
    }

    // Guards the members below; room_ waits on it.
    std::mutex mutex_;
    std::condition_variable room_;
    std::unique_ptr<VideoChannel> video_;
    std::unique_ptr<PictureChannel> picture_;
    bool started_ = false;
    uint32_t keptPictures_ = 0;
    std::chrono::steady_clock::duration worked_{}; // time spent decoding and scaling, all told
};

// Runs call on the live decoder behind handle; nothing escapes to the C caller.
template <class Call>
int32_t withDecoder(void* handle, Call&& call)
{
    // A null handle and a handle that is not a live decoder give different errors.
    if (handle == nullptr)
        return PLT_ERR_NULL_PTR;
    try {
        const auto decoder = UnitTable::instance().find<Decoder>(handle);
        return decoder ? call(*decoder) : PLT_ERR_BAD_PARAM;
    } catch (const std::bad_alloc&) {
        return PLT_ERR_NO_MEMORY;
    } catch (...) {
        return PLT_ERR_BAD_PARAM;
    }
}

} // namespace

} // namespace pltdec

using pltdec::Decoder;
using pltdec::PictureChannel;
using pltdec::withDecoder;

extern "C" {

int32_t plt_dec_createHandle(void** ppHandle, const uint32_t* /*pCpuId*/)
{
    return pltdec::UnitTable::instance().createHandle<Decoder>(ppHandle);
}

int32_t plt_dec_destoryHandle(void** ppHandle)
{
    return pltdec::UnitTable::instance().destroyHandle<Decoder>(ppHandle);
}

int32_t plt_dec_createChn(void* pHandle, const PLT_DEC_CHN_ATTR* pAttr)
{
    if (pAttr == nullptr)
        return PLT_ERR_NULL_PTR;
    return withDecoder(pHandle, [&](Decoder& d) { return d.createChannel(*pAttr); });
}

int32_t plt_dec_destoryChn(void* pHandle)
{
    return withDecoder(pHandle, [](Decoder& d) { return d.destroyChannel(); });
}

int32_t plt_dec_setPoolParam(void* pHandle, uint32_t count, const PLT_DEC_POOL* pPool, uint32_t /*flag*/)
{
    if (pPool == nullptr)
        return PLT_ERR_NULL_PTR;
    return withDecoder(pHandle, [&](Decoder& d) { return d.setPool(count, *pPool); });
}

int32_t plt_dec_start(void* pHandle)
{
    return withDecoder(pHandle, [](Decoder& d) { return d.start(); });
}

int32_t plt_dec_stop(void* pHandle)
{
    return withDecoder(pHandle, [](Decoder& d) { return d.stop(); });
}

int32_t plt_dec_sendStream(void* pHandle, const PLT_DEC_STREAM* pStream, int32_t timeoutMs, uint32_t count)
{
    if (pStream == nullptr)
        return PLT_ERR_NULL_PTR;
    return withDecoder(pHandle, [&](Decoder& d) { return d.sendStream(pStream, count, timeoutMs); });
}

int32_t plt_dec_getFrame(void* pHandle, PLT_VIDEO_FRAME* pFrame, int32_t /*timeoutMs*/)
{
    if (pFrame == nullptr)
        return PLT_ERR_NULL_PTR;
    const int32_t ret = withDecoder(pHandle, [&](Decoder& d) { return d.getFrame(*pFrame); });
    // Reached after withDecoder has returned, so the unit's mutex is free and other callers are
    // not held up.
    if (ret == 0)
        pltdec::delayTakenPicture();
    return ret;
}

int32_t plt_dec_getOutFrameBuf(void* pHandle, PLT_VIDEO_BUF* pBuf)
{
    if (pBuf == nullptr)
        return PLT_ERR_NULL_PTR;
    return withDecoder(
        pHandle, [&](Decoder& d) { return d.onPicture([&](PictureChannel& c) { return c.getOutFrameBuf(*pBuf); }); });
}

int32_t plt_dec_releaseOutFrameBuf(void* pHandle)
{
    return withDecoder(
        pHandle, [&](Decoder& d) { return d.onPicture([](PictureChannel& c) { return c.releaseOutFrameBuf(); }); });
}

int32_t plt_dec_getBuf(void* pHandle, PLT_VIDEO_BUF* pBuf)
{
    if (pBuf == nullptr)
        return PLT_ERR_NULL_PTR;
    return withDecoder(pHandle,
                       [&](Decoder& d) { return d.onPicture([&](PictureChannel& c) { return c.getBuf(*pBuf); }); });
}

int32_t plt_dec_releaseBuf(void* pHandle, PLT_VIDEO_BUF* pBuf)
{
    if (pBuf == nullptr)
        return PLT_ERR_NULL_PTR;
    return withDecoder(pHandle,
                       [&](Decoder& d) { return d.onPicture([&](PictureChannel& c) { return c.releaseBuf(*pBuf); }); });
}

int32_t plt_dec_sendStreamTobuf(void* pHandle, const PLT_VIDEO_BUF* pStream, PLT_VIDEO_FRAME* pFrame,
                                int32_t /*timeoutMs*/)
{
    if (pStream == nullptr || pFrame == nullptr)
        return PLT_ERR_NULL_PTR;
    // Decoding happens inside this call, so the frame is filled on return and the timeout has
    // nothing to limit.
    return withDecoder(pHandle, [&](Decoder& d) {
        return d.onPicture([&](PictureChannel& c) { return c.decode(*pStream, *pFrame); });
    });
}

} // extern "C"
