// The walk over a program-stream map's descriptor area, with and without the stream
// descriptors, on an exactly sized copy.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "ps_descriptors.h"
#include "psdemux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzinput::Input in(data, size);
    const uint32_t streamDescriptors = in.take8() & 1;
    const std::span<const uint8_t> area = in.rest();
    auto copy = std::make_unique<uint8_t[]>(area.size());
    if (!area.empty())
        std::memcpy(copy.get(), area.data(), area.size());
    PSDEMUX_STREAM_INFO info{};
    const int32_t reached = VEZDSC_parse_descriptor_area_dsp(
        area.empty() ? nullptr : copy.get(), static_cast<uint32_t>(area.size()), streamDescriptors, &info);
    if (reached >= 0 && static_cast<size_t>(reached) < area.size())
        std::abort(); // a walk that ends early must say why
    return 0;
}
