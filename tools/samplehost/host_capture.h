// The face capture plugin (library type 2) as the host meets it: a stream goes in on analysis
// type 3, and what comes back is either one frame's live targets or a snapshot, the best face
// of one track with a JPEG of its frame and one of a crop around it. The host asks for every
// frame's targets: a snapshot whose track is not among the targets of its frame is the
// track's final one.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ai_fd_proc_param.h"
#include "ai_types.h"

namespace samplehost {

inline constexpr uint32_t kCaptureType = AI_VCA_VIDEO_FD;
inline constexpr uint32_t kCaptureLibraryType = 2;

struct CaptureFace {
    int32_t id;
    uint32_t state;
    float x, y, w, h;    // fractions of the frame
    uint32_t confidence; // x 1000
};

struct CapturePicture {
    uint32_t width = 0, height = 0;
    uint32_t length = 0;       // as the plugin gave it (the crop's with its trailer)
    std::vector<uint8_t> jpeg; // the JPEG itself, up to its end marker
};

struct CaptureResult {
    bool snapshot = false;
    uint32_t retValue = 0;
    uint32_t frameNum = 0;
    std::vector<CaptureFace> targets; // a targets result: the frame's live faces
    CaptureFace face{};               // a snapshot: the track's best face
    bool final = false;
    CapturePicture full, crop;
};

// What a result record of type 3 says; nothing for a record of another size or with a picture
// longer than any the plugin makes.
std::optional<CaptureResult> readCaptureResult(const void* result, uint32_t len);
// Its JSON members: ,"kind":"targets","targets":[..] or ,"kind":"snapshot","id":.. with the
// face, "final" and the picture sizes.
std::string captureJson(const CaptureResult& c);

// The processing parameters the host sets on the channel: pictures at quality 90 with face
// crops, every frame's targets reported; the rest the plugin's defaults.
AI_FD_PROC_PARAM captureProcParam();
// Sets them on type 3 of the channel; 0 or the service's code.
int32_t configureCapture(void* handle);

// The model-parameter block a plugin of the library type is loaded with: the capture plugin's
// first word (its model type) is 0; every other plugin gets the detection plugin's block.
void* modelBlockFor(uint32_t libraryType);

// Which tracks the last targets result held live, to tell final snapshots from interim ones.
class CaptureTracks {
public:
    void see(CaptureResult& c);

private:
    std::set<int32_t> live_;
};

} // namespace samplehost
