// The decoder routine: one frame group into the channel's video decoder. It makes the
// decoder at the first key frame of a stream, replaces or reconfigures it when the stream's
// type, size or reference count changes, checks the chip's decoder resource, hands the group
// over by the hand-off rule (decode_handoff.h) and records each group's time for frame
// delivery. A group that does not reach the decoder is counted and logged as dropped. At a key
// group where decoding begins again after a loss (DEC_GROUP_DECODE_FRESH_START) the decoder's
// stream is ended first: it gives out the pictures it holds and decodes what follows afresh. A
// withheld group (DEC_GROUP_DECODE_WITHHELD) is decoded for the pictures after it; the grouping
// counted it as dropped, and frame delivery gives its frame back unseen.
#include "decode_video.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "decode_drops.h"
#include "decode_handoff.h"
#include "decode_locks.h"
#include "decode_output.h"
#include "decode_sample_format.h"
#include "decode_wake.h"
#include "dsp_vca_frame_layout.h"
#include "dsputil_image.h"
#include "dsputil_sys.h"
#include "vezlog.h"

namespace decode {
namespace {

constexpr uint32_t kVideoTypeJpeg = 4;
constexpr uint32_t kDefaultFps = 25;
constexpr uint32_t kDirectLimit = 4096;
constexpr uint8_t kBlackLuma = 16;
constexpr uint8_t kBlackChroma = 128;
// The general pool that start-up selects for the service's buffers.
constexpr uint32_t kScalePoolId = 1;

// Results of the decode-channel library's creation.
constexpr int32_t kVdecTypeNotSupported = 512;
constexpr int32_t kVdecSizeNotSupported = 513;
constexpr int32_t kVdecNoResource = 514;

uint32_t groupFps(const DEC_GROUP_HEAD& g)
{
    if (g.video_type == kVideoTypeJpeg)
        return 0;
    return g.frame_interval != 0 ? 1000u / g.frame_interval : kDefaultFps;
}

uint32_t mapCreateFailure(int32_t ret)
{
    switch (ret) {
    case kVdecTypeNotSupported:
        return AI_DECODE_ERR_TYPE_NOT_SUPPORT;
    case kVdecSizeNotSupported:
        return AI_DECODE_ERR_OVER_MAX_SUPPORT;
    case kVdecNoResource:
        return AI_DECODE_ERR_NO_RESOURCE;
    default:
        return AI_DECODE_ERR_CREATE_FAILED;
    }
}

// Step 4: the decoder resource of a video channel. True when the channel may decode.
bool checkResource(AI_DECODE_CHAN_CTRL& ch, const DEC_GROUP_HEAD& g, uint32_t fps)
{
    const uint32_t chan = chanNumber(ch);
    SharedLocks& locks = sharedLocks();
    const bool key = g.pic_mode == DEC_PIC_MODE_KEY;
    const uint32_t width = g.info.video.width;
    const uint32_t height = g.info.video.height;
    if (key && (fps != ch.curParam.srcFrmRate || width != ch.curParam.width || height != ch.curParam.height))
        markChannelsForResourceCheck(kChanCount);

    bool recheck = false;
    {
        MutexHold hold(locks.semOnVdecResource);
        recheck = ch.bReCheckRes != 0;
    }
    if (recheck) {
        vDecodeParam ask{};
        ask.videoType = g.video_type;
        ask.width = width;
        ask.height = height;
        ask.srcFrmRate = fps;
        uint32_t enough = 0;
        const bool asked = DspVideoResEnough(&ask, &enough) == 0;
        if (!asked)
            AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "DspVideoResEnough error chan:%d error", chan);
        bool dropDecoder = false;
        {
            MutexHold hold(locks.semOnVdecResource);
            if (asked)
                ch.bResEnough = enough != 0 ? 1 : 0;
            dropDecoder = ch.bResEnough == 0 && ch.decoder != nullptr;
            ch.bReCheckRes = 0;
        }
        if (dropDecoder) {
            // The frame task must not be polling the decoder while it goes.
            const DeliveryWait wait(ch);
            MutexHold frames(ch.muOnGetDecodeData);
            destroyDecoder(ch);
            frames.release();
            markChannelsForResourceCheck(chan);
        }
    }
    MutexHold hold(locks.semOnVdecResource);
    return ch.bResEnough != 0;
}

// A JPEG decoder that is kept gets its destination recomputed for the new picture size.
// sameSize: the picture has the decoder's size, and the decoder is told only when the
// destination changed. Otherwise the picture is smaller and the decoder must take the new
// destination, or be made anew (false).
bool refitJpeg(AI_DECODE_CHAN_CTRL& ch, const DEC_GROUP_HEAD& g, bool sameSize)
{
    const uint32_t chan = chanNumber(ch);
    vDecodeParam next = ch.curParam;
    next.width = g.info.video.width;
    next.height = g.info.video.height;
    if (dstResFor(ch, &next) != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "decodeChan %d DspAiVdecGetDstRes error", chan);
        return false;
    }
    if (sameSize && next.dstWidth == ch.curParam.dstWidth && next.dstHeight == ch.curParam.dstHeight)
        return true;
    if (DspVideoDecodeConfig(ch.decoder, &next) != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "chan %d DspVideoDecodeConfig failed", chan);
        if (!sameSize)
            return false;
    }
    ch.curParam.dstWidth = next.dstWidth;
    ch.curParam.dstHeight = next.dstHeight;
    AI_LOG(VEZLOG_LEVEL_INFO, kLogSource, "chan %d %s:%d,%d,%d,%d", chan,
           sameSize ? "not DspVideoDecodeConfig" : "not need recreate", next.width, next.height, next.dstWidth,
           next.dstHeight);
    return true;
}

// Scale memory of a JPEG decoder whose frames decode control scales itself.
uint32_t makeScaleMemory(AI_DECODE_CHAN_CTRL& ch, const vDecodeParam& p)
{
    const uint32_t chan = chanNumber(ch);
    if (ch.scaleMem.pVirAddr != nullptr)
        (void)ai_util_freePlatformMem(&ch.scaleMem);
    std::memset(&ch.scaleMem, 0, sizeof ch.scaleMem);
    ch.scaleMem.memSize = p.dstWidth * p.dstHeight * 3 / 2;
    ch.scaleMem.allignment = kMemAlign;
    ch.scaleMem.bCache = 1;
    ch.scaleMem.platformId0 = ai_util_getMemDdrId();
    ch.scaleMem.platformId = kScalePoolId;
    std::snprintf(ch.scaleMem.memName, sizeof ch.scaleMem.memName, "VdecScaleMem%u", chan);
    const int32_t ret = ai_util_allocPlatformMem(&ch.scaleMem);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "decodeChan:%d DspVcaAllocPlatformMem\tvcaScaleMem failed 0x%x", chan,
               static_cast<uint32_t>(ret));
        std::memset(&ch.scaleMem, 0, sizeof ch.scaleMem);
        return static_cast<uint32_t>(ret);
    }
    return 0;
}

// Step 7: a new decoder for a key-frame group, with the frame task held off. 0 or the
// failure, which has then been sent as a notice.
uint32_t createDecoder(AI_DECODE_CHAN_CTRL& ch, const DEC_GROUP_HEAD& g, const AI_DECODE_INPUT& in, uint32_t fps)
{
    const uint32_t chan = chanNumber(ch);
    const DeliveryWait wait(ch); // the frame task may be delivering
    MutexHold frames(ch.muOnGetDecodeData);
    if (ch.bUserReleaseFrame != 0)
        (void)outputFrame(ch, AI_DECODE_NOTIFY_RESET, nullptr, nullptr, nullptr);
    destroyDecoder(ch);

    const uint32_t width = g.info.video.width;
    const uint32_t height = g.info.video.height;
    const bool jpeg = g.video_type == kVideoTypeJpeg;
    const AI_DECODE_PARAM& dp = ch.decodeParam;
    uint32_t ret = 0;
    vDecodeParam p{};
    if (dp.maxSupportWidth != 0 && dp.maxSupportHeight != 0 &&
        width * height > dp.maxSupportWidth * dp.maxSupportHeight) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource,
               "param error chan:%d error maxSupportWidth:%d, maxSupportHeight:%d, videoInfo.width:%d, height:%d", chan,
               dp.maxSupportWidth, dp.maxSupportHeight, width, height);
        ret = AI_DECODE_ERR_OVER_MAX_SUPPORT;
    } else {
        p.videoType = g.video_type;
        p.width = width;
        p.height = height;
        p.srcFrmRate = fps;
        p.dstFrmRate = jpeg ? 0 : dp.fps;
        p.refNum = g.info.video.ref_num;
        p.bSmartStream = g.smart_flag;
        p.bufNum = dp.bufNum;
        p.bUserReleaseFrame = ch.bUserReleaseFrame;
        p.word33 = dp.word11;
        AI_LOG(VEZLOG_LEVEL_INFO, kLogSource,
               "decodeChan:%d,dstWidth:%d dstHeight:%d Offset:%d,bufNum:%d, bSvacSvc: %d", chan, width, height,
               g.frame_interval, dp.bufNum, g.svac_flag);
        const PictureSize picture = pictureSizeOf(g);
        ret = dstResForPicture(ch, &p, picture.width, picture.height);
        if (ret != 0)
            AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "decodeChan %d DspAiVdecGetDstRes error", chan);
    }
    if (ret == 0) {
        p.bDirect = (width <= kDirectLimit && height <= kDirectLimit) || !jpeg ? 1 : 0;
        if (p.bDirect == 0 && (p.dstWidth != width || p.dstHeight != height))
            ret = makeScaleMemory(ch, p);
    }
    if (ret == 0) {
        AI_LOG(VEZLOG_LEVEL_INFO, kLogSource, "vDecodeParam.width height %d %d", p.width, p.height);
        DSP_VIDEO_DECODE_HANDLE* handle = nullptr;
        const int32_t made = DspVideoDecodeCreate(&p, &handle);
        if (made == 0 && handle != nullptr) {
            {
                MutexHold releases(ch.muOnReleaseFrame);
                ch.decoder = handle;
            }
            ch.curParam = p;
            frames.release();
            AI_LOG(VEZLOG_LEVEL_INFO, kLogSource, "chan %d create decode %p success,w:%d,h:%d", chan,
                   static_cast<void*>(handle), width, height);
            return 0;
        }
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "decodeChan %d DspVideoDecodeCreate error", chan);
        ch.bWaitIFrame = 1;
        ret = mapCreateFailure(made);
    }
    destroyDecoder(ch);
    if (ch.scaleMem.pVirAddr != nullptr) {
        (void)ai_util_freePlatformMem(&ch.scaleMem);
        std::memset(&ch.scaleMem, 0, sizeof ch.scaleMem);
    }
    AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "chan %d DspAiVdecCreate failed", chan);
    (void)outputFrame(ch, ret, nullptr, nullptr, in.pParam);
    return ret;
}

// A stream's decoder that holds frames the frame task has not taken yet. A picture channel's
// decoder never does: its routine takes each frame itself.
bool mayHoldFrames(const AI_DECODE_CHAN_CTRL& ch)
{
    return ch.decoder != nullptr && ch.bSyncDecode == 0;
}

// Tells a stream's video decoder that its stream ends (by the hand-off rule: a full decoder
// takes the end once it has room): it gives out the pictures it still holds, those it keeps
// back for reordering too, and decodes what it takes next as a new stream. False when the end
// could not be handed over: the frames it took and gave out no picture for yet are counted as
// lost (the key group being decided on is counted as received already, unless it is withheld,
// and is not among them).
// what names the end in the long-wait lines, failure says what failed (as the drop reason).
bool endDecoderStream(AI_DECODE_CHAN_CTRL& ch, const DEC_GROUP_HEAD& keyGroup, const char* what, const char* failure)
{
    if (!mayHoldFrames(ch) || ch.curParam.videoType == kVideoTypeJpeg)
        return false;
    const HandOffResult ended = handToDecoder(ch, what, [&] { return DspVideoDecodeInputEnd(ch.decoder); });
    if (ended.outcome == HandOff::Taken)
        return true;
    AI_LOG(VEZLOG_LEVEL_WARN, kLogSource, "chan %d %s: its last frames are lost", chanNumber(ch), failure);
    const uint32_t held = framesUnaccounted(ch);
    const uint32_t key = (keyGroup.decode_flags & DEC_GROUP_DECODE_WITHHELD) != 0 ? 0 : framesOf(keyGroup);
    dropHeldFrames(ch, held > key ? held - key : 0, failure);
    return false;
}

// Before a video decoder is replaced in mid-stream (a new size or type at a key frame), it
// is drained: its stream ends, and the frame task delivers the pictures it still holds, then
// the new one is made.
void drainBeforeReplacing(AI_DECODE_CHAN_CTRL& ch, const DEC_GROUP_HEAD& keyGroup)
{
    if (endDecoderStream(ch, keyGroup, "the end of the old decoder's stream", "the old decoder could not be drained"))
        waitUntilFramesTaken(ch, "the drain of the old decoder");
}

// Step 6: a key-frame group decides whether the decoder stays, is reconfigured or is made
// anew.
uint32_t takeKeyFrame(AI_DECODE_CHAN_CTRL& ch, const DEC_GROUP_HEAD& g, const AI_DECODE_INPUT& in, uint32_t fps)
{
    const uint32_t chan = chanNumber(ch);
    ch.bWaitIFrame = 0;
    const bool jpeg = g.video_type == kVideoTypeJpeg;
    const uint32_t width = g.info.video.width;
    const uint32_t height = g.info.video.height;
    const vDecodeParam& cur = ch.curParam;
    bool create = ch.decoder == nullptr || cur.videoType != g.video_type;
    if (!create) {
        const bool same = g.info.video.ref_num == cur.refNum && width == cur.width && height == cur.height;
        if (same) {
            if (jpeg)
                (void)refitJpeg(ch, g, true);
        } else if (!jpeg) {
            create = true;
        } else if (cur.bDirect == 1 && cur.width >= width && cur.height >= height) {
            create = !refitJpeg(ch, g, false);
        } else {
            create = true;
        }
    }
    if (create) {
        drainBeforeReplacing(ch, g);
        const uint32_t ret = createDecoder(ch, g, in, fps);
        if (ret != 0)
            return ret;
    } else if ((g.decode_flags & DEC_GROUP_DECODE_FRESH_START) != 0) {
        // Decoding begins again here after a loss: the decoder gives out the pictures it holds,
        // which were whole, and refers to none of them from here on.
        (void)endDecoderStream(ch, g, "the end of the decoder's stream before decoding begins again",
                               "the decoder's stream could not be ended before decoding began again");
    }
    if (g.frame_interval != 0 && !jpeg && ch.curParam.srcFrmRate != fps &&
        DspVideoDecodeConfig(ch.decoder, &ch.curParam) != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "chan %d DspVideoDecodeConfig failed", chan);
    return 0;
}

// Step 8: the data into the decoder by the hand-off rule, which takes the place of the
// channel's fixed number of tries: a unit the decoder has no room for yet is kept while the
// decoder works.
HandOffResult inputGroup(AI_DECODE_CHAN_CTRL& ch, const DEC_GROUP_HEAD& g, const AI_DECODE_INPUT& in, uint32_t key)
{
    return handToDecoder(ch, "a frame", [&] {
        const int32_t result =
            DspVideoDecodeInputData(ch.decoder, static_cast<const uint8_t*>(in.pData), in.dataLen, g.time_stamp, key);
        if (result == 0)
            wakeTask(chanNumber(ch), ChannelTask::Frame);
        return result;
    });
}

// The notice for a picture the decoder refused: a colour layout it does not decode (CMYK),
// a size beyond its channel, data that hold no picture (cut before or in its scan), or no
// room.
uint32_t refusedPictureCode(int32_t inputResult)
{
    if (inputResult == VDEC_ERR_TYPE_NOT_SUPPORTED)
        return AI_DECODE_ERR_TYPE_NOT_SUPPORT;
    if (inputResult == VDEC_ERR_SIZE_NOT_SUPPORTED)
        return AI_DECODE_ERR_OVER_MAX_SUPPORT;
    if (inputResult == VDEC_ERR_NO_ROOM)
        return AI_DECODE_ERR_OVERFLOW;
    return AI_ERR_MODULE_DECODE | AI_ERR_INPUT_DATA_FORMAT_ERROR;
}

// Step 9: what frame delivery needs to know of the group, found again by its time stamp.
void recordGroupTime(AI_DECODE_CHAN_CTRL& ch, DEC_GROUP_HEAD& g)
{
    AI_DECODE_TS_ENTRY& entry = ch.tsTable[ch.tsWriteIdx % kTsTableSize];
    std::memset(&entry, 0, sizeof entry);
    entry.dateTime = globalTimeOf(ch.streamType, g.abs_time, g.time_ms);
    entry.timeStamp = g.time_stamp;
    entry.frameNum = g.frame_num - DEC_GROUP_COUNT_BIAS;
    entry.withheld = (g.decode_flags & DEC_GROUP_DECODE_WITHHELD) != 0 ? 1 : 0;
    ch.tsWriteIdx = (ch.tsWriteIdx + 1) % kTsTableSize;
}

// A planar 4:2:0 picture copied to the top left corner of a larger planar 4:2:0 frame (its
// rows dst.stride bytes apart), the rest of the frame black.
void copyOntoCanvas(const DecodedPicture& from, const DSP_VCA_PROC_BUF& to)
{
    // The canvas is semi-planar 4:2:0, U first; the picture is in the layout its decoder wrote
    // (read through the frame layout rule), so its chroma rows are taken every second row for
    // 4:2:2 and its pairs swapped when V comes first.
    auto* luma = static_cast<uint8_t*>(to.pDataVir[0]);
    const auto* fromLuma = static_cast<const uint8_t*>(from.vir[0]);
    std::memset(luma, kBlackLuma, size_t{to.stride} * to.height);
    const uint32_t width = std::min(from.width, to.stride);
    for (uint32_t row = 0; row < from.height && row < to.height; ++row)
        std::memcpy(luma + size_t{row} * to.stride, fromLuma + size_t{row} * from.stride, width);

    auto* chroma = static_cast<uint8_t*>(to.pDataVir[1]);
    const uint32_t chromaRows = to.height / 2;
    std::memset(chroma, kBlackChroma, size_t{to.stride} * chromaRows);
    const uint32_t layout = from.layout;
    if (!dsp_vca_layoutIsSemiPlanar(layout))
        return;
    // The interleaved plane starts at the first sample of the pair, U's or V's.
    const auto* fromChroma =
        std::min(static_cast<const uint8_t*>(from.vir[1]), static_cast<const uint8_t*>(from.vir[2]));
    const uint32_t rowStep = dsp_vca_layoutIs422(layout) ? 2 : 1;
    const uint32_t pairs = (width + 1) / 2;
    const uint32_t fromRows = (from.height + 1) / 2;
    const bool swap = dsp_vca_layoutIsVFirst(layout) != 0;
    for (uint32_t row = 0; row < fromRows && row < chromaRows; ++row) {
        const uint8_t* in = fromChroma + size_t{row} * rowStep * from.stride;
        uint8_t* out = chroma + size_t{row} * to.stride;
        if (!swap) {
            std::memcpy(out, in, size_t{pairs} * 2);
            continue;
        }
        for (uint32_t i = 0; i < pairs; ++i) {
            out[2 * i] = in[2 * i + 1];
            out[2 * i + 1] = in[2 * i];
        }
    }
}

// Step 10: a picture channel fetches its frame at once and delivers it with the input's
// parameter record (counted as decoded, or as dropped when the decoder gives none).
uint32_t deliverPicture(AI_DECODE_CHAN_CTRL& ch, const DEC_GROUP_HEAD& g, const AI_DECODE_INPUT& in)
{
    const uint32_t chan = chanNumber(ch);
    const PictureSize picture = pictureSizeOf(g); // the size the picture's own header tells
    DSP_VIDEO_DECODE_FRAME frame{};
    const int32_t got = DspVideoDecodeGetFrame(ch.decoder, &frame);
    if (got != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "chan %d DspVideoDecodeGetFrame error", chan);
        resetDecoder(ch);
        dropFrames(ch, g, "the decoder gave out no picture for it");
        (void)outputFrame(ch, static_cast<uint32_t>(got), nullptr, nullptr, in.pParam);
        return static_cast<uint32_t>(got);
    }
    countDecoded(ch);
    AI_LOG(VEZLOG_LEVEL_INFO, kLogSource, "vdec frame stride:%d,w:%d,h:%d", frame.stride, frame.width, frame.height);
    const vDecodeParam& cur = ch.curParam;
    const bool scale = cur.videoType == kVideoTypeJpeg && cur.bDirect == 0 &&
                       (cur.dstWidth != cur.width || cur.dstHeight != cur.height) && ch.scaleMem.pVirAddr != nullptr;
    if (!scale) {
        // The JPEG decoder makes the picture at its own size whatever destination the
        // channel asks for (an odd side rounded up to even): the picture fills the frame it
        // delivers, as far as its own header says, whatever size the decoder was made for.
        if (cur.videoType == kVideoTypeJpeg)
            ch.videoRect = {0, 0, std::min(picture.width, frame.width), std::min(picture.height, frame.height)};
        (void)outputFrame(ch, 0, nullptr, &frame, in.pParam);
    } else {
        DSP_VCA_PROC_BUF src{};
        const DecodedPicture decoded = pictureOf(frame);
        for (int i = 0; i < 3; ++i) {
            src.pDataVir[i] = decoded.vir[i];
            src.pDataPhy[i] = decoded.phy[i];
        }
        src.width = frame.width;
        src.height = frame.height;
        src.stride = frame.stride;
        // The image service reads the planes by the layout the decoder wrote and writes the
        // copy as semi-planar 4:2:0 (U first), which the copy's record then names.
        src.pixelFormat = DSP_VCA_PIXEL_FORMAT_PICTURE;
        src.frameLayout = decoded.layout;
        src.ddrId = ch.scaleMem.platformId0;
        auto* phy = static_cast<uint8_t*>(ch.scaleMem.pPhyAddr);
        auto* vir = static_cast<uint8_t*>(ch.scaleMem.pVirAddr);
        uint32_t offsets[3];
        dsp_vca_layoutOffsets(DSP_VCA_LAYOUT_YUV420_SP_UV, cur.dstWidth, cur.dstHeight, offsets);
        DSP_VCA_PROC_BUF dst{};
        for (int i = 0; i < 3; ++i) {
            dst.pDataPhy[i] = phy + offsets[i];
            dst.pDataVir[i] = vir + offsets[i];
        }
        dst.width = cur.dstWidth;
        dst.stride = cur.dstWidth;
        dst.height = cur.dstHeight;
        dst.pixelFormat = DSP_VCA_PIXEL_FORMAT_PICTURE;
        dst.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_UV;
        dst.ddrId = ch.scaleMem.platformId0;
        // A picture on a canvas that only rounds its size up is copied as it is to the
        // canvas's top left corner, the rest black, where the destination rules put it.
        // Any other is scaled by the image service into the whole frame (it takes no window
        // of the frame), and the frame record then says so, so that its rectangle is the
        // picture's true place.
        const DSP_VCA_RECT_U place = ch.videoRect;
        const bool asItIs = place.width == frame.width && place.height == frame.height && place.width <= cur.dstWidth &&
                            place.height <= cur.dstHeight;
        dst.videoRect = asItIs ? DSP_VCA_RECT_U{0, 0, place.width, place.height}
                               : DSP_VCA_RECT_U{0, 0, cur.dstWidth, cur.dstHeight};
        ch.videoRect = dst.videoRect;
        if (asItIs)
            copyOntoCanvas(decoded, dst);
        else if (ai_util_videoFrameScale(&src, &dst) != 0)
            AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "chan %d ai_util_videoFrameScale failed", chan);
        DecodedPicture scaled = decoded;
        for (int i = 0; i < 3; ++i) {
            scaled.phy[i] = dst.pDataPhy[i];
            scaled.vir[i] = dst.pDataVir[i];
        }
        scaled.width = cur.dstWidth;
        scaled.stride = cur.dstWidth;
        scaled.height = cur.dstHeight;
        scaled.platWord0 = ch.scaleMem.platformId0;
        scaled.platWord1 = static_cast<uint32_t>(ch.scaleMem.platformId);
        scaled.layout = dst.frameLayout;
        (void)outputRecord(ch, 0, nullptr, &scaled, in.pParam);
    }
    if (DspVideoDecodeReleaseFrame(ch.decoder, &frame) != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "chan %d DspVideoDecodeReleaseFrame error", chan);
    return 0;
}

} // namespace

PictureSize pictureSizeOf(const DEC_GROUP_HEAD& g)
{
    const DEC_GROUP_VIDEO_INFO& v = g.info.video;
    PictureSize size{v.width, v.height};
    if (v.crop_flag != 0 && v.crop_width < v.width && v.crop_height < v.height) {
        size.width -= v.crop_width;
        size.height -= v.crop_height;
    }
    return size;
}

// The decoder routine for a resolved channel.
uint32_t decodeVideoGroup(AI_DECODE_CHAN_CTRL& ch, DEC_GROUP_HEAD& g, const AI_DECODE_INPUT& in)
{
    const uint32_t chan = chanNumber(ch);
    // A withheld group was counted, as received and dropped, when the grouping decided it.
    const bool withheld = (g.decode_flags & DEC_GROUP_DECODE_WITHHELD) != 0;
    const auto drop = [&](const char* reason) {
        if (!withheld)
            dropFrames(ch, g, reason);
    };
    if (!withheld)
        countReceived(ch, g);
    if (g.info.video.interlace == 1) {
        drop("interlaced video is not decoded");
        return AI_DECODE_ERR_INTERLACE;
    }
    const bool key = g.pic_mode == DEC_PIC_MODE_KEY;
    if (ch.bWaitIFrame != 0 && !key) {
        drop("waiting for a key frame");
        return 0;
    }
    // A key frame whose picture size the stream did not tell (an MPEG-2 picture without its
    // sequence header, a descriptor without a size) can be neither judged against the
    // decoder resource nor decoded: it is passed over until a key frame tells the size, and
    // the notices then say what the decoder makes of the stream.
    // An H.264 stream of a sample format other than 8-bit 4:2:0, or coded losslessly with the
    // transform bypassed, has its sizes left unread: its drops name the format.
    const char* const formatRefused = sampleFormatRefusal(g);
    if (key && g.video_type != kVideoTypeJpeg && (g.info.video.width == 0 || g.info.video.height == 0)) {
        AI_LOG(VEZLOG_LEVEL_WARN, kLogSource, "chan %d key frame without a picture size passed over", chan);
        drop(formatRefused != nullptr ? formatRefused : "a key frame without a picture size");
        ch.bWaitIFrame = 1;
        return 0;
    }
    // A JPEG decoder holds one picture, which the next would overwrite: before the next group
    // reaches it (to decode, reconfigure or replace it), the frame task has taken the last.
    if (mayHoldFrames(ch) && ch.curParam.videoType == kVideoTypeJpeg)
        waitUntilFramesTaken(ch, "a JPEG picture");
    ch.lastGroupWidth = g.info.video.width;
    ch.lastGroupHeight = g.info.video.height;
    const uint32_t fps = groupFps(g);

    if (g.video_type != kVideoTypeJpeg && !checkResource(ch, g, fps)) {
        drop("no decoder resource");
        return AI_DECODE_ERR_NO_RESOURCE;
    }
    if (key) {
        const uint32_t ret = takeKeyFrame(ch, g, in, fps);
        if (ret != 0) {
            const bool typeRefused = ret == AI_DECODE_ERR_TYPE_NOT_SUPPORT && formatRefused != nullptr;
            drop(typeRefused ? formatRefused : "no decoder could be made for it");
            return ret;
        }
    }
    if (ch.decoder == nullptr) {
        drop("no decoder");
        return 0;
    }
    // The entry is in the table before the decoder can return the frame.
    if (ch.bSyncDecode == 0)
        recordGroupTime(ch, g);
    const HandOffResult handed = inputGroup(ch, g, in, key ? 1 : 0);
    if (handed.outcome != HandOff::Taken) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "chan %d DspDecodeVideoStream error", chan);
        resetDecoder(ch);
        ch.bWaitIFrame = 1;
        const char* const refused = formatRefused != nullptr ? formatRefused : "refused by the decoder";
        drop(handed.outcome == HandOff::Refused ? refused : handed.reason);
        if (ch.bSyncDecode != 0) {
            // A picture the decoder refused is answered with why, not with an older picture.
            const uint32_t code = refusedPictureCode(handed.result);
            (void)outputFrame(ch, code, nullptr, nullptr, in.pParam);
            return code;
        }
        return 0;
    }
    if (!withheld) {
        endDropRun(ch);
        noteHandedToDecoder(ch, g);
    }
    if (ch.bSyncDecode == 0)
        return 0;
    return deliverPicture(ch, g, in);
}

} // namespace decode

extern "C" uint32_t DspAiDecodeVideoGroup(uint32_t chan, DEC_GROUP_HEAD* pGroup, AI_DECODE_INPUT* pInput)
{
    AI_DECODE_CHAN_CTRL* ch = decode::channel(chan);
    if (ch == nullptr || pGroup == nullptr || pInput == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, decode::kLogSource, "param error chan:%d error", chan);
        return AI_DECODE_ERR_PARAM;
    }
    return decode::decodeVideoGroup(*ch, *pGroup, *pInput);
}
