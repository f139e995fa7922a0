// Testing only: decode control's way back to its starting state (see decode_testing.h).
#include "decode_testing.h"

#include "decode_ctrl.h"

namespace decode::testing {

void resetClosedChannel(uint32_t chan)
{
    AI_DECODE_CHAN_CTRL* ch = channel(chan);
    if (ch == nullptr || ch->bOpen != 0)
        return;
    ch->forceCloseCount = 0;
}

} // namespace decode::testing
