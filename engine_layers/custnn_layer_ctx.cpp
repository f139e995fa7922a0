// Checked walk of a custom layer's context: buffers, blob infos and the parameter section
// (type hash, skipped words, offset, quantisation areas, parameter block), every step
// bounded by the context's length word.
#include <cstring>

#include "custnn_internal.h"

namespace custnn {

namespace {

// Upper bound of any count in a context: guards the 64-bit sums below.
constexpr uint32_t kMaxCount = 1u << 16;

// Forward reader over the context by byte offset. A refused step leaves the offset where it was,
// so it never passes the length as long as it starts within it.
class Cursor {
public:
    Cursor(uint8_t* base, uint32_t length, uint64_t at) : base_(base), length_(length), at_(at) {}

    bool word(uint32_t& value)
    {
        if (at_ + 4 > length_)
            return false;
        std::memcpy(&value, base_ + at_, 4);
        at_ += 4;
        return true;
    }
    bool skip(uint64_t bytes)
    {
        // The clamp keeps the unsigned subtraction from wrapping if the offset already lies past
        // the end.
        if (bytes > length_ - std::min<uint64_t>(at_, length_))
            return false;
        at_ += bytes;
        return true;
    }
    uint32_t* here() const { return reinterpret_cast<uint32_t*>(base_ + at_); }
    // Needs an offset within the length, or the subtraction wraps; a trailing partial word is not
    // counted.
    uint32_t wordsLeft() const { return static_cast<uint32_t>((length_ - at_) / 4); }

private:
    uint8_t* base_;
    uint64_t length_;
    uint64_t at_;
};

bool fail(const char** why, const char* text)
{
    if (why != nullptr)
        *why = text;
    return false;
}

} // namespace

// Fills the view step by step, so after a false return it may be partly set and must not be used.
bool walkLayer(void* layer, LayerView& view, const char** why)
{
    if (layer == nullptr)
        return fail(why, "no layer context");
    auto* base = static_cast<uint8_t*>(layer);
    std::memcpy(&view.head, base, sizeof view.head);
    const CUSTNN_LAYER_CTX_HEAD& h = view.head;
    if (h.length < sizeof h)
        return fail(why, "layer context shorter than its head");
    if (h.inputCount > kMaxCount || h.outputCount > kMaxCount || h.extraCount > kMaxCount)
        return fail(why, "layer context counts out of range");
    // Widening before adding, with each count capped at 65536, keeps these sums and products far
    // from 64-bit overflow.
    const uint64_t buffers = uint64_t{h.inputCount} + h.outputCount + h.extraCount;
    const uint64_t infosAt = sizeof h + buffers * sizeof(CUSTNN_BUF);
    const uint64_t sectionAt = infosAt + (uint64_t{h.inputCount} + h.outputCount) * sizeof(CUSTNN_BLOB_INFO);
    if (sectionAt > h.length)
        return fail(why, "layer context too short for its buffers");
    view.inBufs = reinterpret_cast<CUSTNN_BUF*>(base + sizeof h);
    view.outBufs = view.inBufs + h.inputCount;
    view.inInfos = reinterpret_cast<CUSTNN_BLOB_INFO*>(base + infosAt);
    view.outInfos = view.inInfos + h.inputCount;

    Cursor c(base, h.length, sectionAt);
    uint32_t hash = 0, skipped = 0, offset = 0, inLength = 0, outLength = 0;
    // The short-circuit order is the layout order. The skipped count is widened first because
    // 0x40000000 words times 4 would wrap to 0 in 32 bits.
    if (!c.word(hash) || !c.word(skipped) || !c.skip(uint64_t{skipped} * 4) || !c.word(offset) || !c.word(inLength))
        return fail(why, "parameter section runs past the layer context");
    view.hash = static_cast<int32_t>(hash);
    view.inQuant = c.here();
    // Counts the words up to the end of the context, not just those of the input area.
    view.inQuantWords = c.wordsLeft();
    // The byte length is rounded down to whole 8-byte units: 20 advances by 16.
    if (!c.skip(inLength & ~7u) || !c.word(outLength))
        return fail(why, "input quantisation runs past the layer context");
    view.outQuant = c.here();
    view.outQuantWords = c.wordsLeft();
    // One word after the output area is passed over unread; the byte offset read earlier counts
    // from behind it.
    if (!c.skip(outLength & ~7u) || !c.skip(4) || !c.skip(offset))
        return fail(why, "output quantisation or parameter offset runs past the layer context");
    view.params = c.here();
    view.paramWords = c.wordsLeft();
    return true;
}

uint32_t paramWordsIn(const void* layer, const uint32_t* params)
{
    if (layer == nullptr || params == nullptr)
        return 0;
    CUSTNN_LAYER_CTX_HEAD head;
    std::memcpy(&head, layer, sizeof head);
    const auto start = reinterpret_cast<uintptr_t>(layer);
    const auto p = reinterpret_cast<uintptr_t>(params);
    // A pointer exactly at the end passes and yields 0 words.
    if (p < start || p - start > head.length)
        return 0;
    return static_cast<uint32_t>((head.length - (p - start)) / 4);
}

} // namespace custnn
