// The model parser's entries for networks that run on a DSP core: the size estimate without
// memory, the dry run in scratch memory, the real build of the parsed model and the run
// records of a batch state, and the exported helpers nothing in the system calls.
#include <algorithm>
#include <array>
#include <vector>

#include "../layers/layer_kit.h"
#include "nt_cnn_model_parser.h"
#include "parser_internal.h"

using namespace vez::parser;
using vez::layers::Blob;
using vez::layers::blob;
using vez::layers::byteWidth;

namespace {

// Turns the net section of a model blob into planned layer records and reports the memory they
// need. Both size entries walk the stored layers, one adding up estimates, the other converting
// records into a scratch arena and planning them dry, and both finish in answerSizes. The build
// converts and plans again, this time placing records in persistent memory, and then fills in
// anchors and reordered weights. The model header carries the state shared between calls: later
// batches read perBatchBytes and the anchor address from the first copy, so batch 0 has to be
// built before them and before run records are requested.
constexpr uint32_t kBlobDataOffset = 196, kBlobNetOffset = 204, kBlobEndOffset = 208, kBlobDepth = 252;
constexpr uint32_t kDryRunSlack = 3136;
// answerSizes counts this figure into the work size, and both GetMemSize and ConfigPlatParam
// allocate it, so the three stay in step through this one constant.
constexpr uint32_t kBlockTableBytes = kMaxLayers * sizeof(NT_CNN_MM_BLOCK);
static_assert(kBlockTableBytes == 3072, "block table is 3,072 bytes");

// The net section of a blob, checked against the blob's own offsets.
struct Section {
    // Points into the caller's blob rather than to a copy, so the blob must stay in place while
    // layers are walked.
    const uint8_t* bytes = nullptr;
    uint32_t length = 0; // layers lie in [64, length)
    // Word 0 of the section. The v2 estimate loops by this count, while convertAll walks by length
    // and compares its own count with it.
    uint32_t layerCount = 0;
};

// Expects a blob pointer already tested for null. The stored length may be shorter than the space
// between the two offsets but not longer: with net 1024 and end 2024, a length of 1000 passes and
// 1001 is refused.
int32_t sectionOf(const void* blob, Section& out)
{
    const auto* b = static_cast<const uint8_t*>(blob);
    const uint32_t net = word(b, kBlobNetOffset), end = word(b, kBlobEndOffset);
    // The order test comes first because the unsigned difference would wrap to a huge span if net
    // lay beyond end.
    if (net > end || end - net < kSectionHeaderBytes)
        return NT_CNN_ERR_BLOB_LAYOUT;
    out.bytes = b + net;
    out.layerCount = word(out.bytes, 0);
    out.length = word(out.bytes, 4);
    if (out.length < kSectionHeaderBytes || out.length > end - net)
        return NT_CNN_ERR_BLOB_LAYOUT;
    return 0;
}

// The stored layer at offset, if its header and variable part lie inside the section.
int32_t storedLayerAt(const Section& s, uint64_t at, const uint8_t** header, uint64_t* next)
{
    // The fixed header has to fit before its length word may be read.
    if (at + kStoredHeaderBytes > s.length)
        return NT_CNN_ERR_BLOB_LAYOUT;
    const uint8_t* h = s.bytes + at;
    // Summed in 64 bits, so a length word near the 32-bit limit cannot wrap round to an offset
    // inside the section.
    const uint64_t end = at + kStoredHeaderBytes + uint64_t{word(h, kHdrLength)};
    if (end > s.length)
        return NT_CNN_ERR_BLOB_LAYOUT;
    *header = h;
    *next = end;
    return 0;
}

// Clears only the header, not the records behind it. Both totals start at the header size, so a
// model without layers still accounts for its own header.
void seedHeader(NT_CNN_MODEL* model, const NT_CNN_PARSER_PARAM* param, const NT_CNN_PARSER_ROI* roi, uint32_t n)
{
    std::memset(model, 0, sizeof *model);
    model->imageCount = n;
    model->inputWidth = param->shape[3];
    model->inputHeight = param->shape[2];
    model->roiWidth = static_cast<uint32_t>(roi->w);
    model->roiHeight = static_cast<uint32_t>(roi->h);
    model->totalBytes = NT_CNN_MODEL_HEADER_BYTES;
    model->perBatchBytes = NT_CNN_MODEL_HEADER_BYTES;
}

// The network input as a descriptor: the parser record itself (n, c, h, w twice, then the data
// type word), with layout 1.
std::array<uint8_t, 64> netInputOf(const NT_CNN_PARSER_PARAM* param)
{
    std::array<uint8_t, 64> d{};
    std::memcpy(d.data(), param, 64);
    // A data type word that is already nonzero is kept; only zero is replaced by 1. The caller's
    // record stays unchanged because the edit is made in the copy.
    if (word(d.data(), 36) == 0)
        setWord(d.data(), 36, 1);
    return d;
}

// Persistent and work sizes from the accounting words (both passes).
int32_t answerSizes(const NT_CNN_MODEL& m, uint32_t modelBytes, uint32_t n, uint32_t batches, NT_CNN_MEM_PARAM* out)
{
    // Splits totalBytes into the part that does not grow with n and the rest, p, which is repeated
    // for each further image. With total 10000, perBatch 4000, input buffer 1000 and no type
    // buffer, p is 5000, rounded to 5120; n = 2 and three batches then give 10000 + 5120 + 8000 =
    // 23120. Both n and batches must be at least 1, since each has 1 subtracted; the callers
    // refuse zero.
    const uint64_t fixed = uint64_t{m.perBatchBytes} + m.inputBufferBytes + m.typeBufferBytes;
    const uint64_t p = m.totalBytes > fixed ? m.totalBytes - fixed : 0;
    const uint64_t persistent =
        uint64_t{m.totalBytes} + ((p + 127) & ~uint64_t{127}) * (n - 1) + uint64_t{batches - 1} * m.perBatchBytes;
    // The largest of three needs wins. A model of 10240 bytes asks for at least 2 x (10240 + 3136)
    // = 26752 bytes, even when the planner's high-water mark is lower.
    uint64_t work = std::max<uint64_t>({m.inputBufferBytes, 2 * (uint64_t{modelBytes} + kDryRunSlack), m.highWater});
    // The build keeps planner, block table and converted records at the start of the work area,
    // then generates the anchors of a PROPOSAL after them.
    if (m.inputBufferBytes != 0)
        work = std::max<uint64_t>(work, sizeof(NT_CNN_MM) + kBlockTableBytes + uint64_t{modelBytes} +
                                            4ull * m.inputBufferBytes + 8192);
    work = (work + 127) & ~uint64_t{127};
    // Tested while the sums are still 64 bits wide, so the casts below lose nothing.
    if (persistent > 0x7FFFFFFFu || work > 0x7FFFFFFFu)
        return NT_CNN_ERR_NO_ROOM;
    // The bases are left null for the caller to fill in; ConfigPlatParam reads persistent memory
    // from entry 0 and work memory from entry 1 and refuses a null in either.
    out->entry[0] = {static_cast<uint32_t>(persistent), 128, 1, nullptr};
    out->entry[1] = {static_cast<uint32_t>(work), 128, 0, nullptr};
    return 0;
}

// Converts every stored layer into records after the header at model, up to limit.
int32_t convertAll(const Section& s, const void* blob, const NT_CNN_PARSER_PARAM* param, const int32_t* region,
                   NT_CNN_MODEL* model, const uint8_t* limit, uint32_t* usedBytes)
{
    // Walks the section by byte length, one stored layer at a time, and packs the records back to
    // back. On success usedBytes counts the model header as well as the records; on an error it is
    // left untouched and the records converted so far remain.
    const std::array<uint8_t, 64> netInput = netInputOf(param);
    auto* cursor = reinterpret_cast<uint8_t*>(model) + NT_CNN_MODEL_HEADER_BYTES;
    uint64_t at = kSectionHeaderBytes;
    uint32_t walked = 0;
    while (at < s.length) {
        const uint8_t* header = nullptr;
        uint64_t next = 0;
        if (int32_t rc = storedLayerAt(s, at, &header, &next); rc != 0)
            return rc;
        const auto* rule = vez::layers::findRecordRule(word(header, kHdrType));
        // Room is tested before conversion writes anything. A type without a rule is held to the
        // general kRecordRoom and still passed on, so the verdict on the type is left to
        // parser_convert_layer.
        const uint32_t room = NT_CNN_LAYER_FIXED_BYTES + (rule != nullptr ? rule->recordBytes : kRecordRoom);
        // The pointer comparison guards the subtraction, which would turn into a huge size if
        // cursor had passed limit.
        if (cursor > limit || static_cast<size_t>(limit - cursor) < room)
            return NT_CNN_ERR_BLOB_LAYOUT;
        uint32_t bytes = 0;
        if (int32_t rc = parser_convert_layer(netInput.data(), region, header, cursor, blob, model, &bytes); rc != 0)
            return rc;
        cursor += bytes;
        ++walked;
        at = next;
    }
    // The walk ends by length alone, so this is where a layer count that disagrees with the stored
    // bytes is caught.
    if (walked != s.layerCount)
        return NT_CNN_ERR_LAYER_COUNT;
    *usedBytes = static_cast<uint32_t>(cursor - reinterpret_cast<uint8_t*>(model));
    return 0;
}

// The step must be a power of two for the mask to work: 0x1005 with 8 gives 0x1008. The result can
// lie past the end of the buffer, so callers compare it with their limit before using it.
uint8_t* alignUp(uint8_t* p, uintptr_t to)
{
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + to - 1) & ~(to - 1));
}

// Records vary in size, so the next one can be found only through this record's paramBytes.
NT_CNN_LAYER* nextRecord(NT_CNN_LAYER* layer)
{
    return reinterpret_cast<NT_CNN_LAYER*>(reinterpret_cast<uint8_t*>(layer) + NT_CNN_LAYER_FIXED_BYTES +
                                           layer->paramBytes);
}

// Does not look at layerCount: in an empty model the result points just past the header and must
// not be read.
NT_CNN_LAYER* firstRecord(NT_CNN_MODEL* model)
{
    return reinterpret_cast<NT_CNN_LAYER*>(reinterpret_cast<uint8_t*>(model) + NT_CNN_MODEL_HEADER_BYTES);
}

// Fully connected weights reordered from channel-major [Z][Y] runs to [Y][Z] runs, into the
// model's type buffer. The source must lie inside the data region.
int32_t reorderFcWeights(NT_CNN_MODEL* model, const uint8_t* blob, uint8_t* typeBuffer, const uint8_t* limit)
{
    // The data region runs from the data offset up to the net offset, so weights that reach into
    // the net section are refused.
    const uint8_t* dataStart = blob + word(blob, kBlobDataOffset);
    const uint8_t* dataEnd = blob + word(blob, kBlobNetOffset);
    NT_CNN_LAYER* layer = firstRecord(model);
    for (uint32_t i = 0; i < model->layerCount; ++i, layer = nextRecord(layer)) {
        if (layer->type != 200 || layer->merge != 0)
            continue;
        uint8_t* r = paramsOf(layer);
        const uint64_t x = word(r, 52), y = word(r, 48), z = word(r, 44), m = word(r, 104);
        const uint64_t w = byteWidth(word(r, 136));
        // One block holds the weights of one of the m outer units. Runs are reordered inside a
        // block and do not move between blocks.
        const uint64_t block = x * y * z * w, total = block * m;
        const uint8_t* source = fromVa<uint8_t>(word(r, 148));
        uint8_t* target = typeBuffer + word(r, 152);
        // Order is tested before the difference is taken. A source equal to dataEnd gets through
        // only when total is zero.
        if (source < dataStart || source > dataEnd || total > static_cast<uint64_t>(dataEnd - source))
            return NT_CNN_ERR_BLOB_LAYOUT;
        if (target < typeBuffer || target > limit || total > static_cast<uint64_t>(limit - target))
            return NT_CNN_ERR_NO_ROOM;
        // A run of x elements is copied whole; only the order of runs changes. With y = 2 and z =
        // 3, source runs 0 1 2 3 4 5 arrive as 0 2 4 1 3 5.
        const uint64_t run = x * w;
        for (uint64_t j = 0; j < m; ++j) {
            const uint8_t* from = source + j * block;
            uint8_t* to = target + j * block;
            for (uint64_t i2 = 0; i2 < y; ++i2) {
                for (uint64_t k = 0; k < z; ++k)
                    std::memcpy(to + run * (k + z * i2), from + run * (i2 + y * k), run);
            }
        }
        // Word 148 held the source address until now, so it may be replaced only after the
        // copying. The layer's weight pair and the record's words must change together to name the
        // same copy.
        const NT_CNN_ADDR_PAIR copy = pairOf(target);
        layer->weight = copy;
        setWord(r, 144, copy.pa), setWord(r, 148, copy.va);
    }
    return 0;
}

// Stops at the first match, and returns null when no record has the type.
NT_CNN_LAYER* firstOfType(NT_CNN_MODEL* model, uint32_t type)
{
    NT_CNN_LAYER* layer = firstRecord(model);
    for (uint32_t i = 0; i < model->layerCount; ++i, layer = nextRecord(layer)) {
        if (layer->type == type)
            return layer;
    }
    return nullptr;
}

} // namespace

// Builds no records: sizes accumulate in a header on the stack, with a blob table standing in for
// the descriptors. Since it walks by layerCount, it stops after that many layers even if the
// section is longer.
extern "C" int32_t NT_CNN_MODEL_PARSER_GetMemSize_v2(const NT_CNN_PARSER_PARAM* param, const NT_CNN_PARSER_ROI* roi,
                                                     void* blob, uint32_t n, uint32_t batchCount, NT_CNN_MEM_PARAM* out)
{
    if (param == nullptr || roi == nullptr || blob == nullptr || out == nullptr)
        return NT_CNN_ERR_NULL;
    if (n == 0 || batchCount == 0)
        return NT_CNN_ERR_BAD_VALUE;
    Section s;
    if (int32_t rc = sectionOf(blob, s); rc != 0)
        return rc;
    if (s.layerCount > kMaxLayers)
        return NT_CNN_ERR_BAD_TYPE;
    const uint32_t depth = word(blob, kBlobDepth);
    alignas(8) std::array<uint8_t, BlobTable::kTableBytes> tableBytes{};
    const BlobTable table{tableBytes.data(), depth == 8};
    table.setFreeCount(BlobTable::kEntries);
    // Entry 0: the network input, never given back.
    setWord(table.entry(0), 0, 0xFFFFFFFFu);
    setWord(table.entry(0), 4, 0xFFFFFFFFu);
    const auto* p = reinterpret_cast<const uint8_t*>(param);
    // The wide form keeps its two shapes 32 bytes apart instead of 16 and the data type word at 64
    // instead of 32, so the record is copied in three pieces.
    if (table.wide) {
        std::memcpy(table.descriptor(0), p, 16);
        std::memcpy(table.descriptor(0) + 32, p + 16, 16);
        std::memcpy(table.descriptor(0) + 64, p + 32, 4);
    } else {
        // The temporary array lives until the end of this statement, which is long enough for the
        // copy.
        std::memcpy(table.descriptor(0), netInputOf(param).data(), 64);
    }
    NT_CNN_MM mm;
    // Planned against the virtual space, as no real work area exists yet; the high-water mark then
    // feeds answerSizes.
    plannerInit(&mm, kVirtualSpace);
    NT_CNN_MODEL acc;
    seedHeader(&acc, param, roi, n);
    acc.inputDepth = depth;
    const int32_t region[4] = {roi->x, roi->y, roi->w, roi->h};
    uint32_t modelBytes = NT_CNN_MODEL_HEADER_BYTES;
    uint64_t at = kSectionHeaderBytes;
    for (uint32_t i = 0; i < s.layerCount; ++i) {
        const uint8_t* header = nullptr;
        uint64_t next = 0;
        if (int32_t rc = storedLayerAt(s, at, &header, &next); rc != 0)
            return rc;
        uint32_t bytes = 0;
        if (int32_t rc = parser_estimate_layer(region, s.bytes, s.length, header, &acc, &mm, table, &bytes); rc != 0)
            return rc;
        modelBytes += bytes;
        at = next;
    }
    return answerSizes(acc, align128(modelBytes), n, batchCount, out);
}

// Needs an arena large enough for the planner, the block table and all converted records. The
// records are not allocated from it: they are written from the aligned cursor towards
// scratch->end, and the cursor is not moved past them here.
extern "C" int32_t NT_CNN_MODEL_PARSER_GetMemSize(const NT_CNN_PARSER_PARAM* param, const NT_CNN_PARSER_ROI* roi,
                                                  void* blob, uint32_t n, uint32_t batchCount, NT_MEMORY_ARENA* scratch,
                                                  NT_CNN_MEM_PARAM* out)
{
    if (param == nullptr || roi == nullptr || blob == nullptr || scratch == nullptr || out == nullptr)
        return NT_CNN_ERR_NULL;
    if (n == 0 || batchCount == 0)
        return NT_CNN_ERR_BAD_VALUE;
    Section s;
    if (int32_t rc = sectionOf(blob, s); rc != 0)
        return rc;
    auto* mm = static_cast<NT_CNN_MM*>(NT_MEMORY_AllocBufferCache(scratch, sizeof(NT_CNN_MM)));
    auto* blocks = static_cast<NT_CNN_MM_BLOCK*>(NT_MEMORY_AllocBufferCache(scratch, kBlockTableBytes));
    if (mm == nullptr || blocks == nullptr)
        return NT_CNN_ERR_NO_ROOM;
    plannerInit(mm, kVirtualSpace);
    uint8_t* base = alignUp(scratch->cursor, 8);
    if (base > scratch->end || static_cast<size_t>(scratch->end - base) < NT_CNN_MODEL_HEADER_BYTES)
        return NT_CNN_ERR_NO_ROOM;
    auto* model = reinterpret_cast<NT_CNN_MODEL*>(base);
    seedHeader(model, param, roi, n);
    const int32_t region[4] = {roi->x, roi->y, roi->w, roi->h};
    uint32_t used = 0;
    if (int32_t rc = convertAll(s, blob, param, region, model, scratch->end, &used); rc != 0)
        return rc;
    const uint32_t modelBytes = align128(used);
    // The same planning call as in the build, but with the dry flag set, no work address and no
    // offset table.
    const PlanMode mode{true, true, 0, nullptr, nullptr};
    NT_CNN_LAYER* layer = firstRecord(model);
    for (uint32_t i = 0; i < model->layerCount; ++i) {
        // Taken before planning, so the walk does not depend on what the call does to this
        // record's size.
        NT_CNN_LAYER* next = nextRecord(layer);
        uint32_t bytes = 0;
        if (int32_t rc = parser_plan_layer(layer, model, mm, blocks, i, mode, &bytes); rc != 0)
            return rc;
        layer = next;
    }
    // Runs after the last layer is planned and before the totals are read for the answer.
    if (int32_t rc = parser_concat_in_place(model, true); rc != 0)
        return rc;
    return answerSizes(*model, modelBytes, n, batchCount, out);
}

// Builds one batch copy per call. A nonzero firstFlag plans afresh and creates the anchors; zero
// plans with the caller's offset table and takes the anchor address from the header. An error can
// leave the destination partly written.
extern "C" int32_t NT_CNN_MODEL_PARSER_ConfigPlatParam(const NT_CNN_PARSER_PARAM* param, const NT_CNN_PARSER_ROI* roi,
                                                       void* blob, NT_CNN_MEM_PARAM* mem, uint32_t batchCount,
                                                       uint32_t batchIndex, uint32_t firstFlag, int32_t* offsetTable)
{
    if (param == nullptr || roi == nullptr || blob == nullptr || mem == nullptr)
        return NT_CNN_ERR_NULL;
    // Also refuses a batchCount of zero, since no index is below it.
    if (batchIndex >= batchCount)
        return NT_CNN_ERR_BAD_TYPE;
    // The table may be absent on a first build, but a repeated one is planned from it.
    if (firstFlag == 0 && offsetTable == nullptr)
        return NT_CNN_ERR_NULL;
    Section s;
    if (int32_t rc = sectionOf(blob, s); rc != 0)
        return rc;
    auto* persistent = static_cast<uint8_t*>(mem->entry[0].base);
    auto* work = static_cast<uint8_t*>(mem->entry[1].base);
    const uint32_t persistentSize = mem->entry[0].size, workSize = mem->entry[1].size;
    if (persistent == nullptr || work == nullptr)
        return NT_CNN_ERR_NULL;
    uint8_t* const persistentEnd = persistent + persistentSize;
    const auto* first = reinterpret_cast<const NT_CNN_MODEL*>(persistent);
    // Batch b's copy follows the first batch's b copies; a state reconfigured for another shape
    // is built there as a first batch of its own (planned afresh).
    uint8_t* destination = persistent;
    if (batchIndex > 0) {
        if (first->perBatchBytes < NT_CNN_MODEL_HEADER_BYTES)
            return NT_CNN_ERR_BAD_TYPE; // no first batch to follow
        // Copies lie at equal strides taken from the first header: with perBatchBytes 4096, batch
        // 2 starts at 8192.
        const uint64_t offset = uint64_t{batchIndex} * first->perBatchBytes;
        if (offset + NT_CNN_MODEL_HEADER_BYTES > persistentSize)
            return NT_CNN_ERR_NO_ROOM;
        destination += offset;
    }

    // Scratch at the start of the work area: planner, block table, converted records.
    NT_MEMORY_BUF area;
    NT_CNN_InitBuf(&area, work, work + workSize, work, 8);
    auto* mm = static_cast<NT_CNN_MM*>(NT_MEMORY_AllocBufferCache(&area, sizeof(NT_CNN_MM)));
    auto* blocks = static_cast<NT_CNN_MM_BLOCK*>(NT_MEMORY_AllocBufferCache(&area, kBlockTableBytes));
    if (mm == nullptr || blocks == nullptr || static_cast<size_t>(area.end - area.cursor) < NT_CNN_MODEL_HEADER_BYTES)
        return NT_CNN_ERR_NO_ROOM;
    // Unlike the size pass, the planner gets the real size of the work area here.
    plannerInit(mm, workSize);
    // Placed at the cursor without an allocation, so everything from here to area.end belongs to
    // the converted records and, later, to anchor generation.
    auto* scratchModel = reinterpret_cast<NT_CNN_MODEL*>(area.cursor);
    seedHeader(scratchModel, param, roi, word(param, 0));
    if (firstFlag == 0)
        scratchModel->highWater = workSize;
    const int32_t region[4] = {roi->x, roi->y, roi->w, roi->h};
    uint32_t used = 0;
    if (int32_t rc = convertAll(s, blob, param, region, scratchModel, area.end, &used); rc != 0)
        return rc;

    // The header goes first, then every record in order to its final place.
    auto* model = reinterpret_cast<NT_CNN_MODEL*>(destination);
    if (static_cast<size_t>(persistentEnd - destination) < NT_CNN_MODEL_HEADER_BYTES)
        return NT_CNN_ERR_NO_ROOM;
    // The copy brings over what conversion stored in the header. The two totals are then set back
    // to the header size, before any record is planned into place.
    std::memcpy(model, scratchModel, NT_CNN_MODEL_HEADER_BYTES);
    model->totalBytes = NT_CNN_MODEL_HEADER_BYTES;
    model->perBatchBytes = NT_CNN_MODEL_HEADER_BYTES;
    if (firstFlag == 0) {
        model->inputBufferBytes = first->inputBufferBytes;
        model->anchorWords[0] = first->anchorWords[0];
        model->anchorWords[1] = first->anchorWords[1];
        model->typeBufferBytes = first->typeBufferBytes;
    }
    // Read from the scratch header because the loop overwrites the count in the persistent one.
    const uint32_t count = scratchModel->layerCount;
    const PlanMode mode{false, firstFlag != 0, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(work)),
                        firstFlag != 0 ? nullptr : offsetTable, firstFlag != 0 ? offsetTable : nullptr};
    NT_CNN_LAYER* converted = firstRecord(scratchModel);
    uint8_t* place = destination + NT_CNN_MODEL_HEADER_BYTES;
    for (uint32_t i = 0; i < count; ++i) {
        NT_CNN_LAYER* next = nextRecord(converted);
        const uint32_t size = NT_CNN_LAYER_FIXED_BYTES + converted->paramBytes;
        if (place > persistentEnd || static_cast<size_t>(persistentEnd - place) < size)
            return NT_CNN_ERR_BLOB_LAYOUT;
        // The record's final address and the raised count are in the header before the planning
        // call, which receives this model.
        model->layers[i] = pairOf(place);
        model->layerCount = i + 1;
        uint32_t bytes = 0;
        if (int32_t rc = parser_plan_layer(converted, model, mm, blocks, i, mode, &bytes); rc != 0)
            return rc;
        // Advances by the size planning reports, not by the size of the converted record.
        place += bytes;
        converted = next;
    }
    if (model->layerCount != s.layerCount)
        return NT_CNN_ERR_LAYER_COUNT;
    if (model->totalBytes > persistentSize)
        return NT_CNN_ERR_NO_ROOM;

    // Anchor buffer and type buffers follow the batch copies of the model.
    const uint64_t copies = uint64_t{batchCount - batchIndex} * model->perBatchBytes;
    if (copies + model->inputBufferBytes + model->typeBufferBytes > static_cast<uint64_t>(persistentEnd - destination))
        return NT_CNN_ERR_NO_ROOM;
    uint8_t* anchors = destination + copies;
    if (NT_CNN_LAYER* proposal = firstOfType(model, 700); proposal != nullptr) {
        uint8_t* r = paramsOf(proposal);
        if (firstFlag != 0) {
            const NT_CNN_ADDR_PAIR pair = pairOf(anchors);
            setWord(r, 292, pair.pa), setWord(r, 296, pair.va);
            // The converted records are no longer needed by the build, but the space behind them
            // is used rather than their own. answerSizes reserves for this when there is an anchor
            // buffer.
            uint8_t* free = alignUp(reinterpret_cast<uint8_t*>(scratchModel) + used, 8);
            if (free > area.end)
                return NT_CNN_ERR_NO_ROOM;
            if (int32_t rc = NT_CNN_PROPOSAL_GenerateAnchor(r, reinterpret_cast<float*>(free),
                                                            static_cast<uint32_t>(area.end - free));
                rc != 0)
                return rc;
            // Kept in the header so that later batches can use these anchors without generating
            // them again.
            model->anchorWords[0] = pair.pa, model->anchorWords[1] = pair.va;
        } else {
            setWord(r, 292, model->anchorWords[0]), setWord(r, 296, model->anchorWords[1]);
        }
        // Both branches have stored the anchor address in the record by now.
        if (int32_t rc = NT_CNN_PROPOSAL_Init(r); rc != 0)
            return rc;
    }
    if (int32_t rc = parser_concat_in_place(model, false); rc != 0)
        return rc;
    // Comes last, with the type buffer starting right behind the anchor buffer.
    return reorderFcWeights(model, static_cast<const uint8_t*>(blob), anchors + model->inputBufferBytes, persistentEnd);
}

// Needs a model area already filled by ConfigPlatParam, as strides and buffer sizes are read from
// the first header there.
extern "C" int32_t NT_CNN_MODEL_PARSER_GetModelParam(void* blob, void* modelArea, uint32_t batchCount,
                                                     uint32_t batchIndex, void* statePtr)
{
    if (blob == nullptr || modelArea == nullptr || statePtr == nullptr)
        return NT_CNN_ERR_NULL;
    if (batchIndex >= batchCount)
        return NT_CNN_ERR_BAD_TYPE;
    auto* state = static_cast<NT_CNN_BATCH_STATE*>(statePtr);
    const auto* b = static_cast<const uint8_t*>(blob);
    auto* base = static_cast<uint8_t*>(modelArea);
    const auto* first = reinterpret_cast<const NT_CNN_MODEL*>(base);
    std::memset(state->modelName, 0, sizeof state->modelName);
    std::memcpy(state->modelName, b + 64, strnlen(reinterpret_cast<const char*>(b + 64), 64));
    state->info1 = word(b, 128);
    state->info2 = word(b, 132);
    const uint32_t depth = word(b, kBlobDepth);
    state->inputDepth = depth == 0 ? 1 : depth;
    // Free space starts after all batch copies, the anchor buffer and the type buffers, rounded up
    // to 4: three copies of 4096 plus 1000 plus 501 make 13789, hence 13792.
    const uint64_t spare =
        (uint64_t{batchCount} * first->perBatchBytes + first->inputBufferBytes + first->typeBufferBytes + 3) &
        ~uint64_t{3};
    state->spare = pairOf(base + spare);
    state->spareBytes = first->totalBytes > spare ? static_cast<uint32_t>(first->totalBytes - spare) : 0;
    // buildRunRecords appends at runCount, so it must be zero before that call; otherwise a second
    // call on the same state would add to the old records.
    state->runCount = 0;
    state->hasRoiPool = 0;
    auto* model = reinterpret_cast<NT_CNN_MODEL*>(base + uint64_t{batchIndex} * first->perBatchBytes);
    state->modelCopy = pairOf(model);
    if (int32_t rc = buildRunRecords(model, state); rc != 0)
        return rc;
    // Set only after all run records were built, so a failed call does not mark the state ready.
    state->ready = 1;
    return 0;
}

// Pointer and format are checked before the first write, so a refused call leaves params as it
// was.
extern "C" int32_t NT_CNN_MODEL_PARSER_SetInputAddrAndFormat(void* params, void* address, uint32_t format,
                                                             uint32_t word1, uint32_t word2)
{
    if (params == nullptr || address == nullptr)
        return NT_CNN_ERR_NULL;
    if (format != 0 && format != 10 && format != 11)
        return NT_CNN_ERR_FORMAT;
    // The address is stored as 32 bits, in two places of the record that must agree.
    const auto va = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
    setWord(params, 8, va), setWord(params, 52, va);
    setWord(params, 4, format);
    setWord(params, 44, word1), setWord(params, 48, word2);
    return 0;
}

// Accepts the same three formats as the call above, but keeps the second copy of the address in
// word 84.
extern "C" int32_t NT_CNN_MODEL_PARSER_SetInputAddrAndFormat_3D(void* params, void* address, uint32_t format,
                                                                uint32_t value, uint32_t flag)
{
    if (params == nullptr || address == nullptr)
        return NT_CNN_ERR_NULL;
    if (format != 0 && format != 10 && format != 11)
        return NT_CNN_ERR_FORMAT;
    const auto va = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
    setWord(params, 8, va), setWord(params, 84, va);
    setWord(params, 4, format);
    setWord(params, 76, value);
    if (flag != 0)
        return NT_CNN_ERR_RANGE;
    setWord(params, 80, 3);
    return 0;
}

extern "C" int32_t NT_CNN_MODEL_PARSER_print_all_layer_params(void* state)
{
    return state == nullptr ? NT_CNN_ERR_NULL : 0;
}
