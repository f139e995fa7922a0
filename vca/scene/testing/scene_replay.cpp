// scene_replay: renders a scripted scene and runs it through a mode-1 scene-analysis instance,
// printing one JSON line per frame (state, blobs, mask IoU with the rendered rectangles).
//   scene_replay SCENE [--code 0x14030000] [--pgm DIR] [--fusion | --track]
//   scene_replay --rules SCENES_FILE SCENE_NAME [--track]
// With --fusion it runs the scene's detections through fusion as the plugin's pair does and
// prints the fused targets with their part groups; with --track it runs them on through the
// tracker and prints the tracked targets and each index record in hex. With --rules it runs a
// scripted rule scene through the rule engine, from its ground-truth targets or, with --track,
// from the pair's tracked targets (rule_replay.cpp).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rule_replay.h"
#include "scene_replay_core.h"

namespace {

void write_pgm(const std::string& dir, int frame, const std::vector<uint8_t>& mask, int w, int h)
{
    const std::string path = dir + "/mask_" + std::to_string(frame) + ".pgm";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return;
    }
    std::fprintf(f, "P5\n%d %d\n255\n", w, h);
    for (uint8_t v : mask) {
        std::fputc(v ? 255 : 0, f);
    }
    std::fclose(f);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--rules") == 0) {
        return rule_replay(argc - 1, argv + 1);
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: scene_replay SCENE [--code HEX] [--pgm DIR] [--fusion | --track]\n"
                             "       scene_replay --rules SCENES_FILE SCENE_NAME [--track]\n");
        return 2;
    }
    uint32_t code = HMS_SCENE_14030000;
    std::string pgmDir;
    bool fusion = false;
    bool track = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fusion") == 0) {
            fusion = true;
            continue;
        }
        if (std::strcmp(argv[i], "--track") == 0) {
            track = true;
            continue;
        }
        if (i + 1 >= argc) {
            break;
        }
        if (std::strcmp(argv[i], "--code") == 0) {
            code = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 0));
        } else if (std::strcmp(argv[i], "--pgm") == 0) {
            pgmDir = argv[i + 1];
        }
        ++i;
    }
    scene::Scene s;
    std::string error;
    if (!scene::load(argv[1], s, error)) {
        std::fprintf(stderr, "scene_replay: %s\n", error.c_str());
        return 1;
    }
    if (track) {
        scene::TrackRun run(s);
        if (run.createCode() != HMS_OK) {
            std::fprintf(stderr, "scene_replay: instances not created: 0x%x\n",
                         static_cast<unsigned>(run.createCode()));
            return 1;
        }
        scene::TrackFrame f;
        while (run.step(f)) {
            std::printf("%s\n", scene::to_json(f).c_str());
        }
        return 0;
    }
    if (fusion) {
        scene::FusionRun run(s);
        if (run.createCode() != HMS_OK) {
            std::fprintf(stderr, "scene_replay: instances not created: 0x%x\n",
                         static_cast<unsigned>(run.createCode()));
            return 1;
        }
        scene::FusionFrame f;
        while (run.step(f)) {
            std::printf("%s\n", scene::to_json(f).c_str());
        }
        return 0;
    }
    scene::BgsRun run(s, code);
    if (run.createCode() != HMS_OK) {
        std::fprintf(stderr, "scene_replay: instance not created: 0x%x\n", static_cast<unsigned>(run.createCode()));
        return 1;
    }
    scene::FrameResult r;
    while (run.step(r)) {
        std::printf("%s\n", scene::to_json(r).c_str());
        if (!pgmDir.empty() && !r.mask.empty()) {
            write_pgm(pgmDir, r.frame, r.mask, s.width, s.height);
        }
    }
    return 0;
}
