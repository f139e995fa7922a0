// Model kit: the scene plugin's detector packages.
#include "ped_kit.h"

#include <filesystem>

#include "ai_vca_model_files.h"
#include "frcnn_kit.h"
#include "modelkit.h"

namespace modelkit {

// Builds the detector package once and writes the same bytes under both file names. The folder
// must exist before the writes. The first failure ends the run and is returned as text, leaving an
// already written first file in place.
std::string writePedModels(const std::string& folder)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(folder) / AI_VCA_FRCNN_MODEL_DIR;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return "cannot create " + dir.string() + ": " + ec.message();
    const std::vector<uint8_t> package = buildPackage(squareDetectorPackage());
    for (const char* name : {AI_VCA_FRCNN_MODEL_FILE_0, AI_VCA_FRCNN_MODEL_FILE_1}) {
        const fs::path file = dir / name;
        if (!writeFile(file.string(), package))
            return "cannot write " + file.string();
    }
    return {};
}

} // namespace modelkit
