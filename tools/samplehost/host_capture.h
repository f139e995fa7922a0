// The face capture plugin (library type 2) as the host meets it: a stream goes in on analysis
// type 3, and what comes back is either one frame's live targets or a snapshot, the best face
// of one track with a JPEG of its frame and one of a crop around it. The host asks for every
// frame's targets, by which it tells a track's final snapshot from its interim ones.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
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
    float x, y, w, h;    // fractions of the frame (a snapshot's: of its full-frame picture)
    uint32_t confidence; // x 1000
};

struct CapturePicture {
    uint32_t width = 0, height = 0;
    uint32_t length = 0;       // as the plugin gave it (the crop's with its trailer)
    std::vector<uint8_t> jpeg; // the JPEG itself, up to its end marker
};

struct CaptureResult {
    bool snapshot = false;
    bool end = false;    // the targets result of the decoder's end notice (a frame without planes)
    bool repeat = false; // the plugin's second report of a frame without live targets (CaptureTracks)
    uint32_t retValue = 0;
    uint32_t frameNum = 0;
    uint32_t timeStamp = 0;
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
// crops, every frame's targets reported, an interim snapshot after every 25 frames of a track
// and two snapshots a track at most, no quality threshold; the rest the plugin's defaults.
AI_FD_PROC_PARAM captureProcParam();
// Sets them on type 3 of the channel; 0 or the service's code.
int32_t configureCapture(void* handle);

// The model-parameter block a plugin of the library type is loaded with: the capture plugin's
// first word (its model type) is 0; every other plugin gets the detection plugin's block.
void* modelBlockFor(uint32_t libraryType);

// Tells final snapshots from interim ones by the targets results before them. A track ends
// (final snapshot) when its id leaves the tracker's list; while it is in that list, without a
// quality threshold, it gives an interim snapshot every outPicInterval frames from the frame
// that started it, up to outPicMaxNum - 1 of them. The targets show only the list's live
// entries, so a snapshot of a track that is not live is interim exactly when it falls on that
// beat. Frames are counted by the targets results: the plugin reports a frame without live
// targets twice, with the same frame information, and see() marks the second report a repeat.
class CaptureTracks {
public:
    explicit CaptureTracks(const AI_FD_PROC_PARAM& param = captureProcParam());
    void see(CaptureResult& c);
    // Whether the stream's end came back and every track live at that moment gave its final
    // snapshot (the plugin sends them after the end's targets results).
    bool ended() const { return endSeen_ && ending_.empty(); }

private:
    struct Track {
        uint64_t started; // the frame it was first seen live in
        uint32_t snapshots;
    };
    uint32_t interval_, maxSnapshots_;
    uint64_t frames_ = 0;
    std::optional<std::pair<uint32_t, uint32_t>> lastFrame_; // number and time stamp
    bool emptyOnce_ = false; // the last targets result was a frame's first without live targets
    std::set<int32_t> live_;
    bool endSeen_ = false;
    std::set<int32_t> ending_; // tracks the end ended whose final snapshot has not come yet
    std::map<int32_t, Track> tracks_;
};

} // namespace samplehost
