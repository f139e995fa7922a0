// libavcodec behind the video decoder.
#include "video_codec.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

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

// Bytes read past the last plane by the optimised motion compensation (a line and a bit).
constexpr size_t kReadSlack = 4096;

bool isPlanar420(int format)
{
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

} // namespace

// Gives libavcodec a picture from the pool laid out as Picture is (planes back to back,
// rows of the buffer width), when the codec's alignment rules allow it; any other picture
// comes from libavcodec's own allocator and is copied out.
int VideoCodec::getBuffer(AVCodecContext* context, AVFrame* frame, int flags)
{
    auto* self = static_cast<VideoCodec*>(context->opaque);
    if (self != nullptr && self->lendBuffer(*frame))
        return 0;
    return avcodec_default_get_buffer2(context, frame, flags);
}

bool VideoCodec::lendBuffer(AVFrame& frame)
{
    if (!isPlanar420(frame.format) || frame.width <= 0 || frame.height <= 0)
        return false;
    const uint32_t width = align16(static_cast<uint32_t>(frame.width));
    const uint32_t height = align16(static_cast<uint32_t>(frame.height));
    int alignedWidth = frame.width;
    int alignedHeight = frame.height;
    int strideAlign[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(context_, &alignedWidth, &alignedHeight, strideAlign);
    // Edge emulation needs rows of at least 32; every plane's stride and start must keep
    // the alignment the optimised code expects.
    if (width < 32 || static_cast<uint32_t>(alignedWidth) > width)
        return false;
    for (int p = 0; p < 3; ++p) {
        const uint32_t stride = p == 0 ? width : width / 2;
        if (strideAlign[p] <= 0 || stride % static_cast<uint32_t>(strideAlign[p]) != 0)
            return false;
    }
    const size_t bytes = static_cast<size_t>(yuv420Bytes(width, height)) + kReadSlack;
    if (pool_ == nullptr || poolBytes_ != bytes) {
        // Pictures of the old size still out go back to the old pool, which then goes.
        av_buffer_pool_uninit(&pool_);
        poolBuffers_.clear();
        pool_ = av_buffer_pool_init(bytes, av_buffer_allocz);
        poolBytes_ = pool_ != nullptr ? bytes : 0;
        if (pool_ == nullptr)
            return false;
    }
    AVBufferRef* buffer = av_buffer_pool_get(pool_);
    if (buffer == nullptr)
        return false;
    if (std::find(poolBuffers_.begin(), poolBuffers_.end(), buffer->data) == poolBuffers_.end())
        poolBuffers_.push_back(buffer->data);
    const size_t luma = static_cast<size_t>(width) * height;
    frame.buf[0] = buffer;
    frame.data[0] = buffer->data;
    frame.data[1] = buffer->data + luma;
    frame.data[2] = buffer->data + luma + luma / 4;
    frame.linesize[0] = static_cast<int>(width);
    frame.linesize[1] = frame.linesize[2] = static_cast<int>(width / 2);
    frame.extended_data = frame.data;
    return true;
}

CodedUnit CodedUnit::copyOf(std::span<const uint8_t> bytes)
{
    CodedUnit unit;
    unit.buffer_ = av_buffer_alloc(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    if (unit.buffer_ == nullptr)
        throw std::bad_alloc();
    if (!bytes.empty())
        std::memcpy(unit.buffer_->data, bytes.data(), bytes.size());
    std::memset(unit.buffer_->data + bytes.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
    unit.size_ = bytes.size();
    return unit;
}

CodedUnit::~CodedUnit()
{
    av_buffer_unref(&buffer_);
}

CodedUnit::CodedUnit(CodedUnit&& other) noexcept : buffer_(other.buffer_), size_(other.size_)
{
    other.buffer_ = nullptr;
    other.size_ = 0;
}

CodedUnit& CodedUnit::operator=(CodedUnit&& other) noexcept
{
    if (this != &other) {
        av_buffer_unref(&buffer_);
        buffer_ = other.buffer_;
        size_ = other.size_;
        other.buffer_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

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
    self->context_->opaque = self.get();
    self->context_->get_buffer2 = &VideoCodec::getBuffer;
    if (avcodec_open2(self->context_, codec, nullptr) < 0)
        return nullptr;
    return self;
}

VideoCodec::~VideoCodec()
{
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
    av_buffer_pool_uninit(&pool_); // freed once the last lent picture comes back
}

VideoCodec::Result VideoCodec::send(const CodedUnit& accessUnit, uint64_t timeStamp)
{
    if (draining_) {
        // A stream after a drained one: the decoder starts afresh.
        avcodec_flush_buffers(context_);
        draining_ = false;
    }
    av_packet_unref(packet_);
    // The packet shares the unit's memory: libavcodec keeps a reference where it needs the
    // bytes longer, and copies nothing.
    packet_->buf = accessUnit.buffer_ != nullptr ? av_buffer_ref(accessUnit.buffer_) : nullptr;
    if (packet_->buf == nullptr)
        return Result::Error;
    packet_->data = packet_->buf->data;
    packet_->size = static_cast<int>(accessUnit.size_);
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
        out.picWidth = static_cast<uint32_t>(frame.width);
        out.picHeight = static_cast<uint32_t>(frame.height);
        out.timeStamp = frame.pts == AV_NOPTS_VALUE ? 0 : static_cast<uint64_t>(frame.pts);
        // The range the stream signals; a stream that says nothing is in video range.
        out.fullRange = frame.color_range == AVCOL_RANGE_JPEG || frame.format == AV_PIX_FMT_YUVJ420P;
        AVBufferRef* const buffer = frame.buf[0];
        if (buffer != nullptr && frame.buf[1] == nullptr && frame.linesize[0] > 0 && frame.data[0] == buffer->data &&
            std::find(poolBuffers_.begin(), poolBuffers_.end(), buffer->data) != poolBuffers_.end()) {
            // Decoded into the pool: the picture holds a reference, libavcodec keeps its own
            // while it predicts from it (it never writes a picture it has given out).
            out.width = static_cast<uint32_t>(frame.linesize[0]);
            out.height = static_cast<uint32_t>((frame.data[1] - frame.data[0]) / frame.linesize[0]);
            AVBufferRef* ref = av_buffer_ref(buffer);
            if (ref != nullptr) {
                out.data.adopt(std::shared_ptr<uint8_t>(ref->data, [ref](uint8_t*) mutable { av_buffer_unref(&ref); }),
                               static_cast<size_t>(yuv420Bytes(out.width, out.height)));
                result = Result::Picture;
            }
        } else {
            out.allocate(align16(static_cast<uint32_t>(frame.width)), align16(static_cast<uint32_t>(frame.height)));
            if (isPlanar420(frame.format) ? copyPlanar420(frame, out) : convertTo420(frame, out)) {
                padEdges(out);
                result = Result::Picture;
            }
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
