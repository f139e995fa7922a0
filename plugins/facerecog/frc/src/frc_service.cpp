// The service's entries: init, the compare model, the channel's create and destroy, and the
// configuration calls.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "ai_frc.h"
#include "ai_frc_flat.h"
#include "dfr_model_files.h"
#include "dsputil_sem_lock.h"
#include "dsputil_sys.h"
#include "face_compare.h"
#include "frc_ctrl.h"
#include "kit_mem_tab.h"
#include "vezlog.h"

namespace frc {

namespace {

// Null until initService has run. Destroy closes the channel but keeps both blocks, because the
// locks in them and the tasks started at init outlive a channel.
Ctrl* g_ctrl = nullptr;
ComCtrl* g_com = nullptr;

constexpr uint32_t kTaskStack = 256 * 1024;
constexpr uint32_t kBlockAlignment = 128;

// Constructs the Block in place in zeroed platform memory, so it must not be passed to delete.
// Null means that the allocation was refused.
template <typename Block>
Block* allocBlock()
{
    void* phy = nullptr;
    void* vir = nullptr;
    if (DspVcaAllocMem(&phy, &vir, sizeof(Block), kBlockAlignment, 1, "pAiVcaFrcCtrl") != 0)
        return nullptr;
    std::memset(vir, 0, sizeof(Block));
    return new (vir) Block;
}

int32_t startTasks()
{
    struct Task {
        DSP_VCA_THREAD_ENTRY entry;
        int32_t priority;
        const char* name;
        uintptr_t arg;
    };
    // The last value of each row becomes the thread's argument. modelTask quits on anything but 0;
    // the three sort tasks share one entry and name and are told apart by this number alone.
    const Task tasks[] = {{modelTask, 50, "TskVcaFrcModel", 0},
                          {compareTask, 70, "TskVcaFrcCompare", 0},
                          {sortTask, 70, "TskVcaFrcSort", 0},
                          {sortTask, 70, "TskVcaFrcSort", 1},
                          {sortTask, 70, "TskVcaFrcSort", 2}};
    for (const Task& t : tasks)
        if (DspVcaThreadCreate(t.entry, t.priority, kTaskStack, t.name, reinterpret_cast<void*>(t.arg)) != 0)
            return AI_FRC_ERR_THREAD;
    return 0;
}

int32_t initService()
{
    g_ctrl = allocBlock<Ctrl>();
    g_com = allocBlock<ComCtrl>();
    if (g_ctrl == nullptr || g_com == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pVcaFrcCtrl Mem error");
        return AI_FRC_ERR_MEM;
    }
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "pVcaFrcCtrl %p pAiVcaFrcComCtrl %p", static_cast<void*>(g_ctrl),
           static_cast<void*>(g_com));
    Ctrl& c = *g_ctrl;
    // Every lock and queue exists before the first task runs.
    if (!plugin_kit::createLocks({{&g_com->createLock, "create lock error"},
                                  {&c.sortLock[0], "sort lock error"},
                                  {&c.sortLock[1], "sort lock error"},
                                  {&c.sortLock[2], "sort lock error"},
                                  {&c.topLock, "top lock error"},
                                  {&c.libLock, "lib lock error"},
                                  {&c.ringLock, "ring lock error"},
                                  {&c.serialLock, "serial lock error"},
                                  {&c.deserialSetLock, "deserial set lock error"},
                                  {&c.deserialGetLock, "deserial get lock error"},
                                  {&c.modelTaskLock, "model task lock error"},
                                  {&c.deliveryLock[0], "delivery lock error"},
                                  {&c.deliveryLock[1], "delivery lock error"},
                                  {&c.deliveryLock[2], "delivery lock error"}},
                                 kSource))
        return AI_FRC_ERR_SEM;
    const struct {
        AI_QUEUE_SET* set;
        const char* name;
    } sets[] = {{&c.bufSet, "vcaQueueObj"}, {&c.sortSet, "vcaSortQueueObj"}, {&c.syncSet, "vcaSyncQueueObj"}};
    // closeLocked runs the same initialisation on these three sets to empty them, so a set added
    // here belongs there too.
    for (const auto& s : sets)
        if (const int32_t rc = ai_queue_init(s.set); rc != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Frc %s error 0x%x", s.name, static_cast<unsigned>(rc));
            return AI_FRC_ERR_QUEUE;
        }
    // Comes last because modelTask uses ctrl() without a null test and takes modelTaskLock at
    // once.
    return startTasks();
}

// ---------------------------------------------------------------- create and destroy

int32_t checkCreation(const AI_VCA_CREATE_PARAM* p, const uint32_t* pChan, AI_FRC_CREATE_PARAM& out)
{
    if (p == nullptr || pChan == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pAiCreateParam %p or pVcaFrcChan %p is error", static_cast<const void*>(p),
               static_cast<const void*>(pChan));
        return AI_FRC_ERR_PARAM;
    }
    if (p->pConfigParam == nullptr || p->configParamLen != sizeof(AI_FRC_CREATE_PARAM)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pVcaPluginParam is error");
        return AI_FRC_ERR_PARAM;
    }
    // The rest of Create works on this copy, so the values checked here are the ones used, even if
    // the caller changes its block meanwhile.
    std::memcpy(&out, p->pConfigParam, sizeof out);
    // Only upper limits: a zero maxModel or maxLib passes, and the buffers sized by it are then
    // left without memory. maxLib has to be limited because prepareStore indexes the store's
    // per-library tables with it.
    if (out.maxModel > AI_FRC_MAX_MODEL || out.maxLib > AI_FRC_MAX_LIB) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pVcaPluginParam maxModel %d maxLib %d is too large",
               static_cast<int>(out.maxModel), static_cast<int>(out.maxLib));
        return AI_FRC_ERR_PARAM;
    }
    if (out.maxLibIdLen < 1 || out.maxLibIdLen > AI_FRC_MAX_LIB_ID || out.maxFaceIdLen < 1 ||
        out.maxFaceIdLen > AI_FRC_MAX_FACE_ID) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "maxLibIdLen %d or maxFaceIdLen %d error",
               static_cast<int>(out.maxLibIdLen), static_cast<int>(out.maxFaceIdLen));
        return AI_FRC_ERR_ID_LEN;
    }
    return 0;
}

// Asks the compare library for its memory table, has that memory allocated, then opens the handle
// on it. The steps depend on each other in this order, and com.compareModel has to be filled by
// loadModel beforehand.
int32_t openCompare(Ctrl& c, ComCtrl& com)
{
    std::memset(c.cmpTab, 0, sizeof c.cmpTab);
    uint32_t rc = VEZFR_Compare_GetModelSize_CPU(&com.compareModel, c.cmpTab);
    if (rc != DFR_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZFR_Compare_GetModelSize_CPU error 0x%x", rc);
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFrcOpen %d error", static_cast<int>(rc));
        // The library's own code is passed on, so Create can return a value outside the AI_FRC_ERR
        // codes.
        return static_cast<int32_t>(rc);
    }
    if (plugin_kit::allocMemTab(c.memTab, c.cmpTab, DFR_MEM_TAB_COUNT, "FrcMemTab", kSource,
                                plugin_kit::MemSpaces::PlainAsked) != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFrcAllocMemTab error 0x%x", AI_FRC_ERR_MEM);
        return AI_FRC_ERR_MEM;
    }
    rc = VEZFR_Compare_InitHandle_CPU(&com.compareModel, c.cmpTab, &c.compareHandle);
    if (rc != DFR_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZFR_Compare_InitHandle_CPU error 0x%x", rc);
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFrcOpen %d error", static_cast<int>(rc));
        DspVcaFreeMemTab(c.memTab, DFR_MEM_TAB_COUNT);
        c.compareHandle = nullptr;
        return static_cast<int32_t>(rc);
    }
    return 0;
}

// One buffer of Create: its size in 64 bits, refused when it cannot be had.
struct BufferAsk {
    Buffer* buf;
    uint64_t size;
    const char* name;
    const char* failText;
    int32_t failCode = AI_FRC_ERR_MEM; // what Create returns when it cannot be had
};

// Lists the buffers the mode needs, then allocates them in one loop. A failure leaves the earlier
// buffers in place; create then calls closeLocked, which frees them. c.cfg must be set before, as
// all sizes come from it.
int32_t allocBuffers(Ctrl& c, uint64_t& total)
{
    const Creation& k = c.cfg;
    const uint64_t model = k.maxModel;
    // The queued mode uses seven of the eight places and the bSync mode two; a longer list needs a
    // larger array.
    BufferAsk asks[8]{};
    uint32_t n = 0;
    asks[n++] = {&c.scratch, uint64_t{k.syncBatch} * AI_FRC_MAX_FEATURE, "pAiVcaFrcLib0", "modelLibInfo Mem error"};
    if (k.bSync != 0) {
        // The first factor is widened so that the whole product is formed in 64 bits. The part
        // after maxCmpBuf is the size of one buffer, and prepareStore cuts the area by the same
        // formula, so both must change together.
        asks[n++] = {&c.syncBufs, uint64_t{k.maxCmpBuf} * k.syncBatch * model * 4, "pAiVcaFrcLib0",
                     "modelLibInfo Mem error"};
    } else {
        // One int32_t per model for each library; prepareStore hands each library its slice and
        // fills it with -1.
        asks[n++] = {&c.lists, uint64_t{k.maxLib} * model * 4, "pAiVcaFrcLib0", "modelLibInfo Mem error"};
        asks[n++] = {&c.heads, model * sizeof(AI_FRC_MODEL_HEAD), "pAiVcaFrcLib0", "frcHeadInfo Mem error"};
        asks[n++] = {&c.ring, uint64_t{AI_FRC_RING_SIZE} * sizeof(RingEntry), "pAiVcaFrcLib0", "frcModelBuf Mem error"};
        asks[n++] = {&c.nodes, uint64_t{AI_FRC_NODES} * sizeof(Node), "pAiVcaFrcLib0", "frcProcBuf Mem error"};
        asks[n++] = {&c.topArea, uint64_t{k.maxLib} * AI_FRC_SORT_TASKS * AI_FRC_MAX_TOP * sizeof(AI_FRC_TOP_ITEM),
                     "pAiVcaFrcOut", "frcProcBuf Mem error"};
        // The model library alone fails Create with -1.
        asks[n++] = {&c.modelLib, model * sizeof(AI_FRC_MODEL), "vcaFrcModelLib", "userDataLen Mem error", -1};
    }
    total = 0;
    for (uint32_t i = 0; i < n; ++i) {
        bool tooLarge = false;
        if (!allocBuffer(*asks[i].buf, asks[i].size, kBlockAlignment, asks[i].name, &tooLarge)) {
            // A size beyond 32 bits is blamed on the creation values and reported as a parameter
            // error; a refused allocation returns the code of the entry.
            const int32_t rc = tooLarge ? AI_FRC_ERR_PARAM : asks[i].failCode;
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "%s", asks[i].failText);
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFrcAllocMem error 0x%x", static_cast<unsigned>(rc));
            return rc;
        }
        total += asks[i].size;
    }
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFrcAllocMem totalMem is %llu", static_cast<unsigned long long>(total));
    return 0;
}

// Fills the fresh buffers with their starting state and puts them on the free queues. Needs
// allocBuffers to have succeeded and the queue sets to be empty, or pointers would be queued
// twice.
void prepareStore(Ctrl& c)
{
    Store& s = c.store;
    for (uint32_t e = 0; e < AI_FRC_MAX_LIB; ++e)
        s.modelCount[e] = -1;
    if (c.cfg.bSync != 0) {
        uint8_t* buf = static_cast<uint8_t*>(c.syncBufs.vir);
        // Size of one buffer in bytes: a syncBatch of 4 and a maxModel of 1000 give 16000, so
        // buffer 2 starts at byte 32000.
        const uint64_t each = uint64_t{c.cfg.syncBatch} * c.cfg.maxModel * 4;
        for (uint32_t i = 0; i < c.cfg.maxCmpBuf && buf != nullptr; ++i) {
            uint8_t* one = buf + i * each;
            // Each buffer carries its own number in its first four bytes while it lies on the free
            // queue.
            std::memcpy(one, &i, sizeof i);
            ai_queue_dataPush(&c.syncSet, &c.syncSet.freeQueue, one);
        }
        // The bSync mode has no nodes, lists or ring, so the steps below do not apply and ringSize
        // stays 0.
        return;
    }
    // All nodes start out free; moveOneProbe takes them from this queue.
    for (uint32_t i = 0; i < AI_FRC_NODES; ++i)
        ai_queue_dataPush(&c.bufSet, &c.bufSet.freeQueue, &c.nodeArray()[i]);
    int32_t* lists = static_cast<int32_t*>(c.lists.vir);
    for (uint32_t e = 0; e < c.cfg.maxLib && lists != nullptr; ++e) {
        // Pointer steps count in int32_t, not bytes: with a maxModel of 1000, library 2 starts at
        // element 2000.
        s.list[e] = lists + e * c.cfg.maxModel;
        for (uint32_t k = 0; k < c.cfg.maxModel; ++k)
            s.list[e][k] = -1;
    }
    c.ringSize = AI_FRC_RING_SIZE;
}

// Closes the channel with every lock held (the caller's); the store, the buffers and the
// creation values go.
void closeLocked(Ctrl& c, ComCtrl& com)
{
    // Closed first, before anything is freed. The function also cleans up after a failed
    // openLocked, so each step has to cope with parts that were never set up.
    c.open.store(0, std::memory_order_release);
    c.openMaxLib.store(0, std::memory_order_release);
    if (c.compareHandle != nullptr || c.memTab[0].pVirAddr != nullptr)
        DspVcaFreeMemTab(c.memTab, DFR_MEM_TAB_COUNT);
    c.compareHandle = nullptr;
    std::memset(c.cmpTab, 0, sizeof c.cmpTab);
    // The queues hold pointers into the node and sync buffers freed below, so they are emptied
    // along with them.
    ai_queue_init(&c.bufSet);
    ai_queue_init(&c.sortSet);
    ai_queue_init(&c.syncSet);
    plugin_kit::releaseUserData(c.user);
    for (Buffer* b : {&c.scratch, &c.syncBufs, &c.lists, &c.heads, &c.ring, &c.nodes, &c.topArea, &c.modelLib})
        freeBuffer(*b);
    // Equal indices mean an empty ring, which is what the next Create needs to start from.
    c.ringWrite.store(0, std::memory_order_release);
    c.ringRead.store(0, std::memory_order_release);
    c.ringSize = 0;
    c.cfg = Creation{};
    c.callback = nullptr;
    std::memset(static_cast<void*>(c.sort), 0, sizeof c.sort);
    Store& s = c.store;
    s.mark.store(0, std::memory_order_release);
    s.libCount = 0;
    std::memset(s.modelCount, 0, sizeof s.modelCount);
    std::memset(s.list, 0, sizeof s.list);
    std::memset(s.libId, 0, sizeof s.libId);
    s.freedCount = 0;
    std::memset(s.freed, 0, sizeof s.freed);
    // Taken while the other locks are held. This cannot deadlock with create, which lets go of
    // createLock before it asks for the others.
    VcaSemLock lock(com.createLock);
    // Destroying a channel that was not created gives only this warning; destroy still returns 0.
    if (c.inUse == 0)
        AI_LOG(VEZLOG_LEVEL_WARN, kSource, "aiVcaFrcChan %d not enable", static_cast<int>(AI_FRC_CHANNEL));
    // Given up last: until here a new Create is refused as in use, and so cannot claim a channel
    // that is half torn down.
    c.inUse = 0;
}

// Create and destroy take every lock but the flat ones: a destroy waits for the results on
// their way to the host.
void lockOpenClose(Ctrl& c)
{
    lockAll(c);
    // The delivery locks come after those of lockAll, and unlockOpenClose releases them first, in
    // reverse order.
    for (DSP_VCA_SEM_IDX& d : c.deliveryLock)
        DspVcaSemPend(&d, -1);
}

void unlockOpenClose(Ctrl& c)
{
    for (uint32_t i = AI_FRC_SORT_TASKS; i-- > 0;)
        DspVcaSemPost(&c.deliveryLock[i]);
    unlockAll(c);
}

// Must run without the store's locks. runFlat holds a flat lock while it waits for the store, so
// taking them here the other way round could deadlock. Waiting for each lock also lets a flat
// request in progress finish with its buffer.
void freeFlatBuffers(Ctrl& c)
{
    const struct {
        DSP_VCA_SEM_IDX* lock;
        Buffer* buf;
    } flat[] = {{&c.serialLock, &c.results}, {&c.deserialSetLock, &c.unpackSet}, {&c.deserialGetLock, &c.unpackGet}};
    for (const auto& f : flat) {
        VcaSemLock lock(*f.lock);
        freeBuffer(*f.buf);
        // The recorded size goes with the results buffer, so it cannot describe memory that is
        // gone.
        if (f.buf == &c.results)
            c.resultAreaSize = 0;
    }
}

int32_t openLocked(Ctrl& c, ComCtrl& com, const AI_FRC_CREATE_PARAM& p, const AI_VCA_CREATE_PARAM& create)
{
    // Filled by position, so the order has to match the fields of Creation. The batch falls back
    // to 1 without bSync or when 0 is given: bSync 0 with syncBatch 8 yields 1. A zero would make
    // the buffer sizes zero.
    c.cfg = Creation{p.bFaceIdCheck, p.bSync,       p.bIndex,
                     p.reserved6,    p.maxLibIdLen, p.maxFaceIdLen,
                     p.maxLib,       p.maxModel,    p.bSync != 0 && p.syncBatch != 0 ? p.syncBatch : 1,
                     p.maxCmpBuf};
    if (p.bSync != 0 && p.maxCmpBuf == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "bSync maxCmpBuf %d error", static_cast<int>(p.maxCmpBuf));
        return AI_FRC_ERR_PARAM;
    }
    // Applies in both modes, even though only bSync uses the value.
    if (p.maxCmpBuf > AI_FRC_MAX_CMP_BUF) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "bSync maxCmpBuf %d too large error", static_cast<int>(p.maxCmpBuf));
        return AI_FRC_ERR_PARAM;
    }
    if (const int32_t rc = openCompare(c, com); rc != 0)
        return rc;
    uint64_t total = 0;
    // Returns with the compare handle still open; create undoes that through closeLocked.
    if (const int32_t rc = allocBuffers(c, total); rc != 0)
        return rc;
    prepareStore(c);
    if (plugin_kit::copyUserData(c.user, create.pUserData, create.userDataLen, "vcaFrcUser") != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "userDataLen Mem error");
        return AI_FRC_ERR_MEM;
    }
    c.callback = create.pFuncCallBack;
    c.store.mark.store(0, std::memory_order_release);
    // The open flag is stored last with release order, so whoever reads 1 with acquire also sees
    // the configuration, buffers and callback written before it.
    c.openMaxLib.store(c.cfg.maxLib, std::memory_order_release);
    c.open.store(1, std::memory_order_release);
    return 0;
}

int32_t create(uint32_t* pChan, AI_VCA_CREATE_PARAM* p)
{
    if (g_ctrl == nullptr || g_com == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Frc is not init!");
        return AI_FRC_ERR_PARAM;
    }
    AI_FRC_CREATE_PARAM cp{};
    // Checked before the channel is claimed, so a refused call changes nothing.
    if (const int32_t rc = checkCreation(p, pChan, cp); rc != 0)
        return rc;
    Ctrl& c = *g_ctrl;
    {
        VcaSemLock lock(g_com->createLock);
        if (c.inUse != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d FrcQueChan failed, ret 0x%x", static_cast<int>(AI_FRC_CHANNEL),
                   AI_FRC_ERR_IN_USE);
            return AI_FRC_ERR_IN_USE;
        }
        // Claims the channel before the slow part. A second Create arriving meanwhile fails at
        // once with AI_FRC_ERR_IN_USE and does not wait for the locks.
        c.inUse = 1;
    }
    lockOpenClose(c);
    const int32_t rc = openLocked(c, *g_com, cp, *p);
    // Runs under the same locks as the failed open, so no task meets the half-built state. It also
    // gives back the claim made above, which lets a later Create try again.
    if (rc != 0)
        closeLocked(c, *g_com);
    unlockOpenClose(c);
    if (rc != 0) {
        freeFlatBuffers(c);
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "Chan %d AiVcaFrcCreate error 0x%x", static_cast<int>(AI_FRC_CHANNEL),
               static_cast<unsigned>(rc));
        return rc;
    }
    *pChan = AI_FRC_CHANNEL;
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "Chan %d AiVcaFrcCreate ok!", static_cast<int>(AI_FRC_CHANNEL));
    return 0;
}

int32_t destroy(uint32_t chan)
{
    if (chan != AI_FRC_CHANNEL || g_ctrl == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d param error", static_cast<int>(chan));
        return AI_FRC_ERR_PARAM;
    }
    Ctrl& c = *g_ctrl;
    // Waits until the model task has finished its pass and no sender is copying into the ring,
    // since closeLocked frees what they use.
    lockOpenClose(c);
    closeLocked(c, *g_com);
    unlockOpenClose(c);
    freeFlatBuffers(c);
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "Chan %d AiVcaFrcDestroy ok!", static_cast<int>(chan));
    return 0;
}

// ---------------------------------------------------------------- compare model

void unloadModel(ComCtrl& com)
{
    // The buffer and the compareModel that points into it are cleared together, so no stale
    // address remains. Calling it with nothing loaded does no harm.
    freeBuffer(com.model);
    com.modelCount = 0;
    std::memset(com.path, 0, sizeof com.path);
    com.compareModel = DFR_MODEL{};
}

int32_t loadModel()
{
    if (g_com == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pAiVcaFrcComCtrl %perror", static_cast<void*>(g_com));
        return AI_FRC_ERR_PARAM;
    }
    ComCtrl& com = *g_com;
    // Needed before loading again: allocBuffer keeps a buffer that already exists, so a larger
    // file would otherwise be read into memory of the old size. It also means that a failed load
    // leaves no model at all.
    unloadModel(com);
    std::snprintf(com.path, sizeof com.path, "%s%s", DFR_MODEL_DIR, DFR_COMPARE_MODEL_FILE);
    FILE* f = std::fopen(com.path, "rb");
    long size = -1;
    if (f != nullptr && std::fseek(f, 0, SEEK_END) == 0)
        size = std::ftell(f);
    // An empty file and a failed ftell, which gives -1, both fall out through size > 0. The seek
    // back is needed because measuring the size left the position at the end.
    bool ok = f != nullptr && size > 0 && std::fseek(f, 0, SEEK_SET) == 0;
    if (f != nullptr && !ok)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "fileSize %ld error", size);
    // The && chain stops at the first failure, so nothing is read without a buffer. A short read
    // counts as failure too.
    ok = ok && allocBuffer(com.model, static_cast<uint64_t>(size), 32, "frcModelMem") &&
         std::fread(com.model.vir, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
    if (f != nullptr)
        std::fclose(f);
    if (!ok) {
        unloadModel(com);
        return AI_FRC_ERR_MODEL_LOAD;
    }
    com.modelCount = 1;
    // Refers to the memory of com.model without copying it, and is therefore valid until
    // unloadModel.
    com.compareModel = DFR_MODEL{com.model.size, static_cast<uint8_t*>(com.model.vir)};
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFrcLoadModel successful ");
    return 0;
}

// ---------------------------------------------------------------- configuration

int32_t setWaitPolicy(Ctrl& c, const void* buf)
{
    // Taking all these locks keeps the change out of the middle of a task's pass or a library
    // command.
    lockAll(c);
    std::memcpy(&c.waitPolicy, buf, sizeof c.waitPolicy);
    unlockAll(c);
    return 0;
}

int32_t setConfig(uint32_t chan, uint32_t type, void* buf, uint32_t len)
{
    // Channel 0 is let through for the types that do not concern a channel; the wait policy and
    // the library command test for AI_FRC_CHANNEL themselves.
    if ((chan != 0 && chan != AI_FRC_CHANNEL) || buf == nullptr || len == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pBuf %p size %d param error", buf, static_cast<int>(len));
        return AI_FRC_ERR_PARAM;
    }
    switch (type) {
    case AI_FRC_SET_IGNORED_6:
    case AI_FRC_SET_IGNORED_7:
        return 0;
    case AI_FRC_SET_SCHEDULER:
        if (len < sizeof(uint32_t) || g_com == nullptr)
            return AI_FRC_ERR_PARAM;
        // Cleared first because the caller may give fewer bytes than a pointer has: a 4-byte value
        // on a 64-bit system leaves the other four zero. Longer input is cut to the size of a
        // pointer.
        g_com->scheduler = nullptr;
        std::memcpy(&g_com->scheduler, buf, len < sizeof(void*) ? len : sizeof(void*));
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "SetScheduler pFrcSchedulerHandle:%p", g_com->scheduler);
        return 0;
    case AI_FRC_SET_WAIT_POLICY:
        if (chan != AI_FRC_CHANNEL || len < sizeof(uint32_t) || g_ctrl == nullptr) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error");
            return AI_FRC_ERR_PARAM;
        }
        return setWaitPolicy(*g_ctrl, buf);
    case AI_FRC_SET_LIB_CMD:
        // The minimum length makes sure that libraryCommand can read its first word and, if that
        // is 0, the whole sub-parameter. Flat requests get their own length check in runFlat.
        if (chan != AI_FRC_CHANNEL || len < AI_FRC_SUB_PARAM_BYTES || g_ctrl == nullptr) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pBuf %p size %d param error", buf, static_cast<int>(len));
            return AI_FRC_ERR_PARAM;
        }
        return libraryCommand(*g_ctrl, buf, len);
    default:
        return AI_FRC_ERR_CONFIG_TYPE;
    }
}

int32_t getConfig(uint32_t chan, uint32_t type, void* buf, uint32_t len)
{
    if (chan != AI_FRC_CHANNEL || buf == nullptr || len == 0 || g_ctrl == nullptr)
        return AI_FRC_ERR_PARAM;
    switch (type) {
    // Accepted without effect: the call succeeds and the caller's buffer stays as it was.
    case 2:
    case 4:
    case 6:
        return 0;
    case AI_FRC_GET_QUERY:
        if (len < AI_FRC_SUB_PARAM_BYTES) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pBuf %p bufSize %d frcChan %d error", buf, static_cast<int>(len),
                   static_cast<int>(chan));
            return AI_FRC_ERR_PARAM;
        }
        return libraryQuery(*g_ctrl, buf, len);
    case AI_FRC_GET_PACK_RESULT:
        return packResult(*g_ctrl, *static_cast<AI_SERIAL_RESULT_PARAM*>(buf), len);
    case AI_FRC_GET_PACK_REQUEST:
        return packRequestCall(*static_cast<AI_SERIAL_RESULT_PARAM*>(buf), len);
    default:
        return AI_FRC_ERR_CONFIG_TYPE;
    }
}

} // namespace

Ctrl* ctrl()
{
    return g_ctrl;
}

ComCtrl* comCtrl()
{
    return g_com;
}

// True means the buffer can be used as asked, with two cases to know: an existing buffer is kept
// whatever size is asked, and size 0 succeeds with vir still null. To change the size, call
// freeBuffer first.
bool allocBuffer(Buffer& buf, uint64_t size, uint32_t alignment, const char* name, bool* tooLarge)
{
    if (buf.vir != nullptr)
        return true;
    if (size > UINT32_MAX) {
        // Only ever set to true, so the caller has to start it at false, as allocBuffers does for
        // each entry.
        if (tooLarge != nullptr)
            *tooLarge = true;
        return false;
    }
    if (size == 0)
        return true;
    void* phy = nullptr;
    void* vir = nullptr;
    if (DspVcaAllocMem(&phy, &vir, static_cast<uint32_t>(size), alignment, 1, name) != 0)
        return false;
    std::memset(vir, 0, static_cast<size_t>(size));
    buf = Buffer{vir, phy, static_cast<uint32_t>(size)};
    return true;
}

// Resets the record after freeing, so a second call does nothing. closeLocked relies on this for
// buffers the chosen mode did not allocate.
void freeBuffer(Buffer& buf)
{
    if (buf.vir != nullptr)
        DspVcaFreeMem(buf.phy, buf.vir);
    buf = Buffer{};
}

// The library lock comes first, then the sort locks by rising index. Code that needs several of
// them must keep this order, or two threads could wait for each other.
void lockStore(Ctrl& c)
{
    DspVcaSemPend(&c.libLock, -1);
    for (DSP_VCA_SEM_IDX& s : c.sortLock)
        DspVcaSemPend(&s, -1);
}

void unlockStore(Ctrl& c)
{
    // Tests before it decrements, so the unsigned index runs 2, 1, 0 for three tasks and the loop
    // ends without using a wrapped value.
    for (uint32_t i = AI_FRC_SORT_TASKS; i-- > 0;)
        DspVcaSemPost(&c.sortLock[i]);
    DspVcaSemPost(&c.libLock);
}

// Extends the store's locks by ring, top and model task, in that order. The delivery locks and the
// flat ones are not included; lockOpenClose adds the delivery locks.
void lockAll(Ctrl& c)
{
    lockStore(c);
    DspVcaSemPend(&c.ringLock, -1);
    DspVcaSemPend(&c.topLock, -1);
    DspVcaSemPend(&c.modelTaskLock, -1);
}

void unlockAll(Ctrl& c)
{
    DspVcaSemPost(&c.modelTaskLock);
    DspVcaSemPost(&c.topLock);
    DspVcaSemPost(&c.ringLock);
    unlockStore(c);
}

// Compares exactly len bytes and does not stop at a terminator, so both ids must be readable over
// that length.
bool sameId(const uint8_t* a, const uint8_t* b, uint32_t len)
{
    return std::memcmp(a, b, len) == 0;
}

// Reads AI_FRC_FEATURE_HEADER_BYTES without knowing the length of the feature; the caller has to
// check it first, as queueProbes does.
bool featureHeaderOk(const void* feature)
{
    return std::memcmp(feature, AI_FRC_FEATURE_HEADER, AI_FRC_FEATURE_HEADER_BYTES) == 0;
}

} // namespace frc

using namespace frc;

extern "C" int AiVcaFrcInit(void)
{
    static std::mutex once;
    // Serialises first calls from several threads, so the blocks and tasks are not created twice;
    // later calls find both pointers set and return 0.
    std::lock_guard lock(once);
    if (g_ctrl != nullptr && g_com != nullptr)
        return 0;
    return initService();
}

// Hands its argument back and releases nothing: the blocks, locks and tasks of init stay.
extern "C" int AiVcaFrcDeInit(int arg)
{
    return arg;
}

extern "C" int AiVcaFrcLoadModel(void)
{
    return loadModel();
}

extern "C" int AiVcaFrcUnLoadModel(void)
{
    // Before init there is nothing to unload, and the call still reports success.
    if (g_com != nullptr)
        unloadModel(*g_com);
    return 0;
}

extern "C" int AiVcaFrcCreate(uint32_t* pChan, AI_VCA_CREATE_PARAM* pCreateParam)
{
    return create(pChan, pCreateParam);
}

extern "C" int AiVcaFrcDestroy(uint32_t chan)
{
    return destroy(chan);
}

extern "C" int AiVcaFrcSendData(uint32_t chan, AI_VCA_INPUT_DATA_INFO* pInputInfo)
{
    // Has to be tested here, since sendData receives the block by reference; the channel and the
    // input are checked there.
    if (g_ctrl == nullptr)
        return AI_FRC_ERR_PARAM;
    return sendData(*g_ctrl, chan, pInputInfo);
}

extern "C" int AiVcaFrcSetConfig(uint32_t chan, uint32_t configType, void* pBuf, uint32_t bufSize)
{
    return setConfig(chan, configType, pBuf, bufSize);
}

extern "C" int AiVcaFrcGetConfig(uint32_t chan, uint32_t configType, void* pBuf, uint32_t bufSize)
{
    return getConfig(chan, configType, pBuf, bufSize);
}
