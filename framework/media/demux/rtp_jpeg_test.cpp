/* RTP/JPEG: pictures split into RTP/JPEG packets with their type and quality factor, unpacked through
 * the ring driver; the rebuilt header plus the scan must decode (libjpeg) to the same pixels
 * as the original, with the same tables. Originals come from cjpeg (fixtures) and, for every
 * Q of 1..99, from libjpeg itself. */
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include <jpeglib.h>

#include "rtp_test_support.h"

using namespace rtptest;

namespace {

constexpr uint32_t kJpegPt = 26;
constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void onJpegError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}
void onJpegMessage(j_common_ptr, int) {}

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    ByteVec rgb;
};

Picture decode(const ByteVec& jpeg)
{
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onJpegError;
    err.mgr.emit_message = onJpegMessage;
    Picture pic;
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return {};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    pic.width = cinfo.output_width;
    pic.height = cinfo.output_height;
    const size_t stride = size_t{cinfo.output_width} * cinfo.output_components;
    pic.rgb.resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pic.rgb.data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return pic;
}

/* A baseline 4:2:0 picture with the standard Huffman tables, as cjpeg -baseline makes it. */
ByteVec encode(int quality)
{
    jpeg_compress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onJpegError;
    unsigned char* out = nullptr;
    unsigned long outLen = 0;
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
        return {};
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &out, &outLen);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    ByteVec row(kWidth * 3);
    while (cinfo.next_scanline < kHeight) {
        const uint32_t y = cinfo.next_scanline;
        for (uint32_t x = 0; x < kWidth; ++x) {
            row[x * 3] = static_cast<uint8_t>(x * 4);
            row[x * 3 + 1] = static_cast<uint8_t>(y * 5 + ((x / 8 + y / 8) % 2) * 60);
            row[x * 3 + 2] = static_cast<uint8_t>((x * y) % 251);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    ByteVec file(out, out + outLen);
    std::free(out);
    return file;
}

/* How a picture is sent: its RTP/JPEG type, the restart interval its restart marker header
 * gives (the picture's own unless set), the scan bytes a packet and an edit of the payloads. */
struct Sending {
    uint8_t type = 1;
    std::optional<uint32_t> restartInterval{};
    size_t chunk = 200;
    std::function<void(std::vector<ByteVec>&)> edit{};
};

uint32_t restartIntervalOf(const ByteVec& jpeg)
{
    uint32_t interval = 0;
    for (const ByteVec& dri : jpegSegmentsOf(jpegSegments(jpeg), 0xDD)) {
        interval = uint32_t{dri[2]} << 8 | dri[3];
    }
    return interval;
}

/* The RTP/JPEG payloads of a picture's scan (everything behind its SOS segment). */
std::vector<ByteVec> payloadsOf(const ByteVec& original, int q, const Sending& s)
{
    size_t scanStart = 0;
    jpegSegments(original, &scanStart);
    const ByteVec scan(original.begin() + scanStart, original.end());
    const uint32_t interval = s.restartInterval.value_or(restartIntervalOf(original));
    std::vector<ByteVec> payloads;
    for (size_t off = 0; off < scan.size(); off += s.chunk) {
        const size_t n = std::min(s.chunk, scan.size() - off);
        ByteVec payload{0,
                        static_cast<uint8_t>(off >> 16),
                        static_cast<uint8_t>(off >> 8),
                        static_cast<uint8_t>(off),
                        s.type,
                        static_cast<uint8_t>(q),
                        static_cast<uint8_t>(kWidth / 8),
                        static_cast<uint8_t>(kHeight / 8)};
        if (s.type >= 64 && s.type < 128) {
            // The whole picture in one chunk: F and L set, the restart count 0x3FFF.
            payload.insert(payload.end(),
                           {static_cast<uint8_t>(interval >> 8), static_cast<uint8_t>(interval), 0xFF, 0xFF});
        }
        payload.insert(payload.end(), scan.begin() + off, scan.begin() + off + n);
        payloads.push_back(payload);
    }
    if (s.edit) {
        s.edit(payloads);
    }
    return payloads;
}

/* What the unpacker made of a picture sent: its output, whether a packet of it was refused (decode
 * control then drops the picture) and what it printed. */
struct Received {
    ByteVec picture;
    bool refused = false;
    std::string log;
};

Received sendThroughRtp(const ByteVec& original, int q, const Sending& s = {})
{
    const std::vector<ByteVec> payloads = payloadsOf(original, q, s);
    std::vector<ByteVec> packets;
    for (size_t i = 0; i < payloads.size(); ++i) {
        packets.push_back(Rtp{
            .pt = kJpegPt, .seq = static_cast<uint32_t>(i), .marker = i + 1 == payloads.size(), .payload = payloads[i]}
                              .bytes());
    }
    RtpHandle h(4, kJpegPt);
    RtpCollector c;
    testing::internal::CaptureStdout();
    h.feed(frameForRing(packets, Framing::Short), c, static_cast<uint32_t>(q), 65536);
    Received r;
    r.log = testing::internal::GetCapturedStdout();
    for (const Delivery& d : c.deliveries) {
        if (d.payloadType == kJpegPt) {
            r.refused = r.refused || d.payloadState == RTP_PAYLOAD_REFUSED;
            if (d.payloadState == RTP_PAYLOAD_READ) {
                EXPECT_EQ(d.jpegQ, static_cast<uint32_t>(q));
            }
        }
    }
    const auto units = c.accessUnits(kJpegPt);
    EXPECT_EQ(units.size(), 1u);
    if (!units.empty()) {
        r.picture = units.front().data;
    }
    return r;
}

void expectSamePicture(const ByteVec& original, int q, const std::string& what, const Sending& s = {})
{
    const Received received = sendThroughRtp(original, q, s);
    EXPECT_FALSE(received.refused) << what << ": " << received.log;
    const ByteVec& rebuilt = received.picture;
    ASSERT_FALSE(rebuilt.empty()) << what;
    const auto a = jpegSegments(original);
    const auto b = jpegSegments(rebuilt);
    EXPECT_EQ(jpegSegmentsOf(b, 0xDB), jpegSegmentsOf(a, 0xDB)) << what << ": quantisation tables";
    EXPECT_EQ(jpegSegmentsOf(b, 0xC4), jpegSegmentsOf(a, 0xC4)) << what << ": Huffman tables";
    EXPECT_EQ(jpegSegmentsOf(b, 0xDD), jpegSegmentsOf(a, 0xDD)) << what << ": restart interval";
    // The frame headers agree but for the component ids: the rebuilt header numbers the
    // components 0, 1, 2 (its scan header does the same).
    auto withoutIds = [](std::vector<ByteVec> sof) {
        for (ByteVec& s : sof) {
            for (size_t id = 8; id < s.size(); id += 3) {
                s[id] = 0;
            }
        }
        return sof;
    };
    EXPECT_EQ(withoutIds(jpegSegmentsOf(b, 0xC0)), withoutIds(jpegSegmentsOf(a, 0xC0))) << what << ": frame header";
    const Picture pa = decode(original);
    const Picture pb = decode(rebuilt);
    ASSERT_EQ(pa.width, kWidth) << what;
    EXPECT_EQ(pb.width, pa.width) << what;
    EXPECT_EQ(pb.height, pa.height) << what;
    EXPECT_TRUE(pb.rgb == pa.rgb) << what << ": pixels differ";
}

ByteVec fixture(const char* name)
{
    const ByteVec bytes = demuxtest::readFile(demuxtest::fixturePath(name));
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

TEST(RtpJpegRebuild, CjpegPicturesDecodeToTheSamePixels)
{
    for (int q : {1, 2, 5, 10, 17, 24, 25, 37, 49, 50, 51, 66, 75, 90, 98, 99}) {
        char name[32];
        std::snprintf(name, sizeof(name), "rtp_jpeg_q%02d.jpg", q);
        expectSamePicture(fixture(name), q, name);
    }
}

TEST(RtpJpegRebuild, EveryQualityFrom1To99DecodesToTheSamePixels)
{
    for (int q = 1; q <= 99; ++q) {
        const ByteVec original = encode(q);
        ASSERT_FALSE(original.empty());
        expectSamePicture(original, q, "libjpeg Q " + std::to_string(q));
    }
}

// Types 0 (4:2:2) and 1 (4:2:0), and 64 and 65, the same with restart markers, whose interval
// the rebuilt header declares: the same tables, sampling and restart interval as the source,
// and the same pixels as libjpeg (djpeg's decoder) makes of it, also when every scan byte comes
// in a packet of its own (a marker's two bytes in two packets).
TEST(RtpJpegTypes, EveryTypeReadDecodesToTheSamePixels)
{
    const struct {
        const char* file;
        int q;
        uint8_t type;
    } cases[] = {
        {"rtp_jpeg_q75.jpg", 75, 1},
        {"rtp_jpeg_422.jpg", 85, 0},
        {"rtp_jpeg_420_restart.jpg", 85, 65},
        {"rtp_jpeg_422_restart.jpg", 85, 64},
    };
    for (const auto& c : cases) {
        for (const size_t chunk : {size_t{200}, size_t{1}}) {
            expectSamePicture(fixture(c.file), c.q,
                              std::string(c.file) + " type " + std::to_string(c.type) + ", " + std::to_string(chunk) +
                                  "-byte packets",
                              Sending{.type = c.type, .chunk = chunk});
        }
    }
}

// A type not read (another sampling, a dynamic one) is refused, so that decode control drops the
// picture and counts it, with one line a picture that names the type.
TEST(RtpJpegTypes, ATypeNotReadIsRefusedAndNamed)
{
    const ByteVec original = fixture("rtp_jpeg_q75.jpg");
    for (const int type : {2, 63, 66, 127, 128, 255}) {
        const Received r = sendThroughRtp(original, 75, Sending{.type = static_cast<uint8_t>(type)});
        EXPECT_TRUE(r.refused) << type;
        const std::string told = "rtp/jpeg picture of type " + std::to_string(type) + " refused";
        EXPECT_NE(r.log.find(told), std::string::npos) << r.log;
        EXPECT_EQ(r.log.find(told), r.log.rfind(told)) << "one line a picture: " << r.log;
    }
}

// Headers that do not hold are refused and the picture dropped, never decoded against a
// restart interval its scan does not keep.
TEST(RtpJpegTypes, HeadersThatLieAreRefused)
{
    const auto middle = [](std::function<void(ByteVec&)> edit) {
        return [edit](std::vector<ByteVec>& payloads) { edit(payloads[payloads.size() / 2]); };
    };
    // The n-th restart marker of the scan (counted from 0) made to carry another number.
    const auto renumber = [](size_t n, uint8_t number) {
        return [n, number](std::vector<ByteVec>& payloads) {
            size_t seen = 0;
            for (ByteVec& p : payloads) {
                for (size_t i = 12; i + 1 < p.size(); ++i) {
                    if (p[i] == 0xFF && p[i + 1] >= 0xD0 && p[i + 1] <= 0xD7 && seen++ == n) {
                        p[i + 1] = static_cast<uint8_t>(0xD0 + number);
                    }
                }
            }
        };
    };
    const struct {
        const char* what;
        const char* file;
        int q;
        Sending sending;
        const char* told;
    } cases[] = {
        {"an interval longer than the scan keeps",
         "rtp_jpeg_420_restart.jpg",
         85,
         {.type = 65, .restartInterval = 2},
         "restart marker 5 where its restart interval has no more or another"},
        {"an interval shorter than the scan keeps",
         "rtp_jpeg_422_restart.jpg",
         85,
         {.type = 64, .restartInterval = 2},
         "6 restart markers short of its interval"},
        {"an interval of 0",
         "rtp_jpeg_420_restart.jpg",
         85,
         {.type = 65, .restartInterval = 0},
         "type 65 with a restart interval of 0"},
        {"restart markers in a type without them",
         "rtp_jpeg_420_restart.jpg",
         85,
         {.type = 1},
         "restart marker 0 where its type has none"},
        {"a marker out of turn",
         "rtp_jpeg_420_restart.jpg",
         85,
         {.type = 65, .edit = renumber(3, 4)},
         "restart marker 4 where its restart interval has no more or another"},
        {"a packet cut inside its restart marker header",
         "rtp_jpeg_420_restart.jpg",
         85,
         {.type = 65, .edit = middle([](ByteVec& p) { p.resize(10); })},
         "type 65 without its restart marker header"},
        {"a packet of a Q not read",
         "rtp_jpeg_q75.jpg",
         75,
         {.type = 1, .edit = middle([](ByteVec& p) { p[5] = 255; })},
         "rtp/jpeg picture of Q 255 refused"},
        {"a packet cut inside its main header",
         "rtp_jpeg_q75.jpg",
         75,
         {.type = 1, .edit = middle([](ByteVec& p) { p.resize(5); })},
         "its 5 bytes hold no main header"},
    };
    for (const auto& c : cases) {
        const Received r = sendThroughRtp(fixture(c.file), c.q, c.sending);
        EXPECT_TRUE(r.refused) << c.what;
        EXPECT_NE(r.log.find(c.told), std::string::npos) << c.what << ": " << r.log;
    }
}

} // namespace
