/* The serialised form of the compare module's library requests: a flat little-endian blob
 * rebuilt into a request with pointers (set-config 14, get-config 10), and a request written
 * out as a blob (get-config 22 and the answer to a serialised set-config 14). */
#include <cstring>

#include "ai_fsa_state.h"
#include "byte_cursor.h"

namespace ai_fsa {

namespace {

// Rebuilds requests from blobs and writes requests back out as blobs. A blob opens with three
// words: serial flag, configuration type and record length. For a library configuration, eight
// words and up to three arrays follow: model heads, models, extra data. deserialiseSet and
// serialiseSet must agree on that order, since nothing in the blob names its parts. Rebuilt
// requests own no memory: their pointers lead into the caller's buffer and last as long as its
// contents do.
constexpr uint32_t kGetRecordBytes = AI_VCA_FSA_GET_BLOB_TRAIL - AI_VCA_FSA_BLOB_HEAD;

void putWord(uint8_t* at, uint32_t value)
{
    std::memcpy(at, &value, sizeof value);
}

/* Copies one array of count x size bytes from the blob at `from` into the buffer at `to`;
 * false when it passes the end of either. Sizes in 64 bits. */
bool takeArray(const vez::ByteCursor& blob, uint64_t& from, uint8_t* buffer, uint64_t& to, uint32_t count,
               uint32_t size, uint8_t*& array)
{
    // The product is formed in 64 bits because 65,536 entries of 65,536 bytes would wrap to 0 in
    // 32 bits and pass both tests below.
    const uint64_t bytes = uint64_t{count} * size;
    if (from + bytes > blob.size() || to + bytes > AI_VCA_FSA_DESERIAL_BYTES) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error resLen:%u, %d,%d,%d", static_cast<unsigned>(blob.size()),
               static_cast<int>(from), static_cast<int>(count), static_cast<int>(size));
        return false;
    }
    // The array pointer is an address inside the buffer, not a separate allocation. Both positions
    // advance after the copy, so the next array follows directly on this one, in the blob and in
    // the buffer alike.
    array = buffer + to;
    std::memcpy(array, blob.begin() + from, static_cast<size_t>(bytes));
    from += bytes;
    to += bytes;
    return true;
}

bool putArray(uint8_t* dst, uint32_t dstLen, uint64_t& pos, const void* array, uint32_t count, uint32_t size)
{
    const uint64_t bytes = uint64_t{count} * size;
    if (pos + bytes > dstLen) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "not enough %d > %d", static_cast<int>(pos + bytes),
               static_cast<int>(dstLen));
        return false;
    }
    std::memcpy(dst + pos, array, static_cast<size_t>(bytes));
    pos += bytes;
    return true;
}

} // namespace

// Puts the request at the front of buffer, the library configuration behind it and the arrays
// after that. buffer must be aligned for both structs and hold AI_VCA_FSA_DESERIAL_BYTES, the
// limit takeArray tests against. After an error it may be partly filled.
int deserialiseSet(const uint8_t* blob, uint32_t len, uint8_t* buffer)
{
    const vez::ByteCursor in(blob, len);
    vez::ByteCursor head = in.at(0);
    const uint32_t flag = head.le32(), type = head.le32(), recordLen = head.le32();
    if (type != AI_VCA_FSA_CONFIG_TYPE_LIB) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaFsaChan:%d,param error:pPedSubParam->configType %d", 0,
               static_cast<int>(type));
        return kErrParam;
    }
    if (len < AI_VCA_FSA_BLOB_ARRAYS) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error resLen:%u, %d", static_cast<unsigned>(len),
               static_cast<int>(AI_VCA_FSA_BLOB_ARRAYS));
        return kErrParam;
    }
    vez::ByteCursor part = in.at(AI_VCA_FSA_BLOB_HEAD);
    // Clears the two structs alone, since the array bytes come from the blob. A pointer whose
    // array is absent therefore stays null.
    std::memset(buffer, 0, sizeof(AI_VCA_FSA_SUB_PARAM) + sizeof(AI_VCA_FSA_LIB_CONFIG));
    auto* request = reinterpret_cast<AI_VCA_FSA_SUB_PARAM*>(buffer);
    auto* cfg = reinterpret_cast<AI_VCA_FSA_LIB_CONFIG*>(buffer + sizeof *request);
    request->bSerial = flag;
    request->configType = type;
    request->pSubParam = cfg;
    request->subParamLen = recordLen;
    cfg->faceCompareType = part.le32();
    cfg->bInputLib = part.le32();
    cfg->modelNum = part.le32();
    const uint32_t headsPresent = part.le32(), modelsPresent = part.le32();
    cfg->modelLen = part.le32();
    // Steps over the seventh word, which serialiseSet leaves at 0; without this call extraLen
    // would be read from the wrong place.
    part.le32();
    cfg->extraLen = part.le32();

    uint64_t from = AI_VCA_FSA_BLOB_ARRAYS;
    uint64_t to = sizeof *request + sizeof *cfg;
    uint8_t* array = nullptr;
    // With modelNum 0 and the mark set, takeArray copies nothing and still succeeds, so the
    // pointer becomes non-null with no entries behind it. Consult modelNum before following the
    // pointer.
    if (headsPresent != 0) {
        if (!takeArray(in, from, buffer, to, cfg->modelNum, sizeof(AI_VCA_FSA_MODEL_HEAD), array))
            return kErrParam;
        cfg->pHeadInfo = reinterpret_cast<AI_VCA_FSA_MODEL_HEAD*>(array);
    }
    if (modelsPresent != 0) {
        if (!takeArray(in, from, buffer, to, cfg->modelNum, cfg->modelLen, array))
            return kErrParam;
        cfg->pModel = array;
    }
    // Extra data has no mark of its own: a length of 0 means none, which is why serialiseSet
    // writes 0 when pExtra is null.
    if (cfg->extraLen != 0) {
        if (!takeArray(in, from, buffer, to, cfg->modelNum, cfg->extraLen, array))
            return kErrParam;
        cfg->pExtra = array;
    }
    return 0;
}

// Unlike deserialiseSet, copies the record as it stands and turns no field of it into a pointer.
// If the record's first word is 3 or 4, a part of variable length follows it, and that length is
// tested against both the blob and the buffer.
int deserialiseGet(const uint8_t* blob, uint32_t len, uint8_t* buffer)
{
    const vez::ByteCursor in(blob, len);
    vez::ByteCursor head = in.at(0);
    auto* request = reinterpret_cast<AI_VCA_FSA_SUB_PARAM*>(buffer);
    uint8_t* record = buffer + sizeof *request;
    std::memset(buffer, 0, sizeof *request + kGetRecordBytes);
    request->bSerial = head.le32();
    request->configType = head.le32();
    request->subParamLen = head.le32();
    request->pSubParam = record;
    // The record as the blob holds it (what lies past a short blob reads as zero).
    if (len > AI_VCA_FSA_BLOB_HEAD)
        std::memcpy(record, blob + AI_VCA_FSA_BLOB_HEAD,
                    std::min<uint32_t>(len - AI_VCA_FSA_BLOB_HEAD, kGetRecordBytes));
    uint32_t kind = 0;
    std::memcpy(&kind, record, sizeof kind);
    if (kind != 3 && kind != 4)
        return 0;
    uint32_t trail = 0;
    std::memcpy(&trail, record + (AI_VCA_FSA_GET_BLOB_OFF_LEN - AI_VCA_FSA_BLOB_HEAD), sizeof trail);
    // Both sums run in 64 bits, so a trail near 4,294,967,295 is refused instead of wrapping to a
    // small number.
    if (uint64_t{AI_VCA_FSA_GET_BLOB_TRAIL} + trail > len ||
        sizeof *request + kGetRecordBytes + uint64_t{trail} > AI_VCA_FSA_DESERIAL_BYTES) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error resLen:%u, %d", static_cast<unsigned>(len),
               static_cast<int>(trail));
        return kErrParam;
    }
    std::memcpy(record + kGetRecordBytes, blob + AI_VCA_FSA_GET_BLOB_TRAIL, trail);
    return 0;
}

// Sets *written on success alone; after an error dst may already hold the head and some of the
// arrays.
int serialiseSet(const AI_VCA_FSA_SUB_PARAM* request, uint32_t requestLen, uint8_t* dst, uint32_t dstLen,
                 uint32_t* written)
{
    if (request == nullptr || requestLen < sizeof *request) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error inbufSize:%u, %u", static_cast<unsigned>(requestLen),
               static_cast<unsigned>(sizeof *request));
        return kErrParam;
    }
    if (dst == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "*ppDstBuf %p param error", static_cast<void*>(dst));
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error resLen:%u, %d", static_cast<unsigned>(dstLen), 0);
        return kErrParam;
    }
    uint64_t pos = 0;
    if (dstLen >= AI_VCA_FSA_BLOB_HEAD) {
        std::memset(dst, 0, AI_VCA_FSA_BLOB_HEAD);
        // A blob always says it is one, whatever the flag of the request it was made from.
        putWord(dst, request->bSerial != 0 ? request->bSerial : 1u);
        putWord(dst + 4, request->configType);
        putWord(dst + 8, request->subParamLen);
        pos = AI_VCA_FSA_BLOB_HEAD;
    }
    // Other types end here as a bare head, without their record. The length is 0 if dst could not
    // hold even the head.
    if (request->configType != AI_VCA_FSA_CONFIG_TYPE_LIB) {
        *written = static_cast<uint32_t>(pos);
        return 0;
    }
    const auto* cfg = static_cast<const AI_VCA_FSA_LIB_CONFIG*>(request->pSubParam);
    if (cfg == nullptr || request->subParamLen < AI_VCA_FSA_LIB_CONFIG_BYTES) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pSrcBuf %p ppDstBuf %p dataLen %d pResLen %p param error",
               static_cast<const void*>(request), static_cast<void*>(dst), static_cast<int>(requestLen),
               static_cast<void*>(written));
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error resLen:%u, %d", static_cast<unsigned>(dstLen),
               static_cast<int>(pos));
        return kErrParam;
    }
    if (dstLen < AI_VCA_FSA_BLOB_ARRAYS) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "not enough %d > %d", static_cast<int>(AI_VCA_FSA_BLOB_ARRAYS),
               static_cast<int>(dstLen));
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error resLen:%u, %d", static_cast<unsigned>(dstLen),
               static_cast<int>(pos));
        return kErrParam;
    }
    if (cfg->faceCompareType == AI_VCA_FSA_DEL_MODEL)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "fsa del %d %p", static_cast<int>(cfg->modelNum),
               static_cast<void*>(cfg->pHeadInfo));
    const uint32_t extraLen = cfg->pExtra != nullptr ? cfg->extraLen : 0;
    uint8_t* part = dst + AI_VCA_FSA_BLOB_HEAD;
    // The clearing also supplies the word at offset 24, which no putWord fills and deserialiseSet
    // skips.
    std::memset(part, 0, AI_VCA_FSA_BLOB_LIB_PART);
    putWord(part, cfg->faceCompareType);
    putWord(part + 4, cfg->bInputLib);
    putWord(part + 8, cfg->modelNum);
    putWord(part + 12, cfg->pHeadInfo != nullptr ? 1u : 0u);
    putWord(part + 16, cfg->pModel != nullptr ? 1u : 0u);
    putWord(part + 20, cfg->modelLen);
    putWord(part + 28, extraLen);
    pos = AI_VCA_FSA_BLOB_ARRAYS;
    // Evaluation stops at the first array that does not fit. Three models of 8,224 bytes, with no
    // heads and no extra data, give a length of AI_VCA_FSA_BLOB_ARRAYS + 24,672.
    if ((cfg->pHeadInfo != nullptr &&
         !putArray(dst, dstLen, pos, cfg->pHeadInfo, cfg->modelNum, sizeof(AI_VCA_FSA_MODEL_HEAD))) ||
        (cfg->pModel != nullptr && !putArray(dst, dstLen, pos, cfg->pModel, cfg->modelNum, cfg->modelLen)) ||
        (extraLen != 0 && !putArray(dst, dstLen, pos, cfg->pExtra, cfg->modelNum, extraLen)))
        return kErrParam;
    *written = static_cast<uint32_t>(pos);
    return 0;
}

} // namespace ai_fsa
