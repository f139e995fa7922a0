// Picture channel of the decoder.
#include "picture_channel.h"

#include <cstring>

#include "jpeg_codec.h"
#include "plt_emu.h"
#include "video_picture.h"

namespace pltdec {

namespace {

// Runs one JPEG channel around two buffers taken on demand: a stream buffer for the compressed
// data and an output buffer for the pixels. The caller gets the stream buffer from getBuf, fills
// it and passes it to decode, which copies the picture to the address named in the caller's frame
// and returns its layout there. A copy of that description stays behind for takePicture, which
// gives it out once. The two buffers are taken and released independently of each other.
constexpr uint32_t kMaxPictureSide = 16384;
constexpr uint32_t kMaxStreamBuffer = 64u << 20;

// Semi-planar 4:2:2: the U and V addresses are those of the first U and V samples.
void describePicture(const Picture422& picture, uint32_t phys, uint8_t* virt, PLT_VIDEO_FRAME& frame)
{
    // Sides are at most 16384, so the product stays within 2^28 and cannot overflow.
    const uint32_t luma = picture.width * picture.height;
    frame.width = picture.width;
    frame.height = picture.height;
    frame.pxlFmt = PLT_VIDEO_PXLFMT_YUV422_SP;
    frame.phyAddr[0] = phys;
    frame.phyAddr[1] = phys + luma;
    frame.phyAddr[2] = phys + luma + 1;
    frame.pVirAddr[0] = virt;
    frame.pVirAddr[1] = virt + luma;
    frame.pVirAddr[2] = virt + luma + 1;
    frame.stride[0] = frame.stride[1] = frame.stride[2] = picture.width;
}

} // namespace

std::unique_ptr<PictureChannel> PictureChannel::create(const PLT_DEC_CHN_ATTR& attr, int32_t* error)
{
    if (attr.width == 0 || attr.height == 0 || attr.width > kMaxPictureSide || attr.height > kMaxPictureSide ||
        attr.streamBufSize == 0 || attr.streamBufSize > kMaxStreamBuffer) {
        *error = PLT_ERR_BAD_PARAM;
        return nullptr;
    }
    return std::unique_ptr<PictureChannel>(new PictureChannel(attr));
}

int32_t PictureChannel::getOutFrameBuf(PLT_VIDEO_BUF& record)
{
    // A repeated call describes the buffer that is already there instead of taking a second.
    if (!output_.live()) {
        // A 1919 x 1079 channel gets 1920 x 1080 x 2 = 4147200 bytes, because decoding rounds odd
        // sides up. The largest channel needs 2^29 bytes, so the cast below loses nothing.
        const uint64_t bytes = yuv422Bytes(roundUpEven(attr_.width), roundUpEven(attr_.height));
        const int32_t ret = output_.allocate(static_cast<uint32_t>(bytes), "jpegDecOut");
        if (ret != 0)
            return ret;
    }
    output_.describe(record);
    return 0;
}

int32_t PictureChannel::releaseOutFrameBuf()
{
    if (!output_.live())
        return PLT_ERR_NOT_FOUND;
    output_.release();
    // A picture not yet taken goes with its buffer: takePicture answers PLT_ERR_NOT_READY until
    // the next decode.
    ready_ = false;
    return 0;
}

int32_t PictureChannel::getBuf(PLT_VIDEO_BUF& record)
{
    if (record.size == 0)
        return PLT_ERR_BAD_PARAM;
    if (record.size > attr_.streamBufSize)
        return PLT_ERR_TOO_LARGE;
    if (stream_.live())
        return PLT_ERR_BUSY;
    const int32_t ret = stream_.allocate(record.size, "jpegDecStream");
    if (ret != 0)
        return ret;
    stream_.describe(record);
    return 0;
}

int32_t PictureChannel::releaseBuf(const PLT_VIDEO_BUF& record)
{
    if (!stream_.live() || record.phyAddr != stream_.phys())
        return PLT_ERR_NOT_FOUND;
    stream_.release();
    return 0;
}

int32_t PictureChannel::decode(const PLT_VIDEO_BUF& stream, PLT_VIDEO_FRAME& frame)
{
    // size is the number of bytes filled, which may be less than the buffer holds.
    if (!stream_.live() || stream.phyAddr != stream_.phys() || stream.size == 0 || stream.size > stream_.size())
        return PLT_ERR_BAD_PARAM;
    const int32_t ret = decodeJpeg(stream_.bytes().first(stream.size), attr_.width, attr_.height, picture_, samples_);
    if (ret != 0)
        return ret;
    const uint32_t bytes = static_cast<uint32_t>(picture_.bytes.size());
    // frame is input as well as output: its first physical address says where the picture goes.
    auto* destination = static_cast<uint8_t*>(plt_emu_phys_to_virt(frame.phyAddr[0], bytes));
    if (destination == nullptr)
        return PLT_ERR_BAD_PARAM;
    std::memcpy(destination, picture_.bytes.data(), bytes);
    decoded_ = {};
    describePicture(picture_, frame.phyAddr[0], destination, decoded_);
    decoded_.timeStamp = frame.timeStamp;
    decoded_.ddrId = frame.ddrId;
    frame = decoded_;
    ready_ = true;
    return 0;
}

int32_t PictureChannel::takePicture(PLT_VIDEO_FRAME& frame)
{
    if (!ready_)
        return PLT_ERR_NOT_READY;
    frame = decoded_;
    ready_ = false;
    return 0;
}

} // namespace pltdec
