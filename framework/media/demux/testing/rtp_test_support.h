/* Helpers of the RTP tests: rtpstreampay files, conversion to the ring framing of the
 * demultiplexer library, a hand-made RTP packet builder, a collector behind the RTP frame
 * callback and access-unit grouping. */
#ifndef RTP_TEST_SUPPORT_H
#define RTP_TEST_SUPPORT_H

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demux_test_support.h"
#include "libdemux.h"
#include "rtp_header_edit.h"
#include "rtp_unpack.h"

namespace rtptest {

using demuxtest::ByteVec;

/* RTP packets of an rtpstreampay file: each behind its 2-byte big-endian length. */
inline std::vector<ByteVec> readRtpStream(const std::string& name)
{
    const ByteVec file = demuxtest::readFile(demuxtest::fixturePath(name));
    std::vector<ByteVec> packets;
    size_t pos = 0;
    while (pos + 2 <= file.size()) {
        const size_t len = (size_t{file[pos]} << 8) | file[pos + 1];
        if (pos + 2 + len > file.size()) {
            break;
        }
        packets.emplace_back(file.begin() + pos + 2, file.begin() + pos + 2 + len);
        pos += 2 + len;
    }
    return packets;
}

enum class Framing { Short, Long, PaddedShort };

/* The packets behind the ring framing, then a filler packet of an unused payload type long
 * enough for the sync search to reach the last real packet. Padded framing puts zero bytes
 * after each packet up to the next multiple of 4 (the ring length must be one too). */
inline ByteVec frameForRing(const std::vector<ByteVec>& packets, Framing framing, bool withFiller = true)
{
    ByteVec out;
    auto put = [&](const ByteVec& p) {
        if (framing == Framing::Long) {
            out.insert(out.end(), {0x88, 0x77, 0x66, 0x55});
        }
        out.insert(out.end(), {0x03, 0x00, static_cast<uint8_t>(p.size() >> 8), static_cast<uint8_t>(p.size())});
        out.insert(out.end(), p.begin(), p.end());
        while (framing == Framing::PaddedShort && out.size() % 4 != 0) {
            out.push_back(0);
        }
    };
    for (const ByteVec& p : packets) {
        put(p);
    }
    if (!withFiller) {
        return out;
    }
    ByteVec filler(300, 0x5A);
    filler[0] = 0x80;
    filler[1] = 127;
    put(filler);
    return out;
}

/* A hand-made RTP packet. */
struct Rtp {
    uint32_t pt = 96;
    uint32_t seq = 1000;
    uint32_t ts = 90000;
    bool marker = false;
    ByteVec payload = {};
    ByteVec extension = {};          // header extension words behind 4 bytes of profile and length
    uint8_t padding = 0;             // pad bytes, the last holding the count
    std::vector<uint32_t> csrc = {}; // contributing sources, between the fixed header and the extension
    uint32_t ssrc = 0x12345678;

    ByteVec bytes() const
    {
        ByteVec p{static_cast<uint8_t>(0x80 | (padding != 0 ? 0x20 : 0) | (!extension.empty() ? 0x10 : 0) |
                                       (csrc.size() & 0x0F)),
                  static_cast<uint8_t>((marker ? 0x80 : 0) | pt),
                  static_cast<uint8_t>(seq >> 8),
                  static_cast<uint8_t>(seq),
                  static_cast<uint8_t>(ts >> 24),
                  static_cast<uint8_t>(ts >> 16),
                  static_cast<uint8_t>(ts >> 8),
                  static_cast<uint8_t>(ts),
                  static_cast<uint8_t>(ssrc >> 24),
                  static_cast<uint8_t>(ssrc >> 16),
                  static_cast<uint8_t>(ssrc >> 8),
                  static_cast<uint8_t>(ssrc)};
        for (const uint32_t source : csrc)
            p.insert(p.end(), {static_cast<uint8_t>(source >> 24), static_cast<uint8_t>(source >> 16),
                               static_cast<uint8_t>(source >> 8), static_cast<uint8_t>(source)});
        if (!extension.empty()) {
            const size_t words = extension.size() / 4;
            p.insert(p.end(), {0xBE, 0xDE, static_cast<uint8_t>(words >> 8), static_cast<uint8_t>(words)});
            p.insert(p.end(), extension.begin(), extension.end());
        }
        p.insert(p.end(), payload.begin(), payload.end());
        for (int i = 1; i < padding; ++i) {
            p.push_back(0);
        }
        if (padding != 0) {
            p.push_back(padding);
        }
        return p;
    }
};

/* What the frame callback saw of one packet. */
struct Delivery {
    uint32_t payloadType, marker, streamType, errCode, nalEnd, timeStamp, privtFlag, privtType, jpegQ, payloadState;
    ByteVec data;
};

/* An access unit: the video output up to a packet with the marker. */
struct AccessUnit {
    ByteVec data;
    bool lossReported = false;
};

/* Collects every callback; reached through the callback's user argument. */
class RtpCollector {
public:
    static int32_t callback(void* frameInfo, void* userArg)
    {
        auto* self = static_cast<RtpCollector*>(userArg);
        const auto* f = static_cast<const RTP_UNPACK_FRAME_INFO*>(frameInfo);
        self->deliveries.push_back({f->payloadType, f->marker, f->streamType, f->errCode, f->nalEnd, f->timeStamp,
                                    f->privtFlag, f->privtType, f->jpegQ, f->payloadState,
                                    f->dataLen != 0 ? ByteVec(f->data, f->data + f->dataLen) : ByteVec{}});
        return 0;
    }

    std::vector<AccessUnit> accessUnits(uint32_t videoPt) const
    {
        std::vector<AccessUnit> units;
        AccessUnit current;
        bool open = false;
        for (const Delivery& d : deliveries) {
            if (d.payloadType != videoPt) {
                continue;
            }
            current.data.insert(current.data.end(), d.data.begin(), d.data.end());
            current.lossReported |= d.errCode != 0;
            open = true;
            if (d.marker != 0) {
                units.push_back(std::move(current));
                current = {};
                open = false;
            }
        }
        if (open) {
            units.push_back(std::move(current));
        }
        return units;
    }

    std::vector<Delivery> deliveries;
};

/* An RTP handle of the library, reset for one stream. */
class RtpHandle {
public:
    RtpHandle(uint32_t videoCode, uint32_t videoPt, uint32_t audioPt = 8)
    {
        EXPECT_EQ(LibDemux_InitRtpDemux(&handle, 2, &RtpCollector::callback), 1u);
        EXPECT_EQ(LibDemux_ResetRtpUnpack(handle, nullptr, videoCode, videoPt, audioPt, 0), 1u);
    }
    ~RtpHandle() { LibDemux_DestroyRtpDemuxLib(handle); }
    RtpHandle(const RtpHandle&) = delete;
    RtpHandle& operator=(const RtpHandle&) = delete;

    RTP_UNPACK_FRAME_INFO& frame() { return static_cast<RTP_UNPACK_CTX*>(handle)->frame; }

    /* Feeds a framed stream in random chunks, then flushes what the driver holds as at the
     * stream's end; userArg is the collector. */
    void feed(const ByteVec& framed, RtpCollector& collector, uint32_t seed, uint32_t ringLen, uint32_t maxChunk = 4096)
    {
        feedPart(framed, collector, seed, ringLen, maxChunk);
        EXPECT_EQ(LibDemux_RtpFlush(handle, &collector), 1u);
    }
    /* The same without the flush: the stream goes on. */
    void feedPart(const ByteVec& framed, RtpCollector& collector, uint32_t seed, uint32_t ringLen,
                  uint32_t maxChunk = 4096)
    {
        demuxtest::feedInChunks(
            framed, seed, ringLen,
            [&](LIBDEMUX_RING* ring) {
                ring->userArg = &collector;
                return LibDemux_RtpProcess(handle, ring);
            },
            maxChunk);
    }

    void* handle = nullptr;
};

/* "size,flags,adler32:hash" lines of ffprobe. */
struct RefUnit {
    uint32_t size;
    bool key;
    uint32_t adler;
};

inline std::vector<RefUnit> readRef(const std::string& name)
{
    std::ifstream in(demuxtest::fixturePath(name));
    std::vector<RefUnit> units;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string size, flags, hash;
        std::getline(fields, size, ',');
        std::getline(fields, flags, ',');
        std::getline(fields, hash, ',');
        if (size.empty()) {
            continue;
        }
        units.push_back({static_cast<uint32_t>(std::stoul(size)), !flags.empty() && flags[0] == 'K',
                         static_cast<uint32_t>(std::stoul(hash.substr(hash.find(':') + 1), nullptr, 16))});
    }
    return units;
}

inline uint32_t adler32(const ByteVec& data)
{
    uint32_t a = 1, b = 0;
    for (uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

/* NAL unit types of an Annex-B access unit (four-byte start codes). */
inline std::vector<uint32_t> nalTypes(const ByteVec& au, bool hevc)
{
    std::vector<uint32_t> types;
    for (size_t i = 0; i + 4 < au.size(); ++i) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 0 && au[i + 3] == 1) {
            types.push_back(hevc ? (au[i + 4] >> 1) & 0x3F : au[i + 4] & 0x1F);
        }
    }
    return types;
}

inline bool isKeyUnit(const ByteVec& au, bool hevc)
{
    for (uint32_t t : nalTypes(au, hevc)) {
        if (hevc ? (t >= 16 && t <= 21) : t == 5) {
            return true;
        }
    }
    return false;
}

/* The marker segments of a JPEG file up to and with SOS, by marker code, each as its length
 * field and body; scanStart receives the offset behind the SOS segment. */
inline std::multimap<uint8_t, ByteVec> jpegSegments(const ByteVec& jpeg, size_t* scanStart = nullptr)
{
    std::multimap<uint8_t, ByteVec> out;
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const uint8_t code = jpeg[pos + 1];
        const size_t len = (size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
        out.emplace(code, ByteVec(jpeg.begin() + pos + 2, jpeg.begin() + pos + 2 + len));
        pos += 2 + len;
        if (code == 0xDA) {
            break;
        }
    }
    if (scanStart != nullptr) {
        *scanStart = pos;
    }
    return out;
}

inline std::vector<ByteVec> jpegSegmentsOf(const std::multimap<uint8_t, ByteVec>& all, uint8_t code)
{
    std::vector<ByteVec> out;
    auto [first, last] = all.equal_range(code);
    for (auto it = first; it != last; ++it) {
        out.push_back(it->second);
    }
    return out;
}

} // namespace rtptest

#endif /* RTP_TEST_SUPPORT_H */
