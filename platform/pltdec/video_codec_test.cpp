// The decoder stand-in's codec on its own: pictures decoded straight into its pool match
// libavcodec's own decode of the same stream, stay unchanged while the consumer holds them,
// and come from a few buffers allocated once, not one per picture.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "plt_dec.h"
#include "pltdec_fixture.h"
#include "video_codec.h"

namespace {

using namespace pltdec;
using namespace pltdec_testing;

// The visible 4:2:0 planes of a picture, row by row.
std::vector<uint8_t> visiblePlanes(const Picture& p)
{
    std::vector<uint8_t> out;
    for (int plane = 0; plane < 3; ++plane) {
        const uint32_t w = plane == 0 ? p.picWidth : p.picWidth / 2;
        const uint32_t h = plane == 0 ? p.picHeight : p.picHeight / 2;
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* row = p.plane(plane) + static_cast<size_t>(y) * p.planeWidth(plane);
            out.insert(out.end(), row, row + w);
        }
    }
    return out;
}

// The same stream through plain libavcodec with its own buffers: display index -> planes.
std::map<uint64_t, std::vector<uint8_t>> referenceDecode(const std::vector<std::pair<std::vector<uint8_t>, uint32_t>>& units)
{
    std::map<uint64_t, std::vector<uint8_t>> pictures;
    AVCodecContext* context = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
    context->thread_count = 1;
    EXPECT_EQ(avcodec_open2(context, context->codec, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto drain = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            std::vector<uint8_t>& out = pictures[static_cast<uint64_t>(frame->pts)];
            for (int plane = 0; plane < 3; ++plane) {
                const int w = plane == 0 ? frame->width : frame->width / 2;
                const int h = plane == 0 ? frame->height : frame->height / 2;
                for (int y = 0; y < h; ++y)
                    out.insert(out.end(), frame->data[plane] + y * frame->linesize[plane],
                               frame->data[plane] + y * frame->linesize[plane] + w);
            }
            av_frame_unref(frame);
        }
    };
    for (const auto& [bytes, display] : units) {
        av_new_packet(packet, static_cast<int>(bytes.size()));
        std::memcpy(packet->data, bytes.data(), bytes.size());
        packet->pts = display;
        avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        drain();
    }
    avcodec_send_packet(context, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return pictures;
}

TEST(PltVideoCodec, PicturesDecodedIntoThePoolMatchLibavcodecAndReuseItsBuffers)
{
    const auto units = bFrameUnits();
    ASSERT_FALSE(units.empty());
    const auto reference = referenceDecode(units);
    auto codec = VideoCodec::open(PLT_DEC_TYPE_H264);
    ASSERT_TRUE(codec);

    std::vector<Picture> held; // the first pictures stay with the consumer to the end
    std::vector<std::vector<uint8_t>> heldBytes;
    std::set<const uint8_t*> buffers;
    size_t pictures = 0;
    const auto take = [&] {
        for (;;) {
            Picture picture;
            const VideoCodec::Result got = codec->receive(picture, 320, 240);
            if (got != VideoCodec::Result::Picture)
                return;
            ++pictures;
            EXPECT_TRUE(picture.data.lent()) << "copied, not decoded into the pool";
            EXPECT_EQ(picture.width, 320u);
            EXPECT_EQ(picture.height, 240u);
            buffers.insert(picture.data.data());
            const auto it = reference.find(picture.timeStamp);
            ASSERT_NE(it, reference.end());
            EXPECT_EQ(visiblePlanes(picture), it->second) << "picture " << picture.timeStamp;
            if (held.size() < 3) {
                heldBytes.push_back(visiblePlanes(picture));
                held.push_back(std::move(picture));
            }
        }
    };
    for (int round = 0; round < 3; ++round) {
        for (const auto& [bytes, display] : units) {
            ASSERT_EQ(codec->send(bytes, display), VideoCodec::Result::Picture);
            take();
        }
        ASSERT_EQ(codec->sendEnd(), VideoCodec::Result::Picture);
        take();
    }
    EXPECT_EQ(pictures, 3 * reference.size());
    // Reference pictures and reordering need a handful; every other picture reuses one.
    EXPECT_LE(buffers.size(), 24u);
    EXPECT_LT(buffers.size(), pictures / 2);
    for (size_t i = 0; i < held.size(); ++i)
        EXPECT_EQ(visiblePlanes(held[i]), heldBytes[i]) << "a held picture was written over";

    // Held pictures outlive their codec; a copy is deep and writable.
    codec.reset();
    Picture copy = held[0];
    EXPECT_FALSE(copy.data.lent());
    EXPECT_NE(copy.data.data(), held[0].data.data());
    EXPECT_EQ(visiblePlanes(copy), heldBytes[0]);
}

TEST(PltPicturePool, SameSizedPicturesReuseTheirMemoryAndOutliveThePool)
{
    auto pool = std::make_unique<PicturePool>();
    const uint8_t* first = nullptr;
    for (int i = 0; i < 5; ++i) {
        Picture picture;
        picture.allocate(64, 48, *pool);
        ASSERT_EQ(picture.data.size(), 64u * 48u * 3u / 2u);
        if (first == nullptr)
            first = picture.data.data();
        EXPECT_EQ(picture.data.data(), first) << "picture " << i << " was allocated again";
    }
    Picture held;
    held.allocate(64, 48, *pool);
    Picture second;
    second.allocate(64, 48, *pool);
    EXPECT_NE(held.data.data(), second.data.data()); // a held picture is never handed out twice
    Picture other;
    other.allocate(32, 32, *pool); // another size: fresh memory of its own size
    EXPECT_EQ(other.data.size(), 32u * 32u * 3u / 2u);
    std::memset(held.data.data(), 7, held.data.size());
    pool.reset(); // pictures still out outlive their pool
    EXPECT_EQ(held.data.data()[held.data.size() - 1], 7);
}

} // namespace
