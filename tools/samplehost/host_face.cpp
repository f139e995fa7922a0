/*
 * Takes pictures through face analysis and uses the feature of the first face found, either to
 * enrol it in the face library or to probe that library. runFaceRecognition does one step at a
 * time: it sends a request, then blocks on the shared result sink until a result of the matching
 * type comes or the limit passes. In the other direction, readFaceResult copies raw service
 * records into a FaceResult, which faceJson turns into JSON members. The picture number ties the
 * two directions together, since it goes out as private data and is read back from the record.
 */
#include "host_face.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "ai_api.h"
#include "ai_dfr_records.h"
#include "ai_frc_records.h"
#include "host_platform_picture.h"
#include "host_results.h"
#include "host_service.h"

namespace samplehost {
namespace {

// The library limits of the host's face feature library channel.
const AI_FRC_CREATE_PARAM g_libraryCreate = [] {
    AI_FRC_CREATE_PARAM p{};
    p.maxLibIdLen = 16;
    p.maxFaceIdLen = 64;
    p.maxLib = 4;
    p.maxModel = 256;
    return p;
}();

// How many of the library's best entries a probe asks for.
constexpr uint32_t kTopEntries = 3;

// Four decimals, so 0.98768 becomes "0.9877". The text is cut at 31 characters, which fractions
// and scores near 1 never reach.
std::string fixed(float v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(v));
    return text;
}

// Zeroes the whole field first, so a short ID is followed by zeros. An ID as long as the field, or
// longer, fills it with no closing zero, so readers have to bound their search by the field size.
void putId(uint8_t* field, size_t size, const std::string& id)
{
    std::memset(field, 0, size);
    std::memcpy(field, id.data(), std::min(id.size(), size));
}

int32_t sendFacePicture(void* handle, const PlatformPicture& memory, uint32_t number,
                        std::chrono::milliseconds patience)
{
    AI_DFR_PROC_PARAM proc{};
    proc.procType = kFaceProcType;
    return sendPictureRequest(handle, memory, number, kFacePictureType, &proc, sizeof proc, patience);
}

// The records are chained by pointer: sub points to cmd, and cmd to head and to the feature bytes.
// All of them, including the by-value copy of the feature, live on this frame until setTypeConfig
// has returned.
int32_t enrolFace(void* handle, const std::string& faceId, std::vector<uint8_t> feature)
{
    AI_FRC_MODEL_HEAD head{};
    putId(head.libId, sizeof head.libId, kFaceLibrary);
    putId(head.faceId, sizeof head.faceId, faceId);
    AI_FRC_LIB_CMD cmd{};
    cmd.cmd = AI_FRC_CMD_ADD;
    cmd.modelNum = 1;
    cmd.modelLen = static_cast<uint32_t>(feature.size());
    cmd.pModelAddr = feature.data();
    cmd.pHeadAddr = &head;
    AI_FRC_SUB_PARAM sub{};
    sub.configType = AI_FRC_CONFIG_LIB;
    sub.pBuf = &cmd;
    sub.bufSize = AI_FRC_LIB_CMD_BYTES;
    return setTypeConfig(handle, kFaceLibraryType, AI_SET_CONFIG_LIB_PARAM, &sub, sizeof sub);
}

int32_t probeFace(void* handle, std::vector<uint8_t> feature, uint32_t number, std::chrono::milliseconds patience)
{
    // make_unique value-initialises the record, so every field not set below is zero, and the
    // record stays owned here until sendInput has returned.
    auto cmp = std::make_unique<AI_FRC_CMP_PARAM>();
    cmp->modelLen = static_cast<uint32_t>(feature.size());
    cmp->libNum = 1;
    putId(cmp->libId[0], sizeof cmp->libId[0], kFaceLibrary);
    // Index 0 here belongs to libId[0] above. readFaceResult reads the same index of the result's
    // topNum.
    cmp->topNum[0] = kTopEntries;
    AI_INPUT_DATA_PARAM param{};
    param.aiVcaTypeNum = 1;
    param.aiVcaType[0] = kFaceLibraryType;
    param.aiVcaParam[0].pConfigParam = cmp.get();
    param.aiVcaParam[0].configParamLen = sizeof *cmp;
    // The number travels as private data as well as in frameNum; readFaceResult takes it from the
    // private data.
    param.privDataLen = sizeof number;
    std::memcpy(param.privData, &number, sizeof number);
    AI_INPUT_DATA_PACKET packet{};
    packet.dataFormat = AI_VCA_FACE_MODULE_DATA;
    // For this data type the payload is the feature itself, not pixels, and its length is given
    // twice: here and as modelLen in the compare record.
    packet.pDataVir[0] = feature.data();
    packet.dataLen = static_cast<uint32_t>(feature.size());
    packet.frameNum = number;
    AI_INPUT_DATA_INFO info{};
    info.dataType = AI_ANALYZE_FACE_MODULE;
    info.pDataPacket = &packet;
    info.pParam = &param;
    return sendInput(handle, info, patience);
}

// Waits for the next result of `type` (the plugin's status reports and the error lines of
// refused pictures passed over); it is in `out`.
bool nextResult(uint32_t type, std::chrono::milliseconds limit, Result& out)
{
    // On a timeout `out` keeps its old content, so callers must test the return value before using
    // it.
    std::optional<Result> r = ResultSink::instance().takeResult(type, limit);
    if (r)
        out = std::move(*r);
    return r.has_value();
}

} // namespace

bool isFaceType(uint32_t type)
{
    return type == kFacePictureType || type == kFaceLibraryType;
}

std::optional<FaceResult> readFaceResult(uint32_t type, const void* result, uint32_t len)
{
    if (result == nullptr)
        return std::nullopt;
    FaceResult f;
    if (type == kFaceLibraryType) {
        // The length is checked before any field is read through the cast. A longer record is
        // accepted, and only its known part is used.
        if (len < sizeof(AI_FRC_OUT_INFO))
            return std::nullopt;
        const auto* r = static_cast<const AI_FRC_OUT_INFO*>(result);
        f.library = true;
        f.status = r->ret;
        // The number is copied only when the private data holds a whole one and its stated length
        // fits the array. Otherwise it stays 0, which no picture of a run has, as numbering starts
        // at 1.
        if (r->privDataLen >= sizeof f.number && r->privDataLen <= sizeof r->privData)
            std::memcpy(&f.number, r->privData, sizeof f.number);
        // Without a library or an entry list the count is 0 and the pointer is never followed;
        // otherwise the record's own count is capped at AI_FRC_MAX_TOP.
        const uint32_t count = r->libNum != 0 && r->pTopItem != nullptr ? std::min(r->topNum[0], AI_FRC_MAX_TOP) : 0;
        for (uint32_t i = 0; i < count; ++i) {
            const AI_FRC_TOP_ITEM& item = r->pTopItem[i];
            const auto* id = reinterpret_cast<const char*>(item.head.faceId);
            // strnlen stops at the field's end, because an ID that fills the field has no closing
            // zero.
            f.top.push_back({std::string(id, strnlen(id, sizeof item.head.faceId)), item.position, item.score});
        }
        return f;
    }
    if (len < sizeof(AI_DFR_RESULT))
        return std::nullopt;
    const auto* r = static_cast<const AI_DFR_RESULT*>(result);
    f.status = r->status;
    if (r->privDataLen >= sizeof f.number && r->privDataLen <= AI_DFR_MAX_PRIV)
        std::memcpy(&f.number, r->privData, sizeof f.number);
    // The stated face count is capped at the size of the face array before it serves as an index
    // bound.
    const uint32_t count = std::min<uint32_t>(r->faceNum, AI_DFR_MAX_RESULT_FACES);
    for (uint32_t i = 0; i < count; ++i) {
        const AI_DFR_FACE_RESULT& face = r->face[i];
        f.faces.push_back(
            {face.rect[0], face.rect[1], face.rect[2], face.rect[3], face.confidence, face.featureLen, face.verdict});
    }
    // A feature length larger than the array leaves f.feature empty, which the run treats like a
    // picture without a face.
    if (count != 0 && r->face[0].featureLen <= sizeof r->face[0].feature)
        f.feature.assign(r->face[0].feature, r->face[0].feature + r->face[0].featureLen);
    return f;
}

// The text starts with a comma because it continues a JSON object already begun. A list without
// entries still appears, as "top":[] or "faces":[].
std::string faceJson(const FaceResult& f)
{
    // The status is the result's code, printed as every code is.
    std::string j = ",\"status\":" + quoted(hexCode(f.status));
    if (f.library) {
        j += ",\"top\":[";
        for (size_t i = 0; i < f.top.size(); ++i) {
            const FaceEntry& e = f.top[i];
            j += std::string(i == 0 ? "" : ",") + "{\"faceId\":" + quoted(e.faceId) +
                 ",\"position\":" + std::to_string(e.position) + ",\"score\":" + fixed(e.score) + "}";
        }
        return j + "]";
    }
    j += ",\"faces\":[";
    for (size_t i = 0; i < f.faces.size(); ++i) {
        const FoundFace& o = f.faces[i];
        j += std::string(i == 0 ? "" : ",") + "{\"rect\":[" + fixed(o.x) + "," + fixed(o.y) + "," + fixed(o.w) + "," +
             fixed(o.h) + "],\"confidence\":" + fixed(o.confidence) + ",\"feature\":" + std::to_string(o.featureLen) +
             ",\"verdict\":" + std::to_string(o.verdict) + "}";
    }
    return j + "]";
}

const void* faceLibraryCreateParam()
{
    return &g_libraryCreate;
}

uint32_t faceLibraryCreateParamLen()
{
    return sizeof g_libraryCreate;
}

// Only the last extension goes: "a/b.c.jpg" gives "b.c". Pictures with the same stem in different
// directories get the same identifier.
std::string faceIdOf(const std::string& path)
{
    return std::filesystem::path(path).stem().string();
}

PictureRun runFaceRecognition(void* handle, const std::vector<InputFile>& enrol, const std::vector<InputFile>& probes,
                              bool probeLibrary, std::chrono::milliseconds limit)
{
    PictureRun run;
    uint32_t number = 0;
    ResultSink::instance().keep(kFacePictureType);
    ResultSink::instance().keep(kFaceLibraryType);
    // Analyses one picture and gives back its result; false when it was refused or the run
    // stops (run.failure).
    const auto analyse = [&](const InputFile& file, Result& result) {
        ++run.pictures;
        // Counted before decoding, so a refused picture uses up its number too: after two
        // enrolment pictures the first probe is number 3, whatever became of them.
        ++number;
        Nv12Picture picture;
        uint32_t code = 0;
        if (const std::string failure = readJpegNv12(file.bytes, picture, &code); !failure.empty()) {
            run.refuse(kFacePictureType, number, code, file.path + ": " + failure);
            return false;
        }
        // This memory lives until analyse returns, after the result has been taken, so the picture
        // is still there while the plugin works on it.
        const PlatformPicture memory(picture);
        if (!memory.ok()) {
            run.failure = "no platform memory for the picture of " + file.path;
            return false;
        }
        // The return value is dropped because the callers look at run.failure to tell a stop from
        // a refusal.
        if (const int32_t ret = sendFacePicture(handle, memory, number, limit); ret != 0) {
            (void)run.inputRefused(kFacePictureType, number, ret, file.path);
            return false;
        }
        if (!nextResult(kFacePictureType, limit, result) || !result.faces) {
            run.failure = "no result of " + file.path + " came";
            return false;
        }
        // Status 1 is a picture analysed without a face; any other code a picture refused.
        if (const uint32_t status = result.faces->status; status != 0 && status != 1) {
            run.countRefusal(status, "no faces analysed in " + file.path);
            return false;
        }
        return true;
    };
    for (const InputFile& file : enrol) {
        Result result{};
        // False has two meanings: with run.failure set the run ends, without it the picture was
        // merely refused and the next one follows.
        if (!analyse(file, result)) {
            if (!run.failure.empty())
                return run;
            continue;
        }
        // A picture with status 1 gets this far. Here the missing face ends the run, whereas a
        // probe picture without a face is just skipped.
        if (result.faces->feature.empty()) {
            run.failure = "no face to enrol in " + file.path;
            return run;
        }
        const std::string faceId = faceIdOf(file.path);
        if (const int32_t ret = enrolFace(handle, faceId, result.faces->feature); ret != 0) {
            run.failure = "enrolling " + file.path + " failed (" + codeText(static_cast<uint32_t>(ret)) + ")";
            return run;
        }
        std::fprintf(stderr, "samplehost: enrolled %s as \"%s\" in library \"%s\"\n", file.path.c_str(), faceId.c_str(),
                     kFaceLibrary);
    }
    for (const InputFile& file : probes) {
        Result result{};
        if (!analyse(file, result)) {
            if (!run.failure.empty())
                return run;
            continue;
        }
        if (!probeLibrary || result.faces->feature.empty())
            continue;
        // `number` is still that of the picture just analysed, so the library result carries the
        // same number as the face result before it.
        if (const int32_t ret = probeFace(handle, result.faces->feature, number, limit); ret != 0) {
            run.failure =
                "AI_inputData refused the probe of " + file.path + " (" + codeText(static_cast<uint32_t>(ret)) + ")";
            return run;
        }
        // The content is not looked at here; taking the result keeps the run in step, so that the
        // next probe cannot pick up this one's answer.
        Result found{};
        if (!nextResult(kFaceLibraryType, limit, found)) {
            run.failure = "no library result of " + file.path + " came";
            return run;
        }
    }
    return run;
}

} // namespace samplehost
