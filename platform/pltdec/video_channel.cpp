// Video channel of the decoder.
#include "video_channel.h"

#include <cstring>

namespace pltdec {

namespace {

// Queues coded units, decodes them and passes the pictures on. A unit goes through check,
// hasRoomFor and queue, in that order, as queue itself refuses nothing. pump then feeds the codec
// and moves pictures to the bound destination or, without one, to kept_, from which takePicture
// copies them into shared memory. queuedBytes_ must stay the sum of the sizes in queued_, since
// hasRoomFor relies on it.
constexpr uint32_t kMaxVideoSide = 8192;
constexpr uint32_t kMaxStreamBuffer = 64u << 20;

} // namespace

std::unique_ptr<VideoChannel> VideoChannel::create(const VideoUnit& owner, const PLT_DEC_CHN_ATTR& attr, int32_t* error)
{
    if (attr.width == 0 || attr.height == 0 || attr.width > kMaxVideoSide || attr.height > kMaxVideoSide ||
        attr.streamBufSize == 0 || attr.streamBufSize > kMaxStreamBuffer) {
        *error = PLT_ERR_BAD_PARAM;
        return nullptr;
    }
    std::unique_ptr<VideoCodec> codec = VideoCodec::open(attr.type);
    if (!codec) {
        *error = PLT_ERR_NO_MEMORY;
        return nullptr;
    }
    return std::unique_ptr<VideoChannel>(new VideoChannel(owner, attr, std::move(codec)));
}

int32_t VideoChannel::check(const PLT_DEC_STREAM& unit) const
{
    if (unit.bEndOfStream != 0)
        return 0;
    if (unit.pAddr == nullptr || unit.len == 0)
        return PLT_ERR_NULL_PTR;
    // Such a unit would fail hasRoomFor even with an empty queue, so waiting for room could not
    // help.
    if (unit.len > attr_.streamBufSize)
        return PLT_ERR_TOO_LARGE;
    if (!hasNalUnit({unit.pAddr, unit.len}))
        return PLT_ERR_STREAM;
    return 0;
}

bool VideoChannel::hasRoomFor(const PLT_DEC_STREAM& unit) const
{
    const uint32_t len = unit.bEndOfStream != 0 ? 0 : unit.len;
    return queuedBytes_ + len <= attr_.streamBufSize && queued_.size() < kMaxQueuedUnits;
}

uint64_t VideoChannel::queue(const PLT_DEC_STREAM& unit)
{
    if (unit.bEndOfStream != 0) {
        queued_.push_back({{}, 0, nextSequence_++, true});
        return queued_.back().sequence;
    }
    ended_ = false;
    // The one copy of the unit: the caller's memory is its own again once this call returns.
    AccessUnit au{CodedUnit::copyOf({unit.pAddr, unit.len}), unit.timeStamp, nextSequence_++, false};
    // Counted before the move below, which leaves au.bytes with size 0.
    queuedBytes_ += au.bytes.size();
    queued_.push_back(std::move(au));
    return queued_.back().sequence;
}

bool VideoChannel::pump(bool started)
{
    if (!started)
        return false;
    const auto [destination, chn] = UnitTable::instance().destinationOf(&owner_, std::nullopt);
    bool freed = false;
    uint64_t lastSent = 0;
    int errorsInARow = 0;
    while (errorsInARow < kMaxErrorsInARow) {
        // Asked before receive, because a picture taken from the codec cannot be put back.
        const bool room = destination ? destination->canAccept(chn) : kept_.size() < keptLimit_;
        if (!room)
            break;
        Picture picture;
        const VideoCodec::Result got = codec_->receive(picture, attr_.width, attr_.height);
        if (got == VideoCodec::Result::Picture) {
            errorsInARow = 0;
            picture.frameRate = attr_.frameRate;
            if (destination)
                destination->accept(chn, std::move(picture));
            else
                kept_.push_back(std::move(picture));
            continue;
        }
        if (got == VideoCodec::Result::Error) {
            // A picture the channel cannot hand on (larger than the channel, or damaged).
            ++errorsInARow;
            // Still 0 if this call has sent nothing; sequences start at 1, so failed then matches
            // no queued unit.
            lastFailed_ = lastSent;
            continue;
        }
        // With units still queued the end is not final: the loop goes on, and the next coded unit
        // restarts the drained codec.
        if (got == VideoCodec::Result::Ended && queued_.empty()) {
            ended_ = true;
            break;
        }
        if (queued_.empty())
            break;
        AccessUnit& au = queued_.front();
        const VideoCodec::Result sent = au.endOfStream ? codec_->sendEnd() : codec_->send(au.bytes, au.timeStamp);
        if (sent == VideoCodec::Result::NeedInput)
            break;
        if (sent == VideoCodec::Result::Error) {
            ++errorsInARow;
            lastFailed_ = au.sequence;
        }
        lastSent = au.sequence;
        queuedBytes_ -= au.bytes.size();
        // A unit the codec refused with Error is dropped too, so it cannot block those behind it.
        queued_.pop_front();
        freed = true;
    }
    return freed;
}

int32_t VideoChannel::takePicture(PLT_VIDEO_FRAME& frame)
{
    if (kept_.empty())
        return PLT_ERR_NOT_READY;
    const Picture& picture = kept_.front();
    // Each call replaces the block in lent_, so the frame filled by the previous call loses its
    // memory here.
    const int32_t ret = lent_.allocate(static_cast<uint32_t>(picture.data.size()), "decFrame");
    if (ret != 0)
        return ret;
    copyOut(picture, lent_.bytes());
    // Offsets use the padded buffer size, not the visible one: 1920x1080 is held as 1920x1088, so
    // luma is 2088960 and the third plane starts at 2088960 + 522240 = 2611200.
    const uint32_t luma = picture.width * picture.height;
    uint8_t* virt = static_cast<uint8_t*>(lent_.virt());
    frame.width = picture.width;
    frame.height = picture.height;
    frame.pxlFmt = PLT_VIDEO_PXLFMT_YUV420_PLANAR;
    frame.phyAddr[0] = lent_.phys();
    frame.phyAddr[1] = lent_.phys() + luma;
    frame.phyAddr[2] = lent_.phys() + luma + luma / 4;
    frame.pVirAddr[0] = virt;
    frame.pVirAddr[1] = virt + luma;
    frame.pVirAddr[2] = virt + luma + luma / 4;
    frame.stride[0] = picture.width;
    frame.stride[1] = frame.stride[2] = picture.width / 2;
    frame.timeStamp = picture.timeStamp;
    // Removed last: picture refers to this element, and after a failed allocation it stays for the
    // next call.
    kept_.pop_front();
    return 0;
}

} // namespace pltdec
