// The demultiplexing task's work on the input ring of a bit-stream channel. Not taken in
// yet: the ring is left as it is, and only frame groups written into the decode buffer by
// other means are read.
#include "decode_media.h"

namespace decode {

uint32_t demuxInputRound(uint32_t /*chan*/, AI_DECODE_CHAN_CTRL& /*ch*/) { return AI_DECODE_ERR_NOT_SUPPORTED; }

} // namespace decode
