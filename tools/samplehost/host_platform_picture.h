// A picture the host hands over in platform memory, where the service's picture paths find it
// by physical address, and the one way the host sends such a picture with its request.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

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

// Hands an input over, trying again while the service answers that it has no room for it yet
// (noRoom(), as patience says, host_wait.h); the last answer of AI_inputData. Any other refusal
// is for good and is answered at once.
int32_t sendInput(void* handle, AI_INPUT_DATA_INFO& info, Patience patience);

// What a run of pictures handed over one by one came to: what stopped it (empty when it went
// through), and how many of the pictures it handed over were refused, each told by its line.
struct PictureRun {
    std::string failure;
    size_t refused = 0;
    size_t pictures = 0;

    // Picture `number` of analysis type `type` was refused with `code` (by AI_inputData for good,
    // or by the host's own decoder): its error line at once, and why on standard error.
    void refuse(uint32_t type, uint32_t number, uint32_t code, const std::string& why);
    // A picture whose result line tells its refusal (its code): counted, and why on standard
    // error.
    void countRefusal(uint32_t code, const std::string& why);
    // AI_inputData answered `ret` (not 0) for picture `number` of `type`, offered again while the
    // service had no room (sendInput): "no room" all the while stops the run (failure), any other
    // answer is the picture's refusal (refuse). False when the run cannot go on.
    bool inputRefused(uint32_t type, uint32_t number, int32_t ret, const std::string& what);
};

// How a run ends whose pictures were refused: "N of the M pictures were refused (...)".
std::string refusedPicturesText(size_t refused, size_t pictures);

// Sends the picture for one analysis type with its per-input configuration block and the
// picture's number in the record's private data. The plugins copy the picture before
// AI_inputData returns.
int32_t sendPictureRequest(void* handle, const PlatformPicture& picture, uint32_t number, uint32_t type, void* block,
                           uint32_t blockLen, Patience patience);

} // namespace samplehost
