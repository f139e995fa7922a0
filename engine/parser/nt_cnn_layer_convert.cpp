// Conversion of one stored layer into its layer record: the fixed part, the type's parameters,
// input binding, relocation of constant data into the blob's data region, the output shape and
// the links between producers and consumers.
#include <algorithm>
#include <cstring>

#include "../layers/layer_kit.h"
#include "nt_cnn_types.h"
#include "nt_memory.h"

using namespace vez::layers;

namespace {

// Stored layer header fields.
constexpr uint32_t kHdrType = 64, kHdrId = 68, kHdrLength = 72, kHdrInputCount = 76, kHdrInputIds = 80,
                   kHdrInputSlots = 112, kHdrConsumerCount = 144, kHdrConsumerIds = 148, kHdrConsumerSlots = 276,
                   kHdrOwnBuffer = 404, kHdrInPlace = 408, kHdrMerge = 412, kHdrNetOutput = 416;
// Positions of two words in the blob, which give the start and end of the data region that
// relocateWords checks against.
constexpr uint32_t kBlobDataOffset = 196, kBlobNetOffset = 204;

// The helper yields two words, physical first and virtual second, the order in which relocateWords
// also writes its pairs.
void configAddr(NT_CNN_ADDR_PAIR& pair, const void* va)
{
    uint32_t words[2];
    NT_MEMORY_ConfigAddr(words, va);
    pair.pa = words[0];
    pair.va = words[1];
}

// Saturating product, so a hostile descriptor cannot wrap a size check.
uint64_t product(std::initializer_list<uint32_t> factors)
{
    uint64_t p = 1;
    for (uint32_t f : factors) {
        // Dividing first shows whether the next multiplication would pass the limit, so p itself
        // does not wrap. UINT64_MAX is larger than any region length, so the size check in
        // relocateWords then fails. A zero factor skips the division and makes the product zero.
        if (f != 0 && p > UINT64_C(0xFFFFFFFF) * UINT64_C(0xFFFFFFFF) / f)
            return UINT64_MAX;
        p *= f;
    }
    return p;
}

// What a layer's bind sees of the parser: the stored bytes, the record under construction and the
// model. It owns none of the memory behind its pointers and lives for one parser_convert_layer
// call. bound_ is its only state of its own.
class Converter final : public BindContext {
public:
    Converter(const uint8_t* netInput, const int32_t* region, const uint8_t* header, NT_CNN_LAYER* layer,
              const uint8_t* blob, NT_CNN_MODEL* model)
        : netInput_(netInput), region_(region), header_(header), layer_(layer), blob_(blob), model_(model)
    {
    }

    const uint8_t* stored() const override { return header_ + NT_CNN_STORED_LAYER_HEADER_BYTES; }
    // The parameters start right after the fixed part, so the offsets passed to bindInput and
    // relocate count from there and not from the start of the layer.
    uint8_t* params() override { return reinterpret_cast<uint8_t*>(layer_) + NT_CNN_LAYER_FIXED_BYTES; }
    // Read from the stored header because linkedConsumers is still zero here; it grows only as
    // later layers link to this one.
    uint32_t consumerCount() const override { return rd(header_, kHdrConsumerCount); }
    NT_CNN_LAYER* layer() override { return layer_; }
    NT_CNN_MODEL* model() override { return model_; }
    const uint8_t* netInput() const override { return netInput_; }
    const int32_t* region() const override { return region_; }
    uint32_t inputCount() const override { return layer_->inputCount; }

    int32_t bindInput(uint32_t k, uint32_t offset, bool is3d, bool countSize) override
    {
        // The second test protects the inputBytes write below and applies even when this input's
        // size is not to be counted.
        if (k >= NT_CNN_LAYER_MAX_INPUTS || bound_ >= NT_CNN_LAYER_MAX_INPUTS)
            return NT_CNN_ERR_INPUT_COUNT;
        int32_t code = 0;
        // A 96-byte input is not taken from a producer with 64-byte descriptors: the copy would read
        // past the producer's record.
        const NT_CNN_LAYER* producer = parser_find_layer(model_, layer_->inputIds[k], nullptr, &code);
        if (producer == nullptr)
            return code;
        // Decides by the producer's type, before its descriptor is touched. A 64-byte copy from
        // either kind of producer is let through.
        const LayerRecordRule* rule = findRecordRule(producer->type);
        if (is3d && rule != nullptr && !rule->is3d)
            return NT_CNN_ERR_INPUT_SHAPE;
        uint8_t* source = parser_layer_out_blob(model_, layer_->inputIds[k], layer_->inputSlots[k], &code);
        if (source == nullptr)
            return code;
        uint8_t* target = params() + offset;
        // Copies the producer's descriptor as it stands, so the producer's shape must be final by
        // now; later changes to it do not reach this record.
        std::memmove(target, source, is3d ? kBlob3dBytes : kBlobBytes);
        // Size words are packed in the order of binding, not by input number: if input 1 is the
        // first one counted, its size goes to inputBytes[0].
        if (countSize)
            layer_->inputBytes[bound_++] = is3d ? Blob3d{target}.strideSize() : Blob{target}.strideSize();
        return 0;
    }

    void bindNetworkInput(uint32_t offset) override
    {
        std::memcpy(params() + offset, netInput_, kBlobBytes);
        addInputBytes(Blob{params() + offset}.strideSize());
    }

    // Drops the size without a word once the list is full, where bindInput returns an error.
    void addInputBytes(uint32_t bytes) override
    {
        if (bound_ < NT_CNN_LAYER_MAX_INPUTS)
            layer_->inputBytes[bound_++] = bytes;
    }

    int32_t relocate(uint32_t offset, bool is3d) override
    {
        uint8_t* descriptor = params() + offset;
        // The byte size is the element width times every stride, so padding counts too: width 4
        // with strides 1, 3, 10 and 10 gives 1200 bytes.
        const uint64_t bytes = is3d ? product({byteWidth(Blob3d{descriptor}.dataType()), Blob3d{descriptor}.stride(0),
                                               Blob3d{descriptor}.stride(1), Blob3d{descriptor}.stride(2),
                                               Blob3d{descriptor}.stride(3), Blob3d{descriptor}.stride(4)})
                                    : product({byteWidth(Blob{descriptor}.dataType()), Blob{descriptor}.sn(),
                                               Blob{descriptor}.sc(), Blob{descriptor}.sh(), Blob{descriptor}.sw()});
        // The address pair sits 40 bytes into a 64-byte descriptor and 72 bytes into a 96-byte
        // one.
        return relocateWords(descriptor + (is3d ? 72u : 40u), bytes);
    }

    // A bare pair carries no size, so a length of zero is passed and only its start is held to the
    // region.
    int32_t relocatePair(uint32_t offset) override { return relocateWords(params() + offset, 0); }

private:
    // The physical word holds an offset into the data region; the constant data it names must lie
    // inside that region.
    int32_t relocateWords(uint8_t* pair, uint64_t bytes)
    {
        const uint32_t start = rd(blob_, kBlobDataOffset);
        const uint32_t end = rd(blob_, kBlobNetOffset);
        if (end < start)
            return NT_CNN_ERR_BLOB_LAYOUT;
        const uint64_t offset = rd(pair, 0);
        // The order matters: the first test ensures that the subtraction in the second cannot
        // wrap. In a region of 1000 bytes, offset 900 with 100 bytes passes and with 101 fails.
        if (offset > end - start || bytes > end - start - offset)
            return NT_CNN_ERR_BLOB_LAYOUT;
        uint32_t words[2];
        NT_MEMORY_ConfigAddr(words, blob_ + start + offset);
        // Overwrites the offset just read, so a pair can be relocated once only.
        wr(pair, 0, words[0]);
        wr(pair, 4, words[1]);
        return 0;
    }

    const uint8_t* netInput_;
    const int32_t* region_;
    const uint8_t* header_;
    NT_CNN_LAYER* layer_;
    const uint8_t* blob_;
    NT_CNN_MODEL* model_;
    // Number of inputBytes entries used so far, shared by bindInput and addInputBytes.
    uint32_t bound_ = 0;
};

// Copies the header into the zeroed fixed part. It takes the words as they are; the type and the
// input count are judged later by parser_convert_layer.
void fillFixedPart(NT_CNN_LAYER* layer, const uint8_t* header, uint32_t index)
{
    std::memset(layer, 0, sizeof *layer);
    // Stops one byte short of the field, so a name that fills it is cut and still ends in a zero.
    const size_t nameLength = strnlen(reinterpret_cast<const char*>(header), sizeof layer->name - 1);
    std::memset(layer->name, 0, sizeof layer->name);
    std::memcpy(layer->name, header, nameLength);
    layer->type = rd(header, kHdrType);
    layer->id = rd(header, kHdrId);
    layer->inputCount = rd(header, kHdrInputCount);
    // Copies every slot whatever inputCount says, which keeps the loop inside both arrays even
    // when the stored count is too large.
    for (uint32_t k = 0; k < NT_CNN_LAYER_MAX_INPUTS; ++k) {
        layer->inputIds[k] = rd(header, kHdrInputIds + 4 * k);
        layer->inputSlots[k] = rd(header, kHdrInputSlots + 4 * k);
    }
    for (uint32_t j = 0; j < NT_CNN_LAYER_MAX_CONSUMERS; ++j) {
        layer->consumerIds[j] = rd(header, kHdrConsumerIds + 4 * j);
        layer->consumerSlots[j] = rd(header, kHdrConsumerSlots + 4 * j);
    }
    layer->linkedConsumers = 0;
    // Starts at the consumer count the blob states, while linkedConsumers starts at zero and
    // counts the links really made.
    layer->usesLeft = rd(header, kHdrConsumerCount);
    layer->ownBuffer = rd(header, kHdrOwnBuffer);
    layer->inPlace = rd(header, kHdrInPlace);
    layer->merge = rd(header, kHdrMerge);
    layer->index = index;
}

// Appends this layer to the consumer lists of each of its producers.
int32_t linkProducers(NT_CNN_MODEL* model, NT_CNN_LAYER* layer)
{
    // Input 0 is linked here as well, even for layers whose bind ignores it. If two inputs name
    // the same producer, it gets two entries that differ in the slot k.
    for (uint32_t k = 0; k < layer->inputCount; ++k) {
        int32_t code = 0;
        NT_CNN_LAYER* producer = parser_find_layer(model, layer->inputIds[k], nullptr, &code);
        if (producer == nullptr)
            return code;
        configAddr(layer->producers[k], producer);
        const uint32_t m = producer->linkedConsumers;
        // Checked before the write, since m indexes all three consumer arrays. Links made for
        // earlier inputs remain when this fails.
        if (m >= NT_CNN_LAYER_MAX_CONSUMERS)
            return NT_CNN_ERR_INPUT_COUNT;
        configAddr(producer->consumers[m], layer);
        // Replaces the stored id and slot at m, so the consumer lists follow the order in which
        // layers link, in step with the address pairs.
        producer->consumerIds[m] = layer->id;
        producer->consumerSlots[m] = k;
        producer->linkedConsumers = m + 1;
    }
    return 0;
}

} // namespace

// Converts one layer and appends it to the model. The sequence is fixed: convert supplies the
// offsets that bind relocates, bind supplies the grids that shape measures, and linking comes
// last. Producers must have been converted earlier, because both bind and linkProducers look them
// up in the model. The record needs room for the fixed part plus the type's recordBytes.
extern "C" int32_t parser_convert_layer(const void* netInput, const int32_t* region, const void* storedLayer,
                                        void* record, const void* blob, NT_CNN_MODEL* model, uint32_t* recordBytes)
{
    if (netInput == nullptr || region == nullptr || storedLayer == nullptr || record == nullptr || blob == nullptr ||
        model == nullptr || recordBytes == nullptr)
        return NT_CNN_ERR_NULL;
    const auto* header = static_cast<const uint8_t*>(storedLayer);
    auto* layer = static_cast<NT_CNN_LAYER*>(record);
    const uint32_t index = model->layerCount;
    if (index >= NT_CNN_MAX_LAYERS)
        return NT_CNN_ERR_BAD_TYPE;

    fillFixedPart(layer, header, index);
    // Entered before the type is known, but layerCount rises only near the end. If a step in
    // between fails, the entry lies beyond the count and the next call uses the same index again.
    configAddr(model->layers[index], layer);

    const LayerType* type = findLayerType(layer->type);
    const LayerRecordRule* rule = findRecordRule(layer->type);
    if (type == nullptr || rule == nullptr)
        return NT_CNN_ERR_LAYER_TYPE;
    const uint32_t paramBytes = rule->recordBytes;
    // convert reads storedBytes bytes after the header without a check of its own, so the declared
    // length has to cover them.
    if (rd(header, kHdrLength) < type->storedBytes)
        return NT_CNN_ERR_BLOB_LAYOUT;
    // Several convert functions load the record and store it back, so words they do not set would
    // otherwise keep whatever the buffer held.
    std::memset(reinterpret_cast<uint8_t*>(layer) + NT_CNN_LAYER_FIXED_BYTES, 0, paramBytes);
    Converter ctx(static_cast<const uint8_t*>(netInput), region, header, layer, static_cast<const uint8_t*>(blob),
                  model);
    if (int32_t rc = type->convert(ctx.stored(), ctx.params()); rc != 0)
        return rc;

    const uint32_t inputs = layer->inputCount;
    // A minInputs of zero turns off the type's own range but not the general limit, which
    // linkProducers needs because it indexes producers by input.
    if (inputs > NT_CNN_LAYER_MAX_INPUTS ||
        (type->minInputs != 0 && (inputs < type->minInputs || inputs > type->maxInputs)))
        return NT_CNN_ERR_INPUT_COUNT;

    if (int32_t rc = type->bind(ctx); rc != 0)
        return rc;
    if (int32_t rc = type->shape(ctx.params()); rc != 0)
        return rc;

    // Index 0 gives 1000 and index 2 gives 3000.
    layer->runWord = (index + 1) * 1000;
    layer->fixedSize = 1;
    layer->paramOffset = NT_CNN_LAYER_FIXED_BYTES;
    layer->paramBytes = paramBytes;
    // Kept twice: reduced to 0 or 1 as a flag, and unchanged in netOutputWord.
    const uint32_t netOutput = rd(header, kHdrNetOutput);
    layer->netOutput = netOutput != 0 ? 1 : 0;
    layer->netOutputWord = netOutput;
    *recordBytes = NT_CNN_LAYER_FIXED_BYTES + paramBytes;
    // Raised before linking, so if linkProducers fails the layer is already counted and
    // *recordBytes is set, although an error is returned.
    model->layerCount = index + 1;

    return linkProducers(model, layer);
}
