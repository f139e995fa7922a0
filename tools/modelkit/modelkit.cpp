// Building hardware model blobs: the 768-byte engine head (header and post-process
// configuration record), the SNN1 network and an optional diff-model area.
#include "modelkit.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "nt_cnn_scramble.h"
#include "nt_cnn_types.h"

namespace modelkit {

// Lays out model blobs in memory from recipe structs, in two formats. For hardware blobs,
// buildSnn1 turns a recipe into a network and buildHwModel puts it behind the engine head, while
// buildDspModel writes its head, data region and layer section itself. The part functions produce
// the bytes that a recipe's layers carry in. Both blob builders fill in plain bytes first and
// scramble last, and the DSP checksum follows the scrambling because it covers the stored bytes.
// Recipe faults alter header words only, so the bytes behind them stay complete.
const char* const kTagNt9852xC = "VZA_NT_CNN_HW_9852x_C";
const char* const kTagN1C0 = "VZA_N1_CNN_HW_C0_____";

namespace {

// Integer division drops the remainder after the bump, so 17 to 16 gives 32, while 16 and 0 stay
// as they are. The step must not be zero, and a value within a step of the 32-bit limit wraps.
uint32_t roundUp(uint32_t v, uint32_t to)
{
    return (v + to - 1) / to * to;
}

// Every type other than S8 and S16 counts as four bytes.
uint32_t elementBytes(uint32_t dataType)
{
    return dataType == SNN1_DT_S8 ? 1 : dataType == SNN1_DT_S16 ? 2 : 4;
}

// Copies the object's raw bytes, so the offset needs no alignment. Nothing checks the range: the
// vector must already be sized to hold the offset plus the value.
template <typename T>
void put(std::vector<uint8_t>& bytes, size_t offset, const T& value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Clears the whole field and copies at most capacity - 1 characters, so the text stays
// NUL-terminated even when cut. The capacity must be at least 1.
void copyName(char* dst, size_t capacity, const std::string& text)
{
    std::memset(dst, 0, capacity);
    std::memcpy(dst, text.data(), std::min(text.size(), capacity - 1));
}

} // namespace

namespace {

// Only a carried input takes working-buffer space: 3x3x3 at two bytes each is 54 bytes, which
// moves workOffset on by 64. Otherwise offset and size are 0 and workOffset, already a multiple of
// 16, does not move.
SNN1_LAYER inputLayer(const InputRecipe& in, uint32_t number, uint32_t& workOffset)
{
    const uint32_t bytes = in.carried ? in.width * in.height * in.channels * 2 : 0;
    const uint32_t at = in.carried ? workOffset : 0;
    workOffset = roundUp(workOffset + bytes, 16);
    SNN1_LAYER layer{};
    layer.kind = SNN1_KIND_INPUT;
    layer.number = number;
    layer.outputCount = 1;
    layer.outputs[0] = {static_cast<uint16_t>(in.width),
                        static_cast<uint16_t>(in.height),
                        static_cast<uint16_t>(in.channels),
                        1,
                        SNN1_DT_S16,
                        in.fracBits,
                        1.0f,
                        at,
                        bytes};
    copyName(layer.typeName, sizeof layer.typeName, "Input");
    return layer;
}

// The recipe's plain form: one AFFINE output layer over input 0 per output.
std::vector<LayerRecipe> affineLayers(const HwModelRecipe& recipe)
{
    std::vector<LayerRecipe> layers;
    for (const OutputRecipe& o : recipe.outputs) {
        LayerRecipe l;
        l.kind = SNN1_KIND_AFFINE;
        l.typeName = "Affine";
        // Layer 0 is the first INPUT layer of the first input, so further inputs are not read by
        // these layers.
        l.inputs = {LinkRecipe{0, 0}};
        l.outputs = {o};
        l.outputFlags = 1;
        layers.push_back(l);
    }
    return layers;
}

// Bytes a custom layer's context, temporary buffer and the stand-in's guard take.
uint32_t callAreaBytes(const LayerRecipe& l)
{
    if (l.kind != SNN1_KIND_CALL)
        return 0;
    const auto links = static_cast<uint32_t>(l.inputs.size() + l.outputs.size());
    // The part's leading engine word is not part of the section, hence the 4 bytes taken off; a
    // shorter part counts as an empty section.
    const uint32_t section = l.part.size() >= 4 ? static_cast<uint32_t>(l.part.size()) - 4 : 0;
    // One input, one output and a 44-byte part give 24 + 2 * 52 + 40 = 168, rounded to 192, plus
    // 64 for the guard: 256 bytes without a temporary buffer.
    return roundUp(24 + links * (16 + 36) + section, 32) + l.tempSize + 64;
}

} // namespace

// Sizes both parts first, then writes the records while workOffset runs through the input layers
// and on through the recipe's layers. Throws invalid_argument when counts, links or part 1 are out
// of range.
std::vector<uint8_t> buildSnn1(const HwModelRecipe& recipe)
{
    const auto inputCount = static_cast<uint32_t>(recipe.inputs.size());
    const std::vector<LayerRecipe> layers = recipe.layers.empty() ? affineLayers(recipe) : recipe.layers;
    uint32_t inputLayers = 0;
    for (const InputRecipe& in : recipe.inputs)
        inputLayers += std::max(in.layers, 1u);
    const auto layerCount = inputLayers + static_cast<uint32_t>(layers.size());
    if (inputCount < 1 || inputCount > SNN1_MAX_INPUTS || layerCount > SNN1_MAX_LAYERS)
        throw std::invalid_argument("input or layer count out of range");

    const uint32_t inputTable = sizeof(SNN1_HEADER);
    const uint32_t layerTable = inputTable + inputCount * sizeof(SNN1_INPUT);
    const uint32_t tablesEnd = layerTable + layerCount * sizeof(SNN1_LAYER);
    // A size given in the recipe is taken as it stands, without rounding; it only has to hold the
    // tables.
    const uint32_t s1 = recipe.part1Bytes != 0 ? recipe.part1Bytes : roundUp(tablesEnd, 16);
    if (s1 < tablesEnd)
        throw std::invalid_argument("part 1 too small for the tables");
    uint32_t partsBytes = 0;
    for (const LayerRecipe& l : layers)
        partsBytes += roundUp(static_cast<uint32_t>(l.part.size()), 16);
    const uint32_t s2 = std::max(recipe.part2Bytes, partsBytes);

    // Part 2 starts as a repeating non-zero pattern (3, 10, 17, ...), so constants that no layer
    // supplies still have known contents.
    std::vector<uint8_t> net(s1 + s2, 0);
    for (uint32_t i = 0; i < s2; ++i)
        net[s1 + i] = static_cast<uint8_t>(i * 7 + 3);
    uint32_t nextInputLayer = 0;
    uint32_t workOffset = 0;
    for (uint32_t i = 0; i < inputCount; ++i) {
        const InputRecipe& in = recipe.inputs[i];
        SNN1_INPUT d{};
        d.format = in.format;
        d.width = in.width;
        d.height = in.height;
        d.channels = in.channels;
        d.fracBits = in.fracBits;
        // The inner loop below advances nextInputLayer, so this must be read before it. With
        // inputs feeding 1 and 3 layers, the second gets fedLayer 1 and fedCount 3, covering
        // layers 1 to 3.
        d.fedLayer = nextInputLayer;
        d.fedCount = in.layers > 1 ? in.layers : 0; // 0 counts as 1
        d.diffPlacement = in.diffPlacement;
        put(net, inputTable + i * sizeof(SNN1_INPUT), d);
        for (uint32_t j = 0; j < std::max(in.layers, 1u); ++j, ++nextInputLayer)
            put(net, layerTable + nextInputLayer * sizeof(SNN1_LAYER), inputLayer(in, nextInputLayer, workOffset));
    }
    uint32_t partOffset = 0;
    uint32_t callBytes = 0;
    uint32_t outputCount = 0;
    for (size_t k = 0; k < layers.size(); ++k) {
        const LayerRecipe& l = layers[k];
        // A layer may have no inputs, as a CONST layer does, but needs at least one output. The
        // upper limits also keep the loops below inside the record's fixed arrays.
        if (l.inputs.size() > SNN1_MAX_LINKS || l.outputs.empty() || l.outputs.size() > SNN1_MAX_LINKS)
            throw std::invalid_argument("layer links out of range");
        SNN1_LAYER layer{};
        layer.kind = l.kind;
        layer.number = inputLayers + static_cast<uint32_t>(k);
        layer.inputCount = static_cast<uint32_t>(l.inputs.size());
        for (size_t i = 0; i < l.inputs.size(); ++i)
            layer.inputs[i] = {l.inputs[i].layer, l.inputs[i].output};
        layer.outputCount = static_cast<uint32_t>(l.outputs.size());
        for (size_t i = 0; i < l.outputs.size(); ++i) {
            const OutputRecipe& o = l.outputs[i];
            // Starting from uint32_t keeps the product unsigned; 16-bit operands alone would be
            // multiplied as signed int. An S8 output of 13x13x2 takes 338 bytes, so the next
            // output starts at 352.
            const uint32_t bytes = uint32_t{o.width} * o.height * o.channels * o.number * elementBytes(o.dataType);
            layer.outputs[i] = {o.width, o.height, o.channels, o.number, o.dataType,
                                o.shift, o.scale,  workOffset, bytes};
            workOffset = roundUp(workOffset + bytes, 16);
        }
        layer.outputFlags = l.outputFlags;
        // Each set flag bit is one network output, so flags of binary 101 add two.
        outputCount += static_cast<uint32_t>(__builtin_popcount(l.outputFlags));
        copyName(layer.typeName, sizeof layer.typeName, l.typeName);
        layer.tempSize = l.tempSize;
        // A layer without a part points at the start of part 2 and leaves partOffset alone, so it
        // shares those bytes with the first layer that has one.
        if (l.part.empty()) {
            layer.partOffset = 0;
            layer.partSize = std::min<uint32_t>(s2, 16);
        } else {
            layer.partOffset = partOffset;
            layer.partSize = static_cast<uint32_t>(l.part.size());
            // Fits because s2 is at least the sum of all parts, each rounded to 16 as partOffset
            // is.
            std::memcpy(net.data() + s1 + partOffset, l.part.data(), l.part.size());
            partOffset += roundUp(layer.partSize, 16);
        }
        // The largest area is kept, not the sum, so all custom layers share one.
        callBytes = std::max(callBytes, callAreaBytes(l));
        put(net, layerTable + (inputLayers + k) * sizeof(SNN1_LAYER), layer);
    }

    SNN1_HEADER h{};
    h.magic = SNN1_MAGIC;
    h.version = SNN1_VERSION;
    h.layerCount = layerCount;
    h.layerWords = recipe.layerWords;
    h.inputCount = inputCount;
    h.a4 = recipe.a4;
    h.s1 = s1;
    h.s2 = s2;
    // The call area is counted from a 32-byte boundary after the outputs: outputs ending at 784
    // and a 256-byte area need 800 + 256 = 1056. The recipe's size wins when it is larger.
    h.s3 = std::max(recipe.workBytes, callBytes == 0 ? workOffset : roundUp(workOffset, 32) + callBytes);
    h.outputCount = outputCount;
    h.inputTable = inputTable;
    h.layerTable = layerTable;
    put(net, 0, h);
    // The CRC is computed from the buffer, so the header and all tables must be in place by now.
    // The second write only adds the CRC word.
    h.crc = snn1_net_crc(net.data(), s1, net.data() + s1, s2);
    put(net, 0, h);
    return net;
}

// Rows are appended as given, with no check that their lengths agree. Two rows of a bias and three
// weights make 1 + 2 * 4 = 9 words, or 36 bytes.
std::vector<uint8_t> affinePart(int32_t shift, const std::vector<std::vector<int32_t>>& rows)
{
    std::vector<int32_t> words{shift};
    for (const auto& row : rows)
        words.insert(words.end(), row.begin(), row.end());
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

std::vector<uint8_t> callPart(const CallSection& section, uint32_t engine)
{
    std::vector<uint8_t> bytes;
    auto word = [&bytes](uint32_t v) {
        const size_t at = bytes.size();
        bytes.resize(at + 4);
        std::memcpy(bytes.data() + at, &v, 4);
    };
    // A negative length stands for the real size of the pairs. Three words give a length word of
    // 12 but only 8 bytes written; an explicit 20 over two words writes 16 bytes, the last two
    // words zero.
    auto area = [&](const std::vector<int32_t>& pairs, int64_t length) {
        const auto lengthWord = static_cast<uint32_t>(length >= 0 ? length : int64_t{4} * int64_t(pairs.size()));
        word(lengthWord);
        for (uint32_t i = 0; i < (lengthWord & ~7u) / 4; ++i)
            word(i < pairs.size() ? static_cast<uint32_t>(pairs[i]) : 0u);
    };
    word(engine);
    word(static_cast<uint32_t>(section.hash));
    word(static_cast<uint32_t>(section.skipped.size()));
    for (uint32_t v : section.skipped)
        word(v);
    word(section.gap);
    area(section.inQuant, section.inQuantLength);
    area(section.outQuant, section.outQuantLength);
    word(0);
    // The gap is counted in bytes and need not be a multiple of 4, so the parameter words after it
    // may be unaligned. The 0xEE fill makes a read at the wrong offset visible.
    bytes.resize(bytes.size() + section.gap, 0xEE);
    for (uint32_t v : section.params)
        word(v);
    return bytes;
}

// Values are stored in the host's byte order, two bytes each with no padding; buildSnn1 pads
// between parts.
std::vector<uint8_t> constPart(const std::vector<int16_t>& values)
{
    std::vector<uint8_t> bytes(values.size() * 2);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

std::vector<uint8_t> constPart(const std::vector<float>& values)
{
    std::vector<uint8_t> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

std::vector<uint8_t> buildHwModel(const HwModelRecipe& recipe)
{
    const std::vector<uint8_t> net = buildSnn1(recipe);
    const auto netBytes = static_cast<uint32_t>(net.size());
    const uint32_t end = NT_CNN_HW_NET_START + netBytes;
    std::vector<uint8_t> blob(end + recipe.diffBytes, 0);

    NT_CNN_MODEL_BLOB head{};
    copyName(head.tag, sizeof head.tag, recipe.tag);
    copyName(head.name, sizeof head.name, recipe.name);
    head.dataOffset = NT_CNN_HW_NET_START;
    // Only the word moves, to 1024; the network is still copied to 768.
    head.netOffset = recipe.fault == HwFault::NetStart ? NT_CNN_HW_NET_START + 256 : NT_CNN_HW_NET_START;
    head.endOffset = recipe.fault == HwFault::ShortEnd ? end - 16 : end;
    head.runWord = 0;
    head.netScrambled = recipe.scrambled ? 1 : 0;
    head.dataPlain = 1;
    put(blob, 0, head);

    NT_CNN_POSTPROC_CFG cfg{};
    // buildSnn1 has already thrown for a recipe without inputs, so front() exists. The record
    // describes the first input only.
    const InputRecipe& first = recipe.inputs.front();
    cfg.inputHeight = static_cast<uint16_t>(first.height);
    cfg.inputWidth = static_cast<uint16_t>(first.width);
    cfg.inputFormat = first.format == SNN1_FMT_YUV420 ? 4 : 1;
    cfg.mode = recipe.mode;
    cfg.maxOutputCount = recipe.maxOutputCount;
    cfg.classAgnostic = recipe.classAgnostic;
    cfg.keepTopK = recipe.keepTopK;
    cfg.iouThreshold = recipe.iouThreshold;
    cfg.extraBufferSize = recipe.extraBufferBytes;
    cfg.diffModelFlag = recipe.diffBytes != 0 ? 1 : 0;
    cfg.diffModelSize = recipe.diffBytes;
    put(blob, NT_CNN_POSTPROC_CFG_OFFSET, cfg);

    std::memcpy(blob.data() + NT_CNN_HW_NET_START, net.data(), netBytes);
    for (uint32_t i = 0; i < recipe.diffBytes; ++i)
        blob[end + i] = static_cast<uint8_t>(0xD0 + i);
    // Covers exactly the network, whatever the fault words say; head, configuration record and
    // diff area stay plain.
    if (recipe.scrambled)
        nt_cnn_scramble_region(blob.data() + NT_CNN_HW_NET_START, netBytes);
    return blob;
}

// Reads the section bounds from the blob's own head, so the head must be written first and the
// blob must be at least as long as it.
uint32_t netChecksum(const std::vector<uint8_t>& blob)
{
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c >> 1) ^ ((c & 1u) != 0 ? 0xEDB88320u : 0u);
        table[i] = c;
    }
    NT_CNN_MODEL_BLOB head;
    std::memcpy(&head, blob.data(), sizeof head);
    uint32_t state = 0xFFFFFFFFu;
    // Bytes are taken in aligned groups of four, highest address first. A section from 770 to 775
    // is read as 771, 770, 774, 773, 772.
    for (uint32_t group = head.netOffset & ~3u; group < head.endOffset; group += 4) {
        for (uint32_t k = 4; k-- > 0;) {
            const uint32_t offset = group + k;
            // The size test skips bytes that an end offset past the blob would claim.
            if (offset >= head.netOffset && offset < head.endOffset && offset < blob.size()) {
                // The table entry replaces the state, which is then xored with itself shifted
                // right by 8. A stock CRC-32 routine updates differently and cannot stand in here.
                state = table[(state ^ blob[offset]) & 0xFFu];
                state ^= state >> 8;
            }
        }
    }
    return ~state;
}

// The default recipe puts the section at 512 with length 64 + (512 + 16) + (512 + 64) = 1168, so
// the blob ends at 1680.
std::vector<uint8_t> buildDspModel(const DspModelRecipe& recipe)
{
    constexpr uint32_t kSectionHeader = 64;
    constexpr uint32_t kLayerHeader = 512;
    const uint32_t netOffset = roundUp(kDspDataOffset + recipe.dataBytes, 4);
    uint32_t sectionLength = kSectionHeader;
    for (const StoredLayerRecipe& layer : recipe.layers)
        sectionLength += kLayerHeader + roundUp(static_cast<uint32_t>(layer.params.size()), 4);
    const uint32_t end = netOffset + sectionLength;
    std::vector<uint8_t> blob(end, 0);

    NT_CNN_MODEL_BLOB head{};
    copyName(head.tag, sizeof head.tag, recipe.tag);
    copyName(head.name, sizeof head.name, recipe.name);
    head.info1 = recipe.info1;
    head.info2 = recipe.info2;
    head.dataOffset = kDspDataOffset;
    head.netOffset = netOffset;
    head.endOffset = recipe.fault == DspFault::OffsetsPastBlob ? end + 64 : end;
    head.netScrambled = recipe.scrambled ? 1 : 0;
    head.dataPlain = recipe.scrambled ? 0 : 1;
    head.inputDepth = recipe.depthWord;

    for (uint32_t i = 0; i < recipe.dataBytes; ++i)
        blob[kDspDataOffset + i] = static_cast<uint8_t>(i * 13 + 1);

    uint32_t count = static_cast<uint32_t>(recipe.layers.size());
    if (recipe.fault == DspFault::LayerCountHigh)
        ++count;
    if (recipe.fault == DspFault::LayerCountLow)
        --count;
    put(blob, netOffset, count);
    put(blob, netOffset + 4, sectionLength);

    uint32_t at = netOffset + kSectionHeader;
    for (size_t i = 0; i < recipe.layers.size(); ++i) {
        const StoredLayerRecipe& layer = recipe.layers[i];
        uint32_t length = roundUp(static_cast<uint32_t>(layer.params.size()), 4);
        // The unaltered length is kept for stepping and sizing, so the fault changes only the
        // length word of the last layer.
        const uint32_t stored = length;
        if (recipe.fault == DspFault::LayerPastSection && i + 1 == recipe.layers.size())
            length += 64;
        copyName(reinterpret_cast<char*>(blob.data() + at), 64, layer.name);
        put(blob, at + 64, layer.type);
        put(blob, at + 68, layer.id);
        put(blob, at + 72, length);
        put(blob, at + 76, static_cast<uint32_t>(layer.inputIds.size()));
        // Eight ids fill offsets 80 to 111 and their output numbers 112 to 143; a ninth would run
        // into the next field. The consumer lists below stop at 32 for the same reason.
        for (size_t k = 0; k < layer.inputIds.size() && k < 8; ++k) {
            put(blob, at + 80 + 4 * k, layer.inputIds[k]);
            put(blob, at + 112 + 4 * k, k < layer.inputOutputs.size() ? layer.inputOutputs[k] : 0u);
        }
        put(blob, at + 144, static_cast<uint32_t>(layer.consumerIds.size()));
        for (size_t j = 0; j < layer.consumerIds.size() && j < 32; ++j) {
            put(blob, at + 148 + 4 * j, layer.consumerIds[j]);
            put(blob, at + 276 + 4 * j, j < layer.consumerSlots.size() ? layer.consumerSlots[j] : 0u);
        }
        put(blob, at + 404, layer.ownBuffer);
        put(blob, at + 408, layer.inPlace);
        put(blob, at + 412, layer.merge);
        put(blob, at + 416, layer.netOutput);
        if (!layer.params.empty())
            std::memcpy(blob.data() + at + kLayerHeader, layer.params.data(), layer.params.size());
        at += kLayerHeader + stored;
    }

    if (recipe.scrambled) {
        // The two regions are scrambled by separate calls because the key stream restarts with
        // each, and a reader must undo them the same way.
        nt_cnn_scramble_region(blob.data() + kDspDataOffset, netOffset - kDspDataOffset);
        nt_cnn_scramble_region(blob.data() + netOffset, sectionLength);
    }
    // netChecksum needs the offsets in the blob, so the head goes in before the checksum is known
    // and again after. It lies outside the summed range, so the second write does not upset the
    // result.
    put(blob, 0, head);
    head.checksum = netChecksum(blob);
    put(blob, 0, head);
    return blob;
}

// The lists are cleared first, so repeated calls give the same result. A consumer reading one
// producer through two slots is listed twice, once per slot. If layer 1 reads 0 and layer 2 reads
// 0 and 1, layer 0 gets consumers 1, 2 with slots 0, 0 and layer 1 gets consumer 2 with slot 1.
void linkConsumers(std::vector<StoredLayerRecipe>& layers)
{
    for (StoredLayerRecipe& producer : layers) {
        producer.consumerIds.clear();
        producer.consumerSlots.clear();
        for (const StoredLayerRecipe& consumer : layers) {
            for (size_t k = 0; k < consumer.inputIds.size(); ++k) {
                if (consumer.inputIds[k] == producer.id) {
                    producer.consumerIds.push_back(consumer.id);
                    producer.consumerSlots.push_back(static_cast<uint32_t>(k));
                }
            }
        }
    }
}

// Replaces an existing file. A failed open leaves the stream in a failed state, so the write does
// nothing and the result is false.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace modelkit
