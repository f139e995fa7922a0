// The detector's pre-processing: whole-frame copies, region crops and resizes, the 2 x 2
// quadrant canvas and the planar colour conversion into a destination the owner provides.
// Every write stays inside the destination's capacity and every read inside the frames.
#include "frcnn_ipp.h"

#include <algorithm>
#include <cstring>

#include "frcnn_debug.h"
#include "float_to_int.h"
#include "objectfind_errors.h"

namespace {

// Turns caller frames into detector inputs laid one after another in a destination buffer.
// FRCNN_IPP_GetMemSize and FRCNN_IPP_Create use the same size formulas, so the handle, canvas,
// sub-pictures and scratch come out of one caller block; FRCNN_IPP_SetDestination must follow
// before FRCNN_IPP_Process will run. Stitch mode 3 builds a region or quadrant picture in the
// canvas and sends it to the colour conversion, while the other modes copy a frame's luma and
// chroma straight to the destination. The handle's offset and the input's frameCounter carry the
// position from one call to the next.
constexpr const char* kSource = "faster_rcnn_ipp_lib";

// Prints the error line and hands the code back, so a failed check reports and returns in one
// statement. The line argument is a literal picked by the caller and does not move when this file
// is edited.
int refuse(int line, const char* function, int code)
{
    frcnn_error_line(kSource, line, function);
    return code;
}

// Rounds up to a multiple of 128: 0 stays 0, 1 and 128 give 128, 129 gives 256.
uint64_t round128(uint64_t v)
{
    return (v + 127) / 128 * 128;
}

// Types from 5 up get no sub-pictures; the bound also keeps the lookup inside the table. Sizing
// and creation both ask here, so their counts agree.
uint32_t subPicturesOf(uint32_t type)
{
    static constexpr uint32_t kCounts[] = {1, 2, 4, 4, 1};
    return type < 5 ? kCounts[type] : 0;
}

// Scale enters squared because it applies to both sides. For 64 x 64 at scale 1 the result is 72 *
// 72 / 2 = 2592 bytes. A negative value from truncToInt is raised to 0 first, since the unsigned
// cast would turn it into a huge size.
uint64_t scratchBytes(uint32_t w, uint32_t h, float scale)
{
    const float bytes = static_cast<float>(w + 8) * static_cast<float>(h + 8) * scale * scale;
    return static_cast<uint64_t>(std::max(vez::truncToInt(bytes), 0)) / 2;
}

// Gives a picture record three separate planes carved from the window.
bool planes(FRCNN_ALLOC_WINDOW* w, VCA_IMAGE* pic, uint32_t width, uint32_t height, uint64_t frameBytes)
{
    auto* base = static_cast<uint8_t*>(FASTER_RCNN_COM_alloc_buffer(w, static_cast<int>(frameBytes), 1));
    if (base == nullptr)
        return false;
    pic->width = static_cast<uint16_t>(width);
    pic->height = static_cast<uint16_t>(height);
    pic->lumaPitch = pic->chromaPitch = width;
    pic->format = VCA_IMAGE_FORMAT_NV12;
    pic->luma = base;
    // The two chroma planes take a quarter of the luma size each. For 64 x 64, luma fills 4096
    // bytes, chroma starts at 4096, third at 5120, and the end at 6144 equals width * height * 3 /
    // 2, which is what frameBytes must cover.
    pic->chroma = base + size_t(width) * height;
    pic->third = pic->chroma + size_t(width) * height / 4;
    return true;
}

// The handle's offset counts elements, so byte positions need this factor. An output type other
// than U8 is taken as 32-bit floats.
uint32_t elementBytes(const FRCNN_IPP_HANDLE& h)
{
    return h.outputType == FRCNN_IPP_OUTPUT_U8 ? 1 : 4;
}

// Cuts the region of a frame into the canvas planes without resizing.
int cutRegion(FRCNN_IPP_HANDLE& h, const VCA_IMAGE& frame, const FRCNN_IPP_INPUT& in, int* w, int* ht)
{
    const FRCNN_RECT_F region{in.x, in.y, in.w, in.h};
    FRCNN_RECT_F px{};
    DEZUVIROZ_OZUZ_adjust_roi(&region, frame.width, frame.height, &px, 1.0f);
    const int x0 = static_cast<int>(px.x), y0 = static_cast<int>(px.y);
    *w = static_cast<int>(px.w);
    *ht = static_cast<int>(px.h);
    // The copies below have no bounds of their own, so the window must lie inside the frame and
    // fit the canvas before the first byte moves.
    if (x0 < 0 || y0 < 0 || *w <= 0 || *ht <= 0 || x0 + *w > frame.width || y0 + *ht > frame.height ||
        *w > h.canvas.width || *ht > h.canvas.height)
        return VCA_LIB_ERR_REGION;
    for (int r = 0; r < *ht; ++r)
        std::memcpy(h.canvas.luma + size_t(r) * *w, frame.luma + size_t(y0 + r) * frame.lumaPitch + x0,
                    static_cast<size_t>(*w));
    for (int r = 0; r < *ht / 2; ++r)
        for (int k = 0; k < *w / 2; ++k) {
            // A chroma row interleaves two bytes per 2 x 2 block, so sample k sits at x0 + 2 * k,
            // which is the first byte of a pair when x0 is even. The pair is split because the
            // colour conversion reads two separate planes.
            const uint8_t* pair = frame.chroma + size_t(y0 / 2 + r) * frame.chromaPitch + x0 + 2 * k;
            h.canvas.chroma[size_t(r) * (*w / 2) + k] = pair[0];
            h.canvas.third[size_t(r) * (*w / 2) + k] = pair[1];
        }
    return VCA_LIB_OK;
}

// The region or quadrant input of stitch mode 3.
int regionOrQuadrants(FRCNN_IPP_HANDLE& h, const VCA_IMAGE frames[], const FRCNN_IPP_INPUT& in, void* destination,
                      int* width, int* height)
{
    constexpr const char* fn = "FRCNN_IPP_handle_stich_human_v_four_no_bl";
    // With quadrantStart 4, counters 0, 1 and 2 take a single frame's region and counter 3 onwards
    // takes the quadrants. The frame index needs no check here because the loop in
    // FRCNN_IPP_Process has already held frameCounter below totalFrames.
    if (in.frameCounter + 1 < in.quadrantStart) {
        const VCA_IMAGE& frame = frames[in.frameCounter];
        int rc;
        // Near 1 this tolerance is finer than it looks: it admits exactly 1.0f and the float just
        // below it, about 6e-8 away. The next float above is 1.2e-7 away and goes through the
        // resize.
        if (std::abs(in.scale - 1.0f) <= 1e-7f) {
            VEZ_FASTER_RCNN_DEBUG_PRT(2, 2, "[big]IPP_handle_stich_human_v_four_no_bl roi \r\n", 0);
            rc = cutRegion(h, frame, in, width, height);
        } else {
            VEZ_FASTER_RCNN_DEBUG_PRT(2, 2, "[big]IPP_handle_stich_human_v_four_no_bl roi resize \r\n", 0);
            const FRCNN_RECT_F region{in.x, in.y, in.w, in.h};
            rc = FRCNN_IPP_resize_roi(&frame, &h.canvas, h.scratch, &region, in.scale, width, height);
        }
        if (rc != VCA_LIB_OK)
            return rc;
    } else {
        const FRCNN_RECT_F region{in.x, in.y, in.w, in.h};
        int sw = 0, sh = 0;
        for (uint32_t q = 0; q < 4; ++q) {
            // The quadrants draw on the odd frames 1, 3, 5 and 7; the loop stops at the first
            // index the caller did not supply.
            const uint32_t index = 2 * q + 1;
            if (index >= in.totalFrames)
                break;
            const int rc = FRCNN_IPP_resize_roi(&frames[index], &h.sub[q], h.scratch, &region, 2 * in.scale, &sw, &sh);
            if (rc != VCA_LIB_OK)
                return rc;
        }
        // FRCNN_IPP_resize_roi has rewritten the sub-picture's size to its output size, so this is
        // twice the tile and not twice the frame. It has to be read after the resizes.
        const int cw = 2 * h.sub[0].width, ch = 2 * h.sub[0].height;
        if (cw > h.canvas.width || ch > h.canvas.height)
            return VCA_LIB_ERR_REGION;
        std::memset(h.canvas.luma, 0, size_t(cw) * ch * 3 / 2);
        for (uint32_t q = 0; q < 4; ++q) {
            const VCA_IMAGE& s = h.sub[q];
            // Quadrants run left to right, then down. With 320 x 240 tiles, q = 3 lands at (320,
            // 240) in luma and at (160, 120) in the half-size chroma planes.
            const int ox = (q % 2) * s.width, oy = (q / 2) * s.height;
            for (int r = 0; r < s.height; ++r)
                std::memcpy(h.canvas.luma + size_t(oy + r) * cw + ox, s.luma + size_t(r) * s.width, s.width);
            for (int r = 0; r < s.height / 2; ++r) {
                std::memcpy(h.canvas.chroma + size_t(oy / 2 + r) * (cw / 2) + ox / 2,
                            s.chroma + size_t(r) * (s.width / 2), s.width / 2u);
                std::memcpy(h.canvas.third + size_t(oy / 2 + r) * (cw / 2) + ox / 2,
                            s.third + size_t(r) * (s.width / 2), s.width / 2u);
            }
        }
        *width = cw;
        *height = ch;
    }
    // The canvas planes hold the input packed at its width (chroma at half of it).
    if (FRCNN_IPP_yuv2rgb_sep_interface(&h.outputType, &h.canvas, *height, *width, destination) != VCA_LIB_OK)
        return refuse(1782, fn, VCA_LIB_ERR_NULL);
    return VCA_LIB_OK;
}

} // namespace

extern "C" void* FRCNN_IPP_COM_alloc_buffer(FRCNN_ALLOC_WINDOW* window, int size, int zero)
{
    return FASTER_RCNN_COM_alloc_buffer(window, size, zero);
}

// The sum mirrors what FRCNN_IPP_Create carves: canvas, sub-pictures and scratch, with the fixed
// 1920 bytes left for the handle. A 64 x 64 frame of type 0 at scale 1 needs 6144 + 1920 + 6144 +
// 2688 = 16896 bytes. A new allocation in Create needs its own term here.
extern "C" int FRCNN_IPP_GetMemSize(const FRCNN_INPUT_INFO* record, FRCNN_IPP_MEM entries[2], float scale)
{
    if (record == nullptr || entries == nullptr)
        return refuse(242, "FRCNN_IPP_GetMemSize", VCA_LIB_ERR_NULL);
    const uint32_t w = record->image.width, h = record->image.height;
    const uint64_t f = round128(uint64_t(w) * h * 3 / 2);
    const uint64_t size = f + 1920 + subPicturesOf(record->reserved0) * f + round128(scratchBytes(w, h, scale));
    std::memset(entries, 0, sizeof(FRCNN_IPP_MEM) * 2);
    // The size field is 32 bits wide. The entries were cleared just before, so a refused size
    // leaves zeros and not a truncated number.
    if (size > UINT32_MAX)
        return VCA_LIB_ERR_PARAM;
    entries[0].size = static_cast<uint32_t>(size);
    entries[0].alignment = FRCNN_ALLOC_ALIGN;
    entries[1].alignment = FRCNN_ALLOC_ALIGN;
    entries[1].attr = 1;
    VEZ_FASTER_RCNN_DEBUG_PRT(0, 2, "[faster rcnn lib] ipp_block     end... \r\n", 0);
    VEZ_FASTER_RCNN_DEBUG_PRT(0, 2, "[faster rcnn lib] ipp_mem_tab[0].size = 0x%x \r\n", static_cast<int>(size));
    return VCA_LIB_OK;
}

// Carves from entries[0] in a fixed order: handle, canvas, sub-pictures, scratch. The record and
// scale must be those given to FRCNN_IPP_GetMemSize, or the window can run out and a buffer error
// is returned. The caller's handle pointer is written only on success.
extern "C" int FRCNN_IPP_Create(const FRCNN_INPUT_INFO* record, FRCNN_IPP_MEM entries[2], FRCNN_IPP_HANDLE** handle,
                                float scale, int capacity)
{
    constexpr const char* fn = "FRCNN_IPP_Create";
    if (record == nullptr || entries == nullptr || handle == nullptr)
        return refuse(364, fn, VCA_LIB_ERR_NULL);
    const uint32_t w = record->image.width, ht = record->image.height;
    const uint64_t f = round128(uint64_t(w) * ht * 3 / 2);
    FRCNN_ALLOC_WINDOW window;
    FASTER_RCNN_COM_init_window(&window, entries[0].base, entries[0].size);
    auto* h = static_cast<FRCNN_IPP_HANDLE*>(FRCNN_IPP_COM_alloc_buffer(&window, sizeof(FRCNN_IPP_HANDLE), 1));
    if (h == nullptr)
        return refuse(377, fn, VCA_LIB_ERR_BUFFER);
    if (!planes(&window, &h->canvas, w, ht, f))
        return refuse(382, fn, VCA_LIB_ERR_BUFFER);
    for (uint32_t k = 0; k < subPicturesOf(record->reserved0) && k < 4; ++k)
        if (!planes(&window, &h->sub[k], w, ht, f))
            return refuse(396, fn, VCA_LIB_ERR_BUFFER);
    const uint64_t scratch = scratchBytes(w, ht, scale);
    h->scratch = static_cast<uint8_t*>(FRCNN_IPP_COM_alloc_buffer(&window, static_cast<int>(scratch), 1));
    if (h->scratch == nullptr)
        return refuse(404, fn, VCA_LIB_ERR_BUFFER);
    h->reserved1 = 0;
    // A negative capacity becomes 0, and FRCNN_IPP_Process then produces no inputs.
    h->capacity = capacity > 0 ? static_cast<uint32_t>(capacity) : 0;
    *handle = h;
    return VCA_LIB_OK;
}

// A null destination is accepted and stored here; FRCNN_IPP_Process is what refuses it. The output
// type also decides how far apart inputs lie in bytes, so change both before a new run and not
// between continued calls.
extern "C" int FRCNN_IPP_SetDestination(FRCNN_IPP_HANDLE* handle, void* destination, uint32_t outputType)
{
    if (handle == nullptr)
        return VCA_LIB_ERR_NULL;
    handle->destination = destination;
    handle->outputType = outputType;
    return VCA_LIB_OK;
}

// Bilinear resize of the window [x0, x1) x [y0, y1) in fixed point with 10 fraction bits. The
// caller must make sure that the window lies inside the source, because only its order and the
// output size are checked.
extern "C" int FRCNN_IPP_resize_plane(const uint8_t* src, int pitch, int x0, int x1, int y0, int y1, uint8_t* dst,
                                      int dstPitch, int dstWidth, int dstHeight)
{
    if (src == nullptr || dst == nullptr || x1 <= x0 || y1 <= y0 || dstWidth <= 0 || dstHeight <= 0)
        return VCA_LIB_ERR_PARAM;
    const uint32_t spanX = static_cast<uint32_t>(x1 - x0), spanY = static_cast<uint32_t>(y1 - y0);
    // Source step per output pixel, times 1024. Going from 8 to 4 pixels gives 2048, so output 1
    // reads source 2 exactly; going from 4 to 8 gives 512, so output 1 is halfway between sources
    // 0 and 1.
    const uint32_t sx = spanX * 1024 / static_cast<uint32_t>(dstWidth);
    const uint32_t sy = spanY * 1024 / static_cast<uint32_t>(dstHeight);
    for (int i = 0; i < dstHeight; ++i) {
        const uint32_t fy = static_cast<uint32_t>(i) * sy;
        const uint32_t row = std::min(fy >> 10, spanY - 1);
        const uint32_t wy = fy & 1023;
        // The last row has no neighbour below inside the window, so it is blended with itself; the
        // columns do the same on the right edge.
        const uint32_t below = row + 1 < spanY ? row + 1 : row;
        const uint8_t* r0 = src + size_t(y0 + row) * pitch + x0;
        const uint8_t* r1 = src + size_t(y0 + below) * pitch + x0;
        for (int j = 0; j < dstWidth; ++j) {
            const uint32_t fx = static_cast<uint32_t>(j) * sx;
            const uint32_t col = std::min(fx >> 10, spanX - 1);
            const uint32_t wx = fx & 1023;
            const uint32_t right = col + 1 < spanX ? col + 1 : col;
            // The four weights add up to 1024 * 1024 = 2^20, so the shift by 20 brings the sum
            // back to 0..255 without a clamp.
            const uint64_t v = uint64_t(1024 - wx) * (1024 - wy) * r0[col] + uint64_t(wx) * (1024 - wy) * r0[right] +
                               uint64_t(1024 - wx) * wy * r1[col] + uint64_t(wx) * wy * r1[right];
            dst[size_t(i) * dstPitch + j] = static_cast<uint8_t>(v >> 20);
        }
    }
    return VCA_LIB_OK;
}

// Resizes luma directly from the frame, but first splits the interleaved chroma into scratch,
// since FRCNN_IPP_resize_plane handles one sample per byte. The output is packed at its own width
// in the destination. The negated scale test also turns away a NaN.
extern "C" int FRCNN_IPP_resize_roi(const VCA_IMAGE* frame, VCA_IMAGE* destination, uint8_t* scratch,
                                    const FRCNN_RECT_F* region, float scale, int* width, int* height)
{
    if (frame == nullptr || destination == nullptr || scratch == nullptr || region == nullptr || width == nullptr ||
        height == nullptr || !(scale > 0.0f))
        return VCA_LIB_ERR_NULL;
    FRCNN_RECT_F px{};
    DEZUVIROZ_OZUZ_adjust_roi(region, frame->width, frame->height, &px, scale);
    const int ow = static_cast<int>(px.w), oh = static_cast<int>(px.h);
    const int fw = frame->width, fh = frame->height;
    // The source window is cut down to multiples of 8: 0.33 of a 1920 wide frame is 633, which
    // becomes 632. An even x0 also keeps the chroma reads below on the first byte of a pair.
    const int x0 = vez::truncToInt(fw * region->x) & ~7, y0 = vez::truncToInt(fh * region->y) & ~7;
    const int sw = vez::truncToInt(fw * region->w) & ~7, sh = vez::truncToInt(fh * region->h) & ~7;
    const int cw = vez::truncToInt(ow * scale) / 2, ch = vez::truncToInt(oh * scale) / 2;
    // The window, its chroma rows and the output must lie inside their planes.
    if (ow < 2 || oh < 2 || x0 < 0 || y0 < 0 || sw <= 0 || sh <= 0 || x0 + sw > fw || y0 + sh > fh ||
        x0 + 2 * cw > fw || y0 / 2 + ch > fh / 2 || cw <= 0 || ch <= 0 || ow > destination->width ||
        oh > destination->height || uint64_t(cw) * ch * 2 > uint64_t(fw + 8) * (fh + 8) / 2)
        return VCA_LIB_ERR_REGION;
    FRCNN_IPP_resize_plane(frame->luma, static_cast<int>(frame->lumaPitch), x0, x0 + sw, y0, y0 + sh, destination->luma,
                           ow, ow, oh);
    // The two split planes lie back to back in scratch, cw * ch bytes each.
    uint8_t* u = scratch;
    uint8_t* v = scratch + size_t(cw) * ch;
    for (int r = 0; r < ch; ++r)
        for (int k = 0; k < cw; ++k) {
            const uint8_t* pair = frame->chroma + size_t(y0 / 2 + r) * frame->chromaPitch + x0 + 2 * k;
            u[size_t(r) * cw + k] = pair[0];
            v[size_t(r) * cw + k] = pair[1];
        }
    // The chroma planes follow the luma with no gap. A 64 x 48 output has them at 3072 and 3840.
    uint8_t* du = destination->luma + size_t(ow) * oh;
    uint8_t* dv = du + size_t(ow / 2) * (oh / 2);
    FRCNN_IPP_resize_plane(u, cw, 0, cw, 0, ch, du, ow / 2, ow / 2, oh / 2);
    FRCNN_IPP_resize_plane(v, cw, 0, cw, 0, ch, dv, ow / 2, ow / 2, oh / 2);
    // The record now describes the packed picture, including moved chroma pointers; the quadrant
    // code takes its tile size from these fields.
    destination->width = static_cast<uint16_t>(ow);
    destination->height = static_cast<uint16_t>(oh);
    destination->lumaPitch = destination->chromaPitch = static_cast<uint32_t>(ow);
    destination->chroma = du;
    destination->third = dv;
    *width = ow;
    *height = oh;
    return VCA_LIB_OK;
}

// Expects luma packed at width and both chroma planes packed at half of it. Writes three float
// planes in the order blue, green, red, with values 0 to 255 and no further scaling.
extern "C" int FRCNN_IPP_yuv2rgb_f32(const VCA_IMAGE* picture, int width, int height, float* destination)
{
    if (picture == nullptr || destination == nullptr || picture->luma == nullptr || picture->chroma == nullptr ||
        picture->third == nullptr)
        return VCA_LIB_ERR_NULL;
    const size_t plane = size_t(width) * height;
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const size_t i = size_t(r) * width + c;
            // One chroma sample serves a 2 x 2 block: at width 64, row 3 and column 5 read sample
            // 32 + 2 = 34.
            const size_t q = size_t(r >> 1) * (width >> 1) + (c >> 1);
            const int y = picture->luma[i];
            const int u = picture->chroma[q] - 128, v = picture->third[q] - 128;
            // The factors are in 256ths, so v counts 1 + 103 / 256, about 1.402. With y = 100, u =
            // 128 and v = 228 before centring, red is 100 + 100 + 40 = 240, green 100 - 71 = 29
            // and blue 100. Results can leave the byte range, hence the clamps.
            const int red = y + v + ((103 * v) >> 8);
            const int green = y - ((183 * v) >> 8) - ((88 * u) >> 8);
            const int blue = y + u + ((198 * u) >> 8);
            destination[i] = static_cast<float>(std::clamp(blue, 0, 255));
            destination[plane + i] = static_cast<float>(std::clamp(green, 0, 255));
            destination[2 * plane + i] = static_cast<float>(std::clamp(red, 0, 255));
        }
    return VCA_LIB_OK;
}

extern "C" int FRCNN_IPP_yuv2rgb_gia_u8(const VCA_IMAGE* picture, int, int, uint8_t* destination)
{
    if (picture == nullptr || destination == nullptr)
        return refuse(1156, "FRCNN_IPP_yuv2rgb_gia_u8", VCA_LIB_ERR_NULL);
    return VCA_LIB_OK;
}

extern "C" int FRCNN_IPP_yuv2rgb_sep_interface(const uint32_t* outputType, const VCA_IMAGE* picture, int height,
                                               int width, void* destination)
{
    if (outputType == nullptr || picture == nullptr || destination == nullptr)
        return refuse(1307, "FRCNN_IPP_yuv2rgb_sep_interface", VCA_LIB_ERR_NULL);
    if (*outputType == FRCNN_IPP_OUTPUT_U8)
        return FRCNN_IPP_yuv2rgb_gia_u8(picture, width, height, static_cast<uint8_t*>(destination));
    // This function takes height before width, while both converters take width first. All are
    // plain ints, so a swap would compile unnoticed.
    return FRCNN_IPP_yuv2rgb_f32(picture, width, height, static_cast<float*>(destination));
}

extern "C" int FRCNN_IPP_handle_stich_frame(FRCNN_IPP_HANDLE* ipp, const FRCNN_IPP_INPUT* in, FRCNN_IPP_OUTPUT* out,
                                            const VCA_IMAGE frames[], uint8_t* destination, int kind, int per)
{
    if (ipp == nullptr || in == nullptr || out == nullptr || frames == nullptr || destination == nullptr)
        return refuse(1569, "FRCNN_IPP_handle_stich_frame", VCA_LIB_ERR_NULL);
    // The loop in FRCNN_IPP_Process bounds kind * frameCounter without per, so the full index is
    // tested again here. Counter 3 with kind 2 and per 2 asks for frame 12.
    const uint64_t index = uint64_t(in->frameCounter) * kind * per;
    if (index >= in->totalFrames)
        return VCA_LIB_ERR_PARAM;
    const VCA_IMAGE& f = frames[index];
    // The copy is cut to the smaller of frame and canvas and packed at that width. Chroma stays
    // interleaved, so its rows are also w bytes long and half as many.
    const uint32_t w = std::min<uint32_t>(f.width, ipp->canvas.width);
    const uint32_t h = std::min<uint32_t>(f.height, ipp->canvas.height);
    for (uint32_t r = 0; r < h; ++r)
        std::memcpy(destination + size_t(r) * w, f.luma + size_t(r) * f.lumaPitch, w);
    for (uint32_t r = 0; r < h / 2; ++r)
        std::memcpy(destination + size_t(w) * h + size_t(r) * w, f.chroma + size_t(r) * f.chromaPitch, w);
    return VCA_LIB_OK;
}

// Fills the destination until the room, the frames or the stitch mode ends the run. frameCounter
// in the caller's input is advanced, so passing the same record again resumes there. On an error
// out->count is not written, so check the status before reading it.
extern "C" int FRCNN_IPP_Process(FRCNN_IPP_HANDLE* ipp, const VCA_IMAGE frames[], FRCNN_IPP_INPUT* in, void*,
                                 FRCNN_IPP_OUTPUT* out)
{
    if (ipp == nullptr || frames == nullptr || out == nullptr || in == nullptr)
        return refuse(1825, "FRCNN_IPP_Process", VCA_LIB_ERR_NULL);
    if (ipp->destination == nullptr)
        return VCA_LIB_ERR_NULL;
    const uint32_t kind = in->kind == 2 || in->kind == 3 ? in->kind : 1;
    out->width = ipp->canvas.width;
    out->height = ipp->canvas.height;
    // A zero flag starts again at the head of the destination; otherwise new inputs are added
    // behind those of earlier calls.
    if (in->continueFlag == 0)
        ipp->offset = 0;
    // One input's share in elements, three per pixel. A 64 x 64 canvas gives 12288, which is 49152
    // bytes apart for float output.
    const uint64_t slot = uint64_t(ipp->canvas.width) * ipp->canvas.height * 3;
    const uint32_t room = std::min<uint32_t>(ipp->capacity, FRCNN_IPP_MAX_INPUTS);
    uint32_t produced = 0;
    while (produced < room && uint64_t(kind) * in->frameCounter < in->totalFrames) {
        // The destination holds `capacity` inputs: the offset never passes the last of them.
        if (ipp->offset / slot >= ipp->capacity)
            break;
        auto* at = static_cast<uint8_t*>(ipp->destination) + uint64_t(ipp->offset) * elementBytes(*ipp);
        out->inputs[produced] = at;
        int rc;
        if (in->stitchMode == 3) {
            int w = 0, h = 0;
            rc = regionOrQuadrants(*ipp, frames, *in, at, &w, &h);
            out->width = static_cast<uint32_t>(w);
            out->height = static_cast<uint32_t>(h);
        } else {
            const int per = in->stitchMode == 1 ? 2 : in->stitchMode == 2 ? 4 : 1;
            rc = FRCNN_IPP_handle_stich_frame(ipp, in, out, frames, at, static_cast<int>(kind), per);
        }
        if (rc != VCA_LIB_OK)
            return rc;
        ++produced;
        ++in->frameCounter;
        ipp->offset += static_cast<uint32_t>(slot);
        // These modes hand out one input per call; the caller comes back for the next.
        if (in->stitchMode == 3 || (in->stitchMode == 4 && in->kind == 0))
            break;
    }
    // Zero is a normal result when no frames or no room are left, and the status is still OK.
    out->count = produced;
    if (in->stitchMode != 3) {
        out->width = ipp->canvas.width;
        out->height = ipp->canvas.height;
    }
    return VCA_LIB_OK;
}

// The record is an array of five pointers: handle, frames, input, one that FRCNN_IPP_Process
// ignores, and output. The status of that call is not passed on, so a caller must look at the
// output.
extern "C" int VEZFASTER_IPP_process_multi(void* const* record)
{
    if (record == nullptr)
        return 0;
    FRCNN_IPP_Process(static_cast<FRCNN_IPP_HANDLE*>(record[0]), static_cast<const VCA_IMAGE*>(record[1]),
                      static_cast<FRCNN_IPP_INPUT*>(record[2]), record[3], static_cast<FRCNN_IPP_OUTPUT*>(record[4]));
    VEZ_FASTER_RCNN_DEBUG_PRT(1, 2, "[multi] FRCNN_IPP_Process_V2 start \r\n", 0);
    return debug_array[1 * FRCNN_DEBUG_LEVELS + 2] != 0 ? 0 : 1;
}

extern "C" int FRCNN_IPP_GetMemSize_GPU(void)
{
    return VCA_LIB_OK;
}

extern "C" int FRCNN_IPP_Create_GPU(void)
{
    return VCA_LIB_OK;
}

extern "C" int FRCNN_IPP_Process_GPU(void)
{
    return VCA_LIB_OK;
}
