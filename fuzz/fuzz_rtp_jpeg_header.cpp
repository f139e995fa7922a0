// RTP/JPEG header rebuilding from what the RTP/JPEG header carries: the Q value, the size and
// the quantisation tables of a packet; the written header stays inside its JPEG_HDR_SIZE bytes.
#include <cstdlib>
#include <memory>

#include "fuzz_input.h"
#include "jpeg_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzinput::Input in(data, size);
    JPEG_HDR_STATE state{};
    if (jpg_std_huff_tables(&state) != 1)
        return 0;
    const uint32_t mode = in.take8();
    const int32_t quality = static_cast<int32_t>(in.take16()) - 1000;
    if ((mode & 1) != 0)
        jpeg_set_linear_quality(&state, quality);
    else
        (void)jpg_set_quality(&state, quality);
    const uint32_t width = in.take16();
    const uint32_t height = in.take16();
    auto out = std::make_unique<uint8_t[]>(JPEG_HDR_SIZE);
    uint8_t* cursor = out.get();
    jpg_write_file_hdr(&state, &cursor, width, height);
    if (cursor > out.get() + JPEG_HDR_SIZE)
        std::abort();
    return 0;
}
