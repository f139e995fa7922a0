// The sample format of a stream's pictures as its H.264 sequence parameter set names it (chroma
// sampling and bit depth), carried in the groups that hold the set, and the drop reason that
// names a format the decoder does not take.
#pragma once

#include <cstdint>
#include <span>

#include "decode_group.h"

namespace decode {

/* Notes in the group's video fields the sample format of the H.264 sequence parameter set in
 * sps (behind its 4-byte start code and NAL header); a set that cannot be read leaves the
 * fields as they were. */
void takeH264SampleFormat(DEC_GROUP_VIDEO_INFO& video, std::span<const uint8_t> sps);

/* For an H.264 group that names a sample format other than 8-bit 4:2:0, or lossless blocks that
 * bypass the transform, what the decoder does not take ("4:4:4 chroma, 10-bit samples: the
 * decoder takes 8-bit 4:2:0", "H.264 with lossless transform bypass is not decoded"), as the
 * reason its pictures are dropped (the stream's picture size is not read from such a set, and a
 * decoder may refuse it); null otherwise. The text lives as long as the process. */
const char* sampleFormatRefusal(const DEC_GROUP_HEAD& group);

/* The same reason for the H.264 sequence parameter set in sps (as for takeH264SampleFormat). */
const char* h264SampleFormatRefusal(std::span<const uint8_t> sps);

} // namespace decode
