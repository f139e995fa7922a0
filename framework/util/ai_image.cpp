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

// A chroma plane a host names by one kind of address only: the other kind through the
// memory service's map of platform buffers; 0 when the map does not hold it (the frame rule
// then takes the plane at the same distance from the luma).
uintptr_t map_address(uintptr_t otherKind, int toPhysical)
{
    void* const given = reinterpret_cast<void*>(otherKind);
    void* const mapped = toPhysical != 0 ? NT_MEM_GetPhyAddr(given) : NT_MEM_GetVirAddr(given);
    return mapped == given ? 0 : reinterpret_cast<uintptr_t>(mapped);
}

int frame_view(const DSP_VCA_PROC_BUF& frame, int physical, DSP_VCA_FRAME_VIEW& view)
{
    return dsp_vca_frameViewMapped(&frame, physical, map_address, &view);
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
// A planar 4:2:2 frame's chroma is taken from its even rows (rowStep 2): the 4:2:0 picture of
// the same colours.
bool interleave_planar_chroma(const DSP_VCA_PROC_BUF& frame, SourcePicture& out, uint32_t rowStep = 1)
{
    DSP_VCA_FRAME_VIEW view{};
    if (frame_view(frame, 0, view) != 0) {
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
        const size_t from = size_t{row} * rowStep * view.chromaStride;
        const auto* u = reinterpret_cast<const uint8_t*>(view.u) + from;
        const auto* v = reinterpret_cast<const uint8_t*>(view.v) + from;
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
    // A record without a layout word is read by the direct meaning of its frame code (the frame
    // rule); only codes that name no frame layout (RGB pictures) go by the caller's format table.
    if (const uint32_t layout = dsp_vca_frameLayout(&frame); layout != DSP_VCA_LAYOUT_NONE) {
        out.layout = layout;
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
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "frame layout %u (pixel format %u) not readable", out.layout,
                   frame.pixelFormat);
            return -1;
        }
    } else {
        // A picture of the caller's own named by a code of no frame layout: contiguous, the
        // chroma right after the luma whatever its records' other addresses say.
        out.px = px_of(frame.pixelFormat, role);
        out.layout = layout_of_px(out.px);
        out.first = vez::addressWord(frame.pDataPhy[0]);
        out.planes = packed_planes(out.px, record.stride);
        return 0;
    }
    record.frameLayout = out.layout;
    DSP_VCA_FRAME_VIEW view{};
    if (frame_view(record, 1, view) != 0) {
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

// ---- the reading of a host's picture (ai_util_framePicture)

struct Region {
    uint32_t x, y, w, h;
};

const char* refusal_text(int32_t code)
{
    switch (code) {
    case 0:
        return "";
    case AI_UTIL_PICTURE_BAD_CALL:
        return "no frame, picture or size";
    case AI_UTIL_PICTURE_NO_LUMA:
        return "no luma address";
    case AI_UTIL_PICTURE_UNREADABLE:
        return "layout without a plane rule (macroblocks or an unknown code)";
    case AI_UTIL_PICTURE_SHORT_ROWS:
        return "rows shorter than the width";
    default:
        return "copy or scale failed";
    }
}

// Why the service cannot read a frame; 0 when it can.
int32_t frame_refusal(const DSP_VCA_PROC_BUF& frame)
{
    if (frame.width == 0 || frame.height == 0)
        return AI_UTIL_PICTURE_BAD_CALL;
    if (frame.pDataPhy[0] == nullptr)
        return AI_UTIL_PICTURE_NO_LUMA;
    if (!dsp_vca_layoutReadable(dsp_vca_frameLayout(&frame)))
        return AI_UTIL_PICTURE_UNREADABLE;
    if ((frame.stride != 0 ? frame.stride : frame.width) < frame.width)
        return AI_UTIL_PICTURE_SHORT_ROWS;
    DSP_VCA_FRAME_VIEW view{};
    return frame_view(frame, 1, view) == 0 ? 0 : AI_UTIL_PICTURE_UNREADABLE;
}

// The region held inside the frame; w or h 0 when nothing of it lies there.
Region held_region(const DSP_VCA_PROC_BUF& frame, const uint32_t* region)
{
    if (region == nullptr)
        return {0, 0, frame.width, frame.height};
    Region r{std::min(region[0], frame.width), std::min(region[1], frame.height), region[2], region[3]};
    r.w = std::min(r.w, frame.width - r.x);
    r.h = std::min(r.h, frame.height - r.y);
    return r;
}

// The picture record's planes: packed rows of its width, the chroma right after the luma.
void place_packed(DSP_VCA_PROC_BUF& picture)
{
    const uint32_t luma = picture.width * picture.height;
    picture.stride = picture.width;
    picture.pDataVir[1] = static_cast<uint8_t*>(picture.pDataVir[0]) + luma;
    picture.pDataVir[2] = static_cast<uint8_t*>(picture.pDataVir[0]) + luma + 1;
    picture.pDataPhy[1] = static_cast<uint8_t*>(picture.pDataPhy[0]) + luma;
    picture.pDataPhy[2] = static_cast<uint8_t*>(picture.pDataPhy[0]) + luma + 1;
}

// The region as it is, by DMA: a semi-planar 4:2:0 frame whose rows are the picture's width,
// the region all of them from an even row. False when the frame is not such a one.
bool copy_as_it_is(const DSP_VCA_PROC_BUF& frame, const Region& r, DSP_VCA_PROC_BUF& picture, int32_t& rc)
{
    DSP_VCA_FRAME_VIEW view{};
    if (frame_view(frame, 1, view) != 0 || dsp_vca_layoutIsSemiPlanar(view.layout) == 0 ||
        dsp_vca_layoutIs422(view.layout) != 0 || view.lumaStride != picture.width || r.x != 0 || (r.y & 1u) != 0 ||
        (picture.height & 1u) != 0)
        return false;
    const uint32_t w = picture.width;
    const uint32_t h = picture.height;
    const uint32_t dst = vez::addressWord(picture.pDataPhy[0]);
    rc = ai_util_dataCopy(static_cast<uint32_t>(view.y + uint64_t{r.y} * w), w, h, w, frame.ddrId, dst, w,
                          picture.ddrId, 0);
    if (rc == 0)
        rc = ai_util_dataCopy(static_cast<uint32_t>(std::min(view.u, view.v) + uint64_t{r.y / 2} * w), w, h / 2, w,
                              frame.ddrId, dst + w * h, w, picture.ddrId, 0);
    picture.frameLayout = view.layout;
    return true;
}

// A frame as 4:2:0 for the conversion unit: a 4:2:2 frame by the chroma of its even rows (the
// 4:2:0 picture of the same colours), so that every layout of one picture scales to the same
// pixels; any other as the unit reads it.
int32_t read_source_420(const DSP_VCA_PROC_BUF& frame, SourcePicture& out)
{
    DSP_VCA_PROC_BUF src = frame;
    src.frameLayout = dsp_vca_frameLayout(&frame);
    src.stride = frame.stride != 0 ? frame.stride : frame.width;
    if (dsp_vca_layoutIs422(src.frameLayout) == 0)
        return read_source(src, Role::SubPicSource, out);
    DSP_VCA_FRAME_VIEW view{};
    if (frame_view(src, 1, view) != 0)
        return -1;
    out.px = PLT_PXLFMT_YUV420;
    out.first = static_cast<uint32_t>(view.y);
    out.planes.lineOffset[0] = view.lumaStride;
    if (src.frameLayout == DSP_VCA_LAYOUT_YUV422_PLANAR) {
        out.layout = DSP_VCA_LAYOUT_YUV420_SP_UV;
        return interleave_planar_chroma(src, out, 2) ? 0 : -1;
    }
    const bool vFirst = dsp_vca_layoutIsVFirst(src.frameLayout) != 0;
    out.layout = vFirst ? DSP_VCA_LAYOUT_YUV420_SP_VU : DSP_VCA_LAYOUT_YUV420_SP_UV;
    out.planes.phy[1] = std::min(view.u, view.v);
    out.planes.lineOffset[1] = view.chromaStride * 2;
    return 0;
}

// The region converted (and scaled) into the picture by the conversion unit.
int32_t convert_region(const DSP_VCA_PROC_BUF& frame, const Region& r, DSP_VCA_PROC_BUF& picture)
{
    SourcePicture source;
    if (read_source_420(frame, source) != 0)
        return -1;
    const DSP_VCA_VPSS_PARAM from{frame.ddrId,          source.first, source.px,   1,
                                  {r.x, r.y, r.w, r.h}, frame.width,  frame.height};
    const DSP_VCA_VPSS_PARAM to{
        picture.ddrId, vez::addressWord(picture.pDataPhy[0]), PLT_PXLFMT_YUV420, 0, {0, 0, 0, 0}, picture.width,
        picture.height};
    const int32_t rc = ai_util::convert_picture(from, source.planes, to, {});
    if (rc >= 0)
        note_written_layout(source.layout, to.px, picture);
    return rc;
}

int32_t frame_picture(const DSP_VCA_PROC_BUF& frame, const uint32_t* region, DSP_VCA_PROC_BUF& picture)
{
    if (picture.width == 0 || picture.height == 0 || picture.pDataPhy[0] == nullptr || picture.pDataVir[0] == nullptr)
        return AI_UTIL_PICTURE_BAD_CALL;
    if (const int32_t refusal = frame_refusal(frame); refusal != 0)
        return refusal;
    const Region r = held_region(frame, region);
    if (r.w == 0 || r.h == 0)
        return AI_UTIL_PICTURE_BAD_CALL;
    if (on_second_cpu()) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_util_framePicture not support CPU1.");
        return AI_UTIL_PICTURE_FAILED;
    }
    int32_t rc = 0;
    if (r.w != picture.width || r.h != picture.height || !copy_as_it_is(frame, r, picture, rc))
        rc = convert_region(frame, r, picture);
    if (rc != 0)
        return AI_UTIL_PICTURE_FAILED;
    place_packed(picture);
    ai_util_chromaUFirst(&picture);
    picture.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_UV;
    picture.frameNum = frame.frameNum;
    picture.timeStamp = frame.timeStamp;
    picture.dateTime = frame.dateTime;
    picture.bVideoRange = frame.bVideoRange;
    return 0;
}

} // namespace

extern "C" {

int32_t ai_util_framePicture(const DSP_VCA_PROC_BUF* pFrame, const uint32_t pRegion[4], DSP_VCA_PROC_BUF* pPicture)
{
    if (pFrame == nullptr || pPicture == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_util_framePicture pFrame %p pPicture %p: %s",
               static_cast<const void*>(pFrame), static_cast<void*>(pPicture), refusal_text(AI_UTIL_PICTURE_BAD_CALL));
        return AI_UTIL_PICTURE_BAD_CALL;
    }
    const int32_t rc = frame_picture(*pFrame, pRegion, *pPicture);
    if (rc != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource,
               "ai_util_framePicture %ux%u stride %u code %u layout %u phy %p %p %p -> %ux%u refused %d: %s",
               pFrame->width, pFrame->height, pFrame->stride, pFrame->pixelFormat, pFrame->frameLayout,
               pFrame->pDataPhy[0], pFrame->pDataPhy[1], pFrame->pDataPhy[2], pPicture->width, pPicture->height, rc,
               refusal_text(rc));
    return rc;
}

void ai_util_subPicRegion(uint32_t width, uint32_t height, const float pRect[4], uint32_t pRegion[4])
{
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    uint32_t x = ai_util::trunc_to_u32(w * clamp_fraction(pRect[0]));
    uint32_t y = ai_util::trunc_to_u32(h * clamp_fraction(pRect[1]));
    uint32_t cw = ai_util::trunc_to_u32(w * clamp_fraction(pRect[2]));
    uint32_t ch = ai_util::trunc_to_u32(h * clamp_fraction(pRect[3]));
    fit_sub_picture_side(x, cw, width);
    fit_sub_picture_side(y, ch, height);
    pRegion[0] = x;
    pRegion[1] = y;
    pRegion[2] = cw;
    pRegion[3] = ch;
}

const char* ai_util_framePictureRefusal(int32_t code)
{
    return refusal_text(code);
}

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
