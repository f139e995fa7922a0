// Rule replay of scene_replay: runs one scripted rule scene through the rule engine and prints
// one JSON line per frame: the alert, the classification request and the output targets.
//   scene_replay --rules SCENES_FILE SCENE_NAME [--track]
// Without --track the engine gets the scene's ground-truth targets; with --track the scene is
// rendered and runs end to end through the scene-analysis pair (instances A and B), and each
// line also names the scene object of the alert.
#include <cstdio>
#include <cstring>

#include "ped_track_scene.h"
#include "rule_replay.h"

namespace {

void print_frame(uint32_t frame, pedtest::Engine& e)
{
    const PED_PROC_OUTPUT& out = e.output();
    std::printf("{\"frame\":%u,\"alert\":", frame);
    if (out.alert.present)
        std::printf("{\"rule\":%d,\"object\":%d,\"event\":%u,\"class\":%d,\"level\":%d}", out.alert.rule_ID,
                    out.alert.object_ID, out.alert.event_type, out.alert.object_class, out.alert.level);
    else
        std::printf("null");
    std::printf(",\"request\":%d,\"targets\":[", out.request.flag ? out.request.object_ID : -1);
    for (uint32_t i = 0; i < out.targets.count; ++i) {
        const PED_OUT_TARGET& t = out.targets.target[i];
        std::printf("%s{\"id\":%d,\"out\":%u,\"class\":%u,\"level\":%u,\"x\":%.4f,\"y\":%.4f}", i ? "," : "", t.ID,
                    t.output_flag, t.object_class, t.level, t.rect.x, t.rect.y);
    }
    std::printf("]");
}

} // namespace

int rule_replay(int argc, char** argv)
{
    const bool track = argc == 4 && std::strcmp(argv[3], "--track") == 0;
    if (argc != 3 && !track) {
        std::fprintf(stderr, "usage: scene_replay --rules SCENES_FILE SCENE_NAME [--track]\n");
        return 2;
    }
    const std::vector<pedtest::Scene> scenes = pedtest::load_scenes(argv[1]);
    const pedtest::Scene* scene = nullptr;
    for (const auto& s : scenes)
        if (s.name == argv[2])
            scene = &s;
    if (!scene) {
        std::fprintf(stderr, "scene_replay: no scene %s in %s\n", argv[2], argv[1]);
        return 1;
    }
    if (!track) {
        pedtest::run_scene(*scene, [](uint32_t frame, pedtest::Engine& e) {
            print_frame(frame, e);
            std::printf("}\n");
        });
        return 0;
    }
    const pedtest::TrackSceneRun run =
        pedtest::run_track_scene(*scene, [](uint32_t frame, pedtest::Engine& e, const pedtest::IdMap& ids) {
            print_frame(frame, e);
            const PED_ALERT& a = e.output().alert;
            std::printf(",\"scene_object\":%d}\n", a.present ? ids.scene_id(a.object_ID) : -1);
        });
    if (run.failure) {
        std::fprintf(stderr, "scene_replay: the run stopped with 0x%x\n", unsigned(run.failure));
        return 1;
    }
    return 0;
}
