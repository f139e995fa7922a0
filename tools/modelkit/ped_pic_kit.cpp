// Model kit: the scene plugin's picture classifier and feature model. The networks see chroma
// only: u = U - 128 and v = V - 128 (about (+112, -18) on saturated blue, (-38, +112) on red).
#include "ped_pic_kit.h"

#include <filesystem>

#include "ai_vca_model_files.h"
#include "frcnn_kit.h"
#include "model_package.h"

namespace modelkit {

namespace {

// One output row over the Y, U, V means: wu * u + wv * v, the offsets folded into the bias.
std::vector<int32_t> chromaRow(int32_t wu, int32_t wv)
{
    return {-128 * (wu + wv), 0, wu, wv};
}

std::string writeInto(const std::filesystem::path& dir, const char* name, const std::vector<uint8_t>& bytes)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return "cannot create " + dir.string() + ": " + ec.message();
    const std::filesystem::path file = dir / name;
    if (!writeFile(file.string(), bytes))
        return "cannot write " + file.string();
    return {};
}

// A package with the plugin's classes behind its model head ('A', 2.6.0).
std::vector<uint8_t> pedClassifierFile(PackageDesc d, const char* label)
{
    d.label = label;
    const uint32_t values[3] = {kPedPicClassHuman, kPedPicClassVehicle, kPedPicClassOther};
    auto& entries = d.nets[0].stages[0].outputs[0].tasks[0].classLists[0];
    for (uint32_t i = 0; i < 3; ++i)
        entries[i] = ClassEntry{0, i, values[i], 0, values[i]};
    HeadDesc head;
    head.letter = 'A';
    head.versionWord = packHeadVersion(2, 6, 0, 20, 9, 19);
    return addHead(head, buildPackage(d));
}

LayerRecipe gridMean(uint32_t input, uint16_t side, uint16_t channels)
{
    LayerRecipe l;
    l.kind = SNN1_KIND_GRID_MEAN;
    l.typeName = "GridMean";
    l.inputs = {{input, 0}};
    l.outputs[0].width = l.outputs[0].height = side;
    l.outputs[0].channels = channels;
    return l;
}

LayerRecipe affine(uint32_t input, uint16_t side, int32_t shift, const std::vector<std::vector<int32_t>>& rows)
{
    LayerRecipe l;
    l.kind = SNN1_KIND_AFFINE;
    l.typeName = "Affine";
    l.inputs = {{input, 0}};
    l.outputs[0].width = l.outputs[0].height = side;
    l.outputs[0].channels = static_cast<uint16_t>(rows.size());
    l.part = affinePart(shift, rows);
    return l;
}

} // namespace

std::vector<uint8_t> pedPictureClassifierFile()
{
    return pedClassifierFile(squareClassifierPackage(), "kit-ped-picture-classifier");
}

HwModelRecipe pedClipClassifierRecipe()
{
    constexpr auto kCells = static_cast<uint16_t>(kPedClipCells);
    constexpr auto kFrames = static_cast<uint16_t>(kPedClipFrames);
    constexpr int32_t kFull = 32768;
    // The input holds the frames' planes by colour: B of frames 0..7, then G, then R.
    const auto blueOf = [](uint32_t frame) { return 1 + frame; };
    const auto redOf = [](uint32_t frame) { return 1 + 2 * kPedClipFrames + frame; };
    // Per cell and frame, blue and red as 0..32767: (K x (d - threshold)) / 2, clamped below at 0
    // by saturating K x (d - threshold) - 32768 first; d is B - R for blue and R - B for red.
    // Channels: blue of frames 0..7, then red of frames 0..7.
    constexpr int32_t k = kFull * 2 / (kPedClipFullContrast - kPedClipContrastThreshold);
    constexpr int32_t low = -k * kPedClipContrastThreshold - kFull;
    std::vector<std::vector<int32_t>> below(2 * kFrames, std::vector<int32_t>(1 + 3 * kFrames, 0));
    std::vector<std::vector<int32_t>> clamped(2 * kFrames, std::vector<int32_t>(1 + 2 * kFrames, 0));
    for (uint32_t f = 0; f < kFrames; ++f) {
        auto& blue = below[f];
        auto& red = below[kFrames + f];
        blue[0] = red[0] = low;
        blue[blueOf(f)] = red[redOf(f)] = k;
        blue[redOf(f)] = red[blueOf(f)] = -k;
    }
    for (uint32_t c = 0; c < 2u * kFrames; ++c) {
        clamped[c][0] = kFull;
        clamped[c][1 + c] = 1;
    }
    // Per frame and colour, how much the crop shows it, 0..32767: the share of its cells s (as
    // 0..32767 from the cell means) ramped from the share of kPedClipShownCells to that of
    // kPedClipFullCells the same way: (G x (s - low share) - 32768), saturated, then clamped.
    constexpr int32_t kCellShare = kFull / (kPedClipCells * kPedClipCells);
    constexpr int32_t gain = 2 * kFull / ((kPedClipFullCells - kPedClipShownCells) * kCellShare);
    static_assert(gain * (kPedClipFullCells - kPedClipShownCells) * kCellShare == 2 * kFull,
                  "the ramp reaches full at kPedClipFullCells");
    std::vector<std::vector<int32_t>> shown(2 * kFrames, std::vector<int32_t>(1 + 2 * kFrames, 0));
    for (uint32_t c = 0; c < 2u * kFrames; ++c) {
        shown[c][0] = -gain * kPedClipShownCells * kCellShare - kFull;
        shown[c][1 + c] = gain;
    }
    // Scores times 2^15: the shares of the frames that show blue and red, other 0.5. The sums
    // over the frames are shifted down by log2 of the frame count.
    static_assert(kPedClipFrames == 8, "the score layer averages eight frames by a shift of 3");
    constexpr int32_t kFrameShift = 3;
    std::vector<std::vector<int32_t>> scores(3, std::vector<int32_t>(1 + 2 * kFrames, 0));
    for (uint32_t f = 0; f < kFrames; ++f) {
        scores[0][1 + f] = 1;
        scores[1][1 + kFrames + f] = 1;
    }
    scores[2][0] = (kFull / 2) << kFrameShift;
    LayerRecipe out = affine(6, 1, kFrameShift, scores);
    out.outputs[0].shift = 15;
    out.outputFlags = 1;

    InputRecipe in;
    in.format = SNN1_FMT_PLANAR_U8;
    in.width = in.height = kSquareClassifierSide;
    in.channels = 3 * kFrames;
    in.fracBits = 0;
    in.carried = true;

    HwModelRecipe r;
    r.name = "kit-ped-clip-classifier";
    r.inputs = {in};
    r.layers = {gridMean(0, kCells, 3 * kFrames),
                affine(1, kCells, 0, below),
                affine(2, kCells, 1, clamped),
                gridMean(3, 1, 2 * kFrames),
                affine(4, 1, 0, shown),
                affine(5, 1, 1, clamped),
                out};
    return r;
}

std::vector<uint8_t> pedClipClassifierFile()
{
    ClassifierOptions o;
    o.classes = 3;
    o.width = o.height = kSquareClassifierSide;
    o.frameCount = kPedClipFrames;
    return pedClassifierFile(classifierPackage(o, buildHwModel(pedClipClassifierRecipe())), "kit-ped-clip-classifier");
}

HwModelRecipe pedFeatureRecipe(uint32_t cellCount)
{
    const auto cells = static_cast<uint16_t>(cellCount);
    LayerRecipe grid;
    grid.kind = SNN1_KIND_GRID_MEAN;
    grid.typeName = "GridMean";
    grid.inputs = {{0, 0}};
    grid.outputs[0].width = cells;
    grid.outputs[0].height = cells;
    grid.outputs[0].channels = 3;

    // Values times 2^7: u, v, u - v, v - u, 2u, 2v, u + v, -(u + v), each over 128.
    const std::vector<std::vector<int32_t>> rows = {chromaRow(1, 0),  chromaRow(0, 1),  chromaRow(1, -1),
                                                    chromaRow(-1, 1), chromaRow(2, 0),  chromaRow(0, 2),
                                                    chromaRow(1, 1),  chromaRow(-1, -1)};
    LayerRecipe map;
    map.kind = SNN1_KIND_AFFINE;
    map.typeName = "Affine";
    map.inputs = {{1, 0}};
    map.outputs[0].width = cells;
    map.outputs[0].height = cells;
    map.outputs[0].channels = static_cast<uint16_t>(rows.size());
    map.outputs[0].shift = 7;
    map.part = affinePart(0, rows);
    map.outputFlags = 1;

    InputRecipe in;
    in.format = SNN1_FMT_YUV420;
    in.width = in.height = kPedFeatureSide;
    in.channels = 3;
    in.fracBits = 0;
    in.carried = true;

    HwModelRecipe r;
    r.name = "kit-ped-feature";
    r.inputs = {in};
    r.layers = {grid, map};
    return r;
}

PackageDesc pedFeaturePackage(uint32_t cells)
{
    PkgTask vector;
    vector.type = vmdl::kTaskBlob;
    vector.blobId = 1;
    vector.blobDims = {cells * cells * kPedFeaturePerCell};
    vector.blobWord = 0x42;
    PackageDesc d = singleTaskPackage(1, vector, buildHwModel(pedFeatureRecipe(cells)));
    d.label = "kit-ped-feature";
    d.width = d.height = kPedFeatureSide;
    d.channels = 3;
    d.kind = 3;
    return d;
}

std::vector<uint8_t> pedFeatureFile(uint32_t cells)
{
    HeadDesc head;
    head.letter = 'E';
    head.versionWord = packHeadVersion(1, 1, 0, 22, 10, 12);
    return addHead(head, buildPackage(pedFeaturePackage(cells)));
}

std::string writePedPictureModels(const std::string& folder)
{
    const std::filesystem::path root(folder);
    if (std::string e = writeInto(root / AI_VCA_CLS_MODEL_DIR, AI_VCA_CLS_PIC_MODEL_FILE, pedPictureClassifierFile());
        !e.empty())
        return e;
    if (std::string e = writeInto(root / AI_VCA_CLS_MODEL_DIR, AI_VCA_CLS_MODEL_FILE, pedClipClassifierFile());
        !e.empty())
        return e;
    return writeInto(root / AI_VCA_OFG_MODEL_DIR, AI_VCA_OFG_MODEL_FILE, pedFeatureFile());
}

} // namespace modelkit
