// Model kit: rotated-box YOLO and region-proposal heads and their parameter blocks.
#include "yolo_head_layouts.h"

#include <algorithm>
#include <cstring>

namespace modelkit {

namespace {

// Turns descriptions of detection heads into the int16 maps a head would output, and into the
// parameter words and scratch sizes that go with them. The map builders lay down a background
// first and then write the listed cells over it, converting values with yoloRaw and the fraction
// bits of the map concerned. The parameter builders start from a zeroed block of fixed size and
// address it by 32-bit word, with floats stored as bit patterns. Map and parameters must come from
// the same head, since both derive their shapes and fraction bits from it.
void putFloat(std::vector<uint32_t>& p, size_t at, float v)
{
    std::memcpy(&p[at], &v, 4);
}

// Rounds up to a multiple of 32: 33 becomes 64, while 32 and 0 stay as they are. The sum is done
// in 64 bits and narrowed only at the end.
uint32_t upTo32(uint64_t bytes)
{
    return static_cast<uint32_t>((bytes + 31) / 32 * 32);
}

} // namespace

// Each area is rounded up by itself before adding. With 2 anchors on 4 x 4 cells and one class, n
// is 32 and the areas give 3 * 128 + 2 * 512 + 2 * 128 = 1,664 bytes. The class sums add 128 more,
// only when both class words are 1.
uint32_t yoloProposalScratchBytes(const YoloHead& h, const YoloProposalWords& w)
{
    const uint64_t n = uint64_t{h.anchors} * h.height * h.width;
    const bool sums = w.classScoring == 1 && w.classMode == 1;
    // confidence, best class, best value, box terms, cells, two class areas, class sums
    return 3 * upTo32(4 * n) + 2 * upTo32(16 * n) + 2 * upTo32(4 * n * h.classes) + (sums ? upTo32(4 * n) : 0);
}

std::vector<uint32_t> yoloProposalParams(const YoloHead& h, const YoloProposalWords& w)
{
    std::vector<uint32_t> p(62, 0);
    // A non-zero size from the caller wins; 0 asks for the computed one.
    p[2] = w.scratchBytes != 0 ? w.scratchBytes : yoloProposalScratchBytes(h, w);
    p[3] = static_cast<uint32_t>(h.fracBits);
    p[4] = w.inputWidth;
    p[5] = w.inputHeight;
    p[6] = h.width;
    p[7] = h.height;
    p[8] = h.anchors * (h.classes + 5);
    p[9] = h.batch;
    p[14] = h.anchors;
    p[15] = h.classes;
    p[17] = w.stride;
    p[18] = w.classScoring;
    p[19] = w.classMode;
    putFloat(p, 21, w.threshold);
    // Widths and heights alternate from word 22 on, and the twentieth pair ends at word 61, the
    // last of the block. Missing anchors become 1.0, and entries past twenty are ignored.
    for (size_t a = 0; a < 20; ++a) {
        putFloat(p, 22 + 2 * a, a < w.anchorWidths.size() ? w.anchorWidths[a] : 1.0f);
        putFloat(p, 23 + 2 * a, a < w.anchorHeights.size() ? w.anchorHeights[a] : 1.0f);
    }
    return p;
}

// Each anchor owns classes + 6 consecutive planes: five box terms, objectness, then the classes.
// With one class, the objectness of anchor 1 is channel 1 * 7 + 5 = 12. Only objectness planes get
// the background; the others start at 0.
std::vector<int16_t> yoloRboxMap(const RboxHead& h)
{
    const uint32_t per = h.classes + 6, plane = h.height * h.width, image = h.channels() * plane;
    std::vector<int16_t> map(size_t{h.batch} * image, 0);
    for (uint32_t i = 0; i < h.batch; ++i)
        for (uint32_t a = 0; a < h.anchors(); ++a)
            std::fill_n(map.begin() + i * image + (a * per + 5) * plane, plane, yoloRaw(h.background, h.fracBits));
    for (const RboxCell& c : h.cells) {
        // Offset of the cell within the first plane of its image; at() then steps whole planes to
        // reach a channel. The cell's image, anchor, class, row and column must lie inside the
        // head, as they index the map directly. If two cells name the same place, the later one
        // replaces the box terms and objectness, but a logit of another class stays.
        const size_t base = size_t{c.image} * image + c.row * h.width + c.column;
        auto at = [&](uint32_t channel) -> int16_t& { return map[base + (c.anchor * per + channel) * plane]; };
        const float terms[5] = {c.tx, c.ty, c.tw, c.th, c.ta};
        for (uint32_t k = 0; k < 5; ++k)
            at(k) = yoloRaw(terms[k], h.fracBits);
        at(5) = yoloRaw(c.objectness, h.fracBits);
        at(6 + c.cls) = yoloRaw(c.classLogit, h.fracBits);
    }
    return map;
}

std::vector<uint32_t> yoloRboxParams(const RboxHead& h, const RboxWords& w)
{
    std::vector<uint32_t> p(560, 0);
    p[0] = w.bitWidth;
    p[8] = static_cast<uint32_t>(h.fracBits) & 0xFF;
    p[9] = h.sizes;
    p[10] = h.classes;
    p[11] = w.boxTerms;
    p[12] = w.stride;
    p[13] = w.classOnly;
    p[14] = h.bins;
    putFloat(p, 18, w.threshold);
    putFloat(p, 19, w.binSpan);
    // One word per class from 20 to 219, set to 1.0 for the listed classes. Larger class numbers
    // are skipped, so they cannot spill into later words.
    for (uint32_t c : w.flaggedClasses)
        if (c < 200)
            putFloat(p, 20 + c, 1.0f);
    // The three lists sit back to back: angles in 420 to 431, widths in 432 to 495, heights in 496
    // to 559, the end of the block. The caps keep each list out of the next, and entries not given
    // stay 0 here, not 1.0 as in yoloProposalParams.
    for (size_t g = 0; g < w.binAngles.size() && g < 12; ++g)
        putFloat(p, 420 + g, w.binAngles[g]);
    for (size_t z = 0; z < w.anchorWidths.size() && z < 64; ++z)
        putFloat(p, 432 + z, w.anchorWidths[z]);
    for (size_t z = 0; z < w.anchorHeights.size() && z < 64; ++z)
        putFloat(p, 496 + z, w.anchorHeights[z]);
    return p;
}

RpnMaps rpnMaps(const RpnHead& h)
{
    const uint32_t n = h.proposals(), HW = h.height * h.width, spa = h.scorePairs ? 2 : 1, Q = h.attributes;
    RpnMaps m;
    m.scores.assign(size_t{h.batch} * n * spa, yoloRaw(h.background, h.fracBits[0]));
    m.deltas.assign(size_t{h.batch} * 4 * n, 0);
    m.attributes.assign(size_t{h.batch} * n * Q, 0);
    for (uint32_t b = 0; b < h.batch; ++b)
        for (uint32_t i = 0; i < n; ++i) {
            // In a paired layout the even entry of each proposal takes the paired score and the
            // odd one keeps the background from the fill above.
            if (spa == 2)
                m.scores[(size_t{b} * n + i) * 2] = yoloRaw(h.pairedScore, h.fracBits[0]);
            for (uint32_t c = 0; c < 4; ++c)
                m.deltas[size_t{b} * 4 * n + i + c * HW] = yoloRaw(h.backgroundDeltas[c], h.fracBits[1]);
        }
    for (const RpnCell& c : h.cells) {
        // Proposals count anchors fastest, then columns, then rows. With width 4 and 3 anchors,
        // row 1, column 2, anchor 1 is (4 + 2) * 3 + 1 = 19.
        const size_t i = (size_t{c.row} * h.width + c.column) * h.anchors + c.anchor;
        // The score goes to the last entry of the proposal: index 19 when scores are single, 39
        // when they are paired, for proposal 19 of image 0.
        m.scores[(size_t{c.image} * n + i) * spa + spa - 1] = yoloRaw(c.score, h.fracBits[0]);
        const float d[4] = {c.dx, c.dy, c.dw, c.dh};
        for (uint32_t k = 0; k < 4; ++k)
            m.deltas[size_t{c.image} * 4 * n + i + k * HW] = yoloRaw(d[k], h.fracBits[1]);
        for (uint32_t j = 0; j < c.attributes.size() && j < Q; ++j)
            m.attributes[size_t{c.image} * n * Q + j * HW + i] = yoloRaw(c.attributes[j], h.fracBits[2]);
    }
    return m;
}

// With two inputs or fewer the attribute area is empty, whatever the head says. For 10 proposals
// without attributes the areas are 160 + 96 + 96 + 96 + 160 + 0 + 160 = 768 bytes.
uint32_t rpnScratchBytes(const RpnHead& h, uint32_t inputs)
{
    const uint32_t n = h.proposals(), Q = inputs > 2 ? h.attributes : 0;
    auto up = [](uint32_t b) { return (b + 31) / 32 * 32; };
    // boxes, score pairs, sort stack, scores, deltas, attributes, anchor table
    return up(16 * n) + up(8 * n) + up(8 * n) + up(8 * n) + up(16 * n) + up(4 * n * Q) + up(16 * n);
}

std::vector<uint32_t> rpnParams(const RpnHead& h, const RpnWords& w, uint32_t inputs)
{
    std::vector<uint32_t> p(93, 0);
    p[0] = p[1] = p[2] = w.format;
    p[5] = w.imageWidth;
    p[6] = w.imageHeight;
    // A head without attributes still gets a channel count of 1 for the third map, not 0.
    const uint32_t channels[3] = {h.scoreChannels(), 4 * h.anchors, std::max(1u, h.attributes * h.anchors)};
    for (uint32_t k = 0; k < 3; ++k) {
        p[7 + k] = h.width;
        p[10 + k] = h.height;
        p[13 + k] = channels[k];
        p[16 + k] = h.batch;
    }
    p[23] = static_cast<uint32_t>(w.topK);
    p[25] = static_cast<uint32_t>(w.baseSize);
    p[26] = static_cast<uint32_t>(w.stride);
    p[28] = w.minWidth;
    p[29] = w.minHeight;
    p[30] = static_cast<uint32_t>(w.scales.size());
    // Scales have words 31 to 40 and ratios 42 to 51, so ten of each is the most that fits before
    // the next word in use.
    for (size_t k = 0; k < w.scales.size() && k < 10; ++k)
        putFloat(p, 31 + k, w.scales[k]);
    p[41] = static_cast<uint32_t>(w.ratios.size());
    for (size_t k = 0; k < w.ratios.size() && k < 10; ++k)
        putFloat(p, 42 + k, w.ratios[k]);
    for (size_t k = 0; k < 4; ++k) {
        putFloat(p, 52 + k, w.deltaFactors[k]);
        putFloat(p, 56 + k, w.deltaOffsets[k]);
    }
    p[60] = w.roundSizes;
    for (size_t k = 0; k < 3; ++k)
        p[61 + k] = static_cast<uint32_t>(h.fracBits[k]);
    putFloat(p, 64, w.imageScale);
    p[66] = 4;
    p[67] = h.anchors;
    p[68] = h.height;
    p[69] = h.width;
    // `inputs` affects only this word, so it must match the number of maps the layer is given.
    p[75] = rpnScratchBytes(h, inputs);
    p[76] = p[77] = p[78] = 1;
    return p;
}

// Channels of map k: box terms, objectness, classes, landmark coordinates. Masking with 3 wraps
// larger indices, so 5 reads as map 1.
uint32_t LandHead::channels(uint32_t k) const
{
    const uint32_t per[4] = {4, 1, classes, 2 * landmarks};
    return anchors * per[k & 3];
}

std::vector<std::vector<int16_t>> yoloLandMaps(const LandHead& h)
{
    const uint32_t plane = h.height * h.width;
    std::vector<std::vector<int16_t>> maps(4);
    // Only the objectness map carries the background; the other three start at 0.
    for (uint32_t k = 0; k < 4; ++k)
        maps[k].assign(size_t{h.batch} * h.channels(k) * plane,
                       k == 1 ? yoloRaw(h.background, h.fracBits[1]) : int16_t{0});
    for (const LandCell& c : h.cells) {
        const size_t cell = c.row * h.width + c.column;
        // Writes one value into map k, using that map's own channel count and fraction bits.
        // Channels are grouped by anchor: with 5 landmarks, coordinate 3 of anchor 1 is channel 1
        // * 10 + 3 = 13.
        auto put = [&](uint32_t k, uint32_t channel, float v) {
            maps[k][(size_t{c.image} * h.channels(k) + channel) * plane + cell] = yoloRaw(v, h.fracBits[k]);
        };
        const float terms[4] = {c.tx, c.ty, c.tw, c.th};
        for (uint32_t q = 0; q < 4; ++q)
            put(0, 4 * c.anchor + q, terms[q]);
        put(1, c.anchor, c.objectness);
        put(2, c.anchor * h.classes + c.cls, c.classLogit);
        // Coordinates beyond the head's landmark count are dropped, since they would run into the
        // next anchor's channels; missing ones stay 0.
        for (uint32_t q = 0; q < c.landmarks.size() && q < 2 * h.landmarks; ++q)
            put(3, c.anchor * 2 * h.landmarks + q, c.landmarks[q]);
    }
    return maps;
}

std::vector<uint32_t> yoloLandParams(const LandHead& h, const LandWords& w)
{
    std::vector<uint32_t> p(228, 0);
    p[21] = w.inputWidth;
    p[22] = w.inputHeight;
    p[23] = h.anchors;
    p[24] = h.classes;
    p[25] = h.landmarks;
    p[26] = 4;
    p[27] = w.stride;
    p[28] = w.softmax;
    putFloat(p, 29, w.theta);
    p[31] = w.anchorUnit;
    // Unlike the pairs of yoloProposalParams, all widths come first (32 to 63) and then all
    // heights (64 to 95). The offsets below follow the same pattern at 96 and 160 and default to
    // 3.0, which leaves 224 to 227 for the fraction bits.
    for (size_t a = 0; a < 32; ++a) {
        putFloat(p, 32 + a, a < w.anchorWidths.size() ? w.anchorWidths[a] : 1.0f);
        putFloat(p, 64 + a, a < w.anchorHeights.size() ? w.anchorHeights[a] : 1.0f);
    }
    for (size_t l = 0; l < 64; ++l) {
        putFloat(p, 96 + l, l < w.offsetsX.size() ? w.offsetsX[l] : 3.0f);
        putFloat(p, 160 + l, l < w.offsetsY.size() ? w.offsetsY[l] : 3.0f);
    }
    for (size_t k = 0; k < 4; ++k)
        p[224 + k] = static_cast<uint32_t>(h.fracBits[k]);
    return p;
}

uint32_t yoloLandScratchBytes(const LandHead& h)
{
    // Each of the fourteen areas is rounded separately, so small heads need far more than the
    // plain sum. One proposal with one class and 5 landmarks has 104 bytes of data but takes 13 *
    // 32 + 64 = 480.
    const uint64_t n = uint64_t{h.anchors} * h.height * h.width, C = h.classes, L2 = 2 * uint64_t{h.landmarks};
    const uint64_t sizes[] = {n * 16, n * 4, n * C * 4, n * 4,     n * 4, n * L2 * 4, n * 4,
                              n * 4,  n * 4, n * 4,     n * C * 4, n * 4, n * 4,      uint64_t{h.anchors} * 4};
    uint32_t total = 0;
    for (uint64_t b : sizes)
        total += upTo32(b);
    return total;
}

// Single-map form: each anchor holds eight box terms, objectness in channel 8 and classes from 9
// on, so perAnchor() has to cover 9 + classes. All values use the first fraction-bit count.
std::vector<int16_t> yoloQuadraMap(const QuadraHead& h)
{
    const uint32_t per = h.perAnchor(), plane = h.height * h.width, image = h.anchors * per * plane;
    const int32_t fb = h.fracBits[0];
    std::vector<int16_t> map(size_t{h.batch} * image, 0);
    for (uint32_t i = 0; i < h.batch; ++i)
        for (uint32_t a = 0; a < h.anchors; ++a)
            std::fill_n(map.begin() + i * image + (a * per + 8) * plane, plane, yoloRaw(h.background, fb));
    for (const QuadraCell& c : h.cells) {
        const size_t base = size_t{c.image} * image + c.row * h.width + c.column;
        auto at = [&](uint32_t channel) -> int16_t& { return map[base + (c.anchor * per + channel) * plane]; };
        for (uint32_t k = 0; k < 8; ++k)
            at(k) = yoloRaw(c.terms[k], fb);
        at(8) = yoloRaw(c.objectness, fb);
        at(9 + c.cls) = yoloRaw(c.classLogit, fb);
    }
    return map;
}

// The same cells split into box, objectness and class maps, each with its own fraction bits.
// Within a map the channels stay grouped by anchor, so class `cls` of an anchor is channel anchor
// * C + cls.
std::vector<std::vector<int16_t>> yoloQuadraThreeMaps(const QuadraHead& h)
{
    const uint32_t plane = h.height * h.width, A = h.anchors, C = h.classes;
    std::vector<std::vector<int16_t>> m(3);
    m[0].assign(size_t{h.batch} * 8 * A * plane, 0);
    m[1].assign(size_t{h.batch} * A * plane, yoloRaw(h.background, h.fracBits[1]));
    m[2].assign(size_t{h.batch} * C * A * plane, 0);
    for (const QuadraCell& c : h.cells) {
        const size_t cell = c.row * h.width + c.column;
        for (uint32_t k = 0; k < 8; ++k)
            m[0][(size_t{c.image} * 8 * A + 8 * c.anchor + k) * plane + cell] = yoloRaw(c.terms[k], h.fracBits[0]);
        m[1][(size_t{c.image} * A + c.anchor) * plane + cell] = yoloRaw(c.objectness, h.fracBits[1]);
        m[2][(size_t{c.image} * C * A + c.anchor * C + c.cls) * plane + cell] = yoloRaw(c.classLogit, h.fracBits[2]);
    }
    return m;
}

std::vector<uint32_t> yoloQuadraParams(const QuadraHead& h, const QuadraWords& w)
{
    std::vector<uint32_t> p(124, 0);
    p[0] = p[1] = p[2] = 16;
    for (size_t k = 0; k < 3; ++k)
        p[18 + k] = static_cast<uint32_t>(h.fracBits[k]) & 0xFF;
    p[21] = h.anchors;
    p[22] = h.classes;
    p[23] = h.perAnchor();
    putFloat(p, 25, w.threshold);
    putFloat(p, 26, w.nmsThreshold);
    // Three runs of 32 words, from 27, 59 and 91, end just before the class mode at 123. A missing
    // anchor gets size 1.0 by 1.0 and angle 0.
    for (size_t a = 0; a < 32; ++a) {
        putFloat(p, 27 + a, a < w.anchorWidths.size() ? w.anchorWidths[a] : 1.0f);
        putFloat(p, 59 + a, a < w.anchorHeights.size() ? w.anchorHeights[a] : 1.0f);
        putFloat(p, 91 + a, a < w.anchorAngles.size() ? w.anchorAngles[a] : 0.0f);
    }
    p[123] = w.classMode;
    return p;
}

// A flat 48 bytes per anchor and cell, with no rounding to 32: 3 anchors on 4 x 4 cells give
// 2,304, a single one 48.
uint32_t yoloQuadraScratchBytes(const QuadraHead& h)
{
    return 48 * h.anchors * h.height * h.width;
}

} // namespace modelkit
