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

// Assembles model files in memory as byte vectors and writes them to disk. One path wraps an SNN1
// network in an engine head; the other lays out a head, a data area and a section of layer
// records. The hardware path builds its network first, since the head's offsets come from the
// network's size. Both take a recipe whose fault setting spoils chosen header fields while the
// real layout stays intact. Scrambling comes after the plain bytes are in place, and the
// layer-record path then takes its checksum over the stored bytes.
const char* const kTagNt9852xC = "VZA_NT_CNN_HW_9852x_C";
const char* const kTagN1C0 = "VZA_N1_CNN_HW_C0_____";

namespace {

// Rounds up to a multiple of a nonzero step: 37 with step 16 gives 52 / 16 * 16 = 48, while 48 and
// 0 stay as they are.
uint32_t roundUp(uint32_t v, uint32_t to)
{
    return (v + to - 1) / to * to;
}

// A type that is neither S8 nor S16 counts as four bytes.
uint32_t elementBytes(uint32_t dataType)
{
    return dataType == SNN1_DT_S8 ? 1 : dataType == SNN1_DT_S16 ? 2 : 4;
}

// Copies the object's raw bytes, so unaligned offsets work, but nothing checks the range: the
// vector must already be large enough.
template <typename T>
void put(std::vector<uint8_t>& bytes, size_t offset, const T& value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

void copyName(char* dst, size_t capacity, const std::string& text)
{
    std::memset(dst, 0, capacity);
    // Keeps the last byte zero: a 64-byte field takes at most 63 characters, and longer text is
    // cut.
    std::memcpy(dst, text.data(), std::min(text.size(), capacity - 1));
}

} // namespace

std::vector<uint8_t> buildSnn1(const HwModelRecipe& recipe)
{
    const auto inputCount = static_cast<uint32_t>(recipe.inputs.size());
    const auto layerCount = inputCount + static_cast<uint32_t>(recipe.outputs.size());
    // Each input also takes a row in the layer table, so the layer limit covers inputs and outputs
    // together.
    if (inputCount < 1 || inputCount > SNN1_MAX_INPUTS || layerCount > SNN1_MAX_LAYERS)
        throw std::invalid_argument("input or layer count out of range");

    const uint32_t inputTable = sizeof(SNN1_HEADER);
    const uint32_t layerTable = inputTable + inputCount * sizeof(SNN1_INPUT);
    const uint32_t tablesEnd = layerTable + layerCount * sizeof(SNN1_LAYER);
    // Without a given size, part 1 is the smallest multiple of 16 that holds the header and both
    // tables.
    const uint32_t s1 = recipe.part1Bytes != 0 ? recipe.part1Bytes : roundUp(tablesEnd, 16);
    if (s1 < tablesEnd)
        throw std::invalid_argument("part 1 too small for the tables");
    const uint32_t s2 = recipe.part2Bytes;

    std::vector<uint8_t> net(s1 + s2, 0);
    for (uint32_t i = 0; i < inputCount; ++i) {
        const InputRecipe& in = recipe.inputs[i];
        SNN1_INPUT d{};
        d.format = in.format;
        d.width = in.width;
        d.height = in.height;
        d.channels = in.channels;
        d.fracBits = in.fracBits;
        // Input i feeds layer i because the input layers fill the first rows of the layer table in
        // the same order.
        d.fedLayer = i;
        put(net, inputTable + i * sizeof(SNN1_INPUT), d);

        SNN1_LAYER layer{};
        layer.kind = SNN1_KIND_INPUT;
        layer.number = i;
        layer.outputCount = 1;
        layer.outputs[0] = {static_cast<uint16_t>(in.width),
                            static_cast<uint16_t>(in.height),
                            static_cast<uint16_t>(in.channels),
                            1,
                            SNN1_DT_S16,
                            in.fracBits,
                            1.0f,
                            0,
                            0};
        copyName(layer.typeName, sizeof layer.typeName, "Input");
        put(net, layerTable + i * sizeof(SNN1_LAYER), layer);
    }
    uint32_t workOffset = 0;
    for (size_t k = 0; k < recipe.outputs.size(); ++k) {
        const OutputRecipe& o = recipe.outputs[k];
        const uint32_t bytes = uint32_t{o.width} * o.height * o.channels * o.number * elementBytes(o.dataType);
        SNN1_LAYER layer{};
        layer.kind = SNN1_KIND_AFFINE;
        layer.number = inputCount + static_cast<uint32_t>(k);
        layer.inputCount = 1;
        // Each affine layer gets this same source pair, however many inputs the recipe has.
        layer.inputs[0] = {0, 0};
        layer.outputCount = 1;
        layer.outputs[0] = {o.width, o.height, o.channels, o.number, o.dataType, o.shift, o.scale, workOffset, bytes};
        layer.outputFlags = 1;
        copyName(layer.typeName, sizeof layer.typeName, "Affine");
        layer.partOffset = 0;
        // The affine layers share the start of part 2 and claim at most 16 bytes of it, or fewer
        // when part 2 is shorter.
        layer.partSize = std::min<uint32_t>(s2, 16);
        put(net, layerTable + (inputCount + k) * sizeof(SNN1_LAYER), layer);
        // Outputs lie one after another in the work area, each starting on a multiple of 16: a
        // first output of 600 bytes puts the second at 608.
        workOffset = roundUp(workOffset + bytes, 16);
    }
    // A repeatable pattern, 3, 10, 17 and so on, cut to a byte: index 37 gives 262, stored as 6.
    for (uint32_t i = 0; i < s2; ++i)
        net[s1 + i] = static_cast<uint8_t>(i * 7 + 3);

    SNN1_HEADER h{};
    h.magic = SNN1_MAGIC;
    h.version = SNN1_VERSION;
    h.layerCount = layerCount;
    h.layerWords = recipe.layerWords;
    h.inputCount = inputCount;
    h.a4 = recipe.a4;
    h.s1 = s1;
    h.s2 = s2;
    // A requested work size too small for the outputs is raised to their rounded end.
    h.s3 = std::max(recipe.workBytes, workOffset);
    h.outputCount = static_cast<uint32_t>(recipe.outputs.size());
    h.inputTable = inputTable;
    h.layerTable = layerTable;
    // The header must be in place before the sum, which is given all of part 1; its crc is still
    // zero then, and the second write stores the result.
    put(net, 0, h);
    h.crc = snn1_net_crc(net.data(), s1, net.data() + s1, s2);
    put(net, 0, h);
    return net;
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
    // The faults change only these header fields: the network is still copied to its usual start,
    // and the blob keeps its full length.
    head.netOffset = recipe.fault == HwFault::NetStart ? NT_CNN_HW_NET_START + 256 : NT_CNN_HW_NET_START;
    head.endOffset = recipe.fault == HwFault::ShortEnd ? end - 16 : end;
    head.runWord = 0;
    head.netScrambled = recipe.scrambled ? 1 : 0;
    head.dataPlain = 1;
    put(blob, 0, head);

    NT_CNN_POSTPROC_CFG cfg{};
    // Reading the first input is allowed here because buildSnn1 has already thrown for a recipe
    // without inputs.
    const InputRecipe& first = recipe.inputs.front();
    cfg.inputHeight = static_cast<uint16_t>(first.height);
    cfg.inputWidth = static_cast<uint16_t>(first.width);
    cfg.inputFormat = first.format == SNN1_FMT_YUV420 ? 4 : 1;
    cfg.mode = recipe.mode;
    cfg.maxOutputCount = recipe.maxOutputCount;
    cfg.extraBufferSize = recipe.extraBufferBytes;
    cfg.diffModelFlag = recipe.diffBytes != 0 ? 1 : 0;
    cfg.diffModelSize = recipe.diffBytes;
    put(blob, NT_CNN_POSTPROC_CFG_OFFSET, cfg);

    std::memcpy(blob.data() + NT_CNN_HW_NET_START, net.data(), netBytes);
    for (uint32_t i = 0; i < recipe.diffBytes; ++i)
        blob[end + i] = static_cast<uint8_t>(0xD0 + i);
    // Only the network is scrambled; the head and diff area stay plain. The network's own crc was
    // taken before this, over the plain bytes.
    if (recipe.scrambled)
        nt_cnn_scramble_region(blob.data() + NT_CNN_HW_NET_START, netBytes);
    return blob;
}

// Reads the range from the head inside the blob, so the head must be stored first. Within each
// group of four, counted from the blob's start, bytes go in from the highest offset to the lowest:
// 3, 2, 1, 0, then 7, 6, 5, 4. This order alone keeps a stock CRC-32 routine from replacing it.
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
    for (uint32_t group = head.netOffset & ~3u; group < head.endOffset; group += 4) {
        for (uint32_t k = 4; k-- > 0;) {
            const uint32_t offset = group + k;
            // Skips group bytes outside the range, and those past the blob when the head's end
            // offset is too large.
            if (offset >= head.netOffset && offset < head.endOffset && offset < blob.size()) {
                state = table[(state ^ blob[offset]) & 0xFFu];
                state ^= state >> 8;
            }
        }
    }
    return ~state;
}

std::vector<uint8_t> buildDspModel(const DspModelRecipe& recipe)
{
    constexpr uint32_t kSectionHeader = 64;
    constexpr uint32_t kLayerHeader = 512;
    const uint32_t netOffset = roundUp(kDspDataOffset + recipe.dataBytes, 4);
    uint32_t sectionLength = kSectionHeader;
    // A single layer with 10 parameter bytes gives 64 + 512 + 12 = 588.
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
    // Only the stored count changes; the section length and the records still follow the recipe's
    // real layers.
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
        // Keeps the true length for moving to the next record, since the fault below enlarges only
        // the length written in the last layer's header.
        const uint32_t stored = length;
        if (recipe.fault == DspFault::LayerPastSection && i + 1 == recipe.layers.size())
            length += 64;
        copyName(reinterpret_cast<char*>(blob.data() + at), 64, layer.name);
        put(blob, at + 64, layer.type);
        put(blob, at + 68, layer.id);
        put(blob, at + 72, length);
        put(blob, at + 76, static_cast<uint32_t>(layer.inputIds.size()));
        // The count above is stored uncut, but just eight entries fit: ids fill offsets 80 to 111
        // and outputs 112 to 143, right up to the consumer count at 144. A missing output number
        // is stored as 0.
        for (size_t k = 0; k < layer.inputIds.size() && k < 8; ++k) {
            put(blob, at + 80 + 4 * k, layer.inputIds[k]);
            put(blob, at + 112 + 4 * k, k < layer.inputOutputs.size() ? layer.inputOutputs[k] : 0u);
        }
        put(blob, at + 144, static_cast<uint32_t>(layer.consumerIds.size()));
        // The same scheme with 32 entries: ids from 148, slots from 276, ending at 404 where the
        // next field starts.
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
        nt_cnn_scramble_region(blob.data() + kDspDataOffset, netOffset - kDspDataOffset);
        nt_cnn_scramble_region(blob.data() + netOffset, sectionLength);
    }
    // The checksum routine needs the offsets from this first write. The head lies outside the
    // summed range, so writing it again with the checksum doesn't alter the sum.
    put(blob, 0, head);
    head.checksum = netChecksum(blob);
    put(blob, 0, head);
    return blob;
}

// Rebuilds the consumer lists from the input ids, dropping earlier entries, so it can be run again
// after a change. buildDspModel doesn't call it and stores the lists as it finds them.
void linkConsumers(std::vector<StoredLayerRecipe>& layers)
{
    for (StoredLayerRecipe& producer : layers) {
        producer.consumerIds.clear();
        producer.consumerSlots.clear();
        for (const StoredLayerRecipe& consumer : layers) {
            for (size_t k = 0; k < consumer.inputIds.size(); ++k) {
                // Adds one entry per matching input, keeping both lists in step: a consumer that
                // reads the same producer at inputs 0 and 1 appears twice, with slots 0 and 1.
                if (consumer.inputIds[k] == producer.id) {
                    producer.consumerIds.push_back(consumer.id);
                    producer.consumerSlots.push_back(static_cast<uint32_t>(k));
                }
            }
        }
    }
}

// Replaces an existing file. If opening fails, for example because the folder doesn't exist, the
// write does nothing and the result is false.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace modelkit
