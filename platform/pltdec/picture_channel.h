// The picture (JPEG) channel of a decoder: one stream buffer at a time, decoded into the
// channel's output frame buffer. Every call runs under the owning decoder's lock.
#pragma once

#include <cstdint>
#include <memory>

#include "jpeg_codec.h"
#include "plt_dec.h"
#include "pool_buffer.h"

namespace pltdec {

class PictureChannel {
public:
    static std::unique_ptr<PictureChannel> create(const PLT_DEC_CHN_ATTR& attr, int32_t* error);

    int32_t getOutFrameBuf(PLT_VIDEO_BUF& record);
    int32_t releaseOutFrameBuf();
    int32_t getBuf(PLT_VIDEO_BUF& record);
    int32_t releaseBuf(const PLT_VIDEO_BUF& record);
    int32_t decode(const PLT_VIDEO_BUF& stream, PLT_VIDEO_FRAME& frame);
    int32_t takePicture(PLT_VIDEO_FRAME& frame);

private:
    explicit PictureChannel(const PLT_DEC_CHN_ATTR& attr) : attr_(attr) {}

    PLT_DEC_CHN_ATTR attr_;
    PoolBuffer output_;
    PoolBuffer stream_;
    bool ready_ = false;
    PLT_VIDEO_FRAME decoded_{};
    // Decoding's memory, reused from picture to picture.
    Picture422 picture_;
    JpegSamples samples_;
};

} // namespace pltdec
