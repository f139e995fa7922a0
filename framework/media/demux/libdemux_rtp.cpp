/* RTP mode of the demultiplexer library. The RTP unpacker that this mode drives is not
 * part of this build yet: the entry points report that plainly instead of pretending to
 * work, and consume nothing. */
#include "demux_log.h"
#include "libdemux.h"

namespace {

uint32_t notAvailable(const char* function) {
    streamdemux::demuxError("%s: the RTP unpacker is not available\n", function);
    return VEZ_DEMUX_LIB_E_NOT_SUPPORTED;
}

}  // namespace

extern "C" uint32_t LibDemux_InitRtpDemux(void** handle, uint32_t /*chan*/,
                                          LIBDEMUX_RTP_FRAME_CALLBACK callback) {
    if (handle == nullptr || callback == nullptr) {
        return VEZ_DEMUX_LIB_E_PARA_NULL;
    }
    return notAvailable(__func__);
}

extern "C" uint32_t LibDemux_ResetRtpUnpack(void* handle, const void* /*paramSets*/, uint32_t /*videoType*/,
                                            uint32_t /*videoPayloadType*/, uint32_t /*audioPayloadType*/,
                                            uint32_t /*thirdPayloadType*/) {
    if (handle == nullptr) {
        return VEZ_DEMUX_LIB_E_PARA_NULL;
    }
    return notAvailable(__func__);
}

extern "C" uint32_t LibDemux_ResetRtpTime(void* handle) {
    if (handle == nullptr) {
        return VEZ_DEMUX_LIB_E_PARA_NULL;
    }
    return notAvailable(__func__);
}

extern "C" int32_t LibDemux_RtpProcess(void* handle, LIBDEMUX_RING* ring) {
    if (handle == nullptr || ring == nullptr) {
        return static_cast<int32_t>(VEZ_DEMUX_LIB_E_PARA_NULL);
    }
    notAvailable(__func__);
    return 0;
}
