// ped_replay: runs one scripted rule scene through the rule engine and prints one JSON line
// per frame: the alert, the classification request and the output targets (a test program).
//   ped_replay SCENES_FILE SCENE_NAME
#include <cstdio>

#include "ped_scene.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: ped_replay SCENES_FILE SCENE_NAME\n");
        return 2;
    }
    const std::vector<pedtest::Scene> scenes = pedtest::load_scenes(argv[1]);
    const pedtest::Scene* scene = nullptr;
    for (const auto& s : scenes)
        if (s.name == argv[2]) scene = &s;
    if (!scene) {
        std::fprintf(stderr, "ped_replay: no scene %s in %s\n", argv[2], argv[1]);
        return 1;
    }
    pedtest::run_scene(*scene, [](uint32_t frame, pedtest::Engine& e) {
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
            std::printf("%s{\"id\":%d,\"class\":%u,\"level\":%u,\"x\":%.4f,\"y\":%.4f}", i ? "," : "", t.ID,
                        t.object_class, t.level, t.rect.x, t.rect.y);
        }
        std::printf("]}\n");
    });
    return 0;
}
