// vendor_ai stand-in, input side: input fraction bits, float-to-fixed conversion, the INPUT
// layers each input feeds, feeding input image records (checked as the engine would need
// them) and the diff-model size.
#include <cmath>
#include <cstring>

#include "plt_emu.h"
#include "snn1_reader.h"
#include "vendor_ai_state.h"

namespace {

using namespace vendor_ai;

// Bounds the log the tests read, not what a network is fed: records beyond it still reach their
// slot.
constexpr size_t kFedLogLimit = 64;

// The range test comes first because it guards the slot index.
bool loaded(const Simulator& s, uint32_t netId)
{
    return netId < VENDOR_AI_MAX_NETS && (s.slots[netId].state & VENDOR_AI_SLOT_LOADED) != 0;
}

// Why a record cannot be used, or null.
const char* checkRecord(const VENDOR_AIS_INPUT_IMAGE& r)
{
    if (r.format != VENDOR_AI_FMT_YUV420 && r.format != VENDOR_AI_FMT_PLANE8 && r.format != VENDOR_AI_FMT_RGB24)
        return "unknown input format";
    // Also turns away a zero line offset, since the width is at least 1 by then.
    if (r.width == 0 || r.height == 0 || r.channels == 0 || r.lineOffset < r.width)
        return "input dimensions";
    // For YUV420 with 3 channels half the product is the usual one and a half bytes per pixel:
    // 4x2x3 = 24, so 12 bytes, 8 luma and 4 chroma.
    const uint64_t pixels = uint64_t{r.width} * r.height * r.channels;
    if (r.size < (r.format == VENDOR_AI_FMT_YUV420 ? pixels / 2 : pixels))
        return "input size smaller than the image";
    // The virtual address must translate to the physical address in the same record, so both have
    // to name the same memory.
    if (r.va == 0 || plt_emu_virt_to_phys(asBytes(r.va), r.size) != r.pa)
        return "input memory unknown";
    return nullptr;
}

// Keeps the records for the INPUT layers proc_net runs: all inputs at once go to each input's
// first INPUT layer, a layer record to its layer.
void remember(Slot& slot, const VENDOR_AIS_INPUT_IMAGE* records, uint32_t count, int32_t layerId)
{
    // Drops the layer's older record first, so each layer has at most one. A search that takes the
    // first match, as runInput does, would otherwise find the stale one.
    const auto keep = [&](uint32_t layer, const VENDOR_AIS_INPUT_IMAGE& r) {
        std::erase_if(slot.fed, [&](const auto& f) { return f.first == layer; });
        slot.fed.emplace_back(layer, r);
    };
    if (layerId >= 0) {
        keep(static_cast<uint32_t>(layerId), records[0]);
        return;
    }
    // Records carry no layer number here; record i belongs to input i of the network by position.
    const auto view = Snn1View::open(asBytes(slot.mem.part1.va));
    for (uint32_t i = 0; view && i < count && i < view->header().inputCount; ++i)
        keep(view->input(i).fedLayer, records[i]);
}

// Shared path of both feeding calls. A layerId of -1 means one record per network input; a layer
// number means a single record for that layer.
int32_t feed(const VENDOR_AIS_INPUT_IMAGE* records, uint32_t count, int32_t layerId, uint32_t netId,
             VENDOR_AI_CALL call)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    if (s.enter(call))
        return -1;
    if (records == nullptr || !loaded(s, netId))
        return s.refuse("no records or network not loaded");
    // Every record is checked before any is logged or kept, so one bad record leaves the log and
    // the slot as they were.
    for (uint32_t i = 0; i < count; ++i)
        if (const char* why = checkRecord(records[i]))
            return s.refuse(why);
    // The log keeps the history for the tests, while the slot keeps only the current record of
    // each layer.
    for (uint32_t i = 0; i < count; ++i)
        if (s.fedLog.size() < kFedLogLimit)
            s.fedLog.push_back({records[i], layerId});
    remember(s.slots[netId], records, count, layerId);
    return 0;
}

// Shared path of both uninit calls. Forgetting a layer that was never fed still succeeds, and the
// fed log is not touched.
int32_t plain(VENDOR_AI_CALL call, uint32_t netId, int32_t forget = -2)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    if (s.enter(call))
        return -1;
    if (!loaded(s, netId))
        return s.refuse("network not loaded");
    auto& fed = s.slots[netId].fed; // -1: every record, a layer number: that layer's
    if (forget == -1)
        fed.clear();
    else if (forget >= 0)
        std::erase_if(fed, [&](const auto& f) { return f.first == static_cast<uint32_t>(forget); });
    return 0;
}

} // namespace

extern "C" int32_t vendor_ais_get_input_layer_mem(VENDOR_AIS_MEM net, uint32_t* out, uint32_t index)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    if (s.enter(VENDOR_AI_CALL_INPUT_LAYER_MEM))
        return -1;
    // Read from the memory passed in, not from a slot, so the network need not be loaded yet.
    const auto view = Snn1View::open(asBytes(net.va));
    if (out == nullptr || !view || index >= view->header().inputCount)
        return s.refuse("no such input");
    // The caller's buffer must hold four words. The fraction bits go in the last one and the
    // others are zeroed.
    std::memset(out, 0, 16);
    out[3] = static_cast<uint32_t>(view->input(index).fracBits);
    return 0;
}

// Writes count 16-bit values with `format` fraction bits. The lock covers only the argument
// checks, so a long conversion does not hold up other calls.
extern "C" int32_t vendor_ais_float_to_fix(const float* src, void* dst, uint32_t format, uint32_t count, float scale)
{
    {
        auto& s = sim();
        std::lock_guard lock(s.mutex);
        if (s.enter(VENDOR_AI_CALL_FLOAT_TO_FIX))
            return -1;
        if (src == nullptr || dst == nullptr || format > 30)
            return s.refuse("float conversion arguments");
    }
    // With format 8 and scale 1 the factor is 256: 1.5 becomes 384, while 200 would be 51200 and
    // is held at 32767.
    const double factor = std::ldexp(1.0, static_cast<int>(format)) * scale;
    for (uint32_t i = 0; i < count; ++i) {
        const double v = std::round(static_cast<double>(src[i]) * factor); // half away from zero
        // Clamped before the cast, because converting an out-of-range double to an integer is
        // undefined. NaN is tested first since it fails both comparisons and would reach the cast.
        const auto h = static_cast<int16_t>(std::isnan(v) ? 0.0 : v > 32767.0 ? 32767.0 : v < -32768.0 ? -32768.0 : v);
        std::memcpy(static_cast<uint8_t*>(dst) + 2 * i, &h, 2);
    }
    return 0;
}

extern "C" int32_t vendor_ais_net_get_input_blob_info(VENDOR_AIS_MEM net, uint32_t index, uint32_t* count,
                                                      uint32_t* list)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    if (s.enter(VENDOR_AI_CALL_INPUT_BLOB_INFO))
        return -1;
    const auto view = Snn1View::open(asBytes(net.va));
    if (count == nullptr || list == nullptr || !view || index >= view->header().inputCount)
        return s.refuse("no such input");
    const SNN1_INPUT in = view->input(index);
    // A count of 0 still means one fed layer. The upper bound limits how far list is written, and
    // the caller must provide room for that many entries.
    const uint32_t fed = in.fedCount == 0 ? 1 : std::min(in.fedCount, SNN1_MAX_LAYERS);
    for (uint32_t j = 0; j < fed; ++j)
        list[j] = (in.fedLayer + j) << 8;
    *count = fed;
    return 0;
}

extern "C" int32_t vendor_ais_net_input_init(const VENDOR_AIS_INPUT_IMAGE* records, uint32_t netId)
{
    // The call passes no record count, so it is taken from the loaded network's header and records
    // must hold that many. For a network that is not loaded the 1 is never used, as feed refuses
    // it.
    uint32_t inputs = 1;
    {
        auto& s = sim();
        std::lock_guard lock(s.mutex);
        if (loaded(s, netId))
            if (const auto view = Snn1View::open(asBytes(s.slots[netId].mem.part1.va)))
                inputs = view->header().inputCount;
    }
    // The lock above has ended by now because feed takes the same mutex itself.
    return feed(records, inputs, -1, netId, VENDOR_AI_CALL_INPUT_INIT);
}

extern "C" int32_t vendor_ais_net_input_uninit(uint32_t netId)
{
    return plain(VENDOR_AI_CALL_INPUT_UNINIT, netId, -1);
}

extern "C" int32_t vendor_ais_net_input_layer_init(const VENDOR_AIS_INPUT_IMAGE* record, uint32_t layerId,
                                                   uint32_t netId)
{
    return feed(record, 1, static_cast<int32_t>(layerId), netId, VENDOR_AI_CALL_INPUT_LAYER_INIT);
}

extern "C" int32_t vendor_ais_net_input_layer_uninit(uint32_t layerId, uint32_t netId)
{
    // Only the low 16 bits name the layer. The mask also keeps the value from turning negative,
    // where -1 would drop every record of the network.
    return plain(VENDOR_AI_CALL_INPUT_LAYER_UNINIT, netId, static_cast<int32_t>(layerId & 0xFFFF));
}

extern "C" int32_t vendor_ais_pars_diff_mem(const VENDOR_AIS_NET_MEM* mem, const VENDOR_AIS_MEM* area,
                                            const uint32_t* size, uint32_t netId)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    if (s.enter(VENDOR_AI_CALL_PARS_DIFF))
        return -1;
    if (mem == nullptr || area == nullptr || size == nullptr || !loaded(s, netId))
        return s.refuse("diff model arguments");
    const Slot& slot = s.slots[netId];
    // The area must begin exactly where part 2 ends, and its physical address must match its
    // virtual one.
    if (area->size == 0 || area->va != slot.mem.part2.va + slot.mem.part2.size ||
        plt_emu_virt_to_phys(asBytes(area->va), area->size) != area->pa)
        return s.refuse("diff model area is not behind the network");
    if (size[0] == 0 || size[1] == 0)
        return s.refuse("diff model size");
    // Width first, then height. Set only after all checks, so a refused call keeps the size of an
    // earlier diff model.
    s.slots[netId].diffWidth = size[0];
    s.slots[netId].diffHeight = size[1];
    return 0;
}

extern "C" int32_t vendor_ais_unpars_diff_mem(const VENDOR_AIS_NET_MEM* mem, const VENDOR_AIS_MEM* area,
                                              const uint32_t* size, uint32_t netId)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    if (s.enter(VENDOR_AI_CALL_UNPARS_DIFF))
        return -1;
    if (mem == nullptr || area == nullptr || size == nullptr || !loaded(s, netId))
        return s.refuse("diff model arguments");
    // Zero stands for no diff model: outputShape then uses the layers' own sizes again. mem, area
    // and size are only tested for null, and undoing twice is no error.
    s.slots[netId].diffWidth = 0;
    s.slots[netId].diffHeight = 0;
    return 0;
}

// Counts records, not calls: feeding a network with three inputs at once adds three, until the log
// limit is reached.
extern "C" uint32_t vendor_ai_test_fed_count(void)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    return static_cast<uint32_t>(s.fedLog.size());
}

// Index 0 is the oldest record; those fed for all inputs at once carry layer -1.
extern "C" int32_t vendor_ai_test_fed_at(uint32_t index, VENDOR_AI_FED_INPUT* fed)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    if (fed == nullptr || index >= s.fedLog.size())
        return -1;
    *fed = s.fedLog[index];
    return 0;
}

extern "C" void vendor_ai_test_diff_size(uint32_t netId, uint32_t* width, uint32_t* height)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    // An unknown network reports 0 by 0, the same as one without a diff model. Either pointer may
    // be null if that side is not wanted.
    const bool ok = netId < VENDOR_AI_MAX_NETS;
    if (width != nullptr)
        *width = ok ? s.slots[netId].diffWidth : 0;
    if (height != nullptr)
        *height = ok ? s.slots[netId].diffHeight : 0;
}
