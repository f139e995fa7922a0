// The flat forms: library commands and queries packed into and unpacked from one byte buffer,
// and compare results packed for a host without pointers. Every field is written and read at
// its offset through a checked cursor; every size is taken in 64 bits before it is checked.
#include <algorithm>
#include <cstring>

#include "ai_frc_flat.h"
#include "byte_cursor.h"
#include "dsputil_sem_lock.h"
#include "frc_ctrl.h"
#include "vezlog.h"

namespace frc {

namespace {

// A bounded writer over a destination: an append that does not fit writes nothing and fails.
class FlatWriter {
public:
    // A null destination counts as size 0 whatever size the caller gives, so room() is 0. Since
    // at_ grows only after reserve has agreed, it never passes size_ and the subtraction in room()
    // cannot wrap.
    FlatWriter(uint8_t* dst, uint32_t size) : dst_(dst), size_(dst == nullptr ? 0 : size) {}

    uint32_t written() const { return at_; }
    uint32_t room() const { return size_ - at_; }

    bool append(const void* src, uint64_t n)
    {
        // A null source is accepted for zero bytes only. This test comes before the room check, so
        // a refused append leaves both the destination and the position as they were.
        if (n != 0 && src == nullptr) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pSrcBuf %p ppDstBuf %p dataLen %d pResLen %p param error", src,
                   static_cast<void*>(dst_), static_cast<int>(n), static_cast<const void*>(&at_));
            return false;
        }
        if (!reserve(n))
            return false;
        if (n != 0)
            std::memcpy(dst_ + at_, src, static_cast<size_t>(n));
        // The cast loses nothing: reserve has just shown that n is at most room(), which is a
        // 32-bit value.
        at_ += static_cast<uint32_t>(n);
        return true;
    }
    // Moves the position past n bytes without touching them. Callers claim a fixed-size region
    // this way and then fill it with word() and bytes(), which check no bounds themselves; bytes
    // not filled in keep what the buffer held.
    bool skip(uint64_t n)
    {
        if (!reserve(n))
            return false;
        at_ += static_cast<uint32_t>(n);
        return true;
    }
    // A little-endian word at offset `at` of a region already appended or skipped.
    void word(uint32_t at, uint32_t value)
    {
        // Written byte by byte, so neither the alignment of the destination nor the byte order of
        // the processor matters.
        for (uint32_t i = 0; i < 4; ++i)
            dst_[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    void bytes(uint32_t at, const void* src, uint32_t n) { std::memcpy(dst_ + at, src, n); }

private:
    bool reserve(uint64_t n)
    {
        // Tested apart from the room, because a request for zero bytes would otherwise succeed on
        // a null destination.
        if (dst_ == nullptr) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "*ppDstBuf %p param error", static_cast<void*>(dst_));
            return false;
        }
        if (n > room()) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "not enough %llu > %d", static_cast<unsigned long long>(n),
                   static_cast<int>(room()));
            return false;
        }
        return true;
    }

    uint8_t* dst_;
    uint32_t size_;
    uint32_t at_ = 0;
};

// Turns a writer's failure into the service's parameter error, logging how many bytes were placed
// and how many were left.
int32_t roomError(const FlatWriter& w)
{
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error resLen:%u, %d", w.written(), static_cast<int>(w.room()));
    return AI_FRC_ERR_PARAM;
}

// Appends the fixed command body and then the arrays it announces, in the order heads, features,
// extra data; unpackCommand reads them in the same order. With 2 models, heads, 528-byte features
// and no extra data, the request takes 48 + 72 + 272 + 1056 = 1448 bytes.
bool packCommand(const AI_FRC_LIB_CMD& cmd, FlatWriter& w)
{
    const uint32_t body = w.written();
    if (!w.skip(AI_FRC_FLAT_CMD_BYTES))
        return false;
    // The seven words fill bytes 0 to 27 of the body; clearing it first makes bytes 28 to 71 zero
    // instead of leftovers of the destination.
    const uint8_t zero[AI_FRC_FLAT_CMD_BYTES] = {};
    w.bytes(body, zero, sizeof zero);
    w.word(body + AI_FRC_FLAT_CMD_AT, cmd.cmd);
    w.word(body + AI_FRC_FLAT_DEL_MODE_AT, cmd.delMode);
    w.word(body + AI_FRC_FLAT_MODEL_NUM_AT, cmd.modelNum);
    // Addresses mean nothing to the receiver, so each pointer is replaced by a flag saying whether
    // its array follows. Extra data has no flag: a non-zero extLen announces it.
    w.word(body + AI_FRC_FLAT_HEADS_FLAG_AT, cmd.pHeadAddr != nullptr ? 1 : 0);
    w.word(body + AI_FRC_FLAT_FEATURES_FLAG_AT, cmd.pModelAddr != nullptr ? 1 : 0);
    w.word(body + AI_FRC_FLAT_MODEL_LEN_AT, cmd.modelLen);
    w.word(body + AI_FRC_FLAT_EXT_LEN_AT, cmd.extLen);
    if (cmd.cmd == AI_FRC_CMD_DELETE)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "frc del %d %p", static_cast<int>(cmd.modelNum),
               static_cast<void*>(cmd.pHeadAddr));
    // Widened before multiplying, so that a large count times a large length reaches the room
    // check as its true size instead of a wrapped small one.
    const uint64_t n = cmd.modelNum;
    return (cmd.pHeadAddr == nullptr || w.append(cmd.pHeadAddr, n * sizeof(AI_FRC_MODEL_HEAD))) &&
           (cmd.pModelAddr == nullptr || w.append(cmd.pModelAddr, n * cmd.modelLen)) &&
           (cmd.extLen == 0 || w.append(cmd.pExtData, n * cmd.extLen));
}

// Tells which query types carry a data block behind the record. packQuery and unpackQuery both ask
// here, so the two sides agree on whether dataLen bytes follow.
bool hasModelData(uint32_t infoType)
{
    return infoType == AI_FRC_INFO_FIND || infoType == AI_FRC_INFO_SLOT;
}

bool packQuery(const AI_FRC_LIB_INFO& info, FlatWriter& w)
{
    const uint32_t body = w.written();
    if (!w.skip(AI_FRC_FLAT_QUERY_BYTES))
        return false;
    // The copy stops right before pModelData, at offset 18588 of the record, so no address leaves
    // the process. The last 72 of the 18660 bytes are only stepped over.
    w.bytes(body, &info, AI_FRC_FLAT_QUERY_FIELDS);
    return !hasModelData(info.infoType) || w.append(info.pModelData, info.dataLen);
}

// ---------------------------------------------------------------- unpacking

struct FlatHead {
    uint32_t bSerial, configType, bufSize;
};

// Takes the three words in use and steps over the other 36 bytes, leaving the cursor at the body.
// The values are not judged here; the callers check configType.
FlatHead readHead(vez::ByteCursor& in)
{
    FlatHead h{};
    h.bSerial = in.le32();
    h.configType = in.le32();
    h.bufSize = in.le32();
    in.skip(AI_FRC_FLAT_HEAD_BYTES - 12);
    return h;
}

// Rounds v up to a multiple of a: 18700 with 8 gives 18704, while 104 stays 104. v + a - 1 must
// fit in 32 bits.
constexpr uint32_t alignUp(uint32_t v, uint32_t a)
{
    return (v + a - 1) / a * a;
}

// The unpacked request: the sub-parameter record, then the command or query right behind it.
constexpr uint32_t kRecordAt = alignUp(sizeof(AI_FRC_SUB_PARAM), alignof(AI_FRC_LIB_INFO));
// Based on sizeof, so the offsets follow the pointer size of the build. On the device the record
// starts at 44, command data at 44 + 60 = 104, and query data at 44 + 18656 = 18700 rounded up to
// 18704.
constexpr uint32_t kCmdDataAt = alignUp(kRecordAt + sizeof(AI_FRC_LIB_CMD), 8);
constexpr uint32_t kQueryDataAt = alignUp(kRecordAt + sizeof(AI_FRC_LIB_INFO), 8);

// Here `what` names the piece that did not fit: 0 for the fixed body or the heads, 1 for the
// features or the query data, 2 for the extra data.
int32_t unpackError(uint32_t have, uint64_t need, uint32_t room, uint32_t what)
{
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error resLen:%u, %llu,%u,%u", have,
           static_cast<unsigned long long>(need), room, what);
    return AI_FRC_ERR_PARAM;
}

// Both unpackers call this last, after every size has been checked, so a refused request leaves
// the record at the start of the buffer as it was. bufSize is the value the sender gave, not the
// size of what was unpacked.
AI_FRC_SUB_PARAM* startUnpack(const FlatHead& h, Buffer& buf, void* record)
{
    auto* sub = static_cast<AI_FRC_SUB_PARAM*>(buf.vir);
    std::memset(sub, 0, sizeof *sub);
    sub->bSerial = h.bSerial;
    sub->configType = h.configType;
    sub->bufSize = h.bufSize;
    sub->pBuf = record;
    return sub;
}

} // namespace

// Writes the head and then the body that configType selects. `written` stays 0 on every failure,
// even though part of the destination may already have been filled. A configType other than 1 and
// 2 gives the 48-byte head alone and counts as success.
int32_t packRequest(const AI_FRC_SUB_PARAM& sub, RequestKind kind, uint8_t* dst, uint32_t dstSize, uint32_t* written)
{
    *written = 0;
    FlatWriter w(dst, dstSize);
    if (dstSize < AI_FRC_FLAT_HEAD_BYTES || !w.skip(AI_FRC_FLAT_HEAD_BYTES))
        return roomError(w);
    w.word(AI_FRC_FLAT_SERIAL_AT, sub.bSerial);
    w.word(AI_FRC_FLAT_CONFIG_TYPE_AT, sub.configType);
    w.word(AI_FRC_FLAT_BUF_SIZE_AT, sub.bufSize);
    bool ok = true;
    if (sub.configType == AI_FRC_CONFIG_LIB) {
        // Sizes are compared with the device's record sizes, not with sizeof. With BySize, a
        // bufSize of 60 is packed as a command and one of 18656 as a query.
        if (sub.pBuf == nullptr || sub.bufSize < AI_FRC_LIB_CMD_BYTES)
            ok = false;
        else if (kind == RequestKind::Query || (kind == RequestKind::BySize && sub.bufSize >= AI_FRC_LIB_INFO_BYTES))
            ok = packQuery(*static_cast<const AI_FRC_LIB_INFO*>(sub.pBuf), w);
        else
            ok = packCommand(*static_cast<const AI_FRC_LIB_CMD*>(sub.pBuf), w);
    } else if (sub.configType == AI_FRC_CONFIG_RAW) {
        // A null pBuf is caught by append. A good request of this kind takes 48 + 288 = 336 bytes.
        ok = sub.bufSize >= AI_FRC_FLAT_RAW_BYTES && w.append(sub.pBuf, AI_FRC_FLAT_RAW_BYTES);
    }
    if (!ok)
        return roomError(w);
    *written = w.written();
    return 0;
}

// Packs the sub-parameter record at pResult into the caller's own buffer at pSerialVir. The call
// does not say whether the record is a command or a query, so the size decides.
int32_t packRequestCall(AI_SERIAL_RESULT_PARAM& req, uint32_t len)
{
    if (len < sizeof(AI_SERIAL_RESULT_PARAM) || req.pResult == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "%p %d param error", req.pResult, static_cast<int>(len));
        return AI_FRC_ERR_PARAM;
    }
    if (req.resultLen < AI_FRC_SUB_PARAM_BYTES) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error inbufSize:%u, %u", req.resultLen, AI_FRC_SUB_PARAM_BYTES);
        return AI_FRC_ERR_PARAM;
    }
    uint32_t written = 0;
    const int32_t rc = packRequest(*static_cast<const AI_FRC_SUB_PARAM*>(req.pResult), RequestKind::BySize,
                                   static_cast<uint8_t*>(req.pSerialVir), req.serialBufSize, &written);
    // Set on failure too, where it becomes 0; the two early refusals above leave it unchanged.
    req.serialLen = written;
    return rc;
}

// Rebuilds the command inside buf, with its pointers aimed at copies in buf. The source may
// therefore go away afterwards, but the command lasts only until buf is reused. buf must already
// hold memory with room for both records, since they are written before any size is compared with
// buf.size.
int32_t unpackCommand(const uint8_t* src, uint32_t len, Buffer& buf)
{
    vez::ByteCursor in(src, len);
    const FlatHead h = readHead(in);
    if (h.configType != AI_FRC_CONFIG_LIB) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaFrcChan:%d,param error:pDfrSubParam->configType %d",
               static_cast<int>(AI_FRC_CHANNEL), static_cast<int>(h.configType));
        return AI_FRC_ERR_PARAM;
    }
    if (!in.has(AI_FRC_FLAT_CMD_BYTES))
        return unpackError(len, AI_FRC_FLAT_HEAD_BYTES + AI_FRC_FLAT_CMD_BYTES, buf.size, 0);
    // A second cursor reads the fields while `in` moves past the whole body to the arrays.
    vez::ByteCursor body = in;
    in.skip(AI_FRC_FLAT_CMD_BYTES);
    auto* cmd = reinterpret_cast<AI_FRC_LIB_CMD*>(static_cast<uint8_t*>(buf.vir) + kRecordAt);
    std::memset(cmd, 0, sizeof *cmd);
    cmd->cmd = body.le32();
    cmd->delMode = body.le32();
    cmd->modelNum = body.le32();
    const bool heads = body.le32() != 0;
    const bool features = body.le32() != 0;
    cmd->modelLen = body.le32();
    cmd->extLen = body.le32();
    const uint64_t n = cmd->modelNum;
    // Order is part of the format and must match packCommand. A part that is absent keeps the null
    // pointer left by the memset.
    const struct {
        bool present;
        uint64_t size;
        void** target;
    } parts[] = {{heads, n * sizeof(AI_FRC_MODEL_HEAD), reinterpret_cast<void**>(&cmd->pHeadAddr)},
                 {features, n * cmd->modelLen, &cmd->pModelAddr},
                 {cmd->extLen != 0, n * cmd->extLen, &cmd->pExtData}};
    uint64_t at = kCmdDataAt;
    for (uint32_t i = 0; i < 3; ++i) {
        if (!parts[i].present)
            continue;
        // The source must hold the part and the buffer must have room for it. The sum cannot wrap:
        // a product of two 32-bit values leaves more than 2^32 below the 64-bit limit, and `at`
        // stays below that.
        if (!in.has(parts[i].size) || at + parts[i].size > buf.size)
            return unpackError(static_cast<uint32_t>(in.remaining()), parts[i].size,
                               static_cast<uint32_t>(buf.size - std::min<uint64_t>(at, buf.size)), i);
        uint8_t* copy = static_cast<uint8_t*>(buf.vir) + at;
        std::memcpy(copy, in.bytes(static_cast<size_t>(parts[i].size)).data(), static_cast<size_t>(parts[i].size));
        *parts[i].target = copy;
        // Keeps each array 8-byte aligned. Rounding can carry `at` up to 7 bytes past the end of a
        // nearly full buffer; the next part is then refused, and the std::min in the error path
        // keeps the logged room from wrapping.
        at = alignUp(static_cast<uint32_t>(at + parts[i].size), 8);
    }
    startUnpack(h, buf, cmd);
    return 0;
}

// Query counterpart of unpackCommand, with the same demands on buf and the same lifetime of the
// result.
int32_t unpackQuery(const uint8_t* src, uint32_t len, Buffer& buf)
{
    vez::ByteCursor in(src, len);
    const FlatHead h = readHead(in);
    if (h.configType != AI_FRC_CONFIG_LIB) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaFrcChan:%d,param error:pDfrSubParam->configType %d",
               static_cast<int>(AI_FRC_CHANNEL), static_cast<int>(h.configType));
        return AI_FRC_ERR_PARAM;
    }
    if (!in.has(AI_FRC_FLAT_QUERY_BYTES))
        return unpackError(len, AI_FRC_FLAT_HEAD_BYTES + AI_FRC_FLAT_QUERY_BYTES, buf.size, 0);
    auto* info = reinterpret_cast<AI_FRC_LIB_INFO*>(static_cast<uint8_t*>(buf.vir) + kRecordAt);
    std::memset(info, 0, sizeof *info);
    // Only the fields in front of the pointer are taken over, so pModelData stays null for query
    // types that carry no data.
    std::memcpy(info, in.bytes(AI_FRC_FLAT_QUERY_BYTES).data(), AI_FRC_FLAT_QUERY_FIELDS);
    if (hasModelData(info->infoType)) {
        const uint64_t n = info->dataLen;
        if (!in.has(n) || kQueryDataAt + n > buf.size)
            return unpackError(static_cast<uint32_t>(in.remaining()), n, buf.size - kQueryDataAt, 1);
        // With a dataLen of 0 the pointer is still set, to the start of the data area, and nothing
        // is copied.
        uint8_t* copy = static_cast<uint8_t*>(buf.vir) + kQueryDataAt;
        if (n != 0)
            std::memcpy(copy, in.bytes(static_cast<size_t>(n)).data(), static_cast<size_t>(n));
        info->pModelData = copy;
    }
    startUnpack(h, buf, info);
    return 0;
}

// Packs one compare result into the area of the sort task that ranked it and points the request at
// that area. The packed bytes belong to the service and last until the next result with the same
// sortIdx. The request's output fields are filled in only on success.
int32_t packResult(Ctrl& c, AI_SERIAL_RESULT_PARAM& req, uint32_t len)
{
    if (len < sizeof(AI_SERIAL_RESULT_PARAM)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error,aiVcaFrcChan:%u,pBuf:%p,bufSize:%u", AI_FRC_CHANNEL,
               static_cast<void*>(&req), len);
        return AI_FRC_ERR_PARAM;
    }
    if (req.pResult == nullptr || req.resultLen < AI_FRC_OUT_INFO_BYTES) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return AI_FRC_ERR_PARAM;
    }
    const AI_FRC_OUT_INFO& out = *static_cast<const AI_FRC_OUT_INFO*>(req.pResult);
    // None of the channel's other locks: the host serialises from its callback, also while a
    // destroy that holds them waits for that result.
    const uint32_t maxLib = c.openMaxLib.load(std::memory_order_acquire);
    VcaSemLock lock(c.serialLock);
    if (c.results.vir == nullptr) {
        // Each area has room for the head and 100 entries of 152 bytes per library. With maxLib 2
        // that is 21048 + 30400 = 51448 bytes, and 154344 for the three areas.
        const uint32_t area = AI_FRC_RESULT_AREA_BYTES(maxLib);
        if (!allocBuffer(c.results, uint64_t{area} * AI_FRC_SORT_TASKS, 64, "seralizeDataMem"))
            return AI_FRC_ERR_MEM;
        c.resultAreaSize = area;
    }
    // Must come before the area is chosen and the counts are read: sortIdx becomes an offset into
    // the buffer and libNum bounds the loop over topNum.
    if (out.sortIdx >= AI_FRC_SORT_TASKS || out.libNum > maxLib || out.libNum > AI_FRC_MAX_LIB) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "sortIdx %d libNum %d > max %d param error", static_cast<int>(out.sortIdx),
               static_cast<int>(out.libNum), static_cast<int>(maxLib));
        return AI_FRC_ERR_PARAM;
    }
    uint8_t* area = static_cast<uint8_t*>(c.results.vir) + out.sortIdx * c.resultAreaSize;
    FlatWriter w(area, c.resultAreaSize);
    if (!w.skip(AI_FRC_FLAT_RESULT_HEAD_BYTES))
        return roomError(w);
    w.word(AI_FRC_FLAT_RESULT_RET_AT, out.ret);
    w.word(AI_FRC_FLAT_RESULT_RET_AT + 4, out.uncompared);
    w.word(AI_FRC_FLAT_RESULT_LIB_NUM_AT, out.libNum);
    w.bytes(AI_FRC_FLAT_RESULT_TOP_NUM_AT, out.topNum, sizeof out.topNum);
    w.bytes(AI_FRC_FLAT_RESULT_LIB_ID_AT, out.libId, sizeof out.libId);
    // From here on the offsets lie 4 below those in the device's record, because pTopItem is left
    // out: the feature moves from 18448 to 18444.
    w.bytes(AI_FRC_FLAT_RESULT_FEATURE_AT, out.feature, sizeof out.feature);
    w.word(AI_FRC_FLAT_RESULT_FEATURE_LEN_AT, out.featureLen);
    w.word(AI_FRC_FLAT_RESULT_PRIV_LEN_AT, out.privDataLen);
    w.bytes(AI_FRC_FLAT_RESULT_PRIV_AT, out.privData, sizeof out.privData);
    w.word(AI_FRC_FLAT_RESULT_SORT_IDX_AT, out.sortIdx);
    w.word(AI_FRC_FLAT_RESULT_EXT_LEN_AT, out.extLen);
    // Counts the entries of all requested libraries, which stand one after the other at pTopItem.
    // Counts of 3 and 5 give n = 8, so 1216 bytes of entries and a serialLen of 22264 without
    // extra data.
    uint64_t n = 0;
    for (uint32_t j = 0; j < out.libNum; ++j) {
        // A count above 100 is left out of the sum, which keeps n within 100 per library, the
        // number an area is sized for.
        if (out.topNum[j] > AI_FRC_MAX_TOP) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "topNum error libIdx %u top %u", j, out.topNum[j]);
            continue;
        }
        n += out.topNum[j];
    }
    if (n == 0) {
        AI_LOG(VEZLOG_LEVEL_DEBUG, kSource, "cmp not get valid result result num %u", 0u);
    } else {
        // A result whose ret is not 0 goes out as its head alone, 21048 bytes, and the call still
        // returns 0: the host learns of the failure from the ret word.
        if (out.ret == 0 && out.pTopItem != nullptr) {
            if (!w.append(out.pTopItem, n * sizeof(AI_FRC_TOP_ITEM)))
                return roomError(w);
        } else {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ret %d,%p", static_cast<int>(out.ret),
                   static_cast<void*>(out.pTopItem));
        }
        // Extra data comes to extLen bytes per entry, right behind the entries. The area size sets
        // nothing aside for it, so it fits only in what the entries leave free.
        if (out.ret == 0 && out.extLen != 0 && !w.append(out.pExtData, n * out.extLen))
            return roomError(w);
    }
    req.pSerialVir = area;
    // The same offset is applied to the physical address, so both addresses name the same area.
    req.pSerialPhy = static_cast<uint8_t*>(c.results.phy) + out.sortIdx * c.resultAreaSize;
    req.serialBufSize = c.resultAreaSize;
    req.serialLen = w.written();
    return 0;
}

} // namespace frc
