// vendor_ai stand-in: answers the sizing and information queries from an SNN1 network and
// keeps the state of the 128 network ids; loading checks the memory it is given as the
// neural engine would need it (physical addresses, sizes, alignment, network CRC).
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plt_emu.h"
#include "snn1_reader.h"
#include "vendor_ai_state.h"

namespace vendor_ai {

// The one simulator of the process, built on first use; C++ makes that construction thread-safe.
// Its mutex is not taken here, so callers lock it themselves before touching the state.
Simulator& sim()
{
    static Simulator instance;
    return instance;
}

} // namespace vendor_ai

namespace {

using namespace vendor_ai;

// The version comes in by reference and its characters are read only after the lock is taken, so a
// concurrent change of versions cannot be seen half done.
int32_t writeVersion(char* text, VENDOR_AI_CALL call, const std::string& version)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    // enter() stands first so that a call with a null text is still counted and logged, and still
    // uses up a planned failure.
    if (s.enter(call) || text == nullptr)
        return -1;
    // text must have room for VENDOR_AI_VERSION_LEN bytes, all of which are written. At most one
    // less is copied over the zeros, so a long version is cut but stays terminated.
    std::memset(text, 0, VENDOR_AI_VERSION_LEN);
    std::memcpy(text, version.data(), std::min<size_t>(version.size(), VENDOR_AI_VERSION_LEN - 1));
    return 0;
}

// The platform must know va and report pa for the whole range.
bool physicalMatches(const VENDOR_AIS_MEM& m)
{
    // An empty triple is refused before the platform is asked about it.
    if (m.va == 0 || m.size == 0)
        return false;
    return plt_emu_virt_to_phys(asBytes(m.va), m.size) == m.pa;
}

// Both addresses count: a buffer whose virtual address is aligned can still be refused for its
// physical one.
bool aligned16(const VENDOR_AIS_MEM& m)
{
    return m.va % 16 == 0 && m.pa % 16 == 0;
}

// Checks a load request; the reason for a refusal, or empty.
std::string checkLoad(const VENDOR_AIS_NET_MEM& mem)
{
    // Same order as names below; the index ties a failing triple to its text.
    const VENDOR_AIS_MEM* triples[] = {&mem.part1, &mem.part2, &mem.work, &mem.aux, &mem.layerWords};
    const char* names[] = {"model part 1", "model part 2", "working buffer", "auxiliary buffer", "layer words"};
    for (size_t i = 0; i < 5; ++i)
        if (!physicalMatches(*triples[i]))
            return std::string(names[i]) + ": physical address does not match";
    // The auxiliary buffer is left out on purpose: its rule concerns where it ends, and is tested
    // further down.
    for (const VENDOR_AIS_MEM* m : {&mem.part1, &mem.part2, &mem.work, &mem.layerWords})
        if (!aligned16(*m))
            return "a buffer is not 16-byte aligned";

    std::string why;
    // Opened only after the address checks, because this is the first step that reads the model's
    // memory.
    const auto view = vendor_ai::Snn1View::open(asBytes(mem.part1.va), &why);
    if (!view)
        return "model part 1: " + why;
    const SNN1_HEADER& h = view->header();
    // The two parts must match exactly, while the working buffer may be larger than the header
    // asks.
    if (mem.part1.size != h.s1 || mem.part2.size != h.s2)
        return "model part sizes differ from the header";
    if (mem.work.size < h.s3)
        return "working buffer too small";
    // Four bytes per layer word: a header with 12 words needs a table of exactly 48 bytes.
    if (mem.layerWords.size != 4 * h.layerWords)
        return "layer word table size differs from the header";
    // a4 is rounded up to a multiple of 4 first, so 18 counts as 20 and 16 stays 16.
    const uint32_t a4 = (h.a4 + 3u) & ~3u;
    // The buffer holds part 1 with its last a4 bytes widened to a multiple of 32: s1 = 1008 and a4
    // = 16 need 1008 - 16 + 32 = 1024 bytes.
    if (mem.aux.size != h.s1 - a4 + align32(a4))
        return "auxiliary buffer size";
    // The tested address lies s1 - a4 bytes into the buffer. With s1 = 1008 and a4 = 16 that is
    // 992, a multiple of 32, so the buffer itself must then start on 32 bytes.
    if ((mem.aux.va + mem.aux.size - align32(a4)) % 32 != 0)
        return "auxiliary buffer end is not placed on 32 bytes";
    // Comes last because it reads both parts in full, with sizes that the checks above have
    // matched to the memory given.
    if (snn1_net_crc(asBytes(mem.part1.va), h.s1, asBytes(mem.part2.va), h.s2) != h.crc)
        return "network CRC mismatch";
    return {};
}

} // namespace

extern "C" int32_t vendor_ai_get_kdrv_version(char* text)
{
    return writeVersion(text, VENDOR_AI_CALL_KDRV_VERSION, sim().kdrv);
}

extern "C" int32_t vendor_ai_get_kflow_version(char* text)
{
    return writeVersion(text, VENDOR_AI_CALL_KFLOW_VERSION, sim().kflow);
}

// Bytes the caller has to provide for the output table. A planned failure or an unreadable network
// gives 0, the same as a network without outputs.
extern "C" uint32_t vendor_ais_get_output_info_size(const void* net)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    if (s.enter(VENDOR_AI_CALL_OUTPUT_INFO_SIZE))
        return 0;
    const auto view = vendor_ai::Snn1View::open(net);
    if (!view)
        return 0;
    return view->header().outputCount * static_cast<uint32_t>(sizeof(VENDOR_AIS_OUTPUT_LAYER_INFO));
}

// Needs just the header, before anything is loaded. The three words are written after all checks,
// so a refused call leaves them untouched.
extern "C" int32_t vendor_ais_cal_size(const void* net, uint32_t* s1, uint32_t* s2, uint32_t* s3)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    if (s.enter(VENDOR_AI_CALL_CAL_SIZE))
        return -1;
    if (s1 == nullptr || s2 == nullptr || s3 == nullptr)
        return s.refuse("null size word");
    std::string why;
    const auto header = vendor_ai::readHeader(net, &why);
    if (!header)
        return s.refuse(why);
    *s1 = header->s1;
    *s2 = header->s2;
    *s3 = header->s3;
    return 0;
}

extern "C" int32_t vendor_ais_get_net_info(VENDOR_AIS_NET_INFO* info, const void* net)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    if (s.enter(VENDOR_AI_CALL_NET_INFO))
        return -1;
    if (info == nullptr)
        return s.refuse("null info");
    std::string why;
    if (!vendor_ai::readHeader(net, &why))
        return s.refuse(why);
    std::memset(info, 0, sizeof *info);
    // Keeps the address of the network, not a copy, so the info is useful only while that memory
    // stays in place.
    info->header = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(net));
    return 0;
}

// Writes one record per flagged output in layer order. The table comes without a capacity, so the
// caller must size it beforehand.
extern "C" int32_t vendor_ais_get_output_layer_info(const void* net, VENDOR_AIS_OUTPUT_LAYER_INFO* table,
                                                    uint32_t* count)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    if (s.enter(VENDOR_AI_CALL_OUTPUT_LAYER_INFO))
        return -1;
    if (table == nullptr || count == nullptr)
        return s.refuse("null table or count");
    std::string why;
    const auto view = vendor_ai::Snn1View::open(net, &why);
    if (!view)
        return s.refuse(why);
    uint32_t written = 0;
    for (uint32_t i = 0; i < view->header().layerCount; ++i) {
        const SNN1_LAYER layer = view->layer(i);
        for (uint32_t k = 0; k < layer.outputCount; ++k) {
            // Bit k marks output k as a network output: flags 5 report outputs 0 and 2 and skip
            // output 1.
            if ((layer.outputFlags & (1u << k)) == 0)
                continue;
            const SNN1_OUTPUT& o = layer.outputs[k];
            VENDOR_AIS_OUTPUT_LAYER_INFO record{};
            record.layerNumber = static_cast<uint16_t>(layer.number);
            record.width = o.width;
            record.height = o.height;
            record.channels = o.channels;
            record.batch = o.number;
            // Every type other than S8 and S16 is reported as 32 bits, a width
            // vendor_ais_transform_float_output refuses.
            record.bitWidth = o.dataType == SNN1_DT_S8 ? 8 : o.dataType == SNN1_DT_S16 ? 16 : 32;
            record.fracShift = static_cast<int8_t>(o.shift);
            record.scale = o.scale;
            std::memcpy(record.typeName, layer.typeName, SNN1_TYPE_NAME_LEN);
            std::memcpy(&table[written++], &record, sizeof record);
        }
    }
    *count = written;
    return 0;
}

extern "C" int32_t vendor_ais_net_gen_init(VENDOR_AIS_NET_MEM mem, uint32_t netId)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    if (s.enter(VENDOR_AI_CALL_GEN_INIT))
        return -1;
    if (netId >= VENDOR_AI_MAX_NETS)
        return s.refuse("network id out of range");
    Slot& slot = s.slots[netId];
    // An id in use is not replaced; it must go through vendor_ais_net_gen_uninit before it can
    // load again.
    if (slot.state != 0)
        return s.refuse("network id in use");
    const std::string why = checkLoad(mem);
    if (!why.empty()) {
        std::printf("vendor_ais_net_gen_init(%u): %s\n", netId, why.c_str());
        return s.refuse(why);
    }
    const SNN1_HEADER* h = reinterpret_cast<const SNN1_HEADER*>(asBytes(mem.part1.va));
    auto* aux = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(mem.aux.va));
    // These s1 bytes fit: checkLoad has fixed the auxiliary size at s1 - a4 plus a4 rounded up to
    // 32, which is at least s1.
    std::memcpy(aux, asBytes(mem.part1.va), h->s1);
    std::memset(reinterpret_cast<void*>(static_cast<uintptr_t>(mem.layerWords.va)), 0, mem.layerWords.size);
    // The slot changes only after every check has passed, so a refused load leaves the id free.
    slot.state = VENDOR_AI_SLOT_LOADED;
    slot.mem = mem;
    return 0;
}

extern "C" int32_t vendor_ais_net_gen_uninit(uint32_t netId)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    if (s.enter(VENDOR_AI_CALL_GEN_UNINIT))
        return -1;
    if (netId >= VENDOR_AI_MAX_NETS)
        return s.refuse("network id out of range");
    // Resets the whole slot: user information, fed records and the descriptors from
    // vendor_ais_get_layer_mem go with it. The network's buffers belong to the caller and are not
    // touched. An id that was not loaded is accepted too.
    s.slots[netId] = Slot{};
    return 0;
}

extern "C" int32_t vendor_ai_eng_init(uint32_t netId)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    if (s.enter(VENDOR_AI_CALL_ENG_INIT))
        return -1;
    if (netId >= VENDOR_AI_MAX_NETS || (s.slots[netId].state & VENDOR_AI_SLOT_LOADED) == 0)
        return s.refuse("network not loaded");
    // Sets one bit beside the loaded one, so repeating the call changes nothing.
    s.slots[netId].state |= VENDOR_AI_SLOT_ENGINE;
    return 0;
}

extern "C" int32_t vendor_ai_eng_uninit(uint32_t netId)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    if (s.enter(VENDOR_AI_CALL_ENG_UNINIT))
        return -1;
    if (netId >= VENDOR_AI_MAX_NETS)
        return s.refuse("network id out of range");
    // Clears just the engine bit; the network stays loaded and its memory stays bound to the id.
    s.slots[netId].state &= ~VENDOR_AI_SLOT_ENGINE;
    return 0;
}

extern "C" int32_t vendor_common_mem_cache_sync_all(void* va, uint32_t size, uint32_t direction)
{
    (void)direction;
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    if (s.enter(VENDOR_AI_CALL_CACHE_SYNC))
        return -1;
    if (va == nullptr || size == 0)
        return s.refuse("null range");
    // No memory is touched, the range is only noted. Past the limit a call still succeeds and is
    // counted, but leaves no entry here.
    if (s.syncLog.size() < kSyncLogLimit)
        s.syncLog.push_back({reinterpret_cast<uintptr_t>(va), size});
    return 0;
}

// Test controls.

extern "C" void vendor_ai_test_reset(void)
{
    // Does not pass through enter(), so the reset itself is not counted. Slots are emptied, which
    // ends the life of descriptors handed out before.
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    s.kdrv = kDefaultKdrv;
    s.kflow = kDefaultKflow;
    s.failNext.fill(0);
    s.calls.fill(0);
    s.callLog.clear();
    s.syncLog.clear();
    s.cpuLog.clear();
    s.cpuFailNext = 0;
    s.slots.fill(Slot{});
    s.refusal.clear();
}

extern "C" void vendor_ai_test_set_versions(const char* kdrv, const char* kflow)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    // A null argument keeps the current version, so one can be changed without the other.
    if (kdrv != nullptr)
        s.kdrv = kdrv;
    if (kflow != nullptr)
        s.kflow = kflow;
}

extern "C" void vendor_ai_test_fail_next(VENDOR_AI_CALL call, uint32_t count)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    // Replaces the number still planned instead of adding to it; 0 cancels what is left.
    if (call < VENDOR_AI_CALL_KINDS)
        s.failNext[call] = count;
}

extern "C" uint32_t vendor_ai_test_call_count(VENDOR_AI_CALL call)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    // Counts include calls that were refused or failed as planned, since enter() counts before
    // anything is checked.
    return call < VENDOR_AI_CALL_KINDS ? s.calls[call] : 0;
}

extern "C" int32_t vendor_ai_test_call_at(uint32_t index)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    return index < s.callLog.size() ? s.callLog[index] : -1;
}

extern "C" uint32_t vendor_ai_test_call_log_length(void)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    // Stops growing at kCallLogLimit, while the counters per kind go on.
    return static_cast<uint32_t>(s.callLog.size());
}

extern "C" uint32_t vendor_ai_test_slot_state(uint32_t netId)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    // 0 stands both for a free id and for one out of range.
    return netId < VENDOR_AI_MAX_NETS ? s.slots[netId].state : 0;
}

extern "C" int32_t vendor_ai_test_slot_mem(uint32_t netId, void* mem)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    if (netId >= VENDOR_AI_MAX_NETS || mem == nullptr || s.slots[netId].state == 0)
        return -1;
    // mem must have room for a whole VENDOR_AIS_NET_MEM, although it is passed as a plain pointer.
    std::memcpy(mem, &s.slots[netId].mem, sizeof(VENDOR_AIS_NET_MEM));
    return 0;
}

extern "C" uint32_t vendor_ai_test_sync_count(void)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    return static_cast<uint32_t>(s.syncLog.size());
}

extern "C" int32_t vendor_ai_test_sync_at(uint32_t index, uintptr_t* va, uint32_t* size)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    if (index >= s.syncLog.size())
        return -1;
    // Either result pointer may be null when the caller wants just the other value.
    if (va != nullptr)
        *va = s.syncLog[index].va;
    if (size != nullptr)
        *size = s.syncLog[index].size;
    return 0;
}

extern "C" const char* vendor_ai_test_last_refusal(void)
{
    auto& s = sim();
    std::lock_guard lock(s.mutex);
    // The text belongs to the simulator and changes with the next refusal, planned failure or
    // reset; copy it to keep it. A successful call does not clear it, so read it right after a
    // failure.
    return s.refusal.c_str();
}
