// Stream set-up from a media head. Program streams and RTP are not taken in yet: every
// head selects no stream type, so that input stays in the ring unconsumed.
#include "decode_media.h"

namespace decode {

uint32_t mapMediaHead(const VEZ_MEDIAINFO& /*head*/, StreamSetup& out)
{
    out = StreamSetup{};
    return AI_DECODE_ERR_NOT_SUPPORTED;
}

uint32_t resetDemultiplexers(uint32_t /*chan*/, AI_DECODE_CHAN_CTRL& /*ch*/) { return AI_DECODE_ERR_NOT_SUPPORTED; }

} // namespace decode
