// A host's picture in any layout AI_inputData takes (NV12, NV21, I420, I422, NV16, NV61), in
// platform memory: rows of `stride` bytes, the chroma right after the luma or in a buffer of
// its own. Its samples come from a painter (x, y) -> {Y, U, V}; a 4:2:2 picture takes the
// chroma of the even row of each pair, so that every layout holds the same colours as the
// NV12 picture of the same painter. hostLayoutRows() names every way a host lays a picture
// down, the packed NV12 picture first: the plugins' tests feed each row and check the result
// against the first row's.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "ai_types.h"
#include "dsp_vca_frame_layout.h"
#include "dsputil_mem.h"

struct HostLayout {
    const char* name;
    uint32_t dataFormat; // AI_VCA_DATA_FORMAT the host names it by
    uint32_t layout;     // DSP_VCA_LAYOUT the frame rule reads it as
};

// Every layout a host may hand a picture in.
inline constexpr HostLayout kHostNv12{"NV12", AI_VCA_YUV_SEMIPLANAR_UV_420, DSP_VCA_LAYOUT_YUV420_SP_UV};
inline constexpr HostLayout kHostNv21{"NV21", AI_VCA_YUV_SEMIPLANAR_VU_420, DSP_VCA_LAYOUT_YUV420_SP_VU};
inline constexpr HostLayout kHostI420{"I420", AI_VCA_YUV_PLANAR_420, DSP_VCA_LAYOUT_YUV420_PLANAR};
inline constexpr HostLayout kHostI422{"I422", AI_VCA_YUV_PLANAR_422, DSP_VCA_LAYOUT_YUV422_PLANAR};
inline constexpr HostLayout kHostNv16{"NV16", AI_VCA_YUV_SEMIPLANAR_UV_422, DSP_VCA_LAYOUT_YUV422_SP_UV};
inline constexpr HostLayout kHostNv61{"NV61", AI_VCA_YUV_SEMIPLANAR_VU_422, DSP_VCA_LAYOUT_YUV422_SP_VU};

// Which addresses a host's record names the chroma planes by: both kinds; only the virtual or
// only the physical ones; none (the chroma follows the luma); or U by both and V by none (V
// follows U).
enum class HostChromaNames { Both, VirtualOnly, PhysicalOnly, None, UOnly };

// One way a host lays a picture down: its layout, the bytes each luma row has past the width,
// whether the chroma lies in a buffer of its own and which addresses name it.
struct HostLayoutRow {
    const char* name;
    HostLayout layout;
    uint32_t rowPadding;
    bool chromaApart;
    HostChromaNames chromaNames = HostChromaNames::Both;
};

// Every layout of the frame rule, alone and with long rows and chroma apart; the packed NV12
// picture first, the reference of the others.
inline const std::vector<HostLayoutRow>& hostLayoutRows()
{
    constexpr uint32_t kPadding = 32; // decoders and hosts pad rows to 16 to 64 bytes
    static const std::vector<HostLayoutRow> rows = {
        {"NV12", kHostNv12, 0, false},
        {"NV21", kHostNv21, 0, false},
        {"I420", kHostI420, 0, false},
        {"I422", kHostI422, 0, false},
        {"NV16", kHostNv16, 0, false},
        {"NV61", kHostNv61, 0, false},
        {"NV12 long rows", kHostNv12, kPadding, false},
        {"NV21 long rows", kHostNv21, kPadding, false},
        {"I420 long rows", kHostI420, kPadding, false},
        {"NV12 chroma apart", kHostNv12, 0, true},
        {"NV21 long rows, chroma apart", kHostNv21, kPadding, true},
        {"I420 chroma apart", kHostI420, 0, true},
        {"NV61 long rows, chroma apart", kHostNv61, kPadding, true},
        // Rows of an odd length: planar chroma rows are half of it, rounded down.
        {"NV12 odd stride", kHostNv12, 1, false},
        {"I420 odd stride, chroma unnamed", kHostI420, 1, false, HostChromaNames::None},
        {"I422 odd stride, V unnamed", kHostI422, 1, false, HostChromaNames::UOnly},
        // A plane named by one kind of address only is found through it.
        {"NV12 chroma apart by virtual address", kHostNv12, 0, true, HostChromaNames::VirtualOnly},
        {"NV21 odd stride, chroma apart by virtual address", kHostNv21, 1, true, HostChromaNames::VirtualOnly},
        {"I420 chroma apart by physical addresses", kHostI420, 0, true, HostChromaNames::PhysicalOnly},
    };
    return rows;
}

using HostYuv = std::array<uint8_t, 3>;
inline constexpr HostYuv kHostGrey{128, 128, 128}, kHostBlue{41, 240, 110}, kHostRed{81, 90, 240};

// A square at even pixels with an even side.
struct HostSquare {
    uint32_t x, y, side;
    HostYuv colour;
};

class HostLayoutPicture {
public:
    using Painter = std::function<std::array<uint8_t, 3>(uint32_t x, uint32_t y)>;

    // Squares on a background, the last square given on top.
    static Painter squares(std::vector<HostSquare> squares, HostYuv background = kHostGrey)
    {
        return [squares = std::move(squares), background](uint32_t x, uint32_t y) {
            HostYuv c = background;
            for (const HostSquare& s : squares)
                if (x >= s.x && x < s.x + s.side && y >= s.y && y < s.y + s.side)
                    c = s.colour;
            return c;
        };
    }

    HostLayoutPicture(const HostLayoutRow& row, uint32_t w, uint32_t h, const Painter& paint)
        : HostLayoutPicture(row.layout, w, h, paint, w + row.rowPadding, row.chromaApart, row.chromaNames)
    {
    }

    HostLayoutPicture(const HostLayout& layout, uint32_t w, uint32_t h, const Painter& paint, uint32_t stride = 0,
                      bool chromaApart = false, HostChromaNames names = HostChromaNames::Both)
        : layout_(layout), w_(w), h_(h), s_(stride != 0 ? stride : w), names_(names)
    {
        const uint64_t luma = uint64_t{s_} * h_;
        const uint64_t chroma = dsp_vca_layoutBytes(layout.layout, s_, h_) - luma;
        EXPECT_EQ(DspVcaAllocMem(&phy_[0], &vir_[0], static_cast<uint32_t>(chromaApart ? luma : luma + chroma), 128, 1,
                                 "hostLayoutPicture"),
                  0);
        if (chromaApart) {
            EXPECT_EQ(
                DspVcaAllocMem(&phy_[1], &vir_[1], static_cast<uint32_t>(kApart + chroma), 128, 1, "hostLayoutChroma"),
                0);
        }
        if (vir_[0] == nullptr || (chromaApart && vir_[1] == nullptr))
            return;
        std::memset(vir_[0], 0x5A, static_cast<size_t>(chromaApart ? luma : luma + chroma)); // past each row's width
        if (chromaApart)
            std::memset(vir_[1], 0x5A, static_cast<size_t>(kApart + chroma));
        uint32_t offsets[3];
        dsp_vca_layoutOffsets(layout.layout, s_, h_, offsets);
        for (int p = 0; p < 3; ++p) {
            const bool apart = chromaApart && p > 0;
            const size_t at = apart ? kApart + offsets[p] - luma : offsets[p];
            planesVir_[p] = static_cast<uint8_t*>(apart ? vir_[1] : vir_[0]) + at;
            planesPhy_[p] = static_cast<uint8_t*>(apart ? phy_[1] : phy_[0]) + at;
        }
        DSP_VCA_PROC_BUF record{};
        record.width = w_;
        record.height = h_;
        record.stride = s_;
        record.frameLayout = layout.layout;
        for (int p = 0; p < 3; ++p)
            record.pDataVir[p] = planesVir_[p];
        DSP_VCA_FRAME_VIEW view{};
        EXPECT_EQ(dsp_vca_frameView(&record, 0, &view), 0);
        for (uint32_t y = 0; y < h_; ++y)
            for (uint32_t x = 0; x < w_; ++x)
                reinterpret_cast<uint8_t*>(view.y)[size_t{y} * s_ + x] = paint(x, y)[0];
        for (uint32_t cy = 0; cy < dsp_vca_layoutChromaRows(layout.layout, h_); ++cy)
            for (uint32_t cx = 0; cx < (w_ + 1) / 2; ++cx) {
                const auto yuv = paint(cx * 2, (cy << view.chromaShiftY) & ~1u);
                const size_t at = size_t{cy} * view.chromaStride + size_t{cx} * view.chromaStep;
                reinterpret_cast<uint8_t*>(view.u)[at] = yuv[1];
                reinterpret_cast<uint8_t*>(view.v)[at] = yuv[2];
            }
    }
    ~HostLayoutPicture()
    {
        for (int i = 0; i < 2; ++i)
            if (vir_[i] != nullptr)
                DspVcaFreeMem(phy_[i], vir_[i]);
    }
    HostLayoutPicture(const HostLayoutPicture&) = delete;
    HostLayoutPicture& operator=(const HostLayoutPicture&) = delete;

    // As a host hands the picture to AI_inputData.
    AI_INPUT_DATA_PACKET packet(uint32_t number) const
    {
        AI_INPUT_DATA_PACKET p{};
        p.dataFormat = layout_.dataFormat;
        for (int plane = 0; plane < 3; ++plane) {
            p.pDataPhy[plane] = named(plane, true);
            p.pDataVir[plane] = named(plane, false);
        }
        p.dataLen = static_cast<uint32_t>(dsp_vca_layoutBytes(layout_.layout, s_, h_));
        p.width = w_;
        p.height = h_;
        p.stride = s_;
        p.frameNum = number;
        p.ddrId = ai_util_getMemDdrId();
        return p;
    }

    // The frame record AI_inputData makes of packet(number): the direct-input code of the
    // layout, the layout word, the planes, size and stride.
    DSP_VCA_PROC_BUF record(uint32_t number) const
    {
        DSP_VCA_PROC_BUF f{};
        for (int plane = 0; plane < 3; ++plane) {
            f.pDataPhy[plane] = named(plane, true);
            f.pDataVir[plane] = named(plane, false);
        }
        f.width = w_;
        f.height = h_;
        f.stride = s_;
        f.dataLen = static_cast<uint32_t>(dsp_vca_layoutBytes(layout_.layout, s_, h_));
        for (uint32_t code = 0; code <= 5; ++code)
            if (dsp_vca_directLayout(code) == layout_.layout)
                f.pixelFormat = code;
        f.frameLayout = layout_.layout;
        f.frameNum = number;
        f.ddrId = ai_util_getMemDdrId();
        return f;
    }

private:
    // The address of a plane the host's record names it by; null for one it leaves out.
    void* named(int plane, bool physical) const
    {
        void* const address = physical ? planesPhy_[plane] : planesVir_[plane];
        if (plane == 0)
            return address;
        switch (names_) {
        case HostChromaNames::VirtualOnly:
            return physical ? nullptr : address;
        case HostChromaNames::PhysicalOnly:
            return physical ? address : nullptr;
        case HostChromaNames::None:
            return nullptr;
        case HostChromaNames::UOnly:
            return plane == 1 ? address : nullptr;
        default:
            return address;
        }
    }

    // A chroma plane apart lies this far into its buffer, so that a reader that looks for it
    // behind the luma finds other bytes even where the allocator put the buffer right there.
    static constexpr uint32_t kApart = 4096;

    HostLayout layout_;
    uint32_t w_, h_, s_;
    HostChromaNames names_;
    void* phy_[2] = {};
    void* vir_[2] = {};
    void* planesVir_[3] = {};
    void* planesPhy_[3] = {};
};
