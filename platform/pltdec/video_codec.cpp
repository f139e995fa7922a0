// libavcodec behind the video decoder.
#include "video_codec.h"

#include <algorithm>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "plt_dec.h"

namespace pltdec {

namespace {

constexpr uint32_t align16(uint32_t v)
{
    return (v + 15u) & ~15u;
}

void quietLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

bool copyPlanar420(const AVFrame& frame, Picture& out)
{
    for (int p = 0; p < 3; ++p) {
        const uint32_t w = p == 0 ? static_cast<uint32_t>(frame.width) : static_cast<uint32_t>(frame.width + 1) / 2;
        const uint32_t h = p == 0 ? static_cast<uint32_t>(frame.height) : static_cast<uint32_t>(frame.height + 1) / 2;
        uint8_t* dst = out.plane(p);
        for (uint32_t y = 0; y < h; ++y)
            std::memcpy(dst + static_cast<size_t>(y) * out.planeWidth(p),
                        frame.data[p] + static_cast<ptrdiff_t>(y) * frame.linesize[p], w);
    }
    return true;
}

bool convertTo420(const AVFrame& frame, Picture& out)
{
    SwsContext* context =
        sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), frame.width, frame.height,
                       AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
    if (context == nullptr)
        return false;
    uint8_t* planes[3] = {out.plane(0), out.plane(1), out.plane(2)};
    const int strides[3] = {static_cast<int>(out.planeWidth(0)), static_cast<int>(out.planeWidth(1)),
                            static_cast<int>(out.planeWidth(2))};
    const int rows = sws_scale(context, frame.data, frame.linesize, 0, frame.height, planes, strides);
    sws_freeContext(context);
    return rows > 0;
}

} // namespace

std::unique_ptr<VideoCodec> VideoCodec::open(uint32_t type)
{
    quietLibraries();
    AVCodecID id = AV_CODEC_ID_NONE;
    if (type == PLT_DEC_TYPE_H264)
        id = AV_CODEC_ID_H264;
    else if (type == PLT_DEC_TYPE_H265)
        id = AV_CODEC_ID_HEVC;
    else
        return nullptr;
    const AVCodec* codec = avcodec_find_decoder(id);
    if (codec == nullptr)
        return nullptr;

    std::unique_ptr<VideoCodec> self(new VideoCodec());
    self->context_ = avcodec_alloc_context3(codec);
    self->frame_ = av_frame_alloc();
    self->packet_ = av_packet_alloc();
    if (self->context_ == nullptr || self->frame_ == nullptr || self->packet_ == nullptr)
        return nullptr;
    // One thread: pictures leave as soon as the reorder depth allows, as from a hardware unit.
    self->context_->thread_count = 1;
    if (avcodec_open2(self->context_, codec, nullptr) < 0)
        return nullptr;
    return self;
}

VideoCodec::~VideoCodec()
{
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
}

VideoCodec::Result VideoCodec::send(std::span<const uint8_t> accessUnit, uint64_t timeStamp)
{
    if (draining_) {
        // A stream after a drained one: the decoder starts afresh.
        avcodec_flush_buffers(context_);
        draining_ = false;
    }
    av_packet_unref(packet_);
    if (av_new_packet(packet_, static_cast<int>(accessUnit.size())) < 0)
        return Result::Error;
    std::memcpy(packet_->data, accessUnit.data(), accessUnit.size());
    packet_->pts = static_cast<int64_t>(timeStamp);
    const int ret = avcodec_send_packet(context_, packet_);
    av_packet_unref(packet_);
    if (ret == AVERROR(EAGAIN))
        return Result::NeedInput;
    return ret < 0 ? Result::Error : Result::Picture;
}

VideoCodec::Result VideoCodec::sendEnd()
{
    if (draining_)
        return Result::Picture; // drained already: nothing came since
    const int ret = avcodec_send_packet(context_, nullptr);
    if (ret == AVERROR(EAGAIN))
        return Result::NeedInput;
    draining_ = true;
    return ret < 0 && ret != AVERROR_EOF ? Result::Error : Result::Picture;
}

VideoCodec::Result VideoCodec::receive(Picture& out, uint32_t maxWidth, uint32_t maxHeight)
{
    const int ret = avcodec_receive_frame(context_, frame_);
    if (ret == AVERROR_EOF || (ret == AVERROR(EAGAIN) && draining_))
        return draining_ ? Result::Ended : Result::NeedInput;
    if (ret == AVERROR(EAGAIN))
        return Result::NeedInput;
    if (ret < 0)
        return Result::Error;

    const AVFrame& frame = *frame_;
    Result result = Result::Error;
    if (frame.width > 0 && frame.height > 0 && static_cast<uint32_t>(frame.width) <= maxWidth &&
        static_cast<uint32_t>(frame.height) <= maxHeight) {
        out.allocate(align16(static_cast<uint32_t>(frame.width)), align16(static_cast<uint32_t>(frame.height)));
        out.picWidth = static_cast<uint32_t>(frame.width);
        out.picHeight = static_cast<uint32_t>(frame.height);
        out.timeStamp = frame.pts == AV_NOPTS_VALUE ? 0 : static_cast<uint64_t>(frame.pts);
        const bool planar420 = frame.format == AV_PIX_FMT_YUV420P || frame.format == AV_PIX_FMT_YUVJ420P;
        if (planar420 ? copyPlanar420(frame, out) : convertTo420(frame, out)) {
            padEdges(out);
            result = Result::Picture;
        }
    }
    av_frame_unref(frame_);
    return result;
}

bool hasNalUnit(std::span<const uint8_t> data)
{
    for (size_t i = 0; i + 3 < data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            return (data[i + 3] & 0x80) == 0;
    }
    return false;
}

} // namespace pltdec
