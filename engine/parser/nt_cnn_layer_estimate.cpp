// The per-layer memory estimate of the size query: converts each stored layer into a scratch
// record with the catalogue's functions, binds its inputs from a table of live outputs, and
// replays the buffer planning on the offset planner without any model in memory.
#include <algorithm>
#include <array>

#include "../layers/layer_kit.h"
#include "parser_internal.h"

using namespace vez::layers;

namespace vez::parser {

namespace {

// Works out what one stored layer adds to the memory need, carrying state from layer to layer in
// the blob table, the offset planner and the accumulator model. Each call claims a table entry,
// derives the layer's output descriptor from the entries of its inputs, reserves a buffer, and
// only then ends one use of each input. Producers therefore have to come before their consumers,
// and entry 0 has to hold the network input beforehand. An entry's use count decides when its
// buffer returns to the planner, while sizes and the peak gather in the model.
constexpr uint32_t kEntryId = 0, kEntryUses = 4, kEntryBlock = 8;

// Without ownBuffer these types skip workSize and count as 0 bytes. convolutionFamily in the
// planning step holds the same list; if the two differ, the estimate and the plan reserve
// different buffers.
bool convolutionGroup(uint32_t type)
{
    return type == 0 || type == 1 || type == 50 || type == 2200 || type == 2300 || type == 2400;
}
bool takesTop(uint32_t type)
{
    return type == 1000 || type == 1050 || type == 1600;
}

// Input counts the estimate checks.
bool estimateCountOk(uint32_t type, uint32_t count)
{
    // Unlisted types pass with any count up to NT_CNN_LAYER_MAX_INPUTS, zero included. The
    // planning step is stricter for some of them: type 900, for one, needs exactly 3 there.
    switch (type) {
    case 0:
    case 1:
    case 50:
    case 100:
    case 150:
    case 200:
    case 250:
    case 300:
    case 400:
    case 2200:
    case 2300:
    case 2400:
    case 3100:
        return count == 1;
    case 700:
    case 1200:
    case 1203:
    case 1800:
    case 3000:
        return count == 2;
    case 1201:
    case 1202:
        return count == 2 || count == 4;
    case 1204:
        return count == 5;
    case 1205:
        return count == 4;
    default:
        return count <= NT_CNN_LAYER_MAX_INPUTS;
    }
}

// The stored layer with an id, walking the section from its first layer.
const uint8_t* parser_find_stored_layer(const uint8_t* section, uint32_t sectionBytes, uint32_t id)
{
    const uint32_t count = word(section, 0);
    // The cursor is 64 bits wide so that a huge stored length moves it past sectionBytes and ends
    // the walk, instead of wrapping back into the section.
    uint64_t at = kSectionHeaderBytes;
    for (uint32_t i = 0; i < count && at + kStoredHeaderBytes <= sectionBytes; ++i) {
        const uint8_t* header = section + at;
        if (word(header, kHdrId) == id)
            return header;
        at += kStoredHeaderBytes + uint64_t{word(header, kHdrLength)};
    }
    return nullptr;
}

struct Liveness {
    const uint8_t* section;
    uint32_t sectionBytes;
    NT_CNN_MM* mm;
    const BlobTable& table;

    // One use of the layer with id ends; an in-place layer's last use ends one use of each of
    // its inputs, whose buffers it wrote into.
    int32_t blob_table_drop_use(uint32_t id, uint32_t depth) const
    {
        const int32_t e = table.find(id);
        if (e < 0)
            return NT_CNN_ERR_BLOB_TABLE;
        uint8_t* entry = table.entry(static_cast<uint32_t>(e));
        const uint32_t uses = word(entry, kEntryUses);
        // A count already at 0 is left alone, since decrementing it would wrap to a huge value and
        // the buffer would never be freed. The depth limit ends the recursion if in-place layers
        // refer to each other in a circle.
        if (uses == 0 || depth > kMaxLayers)
            return 0;
        setWord(entry, kEntryUses, uses - 1);
        const uint8_t* stored = parser_find_stored_layer(section, sectionBytes, id);
        // Example: A feeds in-place B, which feeds C, one use each. Placing B releases nothing.
        // Placing C takes B from 1 to 0, which takes A from 1 to 0 and frees A's buffer.
        if (uses == 1 && stored != nullptr && word(stored, kHdrInPlace) != 0) {
            for (uint32_t k = 0; k < std::min<uint32_t>(word(stored, kHdrInputCount), 8); ++k) {
                if (int32_t rc = blob_table_drop_use(word(stored, kHdrInputIds + 4 * k), depth + 1); rc != 0)
                    return rc;
            }
        }
        blob_table_free_if_unused(id);
        return 0;
    }

    void blob_table_free_if_unused(uint32_t id) const
    {
        // An in-place layer has no block of its own, so the walk follows first inputs up to the
        // layer that is not in place and tests that layer's count and block instead.
        uint32_t owner = id;
        for (uint32_t depth = 0; depth < kMaxLayers; ++depth) {
            const uint8_t* stored = parser_find_stored_layer(section, sectionBytes, owner);
            if (stored == nullptr || word(stored, kHdrInPlace) == 0 || word(stored, kHdrInputCount) == 0)
                break;
            owner = word(stored, kHdrInputIds);
        }
        const int32_t e = table.find(owner);
        if (e <= 0) // entry 0, the network input, stays
            return;
        uint8_t* entry = table.entry(static_cast<uint32_t>(e));
        if (word(entry, kEntryUses) != 0)
            return;
        const int32_t size = static_cast<int32_t>(word(entry, kEntryBlock + 4));
        // Zeroing the size marks the block as returned. Dropping an in-place layer's last use
        // reaches the same owner twice, once through the recursion and once through the layer
        // itself, and the second visit must not free again.
        if (size > 0) {
            NT_CNN_MM_Free(mm, static_cast<int32_t>(word(entry, kEntryBlock)), size);
            setWord(entry, kEntryBlock + 4, 0);
            table.setFreeCount(table.freeCount() + 1);
        }
    }

    int32_t blob_table_release_inputs(const uint8_t* header) const
    {
        for (uint32_t k = 0; k < std::min<uint32_t>(word(header, kHdrInputCount), 8); ++k) {
            if (int32_t rc = blob_table_drop_use(word(header, kHdrInputIds + 4 * k), 0); rc != 0)
                return rc;
        }
        return 0;
    }
};

class EstimateContext final : public BindContext {
public:
    EstimateContext(const uint8_t* header, NT_CNN_LAYER* layer, NT_CNN_MODEL* model, const BlobTable& table,
                    const int32_t* region)
        : header_(header), layer_(layer), model_(model), table_(table), region_(region)
    {
        // The network input in the 64-byte form the input types read.
        const uint8_t* d = table.descriptor(0);
        // A wide entry keeps its second group of 16 bytes at 32 and its data type at 64, where the
        // 64-byte form has them at 16 and 32. The bytes from 40 on stay zero in this case.
        if (table.wide) {
            std::memcpy(netInput_.data(), d, 16);
            std::memcpy(netInput_.data() + 16, d + 32, 16);
            std::memcpy(netInput_.data() + 32, d + 64, 8);
        } else {
            std::memcpy(netInput_.data(), d, 64);
        }
    }
    const uint8_t* stored() const override { return header_ + kStoredHeaderBytes; }
    uint8_t* params() override { return paramsOf(layer_); }
    uint32_t consumerCount() const override { return rd(header_, kHdrConsumerCount); }
    NT_CNN_LAYER* layer() override { return layer_; }
    NT_CNN_MODEL* model() override { return model_; }
    const uint8_t* netInput() const override { return netInput_.data(); }
    const int32_t* region() const override { return region_; }
    uint32_t inputCount() const override { return layer_->inputCount; }

    int32_t bindInput(uint32_t k, uint32_t offset, bool is3d, bool) override
    {
        if (k >= NT_CNN_LAYER_MAX_INPUTS)
            return NT_CNN_ERR_INPUT_COUNT;
        const int32_t e = table_.find(layer_->inputIds[k]);
        if (e < 0)
            return layer_->type == 1202 || layer_->type == 1205 ? NT_CNN_ERR_GENERIC : NT_CNN_ERR_BLOB_TABLE;
        uint8_t* target = params() + offset;
        // The target is cleared first because a narrow table supplies fewer bytes than a 3D target
        // takes; the tail then reads as zero. A 2D target takes just the front part of a wide
        // entry.
        const uint32_t want = is3d ? kBlob3dBytes : kBlobBytes;
        std::memset(target, 0, want);
        std::memcpy(target, table_.descriptor(static_cast<uint32_t>(e)), std::min(want, table_.descriptorBytes()));
        // The table keeps slot 0; a POOL's second slot is the input-sized one.
        if (layer_->type == 1700 && layer_->inputSlots[k] != 0) {
            // The doubling is done on the copy in the scratch record, so a word of 56 becomes 112
            // here while the table entry keeps 56 for other consumers.
            for (uint32_t at : {8u, 12u, 24u, 28u})
                wr(target, at, rd(target, at) * 2);
        }
        return 0;
    }
    void bindNetworkInput(uint32_t offset) override { std::memcpy(params() + offset, netInput_.data(), kBlobBytes); }
    void addInputBytes(uint32_t) override {}
    int32_t relocate(uint32_t, bool) override { return 0; }
    int32_t relocatePair(uint32_t) override { return 0; }

private:
    const uint8_t* header_;
    NT_CNN_LAYER* layer_;
    NT_CNN_MODEL* model_;
    const BlobTable& table_;
    const int32_t* region_;
    std::array<uint8_t, 64> netInput_{};
};

// Persistent bytes a type adds besides its record.
uint32_t typeExtra(uint32_t type, uint8_t* r)
{
    // Types 700 and 2300 use the same expressions as persistentExtra in the planning step, so a
    // change to one belongs in both. The descriptors read here must already have been through
    // shape.
    switch (type) {
    case 200:
        return blob(r, 104).strideSize();
    case 250:
        return blob3d(r, 128).strideSize();
    case 700:
        return proposalAnchorBytes(r);
    case 2300: {
        uint32_t sum = 0;
        for (uint32_t d : {128u, 256u, 320u, 384u, 512u, 576u})
            sum += blob(r, d).strideSize();
        return sum;
    }
    default:
        return 0;
    }
}

} // namespace

int32_t BlobTable::find(uint32_t id) const
{
    // A live entry wins over a spent one with the same id, even when the spent one has the lower
    // index.
    for (uint32_t i = 0; i < kEntries; ++i) {
        if (word(entry(i), kEntryId) == id && word(entry(i), kEntryUses) != 0)
            return static_cast<int32_t>(i);
    }
    // A layer whose consumers are all placed keeps its id until the entry is claimed again.
    for (uint32_t i = 0; i < kEntries; ++i) {
        if (word(entry(i), kEntryId) == id)
            return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t parser_estimate_layer(const int32_t* region, const uint8_t* section, uint32_t sectionBytes,
                              const uint8_t* header, NT_CNN_MODEL* acc, NT_CNN_MM* mm, const BlobTable& table,
                              uint32_t* recordBytes)
{
    if (region == nullptr || section == nullptr || header == nullptr || acc == nullptr || mm == nullptr ||
        table.bytes == nullptr || recordBytes == nullptr)
        return NT_CNN_ERR_NULL;
    // One buffer per thread is reused for each layer, so it is cleared on entry and nothing may
    // keep a pointer into it after the call.
    alignas(8) static thread_local std::array<uint8_t, NT_CNN_LAYER_FIXED_BYTES + kRecordRoom> scratch;
    scratch.fill(0);
    auto* layer = reinterpret_cast<NT_CNN_LAYER*>(scratch.data());
    // One byte less than the field is copied; the cleared buffer supplies the terminating zero.
    std::memcpy(layer->name, header, sizeof layer->name - 1);
    layer->type = word(header, kHdrType);
    layer->id = word(header, kHdrId);
    layer->inputCount = word(header, kHdrInputCount);
    for (uint32_t k = 0; k < NT_CNN_LAYER_MAX_INPUTS; ++k) {
        layer->inputIds[k] = word(header, kHdrInputIds + 4 * k);
        layer->inputSlots[k] = word(header, kHdrInputSlots + 4 * k);
    }
    const uint32_t consumers = word(header, kHdrConsumerCount);
    layer->usesLeft = consumers;
    layer->ownBuffer = word(header, kHdrOwnBuffer);
    layer->inPlace = word(header, kHdrInPlace);
    layer->merge = word(header, kHdrMerge);
    layer->netOutput = word(header, kHdrNetOutput);

    // Claim a free entry; the network input's entry 0 is never taken.
    int32_t claimed = -1;
    // A use count of 0 is what makes an entry free. The inputs of this layer still hold their uses
    // at this point, so their descriptors cannot be overwritten before bind has copied them.
    for (uint32_t i = 1; i < BlobTable::kEntries && claimed < 0; ++i) {
        if (word(table.entry(i), kEntryUses) == 0)
            claimed = static_cast<int32_t>(i);
    }
    if (claimed < 0)
        return NT_CNN_ERR_NO_ROOM;
    uint8_t* entry = table.entry(static_cast<uint32_t>(claimed));
    std::memset(entry, 0, table.entryBytes());
    setWord(entry, kEntryId, layer->id);
    setWord(entry, kEntryUses, consumers);
    setWord(entry, kEntryBlock + 8, static_cast<uint32_t>(-1));
    if (table.freeCount() > 0)
        table.setFreeCount(table.freeCount() - 1);

    const LayerType* type = findLayerType(layer->type);
    const LayerRecordRule* rule = findRecordRule(layer->type);
    if (type == nullptr || rule == nullptr)
        return NT_CNN_ERR_LAYER_TYPE;
    // convert receives a bare pointer without a length, so the stored length has to be compared
    // with what the type reads before the call.
    if (word(header, kHdrLength) < type->storedBytes)
        return NT_CNN_ERR_BLOB_LAYOUT;
    uint8_t* r = paramsOf(layer);
    if (int32_t rc = type->convert(header + kStoredHeaderBytes, r); rc != 0)
        return rc;
    if (!estimateCountOk(layer->type, layer->inputCount))
        return NT_CNN_ERR_INPUT_COUNT;
    EstimateContext ctx(header, layer, acc, table, region);
    if (int32_t rc = type->bind(ctx); rc != 0)
        return rc;
    if (int32_t rc = type->shape(r); rc != 0)
        return rc;
    const int32_t outAt = parser_out_blob_offset(layer->type, 0);
    if (outAt >= 0)
        std::memcpy(table.descriptor(static_cast<uint32_t>(claimed)), r + outAt, table.descriptorBytes());
    // The copy above takes the wide size even from a 2D record, so it also picks up 32 bytes that
    // follow the descriptor there. They are cleared to keep them from passing as 3D fields.
    if (!rule->is3d && table.wide)
        std::memset(table.descriptor(static_cast<uint32_t>(claimed)) + 64, 0, 32);

    uint32_t bytes = 0;
    const bool conv = convolutionGroup(layer->type);
    // Other types are sized even without a buffer of their own, because the network-output
    // addition below needs the byte count.
    if (!conv || layer->ownBuffer != 0) {
        if (int32_t rc = type->workSize(r, &bytes); rc != 0)
            return rc;
    }
    if (layer->ownBuffer != 0 && (!conv || bytes > 0)) {
        // The output block is reserved while the input blocks are still held, so the two cannot
        // share memory. Releasing the inputs first would allow an overlap and lower the peak
        // falsely.
        NT_CNN_MM_BLOCK block{0, 0, -1};
        if (int32_t rc = NT_CNN_MM_Alloc(mm, static_cast<int32_t>(bytes), takesTop(layer->type) ? 1 : 0, &block);
            rc != 0)
            return rc;
        if (block.offset == -1)
            return NT_CNN_ERR_NO_ROOM;
        setWord(entry, kEntryBlock, static_cast<uint32_t>(block.offset));
        setWord(entry, kEntryBlock + 4, static_cast<uint32_t>(block.size));
        acc->highWater = std::max<uint32_t>(acc->highWater, static_cast<uint32_t>(NT_CNN_MM_MaxMemAlloced(mm)));
    }
    // An in-place layer goes on using its input's buffer, so that use ends only with the layer's
    // own last use, in blob_table_drop_use.
    if (layer->inPlace == 0) {
        Liveness live{section, sectionBytes, mm, table};
        if (int32_t rc = live.blob_table_release_inputs(header); rc != 0)
            return rc;
    }
    // Room for a float copy of a network output (every type, so the estimate never falls short
    // of the build).
    if (layer->netOutput != 0 && outAt >= 0) {
        // Elements times four bytes: 1000 bytes of 2-byte elements add 1000 / 2 * 4 = 2000. A
        // width of 0 adds nothing and avoids the division.
        const uint32_t width = byteWidth(word(r + outAt, rule->is3d ? 64 : 32));
        if (width != 0)
            acc->totalBytes += bytes / width * 4;
    }
    const uint32_t extra = typeExtra(layer->type, r);
    acc->totalBytes += extra;
    if (layer->type == 700)
        acc->inputBufferBytes = extra;
    // Only the record size counts towards perBatchBytes; the extra bytes and the float copy go
    // into totalBytes alone.
    const uint32_t size = NT_CNN_LAYER_FIXED_BYTES + rule->recordBytes;
    acc->totalBytes += size;
    acc->perBatchBytes += size;
    *recordBytes = size;
    return 0;
}

} // namespace vez::parser
