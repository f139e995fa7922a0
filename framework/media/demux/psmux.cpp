/* Program-stream muxer: one coded frame per call, written as headers and PES packets into
 * the caller's output buffer. Every piece is checked against the room left. */
#include "psmux.h"

#include <array>
#include <cstring>
#include <span>

#include "demux_ids.h"
#include "demux_log.h"

namespace {

// Writes one coded frame as an optional pack header, an optional program stream map and as many
// PES packets as its data needs. The handle lives in memory the caller supplies: the caller asks
// for the size, creates the handle, then processes frames, and may reset the stream settings in
// between. PSMUX_Process_dsp chooses the headers and loads h.pes, and writePackets works that
// state down until no bytes are left. Output passes through a bounded writer, and the output
// length is reported only when the whole frame fitted.
constexpr uint32_t kVideoId = PS_ID_VIDEO;
constexpr uint32_t kAudioId = PS_ID_AUDIO;
constexpr uint32_t kPrivateId = PS_ID_PRIVATE;
constexpr uint32_t kAltVideoId = PS_ID_VIDEO_ALT;
constexpr uint32_t kAltAudioId = PS_ID_AUDIO_ALT;
constexpr uint32_t kMapScratch = 256; // the largest map is 128 bytes
constexpr uint32_t kPesScratch = 64;  // PES header (at most 19 bytes) and a private header

PSMUX_HANDLE* muxHandle(void* handle)
{
    return static_cast<PSMUX_HANDLE*>(handle);
}

/* Private frames that begin 01 02 or 01 04 carry their private header in every packet. */
bool carriesPrivateHeader(const PSMUX_FRAME_PARAM& frame)
{
    return frame.frameType == PSMUX_FRAME_PRIVATE && frame.dataLen >= 2 && frame.data[0] == 0x01 &&
           (frame.data[1] == 0x02 || frame.data[1] == 0x04);
}

/* Which headers go in front of the frame's packets, and whether its first packet carries
 * the PTS. A frame that continues a unit gets neither. */
struct FrameHeaders {
    bool pack = false;
    // Set only together with pack, so a map always follows a pack header in the output.
    bool map = false;
    bool pts = false;
};

// A map request outranks the frame type and brings a pack header with it. Without one, types 1 to
// 3 always get a pack header, while a type 0 frame with packEveryFrame at 0 gets only its PTS.
FrameHeaders headersFor(const PSMUX_FRAME_PARAM& frame, const PSMUX_HANDLE& h)
{
    FrameHeaders headers;
    if (frame.newFrame == 0 || frame.unitStart == 0) {
        return headers;
    }
    headers.pts = true;
    if (frame.withMap != 0) {
        headers.pack = true;
        headers.map = true;
    } else if (frame.frameType >= 1 && frame.frameType <= 3) {
        headers.pack = true;
    } else {
        // Audio, private and type-0 video; a frame never gets a second pack header.
        headers.pack = h.packEveryFrame != 0;
    }
    return headers;
}

/* Appends bytes to the output while they fit. */
class OutputWriter {
public:
    OutputWriter(uint8_t* out, uint32_t size) : out_(out), size_(size) {}
    // Comparing with the room left avoids the overflow that pos_ + len could have. It holds as
    // long as pos_ never passes size_, which depends on checking before each put.
    bool fits(uint32_t len) const { return len <= size_ - pos_; }
    // Does no check of its own; the caller must have had a true result from fits for at least this
    // length.
    void put(const uint8_t* bytes, uint32_t len)
    {
        std::memcpy(out_ + pos_, bytes, len);
        pos_ += len;
    }
    uint32_t written() const { return pos_; }

private:
    uint8_t* out_;
    uint32_t size_;
    uint32_t pos_ = 0;
};

// Logs and hands back the error code, so a caller can return the result directly.
uint32_t outputFull(const char* what)
{
    streamdemux::demuxError("PSMUX_Process_dsp: output buffer too small for the %s\n", what);
    return VEZ_PSMUX_LIB_E_OUT_FULL;
}

// Cuts the frame into PES packets, using h.pes as the running state between passes. A frame
// without data writes none and succeeds. With privateHeader set, the start of the caller's frame
// data is overwritten.
uint32_t writePackets(PSMUX_HANDLE& h, PSMUX_FRAME_PARAM& frame, OutputWriter& out, bool privateHeader)
{
    PSMUX_PES_STATE& state = h.pes;
    while (state.bytesLeft > 0) {
        std::array<uint8_t, kPesScratch> header{};
        uint32_t headerLen = PSMUX_create_pes_header_dsp(header.data(), &state, &frame, &h);
        // bytesLeft drops only at the end of a pass, so it equals frameLen just until the first
        // packet has been written.
        const bool firstPacket = state.bytesLeft == state.frameLen;
        if (privateHeader) {
            // Each packet's payload is a whole number of words; the last packet takes what
            // is left even when that is not.
            uint32_t rounding = 0;
            // With 1003 bytes planned and more to follow, rounding is 3 and 1000 go out; the other
            // 3 stay in bytesLeft for the next packet.
            if (state.payloadLen < state.bytesLeft) {
                rounding = state.payloadLen % 4;
                state.payloadLen -= rounding;
            }
            // Bytes 4 and 5 are the big-endian PES packet length, which must follow the changed
            // payload. The first packet's private header is already part of the frame data, so
            // only later packets add its length.
            uint32_t pesLen = (uint32_t{header[4]} << 8) | header[5];
            pesLen = firstPacket ? pesLen - rounding : pesLen + PSMUX_PRIVATE_HEADER_LEN - rounding;
            header[4] = static_cast<uint8_t>(pesLen >> 8);
            header[5] = static_cast<uint8_t>(pesLen);
            // Called after the rounding, so the state it is given holds the final payload length.
            PSMUX_PrivHead_Modify(&h, &state);
            if (firstPacket) {
                // Written into the frame data itself, because the first payload is copied from
                // offset 0 and takes the updated header along.
                std::memcpy(frame.data, h.privateHeader, PSMUX_PRIVATE_HEADER_LEN);
            } else {
                std::memcpy(header.data() + headerLen, h.privateHeader, PSMUX_PRIVATE_HEADER_LEN);
                headerLen += PSMUX_PRIVATE_HEADER_LEN;
            }
        }
        const uint32_t payloadLen = state.payloadLen;
        // Header and payload are checked together before either is written, so no packet is cut
        // short. Earlier packets stay in the buffer, but the caller gets no outLen for them.
        if (!out.fits(headerLen) || !out.fits(headerLen + payloadLen)) {
            return outputFull("PES packet");
        }
        out.put(header.data(), headerLen);
        // The source offset is what has already been sent: with 2500 bytes in the frame and 1500
        // left, copying starts at 1000.
        out.put(frame.data + (state.frameLen - state.bytesLeft), payloadLen);
        state.bytesLeft -= payloadLen;
    }
    return VEZ_DEMUX_LIB_S_OK;
}

} // namespace

// Gives the least memSize that PSMUX_Create_dsp accepts.
extern "C" uint32_t PSMUX_GetMemSize_dsp(uint32_t* size)
{
    if (size == nullptr) {
        return VEZ_DEMUX_LIB_E_PARA_NULL;
    }
    *size = sizeof(PSMUX_HANDLE);
    return VEZ_DEMUX_LIB_S_OK;
}

// Builds the handle inside param->buffer, so that memory must outlive the handle. *handle is
// assigned only on success.
extern "C" uint32_t PSMUX_Create_dsp(PSMUX_CREATE_PARAM* param, void** handle, uint32_t flagA, uint32_t flagB)
{
    if (param == nullptr || param->buffer == nullptr || handle == nullptr) {
        return VEZ_DEMUX_LIB_E_PARA_NULL;
    }
    if (param->memSize < sizeof(PSMUX_HANDLE)) {
        return VEZ_PSDEMUX_LIB_E_MEM_OVER;
    }
    PSMUX_HANDLE* h = muxHandle(param->buffer);
    // Cleared before the reset, which fills only the descriptors that are switched on.
    std::memset(h, 0, sizeof(*h));
    const uint32_t reset = PSMUX_ResetStreamInfo_dsp(h, &param->stream);
    if (reset != VEZ_DEMUX_LIB_S_OK) {
        return reset;
    }
    h->mapVersion = 0;
    // The alternative ids need flagA set and flagB clear; any other combination gives the standard
    // pair. The private id is the same either way.
    const bool alternative = flagA != 0 && flagB == 0;
    h->videoId = alternative ? kAltVideoId : kVideoId;
    h->audioId = alternative ? kAltAudioId : kAudioId;
    h->privateId = kPrivateId;
    *handle = h;
    return VEZ_DEMUX_LIB_S_OK;
}

// Can be called again on a live handle: stream ids, map version and PES state are left alone. All
// checks come before the first write to the handle, so a refused call keeps the old settings.
extern "C" uint32_t PSMUX_ResetStreamInfo_dsp(void* handle, PSMUX_STREAM_PARAM* stream)
{
    if (handle == nullptr || stream == nullptr) {
        return VEZ_DEMUX_LIB_E_PARA_NULL;
    }
    // The cap is written back to the caller's structure, not only applied to the handle.
    if (stream->maxPacket > PSMUX_MAX_PACKET) {
        stream->maxPacket = PSMUX_MAX_PACKET;
    }
    if (stream->maxPacket < PSMUX_MIN_PACKET) {
        streamdemux::demuxError("PSMUX_ResetStreamInfo_dsp: max packet %u leaves no room for payload\n",
                                stream->maxPacket);
        return VEZ_DEMUX_LIB_E_PARA_BAD;
    }
    PSMUX_HANDLE* h = muxHandle(handle);
    h->streamFlags = stream->streamFlags;
    h->muxRate = stream->muxRate;
    // Rounds down to a multiple of 4, then takes off 12: 1027 becomes 1024 and gives 1012. The
    // lower bound has to be checked first, as this unsigned subtraction would wrap for a value
    // under 12.
    h->packetLimit = (stream->maxPacket & ~3u) - 12;
    h->basicInfo = stream->basicInfo;
    h->clipAlways = stream->video.clipAlways;
    h->descriptorFlags = stream->descriptorFlags;
    h->packEveryFrame = stream->packEveryFrame;
    h->privateMarks = stream->privateMarks;
    h->videoStreamType = stream->videoStreamType;
    h->audioStreamType = stream->audioStreamType;
    h->privateStreamType = stream->privateStreamType;

    // Only selected descriptors are rebuilt; one that is switched off keeps its former bytes,
    // while h->descriptorFlags holds the new selection.
    const uint32_t flags = stream->descriptorFlags;
    if ((flags & PSMUX_DESC_DEVICE) != 0) {
        VZDSC_fill_device_descriptor_dsp(h->deviceDesc, stream->deviceId);
    }
    if ((stream->streamFlags & PSMUX_STREAM_VIDEO) != 0) {
        const PSMUX_VIDEO_PARAM& video = stream->video;
        if ((flags & PSMUX_DESC_VIDEO) != 0) {
            VZDSC_fill_video_descriptor_dsp(h->videoDesc, &video.desc);
        }
        // clipAlways builds the clip descriptor even when its flag is clear.
        if (video.clipAlways != 0 || (flags & PSMUX_DESC_VIDEO_CLIP) != 0) {
            VZDSC_fill_video_clip_descriptor_dsp(h->clipDesc, &video.desc);
        }
        if ((flags & PSMUX_DESC_TIMING_HRD) != 0) {
            // Whole-number division: an interval of a thirtieth of PS_CLOCK_HZ gives 30. An
            // interval of 0 falls back to 25 and avoids dividing by zero.
            const uint32_t rate = video.desc.frameInterval != 0 ? PS_CLOCK_HZ / video.desc.frameInterval : 25;
            VZDSC_fill_timing_hrd_descriptor_dsp(h->timingDesc, rate, video.hrdValueA, video.hrdValueB);
        }
    }
    if ((stream->streamFlags & PSMUX_STREAM_AUDIO) != 0 && (flags & PSMUX_DESC_AUDIO) != 0) {
        VZDSC_fill_audio_descriptor_dsp(h->audioDesc, &stream->audio);
    }
    return VEZ_DEMUX_LIB_S_OK;
}

// A frame with dataLen 0 may have null data; it can still produce a pack header and map, but no
// PES packet.
extern "C" uint32_t PSMUX_Process_dsp(void* handle, PSMUX_FRAME_PARAM* frame)
{
    if (handle == nullptr || frame == nullptr || frame->out == nullptr ||
        (frame->data == nullptr && frame->dataLen != 0)) {
        return VEZ_DEMUX_LIB_E_PARA_NULL;
    }
    if (frame->frameType > PSMUX_FRAME_PRIVATE) {
        return VEZ_PSMUX_LIB_E_FRAME_TYPE;
    }
    PSMUX_HANDLE& h = *muxHandle(handle);
    const bool privateHeader = carriesPrivateHeader(*frame);
    // Any private frame that is long enough refreshes the stored header. One that opens 01 02 or
    // 01 04 but is shorter is refused, because writePackets copies a full header over its start.
    if (frame->frameType == PSMUX_FRAME_PRIVATE && frame->dataLen >= PSMUX_PRIVATE_HEADER_LEN) {
        std::memcpy(h.privateHeader, frame->data, PSMUX_PRIVATE_HEADER_LEN);
    } else if (privateHeader) {
        streamdemux::demuxError("PSMUX_Process_dsp: private frame of %u bytes has no private header\n", frame->dataLen);
        return VEZ_DEMUX_LIB_E_PARA_BAD;
    }

    OutputWriter out(frame->out, frame->outSize);
    const FrameHeaders headers = headersFor(*frame, h);
    if (headers.pack) {
        std::array<uint8_t, PSMUX_PACK_HEADER_LEN + PSMUX_SYSTEM_HEADER_LEN> pack{};
        const uint32_t len = PSMUX_fill_PSH_Global_systemhead(pack.data(), frame, &h);
        if (!out.fits(len)) {
            return outputFull("pack header");
        }
        out.put(pack.data(), len);
    }
    if (headers.map) {
        std::array<uint8_t, kMapScratch> map{};
        // PSMUX_fill_PSM_dsp works on the handle, so the version is saved and put back if the map
        // does not fit and is never sent.
        const uint32_t versionBefore = h.mapVersion;
        const uint32_t len = PSMUX_fill_PSM_dsp(map.data(), &h, frame);
        if (!out.fits(len)) {
            h.mapVersion = versionBefore;
            return outputFull("program stream map");
        }
        out.put(map.data(), len);
    }

    // Types beyond PSMUX_FRAME_PRIVATE were refused above, so the last case needs no test of its
    // own.
    h.pes.streamId = frame->frameType <= 3                   ? h.videoId
                     : frame->frameType == PSMUX_FRAME_AUDIO ? h.audioId
                                                             : h.privateId;
    h.pes.ptsPending = headers.pts ? 1 : 0;
    h.pes.frameLen = frame->dataLen;
    // Starting equal to frameLen is how writePackets recognizes the first packet.
    h.pes.bytesLeft = frame->dataLen;
    h.pes.payloadLen = 0;
    const uint32_t result = writePackets(h, *frame, out, privateHeader);
    if (result != VEZ_DEMUX_LIB_S_OK) {
        return result;
    }
    // Not reached on failure, so outLen then keeps the caller's earlier value.
    frame->outLen = out.written();
    return VEZ_DEMUX_LIB_S_OK;
}
