// Test support of the face feature library service.
#include "frc_feature_writer.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "dfr_model_files.h"
#include "face_compare_kit.h"

namespace frc_testing {

// The header is copied whatever length says, so length must be at least the header's 16 bytes.
std::vector<uint8_t> featureOf(const std::vector<int8_t>& values, uint32_t length)
{
    std::vector<uint8_t> f(length, 0);
    std::memcpy(f.data(), AI_FRC_FEATURE_HEADER, AI_FRC_FEATURE_HEADER_BYTES);
    // Stops at whichever ends first: with length 20 only four values are stored, and with two
    // values bytes 18 and 19 stay zero. The cast keeps the bits, so -1 becomes 0xFF.
    for (size_t i = 0; i < values.size() && AI_FRC_FEATURE_HEADER_BYTES + i < length; ++i)
        f[AI_FRC_FEATURE_HEADER_BYTES + i] = static_cast<uint8_t>(values[i]);
    return f;
}

// Advances the caller's generator, so a fixed seed repeats the whole sequence of features.
// amplitude must lie in 0 to 127 to fit int8_t; a length below the header's size would wrap the
// unsigned subtraction.
std::vector<uint8_t> randomFeature(std::mt19937& rng, int amplitude, uint32_t length)
{
    std::uniform_int_distribution<int> value(-amplitude, amplitude);
    std::vector<int8_t> values(length - AI_FRC_FEATURE_HEADER_BYTES);
    for (int8_t& v : values)
        v = static_cast<int8_t>(value(rng));
    return featureOf(values, length);
}

std::vector<uint8_t> identitySample(uint32_t identity, uint32_t sample)
{
    std::mt19937 base(1000 + identity);
    // The base seed depends on the identity alone, the noise seed on the sample too: identity 2,
    // sample 3 gives 1002 and 7919 * 3 + 3 = 23760.
    std::mt19937 noise(7919 * (identity + 1) + sample);
    std::uniform_int_distribution<int> value(-10, 10);
    std::uniform_int_distribution<int> jitter(-2, 2);
    std::vector<int8_t> values(kValues);
    for (int8_t& v : values)
        v = static_cast<int8_t>(value(base) + jitter(noise));
    return featureOf(values);
}

bool writeCompareModel(const std::string& folder)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(folder) / DFR_MODEL_DIR;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return false;
    const std::vector<uint8_t> bytes = modelkit::buildCompareModel(modelkit::binaryCompareModel());
    std::ofstream out(dir / DFR_COMPARE_MODEL_FILE, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream failed and the write without effect, so this one test covers
    // both.
    return static_cast<bool>(out);
}

AI_FRC_MODEL_HEAD headOf(const std::string& libId, const std::string& faceId)
{
    AI_FRC_MODEL_HEAD h{};
    // The record starts zeroed, so a short identifier ends in zeros; one that fills the field has
    // no terminator.
    std::memcpy(h.libId, libId.data(), std::min(libId.size(), sizeof h.libId));
    std::memcpy(h.faceId, faceId.data(), std::min(faceId.size(), sizeof h.faceId));
    return h;
}

void putLibId(uint8_t (&field)[AI_FRC_MAX_LIB_ID], const std::string& id)
{
    // Clears what an earlier, longer identifier would leave behind the new one.
    std::memset(field, 0, sizeof field);
    std::memcpy(field, id.data(), std::min(id.size(), sizeof field));
}

CompareInput::CompareInput(const std::vector<uint8_t>& feature, const std::string& libId, uint32_t topNum)
{
    cmp.modelLen = static_cast<uint32_t>(feature.size());
    cmp.libNum = 1;
    putLibId(cmp.libId[0], libId);
    cmp.topNum[0] = topNum;
    param.aiVcaTypeNum = 1;
    param.aiVcaType[0] = AI_FRC_VCA_TYPE;
    param.aiVcaParam[0].pConfigParam = &cmp;
    param.aiVcaParam[0].configParamLen = sizeof cmp;
    packet.dataFormat = AI_VCA_FACE_MODULE_DATA;
    packet.pDataVir[0] = const_cast<uint8_t*>(feature.data());
    packet.dataLen = cmp.modelLen;
    info.dataType = AI_ANALYZE_FACE_MODULE;
    // These pointers lead to the object's own members; a copy would still point into the original,
    // hence the deleted copy operations.
    info.pDataPacket = &packet;
    info.pParam = &param;
}

} // namespace frc_testing
