// Scripted scenes for the tracker: a text scene (tracker parameters, configuration calls, then
// frames with their detections) is run through VCA_MOT_Process and each frame's reported
// tracks are kept, for the mot_replay program and the scene tests.
//
// Scene lines ('#' starts a comment):
//   param <sceneType> <maxTargets> <width> <height>
//   labels <groupCount> <groupsGiven> <class> <group> [<class> <group> ...]
//   config <type> <value>              (once, before the first frame)
//   frame <timeMs> <frameCount> <frameCopy>
//   set <type> <value>                 (before this frame's Process)
//   det <class> <x> <y> <w> <h> <confidence> <sourceRef> [<partClass> <x> <y> <w> <h> ...]
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mot_test_support.h"

namespace mot_test {

// Parses a text scene into plain structures and plays it through one tracker, keeping what came
// back for each frame. Line order matters when reading: set and det lines go to the frame opened
// last. run_scene then creates the tracker from the scene's parameters, applies labels and
// configurations, and for each frame applies its sets, connects the part pointers and calls
// Process. Parse and set-up failures end the run with a message, while a frame's own return code
// is only recorded in its result for the caller to judge.
struct SceneDet {
    VCA_MOT_DET det{};
    // The parts are owned here. det.parts stays null and det.partCount zero until run_scene fills
    // them in, because a pointer stored now would still aim at the old vector after the SceneDet
    // is copied.
    std::vector<VCA_MOT_DET_PART> parts;
};

struct SceneFrame {
    uint32_t timeMs = 0;
    uint32_t frameCount = 0;
    uint8_t frameCopy = 0;
    std::vector<std::pair<int32_t, int32_t>> sets;
    std::vector<SceneDet> dets;
};

struct Scene {
    VCA_MOT_PARAM param{};
    VCA_MOT_LABEL_CFG labels{};
    bool hasLabels = false;
    std::vector<std::pair<int32_t, int32_t>> configs;
    std::vector<SceneFrame> frames;
};

struct FrameResult {
    int32_t rc = 0;
    // Taken from the scene, not from the tracker, so that tests can tell repeat frames apart.
    uint8_t frameCopy = 0;
    // Filled when rc is VCA_MOT_OK, otherwise left empty.
    std::vector<VCA_MOT_TRACK> tracks;
};

// Reads a scene; false with a message on a line it cannot use.
inline bool read_scene(const std::string& path, Scene* scene, std::string* error)
{
    std::ifstream in(path);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        // Only a '#' in the first column marks a comment. A line of blanks alone is not empty
        // here: it gives an empty word and is refused as unknown.
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream f(line);
        std::string word;
        f >> word;
        bool ok = true;
        if (word == "param") {
            VCA_MOT_PARAM& p = scene->param;
            ok = static_cast<bool>(f >> p.sceneType >> p.maxTargets >> p.width >> p.height);
            // The param line does not carry these two, so every scene runs with the same rate and
            // mode; make_param uses mode 1 instead.
            p.rate = 25;
            p.mode = 3;
        } else if (word == "labels") {
            int groupCount = 0, given = 0;
            // Both counts are read as int because extracting into a uint8_t would take a single
            // character: "3" would be stored as 51.
            ok = static_cast<bool>(f >> groupCount >> given);
            VCA_MOT_LABEL_CFG& l = scene->labels;
            l.groupCount = static_cast<uint8_t>(groupCount);
            l.groupsGiven = static_cast<uint8_t>(given);
            int c = 0, g = 0;
            // Pairs are taken until the line ends, a value does not parse or 32 classes are held;
            // none of these makes the line fail.
            while (ok && l.classCount < 32 && (f >> c >> g)) {
                l.classCode[l.classCount] = c;
                l.group[l.classCount++] = static_cast<uint8_t>(g);
            }
            scene->hasLabels = true;
        } else if (word == "config" || word == "set") {
            int32_t type = 0, value = 0;
            ok = static_cast<bool>(f >> type >> value);
            if (word == "config")
                scene->configs.emplace_back(type, value);
            else if (scene->frames.empty())
                ok = false;
            else
                scene->frames.back().sets.emplace_back(type, value);
        } else if (word == "frame") {
            SceneFrame fr;
            int copy = 0;
            ok = static_cast<bool>(f >> fr.timeMs >> fr.frameCount >> copy);
            fr.frameCopy = static_cast<uint8_t>(copy);
            scene->frames.push_back(fr);
        } else if (word == "det") {
            SceneDet d;
            VCA_MOT_DET& v = d.det;
            // The empty test must come first, since back() on an empty vector is undefined; a det
            // line before any frame line is refused.
            ok = !scene->frames.empty() && static_cast<bool>(f >> v.classCode >> v.x >> v.y >> v.width >> v.height >>
                                                             v.confidence >> v.sourceRef);
            v.id = v.sourceRef;
            VCA_MOT_DET_PART p{};
            // Only the class and box of p are overwritten on each turn, so its other fields stay
            // zero in every stored part.
            while (ok && d.parts.size() < VCA_MOT_MAX_PARTS && (f >> p.classCode >> p.x >> p.y >> p.width >> p.height))
                d.parts.push_back(p);
            if (ok)
                scene->frames.back().dets.push_back(d);
        } else {
            ok = false;
        }
        if (!ok) {
            *error = path + ":" + std::to_string(lineNo) + ": cannot read \"" + line + "\"";
            return false;
        }
    }
    // A maxTargets still at its default of zero shows that no param line was read. run_scene
    // depends on this check, as it sizes the track buffer from the value.
    if (scene->param.maxTargets <= 0) {
        *error = path + ": no param line";
        return false;
    }
    return true;
}

// Runs a scene; false with a message when the tracker refuses its set-up.
inline bool run_scene(const Scene& scene, std::vector<FrameResult>* results, std::string* error)
{
    Tracker tracker(scene.param);
    if (tracker.rc != VCA_MOT_OK) {
        *error = "create failed: " + std::to_string(tracker.rc);
        return false;
    }
    VCA_MOT_HANDLE* h = tracker.h;
    if (scene.hasLabels) {
        VCA_MOT_LABEL_CFG labels = scene.labels;
        const int32_t rc = VCA_MOT_SetConfig(h, VCA_MOT_CFG_LABELS, &labels, static_cast<int32_t>(sizeof labels));
        if (rc != VCA_MOT_OK) {
            *error = "label configuration refused: " + std::to_string(rc);
            return false;
        }
    }
    // The pair is copied, so value is a local int32_t, and 4 is its size in bytes.
    for (auto [type, value] : scene.configs) {
        const int32_t rc = VCA_MOT_SetConfig(h, type, &value, 4);
        if (rc != VCA_MOT_OK) {
            *error = "configuration " + std::to_string(type) + " refused: " + std::to_string(rc);
            return false;
        }
    }
    Frame frame(scene.param.width, scene.param.height);
    // One buffer serves all frames; each result copies out the tracks it reports before the next
    // Process call.
    std::vector<VCA_MOT_TRACK> tracks(static_cast<size_t>(scene.param.maxTargets));
    for (const SceneFrame& fr : scene.frames) {
        // The return code is not looked at here, so a refused set does not end the run as a
        // refused config does.
        for (auto [type, value] : fr.sets)
            VCA_MOT_SetConfig(h, type, &value, 4);
        // The scene is const, so the part pointers are written into a copy. That copy must outlive
        // Process, because the entries of list point into its part vectors.
        std::vector<SceneDet> dets = fr.dets;
        std::vector<VCA_MOT_DET> list;
        for (SceneDet& d : dets) {
            d.det.parts = d.parts.empty() ? nullptr : d.parts.data();
            d.det.partCount = static_cast<int32_t>(d.parts.size());
            list.push_back(d.det);
        }
        VCA_MOT_DET_LIST detList = make_list(list);
        detList.stamp = fr.timeMs;
        frame.image.timeMs = fr.timeMs;
        frame.image.frameCount = fr.frameCount;
        frame.image.frameCopy = fr.frameCopy;
        frame.image.rateHint = 25;
        VCA_MOT_OUTPUT out{tracks.data(), 0, 0};
        FrameResult r;
        r.frameCopy = fr.frameCopy;
        r.rc = VCA_MOT_Process(h, &frame.image, &detList, kListSize, &out, kOutSize);
        // The clamp keeps the copied range inside the buffer: with maxTargets 8, a count of 9
        // would copy 8 tracks and a negative count none.
        if (r.rc == VCA_MOT_OK)
            r.tracks.assign(tracks.begin(), tracks.begin() + std::clamp(out.count, 0, scene.param.maxTargets));
        results->push_back(std::move(r));
    }
    return true;
}

// Frames are numbered from one, so index 0 prints as frame 1. frameCopy is promoted to int by
// to_string and appears as a number, not a character.
inline std::string frame_json(size_t index, const FrameResult& r)
{
    std::string s = "{\"frame\":" + std::to_string(index + 1) + ",\"rc\":" + std::to_string(r.rc) +
                    ",\"copy\":" + std::to_string(r.frameCopy) + ",\"tracks\":[";
    for (size_t k = 0; k < r.tracks.size(); ++k) {
        const VCA_MOT_TRACK& t = r.tracks[k];
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      "%s{\"trackId\":%u,\"state\":%d,\"box\":[%d,%d,%d,%d],\"class\":%d,\"moved\":%d,"
                      "\"detSourceRef\":%d,\"confidence\":%.4f}",
                      k == 0 ? "" : ",", static_cast<unsigned>(t.trackId), t.state, t.x, t.y, t.width, t.height,
                      t.classCode, t.moved, t.detSourceRef, static_cast<double>(t.confidence));
        s += buf;
    }
    return s + "]}";
}

} // namespace mot_test
