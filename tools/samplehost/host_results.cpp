#include "host_results.h"

#include <cstring>

#include "host_jpeg.h"

namespace samplehost {
namespace {

bool isDecodeType(uint32_t type)
{
    return type == AI_VCA_DECODE_JPEG || type == AI_VCA_DECODE_VIDEO;
}

std::string hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", v);
    return text;
}

// JSON string contents: the file names the host makes need no more than this.
std::string quoted(const std::string& s)
{
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

std::string toJson(const Result& r)
{
    std::string j = "{\"type\":" + std::to_string(r.type) + ",\"index\":" + std::to_string(r.index);
    switch (r.kind) {
    case Result::Kind::Frame:
        j += ",\"frame\":" + std::to_string(r.frame) + ",\"timestamp\":" + std::to_string(r.timeStamp) +
             ",\"width\":" + std::to_string(r.width) + ",\"height\":" + std::to_string(r.height);
        if (r.rectWidth != r.width || r.rectHeight != r.height)
            j += ",\"picture\":\"" + std::to_string(r.rectWidth) + "x" + std::to_string(r.rectHeight) + "\"";
        if (r.streamStart)
            j += ",\"start\":true";
        if (!r.file.empty())
            j += ",\"file\":" + quoted(r.file);
        break;
    case Result::Kind::End:
        j += ",\"event\":\"end\"";
        break;
    case Result::Kind::Error:
        j += ",\"event\":\"error\",\"code\":" + quoted(hex(r.retValue));
        break;
    case Result::Kind::Analysis:
        j += ",\"callback\":" + std::to_string(r.callBackType) + ",\"frame\":" + std::to_string(r.frame) +
             ",\"code\":" + quoted(hex(r.retValue)) + ",\"size\":" + std::to_string(r.size);
        break;
    }
    return j + "}";
}

ResultSink& ResultSink::instance()
{
    static ResultSink sink;
    return sink;
}

void ResultSink::configure(FILE* out, std::string keepDir, uint32_t keepEvery)
{
    std::lock_guard lock(mutex_);
    out_ = out;
    keepDir_ = std::move(keepDir);
    keepEvery_ = keepEvery != 0 ? keepEvery : 1;
}

void ResultSink::clear()
{
    std::lock_guard lock(mutex_);
    results_.clear();
    perType_.clear();
}

void ResultSink::callback(AI_RESULT_BACK_INFO* info)
{
    if (info == nullptr)
        return;
    Result r{};
    r.type = info->aiVcaType;
    if (info->pUserData != nullptr && info->userDataLen >= sizeof r.type)
        std::memcpy(&r.type, info->pUserData, sizeof r.type);
    r.retValue = info->retValue;
    r.callBackType = info->callBackType;
    r.size = info->resultLen;
    if (!isDecodeType(r.type)) {
        r.kind = Result::Kind::Analysis;
        instance().push(std::move(r));
        return;
    }
    const auto* frame = static_cast<const DSP_VCA_PROC_BUF*>(info->pResult);
    if (frame == nullptr || info->retValue != 0) {
        r.kind = Result::Kind::Error;
    } else if (frame->bStreamEnd != 0) {
        r.kind = Result::Kind::End;
    } else if (frame->pDataVir[0] == nullptr) {
        r.kind = Result::Kind::Error;
    } else {
        r.kind = Result::Kind::Frame;
        r.frame = frame->frameNum;
        // A picture carries the number the host wrote into its parameter record.
        if (r.type == AI_VCA_DECODE_JPEG && info->pParamData != nullptr &&
            info->pParamData->privDataLen >= sizeof r.frame)
            std::memcpy(&r.frame, info->pParamData->privData, sizeof r.frame);
        r.timeStamp = frame->timeStamp;
        r.width = frame->width;
        r.height = frame->height;
        r.rectWidth = frame->videoRect.width;
        r.rectHeight = frame->videoRect.height;
        r.streamStart = frame->bStreamStart != 0;
        instance().keepPicture(r, *frame);
    }
    instance().push(std::move(r));
}

std::vector<Result> ResultSink::results() const
{
    std::lock_guard lock(mutex_);
    return results_;
}

bool ResultSink::waitUntil(const std::function<bool(const std::vector<Result>&)>& done, std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(results_); });
}

void ResultSink::setLineListener(std::function<void(uint32_t, const std::string&)> listener)
{
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void ResultSink::push(Result r)
{
    std::string line;
    uint32_t type = r.type;
    std::function<void(uint32_t, const std::string&)> listener;
    {
        std::lock_guard lock(mutex_);
        if (r.index == 0)
            r.index = ++perType_[r.type];
        line = toJson(r);
        if (out_ != nullptr) {
            std::fprintf(out_, "%s\n", line.c_str());
            std::fflush(out_);
        }
        listener = listener_;
        results_.push_back(std::move(r));
    }
    changed_.notify_all();
    if (listener)
        listener(type, line);
}

void ResultSink::keepPicture(Result& r, const DSP_VCA_PROC_BUF& frame)
{
    std::string dir;
    uint32_t every = 1;
    {
        std::lock_guard lock(mutex_);
        r.index = ++perType_[r.type];
        dir = keepDir_;
        every = keepEvery_;
    }
    if (dir.empty() || (r.index - 1) % every != 0)
        return;
    char name[48];
    std::snprintf(name, sizeof name, "type%u_%06u.jpg", r.type, r.index);
    const std::string path = dir + "/" + name;
    const PlanarPicture picture{static_cast<const uint8_t*>(frame.pDataVir[0]),
                                static_cast<const uint8_t*>(frame.pDataVir[1]),
                                static_cast<const uint8_t*>(frame.pDataVir[2]),
                                frame.width,
                                frame.height,
                                frame.stride};
    const std::string failure = writeJpeg(path, picture);
    if (failure.empty())
        r.file = path;
    else
        std::fprintf(stderr, "samplehost: %s\n", failure.c_str());
}

} // namespace samplehost
