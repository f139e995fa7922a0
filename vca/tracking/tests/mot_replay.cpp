// mot_replay: runs a scripted scene through the tracker and prints one JSON line per frame with
// the reported tracks (a test program, not shipped). Usage: mot_replay <scene.txt>
#include <cstdio>
#include <string>
#include <vector>

#include "mot_replay.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mot_replay <scene.txt>\n");
        return 2;
    }
    mot_test::Scene scene;
    std::vector<mot_test::FrameResult> results;
    std::string error;
    if (!mot_test::read_scene(argv[1], &scene, &error) || !mot_test::run_scene(scene, &results, &error)) {
        std::fprintf(stderr, "mot_replay: %s\n", error.c_str());
        return 1;
    }
    for (size_t i = 0; i < results.size(); ++i)
        std::printf("%s\n", mot_test::frame_json(i, results[i]).c_str());
    return 0;
}
