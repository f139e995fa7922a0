// Results of the face capture plugin in the sample host.
#include "host_capture.h"

#include <cstdio>
#include <cstring>

#include "ai_api.h"
#include "ai_fd_records.h"
#include "host_objectfind.h"
#include "host_service.h"

namespace samplehost {
namespace {

// No picture is longer than the plugin's result area.
constexpr uint32_t kMaxPictureBytes = 1055316;

// The model-parameter block of the capture plugin: its first word, the model type, is 0.
uint32_t g_captureModelBlock[12] = {};

// The JPEG of a picture: its bytes up to the end marker (the plugin pads the length to a
// multiple of 4); nothing when the data is missing.
std::vector<uint8_t> jpegOf(const uint8_t* data, uint32_t length)
{
    if (data == nullptr || length == 0)
        return {};
    uint32_t end = length;
    while (end >= 2 && !(data[end - 2] == 0xFF && data[end - 1] == 0xD9))
        --end;
    return std::vector<uint8_t>(data, data + (end >= 2 ? end : length));
}

CaptureFace faceOf(const AI_FD_TARGET& t)
{
    return {t.id, t.state, t.x, t.y, t.w, t.h, t.confidence};
}

std::string faceJson(const CaptureFace& f)
{
    char buf[320]; // room for four floats of any size
    std::snprintf(
        buf, sizeof buf, "\"id\":%d,\"state\":%u,\"x\":%.4f,\"y\":%.4f,\"w\":%.4f,\"h\":%.4f,\"confidence\":%u",
        static_cast<int>(f.id), static_cast<unsigned>(f.state), static_cast<double>(f.x), static_cast<double>(f.y),
        static_cast<double>(f.w), static_cast<double>(f.h), static_cast<unsigned>(f.confidence));
    return buf;
}

std::string pictureJson(const CapturePicture& p)
{
    return "{\"width\":" + std::to_string(p.width) + ",\"height\":" + std::to_string(p.height) +
           ",\"length\":" + std::to_string(p.length) + "}";
}

} // namespace

std::optional<CaptureResult> readCaptureResult(const void* result, uint32_t len)
{
    if (result == nullptr || len != sizeof(AI_FD_OUT_INFO))
        return std::nullopt;
    const auto* r = static_cast<const AI_FD_OUT_INFO*>(result);
    CaptureResult c;
    c.retValue = r->retValue;
    c.frameNum = r->frameInfo.frameNum;
    c.timeStamp = r->frameInfo.timeStamp;
    if (r->bDetectInfo != 0) {
        // The decoder's end notice passes through the plugin as a frame without a picture.
        c.end = r->frameInfo.pDataVir[0] == nullptr && r->frameInfo.pDataPhy[0] == nullptr;
        for (uint32_t i = 0; i < r->objNum && i < AI_FD_MAX_TARGETS; ++i)
            c.targets.push_back(faceOf(r->target[i]));
        return c;
    }
    c.snapshot = true;
    c.face = faceOf(r->snapFace);
    if (r->framePic.length > kMaxPictureBytes || r->cropPic.length > kMaxPictureBytes)
        return std::nullopt;
    c.full = {r->framePic.width, r->framePic.height, r->framePic.length, jpegOf(r->framePic.pData, r->framePic.length)};
    // The crop's length takes in the trailer after its JPEG.
    const uint32_t cropJpeg = r->cropPic.length >= AI_FD_TRAILER_SIZE ? r->cropPic.length - AI_FD_TRAILER_SIZE : 0;
    c.crop = {r->cropPic.width, r->cropPic.height, r->cropPic.length, jpegOf(r->cropPic.pData, cropJpeg)};
    return c;
}

std::string captureJson(const CaptureResult& c)
{
    if (!c.snapshot) {
        std::string j = ",\"kind\":\"targets\",\"targets\":[";
        for (size_t i = 0; i < c.targets.size(); ++i)
            j += std::string(i != 0 ? "," : "") + "{" + faceJson(c.targets[i]) + "}";
        return j + "]";
    }
    return ",\"kind\":\"snapshot\"," + faceJson(c.face) + ",\"final\":" + (c.final ? "true" : "false") +
           ",\"full\":" + pictureJson(c.full) + ",\"crop\":" + pictureJson(c.crop);
}

AI_FD_PROC_PARAM captureProcParam()
{
    AI_FD_PROC_PARAM p{};
    p.picQuality = 90;
    p.bNeedSubFace = 1;
    p.bNeedDetectInfo = 1;
    p.outPicInterval = 25;
    p.outPicMaxNum = 2;
    return p;
}

int32_t configureCapture(void* handle)
{
    AI_FD_PROC_PARAM proc = captureProcParam();
    return setTypeConfig(handle, kCaptureType, AI_SET_CONFIG_VCA_ALGORITHM_PARM, &proc, sizeof proc);
}

void* modelBlockFor(uint32_t libraryType)
{
    return libraryType == kCaptureLibraryType ? static_cast<void*>(g_captureModelBlock) : objectfindModelBlock();
}

CaptureTracks::CaptureTracks(const AI_FD_PROC_PARAM& param)
    : interval_(param.outPicInterval), maxSnapshots_(param.outPicMaxNum)
{
}

void CaptureTracks::see(CaptureResult& c)
{
    if (!c.snapshot && c.end) {
        // The end ends every track without a final snapshot yet (also those the tracker still
        // follows without showing them live): each gives its final snapshot next.
        if (!endSeen_)
            for (const auto& [id, track] : tracks_)
                ending_.insert(id);
        endSeen_ = true;
        live_.clear();
        return;
    }
    if (!c.snapshot) {
        const std::pair frame{c.frameNum, c.timeStamp};
        const bool repeated = c.targets.empty() && emptyOnce_ && lastFrame_ == frame;
        c.repeat = repeated;
        if (!repeated)
            ++frames_;
        emptyOnce_ = c.targets.empty() && !repeated;
        lastFrame_ = frame;
        live_.clear();
        for (const CaptureFace& f : c.targets) {
            live_.insert(f.id);
            tracks_.try_emplace(f.id, Track{frames_, 0});
        }
        return;
    }
    Track& t = tracks_.try_emplace(c.face.id, Track{frames_, 0}).first->second;
    const uint32_t before = t.snapshots++;
    const bool onBeat = frames_ - t.started == uint64_t{interval_} * (before + 1);
    c.final = before + 1 >= maxSnapshots_ || (live_.count(c.face.id) == 0 && !onBeat);
    if (c.final) {
        tracks_.erase(c.face.id);
        ending_.erase(c.face.id);
    }
}

} // namespace samplehost
