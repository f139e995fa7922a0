// DSP path of the platform layer: sizing through the model parser's estimate, and carving of
// the instance, the per-batch states, the parsed model and the net information block.
#include <cstring>
#include <initializer_list>

#include "byte_cursor.h"
#include "nt_cnn_errors.h"
#include "nt_cnn_internal.h"
#include "nt_cnn_model_parser.h"
#include "nt_cnn_scramble.h"
#include "nt_memory.h"

namespace nt_cnn {

namespace {

// Persistent bytes besides the per-batch states and the parsed model: the instance, the net
// information block and alignment room.
constexpr uint32_t kFixedPersistentBytes = 23008;
constexpr uint32_t kWorkSpare = 32;
// Batches whose states still fit the 32-bit sizes.
constexpr uint32_t kMaxBatches = 0x7FFFFFFFu / NT_CNN_BATCH_STATE_BYTES - 1;
constexpr uint32_t kNetSectionLayerCount = 0; // first word of the net section

// Rounds up to a multiple of to, which must be a power of two for the mask to work: align(33, 32)
// is 64 & ~31 = 64. Values within to - 1 of the 32-bit limit would wrap.
uint32_t align(uint32_t v, uint32_t to)
{
    return (v + to - 1) & ~(to - 1);
}

struct ParserRecords {
    NT_CNN_PARSER_PARAM param{};
    NT_CNN_PARSER_ROI roi{};
};

// Only the first input's shape reaches the parser. The region of interest covers the full plane:
// shape 1, 3, 224, 320 gives {0, 0, 320, 224}.
ParserRecords parserRecordsOf(const NT_CNN_CREATE_PARAM* p)
{
    ParserRecords r;
    for (int i = 0; i < 4; ++i) {
        r.param.shape[i] = p->inputShape[0][i];
        r.param.shapeAgain[i] = p->inputShape[0][i];
    }
    r.roi = {0, 0, static_cast<int32_t>(p->inputShape[0][3]), static_cast<int32_t>(p->inputShape[0][2])};
    return r;
}

// Header offsets must nest, after the header, before any region of the blob is touched: a
// region over the header would rewrite its own offset words.
bool offsetsNest(const NT_CNN_MODEL_BLOB* blob)
{
    return blob->dataOffset >= sizeof(NT_CNN_MODEL_BLOB) && blob->dataOffset <= blob->netOffset &&
           blob->netOffset <= blob->endOffset && blob->endOffset < 0x20000000u;
}

// Works in place, so the blob must be writable. dataPlain records the change in the blob itself,
// and a second sizing call on the same blob leaves the data alone. Creation does not call this, so
// sizing has to come first.
void descrambleDataRegion(NT_CNN_MODEL_BLOB* blob)
{
    if (blob->dataPlain != 0)
        return;
    auto* bytes = reinterpret_cast<uint8_t*>(blob);
    nt_cnn_scramble_region(bytes + blob->dataOffset, blob->netOffset - blob->dataOffset);
    blob->dataPlain = 1;
}

// Treats the whole entry as free space to carve from; the memory remains the caller's.
void regionOver(NT_MEMORY_BUF& region, const NT_CNN_MEM_ENTRY& entry)
{
    auto* base = static_cast<uint8_t*>(entry.base);
    NT_CNN_InitBuf(&region, base, base + entry.size, base, entry.alignment);
}

void fillNetInfo(uint8_t* info, const NT_CNN_MODEL_BLOB* blob, const NT_CNN_CREATE_PARAM* param)
{
    const auto* name = reinterpret_cast<const char*>(blob) + offsetof(NT_CNN_MODEL_BLOB, name);
    // strnlen bounds the copy if the name fills its field. No terminating zero is copied, so the
    // text ends only where the block already holds one.
    std::memcpy(info + NT_CNN_NET_INFO_NAME, name, strnlen(name, sizeof blob->name));
    const auto* net = reinterpret_cast<const uint8_t*>(blob) + blob->netOffset;
    wordAt(info, NT_CNN_NET_INFO_LAYERS) = vez::le32At({net, blob->endOffset - blob->netOffset}, kNetSectionLayerCount);
    wordAt(info, NT_CNN_NET_INFO_WIDTH) = param->inputShape[0][3];
    wordAt(info, NT_CNN_NET_INFO_HEIGHT) = param->inputShape[0][2];
    std::memcpy(info + NT_CNN_NET_INFO_EOL, "\r\n", 2);
}

} // namespace

int32_t dspGetMemSize(NT_CNN_CREATE_PARAM* param, NT_CNN_MEM_PARAM* mem)
{
    auto* blob = static_cast<NT_CNN_MODEL_BLOB*>(param->blob);
    if (!offsetsNest(blob))
        return NT_CNN_ERR_BLOB_LAYOUT;
    // This limit has to come before the 32-bit product of batch count and state size below, which
    // could otherwise wrap.
    if (param->batchCount > kMaxBatches)
        return NT_CNN_ERR_BATCH_COUNT;
    descrambleDataRegion(blob);
    ParserRecords records = parserRecordsOf(param);
    NT_CNN_MEM_PARAM parser{};
    if (const int32_t rc = NT_CNN_MODEL_PARSER_GetMemSize_v2(&records.param, &records.roi, blob,
                                                             param->inputShape[0][0], param->batchCount, &parser);
        rc != 0)
        return rc;
    // Summed in 64 bits, because parts that each fit 32 bits may not fit when added.
    const uint64_t persistent = uint64_t{align(param->batchCount * NT_CNN_BATCH_STATE_BYTES, 32)} +
                                align(parser.entry[0].size, 32) + kFixedPersistentBytes;
    const uint64_t work = uint64_t{parser.entry[1].size} + kWorkSpare;
    // 0x7FFFFFC0 is the largest multiple of 64 below 2^31, so rounding up to 64 cannot push an
    // accepted size past the signed 32-bit range.
    if (persistent > 0x7FFFFFC0u || work > 0x7FFFFFC0u)
        return NT_CNN_ERR_NO_ROOM;
    // The bases stay null; the caller allocates both entries and fills them in before creating the
    // instance.
    mem->entry[0] = {align(static_cast<uint32_t>(persistent), 64), 32, 1, nullptr};
    mem->entry[1] = {align(static_cast<uint32_t>(work), 64), 32, 0, nullptr};
    return NT_CNN_OK;
}

// Carves the handle, the batch states, the model area and the net information block from entry 0,
// in that order, and the work area from entry 1. Nothing is allocated elsewhere, so an early
// return has nothing to free, and *out is written only on success.
int32_t dspCreate(NT_CNN_CREATE_PARAM* param, NT_CNN_MEM_PARAM* mem, NT_CNN_HANDLE** out)
{
    auto* blob = static_cast<NT_CNN_MODEL_BLOB*>(param->blob);
    if (!offsetsNest(blob))
        return NT_CNN_ERR_BLOB_LAYOUT;
    const uint32_t batches = param->batchCount;
    if (batches > kMaxBatches)
        return NT_CNN_ERR_BATCH_COUNT;
    NT_MEMORY_BUF a;
    NT_MEMORY_BUF b;
    regionOver(a, mem->entry[0]);
    regionOver(b, mem->entry[1]);

    auto* handle = static_cast<NT_CNN_HANDLE*>(NT_MEMORY_AllocBufferCache(&a, sizeof(NT_CNN_HANDLE)));
    if (handle == nullptr)
        return NT_CNN_ERR_NO_ROOM;
    auto* states = static_cast<uint8_t*>(NT_MEMORY_AllocBufferCacheNoClean(&a, batches * NT_CNN_BATCH_STATE_BYTES));
    if (states == nullptr)
        return NT_CNN_ERR_NO_ROOM;
    NT_MEMORY_ConfigAddr(handle->states, states);

    ParserRecords records = parserRecordsOf(param);
    const uint32_t n = param->inputShape[0][0];
    NT_CNN_MEM_PARAM sizes{};
    if (const int32_t rc = NT_CNN_MODEL_PARSER_GetMemSize(&records.param, &records.roi, blob, n, batches, &b, &sizes);
        rc != 0)
        return rc;
    // Sizing was handed this region and may have moved its cursor; rewinding lets the work area
    // start at the front of entry 1.
    b.cursor = b.start;

    auto* modelArea = static_cast<uint8_t*>(NT_MEMORY_AllocBufferCache(&a, sizes.entry[0].size));
    auto* workArea = static_cast<uint8_t*>(NT_MEMORY_AllocBufferCacheNoClean(&b, sizes.entry[1].size));
    if (modelArea == nullptr || workArea == nullptr)
        return NT_CNN_ERR_NO_ROOM;

    auto* netInfo = static_cast<uint8_t*>(NT_MEMORY_AllocBufferCache(&a, NT_CNN_NET_INFO_BYTES));
    if (netInfo == nullptr)
        return NT_CNN_ERR_NO_ROOM;
    fillNetInfo(netInfo, blob, param);
    NT_MEMORY_ConfigAddr(handle->netInfo, netInfo);

    // The same sizes again, now with the addresses carved above, which the sizing result does not
    // have.
    NT_CNN_MEM_PARAM areas{};
    areas.entry[0] = {sizes.entry[0].size, sizes.entry[0].alignment, 1, modelArea};
    areas.entry[1] = {sizes.entry[1].size, sizes.entry[1].alignment, 0, workArea};
    if (const int32_t rc =
            NT_CNN_MODEL_PARSER_ConfigPlatParam(&records.param, &records.roi, blob, &areas, batches, 0, 1, nullptr);
        rc != 0)
        return rc;

    for (uint32_t i = 0; i < batches; ++i) {
        uint8_t* state = states + i * NT_CNN_BATCH_STATE_BYTES;
        wordAt(state, NT_CNN_STATE_IMAGES) = n;
        // An even share of the work area, rounded up: 1000 bytes for 3 images give 333, stored as
        // 352. n cannot be zero here, as NT_CNN_Create has already checked the shape.
        wordAt(state, NT_CNN_STATE_WORK_PER_IMAGE) = align(sizes.entry[1].size / n, 32);
        for (uint32_t offset : {NT_CNN_STATE_READY, NT_CNN_STATE_DEBUG, 216u, 220u, 228u, 232u})
            wordAt(state, offset) = 0;
        // Every batch points to the same model and work areas; only the state records are
        // separate.
        NT_MEMORY_ConfigAddr(&wordAt(state, NT_CNN_STATE_MODEL_AREA), modelArea);
        wordAt(state, NT_CNN_STATE_MODEL_BYTES) = sizes.entry[0].size;
        NT_MEMORY_ConfigAddr(&wordAt(state, NT_CNN_STATE_WORK_AREA), workArea);
        wordAt(state, NT_CNN_STATE_WORK_BYTES) = sizes.entry[1].size;
    }

    // The parser is handed the states, so their image counts and area addresses are filled in
    // before this call.
    if (const int32_t rc = NT_CNN_MODEL_PARSER_GetModelParam(blob, modelArea, batches, 0, states); rc != 0)
        return rc;

    handle->persistentBase = mem->entry[0].base;
    handle->persistentSize = mem->entry[0].size;
    handle->workBase = mem->entry[1].base;
    handle->workSize = mem->entry[1].size;
    // Copies the record but not the blob it points to. Release and the output-layer setting reach
    // the blob through this copy, so it must outlive the instance.
    handle->createParam = *param;
    // The other batches take over batch 0's address table, so this has to follow the parser call;
    // with one batch the loop does nothing.
    for (uint32_t i = 1; i < batches; ++i)
        std::memcpy(states + i * NT_CNN_BATCH_STATE_BYTES + NT_CNN_STATE_ADDRESS_TABLE,
                    states + NT_CNN_STATE_ADDRESS_TABLE, NT_CNN_STATE_ADDRESS_TABLE_BYTES);
    *out = handle;
    return NT_CNN_OK;
}

} // namespace nt_cnn
