// A picture the host hands over in platform memory, where the service's picture paths find it
// by physical address, and the one way the host sends such a picture with its request.
#pragma once

#include <chrono>
#include <cstdint>

#include "ai_api.h"
#include "host_jpeg.h"
#include "host_wait.h"

namespace samplehost {

// One NV12 picture copied into platform memory; ok() is false when none could be had.
class PlatformPicture {
public:
    explicit PlatformPicture(const Nv12Picture& p);
    ~PlatformPicture();
    PlatformPicture(const PlatformPicture&) = delete;
    PlatformPicture& operator=(const PlatformPicture&) = delete;

    bool ok() const { return vir_ != nullptr; }
    // The input packet of the picture: NV12, its planes where they lie, frame number `number`.
    AI_INPUT_DATA_PACKET packet(uint32_t number) const;

private:
    uint32_t width_;
    uint32_t height_;
    size_t size_;
    void* phy_ = nullptr;
    void* vir_ = nullptr;
};

// Hands an input over, trying again while the channel's queues are full (as patience says,
// host_wait.h); the last answer of AI_inputData.
int32_t sendInput(void* handle, AI_INPUT_DATA_INFO& info, Patience patience);

// Sends the picture for one analysis type with its per-input configuration block and the
// picture's number in the record's private data. The plugins copy the picture before
// AI_inputData returns.
int32_t sendPictureRequest(void* handle, const PlatformPicture& picture, uint32_t number, uint32_t type, void* block,
                           uint32_t blockLen, Patience patience);

} // namespace samplehost
