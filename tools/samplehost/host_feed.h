// Input files and how a recorder feeds them: a program stream in chunks between its media
// head and its end mark, or coded pictures one by one, each through AI_inputData.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "ai_api.h"
#include "ai_decode.h"
#include "host_wait.h"

namespace samplehost {

enum class InputKind { ProgramStream, RtpDump, Jpeg, Unknown };

struct InputFile {
    std::string path;
    std::vector<uint8_t> bytes;
};

// Reads every input whole, or its first headLimit bytes. Empty, or what went wrong with the
// first one that failed.
std::string readInputs(const std::vector<std::string>& paths, std::vector<InputFile>& out, size_t headLimit = SIZE_MAX);

// A program stream begins with a pack header, a JPEG picture with its start-of-image marker,
// an RTP dump with the length of its first RTP packet (host_rtp_dump.h).
InputKind kindOf(std::span<const uint8_t> bytes);

// How far the feeding of a file has come, read by another thread; of an RTP dump, where its
// framing broke (RtpDumpFramer), once it was fed.
struct FeedProgress {
    std::atomic<uint64_t> bytesRead{0};
    std::atomic<uint64_t> framingBreaks{0};
    std::atomic<uint64_t> firstBreakAt{0};
    std::atomic<uint64_t> bytesSkipped{0};
};

// Chunk sizes between min and max, drawn evenly over their orders of magnitude, so that short
// chunks come as often as long ones.
class ChunkSizes {
public:
    ChunkSizes(uint32_t min, uint32_t max, uint32_t seed);
    uint32_t next();

private:
    uint32_t min_;
    uint32_t max_;
    std::mt19937 rng_;
};

// The media head of a program stream carrying H.264.
VEZ_MEDIAINFO programStreamHead(uint16_t videoFormat = 0x100);
// The media head of an RTP stream of that video format.
VEZ_MEDIAINFO rtpStreamHead(uint16_t videoFormat);

int32_t sendMediaHead(void* handle, VEZ_MEDIAINFO head);
int32_t sendMediaEnd(void* handle);

// Feeds the bytes in chunks. A chunk the channel's input ring cannot take yet is offered
// again as patience says (host_wait.h). 0, or the code that stopped it.
int32_t feedStream(void* handle, std::span<const uint8_t> bytes, ChunkSizes& sizes,
                   Patience patience = std::chrono::seconds(30));

// Feeds the file from offset on as feedStream does, reading each chunk from the disk when it
// is due: a recorder holds a live stream, not all of it, and neither does this host.
// kUnreadable when the file cannot be read.
constexpr int32_t kUnreadable = -1;
int32_t feedFile(void* handle, const std::string& path, size_t offset, ChunkSizes& sizes,
                 Patience patience = std::chrono::seconds(30), FeedProgress* progress = nullptr);
// The same for an RTP dump, fed in the service's ring framing (host_rtp_dump.h).
int32_t feedRtpFile(void* handle, const std::string& path, ChunkSizes& sizes,
                    Patience patience = std::chrono::seconds(30), FeedProgress* progress = nullptr);

// One JPEG picture for the analysis types of the channel (the decoded picture goes to those
// listed in its parameter record, at most four; the decode-only types need no entry). Its
// number travels in the private data of the record and comes back with the decoded picture.
// While the service answers that it has no room for it yet (noRoom(), host_codes.h) it is
// offered again as patience says; any other refusal is for good and is answered at once.
int32_t sendPicture(void* handle, std::span<const uint8_t> jpeg, uint32_t number, std::span<const uint32_t> types,
                    Patience patience = std::chrono::seconds(10));

} // namespace samplehost
