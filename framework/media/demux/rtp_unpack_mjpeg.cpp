/* RTP unpacker: RTP/JPEG (RFC 2435) payloads. The first fragment of a frame gets a rebuilt
 * JPEG header from the picture size and Q; the scan data follows as it comes. */
#include <cstdint>

#include "demux_bytes.h"
#include "jpeg_header.h"
#include "rtp_unpack.h"
#include "rtp_unpack_output.h"

namespace streamdemux::rtp {
namespace {

constexpr size_t kMainHeaderLen = 8;
constexpr uint32_t kBlock = 8; // width and height travel in units of 8 pixels
// Q 100..127 are not supported, 128..255 carry tables in-band.
constexpr uint32_t kMaxTableQ = RTP_UNPACK_JPEG_MAX_Q;

uint32_t unpackJpeg(Bytes p, RTP_UNPACK_FRAME_INFO& frame, RTP_UNPACK_CTX& ctx)
{
    if (p.size() < kMainHeaderLen) {
        return RTP_UNPACK_E_PAYLOAD;
    }
    uint32_t width = p[6] * kBlock;
    uint32_t height = p[7] * kBlock;
    if (width == 0 || height == 0) {
        // Sizes above 2,040 come from the video descriptor of a private-information packet.
        width = ctx.streamInfo.video.width;
        height = ctx.streamInfo.video.height;
    }
    const uint32_t q = p[5];
    if (q == 0 || q > kMaxTableQ) {
        return 0;
    }
    const uint32_t fragmentOffset = be24At(p, 1);
    UnpackOutput out(frame, ctx);
    if (fragmentOffset == 0) {
        if (!out.fits(JPEG_HDR_SIZE)) {
            return RTP_UNPACK_E_MEM_OVER;
        }
        jpg_set_quality(&ctx.jpeg, static_cast<int32_t>(q));
        uint8_t* cursor = out.cursor();
        jpg_write_file_hdr(&ctx.jpeg, &cursor, width, height);
        out.advance(JPEG_HDR_SIZE);
    }
    frame.jpegQ = q;
    return out.put(p.subspan(kMainHeaderLen)) ? VEZ_DEMUX_LIB_S_OK : RTP_UNPACK_E_MEM_OVER;
}

} // namespace
} // namespace streamdemux::rtp

extern "C" uint32_t RTP_UNPACK_process_mjpg(const uint8_t* payload, uint32_t length, RTP_UNPACK_FRAME_INFO* frame,
                                            RTP_UNPACK_CTX* ctx)
{
    if (!streamdemux::rtp::processorArgsValid(payload, frame, ctx)) {
        return RTP_UNPACK_E_NULL;
    }
    return streamdemux::rtp::unpackJpeg(streamdemux::Bytes(payload, length), *frame, *ctx);
}
