// Image services: whole-picture and frame scaling, sub-pictures, DMA copies, YUV to ARGB
// conversion and chroma byte swapping.
#include "address_word.h"
#include "dsputil_image.h"

#include <algorithm>
#include <cstring>

#include "ai_convert.h"
#include "ai_float_convert.h"
#include "dsp_vca_frame_layout.h"
#include "dsputil_mem.h"
#include "hd_common_dma.h"
#include "hd_gfx.h"
#include "plt_pxlfmt.h"
#include "vezlog.h"

namespace {

constexpr const char* kSource = "ai_util";

constexpr uint32_t kSubPicAlign = 16;
constexpr uint32_t kSubPicMinSide = 64;
constexpr uint32_t kGfxYuvFormat = 0x51100422;
constexpr uint32_t kGfxArgbFormat = 0x21208888;

bool on_second_cpu()
{
    return ai_util_getCpuId() == 1;
}

// Platform picture format code of a caller's format, by the role the picture plays.
enum class Role { ScaleSource, SubPicSource, SubPicTarget, Target };

uint32_t px_of(uint32_t format, Role role)
{
    const bool source = role == Role::ScaleSource || role == Role::SubPicSource;
    switch (format) {
    case AI_VCA_RGB_PLANAR_888:
        return 6;
    case AI_VCA_BGR_PLANAR_888:
        return role == Role::ScaleSource ? 7 : 1;
    case AI_VCA_RGB_SEMIPLANAR_555:
        return role == Role::ScaleSource ? 4 : 1;
    case AI_VCA_YUV_PLANAR_422:
        return (role == Role::ScaleSource || role == Role::SubPicTarget) ? 4 : 1;
    case AI_VCA_RGB_SEMIPLANAR_888:
        return source ? 5 : 1;
    case AI_VCA_YUV_SEMIPLANAR_UV_422:
    case AI_VCA_YUV_SEMIPLANAR_VU_422:
        return source ? 5 : 1;
    default:
        return 1;
    }
}

// Codes a caller names a picture by whose chroma comes V first.
bool v_first_code(uint32_t format)
{
    return format == AI_VCA_YUV_SEMIPLANAR_VU_420 || format == AI_VCA_YUV_SEMIPLANAR_VU_422;
}

// Platform picture format code of a destination record: by the layout the record names when
// it names one the unit writes, else by its code as above.
uint32_t target_px(const DSP_VCA_PROC_BUF& frame, Role role)
{
    switch (frame.frameLayout) {
    case DSP_VCA_LAYOUT_YUV420_SP_UV:
    case DSP_VCA_LAYOUT_YUV420_SP_VU:
        return PLT_PXLFMT_YUV420;
    case DSP_VCA_LAYOUT_YUV422_SP_UV:
    case DSP_VCA_LAYOUT_YUV422_SP_VU:
        return PLT_PXLFMT_YUV422;
    case DSP_VCA_LAYOUT_YUV422_PLANAR:
        return PLT_PXLFMT_YUV422_PLANAR;
    default:
        return px_of(frame.pixelFormat, role);
    }
}

// The layout of the YUV picture a platform code reads (the order U first); NONE for the
// other pictures.
uint32_t layout_of_px(uint32_t px)
{
    switch (px) {
    case PLT_PXLFMT_YUV420:
    case PLT_PXLFMT_YUV420_ENC:
        return DSP_VCA_LAYOUT_YUV420_SP_UV;
    case PLT_PXLFMT_YUV422:
        return DSP_VCA_LAYOUT_YUV422_SP_UV;
    case PLT_PXLFMT_YUV422_PLANAR:
        return DSP_VCA_LAYOUT_YUV422_PLANAR;
    default:
        return DSP_VCA_LAYOUT_NONE;
    }
}

// Line offsets of a contiguous picture of the code whose luma rows are stride bytes long.
ai_util::PlaneAddresses packed_planes(uint32_t px, uint32_t stride)
{
    ai_util::PlaneAddresses planes{};
    switch (layout_of_px(px)) {
    case DSP_VCA_LAYOUT_YUV422_PLANAR:
        planes.lineOffset = {stride, stride / 2, stride / 2};
        break;
    case DSP_VCA_LAYOUT_NONE:
        if (px == PLT_PXLFMT_BGR888_PLANAR)
            planes.lineOffset = {stride, stride, stride};
        break;
    default:
        planes.lineOffset = {stride, stride, 0};
        break;
    }
    return planes;
}

// Platform memory of one call, given back when the call ends.
class CallBuffer {
public:
    CallBuffer() = default;
    CallBuffer(const CallBuffer&) = delete;
    CallBuffer& operator=(const CallBuffer&) = delete;
    ~CallBuffer()
    {
        if (vir_ != nullptr)
            DspVcaFreeMem(phy_, vir_);
    }
    bool allocate(uint32_t size, const char* name)
    {
        if (DspVcaAllocMem(&phy_, &vir_, size, kSubPicAlign, 1, name) == 0)
            return true;
        phy_ = vir_ = nullptr;
        return false;
    }
    uint8_t* vir() const { return static_cast<uint8_t*>(vir_); }
    void* phy() const { return phy_; }

private:
    void* phy_ = nullptr;
    void* vir_ = nullptr;
};

// A source frame as the conversion unit reads it: its platform code, its first plane, where
// its other planes lie and the layout it is read in (which the destination is then written
// in). The unit reads semi-planar and planar 4:2:2 pictures where they lie, rows of any
// length; planar 4:2:0 has no format of the unit, so its two chroma planes are first
// interleaved into a plane of this call's own.
struct SourcePicture {
    uint32_t px = 0;
    uint32_t first = 0;
    uint32_t layout = DSP_VCA_LAYOUT_NONE;
    ai_util::PlaneAddresses planes;
    CallBuffer chroma;
};

// Interleaves the U and V planes of a planar 4:2:0 frame into the source's own chroma plane.
bool interleave_planar_chroma(const DSP_VCA_PROC_BUF& frame, SourcePicture& out)
{
    DSP_VCA_FRAME_VIEW view{};
    if (dsp_vca_frameView(&frame, 0, &view) != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "planar 4:2:0 frame without a virtual address (vir %p)", frame.pDataVir[0]);
        return false;
    }
    const uint32_t columns = (frame.width + 1) / 2;
    const uint32_t rows = (frame.height + 1) / 2;
    const uint64_t bytes = uint64_t{columns} * 2 * rows;
    if (bytes > UINT32_MAX || !out.chroma.allocate(static_cast<uint32_t>(bytes), "planarChroma")) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "no memory for the chroma of a planar 4:2:0 frame %ux%u", frame.width,
               frame.height);
        return false;
    }
    for (uint32_t row = 0; row < rows; ++row) {
        const auto* u = reinterpret_cast<const uint8_t*>(view.u) + size_t{row} * view.chromaStride;
        const auto* v = reinterpret_cast<const uint8_t*>(view.v) + size_t{row} * view.chromaStride;
        uint8_t* uv = out.chroma.vir() + size_t{row} * columns * 2;
        for (uint32_t x = 0; x < columns; ++x) {
            uv[2 * x] = u[x];
            uv[2 * x + 1] = v[x];
        }
    }
    DspVcaFlushCache(out.chroma.phy(), out.chroma.vir(), static_cast<uint32_t>(bytes));
    out.planes.phy[1] = reinterpret_cast<uintptr_t>(out.chroma.phy());
    out.planes.lineOffset[1] = columns * 2;
    return true;
}

// How the unit reads a source frame: by the layout its record names (every frame the
// framework hands on) from the record's planes and stride; else by its code as the caller's
// format table says, a contiguous picture of rows of the record's stride. 0, or -1 (logged)
// for a frame the unit cannot read.
int32_t read_source(const DSP_VCA_PROC_BUF& frame, Role role, SourcePicture& out)
{
    DSP_VCA_PROC_BUF record = frame;
    record.stride = frame.stride != 0 ? frame.stride : frame.width;
    if (record.stride < frame.width) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "frame stride %u shorter than its width %u", frame.stride, frame.width);
        return -1;
    }
    if (frame.frameLayout != DSP_VCA_LAYOUT_NONE) {
        out.layout = frame.frameLayout;
        switch (out.layout) {
        case DSP_VCA_LAYOUT_YUV420_PLANAR:
        case DSP_VCA_LAYOUT_YUV420_SP_UV:
        case DSP_VCA_LAYOUT_YUV420_SP_VU:
            out.px = PLT_PXLFMT_YUV420;
            break;
        case DSP_VCA_LAYOUT_YUV422_SP_UV:
        case DSP_VCA_LAYOUT_YUV422_SP_VU:
            out.px = PLT_PXLFMT_YUV422;
            break;
        case DSP_VCA_LAYOUT_YUV422_PLANAR:
            out.px = PLT_PXLFMT_YUV422_PLANAR;
            break;
        default:
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "frame layout %u (pixel format %u) not readable", frame.frameLayout,
                   frame.pixelFormat);
            return -1;
        }
    } else {
        // A picture of the caller's own, named by its code: contiguous, the chroma right after
        // the luma whatever its records' other addresses say.
        out.px = px_of(frame.pixelFormat, role);
        out.layout = layout_of_px(out.px);
        out.first = vez::addressWord(frame.pDataPhy[0]);
        out.planes = packed_planes(out.px, record.stride);
        return 0;
    }
    record.frameLayout = out.layout;
    DSP_VCA_FRAME_VIEW view{};
    if (dsp_vca_frameView(&record, 1, &view) != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "frame without a picture: phy %p w %u stride %u", frame.pDataPhy[0],
               frame.width, frame.stride);
        return -1;
    }
    out.first = static_cast<uint32_t>(view.y);
    out.planes.lineOffset[0] = view.lumaStride;
    if (out.layout == DSP_VCA_LAYOUT_YUV420_PLANAR) {
        out.layout = DSP_VCA_LAYOUT_YUV420_SP_UV;
        return interleave_planar_chroma(record, out) ? 0 : -1;
    }
    if (dsp_vca_layoutIsSemiPlanar(out.layout)) {
        out.planes.phy[1] = std::min(view.u, view.v);
        out.planes.lineOffset[1] = view.chromaStride;
    } else {
        out.planes.phy[1] = view.u;
        out.planes.phy[2] = view.v;
        out.planes.lineOffset[1] = out.planes.lineOffset[2] = view.chromaStride;
    }
    return 0;
}

// Records in the destination the layout a conversion wrote it in (the chroma order of the
// layout the source was read in kept).
void note_written_layout(uint32_t sourceLayout, uint32_t px, DSP_VCA_PROC_BUF& dst)
{
    const bool vFirst = dsp_vca_layoutIsVFirst(sourceLayout) != 0;
    switch (px) {
    case PLT_PXLFMT_YUV420:
    case PLT_PXLFMT_YUV420_ENC:
        dst.frameLayout = vFirst ? DSP_VCA_LAYOUT_YUV420_SP_VU : DSP_VCA_LAYOUT_YUV420_SP_UV;
        break;
    case PLT_PXLFMT_YUV422:
        dst.frameLayout = vFirst ? DSP_VCA_LAYOUT_YUV422_SP_VU : DSP_VCA_LAYOUT_YUV422_SP_UV;
        break;
    case PLT_PXLFMT_YUV422_PLANAR:
        dst.frameLayout = DSP_VCA_LAYOUT_YUV422_PLANAR;
        break;
    default:
        break;
    }
}

// The graphics engine's view of a picture it converts: by the layout its record names, read
// as the conversion unit reads it; else semi-planar 4:2:2 with the chroma plane at the
// record's second address.
int32_t gfx_source(const DSP_VCA_PROC_BUF& frame, HD_GFX_IMG_BUF& image, SourcePicture& source)
{
    image.format = kGfxYuvFormat;
    image.p_phy_addr[0] = reinterpret_cast<uintptr_t>(frame.pDataPhy[0]);
    image.p_phy_addr[1] = reinterpret_cast<uintptr_t>(frame.pDataPhy[1]);
    if (frame.frameLayout == DSP_VCA_LAYOUT_NONE)
        return 0;
    if (read_source(frame, Role::ScaleSource, source) != 0)
        return -1;
    if (dsp_vca_layoutIsVFirst(source.layout)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "graphics engine reads no V-first chroma (layout %u)", source.layout);
        return -1;
    }
    image.format = plt_common_cvPxlfmtToPlt(source.px);
    image.p_phy_addr[0] = source.first;
    for (size_t i = 0; i < source.planes.phy.size(); ++i) {
        if (i > 0)
            image.p_phy_addr[i] = source.planes.phy[i];
        image.lineoffset[i] = source.planes.lineOffset[i];
    }
    return 0;
}

// One side of a sub-picture: rounded to the 16-pixel grid, cut to the picture, and grown to
// at least 64 pixels around its place without leaving the picture.
void fit_sub_picture_side(uint32_t& pos, uint32_t& len, uint32_t size)
{
    pos &= ~(kSubPicAlign - 1);
    len = static_cast<uint32_t>(
        std::min<uint64_t>((uint64_t{len} + kSubPicAlign - 1) & ~uint64_t{kSubPicAlign - 1}, size));
    if (uint64_t{pos} + len > size)
        len = pos < size ? size - pos : 0;
    if (len >= kSubPicMinSide)
        return;
    if (size < kSubPicMinSide) {
        // A picture smaller than the minimum: take all of it.
        pos = 0;
        len = size;
        return;
    }
    const uint32_t grow = (kSubPicMinSide - len) / 2;
    if (pos < grow)
        pos = 0;
    else if (pos < size - kSubPicMinSide)
        pos -= grow;
    else
        pos = size - kSubPicMinSide;
    len = kSubPicMinSide;
}

int32_t convert_sub_picture(DSP_VCA_PROC_BUF& src, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                            DSP_VCA_PROC_BUF& dst)
{
    SourcePicture source;
    if (read_source(src, Role::SubPicSource, source) != 0)
        return -1;
    fit_sub_picture_side(x, w, src.width);
    fit_sub_picture_side(y, h, src.height);
    if (dst.width == 0 && dst.height == 0) {
        dst.width = w;
        dst.height = h;
    }
    const DSP_VCA_VPSS_PARAM from{src.ddrId, source.first, source.px, 1, {x, y, w, h}, src.width, src.height};
    const DSP_VCA_VPSS_PARAM to{
        dst.ddrId, vez::addressWord(dst.pDataPhy[0]), target_px(dst, Role::SubPicTarget), 0, {0, 0, 0, 0}, dst.width,
        dst.height};
    const int32_t ret = ai_util::convert_picture(from, source.planes, to, {});
    if (ret >= 0)
        note_written_layout(source.layout, to.px, dst);
    return ret;
}

// Scales a whole frame into the destination record: into a buffer of the destination's
// video rectangle (inVideoRect) or of its own size.
int32_t scale_frame(const DSP_VCA_PROC_BUF& src, DSP_VCA_PROC_BUF& dst, bool inVideoRect)
{
    SourcePicture source;
    if (read_source(src, Role::ScaleSource, source) != 0)
        return -1;
    const DSP_VCA_VPSS_PARAM from{src.ddrId, source.first, source.px, 0, {0, 0, 0, 0}, src.width, src.height};
    DSP_VCA_VPSS_PARAM to{
        dst.ddrId, vez::addressWord(dst.pDataPhy[0]), target_px(dst, Role::Target), 0, {0, 0, 0, 0}, dst.width,
        dst.height};
    if (inVideoRect) {
        to.bcrop = 1;
        to.rect[2] = dst.videoRect.width;
        to.rect[3] = dst.videoRect.height;
    }
    const int32_t ret = ai_util::convert_picture(from, source.planes, to, {});
    if (ret >= 0)
        note_written_layout(source.layout, to.px, dst);
    return ret;
}

bool sub_picture_refused(const void* src, const void* rect, const void* dst)
{
    if (on_second_cpu()) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_util_getSubPic not support CPU1.");
        return true;
    }
    if (src == nullptr || rect == nullptr || dst == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pSrcBuf %p pRect %p pDstBuf %p param error", src, rect, dst);
        return true;
    }
    return false;
}

float clamp_fraction(float value)
{
    if (value < 0.0f)
        return 0.0f;
    if (value > 1.0f)
        return 0.99f;
    return value;
}

} // namespace

extern "C" {

int32_t ai_util_scale(uint32_t phySrc, uint32_t srcW, uint32_t srcH, uint32_t srcStride, uint32_t srcFormat,
                      void* /*virSrc*/, uint32_t phyDst, uint32_t dstW, uint32_t dstH, uint32_t dstStride,
                      uint32_t dstFormat, void* /*virDst*/)
{
    if (phySrc == 0 || srcW == 0 || srcH == 0 || srcStride == 0 || srcFormat == 0 || phyDst == 0 || dstW == 0 ||
        dstH == 0 || dstStride == 0 || dstFormat == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource,
               "phySrcAddr:%p,srcW:%d,srcH:%d,srcStride:%d,phyDstAddr:%p,dstW:%d,dstH:%d,dstStride:%d",
               reinterpret_cast<void*>(static_cast<uintptr_t>(phySrc)), srcW, srcH, srcStride,
               reinterpret_cast<void*>(static_cast<uintptr_t>(phyDst)), dstW, dstH, dstStride);
        return -1;
    }
    if (srcStride < srcW || dstStride < dstW) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "stride not support src w %d s %d dst w %d s %d", srcW, srcStride, dstW,
               dstStride);
        return -1;
    }
    // The unit keeps the chroma order it reads: a picture cannot change it on the way.
    if (v_first_code(srcFormat) != v_first_code(dstFormat)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chroma order not support src format %d dst format %d", srcFormat,
               dstFormat);
        return -1;
    }
    const uint32_t ddrId = ai_util_getMemDdrId();
    const DSP_VCA_VPSS_PARAM from{ddrId, phySrc, px_of(srcFormat, Role::ScaleSource), 0, {0, 0, 0, 0}, srcW, srcH};
    const DSP_VCA_VPSS_PARAM to{ddrId, phyDst, px_of(dstFormat, Role::Target), 0, {0, 0, 0, 0}, dstW, dstH};
    return ai_util::convert_picture(from, packed_planes(from.px, srcStride), to, packed_planes(to.px, dstStride));
}

int32_t ai_util_scaleFrame(DSP_VCA_PROC_BUF* pSrcBuf, DSP_VCA_PROC_BUF* pDstBuf)
{
    if (pSrcBuf == nullptr || pDstBuf == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "FUNC:%s pSrcBuf:%p,pDstBuf:%p", "ai_util_scaleFrame",
               static_cast<void*>(pSrcBuf), static_cast<void*>(pDstBuf));
        return -1;
    }
    if (on_second_cpu()) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_util_scaleFrame not support CPU1.");
        return -1;
    }
    return scale_frame(*pSrcBuf, *pDstBuf, false);
}

int32_t ai_util_getSubPic(DSP_VCA_PROC_BUF* pSrcBuf, float pRect[4], DSP_VCA_PROC_BUF* pDstBuf)
{
    if (sub_picture_refused(pSrcBuf, pRect, pDstBuf))
        return -1;
    for (int i = 0; i < 4; ++i)
        pRect[i] = clamp_fraction(pRect[i]);
    const auto width = static_cast<float>(pSrcBuf->width);
    const auto height = static_cast<float>(pSrcBuf->height);
    return convert_sub_picture(*pSrcBuf, ai_util::trunc_to_u32(width * pRect[0]),
                               ai_util::trunc_to_u32(height * pRect[1]), ai_util::trunc_to_u32(width * pRect[2]),
                               ai_util::trunc_to_u32(height * pRect[3]), *pDstBuf);
}

int32_t ai_util_getSubPic_U(DSP_VCA_PROC_BUF* pSrcBuf, uint32_t pRect[4], DSP_VCA_PROC_BUF* pDstBuf)
{
    if (sub_picture_refused(pSrcBuf, pRect, pDstBuf))
        return -1;
    return convert_sub_picture(*pSrcBuf, pRect[0], pRect[1], pRect[2], pRect[3], *pDstBuf);
}

int32_t ai_util_videoFrameScale(DSP_VCA_PROC_BUF* pSrcBuf, DSP_VCA_PROC_BUF* pDstBuf)
{
    if (pSrcBuf == nullptr || pDstBuf == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "FUNC:%s pSrcBuf:%p,pDstBuf:%p", "ai_util_videoFrameScale",
               static_cast<void*>(pSrcBuf), static_cast<void*>(pDstBuf));
        return -1;
    }
    if (on_second_cpu()) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_util_getSubPic not support CPU1.");
        return -1;
    }
    return scale_frame(*pSrcBuf, *pDstBuf, true);
}

int32_t ai_util_dataCopy(uint32_t phySrc, uint32_t width, uint32_t height, uint32_t srcStride, uint32_t srcDdrId,
                         uint32_t phyDst, uint32_t dstStride, uint32_t dstDdrId, uint32_t bYuv420)
{
    if (on_second_cpu()) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_util_dataCopy not support CPU1.");
        return -1;
    }
    if (phySrc == 0 || width == 0 || height == 0 || srcStride == 0 || phyDst == 0 || dstStride == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource,
               "pPhySrcAddr %p width %d height %d srcStride %d pPhyDstAddr %p dstStride %d error",
               reinterpret_cast<void*>(static_cast<uintptr_t>(phySrc)), width, height, srcStride,
               reinterpret_cast<void*>(static_cast<uintptr_t>(phyDst)), dstStride);
        return -1;
    }
    if (srcStride != width || dstStride != width) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "stride not support width %d src s %d dst s %d", width, srcStride,
               dstStride);
        return -1;
    }
    uint64_t length = uint64_t{width} * height;
    if (bYuv420 != 0)
        length = length * 3 / 2;
    if (length > UINT32_MAX) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "hd_common_dmacopy error 0x%x", HD_ERR_PARAM);
        return -1;
    }
    const HD_RESULT ret = hd_common_dmacopy(srcDdrId, phySrc, dstDdrId, phyDst, static_cast<uint32_t>(length));
    if (ret != HD_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "hd_common_dmacopy error 0x%x", ret);
        return -1;
    }
    return 0;
}

int32_t ai_util_yuvToRgb(DSP_VCA_PROC_BUF* pSrcBuf, DSP_VCA_PROC_BUF* pDstBuf)
{
    if (pSrcBuf == nullptr || pDstBuf == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pSrcBuf or pDstBuf is NULL!");
        return -1;
    }
    const uint32_t ddrId = ai_util_getMemDdrId();
    const uint32_t width = pSrcBuf->width;
    const uint32_t height = pSrcBuf->height;
    HD_GFX_SCALE scale{};
    scale.src_img.dim = {width, height};
    SourcePicture source;
    if (gfx_source(*pSrcBuf, scale.src_img, source) != 0)
        return -1;
    scale.src_img.ddr_id = ddrId;
    scale.dst_img.dim = {width, height};
    scale.dst_img.format = kGfxArgbFormat;
    scale.dst_img.p_phy_addr[0] = reinterpret_cast<uintptr_t>(pDstBuf->pDataPhy[0]);
    scale.dst_img.ddr_id = ddrId;
    scale.src_region = {0, 0, width, height};
    scale.dst_region = {0, 0, width, height};
    const HD_RESULT ret = hd_gfx_scale(&scale);
    if (ret < 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "hd_gfx_scale failed, s32Ret = %d", ret);
        return -1;
    }
    return 0;
}

void ai_util_chromaUFirst(DSP_VCA_PROC_BUF* pPicture)
{
    if (pPicture == nullptr || dsp_vca_layoutIsVFirst(pPicture->frameLayout) == 0 || pPicture->pDataVir[0] == nullptr)
        return;
    DSP_VCA_PROC_BUF& p = *pPicture;
    const uint32_t lumaBytes = p.width * p.height;
    const uint32_t chromaBytes = dsp_vca_layoutIs422(p.frameLayout) != 0 ? lumaBytes : p.width * (p.height / 2);
    const auto after = [&](void* luma) {
        return luma == nullptr ? nullptr : static_cast<void*>(static_cast<uint8_t*>(luma) + lumaBytes);
    };
    void* const vir = p.pDataVir[1] != nullptr ? p.pDataVir[1] : after(p.pDataVir[0]);
    void* const phy = p.pDataVir[1] != nullptr ? p.pDataPhy[1] : after(p.pDataPhy[0]);
    DspVcaUvSwap(vir, vir, static_cast<int32_t>(chromaBytes));
    if (phy != nullptr)
        (void)DspVcaFlushCache(phy, vir, chromaBytes);
    p.frameLayout = dsp_vca_layoutIs422(p.frameLayout) != 0 ? DSP_VCA_LAYOUT_YUV422_SP_UV : DSP_VCA_LAYOUT_YUV420_SP_UV;
}

void DspVcaUvSwap(const void* pSrc, void* pDst, int32_t len)
{
    if (pSrc == nullptr || pDst == nullptr || len < 1)
        return;
    const auto* src = static_cast<const uint8_t*>(pSrc);
    auto* dst = static_cast<uint8_t*>(pDst);
    const auto length = static_cast<size_t>(len);
    size_t offset = 0;
    for (; offset + 4 <= length; offset += 4) {
        uint32_t word = 0;
        std::memcpy(&word, src + offset, 4);
        word = ((word >> 8) & 0x00FF00FFu) | ((word << 8) & 0xFF00FF00u);
        std::memcpy(dst + offset, &word, 4);
    }
    // The tail: whole pairs are swapped; a last odd byte is copied as it is. Nothing past
    // len is read or written.
    for (; offset + 2 <= length; offset += 2) {
        const uint8_t first = src[offset];
        dst[offset] = src[offset + 1];
        dst[offset + 1] = first;
    }
    if (offset < length)
        dst[offset] = src[offset];
}

void DspVcaFrameScale(void) {}

void DspVcaYuvToRgb(void) {}

void DspVcaVideoFrameCopy(void) {}

int32_t DspVcaFill(void)
{
    return 0;
}

} // extern "C"
