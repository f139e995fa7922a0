/*
 * Turns the records the service hands to its callback into Result values, prints each as one JSON
 * line and keeps counts of them. ResultSink::callback sorts a record into frame, end, error or
 * analysis, lets the matching reader parse it and writes any JPEG to the keep directory; push then
 * numbers, counts, prints and stores it. Pictures are numbered and written before push, because
 * the line names the file. One mutex guards the sink's state, and threads waiting in take or
 * waitUntil are woken after each push. Call configure, keep and countOnly before the results they
 * should affect arrive.
 */
#include "host_results.h"

#include <algorithm>
#include <iterator>

#include <cstring>

#include "dsp_vca_frame_layout.h"
#include "host_jpeg.h"

namespace samplehost {
namespace {

bool isDecodeType(uint32_t type)
{
    return type == AI_VCA_DECODE_JPEG || type == AI_VCA_DECODE_VIDEO;
}

// A notice of decode control (a picture or a part of a stream the decoder refused): the service
// hands it to the user of every type of the input with the decoder's frame record, which holds
// no picture, and the code of the decoder's module.
bool isDecodeNotice(const AI_RESULT_BACK_INFO& info)
{
    // The top byte of a code names the module: 0xAB001234 masked gives 0xAB000000, which is what
    // gets compared. The length check is needed as well, because only a record of exactly the
    // frame record's size counts as a notice.
    constexpr uint32_t kModuleMask = 0xFF000000u;
    return info.retValue != 0 && (info.retValue & kModuleMask) == AI_ERR_MODULE_DECODE &&
           info.resultLen == sizeof(DSP_VCA_PROC_BUF);
}

// The number the host gave a picture, from the parameter record that comes back with it.
std::optional<uint32_t> pictureNumber(const AI_INPUT_DATA_PARAM* param)
{
    uint32_t number = 0;
    // The length must cover the four bytes of the number and may not exceed the array, so the copy
    // below stays inside privData. A missing number gives nullopt, which callers can tell apart
    // from a picture numbered 0.
    if (param == nullptr || param->privDataLen < sizeof number || param->privDataLen > sizeof param->privData)
        return std::nullopt;
    std::memcpy(&number, param->privData, sizeof number);
    return number;
}

// A code as every line gives it: in hexadecimal, with the framework's name when it has one.
std::string codeJson(uint32_t code)
{
    // No leading comma here, unlike the other fragments: the caller adds it.
    std::string j = "\"code\":" + quoted(hexCode(code));
    if (const std::string name = codeName(code); !name.empty())
        j += ",\"name\":" + quoted(name);
    return j;
}

// A number of the result line: fractions with four places, as short as they can be.
std::string decimal(float v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(v));
    std::string s = text;
    // Trailing zeros go first, then a bare point: 0.5000 becomes 0.5, and 1.0000 becomes "1." and
    // then 1. The point stops the loop, so zeros of the whole part stay. A tiny negative value
    // prints as -0.0000 and ends up as 0.
    while (s.size() > 1 && s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    return s == "-0" ? "0" : s;
}

std::string objectList(const std::vector<FoundObject>& objects)
{
    std::string j = "[";
    for (const FoundObject& o : objects) {
        // Anything beyond the opening bracket means an object is already there, so a comma is due.
        // An empty list gives [].
        if (j.size() > 1)
            j += ",";
        j += "{\"x\":" + decimal(o.x) + ",\"y\":" + decimal(o.y) + ",\"w\":" + decimal(o.w) + ",\"h\":" + decimal(o.h) +
             ",\"confidence\":" + std::to_string(o.confidence) + "}";
    }
    return j + "]";
}

// The detection plugin's part of a result line: the kind, then the frame size with humans and
// vehicles, or the class and score of a classification.
std::string objectsJson(const ObjectfindResult& o)
{
    if (o.classification)
        return ",\"kind\":\"classification\",\"class\":" + std::to_string(o.classId) +
               ",\"score\":" + std::to_string(o.score);
    return ",\"kind\":\"detection\",\"width\":" + std::to_string(o.width) + ",\"height\":" + std::to_string(o.height) +
           ",\"humans\":" + objectList(o.humans) + ",\"vehicles\":" + objectList(o.vehicles);
}

// Writes a kept picture; false (told on standard error) when it could not be written, or
// when there is nothing to write.
bool writeBytes(const std::string& path, std::span<const uint8_t> bytes)
{
    if (bytes.empty())
        return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    const bool written = file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The close comes first in the condition so that the file is closed even after a short write.
    // Its result counts too, since buffered bytes may reach the disk only then.
    if ((file != nullptr && std::fclose(file) != 0) || !written) {
        std::fprintf(stderr, "samplehost: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// A classified target: its class and score.
std::string pictureClassJson(const PictureClass& c)
{
    return ",\"class\":" + std::to_string(c.cls) + ",\"score\":" + decimal(c.score);
}

} // namespace

std::string quoted(const std::string& s)
{
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string toJson(const Result& r)
{
    std::string j = "{\"type\":" + std::to_string(r.type) + ",\"index\":" + std::to_string(r.index);
    switch (r.kind) {
    case Result::Kind::Frame:
        j += ",\"frame\":" + std::to_string(r.frame) + ",\"timestamp\":" + std::to_string(r.timeStamp) +
             ",\"width\":" + std::to_string(r.width) + ",\"height\":" + std::to_string(r.height);
        // The picture's own size is given only when it differs from the frame's, as with a coded
        // frame padded to a block size.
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
        j += ",\"event\":\"error\"";
        // An error without a known picture number leaves the field out, so that it is not read as
        // picture 0.
        if (r.pictureNumbered)
            j += ",\"frame\":" + std::to_string(r.frame);
        j += "," + codeJson(r.retValue);
        break;
    case Result::Kind::Analysis:
        j += ",\"callback\":" + std::to_string(r.callBackType) + ",\"frame\":" + std::to_string(r.frame) + "," +
             codeJson(r.retValue) + ",\"size\":" + std::to_string(r.size);
        if (r.objects)
            j += objectsJson(*r.objects);
        if (r.scene)
            j += sceneJson(*r.scene);
        if (r.feature)
            j += featureJson(*r.feature);
        if (r.faces)
            j += faceJson(*r.faces);
        if (r.capture)
            j += captureJson(*r.capture);
        if (r.pictureClass)
            j += pictureClassJson(*r.pictureClass);
        if (!r.file.empty())
            j += ",\"file\":" + quoted(r.file);
        if (!r.cropFile.empty())
            j += ",\"cropFile\":" + quoted(r.cropFile);
        break;
    }
    return j + "}";
}

// Push calls this for quiet results too, so the totals can exceed the number of lines printed.
// Succeeded counts analysis results with code 0; analysed counts frames, whatever their code,
// which is why a capture frame's two reports must be merged.
void ResultCounts::add(const Result& r)
{
    ++total_;
    OfType& t = types_[r.type];
    ++t.kinds.at(static_cast<size_t>(r.kind));
    if (r.kind == Result::Kind::Error)
        ++errors_;
    if (r.kind != Result::Kind::Analysis)
        return;
    if (r.retValue == 0)
        ++t.succeeded;
    // A last-frame result that carries an alarm is still of kind Analysis, but it stands for the
    // stream's end and not for another frame.
    if (r.scene && r.scene->frameState == kSceneLastFrame)
        return;
    if (!r.capture) {
        ++t.analysed;
        return;
    }
    // Snapshots and end reports come in addition to the frame reports and would inflate the number
    // of frames.
    if (r.capture->snapshot || r.capture->end)
        return;
    // A frame's second report follows its first.
    const std::pair frame{r.capture->frameNum, r.capture->timeStamp};
    // Frame 7 reported twice with one time stamp counts once: the first report differs from the
    // remembered frame 6, the second equals frame 7. With the time stamp in the pair, a frame 7 of
    // another stream still counts when its time differs.
    if (t.captureFrame != frame)
        ++t.analysed;
    t.captureFrame = frame;
}

size_t ResultCounts::count(uint32_t type, Result::Kind kind) const
{
    // A lookup with find leaves the map unchanged; a type without results gives 0.
    const auto t = types_.find(type);
    return t == types_.end() ? 0 : t->second.kinds.at(static_cast<size_t>(kind));
}

size_t ResultCounts::succeeded(uint32_t type) const
{
    const auto t = types_.find(type);
    return t == types_.end() ? 0 : t->second.succeeded;
}

size_t ResultCounts::analysed(uint32_t type) const
{
    const auto t = types_.find(type);
    return t == types_.end() ? 0 : t->second.analysed;
}

size_t ResultCounts::frames() const
{
    return count(AI_VCA_DECODE_VIDEO, Result::Kind::Frame);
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
    // The value is a divisor in numberPicture, so 0 is turned into 1, which keeps every picture.
    keepEvery_ = keepEvery != 0 ? keepEvery : 1;
}

// Forgets results, counts and per-type choices. The output, the keep directory, the interval and
// the line listener stay as they were set.
void ResultSink::clear()
{
    std::lock_guard lock(mutex_);
    counts_ = ResultCounts();
    kept_.clear();
    keptTypes_.clear();
    countedOnly_.clear();
    showCaptureTargets_ = false;
    streams_.clear();
    captureTracks_ = CaptureTracks();
    captureEnded_ = false;
}

void ResultSink::beginStream()
{
    std::lock_guard lock(mutex_);
    for (auto& [type, stream] : streams_) {
        // The running number goes on while the index restarts. After 40 results start becomes 40,
        // so the next one has number 41 and index 41 - 40 = 1; file names built from the number do
        // not repeat across streams.
        stream.start = stream.numbered;
        stream.ended = false;
    }
    captureTracks_ = CaptureTracks();
    captureEnded_ = false;
}

void ResultSink::callback(AI_RESULT_BACK_INFO* info)
{
    if (info == nullptr)
        return;
    Result r{};
    r.type = info->aiVcaType;
    // A type stored in the user data takes precedence over the record's own type. It is copied
    // bytewise, so the pointer needs no particular alignment.
    if (info->pUserData != nullptr && info->userDataLen >= sizeof r.type)
        std::memcpy(&r.type, info->pUserData, sizeof r.type);
    r.retValue = info->retValue;
    r.callBackType = info->callBackType;
    r.size = info->resultLen;
    // This test comes before the plugin readers because a notice can arrive under an analysis type
    // while its data is a frame record, which those readers would misread.
    if (isDecodeNotice(*info) || (isDecodeType(r.type) && info->retValue != 0)) {
        r.kind = Result::Kind::Error;
        const std::optional<uint32_t> number = pictureNumber(info->pParamData);
        r.pictureNumbered = number.has_value();
        r.frame = number.value_or(0);
        instance().push(std::move(r));
        return;
    }
    if (!isDecodeType(r.type)) {
        r.kind = Result::Kind::Analysis;
        std::span<const uint8_t> jpeg;
        if (r.type == kObjectfindType && r.callBackType == 1)
            r.objects = readObjectfindResult(info->pResult, info->resultLen);
        if (r.type == kSceneType && r.callBackType == 1)
            r.scene = readSceneResult(info->pResult, info->resultLen);
        // Feature results are read for every callback type; the other readers run only for
        // callback type 1.
        if (r.type == kFeatureType)
            r.feature = readFeatureResult(info->pResult, info->resultLen);
        if (isFaceType(r.type) && r.callBackType == 1)
            r.faces = readFaceResult(r.type, info->pResult, info->resultLen);
        if (r.type == kCaptureType && r.callBackType == 1)
            r.capture = readCaptureResult(info->pResult, info->resultLen);
        if (r.type == kPictureClassType && r.callBackType == 1)
            r.pictureClass = readPictureClass(info->pResult, info->resultLen);
        // The stream's end comes back through the chain: the scene plugin's last-frame result and
        // the capture plugin's targets of the end notice end the type's lines. The scene plugin's
        // results of the end that carry an alarm (alarms still waiting for a class when the
        // stream ended) come first and get lines of their own.
        if (r.scene && r.scene->frameState == kSceneLastFrame && !r.scene->alarm)
            r.kind = Result::Kind::End;
        if (r.scene) {
            r.frame = r.scene->frameNum;
            // The picture bytes are passed on through jpeg and the result's own reference is
            // cleared, so a result stored by push does not refer to them after this callback.
            jpeg = r.scene->sceneJpeg;
            r.scene->sceneJpeg = {};
        }
        if (r.feature)
            r.frame = r.feature->number;
        if (r.faces)
            r.frame = r.faces->number;
        if (r.capture) {
            r.frame = r.capture->frameNum;
            instance().noteCapture(r);
        }
        if (r.pictureClass)
            r.frame = r.pictureClass->number;
        if (r.objects) {
            r.frame = r.objects->hostWord;
            jpeg = r.objects->jpeg;
            r.objects->jpeg = {};
        }
        // Must precede push, which prints the file name set here. Without a picture it does
        // nothing, and push assigns the index.
        instance().keepResultJpeg(r, jpeg);
        // Remembered now because r is moved from on the next line. The end check comes after push
        // so that the end line follows the line of the result that completed the stream.
        const bool capture = r.capture.has_value();
        instance().push(std::move(r));
        if (capture)
            instance().endCaptureWhenDone();
        return;
    }
    const auto* frame = static_cast<const DSP_VCA_PROC_BUF*>(info->pResult);
    // The order decides the kind: a record flagged as stream end is an end even if it has no
    // picture data, whereas a missing picture without that flag is an error.
    if (frame == nullptr) {
        r.kind = Result::Kind::Error;
    } else if (frame->bStreamEnd != 0) {
        r.kind = Result::Kind::End;
    } else if (frame->pDataVir[0] == nullptr) {
        r.kind = Result::Kind::Error;
    } else {
        r.kind = Result::Kind::Frame;
        r.frame = frame->frameNum;
        // A picture carries the number the host wrote into its parameter record.
        if (r.type == AI_VCA_DECODE_JPEG)
            r.frame = pictureNumber(info->pParamData).value_or(r.frame);
        r.timeStamp = frame->timeStamp;
        r.width = frame->width;
        r.height = frame->height;
        r.rectWidth = frame->videoRect.width;
        r.rectHeight = frame->videoRect.height;
        r.streamStart = frame->bStreamStart != 0;
        // The pixels are read here, during the callback, and before push so that the line can name
        // the file.
        instance().keepPicture(r, *frame);
    }
    instance().push(std::move(r));
}

// Gives a refused picture the same error line and count as a failure reported by the decoder. Push
// takes the lock itself, so none is held here.
void ResultSink::refusedPicture(uint32_t type, uint32_t number, uint32_t code)
{
    Result r{};
    r.kind = Result::Kind::Error;
    r.type = type;
    r.frame = number;
    r.pictureNumbered = true;
    r.retValue = code;
    push(std::move(r));
}

ResultCounts ResultSink::counts() const
{
    std::lock_guard lock(mutex_);
    return counts_;
}

ResultCounts ResultSink::endLines()
{
    std::lock_guard lock(mutex_);
    // Lines are written under the same lock, so on return none is half written and no more will
    // follow; the counts match that moment. Later results are still counted, stored and passed to
    // the listener.
    out_ = nullptr;
    return counts_;
}

std::vector<Result> ResultSink::kept() const
{
    std::lock_guard lock(mutex_);
    return {kept_.begin(), kept_.end()};
}

// Removes and returns the oldest stored result of the type, or nullopt when the limit passes. Only
// types registered with keep, or all through kEveryType, are stored; for others the wait runs out.
std::optional<Result> ResultSink::take(uint32_t type, std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    const auto ofType = [&] {
        return std::find_if(kept_.begin(), kept_.end(), [type](const Result& r) { return r.type == type; });
    };
    // The condition is checked before waiting, so a limit of 0 simply polls what is stored.
    if (!changed_.wait_for(lock, limit, [&] { return ofType() != kept_.end(); }))
        return std::nullopt;
    const auto at = ofType();
    Result r = std::move(*at);
    kept_.erase(at);
    return r;
}

std::optional<Result> ResultSink::takeResult(uint32_t type, std::chrono::milliseconds limit)
{
    // One deadline covers all rounds: with a limit of 500 ms, an unsuitable result after 200 ms
    // leaves 300 ms for the next. Unsuitable results of the type are taken out and dropped.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // Clamped to 0, so that results already stored are still looked at after the deadline.
        std::optional<Result> r = take(type, std::max(left, std::chrono::milliseconds(0)));
        if (!r || (r->kind == Result::Kind::Analysis && r->callBackType == AI_CALLBACK_RESULT))
            return r;
    }
}

bool ResultSink::waitUntil(const std::function<bool(const ResultCounts&)>& done, std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    // The predicate runs with the lock held; it must decide from the counts it is given and not
    // call the sink's locking methods.
    return changed_.wait_for(lock, limit, [&] { return done(counts_); });
}

void ResultSink::keep(uint32_t type)
{
    std::lock_guard lock(mutex_);
    keptTypes_.insert(type);
}

void ResultSink::setLineListener(std::function<void(uint32_t, Result::Kind, const std::string&)> listener)
{
    std::lock_guard lock(mutex_);
    // Push calls a copy of the listener outside the lock, so the previous one may still be running
    // just after it is replaced.
    listener_ = std::move(listener);
}

void ResultSink::countOnly(uint32_t type)
{
    std::lock_guard lock(mutex_);
    // Such results get no line, index or picture file, but are still counted, and stored if the
    // type is kept.
    countedOnly_.insert(type);
}

void ResultSink::showCaptureTargets(bool show)
{
    std::lock_guard lock(mutex_);
    showCaptureTargets_ = show;
}

void ResultSink::noteCapture(Result& r)
{
    {
        std::lock_guard lock(mutex_);
        // A result after the end line belongs to the next stream, but for the end's own targets
        // result again: the plugin reports a frame without live faces twice, the end too.
        const bool endAgain = captureEnded_ && !r.capture->snapshot && r.capture->end;
        // The first result that is not a repeat of the end opens the next stream, so the tracks
        // start afresh before they see it.
        if (captureEnded_ && !endAgain) {
            captureTracks_ = CaptureTracks();
            captureEnded_ = false;
        }
        if (!endAgain)
            captureTracks_.see(*r.capture);
        // The end's own targets results get no line: its end line follows the end's snapshots.
        // A frame's second report gets none either: one line per frame the plugin analysed.
        r.quiet = !r.capture->snapshot && (r.capture->end || r.capture->repeat || !showCaptureTargets_);
    }
    CaptureResult& c = *r.capture;
    // Only snapshots with at least one picture take a number here; the rest get their index in
    // push if they are printed.
    if (!c.snapshot || (c.full.jpeg.empty() && c.crop.jpeg.empty()))
        return;
    // Called after the block above has released the mutex, since numberPicture locks it again.
    const std::string path = numberPicture(r);
    if (!path.empty()) {
        if (writeBytes(path, c.full.jpeg))
            r.file = path;
        // Cuts the four characters of .jpg: type7_000012.jpg gives type7_000012_crop.jpg, so both
        // pictures share one number.
        const std::string cropPath = path.substr(0, path.size() - 4) + "_crop.jpg";
        if (writeBytes(cropPath, c.crop.jpeg))
            r.cropFile = cropPath;
    }
    c.full.jpeg = {};
    c.crop.jpeg = {};
}

void ResultSink::endCaptureWhenDone()
{
    {
        std::lock_guard lock(mutex_);
        // Test and set happen under one lock, so a stream gets a single end line even if two
        // callbacks arrive here together.
        if (captureEnded_ || !captureTracks_.ended())
            return;
        captureEnded_ = true;
    }
    Result end{};
    end.kind = Result::Kind::End;
    end.type = kCaptureType;
    push(std::move(end));
}

// The caller must hold the mutex. Both numberPicture and push come through here for the same
// result; the first call clears ended, so the second does not move start again.
ResultSink::Stream& ResultSink::streamOf(const Result& r)
{
    Stream& s = streams_[r.type];
    // The first result of a type after its end starts the type's next stream (a remote host
    // sends one after another).
    if (s.ended && r.kind != Result::Kind::End) {
        s.ended = false;
        s.start = s.numbered;
    }
    return s;
}

void ResultSink::push(Result r)
{
    std::string line;
    // Type and kind are copied because r may be moved into the store before the listener needs
    // them.
    const uint32_t type = r.type;
    const Result::Kind kind = r.kind;
    std::function<void(uint32_t, Result::Kind, const std::string&)> listener;
    {
        std::lock_guard lock(mutex_);
        Stream& stream = streamOf(r);
        // Types counted only (their results are not asked for), and a second report of the end
        // of a stream, get no line.
        if (r.kind == Result::Kind::End) {
            // The first end of a stream prints and marks the type as ended; another end before any
            // new result is silenced.
            r.quiet = r.quiet || stream.ended;
            stream.ended = true;
        }
        if (countedOnly_.contains(r.type))
            r.quiet = true;
        // Index 0 means not numbered yet; numberPicture may already have set it. Quiet results use
        // up no number, so printed indexes have no gaps from them.
        if (!r.quiet && r.index == 0)
            r.index = ++stream.numbered - stream.start;
        counts_.add(r);
        if (!r.quiet) {
            // Built and written under the lock, so lines stay whole and in index order. The flush
            // lets a reader on a pipe see each line at once.
            line = toJson(r);
            if (out_ != nullptr) {
                std::fprintf(out_, "%s\n", line.c_str());
                std::fflush(out_);
            }
            listener = listener_;
        }
        if (keptTypes_.contains(r.type) || keptTypes_.contains(kEveryType))
            kept_.push_back(std::move(r));
    }
    changed_.notify_all();
    // Called without the lock, so the listener may itself use the sink.
    if (listener)
        listener(type, kind, line);
}

std::string ResultSink::numberPicture(Result& r)
{
    std::string dir;
    uint32_t every = 1;
    uint32_t number = 0;
    {
        std::lock_guard lock(mutex_);
        if (countedOnly_.contains(r.type))
            return {};
        Stream& stream = streamOf(r);
        number = ++stream.numbered;
        r.index = number - stream.start;
        dir = keepDir_;
        every = keepEvery_;
    }
    // The first picture of a stream is kept and then one per interval: with every = 10, indexes 1,
    // 11 and 21. The index is at least 1 here, so the subtraction cannot wrap.
    if (dir.empty() || (r.index - 1) % every != 0)
        return {};
    char name[48];
    std::snprintf(name, sizeof name, "type%u_%06u.jpg", r.type, number);
    return dir + "/" + name;
}

void ResultSink::keepResultJpeg(Result& r, std::span<const uint8_t> jpeg)
{
    if (jpeg.empty())
        return;
    const std::string path = numberPicture(r);
    if (!path.empty() && writeBytes(path, jpeg))
        r.file = path;
}

void ResultSink::keepPicture(Result& r, const DSP_VCA_PROC_BUF& frame)
{
    // Numbers the picture even when it is not to be kept, so an empty path still leaves the index
    // set.
    const std::string path = numberPicture(r);
    if (path.empty())
        return;
    DSP_VCA_FRAME_VIEW view{};
    // A layout that cannot be viewed as planes costs only the file: the message goes to standard
    // error and the result is still counted and printed.
    if (dsp_vca_frameView(&frame, 0, &view) != 0) {
        std::fprintf(stderr, "samplehost: picture %s: layout %u not readable\n", path.c_str(),
                     static_cast<unsigned>(dsp_vca_frameLayout(&frame)));
        return;
    }
    // Holds pointers into the frame, not a copy, so the JPEG must be written before the frame is
    // given back.
    const PlanarPicture picture{reinterpret_cast<const uint8_t*>(view.y),
                                reinterpret_cast<const uint8_t*>(view.u),
                                reinterpret_cast<const uint8_t*>(view.v),
                                frame.width,
                                frame.height,
                                view.lumaStride,
                                view.chromaStride,
                                view.chromaStep,
                                view.chromaShiftY,
                                frame.bVideoRange != 0};
    const std::string failure = writeJpeg(path, picture);
    if (failure.empty())
        r.file = path;
    else
        std::fprintf(stderr, "samplehost: %s\n", failure.c_str());
}

size_t closeRun(const std::function<void()>& close)
{
    // Closing comes first because results delivered meanwhile, such as the end of a stream, should
    // still get their lines. Only then is the output detached and the total taken.
    close();
    return ResultSink::instance().endLines().total();
}

} // namespace samplehost
