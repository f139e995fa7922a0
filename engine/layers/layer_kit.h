// Shared pieces of the layer types: the descriptor and address records every parameter record
// is built from, the copy in and out of a record, the binding context of the conversion step and
// the catalogue entry every type file provides. The word and descriptor views by offset (rd, wr,
// Blob) serve the conversion step, which binds and plans by the offsets of the record table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "nt_cnn_errors.h"
#include "layer_table.h"
#include "nt_cnn_layers.h"

namespace vez::layers {

inline uint32_t rd(const void* base, uint32_t offset)
{
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, 4);
    return v;
}
inline void wr(void* base, uint32_t offset, uint32_t v)
{
    std::memcpy(static_cast<uint8_t*>(base) + offset, &v, 4);
}
// Copies count bytes from the stored record at from to the run-time record at to.
inline void copy(void* r, uint32_t to, const void* s, uint32_t from, uint32_t count)
{
    std::memcpy(static_cast<uint8_t*>(r) + to, static_cast<const uint8_t*>(s) + from, count);
}
inline uint8_t* at(void* base, uint32_t offset)
{
    return static_cast<uint8_t*>(base) + offset;
}
inline uint32_t align32(uint32_t v)
{
    return (v + 31u) & ~31u;
}

constexpr uint32_t kBlobBytes = 64;
constexpr uint32_t kBlob3dBytes = 96;

// Byte width of a data type; 0 for a type without one.
uint32_t byteWidth(uint32_t dataType);

// A stored or run-time parameter record by value. The records lie at word offsets of the
// model blob and the parsed model, not necessarily at the alignment of the struct, so they are
// copied out and back rather than addressed in place.
template <typename T>
concept LayerRecord = std::is_standard_layout_v<T> && std::is_trivially_copyable_v<T>;

template <LayerRecord T>
T load(const void* at)
{
    T record;
    std::memcpy(&record, at, sizeof record);
    return record;
}
template <LayerRecord T>
void store(void* at, const T& record)
{
    std::memcpy(at, &record, sizeof record);
}

// The 64-byte tensor descriptor as the parameter records hold it: both addresses are 32-bit
// words, as the DSP firmware reads them.
struct BlobRecord {
    uint32_t n, c, h, w;
    uint32_t sn, sc, sh, sw; // allocated extents
    uint32_t dataType;       // NT_CNN_DATA_TYPE
    uint32_t layout;
    uint32_t phys, virt; // data address pair
    uint32_t padRows;    // rows a pooling producer added below the data
    uint32_t padCols;
    uint32_t reserved[2];

    void shape(uint32_t n_, uint32_t c_, uint32_t h_, uint32_t w_) { n = n_, c = c_, h = h_, w = w_; }
    void strides(uint32_t n_, uint32_t c_, uint32_t h_, uint32_t w_) { sn = n_, sc = c_, sh = h_, sw = w_; }
    // Shape and strides equal.
    void dense(uint32_t n_, uint32_t c_, uint32_t h_, uint32_t w_) { shape(n_, c_, h_, w_), strides(n_, c_, h_, w_); }
    void format(uint32_t dataType_, uint32_t layout_) { dataType = dataType_, layout = layout_; }
    // Byte width times the product of the four strides.
    uint32_t strideSize() const { return byteWidth(dataType) * sn * sc * sh * sw; }
};
static_assert(sizeof(BlobRecord) == kBlobBytes);
static_assert(offsetof(BlobRecord, c) == 4 && offsetof(BlobRecord, h) == 8 && offsetof(BlobRecord, w) == 12);
static_assert(offsetof(BlobRecord, sn) == 16 && offsetof(BlobRecord, sw) == 28);
static_assert(offsetof(BlobRecord, dataType) == 32 && offsetof(BlobRecord, layout) == 36);
static_assert(offsetof(BlobRecord, phys) == 40 && offsetof(BlobRecord, virt) == 44);
static_assert(offsetof(BlobRecord, padRows) == 48 && offsetof(BlobRecord, padCols) == 52);

// The 96-byte five-dimensional descriptor (n, c, h, w, l).
struct Blob3dRecord {
    uint32_t dim[5];
    uint32_t reserved0[3];
    uint32_t stride[5];
    uint32_t reserved1[3];
    uint32_t dataType;
    uint32_t layout;
    uint32_t phys, virt;
    uint32_t reserved2[4];

    void format(uint32_t dataType_, uint32_t layout_) { dataType = dataType_, layout = layout_; }
    uint32_t strideSize() const
    {
        return byteWidth(dataType) * stride[0] * stride[1] * stride[2] * stride[3] * stride[4];
    }
};
static_assert(sizeof(Blob3dRecord) == kBlob3dBytes);
static_assert(offsetof(Blob3dRecord, dim[4]) == 16 && offsetof(Blob3dRecord, stride) == 32);
static_assert(offsetof(Blob3dRecord, dataType) == 64 && offsetof(Blob3dRecord, layout) == 68);
static_assert(offsetof(Blob3dRecord, phys) == 72 && offsetof(Blob3dRecord, virt) == 76);

// A descriptor inside a record, by its place: the conversion step's view, which binds by the
// offsets of the record table. Each access copies the descriptor record out and back.
template <LayerRecord Record>
struct DescriptorAt {
    uint8_t* p;
    Record get() const { return load<Record>(p); }
    template <typename Change>
    void change(Change&& apply) const
    {
        Record r = get();
        apply(r);
        store(p, r);
    }
    uint32_t strideSize() const { return get().strideSize(); }
};

// A 64-byte tensor descriptor inside a parameter record.
struct Blob : DescriptorAt<BlobRecord> {
    uint32_t n() const { return get().n; }
    uint32_t c() const { return get().c; }
    uint32_t h() const { return get().h; }
    uint32_t w() const { return get().w; }
    uint32_t sn() const { return get().sn; }
    uint32_t sc() const { return get().sc; }
    uint32_t sh() const { return get().sh; }
    uint32_t sw() const { return get().sw; }
    uint32_t dataType() const { return get().dataType; }
    uint32_t layout() const { return get().layout; }
    void dense(uint32_t n, uint32_t c, uint32_t h, uint32_t w) const
    {
        change([&](BlobRecord& b) { b.dense(n, c, h, w); });
    }
};
inline Blob blob(void* r, uint32_t offset)
{
    return Blob{{at(r, offset)}};
}

// A 96-byte five-dimensional descriptor inside a parameter record.
struct Blob3d : DescriptorAt<Blob3dRecord> {
    uint32_t dim(int i) const { return get().dim[i]; }
    uint32_t stride(int i) const { return get().stride[i]; }
    uint32_t dataType() const { return get().dataType; }
};
inline Blob3d blob3d(void* r, uint32_t offset)
{
    return Blob3d{{at(r, offset)}};
}

// The output takes the input's shape, stride n = n, the input's other strides and its format.
inline void keepShape(const BlobRecord& input, BlobRecord& output)
{
    output.shape(input.n, input.c, input.h, input.w);
    output.strides(input.n, input.sc, input.sh, input.sw);
    output.format(input.dataType, input.layout);
}

// The input region {x, y, width, height} as the input stages record it.
struct RegionRecord {
    int32_t x, y, width, height;
    // Inside an input of width w and height h.
    bool fits(uint32_t w, uint32_t h) const
    {
        return x >= 0 && x < int64_t{w} && y >= 0 && y < int64_t{h} && width >= 0 && width <= int64_t{w} - x &&
               height >= 0 && height <= int64_t{h} - y;
    }
};
static_assert(sizeof(RegionRecord) == 16);

// An address pair inside a parameter record {physical, virtual}.
struct AddressRecord {
    uint32_t phys, virt;
};
static_assert(sizeof(AddressRecord) == 8);

// What the conversion step offers a type while it binds inputs and relocates constant data.
class BindContext {
public:
    virtual ~BindContext() = default;
    virtual const uint8_t* stored() const = 0;  // stored parameter record
    virtual uint8_t* params() = 0;              // run-time parameter record
    virtual uint32_t consumerCount() const = 0; // consumer count of the stored layer header
    virtual NT_CNN_LAYER* layer() = 0;
    virtual NT_CNN_MODEL* model() = 0;
    virtual const uint8_t* netInput() const = 0; // 64-byte descriptor of the network input
    virtual const int32_t* region() const = 0;   // x, y, width, height
    virtual uint32_t inputCount() const = 0;
    // Copies the producer's output descriptor of input k to the run-time record at offset and
    // appends its stride size to the layer's input sizes.
    // countSize false: the descriptor is copied without a size word.
    virtual int32_t bindInput(uint32_t k, uint32_t offset, bool is3d = false, bool countSize = true) = 0;
    // Copies the network input descriptor to offset and appends its stride size.
    virtual void bindNetworkInput(uint32_t offset) = 0;
    // Appends an input size word for an input bound by the type itself.
    virtual void addInputBytes(uint32_t bytes) = 0;
    // Turns the data-region offset in a descriptor's physical word into an address pair.
    virtual int32_t relocate(uint32_t offset, bool is3d = false) = 0;
    // The same for a bare address pair at offset.
    virtual int32_t relocatePair(uint32_t offset) = 0;
};

// Every dimension at least 1 and every stride at least its dimension.
bool wellFormed(const BlobRecord& b);
// Elements of the shape (product of the four dimensions).

inline uint64_t elements(const BlobRecord& b)
{
    return uint64_t{b.n} * b.c * b.h * b.w;
}

// Dense S8 tensors of layout 1 with every stride at least its dimension.
bool plainS8(const BlobRecord& b);

// Fixed-part constant pairs from relocated descriptors.
void setWeight(BindContext& ctx, uint32_t descriptor, uint32_t bytes, bool is3d = false);
void setBias(BindContext& ctx, uint32_t descriptor, uint32_t bytes, bool is3d = false);
void setThird(BindContext& ctx, uint32_t descriptor, uint32_t bytes, bool is3d = false);

// Binds inputs 0..count-1 at first + step x k.
int32_t bindInputs(BindContext& ctx, uint32_t first, uint32_t step, uint32_t count, bool is3d = false);
// Writes the input count into parameter word countWord, then binds every input as above.
int32_t bindAllInputs(BindContext& ctx, uint32_t countWord, uint32_t first, uint32_t step, bool is3d = false);

// Bytes of a PROPOSAL layer's anchor buffer (its persistent extra) from its run-time record.
uint32_t proposalAnchorBytes(const void* params);

// One entry of the catalogue.
struct LayerType {
    uint32_t type;
    uint32_t storedBytes; // bytes of the stored record the conversion reads
    uint32_t minInputs;   // 0 = the count is not checked
    uint32_t maxInputs;
    int32_t (*convert)(const void* stored, void* params);
    int32_t (*shape)(void* params);
    int32_t (*workSize)(void* params, uint32_t* bytes);
    int32_t (*bind)(BindContext& ctx);
};

// The entry of a type, or nullptr.
const LayerType* findLayerType(uint32_t type);

} // namespace vez::layers
