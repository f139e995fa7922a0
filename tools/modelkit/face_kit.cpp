// Model kit: face model files.
#include "face_kit.h"

#include <cstring>
#include <stdexcept>

namespace modelkit {
namespace {

// Lays out a face model file in one growing byte vector: a zeroed header and section table first,
// then for each section its head, its nets' configurations and blobs, and its private block. Each
// piece is appended at an aligned offset, which is then written into the entry, head or descriptor
// reserved earlier and noted in the layout. The functions at the end make the net configuration
// and the detector's private block that callers put into a section.
uint32_t align(size_t v, uint32_t to)
{
    return static_cast<uint32_t>((v + to - 1) / to * to);
}

void putText(std::vector<uint8_t>& bytes, uint32_t at, const std::string& text, uint32_t field)
{
    // The text has to leave at least one byte of its field untouched: the fields start zeroed, so
    // that byte ends the string. The field must already lie inside the vector.
    if (text.size() >= field)
        throw std::invalid_argument("face kit: text longer than its field: " + text);
    std::memcpy(bytes.data() + at, text.data(), text.size());
}

// Appends `data` (zeros when null) at the next multiple of `alignment`; returns its offset.
uint32_t append(std::vector<uint8_t>& bytes, const void* data, size_t size, uint32_t alignment)
{
    // With 65 bytes present and an alignment of 64 the offset is 128; with exactly 64 present it
    // is 64 and no padding is added.
    const uint32_t at = align(bytes.size(), alignment);
    // Growing zero-fills both the padding and the new bytes, which is what a null `data` relies
    // on. It may also move the buffer, so callers keep offsets instead of pointers, and `data`
    // must not point into `bytes`.
    bytes.resize(at + size);
    if (data != nullptr && size != 0)
        std::memcpy(bytes.data() + at, data, size);
    return at;
}

} // namespace

void putU32(std::vector<uint8_t>& bytes, uint32_t at, uint32_t value)
{
    // An offset past the end throws std::out_of_range; a word that straddles the end has its first
    // bytes stored before the throw.
    for (int k = 0; k < 4; ++k)
        bytes.at(at + k) = static_cast<uint8_t>(value >> (8 * k));
}

uint32_t getU32(const std::vector<uint8_t>& bytes, uint32_t at)
{
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k)
        v |= uint32_t{bytes.at(at + k)} << (8 * k);
    return v;
}

FaceModelFile buildFaceModel(const std::vector<FaceSection>& sections)
{
    FaceModelFile f;
    std::vector<uint8_t>& b = f.bytes;
    // The whole table is reserved before any section is appended, because entry i is addressed by
    // a fixed stride from the header.
    b.assign(DFR_BIN_HEADER_SIZE + DFR_BIN_ENTRY_SIZE * sections.size(), 0);
    std::memcpy(b.data(), "KITFACE", 7);
    putU32(b, DFR_BIN_SECTION_COUNT_AT, static_cast<uint32_t>(sections.size()));
    for (size_t i = 0; i < sections.size(); ++i) {
        const FaceSection& s = sections[i];
        FaceSectionLayout l;
        l.entry = static_cast<uint32_t>(DFR_BIN_HEADER_SIZE + DFR_BIN_ENTRY_SIZE * i);
        putText(b, l.entry, s.name, DFR_BIN_ENTRY_NAME_SIZE);

        const size_t headBytes = DFR_SECTION_HEAD_SIZE + DFR_NET_DESC_SIZE * s.nets.size();
        // Room for every net descriptor is taken together with the head, so descriptor n stays at
        // a fixed stride even though configurations and blobs of varying size follow.
        l.head = append(b, nullptr, headBytes, 64);
        putU32(b, l.entry + DFR_BIN_ENTRY_OFFSET_AT, l.head);
        putText(b, l.head + DFR_SECTION_MODULE_AT, s.module, DFR_SECTION_MODULE_SIZE);
        putText(b, l.head + DFR_SECTION_VERSION_AT, s.version, DFR_SECTION_VERSION_SIZE);
        putText(b, l.head + DFR_SECTION_ALGORITHM_AT, s.algorithm, DFR_SECTION_ALGORITHM_SIZE);
        putU32(b, l.head + DFR_SECTION_NET_COUNT_AT, static_cast<uint32_t>(s.nets.size()));
        for (size_t n = 0; n < s.nets.size(); ++n) {
            const FaceNet& net = s.nets[n];
            const uint32_t desc = static_cast<uint32_t>(l.head + DFR_SECTION_HEAD_SIZE + DFR_NET_DESC_SIZE * n);
            const uint32_t config = append(b, &net.config, sizeof net.config, 4);
            const uint32_t blob = append(b, net.blob.data(), net.blob.size(), 64);
            putU32(b, desc + DFR_NET_DESC_BLOB_OFFSET_AT, blob);
            putU32(b, desc + DFR_NET_DESC_BLOB_SIZE_AT, static_cast<uint32_t>(net.blob.size()));
            putU32(b, desc + DFR_NET_DESC_CONFIG_OFFSET_AT, config);
            putU32(b, desc + DFR_NET_DESC_MODEL_WORD0_AT, net.modelWord0);
            putU32(b, desc + DFR_NET_DESC_MODEL_WORD3_AT, net.modelWord3);
            l.netDesc.push_back(desc);
            l.blob.push_back(blob);
            l.config.push_back(config);
        }
        // An empty private block still gets an aligned offset, which can equal the file size, with
        // a stored size of 0.
        l.privateBlock = append(b, s.privateBlock.data(), s.privateBlock.size(), 4);
        putU32(b, l.head + DFR_SECTION_PRIVATE_OFFSET_AT, l.privateBlock);
        putU32(b, l.head + DFR_SECTION_PRIVATE_SIZE_AT, static_cast<uint32_t>(s.privateBlock.size()));
        f.layout.push_back(l);
    }
    return f;
}

DFR_NET_CONFIG faceNetConfig(uint32_t channels, uint32_t height, uint32_t width, uint32_t outputs)
{
    DFR_NET_CONFIG c{};
    c.inputCount = 1;
    c.ndims[0] = 4;
    // Batch, channels, height, width: the recognition detector gets {1, 1, 272, 480}. Only index 0
    // of the per-input arrays is filled, matching the input count of 1.
    const uint32_t shape[4] = {1, channels, height, width};
    std::memcpy(c.shape[0], shape, sizeof shape);
    std::memcpy(c.dims[0], shape, sizeof shape);
    c.dataType[0] = 1;
    c.format[0] = 6;
    c.outputCount = outputs;
    return c;
}

std::vector<uint8_t> detectPrivate(const DFR_DETECT_CONFIG& config, uint32_t extra)
{
    std::vector<uint8_t> bytes(sizeof config + extra, 0);
    std::memcpy(bytes.data(), &config, sizeof config);
    return bytes;
}

DFR_DETECT_CONFIG faceDetectConfig(bool capture)
{
    DFR_DETECT_CONFIG c{};
    c.minThreshold = 0.5f;
    // The build tag is the only field that differs between the two builds.
    c.buildTag = capture ? 0 : 1;
    c.sizeMode = 0;
    c.minEyeDistance = 0.0f;
    c.maxEyeDistance = 1.0f;
    c.eyeRatio = 0.5f;
    c.roi[2] = c.roi[3] = 1.0f;
    c.scale = 1.0f;
    c.selectType = 3;
    c.minNetFace = 32.0f;
    c.maxFace = 4096.0f;
    c.pyramidRatio = 0.7f;
    c.nmsThreshold = 0.45f;
    c.reserved20 = 0.5f;
    return c;
}

} // namespace modelkit
