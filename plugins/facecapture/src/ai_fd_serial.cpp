/* Face capture plugin: a result record flattened into one buffer for another process (get-config
 * 20: a 5,564-byte head written at fixed offsets, then the pictures), and the pictures of a
 * received record pointed at the bytes that follow it (get-config 21). */
#include <cstring>

#include "ai_fd_serial.h"
#include "ai_fd_records.h"
#include "ai_trans.h"
#include "dsputil_sem_lock.h"
#include "vezlog.h"

namespace {

/* The serialised head. */
constexpr uint32_t kHeadBytes = 5564;
// The places follow on without overlap: the frame packet has 64 bytes (8 to 72), each picture form
// 32 (5356, 5388, 5420), the snapshot packet 64 (up to 5484) and the crop rectangle 16 (up to
// 5500). Moving one means moving all that follow.
constexpr uint32_t kRetValueAt = 0;
constexpr uint32_t kDetectInfoAt = 4;
constexpr uint32_t kFramePacketAt = 8;
constexpr uint32_t kTargetsAt = 72; /* the record's bytes from objNum up to snapCount, unchanged */
constexpr uint32_t kSnapCountAt = 5296;
constexpr uint32_t kSnapStateAt = 5304;
constexpr uint32_t kSnapIdAt = 5308;
constexpr uint32_t kSnapRectAt = 5320;
constexpr uint32_t kFramePicAt = 5356; /* 32-byte places for the 16-byte picture forms */
constexpr uint32_t kCropPicAt = 5388;
constexpr uint32_t kSnapPacketAt = 5420;
constexpr uint32_t kCropRectAt = 5484;
constexpr uint32_t kWordA = 5500; /* the record's second word at 5,596 */
constexpr uint32_t kWordB = 5504; /* the record's first word at 5,596 */

constexpr uint32_t kTargetBytes = offsetof(AI_FD_OUT_INFO, snapCount) - offsetof(AI_FD_OUT_INFO, objNum);
// 72 + 5,224 = 5,296, so the copied target block ends exactly where the snapshot count begins. A
// change to the record that alters its size stops the build instead of overwriting later fields.
static_assert(kTargetBytes == 5224 && kTargetsAt + kTargetBytes == kSnapCountAt, "target list bytes");

/* Snapshot results carry their pictures in the data buffer; detection-information results go
 * to the head-sized one. Both are allocated with room for the length rounded up to 8. */
constexpr uint32_t kDataBytes = 2102716;
constexpr uint32_t kSerialAlign = 64;

constexpr uint32_t roundUp8(uint32_t n)
{
    // Multiples of 8 stay as they are, others go up: 5,564 becomes 5,568 and 2,102,716 becomes
    // 2,102,720.
    return (n + 7u) & ~7u;
}

// The number of bytes written follows from the type of value, so the argument's type must match
// the place at that offset. The copy goes through memcpy, so the offset needs no particular
// alignment.
template <typename T>
void put(uint8_t* head, uint32_t at, const T& value)
{
    std::memcpy(head + at, &value, sizeof value);
}

// Allocates on the first request and keeps the buffer for later ones. The test and the allocation
// are not atomic by themselves, so the caller must hold the channel's serialLock.
bool allocSerial(AI_FD_MEM& mem, uint32_t size, const char* name)
{
    if (mem.pVir != nullptr)
        return true;
    if (DspVcaAllocMem(&mem.pPhy, &mem.pVir, roundUp8(size), kSerialAlign, 1, name) != 0) {
        // Leaves pVir null after a failure, so that the next request tries the allocation again.
        mem = AI_FD_MEM{};
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "DspVcaAllocMem %s failed", name);
        return false;
    }
    mem.size = roundUp8(size);
    return true;
}

void writeHead(uint8_t* head, const AI_FD_OUT_INFO& out)
{
    // The buffer is reused from request to request. Clearing it keeps gaps, and the snapshot
    // fields of a record without a snapshot, from showing the previous record's values.
    std::memset(head, 0, kHeadBytes);
    put(head, kRetValueAt, out.retValue);
    put(head, kDetectInfoAt, out.bDetectInfo);
    AI_TRANS_DATA_PACKET packet{};
    ai_trans_transDataPacket(&out.frameInfo, &packet);
    put(head, kFramePacketAt, packet);
    // Reads on from objNum across the members behind it up to snapCount, so it depends on the
    // member order of AI_FD_OUT_INFO.
    std::memcpy(head + kTargetsAt, &out.objNum, kTargetBytes);
    // The head has places for one snapshot only, so a count of 3 is written as 1.
    const uint32_t snapCount = out.snapCount > 1 ? 1u : out.snapCount;
    put(head, kSnapCountAt, snapCount);
    if (snapCount == 0)
        return;
    put(head, kSnapStateAt, out.snapFace.state);
    put(head, kSnapIdAt, out.snapFace.id);
    const float rect[4] = {out.snapFace.x, out.snapFace.y, out.snapFace.w, out.snapFace.h};
    put(head, kSnapRectAt, rect);
    AI_TRANS_JPEG_INFO pic{};
    ai_trans_transJpegImageData(&out.framePic, &pic);
    put(head, kFramePicAt, pic);
    pic = AI_TRANS_JPEG_INFO{};
    ai_trans_transJpegImageData(&out.cropPic, &pic);
    put(head, kCropPicAt, pic);
    packet = AI_TRANS_DATA_PACKET{};
    ai_trans_transDataPacket(&out.snapTime, &packet);
    put(head, kSnapPacketAt, packet);
    put(head, kCropRectAt, out.cropRect);
    put(head, kWordA, out.reserved3[1]);
    put(head, kWordB, out.reserved3[0]);
}

/* Appends one picture when it fits the room left; logged and skipped otherwise. */
void appendPicture(uint8_t* buf, uint32_t room, uint32_t& offset, const AI_FD_JPEG_INFO& pic)
{
    if (pic.length == 0)
        return;
    // offset starts at 5,564 and grows only by lengths that fit, so the subtraction cannot wrap.
    // The data buffer leaves 2,102,716 - 5,564 = 2,097,152 bytes for both pictures; the head-sized
    // one leaves 0.
    if (pic.length > room - offset) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "ai_fd_seralizeResult buf not enough error");
        return;
    }
    std::memcpy(buf + offset, pic.pData, pic.length);
    offset += pic.length;
}

// An empty picture may have a null pointer. One with a length may not, since appendPicture copies
// from it unchecked.
bool pictureReadable(const AI_FD_JPEG_INFO& pic)
{
    return pic.length == 0 || pic.pData != nullptr;
}

} // namespace

int ai_fd_seralizeResult(uint32_t chan, AI_SERIAL_RESULT_PARAM* req, uint32_t len)
{
    if (req == nullptr || len < sizeof(AI_SERIAL_RESULT_PARAM) || req->pResult == nullptr ||
        req->resultLen < sizeof(AI_FD_OUT_INFO)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "param error");
        return AI_FD_ERR(AI_ERR_INVALID_PARAM);
    }
    const auto& out = *static_cast<const AI_FD_OUT_INFO*>(req->pResult);
    if (!pictureReadable(out.framePic) || !pictureReadable(out.cropPic)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "param error picture %p %u %p %u",
               static_cast<void*>(out.framePic.pData), out.framePic.length, static_cast<void*>(out.cropPic.pData),
               out.cropPic.length);
        return AI_FD_ERR(AI_ERR_INVALID_PARAM);
    }
    AI_FD_CTRL& ctrl = g_aiFd.pCtrl[chan];
    // Held until return, over both the allocation and the filling. The addresses handed back
    // belong to the channel, and its next request of the same kind overwrites those bytes.
    VcaSemLock lock(ctrl.serialLock);
    if (!allocSerial(ctrl.serialMem, kDataBytes, "seralizeDataMem") ||
        !allocSerial(ctrl.serialTarMem, kHeadBytes, "seralizeTarDataMem"))
        return AI_FD_ERR(AI_ERR_MEM_ALLOC_FAILED);
    const bool snapshot = out.bDetectInfo == 0;
    AI_FD_MEM& mem = snapshot ? ctrl.serialMem : ctrl.serialTarMem;
    auto* buf = static_cast<uint8_t*>(mem.pVir);
    writeHead(buf, out);
    uint32_t offset = kHeadBytes;
    const uint32_t room = snapshot ? kDataBytes : kHeadBytes;
    appendPicture(buf, room, offset, out.framePic);
    appendPicture(buf, room, offset, out.cropPic);
    req->pSerialVir = mem.pVir;
    req->pSerialPhy = mem.pPhy;
    req->serialBufSize = mem.size;
    // Pictures of 1,000 bytes in all give 5,564 + 1,000 = 6,564, reported as 6,568. The allocation
    // was rounded in the same way, so the reported length stays inside the buffer.
    req->serialLen = roundUp8(offset);
    return 0;
}

int ai_fd_deserialImageData(uint32_t chan, AI_SERIAL_RESULT_PARAM* req, uint32_t len)
{
    if (req == nullptr || len < sizeof(AI_SERIAL_RESULT_PARAM)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "aiVcaFdChan:%d,param error:bufSize %u, %u", static_cast<int>(chan),
               len, static_cast<unsigned>(sizeof(AI_SERIAL_RESULT_PARAM)));
        return AI_FD_ERR(AI_ERR_INVALID_PARAM);
    }
    if (req->pResult == nullptr || req->resultLen < sizeof(AI_FD_OUT_INFO)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "param error inbufSize:%u, %u", req->resultLen,
               static_cast<unsigned>(sizeof(AI_FD_OUT_INFO)));
        return AI_FD_ERR(AI_ERR_INVALID_PARAM);
    }
    auto* in = static_cast<uint8_t*>(req->pResult);
    auto& out = *reinterpret_cast<AI_FD_OUT_INFO*>(in);
    /* A length that is not above 0 taken as signed means no picture. */
    const auto present = [](uint32_t length) { return static_cast<int32_t>(length) > 0 ? length : 0u; };
    const uint32_t frameLen = present(out.framePic.length);
    const uint32_t cropLen = present(out.cropPic.length);
    // Cannot wrap, because resultLen was checked above to be at least the record's size.
    const uint32_t room = req->resultLen - static_cast<uint32_t>(sizeof(AI_FD_OUT_INFO));
    // Compared in two steps so that no sum of two lengths can overflow. With room 1,000, frame 600
    // and crop 500, the second test is 500 > 400 and the request is refused.
    if (frameLen > room || cropLen > room - frameLen) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "param error picture lengths %u %u inbufSize:%u", frameLen, cropLen,
               req->resultLen);
        return AI_FD_ERR(AI_ERR_INVALID_PARAM);
    }
    uint8_t* const pictures = in + sizeof(AI_FD_OUT_INFO);
    if (frameLen != 0)
        out.framePic.pData = pictures;
    // The crop lies directly behind the frame picture; without a frame picture frameLen is 0 and
    // the crop starts right after the record.
    if (cropLen != 0)
        out.cropPic.pData = pictures + frameLen;
    // Nothing is copied: the caller gets its own buffer back, with the picture pointers set in
    // place, so these hold only as long as that buffer does.
    req->pSerialVir = in;
    req->serialBufSize = static_cast<uint32_t>(sizeof(AI_FD_OUT_INFO));
    return 0;
}
