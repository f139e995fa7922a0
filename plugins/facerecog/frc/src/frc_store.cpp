// The library store: add, delete, clear and no-op commands and the four queries, run with the
// library lock and the sort locks held by the caller.
#include <algorithm>
#include <cstring>

#include "frc_ctrl.h"
#include "vezlog.h"

namespace frc {

namespace {

// A modelCount of -1 marks an unused entry. A count of 0 is different: the library exists but
// holds no models.
constexpr int32_t kFreeEntry = -1;

// The precision of a %.*s format must be an int, and identifiers are printed by length because
// they may lack a terminator.
int idLen(uint32_t len)
{
    return static_cast<int>(len);
}

// The mark counts the slots handed out from the bottom, holes included. With mark 10 and 3 freed
// slots, 7 models are live.
uint32_t live(const Store& s)
{
    return s.mark.load(std::memory_order_relaxed) - s.freedCount;
}

// The release order makes slot contents written earlier visible to a reader that loads the new
// mark with acquire, so fill a slot before raising the mark over it.
void setMark(Store& s, uint32_t mark)
{
    s.mark.store(mark, std::memory_order_release);
}

// The flag and the counter must change together. Freeing a slot twice would count it twice and
// make live() too small, so callers first make sure that it is in use. The stored head and feature
// stay as they were.
void freeSlot(Store& s, uint32_t slot)
{
    s.freed[slot] = 1;
    ++s.freedCount;
}

// Must be given a freed slot, otherwise freedCount drops without cause and wraps below zero.
void unfreeSlot(Store& s, uint32_t slot)
{
    s.freed[slot] = 0;
    --s.freedCount;
}

// A slot removed at the top of the store lowers the mark to it.
void dropTopSlot(Store& s, uint32_t slot)
{
    // Expects a slot that was just freed. Holes are counted only below the mark, so the slot
    // leaves freedCount as the mark comes down. With mark 5, removing slot 4 gives mark 4. If slot
    // 3 was freed earlier it remains a counted hole, because the mark falls by one step at a time.
    if (slot + 1 == s.mark.load(std::memory_order_relaxed)) {
        unfreeSlot(s, slot);
        setMark(s, slot);
    }
}

// The first entry below maxLib with this identifier, whatever its count.
int32_t entryById(const Ctrl& c, const uint8_t* libId)
{
    // Unlike findLibrary this does not look at modelCount, so callers cannot conclude from a match
    // that the entry is in use.
    for (uint32_t e = 0; e < c.cfg.maxLib; ++e)
        if (sameId(c.store.libId[e], libId, c.cfg.maxLibIdLen))
            return static_cast<int32_t>(e);
    return -1;
}

// The range test comes before the read of freed, so a slot number taken straight from a caller may
// be passed.
bool liveSlot(const Ctrl& c, uint32_t slot)
{
    return slot < c.store.mark.load(std::memory_order_relaxed) && slot < AI_FRC_MAX_MODEL && c.store.freed[slot] == 0;
}

// ---------------------------------------------------------------- add

int32_t checkAdd(const Ctrl& c, const AI_FRC_LIB_CMD& cmd)
{
    const Store& s = c.store;
    const uint32_t mark = s.mark.load(std::memory_order_relaxed);
    // Capacity is measured in live models, so freed slots can be filled again: with maxModel 100,
    // mark 100 and 20 freed, 20 more fit. The sum is 64-bit because a large modelNum could wrap a
    // 32-bit one.
    if (uint64_t{live(s)} + cmd.modelNum > c.cfg.maxModel || mark > c.cfg.maxModel) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ModelNum %d modelIdx %d totalNum %d error", static_cast<int>(cmd.modelNum),
               static_cast<int>(mark), static_cast<int>(c.cfg.maxModel));
        return AI_FRC_ERR_FULL;
    }
    const uint8_t* features = static_cast<const uint8_t*>(cmd.pModelAddr);
    for (uint32_t k = 0; k < cmd.modelNum; ++k) {
        const AI_FRC_MODEL_HEAD& head = cmd.pHeadAddr[k];
        // Compares the new face with every live stored head, whatever its library, so the cost
        // grows with modelNum times the mark. Freed slots are passed over since their old heads
        // are still in the table.
        if (c.cfg.bFaceIdCheck != 0 && c.cfg.bSync == 0 && c.headTable() != nullptr)
            for (uint32_t slot = 0; slot < mark; ++slot)
                if (s.freed[slot] == 0 && sameId(c.headTable()[slot].faceId, head.faceId, c.cfg.maxFaceIdLen)) {
                    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "frcChan %d pos %d faceId same",
                           static_cast<int>(AI_FRC_CHANNEL), static_cast<int>(slot));
                    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFrcFaceIdCheck 0x%x error", AI_FRC_ERR_FACE_ID_SAME);
                    return AI_FRC_ERR_FACE_ID_SAME;
                }
        if (!featureHeaderOk(features + uint64_t{k} * cmd.modelLen)) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFrcModelCheck 0x%x error", static_cast<unsigned>(-1));
            // The caller learns which model was refused from the first head: a bad header in the
            // third model puts 2 there. All models are checked before any is stored, so this
            // refusal leaves the store unchanged.
            cmd.pHeadAddr[0].faceIndex = k;
            return AI_FRC_ERR_HEADER;
        }
    }
    return 0;
}

// Suggests a slot without reserving it. A second call returns the same slot until addModels clears
// its freed flag or raises the mark.
int32_t takeSlot(const Ctrl& c, uint32_t& slot)
{
    const Store& s = c.store;
    const uint32_t mark = s.mark.load(std::memory_order_relaxed);
    // The lowest hole is preferred to growing the store: with mark 5 and slots 1 and 3 freed the
    // answer is 1, and with no holes it is 5. The counter spares the scan when there are none.
    if (s.freedCount != 0) {
        for (uint32_t i = 0; i < mark; ++i)
            if (s.freed[i] != 0) {
                slot = i;
                return 0;
            }
    }
    // The mark is also the index of the first slot not yet handed out.
    if (mark < c.cfg.maxModel) {
        slot = mark;
        return 0;
    }
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d get model idx %d error", static_cast<int>(AI_FRC_CHANNEL),
           static_cast<int>(mark));
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFrcLibGetFreeIdx 0x%x error", AI_FRC_ERR_NO_SLOT);
    return AI_FRC_ERR_NO_SLOT;
}

// Puts the slot into the library named by libId, creating the library if it is not in use yet, and
// reports its entry index.
int32_t joinLibrary(Ctrl& c, const uint8_t* libId, uint32_t slot, uint32_t& entry)
{
    Store& s = c.store;
    int32_t e = findLibrary(c, libId);
    if (e >= 0) {
        // The old count is the position of the new last element, so the list is written before the
        // count grows. The count is kept even where the channel has no lists.
        if (s.list[e] != nullptr)
            s.list[e][s.modelCount[e]] = static_cast<int32_t>(slot);
        ++s.modelCount[e];
        entry = static_cast<uint32_t>(e);
        return 0;
    }
    // When libCount has reached maxLib the scan does not start, and the call ends in the error
    // below.
    for (uint32_t i = 0; i < c.cfg.maxLib && s.libCount < c.cfg.maxLib; ++i)
        if (s.modelCount[i] == kFreeEntry) {
            // The whole field is cleared because the copy fills just maxLibIdLen bytes of it.
            std::memset(s.libId[i], 0, AI_FRC_MAX_LIB_ID);
            std::memcpy(s.libId[i], libId, c.cfg.maxLibIdLen);
            s.modelCount[i] = 1;
            if (s.list[i] != nullptr)
                s.list[i][0] = static_cast<int32_t>(slot);
            ++s.libCount;
            entry = i;
            return 0;
        }
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d get more than %d Lib.", static_cast<int>(AI_FRC_CHANNEL),
           static_cast<int>(c.cfg.maxLib));
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFrcLibManage 0x%x error", AI_FRC_ERR_FULL);
    return AI_FRC_ERR_FULL;
}

int32_t addModels(Ctrl& c, AI_FRC_LIB_CMD& cmd)
{
    // The upper length limit keeps the copy into a model's feature within AI_FRC_MAX_FEATURE, and
    // the lower one makes sure each feature has the header bytes that checkAdd inspects.
    if (cmd.pModelAddr == nullptr || cmd.pHeadAddr == nullptr || cmd.modelNum > AI_FRC_MAX_CMD_MODELS ||
        cmd.modelLen > AI_FRC_MAX_FEATURE || cmd.modelLen < AI_FRC_FEATURE_HEADER_BYTES) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pHeadAddr %p pModelAddr %p frcChan %d ModelNum %d modeLen %d error",
               static_cast<void*>(cmd.pHeadAddr), cmd.pModelAddr, static_cast<int>(AI_FRC_CHANNEL),
               static_cast<int>(cmd.modelNum), static_cast<int>(cmd.modelLen));
        return AI_FRC_ERR_PARAM;
    }
    if (const int32_t rc = checkAdd(c, cmd); rc != 0)
        return rc;
    Store& s = c.store;
    const uint8_t* features = static_cast<const uint8_t*>(cmd.pModelAddr);
    // An error in this loop returns at once and leaves the models before k stored. The failing one
    // has not touched the freed flags or the mark, so its slot stays available.
    for (uint32_t k = 0; k < cmd.modelNum; ++k) {
        AI_FRC_MODEL_HEAD& head = cmd.pHeadAddr[k];
        uint32_t slot = 0;
        uint32_t entry = 0;
        if (const int32_t rc = takeSlot(c, slot); rc != 0)
            return rc;
        if (const int32_t rc = joinLibrary(c, head.libId, slot, entry); rc != 0)
            return rc;
        // Written to the caller's head first, so the copies stored below carry the same slot and
        // entry that the caller gets back.
        head.faceIndex = slot;
        head.libIndex = entry;
        // Set when takeSlot reused a hole. A slot at the mark was never counted as freed.
        if (s.freed[slot] != 0)
            unfreeSlot(s, slot);
        if (AI_FRC_MODEL_HEAD* heads = c.headTable(); heads != nullptr)
            heads[slot] = head;
        if (AI_FRC_MODEL* models = c.models(); models != nullptr) {
            // Features lie back to back, modelLen bytes apart, and the offset is computed in 64
            // bits so that it cannot wrap.
            std::memcpy(models[slot].feature, features + uint64_t{k} * cmd.modelLen, cmd.modelLen);
            models[slot].head = head;
        }
        // Comes last, once head and feature are in place, because raising the mark publishes the
        // slot. A reused hole already lies below the mark.
        if (slot == s.mark.load(std::memory_order_relaxed))
            setMark(s, slot + 1);
    }
    return 0;
}

// ---------------------------------------------------------------- delete

int32_t findUsed(const Ctrl& c, const uint8_t* libId)
{
    const int32_t e = findLibrary(c, libId);
    if (e < 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d AiVcaFrcLibGetUsedIdx Lib error %d",
               static_cast<int>(AI_FRC_CHANNEL), static_cast<int>(e));
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFrcLibGetUsedIdx 0x%x error", AI_FRC_ERR_NO_LIB);
    }
    return e;
}

// One more than the highest slot of every library in use but `skip`.
uint32_t boundOfOthers(const Ctrl& c, int32_t skip)
{
    const Store& s = c.store;
    // Stays 0 if no other library holds a model, which lets the caller lower the mark all the way.
    // With slots 2 and 6 held by others the result is 7.
    uint32_t bound = 0;
    for (uint32_t e = 0; e < c.cfg.maxLib; ++e) {
        if (static_cast<int32_t>(e) == skip || s.modelCount[e] == kFreeEntry || s.list[e] == nullptr)
            continue;
        for (int32_t k = 0; k < s.modelCount[e]; ++k)
            bound = std::max(bound, static_cast<uint32_t>(s.list[e][k]) + 1);
    }
    return bound;
}

// Frees all models of one library and its entry, then lowers the mark if the top of the store
// became empty. The bound is shared by all heads of a command and can only grow, so a later
// library does not lower the mark below what an earlier one required.
int32_t deleteLibrary(Ctrl& c, AI_FRC_MODEL_HEAD& head, uint32_t& bound)
{
    Store& s = c.store;
    if (c.cfg.bSync != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d is sync cannot del lib.", static_cast<int>(AI_FRC_CHANNEL));
        return AI_FRC_ERR_MODE;
    }
    const int32_t found = findUsed(c, head.libId);
    if (found < 0)
        return AI_FRC_ERR_NO_LIB;
    // Taken while the library is still listed, hence the entry to skip.
    bound = std::max(bound, boundOfOthers(c, found));
    const int32_t e = entryById(c, head.libId);
    if (e < 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d del model LibID %.*s error.", static_cast<int>(AI_FRC_CHANNEL),
               idLen(c.cfg.maxLibIdLen), reinterpret_cast<const char*>(head.libId));
        return AI_FRC_ERR_PARAM;
    }
    int32_t* list = s.list[e];
    const int32_t count = s.modelCount[e];
    for (int32_t k = 0; k < count && list != nullptr; ++k) {
        const uint32_t slot = static_cast<uint32_t>(list[k]);
        // Skips values outside the array and slots already freed, which would otherwise be counted
        // twice. The model count goes down for these too, so it reaches 0 after a full pass.
        if (slot < AI_FRC_MAX_MODEL && s.freed[slot] == 0)
            freeSlot(s, slot);
        --s.modelCount[e];
    }
    if (list != nullptr)
        std::fill(list, list + c.cfg.maxModel, -1);
    // A count above 0 remains when the entry has no list to walk. It is logged, and the entry is
    // released all the same.
    if (s.modelCount[e] > 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d del modelLib left check %d error.",
               static_cast<int>(AI_FRC_CHANNEL), static_cast<int>(s.modelCount[e]));
    // Makes the entry available to joinLibrary again. It must go together with the decrement of
    // libCount, which limits the number of libraries.
    s.modelCount[e] = kFreeEntry;
    std::memset(s.libId[e], 0, AI_FRC_MAX_LIB_ID);
    --s.libCount;
    head.libIndex = static_cast<uint32_t>(e);
    const uint32_t mark = s.mark.load(std::memory_order_relaxed);
    // No remaining library uses a slot at or above the bound, so those up to the mark are holes
    // and leave freedCount together. With mark 8, slots 5 to 7 just freed and bound 5, the count
    // falls by 3 and the mark becomes 5.
    if (bound < mark) {
        // The test compares before it decrements, so the loop visits mark - 1 down to bound and
        // also ends correctly when the unsigned bound is 0.
        for (uint32_t slot = mark; slot-- > bound;)
            s.freed[slot] = 0;
        s.freedCount -= mark - bound;
        setMark(s, bound);
    }
    return 0;
}

// A synchronous channel keeps no lists: the slot comes from the head alone.
int32_t deleteByIndex(Ctrl& c, const AI_FRC_MODEL_HEAD& head)
{
    Store& s = c.store;
    const uint32_t slot = head.faceIndex;
    // Must precede the read of freed, as the index comes straight from the caller.
    if (slot >= s.mark.load(std::memory_order_relaxed)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d faceIndex %d bigger than %d.", static_cast<int>(AI_FRC_CHANNEL),
               static_cast<int>(slot), static_cast<int>(s.mark.load(std::memory_order_relaxed)));
        return AI_FRC_ERR_PARAM;
    }
    if (s.freed[slot] != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d faceIndex %d already deleted.", static_cast<int>(AI_FRC_CHANNEL),
               static_cast<int>(slot));
        return AI_FRC_ERR_NO_MODEL;
    }
    // The order matters: dropTopSlot takes back the count that freeSlot adds when the slot is the
    // topmost one.
    freeSlot(s, slot);
    dropTopSlot(s, slot);
    return 0;
}

// Looks through one library's list only, so the same face stored under another library is not
// matched. The list must exist.
int32_t findSlotInList(const Ctrl& c, int32_t e, const uint8_t* faceId)
{
    const Store& s = c.store;
    for (int32_t k = 0; k < s.modelCount[e]; ++k) {
        const uint32_t slot = static_cast<uint32_t>(s.list[e][k]);
        // A list value of -1 becomes a huge unsigned number and fails the range test before the
        // head table is read.
        if (slot < c.cfg.maxModel && sameId(c.headTable()[slot].faceId, faceId, c.cfg.maxFaceIdLen))
            return static_cast<int32_t>(slot);
    }
    return -1;
}

// Removes one model in two ways. With bIndex set the caller's faceIndex names the slot; otherwise
// its faceId is searched in the named library. Either way the library in the request must exist.
int32_t deleteModel(Ctrl& c, AI_FRC_MODEL_HEAD& head)
{
    Store& s = c.store;
    const int32_t found = findUsed(c, head.libId);
    if (found < 0)
        return AI_FRC_ERR_NO_LIB;
    int32_t slot = -1;
    int32_t e = found;
    if (c.cfg.bIndex != 0) {
        if (!liveSlot(c, head.faceIndex)) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d faceIndex %d >= %d or deleted.",
                   static_cast<int>(AI_FRC_CHANNEL), static_cast<int>(head.faceIndex),
                   static_cast<int>(s.mark.load(std::memory_order_relaxed)));
            return AI_FRC_ERR_NO_MODEL;
        }
        slot = static_cast<int32_t>(head.faceIndex);
        // The library comes from the head stored in the slot, not from the request, so the model
        // leaves the list that really holds it.
        e = entryById(c, c.headTable()[slot].libId);
        if (e < 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d del model LibID %.*s error.", static_cast<int>(AI_FRC_CHANNEL),
                   idLen(c.cfg.maxLibIdLen), reinterpret_cast<const char*>(c.headTable()[slot].libId));
            return AI_FRC_ERR_NO_LIB;
        }
    } else {
        slot = findSlotInList(c, found, head.faceId);
        if (slot < 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d AiVcaFrcLibGetUsedIdx Model error",
                   static_cast<int>(AI_FRC_CHANNEL));
            return AI_FRC_ERR_NO_MODEL;
        }
    }
    int32_t* list = s.list[e];
    // The clamp keeps the end from falling before the start when the entry's count is -1.
    int32_t* end = list == nullptr ? nullptr : list + std::max(s.modelCount[e], 0);
    int32_t* at = list == nullptr ? nullptr : std::find(list, end, slot);
    // Without a list both pointers are null and therefore equal, so that case is reported here
    // too. Past this point the list has at least one element and end - 1 is valid.
    if (at == end) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d del model FaceID %d error.", static_cast<int>(AI_FRC_CHANNEL),
               static_cast<int>(slot));
        return AI_FRC_ERR_NO_MODEL;
    }
    // Closes the gap and keeps the order: removing 7 from 4, 7, 9 leaves 4, 9, -1.
    std::copy(at + 1, end, at);
    *(end - 1) = -1;
    freeSlot(s, static_cast<uint32_t>(slot));
    // A library whose last model goes stays in use with a count of 0. Its entry is released by
    // deleteLibrary or clearStore.
    --s.modelCount[e];
    head.faceIndex = static_cast<uint32_t>(slot);
    head.libIndex = static_cast<uint32_t>(e);
    dropTopSlot(s, static_cast<uint32_t>(slot));
    return 0;
}

int32_t deleteModels(Ctrl& c, AI_FRC_LIB_CMD& cmd)
{
    const Store& s = c.store;
    if (cmd.pHeadAddr == nullptr || cmd.modelNum > AI_FRC_MAX_CMD_MODELS) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pHeadAddr %p frcChan %d ModelNum %d error",
               static_cast<void*>(cmd.pHeadAddr), static_cast<int>(AI_FRC_CHANNEL), static_cast<int>(cmd.modelNum));
        return AI_FRC_ERR_PARAM;
    }
    const uint32_t mark = s.mark.load(std::memory_order_relaxed);
    if (mark < cmd.modelNum && live(s) < cmd.modelNum) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "have %d %d but del %d error", static_cast<int>(mark),
               static_cast<int>(live(s)), static_cast<int>(cmd.modelNum));
        return AI_FRC_ERR_PARAM;
    }
    // One bound serves the whole command, and deleteLibrary raises it as it goes through the
    // heads.
    uint32_t bound = 0;
    for (uint32_t k = 0; k < cmd.modelNum; ++k) {
        AI_FRC_MODEL_HEAD& head = cmd.pHeadAddr[k];
        int32_t rc;
        // With delMode set each head names a whole library, otherwise a single model, found by
        // slot alone on a synchronous channel.
        if (cmd.delMode != 0)
            rc = deleteLibrary(c, head, bound);
        else if (c.cfg.bSync != 0)
            rc = deleteByIndex(c, head);
        else
            rc = deleteModel(c, head);
        // The first failure ends the command, and what the earlier heads removed stays removed.
        if (rc != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFrcLibManage 0x%x error", static_cast<unsigned>(rc));
            return rc;
        }
    }
    return 0;
}

// Empties the store by resetting its bookkeeping. Feature data is left in place, out of reach of
// liveSlot once the mark is 0.
void clearStore(Ctrl& c)
{
    Store& s = c.store;
    if (c.cfg.bSync == 0) {
        if (c.heads.vir != nullptr)
            std::memset(c.heads.vir, 0, c.heads.size);
        if (c.lists.vir != nullptr)
            std::memset(c.lists.vir, 0, c.lists.size);
    }
    // Covers the full array rather than just maxLib, so no entry is left with a stale count.
    for (uint32_t e = 0; e < AI_FRC_MAX_LIB; ++e)
        s.modelCount[e] = kFreeEntry;
    std::memset(s.libId, 0, sizeof s.libId);
    s.libCount = 0;
    s.freedCount = 0;
    std::memset(s.freed, 0, sizeof s.freed);
    if (AI_FRC_MODEL* models = c.models(); models != nullptr)
        for (uint32_t slot = 0; slot < std::min(c.cfg.maxModel, AI_FRC_MAX_MODEL); ++slot)
            models[slot].reserved0[0] = 0;
    // The next add starts again from slot 0, since no holes are counted either.
    setMark(s, 0);
}

// ---------------------------------------------------------------- queries

void listAll(const Ctrl& c, AI_FRC_LIB_INFO& info)
{
    const Store& s = c.store;
    // Counts the answers, which are packed: with entries 0 and 2 in use, they fill places 0 and 1,
    // so a place in the answer is not an entry index.
    uint32_t n = 0;
    for (uint32_t e = 0; e < c.cfg.maxLib; ++e) {
        if (s.modelCount[e] == kFreeEntry)
            continue;
        std::memcpy(info.libId[n], s.libId[e], c.cfg.maxLibIdLen);
        info.modelNum[n] = s.modelCount[e];
        ++n;
    }
    // The entries found and the running libCount should agree. A difference is logged and does not
    // fail the query.
    if (n != s.libCount)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d get %d real %d error.", static_cast<int>(AI_FRC_CHANNEL),
               static_cast<int>(n), static_cast<int>(s.libCount));
}

// Fills modelNum[j] for the identifier the caller put in libId[j]. One that is not found is
// logged, its modelNum is left as the caller had it, and the query still succeeds.
void listGiven(const Ctrl& c, AI_FRC_LIB_INFO& info)
{
    const Store& s = c.store;
    for (uint32_t j = 0; j < std::min(info.libCount, AI_FRC_MAX_LIB); ++j) {
        const int32_t e = entryById(c, info.libId[j]);
        if (e < 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d cannot find lib %.*s error.", static_cast<int>(AI_FRC_CHANNEL),
                   idLen(c.cfg.maxLibIdLen), reinterpret_cast<const char*>(info.libId[j]));
            continue;
        }
        info.modelNum[j] = s.modelCount[e];
    }
}

// What a found or checked slot answers with: its stored head and as much of its feature as
// the data buffer takes.
void answerSlot(const Ctrl& c, AI_FRC_LIB_INFO& info, uint32_t slot)
{
    if (const AI_FRC_MODEL_HEAD* heads = c.headTable(); heads != nullptr)
        info.head = heads[slot];
    // Both callers have already refused a null pModelData. The copy is limited by the caller's
    // buffer length as well as by the feature size.
    if (const AI_FRC_MODEL* models = c.models(); models != nullptr)
        std::memcpy(info.pModelData, models[slot].feature, std::min(info.dataLen, AI_FRC_MAX_FEATURE));
}

int32_t findModel(const Ctrl& c, AI_FRC_LIB_INFO& info)
{
    // Finding by identifiers is refused on synchronous channels and on those that address models
    // by index. Such callers can use the slot query.
    if (c.cfg.bSync != 0 || c.cfg.bIndex != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d bSync %d bIndex %d error.", static_cast<int>(AI_FRC_CHANNEL),
               static_cast<int>(c.cfg.bSync), static_cast<int>(c.cfg.bIndex));
        return AI_FRC_ERR_MODE;
    }
    if (info.pModelData == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d pModelData %p error.", static_cast<int>(AI_FRC_CHANNEL),
               info.pModelData);
        return AI_FRC_ERR_QUERY;
    }
    const AI_FRC_MODEL_HEAD* heads = c.headTable();
    for (uint32_t slot = 0; slot < c.cfg.maxModel && heads != nullptr; ++slot) {
        // Needed because a freed slot keeps its old head, so a deleted model would otherwise still
        // be found.
        if (!liveSlot(c, slot))
            continue;
        // Both identifiers must match, and the lowest such slot answers.
        if (sameId(heads[slot].faceId, info.head.faceId, c.cfg.maxFaceIdLen) &&
            sameId(heads[slot].libId, info.head.libId, c.cfg.maxLibIdLen)) {
            answerSlot(c, info, slot);
            return 0;
        }
    }
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d cannot find faceId %.*s libId %.*s error.",
           static_cast<int>(AI_FRC_CHANNEL), idLen(c.cfg.maxFaceIdLen), reinterpret_cast<const char*>(info.head.faceId),
           idLen(c.cfg.maxLibIdLen), reinterpret_cast<const char*>(info.head.libId));
    return AI_FRC_ERR_NO_MODEL;
}

// Answers for a slot the caller already knows, in any channel mode. A dead slot and a missing
// buffer give the same error code.
int32_t checkSlot(const Ctrl& c, AI_FRC_LIB_INFO& info)
{
    const uint32_t slot = info.head.faceIndex;
    if (!liveSlot(c, slot) || info.pModelData == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d faceIndex %d >= %d or del %d or pModelData %p error.",
               static_cast<int>(AI_FRC_CHANNEL), static_cast<int>(slot),
               static_cast<int>(c.store.mark.load(std::memory_order_relaxed)),
               slot < AI_FRC_MAX_MODEL ? static_cast<int>(c.store.freed[slot]) : 0, info.pModelData);
        return AI_FRC_ERR_QUERY;
    }
    answerSlot(c, info, slot);
    return 0;
}

} // namespace

// Returns the entry index, or -1 if no library in use has this identifier. An empty library with a
// count of 0 is still found. The sort tasks call this too when gathering candidates.
int32_t findLibrary(const Ctrl& c, const uint8_t* libId)
{
    for (uint32_t e = 0; e < c.cfg.maxLib; ++e)
        if (c.store.modelCount[e] != kFreeEntry && sameId(c.store.libId[e], libId, c.cfg.maxLibIdLen))
            return static_cast<int32_t>(e);
    return -1;
}

// Picks the handler by command type and passes its result on unchanged. Clear and no-op cannot
// fail, and an unknown type changes nothing.
int32_t runCommand(Ctrl& c, AI_FRC_LIB_CMD& cmd)
{
    switch (cmd.cmd) {
    case AI_FRC_CMD_ADD:
        return addModels(c, cmd);
    case AI_FRC_CMD_DELETE:
        return deleteModels(c, cmd);
    case AI_FRC_CMD_CLEAR:
        clearStore(c);
        return 0;
    case AI_FRC_CMD_NOP:
        return 0;
    default:
        return AI_FRC_ERR_CONFIG_TYPE;
    }
}

int32_t runQuery(Ctrl& c, AI_FRC_LIB_INFO& info)
{
    const Store& s = c.store;
    int32_t rc = 0;
    switch (info.infoType) {
    case AI_FRC_INFO_ALL:
        info.totalLib = s.libCount;
        info.totalModel = live(s);
        // A synchronous channel answers with the totals alone, and that counts as success.
        if (c.cfg.bSync == 0)
            listAll(c, info);
        break;
    case AI_FRC_INFO_GIVEN:
        if (c.cfg.bSync != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d is sync cannot get certain Lib status.",
                   static_cast<int>(AI_FRC_CHANNEL));
            rc = AI_FRC_ERR_MODE;
            break;
        }
        // The totals describe the whole store, not just the libraries asked for.
        info.totalLib = s.libCount;
        info.totalModel = live(s);
        listGiven(c, info);
        break;
    case AI_FRC_INFO_FIND:
        rc = findModel(c, info);
        break;
    case AI_FRC_INFO_SLOT:
        rc = checkSlot(c, info);
        break;
    default:
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d GetInfo wrong config type %d.", static_cast<int>(AI_FRC_CHANNEL),
               static_cast<int>(info.infoType));
        rc = AI_FRC_ERR_CONFIG_TYPE;
    }
    // Every failing branch ends here rather than returning early, so the final code is logged once
    // for each failed query.
    if (rc != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFrcLibGetInfo 0x%x error", static_cast<unsigned>(rc));
    return rc;
}

} // namespace frc
