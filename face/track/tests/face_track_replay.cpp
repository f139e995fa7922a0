// face_track_replay SCENE: a face scene through the tracker interface, one JSON line per
// frame (code; per track id, state, rectangle, confidence) and one per refused key or reset.
// A test program over the scripted engine and the model kit's Track section.
#include <cstdio>

#include "track_replay.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: face_track_replay SCENE\n");
        return 2;
    }
    std::vector<track_test::ReplayStep> steps;
    std::string error;
    const bool ok = track_test::replayScene(argv[1], steps, error);
    int frame = 0;
    for (const auto& step : steps)
        std::printf("%s\n", track_test::replayJson(step, step.frame ? ++frame : 0).c_str());
    if (!ok) {
        std::fprintf(stderr, "face_track_replay: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
