// Model kit: the face detector networks and model files.
#include "face_detect_kit.h"

#include <filesystem>

#include "custnn.h"
#include "dfr_model_files.h"
#include "face_landmark_kit.h"
#include "face_track_kit.h"
#include "face_feature_kit.h"
#include "face_attribute_kit.h"
#include "face_compare_kit.h"
#include "face_quality_kit.h"
#include "yolo_heads.h"

namespace modelkit {
namespace {

LayerRecipe gridMean(uint32_t input, uint32_t width, uint32_t height)
{
    LayerRecipe grid;
    grid.kind = SNN1_KIND_GRID_MEAN;
    grid.typeName = "GridMean";
    grid.inputs = {{input, 0}};
    grid.outputs[0].width = static_cast<uint16_t>(width);
    grid.outputs[0].height = static_cast<uint16_t>(height);
    grid.outputs[0].channels = 1;
    return grid;
}

} // namespace

HwModelRecipe faceDetectorRecipe(uint32_t width, uint32_t height)
{
    YoloHead head;
    head.classes = 1;
    head.width = width / kFaceCell;
    head.height = height / kFaceCell;
    head.fracBits = 8;

    // Real values times 2^8 from the cell mean m: box terms 0, objectness (m - 170) / 8, class 2.
    const std::vector<std::vector<int32_t>> rows = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {-170 * 32, 32}, {512, 0}};
    LayerRecipe map;
    map.kind = SNN1_KIND_AFFINE;
    map.typeName = "Affine";
    map.inputs = {{2, 0}};
    map.outputs[0].width = static_cast<uint16_t>(head.width);
    map.outputs[0].height = static_cast<uint16_t>(head.height);
    map.outputs[0].channels = static_cast<uint16_t>(rows.size());
    map.outputs[0].shift = head.fracBits;
    map.part = affinePart(0, rows);

    YoloOutputWords words;
    words.mode = 1;
    words.stride = kFaceCell;
    words.nmsThreshold = 0.45f;
    words.scoreThreshold = 0.5f;
    // The anchor is one cell, given in cells: a fraction of the model's own size would shrink
    // the box with the input whenever the recognition build runs a smaller one.
    words.anchorUnit = 1;
    words.anchorWidths = {1.0f};
    words.anchorHeights = {1.0f};
    CallSection section;
    section.hash = custnn_layer_type_hash("YoloOutput");
    section.inQuant = {1, 0};
    section.outQuant = {1, 0};
    section.params = yoloOutputParams(head, words);
    LayerRecipe yolo;
    yolo.kind = SNN1_KIND_CALL;
    yolo.typeName = "YoloOutput";
    yolo.inputs = {{3, 0}};
    yolo.outputs[0].channels = 7;
    yolo.outputs[0].number = 64;
    yolo.outputs[0].dataType = SNN1_DT_F32;
    yolo.outputFlags = 1;
    yolo.part = callPart(section);
    yolo.tempSize = head.height * head.width * head.anchors * (head.classes + 7) * 4;

    InputRecipe in;
    in.format = SNN1_FMT_PLANAR_U8;
    in.width = width;
    in.height = height;
    in.channels = 1;
    in.carried = true;

    HwModelRecipe r;
    r.name = "kit-face-detector";
    r.inputs = {in};
    r.layers = {gridMean(0, width / 16, height / 16), gridMean(1, head.width, head.height), map, yolo};
    r.mode = 1;
    r.maxOutputCount = 3 * 64;
    r.keepTopK = 64;
    r.iouThreshold = 0.45f;
    r.extraBufferBytes = 64 * 1024;
    return r;
}

std::vector<uint8_t> faceDetectModel(bool capture)
{
    const uint32_t w = capture ? kCaptureDetectWidth : kFaceDetectWidth;
    const uint32_t h = capture ? kCaptureDetectHeight : kFaceDetectHeight;
    FaceSection s;
    s.version = capture ? "kit-face-detect-fd v1" : "kit-face-detect-fr v1";
    HwModelRecipe recipe = faceDetectorRecipe(w, h);
    if (!capture) {
        // The recognition detector fits every picture into its input keeping the aspect ratio,
        // so it runs smaller inputs than its own size: a diff model whose picture lies at the
        // top left of its input, the boxes staying in input pixels.
        recipe.diffBytes = kFaceDetectDiffBytes;
        recipe.inputs[0].diffPlacement = SNN1_DIFF_AT_CORNER;
    }
    s.nets = {FaceNet{buildHwModel(recipe), faceNetConfig(1, h, w), 0, 0}};
    s.privateBlock = detectPrivate(faceDetectConfig(capture));
    return buildFaceModel({s}).bytes;
}

std::string writeFaceModelFile(const std::string& folder, const char* dir, const char* file,
                               const std::vector<uint8_t>& bytes)
{
    namespace fs = std::filesystem;
    const fs::path path = fs::path(folder) / dir;
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec)
        return "cannot create " + path.string() + ": " + ec.message();
    const fs::path name = path / file;
    return writeFile(name.string(), bytes) ? std::string() : "cannot write " + name.string();
}

std::string writeFaceModels(const std::string& folder)
{
    const struct {
        const char* dir;
        const char* file;
        std::vector<uint8_t> bytes;
    } files[] = {{DFR_MODEL_DIR, DFR_DETECT_MODEL_FILE, faceDetectModel(false)},
                 {FD_MODEL_DIR, FD_DETECT_MODEL_FILE, faceDetectModel(true)},
                 {DFR_MODEL_DIR, DFR_LANDMARK_MODEL_FILE, faceLandmarkModel()},
                 {FD_MODEL_DIR, FD_TRACK_MODEL_FILE, faceTrackModel()},
                 {DFR_MODEL_DIR, DFR_FEATURE_MODEL_FILE, faceFeatureModel()},
                 {DFR_MODEL_DIR, DFR_COMPARE_MODEL_FILE, buildCompareModel(featureKitCompareModel())}};
    for (const auto& f : files)
        if (std::string why = writeFaceModelFile(folder, f.dir, f.file, f.bytes); !why.empty())
            return why;
    if (std::string why = writeQualityModels(folder); !why.empty())
        return why;
    return writeAttributeModels(folder);
}

} // namespace modelkit
