// End-to-end replay of a rule scene: the scene's targets are drawn as textured rectangles at
// 192x112 and reported every frame by a scripted detector, the scene-analysis pair turns them
// into tracked targets (instance A: background subtraction; instance B: fusion and tracking),
// and the rule engine gets them as the plugin hands them on: the tracker's output flag as the
// confirmed flag, its ids, type 1 -> 64 and 2 -> 32, instance A's foreground mask and picture A
// as the frame. Tracked ids are tied to the scene's own object ids by box overlap, so that the
// alerts can be compared with those of the ground-truth run.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ped_scene.h"
#include "scene_replay_core.h"

namespace pedtest {

inline int32_t detector_type_of(const std::string& kind)
{
    return kind == "person" ? 1 : (kind == "vehicle" ? 2 : 0);
}

inline uint32_t rule_type_code_of(uint32_t tracked_type)
{
    return tracked_type == 1 ? 64 : (tracked_type == 2 ? 32 : 0);
}

// The rule scene as a scene of the scene-analysis pair; frame f of the rule scene is frame
// f - 1 of the pair's scene. Detection tags are the scene's object ids.
inline scene::Scene to_track_scene(const Scene& sc)
{
    scene::Scene out;
    out.width = 192;
    out.height = 112;
    out.seed = 20240229;
    for (uint32_t f = 1; f <= sc.frames; ++f) {
        std::vector<scene::Rect> rects;
        std::vector<scene::Detection> dets;
        auto it = sc.targets.find(f);
        if (it != sc.targets.end())
            for (const SceneTarget& t : it->second) {
                const PED_RECT_F& r = t.rect;
                rects.push_back({r.x, r.y, r.width, r.height, t.kind == "vehicle" ? 210 : 40, 101u + uint32_t(t.id)});
                dets.push_back({detector_type_of(t.kind), r.x, r.y, r.width, r.height, 900, std::to_string(t.id)});
            }
        out.frames.push_back(rects);
        out.detections.push_back(dets);
    }
    return out;
}

inline double box_iou(const PED_RECT_F& a, const PED_RECT_F& b)
{
    const double ix = std::max(0.0, double(std::min(a.x + a.width, b.x + b.width)) - std::max(a.x, b.x));
    const double iy = std::max(0.0, double(std::min(a.y + a.height, b.y + b.height)) - std::max(a.y, b.y));
    const double inter = ix * iy;
    const double uni = double(a.width) * a.height + double(b.width) * b.height - inter;
    return uni > 0 ? inter / uni : 0.0;
}

// Which scene object each tracked id stands for: the object its box overlaps best (IoU of at
// least 0.3) in most frames.
class IdMap {
public:
    void observe(int32_t tracked, const PED_RECT_F& box, const std::vector<SceneTarget>& truth)
    {
        double best = 0.3;
        int32_t id = -1;
        for (const SceneTarget& t : truth) {
            const double o = box_iou(box, t.rect);
            if (o >= best) {
                best = o;
                id = t.id;
            }
        }
        if (id >= 0)
            ++votes_[tracked][id];
    }
    int32_t scene_id(int32_t tracked) const
    {
        auto it = votes_.find(tracked);
        if (it == votes_.end())
            return -1;
        auto best = std::max_element(it->second.begin(), it->second.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
        return best->first;
    }

private:
    std::map<int32_t, std::map<int32_t, int>> votes_;
};

struct TrackSceneRun {
    std::vector<SceneAlert> alerts;   // object ids are the scene's own (-1: no scene object)
    std::vector<int32_t> tracked_ids; // every id the tracker reported
    int32_t failure = 0;              // first code other than 1 of the pair or of the engine
};

// Runs a rule scene end to end. `on_frame` (may be null) sees the engine after every frame,
// with the id map of the frames so far.
template <typename OnFrame>
TrackSceneRun run_track_scene(const Scene& sc, OnFrame on_frame)
{
    TrackSceneRun run;
    const scene::Scene pair_scene = to_track_scene(sc);
    scene::TrackRun tracked(pair_scene);
    scene::BgsRun instance_a(pair_scene, HMS_SCENE_14030000); // the same instance A: its mask
    scene::Renderer picture_a(pair_scene);
    Engine e;
    if ((run.failure = tracked.createCode()) != HMS_OK || (run.failure = instance_a.createCode()) != HMS_OK ||
        (run.failure = e.create_rc()) != PED_OK || (run.failure = e.set_rules(sc.rules)) != PED_OK)
        return run;
    run.failure = 0;
    IdMap ids;
    std::map<int32_t, std::string> kinds;
    std::vector<uint8_t> nv12;
    scene::TrackFrame tf;
    scene::FrameResult fa;
    const int W = e.width(), H = e.height();
    while (tracked.step(tf) && instance_a.step(fa)) {
        picture_a.next(nv12);
        const uint32_t f = uint32_t(tf.frame) + 1;
        if (tf.code != HMS_OK || fa.rc != HMS_OK || nv12.size() != size_t(W) * H * 3 / 2) {
            run.failure = tf.code != HMS_OK ? tf.code : (fa.rc != HMS_OK ? fa.rc : -1);
            return run;
        }
        std::copy(nv12.begin(), nv12.end(), e.luma());
        e.with_foreground = fa.mask.size() == size_t(W) * H;
        if (e.with_foreground)
            std::copy(fa.mask.begin(), fa.mask.end(), e.foreground());
        const auto truth_it = sc.targets.find(f);
        const std::vector<SceneTarget> none;
        const std::vector<SceneTarget>& truth = truth_it != sc.targets.end() ? truth_it->second : none;
        for (const SceneTarget& t : truth)
            kinds[t.id] = t.kind;
        e.clear_targets();
        for (const scene::TrackedTarget& t : tf.targets) {
            const VCA_TARGET& v = t.target;
            if (e.input().targets.count >= PED_MAX_TARGETS)
                break;
            const PED_RECT_F box{v.x, v.y, v.w, v.h};
            PED_TARGET& p = e.add_target(int32_t(v.id), box, rule_type_code_of(v.type), v.confidence);
            p.confirmed = v.reserved0[0];
            p.class_word = v.valid;
            ids.observe(int32_t(v.id), box, truth);
            if (std::find(run.tracked_ids.begin(), run.tracked_ids.end(), int32_t(v.id)) == run.tracked_ids.end())
                run.tracked_ids.push_back(int32_t(v.id));
        }
        if ((run.failure = e.process()) != PED_OK)
            return run;
        run.failure = 0;
        const PED_PROC_OUTPUT& out = e.output();
        if (out.alert.present)
            run.alerts.push_back(
                {f, out.alert.rule_ID, out.alert.object_ID, out.alert.event_type, out.alert.object_class});
        if constexpr (!std::is_same_v<OnFrame, std::nullptr_t>)
            on_frame(f, e, ids);
        if (out.request.flag) {
            const int32_t who = ids.scene_id(out.request.object_ID);
            e.answer(out.request.object_ID, who >= 0 ? raw_class_of(kinds[who]) : 2);
        }
    }
    for (SceneAlert& a : run.alerts)
        a.object_id = ids.scene_id(a.object_id);
    return run;
}

} // namespace pedtest
