// Planar 4:2:0 pictures: allocation, black fill, edge padding and scaling (libswscale).
#include "video_picture.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

extern "C" {
#include <libswscale/swscale.h>
}

namespace pltdec {

namespace {

// Keeps planar 4:2:0 pictures in one contiguous buffer and does the pixel work on them: black
// fill, edge padding, copying, scaling and output. A Picture takes its bytes either from its own
// PictureBytes storage or from a PicturePool, whose buffers return to the pool through the deleter
// of their shared_ptr. Everything else reaches the pixels through plane, planeWidth and
// planeHeight, so allocate must have set width and height first. Rectangles go through clipEven,
// which keeps the luma and chroma positions in step.
constexpr uint8_t kBlackLuma = 16;
constexpr uint8_t kBlackChroma = 128;

struct SwsDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// A rectangle with zero width or height stands for the whole picture, while one that starts
// outside gives an empty result. Do not clip an empty result again, as it would then mean the
// whole picture. With x 3 and width 5 in a picture 100 wide, x becomes 2 and width 4, so columns 2
// to 5 are used.
Rect clipEven(Rect r, uint32_t width, uint32_t height)
{
    if (r.width == 0 || r.height == 0)
        r = {0, 0, width, height};
    r.x &= ~1u;
    r.y &= ~1u;
    if (r.x >= width || r.y >= height)
        return {};
    // Subtracting from the picture size, after the check above, cannot wrap, whereas r.x + r.width
    // could.
    r.width = std::min(r.width, width - r.x) & ~1u;
    r.height = std::min(r.height, height - r.y) & ~1u;
    return r;
}

} // namespace

PictureBytes::PictureBytes(const PictureBytes& other)
{
    *this = other;
}

PictureBytes& PictureBytes::operator=(const PictureBytes& other)
{
    // Without this test, self-assignment of lent bytes would replace them with fresh memory before
    // they were copied.
    if (this != &other) {
        resize(other.size_);
        // Either pointer may be null when the size is zero, so memcpy is skipped.
        if (size_ != 0)
            std::memcpy(bytes_.get(), other.bytes_.get(), size_);
    }
    return *this;
}

PictureBytes::PictureBytes(PictureBytes&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(other.size_), capacity_(other.capacity_), lent_(other.lent_)
{
    // The moved shared_ptr is already null; the sizes must follow, or the source would claim bytes
    // it no longer has.
    other.size_ = other.capacity_ = 0;
    other.lent_ = false;
}

PictureBytes& PictureBytes::operator=(PictureBytes&& other) noexcept
{
    if (this != &other) {
        bytes_ = std::move(other.bytes_);
        size_ = other.size_;
        capacity_ = other.capacity_;
        lent_ = other.lent_;
        other.size_ = other.capacity_ = 0;
        other.lent_ = false;
    }
    return *this;
}

// Old contents are not carried over when memory is replaced, and new bytes are uninitialised. Lent
// memory is never reused here, even when large enough, so writing after a resize cannot change
// bytes that another holder still reads.
void PictureBytes::resize(size_t count)
{
    if (bytes_ && !lent_ && capacity_ >= count && bytes_.use_count() == 1) {
        size_ = count;
        return;
    }
    // If the allocation throws, the old bytes and sizes are still in place, because the fields
    // change only afterwards.
    bytes_ = count == 0 ? nullptr : std::shared_ptr<uint8_t>(new uint8_t[count], std::default_delete<uint8_t[]>());
    size_ = capacity_ = count;
    lent_ = false;
}

void PictureBytes::adopt(std::shared_ptr<uint8_t> bytes, size_t count)
{
    bytes_ = std::move(bytes);
    size_ = capacity_ = count;
    lent_ = true;
}

// Every buffer in free has exactly the size in bytes; mutex guards both, since buffers may come
// back on another thread.
struct PicturePool::Shelf {
    std::mutex mutex;
    size_t bytes = 0;
    std::vector<std::unique_ptr<uint8_t[]>> free;
};

PicturePool::PicturePool() : shelf_(std::make_shared<Shelf>()) {}

std::shared_ptr<uint8_t> PicturePool::take(size_t count)
{
    std::unique_ptr<uint8_t[]> memory;
    {
        std::lock_guard lock(shelf_->mutex);
        // A new size empties the shelf. Buffers of the old size still in use are sorted out by the
        // deleter when they return.
        if (shelf_->bytes != count) {
            shelf_->free.clear();
            shelf_->bytes = count;
        } else if (!shelf_->free.empty()) {
            memory = std::move(shelf_->free.back());
            shelf_->free.pop_back();
        }
    }
    // Allocation happens after the lock is released, so other takers do not wait for it.
    if (!memory)
        memory.reset(new uint8_t[count]);
    // A weak reference lets the shelf die with its pool; a buffer that returns later is simply
    // freed.
    std::weak_ptr<Shelf> home = shelf_;
    return {memory.release(), [home, count](uint8_t* bytes) {
                // Owning the buffer first means it is freed on each path that does not shelve it.
                // Being declared before the lock, it is also freed after the lock is released.
                std::unique_ptr<uint8_t[]> back(bytes);
                if (const auto shelf = home.lock()) {
                    std::lock_guard lock(shelf->mutex);
                    if (shelf->bytes == count)
                        shelf->free.push_back(std::move(back));
                }
            }};
}

// picWidth and picHeight are left to the caller. A request of 5 x 3 becomes 6 x 4, which takes 36
// bytes.
void Picture::allocate(uint32_t w, uint32_t h, PicturePool& pool)
{
    width = roundUpEven(w);
    height = roundUpEven(h);
    const auto count = static_cast<size_t>(yuv420Bytes(width, height));
    data.adopt(pool.take(count), count);
}

void Picture::allocate(uint32_t w, uint32_t h)
{
    width = roundUpEven(w);
    height = roundUpEven(h);
    data.resize(static_cast<size_t>(yuv420Bytes(width, height)));
}

uint8_t* Picture::plane(int index)
{
    return const_cast<uint8_t*>(static_cast<const Picture*>(this)->plane(index));
}

// Even sides make luma / 4 exact. For 6 x 4, Y starts at 0, U at 24 and V at 30. Any index other
// than 0 or 1 gives V.
const uint8_t* Picture::plane(int index) const
{
    const size_t luma = static_cast<size_t>(width) * height;
    switch (index) {
    case 0:
        return data.data();
    case 1:
        return data.data() + luma;
    default:
        return data.data() + luma + luma / 4;
    }
}

void fillBlack(Picture& picture)
{
    const size_t luma = static_cast<size_t>(picture.width) * picture.height;
    std::fill_n(picture.data.begin(), luma, picture.fullRange ? uint8_t{0} : kBlackLuma);
    // Neutral chroma is 128 in both ranges, so U and V are filled in one run.
    std::fill(picture.data.begin() + static_cast<std::ptrdiff_t>(luma), picture.data.end(), kBlackChroma);
}

void fillBlackAround(Picture& picture, Rect rect)
{
    // The rectangle the scaler writes (clipEven below); all else is made black.
    rect = clipEven(rect, picture.width, picture.height);
    for (int p = 0; p < 3; ++p) {
        const uint32_t shift = p == 0 ? 0 : 1;
        const uint8_t black = p != 0 ? kBlackChroma : picture.fullRange ? uint8_t{0} : kBlackLuma;
        const uint32_t w = picture.planeWidth(p);
        const uint32_t h = picture.planeHeight(p);
        // The clipped rectangle is even, so halving it for chroma loses nothing. If it is empty,
        // all four bounds are 0 and the whole plane turns black.
        const uint32_t x0 = std::min(rect.x >> shift, w);
        const uint32_t y0 = std::min(rect.y >> shift, h);
        const uint32_t x1 = std::min(x0 + (rect.width >> shift), w);
        const uint32_t y1 = std::min(y0 + (rect.height >> shift), h);
        uint8_t* base = picture.plane(p);
        for (uint32_t y = 0; y < h; ++y) {
            uint8_t* row = base + static_cast<size_t>(y) * w;
            if (y < y0 || y >= y1) {
                std::fill(row, row + w, black);
                continue;
            }
            std::fill(row, row + x0, black);
            std::fill(row + x1, row + w, black);
        }
    }
}

// For a 1920 x 1080 picture in a 1920 x 1088 buffer, luma rows 1080 to 1087 repeat row 1079, and
// chroma rows 540 to 543 repeat row 539.
void padEdges(Picture& picture)
{
    for (int p = 0; p < 3; ++p) {
        const uint32_t w = picture.planeWidth(p);
        const uint32_t h = picture.planeHeight(p);
        // An odd picture size rounds up, so the chroma sample shared with the last odd column or
        // row counts as picture.
        const uint32_t usedW = p == 0 ? picture.picWidth : (picture.picWidth + 1) / 2;
        const uint32_t usedH = p == 0 ? picture.picHeight : (picture.picHeight + 1) / 2;
        if (usedW == 0 || usedH == 0 || usedW > w || usedH > h)
            continue;
        uint8_t* base = picture.plane(p);
        for (uint32_t y = 0; y < usedH; ++y) {
            uint8_t* row = base + static_cast<size_t>(y) * w;
            std::fill(row + usedW, row + w, row[usedW - 1]);
        }
        // This must follow the padding to the right: the copied row is then complete, and the
        // bottom right corner is filled with it.
        for (uint32_t y = usedH; y < h; ++y)
            std::memcpy(base + static_cast<size_t>(y) * w, base + static_cast<size_t>(usedH - 1) * w, w);
    }
}

ScalerCache::~ScalerCache()
{
    sws_freeContext(context_);
}

// libswscale returns the same context while the parameters match, and otherwise frees it and makes
// another. The cache keeps ownership, so callers must not free the result, and an earlier pointer
// may be dead after the next call. Null means failure.
SwsContext* ScalerCache::get(uint32_t srcW, uint32_t srcH, uint32_t dstW, uint32_t dstH)
{
    context_ = sws_getCachedContext(context_, static_cast<int>(srcW), static_cast<int>(srcH), AV_PIX_FMT_YUV420P,
                                    static_cast<int>(dstW), static_cast<int>(dstH), AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                    nullptr, nullptr, nullptr);
    return context_;
}

bool scaleInto(const Picture& src, Rect crop, Picture& dst, Rect rect, ScalerCache* cache)
{
    crop = clipEven(crop, src.width, src.height);
    rect = clipEven(rect, dst.width, dst.height);
    if (crop.width == 0 || crop.height == 0 || rect.width == 0 || rect.height == 0)
        return false;

    const uint8_t* srcPlanes[3];
    int srcStrides[3];
    uint8_t* dstPlanes[3];
    int dstStrides[3];
    for (int p = 0; p < 3; ++p) {
        const uint32_t shift = p == 0 ? 0 : 1;
        srcStrides[p] = static_cast<int>(src.planeWidth(p));
        dstStrides[p] = static_cast<int>(dst.planeWidth(p));
        srcPlanes[p] = src.plane(p) + static_cast<size_t>(crop.y >> shift) * src.planeWidth(p) + (crop.x >> shift);
        dstPlanes[p] = dst.plane(p) + static_cast<size_t>(rect.y >> shift) * dst.planeWidth(p) + (rect.x >> shift);
    }

    // Equal sizes need no scaler. Rows are copied singly because each stride is the full plane
    // width, not the rectangle's.
    if (crop.width == rect.width && crop.height == rect.height) {
        for (int p = 0; p < 3; ++p) {
            const uint32_t shift = p == 0 ? 0 : 1;
            for (uint32_t y = 0; y < (rect.height >> shift); ++y)
                std::memcpy(dstPlanes[p] + static_cast<size_t>(y) * dstStrides[p],
                            srcPlanes[p] + static_cast<size_t>(y) * srcStrides[p], rect.width >> shift);
        }
        return true;
    }

    if (cache != nullptr) {
        // The context is set up for the cropped size, so the plane pointers already include the
        // crop offset and the slice starts at row 0.
        SwsContext* context = cache->get(crop.width, crop.height, rect.width, rect.height);
        return context != nullptr &&
               sws_scale(context, srcPlanes, srcStrides, 0, static_cast<int>(crop.height), dstPlanes, dstStrides) > 0;
    }
    std::unique_ptr<SwsContext, SwsDeleter> context(sws_getContext(
        static_cast<int>(crop.width), static_cast<int>(crop.height), AV_PIX_FMT_YUV420P, static_cast<int>(rect.width),
        static_cast<int>(rect.height), AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!context)
        return false;
    return sws_scale(context.get(), srcPlanes, srcStrides, 0, static_cast<int>(crop.height), dstPlanes, dstStrides) > 0;
}

void writeSemiPlanar(const Picture& picture, std::span<uint8_t> destination)
{
    const size_t luma = static_cast<size_t>(picture.width) * picture.height;
    const size_t pairs = luma / 4;
    // Too small a buffer on either side leaves the destination untouched, and the caller is not
    // told.
    if (destination.size() < luma + 2 * pairs || picture.data.size() < luma + 2 * pairs)
        return;
    const uint8_t* u = picture.plane(1);
    const uint8_t* v = picture.plane(2);
    uint8_t* uv = destination.data() + luma;
    std::memcpy(destination.data(), picture.plane(0), luma);
    size_t i = 0;
#if defined(__ARM_NEON)
    // Each round interleaves 16 U and 16 V bytes into 32. With 40 pairs, two rounds do 32 and the
    // loop below, continuing from the same i, does the last 8.
    for (; i + 16 <= pairs; i += 16)
        vst2q_u8(uv + 2 * i, (uint8x16x2_t{{vld1q_u8(u + i), vld1q_u8(v + i)}}));
#endif
    for (; i < pairs; ++i) {
        uv[2 * i] = u[i];
        uv[2 * i + 1] = v[i];
    }
}

// A shorter destination gets only the leading bytes, without any error.
void copyOut(const Picture& picture, std::span<uint8_t> destination)
{
    const size_t bytes = std::min(destination.size(), picture.data.size());
    std::memcpy(destination.data(), picture.data.data(), bytes);
}

} // namespace pltdec
