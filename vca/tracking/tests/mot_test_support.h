// Helpers of the tracker tests: a tracker built in aligned heap memory, frames and detections.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "mot_records.h"
#include "mot_steps.h"
#include "vca_mot.h"

namespace mot_test {

// The list and output record sizes Process requires (64 and 12 on the device).
constexpr int32_t kListSize = static_cast<int32_t>(sizeof(VCA_MOT_DET_LIST));
constexpr int32_t kOutSize = static_cast<int32_t>(sizeof(VCA_MOT_OUTPUT));

struct AlignedFree {
    // Memory from std::aligned_alloc has to go back through free, not delete.
    void operator()(void* p) const { std::free(p); }
};
using Block = std::unique_ptr<uint8_t, AlignedFree>;

inline Block aligned_block(size_t size)
{
    // The size is rounded up to a multiple of the alignment and one more 128 is added: 200 becomes
    // 256 + 128 = 384, and 0 becomes 128, so the request is never empty.
    void* p = std::aligned_alloc(128, (size + 127) / 128 * 128 + 128);
    return Block(static_cast<uint8_t*>(p));
}

inline VCA_MOT_PARAM make_param(int32_t sceneType, int32_t maxTargets = 16, int32_t width = 320, int32_t height = 240)
{
    VCA_MOT_PARAM p{};
    p.sceneType = sceneType;
    p.maxTargets = maxTargets;
    p.width = width;
    p.height = height;
    p.rate = 25;
    p.mode = 1;
    return p;
}

// A created tracker and the memory it lives in.
struct Tracker {
    Block entry0, entry1;
    VCA_MOT_MEM_TAB tab{};
    VCA_MOT_HANDLE* h = nullptr;
    int32_t rc = 0;

    explicit Tracker(const VCA_MOT_PARAM& param)
    {
        // The order is fixed: GetMemSize fills in the sizes, the blocks are allocated from them,
        // then Create gets the bases. If sizing fails, h stays null, so callers check rc first.
        rc = VCA_MOT_GetMemSize(&param, &tab);
        if (rc != VCA_MOT_OK)
            return;
        entry0 = aligned_block(tab.entry[0].size);
        tab.entry[0].base = entry0.get();
        // The second block is optional; with size zero its base stays null.
        if (tab.entry[1].size > 0) {
            entry1 = aligned_block(tab.entry[1].size);
            tab.entry[1].base = entry1.get();
        }
        rc = VCA_MOT_Create(&param, &tab, &h);
    }
};

// A grey frame with planes the tests own (kind 2 by default).
struct Frame {
    int32_t width, height;
    std::vector<uint8_t> y, u, v;
    VCA_MOT_IMAGE image{};

    // Chroma sides round up, so a width of 321 gives 161. v takes its size from u, which works
    // because u is declared before it.
    Frame(int32_t w, int32_t h, uint8_t luma = 100)
        : width(w), height(h), y(static_cast<size_t>(w) * h, luma),
          u(static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2), 128), v(u.size(), 128)
    {
        image.width = w;
        image.height = h;
        // The image borrows these vectors' memory and is usable only while they live.
        image.plane[0] = y.data();
        image.plane[1] = u.data();
        image.plane[2] = v.data();
        image.kind = 2;
    }
};

inline VCA_MOT_DET make_det(int32_t x, int32_t y, int32_t w, int32_t h, int32_t classCode, int32_t sourceRef,
                            float confidence = 0.9f)
{
    VCA_MOT_DET d{};
    d.x = x;
    d.y = y;
    d.width = w;
    d.height = h;
    d.classCode = classCode;
    d.id = sourceRef;
    d.sourceRef = sourceRef;
    d.confidence = confidence;
    return d;
}

// The list borrows the vector's storage, so dets must not grow or go away before the list has been
// used.
inline VCA_MOT_DET_LIST make_list(std::vector<VCA_MOT_DET>& dets)
{
    VCA_MOT_DET_LIST list{};
    list.det = dets.data();
    list.count = static_cast<int32_t>(dets.size());
    return list;
}

} // namespace mot_test
