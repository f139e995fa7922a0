// Model kit: the colour-square detector and classifier of the object detection plugin. The
// networks see chroma only: u = U - 128 and v = V - 128 are about (+112, -18) on saturated
// blue, (-38, +112) on saturated red and 0 on grey, black and white.
#include "frcnn_kit.h"

#include <filesystem>

#include "custnn.h"
#include "objectfind_model_files.h"
#include "yolo_heads.h"

namespace modelkit {

namespace {

// Weights of one output row over the Y, U, V means, the chroma offsets folded into the bias.
std::vector<int32_t> chromaRow(int32_t wu, int32_t wv, int32_t constant)
{
    // Expands wu (U - 128) + wv (V - 128) + constant, so the layer can work on the raw means. The
    // second entry is the weight of Y, 0 here. For (32, 32, -1024) the bias is -1024 - 128 x 64 =
    // -9216.
    return {constant - 128 * (wu + wv), 0, wu, wv};
}

LayerRecipe gridMean(uint16_t width, uint16_t height)
{
    LayerRecipe grid;
    grid.kind = SNN1_KIND_GRID_MEAN;
    grid.typeName = "GridMean";
    grid.inputs = {{0, 0}};
    grid.outputs[0].width = width;
    grid.outputs[0].height = height;
    grid.outputs[0].channels = 3;
    return grid;
}

// The rows must already be scaled by 2^fracBits: the layer itself shifts by 0, and fracBits only
// declares the scale of its output. Each row gives one output channel.
LayerRecipe affine(uint32_t input, uint16_t width, uint16_t height, int32_t fracBits,
                   const std::vector<std::vector<int32_t>>& rows)
{
    LayerRecipe l;
    l.kind = SNN1_KIND_AFFINE;
    l.typeName = "Affine";
    l.inputs = {{input, 0}};
    l.outputs[0].width = width;
    l.outputs[0].height = height;
    l.outputs[0].channels = static_cast<uint16_t>(rows.size());
    l.outputs[0].shift = fracBits;
    l.part = affinePart(0, rows);
    return l;
}

InputRecipe nv12Input(uint32_t width, uint32_t height)
{
    InputRecipe in;
    in.format = SNN1_FMT_YUV420;
    in.width = width;
    in.height = height;
    in.channels = 3;
    in.fracBits = 0;
    in.carried = true;
    return in;
}

} // namespace

HwModelRecipe squareDetectorRecipe()
{
    // The picture divides exactly into cells: 800 / 32 = 25 across and 480 / 32 = 15 down. The
    // grid mean, the affine layer and the head must agree on this size.
    constexpr uint32_t kCell = kSquareDetectorCell;
    YoloHead head;
    head.classes = 2;
    head.width = kSquareDetectorWidth / kCell;
    head.height = kSquareDetectorHeight / kCell;
    head.fracBits = 8;
    const auto w = static_cast<uint16_t>(head.width), h = static_cast<uint16_t>(head.height);

    // Real values times 2^8: objectness (u + v) / 8 - 4, human (u - v) / 16, vehicle (v - u) / 16.
    const std::vector<std::vector<int32_t>> rows = {
        chromaRow(0, 0, 0),          chromaRow(0, 0, 0),    chromaRow(0, 0, 0),    chromaRow(0, 0, 0),
        chromaRow(32, 32, -4 * 256), chromaRow(16, -16, 0), chromaRow(-16, 16, 0),
    };

    // The box terms are zero, so the anchor alone sets the box size. It is given as a fraction of
    // the picture: 32 / 800 = 0.04 wide and 32 / 480, about 0.067, high.
    YoloOutputWords words;
    words.mode = 1;
    words.stride = kCell;
    words.nmsThreshold = 0.45f;
    words.scoreThreshold = 0.5f;
    words.anchorWidths = {static_cast<float>(kCell) / kSquareDetectorWidth};
    words.anchorHeights = {static_cast<float>(kCell) / kSquareDetectorHeight};
    CallSection section;
    // The section identifies its layer by the hash of the type name, so this text and typeName
    // below have to stay the same.
    section.hash = custnn_layer_type_hash("YoloOutput");
    section.inQuant = {1, 0};
    section.outQuant = {1, 0};
    section.params = yoloOutputParams(head, words);
    LayerRecipe yolo;
    yolo.kind = SNN1_KIND_CALL;
    yolo.typeName = "YoloOutput";
    // Index 0 is the network input and layers count from 1, so 2 is the affine layer. Reordering
    // r.layers below means changing these indices.
    yolo.inputs = {{2, 0}};
    yolo.outputs[0].channels = 7;
    yolo.outputs[0].number = 64;
    yolo.outputs[0].dataType = SNN1_DT_F32;
    yolo.outputFlags = 1;
    yolo.part = callPart(section);
    // With one anchor this is 15 x 25 x 1 x (2 + 7) x 4 = 13500 bytes.
    yolo.tempSize = head.height * head.width * head.anchors * (head.classes + 7) * 4;

    HwModelRecipe r;
    r.name = "kit-square-detector";
    r.inputs = {nv12Input(kSquareDetectorWidth, kSquareDetectorHeight)};
    // On blue (u = 112, v = -18) the objectness is 94 / 8 - 4 = 7.75, and human is 130 / 16, about
    // 8.1, against -8.1 for vehicle. On grey u and v are 0 and the objectness is -4, which falls
    // under the 0.5 score cut.
    r.layers = {gridMean(w, h), affine(1, w, h, head.fracBits, rows), yolo};
    r.mode = 1;
    r.maxOutputCount = 3 * 64; // one list of at most 64 boxes
    // The limit of 64 boxes and the overlap threshold of 0.45 repeat what the YoloOutput layer was
    // given, so change them together.
    r.keepTopK = 64;
    r.iouThreshold = 0.45f;
    r.extraBufferBytes = 64 * 1024;
    return r;
}

PackageDesc squareDetectorPackage()
{
    PackageDesc d = singleTaskPackage(1, detectionTask({{0, 0, 1, 500, 0}, {0, 1, 2, 500, 0}}),
                                      buildHwModel(squareDetectorRecipe()));
    d.label = "kit-square-detector";
    // The package states the picture size again; it must equal the input of the network it
    // carries.
    d.width = kSquareDetectorWidth;
    d.height = kSquareDetectorHeight;
    d.channels = 3;
    d.kind = 1;
    return d;
}

HwModelRecipe squareClassifierRecipe()
{
    // Scores times 2^10: human u / 128, vehicle v / 128, other 0.5.
    const std::vector<std::vector<int32_t>> rows = {chromaRow(8, 0, 0), chromaRow(0, 8, 0), chromaRow(0, 0, 512)};
    // Blue gives human 8 x 112 / 1024 = 0.875 and vehicle about -0.14, so it beats the constant
    // 0.5 of the third class. Grey gives 0, 0 and 0.5, so other wins.
    LayerRecipe scores = affine(1, 1, 1, 10, rows);
    scores.outputFlags = 1;
    HwModelRecipe r;
    r.name = "kit-square-classifier";
    r.inputs = {nv12Input(kSquareClassifierSide, kSquareClassifierSide)};
    r.layers = {gridMean(1, 1), scores};
    return r;
}

PackageDesc squareClassifierPackage()
{
    ClassifierOptions o;
    o.classes = 3;
    o.width = o.height = kSquareClassifierSide;
    PackageDesc d = classifierPackage(o, buildHwModel(squareClassifierRecipe()));
    d.label = "kit-square-classifier";
    // The order follows the score rows of squareClassifierRecipe: row 0 reports human, row 1
    // vehicle, row 2 other. Swapping rows there without swapping here would report the wrong
    // class.
    const uint32_t values[3] = {kSquareClassHuman, kSquareClassVehicle, kSquareClassOther};
    auto& entries = d.nets[0].stages[0].outputs[0].tasks[0].classLists[0];
    for (uint32_t i = 0; i < 3; ++i)
        entries[i] = ClassEntry{0, i, values[i], 0, values[i]};
    return d;
}

std::vector<uint8_t> squareClassifierFile()
{
    HeadDesc head;
    head.letter = 'A';
    head.versionWord = packHeadVersion(2, 6, 0, 20, 9, 19);
    // The head is put in front of the finished package, so the package is built first.
    return addHead(head, buildPackage(squareClassifierPackage()));
}

std::string writeFrcnnModels(const std::string& folder)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(folder) / OBJECTFIND_MODEL_DIR;
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing, and folders that
    // already exist are no error.
    fs::create_directories(dir, ec);
    if (ec)
        return "cannot create " + dir.string() + ": " + ec.message();
    const fs::path detector = dir / OBJECTFIND_DETECTOR_MODEL_FILE;
    // The detector goes out as a bare package, the classifier behind its head. If the classifier
    // fails later, the detector file stays on disk.
    if (!writeFile(detector.string(), buildPackage(squareDetectorPackage())))
        return "cannot write " + detector.string();
    const fs::path classifier = dir / OBJECTFIND_CLASSIFIER_MODEL_FILE;
    if (!writeFile(classifier.string(), squareClassifierFile()))
        return "cannot write " + classifier.string();
    return {};
}

} // namespace modelkit
