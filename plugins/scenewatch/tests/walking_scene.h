// The walking scene of the scene plugin's tests: a blue square of one detector cell (32 pixels
// at 800x480) walking to the right over a textured grey background, rendered by the scene
// renderer (luma) with the square's chroma painted blue, into NV12 frames of platform memory.
// The blue is pale enough that the kit's detector finds only a cell the square mostly covers:
// one detection where the square sits in one cell or three quarters in one, none where it
// straddles two cells half and half.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "ai_types.h"
#include "dsp_vca_frame_layout.h"
#include "dsputil_mem.h"
#include "scene_replay_core.h"

namespace walking {

constexpr uint8_t kBlueY = 41, kBlueU = 181, kBlueV = 128;

struct Square {
    double x0 = 96.0 / 800, step = 4.0 / 800, y = 192.0 / 480, w = 32.0 / 800, h = 32.0 / 480;
    double xAt(int frame) const { return x0 + step * frame; }
};

inline scene::Scene makeScene(int width, int height, int frames, const Square& sq = {})
{
    scene::Scene s;
    s.width = width;
    s.height = height;
    s.seed = 53;
    for (int f = 0; f < frames; ++f)
        s.frames.push_back({scene::Rect{sq.xAt(f), sq.y, sq.w, sq.h, kBlueY, 7u}});
    return s;
}

// One NV12 frame (stride = width) in platform memory.
class Frame {
public:
    Frame(uint32_t w, uint32_t h) : w_(w), h_(h)
    {
        if (DspVcaAllocMem(&phys_, &virt_, w * h * 3 / 2, 64, 1, "walking") != 0)
            virt_ = phys_ = nullptr;
    }
    ~Frame()
    {
        if (virt_ != nullptr)
            DspVcaFreeMem(phys_, virt_);
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // The rendered luma with the square's chroma blue.
    void paint(const std::vector<uint8_t>& nv12, const std::vector<uint8_t>& mask)
    {
        auto* p = static_cast<uint8_t*>(virt_);
        std::memcpy(p, nv12.data(), static_cast<size_t>(w_) * h_ * 3 / 2);
        uint8_t* c = p + w_ * h_;
        for (uint32_t row = 0; row < h_; row += 2)
            for (uint32_t col = 0; col < w_; col += 2)
                if (mask[row * w_ + col] != 0) {
                    c[(row / 2) * w_ + col] = kBlueU;
                    c[(row / 2) * w_ + col + 1] = kBlueV;
                }
    }

    DSP_VCA_PROC_BUF buf(uint32_t frameNum = 0, uint32_t stamp = 0) const
    {
        DSP_VCA_PROC_BUF f{};
        for (int i = 0; i < 3; ++i) {
            const uint32_t at = i == 0 ? 0u : w_ * h_;
            f.pDataVir[i] = static_cast<uint8_t*>(virt_) + at;
            f.pDataPhy[i] = static_cast<uint8_t*>(phys_) + at;
        }
        f.width = w_;
        f.height = h_;
        f.stride = w_;
        f.videoRect = DSP_VCA_RECT_U{0, 0, w_, h_};
        f.pixelFormat = DSP_VCA_PIXEL_FORMAT_STREAM;
        f.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_UV;
        f.frameNum = frameNum;
        f.timeStamp = stamp;
        f.dateTime.year = 2024;
        f.dateTime.month = 3;
        f.dateTime.day = 1;
        f.dateTime.hour = 12;
        f.dateTime.minute = static_cast<int16_t>(stamp / 60000 % 60);
        f.dateTime.second = static_cast<int16_t>(stamp / 1000 % 60);
        f.dateTime.milliSecond = static_cast<int16_t>(stamp % 1000);
        return f;
    }
    bool ok() const { return virt_ != nullptr; }

private:
    uint32_t w_, h_;
    void* phys_ = nullptr;
    void* virt_ = nullptr;
};

// Renders frame after frame of a scene into one Frame.
class Walker {
public:
    explicit Walker(const scene::Scene& s) : scene_(s), renderer_(s), frame_(s.width, s.height) {}
    // The next frame; false after the last.
    bool next()
    {
        const int f = renderer_.frameIndex();
        if (f >= static_cast<int>(scene_.frames.size()))
            return false;
        renderer_.next(nv12_);
        frame_.paint(nv12_, scene::rect_mask(scene_, f));
        return true;
    }
    int index() const { return renderer_.frameIndex() - 1; }
    Frame& frame() { return frame_; }

private:
    const scene::Scene& scene_;
    scene::Renderer renderer_;
    Frame frame_;
    std::vector<uint8_t> nv12_;
};

} // namespace walking
