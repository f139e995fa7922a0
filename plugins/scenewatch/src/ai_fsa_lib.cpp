/* The compare module's feature libraries: set-config 14 (add models, delete models or whole
 * libraries, delete everything), the library and model-slot bookkeeping behind it, the get
 * request of get-config 10 and the serialisation of get-config 22. */
#include <cstdio>
#include <cstring>
#include <optional>

#include "ai_fsa.h"
#include "ai_fsa_state.h"
#include "dsputil_sem_lock.h"

namespace ai_fsa {

namespace {

constexpr uint32_t kDeserialAlign = 64;
// The first 16 bytes every added feature must carry: its feature head up to the zeros.
constexpr uint8_t kModelPrefix[16] = {'V', 'P', 'S', 'L', 0x45, 1, 1, 0, 22, 10, 12, 0, 0, 0, 0, 0};

// Shows ID bytes as text for the log. The ID fields are byte arrays that may fill up without a
// terminating zero, so the calls here print them with %.32s, which stops after 32 characters.
const char* idText(const uint8_t* id)
{
    return reinterpret_cast<const char*>(id);
}

/* ---------------------------------------------------------------- index lists */

/* Replaces library slot k's index list by one of entries entries (0: none), keeping the valid
 * entries and filling the rest with kFreeSlot. */
int resizeIndexList(Channel& c, uint32_t k, uint32_t entries)
{
    // The new list is allocated and filled before the old one is freed, so a failed allocation
    // returns with the slot exactly as it was. A request for the present capacity returns early
    // and costs nothing. With entries 0, no allocation is made, and index and indexPhy end up
    // null.
    LibSlot& lib = c.lib[k];
    if (entries == lib.indexCap)
        return 0;
    void* phy = nullptr;
    void* vir = nullptr;
    if (entries != 0) {
        char name[16];
        std::snprintf(name, sizeof name, "libBuf%u", static_cast<unsigned>(k));
        const uint32_t bytes = entries * static_cast<uint32_t>(sizeof(int32_t));
        if (DspVcaAllocSyetemMem(&phy, &vir, bytes, sizeof(int32_t), 1, name) != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaFsaChan %d libIdx %d memSize %d param error", 0,
                   static_cast<int>(k), static_cast<int>(bytes));
            return kErrMem;
        }
        auto* fresh = static_cast<int32_t*>(vir);
        // A slot that is not in use has kFreeSlot in modelNum rather than a count, so only a
        // positive value is taken as the number of entries to carry over.
        const uint32_t keep = lib.modelNum > 0 ? static_cast<uint32_t>(lib.modelNum) : 0;
        for (uint32_t i = 0; i < entries; ++i)
            fresh[i] = i < keep && i < lib.indexCap ? lib.index[i] : kFreeSlot;
    }
    if (lib.index != nullptr)
        DspVcaFreeSystemMem(lib.indexPhy, lib.index);
    // libMemCnt is the total size in bytes of all index lists. The old list's share goes out
    // before the new one's comes in, so indexCap must still hold the old capacity here: going from
    // 10 to 20 entries changes the total by -40 + 80 bytes.
    c.libMemCnt = c.libMemCnt - lib.indexCap * static_cast<uint32_t>(sizeof(int32_t)) +
                  entries * static_cast<uint32_t>(sizeof(int32_t));
    lib.index = static_cast<int32_t*>(vir);
    lib.indexPhy = phy;
    lib.indexCap = entries;
    // Rounding to kIndexStep gives a list at most one step more than its model count, so all lists
    // together stay within 4 bytes times (all models + one step per library). A larger total means
    // the bookkeeping has drifted; it is logged, and the resize still stands.
    if (c.libMemCnt > 4 * (c.maxModelNum + kIndexStep * c.maxLibNum))
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaFsaChan %d fsaLibMemCnt %d param error", 0,
               static_cast<int>(c.libMemCnt));
    return 0;
}

// count is the number of models before an add or after a delete. A library that holds all
// maxModelNum models is therefore still a valid request.
bool indexRequestValid(const Channel& c, uint32_t k, uint32_t count)
{
    if (k < c.maxLibNum && count <= c.maxModelNum)
        return true;
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaFsaChan %d libIdx %d libModelNum %d param error", 0, static_cast<int>(k),
           static_cast<int>(count));
    return false;
}

/* Room for one more entry behind count. */
int allocModelBuf(Channel& c, uint32_t k, uint32_t count)
{
    if (!indexRequestValid(c, k, count))
        return kErrParam;
    // The list must hold count + 1 entries, as manageAdd writes the new one at index count
    // straight after this call.
    if (c.lib[k].indexCap >= count + 1)
        return 0;
    // Rounds up to a multiple that is strictly above count. With count equal to kIndexStep - 1
    // this gives one step; with count equal to kIndexStep it gives two, because the first step is
    // already full.
    const int rc = resizeIndexList(c, k, (count / kIndexStep + 1) * kIndexStep);
    if (rc == 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_fsa_allocModelBuf chan %d fsaLibMemCnt %d libIdx %d libModelNum %d", 0,
               static_cast<int>(c.libMemCnt), static_cast<int>(k), static_cast<int>(count));
    return rc;
}

/* Shrinks to the next multiple of the step at or above count (nothing at 0). */
int releaseModelBuf(Channel& c, uint32_t k, uint32_t count)
{
    if (!indexRequestValid(c, k, count))
        return kErrParam;
    // Rounds up but keeps an exact multiple as it is, unlike allocModelBuf: a count of kIndexStep
    // needs one step, kIndexStep + 1 needs two, and 0 needs none. A library emptied this way loses
    // its list but stays in use with modelNum 0, and the next add allocates a list again.
    const uint32_t entries = (count + kIndexStep - 1) / kIndexStep * kIndexStep;
    if (entries >= c.lib[k].indexCap)
        return 0;
    const int rc = resizeIndexList(c, k, entries);
    if (rc == 0)
        AI_LOG(VEZLOG_LEVEL_DEBUG, kSource, "ai_fsa_releaseModelBuf Chan %d fsaLibMemCnt %d libIdx %d libModelNum %d",
               0, static_cast<int>(c.libMemCnt), static_cast<int>(k), static_cast<int>(count));
    return rc;
}

/* ---------------------------------------------------------------- bookkeeping */

/* The library slot in use with the head's library ID, or -1. */
int32_t findLib(const Channel& c, const AI_VCA_FSA_MODEL_HEAD& head)
{
    // A library in use may hold 0 models, so the test is against kFreeSlot and not against 0.
    // Unused slots are skipped before their ID is compared.
    for (uint32_t k = 0; k < c.maxLibNum; ++k)
        if (c.lib[k].modelNum != kFreeSlot && sameLibId(c, c.lib[k].libId, head.libId))
            return static_cast<int32_t>(k);
    return -1;
}

/* The library of a head record and, with withModel, the model slot of its face ID. */
int getUsedIdx(const Channel& c, const AI_VCA_FSA_MODEL_HEAD& head, bool withModel, uint32_t& k, uint32_t& slot)
{
    // The library is resolved first, and the face ID is then looked for only in that library's own
    // list. The same face ID in another library is not a match. slot is written only when
    // withModel is set and a match is found.
    const int32_t found = findLib(c, head);
    if (found < 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d AiVcaFsaLibGetUsedIdx Lib error %d", 0, found);
        return kErrParam;
    }
    k = static_cast<uint32_t>(found);
    if (!withModel)
        return 0;
    const LibSlot& lib = c.lib[k];
    const AI_VCA_FSA_MODEL_HEAD* heads = headRecords(const_cast<Channel&>(c));
    for (int32_t i = 0; i < lib.modelNum; ++i) {
        const int32_t s = lib.index[i];
        // The range test comes before the head record is read, since the list entry is used
        // directly as an index into the head records.
        if (s != kFreeSlot && static_cast<uint32_t>(s) < c.maxModelNum && sameFaceId(c, heads[s].faceId, head.faceId)) {
            slot = static_cast<uint32_t>(s);
            return 0;
        }
    }
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d AiVcaFsaLibGetUsedIdx Model error", 0);
    return kErrParam;
}

// Together with unmarkDeleted this keeps delNum equal to the number of set flags. Both change the
// count only when the flag really changes, so repeated calls do no harm. addModels relies on it
// when it computes the live models as modelIdx - delNum.
void markDeleted(Channel& c, uint32_t slot)
{
    if (c.delFlag[slot] == 0) {
        c.delFlag[slot] = 1;
        ++c.delNum;
    }
}

void unmarkDeleted(Channel& c, uint32_t slot)
{
    if (c.delFlag[slot] != 0) {
        c.delFlag[slot] = 0;
        --c.delNum;
    }
}

// Makes the slot available for another library. The handle stays in the slot, which is why
// deleteModels can still clear it after this call. libNum is not touched here, so each caller has
// to adjust it.
void freeLibSlot(Channel& c, uint32_t k)
{
    releaseIndexList(c, k);
    c.lib[k].modelNum = kFreeSlot;
    std::memset(c.lib[k].libId, 0, sizeof c.lib[k].libId);
}

/* Puts model slot `slot` into the library the head names, creating the library when there is
 * room; writes library and face index into the head. created tells whether it made the library. */
int manageAdd(Channel& c, AI_VCA_FSA_MODEL_HEAD& head, uint32_t slot, bool& created)
{
    created = false;
    int32_t k = findLib(c, head);
    if (k >= 0) {
        LibSlot& lib = c.lib[k];
        // Must run before the append below, which writes at index modelNum without a check of its
        // own.
        const int rc = allocModelBuf(c, static_cast<uint32_t>(k), static_cast<uint32_t>(lib.modelNum));
        if (rc != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d ai_fsa_allocModelBuf error.", 0);
            return rc;
        }
    } else {
        // Only a new library counts against maxLibNum; models can still be added to the existing
        // ones when this limit is reached. The first slot whose modelNum is kFreeSlot is taken.
        if (c.libNum >= c.maxLibNum) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d get more than %d Lib.", 0, static_cast<int>(c.maxLibNum));
            return kErrFull;
        }
        for (uint32_t j = 0; j < c.maxLibNum && k < 0; ++j)
            if (c.lib[j].modelNum == kFreeSlot)
                k = static_cast<int32_t>(j);
        if (k < 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d get more than %d Lib.", 0, static_cast<int>(c.maxLibNum));
            return kErrFull;
        }
        LibSlot& lib = c.lib[k];
        // Setting modelNum to 0 claims the slot. If the list can't be allocated, it goes back to
        // kFreeSlot, so a failed creation leaves no empty library behind.
        lib.modelNum = 0;
        const int rc = allocModelBuf(c, static_cast<uint32_t>(k), 0);
        if (rc != 0) {
            lib.modelNum = kFreeSlot;
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d ai_fsa_allocModelBuf error.", 0);
            return rc;
        }
        // The whole field is cleared before maxLibIdLen bytes are copied, so nothing of an earlier
        // ID remains behind a shorter one.
        std::memset(lib.libId, 0, sizeof lib.libId);
        std::memcpy(lib.libId, head.libId, c.maxLibIdLen);
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "modelLibId %.32s libId %.32s idx %d", idText(lib.libId), idText(head.libId),
               static_cast<int>(k));
        ++c.libNum;
        created = true;
    }
    LibSlot& lib = c.lib[k];
    // New slots go to the end of the list, and undoAdd depends on that when it looks for the slot
    // in the last entry. The two indexes written into the head tell the requester where the model
    // was placed.
    lib.index[lib.modelNum++] = static_cast<int32_t>(slot);
    head.libIndex = static_cast<uint32_t>(k);
    head.faceIndex = slot;
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "i %d idx %d maxLibNum %d", static_cast<int>(k), static_cast<int>(slot),
           static_cast<int>(c.maxLibNum));
    // Takes a reused slot out of the deleted count. For a fresh slot at the high-water mark the
    // flag is already clear, and nothing changes.
    unmarkDeleted(c, slot);
    return 0;
}

/* Takes model slot `slot` out of the library the head names and marks it deleted. */
int manageDelete(Channel& c, AI_VCA_FSA_MODEL_HEAD& head, uint32_t slot)
{
    const int32_t k = findLib(c, head);
    if (k < 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d del model LibID %.32s error.", 0, idText(head.libId));
        return kErrParam;
    }
    LibSlot& lib = c.lib[k];
    int32_t at = -1;
    for (int32_t i = 0; i < lib.modelNum && at < 0; ++i)
        if (lib.index[i] == static_cast<int32_t>(slot))
            at = i;
    if (at < 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d del model FaceID %d error.", 0, static_cast<int>(slot));
        return kErrParam;
    }
    // Closes the gap so that the first modelNum entries stay in use and in order. Deleting slot 7
    // from 4, 7, 9 gives 4, 9, 9; the last entry is then set to kFreeSlot, leaving 4, 9 with
    // modelNum 2.
    for (int32_t i = at; i + 1 < lib.modelNum; ++i)
        lib.index[i] = lib.index[i + 1];
    lib.index[--lib.modelNum] = kFreeSlot;
    markDeleted(c, slot);
    // Comes after the gap is closed, because the resize copies only the first modelNum entries.
    // Its result is not needed: if the smaller list can't be allocated, the larger one simply
    // stays in place.
    releaseModelBuf(c, static_cast<uint32_t>(k), static_cast<uint32_t>(lib.modelNum));
    head.libIndex = static_cast<uint32_t>(k);
    head.faceIndex = slot;
    return 0;
}

/* Takes the whole library the head names away; its model slots are marked deleted. */
int manageDeleteLib(Channel& c, AI_VCA_FSA_MODEL_HEAD& head)
{
    const int32_t k = findLib(c, head);
    if (k < 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d del model LibID %.32s error.", 0, idText(head.libId));
        return kErrParam;
    }
    LibSlot& lib = c.lib[k];
    int32_t left = lib.modelNum;
    // The flags have to be set while the list still exists, as freeLibSlot below releases it. left
    // counts the entries not yet visited and should reach 0.
    for (int32_t i = 0; i < lib.modelNum; ++i, --left)
        if (lib.index[i] != kFreeSlot && static_cast<uint32_t>(lib.index[i]) < c.maxModelNum)
            markDeleted(c, static_cast<uint32_t>(lib.index[i]));
    if (left != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d del modelLib left check %d error.", 0, static_cast<int>(left));
    freeLibSlot(c, static_cast<uint32_t>(k));
    --c.libNum;
    head.libIndex = static_cast<uint32_t>(k);
    return 0;
}

/* ---------------------------------------------------------------- set-config 14 */

int checkModels(Channel& c, const AI_VCA_FSA_LIB_CONFIG& cfg)
{
    // The handles hold features of one length: a model of another would be refused half-way.
    if (cfg.modelLen != kModelLen) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "modelLen %d error, the library takes %d", static_cast<int>(cfg.modelLen),
               static_cast<int>(kModelLen));
        return kErrParam;
    }
    // The whole batch is checked before addModels changes anything, so a model refused here leaves
    // the libraries as they were.
    const AI_VCA_FSA_MODEL_HEAD* heads = headRecords(c);
    for (uint32_t m = 0; m < cfg.modelNum; ++m) {
        // With the check switched on, a face ID may not match a live model of any library, not
        // just the one the head names. Deleted slots keep their old head record, so they are
        // skipped by flag; without that, a deleted face could not be added again until its slot
        // was reused.
        if (c.bFaceIdCheck != 0) {
            for (uint32_t s = 0; s < c.modelIdx; ++s)
                if (c.delFlag[s] == 0 && sameFaceId(c, heads[s].faceId, cfg.pHeadInfo[m].faceId)) {
                    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "fsaChan %d pos %d faceId same", 0, static_cast<int>(s));
                    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFsaFaceIdCheck 0x%x error",
                           static_cast<unsigned>(kErrParam));
                    return kErrParam;
                }
        }
        if (std::memcmp(cfg.pModel + uint64_t{m} * cfg.modelLen, kModelPrefix, sizeof kModelPrefix) != 0) {
            // Tells the requester which model was refused, through the first head: if the third
            // model has a wrong prefix, pHeadInfo[0].faceIndex becomes 2.
            cfg.pHeadInfo[0].faceIndex = m;
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFsaModelCheck 0x%x error", static_cast<unsigned>(kErrParam));
            return kErrParam;
        }
    }
    return 0;
}

/* The lowest deleted model slot, else the high-water mark. */
int freeModelSlot(Channel& c, uint32_t& slot)
{
    // Only finds a slot and does not claim it. With modelIdx 5 and slots 1 and 3 deleted the
    // answer is 1; with none deleted it is 5. A delNum of 0 skips the scan. The claim follows in
    // addModels, where manageAdd clears the flag of a reused slot or modelIdx moves past a new
    // one.
    for (uint32_t s = 0; c.delNum != 0 && s < c.modelIdx; ++s)
        if (c.delFlag[s] != 0) {
            slot = s;
            return 0;
        }
    if (c.modelIdx >= c.maxModelNum) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d get model idx %d error", 0, static_cast<int>(c.modelIdx));
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFsaLibGetFreeIdx 0x%x error", static_cast<unsigned>(kErrFull));
        return kErrFull;
    }
    slot = c.modelIdx;
    return 0;
}

/* Takes a just-added slot out of its library again (and the library, when the add made it). */
void undoAdd(Channel& c, const AI_VCA_FSA_MODEL_HEAD& head, uint32_t slot, bool wasDeleted, bool created)
{
    // head.libIndex must already have been set by manageAdd, so this is only for a slot whose
    // manageAdd succeeded.
    LibSlot& lib = c.lib[head.libIndex];
    if (lib.modelNum > 0 && lib.index[lib.modelNum - 1] == static_cast<int32_t>(slot))
        lib.index[--lib.modelNum] = kFreeSlot;
    // A library made for this one model goes away with it, and libNum is lowered by hand as
    // freeLibSlot leaves it alone. A library that existed before keeps its other models, and only
    // its list may shrink.
    if (created) {
        freeLibSlot(c, head.libIndex);
        --c.libNum;
    } else {
        releaseModelBuf(c, head.libIndex, static_cast<uint32_t>(lib.modelNum));
    }
    // A reused slot gets its flag back and counts as deleted again. A fresh slot needs nothing,
    // because modelIdx has not yet moved past it.
    if (wasDeleted)
        markDeleted(c, slot);
}

int addModels(Channel& c, AI_VCA_FSA_LIB_CONFIG& cfg)
{
    if (cfg.pHeadInfo == nullptr || cfg.pModel == nullptr || cfg.modelLen > kMaxFeatLen ||
        cfg.modelNum > AI_VCA_FSA_MAX_REQUEST_MODELS) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pHeadAddr %p pModelAddr %p fsaChan %d ModelNum %d modeLen %d error",
               static_cast<void*>(cfg.pHeadInfo), static_cast<void*>(cfg.pModel), 0, static_cast<int>(cfg.modelNum),
               static_cast<int>(cfg.modelLen));
        return kErrParam;
    }
    // Held until return, so that deletes and other adds, which take the same lock, can't change
    // slots or counts between the checks and the last model. The open state is read under it for
    // the same reason.
    VcaSemLock data(c.muData);
    if (c.bOpen == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "fsaChan %d is not open", 0);
        return kErrNotOpen;
    }
    // Slots below the mark minus the deleted ones are the live models. With modelIdx 10, delNum 3
    // and 5 new models the total is 12, which fits a maxModelNum of 12: three models reuse deleted
    // slots and two extend the mark.
    const uint32_t totalNum = c.modelIdx - c.delNum + cfg.modelNum;
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource,
           "totalNum %d modelNum %d modelIdx %d delLibInfo.modelNum %d maxModelNum %d modeLen %d",
           static_cast<int>(totalNum), static_cast<int>(cfg.modelNum), static_cast<int>(c.modelIdx),
           static_cast<int>(c.delNum), static_cast<int>(c.maxModelNum), static_cast<int>(cfg.modelLen));
    if (totalNum > c.maxModelNum || c.modelIdx > c.maxModelNum) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ModelNum %d modelIdx %d totalNum %d error", static_cast<int>(cfg.modelNum),
               static_cast<int>(c.modelIdx), static_cast<int>(totalNum));
        return kErrFull;
    }
    if (const int rc = checkModels(c, cfg); rc != 0)
        return rc;
    // The models are added one at a time. A failure returns at once, and those added earlier in
    // the batch stay in their libraries.
    for (uint32_t m = 0; m < cfg.modelNum; ++m) {
        AI_VCA_FSA_MODEL_HEAD& head = cfg.pHeadInfo[m];
        uint32_t slot = 0;
        int rc = freeModelSlot(c, slot);
        if (rc != 0)
            return rc;
        // Has to be read before manageAdd, which clears the flag; undoAdd needs the earlier state.
        const bool wasDeleted = c.delFlag[slot] != 0;
        bool created = false;
        rc = manageAdd(c, head, slot, created);
        if (rc != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFsaLibManage 0x%x error", static_cast<unsigned>(rc));
            return rc;
        }
        // The head is stored only after manageAdd has written libIndex and faceIndex into it, so
        // the stored record carries both.
        headRecords(c)[slot] = head;
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "modelIdx %d %d libIndex %d faceIndex %d", static_cast<int>(c.modelIdx),
               static_cast<int>(slot), static_cast<int>(head.libIndex), static_cast<int>(head.faceIndex));
        // Feature IDs are the model slot plus one, so slot 0 has ID 1; deleteModels forms the ID
        // the same way. The length is given in 32-bit words, so a model of 256 bytes would have
        // length 64. The offset is computed in 64 bits so that m * modelLen can't wrap.
        FSA_FEAT feat{};
        feat.id = slot + 1;
        feat.length = cfg.modelLen / 4;
        feat.data = reinterpret_cast<uint32_t*>(cfg.pModel + uint64_t{m} * cfg.modelLen);
        FSA_CFG fsaCfg{};
        fsaCfg.type = FSA_CFG_FEATURES;
        fsaCfg.payload.list.count = 1;
        fsaCfg.payload.list.features = &feat;
        void* handle = c.lib[head.libIndex].handle;
        // The handle belongs to the library slot. If it refuses the feature, the bookkeeping done
        // above is taken back, so that the lists and the handle keep naming the same models.
        rc = VEZFSA_SetConfig(handle, FSA_CFG_FEATURES, &fsaCfg, sizeof fsaCfg);
        if (rc != VCA_LIB_OK) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZFSA_SetConfig 0x%x error", static_cast<unsigned>(rc));
            undoAdd(c, head, slot, wasDeleted, created);
            return rc;
        }
        // The version is fetched for the log only. A failure here is logged, and the model stays
        // added.
        fsaCfg = FSA_CFG{};
        fsaCfg.type = FSA_CFG_FEAT_VERSION_INFO;
        rc = VEZFSA_GetConfig(handle, FSA_CFG_FEAT_VERSION_INFO, &fsaCfg, sizeof fsaCfg);
        if (rc != VCA_LIB_OK)
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZFSA_GetConfig FSA_CFG_FEAT_VERSION_INFO error 0x%x",
                   static_cast<unsigned>(rc));
        const FSA_VERSION_INFO& v = fsaCfg.payload.version;
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "feat plat %d major_version %d %d %d time %d-%d-%d", v.platform, v.major,
               v.minor, v.revision, v.year, v.month, v.day);
        // The mark moves only for a slot at the mark itself and only after the handle accepted the
        // feature, which is why undoAdd never has to lower it.
        if (slot == c.modelIdx)
            ++c.modelIdx;
    }
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFsaAddModel success idx %d ModelNum %d", static_cast<int>(c.modelIdx),
           static_cast<int>(cfg.modelNum));
    return 0;
}

/* One more than the highest model slot listed by a library other than k (0 when none). */
uint32_t markWithout(const Channel& c, uint32_t k)
{
    uint32_t mark = 0;
    for (uint32_t j = 0; j < c.maxLibNum; ++j) {
        // Library k is left out because its slots are about to go. Slots are shared by all
        // libraries, so each remaining list has to be searched for its highest entry.
        if (j == k || c.lib[j].modelNum == kFreeSlot)
            continue;
        for (int32_t i = 0; i < c.lib[j].modelNum; ++i)
            if (c.lib[j].index[i] != kFreeSlot && static_cast<uint32_t>(c.lib[j].index[i]) + 1 > mark)
                mark = static_cast<uint32_t>(c.lib[j].index[i]) + 1;
    }
    return mark;
}

// Serves both kinds of delete: FSA_CFG_DELETE with the ID of one feature, and FSA_CFG_CLEAR for
// the whole handle, where the callers pass ID 0.
int deleteFeature(Channel& c, void* handle, uint32_t type, uint32_t id)
{
    FSA_FEAT feat{};
    feat.id = id;
    FSA_CFG fsaCfg{};
    fsaCfg.type = type;
    fsaCfg.payload.list.count = 1;
    fsaCfg.payload.list.features = &feat;
    const int rc = VEZFSA_SetConfig(handle, type, &fsaCfg, sizeof fsaCfg);
    if (rc != VCA_LIB_OK)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZFSA_SetConfig 0x%x error", static_cast<unsigned>(rc));
    (void)c;
    return rc;
}

// bInputLib selects what the heads mean: with 0 each names one model by library and face ID,
// otherwise each names a whole library. Heads are handled in order, and the first failure ends the
// request with the earlier deletes done.
int deleteModels(Channel& c, AI_VCA_FSA_LIB_CONFIG& cfg)
{
    if (cfg.pHeadInfo == nullptr || cfg.modelNum > AI_VCA_FSA_MAX_REQUEST_MODELS) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pHeadAddr %p fsaChan %d ModelNum %d error",
               static_cast<void*>(cfg.pHeadInfo), 0, static_cast<int>(cfg.modelNum));
        return kErrParam;
    }
    VcaSemLock data(c.muData);
    if (c.bOpen == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "fsaChan %d is not open", 0);
        return kErrNotOpen;
    }
    if (cfg.modelNum > c.modelIdx) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "have %d %d but del %d error", static_cast<int>(c.modelIdx),
               static_cast<int>(c.delNum), static_cast<int>(cfg.modelNum));
        return kErrParam;
    }
    for (uint32_t m = 0; m < cfg.modelNum; ++m) {
        AI_VCA_FSA_MODEL_HEAD& head = cfg.pHeadInfo[m];
        uint32_t k = 0, slot = 0;
        if (cfg.bInputLib == 0) {
            int rc = getUsedIdx(c, head, true, k, slot);
            if (rc != 0) {
                AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFsaLibGetUsedIdx 0x%x error", static_cast<unsigned>(rc));
                return rc;
            }
            rc = manageDelete(c, head, slot);
            if (rc != 0) {
                AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFsaLibManage 0x%x error", static_cast<unsigned>(rc));
                return rc;
            }
            AI_LOG(VEZLOG_LEVEL_INFO, kSource, "modelIdx %d %d libIndex %d faceIndex %d", static_cast<int>(c.modelIdx),
                   static_cast<int>(slot), static_cast<int>(head.libIndex), static_cast<int>(head.faceIndex));
            rc = deleteFeature(c, c.lib[k].handle, FSA_CFG_DELETE, slot + 1);
            if (rc != VCA_LIB_OK)
                return rc;
            // Deleting the topmost slot lowers the mark instead of leaving a flagged slot. With
            // modelIdx 5 and slot 3 already deleted, deleting slot 4 gives modelIdx 4 and delNum
            // 1, so 3 models are live. Slots above the mark must not stay flagged, or modelIdx -
            // delNum would come out too low.
            if (slot + 1 == c.modelIdx) {
                c.modelIdx = slot;
                unmarkDeleted(c, slot);
            }
        } else {
            int rc = getUsedIdx(c, head, false, k, slot);
            if (rc != 0) {
                AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFsaLibGetUsedIdx 0x%x error", static_cast<unsigned>(rc));
                return rc;
            }
            // The mark falls to just above the highest slot the other libraries use. If library 0
            // lists 0, 1, 4 and library 1 lists 2, 3, 5, deleting library 1 gives mark 5: slots 2
            // and 3 stay flagged for reuse, slot 5 is dropped, and 5 - 2 leaves 3 live models.
            const uint32_t mark = markWithout(c, k);
            rc = manageDeleteLib(c, head);
            if (rc != 0) {
                AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFsaLibManage 0x%x error", static_cast<unsigned>(rc));
                return rc;
            }
            AI_LOG(VEZLOG_LEVEL_INFO, kSource, "modelIdx %d %d libIndex %d faceIndex %d", static_cast<int>(c.modelIdx),
                   static_cast<int>(mark), static_cast<int>(head.libIndex), static_cast<int>(head.faceIndex));
            rc = deleteFeature(c, c.lib[k].handle, FSA_CFG_CLEAR, 0);
            if (rc != VCA_LIB_OK)
                return rc;
            // Runs up to the old modelIdx, so it has to come before the mark is lowered. It also
            // clears slots in this range that earlier deletes had flagged.
            for (uint32_t s = mark; s < c.modelIdx; ++s)
                unmarkDeleted(c, s);
            c.modelIdx = mark;
        }
    }
    return 0;
}

int deleteAll(Channel& c)
{
    VcaSemLock data(c.muData);
    if (c.bOpen == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "fsaChan %d is not open", 0);
        return kErrNotOpen;
    }
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "fsaChan %d AiVcaFsaDelAllModel maxLibNum %d", 0,
           static_cast<int>(c.maxLibNum));
    // Goes through every library slot, in use or not, and clears its handle. A handle that reports
    // an error is logged by deleteFeature and does not stop the rest.
    for (uint32_t k = 0; k < c.maxLibNum; ++k) {
        deleteFeature(c, c.lib[k].handle, FSA_CFG_CLEAR, 0);
        c.lib[k].modelNum = 0;
        freeLibSlot(c, k);
    }
    c.libNum = 0;
    c.delNum = 0;
    std::memset(c.delFlag, 0, sizeof c.delFlag);
    c.modelIdx = 0;
    return 0;
}

/* The rebuilt-request buffer of a serialised blob, allocated on first use. */
int deserialBuffer(MemBlock& block, const char* name)
{
    // The buffer stays with the channel for later requests. Callers hold the lock that belongs to
    // the block, so two requests can't both allocate it. After a failed allocation the block is
    // reset, and the next request tries again.
    if (block.vir != nullptr)
        return 0;
    if (DspVcaAllocMem(&block.phy, &block.vir, AI_VCA_FSA_DESERIAL_BYTES, kDeserialAlign, 1, name) != 0) {
        block = MemBlock{};
        return kErrMem;
    }
    block.size = AI_VCA_FSA_DESERIAL_BYTES;
    return 0;
}

// Copies the word out instead of casting the pointer, so the buffer needs no particular alignment.
uint32_t firstWord(const void* buf)
{
    uint32_t word;
    std::memcpy(&word, buf, sizeof word);
    return word;
}

} // namespace

void releaseIndexList(Channel& c, uint32_t k)
{
    resizeIndexList(c, k, 0);
}

int setLibConfig(Channel& c, void* buf, uint32_t len)
{
    // The first word tells the two request forms apart: 0 means a plain AI_VCA_FSA_SUB_PARAM that
    // is used in place, anything else a serialised blob that must be rebuilt first.
    const bool serial = firstWord(buf) != 0;
    auto* request = static_cast<AI_VCA_FSA_SUB_PARAM*>(buf);
    // A serialised request is rebuilt in the channel's one buffer, which stays locked until the
    // answer is written back: two manager channels may configure at once.
    std::optional<VcaSemLock> deserial;
    if (serial) {
        if (len < AI_VCA_FSA_BLOB_LIB_PART) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaFsaChan:%d,param error:bufSize %u, %u", 0,
                   static_cast<unsigned>(len), AI_VCA_FSA_BLOB_LIB_PART);
            return kErrParam;
        }
        // This lock is taken before muData, which the add and delete functions take further down.
        // Keep that order in new code, as the reverse could deadlock.
        deserial.emplace(c.muDeserSet);
        int rc = deserialBuffer(c.deserSet, "deseralizeSetMem");
        if (rc == 0)
            rc = deserialiseSet(static_cast<const uint8_t*>(buf), len, static_cast<uint8_t*>(c.deserSet.vir));
        if (rc != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_fsa_deserialSetConfig error 0x%x", static_cast<unsigned>(rc));
            return rc;
        }
        request = static_cast<AI_VCA_FSA_SUB_PARAM*>(c.deserSet.vir);
    }
    // A rebuilt request has the same layout as a plain one, so these checks and the dispatch below
    // serve both forms.
    if (request->pSubParam == nullptr || request->subParamLen < AI_VCA_FSA_LIB_CONFIG_BYTES ||
        request->configType != AI_VCA_FSA_CONFIG_TYPE_LIB) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pBuf %p bufSize %d configType %d error", request->pSubParam,
               static_cast<int>(request->subParamLen), static_cast<int>(request->configType));
        return kErrParam;
    }
    auto& cfg = *static_cast<AI_VCA_FSA_LIB_CONFIG*>(request->pSubParam);
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFsaSetSubConfig faceCompareType %d bInputLib %d modelNum %d modelLen %d",
           static_cast<int>(cfg.faceCompareType), static_cast<int>(cfg.bInputLib), static_cast<int>(cfg.modelNum),
           static_cast<int>(cfg.modelLen));
    int rc;
    switch (cfg.faceCompareType) {
    case AI_VCA_FSA_ADD_MODEL:
        rc = addModels(c, cfg);
        break;
    case AI_VCA_FSA_DEL_MODEL:
        rc = deleteModels(c, cfg);
        break;
    case AI_VCA_FSA_DEL_ALL:
        rc = deleteAll(c);
        break;
    default:
        rc = kErrConfigType;
        break;
    }
    // The answer is written back even when the action failed, since the heads may carry results
    // such as the index of a refused model. Trouble in writing it is only logged, and the caller
    // still gets the result of the action itself.
    if (serial) {
        uint32_t written = 0;
        const int back = serialiseSet(request, sizeof *request, static_cast<uint8_t*>(buf), len, &written);
        if (back != 0)
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_fsa_serialSetconfig error 0x%x", static_cast<unsigned>(back));
    }
    return rc;
}

int getLibRequest(Channel& c, void* buf, uint32_t len)
{
    // Comes before the first word is read, so that the read stays inside the buffer.
    if (len < sizeof(AI_VCA_FSA_SUB_PARAM)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pBuf %p bufSize %d fsaChan %d error", buf, static_cast<int>(len), 0);
        return kErrParam;
    }
    const bool serial = firstWord(buf) != 0;
    auto* request = static_cast<AI_VCA_FSA_SUB_PARAM*>(buf);
    std::optional<VcaSemLock> deserial;
    if (serial) {
        if (len < AI_VCA_FSA_BLOB_HEAD) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaDfrChan:%d,param error:bufSize %u, %u", 0,
                   static_cast<unsigned>(len), AI_VCA_FSA_BLOB_HEAD);
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_fsa_deserialSetConfig error 0x%x",
                   static_cast<unsigned>(kErrParam));
            return kErrParam;
        }
        // The get path has its own lock and buffer, so rebuilding a get request doesn't wait for a
        // set request that is still using the other buffer.
        deserial.emplace(c.muDeserGet);
        int rc = deserialBuffer(c.deserGet, "deseralizeGetMem");
        if (rc == 0)
            rc = deserialiseGet(static_cast<const uint8_t*>(buf), len, static_cast<uint8_t*>(c.deserGet.vir));
        if (rc != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_fsa_deserialSetConfig error 0x%x", static_cast<unsigned>(rc));
            return rc;
        }
        request = static_cast<AI_VCA_FSA_SUB_PARAM*>(c.deserGet.vir);
    }
    if (request->pSubParam == nullptr || request->subParamLen < AI_VCA_FSA_GET_RECORD_MIN ||
        request->configType != AI_VCA_FSA_CONFIG_TYPE_LIB) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pBuf %p bufSize %d configType %d error", request->pSubParam,
               static_cast<int>(request->subParamLen), static_cast<int>(request->configType));
        return kErrParam;
    }
    if (c.bOpen == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "fsaChan %d is not open", 0);
        return kErrNotOpen;
    }
    {
        VcaSemLock data(c.muData);
    }
    // A plain request was used in place, so there is nothing to copy back.
    if (!serial)
        return 0;
    // The answer: the head again and, for records of kind 3 or 4, their trailing data.
    auto* blob = static_cast<uint8_t*>(buf);
    std::memcpy(blob, request, 3 * sizeof(uint32_t));
    const auto* record = static_cast<const uint8_t*>(request->pSubParam);
    const uint32_t kind = firstWord(record);
    if (kind == 3 || kind == 4) {
        // The offsets count from the start of the blob, while record starts behind the blob's
        // head, so the head's length is subtracted. The same holds for the source of the copy
        // below.
        const uint32_t trail = firstWord(record + (AI_VCA_FSA_GET_BLOB_OFF_LEN - AI_VCA_FSA_BLOB_HEAD));
        // trail comes from the request, so the sum is formed in 64 bits: a value near 0xFFFFFFFF
        // would wrap in 32 bits and pass the test against len.
        if (uint64_t{AI_VCA_FSA_GET_BLOB_TRAIL} + trail > len) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error resLen:%u, %d", static_cast<unsigned>(len),
                   static_cast<int>(trail));
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_fsa_serialSetconfig error 0x%x", static_cast<unsigned>(kErrParam));
        } else {
            std::memcpy(blob + AI_VCA_FSA_GET_BLOB_TRAIL, record + (AI_VCA_FSA_GET_BLOB_TRAIL - AI_VCA_FSA_BLOB_HEAD),
                        trail);
        }
    }
    return 0;
}

// Uses the same serialiser that setLibConfig uses for its answer, and hands it resLen of the
// descriptor as the place for the written length.
int serialiseRequest(AI_VCA_FSA_SERIAL_PARAM& desc)
{
    return serialiseSet(desc.pSrc, desc.srcLen, desc.pDst, desc.dstLen, &desc.resLen);
}

} // namespace ai_fsa
