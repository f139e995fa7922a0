/* Checked output of the RTP unpacker (internal to streamdemux): appends a packet's output
 * to frame.data at the context's accumulated length, never past frame.bufSize. */
#ifndef RTP_UNPACK_OUTPUT_H
#define RTP_UNPACK_OUTPUT_H

#include <cstdint>
#include <cstring>
#include <span>

#include "demux_bytes.h"
#include "rtp_unpack.h"

namespace streamdemux::rtp {

inline constexpr uint8_t kStartCode[4] = {0x00, 0x00, 0x00, 0x01};

class UnpackOutput {
public:
    UnpackOutput(RTP_UNPACK_FRAME_INFO& frame, RTP_UNPACK_CTX& ctx) : frame_(frame), ctx_(ctx) {}

    bool fits(uint64_t count) const { return uint64_t{ctx_.accLen} + count <= frame_.bufSize; }
    uint8_t* cursor() const { return frame_.data + ctx_.accLen; }
    void advance(uint32_t count) { ctx_.accLen += count; }

    /* Each put appends only when all of it fits; false otherwise (nothing written). */
    bool put(Bytes bytes)
    {
        if (!fits(bytes.size())) {
            return false;
        }
        if (!bytes.empty()) {
            std::memcpy(cursor(), bytes.data(), bytes.size());
        }
        advance(static_cast<uint32_t>(bytes.size()));
        return true;
    }
    bool putByte(uint8_t b) { return put(Bytes(&b, 1)); }
    bool putStartCode() { return put(Bytes(kStartCode, sizeof(kStartCode))); }

    /* Start code and a whole NAL unit, or nothing. */
    bool putNal(Bytes nal)
    {
        if (!fits(uint64_t{sizeof(kStartCode)} + nal.size())) {
            return false;
        }
        putStartCode();
        return put(nal);
    }

    /* Points the output at bytes outside the frame buffer (no copy); only while nothing is
     * accumulated. */
    bool passThrough(Bytes bytes)
    {
        if (ctx_.accLen != 0 || bytes.size() > frame_.bufSize) {
            return false;
        }
        frame_.data = const_cast<uint8_t*>(bytes.data());
        ctx_.accLen = static_cast<uint32_t>(bytes.size());
        return true;
    }

private:
    RTP_UNPACK_FRAME_INFO& frame_;
    RTP_UNPACK_CTX& ctx_;
};

/* Whether a processor may run: arguments present and an output to write to. */
inline bool processorArgsValid(const uint8_t* payload, const RTP_UNPACK_FRAME_INFO* frame, const RTP_UNPACK_CTX* ctx)
{
    return payload != nullptr && frame != nullptr && ctx != nullptr && frame->data != nullptr;
}

} // namespace streamdemux::rtp

#endif /* RTP_UNPACK_OUTPUT_H */
