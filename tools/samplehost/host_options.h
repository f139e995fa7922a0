// Command line of the sample host.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host_scene.h"

namespace samplehost {

// The largest side of a decoded frame that -s may ask for.
constexpr uint32_t kMaxFrameSide = 4096;

struct HostOptions {
    std::vector<std::string> inputs; // a program stream or RTP dump, or JPEG pictures (one per file)
    std::vector<std::string> enrol;  // pictures whose first face types 10 and 11 enrol first
    std::vector<uint32_t> types;     // analysis types of the channel; empty: 41 or 40 by input
    std::string outDir;              // where kept pictures go; empty: none kept
    uint32_t keepEvery = 1;          // keep every n-th picture
    uint32_t chunkMin = 4096;        // bytes per AI_inputData call of a stream
    uint32_t chunkMax = 4096;
    uint32_t seed = 1;     // of the chunk sizes between min and max
    uint32_t dstWidth = 0; // decoded size wanted from types 40 and 41 (0: as coded)
    uint32_t dstHeight = 0;
    std::optional<uint32_t> cpuId;           // unset: 0 when ./dsp/DSP1.bin exists, else 1
    uint32_t waitMs = 30000;                 // longest spell without a result
    std::optional<uint16_t> videoFormat;     // media head's video format (-f); unset: from the map
    std::vector<std::array<float, 4>> boxes; // types 29 and 13: target rectangles (-b), fractions x, y, w, h
    bool captureTargets = false;             // type 3: a line for every frame's live targets too (-d)
    std::optional<SceneLine> line;           // type 43: the line rule (-R)
    bool remote = false;                     // serve a remote host through ./AI_lib's connect plugin
    bool live = false; // feed a stream as a camera does: frames a busy chain cannot take are dropped (-L)
    bool help = false;
};

// Parses the arguments (without the program name). Empty when they are usable (or help was
// asked for); otherwise the message for the user.
std::string parseOptions(const std::vector<std::string>& args, HostOptions& out);

// What "--help" prints.
std::string usageText();

// Whether the analysis types list type.
bool typeListed(const std::vector<uint32_t>& types, uint32_t type);

// The listed types whose plugins pass a stream's end back through their chain (scene analysis
// and face capture): a stream's run ends when the end has come back from each of them.
std::vector<uint32_t> endPassingTypes(const std::vector<uint32_t>& types);

// Whether the types take a stream (41, 43, 3), or JPEG pictures (40, 66).
bool takeStreams(const std::vector<uint32_t>& types);
bool takePictures(const std::vector<uint32_t>& types);

} // namespace samplehost
