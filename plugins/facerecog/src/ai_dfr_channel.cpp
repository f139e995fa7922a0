// The create and destroy slots: the channel's five library workspaces, its picture buffers,
// ROI block pool and error-result record, and their return.
#include <cstring>
#include <iterator>

#include "ai_frc.h"
#include "dfr_ctrl.h"
#include "face_attribute.h"
#include "face_detect.h"
#include "face_feature.h"
#include "face_landmark.h"
#include "face_quality.h"
#include "vezlog.h"

namespace dfr_plugin {

namespace {

/* The workspace calls of one face library, with its names in the log: the library's
 * (VEZFR_<name>_...) and the builder's (ai_dfr_create<shortName>Handle). */
struct WsCalls {
    const char* name;
    const char* shortName;
    uint32_t (*size)(DFR_PROC_PARAM, void*, MEM_TAB*);
    uint32_t (*init)(DFR_PROC_PARAM, void*, MEM_TAB*, void**);
    uint32_t (*release)(void*);
};

// Rows follow the order of the Lib values, because the functions below index the table with
// kWs[lib]; a row out of place would pair one library's model handle with another's calls.
const WsCalls kWs[kLibCount] = {
    {"Detect", "Det", VEZFR_Detect_GetWorkSpaceSize_v4, VEZFR_Detect_InitWorkSpace_v4,
     VEZFR_Detect_Release_Workspace_v4},
    {"Landmark", "Land", VEZFR_Landmark_GetWorkSpaceSize_v4, VEZFR_Landmark_InitWorkSpace_v4,
     VEZFR_Landmark_Release_Workspace_v4},
    {"Feature", "Feat", VEZFR_Feature_GetWorkSpaceSize_v4, VEZFR_Feature_InitWorkSpace_v4,
     VEZFR_Feature_Release_Workspace_v4},
    {"Attribute", "Attr", VEZFR_Attribute_GetWorkSpaceSize_v4, VEZFR_Attribute_InitWorkSpace_v4,
     VEZFR_Attribute_Release_Workspace_v4},
    {"Quality", "Qual", VEZFR_Quality_GetWorkSpaceSize_v4, VEZFR_Quality_InitWorkSpace_v4,
     VEZFR_Quality_Release_Workspace_v4},
};

// Copes with a half-built workspace: buildWorkspace calls it after a failure and closeChannel may
// then call it again for the same library. The nulled handle and zeroed table leave nothing to
// release a second time.
void releaseWorkspace(Ctrl& c, Lib lib)
{
    if (c.workspace[lib] != nullptr) {
        if (const uint32_t rc = kWs[lib].release(c.workspace[lib]); rc != DFR_OK)
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZFR_%s_Release_Workspace error 0x%x", kWs[lib].name,
                   static_cast<unsigned>(rc));
        c.workspace[lib] = nullptr;
    }
    DspVcaFreeMemTab(c.wsTab[lib], 5);
    std::memset(c.wsTab[lib], 0, sizeof c.wsTab[lib]);
}

// Runs size, allocation and initialisation as one chain; the first failure skips the rest and
// reaches the shared clean-up below. The model handle comes from state(), while workspace and
// memory table belong to the channel.
uint32_t buildWorkspace(Ctrl& c, Lib lib)
{
    void* handle = state().models.handle[lib];
    const DFR_PROC_PARAM param = procParamFor(lib);
    MEM_TAB tab[5]{};
    const WsCalls& calls = kWs[lib];
    uint32_t rc = calls.size(param, handle, tab);
    if (rc != DFR_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZFR_%s_GetWorkSpaceSize: %x", calls.name, static_cast<unsigned>(rc));
    } else if (const int32_t a = ai_dfr_allocMemTab(c.wsTab[lib], tab); a != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_dfr_allocMemTab: %x", static_cast<unsigned>(a));
        // Carried in rc so that the common tail sees it; a code of -1 becomes 0xffffffff here and
        // turns back into -1 through the cast in ai_dfr_create.
        rc = static_cast<uint32_t>(a);
    } else if ((rc = calls.init(param, handle, tab, &c.workspace[lib])) != DFR_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZFR_%s_InitWorkSpace: %x", calls.name, static_cast<unsigned>(rc));
    }
    if (rc == DFR_OK)
        return 0;
    releaseWorkspace(c, lib);
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_dfr_create%sHandle error 0x%x", calls.shortName, static_cast<unsigned>(rc));
    return rc;
}

bool allocBlock(MemBlock& b, uint32_t size, uint32_t alignment, const char* name)
{
    if (DspVcaAllocMem(&b.phy, &b.vir, size, alignment, 1, name) != 0) {
        // Drops whatever the failed call left in the addresses, because freeBlock and the null
        // tests in ai_dfr_create and allocBuffers take vir as the sign of an allocated block.
        b = {};
        return false;
    }
    b.size = size;
    return true;
}

void freeBlock(MemBlock& b)
{
    if (b.vir != nullptr)
        DspVcaFreeMem(b.phy, b.vir);
    b = {};
}

/* The channel locks create and destroy take, in order (see Ctrl). */
class ChannelLocks {
public:
    explicit ChannelLocks(Ctrl& c)
        : locks_{&c.sendLock, &c.inputLock,       &c.detectLock,      &c.featureLock,
                 &c.attrLock, &c.deliveryLock[0], &c.deliveryLock[1], &c.deliveryLock[2]}
    {
        // A fixed order keeps two holders from waiting on each other; set-config 13 likewise takes
        // sendLock before inputLock.
        for (DSP_VCA_SEM_IDX* l : locks_)
            DspVcaSemPend(l, -1);
    }
    ~ChannelLocks()
    {
        for (auto l = std::rbegin(locks_); l != std::rend(locks_); ++l)
            DspVcaSemPost(*l);
    }

private:
    // Five channel locks plus one delivery lock per stage. The constructor lists deliveryLock 0 to
    // 2 by hand, so a kStageCount above three needs more entries there, or both loops meet null
    // pointers.
    DSP_VCA_SEM_IDX* locks_[5 + kStageCount];
};

/* Every waiting record back to its free queue; the blocks of processing records back to the
 * pool. */
void drainQueues(Ctrl& c)
{
    for (auto& in : c.input)
        while (InputRecord* r = in.popWork())
            c.input[kNormal].giveBack(r);
    // Processing records, unlike input records, go back to the queue of their own lane. Their
    // blocks have to be returned while the pool still exists, so this runs before
    // ai_dfr_freeQuebuf.
    const auto giveBack = [&c](ProcRecord* r, uint32_t lane) {
        if (r->block != nullptr && c.poolHandle != nullptr)
            ai_util_memBlockFree(c.poolHandle, r->block);
        r->block = nullptr;
        c.proc[lane].giveBack(r);
    };
    for (auto& stage : c.stage)
        for (uint32_t lane = 0; lane < kLaneCount; ++lane)
            while (ProcRecord* r = stage[lane].pop())
                giveBack(r, lane);
}

void ai_dfr_freeQuebuf(Ctrl& c)
{
    for (MemBlock& b : c.pictures)
        freeBlock(b);
    for (auto& lane : c.inputRecords)
        for (InputRecord& r : lane) {
            // A null vir[0] tells ai_dfr_sendData that the record has no picture buffer, and it
            // then refuses the input instead of writing.
            std::memset(r.vir, 0, sizeof r.vir);
            std::memset(r.phy, 0, sizeof r.phy);
        }
    c.poolHandle = nullptr;
    freeBlock(c.pool);
}

// Leaves what it already obtained in place when it fails, for closeChannel to free. Picture blocks
// are overwritten without a test, so they must be empty on entry.
int32_t allocBuffers(Ctrl& c)
{
    for (uint32_t i = 0; i < kLaneRecords; ++i)
        if (!allocBlock(c.pictures[i], kPicBytes, 128, "vcaDfrBufInfo"))
            return AI_DFR_ERR_MEM;
    /* Both lanes draw their input records from the normal set: give each of them a buffer. */
    for (uint32_t i = 0; i < kLaneRecords; ++i) {
        InputRecord& r = c.inputRecords[kNormal][i];
        r.vir[0] = c.pictures[i].vir;
        r.phy[0] = c.pictures[i].phy;
    }
    if (c.pool.vir == nullptr) {
        if (!allocBlock(c.pool, kPoolBytes, 128, "vcaDfrBufInfo"))
            return AI_DFR_ERR_MEM;
        // On failure the block stays in c.pool until ai_dfr_create runs closeChannel; without
        // that, the next create would take the non-null vir for a pool that is ready.
        if (ai_util_memBockInit(&c.poolHandle, c.pool.vir, c.pool.size) != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_util_memBockInit failed");
            return AI_DFR_ERR_MEM;
        }
    }
    return 0;
}

// Serves both destroy and a create that failed half-way, so each step has to accept resources that
// were never obtained.
void closeChannel(uint32_t chan)
{
    Ctrl& c = state().ctrl[chan];
    {
        ChannelLocks locks(c);
        // Cleared under sendLock, where ai_dfr_sendData reads it: a sender that was waiting for
        // the lock finds 0 and returns AI_DFR_ERR_NOT_OPEN.
        c.bOpen.store(0);
        drainQueues(c);
        for (int lib = kQual; lib >= kDet; --lib)
            releaseWorkspace(c, static_cast<Lib>(lib));
        plugin_kit::releaseUserData(c.user);
        freeBlock(c.errorRecord);
        ai_dfr_freeQuebuf(c);
        c.callback = nullptr;
        c.aiVcaType = 0;
    }
    {
        // serialLock is not among the ChannelLocks; serialise takes it alone, so the buffer is
        // freed in a separate step once the others are released.
        VcaSemLock lock(c.serialLock);
        freeBlock(c.serial);
    }
    if (!plugin_kit::releaseChannel(state().chanLock, c))
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaDfrChan %d not enable", static_cast<int>(chan));
}

} // namespace

int ai_dfr_create(uint32_t* handle, AI_VCA_CREATE_PARAM* param)
{
    if (handle == nullptr || param == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_dfr_create param error ");
        return AI_DFR_ERR_PARAM;
    }
    if (param->aiVcaType == AI_VCA_FRC_MODEL) {
        // Whatever code this call fails with, the caller gets AI_DFR_ERR_PARAM; the code itself
        // appears only in the log.
        if (const int rc = AiVcaFrcCreate(handle, param); rc != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFrcCreate error 0x%x", static_cast<unsigned>(rc));
            return AI_DFR_ERR_PARAM;
        }
        return 0;
    }
    State& s = state();
    if (channelCount() == 0)
        return AI_DFR_ERR_PARAM;
    const uint32_t chan = plugin_kit::takeChannel(s.chanLock, s.ctrl, channelCount());
    if (chan >= channelCount()) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_dfr_queChan failed ret = %d", -1);
        return AI_DFR_ERR_NO_CHAN;
    }
    Ctrl& c = s.ctrl[chan];
    int32_t rc = 0;
    {
        ChannelLocks locks(c);
        for (uint32_t lib = 0; lib < kLibCount && rc == 0; ++lib)
            rc = static_cast<int32_t>(buildWorkspace(c, static_cast<Lib>(lib)));
        if (rc == 0) {
            AI_LOG(VEZLOG_LEVEL_INFO, kSource, "chan %d VcaDfrOpen success", static_cast<int>(chan));
            if (plugin_kit::copyUserData(c.user, param->pUserData, param->userDataLen, "vcaDfrUser") != 0) {
                AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DspVcaAllocMem vcaDfrUser failed");
                rc = -1;
            }
        }
        // Sized as a ProcRecord because inputTask casts the block to one when it reports an input
        // that failed its checks.
        if (rc == 0 && c.errorRecord.vir == nullptr &&
            !allocBlock(c.errorRecord, sizeof(ProcRecord), 128, "dfrVcaOutMem"))
            rc = AI_DFR_ERR_MEM;
        if (rc == 0)
            rc = allocBuffers(c);
        if (rc == 0) {
            for (auto& in : c.input)
                while (InputRecord* r = in.popWork())
                    c.input[kNormal].giveBack(r);
            c.aiVcaType = param->aiVcaType;
            c.callback = param->pFuncCallBack;
            c.bOpen.store(1);
            *handle = chan;
            return 0;
        }
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_dfr_open aiVcaDfrChan %d failed", static_cast<int>(chan));
    }
    // Has to stay outside the block above: closeChannel takes the same locks, and with them still
    // held here it would wait for itself.
    closeChannel(chan);
    return rc;
}

int ai_dfr_destroy(uint32_t chan)
{
    // Handles from kFrcChannel upwards go to the face library service; a number between
    // channelCount() and kFrcChannel is only logged and answered with 0.
    if (chan >= kFrcChannel)
        return AiVcaFrcDestroy(chan);
    if (chan >= channelCount()) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaDfrChan %d not enable", static_cast<int>(chan));
        return 0;
    }
    closeChannel(chan);
    return 0;
}

} // namespace dfr_plugin
