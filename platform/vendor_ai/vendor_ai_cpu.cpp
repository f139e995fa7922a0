// vendor_ai stand-in: the library's own CPU layers (scale-shift, element-wise, pooling, slice,
// concatenation) in small versions of our own, each call logged with its arguments.
#include <algorithm>
#include <climits>
#include <cstring>

#include "vendor_ai_state.h"

namespace {

using namespace vendor_ai;

// Logs the call; false when a planned failure takes it.
bool enterCpu(VENDOR_AI_CPU_ROUTINE routine, std::initializer_list<uintptr_t> args)
{
    // One mutex guards the log and the failure counter. It is released when this returns, so the
    // layer arithmetic that follows runs unlocked.
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    VENDOR_AI_CPU_CALL call{};
    call.routine = routine;
    size_t i = 0;
    // Arguments fill the slots from the front in call order. Slots a routine does not use stay
    // zero because the record is value-initialised.
    for (uintptr_t a : args)
        call.args[i++] = a;
    // A full log keeps its oldest entries and drops new ones; the call itself still runs.
    if (s.cpuLog.size() < kCpuLogLimit)
        s.cpuLog.push_back(call);
    // Tested after logging, so a call that is made to fail still shows up in the log. With a count
    // of 2 the next two CPU calls return -1 and the third computes.
    if (s.cpuFailNext > 0) {
        --s.cpuFailNext;
        return false;
    }
    return true;
}

template <typename T>
uintptr_t addr(T* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// Format 8 means one byte per element; every other value is read as two bytes.
uint32_t widthOf(uint32_t format)
{
    return format == 8 ? 1 : 2;
}

// Takes an element index, not a byte offset, and sign-extends the value to 32 bits.
int32_t load(const void* base, uint32_t index, uint32_t width)
{
    if (width == 1)
        return static_cast<const int8_t*>(base)[index];
    // Copied bytewise because the buffer need not be aligned for 16-bit access.
    int16_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + 2 * index, 2);
    return v;
}

// Saturates instead of wrapping: 300 stored at width 1 becomes 127, and -40000 at width 2 becomes
// -32768.
void store(void* base, uint32_t index, uint32_t width, int64_t value)
{
    if (width == 1) {
        static_cast<int8_t*>(base)[index] = static_cast<int8_t>(std::clamp<int64_t>(value, INT8_MIN, INT8_MAX));
        return;
    }
    const auto v = static_cast<int16_t>(std::clamp<int64_t>(value, INT16_MIN, INT16_MAX));
    std::memcpy(static_cast<uint8_t*>(base) + 2 * index, &v, 2);
}

int64_t rescale(int64_t v, int32_t multiplier, int32_t shift)
{
    // A 16-bit value times a 32-bit multiplier needs up to 47 bits, hence the 64-bit product.
    const int64_t product = v * multiplier;
    // The right shift rounds towards minus infinity: a product of -3 with shift 1 gives -2, not
    // -1. From 63 on only the sign is left, so -1 or 0 is returned without shifting by more than
    // the type's width.
    if (shift >= 0)
        return shift >= 63 ? (product < 0 ? -1 : 0) : product >> shift;
    return shift <= -32 ? product * (int64_t{1} << 31) : product * (int64_t{1} << -shift);
}

// Element bytes of a blob from its batch bytes.
uint32_t elementBytes(const CUSTNN_BLOB_INFO& info)
{
    // Widened before multiplying so large blobs do not wrap in 32 bits. A 4x4 blob with 8 channels
    // has 128 elements, so 256 batch bytes give 2. An empty blob gives 0 instead of dividing by
    // zero.
    const uint64_t elements = uint64_t{info.width} * info.height * info.channels;
    return elements == 0 ? 0 : static_cast<uint32_t>(info.batchBytes / elements);
}

// Copies channel planes between two blobs of one element width and plane size: `channels`
// planes of one batch item from channel `from` of src to channel `to` of dst; false when
// either range leaves its buffer.
bool copyPlanes(const CUSTNN_BUF& src, const CUSTNN_BLOB_INFO& si, uint32_t from, const CUSTNN_BUF& dst,
                const CUSTNN_BLOB_INFO& di, uint32_t to, uint32_t channels, uint32_t item, uint32_t width)
{
    if (si.width != di.width || si.height != di.height)
        return false;
    const uint64_t plane = uint64_t{si.width} * si.height * width;
    const uint64_t bytes = channels * plane;
    // Offsets are batch item, then channel, then length. With 16-byte planes and 128 batch bytes,
    // two channels from channel 3 of item 1 end at 128 + 48 + 32 = 208, which src.size must reach.
    if (uint64_t{item} * si.batchBytes + from * plane + bytes > src.size ||
        uint64_t{item} * di.batchBytes + to * plane + bytes > dst.size)
        return false;
    // memmove, since source and destination may overlap when both blobs lie in one buffer.
    std::memmove(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(dst.va)) + size_t{item} * di.batchBytes + to * plane,
                 reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(src.va)) + item * si.batchBytes + from * plane,
                 static_cast<size_t>(bytes));
    return true;
}

} // namespace

extern "C" int32_t custnn_cpu_scaleshift_process(const void* src, void* dst, uint32_t size, uint32_t format,
                                                 int32_t multiplier, int32_t shift)
{
    // The signed arguments pass through uint32_t, so a shift of -1 is logged as 0xFFFFFFFF and not
    // sign-extended to pointer width.
    if (!enterCpu(VENDOR_AI_CPU_SCALESHIFT, {addr(src), addr(dst), size, format, static_cast<uint32_t>(multiplier),
                                             static_cast<uint32_t>(shift)}))
        return -1;
    // Checked after logging, so rejected calls are recorded too; the other routines here keep the
    // same order.
    if (src == nullptr || dst == nullptr)
        return -1;
    const uint32_t width = widthOf(format);
    // In place the library leaves signed 16-bit values: 8-bit data cannot widen where it lies.
    if (width == 1 && src == dst)
        return -1;
    // size counts bytes: 7 bytes of 16-bit data are 3 elements and the last byte is left alone.
    // Each element is read before it is written, which lets 16-bit data be rescaled in place.
    for (uint32_t i = 0; i < size / width; ++i)
        store(dst, i, width, rescale(load(src, i, width), multiplier, shift));
    return 0;
}

// params holds the formats of a, b and out, then the operation (0 sum, 1 product, 2 maximum), then
// the element count. The three formats are independent, so two 8-bit inputs can give a 16-bit
// output.
extern "C" int32_t custnn_cpu_elt_process(const uint32_t* params, const void* a, const void* b, void* out)
{
    if (!enterCpu(VENDOR_AI_CPU_ELT, {addr(params), addr(a), addr(b), addr(out)}))
        return -1;
    if (params == nullptr || a == nullptr || b == nullptr || out == nullptr || params[3] > 2)
        return -1;
    const uint32_t wa = widthOf(params[0]), wb = widthOf(params[1]), wo = widthOf(params[2]);
    for (uint32_t i = 0; i < params[4]; ++i) {
        const int64_t x = load(a, i, wa), y = load(b, i, wb);
        // The product is not shifted back to any fraction bits, only saturated: 200 * 200 = 40000
        // is stored as 32767 in a 16-bit output.
        store(out, i, wo, params[3] == 0 ? x + y : params[3] == 1 ? x * y : std::max(x, y));
    }
    return 0;
}

// params holds the input and output formats, the mode (0 maximum, 1 average), the window size, two
// counts whose product is the number of planes, then height and width. The window size is also the
// stride, so windows never overlap.
extern "C" int32_t custnn_cpu_pool_process(const uint32_t* params, const void* in, void* out)
{
    if (!enterCpu(VENDOR_AI_CPU_POOL, {addr(params), addr(in), addr(out)}))
        return -1;
    if (params == nullptr || in == nullptr || out == nullptr || params[2] > 1 || params[3] == 0)
        return -1;
    const uint32_t wi = widthOf(params[0]), wo = widthOf(params[1]);
    const uint32_t k = params[3], planes = params[4] * params[5], h = params[6], w = params[7];
    // Rows and columns that do not fill a window are dropped: height 5 with window 2 gives 2
    // output rows and the fifth input row is never read.
    const uint32_t oh = h / k, ow = w / k;
    for (uint32_t p = 0; p < planes; ++p) {
        for (uint32_t y = 0; y < oh; ++y) {
            for (uint32_t x = 0; x < ow; ++x) {
                int64_t best = INT64_MIN, sum = 0;
                for (uint32_t dy = 0; dy < k; ++dy) {
                    for (uint32_t dx = 0; dx < k; ++dx) {
                        // Planes follow one another without padding. In 4x4 planes with window 2,
                        // plane 1, y 1, x 0, dy 0, dx 1 reads element (4 + 2) * 4 + 1 = 25.
                        const int64_t v = load(in, (p * h + y * k + dy) * w + x * k + dx, wi);
                        best = std::max(best, v);
                        sum += v;
                    }
                }
                // The average truncates towards zero: a sum of -7 over 4 elements gives -1.
                store(out, (p * oh + y) * ow + x, wo, params[2] == 0 ? best : sum / int64_t{k * k});
            }
        }
    }
    return 0;
}

// Splits the first input along its channels: with outputs of 3 and 5 channels, the first takes
// channels 0-2 and the second 3-7. Input channels left over are ignored. params, temp and the
// quant pointers are only logged.
extern "C" int32_t custnn_cpu_slice_process(const uint32_t* params, void* temp, const CUSTNN_BUF* inBufs,
                                            const CUSTNN_BLOB_INFO* inInfos, const void* inQuant, uint32_t inCount,
                                            const CUSTNN_BUF* outBufs, const CUSTNN_BLOB_INFO* outInfos,
                                            const void* outQuant, uint32_t outCount)
{
    if (!enterCpu(VENDOR_AI_CPU_SLICE, {addr(params), addr(temp), addr(inBufs), addr(inInfos), addr(inQuant), inCount,
                                        addr(outBufs), addr(outInfos), addr(outQuant), outCount}))
        return -1;
    if (inBufs == nullptr || inInfos == nullptr || outBufs == nullptr || outInfos == nullptr || inCount < 1)
        return -1;
    const uint32_t width = elementBytes(inInfos[0]);
    uint32_t channel = 0;
    for (uint32_t o = 0; o < outCount; ++o) {
        // Checked output by output, so a failure at a later output leaves the earlier ones already
        // written.
        if (elementBytes(outInfos[o]) != width || channel + outInfos[o].channels > inInfos[0].channels)
            return -1;
        for (uint32_t item = 0; item < inInfos[0].batch; ++item)
            if (!copyPlanes(inBufs[0], inInfos[0], channel, outBufs[o], outInfos[o], 0, outInfos[o].channels, item,
                            width))
                return -1;
        channel += outInfos[o].channels;
    }
    return 0;
}

// The reverse of slice: inputs are laid one after another along the channels of the first output,
// in list order. Output channels that no input reaches keep their old contents.
extern "C" int32_t custnn_cpu_concat_process(const uint32_t* params, void* temp, const CUSTNN_BUF* inBufs,
                                             const CUSTNN_BLOB_INFO* inInfos, const void* inQuant, uint32_t inCount,
                                             const CUSTNN_BUF* outBufs, const CUSTNN_BLOB_INFO* outInfos,
                                             const void* outQuant, uint32_t outCount)
{
    if (!enterCpu(VENDOR_AI_CPU_CONCAT, {addr(params), addr(temp), addr(inBufs), addr(inInfos), addr(inQuant), inCount,
                                         addr(outBufs), addr(outInfos), addr(outQuant), outCount}))
        return -1;
    if (inBufs == nullptr || inInfos == nullptr || outBufs == nullptr || outInfos == nullptr || outCount < 1)
        return -1;
    const uint32_t width = elementBytes(outInfos[0]);
    uint32_t channel = 0;
    for (uint32_t i = 0; i < inCount; ++i) {
        if (elementBytes(inInfos[i]) != width || channel + inInfos[i].channels > outInfos[0].channels)
            return -1;
        for (uint32_t item = 0; item < outInfos[0].batch; ++item)
            if (!copyPlanes(inBufs[i], inInfos[i], 0, outBufs[0], outInfos[0], channel, inInfos[i].channels, item,
                            width))
                return -1;
        // The next input starts behind the channels just written: after inputs of 3 and 5 channels
        // it goes to channel 8.
        channel += inInfos[i].channels;
    }
    return 0;
}

// Stops growing at kCpuLogLimit, so it can be lower than the number of calls made.
extern "C" uint32_t vendor_ai_test_cpu_call_count(void)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    return static_cast<uint32_t>(s.cpuLog.size());
}

// Index 0 is the oldest logged call. A bad index or null target returns -1 and writes nothing.
extern "C" int32_t vendor_ai_test_cpu_call_at(uint32_t index, VENDOR_AI_CPU_CALL* call)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    if (call == nullptr || index >= s.cpuLog.size())
        return -1;
    *call = s.cpuLog[index];
    return 0;
}

// Replaces what is left of an earlier plan instead of adding to it; 0 cancels it.
extern "C" void vendor_ai_test_cpu_fail_next(uint32_t count)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    s.cpuFailNext = count;
}
