// Creation of a neural-engine network: carves the instance and every buffer out of the two
// caller areas, hands the network's memory to vendor_ai under a free network slot and fills
// the instance.
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include <sys/sysinfo.h>

#include "address_word.h"
#include "hw_net.h"
#include "nt_cnn_errors.h"
#include "nt_cnn_hw.h"
#include "nt_memory.h"

using namespace nt_cnn_hw;

namespace {

struct Version {
    unsigned long major;
    unsigned long minor;
};

// "MM.mm...": both numbers hexadecimal, the minor from character 3.
Version readVersion(int32_t (*query)(char*))
{
    // One byte longer than the library's text and terminated again after the call, so that strtoul
    // always finds an end. It stops at the dot: "01.12" reads as major 1, minor 0x12.
    char text[VENDOR_AI_VERSION_LEN + 1] = {};
    query(text);
    text[VENDOR_AI_VERSION_LEN] = '\0';
    return {std::strtoul(text, nullptr, 16), std::strtoul(text + 3, nullptr, 16)};
}

// The major number must match exactly and the minor must exceed the bound: driver "01.12" passes,
// while "01.11" and "02.00" are refused.
int32_t checkKitVersions()
{
    const Version driver = readVersion(vendor_ai_get_kdrv_version);
    if (driver.major != 1 || driver.minor <= 0x11)
        return NT_CNN_ERR_HW_DRIVER_VERSION;
    const Version flow = readVersion(vendor_ai_get_kflow_version);
    if (flow.major != 2 || flow.minor <= 0x12)
        return NT_CNN_ERR_HW_FLOW_VERSION;
    return NT_CNN_OK;
}

// Rounds both addresses up but passes size through unchanged, so a block should already lie on 16
// bytes or the range would reach past its end.
NT_CNN_HW_MEM_TRIPLE tripleAligned16(const void* va, uint32_t size)
{
    return {align(NT_MEMORY_Va2Pa(va), 16), align(vez::addressWord(va), 16), size};
}

NT_CNN_HW_MEM_TRIPLE triple(const void* va, uint32_t size)
{
    return {NT_MEMORY_Va2Pa(va), vez::addressWord(va), size};
}

// Returns the lowest free slot, or -1 when all are taken. Searching and marking happen under one
// lock, so two threads cannot claim the same slot.
int32_t takeSlot()
{
    pthread_mutex_lock(&NT_CNN_HW_SLOT_MUTEX);
    int32_t slot = -1;
    for (int32_t i = 0; i < NT_CNN_HW_SLOTS; ++i) {
        if (g_hw_net_id[i] == 0) {
            g_hw_net_id[i] = 1;
            slot = i;
            break;
        }
    }
    pthread_mutex_unlock(&NT_CNN_HW_SLOT_MUTEX);
    return slot;
}

// The blocks of one network, carved in their fixed order.
struct Carving {
    uint8_t* outputTableCopy = nullptr;
    NT_CNN_HANDLE* handle = nullptr;
    NT_CNN_PROC_OUTPUT* outputArea = nullptr;
    uint8_t* floatOutput = nullptr;
    uint8_t* work = nullptr;
    uint8_t* aux = nullptr;
    // Stays null when the configuration mode is 0.
    uint8_t* extra = nullptr;
    uint8_t* scratch = nullptr;
    uint8_t* floatInput = nullptr;
};

void regionOver(NT_MEMORY_BUF& region, const NT_CNN_MEM_ENTRY& entry)
{
    auto* base = static_cast<uint8_t*>(entry.base);
    NT_CNN_InitBuf(&region, base, base + entry.size, base, entry.alignment);
}

// Failure is sticky: ok never turns true again, so a caller can carve several blocks and test
// once.
uint8_t* carve(NT_MEMORY_BUF& region, uint32_t length, bool& ok)
{
    auto* block = static_cast<uint8_t*>(NT_MEMORY_AllocBufferCache(&region, length));
    ok = ok && block != nullptr;
    return block;
}

// Region a must hold what NT_CNN_GetMemSize_9832x_ctool counted as persistent, region b what it
// counted as work; a block added here must be added there too. The layer table is carved later
// from region a, because its length comes from the network header.
int32_t carveAll(NT_MEMORY_BUF& a, NT_MEMORY_BUF& b, const NetQuery& query, bool withExtra, uint32_t floatInputBytes,
                 Carving& c)
{
    bool ok = true;
    c.outputTableCopy = carve(a, NT_CNN_HW_OUTPUT_TABLE_BYTES, ok);
    c.handle = reinterpret_cast<NT_CNN_HANDLE*>(carve(a, sizeof(NT_CNN_HANDLE), ok));
    c.outputArea = reinterpret_cast<NT_CNN_PROC_OUTPUT*>(carve(a, NT_CNN_HW_OUTPUT_AREA_BYTES, ok));
    c.floatOutput = carve(a, query.outputBytes, ok);
    c.work = carve(a, query.s3, ok);
    c.aux = carve(a, query.s1 + 128, ok);
    if (!ok)
        return NT_CNN_ERR_NO_ROOM;
    if (withExtra)
        c.extra = carve(b, query.extraBytes, ok);
    c.scratch = carve(b, NT_CNN_HW_SCRATCH_BYTES, ok);
    c.floatInput = carve(b, floatInputBytes, ok);
    return ok ? NT_CNN_OK : NT_CNN_ERR_NO_ROOM;
}

// Loads the network under the slot; on failure the library and the slot are left clean.
int32_t loadNetwork(const NT_CNN_HW_MEM& mem, int32_t slot)
{
    VENDOR_AIS_NET_MEM netMem;
    // The record is passed on as raw bytes, so its field order must match the library's as well;
    // only the size is checked here.
    static_assert(sizeof netMem == sizeof mem);
    std::memcpy(&netMem, &mem, sizeof netMem);
    const auto id = static_cast<uint32_t>(slot);
    // On failure the library's id is given up before the slot is released; in the other order
    // another thread could take the slot while the id is still being torn down.
    if (vendor_ais_net_gen_init(netMem, id) != 0) {
        vendor_ais_net_gen_uninit(id);
        NT_CNN_HW_ReleaseSlot(slot);
        return NT_CNN_ERR_HW_NET_INIT;
    }
    if (vendor_ai_eng_init(id) < 0) {
        vendor_ai_eng_uninit(id);
        // The network is loaded by now: unload it too, or the next creation that takes this
        // slot would find the library's network id still in use.
        vendor_ais_net_gen_uninit(id);
        NT_CNN_HW_ReleaseSlot(slot);
        return NT_CNN_ERR_HW_NET_INIT;
    }
    return NT_CNN_OK;
}

} // namespace

// Does not descramble, so a blob whose netScrambled flag is set must go through the sizing call
// first. The network is used where it lies in the blob, which therefore has to stay in place while
// the network is loaded. On an error *out is left untouched.
extern "C" int32_t NT_CNN_Create_9832x_ctool(NT_CNN_CREATE_PARAM* param, NT_CNN_MEM_TAB* tab, NT_CNN_HANDLE** out)
{
    if (param == nullptr || param->blob == nullptr || tab == nullptr || out == nullptr)
        return NT_CNN_ERR_NULL;
    if (tab->entry[0].base == nullptr || tab->entry[1].base == nullptr)
        return NT_CNN_ERR_NULL_BASE;
    uint32_t floatInputBytes = 0;
    if (const int32_t rc = checkInputs(param, &floatInputBytes); rc != NT_CNN_OK)
        return rc;
    if (const int32_t rc = checkKitVersions(); rc != NT_CNN_OK)
        return rc;
    // A blob without a known tag is no error: the call succeeds with a null handle, which the
    // caller has to test for.
    if (!NT_CNN_HW_IsHwTag(param->blob)) {
        *out = nullptr;
        return NT_CNN_OK;
    }
    NT_CNN_MODEL_BLOB* blob = blobOf(param);
    if (const int32_t rc = checkBlobLayout(blob); rc != NT_CNN_OK)
        return rc;
    uint8_t* net = netOf(param);
    NT_CNN_POSTPROC_CFG* cfg = cfgOf(param);

    NetQuery query;
    if (const int32_t rc = queryNet(param, query); rc != NT_CNN_OK)
        return rc;

    NT_MEMORY_BUF regionA;
    NT_MEMORY_BUF regionB;
    regionOver(regionA, tab->entry[0]);
    regionOver(regionB, tab->entry[1]);
    Carving c;
    if (const int32_t rc = carveAll(regionA, regionB, query, cfg->mode != 0, floatInputBytes, c); rc != NT_CNN_OK)
        return rc;
    // In mode 0 the record keeps whatever extraBuffer value it had.
    if (c.extra != nullptr)
        cfg->extraBuffer = vez::addressWord(c.extra);
    cfg->scratchBuffer = vez::addressWord(c.scratch);
    cfg->floatInputBuffer = vez::addressWord(c.floatInput);

    NT_CNN_HW_MEM mem{};
    mem.modelPart1 = tripleAligned16(net, query.s1);
    mem.modelPart2 = tripleAligned16(net + query.s1, query.s2);
    mem.workBuffer = tripleAligned16(c.work, query.s3);
    // Left unrounded because the exact start is worked out below, once a4 is known.
    mem.auxBuffer = triple(c.aux, query.s1);

    VENDOR_AIS_NET_INFO info{};
    if (vendor_ais_get_net_info(&info, net) != 0 || info.header == 0)
        return NT_CNN_ERR_HW_NET_INFO;
    const auto* header = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(info.header));
    const uint32_t layerWords = header[3];
    const uint32_t a4 = auxAlignBytes(header[5]);
    // Without the first test s1 - a4 would wrap below zero; the second keeps 4 * layerWords within
    // 2^26 bytes.
    if (a4 > query.s1 || layerWords > kMaxLayerWords)
        return NT_CNN_ERR_HW_NET_INFO;
    void* layerTable = NT_MEMORY_AllocBufferCache(&regionA, 4 * layerWords);
    if (layerTable == nullptr)
        return NT_CNN_ERR_NO_ROOM;
    mem.layerWords = triple(layerTable, 4 * layerWords);
    // The auxiliary copy is placed so that its end, less a4, falls on 32 bytes; the 128
    // spare bytes absorb the move.
    const uint32_t misalign = (mem.auxBuffer.va + query.s1 - a4) % 32;
    // With s1 = 1000, a4 = 20 and a buffer on a 32-byte boundary, 980 % 32 is 20, so the start
    // moves by 12 and 12 + 980 = 992 is a multiple of 32. Both addresses move together so that
    // they keep naming the same memory.
    if (misalign != 0) {
        mem.auxBuffer.va += 32 - misalign;
        mem.auxBuffer.pa += 32 - misalign;
    }
    // In that example 980 + 32 = 1012 bytes, which with the move of 12 ends at 1024, inside the
    // 1128 carved.
    mem.auxBuffer.size = query.s1 - a4 + align(a4, 32);

    const int32_t processors = get_nprocs();
    // Tested here because NT_CNN_HW_CacheSync does no maintenance for other counts and its result
    // is not looked at below.
    if (processors != 1 && processors != 2)
        return NT_CNN_ERR_HW_NPROCS;
    // Has to follow the move of the auxiliary buffer, so that the range synced is the one handed
    // to the library.
    for (const NT_CNN_HW_MEM_TRIPLE* t : {&mem.modelPart1, &mem.modelPart2, &mem.layerWords, &mem.auxBuffer})
        NT_CNN_HW_CacheSync(processors, reinterpret_cast<void*>(static_cast<uintptr_t>(t->va)), t->size);

    // queryNet has already limited outputCount to NT_CNN_HW_MAX_OUTPUT_LAYERS.
    std::memcpy(c.outputTableCopy, query.outputTable, query.outputCount * NT_CNN_HW_OUTPUT_RECORD);

    // Taken after all other checks, so the earlier returns have no slot to give back; from here
    // only loadNetwork can fail, and it releases the slot itself.
    const int32_t slot = takeSlot();
    if (slot < 0)
        return NT_CNN_ERR_HW_NO_SLOT;
    if (const int32_t rc = loadNetwork(mem, slot); rc != NT_CNN_OK)
        return rc;

    NT_CNN_HANDLE* h = c.handle;
    // A shallow copy: the pointers in the record still refer to the caller's data.
    h->createParam = *param;
    h->hwMem = mem;
    c.outputArea->outputs[0].data = c.floatOutput;
    h->hwBlob = blob;
    h->hwOutput = c.outputArea;
    h->hwOutputSize = query.outputBytes;
    h->hwSlot = slot;
    h->hwReserved = 0;
    h->hwProcessors = processors;
    h->workBase = c.work;
    h->workSize = query.s3;
    // Reads the first pointer of the pair now; later changes to the pair do not reach the
    // instance.
    h->hwqmInstance = param->hwqmPair != nullptr ? *static_cast<void**>(param->hwqmPair) : nullptr;
    h->hwqmPriority = param->priority;
    h->hwExtraBuffer = c.extra;
    h->hwFloatInputBuffer = c.floatInput;
    h->hwScratchBuffer = c.scratch;
    *out = h;
    return NT_CNN_OK;
}
