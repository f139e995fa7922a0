// Scene replay of the rule engine: reads a scripted scene (rules, ground-truth targets per
// frame, expected alerts), renders each frame's luma and foreground at 192x112, runs the engine
// as the tracking module does and answers every classification request before the next frame
// (person -> class 0, vehicle -> 1, bag -> raw class 2).
#pragma once

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ped_driver.h"

namespace pedtest {

// Turns a text file of scripted scenes into frames for the rule engine and collects the alerts
// that come back. load_scenes() parses the file into Scene records, and run_scene() draws each
// frame into an Engine's buffers, adds the targets, processes it and answers the classification
// request. Frame numbers start at 1 and link targets, scenery and alerts. Rectangles are fractions
// of the image size, so fill_rect() scales them to pixels.
struct SceneTarget {
    int32_t id;
    std::string kind;
    PED_RECT_F rect;
};

// Something drawn into the luma only, from frame first to last inclusive, with no target and no
// foreground of its own.
struct SceneScenery {
    PED_RECT_F rect;
    uint32_t first, last;
};

// Filled by load_scenes() but not checked by run_scene(); comparing it with the returned alerts is
// up to the caller.
struct SceneExpect {
    int rule_id, object_id;
    uint32_t event;
    int object_class;
    uint32_t first, last; // the alert must come in this frame window
};

struct Scene {
    std::string name;
    uint32_t frames = 0;
    std::vector<PED_RULE> rules;
    std::vector<SceneScenery> scenery;
    // Keyed by frame number; a frame without an entry runs with no targets.
    std::map<uint32_t, std::vector<SceneTarget>> targets;
    std::vector<SceneExpect> expect;
};

struct SceneAlert {
    uint32_t frame;
    int rule_id, object_id;
    uint32_t event;
    int object_class;
};

// A scene line opens a new scene, and the lines after it belong to that scene until the next one.
// Unknown tags and lines before the first scene are skipped, and a file that cannot be opened
// gives an empty list.
inline std::vector<Scene> load_scenes(const std::string& path)
{
    std::ifstream in(path);
    std::vector<Scene> scenes;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string tag;
        s >> tag;
        if (tag == "scene") {
            scenes.emplace_back();
            s >> scenes.back().name >> scenes.back().frames;
            continue;
        }
        if (scenes.empty())
            continue;
        Scene& sc = scenes.back();
        if (tag == "rule") {
            PED_RULE r{};
            // Read as an int because extracting into a uint8_t would take a single character: "12"
            // would yield the code of '1'.
            int id = 0;
            uint32_t n = 0;
            double param = 0;
            s >> id >> r.event_type >> r.sensitivity >> param >> r.seconds >> n;
            r.ID = uint8_t(id);
            r.enable = 1;
            r.update_rule = 1;
            r.rule_type = n == 2 ? 0 : 1;
            // One column serves two fields, chosen by event type: 2.5 is stored as ratio 2.5 for
            // these two events but as delay 2 for the others.
            if (r.event_type == PED_EVT_RUN || r.event_type == PED_EVT_HIGH_DENSITY)
                r.param.ratio = float(param);
            else
                r.param.delay = uint32_t(param);
            r.polygon.vertex_num = n;
            for (uint32_t i = 0; i < n && i < PED_MAX_VERTICES; ++i)
                s >> r.polygon.point[i].x >> r.polygon.point[i].y;
            sc.rules.push_back(r);
        } else if (tag == "scenery") {
            SceneScenery item{};
            s >> item.rect.x >> item.rect.y >> item.rect.width >> item.rect.height >> item.first >> item.last;
            sc.scenery.push_back(item);
        } else if (tag == "frame") {
            uint32_t f = 0, n = 0;
            s >> f >> n;
            // A second line for the same frame adds to its list instead of replacing it.
            auto& list = sc.targets[f];
            for (uint32_t i = 0; i < n; ++i) {
                SceneTarget t{};
                s >> t.id >> t.kind >> t.rect.x >> t.rect.y >> t.rect.width >> t.rect.height;
                list.push_back(t);
            }
        } else if (tag == "expect") {
            SceneExpect e{};
            s >> e.rule_id >> e.object_id >> e.event >> e.object_class >> e.first >> e.last;
            sc.expect.push_back(e);
        }
    }
    return scenes;
}

inline uint8_t grey_of(const std::string& kind)
{
    // Each of these greys lies outside the 116 to 124 range of the background that run_scene()
    // draws, so the shapes stand out. Unknown kinds are drawn as a bag.
    return kind == "person" ? 60 : (kind == "vehicle" ? 200 : 30);
}

inline void fill_rect(uint8_t* plane, int width, int height, const PED_RECT_F& r, uint8_t value)
{
    // Edges are cut to whole pixels and clipped to the plane, with the right and bottom ones
    // exclusive. At width 192, x 0.25 and width 0.5 fill columns 48 to 143; a rectangle wholly
    // outside writes nothing.
    const int x0 = std::max(int(r.x * float(width)), 0), x1 = std::min(int((r.x + r.width) * float(width)), width);
    const int y0 = std::max(int(r.y * float(height)), 0), y1 = std::min(int((r.y + r.height) * float(height)), height);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            plane[y * width + x] = value;
}

inline int32_t raw_class_of(const std::string& kind)
{
    return kind == "person" ? 0 : (kind == "vehicle" ? 1 : 2);
}

// The alerts as one line for a failure message.
inline std::string describe(const std::vector<SceneAlert>& alerts)
{
    std::ostringstream s;
    for (const auto& a : alerts)
        s << " [frame " << a.frame << " rule " << a.rule_id << " object " << a.object_id << " event " << a.event
          << " class " << a.object_class << "]";
    return s.str();
}

// The alerts without the same alert again in the next frame (a re-requested classification).
inline std::vector<SceneAlert> without_repeats(const std::vector<SceneAlert>& alerts)
{
    std::vector<SceneAlert> out;
    const SceneAlert* previous = nullptr;
    for (const auto& a : alerts) {
        const bool repeat = previous && previous->frame + 1 == a.frame && previous->rule_id == a.rule_id &&
                            previous->object_id == a.object_id && previous->event == a.event;
        // Moves on even when the alert is dropped, so a run in frames 10, 11 and 12 leaves just
        // 10, while one in frame 14 is kept again. The class is not compared, so a changed class
        // still counts as a repeat.
        previous = &a;
        if (!repeat)
            out.push_back(a);
    }
    return out;
}

// Runs a scene; `on_frame` (may be null) sees the engine after every frame.
template <typename OnFrame>
std::vector<SceneAlert> run_scene(const Scene& sc, OnFrame on_frame)
{
    Engine e;
    std::vector<SceneAlert> alerts;
    // The creation code is tested first because set_rules() needs a valid handle. Either failure
    // returns an empty list.
    if (e.create_rc() != PED_OK || e.set_rules(sc.rules) != PED_OK)
        return alerts;
    // Kept across frames, so a request for an object that has since left the scene can still be
    // answered with its kind.
    std::map<int32_t, std::string> kinds;
    const int W = e.width(), H = e.height();
    for (uint32_t f = 1; f <= sc.frames; ++f) {
        uint8_t* luma = e.luma();
        // Repainting the whole background wipes the previous frame's shapes. The texture depends
        // on position alone, so it stands still: pixel (0,0) is always 116 and (1,0) always 123.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                luma[y * W + x] = uint8_t(120 + (x * 7 + y * 13) % 9 - 4);
        std::memset(e.foreground(), 0, size_t(W) * H);
        // Drawn before the targets, so a target that overlaps scenery covers it.
        for (const SceneScenery& s : sc.scenery)
            if (f >= s.first && f <= s.last)
                fill_rect(luma, W, H, s.rect, grey_of("bag"));
        e.clear_targets();
        auto it = sc.targets.find(f);
        if (it != sc.targets.end())
            for (const SceneTarget& t : it->second) {
                kinds[t.id] = t.kind;
                // a bag target is a foreground blob: where the scene changed, nothing drawn
                // unless the bag itself is there (left), not where it was taken from
                if (t.kind != "bag" || sc.scenery.empty())
                    fill_rect(luma, W, H, t.rect, grey_of(t.kind));
                fill_rect(e.foreground(), W, H, t.rect, 1);
                // A bag goes in with type 0 and confidence 0, as a blob no detector has
                // classified, though add_target() still marks it confirmed.
                const bool detected = t.kind != "bag";
                e.add_target(t.id, t.rect, t.kind == "person" ? 64 : (t.kind == "vehicle" ? 32 : 0),
                             detected ? 900 : 0);
            }
        // A failed frame ends the run, and the alerts gathered so far are returned.
        if (e.process() != PED_OK)
            return alerts;
        const PED_PROC_OUTPUT& out = e.output();
        if (out.alert.present)
            alerts.push_back({f, out.alert.rule_ID, out.alert.object_ID, out.alert.event_type, out.alert.object_class});
        // Decided at compile time, since a call through nullptr would not compile even in a branch
        // that never runs.
        if constexpr (!std::is_same_v<OnFrame, std::nullptr_t>)
            on_frame(f, e);
        // Answered after the callback, which therefore sees the output before the reply, and ahead
        // of the next process(). An id without a recorded kind yields an empty string and so raw
        // class 2.
        if (out.request.flag)
            e.answer(out.request.object_ID, raw_class_of(kinds[out.request.object_ID]));
    }
    return alerts;
}

} // namespace pedtest
