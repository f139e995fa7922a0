// Which parameter sets an H.264 or H.265 picture is decoded with: the ids a slice header and a
// picture parameter set name, and the picture size a sequence parameter set gives, in the units a
// slice's first address counts (macroblocks, coding tree blocks). Enough to tell that a set is
// not the one a slice was coded with; each NAL unit is given from its header on, without start
// code. Nothing comes back for a unit that cannot be read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace streamdemux::es {

struct SequenceSetShape {
    uint32_t id;
    uint32_t videoSetId;     // H.265: sps_video_parameter_set_id; H.264: 0
    uint32_t unitsInPicture; // macroblocks of a frame (H.264), coding tree blocks (H.265)
};

struct PictureSetRefs {
    uint32_t id;
    uint32_t sequenceSetId;
    bool dependentSlices; // H.265 dependent_slice_segments_enabled_flag
};

struct SliceStart {
    uint32_t pictureSetId;
    uint32_t firstUnit; // first_mb_in_slice (H.264), slice_segment_address (H.265)
};

std::optional<SequenceSetShape> avcSequenceSetShape(std::span<const uint8_t> nal);
std::optional<PictureSetRefs> avcPictureSetRefs(std::span<const uint8_t> nal);
std::optional<SliceStart> avcSliceStart(std::span<const uint8_t> nal);

// vps_video_parameter_set_id of a video parameter set.
std::optional<uint32_t> hevcVideoSetId(std::span<const uint8_t> nal);
std::optional<SequenceSetShape> hevcSequenceSetShape(std::span<const uint8_t> nal);
std::optional<PictureSetRefs> hevcPictureSetRefs(std::span<const uint8_t> nal);
// The slice segment's address is coded in as many bits as the picture's size needs: it is read
// with the sets named.
std::optional<SliceStart> hevcSliceStart(std::span<const uint8_t> nal, const PictureSetRefs& pictureSet,
                                         const SequenceSetShape& sequenceSet);

} // namespace streamdemux::es
