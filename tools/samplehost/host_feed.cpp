/*
 * Reads input files, tells their kind from their bytes, and hands streams and pictures to
 * AI_inputData. The three stream feeders differ only in where their bytes come from: each passes a
 * chunk source to feedChunks, which draws chunk sizes from ChunkSizes and offers one chunk after
 * another. An input the service has no room for is offered again through offerWhileFull, within
 * the caller's patience. The feeders send neither the media head nor the end mark; those are
 * separate calls for the caller to place around them.
 */
#include "host_feed.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ai_decode.h"
#include "host_codes.h"
#include "host_rtp_dump.h"
#include "host_stream_scan.h"

namespace samplehost {
namespace {

constexpr uint16_t kSystemProgramStream = 2;
constexpr uint16_t kSystemRtp = 4;

// The path to AI_inputData that the functions below share. param and mediaHead may be null, and
// the fields of info not set here stay zero.
int32_t input(void* handle, uint32_t dataType, AI_INPUT_DATA_PACKET* packet, AI_INPUT_DATA_PARAM* param,
              void* mediaHead = nullptr)
{
    AI_INPUT_DATA_INFO info{};
    info.dataType = dataType;
    info.pDataPacket = packet;
    info.pParam = param;
    info.pMediaHeadInfo = mediaHead;
    return AI_inputData(handle, &info);
}

} // namespace

std::string readInputs(const std::vector<std::string>& paths, std::vector<InputFile>& out, size_t headLimit)
{
    constexpr size_t kBlock = 1 << 16;
    for (const std::string& path : paths) {
        std::error_code ec;
        // Opening a directory as a stream can succeed and fail only on reading, so it is ruled out
        // first. With `ec` the test does not throw; if it fails, the open below reports the
        // problem.
        if (std::filesystem::is_directory(path, ec))
            return "cannot read " + path + ": " + std::strerror(EISDIR);
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return "cannot read " + path + ": " + std::strerror(errno);
        InputFile file{path, {}};
        try {
            // Grows the buffer by up to 64 KiB per pass and trims it to what was actually read. A
            // headLimit of 100000 on a larger file reads 65536 and then 34464 bytes. A limit of 0
            // reads nothing, and the file is then reported as empty.
            while (in && file.bytes.size() < headLimit) {
                const size_t at = file.bytes.size();
                file.bytes.resize(at + std::min(kBlock, headLimit - at));
                in.read(reinterpret_cast<char*>(file.bytes.data() + at),
                        static_cast<std::streamsize>(file.bytes.size() - at));
                file.bytes.resize(at + static_cast<size_t>(in.gcount()));
            }
        } catch (const std::exception& e) {
            // Growing the buffer for a very large file can throw; this turns it into an ordinary
            // error text. Files read before the failing one stay in `out`.
            return "cannot read " + path + ": " + e.what();
        }
        if (in.bad())
            return "cannot read " + path + ": " + std::strerror(errno);
        if (file.bytes.empty())
            return path + " is empty";
        // Repeated growth can leave much spare capacity, which would be held for as long as the
        // caller keeps the file.
        file.bytes.shrink_to_fit();
        out.push_back(std::move(file));
    }
    return {};
}

// The order matters: the JPEG test looks only at the first three bytes, while the pack header
// search accepts a match further in, so it comes last and cannot claim a picture or a dump that
// happens to contain one.
InputKind kindOf(std::span<const uint8_t> b)
{
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return InputKind::Jpeg;
    if (looksLikeRtpDump(b))
        return InputKind::RtpDump;
    // A stream may begin anywhere: its first pack header is searched for.
    if (scanProgramStream(b).firstPack)
        return InputKind::ProgramStream;
    return InputKind::Unknown;
}

// A minimum of 0 becomes 1, because a chunk of size 0 would look like the end of the input to
// feedChunks. A maximum below the minimum is raised to it.
ChunkSizes::ChunkSizes(uint32_t min, uint32_t max, uint32_t seed) : min_(min != 0 ? min : 1), max_(max), rng_(seed)
{
    if (max_ < min_)
        max_ = min_;
}

uint32_t ChunkSizes::next()
{
    if (min_ == max_)
        return min_;
    // Draws evenly on a logarithmic scale, so small sizes come up as often as large ones: from 1
    // to 1023, a size of 1 is as likely as all those from 512 to 1023 together. The added 1.0 lets
    // max_ itself be drawn although the result is rounded down.
    std::uniform_real_distribution<double> scale(std::log(static_cast<double>(min_)),
                                                 std::log(static_cast<double>(max_) + 1.0));
    const auto size = static_cast<uint32_t>(std::exp(scale(rng_)));
    // Rounding in log and exp can land just outside the range, for instance a hair under min_,
    // which truncation would turn into min_ - 1.
    return std::clamp(size, min_, max_);
}

VEZ_MEDIAINFO programStreamHead(uint16_t videoFormat)
{
    VEZ_MEDIAINFO head{};
    head.system_format = kSystemProgramStream;
    head.video_format = videoFormat;
    return head;
}

VEZ_MEDIAINFO rtpStreamHead(uint16_t videoFormat)
{
    VEZ_MEDIAINFO head{};
    head.system_format = kSystemRtp;
    head.video_format = videoFormat;
    return head;
}

int32_t sendMediaHead(void* handle, VEZ_MEDIAINFO head)
{
    AI_INPUT_DATA_PACKET packet{};
    return input(handle, AI_ANALYZE_DATA_HEADER, &packet, nullptr, &head);
}

int32_t sendMediaEnd(void* handle)
{
    AI_INPUT_DATA_PACKET packet{};
    return input(handle, AI_ANALYZE_DATA_END, &packet, nullptr);
}

namespace {

// Offers the chunks next(size) gives (empty at the end) one by one; 0, or the code that
// stopped it.
template <typename NextChunk>
int32_t feedChunks(void* handle, ChunkSizes& sizes, Patience patience, NextChunk next)
{
    for (;;) {
        // The chunk's bytes must stay valid until the next call of `next`, since the same packet
        // may be offered several times in between.
        const std::span<const uint8_t> chunk = next(sizes.next());
        if (chunk.empty())
            return 0;
        AI_INPUT_DATA_PACKET packet{};
        packet.dataFormat = AI_VCA_BIT_STREAM_DATA;
        packet.pDataVir[0] = const_cast<uint8_t*>(chunk.data());
        packet.dataLen = static_cast<uint32_t>(chunk.size());
        const int32_t ret = offerWhileFull(
            [&] {
                // Only AI_DECODE_ERR_OVERFLOW counts as full for stream data; any other nonzero
                // code ends the feed and is returned.
                const int32_t code = input(handle, AI_ANALYZE_BIT_STREAM, &packet, nullptr);
                return Offered{code, static_cast<uint32_t>(code) == AI_DECODE_ERR_OVERFLOW};
            },
            patience);
        if (ret != 0)
            return ret;
    }
}

} // namespace

int32_t feedStream(void* handle, std::span<const uint8_t> bytes, ChunkSizes& sizes, Patience patience)
{
    size_t at = 0;
    // Ten bytes in chunks of 4 go out as 4, 4 and 2; the next chunk is empty and ends the feed
    // with 0.
    return feedChunks(handle, sizes, patience, [&](uint32_t want) {
        const std::span<const uint8_t> chunk = bytes.subspan(at, std::min<size_t>(want, bytes.size() - at));
        at += chunk.size();
        return chunk;
    });
}

int32_t feedFile(void* handle, const std::string& path, size_t offset, ChunkSizes& sizes, Patience patience,
                 FeedProgress* progress)
{
    std::ifstream in(path, std::ios::binary);
    if (!in || !in.seekg(static_cast<std::streamoff>(offset)))
        return kUnreadable;
    std::vector<uint8_t> buffer;
    const int32_t ret = feedChunks(handle, sizes, patience, [&](uint32_t want) {
        buffer.resize(want);
        // The last read usually comes up short and is still delivered through gcount. The one
        // after it reads nothing, and the empty span ends the feed.
        in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(want));
        if (progress != nullptr)
            progress->bytesRead += static_cast<uint64_t>(in.gcount());
        return std::span<const uint8_t>(buffer.data(), static_cast<size_t>(in.gcount()));
    });
    // Inside feedChunks a read error looks like the end of the file, so it is told apart here. A
    // code from the service takes precedence over it.
    return ret == 0 && in.bad() ? kUnreadable : ret;
}

int32_t feedRtpFile(void* handle, const std::string& path, ChunkSizes& sizes, Patience patience, FeedProgress* progress)
{
    constexpr size_t kReadBlock = 1 << 16;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return kUnreadable;
    RtpDumpFramer framer;
    std::vector<uint8_t> framed; // framed bytes not yet fed, from `at` on
    std::vector<uint8_t> block(kReadBlock);
    std::vector<uint8_t> chunk;
    size_t at = 0;
    bool ended = false;
    const int32_t ret = feedChunks(handle, sizes, patience, [&](uint32_t want) {
        // One block may yield fewer framed bytes than wanted, so blocks are read until there are
        // enough or the file ends. With 100 bytes framed, 80 of them fed and 50 wanted, the 20
        // left are too few and another block is read.
        while (framed.size() - at < want && !ended) {
            in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
            const auto got = static_cast<size_t>(in.gcount());
            if (progress != nullptr)
                progress->bytesRead += got;
            // Drops the bytes already fed so the buffer does not grow with the file; `at` must go
            // back to 0 together with this.
            framed.erase(framed.begin(), framed.begin() + static_cast<std::ptrdiff_t>(at));
            at = 0;
            framer.take(std::span<const uint8_t>(block.data(), got), framed);
            // A short block marks the end, and finish lets the framer give out what it still
            // holds. A file that is an exact multiple of the block size ends through one more read
            // of 0 bytes.
            if (got < block.size()) {
                framer.finish(framed);
                ended = true;
            }
        }
        const size_t n = std::min<size_t>(want, framed.size() - at);
        chunk.assign(framed.begin() + static_cast<std::ptrdiff_t>(at),
                     framed.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        return std::span<const uint8_t>(chunk);
    });
    // Filled in even when the service stopped the feed, but not when the file could not be opened.
    if (progress != nullptr) {
        progress->framingBreaks = framer.breaks();
        progress->firstBreakAt = framer.firstBreakAt();
        progress->bytesSkipped = framer.skippedBytes();
    }
    return ret == 0 && in.bad() ? kUnreadable : ret;
}

int32_t sendPicture(void* handle, std::span<const uint8_t> jpeg, uint32_t number, std::span<const uint32_t> types,
                    Patience patience)
{
    AI_INPUT_DATA_PACKET packet{};
    packet.dataFormat = AI_VCA_JPEG_DATA;
    packet.pDataVir[0] = const_cast<uint8_t*>(jpeg.data());
    packet.dataLen = static_cast<uint32_t>(jpeg.size());
    packet.frameNum = number;
    AI_INPUT_DATA_PARAM param{};
    param.magicNum = AI_DECODE_PICTURE_MAGIC;
    param.dataLen = packet.dataLen;
    for (const uint32_t type : types) {
        // Decoding types are left out of the request, and types beyond AI_INPUT_PARAM_MAX_TYPES
        // are dropped without an error. The count starts at 0 and serves as the next free index.
        if (type != AI_VCA_DECODE_JPEG && type != AI_VCA_DECODE_VIDEO && param.aiVcaTypeNum < AI_INPUT_PARAM_MAX_TYPES)
            param.aiVcaType[param.aiVcaTypeNum++] = type;
    }
    param.privDataLen = sizeof number;
    std::memcpy(param.privData, &number, sizeof number);
    return offerWhileFull(
        [&] {
            const int32_t code = input(handle, AI_ANALYZE_VIDEO_PIC, &packet, &param);
            // Unlike the stream feeders, a picture is offered again for every code that noRoom
            // accepts, with the same packet and param each time.
            return Offered{code, noRoom(static_cast<uint32_t>(code))};
        },
        patience);
}

} // namespace samplehost
