/* The compare module's channel: Init, Create, Destroy, SendData and the compare task. */
#include "ai_fsa.h"

#include <cstring>

#include "ai_fsa_state.h"
#include "dsputil_sem_lock.h"
#include "dsputil_sys.h"
#include "kit_mem_tab.h"
#include "kit_task.h"

namespace ai_fsa {

namespace {

constexpr int32_t kTaskPriority = 70;
constexpr uint32_t kTaskStack = 0x200000;
// The task polls its queue and nothing wakes it, so a request pushed while it sleeps waits for the
// rest of this sleep before it is compared.
constexpr uint32_t kIdleUs = 10000;   // busy queue empty
constexpr uint32_t kClosedUs = 30000; // channel not open
constexpr uint32_t kBlockAlign = 128;

// Init sets both pointers once and no code here clears them, so a non-null g_chan also serves as
// the mark that Init has run. Destroy empties the record but keeps it, because the task goes on
// reading it.
Channel* g_chan = nullptr;
ComCtrl* g_com = nullptr;

// Succeeds without allocating when the block already has memory or when size is 0. An existing
// block keeps its old size even if a larger one is asked for, so it has to be freed before the
// limits of a channel change. New memory is zeroed.
int allocBlock(MemBlock& block, uint32_t size, const char* name)
{
    if (block.vir != nullptr || size == 0)
        return 0;
    if (DspVcaAllocMem(&block.phy, &block.vir, size, kBlockAlign, 1, name) != 0) {
        block = MemBlock{};
        return kErrMem;
    }
    block.size = size;
    std::memset(block.vir, 0, size);
    return 0;
}

// Clearing the block makes a second call do nothing and lets allocBlock allocate again, since that
// function goes by the vir pointer.
void freeBlock(MemBlock& block)
{
    if (block.vir != nullptr)
        DspVcaFreeMem(block.phy, block.vir);
    block = MemBlock{};
}

// The handle was created on this memory, so it is cleared together with it. compareNode skips a
// slot whose handle is null.
void freeLibMemory(LibSlot& lib)
{
    if (lib.dspMemTab.pVirAddr != nullptr)
        DspVcaFreeMemTab(&lib.dspMemTab, 1);
    lib.dspMemTab = DSP_VCA_MEM_TAB{};
    lib.memTab = MEM_TAB{};
    lib.handle = nullptr;
}

/* One VEZFSA handle per library slot; a failure is logged and the slot stays without one. */
void createHandles(Channel& c)
{
    // Declared outside the loop because the version is logged once after it: the values are those
    // of the last slot that got a handle, or zeros if none did.
    FSA_CFG version{};
    for (uint32_t k = 0; k < c.maxLibNum; ++k) {
        LibSlot& lib = c.lib[k];
        FSA_PARAM param{};
        // The models are shared out evenly by integer division: 1000 models over 3 libraries give
        // each handle room for 333, and the remainder is dropped. The loop body does not run when
        // maxLibNum is 0, so the divisor is at least 1.
        param.maxFeatures = c.maxModelNum / c.maxLibNum;
        param.featureWords = kFeatWords;
        param.simType = FSA_SIM_COSINE;
        param.threshold = 0.3f;
        param.dupMode = 0;
        param.headCheck = 1;
        int rc = VEZFSA_GetMemSize(&param, sizeof param, &lib.memTab);
        if (rc != VCA_LIB_OK) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZFR_Compare_GetMemSize_DSP_MvsN error 0x%x",
                   static_cast<unsigned>(rc));
            continue;
        }
        rc = plugin_kit::allocMemTab(&lib.dspMemTab, &lib.memTab, 1, "FsaMemTab", kSource,
                                     plugin_kit::MemSpaces::AllCached);
        if (rc != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFsaAllocMemTab error 0x%x", static_cast<unsigned>(rc));
            freeLibMemory(lib);
            continue;
        }
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "i:%d,j:%d,space:%d,alignment:%d,attrs:%d,size:%d", static_cast<int>(k), 0,
               static_cast<int>(lib.memTab.space), static_cast<int>(lib.memTab.alignment),
               static_cast<int>(lib.memTab.attrs), static_cast<int>(lib.memTab.size));
        rc = VEZFSA_Create(&param, sizeof param, &lib.memTab, &lib.handle);
        if (rc != VCA_LIB_OK) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZFSA_Create error 0x%x", static_cast<unsigned>(rc));
            freeLibMemory(lib);
            continue;
        }
        version = FSA_CFG{};
        version.type = FSA_CFG_VERSION_INFO;
        rc = VEZFSA_GetConfig(lib.handle, FSA_CFG_VERSION_INFO, &version, sizeof version);
        if (rc != VCA_LIB_OK)
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZFSA_GetConfig FSA_CFG_VERSION_INFO error 0x%x",
                   static_cast<unsigned>(rc));
    }
    const FSA_VERSION_INFO& v = version.payload.version;
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "major_version %d %d %d time %d-%d-%d", v.major, v.minor, v.revision, v.year,
           v.month, v.day);
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d VEZFSA_Create ok! maxLibNum %d", 0, static_cast<int>(c.maxLibNum));
}

// Stops at the first failure and leaves the earlier blocks allocated; Create then calls Destroy,
// which frees them. The query buffer is sized by kMaxFeatLen, the same limit SendData puts on
// featLen, so the copy in compareNode fits.
int allocBuffers(Channel& c)
{
    int rc = allocBlock(c.queryBuf, kMaxFeatLen * c.queryBufNum, "pAiVcaFsaLib");
    if (rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "modelLibInfo Mem error");
        return rc;
    }
    rc = allocBlock(c.headInfo, static_cast<uint32_t>(sizeof(AI_VCA_FSA_MODEL_HEAD)) * c.maxModelNum, "fsaHeadInfo");
    if (rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "fsaHeadInfo Mem error");
        return rc;
    }
    rc = allocBlock(c.procBuf, static_cast<uint32_t>(sizeof(Node)) * kNodes, "fsaProcBuf");
    if (rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "fsaProcBuf Mem error");
        return rc;
    }
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFsaAllocMem totalMem is %d",
           static_cast<int>(c.queryBuf.size + c.headInfo.size + c.procBuf.size));
    return 0;
}

/* Puts the request nodes into the free queue and the libraries into their empty state. */
int openChannel(Channel& c, const AI_VCA_FSA_PLUGIN_PARAM& p)
{
    // The request nodes live inside procBuf, so allocBuffers must have succeeded before this
    // point. Their number, kNodes, limits how many requests can be waiting or in work at once.
    auto* nodes = static_cast<Node*>(c.procBuf.vir);
    for (uint32_t i = 0; i < kNodes; ++i)
        ai_queue_dataPush(&c.queue.set, &c.queue.set.freeQueue, &nodes[i]);
    // Marks all slots, also those from maxLibNum up, so that a lookup by library ID passes over
    // them until a library is put there.
    for (LibSlot& lib : c.lib)
        lib.modelNum = kFreeSlot;
    c.libNum = 0;
    c.modelIdx = 0;
    if (plugin_kit::copyUserData(c.user, p.pUserData, p.userDataLen, "vcaFsaUser") != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "userDataLen Mem error");
        return kErrMem;
    }
    c.callback = p.pFuncCallBack;
    // Set last, once the queue, the user data and the callback are in place, because SendData and
    // the task go by this flag. If the user data cannot be copied the channel stays closed and
    // Create undoes the rest.
    c.bOpen = 1;
    return 0;
}

/* Compares the node's feature with the library of each requested ID (one at most) and fills
 * the node's result. */
void compareNode(Channel& c, Node& node, FSA_RESULT& result)
{
    const AI_VCA_FSA_SEND_PARAM& send = node.sendParam;
    std::memcpy(c.queryBuf.vir, node.feature, send.featLen);
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "libNum %d", static_cast<int>(send.libNum));
    // The send parameter holds one library ID: further IDs would be read past it.
    uint32_t libNum = send.libNum;
    if (libNum > 1) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "libNum %d more than 1, only the first is compared",
               static_cast<int>(libNum));
        libNum = 1;
    }
    for (uint32_t k = 0; k < libNum; ++k) {
        const uint8_t* libId = send.libId;
        int32_t found = -1;
        // A free slot is ruled out before its ID is compared, so an ID left in it cannot match.
        // The search stops at the first slot that fits.
        for (uint32_t j = 0; j < c.maxLibNum; ++j)
            if (c.lib[j].modelNum != kFreeSlot && sameLibId(c, c.lib[j].libId, libId)) {
                AI_LOG(VEZLOG_LEVEL_INFO, kSource, "j %d LibID %.32s modelLibId %.32s", static_cast<int>(j),
                       reinterpret_cast<const char*>(libId), reinterpret_cast<const char*>(c.lib[j].libId));
                found = static_cast<int32_t>(j);
                break;
            }
        if (found < 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "maxLibNum %d model LibID %.32s is not find modelLibId %.32s",
                   static_cast<int>(c.maxLibNum), reinterpret_cast<const char*>(libId),
                   reinterpret_cast<const char*>(c.lib[0].libId));
            // An unknown library is not reported as an error to the caller: result keeps the zeros
            // the task put there, and the callback still runs with a similarity of 0 and no face
            // ID.
            continue;
        }
        for (uint32_t j = 0; j < c.maxLibNum; ++j)
            AI_LOG(VEZLOG_LEVEL_DEBUG, kSource, "k %d modelLibId %.32s", static_cast<int>(j),
                   reinterpret_cast<const char*>(c.lib[j].libId));
        const LibSlot& lib = c.lib[found];
        if (lib.handle == nullptr)
            continue;
        // The library's features are named from its index list (model slot s is feature ID s + 1,
        // every model kFeatWords long), which holds what the handle holds: no copy of the library.
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "feat_num %d", static_cast<int>(lib.modelNum));
        for (int32_t i = 0; i < lib.modelNum; ++i)
            AI_LOG(VEZLOG_LEVEL_INFO, kSource, "feat_id %d feat_len %d", static_cast<int>(lib.index[i] + 1),
                   static_cast<int>(kFeatWords));
        // An empty library has nothing to compare with, so the handle is not called and the zeroed
        // result stands.
        if (lib.modelNum <= 0)
            continue;
        FSA_FEAT query{};
        query.id = send.featId;
        // featLen counts bytes while the library wants 32-bit words: a feature of 1024 bytes has a
        // length of 256. Up to three odd bytes at the end would be dropped by the division.
        query.length = send.featLen / 4;
        query.data = static_cast<uint32_t*>(c.queryBuf.vir);
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "feat_id %d feat_len %d", static_cast<int>(query.id),
               static_cast<int>(query.length));
        FSA_FEAT_LIST list{};
        list.count = 1;
        list.features = &query;
        const int rc = VEZFSA_Process(lib.handle, &list, sizeof list, &result, sizeof result);
        if (rc != VCA_LIB_OK)
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d VEZFSA_Process error 0x%x", 0, static_cast<unsigned>(rc));
    }

    // Read even when no compare ran; the fields are then the zeros from the task's memset, so
    // featId is 0 as well and does not repeat the ID that was sent.
    const FSA_MATCH& match = result.matches[0];
    AI_VCA_FSA_COMPARE_RESULT& out = node.result;
    out.featId = match.queryId;
    out.simValue = match.value;
    out.bToFilt = match.pass;
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "Fsa most_sim_feat_id %d feat_id %d sim_value %f b_to_filt %d maxFaceIdLen %d",
           static_cast<int>(match.bestId), static_cast<int>(match.queryId), static_cast<double>(match.value),
           static_cast<int>(match.pass), static_cast<int>(c.maxFaceIdLen));
    // The requested library ID is returned whether or not it was found, so the receiver can tell
    // which library the answer is about.
    std::memcpy(out.libId, send.libId, c.maxLibIdLen);
    // Feature IDs start at 1 and head records at 0, so a best match of 5 reads record 4. An ID of
    // 0 means no match, and the upper bound keeps the index inside headInfo, which holds
    // maxModelNum records.
    if (match.bestId != 0 && match.bestId <= c.maxModelNum)
        std::memcpy(out.faceId, headRecords(c)[match.bestId - 1].faceId, c.maxFaceIdLen);
}

// Runs for the life of the process, one request per round: it takes a node and compares it under
// muData, then delivers the result under muDelivery. While the channel is closed or the queue is
// empty it drops muData before sleeping, so that Create and Destroy can get in.
void* TskVcaFsaCompare(void*)
{
    plugin_kit::nameTask("AiVcaFsaCompare", 0);
    // One static record is enough because Init starts a single task. It is cleared in each round,
    // so a request that finds no library cannot report the match of the one before.
    static FSA_RESULT result;
    for (;;) {
        Channel& c = *g_chan;
        DspVcaSemPend(&c.muData, -1);
        std::memset(&result, 0, sizeof result);
        if (c.bOpen == 0) {
            DspVcaSemPost(&c.muData);
            DspVcaTaskSleep(kClosedUs);
            continue;
        }
        Node* node = c.queue.popWork();
        if (node == nullptr) {
            DspVcaSemPost(&c.muData);
            DspVcaTaskSleep(kIdleUs);
            continue;
        }
        // Nodes are reused, and compareNode writes faceId only on a match; without this the face
        // ID of an earlier request would remain.
        std::memset(&node->result, 0, sizeof node->result);
        compareNode(c, *node, result);
        // muDelivery is taken before muData is let go, so there is no gap in which Destroy could
        // take all its locks and free the node. During the callback muData is free for others,
        // while Destroy has to wait for muDelivery. The callback must therefore not wait for a
        // Destroy to finish.
        DspVcaSemPend(&c.muDelivery, -1);
        DspVcaSemPost(&c.muData);
        if (c.callback != nullptr) {
            // The record and what it points to belong to this round: info is on the stack and the
            // result lies in the node. A receiver has to copy what it wants to keep before it
            // returns.
            AI_VCA_FSA_RESULT_INFO info{};
            info.callBackType = 1;
            info.pResult = &node->result;
            info.pVcaBufData = reinterpret_cast<AI_VCA_BUF_DATA*>(node->bufData);
            info.resultLen = sizeof(AI_VCA_FSA_COMPARE_RESULT);
            info.pSendParam = &node->sendParam;
            info.pUserData = node;
            info.userDataLen = 4;
            c.callback(&info);
        }
        // The node goes back only after the callback, which still reads its result and send
        // parameter; earlier, SendData could fill it with a new request.
        c.queue.giveBack(node);
        DspVcaSemPost(&c.muDelivery);
    }
    return nullptr;
}

/* The work of Destroy under the data and configuration locks. */
void closeChannel(Channel& c)
{
    for (uint32_t k = 0; k < kMaxLibSlots; ++k)
        freeLibMemory(c.lib[k]);
    c.bOpen = 0;
    // Back to the state after Init: both queues empty, every queue node in the pool.
    c.queue.drain();
    // Takes out the free request nodes as well. They point into procBuf, which is freed below, and
    // the next Create pushes the nodes of a new block.
    while (c.queue.popFree() != nullptr) {
    }
    plugin_kit::releaseUserData(c.user);
    freeBlock(c.queryBuf);
    c.lib[0].modelNum = 0;
    releaseIndexList(c, 0);
    freeBlock(c.headInfo);
    freeBlock(c.procBuf);
    c.maxLibIdLen = c.maxFaceIdLen = c.maxLibNum = c.maxModelNum = 0;
    c.bFaceIdCheck = 0;
    c.modelIdx = 0;
    c.libNum = 0;
    c.delNum = 0;
    std::memset(c.delFlag, 0, sizeof c.delFlag);
    c.callback = nullptr;
    c.lib[0].modelNum = 0;
    c.lib[0].index = nullptr;
    std::memset(c.lib[0].libId, 0, sizeof c.lib[0].libId);
}

} // namespace

// Null until Init has set it, so callers have to test it before use.
Channel* channel()
{
    return g_chan;
}

ComCtrl* common()
{
    return g_com;
}

// Compares the full configured length as raw bytes, not as text: two IDs with the same characters
// but different bytes after the terminating zero are different. The length is 0 once the channel
// is closed, when any two IDs would compare equal, so this has meaning only on a created channel.
bool sameLibId(const Channel& c, const uint8_t* a, const uint8_t* b)
{
    return std::memcmp(a, b, c.maxLibIdLen) == 0;
}

bool sameFaceId(const Channel& c, const uint8_t* a, const uint8_t* b)
{
    return std::memcmp(a, b, c.maxFaceIdLen) == 0;
}

} // namespace ai_fsa

using namespace ai_fsa;

extern "C" int AiVcaFsaInit(void)
{
    // A repeated Init changes nothing and reports success; it neither allocates again nor starts a
    // second task.
    if (g_chan != nullptr)
        return 0;
    auto* chan = plugin_kit::allocRecordArray<Channel>(1, "pAiVcaFsaCtrl");
    auto* com = plugin_kit::allocRecordArray<ComCtrl>(1, "pAiVcaFsaComCtrl");
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "pVcaFsaCtrl %p pAiVcaFsaComCtrl %p", static_cast<void*>(chan),
           static_cast<void*>(com));
    if (chan == nullptr || com == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pVcaFsaCtrl Mem error");
        return kErrMem;
    }
    if (!plugin_kit::createLocks({{&com->muAlloc, "muAlloc"},
                                  {&chan->muConfig, "muConfig"},
                                  {&chan->muData, "muData"},
                                  {&chan->muDeserSet, "muDeserSet"},
                                  {&chan->muDeserGet, "muDeserGet"},
                                  {&chan->muDelivery, "muDelivery"}},
                                 kSource))
        return kErrSem;
    const int32_t rc = chan->queue.init(nullptr, 0);
    if (rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Fsa vcaQueueObj error 0x%x", static_cast<unsigned>(rc));
        return kErrQueueInit;
    }
    // Both pointers must be set before the task starts, because its loop dereferences g_chan at
    // once without testing it.
    g_chan = chan;
    g_com = com;
    if (!plugin_kit::startTasks(TskVcaFsaCompare, 1, kTaskPriority, kTaskStack, "AiVcaFsaCompare", kSource))
        return kErrTask;
    return 0;
}

// Releases nothing: the records, the locks and the task stay, and a later Init finds them through
// g_chan.
extern "C" int AiVcaFsaDeInit(void)
{
    return 0;
}

extern "C" int AiVcaFsaLoadModel(AI_MODEL_PARAM*)
{
    return 0;
}

extern "C" int AiVcaFsaCreate(uint32_t* pChan, void* pCreateParam)
{
    if (g_chan == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Fsa is not init!");
        return kErrParam;
    }
    Channel& c = *g_chan;
    // There is one channel, so a second Create hands out channel 0 again and ignores its
    // parameters; new limits take effect only after Destroy. pChan may be null on this path but
    // not on the first Create.
    if (c.created) {
        if (pChan != nullptr)
            *pChan = 0;
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFsaCreate sucess");
        return 0;
    }
    const auto* p = static_cast<const AI_VCA_FSA_PLUGIN_PARAM*>(pCreateParam);
    if (p == nullptr || pChan == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pAiCreateParam %p or pVcaFsaChan %p is error", pCreateParam,
               static_cast<void*>(pChan));
        return kErrParam;
    }
    if (p->maxModelNum > kMaxModels || p->maxLibNum > kMaxLibSlots) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pVcaPluginParam maxModel %d maxLib %d is too large",
               static_cast<int>(p->maxModelNum), static_cast<int>(p->maxLibNum));
        return kErrParam;
    }
    // These lengths are later used unchecked in memcmp and memcpy on ID fields, so they are
    // bounded here. Zero is refused because a comparison of no bytes would make all IDs equal.
    if (p->maxLibIdLen < 1 || p->maxLibIdLen > AI_VCA_FSA_ID_LEN || p->maxFaceIdLen < 1 ||
        p->maxFaceIdLen > AI_VCA_FSA_ID_LEN) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "maxLibIdLen %d or maxFaceIdLen %d error", static_cast<int>(p->maxLibIdLen),
               static_cast<int>(p->maxFaceIdLen));
        return kErrParam;
    }
    if (plugin_kit::takeChannel(g_com->muAlloc, &c, 1) != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d FsaQueChan failed, ret 0x%x", -1, static_cast<unsigned>(-1));
        return kErrQueChan;
    }
    int rc = 0;
    {
        // Where several locks are taken the order is data, configuration, delivery, as in Destroy
        // and in the wait time setting; another order could deadlock. Holding both here keeps the
        // task and SendData away from a half-built channel.
        VcaSemLock data(c.muData);
        VcaSemLock config(c.muConfig);
        c.bFaceIdCheck = p->bFaceIdCheck;
        c.maxLibIdLen = p->maxLibIdLen;
        c.maxFaceIdLen = p->maxFaceIdLen;
        c.maxLibNum = p->maxLibNum;
        c.maxModelNum = p->maxModelNum;
        c.queryBufNum = 1;
        // createHandles overwrites the slots' memory tables without freeing them, so it runs only
        // while the channel is closed. It returns nothing: a slot without a handle does not make
        // Create fail.
        if (c.bOpen == 0)
            createHandles(c);
        rc = allocBuffers(c);
        if (rc != 0)
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFsaAllocMem error 0x%x", static_cast<unsigned>(rc));
        else
            rc = openChannel(c, *p);
        if (rc == 0) {
            *pChan = 0;
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d AiVcaFsaCreate ok!", 0);
        }
    }
    if (rc != 0) {
        // Destroy takes the same data and configuration locks, so it is called after the block
        // above has released them. It copes with a partly built channel because the free functions
        // skip what was never allocated.
        AiVcaFsaDestroy(0);
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "Chan %d AiVcaFsaCreate error 0x%x", 0, static_cast<unsigned>(rc));
        return rc;
    }
    c.created = true;
    return 0;
}

extern "C" int AiVcaFsaDestroy(uint32_t chan)
{
    if (chan != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d param error", static_cast<int>(chan));
        return kErrParam;
    }
    if (g_chan == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "fsaChan %d is not init error!", static_cast<int>(chan));
        return kErrParam;
    }
    Channel& c = *g_chan;
    {
        VcaSemLock data(c.muData);
        VcaSemLock config(c.muConfig);
        // Waits for a callback in progress, whose node lies in the memory closeChannel is about to
        // free.
        VcaSemLock delivery(c.muDelivery);
        closeChannel(c);
        if (!plugin_kit::releaseChannel(g_com->muAlloc, c))
            AI_LOG(VEZLOG_LEVEL_WARN, kSource, "aiVcaFsaChan %d not enable", static_cast<int>(chan));
    }
    {
        // The two serialising buffers have their own locks, taken one at a time after the three
        // channel locks are released, so they are never nested with those here.
        VcaSemLock lock(c.muDeserSet);
        freeBlock(c.deserSet);
    }
    {
        VcaSemLock lock(c.muDeserGet);
        freeBlock(c.deserGet);
    }
    c.created = false;
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "Chan %d AiVcaFsaDestroy ok!", static_cast<int>(chan));
    return 0;
}

// Copies the request into a free node and queues it for the task; the result comes later through
// the callback. It holds muConfig, which keeps Destroy from freeing the nodes meanwhile, but not
// muData, so a sender does not wait for a running compare.
extern "C" int AiVcaFsaSendData(uint32_t chan, void* pSendParam)
{
    auto* p = static_cast<AI_VCA_FSA_SEND_PARAM*>(pSendParam);
    if (chan != 0 || p == nullptr || g_chan == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaFsaChan %d %p is error!", static_cast<int>(chan), pSendParam);
        return kErrParam;
    }
    Channel& c = *g_chan;
    VcaSemLock config(c.muConfig);
    if (c.bOpen == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "fsaChan %d is not open", static_cast<int>(chan));
        return kErrNotOpen;
    }
    if (p->featLen < 1 || p->featLen > kMaxFeatLen || p->pFeat == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "modelLen %d pVcaBuf->pDataVir[0] %p error", static_cast<int>(p->featLen),
               p->pFeat);
        return kErrParam;
    }
    Node* node = c.queue.popFree();
    // Does not wait for a node: with all of them in use the request is refused at once, without a
    // callback, and the caller may send it again.
    if (node == nullptr)
        return kErrFull;
    node->mgrChan = p->mgrChan;
    // The parameter is copied with its pointers, which still lead to the caller's memory. The
    // feature itself is copied below, and the task compares that copy.
    node->sendParam = *p;
    std::memset(node->bufData, 0, sizeof node->bufData);
    // The picture record is optional, and the callback gets a zeroed one without it. When given,
    // it must be readable for the full size of bufData.
    if (p->pPicData != nullptr)
        std::memcpy(node->bufData, p->pPicData, sizeof node->bufData);
    std::memcpy(node->feature, p->pFeat, p->featLen);
    const int32_t rc = ai_queue_dataPush(&c.queue.set, &c.queue.set.vcaBufQueue, node);
    if (rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Fsa vcaBufQueue Push failed 0x%x", static_cast<unsigned>(rc));
        // Here the callback runs in the sender's own thread with muConfig held, and pResult stays
        // null. The caller learns of the failure twice, through retValue and the return code, and
        // the node is given back only after the callback has seen it.
        AI_VCA_FSA_RESULT_INFO& report = c.failReport;
        report = AI_VCA_FSA_RESULT_INFO{};
        report.callBackType = 1;
        report.retValue = static_cast<uint32_t>(rc);
        report.pSendParam = &node->sendParam;
        report.pUserData = node;
        report.userDataLen = 4;
        if (c.callback != nullptr)
            c.callback(&report);
        c.queue.giveBack(node);
        return rc;
    }
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "modelLen %d", static_cast<int>(p->featLen));
    return 0;
}

extern "C" int AiVcaFsaSetConfig(uint32_t chan, uint32_t type, void* pBuf, uint32_t len)
{
    if (chan != 0 || pBuf == nullptr || len == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pBuf %p size %d param error", pBuf, static_cast<int>(len));
        return kErrParam;
    }
    switch (type) {
    // Accepted without effect, so a caller that sends these settings to this module gets no error.
    case AI_SET_CONFIG_VCA_ALGORITHM_PARM:
    case AI_SET_CONFIG_VCA_SUB_PARAM:
        return 0;
    case AI_SET_CONFIG_SCHEDULER: {
        if (len < 4)
            return kErrParam;
        // Needs only the common record, so the scheduler can be set after Init and before a
        // channel is created.
        if (g_com == nullptr) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Fsa is not init!");
            return kErrParam;
        }
        uint32_t word;
        std::memcpy(&word, pBuf, sizeof word);
        g_com->scheduler = reinterpret_cast<void*>(uintptr_t{word});
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "SetScheduler pFsaSchedulerHandle:%p", g_com->scheduler);
        return 0;
    }
    case AI_SET_CONFIG_WAIT_BUF_TIME: {
        if (len < 4 || g_chan == nullptr) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error");
            return kErrParam;
        }
        VcaSemLock data(g_chan->muData);
        VcaSemLock config(g_chan->muConfig);
        std::memcpy(&g_chan->waitTime, pBuf, sizeof g_chan->waitTime);
        return 0;
    }
    case AI_SET_CONFIG_LIB_PARAM:
        if (len < sizeof(AI_VCA_FSA_SUB_PARAM) || g_chan == nullptr) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pBuf %p bufSize %d fsaChan %d error", pBuf, static_cast<int>(len),
                   static_cast<int>(chan));
            return kErrParam;
        }
        return setLibConfig(*g_chan, pBuf, len);
    default:
        return kErrConfigType;
    }
}

extern "C" int AiVcaFsaGetConfig(uint32_t chan, uint32_t type, void* pBuf, uint32_t len)
{
    if (chan != 0 || pBuf == nullptr || len == 0)
        return kErrParam;
    // Types above the last known one are refused here; gaps below it fall to the default case with
    // the same error.
    if (type > AI_GET_CONFIG_SERIALIZ_GET_CONFIG_DATA)
        return kErrConfigType;
    switch (type) {
    // These report success but leave pBuf untouched, so the caller must not take its contents for
    // an answer.
    case AI_GET_LIBRARY_SUPPORT_VCA_TYPE:
    case AI_GET_CONFIG_VCA_PROC_PARAM:
    case AI_GET_CONFIG_VCA_ALGORITHM_PARM:
    case AI_GET_CONFIG_SERIALIZ_RESULT_DATA:
    case AI_GET_CONFIG_SERIALIZ_GET_CONFIG_DATA:
        return 0;
    case AI_GET_CONFIG_SERIALIZ_SET_CONFIG_DATA:
        if (len < sizeof(AI_VCA_FSA_SERIAL_PARAM)) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "%p %d param error", pBuf, static_cast<int>(len));
            return kErrParam;
        }
        // Works on the caller's record alone and passes no channel, so g_chan is not tested here
        // as it is for the library request below.
        return serialiseRequest(*static_cast<AI_VCA_FSA_SERIAL_PARAM*>(pBuf));
    case AI_GET_CONFIG_VCA_SUB_PARAM:
        if (g_chan == nullptr)
            return kErrParam;
        return getLibRequest(*g_chan, pBuf, len);
    default:
        return kErrConfigType;
    }
}

// The entries are matched by position, so their order must follow the fields of
// AI_VCA_MODULE_FUNC. The two null entries, after LoadModel and at the end, are operations this
// module does not provide.
extern "C" const AI_VCA_MODULE_FUNC g_aiVcaFsaModule = {
    AiVcaFsaInit,    AiVcaFsaDeInit,   AiVcaFsaLoadModel, nullptr,           AiVcaFsaCreate,
    AiVcaFsaDestroy, AiVcaFsaSendData, AiVcaFsaSetConfig, AiVcaFsaGetConfig, nullptr,
};
