// Replay of a face scene through the tracker interface. A scene is a text file of lines:
//   size W H                      frame size (before the first frame; default 960 544)
//   key 1|2|3 VALUE               sensitivities and trackNum
//   key 4 X0 Y0 X1 Y1 ...         one rule over the polygon given (size filter of the default)
//   key 5 [X0 Y0 ... [| X0 Y0 ...]]  up to four shield regions; none clears them
//   reset                         reset type 7
//   frame [[LABEL] X Y W H C ...] one frame of normalised detections; a label names the face
// '#' starts a comment line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace track_test {

struct ReplayTrack {
    int32_t id;
    uint32_t state;
    float x, y, w, h, confidence;
    std::string label; // the labelled detection whose rectangle the track took, if any
};

struct ReplayStep {
    int line;
    bool frame; // a frame, else a refused key or reset
    uint32_t rc;
    std::vector<ReplayTrack> tracks;
};

// Runs the scene; false with `error` set when the file cannot be read or a line is malformed.
bool replayScene(const std::string& path, std::vector<ReplayStep>& steps, std::string& error);
std::string replayJson(const ReplayStep& step, int frameNumber);

} // namespace track_test
