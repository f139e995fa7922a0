// Picture features and the feature library in the sample host.
#include "host_feature.h"

#include <algorithm>
#include <cstring>

#include "ai_api.h"
#include "ai_vca_fsa_lib_config.h"
#include "ai_vca_fsa_records.h"
#include "ai_vca_results.h"
#include "host_platform_picture.h"
#include "host_results.h"
#include "host_service.h"

namespace samplehost {
namespace {

// The compare selection: mode 1 compares with the libraries named.
constexpr uint32_t kModeCompare = 1;

// Takes the bytes up to the first zero, or all `max` of them when there is none, so an ID that
// fills its field is read whole and no further.
std::string boundedText(const uint8_t* bytes, size_t max)
{
    const auto* end = std::find(bytes, bytes + max, uint8_t{0});
    return std::string(bytes, end);
}

// Sends one target with its library selection; refusals are tried again as sendInput does.
int32_t sendFeaturePicture(void* handle, const TargetPictures& targets, size_t n, AI_VCA_FSA_LIB_SELECT select,
                           std::chrono::milliseconds patience)
{
    // `select` is a copy, so writing this target's box leaves the caller's selection for the round
    // unchanged. The box must supply at least as many bytes as targetRect holds.
    std::memcpy(select.targetRect, targets.box(n).data(), sizeof select.targetRect);
    // The index counts from 0 and the number sent from 1, matching the `number` that
    // runFeaturePictures uses in its messages.
    return sendPictureRequest(handle, targets.picture(n), static_cast<uint32_t>(n + 1), kFeatureType, &select,
                              sizeof select, patience);
}

// Adds the feature to the host's library as its one model, of face faceId; the model's slot, or
// what went wrong.
std::string addModel(void* handle, std::vector<uint8_t> feature, const std::string& faceId, FILE* out)
{
    // Success returns empty text; the slot appears only in the JSON line. The records point at
    // each other (sub to lib, lib to head and feature), so all of them must outlive the
    // setTypeConfig call.
    AI_VCA_FSA_MODEL_HEAD head{};
    std::memcpy(head.libId, kFeatureLibrary, std::strlen(kFeatureLibrary));
    // A longer face ID is cut to the field; a shorter one is followed by the zeros of the
    // initialised head.
    std::memcpy(head.faceId, faceId.data(), std::min(faceId.size(), sizeof head.faceId));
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
    const int32_t ret = setTypeConfig(handle, kFeatureType, AI_SET_CONFIG_LIB_PARAM, &sub, sizeof sub);
    if (ret != 0)
        return "AI_setConfig refused the model (" + codeText(static_cast<uint32_t>(ret)) + ")";
    if (out != nullptr) {
        // The slot is read from head only after the call. It was zero before, so the line shows
        // what head holds once the service has accepted the model.
        std::fprintf(out,
                     "{\"type\":%u,\"event\":\"model\",\"library\":\"%s\",\"face\":\"%s\",\"slot\":%u,\"length\":%u}\n",
                     static_cast<unsigned>(kFeatureType), kFeatureLibrary, faceId.c_str(),
                     static_cast<unsigned>(head.faceIndex), static_cast<unsigned>(lib.modelLen));
        std::fflush(out);
    }
    return {};
}

} // namespace

// Keeps the order of the request, drops duplicates and puts each prerequisite directly ahead of
// the first type that needs it, unless it is already in the list. For example {13, 20} becomes
// {29, 13, 43, 20}, and {13, 29} becomes {29, 13}.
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
    // Only a record that is too short is turned away; of a longer one just the known part is read.
    if (result == nullptr || len < sizeof(AI_VCA_CLS_FSA_PIC_OUT_INFO))
        return std::nullopt;
    // The record is large: read it where it lies, field by field.
    const auto* bytes = static_cast<const uint8_t*>(result);
    // Copying by offset needs no alignment of the record. The number of bytes comes from the
    // destination, so each variable passed in must have the same size as the field it receives.
    const auto field = [&](size_t at, auto& value) { std::memcpy(&value, bytes + at, sizeof value); };
    using Out = AI_VCA_CLS_FSA_PIC_OUT_INFO;
    FeatureResult f;
    uint32_t featLen = 0;
    field(offsetof(Out, featLen), featLen);
    // The stated length is capped at AI_VCA_FEATURE_BYTES before it sets the end of the copy.
    featLen = std::min(featLen, AI_VCA_FEATURE_BYTES);
    const uint8_t* feature = bytes + offsetof(Out, feature);
    f.feature.assign(feature, feature + featLen);
    uint32_t privLen = 0;
    field(offsetof(Out, clsPic) + offsetof(AI_VCA_CLS_PIC_OUT_INFO, privDataLen), privLen);
    // With private data too short for a number, f.number stays 0, which no target has.
    if (privLen >= sizeof f.number)
        field(offsetof(Out, clsPic) + offsetof(AI_VCA_CLS_PIC_OUT_INFO, privData), f.number);
    AI_VCA_FSA_COMPARE_RESULT compare;
    field(offsetof(Out, compare), compare);
    f.libId = boundedText(compare.libId, sizeof compare.libId);
    f.faceId = boundedText(compare.faceId, sizeof compare.faceId);
    // The library ID is the sign that a comparison took place: if its first byte is zero the text
    // is empty, and featureJson leaves out the "compare" member.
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
    // Quotes, backslashes and bytes outside printable ASCII would spoil the JSON string, so each
    // is replaced by one "?": a"b becomes a?b. The length does not change, but the original ID
    // cannot be recovered from the output.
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

// The first round collects features, addModel then stores the first one found, and the second
// round sends the same targets again for comparison. run.pictures counts both rounds, so three
// targets make six pictures when both take place.
PictureRun runFeaturePictures(void* handle, const TargetPictures& targets, FILE* out,
                              std::chrono::milliseconds patience)
{
    PictureRun run;
    ResultSink& sink = ResultSink::instance();
    sink.keep(kFeatureType);
    // The library's model: the feature of the first target that gave one, and its number.
    std::vector<uint8_t> model;
    uint32_t modelNumber = 0;
    const size_t perRound = targets.size();
    // Both rounds: features only, then the comparison with the library the first round built.
    for (size_t round = 0; round < 2; ++round) {
        // Begun afresh and zeroed for each round, so the first round names no library at all.
        AI_VCA_FSA_LIB_SELECT select{};
        select.mode = round == 0 ? AI_VCA_FSA_MODE_FEATURE_ONLY : kModeCompare;
        if (round == 1) {
            select.libNum = 1;
            std::memcpy(select.libIds, kFeatureLibrary, std::strlen(kFeatureLibrary));
        }
        for (size_t n = 0; n < perRound; ++n) {
            const auto number = static_cast<uint32_t>(n + 1);
            const std::string target = "target " + std::to_string(number);
            ++run.pictures;
            // A target that could not be decoded is met again in the second round, so it is
            // refused and counted once per round.
            if (const TargetPictures::Undecoded* u = targets.undecoded(n)) {
                run.refuse(kFeatureType, number, u->code, target + ": " + u->why);
                continue;
            }
            if (const int32_t ret = sendFeaturePicture(handle, targets, n, select, patience); ret != 0) {
                // A false return means the refusal ends the whole run; otherwise only this target
                // is passed over.
                if (!run.inputRefused(kFeatureType, number, ret, target))
                    return run;
                continue;
            }
            // The plugin reads the picture while it works on it: the next waits for its result.
            std::optional<Result> r = sink.takeResult(kFeatureType, patience);
            if (!r) {
                run.failure = "no type-13 result for " + target;
                return run;
            }
            if (r->retValue != 0) {
                run.countRefusal(r->retValue, target);
                continue;
            }
            // Only the first round may set the model, and only while there is none, so later
            // features are ignored. The number is kept with it because it names the face: if
            // target 1 gave nothing and target 2 did, the face is "target-2".
            if (round == 0 && model.empty() && r->feature && !r->feature->feature.empty()) {
                model = std::move(r->feature->feature);
                modelNumber = number;
            }
        }
        // What follows builds the library between the rounds, so it is skipped after the second.
        if (round != 0)
            continue;
        // An empty target list also ends here, since 0 refused equals 0 pictures, and the run
        // returns without a failure. If at least one target was analysed but none gave a feature,
        // the next check reports that as a failure.
        if (model.empty() && run.refused == run.pictures) {
            // Every target refused, each told by its line: nothing to compare with.
            std::fprintf(stderr, "samplehost: no target gave a feature: the targets are not compared\n");
            return run;
        }
        if (model.empty()) {
            run.failure = "no target gave a feature";
            return run;
        }
        // This must succeed before the second round starts, because that round's selection names
        // the library filled here.
        if (std::string failure = addModel(handle, std::move(model), modelFace(modelNumber), out); !failure.empty()) {
            run.failure = std::move(failure);
            return run;
        }
    }
    return run;
}

} // namespace samplehost
