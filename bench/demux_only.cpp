// The media benchmark's stream parsers alone: a program stream through the PS demultiplexer's
// ring driver, or an RTP stream (rtpstreampay's two-byte lengths) through the RTP unpacker's,
// fed the way decode control feeds them (a 4 MiB ring, 64 KiB writes). Prints the frames or
// packets delivered.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "demux_test_support.h"
#include "libdemux.h"

namespace {

long delivered = 0;

int32_t countPs(PSDEMUX_FRAME_INFO* /*frame*/)
{
    ++delivered;
    return 0;
}

int32_t countRtp(void* /*frameInfo*/, void* /*userArg*/)
{
    ++delivered;
    return 0;
}

// rtpstreampay's framing to the ring framing of the demultiplexer library.
std::vector<uint8_t> ringFramed(const std::vector<uint8_t>& stream)
{
    std::vector<uint8_t> out;
    out.reserve(stream.size() + stream.size() / 8);
    for (size_t at = 0; at + 2 <= stream.size();) {
        const size_t len = (size_t{stream[at]} << 8) | stream[at + 1];
        if (at + 2 + len > stream.size())
            break;
        out.insert(out.end(), {0x03, 0x00, stream[at], stream[at + 1]});
        out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(at + 2),
                   stream.begin() + static_cast<std::ptrdiff_t>(at + 2 + len));
        at += 2 + len;
    }
    std::vector<uint8_t> filler(300, 0x5A);
    filler[0] = 0x80;
    filler[1] = 127;
    out.insert(out.end(), {0x03, 0x00, 0x01, 0x2C});
    out.insert(out.end(), filler.begin(), filler.end());
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "ps") != 0 && std::strcmp(argv[1], "rtp") != 0)) {
        std::fprintf(stderr, "usage: demux_only ps|rtp FILE\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr uint32_t kRing = 4u << 20;
    constexpr uint32_t kChunk = 64u << 10;
    void* handle = nullptr;
    if (std::strcmp(argv[1], "ps") == 0) {
        if (LibDemux_InitPsDemux(&handle, 0, &countPs) != 1)
            return 1;
        demuxtest::feedInChunks(file, 1, kRing, [&](LIBDEMUX_RING* r) { return LibDemux_PsProcess(handle, r); }, kChunk);
    } else {
        if (LibDemux_InitRtpDemux(&handle, 0, &countRtp) != 1 ||
            LibDemux_ResetRtpUnpack(handle, nullptr, 2, 96, 8, 0) != 1)
            return 1;
        const std::vector<uint8_t> framed = ringFramed(file);
        demuxtest::feedInChunks(framed, 1, kRing, [&](LIBDEMUX_RING* r) { return LibDemux_RtpProcess(handle, r); },
                                kChunk);
    }
    std::printf("%s %ld\n", argv[1], delivered);
    return 0;
}
