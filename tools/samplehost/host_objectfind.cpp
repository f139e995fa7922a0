/*
 * Builds detection requests for pictures and turns a result record into plain values. Both senders
 * fill a packet, one from platform memory and one from the JPEG bytes as they are, and meet in
 * sendForDetection(), which adds a DetectionRequest and hands both to sendInput(). The picture's
 * number goes into the configuration block and the private data.
 */
#include "host_objectfind.h"

#include <cstring>

#include "ai_api.h"
#include "ai_decode.h"
#include "dsputil_mem.h"
#include "host_platform_picture.h"

namespace samplehost {
namespace {

// The plugin reads the first word; the rest of the block is room the plugin's format leaves.
uint32_t g_modelBlock[16] = {4};

std::vector<FoundObject> objectsOf(const AI_FRCNN_TARGET* targets, uint32_t count)
{
    // The count comes from the record, so it is capped at the array's size before anything is
    // read.
    std::vector<FoundObject> out;
    for (uint32_t i = 0; i < count && i < AI_FRCNN_MAX_TARGETS; ++i)
        out.push_back({targets[i].x, targets[i].y, targets[i].w, targets[i].h, targets[i].confidence});
    return out;
}

} // namespace

// Each call hands out the same static block, so the caller must not free it.
void* objectfindModelBlock()
{
    return g_modelBlock;
}

AI_FRCNN_PROC_CONFIG detectionConfig(uint32_t number)
{
    AI_FRCNN_PROC_CONFIG config{};
    config.hostWordA = number;
    return config;
}

DetectionRequest::DetectionRequest(const AI_INPUT_DATA_PACKET& packet, uint32_t number, std::span<const uint32_t> types)
    : config(detectionConfig(number))
{
    for (const uint32_t type : types) {
        // Entries are numbered by the types kept, not by their place in types: AI_VCA_DECODE_JPEG
        // followed by type 66 puts type 66 in entry 0. Once the record is full, further types are
        // left out without an error.
        if (type == AI_VCA_DECODE_JPEG || type == AI_VCA_DECODE_VIDEO || param.aiVcaTypeNum >= AI_INPUT_PARAM_MAX_TYPES)
            continue;
        const uint32_t i = param.aiVcaTypeNum++;
        param.aiVcaType[i] = type;
        if (type == kObjectfindType) {
            param.aiVcaParam[i].pConfigParam = &config;
            param.aiVcaParam[i].configParamLen = sizeof config;
        }
    }
    param.privDataLen = sizeof number;
    std::memcpy(param.privData, &number, sizeof number);
    // Taken from the packet now, so the packet must be filled before the request is built.
    param.dataLen = packet.dataLen;
    if (packet.dataFormat == AI_VCA_JPEG_DATA)
        param.magicNum = AI_DECODE_PICTURE_MAGIC;
}

std::optional<ObjectfindResult> readObjectfindResult(const void* result, uint32_t resultLen)
{
    if (result == nullptr || resultLen < sizeof(AI_VCA_FRCNN_OUT_INFO))
        return std::nullopt;
    AI_VCA_FRCNN_OUT_INFO record;
    std::memcpy(&record, result, sizeof record);
    ObjectfindResult r;
    r.classification = record.clsMark == 1;
    r.hostWord = record.hostWord;
    // A classification returns early: its frame size, object lists and jpeg stay empty.
    if (r.classification) {
        r.classId = record.clsClass;
        r.score = record.clsScore;
        return r;
    }
    r.width = record.width;
    r.height = record.height;
    r.humans = objectsOf(record.humans, record.humanCount);
    r.vehicles = objectsOf(record.vehicles, record.vehicleCount);
    // The subtraction cannot wrap, because shorter results were turned away above. With a
    // 7,040-byte record and resultLen 7,140, a jpegLen of 100 is taken; 101 leaves jpeg empty but
    // keeps the rest. The span points into result itself, not into the local copy.
    if (record.jpegLen != 0 && record.jpegLen <= resultLen - sizeof record)
        r.jpeg = std::span<const uint8_t>(static_cast<const uint8_t*>(result) + sizeof record, record.jpegLen);
    return r;
}

namespace {

// Sends one picture with a detection request for type 66 and its number in the record's
// private data; refusals are tried again as sendInput does.
int32_t sendForDetection(void* handle, AI_INPUT_DATA_PACKET& packet, uint32_t number, std::span<const uint32_t> types,
                         std::chrono::milliseconds patience)
{
    DetectionRequest request(packet, number, types);
    AI_INPUT_DATA_INFO info{};
    info.dataType = AI_ANALYZE_VIDEO_PIC;
    info.pDataPacket = &packet;
    info.pParam = &request.param;
    return sendInput(handle, info, patience);
}

} // namespace

int32_t sendYuvPicture(void* handle, const Nv12Picture& picture, uint32_t number, std::span<const uint32_t> types,
                       std::chrono::milliseconds patience)
{
    // Declared here so that the platform memory outlives the whole send, retries included. When it
    // could not be had, -1 comes back and nothing is sent.
    const PlatformPicture memory(picture);
    if (!memory.ok())
        return -1;
    AI_INPUT_DATA_PACKET packet = memory.packet(number);
    return sendForDetection(handle, packet, number, types, patience);
}

int32_t sendJpegForDetection(void* handle, std::span<const uint8_t> jpeg, uint32_t number,
                             std::span<const uint32_t> types, std::chrono::milliseconds patience)
{
    AI_INPUT_DATA_PACKET packet{};
    packet.dataFormat = AI_VCA_JPEG_DATA;
    // The packet's pointer is not const, hence the cast. No copy is made here, so the caller's
    // bytes must stay in place until the call returns.
    packet.pDataVir[0] = const_cast<uint8_t*>(jpeg.data());
    packet.dataLen = static_cast<uint32_t>(jpeg.size());
    packet.frameNum = number;
    return sendForDetection(handle, packet, number, types, patience);
}

} // namespace samplehost
