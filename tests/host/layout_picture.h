// One picture in every layout a host may hand over (dsp_vca_frame_layout.h): NV12, NV21, I420,
// I422, NV16, NV61, rows longer than the width, the chroma in a buffer of its own. The picture is
// a background colour with coloured squares; it lies in platform memory as the layout says, with
// bytes no reader may take (luma 0, chroma 0: green where they show) in the rows' padding. The
// tests of each plugin feed every row of pictureLayouts() and check the result against the packed
// NV12 row's.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ai_types.h"
#include "dsp_vca_frame_layout.h"
#include "dsputil_mem.h"

struct LayoutYuv {
    uint8_t y, u, v;
};
constexpr LayoutYuv kLayoutGrey{128, 128, 128}, kLayoutBlue{41, 240, 110}, kLayoutRed{81, 90, 240};

// A square at even pixels with an even side.
struct LayoutSquare {
    uint32_t x, y, side;
    LayoutYuv colour;
};

// How a host lays the picture down: its data format (AI_inputData) and the pixel format code
// AI_inputData gives the frame record for it, the bytes each luma row has past the width, and
// whether the chroma lies in a buffer of its own.
struct PictureLayout {
    const char* name;
    uint32_t dataFormat;
    uint32_t pixelFormat;
    uint32_t rowPadding;
    bool chromaApart;
};

// Every layout of the frame rule, the packed NV12 picture first: the reference of the others.
inline const std::vector<PictureLayout>& pictureLayouts()
{
    // Decoders and hosts pad rows to 16 to 64 bytes.
    constexpr uint32_t kPadding = 32;
    static const std::vector<PictureLayout> layouts = {
        {"NV12", AI_VCA_YUV_SEMIPLANAR_UV_420, 2, 0, false},
        {"NV21", AI_VCA_YUV_SEMIPLANAR_VU_420, 3, 0, false},
        {"I420", AI_VCA_YUV_PLANAR_420, 0, 0, false},
        {"I422", AI_VCA_YUV_PLANAR_422, 1, 0, false},
        {"NV16", AI_VCA_YUV_SEMIPLANAR_UV_422, 4, 0, false},
        {"NV61", AI_VCA_YUV_SEMIPLANAR_VU_422, 5, 0, false},
        {"NV12 long rows", AI_VCA_YUV_SEMIPLANAR_UV_420, 2, kPadding, false},
        {"NV21 long rows", AI_VCA_YUV_SEMIPLANAR_VU_420, 3, kPadding, false},
        {"I420 long rows", AI_VCA_YUV_PLANAR_420, 0, kPadding, false},
        {"NV12 chroma apart", AI_VCA_YUV_SEMIPLANAR_UV_420, 2, 0, true},
        {"NV21 long rows, chroma apart", AI_VCA_YUV_SEMIPLANAR_VU_420, 3, kPadding, true},
        {"I420 chroma apart", AI_VCA_YUV_PLANAR_420, 0, 0, true},
        {"NV61 long rows, chroma apart", AI_VCA_YUV_SEMIPLANAR_VU_422, 5, kPadding, true},
    };
    return layouts;
}

class LayoutPicture {
public:
    LayoutPicture(uint32_t w, uint32_t h, const PictureLayout& layout, const std::vector<LayoutSquare>& squares,
                  LayoutYuv background = kLayoutGrey)
        : w_(w), h_(h), stride_(w + layout.rowPadding), layout_(layout),
          code_(dsp_vca_directLayout(layout.pixelFormat)), planar_(dsp_vca_layoutIsSemiPlanar(code_) == 0)
    {
        const uint32_t lumaBytes = stride_ * h_;
        const uint32_t chromaBytes = static_cast<uint32_t>(dsp_vca_layoutBytes(code_, stride_, h_)) - lumaBytes;
        const uint32_t chromaRows = dsp_vca_layoutIs422(code_) ? h_ : h_ / 2;
        planeBytes_ = (stride_ / 2) * chromaRows;
        bytes_ = lumaBytes + chromaBytes;
        const uint32_t first = layout.chromaApart ? lumaBytes : bytes_;
        EXPECT_EQ(DspVcaAllocMem(&phy_[0], &vir_[0], first, 128, 1, "layoutPicture"), 0);
        std::memset(vir_[0], 0, first);
        if (layout.chromaApart) {
            EXPECT_EQ(DspVcaAllocMem(&phy_[1], &vir_[1], kApart + chromaBytes, 128, 1, "layoutPictureChroma"), 0);
            std::memset(vir_[1], 0, kApart + chromaBytes);
        }
        // Where each sample goes, by the frame rule.
        const uint32_t chromaStride = planar_ ? stride_ / 2 : stride_;
        const uint32_t step = planar_ ? 1 : 2;
        const uint32_t shiftY = dsp_vca_layoutIs422(code_) ? 0 : 1;
        auto* luma = static_cast<uint8_t*>(vir_[0]);
        auto* u = static_cast<uint8_t*>(plane(0, 1));
        auto* v = static_cast<uint8_t*>(plane(0, 2));
        if (!planar_ && dsp_vca_layoutIsVFirst(code_) != 0)
            ++u;
        else if (!planar_)
            ++v;
        for (uint32_t row = 0; row < h_; ++row)
            for (uint32_t col = 0; col < w_; ++col) {
                LayoutYuv c = background;
                for (const LayoutSquare& s : squares)
                    if (col >= s.x && col < s.x + s.side && row >= s.y && row < s.y + s.side)
                        c = s.colour;
                luma[size_t{row} * stride_ + col] = c.y;
                const size_t at = size_t{row >> shiftY} * chromaStride + size_t{col >> 1} * step;
                u[at] = c.u;
                v[at] = c.v;
            }
        DspVcaFlushCache(phy_[0], vir_[0], first);
        if (layout.chromaApart)
            DspVcaFlushCache(phy_[1], vir_[1], kApart + chromaBytes);
    }
    ~LayoutPicture()
    {
        for (int i = 0; i < 2; ++i)
            if (vir_[i] != nullptr)
                DspVcaFreeMem(phy_[i], vir_[i]);
    }
    LayoutPicture(const LayoutPicture&) = delete;
    LayoutPicture& operator=(const LayoutPicture&) = delete;

    // As a host hands the picture to AI_inputData: the luma plane, then the chroma plane(s):
    // U and V of a planar picture, the interleaved plane's start twice for a semi-planar one.
    AI_INPUT_DATA_PACKET packet(uint32_t number) const
    {
        AI_INPUT_DATA_PACKET p{};
        p.dataFormat = layout_.dataFormat;
        for (int i = 0; i < 3; ++i) {
            p.pDataVir[i] = plane(0, i);
            p.pDataPhy[i] = plane(1, i);
        }
        p.dataLen = bytes_;
        p.width = w_;
        p.height = h_;
        p.stride = stride_;
        p.frameNum = number;
        p.ddrId = ai_util_getMemDdrId();
        return p;
    }

    // The frame record AI_inputData makes of packet(number).
    DSP_VCA_PROC_BUF record(uint32_t number) const
    {
        DSP_VCA_PROC_BUF f{};
        for (int i = 0; i < 3; ++i) {
            f.pDataVir[i] = plane(0, i);
            f.pDataPhy[i] = plane(1, i);
        }
        f.width = w_;
        f.height = h_;
        f.stride = stride_;
        f.dataLen = bytes_;
        f.pixelFormat = layout_.pixelFormat;
        f.frameLayout = code_;
        f.frameNum = number;
        f.ddrId = ai_util_getMemDdrId();
        return f;
    }

private:
    // A chroma plane apart lies this far into its buffer, so that a reader that looks for it
    // behind the luma finds the padding's bytes even where the buffer follows the luma's.
    static constexpr uint32_t kApart = 4096;

    // The first chroma byte: behind the luma, or in the buffer of its own.
    uint8_t* chromaStart(int physical) const
    {
        void* const* base = physical != 0 ? phy_ : vir_;
        if (layout_.chromaApart)
            return static_cast<uint8_t*>(base[1]) + kApart;
        return static_cast<uint8_t*>(base[0]) + size_t{stride_} * h_;
    }
    void* plane(int physical, int i) const
    {
        if (i == 0)
            return physical != 0 ? phy_[0] : vir_[0];
        return chromaStart(physical) + (planar_ && i == 2 ? planeBytes_ : 0);
    }

    uint32_t w_, h_, stride_;
    PictureLayout layout_;
    uint32_t code_;
    bool planar_;
    uint32_t planeBytes_ = 0;
    uint32_t bytes_ = 0;
    void* vir_[2] = {nullptr, nullptr};
    void* phy_[2] = {nullptr, nullptr};
};
