/* RTP/JPEG: pictures split into RTP/JPEG packets with their quality factor, unpacked through
 * the ring driver; the rebuilt header plus the scan must decode (libjpeg) to the same pixels
 * as the original, with the same tables. Originals come from cjpeg (fixtures) and, for every
 * Q of 1..99, from libjpeg itself. */
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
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

/* Splits the picture's scan (everything behind the SOS segment) into RTP/JPEG packets of Q,
 * feeds them through the ring driver and returns what the unpacker made of them. */
ByteVec rebuildThroughRtp(const ByteVec& original, int q, uint32_t width, uint32_t height)
{
    size_t scanStart = 0;
    jpegSegments(original, &scanStart);
    const ByteVec scan(original.begin() + scanStart, original.end());
    std::vector<ByteVec> packets;
    const size_t chunk = 200;
    for (size_t off = 0; off < scan.size(); off += chunk) {
        const size_t n = std::min(chunk, scan.size() - off);
        ByteVec payload{
            0, static_cast<uint8_t>(off >> 16), static_cast<uint8_t>(off >> 8),  static_cast<uint8_t>(off),
            1, static_cast<uint8_t>(q),         static_cast<uint8_t>(width / 8), static_cast<uint8_t>(height / 8)};
        payload.insert(payload.end(), scan.begin() + off, scan.begin() + off + n);
        packets.push_back(Rtp{.pt = kJpegPt,
                              .seq = static_cast<uint32_t>(packets.size()),
                              .marker = off + n == scan.size(),
                              .payload = payload}
                              .bytes());
    }
    RtpHandle h(4, kJpegPt);
    RtpCollector c;
    h.feed(frameForRing(packets, Framing::Short), c, static_cast<uint32_t>(q), 65536);
    const auto units = c.accessUnits(kJpegPt);
    EXPECT_EQ(units.size(), 1u);
    for (const Delivery& d : c.deliveries) {
        if (d.payloadType == kJpegPt) {
            EXPECT_EQ(d.jpegQ, static_cast<uint32_t>(q));
        }
    }
    return units.empty() ? ByteVec{} : units.front().data;
}

void expectSamePicture(const ByteVec& original, int q, const std::string& what)
{
    const ByteVec rebuilt = rebuildThroughRtp(original, q, kWidth, kHeight);
    ASSERT_FALSE(rebuilt.empty()) << what;
    const auto a = jpegSegments(original);
    const auto b = jpegSegments(rebuilt);
    EXPECT_EQ(jpegSegmentsOf(b, 0xDB), jpegSegmentsOf(a, 0xDB)) << what << ": quantisation tables";
    EXPECT_EQ(jpegSegmentsOf(b, 0xC4), jpegSegmentsOf(a, 0xC4)) << what << ": Huffman tables";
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

TEST(RtpJpegRebuild, CjpegPicturesDecodeToTheSamePixels)
{
    for (int q : {1, 2, 5, 10, 17, 24, 25, 37, 49, 50, 51, 66, 75, 90, 98, 99}) {
        char name[32];
        std::snprintf(name, sizeof(name), "rtp_jpeg_q%02d.jpg", q);
        const ByteVec original = demuxtest::readFile(demuxtest::fixturePath(name));
        ASSERT_FALSE(original.empty()) << name;
        expectSamePicture(original, q, name);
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

} // namespace
