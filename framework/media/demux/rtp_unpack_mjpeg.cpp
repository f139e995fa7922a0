/* RTP unpacker: RTP/JPEG (RFC 2435) payloads. The first fragment of a frame gets a JPEG header
 * rebuilt from the picture type, size, Q and restart interval; the scan data follows as it
 * comes. A packet of a type not read, or whose headers do not hold, is refused: nothing of it is
 * unpacked and decode control drops its picture. */
#include <algorithm>
#include <cstdint>

#include "demux_bytes.h"
#include "demux_log.h"
#include "jpeg_header.h"
#include "rtp_jpeg_header.h"
#include "rtp_unpack.h"
#include "rtp_unpack_output.h"

namespace streamdemux::rtp {
namespace {

using jpeg::PictureType;

// Q 100..127 are not supported, 128..255 carry tables in-band.
constexpr uint32_t kMaxTableQ = RTP_UNPACK_JPEG_MAX_Q;

// Bits of RTP_UNPACK_JPEG_SCAN.state.
constexpr uint8_t kScanFollowed = 0x01;  // the picture's first packet came: its scan is followed
constexpr uint8_t kScanAfterFf = 0x02;   // the last scan byte was 0xFF: a marker may go on in the next
constexpr uint8_t kScanUncounted = 0x04; // more restart markers due than the count holds: not counted

constexpr uint8_t kFirstRestartMarker = 0xD0; // RST0 .. RST7 (T.81 B.1.1.3)
constexpr uint8_t kLastRestartMarker = 0xD7;
constexpr uint8_t kRestartNumbers = 8;

/* Whether a packet refused gets a line: one a picture, at its first packet or at the first
 * refused while its scan is followed. */
bool toldOf(const jpeg::MainHeader& h, const RTP_UNPACK_CTX& ctx)
{
    return h.fragmentOffset == 0 || (ctx.jpegScan.state & kScanFollowed) != 0;
}

/* Nothing of the packet is unpacked; decode control drops its picture for it. */
uint32_t refuse(RTP_UNPACK_FRAME_INFO& frame, RTP_UNPACK_CTX& ctx)
{
    ctx.jpegScan.state = 0; // the picture is lost: its scan is no longer followed
    frame.payloadState = RTP_PAYLOAD_REFUSED;
    return VEZ_DEMUX_LIB_S_OK;
}

/* Restart markers in a scan of restartInterval MCUs between them: one between each two
 * intervals. */
uint64_t restartsDue(const PictureType& type, uint32_t width, uint32_t height, uint32_t restartInterval)
{
    if (restartInterval == 0) {
        return 0;
    }
    const uint64_t mcus =
        uint64_t{(width + jpeg::kMcuWidth - 1) / jpeg::kMcuWidth} * ((height + type.mcuHeight - 1) / type.mcuHeight);
    return mcus == 0 ? 0 : (mcus + restartInterval - 1) / restartInterval - 1;
}

void beginScan(RTP_UNPACK_JPEG_SCAN& scan, uint64_t due)
{
    scan.restartsLeft = static_cast<uint16_t>(std::min<uint64_t>(due, UINT16_MAX));
    scan.nextRestart = 0;
    scan.state = kScanFollowed | (due > UINT16_MAX ? kScanUncounted : 0);
}

/* Follows the restart markers in a piece of the scan. False at one out of turn or beyond those
 * due; found is its number. */
bool followRestarts(Bytes piece, RTP_UNPACK_JPEG_SCAN& scan, uint32_t& found)
{
    for (const uint8_t b : piece) {
        if ((scan.state & kScanAfterFf) != 0 && b >= kFirstRestartMarker && b <= kLastRestartMarker) {
            found = b - kFirstRestartMarker;
            if (found != scan.nextRestart) {
                return false;
            }
            if ((scan.state & kScanUncounted) == 0) {
                if (scan.restartsLeft == 0) {
                    return false;
                }
                --scan.restartsLeft;
            }
            scan.nextRestart = static_cast<uint8_t>((scan.nextRestart + 1) % kRestartNumbers);
        }
        // 0xFF may be followed by fill bytes of 0xFF before its marker code.
        scan.state = b == 0xFF ? (scan.state | kScanAfterFf) : (scan.state & ~kScanAfterFf);
    }
    return true;
}

uint32_t unpackJpeg(Bytes p, RTP_UNPACK_FRAME_INFO& frame, RTP_UNPACK_CTX& ctx)
{
    const int chan = static_cast<int>(frame.chan);
    const unsigned seq = frame.lastSeq;
    if (p.size() < jpeg::kMainHeaderLen) {
        demuxError("(%d)rtp/jpeg packet %u refused: its %u bytes hold no main header\n", chan, seq,
                   static_cast<unsigned>(p.size()));
        return refuse(frame, ctx);
    }
    const jpeg::MainHeader h = jpeg::readMainHeader(p);
    const PictureType* type = jpeg::pictureTypeOf(h.type);
    if (type == nullptr) {
        if (toldOf(h, ctx)) {
            demuxError("(%d)rtp/jpeg picture of type %u refused: types 0 and 1 are read (64 and 65 with restart "
                       "markers)\n",
                       chan, h.type);
        }
        return refuse(frame, ctx);
    }
    if (h.q == 0 || h.q > kMaxTableQ) {
        if (toldOf(h, ctx)) {
            demuxError("(%d)rtp/jpeg picture of Q %u refused: Q 1 to %u are read (Q 128 to 255 carry their "
                       "tables in the packets)\n",
                       chan, h.q, kMaxTableQ);
        }
        return refuse(frame, ctx);
    }
    media::ByteCursor restartHeader(p.subspan(jpeg::kMainHeaderLen));
    uint32_t restartInterval = 0;
    if (jpeg::hasRestartMarkers(h.type)) {
        // The F and L bits and the restart count place the packet's restart intervals for a
        // receiver that decodes pieces of a picture; this one takes the picture whole.
        restartInterval = restartHeader.be16();
        (void)restartHeader.be16();
        if (restartHeader.overrun() || restartInterval == 0) {
            demuxError("(%d)rtp/jpeg packet %u refused: type %u %s\n", chan, seq, h.type,
                       restartHeader.overrun() ? "without its restart marker header" : "with a restart interval of 0");
            return refuse(frame, ctx);
        }
    }
    const Bytes scan = p.subspan(jpeg::kMainHeaderLen + restartHeader.offset());
    uint32_t width = h.width;
    uint32_t height = h.height;
    if (width == 0 || height == 0) {
        // Sizes above 2,040 come from the video descriptor of a private-information packet.
        width = ctx.streamInfo.video.width;
        height = ctx.streamInfo.video.height;
    }

    RTP_UNPACK_JPEG_SCAN& followed = ctx.jpegScan;
    if (h.fragmentOffset == 0) {
        beginScan(followed, restartsDue(*type, width, height, restartInterval));
    }
    if ((followed.state & kScanFollowed) != 0) {
        uint32_t found = 0;
        if (!followRestarts(scan, followed, found)) {
            demuxError("(%d)rtp/jpeg packet %u refused: restart marker %u where %s\n", chan, seq, found,
                       restartInterval == 0 ? "its type has none" : "its restart interval has no more or another");
            return refuse(frame, ctx);
        }
        if (frame.marker != 0) {
            const bool complete = (followed.state & kScanUncounted) != 0 || followed.restartsLeft == 0;
            const unsigned left = followed.restartsLeft;
            followed.state = 0;
            if (!complete) {
                demuxError("(%d)rtp/jpeg picture refused at packet %u: %u restart markers short of its interval\n",
                           chan, seq, left);
                return refuse(frame, ctx);
            }
        }
    }

    UnpackOutput out(frame, ctx);
    if (h.fragmentOffset == 0) {
        const uint32_t headerLen = JPEG_HDR_SIZE + (restartInterval != 0 ? JPEG_DRI_SIZE : 0);
        if (!out.fits(headerLen)) {
            return RTP_UNPACK_E_MEM_OVER;
        }
        jpg_set_quality(&ctx.jpeg, static_cast<int32_t>(h.q));
        uint8_t* cursor = out.cursor();
        jpg_write_frame_hdr(&ctx.jpeg, &cursor, width, height, type->lumaSampling, restartInterval);
        out.advance(headerLen);
    }
    frame.jpegQ = h.q;
    return out.put(scan) ? VEZ_DEMUX_LIB_S_OK : RTP_UNPACK_E_MEM_OVER;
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
