/* Helpers of the demultiplexer tests: fixture files, a frame collector behind the frame
 * callback, a ring feeder that plays decode control, and a small program-stream writer for
 * hand-made streams. */
#ifndef DEMUX_TEST_SUPPORT_H
#define DEMUX_TEST_SUPPORT_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "libdemux.h"
#include "psdemux.h"

namespace demuxtest {

using ByteVec = std::vector<uint8_t>;

inline std::string fixturePath(const std::string& name)
{
    return std::string(VEZ_SOURCE_DIR) + "/framework/media/demux/testdata/" + name;
}

inline ByteVec readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return ByteVec(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* One line of a fixture's ffprobe packet list. */
struct ProbePacket {
    std::string type; // "video" or "audio"
    int64_t pts90k;
    uint32_t size;
    bool key;
};

inline std::vector<ProbePacket> readProbeList(const std::string& text)
{
    std::vector<ProbePacket> packets;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string type, pts, size, flags;
        std::getline(fields, type, ',');
        std::getline(fields, pts, ',');
        std::getline(fields, size, ',');
        std::getline(fields, flags, ',');
        if (type.empty()) {
            continue;
        }
        packets.push_back(
            {type, std::stoll(pts), static_cast<uint32_t>(std::stoul(size)), !flags.empty() && flags[0] == 'K'});
    }
    return packets;
}

inline std::vector<ProbePacket> readProbeFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return readProbeList(text.str());
}

/* What the frame callback saw of one delivery. */
struct Delivery {
    uint32_t frameType, newFrame, frameEnd, unitEnd, extFlag, scrambling;
    uint32_t pts, scr, privType, privLen, privValue, streamFlagsSeen, channel;
    ByteVec data;
};

/* A unit of one stream made of consecutive deliveries, the first with newFrame set. */
struct Frame {
    uint32_t frameType;
    uint32_t pts;
    ByteVec data;
    size_t packets;
};

/* Collects every delivery; the frame callback finds it through a global, since the
 * callback has no argument of its own (each test runs in its own process). */
class Collector {
public:
    Collector() { current() = this; }
    ~Collector() { current() = nullptr; }
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    static int32_t callback(PSDEMUX_FRAME_INFO* f)
    {
        Collector* self = current();
        if (self == nullptr) {
            return 0;
        }
        if (self->refuseNext > 0) {
            --self->refuseNext;
            f->dataLen = 0;
            return 0;
        }
        Delivery d{f->frameType, f->newFrame,
                   f->frameEnd,  f->unitEnd,
                   f->extFlag,   f->scrambling,
                   f->pts,       f->scr,
                   f->privType,  f->privLen,
                   f->privValue, f->streamFlagsSeen,
                   f->channel,   ByteVec(f->data, f->data + f->dataLen)};
        self->deliveries.push_back(std::move(d));
        return 0;
    }

    /* Video deliveries (types 0..3) grouped into frames, or the audio deliveries, each of
     * which is a frame of its own (the last PTS is shared with video, so newFrame says
     * nothing about audio). */
    std::vector<Frame> frames(bool audio) const
    {
        std::vector<Frame> out;
        for (const Delivery& d : deliveries) {
            const bool isAudio = d.frameType == PSDEMUX_FRAME_AUDIO;
            if (isAudio != audio || d.frameType == PSDEMUX_FRAME_PRIVATE) {
                continue;
            }
            if (d.newFrame != 0 || out.empty() || audio) {
                out.push_back({d.frameType, d.pts, d.data, 1});
            } else {
                out.back().data.insert(out.back().data.end(), d.data.begin(), d.data.end());
                out.back().packets += 1;
            }
        }
        return out;
    }

    std::vector<Delivery> deliveries;
    int refuseNext = 0;

private:
    static Collector*& current()
    {
        static Collector* instance = nullptr;
        return instance;
    }
};

/* Plays decode control: copies a stream into a ring in chunks and runs a process operation
 * whenever enough bytes wait. The ring is never filled completely (equal indexes mean a
 * full ring to the library). */
class RingFeeder {
public:
    explicit RingFeeder(uint32_t ringLen) : storage_(ringLen + LIBDEMUX_RING_SPARE)
    {
        ring_.ringLen = ringLen;
        ring_.buf = storage_.data();
    }

    LIBDEMUX_RING& ring() { return ring_; }
    uint32_t waiting() const { return waiting_; }

    size_t write(std::span<const uint8_t> src)
    {
        const size_t room = ring_.ringLen - 1 - waiting_;
        const size_t count = std::min(room, src.size());
        uint32_t w = ring_.writeIdx % ring_.ringLen;
        for (size_t i = 0; i < count; ++i) {
            storage_[w] = src[i];
            w = (w + 1) % ring_.ringLen;
        }
        // A writer may leave the write index at the ring's length instead of 0.
        ring_.writeIdx = (count != 0 && w == 0 && leaveWriteAtEnd_) ? ring_.ringLen : w;
        leaveWriteAtEnd_ = !leaveWriteAtEnd_;
        waiting_ += static_cast<uint32_t>(count);
        return count;
    }

    /* Runs op until it stops making progress; returns the results seen. */
    template <typename Op>
    std::vector<int32_t> drain(Op op, uint32_t minWaiting)
    {
        std::vector<int32_t> results;
        int idle = 0;
        while (waiting_ >= minWaiting && waiting_ != 0 && idle < 2) {
            const uint32_t before = ring_.readIdx;
            results.push_back(op(&ring_));
            const uint32_t consumed = (ring_.readIdx + ring_.ringLen - before) % ring_.ringLen;
            waiting_ -= std::min(consumed, waiting_);
            idle = consumed == 0 ? idle + 1 : 0;
        }
        return results;
    }

private:
    ByteVec storage_;
    LIBDEMUX_RING ring_{};
    uint32_t waiting_ = 0;
    bool leaveWriteAtEnd_ = false;
};

/* Feeds a whole stream through a process operation in random chunks of 1 byte to 64 KiB. */
template <typename Op>
std::vector<int32_t> feedInChunks(std::span<const uint8_t> stream, uint32_t seed, uint32_t ringLen, Op op,
                                  uint32_t maxChunk = 65536)
{
    RingFeeder feeder(ringLen);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint32_t> chunkSize(1, maxChunk);
    std::vector<int32_t> results;
    size_t pos = 0;
    while (pos < stream.size()) {
        const size_t want = std::min<size_t>(chunkSize(rng), stream.size() - pos);
        const size_t written = feeder.write(stream.subspan(pos, want));
        pos += written;
        const uint32_t readBefore = feeder.ring().readIdx;
        const auto r = feeder.drain(op, LIBDEMUX_MIN_WAITING);
        results.insert(results.end(), r.begin(), r.end());
        if (written == 0 && feeder.ring().readIdx == readBefore) {
            break; // a full ring that the operation does not take from: give up
        }
    }
    const auto r = feeder.drain(op, 1);
    results.insert(results.end(), r.begin(), r.end());
    return results;
}

/* ---- A small program-stream writer for hand-made streams ---- */

inline void putBe16(ByteVec& v, uint32_t x)
{
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
}

/* A pack header; scr45k is the SCR base divided by two. */
inline ByteVec packHeader(uint32_t scr45k, ByteVec stuffing = {}, uint32_t scrLowBit = 0)
{
    const uint64_t b = uint64_t{scr45k} * 2 + scrLowBit;
    ByteVec v{0x00, 0x00, 0x01, 0xBA};
    v.push_back(static_cast<uint8_t>(0x44 | ((b >> 27) & 0x38) | ((b >> 28) & 0x03)));
    v.push_back(static_cast<uint8_t>(b >> 20));
    v.push_back(static_cast<uint8_t>(((b >> 12) & 0xF8) | 0x04 | ((b >> 13) & 0x03)));
    v.push_back(static_cast<uint8_t>(b >> 5));
    v.push_back(static_cast<uint8_t>(((b << 3) & 0xF8) | 0x04));
    v.push_back(0x01);
    v.push_back(0x01);
    v.push_back(0x89);
    v.push_back(0xC3);
    v.push_back(static_cast<uint8_t>(0xF8 | stuffing.size()));
    v.insert(v.end(), stuffing.begin(), stuffing.end());
    return v;
}

struct MapEntry {
    uint8_t streamType;
    uint8_t streamId;
    ByteVec descriptors;
};

/* A program stream map with a (dummy) CRC. */
inline ByteVec programStreamMap(const std::vector<MapEntry>& entries, const ByteVec& infoDescriptors = {})
{
    ByteVec body{0xE0, 0xFF};
    putBe16(body, static_cast<uint32_t>(infoDescriptors.size()));
    body.insert(body.end(), infoDescriptors.begin(), infoDescriptors.end());
    ByteVec es;
    for (const MapEntry& e : entries) {
        es.push_back(e.streamType);
        es.push_back(e.streamId);
        putBe16(es, static_cast<uint32_t>(e.descriptors.size()));
        es.insert(es.end(), e.descriptors.begin(), e.descriptors.end());
    }
    putBe16(body, static_cast<uint32_t>(es.size()));
    body.insert(body.end(), es.begin(), es.end());
    body.insert(body.end(), {0x12, 0x34, 0x56, 0x78});
    ByteVec v{0x00, 0x00, 0x01, 0xBC};
    putBe16(v, static_cast<uint32_t>(body.size()));
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

struct PesOptions {
    bool withPts = true;
    uint32_t pts45k = 0;
    uint8_t flags6 = 0x80;    // '10', scrambling, priority, alignment, copyright, original
    ByteVec extraHeader = {}; // bytes after the PTS (stuffing, marks)
};

inline ByteVec pesPacket(uint8_t id, const ByteVec& payload, const PesOptions& o = {})
{
    ByteVec header;
    if (o.withPts) {
        const uint64_t v = uint64_t{o.pts45k} * 2;
        header.push_back(static_cast<uint8_t>(0x21 | ((v >> 29) & 0x0E)));
        header.push_back(static_cast<uint8_t>(v >> 22));
        header.push_back(static_cast<uint8_t>(((v >> 14) & 0xFE) | 1));
        header.push_back(static_cast<uint8_t>(v >> 7));
        header.push_back(static_cast<uint8_t>(((v << 1) & 0xFE) | 1));
    }
    header.insert(header.end(), o.extraHeader.begin(), o.extraHeader.end());
    ByteVec v{0x00, 0x00, 0x01, id};
    putBe16(v, static_cast<uint32_t>(3 + header.size() + payload.size()));
    v.push_back(o.flags6);
    v.push_back(o.withPts ? 0x80 : 0x00);
    v.push_back(static_cast<uint8_t>(header.size()));
    v.insert(v.end(), header.begin(), header.end());
    v.insert(v.end(), payload.begin(), payload.end());
    return v;
}

inline ByteVec concat(std::initializer_list<ByteVec> parts)
{
    ByteVec v;
    for (const ByteVec& p : parts) {
        v.insert(v.end(), p.begin(), p.end());
    }
    return v;
}

/* A demultiplexer over a caller buffer, fed whole inputs directly. */
class DirectDemux {
public:
    explicit DirectDemux(uint32_t maxFrame = LIBDEMUX_MAX_FRAME, uint32_t mode = PSDEMUX_MODE_PS)
    {
        PSDEMUX_CREATE_PARAM param{};
        PSDEMUX_GetMemSize_dsp(&param);
        memory_.resize(param.memSize);
        param.mode = mode;
        param.channel = 5;
        param.maxFrame = maxFrame;
        param.callback = &Collector::callback;
        param.buffer = memory_.data();
        void* h = nullptr;
        created = PSDEMUX_Create_dsp(&param, &h);
        ctx = static_cast<PSDEMUX_CONTEXT*>(h);
    }
    uint32_t process(ByteVec& bytes)
    {
        input.data = bytes.data();
        input.length = static_cast<uint32_t>(bytes.size());
        input.unconsumed = 0xDEADBEEF;
        return PSDEMUX_Process_dsp(&input, ctx);
    }
    uint32_t created = 0;
    PSDEMUX_CONTEXT* ctx = nullptr;
    PSDEMUX_INPUT input{};

private:
    ByteVec memory_;
};

} // namespace demuxtest

#endif /* DEMUX_TEST_SUPPORT_H */
