/* Face capture plugin: what the host receives. A snapshot's pictures (the whole frame copy
 * and a crop about three times the face, JPEG-encoded into the channel's result work area,
 * the crop followed by its trailer) and the assembly of AI_FD_OUT_INFO for the host's
 * callback. Runs on the tracking task under the tracking-stage lock. */
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "ai_fd_snap.h"
#include "ai_fd_geom.h"
#include "ai_fd_records.h"
#include "dsp_vca_frame_layout.h"
#include "dsputil_image.h"
#include "dsputil_snapshot.h"
#include "dsputil_sys.h"

namespace {

constexpr int kTimeout = -15;
// Applies to the face crop only; the full-frame picture takes its quality from the frame record's
// picQuality.
constexpr uint32_t kCropQuality = 90;
constexpr uint32_t kJpegAreaOffset = 6740;

/* One snapshot as the encoding leaves it: the face in VCA-picture fractions until the report
 * converts it to fractions of the full-frame picture. */
typedef struct {
    DFR_FACE face;
    AI_FD_JPEG_INFO framePic;
    // Stays zero when the channel wants no crop or its encoding fails. Otherwise pData points into
    // the JPEG area, right behind the full-frame picture.
    AI_FD_JPEG_INFO cropPic;
    AI_INPUT_DATA_PACKET snapTime; /* only dateTime set */
    uint32_t reserved0;
    AI_FD_RECT cropRect;
    uint32_t reserved1;
    uint8_t reserved2[8];
} AI_FD_SNAP_ENTRY;
VEZ_DEVICE_ASSERT(sizeof(AI_FD_SNAP_ENTRY) == 260, "AI_FD_SNAP_ENTRY is 260 bytes");

/* The head of the result work area ("fdOutMem"), cleared before every report is assembled;
 * the JPEG area follows at kJpegAreaOffset and runs to the end of the buffer. */
typedef struct {
    uint32_t retValue;
    uint32_t bDetectInfo;
    AI_INPUT_DATA_PACKET frameInfo;
    uint32_t objNum;
    uint8_t reserved0[16];
    DFR_FACE target[AI_FD_MAX_TARGETS];
    // 0 or 1. ai_fd_encodeSnap raises it and refuses to run while it is not 0; clearing the head
    // sets it back.
    uint32_t snapCount;
    AI_FD_SNAP_ENTRY snap[1];
    uint8_t reserved1[112];
} AI_FD_RESULT_HEAD;
VEZ_DEVICE_ASSERT(sizeof(AI_FD_RESULT_HEAD) == 5716, "AI_FD_RESULT_HEAD is 5,716 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_FD_RESULT_HEAD, snapCount) == 5340, "snapshot count at 5,340");
static_assert(sizeof(AI_FD_RESULT_HEAD) <= kJpegAreaOffset, "the head lies before the JPEG area");

// Gives null unless the buffer exists and reaches past the JPEG offset. Callers that got a head
// can therefore subtract kJpegAreaOffset from outMem.size without wrapping.
AI_FD_RESULT_HEAD* resultHead(AI_FD_CTRL& ctrl)
{
    if (ctrl.outMem.pVir == nullptr || ctrl.outMem.size <= kJpegAreaOffset)
        return nullptr;
    return static_cast<AI_FD_RESULT_HEAD*>(ctrl.outMem.pVir);
}

// Makes no check of its own, so it is called only after resultHead has returned a head.
uint8_t* jpegArea(AI_FD_CTRL& ctrl)
{
    return static_cast<uint8_t*>(ctrl.outMem.pVir) + kJpegAreaOffset;
}

AI_FD_RECT rectOf(const DFR_FACE& face)
{
    return AI_FD_RECT{face.x, face.y, face.w, face.h};
}

void setRect(DFR_FACE& face, const AI_FD_RECT& r)
{
    face.x = r.x;
    face.y = r.y;
    face.w = r.w;
    face.h = r.h;
}

/* Where the frame lies in the VCA picture of its record. */
AiFdSize contentOf(const AI_FD_BUF_INFO& frame)
{
    // A width of 0 marks sizes that could not be worked out. It is logged and still returned, so
    // the caller carries on with it and the later conversion has to deal with it.
    const AiFdSize size =
        ai_fd_contentSize(frame.srcPacket.width, frame.srcPacket.height, frame.vcaWidth, frame.vcaHeight);
    if (size.w == 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "param error");
    return size;
}

void convertToFrame(DFR_FACE& face, const AI_FD_BUF_INFO& frame, const AiFdSize& content)
{
    AI_FD_RECT r = rectOf(face);
    ai_fd_rectConvert(&r, frame.vcaWidth, frame.vcaHeight, &r, content.w, content.h);
    setRect(face, r);
}

/* The planes of a contiguous semi-planar picture as the encoder takes them. */
struct Planes {
    void* p[6];
};
// Entries 0 to 2 are virtual addresses and 3 to 5 physical ones. Both chroma entries point at the
// same place, w * h bytes in, because U and V are interleaved in one plane: for 1920x1080 that is
// byte 2,073,600. A null base gives null entries rather than a bare offset.
Planes planesOf(void* vir, void* phy, uint32_t w, uint32_t h)
{
    auto at = [](void* base, uint32_t off) { return base == nullptr ? nullptr : static_cast<uint8_t*>(base) + off; };
    return Planes{{vir, at(vir, w * h), at(vir, w * h), phy, at(phy, w * h), at(phy, w * h)}};
}

/* Cuts rect (x, y, width, height in the frame copy's pixels) of the frame copy into the
 * face-crop buffer, as a contiguous semi-planar picture of the rect's size. */
int cutIntoCropBuffer(AI_FD_CTRL& ctrl, const AI_FD_BUF_INFO& frame, uint32_t rect[4])
{
    DSP_VCA_PROC_BUF src{};
    DSP_VCA_PROC_BUF dst{};
    const Planes from = planesOf(frame.pVir[0], frame.pPhy[0], frame.width, frame.height);
    for (int i = 0; i < 3; ++i) {
        src.pDataVir[i] = from.p[i];
        src.pDataPhy[i] = from.p[3 + i];
    }
    src.width = frame.width;
    src.height = frame.height;
    src.stride = frame.stride;
    src.pixelFormat = AI_FD_FORMAT_SP420;
    src.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_UV;
    src.ddrId = frame.ddrId;
    dst.pDataVir[0] = ctrl.subFaceBuf.pVir;
    dst.pDataPhy[0] = ctrl.subFaceBuf.pPhy;
    dst.width = rect[2];
    dst.height = rect[3];
    // A stride equal to the width leaves no gap between rows. planesOf depends on this when it
    // finds the chroma at width * height.
    dst.stride = rect[2];
    dst.pixelFormat = AI_FD_FORMAT_SP420;
    dst.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_UV;
    dst.ddrId = ai_util_getMemDdrId();
    return ai_util_getSubPic_U(&src, rect, &dst);
}

/* The full-frame picture: the frame copy, or only the part of it that holds the picture, cut
 * into the face-crop buffer (free until the crop is made) when the rest is padding. */
struct Picture {
    Planes planes;
    uint32_t width, height, ddrId;
};
// Returns the whole copy whenever cutting is needless, impossible or fails, so a snapshot still
// gets a picture. The planes returned after a cut lie in the face-crop buffer and must be encoded
// before encodeCrop fills it again.
Picture pictureOf(AI_FD_CTRL& ctrl, const AI_FD_BUF_INFO& frame)
{
    const Picture copy{planesOf(frame.pVir[0], frame.pPhy[0], frame.width, frame.height), frame.width, frame.height,
                       frame.ddrId};
    const uint32_t w = frame.picWidth, h = frame.picHeight;
    // A zero picture size, one equal to the copy, or one larger than it leaves nothing to cut. For
    // a 1920x1080 picture in a 1920x1088 copy, the buffer must hold 1920 * 1080 * 3 / 2 =
    // 3,110,400 bytes.
    if (w == 0 || h == 0 || (w == frame.width && h == frame.height) || w > frame.width || h > frame.height ||
        ctrl.subFaceBuf.pVir == nullptr || ctrl.subFaceBuf.size < w * h * 3 / 2)
        return copy;
    uint32_t rect[4] = {0, 0, w, h};
    if (cutIntoCropBuffer(ctrl, frame, rect) != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "picture %ux%u not cut from the frame copy", w, h);
        return copy;
    }
    return Picture{planesOf(ctrl.subFaceBuf.pVir, ctrl.subFaceBuf.pPhy, w, h), w, h, ai_util_getMemDdrId()};
}

uint32_t scaleSide(uint32_t v, uint32_t to, uint32_t from)
{
    // The product is taken in 64 bits so it cannot overflow, and the division rounds down: 101
    // from a width of 3840 to one of 1920 gives 50. from must not be 0.
    return static_cast<uint32_t>(static_cast<uint64_t>(v) * to / from);
}

/* The face crop: cut from the frame copy, encoded after the full-frame picture, the trailer
 * after it. 0, 0x6000000 or the encoder's code. */
int encodeCrop(uint32_t chan, AI_FD_CTRL& ctrl, const AI_FD_TARGET_NODE& target, AI_FD_SNAP_ENTRY& entry)
{
    const AI_FD_BUF_INFO& frame = *target.pBufInfo;
    const AiFdSize content = contentOf(frame);
    AI_FD_RECT face = rectOf(target.face);
    if (ai_fd_debugOn(11))
        AI_LOG(VEZLOG_LEVEL_INFO, kAiFdSource, "before ai_fd_rectConvert x y %f %fw h %f %f",
               static_cast<double>(face.x), static_cast<double>(face.y), static_cast<double>(face.w),
               static_cast<double>(face.h));
    // Works on the local copy, so the target keeps its face in VCA-picture fractions.
    ai_fd_rectConvert(&face, frame.vcaWidth, frame.vcaHeight, &face, content.w, content.h);
    if (ai_fd_debugOn(11))
        AI_LOG(VEZLOG_LEVEL_INFO, kAiFdSource, "after ai_fd_rectConvert x y %f %fw h %f %f",
               static_cast<double>(face.x), static_cast<double>(face.y), static_cast<double>(face.w),
               static_cast<double>(face.h));
    const uint32_t Ws = frame.srcPacket.width, Hs = frame.srcPacket.height;
    if (Ws == 0 || Hs == 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "param Error:(%p,0x%x, 0x%x)", static_cast<const void*>(&frame), Ws,
               Hs);
    AiFdCrop crop;
    if (ai_fd_cropRect(face, Ws, Hs, crop) != 0 || frame.width == 0 || frame.height == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "ai_fd_getSubRect error");
        return AI_FD_ERR(0);
    }
    AI_LOG(VEZLOG_LEVEL_INFO, kAiFdSource, "DspVcaFdGetSubPic: w = %d, h = %d, x = %d, y = %d",
           static_cast<int>(crop.w), static_cast<int>(crop.h), static_cast<int>(crop.x), static_cast<int>(crop.y));

    /* The crop's pixels in the frame copy (the copy may be smaller than the frame), at most
     * the copy's size so that it fits the crop buffer. */
    uint32_t rect[4] = {scaleSide(crop.x, frame.width, Ws), scaleSide(crop.y, frame.height, Hs),
                        scaleSide(crop.w, frame.width, Ws), scaleSide(crop.h, frame.height, Hs)};
    // With a 3840-wide frame and a 1920-wide copy, a crop width of 500 scales to 250 and is
    // rounded up to 256. The limit comes last, so a copy whose width is no multiple of 16 can
    // still give such a width.
    rect[2] = std::min((rect[2] + 15u) & ~15u, frame.width);
    rect[3] = std::min((rect[3] + 15u) & ~15u, frame.height);
    if (const int rc = cutIntoCropBuffer(ctrl, frame, rect); rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "ai_fd_getSubRect error");
        return AI_FD_ERR(0);
    }
    /* Room for the crop JPEG and its trailer after the full-frame picture. */
    const uint32_t area = ctrl.outMem.size - kJpegAreaOffset;
    const uint32_t used = entry.framePic.length;
    // Keeps the size passed to the encoder below from wrapping. The full-frame picture stays in
    // the entry when this fails.
    if (area < used + AI_FD_TRAILER_SIZE)
        return -1;
    uint8_t* out = jpegArea(ctrl) + used;
    uint32_t length = 0;
    const Planes planes = planesOf(ctrl.subFaceBuf.pVir, ctrl.subFaceBuf.pPhy, rect[2], rect[3]);
    // The encoder is told of less room than there is, so that the trailer fits behind even the
    // longest JPEG it may write.
    const int rc =
        ai_util_encodeJpgOfLevels(ctrl.jpgHandle, planes.p, rect[2], rect[3], out, area - used - AI_FD_TRAILER_SIZE,
                                  &length, kCropQuality, ai_util_getMemDdrId(), frame.bVideoRange);
    if (rc != 0) {
        if (rc == kTimeout)
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "ai_util_encodeJpg TIMEOUT !");
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "chan %d SubPic ai_util_encodeJpg error!", static_cast<int>(chan));
        return rc;
    }
    const uint32_t trailer[3] = {AI_FD_TRAILER_WORD0, AI_FD_TRAILER_WORD1, AI_FD_TRAILER_WORD2};
    // The trailer begins at the byte after the JPEG, which can be at any alignment, so it is
    // copied bytewise: three marker words, then the same face rectangle that goes into cropRect.
    std::memcpy(out + length, trailer, sizeof trailer);
    std::memcpy(out + length + sizeof trailer, &crop.face, sizeof crop.face);
    entry.cropRect = crop.face;
    // The reported length covers JPEG and trailer together; the debug file below is written with
    // the JPEG's length alone.
    entry.cropPic =
        AI_FD_JPEG_INFO{rect[2], rect[3], length + AI_FD_TRAILER_SIZE, out, 0, AI_FD_JPEG_TYPE_CROP, {0, 0}};
    if (ai_fd_debugOn(5))
        ai_util_writeFile(out, nullptr, length, 1);
    return 0;
}

} // namespace

// Zeroes only the head, not the JPEG area. This sets snapCount to 0, without which the next
// ai_fd_encodeSnap is refused.
void ai_fd_clearResultHead(uint32_t chan)
{
    if (!ai_fd_chanValid(chan))
        return;
    if (AI_FD_RESULT_HEAD* head = resultHead(g_aiFd.pCtrl[chan]))
        std::memset(head, 0, sizeof *head);
}

// Fills the head's single snapshot entry: the full-frame JPEG at the start of the JPEG area, then
// the crop if the channel asks for one. Nothing is sent from here; ai_fd_resultCallBack later
// reads the entry from the head. Returns 0, a parameter error, or the code of the step that
// failed.
int ai_fd_encodeSnap(uint32_t chan, AI_FD_TARGET_NODE* target)
{
    if (!ai_fd_chanValid(chan) || target == nullptr || target->pBufInfo == nullptr)
        return AI_FD_ERR(0);
    AI_FD_CTRL& ctrl = g_aiFd.pCtrl[chan];
    AI_FD_RESULT_HEAD* head = resultHead(ctrl);
    /* The head holds one snapshot: the best-shot step clears it before each. */
    if (head == nullptr || head->snapCount != 0)
        return AI_FD_ERR(0);
    const AI_FD_BUF_INFO& frame = *target->pBufInfo;
    // Counted before the encoding, so that a snapshot whose encoding fails still has an entry to
    // report, with its face, size and time.
    AI_FD_SNAP_ENTRY& entry = head->snap[head->snapCount++];
    entry.face = target->face;
    entry.framePic.width = frame.width;
    entry.framePic.height = frame.height;
    entry.framePic.type = AI_FD_JPEG_TYPE_FRAME;
    entry.snapTime.dateTime = frame.dateTime;
    if (ai_fd_debugOn(6)) {
        AI_LOG(VEZLOG_LEVEL_INFO, kAiFdSource, "fdYuv w h %d %d", static_cast<int>(frame.width),
               static_cast<int>(frame.height));
        ai_fd_writeFile(frame.pVir[0], nullptr, frame.width * frame.height * 3 / 2, 0, frame.width, frame.height);
    }
    if (frame.width == 0 || frame.height == 0 || frame.pVir[0] == nullptr)
        return AI_FD_ERR(0);
    const Picture picture = pictureOf(ctrl, frame);
    // Replaces the copy's size set above. ai_fd_resultCallBack uses these two values to express
    // the face in fractions of the picture actually sent.
    entry.framePic.width = picture.width;
    entry.framePic.height = picture.height;
    uint8_t* out = jpegArea(ctrl);
    uint32_t length = 0;
    const int rc = ai_util_encodeJpgOfLevels(ctrl.jpgHandle, picture.planes.p, picture.width, picture.height, out,
                                             ctrl.outMem.size - kJpegAreaOffset, &length, frame.picQuality,
                                             picture.ddrId, frame.bVideoRange);
    if (rc != 0) {
        /* The best-shot step reports the snapshot with this code, once. */
        if (rc == kTimeout)
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "ai_util_encodeJpg TIMEOUT !");
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "chan %d fd imageData ai_util_encodeJpg error!",
               static_cast<int>(chan));
        return rc;
    }
    // Set only on success. After a failed encoding the length is still 0 from the cleared head,
    // which marks the picture as absent.
    entry.framePic.length = length;
    entry.framePic.pData = out;
    if (ai_fd_debugOn(6))
        ai_util_writeFile(out, nullptr, length, 1);
    if (ctrl.procParam.bNeedSubFace == 0)
        return 0;
    return encodeCrop(chan, ctrl, *target, entry);
}

// Serves two kinds of report. With bDetectInfo set, the head is rebuilt from the tracker's faces
// in work. Otherwise work is not read, and the head is taken as ai_fd_encodeSnap left it. Both
// then go through the same copy into AI_FD_OUT_INFO.
void ai_fd_resultCallBack(uint32_t chan, uint32_t retValue, uint32_t bDetectInfo, const AI_FD_FRAME_WORK* work,
                          AI_FD_BUF_INFO* frame)
{
    if (!ai_fd_chanValid(chan) || frame == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "chan %d %p param error", static_cast<int>(chan),
               static_cast<void*>(frame));
        return;
    }
    AI_FD_CTRL& ctrl = g_aiFd.pCtrl[chan];
    AI_FD_RESULT_HEAD* head = resultHead(ctrl);
    if (head == nullptr)
        return;
    const AiFdSize content = contentOf(*frame);
    if (bDetectInfo != 0) {
        if (work == nullptr)
            return;
        // Also drops any snapshot still in the head, so a detection report goes out with a
        // snapshot count of 0.
        std::memset(head, 0, sizeof *head);
        const uint32_t entries = std::min(work->track.count, AI_FD_MAX_TRACK_NUM);
        uint32_t n = 0;
        for (uint32_t m = 0; m < entries; ++m) {
            // Entries in state 0 are left out and the rest close up: states 1, 0, 2 fill targets 0
            // and 1, and objNum becomes 2.
            if (work->track.face[m].state == 0)
                continue;
            // Reached only when one more live face turns up after the list is full, so exactly
            // AI_FD_MAX_TARGETS faces raise no error.
            if (n == AI_FD_MAX_TARGETS) {
                AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource,
                       "pAiFdOutInfo->tartgetList.obj_num param error total %d i %d j %d",
                       static_cast<int>(work->track.count), static_cast<int>(m), static_cast<int>(n));
                break;
            }
            // Copied before the conversion, so the tracker's own faces stay in VCA-picture
            // fractions.
            head->target[n] = work->track.face[m];
            convertToFrame(head->target[n], *frame, content);
            ++n;
        }
        head->objNum = n;
        if (ai_fd_debugOn(4))
            AI_LOG(VEZLOG_LEVEL_INFO, kAiFdSource, "ai_fd_resultCallBack timeMs consume %d",
                   static_cast<int>(DspVcaGetMs() - frame->arriveMs));
    }
    head->retValue = retValue;
    head->bDetectInfo = bDetectInfo;
    head->frameInfo = frame->srcPacket;
    // The head is complete by now, but without a registered callback nothing is delivered.
    if (ctrl.pFuncCallBack == nullptr)
        return;
    if (head->snapCount != 0) {
        /* The face as fractions of the full-frame picture the record carries: the frame, or the
         * part of it that holds the picture when the rest is the decoder's padding. */
        AI_FD_SNAP_ENTRY& snap = head->snap[0];
        // Changes the entry in place, so a snapshot may be reported only once. A second report
        // without clearing and encoding again would convert a face that is already converted.
        convertToFrame(snap.face, *frame, content);
        setRect(snap.face, ai_fd_rectInPicture(rectOf(snap.face), AiFdSize{frame->width, frame->height},
                                               AiFdSize{snap.framePic.width, snap.framePic.height}));
    }

    // Lives on the stack and is passed by address, so pResult is valid only during the callback.
    // Its picture pointers lead into the channel's work area, which the next snapshot overwrites;
    // a host that wants to keep them must copy the bytes.
    AI_FD_OUT_INFO out;
    std::memset(&out, 0, sizeof out);
    out.retValue = head->retValue;
    out.bDetectInfo = head->bDetectInfo;
    out.frameInfo = head->frameInfo;
    out.objNum = std::min(head->objNum, AI_FD_MAX_TARGETS);
    auto toTarget = [](const DFR_FACE& f, AI_FD_TARGET& t) {
        t.state = f.state;
        t.id = f.id;
        t.x = f.x;
        t.y = f.y;
        t.w = f.w;
        t.h = f.h;
        // Turns the fraction into whole thousandths, cut off rather than rounded: 0.5 becomes 500.
        // The comparison sends negative values and NaN to 0, as converting those to an unsigned
        // integer is undefined.
        const float c = f.confidence * 1000.0f;
        t.confidence = c > 0.0f ? static_cast<uint32_t>(c) : 0u;
    };
    for (uint32_t i = 0; i < out.objNum; ++i)
        toTarget(head->target[i], out.target[i]);
    if (head->snapCount != 0) {
        const AI_FD_SNAP_ENTRY& s = head->snap[0];
        out.snapCount = head->snapCount;
        toTarget(s.face, out.snapFace);
        out.framePic = s.framePic;
        out.cropPic = s.cropPic;
        out.snapTime = s.snapTime;
        out.cropRect = s.cropRect;
    }
    AI_RESULT_BACK_INFO info;
    std::memset(&info, 0, sizeof info);
    info.aiVcaType = AI_VCA_VIDEO_FD;
    info.callBackType = 1;
    info.retValue = retValue;
    info.pResult = &out;
    info.resultLen = sizeof out;
    // Points into the frame record rather than at a copy, so the record must stay alive until the
    // callback returns.
    info.pParamData = &frame->param;
    info.pUserData = ctrl.userMem.pVir;
    info.userDataLen = ctrl.userMem.pVir == nullptr ? 0 : ctrl.userMem.size;
    ctrl.pFuncCallBack(&info);
}

namespace {
// One counter for all channels, which numbers the dump files.
std::atomic<uint32_t> g_dumpCount{0};
}

extern "C" void ai_fd_rectConvert(const AI_FD_RECT* src, uint32_t W, uint32_t H, AI_FD_RECT* dst, uint32_t cw,
                                  uint32_t ch)
{
    // Callers pass the same rectangle as src and dst, so the conversion may overwrite the input.
    // This copy lets the messages below show the values that came in; a null src gives zeros.
    const AI_FD_RECT before = src == nullptr ? AI_FD_RECT{} : *src;
    const uint32_t status = ai_fd_convertRect(src, W, H, dst, cw, ch);
    if ((status & AI_FD_RECT_REFUSED) != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "%p %p param %d %d %d %d error", static_cast<const void*>(src),
               static_cast<void*>(dst), static_cast<int>(W), static_cast<int>(H), static_cast<int>(cw),
               static_cast<int>(ch));
    if ((status & AI_FD_RECT_X_HELD) != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "pSrcRect->x  %f error", static_cast<double>(before.x));
    if ((status & AI_FD_RECT_Y_HELD) != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "pSrcRect->y  %f error", static_cast<double>(before.y));
}

// Writes one dump file under the current number. A failed open leaves the number as it is, so the
// next dump uses it again. Any isJpeg value other than 1 is treated as raw YUV.
extern "C" int ai_fd_writeFile(const void* data, const void* chroma, uint32_t length, uint32_t isJpeg, uint32_t width,
                               uint32_t height)
{
    const uint32_t n = g_dumpCount.load();
    char name[96];
    if (isJpeg == 1)
        std::snprintf(name, sizeof name, "/tmp/jpg%u.jpg", n);
    else
        std::snprintf(name, sizeof name, "/tmp/jpg%u_w%u_h%u.yuv", n, width, height);
    std::FILE* file = std::fopen(name, "wb");
    if (file == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "open file failed");
        return -1;
    }
    if (data != nullptr)
        std::fwrite(data, 1, length, file);
    if (isJpeg != 1) {
        // With a separate chroma plane, length is the luma size and half as many bytes follow.
        // ai_fd_encodeSnap passes null and a length of width * height * 3 / 2 instead, so its file
        // already holds the chroma although the message below is logged.
        if (chroma != nullptr)
            std::fwrite(chroma, 1, length / 2, file);
        else
            AI_LOG(VEZLOG_LEVEL_INFO, kAiFdSource, "have no uv data");
    }
    g_dumpCount.fetch_add(1);
    std::fclose(file);
    return 0;
}
