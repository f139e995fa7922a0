/*
 * Answers from one fixed table, kNeeds, which plugin and model files an analysis type depends on.
 * needsOf() looks the type up, and the other two functions go through it, so a type without a row
 * is served by no plugin and gets an empty reason from whyUnserved(). The table is const, so
 * pointers into it stay good while the program runs. Only whyUnserved() looks at the disk, with
 * paths relative to the working folder.
 */
#include "host_models.h"

#include <algorithm>
#include <filesystem>

#include "ai_types.h"
#include "ai_vca_model_files.h"
#include "dfr_model_files.h"
#include "objectfind_model_files.h"

namespace samplehost {
namespace {

constexpr const char* kFrcnnKit = "vez_modelkit --frcnn .";
constexpr const char* kPedKit = "vez_modelkit --ped .";
constexpr const char* kFaceKit = "vez_modelkit --face .";
constexpr const char* kObjectfindPlugin = "libAIVcaObjectfind.so";
constexpr const char* kScenePlugin = "libAIVcaScenewatch.so";
constexpr const char* kCapturePlugin = "libAIVcaFacecapture.so";
constexpr const char* kRecognitionPlugin = "libAIVcaFacerecog.so";

// Must stand above kNeeds: both are built in the order written here, and two of its rows copy this
// list.
const std::vector<const char*> kRecognitionModels = {
    DFR_MODEL_DIR DFR_DETECT_MODEL_FILE,  DFR_MODEL_DIR DFR_LANDMARK_MODEL_FILE, DFR_MODEL_DIR DFR_ATTRIBUTE_MODEL_FILE,
    DFR_MODEL_DIR DFR_QUALITY_MODEL_FILE, DFR_MODEL_DIR DFR_FEATURE_MODEL_FILE,  DFR_MODEL_DIR DFR_COMPARE_MODEL_FILE};

const std::vector<TypeNeeds> kNeeds = {
    {AI_VCA_PIC_FRCNN,
     kObjectfindPlugin,
     {OBJECTFIND_DETECTOR_MODEL_PATH, OBJECTFIND_CLASSIFIER_MODEL_PATH},
     kFrcnnKit},
    {AI_VCA_PED_CLS_VIDEO,
     kScenePlugin,
     {AI_VCA_FRCNN_MODEL_PATH_0, AI_VCA_FRCNN_MODEL_PATH_1, AI_VCA_CLS_MODEL_PATH},
     kPedKit},
    {AI_VCA_PED_CLS_PIC, kScenePlugin, {AI_VCA_CLS_PIC_MODEL_PATH}, kPedKit},
    {AI_VCA_PED_CLS_OFG_FSA_PIC, kScenePlugin, {AI_VCA_OFG_MODEL_PATH}, kPedKit},
    {AI_VCA_PED_OFG_FSA_VIDEO, kScenePlugin, {}, kPedKit},
    {AI_VCA_VIDEO_FD,
     kCapturePlugin,
     {FD_MODEL_DIR FD_DETECT_MODEL_FILE, FD_MODEL_DIR FD_TRACK_MODEL_FILE, FD_MODEL_DIR FD_QUALITY_MODEL_FILE},
     kFaceKit},
    {AI_VCA_DFR_PIC, kRecognitionPlugin, kRecognitionModels, kFaceKit},
    {AI_VCA_FRC_MODEL, kRecognitionPlugin, kRecognitionModels, kFaceKit},
};

} // namespace

const TypeNeeds* needsOf(uint32_t type)
{
    const auto it = std::find_if(kNeeds.begin(), kNeeds.end(), [type](const TypeNeeds& n) { return n.type == type; });
    return it == kNeeds.end() ? nullptr : &*it;
}

// Keeps the order of types, and a type listed twice comes back twice. The texts are compared
// whole, so plugin must be the bare file name: with a folder in front it matches no row.
std::vector<uint32_t> typesServedBy(const std::string& plugin, const std::vector<uint32_t>& types)
{
    std::vector<uint32_t> served;
    for (const uint32_t type : types)
        if (const TypeNeeds* needs = needsOf(type); needs != nullptr && plugin == needs->plugin)
            served.push_back(type);
    return served;
}

std::string whyUnserved(uint32_t type)
{
    const TypeNeeds* needs = needsOf(type);
    if (needs == nullptr)
        return {};
    namespace fs = std::filesystem;
    std::error_code ec;
    // With ec a failed look-up does not throw but gives false, so a path that cannot be examined
    // counts as missing.
    if (!fs::exists(fs::path("./AI_lib") / needs->plugin, ec))
        return "it needs " + std::string(needs->plugin) + " in ./AI_lib";
    std::string missing;
    // Goes through the whole list, so that one message names each missing file: with a and b
    // absent, missing becomes "a, b".
    for (const char* model : needs->models)
        if (!fs::exists(model, ec))
            missing += (missing.empty() ? "" : ", ") + std::string(model);
    if (missing.empty())
        return {};
    return "the model files of " + std::string(needs->plugin) + " are missing: " + missing + " (`" + needs->kit +
           "` in the run folder writes them)";
}

} // namespace samplehost
