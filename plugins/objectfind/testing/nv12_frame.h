// Test helper: a 4:2:0 frame (luma, then interleaved U/V) in platform memory, mid grey with
// coloured rectangles, and the frame record the detection plugin takes.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "ai_types.h"
#include "dsp_vca_frame_layout.h"
#include "dsputil_mem.h"

namespace frcnn_test {

struct Yuv {
    uint8_t y, u, v;
};
constexpr Yuv kGrey{128, 128, 128}, kBlue{41, 240, 110}, kRed{81, 90, 240};

// A square at even pixels of the frame, with an even side.
struct Square {
    uint32_t x, y, side;
    Yuv colour;
};

class Nv12Frame {
public:
    Nv12Frame(uint32_t w, uint32_t h, const std::vector<Square>& squares = {}) : w_(w), h_(h)
    {
        EXPECT_EQ(DspVcaAllocMem(&phys_, &virt_, w * h * 3 / 2, 64, 1, "test"), 0);
        auto* luma = static_cast<uint8_t*>(virt_);
        uint8_t* chroma = luma + w * h;
        for (uint32_t row = 0; row < h; ++row)
            for (uint32_t col = 0; col < w; ++col) {
                Yuv c = kGrey;
                for (const Square& s : squares)
                    if (col >= s.x && col < s.x + s.side && row >= s.y && row < s.y + s.side)
                        c = s.colour;
                luma[row * w + col] = c.y;
                chroma[(row / 2) * w + col] = (col & 1u) == 0 ? c.u : c.v;
            }
    }
    ~Nv12Frame() { DspVcaFreeMem(phys_, virt_); }
    Nv12Frame(const Nv12Frame&) = delete;
    Nv12Frame& operator=(const Nv12Frame&) = delete;

    // The frame record as the framework hands a host's NV12 picture on: three plane addresses
    // (U and V both at the interleaved plane), size, stride, the code and layout of NV12 and
    // the given time stamp.
    DSP_VCA_PROC_BUF frame(uint32_t timeStamp = 0) const
    {
        DSP_VCA_PROC_BUF buf{};
        for (int i = 0; i < 3; ++i) {
            buf.pDataVir[i] = static_cast<uint8_t*>(virt_) + (i == 0 ? 0 : w_ * h_);
            buf.pDataPhy[i] = static_cast<uint8_t*>(phys_) + (i == 0 ? 0 : w_ * h_);
        }
        buf.width = w_;
        buf.height = h_;
        buf.stride = w_;
        buf.pixelFormat = 2;
        buf.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_UV;
        buf.timeStamp = timeStamp;
        return buf;
    }

private:
    uint32_t w_, h_;
    void* phys_ = nullptr;
    void* virt_ = nullptr;
};

} // namespace frcnn_test
