// vez_modelkit: writes a hardware model blob of the model kit to a file, or a model package
// around it (one net, stage, output and detection task: label 0 -> class 1, label 1 -> class 2,
// threshold 500), optionally behind a model head.
//   vez_modelkit [--tag 9852x|n1] [--plain] [--input WxHxC] [--output WxHxCxN]...
//                [--diff BYTES] [--variant bad-start|short-end|zero-dim|33-outputs]
//                [--package v1|v0] [--head LETTER] FILE
// With --dsp it writes one of the canonical DSP-path networks instead (a, b, c; scrambled as
// the packer stores them unless --plain):
//   vez_modelkit --dsp a|b|c [--plain] FILE
// With --yolo it writes a YOLO kit network instead: a 32 x 32 three-channel planar input, a
// CONST head of 4 x 4 cells, one class and two anchors a quarter of the input wide and high,
// and the YoloOutput layer; it wants two boxes, (16, 8)-(24, 16) with objectness logit 4 and
// (0, 24)-(8, 32) with logit 2:
//   vez_modelkit --yolo [--post 0|1] FILE
// With --grid it writes a network whose INPUT layer keeps the image (the --input size, format
// nv12, planar or float, fraction bits 4) and whose only output is the mean of each 2 x 2 cell:
//   vez_modelkit --grid nv12|planar|float [--input WxHxC] FILE
// With --frcnn it writes the object detection plugin's models into FOLDER/model/FRCNN/: the
// colour-square detector package and the classifier package behind its model head:
//   vez_modelkit --frcnn FOLDER
// With --ped it writes the scene plugin's detector packages into FOLDER/model/ped/FRCNN/, its
// picture classifier into FOLDER/model/ped/CLS/ and its feature model into FOLDER/model/ped/OFG/:
//   vez_modelkit --ped FOLDER
// With --face it writes the face libraries' models into FOLDER/model/DFR/ and FOLDER/model/FD/
// (the face detector of each build, face_detect_kit.h, the landmark model, face_landmark_kit.h,
// the face tracker, face_track_kit.h, the feature library's patch nets, face_feature_kit.h,
// QualityFR and QualityFD, face_quality_kit.h, Attribute, face_attribute_kit.h, and the binary
// compare model of the face feature comparison, face_compare_kit.h):
//   vez_modelkit --face FOLDER
// `run` runs a blob on an input file and prints its outputs (kit_run.cpp):
//   vez_modelkit run MODEL INPUT --input NxCxHxW [--format nv12|planar|float]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "custnn.h"
#include "face_detect_kit.h"
#include "frcnn_kit.h"
#include "ped_kit.h"
#include "kit_run.h"
#include "modelkit.h"
#include "package_kit.h"
#include "tool_env.h"
#include "yolo_heads.h"

namespace {

// Prints the usage to `to`: 0 on standard output (asked for with -h), else 2, the status of a
// bad command line.
int usage(std::FILE* to = stderr)
{
    std::fprintf(to, "usage: vez_modelkit [--tag 9852x|n1] [--plain] [--input WxHxC] [--output WxHxCxN]...\n"
                     "                    [--diff BYTES] [--variant bad-start|short-end|zero-dim|33-outputs]\n"
                     "                    [--package v1|v0] [--head LETTER] FILE\n"
                     "       vez_modelkit --dsp a|b|c [--plain] FILE\n"
                     "       vez_modelkit --yolo [--post 0|1] FILE\n"
                     "       vez_modelkit --grid nv12|planar|float [--input WxHxC] FILE\n"
                     "       vez_modelkit --frcnn FOLDER\n"
                     "       vez_modelkit --face FOLDER\n"
                     "       vez_modelkit --ped FOLDER\n"
                     "       vez_modelkit run MODEL INPUT --input NxCxHxW [--format nv12|planar|float]\n");
    return to == stdout ? 0 : 2;
}

bool helpWord(const std::string& word)
{
    return word == "-h" || word == "--help";
}

// A word that begins with "-" is an option, never a file or folder name.
bool optionWord(const std::string& word)
{
    return !word.empty() && word[0] == '-';
}

// The network of --grid: the input recipe given, kept by its INPUT layer, and its 2 x 2 cell
// means as the output.
modelkit::HwModelRecipe gridRecipe(const modelkit::InputRecipe& input)
{
    modelkit::HwModelRecipe r;
    r.inputs = {input};
    r.inputs[0].carried = true;
    r.inputs[0].fracBits = 4;
    modelkit::LayerRecipe grid;
    grid.kind = SNN1_KIND_GRID_MEAN;
    grid.typeName = "GridMean";
    grid.inputs = {{0, 0}};
    grid.outputs[0].width = static_cast<uint16_t>(input.width / 2);
    grid.outputs[0].height = static_cast<uint16_t>(input.height / 2);
    grid.outputs[0].channels = static_cast<uint16_t>(input.channels);
    grid.outputs[0].shift = 4;
    grid.outputFlags = 1;
    r.layers = {grid};
    return r;
}

// The YOLO kit network of --yolo, with the post-process mode given.
modelkit::HwModelRecipe yoloRecipe(uint16_t post)
{
    modelkit::YoloHead head;
    head.anchors = 2;
    head.cells = {modelkit::YoloCell{0, 0, 1, 2, 0, 4.0f}, modelkit::YoloCell{0, 1, 3, 0, 0, 2.0f}};
    modelkit::YoloOutputWords words;
    words.anchorWidths = {0.25f, 0.25f};
    words.anchorHeights = {0.25f, 0.25f};

    modelkit::LayerRecipe map;
    map.outputs[0].width = static_cast<uint16_t>(head.width);
    map.outputs[0].height = static_cast<uint16_t>(head.height);
    map.outputs[0].channels = static_cast<uint16_t>(head.anchors * (head.classes + 5));
    map.outputs[0].shift = head.fracBits;
    map.part = modelkit::constPart(modelkit::yoloSingleMap(head));

    modelkit::CallSection section;
    section.hash = custnn_layer_type_hash("YoloOutput");
    section.inQuant = {1, 0};
    section.outQuant = {1, 0};
    section.params = modelkit::yoloOutputParams(head, words);
    modelkit::LayerRecipe yolo;
    yolo.kind = SNN1_KIND_CALL;
    yolo.typeName = "YoloOutput";
    yolo.inputs = {{1, 0}};
    yolo.outputs[0].channels = 7;
    yolo.outputs[0].number = 64;
    yolo.outputs[0].dataType = SNN1_DT_F32;
    yolo.outputFlags = 1;
    yolo.part = modelkit::callPart(section);
    yolo.tempSize = head.height * head.width * head.anchors * (head.classes + 7) * 4;

    modelkit::HwModelRecipe r;
    r.layers = {map, yolo};
    r.mode = post;
    r.maxOutputCount = 192;
    r.keepTopK = 100;
    r.iouThreshold = 0.45f;
    r.extraBufferBytes = 64 * 1024;
    return r;
}

bool dims(const char* text, unsigned* out, int count)
{
    for (int i = 0; i < count; ++i) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(text, &end, 10);
        if (end == text || v > 65535 || (i + 1 < count ? *end != 'x' : *end != '\0'))
            return false;
        out[i] = static_cast<unsigned>(v);
        text = end + 1;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    tool_keep_standard_descriptors();
    if (argc > 1 && helpWord(argv[1]))
        return usage(stdout);
    if (argc > 1 && std::strcmp(argv[1], "run") == 0)
        return modelkit::runCommand(argc - 1, argv + 1);
    const bool face = argc > 1 && std::strcmp(argv[1], "--face") == 0;
    const bool ped = argc > 1 && std::strcmp(argv[1], "--ped") == 0;
    if (face || ped || (argc > 1 && std::strcmp(argv[1], "--frcnn") == 0)) {
        if (argc == 3 && helpWord(argv[2]))
            return usage(stdout);
        if (argc != 3 || optionWord(argv[2]))
            return usage();
        try {
            const std::string why = face  ? modelkit::writeFaceModels(argv[2])
                                    : ped ? modelkit::writePedModels(argv[2])
                                          : modelkit::writeFrcnnModels(argv[2]);
            if (why.empty())
                return 0;
            std::fprintf(stderr, "vez_modelkit: %s\n", why.c_str());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vez_modelkit: %s\n", e.what());
        }
        return 1;
    }
    modelkit::HwModelRecipe recipe;
    bool yolo = false;
    long post = 0;
    int gridFormat = -1;
    bool outputsGiven = false;
    int packageVersion = -1;
    char headLetter = 0;
    char dsp = 0;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (helpWord(arg)) {
            return usage(stdout);
        } else if (arg == "--tag" && hasValue) {
            const std::string v = argv[++i];
            if (v == "9852x")
                recipe.tag = modelkit::kTagNt9852xC;
            else if (v == "n1")
                recipe.tag = modelkit::kTagN1C0;
            else
                return usage();
        } else if (arg == "--plain") {
            recipe.scrambled = false;
        } else if (arg == "--input" && hasValue) {
            unsigned d[3];
            if (!dims(argv[++i], d, 3))
                return usage();
            recipe.inputs[0].width = d[0];
            recipe.inputs[0].height = d[1];
            recipe.inputs[0].channels = d[2];
        } else if (arg == "--output" && hasValue) {
            unsigned d[4];
            if (!dims(argv[++i], d, 4))
                return usage();
            if (!outputsGiven)
                recipe.outputs.clear();
            outputsGiven = true;
            modelkit::OutputRecipe o;
            o.width = static_cast<uint16_t>(d[0]);
            o.height = static_cast<uint16_t>(d[1]);
            o.channels = static_cast<uint16_t>(d[2]);
            o.number = static_cast<uint16_t>(d[3]);
            recipe.outputs.push_back(o);
        } else if (arg == "--diff" && hasValue) {
            recipe.diffBytes = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--variant" && hasValue) {
            const std::string v = argv[++i];
            if (v == "bad-start")
                recipe.fault = modelkit::HwFault::NetStart;
            else if (v == "short-end")
                recipe.fault = modelkit::HwFault::ShortEnd;
            else if (v == "zero-dim")
                recipe.outputs.front().channels = 0;
            else if (v == "33-outputs")
                recipe.outputs.assign(33, modelkit::OutputRecipe{});
            else
                return usage();
        } else if (arg == "--package" && hasValue) {
            const std::string v = argv[++i];
            if (v != "v1" && v != "v0")
                return usage();
            packageVersion = v == "v1" ? 1 : 0;
        } else if (arg == "--dsp" && hasValue) {
            const std::string v = argv[++i];
            if (v != "a" && v != "b" && v != "c")
                return usage();
            dsp = v[0];
        } else if (arg == "--grid" && hasValue) {
            const std::string v = argv[++i];
            if (v == "nv12")
                gridFormat = SNN1_FMT_YUV420;
            else if (v == "planar")
                gridFormat = SNN1_FMT_PLANAR_U8;
            else if (v == "float")
                gridFormat = SNN1_FMT_PLANAR_F32;
            else
                return usage();
        } else if (arg == "--yolo") {
            yolo = true;
        } else if (arg == "--post" && hasValue) {
            post = std::strtol(argv[++i], nullptr, 10);
            if (post != 0 && post != 1)
                return usage();
        } else if (arg == "--head" && hasValue) {
            const std::string v = argv[++i];
            if (v.size() != 1)
                return usage();
            headLetter = v[0];
        } else if (optionWord(arg) || !file.empty()) {
            return usage();
        } else {
            file = arg;
        }
    }
    if (file.empty() || (headLetter != 0 && packageVersion < 0))
        return usage();
    try {
        std::vector<uint8_t> bytes;
        if (gridFormat >= 0) {
            modelkit::InputRecipe input = recipe.inputs.front();
            input.format = static_cast<uint32_t>(gridFormat);
            modelkit::HwModelRecipe r = gridRecipe(input);
            r.scrambled = recipe.scrambled;
            bytes = modelkit::buildHwModel(r);
        } else if (yolo) {
            modelkit::HwModelRecipe r = yoloRecipe(static_cast<uint16_t>(post));
            r.scrambled = recipe.scrambled;
            bytes = modelkit::buildHwModel(r);
        } else if (dsp != 0) {
            modelkit::KitNetwork net = modelkit::kitNetwork(dsp);
            net.recipe.scrambled = recipe.scrambled;
            bytes = modelkit::buildDspModel(net.recipe);
        } else {
            bytes = modelkit::buildHwModel(recipe);
        }
        if (packageVersion >= 0 && dsp == 0) {
            modelkit::PackageDesc desc = modelkit::singleTaskPackage(
                packageVersion, modelkit::detectionTask({{0, 0, 1, 500, 0}, {0, 1, 2, 500, 0}}), bytes);
            desc.width = recipe.inputs.front().width;
            desc.height = recipe.inputs.front().height;
            bytes = modelkit::buildPackage(desc);
            if (headLetter != 0) {
                modelkit::HeadDesc head;
                head.letter = headLetter;
                head.versionWord = modelkit::packHeadVersion(2, 2, 0, 20, 9, 19);
                bytes = modelkit::addHead(head, bytes);
            }
        }
        if (!modelkit::writeFile(file, bytes)) {
            std::fprintf(stderr, "vez_modelkit: cannot write %s\n", file.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vez_modelkit: %s\n", e.what());
        return 1;
    }
    return 0;
}
