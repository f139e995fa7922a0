// Reading SNN1 headers and descriptor tables with every offset checked against part 1.
#include "snn1_reader.h"

#include <cstring>

namespace vendor_ai {

namespace {

// Checks an SNN1 network before its tables are used. Snn1View::open first has readHeader check the
// header, then checks that both descriptor tables lie in part 1, and only then reads the layers
// one by one. The first failed check ends the work with an empty result and, if the caller gave a
// string, a reason. The input and layer accessors rely on these checks and make none of their own.
bool fail(std::string* why, const char* text)
{
    if (why != nullptr)
        *why = text;
    return false;
}

// Subtracting avoids the wrap that offset + length could have. With limit 100, offset 90 and
// length 20, only 10 bytes remain, so it fails.
bool fits(uint64_t offset, uint64_t length, uint64_t limit)
{
    return offset <= limit && length <= limit - offset;
}

} // namespace

// The caller must provide at least sizeof(SNN1_HEADER) readable bytes, as no length is passed in.
std::optional<SNN1_HEADER> readHeader(const void* net, std::string* why)
{
    if (net == nullptr) {
        fail(why, "null network");
        return std::nullopt;
    }
    SNN1_HEADER h;
    // Copying works for any alignment of net.
    std::memcpy(&h, net, sizeof h);
    if (h.magic != SNN1_MAGIC) {
        fail(why, "not SNN1");
        return std::nullopt;
    }
    if (h.version != SNN1_VERSION) {
        fail(why, "unknown SNN1 version");
        return std::nullopt;
    }
    if (h.layerCount < 1 || h.layerCount > SNN1_MAX_LAYERS || h.inputCount < 1 || h.inputCount > SNN1_MAX_INPUTS) {
        fail(why, "layer or input count out of range");
        return std::nullopt;
    }
    // Part 1 begins with the header, so it cannot be smaller than that.
    if (h.s1 < sizeof(SNN1_HEADER) || h.s1 > kMaxPart1) {
        fail(why, "part 1 size out of range");
        return std::nullopt;
    }
    return h;
}

std::optional<Snn1View> Snn1View::open(const void* net, std::string* why)
{
    const auto header = readHeader(net, why);
    if (!header)
        return std::nullopt;
    const SNN1_HEADER& h = *header;
    // The products are made in 64 bits, so a large count cannot wrap to a small table size.
    if (!fits(h.inputTable, uint64_t{h.inputCount} * sizeof(SNN1_INPUT), h.s1) ||
        !fits(h.layerTable, uint64_t{h.layerCount} * sizeof(SNN1_LAYER), h.s1)) {
        fail(why, "descriptor table outside part 1");
        return std::nullopt;
    }
    Snn1View view(static_cast<const uint8_t*>(net), h);
    uint32_t outputs = 0;
    for (uint32_t i = 0; i < h.layerCount; ++i) {
        const SNN1_LAYER layer = view.layer(i);
        // The output count is checked before it serves as a shift. With two outputs, flags 0b11
        // shift to 0 and pass, while 0b100 leaves 1 and is refused. A layer may have no inputs.
        if (layer.inputCount > SNN1_MAX_LINKS || layer.outputCount < 1 || layer.outputCount > SNN1_MAX_LINKS ||
            (layer.outputFlags >> layer.outputCount) != 0) {
            fail(why, "layer descriptor out of range");
            return std::nullopt;
        }
        if (!fits(layer.partOffset, layer.partSize, h.s2)) {
            fail(why, "layer part outside part 2");
            return std::nullopt;
        }
        // Each set flag marks one network output; their sum over all layers must equal the
        // header's count.
        outputs += static_cast<uint32_t>(__builtin_popcount(layer.outputFlags));
    }
    if (outputs != h.outputCount) {
        fail(why, "output flags disagree with the output count");
        return std::nullopt;
    }
    return view;
}

// The index must be below the header's inputCount.
SNN1_INPUT Snn1View::input(uint32_t index) const
{
    SNN1_INPUT in;
    std::memcpy(&in, bytes_ + header_.inputTable + index * sizeof(SNN1_INPUT), sizeof in);
    return in;
}

SNN1_LAYER Snn1View::layer(uint32_t index) const
{
    SNN1_LAYER layer;
    std::memcpy(&layer, bytes_ + header_.layerTable + index * sizeof(SNN1_LAYER), sizeof layer);
    // The terminator goes into the copy, so the name can be read as a C string even if the network
    // fills the whole field; its last character is then lost.
    layer.typeName[SNN1_TYPE_NAME_LEN - 1] = '\0';
    return layer;
}

} // namespace vendor_ai
