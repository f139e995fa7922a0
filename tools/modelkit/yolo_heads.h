// Model kit: YOLO heads. From wanted detections (real logits and box terms) and the map's
// fraction bits, writes the exact 16-bit CONST maps of a head and the layer's parameter block.
#pragma once

#include <cstdint>
#include <vector>

namespace modelkit {

struct YoloCell {
    uint32_t image = 0, anchor = 0, row = 0, column = 0, cls = 0;
    float objectness = 4.0f; // logit
    float tx = 0.0f, ty = 0.0f, tw = 0.0f, th = 0.0f;
    float classLogit = 2.0f; // the wanted class; the others stay at 0
};

struct YoloHead {
    uint32_t batch = 1, anchors = 1, classes = 1, height = 4, width = 4;
    int32_t fracBits = 8;
    float background = -128.0f; // objectness of every other cell (raw saturates)
    std::vector<YoloCell> cells;
};

// Raw value of a real one: round(v x 2^f), saturated.
int16_t yoloRaw(float v, int32_t fracBits);
// The single-map layout: per image A x (C + 5) channels of H x W (box terms, objectness,
// classes per anchor).
std::vector<int16_t> yoloSingleMap(const YoloHead& head);

// The three-map layout: box terms (4 channels per anchor), objectness (one per anchor) and
// classes (C per anchor).
struct YoloMaps {
    std::vector<int16_t> boxes, objectness, classes;
};
YoloMaps yoloThreeMaps(const YoloHead& head);

struct YoloOutputWords {
    uint32_t anchorUnit = 0;
    uint32_t mode = 1; // softmax flag (and, single map, NMS mode) in the low byte; three maps:
                       // low four bits softmax flag, next four NMS mode
    uint32_t stride = 8;
    float nmsThreshold = 0.45f;
    float scoreThreshold = 0.5f;
    std::vector<float> anchorWidths{1.0f}, anchorHeights{1.0f};
};
// The YoloOutput parameter block (words 0..92).
std::vector<uint32_t> yoloOutputParams(const YoloHead& head, const YoloOutputWords& words);

} // namespace modelkit
