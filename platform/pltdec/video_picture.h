// A planar 4:2:0 picture held by the stand-in between its units: the Y plane, then U, then
// V, each of even width and height, with no gaps between rows or planes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <span>
#include <vector>

struct SwsContext;

namespace pltdec {

struct Rect {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// The bytes of a picture. Allocated without clearing: every byte of a picture is written
// before it is read, and clearing megabytes per picture costs time the decoder does not have.
// The memory may also be lent by its maker (the decoder's own picture pool) and goes back to
// it when the last holder lets go. Copies are deep: a copy never shares its bytes.
class PictureBytes {
public:
    PictureBytes() = default;
    PictureBytes(const PictureBytes& other);
    PictureBytes& operator=(const PictureBytes& other);
    PictureBytes(PictureBytes&& other) noexcept;
    PictureBytes& operator=(PictureBytes&& other) noexcept;

    uint8_t* data() { return bytes_.get(); }
    const uint8_t* data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    uint8_t* begin() { return data(); }
    uint8_t* end() { return data() + size_; }
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + size_; }

    // Sizes to count bytes; fresh memory unless this holds its own memory large enough.
    void resize(size_t count);
    // Takes count bytes held by someone else; release runs once the last holder lets go.
    void adopt(std::shared_ptr<uint8_t> bytes, size_t count);
    // True when the bytes are lent by their maker's pool (resize then takes fresh memory).
    bool lent() const { return lent_; }

private:
    std::shared_ptr<uint8_t> bytes_;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool lent_ = false;
};

// Picture memory of one size kept for reuse: a unit that makes a picture of the same size
// again and again (the video-processing unit's output) allocates it once, not per picture.
// Bytes it gave out come back when their last holder lets go, also after the pool is gone.
class PicturePool {
public:
    PicturePool();
    // count bytes, reused when a returned buffer has that size; the pool forgets buffers of
    // another size.
    std::shared_ptr<uint8_t> take(size_t count);

private:
    struct Shelf;
    std::shared_ptr<Shelf> shelf_;
};

struct Picture {
    uint32_t width = 0; // buffer size, even
    uint32_t height = 0;
    uint32_t picWidth = 0; // the picture inside, from the top left corner
    uint32_t picHeight = 0;
    uint64_t timeStamp = 0;
    uint32_t frameRate = 0; // source pictures per second, 0 unknown
    bool fullRange = false; // levels 0..255; else video range (luma 16..235, chroma 16..240)
    PictureBytes data;

    // Sizes the buffer (rounding up to even) and clears nothing.
    void allocate(uint32_t w, uint32_t h);
    // The same from the pool (the bytes are lent: not to be written once handed on).
    void allocate(uint32_t w, uint32_t h, PicturePool& pool);
    uint8_t* plane(int index);
    const uint8_t* plane(int index) const;
    uint32_t planeWidth(int index) const { return index == 0 ? width : width / 2; }
    uint32_t planeHeight(int index) const { return index == 0 ? height : height / 2; }
};

constexpr uint32_t roundUpEven(uint32_t v)
{
    return v + (v & 1u);
}
constexpr uint64_t yuv420Bytes(uint64_t w, uint64_t h)
{
    return w * h * 3 / 2;
}

// Black in every plane (in the picture's range).
void fillBlack(Picture& picture);
// Black (in the picture's range) round rect (made even): the rest of the picture is left to
// be written.
void fillBlackAround(Picture& picture, Rect rect);

// Pads the picture from picWidth x picHeight to its whole buffer by repeating the last
// column and row of each plane.
void padEdges(Picture& picture);

// A scaler kept from picture to picture while the sizes stay the same. Not shared between
// threads.
class ScalerCache {
public:
    ScalerCache() = default;
    ~ScalerCache();
    ScalerCache(const ScalerCache&) = delete;
    ScalerCache& operator=(const ScalerCache&) = delete;
    ::SwsContext* get(uint32_t srcW, uint32_t srcH, uint32_t dstW, uint32_t dstH);

private:
    ::SwsContext* context_ = nullptr;
};

// Scales crop of src into rect of dst (both clipped to their pictures and made even);
// false when either is empty or the scaler fails. With a cache the scaler is reused.
bool scaleInto(const Picture& src, Rect crop, Picture& dst, Rect rect, ScalerCache* cache = nullptr);

// Copies a picture to contiguous planar memory of at least yuv420Bytes(width, height).
void copyOut(const Picture& picture, std::span<uint8_t> destination);

// Writes a picture as semi-planar 4:2:0 with U first (NV12: Y, then one plane of U/V pairs)
// into memory of at least yuv420Bytes(width, height): the one pass that hands a decoded
// picture over. The levels stay as decoded.
void writeSemiPlanar(const Picture& picture, std::span<uint8_t> destination);

} // namespace pltdec
