// Replay of a face scene through the tracker interface (see track_replay.h).
#include "track_replay.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "fd_rule.h"
#include "track_face_tracker.h"

namespace track_test {
namespace {

// Keeps a detection next to its optional label. The label stays on this side: only the Face goes
// to the tracker, and the label is matched to a track afterwards by rectangle.
struct Labelled {
    Face face;
    std::string label;
};

bool parseFrame(std::istringstream& in, std::vector<Labelled>& out)
{
    std::string token;
    std::string label;
    std::vector<float> values;
    while (in >> token) {
        // The cast is needed because isalpha is undefined for negative values, which a plain char
        // can hold for non-ASCII bytes.
        if (std::isalpha(static_cast<unsigned char>(token[0])) != 0) {
            // A label in the middle of a group means that the group before it has fewer than five
            // numbers.
            if (!values.empty())
                return false;
            label = token;
            continue;
        }
        char* end = nullptr;
        values.push_back(std::strtof(token.c_str(), &end));
        // strtof stops at the first character it cannot use, so "0.5x" leaves end on the x and is
        // refused instead of being read as 0.5.
        if (*end != '\0')
            return false;
        if (values.size() == 5) {
            out.push_back({{values[0], values[1], values[2], values[3], values[4]}, label});
            values.clear();
            label.clear();
        }
    }
    // Refuses a line that ends inside a group or with a label that no numbers follow.
    return values.empty() && label.empty();
}

// Splits the numbers into regions at each "|", which must stand alone between spaces; "0.5|0.1" is
// one token and fails as a number.
bool parsePoints(std::istringstream& in, std::vector<std::vector<float>>& regions)
{
    // Starts with one empty region so that back() is valid for the first number.
    regions.assign(1, {});
    std::string token;
    while (in >> token) {
        if (token == "|") {
            regions.emplace_back();
            continue;
        }
        char* end = nullptr;
        regions.back().push_back(std::strtof(token.c_str(), &end));
        if (*end != '\0')
            return false;
    }
    // A line without any token becomes an empty list rather than one region without points. For
    // key 5 that is how the shields are cleared.
    if (regions.size() == 1 && regions[0].empty())
        regions.clear();
    // Coordinates come in pairs, so an odd count is malformed. Twenty numbers are ten points, the
    // most a rule or shield accepts, and this bounds the copies made from these vectors later.
    for (const auto& r : regions)
        if (r.size() % 2 != 0 || r.size() > 20)
            return false;
    return regions.size() <= 4;
}

// The truncated pixel rectangle of a detection, as the tracker takes it.
bool sameRect(const ReplayTrack& t, const Face& f, float W, float H)
{
    // Cuts to a whole pixel and scales back: 0.1234 x 960 = 118.46 becomes 118 / 960. Only after
    // the same truncation can the floats be compared for equality; a coasting track's rectangle
    // normally matches no detection.
    auto px = [](float v, float size) { return static_cast<float>(static_cast<int32_t>(size * v)) / size; };
    return t.x == px(f.x, W) && t.y == px(f.y, H) && t.w == px(f.w, W) && t.h == px(f.h, H);
}

} // namespace

// Reads line by line and stops at the first malformed one; steps appended before it stay in the
// vector. A request the tracker refuses is not a malformed line: its code is recorded and the
// replay goes on.
bool replayScene(const std::string& path, std::vector<ReplayStep>& steps, std::string& error)
{
    std::ifstream file(path);
    if (!file) {
        error = "cannot read " + path;
        return false;
    }
    uint32_t width = 960, height = 544;
    FaceTracker tracker;
    bool built = false;
    int lineNumber = 0;
    for (std::string line; std::getline(file, line);) {
        ++lineNumber;
        std::istringstream in(line);
        std::string word;
        // Blank and comment lines are skipped after the counter has moved, so the numbers in
        // errors and steps match the file.
        if (!(in >> word) || word[0] == '#')
            continue;
        // Returns false so that each caller can set the message and leave in a single return
        // statement.
        auto fail = [&](const char* what) {
            error = path + ":" + std::to_string(lineNumber) + ": " + what;
            return false;
        };
        if (word == "size") {
            // The first line other than a size line builds the tracker, so even a key before the
            // size line makes that line too late.
            if (built || !(in >> width >> height))
                return fail("size must come first and give W H");
            continue;
        }
        // Built on first use, because the frame size is fixed in the build and a size line may
        // still change it until then.
        if (!built) {
            if (const uint32_t rc = tracker.build(procParam(width, height)); rc != DFR_OK)
                return fail("the tracker could not be built");
            built = true;
        }
        ReplayStep step{lineNumber, false, DFR_OK, {}};
        if (word == "key") {
            uint32_t key = 0;
            if (!(in >> key))
                return fail("key needs a number");
            if (key >= 1 && key <= 3) {
                int32_t value = 0;
                if (!(in >> value))
                    return fail("key needs a value");
                step.rc = tracker.set(key, value);
            } else if (key == 4 || key == 5) {
                std::vector<std::vector<float>> regions;
                if (!parsePoints(in, regions))
                    return fail("bad point list");
                if (key == 4) {
                    FD_RULE_LIST list;
                    // Begins with the default list so that the size filter and the other rule
                    // members are valid; only the polygon is replaced.
                    FD_default_rule_list(&list);
                    // Also catches key 4 without any points, which gives no region at all, and so
                    // makes regions[0] below valid.
                    if (regions.size() != 1)
                        return fail("key 4 takes one polygon");
                    list.rule[0].pointCount = static_cast<uint32_t>(regions[0].size() / 2);
                    std::memcpy(list.rule[0].point, regions[0].data(), regions[0].size() * sizeof(float));
                    step.rc = VEZFD_Track_SetConfig_v4(tracker.handle, tracker.workspace, 4, &list, sizeof list);
                } else {
                    // Zero-initialised, so unused regions stay disabled and an empty point list
                    // leaves a count of 0.
                    VCA_SHIELD_LIST_4 list{};
                    list.count = static_cast<uint32_t>(regions.size());
                    for (size_t k = 0; k < regions.size(); ++k) {
                        // Numbered from 1 because two regions sharing an id are refused by the
                        // list check.
                        list.region[k].id = static_cast<uint8_t>(k + 1);
                        list.region[k].enable = 1;
                        list.region[k].vertexCount = static_cast<uint32_t>(regions[k].size() / 2);
                        std::memcpy(list.region[k].vertex, regions[k].data(), regions[k].size() * sizeof(float));
                    }
                    step.rc = VEZFD_Track_SetConfig_v4(tracker.handle, tracker.workspace, 5, &list, sizeof list);
                }
            } else {
                // Other key numbers go to the tracker as well, with value 0, so that a scene can
                // record how it answers them.
                step.rc = tracker.set(key, 0);
            }
        } else if (word == "reset") {
            step.rc = VEZFD_Track_Reset_v4(tracker.handle, tracker.workspace, FD_TRACK_RESET_ALL);
        } else if (word == "frame") {
            std::vector<Labelled> faces;
            // The size check keeps the list within what one DFR_FACE_LIST can hold.
            if (!parseFrame(in, faces) || faces.size() > DFR_MAX_FACES)
                return fail("frame takes groups of X Y W H C, each after an optional label");
            std::vector<Face> plain;
            for (const Labelled& l : faces)
                plain.push_back(l.face);
            const DFR_IMAGE im = tracker.image(width, height);
            step.frame = true;
            step.rc = tracker.frame(plain, &im);
            // The result is read only after a successful call; a refused frame becomes a step with
            // its code and no tracks.
            const uint32_t count = step.rc == DFR_OK ? tracker.result.count : 0;
            for (uint32_t i = 0; i < count; ++i) {
                const DFR_FACE& r = tracker.result.face[i];
                ReplayTrack t{r.id, r.state, r.x, r.y, r.w, r.h, r.confidence, {}};
                // The loop does not stop at a match, so if two labelled detections truncate to the
                // same rectangle, the later label is kept.
                for (const Labelled& l : faces)
                    if (!l.label.empty() && sameRect(t, l.face, static_cast<float>(width), static_cast<float>(height)))
                        t.label = l.label;
                step.tracks.push_back(t);
            }
        } else {
            return fail("unknown line");
        }
        // Each frame gives a step, but a key or reset gives one only when it is refused.
        if (step.frame || step.rc != DFR_OK)
            steps.push_back(step);
    }
    return true;
}

// A frame is identified by the number the caller passes in, a refused key or reset by its line in
// the scene file, where frameNumber is not used.
std::string replayJson(const ReplayStep& step, int frameNumber)
{
    char buffer[256];
    std::string out;
    if (!step.frame) {
        std::snprintf(buffer, sizeof buffer, "{\"line\":%d,\"rc\":%u}", step.line, step.rc);
        return buffer;
    }
    std::snprintf(buffer, sizeof buffer, "{\"frame\":%d,\"rc\":%u,\"tracks\":[", frameNumber, step.rc);
    out = buffer;
    for (size_t i = 0; i < step.tracks.size(); ++i) {
        const ReplayTrack& t = step.tracks[i];
        // The last three %s write the optional "face" member: opening, label and closing quote.
        // All three are empty for a track without a label, so the key is left out altogether.
        std::snprintf(buffer, sizeof buffer,
                      "%s{\"id\":%d,\"state\":%u,\"rect\":[%.6g,%.6g,%.6g,%.6g],\"confidence\":%.6g%s%s%s}",
                      i == 0 ? "" : ",", t.id, t.state, t.x, t.y, t.w, t.h, t.confidence,
                      t.label.empty() ? "" : ",\"face\":\"", t.label.c_str(), t.label.empty() ? "" : "\"");
        out += buffer;
    }
    return out + "]}";
}

} // namespace track_test
