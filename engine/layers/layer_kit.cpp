// Shared helpers of the layer types: byte widths, stored descriptor sizes, input binding in
// runs and the fixed-part constant pairs.
#include "layer_kit.h"

#include "nt_cnn_common.h"

namespace vez::layers {

// One home for the widths: the engine's common helper (-1 there for a type without one).
uint32_t byteWidth(uint32_t dataType)
{
    const int32_t width = NT_CNN_COMMON_Get_Byte_Width(dataType);
    // Maps -1 to 0; cast directly it would become 4294967295 and give strideSize() a huge factor
    // instead of a size of 0.
    return width > 0 ? static_cast<uint32_t>(width) : 0;
}

bool wellFormed(const BlobRecord& b)
{
    const uint32_t dims[4] = {b.n, b.c, b.h, b.w}, strides[4] = {b.sn, b.sc, b.sh, b.sw};
    for (int i = 0; i < 4; ++i) {
        // A zero stride fails here too, since the dimension is at least 1.
        if (dims[i] < 1 || strides[i] < dims[i])
            return false;
    }
    return true;
}

bool plainS8(const BlobRecord& b)
{
    if (b.layout != 1 || b.dataType != 0)
        return false;
    const uint32_t dims[4] = {b.n, b.c, b.h, b.w}, strides[4] = {b.sn, b.sc, b.sh, b.sw};
    for (int i = 0; i < 4; ++i) {
        // Padding is allowed: 10 channels with a stride of 16 pass.
        if (dims[i] < 1 || strides[i] < dims[i])
            return false;
    }
    return true;
}

int32_t bindAllInputs(BindContext& ctx, uint32_t countWord, uint32_t first, uint32_t step, bool is3d)
{
    // countWord is a byte offset, not a word index. The count stays written even if binding then
    // fails.
    store(ctx.params() + countWord, ctx.inputCount());
    return bindInputs(ctx, first, step, ctx.inputCount(), is3d);
}

int32_t bindInputs(BindContext& ctx, uint32_t first, uint32_t step, uint32_t count, bool is3d)
{
    // Ascending order matters, because bindInput appends to the layer's list of input sizes. The
    // first failure ends the loop and leaves earlier inputs bound.
    for (uint32_t k = 0; k < count; ++k) {
        if (int32_t rc = ctx.bindInput(k, first + step * k, is3d); rc != 0)
            return rc;
    }
    return 0;
}

namespace {

NT_CNN_ADDR_PAIR pairOf(BindContext& ctx, uint32_t descriptor, bool is3d)
{
    // The flag must match the descriptor: the address pair lies at byte 72 of a five-dimensional
    // one and at 40 of the other, where the larger descriptor holds strides.
    const uint32_t at = descriptor + (is3d ? offsetof(Blob3dRecord, phys) : offsetof(BlobRecord, phys));
    const auto pair = load<AddressRecord>(ctx.params() + at);
    return NT_CNN_ADDR_PAIR{pair.phys, pair.virt};
}

} // namespace

// Call after relocate, or the pair copied here still holds the data-region offset. The size comes
// from the caller, as FC_3D changes the descriptor's strides before this point.
void setWeight(BindContext& ctx, uint32_t descriptor, uint32_t bytes, bool is3d)
{
    ctx.layer()->weight = pairOf(ctx, descriptor, is3d);
    ctx.layer()->weightBytes = bytes;
}

void setBias(BindContext& ctx, uint32_t descriptor, uint32_t bytes, bool is3d)
{
    ctx.layer()->bias = pairOf(ctx, descriptor, is3d);
    ctx.layer()->biasBytes = bytes;
}

// The slot for a further constant; FC_3D puts its alpha here.
void setThird(BindContext& ctx, uint32_t descriptor, uint32_t bytes, bool is3d)
{
    ctx.layer()->third = pairOf(ctx, descriptor, is3d);
    ctx.layer()->thirdBytes = bytes;
}

} // namespace vez::layers
