// Test support: a flow handle for the Python layer.
#include "vezflow_provider.h"

#include <cstring>

namespace {

// Lays out a flow handle byte by byte, so that code reading it by fixed offsets finds a layer
// entry, blobs and a forward function. The constructor links handle, record and object by 32-bit
// addresses; input, output and record then fill in shapes, flags and counts, after which forward
// can be called through the handle. These addresses must fit 32 bits and stay valid while the
// handle is in use.
uint32_t addressOf(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

void putWord(uint8_t* at, uint32_t v)
{
    std::memcpy(at, &v, 4);
}

uint32_t getWord(const uint8_t* at)
{
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

} // namespace

VezflowProvider::VezflowProvider(uint32_t layerId) : layerId_(layerId), handle_(kHandleBytes, 0), record_(1024, 0)
{
    putWord(handle_.data() + 457220, addressOf(reinterpret_cast<void*>(&VezflowProvider::forward)));
    putWord(record_.data(), addressOf(this));
    // The entry of id 99 ends at byte 457204, before the function word at 457220. Higher ids get
    // no record link, as their entry would run past the handle.
    if (layerId_ < 100)
        putWord(entry() + 1356, addressOf(record_.data()));
}

uint32_t VezflowProvider::address() const
{
    return addressOf(handle_.data());
}

uint8_t* VezflowProvider::entry()
{
    return handle_.data() + 4 + layerId_ * 4572;
}

void VezflowProvider::blob(uint32_t j, std::array<uint32_t, 4> shape, std::vector<float>& data)
{
    uint8_t* b = entry() + 1664 + 92 * j;
    for (int i = 0; i < 4; ++i)
        putWord(b + 4 * i, shape[i]);
    // The fill value makes elements that forward never wrote easy to spot. Assigning may move the
    // storage, so the address is stored afterwards.
    data.assign(size_t{shape[0]} * shape[1] * shape[2] * shape[3], -999.0f);
    putWord(b + 44, addressOf(data.data()));
}

void VezflowProvider::input(uint32_t k, std::array<uint32_t, 4> shape, bool dequantise)
{
    blob(k, shape, in_[k]);
    putWord(entry() + 1488 + 4 * k, dequantise ? 1 : 0);
}

void VezflowProvider::output(uint32_t k, std::array<uint32_t, 4> shape, bool quantise)
{
    // Output blobs follow the 16 input blobs in the same table.
    blob(16 + k, shape, out_[k]);
    putWord(entry() + 1552 + 4 * k, quantise ? 1 : 0);
}

void VezflowProvider::record(std::array<uint32_t, 4> outputShape, uint32_t inputs, uint32_t outputs)
{
    for (int i = 0; i < 4; ++i)
        putWord(record_.data() + 52 + 4 * i, outputShape[i]);
    putWord(record_.data() + 12, outputs);
    putWord(record_.data() + 752, inputs);
}

int VezflowProvider::forward(uint32_t self, uint32_t record)
{
    auto* p = reinterpret_cast<VezflowProvider*>(static_cast<uintptr_t>(self));
    if (record != addressOf(p->record_.data()))
        return -1;
    // Counted before the failure switch, so calls told to fail are included.
    ++p->calls_;
    if (p->fail_)
        return 3;
    const uint32_t outputs = getWord(p->record_.data() + 12);
    for (uint32_t k = 0; k < outputs && k < 16; ++k) {
        const std::vector<float>& in = p->in_[k].empty() ? p->in_[0] : p->in_[k];
        // Stops at the shorter of the two vectors; an input of 3 gives 7, and surplus outputs keep
        // their old value.
        for (size_t i = 0; i < p->out_[k].size() && i < in.size(); ++i)
            p->out_[k][i] = 2.0f * in[i] + 1.0f;
    }
    return 0;
}
