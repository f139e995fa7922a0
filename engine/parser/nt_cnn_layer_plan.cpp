// The planning step: places each converted layer in the parsed model, takes its output buffer
// from the offset planner, gives its inputs' buffers back once their last consumer is placed,
// links producers and consumers by address, and keeps the model header's accounting.
#include <algorithm>
#include <vector>

#include "../layers/layer_kit.h"
#include "parser_internal.h"

using namespace vez::layers;

namespace vez::parser {

namespace {

// Turns converted layers into placed ones, one parser_plan_layer call per layer, with PlanMode
// choosing between a dry run, planning offsets and reusing offsets planned before. The model, the
// planner and the blocks array carry the state between calls: use counters in the layer records
// tell when a block may be freed. Producers must be placed before consumers, because each placed
// layer writes its final addresses into its neighbours and later layers read their input addresses
// from there. parser_concat_in_place then redirects the producers of merged concat layers into the
// shared output, which needs that output's address to be set.
constexpr uint32_t kMaxDepth = kMaxLayers;

// bytes is the whole record, fixed part plus parameters, because parser_plan_layer compares it
// with that sum.
struct FixedRecord {
    uint32_t type;
    uint32_t bytes;
};
// Types whose record size the planning step fixes.
constexpr FixedRecord kFixedRecords[] = {{0, 2056},   {1, 1976},    {50, 2200},   {100, 2296},
                                         {150, 1908}, {2200, 2048}, {2300, 2428}, {2400, 2108}};

bool convolutionFamily(uint32_t type)
{
    return type == 0 || type == 1 || type == 50 || type == 2200 || type == 2300 || type == 2400;
}
bool takesTop(uint32_t type)
{
    return type == 1000 || type == 1050 || type == 1600;
}

// Descriptor offsets within the parameters, in the order they are laid out in the block. A 0 marks
// an unused place, so no work descriptor can sit at offset 0.
struct Scratch {
    uint32_t type;
    uint32_t descriptors[3];
};
// Split-block types: after the output come these work descriptors, each 32-byte aligned.
constexpr Scratch kScratch[] = {
    {700, {508, 572, 636}}, {1100, {128, 0, 0}}, {1200, {332, 0, 0}},   {1201, {256, 0, 0}},
    {1203, {412, 0, 0}},    {1204, {928, 0, 0}}, {1205, {320, 384, 0}},
};

// Input-count rule of the planning step; -1: not checked.
bool inputCountOk(uint32_t type, uint32_t count)
{
    // Types that return true here are still held to NT_CNN_LAYER_MAX_INPUTS by parser_plan_layer.
    // An unlisted type needs exactly one input, so a new type with more must be added.
    switch (type) {
    case 600:
    case 650:
    case 1200:
    case 1201:
    case 1202:
    case 1203:
    case 1204:
    case 3000:
        return true;
    case 500:
    case 1000:
    case 1050:
    case 1400:
    case 1700:
    case 2800:
        return count >= 2 && count <= 8;
    case 700:
    case 800:
    case 1800:
    case 2000:
    case 2700:
        return count == 2;
    case 900:
        return count == 3;
    case 1205:
        return count == 4;
    case 1900:
        return count == 5;
    case 2500:
    case 2501:
        return count == 1 || count == 3;
    default:
        return count == 1;
    }
}

uint32_t descriptorBytes(const uint8_t* d, bool is3d)
{
    return is3d ? Blob3d{const_cast<uint8_t*>(d)}.strideSize() : Blob{const_cast<uint8_t*>(d)}.strideSize();
}
uint32_t dataTypeOf(const uint8_t* d, bool is3d)
{
    return word(d, is3d ? 64 : 32);
}
// The physical address is at this offset and the virtual one in the next word, so a 3D pair takes
// bytes 72 to 79 and a 2D pair bytes 40 to 47.
uint32_t dataPairAt(bool is3d)
{
    return is3d ? 72 : 40;
}

// Output slots a layer fills.
uint32_t outputSlots(NT_CNN_LAYER* layer)
{
    const LayerRecordRule* rule = findRecordRule(layer->type);
    if (rule == nullptr || rule->slots == 1)
        return 1;
    // The count comes from the record and is clamped: 0 becomes 1, and a value above the rule's
    // slots is cut to that number, so the caller never asks for a slot the rule lacks.
    const uint32_t count = layer->type == 100 ? word(paramsOf(layer), 624) : word(paramsOf(layer), 4);
    return std::clamp<uint32_t>(count, 1, rule->slots);
}

// Replays a type's input binding on copies, to learn where each input's descriptor sits.
class BindingProbe final : public BindContext {
public:
    // bind writes into copy_ and leaves the real record untouched. An offset still at -1
    // afterwards means that bind never asked for that input, and the callers then skip the
    // descriptor.
    BindingProbe(NT_CNN_LAYER* layer) : layer_(layer)
    {
        std::memcpy(copy_.data(), layer, NT_CNN_LAYER_FIXED_BYTES + std::min(layer->paramBytes, kRecordRoom));
        std::fill(std::begin(offsets), std::end(offsets), -1);
    }
    const uint8_t* stored() const override { return zeros_.data(); }
    uint8_t* params() override { return copy_.data() + NT_CNN_LAYER_FIXED_BYTES; }
    uint32_t consumerCount() const override { return 0; }
    NT_CNN_LAYER* layer() override { return reinterpret_cast<NT_CNN_LAYER*>(copy_.data()); }
    NT_CNN_MODEL* model() override { return &model_; }
    const uint8_t* netInput() const override { return zeros_.data(); }
    const int32_t* region() const override { return region_; }
    uint32_t inputCount() const override { return layer_->inputCount; }
    int32_t bindInput(uint32_t k, uint32_t offset, bool is3d, bool) override
    {
        // An index out of range is ignored and still reported as success, so bind runs on to the
        // remaining inputs.
        if (k < NT_CNN_LAYER_MAX_INPUTS) {
            offsets[k] = static_cast<int32_t>(offset);
            wide[k] = is3d;
        }
        return 0;
    }
    void bindNetworkInput(uint32_t) override {}
    void addInputBytes(uint32_t) override {}
    int32_t relocate(uint32_t, bool) override { return 0; }
    int32_t relocatePair(uint32_t) override { return 0; }

    int32_t offsets[NT_CNN_LAYER_MAX_INPUTS];
    bool wide[NT_CNN_LAYER_MAX_INPUTS] = {};

private:
    NT_CNN_LAYER* layer_;
    std::vector<uint8_t> copy_ = std::vector<uint8_t>(NT_CNN_LAYER_FIXED_BYTES + kRecordRoom, 0);
    // Stands in for both the stored parameters and the network input, so bind reads zeros there;
    // only the offsets it reports are of use.
    std::vector<uint8_t> zeros_ = std::vector<uint8_t>(4096, 0);
    NT_CNN_MODEL model_{};
    int32_t region_[4] = {0, 0, 1, 1};
};

NT_CNN_LAYER* producerOf(NT_CNN_MODEL* model, uint32_t id)
{
    return parser_find_layer(model, id, nullptr, nullptr);
}

NT_CNN_LAYER* ownerOf(NT_CNN_MODEL* model, uint32_t id)
{
    NT_CNN_LAYER* layer = producerOf(model, id);
    // Climbs through first inputs until a layer that is not in place. If an input has no layer
    // record, the last layer found is returned; null comes back only when the id itself is
    // unknown.
    for (uint32_t depth = 0; layer != nullptr && layer->inPlace != 0 && layer->inputCount > 0 && depth < kMaxDepth;
         ++depth) {
        NT_CNN_LAYER* up = producerOf(model, layer->inputIds[0]);
        if (up == nullptr)
            break;
        layer = up;
    }
    return layer;
}

void parser_free_if_unused(NT_CNN_MODEL* model, NT_CNN_MM* mm, NT_CNN_MM_BLOCK* blocks, uint32_t id)
{
    NT_CNN_LAYER* owner = ownerOf(model, id);
    if (owner == nullptr || owner->usesLeft != 0 || owner->index >= kMaxLayers)
        return;
    // Blocks are stored under the index given to parser_plan_layer but looked up by the owner's
    // own index field, so both must be the same number.
    NT_CNN_MM_BLOCK& block = blocks[owner->index];
    if (block.size > 0) {
        NT_CNN_MM_Free(mm, block.offset, block.size);
        block.size = 0; // given back once
    }
}

// One use of the layer with id ends: its counter drops, and its buffer (the owner's, for an
// in-place layer) goes back once no use is left. An in-place layer wrote into its inputs'
// buffers, so its own last use ends one use of each of its inputs in turn.
void parser_drop_use(NT_CNN_MODEL* model, NT_CNN_MM* mm, NT_CNN_MM_BLOCK* blocks, uint32_t id, uint32_t depth)
{
    NT_CNN_LAYER* producer = producerOf(model, id);
    // An id without a layer record is skipped silently here, where the estimate returns an error.
    // The test for 0 keeps the counter from wrapping.
    if (producer == nullptr || depth > kMaxDepth || producer->usesLeft == 0)
        return;
    // Example: in-place B on A has consumers C and D. Placing C takes B from 2 to 1 and A keeps
    // its buffer; placing D takes B to 0, which ends B's use of A.
    if (--producer->usesLeft == 0 && producer->inPlace != 0) {
        for (uint32_t k = 0; k < std::min<uint32_t>(producer->inputCount, NT_CNN_LAYER_MAX_INPUTS); ++k)
            parser_drop_use(model, mm, blocks, producer->inputIds[k], depth + 1);
    }
    parser_free_if_unused(model, mm, blocks, id);
}

void parser_release_inputs(NT_CNN_MODEL* model, NT_CNN_MM* mm, NT_CNN_MM_BLOCK* blocks, NT_CNN_LAYER* layer)
{
    for (uint32_t k = 0; k < std::min<uint32_t>(layer->inputCount, NT_CNN_LAYER_MAX_INPUTS); ++k)
        parser_drop_use(model, mm, blocks, layer->inputIds[k], 0);
}

uint32_t persistentExtra(NT_CNN_LAYER* layer)
{
    uint8_t* r = paramsOf(layer);
    // These bytes are only added to the totals; no planner block is taken for them.
    switch (layer->type) {
    case 200:
        return layer->weightBytes;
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

// Writes the block's addresses into the output descriptors (and the work descriptors of the
// split-block types); every start must be 32-byte aligned.
int32_t placeOutputs(NT_CNN_LAYER* layer, uint32_t address, uint32_t bytes, bool is3d)
{
    uint8_t* r = paramsOf(layer);
    uint32_t cursor = address;
    // Sets one descriptor's address at the cursor and moves on by its size rounded up to 32, so
    // 100 bytes advance it by 128. Sizes come from the descriptors, which must therefore be final.
    // The block from workSize has to cover the rounded sum of everything placed.
    auto place = [&](uint8_t* descriptor, uint32_t* slotPair, uint32_t* slotBytes) -> int32_t {
        const NT_CNN_ADDR_PAIR pair = pairOf(fromVa<void>(cursor));
        if (pair.pa % 32 != 0)
            return NT_CNN_ERR_MISALIGNED;
        setWord(descriptor, dataPairAt(is3d), pair.pa);
        setWord(descriptor, dataPairAt(is3d) + 4, pair.va);
        const uint32_t size = align32(descriptorBytes(descriptor, is3d));
        if (slotPair != nullptr) {
            // The pointer passed in is that of pa, and va is written through index 1, so the pair
            // must keep va directly behind pa.
            slotPair[0] = pair.pa, slotPair[1] = pair.va;
            *slotBytes = size;
        }
        cursor += size;
        return 0;
    };
    const uint32_t slots = outputSlots(layer);
    for (uint32_t j = 0; j < slots; ++j) {
        const int32_t at = parser_out_blob_offset(layer->type, j);
        if (at < 0)
            return NT_CNN_ERR_OUTPUT_RULE;
        if (int32_t rc = place(r + at, &layer->outputData[j].pa, &layer->outputBytes[j]); rc != 0)
            return rc;
    }
    // A single output is credited with the whole block, including the room of any work descriptors
    // placed behind it.
    if (slots == 1)
        layer->outputBytes[0] = bytes;
    for (const Scratch& s : kScratch) {
        if (s.type != layer->type)
            continue;
        for (uint32_t d : s.descriptors) {
            if (d != 0) {
                if (int32_t rc = place(r + d, nullptr, nullptr); rc != 0)
                    return rc;
            }
        }
    }
    return 0;
}

// Input data pairs from the producers' output records the input-record pairs name.
void bindInputData(NT_CNN_LAYER* layer)
{
    BindingProbe probe(layer);
    const LayerType* type = findLayerType(layer->type);
    // If the type is unknown or bind fails, the record keeps the addresses it had.
    if (type == nullptr || type->bind(probe) != 0)
        return;
    // inputRecords was filled when each producer was placed, by linkPlaced. An input without such
    // a link, where the pair is still zero, is left as it is.
    for (uint32_t k = 0; k < std::min<uint32_t>(layer->inputCount, NT_CNN_LAYER_MAX_INPUTS); ++k) {
        const uint8_t* record = fromVa<uint8_t>(layer->inputRecords[k].va);
        if (record == nullptr)
            continue;
        const uint32_t pa = word(record, 40), va = word(record, 44);
        layer->inputData[k] = {pa, va};
        if (probe.offsets[k] >= 0) {
            uint8_t* d = paramsOf(layer) + probe.offsets[k];
            setWord(d, dataPairAt(probe.wide[k]), pa);
            setWord(d, dataPairAt(probe.wide[k]) + 4, va);
        }
    }
}

// Consumers (still unplaced) read this layer through its output records; producers (placed)
// reach this layer's final record and input records.
void linkPlaced(NT_CNN_LAYER* layer)
{
    // The record may have moved to its final place, so neighbours must get new addresses; this is
    // why the call comes last in parser_plan_layer.
    BindingProbe probe(layer);
    const LayerType* type = findLayerType(layer->type);
    const bool probed = type != nullptr && type->bind(probe) == 0;
    for (uint32_t j = 0; j < std::min<uint32_t>(layer->linkedConsumers, NT_CNN_LAYER_MAX_CONSUMERS); ++j) {
        auto* consumer = fromVa<NT_CNN_LAYER>(layer->consumers[j].va);
        if (consumer == nullptr)
            continue;
        // The loop goes through all slots without stopping at a match, since one consumer may read
        // this layer through several inputs.
        for (uint32_t slot = 0; slot < std::min<uint32_t>(consumer->inputCount, NT_CNN_LAYER_MAX_INPUTS); ++slot) {
            if (consumer->inputIds[slot] != layer->id)
                continue;
            consumer->producers[slot] = pairOf(layer);
            const int32_t at = parser_out_blob_offset(layer->type, consumer->inputSlots[slot]);
            if (at >= 0)
                consumer->inputRecords[slot] = pairOf(paramsOf(layer) + at);
        }
    }
    for (uint32_t k = 0; k < std::min<uint32_t>(layer->inputCount, NT_CNN_LAYER_MAX_INPUTS); ++k) {
        auto* producer = fromVa<NT_CNN_LAYER>(layer->producers[k].va);
        if (producer == nullptr)
            continue;
        for (uint32_t e = 0; e < std::min<uint32_t>(producer->linkedConsumers, NT_CNN_LAYER_MAX_CONSUMERS); ++e) {
            if (producer->consumerIds[e] != layer->id)
                continue;
            producer->consumers[e] = pairOf(layer);
            if (probed && probe.offsets[k] >= 0)
                producer->consumerInputs[e] = pairOf(paramsOf(layer) + probe.offsets[k]);
        }
    }
}

} // namespace

void plannerInit(NT_CNN_MM* mm, uint32_t size)
{
    std::memset(mm, 0, sizeof *mm);
    NT_CNN_MM_Init(mm, static_cast<int32_t>(size));
}

// A dry run works on the converted record where it lies and writes no addresses. With planning
// set, offsets come from the planner and can be saved in offsetsOut; without it they are taken
// from offsetsIn, and no input is released.
int32_t parser_plan_layer(NT_CNN_LAYER* converted, NT_CNN_MODEL* model, NT_CNN_MM* mm, NT_CNN_MM_BLOCK* blocks,
                          uint32_t index, const PlanMode& mode, uint32_t* recordBytes)
{
    if (converted == nullptr || model == nullptr || mm == nullptr || blocks == nullptr || recordBytes == nullptr)
        return NT_CNN_ERR_NULL;
    if (index >= kMaxLayers)
        return NT_CNN_ERR_BAD_TYPE;
    NT_CNN_LAYER* layer = converted;
    // Taken before the move, because source and destination may overlap and the move can then
    // overwrite the converted record. The overlap is also the reason for memmove.
    const uint32_t size = NT_CNN_LAYER_FIXED_BYTES + converted->paramBytes;
    if (!mode.dryRun) {
        layer = fromVa<NT_CNN_LAYER>(model->layers[index].va);
        if (layer != converted)
            std::memmove(layer, converted, size);
    }
    const LayerType* type = findLayerType(layer->type);
    const LayerRecordRule* rule = findRecordRule(layer->type);
    if (type == nullptr || rule == nullptr)
        return NT_CNN_ERR_LAYER_TYPE;
    if (!inputCountOk(layer->type, layer->inputCount) || layer->inputCount > NT_CNN_LAYER_MAX_INPUTS)
        return NT_CNN_ERR_INPUT_COUNT;
    if (!mode.dryRun)
        bindInputData(layer);

    uint8_t* r = paramsOf(layer);
    uint32_t bytes = 0;
    const bool conv = convolutionFamily(layer->type);
    if (!conv || layer->ownBuffer != 0) {
        if (int32_t rc = type->workSize(r, &bytes); rc != 0)
            return rc;
    }
    const bool buffered = layer->ownBuffer != 0 && (!conv || bytes > 0);
    NT_CNN_MM_BLOCK block{0, 0, -1};
    // The output block is taken before the inputs are released further down, so a layer never
    // writes over data it still reads.
    if (buffered) {
        if (mode.planning) {
            if (int32_t rc = NT_CNN_MM_Alloc(mm, static_cast<int32_t>(bytes), takesTop(layer->type) ? 1 : 0, &block);
                rc != 0)
                return rc;
            if (block.offset == -1 && block.size == -1)
                return NT_CNN_ERR_NO_ROOM;
            model->highWater = std::max<uint32_t>(model->highWater, static_cast<uint32_t>(NT_CNN_MM_MaxMemAlloced(mm)));
            if (mode.offsetsOut != nullptr)
                mode.offsetsOut[index] = block.offset;
        } else {
            if (mode.offsetsIn == nullptr)
                return NT_CNN_ERR_NULL;
            // Only the offset is reused; the size is computed afresh by workSize, so the
            // parameters must match those of the planning pass.
            block = {mode.offsetsIn[index], static_cast<int32_t>(bytes), -1};
        }
        blocks[index] = block;
    } else {
        // A size of 0 makes parser_free_if_unused pass over this layer.
        blocks[index] = {0, 0, -1};
    }
    // An in-place layer writes into its input's buffer: that buffer is given back when the
    // in-place layer's own consumers are placed.
    if (mode.planning && layer->inPlace == 0)
        parser_release_inputs(model, mm, blocks, layer);

    const int32_t outAt = parser_out_blob_offset(layer->type, 0);
    if (buffered && !mode.dryRun) {
        const uint32_t address = mode.workBase + static_cast<uint32_t>(block.offset);
        if (int32_t rc = placeOutputs(layer, address, bytes, rule->is3d); rc != 0)
            return rc;
        // A merged layer's producer writes straight into this layer's buffer, so it receives the
        // same address and size. This has to follow placeOutputs, which sets them.
        if (layer->merge != 0 && layer->inputCount > 0) {
            auto* producer = fromVa<NT_CNN_LAYER>(layer->producers[0].va);
            if (producer != nullptr) {
                producer->outputData[0] = layer->outputData[0];
                producer->outputBytes[0] = layer->outputBytes[0];
            }
        }
    }
    if (layer->netOutput != 0 && outAt >= 0) {
        if (!mode.dryRun) {
            // For a merged layer the network output is recorded at the producer, although the
            // descriptor it points to remains in this layer.
            NT_CNN_LAYER* target = layer;
            if (layer->merge != 0 && layer->inputCount > 0 && layer->producers[0].va != 0)
                target = fromVa<NT_CNN_LAYER>(layer->producers[0].va);
            target->outputRecord = pairOf(r + outAt);
        }
        // The same sum as in the estimate, made in dry runs too, so that the totals of both passes
        // can be compared.
        const uint32_t width = byteWidth(dataTypeOf(r + outAt, rule->is3d));
        if (width != 0)
            model->totalBytes += bytes / width * 4;
    }
    for (const FixedRecord& fixed : kFixedRecords) {
        if (fixed.type == layer->type && fixed.bytes == size) {
            layer->paramBytes = size - NT_CNN_LAYER_FIXED_BYTES;
            layer->paramOffset = NT_CNN_LAYER_FIXED_BYTES;
            layer->fixedSize = 1;
        }
    }
    *recordBytes = size;
    model->totalBytes += size;
    model->perBatchBytes += size;
    const uint32_t extra = persistentExtra(layer);
    model->totalBytes += extra;
    if (layer->type == 700)
        model->inputBufferBytes = extra;
    if (!mode.dryRun) {
        linkPlaced(layer);
        model->layers[index] = pairOf(layer);
    }
    return 0;
}

int32_t parser_concat_in_place(NT_CNN_MODEL* model, bool dryRun)
{
    auto* record = reinterpret_cast<uint8_t*>(model) + NT_CNN_MODEL_HEADER_BYTES;
    for (uint32_t i = 0; i < std::min<uint32_t>(model->layerCount, kMaxLayers); ++i) {
        auto* concat = reinterpret_cast<NT_CNN_LAYER*>(record);
        // The cursor moves on before the type test, so that skipped layers are stepped over as
        // well.
        record += NT_CNN_LAYER_FIXED_BYTES + concat->paramBytes;
        if (concat->type != 1000 || concat->merge == 0)
            continue;
        uint8_t* r = paramsOf(concat);
        const Blob output = blob(r, 520);
        uint32_t channels = 0;
        for (uint32_t k = 0; k < std::min<uint32_t>(concat->inputCount, NT_CNN_LAYER_MAX_INPUTS); ++k) {
            NT_CNN_LAYER* producer = producerOf(model, concat->inputIds[k]);
            if (producer == nullptr)
                return NT_CNN_ERR_LAYER_ID;
            // The producer's output is about to be redirected into the concat buffer, so it must
            // not have one of its own. A dry run checks this too.
            if (producer->ownBuffer != 0)
                return NT_CNN_ERR_CONCAT_OWN_BUFFER;
            const uint32_t inputChannels = blob(r, 8 + 64 * k).c();
            if (!dryRun) {
                const int32_t at = parser_out_blob_offset(producer->type, concat->inputSlots[k]);
                if (at < 0)
                    return NT_CNN_ERR_OUTPUT_RULE;
                const Blob out = blob(paramsOf(producer), static_cast<uint32_t>(at));
                // The offset grows with the channels of the inputs before this one: the first gets
                // 0, and after 64 channels, with sw() at 256 and a width of 1, the next starts at
                // 64 * 256 * 1 = 16384.
                const uint32_t advance = channels * output.sw() * byteWidth(output.dataType());
                const uint32_t pa = word(output.p, 40) + advance, va = word(output.p, 44) + advance;
                setWord(out.p, 40, pa), setWord(out.p, 44, va);
                setWord(out.p, 20, output.c());
                producer->outputData[0] = {pa, va};
                // Taken after the descriptor's address and word 20 have been rewritten, so the
                // size is computed from the changed descriptor.
                producer->outputBytes[0] = out.strideSize();
                // If the producer is itself merged, the layer before it does the writing and needs
                // the same address and size.
                if (producer->merge != 0 && producer->producers[0].va != 0) {
                    auto* up = fromVa<NT_CNN_LAYER>(producer->producers[0].va);
                    up->outputData[0] = producer->outputData[0];
                    up->outputBytes[0] = producer->outputBytes[0];
                }
            }
            channels += inputChannels;
        }
        // The first consumer now reads through the concat's own first input record. That input has
        // offset 0, so its descriptor starts where the joined output starts.
        if (!dryRun && concat->linkedConsumers > 0 && concat->consumers[0].va != 0)
            fromVa<NT_CNN_LAYER>(concat->consumers[0].va)->inputRecords[0] = concat->inputRecords[0];
    }
    return 0;
}

} // namespace vez::parser
