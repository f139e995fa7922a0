// vendor_ai stand-in, run time: keeps the user information of a network, runs its CONST and
// custom CPU layers in layer order (building each custom layer's context in the working
// buffer, behind every layer output), hands out layer buffers and turns fixed-point outputs
// into floats.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "snn1_reader.h"
#include "vendor_ai_state.h"

namespace {

using namespace vendor_ai;

// Bytes left untouched after a custom layer's temporary buffer; a layer that writes there
// fails the run.
constexpr uint32_t kGuardBytes = 64;
// The check after the hook compares against this value, so an overrun shows up as soon as one
// guard byte holds anything else.
constexpr uint8_t kGuardByte = 0xA5;

// Addresses travel as 32-bit words; widening to uintptr_t first makes the integer as wide as a
// pointer before the cast.
uint8_t* writable(uint32_t va)
{
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(va));
}

// Reverse of writable(). It keeps the low 32 bits, so the round trip gives the same pointer back
// only for memory below 4 GiB.
uint32_t word(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// The loaded slot whose model part 1 starts at va, or -1.
int32_t slotOf(const Simulator& s, uint32_t va)
{
    // The caller holds the simulator lock. If two ids were loaded from the same part 1, the lower
    // id is returned.
    for (uint32_t i = 0; i < VENDOR_AI_MAX_NETS; ++i)
        if ((s.slots[i].state & VENDOR_AI_SLOT_LOADED) != 0 && s.slots[i].mem.part1.va == va)
            return static_cast<int32_t>(i);
    return -1;
}

// Turns a layer number, which links and callers use, into the position that Snn1View::layer()
// takes. It scans from the front, so the first layer with that number wins.
std::optional<uint32_t> layerIndex(const Snn1View& view, uint32_t number)
{
    for (uint32_t i = 0; i < view.header().layerCount; ++i)
        if (view.layer(i).number == number)
            return i;
    return std::nullopt;
}

// What one run needs of the slot, copied under the lock.
struct RunPlan {
    VENDOR_AIS_NET_MEM mem{};
    // The pointer is copied, not what it points to: the application's block has to stay alive
    // until the run ends.
    void* usr = nullptr;
    uint32_t callArea = 0; // offset in the working buffer past every layer output
    FixedRun fixed;        // fed inputs and diff size for the fixed-function layers
};

// Every layer output must lie inside the working buffer.
bool outputsFit(const Snn1View& view, uint32_t workSize, uint32_t& end)
{
    end = 0;
    for (uint32_t i = 0; i < view.header().layerCount; ++i) {
        const SNN1_LAYER layer = view.layer(i);
        for (uint32_t k = 0; k < layer.outputCount; ++k) {
            const SNN1_OUTPUT& o = layer.outputs[k];
            // Written as a subtraction because the sum could wrap: offset 0xFFFFFFF0 plus size
            // 0x20 is 0x10 in 32 bits and would pass a plain comparison.
            if (o.workOffset > workSize || o.workSize > workSize - o.workOffset)
                return false;
            end = std::max(end, o.workOffset + o.workSize);
        }
    }
    // With no outputs at all, end stays 0 and the call area starts at the beginning of the working
    // buffer.
    return true;
}

// Output offsets count from the start of the working buffer, so with work.va 0x40000 an output at
// offset 64 is found at 0x40040.
CUSTNN_BUF bufferOf(const VENDOR_AIS_NET_MEM& mem, const SNN1_OUTPUT& o)
{
    CUSTNN_BUF b{};
    b.va = mem.work.va + o.workOffset;
    b.size = o.workSize;
    b.shift = static_cast<int8_t>(o.shift);
    return b;
}

CUSTNN_BLOB_INFO infoOf(const SNN1_OUTPUT& o)
{
    CUSTNN_BLOB_INFO info{};
    info.width = o.width;
    info.height = o.height;
    info.channels = o.channels;
    info.batch = o.number;
    // Bytes of one item of the batch: 48 bytes holding 2 items give 24. A count of 0 gives 0
    // instead of dividing by zero.
    info.batchBytes = o.number != 0 ? o.workSize / o.number : 0;
    return info;
}

// Runs one CONST layer: its part becomes its output.
std::string runConst(const RunPlan& plan, const SNN1_LAYER& layer)
{
    const SNN1_OUTPUT& o = layer.outputs[0];
    // The smaller size wins, so a part of 100 bytes fills a 64-byte output and stops there, while
    // a shorter part leaves the tail of the output as it was.
    const uint32_t bytes = std::min(layer.partSize, o.workSize);
    std::memcpy(writable(plan.mem.work.va + o.workOffset), asBytes(plan.mem.part2.va + layer.partOffset), bytes);
    return {};
}

// Builds the layer context of a custom layer and calls the application's hook.
std::string runCall(const RunPlan& plan, const Snn1View& view, const SNN1_LAYER& layer, uint32_t netId)
{
    // The part begins with a four-byte engine kind, and the rest is the layer's own section.
    // Without this test partSize - 4 would wrap to a huge size.
    if (layer.partSize < 4)
        return "custom layer without an engine kind";
    uint32_t engine = 0;
    std::memcpy(&engine, asBytes(plan.mem.part2.va + layer.partOffset), 4);
    const uint32_t sectionBytes = layer.partSize - 4;
    const uint32_t links = layer.inputCount + layer.outputCount;
    // The context is one block: head, one buffer per link, one blob info per link, then the
    // section bytes. Inputs come before outputs in both arrays.
    const uint32_t ctxBytes = sizeof(CUSTNN_LAYER_CTX_HEAD) + links * (sizeof(CUSTNN_BUF) + sizeof(CUSTNN_BLOB_INFO)) +
                              sectionBytes;
    // The temporary buffer starts on the next 32-byte offset behind the context: a call area at 96
    // and a 200-byte context end at 296, so it starts at 320.
    const uint64_t tempAt = align32(plan.callArea + ctxBytes);
    // tempAt is 64 bits wide, so adding a large tempSize cannot wrap. The guard bytes must fit in
    // the working buffer as well.
    if (tempAt + layer.tempSize + kGuardBytes > plan.mem.work.size)
        return "working buffer too small for the layer context";

    uint8_t* ctx = writable(plan.mem.work.va + plan.callArea);
    uint8_t* temp = writable(plan.mem.work.va + static_cast<uint32_t>(tempAt));
    CUSTNN_LAYER_CTX_HEAD head{};
    head.inputCount = layer.inputCount;
    head.outputCount = layer.outputCount;
    head.extraCount = 0;
    head.tempBuffer = word(temp);
    head.tempSize = layer.tempSize;
    head.length = ctxBytes;
    std::memcpy(ctx, &head, sizeof head);

    uint8_t* bufs = ctx + sizeof head;
    uint8_t* infos = bufs + links * sizeof(CUSTNN_BUF);
    for (uint32_t k = 0; k < links; ++k) {
        SNN1_OUTPUT o;
        // The first inputCount links are the inputs, the rest the outputs: with 2 inputs and 1
        // output, k = 2 takes outputs[0].
        if (k < layer.inputCount) {
            const SNN1_LINK& link = layer.inputs[k];
            // An input has no buffer of its own. It is described by the output of the layer that
            // produces it, so both layers see the same address, size and shift.
            const auto producer = layerIndex(view, link.layer);
            if (!producer)
                return "input from an unknown layer";
            const SNN1_LAYER from = view.layer(*producer);
            if (link.output >= from.outputCount)
                return "input from an unknown output";
            o = from.outputs[link.output];
        } else {
            o = layer.outputs[k - layer.inputCount];
        }
        const CUSTNN_BUF b = bufferOf(plan.mem, o);
        const CUSTNN_BLOB_INFO info = infoOf(o);
        std::memcpy(bufs + k * sizeof b, &b, sizeof b);
        std::memcpy(infos + k * sizeof info, &info, sizeof info);
    }
    // The section follows the last blob info; the + 4 skips the engine kind, which the hook gets
    // as an argument instead.
    std::memcpy(infos + links * sizeof(CUSTNN_BLOB_INFO), asBytes(plan.mem.part2.va + layer.partOffset + 4),
                sectionBytes);

    // Set again before each call, since the area may hold data from an earlier layer. The
    // temporary buffer itself is not cleared.
    std::memset(temp + layer.tempSize, kGuardByte, kGuardBytes);
    // The third word of the user information carries the number of the layer about to run, so that
    // block must be at least three words long and writable.
    reinterpret_cast<uint32_t*>(plan.usr)[2] = layer.number;
    // The simulator lock is not held here, so the hook may call entry points that take it; the
    // mutex is not recursive and would otherwise block.
    const int32_t rc = vendor_ai_cust(engine, ctx, netId, plan.usr);
    if (rc != 0) {
        char text[80];
        std::snprintf(text, sizeof text, "custom layer %u failed (%d)", layer.number, rc);
        return text;
    }
    for (uint32_t i = 0; i < kGuardBytes; ++i)
        if (temp[layer.tempSize + i] != kGuardByte)
            return "custom layer wrote past its temporary buffer";
    return {};
}

// Validates and copies the slot under the lock, runs the layers without it, and takes it again
// only to record a refusal.
int32_t procNet(VENDOR_AIS_MEM part1, uint32_t netId)
{
    auto& s = sim();
    RunPlan plan;
    {
        std::lock_guard lock(s.mutex);
        if (s.enter(VENDOR_AI_CALL_PROC_NET))
            return -1;
        if (netId >= VENDOR_AI_MAX_NETS || (s.slots[netId].state & VENDOR_AI_SLOT_LOADED) == 0)
            return s.refuse("network not loaded");
        const Slot& slot = s.slots[netId];
        if (slot.mem.part1.va != part1.va)
            return s.refuse("model part 1 is not the loaded network's");
        if (slot.usrInfo == nullptr)
            return s.refuse("no user information");
        plan.mem = slot.mem;
        plan.usr = slot.usrInfo;
        // The fed records are copied too, so feeding or uninitialising inputs during the run does
        // not change what this run reads.
        plan.fixed = {slot.mem, slot.diffWidth, slot.diffHeight, slot.fed};
    }
    std::string why;
    const auto view = Snn1View::open(asBytes(plan.mem.part1.va), &why);
    uint32_t outputsEnd = 0;
    if (view && !outputsFit(*view, plan.mem.work.size, outputsEnd))
        why = "a layer output lies outside the working buffer";
    // Custom layers share one call area, since they run one after another; each overwrites the
    // context of the one before.
    plan.callArea = align32(outputsEnd);
    // The first layer that gives a reason ends the loop. Outputs of the layers before it stay in
    // the working buffer.
    for (uint32_t i = 0; view && why.empty() && i < view->header().layerCount; ++i) {
        const SNN1_LAYER layer = view->layer(i);
        if (layer.kind == SNN1_KIND_CONST)
            why = runConst(plan, layer);
        else if (layer.kind == SNN1_KIND_CALL)
            why = runCall(plan, *view, layer, netId);
        else
            why = runFixedLayer(plan.fixed, *view, layer);
    }
    if (why.empty())
        return 0;
    std::lock_guard lock(s.mutex);
    return s.refuse(why);
}

} // namespace

// Must follow a successful load and precede the first run, which refuses a null pointer. Releasing
// the id drops the pointer, so it has to be set again after a reload.
extern "C" int32_t vendor_ais_set_usr_info(void* usrInfo, uint32_t netId)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    if (s.enter(VENDOR_AI_CALL_SET_USR_INFO))
        return -1;
    if (usrInfo == nullptr || netId >= VENDOR_AI_MAX_NETS || (s.slots[netId].state & VENDOR_AI_SLOT_LOADED) == 0)
        return s.refuse("no user information or network not loaded");
    s.slots[netId].usrInfo = usrInfo;
    return 0;
}

// The second memory argument and the pointer are ignored; part 1 is compared with the loaded one
// and all else comes from the slot.
extern "C" int32_t vendor_ais_proc_net(VENDOR_AIS_MEM part1, VENDOR_AIS_MEM, void*, uint32_t netId)
{
    return procNet(part1, netId);
}

extern "C" int32_t vendor_ais_proc_net_v2(VENDOR_AIS_MEM part1, VENDOR_AIS_MEM, void*, uint32_t netId)
{
    return procNet(part1, netId);
}

extern "C" int32_t vendor_ais_get_layer_mem(VENDOR_AIS_MEM part1, VENDOR_AIS_LAYER_MEM* out, uint32_t layer)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    if (s.enter(VENDOR_AI_CALL_GET_LAYER_MEM))
        return -1;
    const int32_t id = slotOf(s, part1.va);
    if (out == nullptr || id < 0)
        return s.refuse("no network with that model part 1");
    Slot& slot = s.slots[static_cast<uint32_t>(id)];
    const auto view = Snn1View::open(asBytes(slot.mem.part1.va));
    const auto index = view ? layerIndex(*view, layer) : std::nullopt;
    if (!index)
        return s.refuse("unknown layer");
    const SNN1_LAYER l = view->layer(*index);
    slot.layerDescs.resize(view->header().layerCount);
    std::vector<VENDOR_AIS_BUF_DESC>& descs = slot.layerDescs[*index];
    // clear() keeps the capacity, so asking again for the same layer refills the same storage and
    // descriptors handed out earlier keep their address.
    descs.clear();
    if (std::strcmp(l.typeName, "Pooling") == 0) {
        // The library's pooling keeps its scaled input ahead of the final output.
        const CUSTNN_BUF in = l.inputCount > 0 && layerIndex(*view, l.inputs[0].layer)
                                  ? bufferOf(slot.mem, view->layer(*layerIndex(*view, l.inputs[0].layer)).outputs[0])
                                  : bufferOf(slot.mem, l.outputs[0]);
        descs.push_back({0, in.va, in.size, 0});
    }
    // For a Pooling layer the extra entry shifts these by one: output k is descriptor k + 1,
    // elsewhere descriptor k.
    for (uint32_t k = 0; k < l.outputCount; ++k) {
        const CUSTNN_BUF b = bufferOf(slot.mem, l.outputs[k]);
        descs.push_back({0, b.va, b.size, 0});
    }
    *out = {0, 0, word(descs.data()), static_cast<uint32_t>(descs.size())};
    return 0;
}

extern "C" int32_t vendor_ais_transform_float_output(const VENDOR_AIS_OUTPUT_LAYER_INFO* entry, const void* raw,
                                                     float* out)
{
    auto& s = sim();
    {
        std::lock_guard lock(s.mutex);
        if (s.enter(VENDOR_AI_CALL_TRANSFORM_FLOAT))
            return -1;
        if (entry == nullptr || raw == nullptr || out == nullptr)
            return s.refuse("null argument");
        if (entry->bitWidth != 8 && entry->bitWidth != 16)
            return s.refuse("not a fixed-point output");
    }
    const uint32_t count = uint32_t{entry->batch} * entry->channels * entry->height * entry->width;
    // The factor is scale times 2 to the power -fracShift: shift 3 and scale 1 give 0.125, so raw
    // -8 becomes -1.0. A negative shift multiplies instead.
    const float factor = entry->scale * std::ldexp(1.0f, -entry->fracShift);
    for (uint32_t i = 0; i < count; ++i) {
        int32_t v;
        if (entry->bitWidth == 8) {
            v = static_cast<const int8_t*>(raw)[i];
        } else {
            int16_t h;
            // Copied bytewise, so raw need not be aligned for 16-bit reads.
            std::memcpy(&h, static_cast<const uint8_t*>(raw) + 2 * i, 2);
            v = h;
        }
        out[i] = static_cast<float>(v) * factor;
    }
    return 0;
}
