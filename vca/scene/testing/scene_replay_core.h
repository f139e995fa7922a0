// Scripted scenes for the scene-analysis tests: the scene file, the renderer that draws each
// frame exactly as the script does (textured background and rectangles, noise, NV12 with flat
// chroma, one xorshift generator), and a run of a mode-1 instance over the frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hms_combine.h"
#include "vezhms.h"

namespace scene {

struct Rect {
    double x, y, w, h; // normalised
    int grey;
    uint32_t texSeed;
};

// One detection of a frame, with the tag of the scripted object it comes from.
struct Detection {
    int32_t type;
    double x, y, w, h;
    int32_t confidence;
    std::string tag;
};

struct Scene {
    int width = 0;
    int height = 0;
    uint32_t seed = 1;
    std::vector<std::vector<Rect>> frames;
    std::vector<std::vector<Detection>> detections; // by frame
};

// Reads a scene file; false with a message for a missing file or a malformed line.
bool load(const std::string& path, Scene& out, std::string& error);

// Per-frame reference figures of the script (CRC-32 of rendered frames, MOG2 IoU).
struct Expect {
    std::vector<std::pair<int, uint32_t>> crc;
    std::vector<double> mog2Iou; // by frame; negative where not computed
};
bool load_expect(const std::string& path, Expect& out, std::string& error);

uint32_t xorshift32(uint32_t& state);
uint32_t crc32(const uint8_t* data, size_t size);

// Draws the frames in order: the generator runs on from one frame to the next.
class Renderer {
public:
    explicit Renderer(const Scene& s);
    // Renders the next frame into an NV12 buffer of width x height x 3/2 bytes.
    void next(std::vector<uint8_t>& nv12);
    int frameIndex() const { return frame_; }

private:
    const Scene& scene_;
    uint32_t state_;
    std::vector<uint8_t> background_;
    int frame_ = 0;
};

// 1 inside the rendered rectangles of a frame.
std::vector<uint8_t> rect_mask(const Scene& s, int frame);
double mask_iou(const uint8_t* mask, const std::vector<uint8_t>& truth);

// Aligned block of the size an instance asks for.
struct Block {
    explicit Block(uint32_t size);
    ~Block();
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    void* data = nullptr;
    uint32_t size = 0;
};

struct FrameResult {
    int frame = 0;
    int32_t rc = 0;
    uint32_t state = 0;
    std::vector<VCA_TARGET> blobs;
    std::vector<uint8_t> mask;
    double iou = 0;
};

// A mode-1 instance over a scene: background subtraction of every frame through VEZHMS_Process.
class BgsRun {
public:
    BgsRun(const Scene& s, uint32_t sceneCode, uint16_t maxTargets = 24);
    int32_t createCode() const { return createCode_; }
    uint32_t memSize() const { return block_ ? block_->size : 0; }
    bool step(FrameResult& out);
    void* handle() const { return handle_; }

private:
    const Scene& scene_;
    Renderer renderer_;
    Block* block_ = nullptr;
    void* handle_ = nullptr;
    int32_t createCode_ = 0;
    std::vector<uint8_t> frame_;

public:
    ~BgsRun();
    BgsRun(const BgsRun&) = delete;
    BgsRun& operator=(const BgsRun&) = delete;
};

std::string to_json(const FrameResult& r);

// A fused target with its own copy of the part record.
struct FusedTarget {
    VCA_TARGET target;
    HMS_TARGET_PARTS part;
};

struct FusionFrame {
    int frame = 0;
    int32_t bgsCode = 0;
    int32_t fusionCode = 0;
    int32_t mode2Code = 0;
    std::vector<VCA_TARGET> blobs; // of the background-subtraction instance
    std::vector<FusedTarget> fused;
    std::vector<int32_t> mode2Types;
};

// The plugin's pair at fusion: instance A (mode 1, 192 x 112) on the rendered frames, its blobs
// appended to the per-class detection lists, fusion with the system's switches (pre-filter 0,
// size filter 1, blobs 1) and a mode-2 instance at 960 x 544 on the same lists.
class FusionRun {
public:
    explicit FusionRun(const Scene& s);
    ~FusionRun();
    FusionRun(const FusionRun&) = delete;
    FusionRun& operator=(const FusionRun&) = delete;
    int32_t createCode() const { return createCode_; }
    bool step(FusionFrame& out);

private:
    const Scene& scene_;
    BgsRun bgs_;
    Block* fusionBlock_ = nullptr;
    HMS_COMBINE_HANDLE* fusion_ = nullptr;
    Block* modeTwoBlock_ = nullptr;
    void* modeTwo_ = nullptr;
    int32_t createCode_ = 0;
    std::vector<uint8_t> bigFrame_;
};

std::string to_json(const FusionFrame& r);

// One tracked target as the replay reports it.
struct TrackedTarget {
    VCA_TARGET target;
    uint32_t partTrackIds[3][3]; // face, head-shoulder, body boxes
    uint8_t partCounts[3];
};

struct TrackFrame {
    int frame = 0;
    int32_t bgsCode = 0;
    int32_t code = 0;
    std::vector<TrackedTarget> targets;
    std::vector<uint8_t> record; // the index record of this frame, empty without
    uint32_t indexSeconds = 0;
    uint16_t indexMilliseconds = 0;
};

// The plugin's pair through the tracker: instance A (mode 1, 192 x 112), its blobs appended to
// the class lists, then instance B (mode 6, 960 x 544) with the plugin's parameters. Capture
// times start at 2024-02-29 23:59:58.500 and advance 1000 / 12 ms per frame.
class TrackRun {
public:
    explicit TrackRun(const Scene& s);
    ~TrackRun();
    TrackRun(const TrackRun&) = delete;
    TrackRun& operator=(const TrackRun&) = delete;
    int32_t createCode() const { return createCode_; }
    bool step(TrackFrame& out);

private:
    const Scene& scene_;
    BgsRun bgs_;
    Block* block_ = nullptr;
    void* handle_ = nullptr;
    int32_t createCode_ = 0;
    std::vector<uint8_t> bigFrame_;
};

std::string to_json(const TrackFrame& r);

} // namespace scene
