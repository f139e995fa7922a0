// Size of the decoded frames: the analysis asks for frames of a size it chose, with or
// without black borders, with or without the picture's aspect ratio.
#include <algorithm>

#include "decode_video.h"
#include "vezlog.h"

namespace decode {
namespace {

// Adding 31 and clearing the low five bits rounds up to a multiple of 32: 350 becomes 352, and 352
// stays. The other up helpers do the same for 16 and 8; the down helpers only clear the bits, so a
// value below the step becomes 0.
constexpr uint32_t up32(uint32_t x)
{
    return (x + 31u) & ~31u;
}
constexpr uint32_t up16(uint32_t x)
{
    return (x + 15u) & ~15u;
}
constexpr uint32_t up8(uint32_t x)
{
    return (x + 7u) & ~7u;
}
constexpr uint32_t down32(uint32_t x)
{
    return x & ~31u;
}
constexpr uint32_t down8(uint32_t x)
{
    return x & ~7u;
}

// Each floor is one step of the rounding used for that side, since rounding down can leave
// nothing: a 20 x 20 picture becomes 0 x 16 and is then raised to 32 x 16.
constexpr uint32_t kMinDstWidth = 32;
constexpr uint32_t kMinDstHeight = 8;

struct Limits {
    bool minSet, maxSet, supportSet;
};

// A limit counts only when both its sides are nonzero, so a minimum of 640 x 0 is no minimum.
Limits limitsOf(const AI_DECODE_PARAM& p)
{
    return {p.minWidth != 0 && p.minHeight != 0, p.maxWidth != 0 && p.maxHeight != 0,
            p.maxSupportWidth != 0 && p.maxSupportHeight != 0};
}

void atLeastSmallest(DstSize& d)
{
    d.width = std::max(d.width, kMinDstWidth);
    d.height = std::max(d.height, kMinDstHeight);
}

// No black borders, picture stretched: the maximum, or the picture fitted into maxSupport.
DstSize stretched(uint32_t W, uint32_t H, const AI_DECODE_PARAM& p, const Limits& l)
{
    DstSize d{};
    // A maximum is used as it stands, whatever the picture's size, and maxSupport is then not
    // looked at.
    if (l.maxSet) {
        d.width = p.maxWidth;
        d.height = p.maxHeight;
    } else if (l.supportSet && (H >= up8(p.maxSupportHeight) || W >= p.maxSupportWidth)) {
        // Cross-multiplying compares the two aspect ratios without a division. For 1000 x 1920 in
        // 1920 x 1088, 1088000 <= 3686400, so the height becomes 1088 and the width 1088 * 1000 /
        // 1920 = 566, rounded up to 576.
        if (up8(p.maxSupportHeight) * W <= p.maxSupportWidth * H) {
            d.height = p.maxSupportHeight;
            d.width = up32(p.maxSupportHeight * W / H);
        } else {
            d.width = p.maxSupportWidth;
            d.height = up8(p.maxSupportWidth * H / W);
        }
    } else {
        d.width = down32(W);
        d.height = down8(H);
    }
    atLeastSmallest(d);
    return d;
}

// No black borders, aspect ratio kept: scaled up to the minimum or down to the maximum.
DstSize scaledKeepingRatio(uint32_t W, uint32_t H, const AI_DECODE_PARAM& p, const Limits& l)
{
    DstSize d{};
    if (l.minSet && (H < p.minHeight || W < p.minWidth)) {
        // The side is picked so that the result covers the minimum, before rounding, instead of
        // fitting inside it. The branch for the maximum makes the same comparison but picks the
        // other side, because there the result has to fit inside.
        if (down8(p.minHeight) * W <= p.minWidth * H) {
            d.width = p.minWidth;
            d.height = down8(p.minWidth * H / W);
        } else {
            d.height = p.minHeight;
            d.width = down32(p.minHeight * W / H);
        }
        // Each side is capped on its own, so the ratio can change here. With minimum 1280 x 720
        // and maximum 960 x 540, a 320 x 180 picture grows to 1280 x 720, is cut to 960 x 540, and
        // ends as 960 x 536.
        if (l.maxSet) {
            d.height = std::min(d.height, p.maxHeight);
            d.width = std::min(d.width, p.maxWidth);
        }
        d.width = down32(d.width);
        d.height = down8(d.height);
    } else if (l.maxSet && (H > p.maxHeight || W > p.maxWidth)) {
        if (down8(p.maxHeight) * W <= p.maxWidth * H) {
            d.height = down8(p.maxHeight);
            d.width = down32(p.maxHeight * W / H);
        } else {
            d.width = down32(p.maxWidth);
            d.height = down8(p.maxWidth * H / W);
        }
    } else {
        d.width = down32(W);
        d.height = down8(H);
    }
    atLeastSmallest(d);
    return d;
}

// Black borders, aspect ratio kept: a fixed canvas with the picture scaled into it.
DstSize onCanvas(uint32_t W, uint32_t H, const AI_DECODE_PARAM& p, const Limits& l)
{
    DstSize d{};
    uint32_t L = 0;
    uint32_t M = 0;
    // The minimum canvas is chosen by area, not by side: a 1000 x 100 picture gets a 640 x 480
    // canvas although it is wider, and is scaled down to 640 x 64 below.
    if (l.minSet && W * H <= p.minWidth * up16(p.minHeight)) {
        L = p.minWidth;
        M = p.minHeight;
    } else if (l.maxSet) {
        L = p.maxWidth;
        M = p.maxHeight;
    } else {
        // Without a canvas only the frame is aligned; the rectangle keeps the true size, so 350 x
        // 283 lies in a 352 x 288 frame.
        d.width = up32(W);
        d.height = up8(H);
        d.rect.width = W;
        d.rect.height = H;
        return d;
    }
    d.width = L;
    d.height = M;
    // A picture that fits is never enlarged. The height is compared with the aligned canvas
    // height, so 1088 rows pass on a 1080 canvas and the rectangle is cut to 1080.
    if (W <= L && H <= up16(M)) {
        d.rect.width = W;
        d.rect.height = std::min(H, M);
    } else if (up16(M) * W > L * H) {
        d.rect.width = L;
        d.rect.height = up16(L * H / W);
    } else {
        d.rect.width = up32(M * W / H);
        d.rect.height = M;
    }
    return d;
}

} // namespace

uint32_t computeDstSize(uint32_t W, uint32_t H, const AI_DECODE_PARAM& p, DstSize& out)
{
    // On either error below, out is left untouched. The zero check has to precede the helpers,
    // which divide by W and H.
    const Limits l = limitsOf(p);
    if (W == 0 || H == 0)
        return AI_DECODE_ERR_PARAM;
    if (l.supportSet && W * H > p.maxSupportWidth * p.maxSupportHeight)
        return AI_DECODE_ERR_OVER_MAX_SUPPORT;
    const bool noBlackSide = p.bNoNeedBlackSide != 0;
    const bool noEqualRatio = p.bNoNeedEqualRation != 0;
    if (noBlackSide && noEqualRatio)
        out = stretched(W, H, p, l);
    else if (noBlackSide)
        out = scaledKeepingRatio(W, H, p, l);
    else if (noEqualRatio)
        out = {up32(W), up8(H), {}};
    else
        out = onCanvas(W, H, p, l);
    // Only onCanvas fills in a rectangle of its own; in the other three modes the picture covers
    // the whole frame.
    if (noBlackSide || noEqualRatio)
        out.rect = {0, 0, out.width, out.height};
    return 0;
}

uint32_t dstResFor(AI_DECODE_CHAN_CTRL& ch, vDecodeParam* pVdecParam)
{
    return dstResForPicture(ch, pVdecParam, pVdecParam->width, pVdecParam->height);
}

// The picture size comes separately from pVdecParam, whose own width and height are only logged.
// On success the result goes both to pVdecParam and to ch.videoRect; on failure neither is
// changed.
uint32_t dstResForPicture(AI_DECODE_CHAN_CTRL& ch, vDecodeParam* pVdecParam, uint32_t pictureWidth,
                          uint32_t pictureHeight)
{
    const uint32_t chan = chanNumber(ch);
    const AI_DECODE_PARAM& p = ch.decodeParam;
    DstSize dst{};
    const uint32_t ret = computeDstSize(pictureWidth, pictureHeight, p, dst);
    if (ret == AI_DECODE_ERR_PARAM) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "decodeChan:%d,srcWidth:%d srcHeight:%d", chan, pVdecParam->width,
               pVdecParam->height);
        return ret;
    }
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource,
               "param error chan:%d error maxSupportWidth:%d, maxSupportHeight:%d, pVdecParam.width:%d, height:%d",
               chan, p.maxSupportWidth, p.maxSupportHeight, pVdecParam->width, pVdecParam->height);
        return ret;
    }
    pVdecParam->dstWidth = dst.width;
    pVdecParam->dstHeight = dst.height;
    pVdecParam->outRectX = 0;
    pVdecParam->outRectY = 0;
    pVdecParam->outRectWidth = dst.rect.width;
    pVdecParam->outRectHeight = dst.rect.height;
    ch.videoRect = {0, 0, dst.rect.width, dst.rect.height};
    AI_LOG(VEZLOG_LEVEL_INFO, kLogSource, "decodeChan:%d,xPos:%d yPos:%d,w:%d,h:%d", chan, 0, 0, dst.rect.width,
           dst.rect.height);
    AI_LOG(VEZLOG_LEVEL_INFO, kLogSource, "decodeChan:%d,w:%d,h:%d,dstWidth:%d dstHeight:%d", chan, pVdecParam->width,
           pVdecParam->height, dst.width, dst.height);
    return 0;
}

} // namespace decode

// Null is refused here because dstResFor dereferences pVdecParam unchecked. Despite its name, a
// successful call also updates the channel's videoRect.
extern "C" uint32_t DspAiVdecGetDstRes(uint32_t chan, vDecodeParam* pVdecParam)
{
    AI_DECODE_CHAN_CTRL* ch = decode::channel(chan);
    if (ch == nullptr || pVdecParam == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, decode::kLogSource, "param error chan:%d error", chan);
        return AI_DECODE_ERR_PARAM;
    }
    return decode::dstResFor(*ch, pVdecParam);
}
