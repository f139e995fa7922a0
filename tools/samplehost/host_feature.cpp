// Picture features and the feature library in the sample host.
#include "host_feature.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "ai_api.h"
#include "ai_vca_fsa_lib_config.h"
#include "ai_vca_fsa_records.h"
#include "ai_vca_results.h"
#include "dsputil_mem.h"
#include "host_jpeg.h"
#include "host_results.h"

namespace samplehost {
namespace {

// The compare selection: mode 1 compares with the libraries named.
constexpr uint32_t kModeCompare = 1;

std::string boundedText(const uint8_t* bytes, size_t max)
{
    const auto* end = std::find(bytes, bytes + max, uint8_t{0});
    return std::string(bytes, end);
}

// An NV12 picture copied into platform memory, where the plugin finds it by address.
class PlatformNv12 {
public:
    explicit PlatformNv12(const Nv12Picture& p) : picture_(p)
    {
        if (DspVcaAllocMem(&phy_, &vir_, static_cast<uint32_t>(p.bytes.size()), 128, 1, "samplehostFeature") != 0) {
            phy_ = vir_ = nullptr;
            return;
        }
        std::memcpy(vir_, p.bytes.data(), p.bytes.size());
    }
    ~PlatformNv12()
    {
        if (vir_ != nullptr)
            DspVcaFreeMem(phy_, vir_);
    }
    PlatformNv12(const PlatformNv12&) = delete;
    PlatformNv12& operator=(const PlatformNv12&) = delete;

    bool ok() const { return vir_ != nullptr; }
    AI_INPUT_DATA_PACKET packet(uint32_t number) const
    {
        AI_INPUT_DATA_PACKET p{};
        p.dataFormat = AI_VCA_YUV_SEMIPLANAR_UV_420;
        const size_t luma = size_t{picture_.width} * picture_.height;
        for (int plane = 0; plane < 3; ++plane) {
            const size_t at = plane == 0 ? 0 : luma;
            p.pDataPhy[plane] = static_cast<uint8_t*>(phy_) + at;
            p.pDataVir[plane] = static_cast<uint8_t*>(vir_) + at;
        }
        p.dataLen = static_cast<uint32_t>(picture_.bytes.size());
        p.width = picture_.width;
        p.height = picture_.height;
        p.stride = picture_.width;
        p.frameNum = number;
        p.ddrId = ai_util_getMemDdrId();
        return p;
    }

private:
    const Nv12Picture& picture_;
    void* phy_ = nullptr;
    void* vir_ = nullptr;
};

// Sends one picture with its library selection; refusals are tried again until patience runs out.
int32_t sendFeaturePicture(void* handle, const PlatformNv12& memory, uint32_t number, AI_VCA_FSA_LIB_SELECT select,
                           const TargetBox& box, std::chrono::milliseconds patience)
{
    std::memcpy(select.targetRect, box.data(), sizeof select.targetRect);
    AI_INPUT_DATA_PACKET packet = memory.packet(number);
    AI_INPUT_DATA_PARAM param{};
    param.aiVcaTypeNum = 1;
    param.aiVcaType[0] = kFeatureType;
    param.aiVcaParam[0].pConfigParam = &select;
    param.aiVcaParam[0].configParamLen = sizeof select;
    param.privDataLen = sizeof number;
    std::memcpy(param.privData, &number, sizeof number);
    AI_INPUT_DATA_INFO info{};
    info.dataType = AI_ANALYZE_VIDEO_PIC;
    info.pDataPacket = &packet;
    info.pParam = &param;
    const auto end = std::chrono::steady_clock::now() + patience;
    for (;;) {
        const int32_t ret = AI_inputData(handle, &info);
        if (ret == 0 || std::chrono::steady_clock::now() >= end)
            return ret;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<Result> featureResults()
{
    std::vector<Result> rs = ResultSink::instance().results();
    std::erase_if(rs, [](const Result& r) { return r.type != kFeatureType || r.kind != Result::Kind::Analysis; });
    return rs;
}

bool waitForFeatureResults(size_t count, std::chrono::milliseconds patience)
{
    return ResultSink::instance().waitUntil(
        [&](const std::vector<Result>& rs) {
            return static_cast<size_t>(std::count_if(rs.begin(), rs.end(), [](const Result& r) {
                       return r.type == kFeatureType && r.kind == Result::Kind::Analysis;
                   })) >= count;
        },
        patience);
}

// Adds the feature to the host's library as its one model; the model's slot, or what went wrong.
std::string addModel(void* handle, std::vector<uint8_t> feature, FILE* out)
{
    AI_VCA_FSA_MODEL_HEAD head{};
    std::memcpy(head.libId, kFeatureLibrary, std::strlen(kFeatureLibrary));
    std::memcpy(head.faceId, kFeatureFace, std::strlen(kFeatureFace));
    AI_VCA_FSA_LIB_CONFIG lib{};
    lib.faceCompareType = AI_VCA_FSA_ADD_MODEL;
    lib.modelNum = 1;
    lib.pHeadInfo = &head;
    lib.pModel = feature.data();
    lib.modelLen = static_cast<uint32_t>(feature.size());
    AI_VCA_FSA_SUB_PARAM sub{};
    sub.configType = AI_VCA_FSA_CONFIG_TYPE_LIB;
    sub.pSubParam = &lib;
    sub.subParamLen = sizeof lib;
    AI_CONNECT_CONFIG_PARAM_INFO config{};
    config.configType = AI_SET_CONFIG_LIB_PARAM;
    config.aiVcaType = kFeatureType;
    config.pBuf = &sub;
    config.bufSize = sizeof sub;
    const int32_t ret = AI_setConfig(handle, &config);
    if (ret != 0)
        return "AI_setConfig refused the model (" + codeText(static_cast<uint32_t>(ret)) + ")";
    if (out != nullptr) {
        std::fprintf(out,
                     "{\"type\":%u,\"event\":\"model\",\"library\":\"%s\",\"face\":\"%s\",\"slot\":%u,\"length\":%u}\n",
                     static_cast<unsigned>(kFeatureType), kFeatureLibrary, kFeatureFace,
                     static_cast<unsigned>(head.faceIndex), static_cast<unsigned>(lib.modelLen));
        std::fflush(out);
    }
    return {};
}

} // namespace

std::vector<uint32_t> typesToLoad(const std::vector<uint32_t>& types)
{
    std::vector<uint32_t> out;
    const auto add = [&](uint32_t t) {
        if (std::find(out.begin(), out.end(), t) == out.end())
            out.push_back(t);
    };
    for (const uint32_t t : types) {
        if (t == AI_VCA_PED_CLS_OFG_FSA_PIC)
            add(AI_VCA_PED_CLS_PIC);
        if (t == AI_VCA_PED_OFG_FSA_VIDEO)
            add(AI_VCA_PED_CLS_VIDEO);
        add(t);
    }
    return out;
}

std::optional<FeatureResult> readFeatureResult(const void* result, uint32_t len)
{
    if (result == nullptr || len < sizeof(AI_VCA_CLS_FSA_PIC_OUT_INFO))
        return std::nullopt;
    // The record is large: read it where it lies, field by field.
    const auto* bytes = static_cast<const uint8_t*>(result);
    const auto field = [&](size_t at, auto& value) { std::memcpy(&value, bytes + at, sizeof value); };
    using Out = AI_VCA_CLS_FSA_PIC_OUT_INFO;
    FeatureResult f;
    uint32_t featLen = 0;
    field(offsetof(Out, featLen), featLen);
    featLen = std::min(featLen, AI_VCA_FEATURE_BYTES);
    const uint8_t* feature = bytes + offsetof(Out, feature);
    f.feature.assign(feature, feature + featLen);
    uint32_t privLen = 0;
    field(offsetof(Out, clsPic) + offsetof(AI_VCA_CLS_PIC_OUT_INFO, privDataLen), privLen);
    if (privLen >= sizeof f.number)
        field(offsetof(Out, clsPic) + offsetof(AI_VCA_CLS_PIC_OUT_INFO, privData), f.number);
    AI_VCA_FSA_COMPARE_RESULT compare;
    field(offsetof(Out, compare), compare);
    f.libId = boundedText(compare.libId, sizeof compare.libId);
    f.faceId = boundedText(compare.faceId, sizeof compare.faceId);
    f.compared = !f.libId.empty();
    f.similarity = compare.simValue;
    f.pass = compare.bToFilt;
    field(offsetof(Out, jpgWidth), f.jpgWidth);
    field(offsetof(Out, jpgHeight), f.jpgHeight);
    field(offsetof(Out, jpgLen), f.jpgLen);
    return f;
}

std::string featureJson(const FeatureResult& f)
{
    const auto printable = [](const std::string& s) {
        std::string t;
        for (const char c : s)
            t += (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') ? c : '?';
        return t;
    };
    char buf[256];
    std::snprintf(buf, sizeof buf, ",\"feature\":{\"length\":%zu,\"jpeg\":\"%ux%u\",\"jpegLength\":%u}",
                  f.feature.size(), static_cast<unsigned>(f.jpgWidth), static_cast<unsigned>(f.jpgHeight),
                  static_cast<unsigned>(f.jpgLen));
    std::string j = buf;
    if (f.compared) {
        std::snprintf(buf, sizeof buf,
                      ",\"compare\":{\"library\":\"%s\",\"face\":\"%s\",\"similarity\":%.4f,\"pass\":%u}",
                      printable(f.libId).c_str(), printable(f.faceId).c_str(), static_cast<double>(f.similarity),
                      static_cast<unsigned>(f.pass));
        j += buf;
    }
    return j;
}

std::optional<TargetBox> parseTargetBox(const std::string& text)
{
    TargetBox box{};
    size_t at = 0;
    for (size_t i = 0; i < box.size(); ++i) {
        const size_t end = i + 1 < box.size() ? text.find(',', at) : text.size();
        if (end == std::string::npos)
            return std::nullopt;
        const std::string item = text.substr(at, end - at);
        char* stop = nullptr;
        box[i] = std::strtof(item.c_str(), &stop);
        if (item.empty() || stop != item.c_str() + item.size() || !(box[i] >= 0.0f && box[i] <= 1.0f))
            return std::nullopt;
        at = end + 1;
    }
    if (box[2] <= 0.0f || box[3] <= 0.0f || box[0] + box[2] > 1.0f || box[1] + box[3] > 1.0f)
        return std::nullopt;
    return box;
}

std::string runFeaturePictures(void* handle, const std::vector<std::span<const uint8_t>>& pictures,
                               const std::vector<TargetBox>& boxes, FILE* out, std::chrono::milliseconds patience)
{
    const std::vector<TargetBox> targets = boxes.empty() ? std::vector<TargetBox>{kWholePicture} : boxes;
    std::vector<Nv12Picture> decoded(pictures.size());
    std::vector<std::unique_ptr<PlatformNv12>> memory;
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (const std::string failure = readJpegNv12(pictures[i], decoded[i]); !failure.empty())
            return "picture " + std::to_string(i + 1) + ": " + failure;
        memory.push_back(std::make_unique<PlatformNv12>(decoded[i]));
        if (!memory.back()->ok())
            return "no platform memory for picture " + std::to_string(i + 1);
    }
    const size_t before = featureResults().size();
    const size_t perRound = pictures.size() * targets.size();
    // Both rounds: features only, then the comparison with the library the first round built.
    for (size_t round = 0; round < 2; ++round) {
        AI_VCA_FSA_LIB_SELECT select{};
        select.mode = round == 0 ? AI_VCA_FSA_MODE_FEATURE_ONLY : kModeCompare;
        if (round == 1) {
            select.libNum = 1;
            std::memcpy(select.libIds, kFeatureLibrary, std::strlen(kFeatureLibrary));
        }
        for (size_t n = 0; n < perRound; ++n) {
            const auto number = static_cast<uint32_t>(n + 1);
            const PlatformNv12& picture = *memory[n / targets.size()];
            const TargetBox& box = targets[n % targets.size()];
            if (const int32_t ret = sendFeaturePicture(handle, picture, number, select, box, patience); ret != 0)
                return "AI_inputData refused target " + std::to_string(number) + " (" +
                       codeText(static_cast<uint32_t>(ret)) + ")";
            // The plugin reads the picture while it works on it: the next waits for its result.
            if (!waitForFeatureResults(before + round * perRound + n + 1, patience))
                return "no type-13 result for target " + std::to_string(number);
        }
        if (round == 0) {
            const std::vector<Result> rs = featureResults();
            const Result& first = rs.at(before);
            if (!first.feature || first.feature->feature.empty())
                return "the first target gave no feature (code " + codeText(first.retValue) + ")";
            if (const std::string failure = addModel(handle, first.feature->feature, out); !failure.empty())
                return failure;
        }
    }
    return {};
}

} // namespace samplehost
