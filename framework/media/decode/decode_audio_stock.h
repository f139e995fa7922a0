// The audio stock of a bit-stream channel: an audio group header at the front of the
// channel's 2,048-byte audio buffer, followed by the audio bytes held for it. The program
// stream and RTP frame callbacks both collect audio here and write it as one audio group.
#pragma once

#include <cstdint>

#include "decode_ctrl.h"
#include "decode_group.h"

namespace decode {

inline constexpr uint32_t kAudioStockSize = 2048;
/* Audio bytes that fit behind the header. */
inline constexpr uint32_t kAudioStockCapacity = kAudioStockSize - DEC_GROUP_HEAD_SIZE;

/* The header and the held bytes; null when the channel has no audio buffer. */
DEC_GROUP_HEAD* audioStockHead(AI_DECODE_CHAN_CTRL& ch);
uint8_t* audioStockData(AI_DECODE_CHAN_CTRL& ch);

/* Length of the entry being filled; 0 once all sixteen entries are closed. */
uint32_t currentAudioEntry(const DEC_GROUP_HEAD& head);

/* Closes the entry being filled: one more entry and frame, and the next entry starts empty.
 * Nothing changes once all sixteen entries are used (false). */
bool closeAudioEntry(DEC_GROUP_HEAD& head);

/* Writes the held audio group at the decode buffer's write index (header and held bytes)
 * and empties the stock. 0, or the decode buffer's code; the stock is emptied either way. */
uint32_t writeHeldAudio(AI_DECODE_CHAN_CTRL& ch);

} // namespace decode
