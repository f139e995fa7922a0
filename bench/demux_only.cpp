// The media benchmark's stream parsers alone: a program stream through the PS demultiplexer's
// ring driver, or an RTP stream (rtpstreampay's two-byte lengths) through the RTP unpacker's,
// fed the way decode control feeds them: the file read as it goes in 64 KiB pieces (RTP:
// packet by packet into the ring framing) and copied into a 4 MiB ring, the parser run while
// at least LIBDEMUX_MIN_WAITING bytes wait. Holding no more of the file than that, the figure
// is the parser's, as GStreamer's and libavformat's (which read their files as they go) are
// theirs. Prints the frames or packets delivered.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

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

constexpr uint32_t kRing = 4u << 20;
constexpr size_t kPiece = 64u << 10;

// The ring as decode control fills it: a write copies in at most two pieces.
class Ring {
public:
    Ring() : storage_(kRing + LIBDEMUX_RING_SPARE)
    {
        ring_.ringLen = kRing;
        ring_.buf = storage_.data();
    }

    size_t room() const { return kRing - 1 - waiting_; }

    void write(const uint8_t* src, size_t count)
    {
        const uint32_t at = ring_.writeIdx % kRing;
        const size_t first = std::min<size_t>(count, kRing - at);
        std::memcpy(storage_.data() + at, src, first);
        std::memcpy(storage_.data(), src + first, count - first);
        ring_.writeIdx = static_cast<uint32_t>((at + count) % kRing);
        waiting_ += static_cast<uint32_t>(count);
    }

    // Runs the parser until it takes nothing more.
    template <typename Op>
    void drain(Op op, uint32_t minWaiting)
    {
        while (waiting_ >= minWaiting && waiting_ != 0) {
            const uint32_t before = ring_.readIdx;
            op(&ring_);
            const uint32_t consumed = (ring_.readIdx + kRing - before) % kRing;
            if (consumed == 0)
                return;
            waiting_ -= std::min(consumed, waiting_);
        }
    }

private:
    std::vector<uint8_t> storage_;
    LIBDEMUX_RING ring_{};
    uint32_t waiting_ = 0;
};

// Feeds the pieces next(buffer) gives (empty at the end) through the parser.
template <typename Next, typename Op>
void feed(Next next, Op op)
{
    Ring ring;
    std::vector<uint8_t> piece;
    while (next(piece)) {
        for (size_t at = 0; at < piece.size();) {
            const size_t count = std::min(ring.room(), piece.size() - at);
            ring.write(piece.data() + at, count);
            at += count;
            ring.drain(op, LIBDEMUX_MIN_WAITING);
            if (count == 0 && ring.room() == 0)
                return; // a full ring the parser takes nothing from: give up
        }
    }
    ring.drain(op, 1);
}

// The file in pieces of kPiece bytes.
auto rawPieces(std::ifstream& in)
{
    return [&in](std::vector<uint8_t>& piece) {
        piece.resize(kPiece);
        in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
        piece.resize(static_cast<size_t>(in.gcount()));
        return !piece.empty();
    };
}

// rtpstreampay's framing in pieces of whole packets in the ring framing of the demultiplexer
// library, then a filler packet that closes the last frame.
auto framedPieces(std::ifstream& in)
{
    return [&in, fillerSent = false](std::vector<uint8_t>& piece) mutable {
        piece.clear();
        uint8_t length[2];
        while (piece.size() < kPiece && in.read(reinterpret_cast<char*>(length), 2)) {
            const size_t len = (size_t{length[0]} << 8) | length[1];
            const size_t at = piece.size();
            piece.resize(at + 4 + len);
            piece[at] = 0x03;
            piece[at + 1] = 0x00;
            piece[at + 2] = length[0];
            piece[at + 3] = length[1];
            if (!in.read(reinterpret_cast<char*>(piece.data() + at + 4), static_cast<std::streamsize>(len))) {
                piece.resize(at);
                break;
            }
        }
        if (piece.empty() && !fillerSent) {
            constexpr size_t kFiller = 300;
            piece.assign(4 + kFiller, 0x5A);
            piece[0] = 0x03;
            piece[1] = 0x00;
            piece[2] = kFiller >> 8;
            piece[3] = kFiller & 0xFF;
            piece[4] = 0x80;
            piece[5] = 127;
            fillerSent = true;
        }
        return !piece.empty();
    };
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "ps") != 0 && std::strcmp(argv[1], "rtp") != 0)) {
        std::fprintf(stderr, "usage: demux_only ps|rtp FILE\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    void* handle = nullptr;
    if (std::strcmp(argv[1], "ps") == 0) {
        if (LibDemux_InitPsDemux(&handle, 0, &countPs) != 1)
            return 1;
        feed(rawPieces(in), [&](LIBDEMUX_RING* r) { return LibDemux_PsProcess(handle, r); });
    } else {
        if (LibDemux_InitRtpDemux(&handle, 0, &countRtp) != 1 ||
            LibDemux_ResetRtpUnpack(handle, nullptr, 2, 96, 8, 0) != 1)
            return 1;
        feed(framedPieces(in), [&](LIBDEMUX_RING* r) { return LibDemux_RtpProcess(handle, r); });
    }
    std::printf("%s %ld\n", argv[1], delivered);
    return 0;
}
