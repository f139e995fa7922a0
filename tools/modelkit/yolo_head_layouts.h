// Model kit: the other layouts of the YOLO head helper (yolo_heads.h). From wanted cells (real
// logits and box terms) and the map's fraction bits, writes the exact 16-bit CONST maps and the
// layer's parameter block: the proposal head (the single-map layout with the proposal words),
// the rotated-box head (Z sizes x G angle bins of C + 6 channels) and the region-proposal maps
// (score pairs, box deltas, attributes).
#pragma once

#include <cstdint>
#include <vector>

#include "yolo_heads.h"

namespace modelkit {

// ---- Proposal head: yoloSingleMap's layout (A groups of C + 5 channels) ---------------------

struct YoloProposalWords {
    uint32_t inputWidth = 32, inputHeight = 32, stride = 8;
    uint32_t classScoring = 0, classMode = 0;
    float threshold = 0.5f;
    std::vector<float> anchorWidths{1.0f}, anchorHeights{1.0f}; // in cells, up to 20
    uint32_t scratchBytes = 0;                                  // 0: what the head needs
};
// The YoloProposal parameter block (words 0..61).
std::vector<uint32_t> yoloProposalParams(const YoloHead& head, const YoloProposalWords& words);
// The scratch the layer carves for the head.
uint32_t yoloProposalScratchBytes(const YoloHead& head, const YoloProposalWords& words);

// ---- Rotated-box YOLO head ----------------------------------------------------------------

struct RboxCell {
    uint32_t image = 0, anchor = 0, row = 0, column = 0, cls = 0; // anchor j = size x G + bin
    float objectness = 4.0f;                                      // logit
    float tx = 0.0f, ty = 0.0f, tw = 0.0f, th = 0.0f, ta = 0.0f;
    float classLogit = 2.0f; // the wanted class; the others stay at 0
};

struct RboxHead {
    uint32_t batch = 1, sizes = 1, bins = 1, classes = 1, height = 4, width = 4;
    int32_t fracBits = 8;
    float background = -128.0f; // objectness of every other cell (raw saturates)
    std::vector<RboxCell> cells;

    uint32_t anchors() const { return sizes * bins; }
    uint32_t channels() const { return anchors() * (classes + 6); }
};

// Per image Z x G anchors of C + 6 channels of H x W: tx ty tw th ta, objectness, classes.
std::vector<int16_t> yoloRboxMap(const RboxHead& head);

struct RboxWords {
    uint32_t bitWidth = 16;
    uint32_t boxTerms = 5;
    uint32_t stride = 8;
    uint32_t classOnly = 0; // score by the class probability alone
    float threshold = 0.5f;
    float binSpan = 30.0f;
    std::vector<float> binAngles{0.0f};
    std::vector<float> anchorWidths{1.0f}, anchorHeights{1.0f};
    std::vector<uint32_t> flaggedClasses; // their scores weigh 0.8
};
// The YoloRboxProposal parameter block (words 0..559); word 8 carries the head's fraction bits.
std::vector<uint32_t> yoloRboxParams(const RboxHead& head, const RboxWords& words);

// ---- Region-proposal maps ------------------------------------------------------------------

// Proposal i = (row x W + column) x A + anchor of an image; A anchors per cell.
struct RpnCell {
    uint32_t image = 0, row = 0, column = 0, anchor = 0;
    float score = 1.0f;
    float dx = 0.0f, dy = 0.0f, dw = 0.0f, dh = 0.0f;
    std::vector<float> attributes; // up to the head's attribute count
};

struct RpnHead {
    uint32_t batch = 1, width = 4, height = 4, anchors = 1;
    uint32_t attributes = 0; // Q per anchor (an attribute map when non-zero)
    bool scorePairs = true;  // two scores per anchor, the second one read
    int32_t fracBits[3] = {8, 8, 8};
    float background = -1.0f;                             // score of every other proposal
    float backgroundDeltas[4] = {0.0f, 0.0f, 0.0f, 0.0f}; // dx dy dw dh of every other proposal
    float pairedScore = 50.0f;                            // the first of a pair, never read
    std::vector<RpnCell> cells;

    uint32_t proposals() const { return anchors * height * width; }
    uint32_t scoreChannels() const { return anchors * (scorePairs ? 2 : 1); }
};

// The score map (A or 2A channels), the delta map (4A channels: proposal i's delta c at
// i + c x H x W) and the attribute map (Q x A channels: attribute j at j x H x W + i).
struct RpnMaps {
    std::vector<int16_t> scores, deltas, attributes;
};
RpnMaps rpnMaps(const RpnHead& head);

struct RpnWords {
    uint32_t format = 2; // format code of every input for the scale-shift step
    uint32_t imageWidth = 64, imageHeight = 64;
    int32_t topK = 4;
    int32_t baseSize = 16, stride = 16;
    uint32_t minWidth = 0, minHeight = 0;
    std::vector<float> scales{1.0f}, ratios{1.0f}; // A = ratios x scales
    float deltaFactors[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float deltaOffsets[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    uint32_t roundSizes = 0;
    float imageScale = 1.0f;
};
// The RpnAttributeProposal parameter block (words 0..92) for `inputs` inputs (2 or 3).
std::vector<uint32_t> rpnParams(const RpnHead& head, const RpnWords& words, uint32_t inputs);
// The scratch bytes the layer carves for the head.
uint32_t rpnScratchBytes(const RpnHead& head, uint32_t inputs);

// ---- Landmark head: box, objectness, class and landmark maps -------------------------------

struct LandCell {
    uint32_t image = 0, anchor = 0, row = 0, column = 0, cls = 0;
    float objectness = 4.0f; // logit
    float tx = 0.0f, ty = 0.0f, tw = 0.0f, th = 0.0f;
    float classLogit = 2.0f;      // the wanted class; the others stay at 0
    std::vector<float> landmarks; // x, y of each landmark (up to 2L values)
};

struct LandHead {
    uint32_t batch = 1, anchors = 1, classes = 1, landmarks = 1, height = 4, width = 4;
    int32_t fracBits[4] = {8, 8, 8, 8}; // box, objectness, class, landmark maps
    float background = -128.0f;         // objectness of every other cell (raw saturates)
    std::vector<LandCell> cells;

    // Channels of map k: 4, 1, C and 2L per anchor.
    uint32_t channels(uint32_t k) const;
};

// The four maps: anchor a owns channels a x 4.., a, a x C.. and a x 2L.. of them.
std::vector<std::vector<int16_t>> yoloLandMaps(const LandHead& head);

struct LandWords {
    uint32_t inputWidth = 32, inputHeight = 32, stride = 8;
    uint32_t softmax = 0, anchorUnit = 1; // anchor sizes in cells
    float theta = 0.5f;
    std::vector<float> anchorWidths{1.0f}, anchorHeights{1.0f}; // up to 32
    std::vector<float> offsetsX, offsetsY;                      // per landmark; missing ones 3 (no offset)
};
// The YoloOutputLand parameter block (words 0..227).
std::vector<uint32_t> yoloLandParams(const LandHead& head, const LandWords& words);
// The work area the layer carves for the head.
uint32_t yoloLandScratchBytes(const LandHead& head);

// ---- Quadrilateral head: one map, or box, objectness and class maps ------------------------

struct QuadraCell {
    uint32_t image = 0, anchor = 0, row = 0, column = 0, cls = 0;
    float objectness = 4.0f; // logit
    float terms[8] = {};     // corner offsets x0 y0 .. x3 y3, in anchor sizes
    float classLogit = 2.0f; // the wanted class; the others stay at 0
};

struct QuadraHead {
    uint32_t batch = 1, anchors = 1, classes = 1, height = 4, width = 4;
    int32_t fracBits[3] = {8, 8, 8}; // box, objectness and class terms (one map: the first)
    float background = -128.0f;      // objectness of every other cell (raw saturates)
    std::vector<QuadraCell> cells;

    uint32_t perAnchor() const { return 9 + classes; }
};

// The one-map form: per anchor 8 box terms, the objectness and C classes (fraction bits of the
// box terms for all of them).
std::vector<int16_t> yoloQuadraMap(const QuadraHead& head);
// The three-map form: box terms (8 per anchor), objectness (1) and classes (C), each with its
// own fraction bits.
std::vector<std::vector<int16_t>> yoloQuadraThreeMaps(const QuadraHead& head);

struct QuadraWords {
    float threshold = 0.5f, nmsThreshold = 0.5f;
    uint32_t classMode = 0;                                                         // 1: class probabilities
    std::vector<float> anchorWidths{1.0f}, anchorHeights{1.0f}, anchorAngles{0.0f}; // up to 32
};
// The YoloQuadra parameter block (words 0..123).
std::vector<uint32_t> yoloQuadraParams(const QuadraHead& head, const QuadraWords& words);
// The scratch the layer needs: 48 bytes per candidate place.
uint32_t yoloQuadraScratchBytes(const QuadraHead& head);

} // namespace modelkit
