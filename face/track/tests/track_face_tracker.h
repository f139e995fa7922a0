// A face tracker over the library interface: handle and workspace in guarded caller memory,
// frames of normalised detections, the tracks it reports.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "face_track.h"
#include "face_track_kit.h"
#include "guarded_memory.h"

namespace track_test {

// The width goes into the third and the fourth field, since the library refuses a fourth field
// larger than the third.
inline DFR_PROC_PARAM procParam(uint32_t width = 960, uint32_t height = 544)
{
    return DFR_PROC_PARAM{1, 1, width, width, height, 0, 0, 0};
}

// Position and size are fractions of the frame, not pixels.
struct Face {
    float x, y, w, h, confidence = 0.9f;
};

// Call build(), or buildHandle() where the handle is enough, before anything else. The object owns
// the model bytes and the memory behind handle and workspace, so both pointers end with it.
class FaceTracker {
public:
    explicit FaceTracker(std::vector<uint8_t> model = modelkit::faceTrackModel()) : bytes_(std::move(model))
    {
        // Points into the member bytes_, not the constructor argument, which has been moved from
        // by now.
        model_ = {static_cast<uint32_t>(bytes_.size()), bytes_.data()};
    }

    // Returns the first code that is not DFR_OK; if the size query fails, no memory is allocated
    // and handle stays null.
    uint32_t buildHandle(const DFR_PROC_PARAM& p = procParam())
    {
        if (const uint32_t rc = VEZFD_Track_GetModelSize_v4(&model_, p, handleTab); rc != DFR_OK)
            return rc;
        handleMemory_.allocate(handleTab, 5);
        return VEZFD_Track_InitHandle_v4(&model_, p, handleTab, &handle);
    }

    uint32_t build(const DFR_PROC_PARAM& p = procParam())
    {
        if (const uint32_t rc = buildHandle(p); rc != DFR_OK)
            return rc;
        if (const uint32_t rc = VEZFD_Track_GetWorkSpace_v4(p, handle, workTab); rc != DFR_OK)
            return rc;
        workMemory_.allocate(workTab, 5);
        return VEZFD_Track_InitWorkSpace_v4(p, handle, workTab, &workspace);
    }

    uint32_t set(uint32_t key, int32_t value)
    {
        return VEZFD_Track_SetConfig_v4(handle, workspace, key, &value, sizeof value);
    }

    int32_t get(uint32_t key)
    {
        // A failed read is recorded as a test failure and returns -1 without stopping the test.
        int32_t value = -1;
        EXPECT_EQ(VEZFD_Track_GetConfig_v4(handle, workspace, key, &value, sizeof value), DFR_OK);
        return value;
    }

    DFR_IMAGE image(uint32_t width = 960, uint32_t height = 544)
    {
        DFR_IMAGE im{};
        im.format = 2;
        im.width = width;
        im.height = height;
        im.pitch = width;
        im.size = width * height * 4;
        // Only planes 0 and 3 are set, and both point at a single byte. That holds as long as the
        // tracker checks the image without reading its pixels.
        im.plane[0] = im.plane[3] = &pixel_;
        return im;
    }

    uint32_t frame(const std::vector<Face>& faces, const DFR_IMAGE* im = nullptr)
    {
        DFR_FACE_LIST list{};
        list.count = static_cast<uint32_t>(faces.size());
        // Copying stops at the list's capacity while count keeps the full number, so an oversized
        // list still reaches the library's own check.
        for (size_t i = 0; i < faces.size() && i < DFR_MAX_FACES; ++i) {
            list.face[i].x = faces[i].x;
            list.face[i].y = faces[i].y;
            list.face[i].w = faces[i].w;
            list.face[i].h = faces[i].h;
            list.face[i].confidence = faces[i].confidence;
        }
        return process(list, im);
    }

    uint32_t process(const DFR_FACE_LIST& list, const DFR_IMAGE* im = nullptr)
    {
        const DFR_IMAGE own = image();
        // The fill makes untouched bytes recognisable. It also wipes the previous frame's result,
        // and after a refused call count is not meaningful.
        std::memset(&result, 0xA5, sizeof result);
        return VEZFD_Track_Process_v4(handle, workspace, im != nullptr ? im : &own, &list, &result);
    }

    bool intact() const { return handleMemory_.intact() && workMemory_.intact(); }

    MEM_TAB handleTab[5] = {}, workTab[5] = {};
    void* handle = nullptr;
    void* workspace = nullptr;
    FD_TRACK_RESULT result{};
    DFR_MODEL model_{};

private:
    std::vector<uint8_t> bytes_;
    uint8_t pixel_ = 0;
    objectfind_test::GuardedMemory handleMemory_, workMemory_;
};

} // namespace track_test
