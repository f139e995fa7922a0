// Encoder calls of the platform layer: a raw channel that keeps the pictures of its bound
// source for plt_enc_getRaw, or a JPEG channel.
#include "plt_enc.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "jpeg_codec.h"
#include "plt_emu.h"
#include "pool_buffer.h"
#include "video_unit.h"

namespace pltdec {

namespace {

// Puts the C encoder calls over a unit that is either a raw channel or a JPEG channel, one at a
// time. A raw channel is fed by its bound source through canAccept and accept, thins the pictures
// to the output rate and holds one for getRaw, which copies it out and then lets the source
// continue. A JPEG channel works step by step: getBuf takes the stream buffer, encode writes a
// JPEG into it, getStream tells where it lies and releaseBuf gives it back.
constexpr int32_t kHandleBytes = 64;
// A raw channel holds one picture until it is taken: the decoder makes the next as soon as
// it is, and every picture held keeps one of the decoder's pictures from being reused.
constexpr uint32_t kKeptRawPictures = 1;
constexpr uint32_t kMaxSide = 16384;
constexpr uint32_t kMaxStreamBuffer = 64u << 20;
constexpr uint32_t kDefaultQuality = 50;

// The U and V planes of interleaved chroma (U first).
void splitChroma(const uint8_t* interleaved, size_t samples, std::vector<uint8_t>& u, std::vector<uint8_t>& v)
{
    // Both vectors end up with exactly samples bytes, whatever they held before.
    u.resize(samples);
    v.resize(samples);
    for (size_t i = 0; i < samples; ++i) {
        // For samples = 2 the bytes U0 V0 U1 V1 become u = U0 U1 and v = V0 V1, so interleaved
        // must hold 2 * samples bytes.
        u[i] = interleaved[2 * i];
        v[i] = interleaved[2 * i + 1];
    }
}

// The kind set by createChannel decides which methods work; most others answer PLT_ERR_STATE. The
// source is called without mutex_ held, because it may hand over a picture in turn, and canAccept
// and accept take this same mutex.
class Encoder final : public VideoUnit {
public:
    enum class Kind { None, Raw, Jpeg };

    uint32_t module() const override { return PLT_MODULE_ENC; }

    int32_t createChannel(Kind kind, const PLT_ENC_CHN_ATTR& attr)
    {
        // A side below 2 would leave the half-size 4:2:0 chroma planes without a sample.
        if (attr.width < 2 || attr.height < 2 || attr.width > kMaxSide || attr.height > kMaxSide)
            return PLT_ERR_BAD_PARAM;
        std::lock_guard lock(mutex_);
        if (kind_ != Kind::None)
            return PLT_ERR_BUSY;
        kind_ = kind;
        attr_ = attr;
        // Quality and rate credit start afresh, so nothing set on an earlier channel carries over.
        quality_ = kDefaultQuality;
        rateCredit_.reset();
        return 0;
    }

    int32_t destroyChannel()
    {
        std::lock_guard lock(mutex_);
        if (kind_ == Kind::None)
            return PLT_ERR_NOT_FOUND;
        kind_ = Kind::None;
        started_ = false;
        // Dropping the held picture also lets its source reuse it.
        kept_.clear();
        stream_.release();
        encodedLength_.reset();
        return 0;
    }

    int32_t setRate(const PLT_ENC_CHN_ATTR& attr)
    {
        std::lock_guard lock(mutex_);
        if (kind_ != Kind::Raw)
            return PLT_ERR_STATE;
        // Of the attributes passed in, the frame rate alone is taken; the size stays as created.
        attr_.frameRate = attr.frameRate;
        rateCredit_.reset();
        return 0;
    }

    int32_t setStarted(bool started)
    {
        {
            // The inner block ends the lock before resumeSource, whose source may call canAccept
            // or accept on this thread.
            std::lock_guard lock(mutex_);
            if (kind_ == Kind::None)
                return PLT_ERR_STATE;
            started_ = started;
        }
        if (started)
            resumeSource();
        return 0;
    }

    bool canAccept(uint32_t /*chn*/) override
    {
        std::lock_guard lock(mutex_);
        // Room means an empty queue, since one picture is the limit; a stopped channel refuses
        // pictures altogether.
        return kind_ == Kind::Raw && started_ && kept_.size() < kKeptRawPictures;
    }

    void accept(uint32_t /*chn*/, Picture&& picture) override
    {
        std::lock_guard lock(mutex_);
        // The state is tested again because the channel may have been stopped or destroyed since
        // canAccept. The rate test comes last, so pictures refused for their state do not use up
        // credit. A refused picture is dropped.
        if (kind_ != Kind::Raw || !started_ || !keepAtOutputRate(picture.frameRate))
            return;
        kept_.push_back(std::move(picture));
    }

    int32_t getRaw(PLT_ENC_RAW_REQ& request)
    {
        // Asked before the kept pictures are looked at: a source that has ended has handed
        // over its last picture already.
        const auto source = UnitTable::instance().sourceOf(this);
        const bool sourceEnded = source && source->streamEnded();
        {
            std::lock_guard lock(mutex_);
            if (kind_ != Kind::Raw)
                return PLT_ERR_STATE;
            // The end is reported only once nothing is held, so a last picture still waiting is
            // given out first.
            if (kept_.empty())
                return sourceEnded ? PLT_ERR_END : PLT_ERR_NOT_READY;
            const Picture& picture = kept_.front();
            const auto bytes = static_cast<uint32_t>(picture.data.size());
            // The picture stays at the front on this and the next error, so the caller can ask
            // again with a larger or valid destination.
            if (request.size < bytes)
                return PLT_ERR_TOO_LARGE;
            PLT_ENC_RAW_FRAME& frame = *request.pFrame;
            // A virtual address given by the caller wins; otherwise the physical one is mapped for
            // the picture's full size.
            void* destination = frame.pVirAddr != nullptr ? frame.pVirAddr : plt_emu_phys_to_virt(frame.phyAddr, bytes);
            if (destination == nullptr)
                return PLT_ERR_BAD_PARAM;
            // Handed over as the raw channel's frames are: NV12, with the range it is in.
            writeSemiPlanar(picture, {static_cast<uint8_t*>(destination), bytes});
            frame.bFullRange = picture.fullRange ? 1 : 0;
            frame.timeStamp = picture.timeStamp;
            frame.width = picture.width;
            frame.height = picture.height;
            // Comes last, since picture refers to the element removed here.
            kept_.pop_front();
        }
        // The channel has room again, so the source can hand over its next picture; the lock is
        // already released.
        resumeSource();
        return 0;
    }

    int32_t getQuality(PLT_ENC_JPEG_PARAM& param)
    {
        std::lock_guard lock(mutex_);
        if (kind_ != Kind::Jpeg)
            return PLT_ERR_STATE;
        // Clears the other fields, so the caller does not read back what it passed in.
        param = {};
        param.quality = quality_;
        return 0;
    }

    int32_t setQuality(const PLT_ENC_JPEG_PARAM& param)
    {
        std::lock_guard lock(mutex_);
        if (kind_ != Kind::Jpeg)
            return PLT_ERR_STATE;
        if (param.quality < 1 || param.quality > 100)
            return PLT_ERR_BAD_PARAM;
        quality_ = param.quality;
        return 0;
    }

    int32_t getBuf(PLT_VIDEO_BUF& record)
    {
        std::lock_guard lock(mutex_);
        if (kind_ != Kind::Jpeg)
            return PLT_ERR_STATE;
        if (record.size == 0 || record.size > kMaxStreamBuffer)
            return PLT_ERR_BAD_PARAM;
        // One stream buffer at a time: the previous one must go back through releaseBuf first.
        if (stream_.live())
            return PLT_ERR_BUSY;
        if (const int32_t ret = stream_.allocate(record.size, "jpegEncStream"); ret != 0)
            return ret;
        stream_.describe(record);
        encodedLength_.reset();
        return 0;
    }

    int32_t encode(const PLT_VIDEO_FRAME& frame, const PLT_VIDEO_BUF& buffer)
    {
        std::lock_guard lock(mutex_);
        if (kind_ != Kind::Jpeg)
            return PLT_ERR_STATE;
        // The buffer is recognised by its physical address, so it must be the one getBuf
        // described.
        if (!stream_.live() || buffer.phyAddr != stream_.phys())
            return PLT_ERR_BAD_PARAM;
        const bool semiPlanar = frame.pxlFmt == PLT_VIDEO_PXLFMT_YUV420_SP;
        if (!semiPlanar && frame.pxlFmt != PLT_VIDEO_PXLFMT_YUV420_PLANAR)
            return PLT_ERR_NOT_SUPPORTED;
        if (frame.width < 2 || frame.height < 2 || frame.width > attr_.width || frame.height > attr_.height)
            return PLT_ERR_BAD_PARAM;
        // Cannot overflow: createChannel limits both sides to 16384 and the frame may not exceed
        // the channel.
        const uint32_t luma = frame.width * frame.height;
        // The whole picture is mapped as one contiguous block, from the first address alone. For
        // 1920 x 1080 that is 2073600 + 2 * 518400 = 3110400 bytes.
        const auto* y = static_cast<const uint8_t*>(plt_emu_phys_to_virt(frame.phyAddr[0], luma + 2 * (luma / 4)));
        if (y == nullptr)
            return PLT_ERR_BAD_PARAM;
        // Forgets the previous JPEG before the work starts, so after a failed encode getStream
        // says PLT_ERR_NOT_READY rather than giving out an old length.
        encodedLength_.reset();
        std::vector<uint8_t> u;
        std::vector<uint8_t> v;
        // Right as it stands for planar input. For semi-planar input u and v are replaced below by
        // the split copies, which must outlive the encodeJpeg call.
        PlanarView view{y, y + luma, y + luma + luma / 4, frame.width, frame.height};
        if (semiPlanar) {
            splitChroma(y + luma, luma / 4, u, v);
            view.u = u.data();
            view.v = v.data();
        }
        // Encoded into memory of its own first, because the length is not known beforehand; the
        // stream buffer is written only when the result fits.
        std::vector<uint8_t> jpeg;
        if (const int32_t ret = encodeJpeg(view, quality_, jpeg); ret != 0)
            return ret;
        if (jpeg.size() > stream_.size())
            return PLT_ERR_TOO_LARGE;
        std::memcpy(stream_.virt(), jpeg.data(), jpeg.size());
        encodedLength_ = static_cast<uint32_t>(jpeg.size());
        return 0;
    }

    int32_t getStream(PLT_ENC_PACKET& packet)
    {
        std::lock_guard lock(mutex_);
        if (kind_ != Kind::Jpeg)
            return PLT_ERR_STATE;
        if (!encodedLength_)
            return PLT_ERR_NOT_READY;
        packet = {};
        // The packet points into the stream buffer and copies nothing. It holds until the next
        // encode, releaseBuf or destroyChannel.
        packet.phyAddr = stream_.phys();
        packet.pVirAddr = stream_.virt();
        packet.len = *encodedLength_;
        return 0;
    }

    int32_t releaseBuf()
    {
        std::lock_guard lock(mutex_);
        // No test of the kind is needed: getBuf takes this buffer for JPEG channels alone, and
        // destroyChannel releases it.
        if (!stream_.live())
            return PLT_ERR_NOT_FOUND;
        stream_.release();
        encodedLength_.reset();
        return 0;
    }

private:
    // Thins the pictures to the channel's output rate: of every source second's pictures,
    // as many are kept as the output rate asks, spread evenly.
    bool keepAtOutputRate(uint32_t sourceRate)
    {
        const uint32_t outputRate = attr_.frameRate;
        // A rate of 0 on either side means no thinning, and a source no faster than the output
        // passes whole.
        if (outputRate == 0 || sourceRate == 0 || outputRate >= sourceRate)
            return true;
        // Each picture adds the output rate, and a kept one costs the source rate. From 25 to 10
        // the credit starts at 15: the first picture makes 25, is kept and leaves 0; the next two
        // reach 10 and 20 and are dropped; the fourth makes 30, is kept and leaves 5. Pictures 1,
        // 4, 6, 9 and 11 are kept, which is 10 in 25.
        if (!rateCredit_)
            rateCredit_ = sourceRate - outputRate; // the first picture is kept
        *rateCredit_ += outputRate;
        if (*rateCredit_ < sourceRate)
            return false;
        *rateCredit_ -= sourceRate;
        return true;
    }

    // Must be called without mutex_ held. Does nothing when no source is bound.
    void resumeSource()
    {
        if (const auto source = UnitTable::instance().sourceOf(this))
            source->resume();
    }

    std::mutex mutex_;
    Kind kind_ = Kind::None;
    PLT_ENC_CHN_ATTR attr_{};
    bool started_ = false;
    std::deque<Picture> kept_;
    // Empty until a picture is first thinned, and again after a rate change, so that the next
    // picture is kept.
    std::optional<uint32_t> rateCredit_;
    uint32_t quality_ = kDefaultQuality;
    PoolBuffer stream_;
    // Set only while stream_ holds a finished JPEG; empty makes getStream answer
    // PLT_ERR_NOT_READY.
    std::optional<uint32_t> encodedLength_;
};

// Keeps C++ exceptions from reaching the C caller: lack of memory gets its own code, anything else
// becomes PLT_ERR_BAD_PARAM.
template <class Call>
int32_t withEncoder(void* handle, Call&& call)
{
    if (handle == nullptr)
        return PLT_ERR_NULL_PTR;
    try {
        const auto encoder = UnitTable::instance().find<Encoder>(handle);
        return encoder ? call(*encoder) : PLT_ERR_BAD_PARAM;
    } catch (const std::bad_alloc&) {
        return PLT_ERR_NO_MEMORY;
    } catch (...) {
        return PLT_ERR_BAD_PARAM;
    }
}

// The encoder behind a handle, or behind the handle held in the first word of a handle block.
std::shared_ptr<Encoder> findEncoder(void* handleOrBlock)
{
    auto& table = UnitTable::instance();
    if (auto encoder = table.find<Encoder>(handleOrBlock))
        return encoder;
    // Reached when the pointer is not itself a live encoder handle. It must then point to at least
    // a pointer's worth of readable bytes; memcpy reads them without asking for alignment.
    void* held = nullptr;
    std::memcpy(&held, handleOrBlock, sizeof held);
    return table.find<Encoder>(held);
}

} // namespace

} // namespace pltdec

using pltdec::Encoder;
using pltdec::withEncoder;

extern "C" {

int32_t plt_enc_createHandle(void** ppHandle, const uint32_t* /*pCpuId*/)
{
    return pltdec::UnitTable::instance().createHandle<Encoder>(ppHandle);
}

int32_t plt_enc_destoryHandle(void** ppHandle)
{
    return pltdec::UnitTable::instance().destroyHandle<Encoder>(ppHandle);
}

int32_t plt_enc_getHandleSize(void)
{
    return pltdec::kHandleBytes;
}

int32_t plt_enc_createRawChn(void* pHandle, const PLT_ENC_CHN_ATTR* pAttr)
{
    if (pAttr == nullptr)
        return PLT_ERR_NULL_PTR;
    return withEncoder(pHandle, [&](Encoder& e) { return e.createChannel(Encoder::Kind::Raw, *pAttr); });
}

int32_t plt_enc_setRawRcParam(void* pHandle, const PLT_ENC_CHN_ATTR* pAttr)
{
    if (pAttr == nullptr)
        return PLT_ERR_NULL_PTR;
    return withEncoder(pHandle, [&](Encoder& e) { return e.setRate(*pAttr); });
}

int32_t plt_enc_start(void* pHandle)
{
    return withEncoder(pHandle, [](Encoder& e) { return e.setStarted(true); });
}

int32_t plt_enc_stop(void* pHandle)
{
    return withEncoder(pHandle, [](Encoder& e) { return e.setStarted(false); });
}

int32_t plt_enc_getRaw(void* handle, PLT_ENC_RAW_REQ* request)
{
    if (handle == nullptr || request == nullptr || request->pFrame == nullptr)
        return PLT_ERR_NULL_PTR;
    try {
        // Takes a handle or a handle block, unlike the other calls here, which go through
        // withEncoder and accept the handle alone.
        const auto encoder = pltdec::findEncoder(handle);
        const int32_t ret = encoder ? encoder->getRaw(*request) : PLT_ERR_BAD_PARAM;
        // The encoder's mutex is free by now, so the source can deliver meanwhile.
        if (ret == 0)
            pltdec::delayTakenPicture();
        return ret;
    } catch (...) {
        return PLT_ERR_NO_MEMORY;
    }
}

int32_t plt_enc_createChn(void* pHandle, const PLT_ENC_CHN_ATTR* pAttr)
{
    if (pAttr == nullptr)
        return PLT_ERR_NULL_PTR;
    return withEncoder(pHandle, [&](Encoder& e) { return e.createChannel(Encoder::Kind::Jpeg, *pAttr); });
}

int32_t plt_enc_getJpegParam(void* pHandle, PLT_ENC_JPEG_PARAM* pParam)
{
    if (pParam == nullptr)
        return PLT_ERR_NULL_PTR;
    return withEncoder(pHandle, [&](Encoder& e) { return e.getQuality(*pParam); });
}

int32_t plt_enc_setJpegParam(void* pHandle, const PLT_ENC_JPEG_PARAM* pParam)
{
    if (pParam == nullptr)
        return PLT_ERR_NULL_PTR;
    return withEncoder(pHandle, [&](Encoder& e) { return e.setQuality(*pParam); });
}

int32_t plt_enc_getBuf(void* pHandle, PLT_VIDEO_BUF* pBuf)
{
    if (pBuf == nullptr)
        return PLT_ERR_NULL_PTR;
    return withEncoder(pHandle, [&](Encoder& e) { return e.getBuf(*pBuf); });
}

int32_t plt_enc_sendFrame(void* pHandle, const PLT_VIDEO_FRAME* pFrame, const PLT_VIDEO_BUF* pBuf,
                          int32_t /*timeoutMs*/)
{
    if (pFrame == nullptr || pBuf == nullptr)
        return PLT_ERR_NULL_PTR;
    // The JPEG is complete when this returns, so plt_enc_getStreamToBuf can follow at once.
    return withEncoder(pHandle, [&](Encoder& e) { return e.encode(*pFrame, *pBuf); });
}

int32_t plt_enc_getStreamToBuf(void* pHandle, PLT_ENC_STREAM_REQ* pRequest, int32_t /*timeoutMs*/)
{
    if (pRequest == nullptr || pRequest->pPacket == nullptr)
        return PLT_ERR_NULL_PTR;
    return withEncoder(pHandle, [&](Encoder& e) { return e.getStream(*pRequest->pPacket); });
}

int32_t plt_enc_releaseBuf(void* pHandle)
{
    return withEncoder(pHandle, [](Encoder& e) { return e.releaseBuf(); });
}

int32_t plt_enc_destroyChn(void* pHandle)
{
    // Serves raw and JPEG channels alike; afterwards the handle can take a new channel of either
    // kind.
    return withEncoder(pHandle, [](Encoder& e) { return e.destroyChannel(); });
}

} // extern "C"
