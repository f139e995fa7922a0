/* The manager's callbacks: how a frame's result moves from one link of its chain to the next
 * or to the host. They run on the module tasks and take no manager channel lock but muDeliver,
 * around the hand-over to the host (AiVcaMgrOutputResult, AiVcaMgrReportError); what they
 * share goes through the node queues, the fields Create set before the channel opened and the
 * type-20 library selection, which they copy whole under its own lock (AiVcaMgrLibSelect). */
#include <cstdlib>
#include <cstring>

#include "ai_mgr_modules.h"
#include "ai_mgr_state.h"
#include "vezlog.h"

namespace {

/* Length of the extra data of a picture request: the free-list node of its result copy. */
constexpr uint32_t kCopyNodeLen = sizeof(AI_QUEUE_NODE);

/* The manager channel named by a module's user data (the shared modules' name its opening too:
 * AiVcaOpeningTag); false (logged) when there is none. */
bool channelOf(const void* pUserData, uint32_t& chan)
{
    if (pUserData == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "param error");
        return false;
    }
    // The word is read with memcpy because the user data is an untyped pointer. It must point at
    // four readable bytes or more, as kChannelNumbers does for the modules opened by createModule.
    uint32_t word = 0;
    std::memcpy(&word, pUserData, sizeof word);
    chan = AiVcaTagChannel(word);
    // The callers index g_aiVcaMgrCtrl with chan as soon as this returns true, so a channel that
    // is not ready has to be refused here. On false chan may already have been written and must
    // not be used.
    if (!aiVcaMgrReady(chan)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "aiVcaMgrChan %d error", static_cast<int>(chan));
        return false;
    }
    return true;
}

/* The opening a shared module's user data names. */
uint32_t openingOf(const void* pUserData)
{
    // There is no null check of its own: call it only after channelOf has accepted the same user
    // data.
    uint32_t word = 0;
    std::memcpy(&word, pUserData, sizeof word);
    return AiVcaTagOpening(word);
}

// A missing module or entry comes back as a non-zero code like a refused send, so the callers need
// one failure path for both. The param is a local of the caller in each use, so a module has to
// take what it needs of it before SendData returns.
int callSend(uint32_t code, uint32_t moduleChan, void* param)
{
    const AI_VCA_MODULE_FUNC* row = AiVcaMgrModule(code);
    if (row == nullptr || row->SendData == nullptr)
        return static_cast<int>(AI_VCA_ERR_NO_MODULE);
    return row->SendData(moduleChan, param);
}

/* A result copy's free-list node back to the list it came from, the one whose set holds the
 * node (a request of a channel's earlier opening may come back when the channel is of another
 * type). */
void giveCopyBack(AI_VCA_MGR_CTRL& m, void* pExtra)
{
    // Null is normal here: the free list was empty when the request was made, so it travelled
    // without a copy. The callers can therefore call this without testing the node.
    if (pExtra == nullptr)
        return;
    // The addresses are compared as integers, since ordering pointers into different arrays is not
    // defined. The range is half open: with nodes at 0x1000 and 0x200 bytes of them, 0x11ff
    // belongs to the set and 0x1200 does not.
    const auto at = reinterpret_cast<uintptr_t>(pExtra);
    for (AI_QUEUE_SET* set : {&m.pedOutQueue, &m.clsPicQueue}) {
        const auto first = reinterpret_cast<uintptr_t>(&set->nodes[0]);
        if (at >= first && at < first + sizeof set->nodes) {
            ai_queue_push(&set->freeQueue, static_cast<AI_QUEUE_NODE*>(pExtra));
            return;
        }
    }
    AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "result copy node %p of no list of this channel", pExtra);
}

/* Copies up to cap bytes of a part into its slot; the length kept (0 when it does not fit). */
uint32_t copyPart(void* dst, const void* src, uint32_t len, uint32_t cap, const char* name)
{
    if (src == nullptr || len == 0 || dst == nullptr)
        return 0;
    // A part that is too long is left out whole, not cut. With a slot of 100 bytes, a length of
    // 101 leaves the slot untouched and returns 0, which the caller stores as the part's length so
    // that readers find it absent.
    if (len > cap) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "%s len %d exceeds its slot %d: left out", name, static_cast<int>(len),
               static_cast<int>(cap));
        return 0;
    }
    std::memcpy(dst, src, len);
    return len;
}

/* A tracking result into a result copy of its own slot. */
void fillPedCopy(AI_VCA_PED_OUT_INFO& copy, const AI_VCA_PED_OUT_INFO& r)
{
    // These three pointers are the node's own buffers. They are saved before the block copy and
    // put back after it, so the copy never ends up pointing at the tracker's buffers, which the
    // later comparison cannot count on.
    void* const pic = copy.pPicData;
    void* const index = copy.pIndexPacket;
    void* const pos = copy.pPosInfo;
    // Only the fields declared before picWidth are taken over in one block. Whatever is declared
    // from picWidth on has to be set by hand below, so a field added there does not reach the host
    // until a line copies it.
    std::memcpy(&copy, &r, offsetof(AI_VCA_PED_OUT_INFO, picWidth));
    // The node is reused, so the sizes and the ready flag are cleared first. Otherwise a result
    // without a picture would show the dimensions and length left by the node's previous request.
    copy.picWidth = copy.picHeight = copy.picLen = 0;
    copy.posInfoLen = copy.bIndexReady = copy.indexLen = 0;
    copy.pPicData = pic;
    copy.pIndexPacket = index;
    copy.pPosInfo = pos;
    if (r.pPicData != nullptr && r.picLen != 0) {
        copy.picLen = copyPart(pic, r.pPicData, r.picLen, AI_VCA_MGR_SLOT_PIC_BYTES, "alarm picture");
        // Width and height follow only when the picture itself was kept, so a picture too long for
        // its slot leaves all three values at 0.
        if (copy.picLen != 0) {
            copy.picWidth = r.picWidth;
            copy.picHeight = r.picHeight;
        }
    }
    copy.posInfoLen = copyPart(pos, r.pPosInfo, r.posInfoLen, AI_VCA_MGR_SLOT_POS_BYTES, "position information");
    if (r.bIndexReady != 0) {
        copy.indexLen = copyPart(index, r.pIndexPacket, r.indexLen, AI_VCA_MGR_SLOT_INDEX_BYTES, "index packet");
        // The flag is recomputed from what was copied: a ready packet that does not fit its slot
        // ends as bIndexReady 0 and indexLen 0.
        copy.bIndexReady = copy.indexLen != 0 ? 1u : 0u;
    }
}

// Copies the detector's lists by value into the channel's record, because the detections are
// needed again after this frame: carryDetections reuses them on the frames the detector skips.
void keepDetections(AI_VCA_DET_RESULT& det, const AI_VCA_FRCNN_FRAME_OUT* out, uint32_t chan)
{
    // Clearing comes before the null test, so a detection without output leaves an empty record,
    // and the skipped frames after it carry nothing over.
    std::memset(&det, 0, sizeof det);
    if (out == nullptr)
        return;
    /* The last list is kept for the background blobs that tracking adds. */
    constexpr uint32_t kMaxLists = AI_VCA_DET_LISTS - 1;
    uint32_t lists = out->listNum;
    if (lists > kMaxLists) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "aiVcaMgrChan %d detector lists %d: %d kept", static_cast<int>(chan),
               static_cast<int>(lists), static_cast<int>(kMaxLists));
        lists = kMaxLists;
    }
    det.listNum = lists;
    for (uint32_t l = 0; l < lists; ++l) {
        const VCA_TARGET_LIST& src = out->list[l];
        // A list that has a count but no target array is taken as empty, which keeps the memcpy
        // below away from a null source.
        uint32_t n = src.targets != nullptr ? src.count : 0u;
        if (n > AI_VCA_DET_TARGETS) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "aiVcaMgrChan %d list %d targets %d: %d kept",
                   static_cast<int>(chan), static_cast<int>(l), static_cast<int>(n),
                   static_cast<int>(AI_VCA_DET_TARGETS));
            n = AI_VCA_DET_TARGETS;
        }
        // An empty list still keeps its place, so index l means the same list here as in the
        // detector's output.
        det.list[l].targetNum = n;
        if (n != 0)
            std::memcpy(det.list[l].target, src.targets, n * sizeof(VCA_TARGET));
    }
}

/* A skipped frame: the previous detections again, marked as carried over. */
void carryDetections(AI_VCA_DET_RESULT& det)
{
    for (uint32_t l = 0; l < det.listNum && l < AI_VCA_DET_LISTS; ++l)
        for (uint32_t t = 0; t < det.list[l].targetNum && t < AI_VCA_DET_TARGETS; ++t) {
            int32_t& c = det.list[l].target[t].confidence;
            // The negated absolute value can be applied again and again: a confidence of 800
            // becomes -800 on the first skipped frame and stays -800 on the second, where a plain
            // sign change would make it look freshly detected.
            c = -std::abs(c);
        }
}

} // namespace

// Updates the channel's detections and hands the frame to the tracker. Each way out after the
// channel is known either passes the frame on or gives it back through AiVcaMgrReturnFrame; after
// a successful send it must not be touched here any more.
void AiVcaMgrFrcnnCallBack(AI_VCA_MODULE_BACK_INFO* r)
{
    uint32_t chan = 0;
    if (r == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "param error");
        return;
    }
    if (!channelOf(r->pUserData, chan))
        return;
    AI_VCA_MGR_CTRL& m = g_aiVcaMgrCtrl[chan];
    if (r->retValue != 0) {
        // The report comes before the return because it reads the frame's inputParam; once the
        // node is back in its queue it may be taken for another frame.
        AiVcaMgrReportError(chan, r->retValue, r->pVcaBufData);
        AiVcaMgrReturnFrame(r->pVcaBufData);
        return;
    }
    uint32_t pedChan = 0;
    const int32_t self = AiVcaMgrFindLink(m, AI_VCA_MODULE_FRCNN, -1, nullptr);
    // Tracking must be the very next link and already open. AiVcaMgrFindLink supplies its module
    // channel and skips links whose channel is -1, so a frame that arrives while the chain is only
    // partly open goes straight back. After closing, algorithmNum is 0 and self is already -1.
    if (self < 0 || static_cast<uint32_t>(self + 1) >= m.algorithmNum ||
        m.algorithmType[self + 1] != AI_VCA_MODULE_HMS_PED ||
        AiVcaMgrFindLink(m, AI_VCA_MODULE_HMS_PED, self, &pedChan) < 0) {
        AiVcaMgrReturnFrame(r->pVcaBufData);
        return;
    }
    // Without bDetected the detector did not run on this frame, so the tracker gets the previous
    // objects with negative confidence instead of an empty scene.
    if (r->bDetected != 0)
        keepDetections(m.detResult, static_cast<const AI_VCA_FRCNN_FRAME_OUT*>(r->pResult), chan);
    else
        carryDetections(m.detResult);
    // The tracker receives the address of the channel's own record, not a copy, and the next
    // detector callback rewrites that same record.
    AI_VCA_PED_SEND_PARAM send{r->pVcaBufData, r->bufDataLen, &m.detResult, {}};
    const int rc = callSend(AI_VCA_MODULE_HMS_PED, pedChan, &send);
    if (rc != 0) {
        AiVcaMgrReportError(chan, static_cast<uint32_t>(rc), r->pVcaBufData);
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "aiVcaMgrChan %d send data to %d error:0x%x", static_cast<int>(chan),
               static_cast<int>(AI_VCA_MODULE_HMS_PED), static_cast<unsigned>(rc));
        AiVcaMgrReturnFrame(r->pVcaBufData);
    }
}

// The end of the road for plain tracking and a fork for the comparing type: an alarm that
// qualifies goes on to the feature module, other results go to the host at once. The frame is
// given back here only after a reported error.
void AiVcaMgrHmsPedCallBack(AI_VCA_MODULE_BACK_INFO* r)
{
    uint32_t chan = 0;
    if (r == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "param error ");
        return;
    }
    if (!channelOf(r->pUserData, chan))
        return;
    AI_VCA_MGR_CTRL& m = g_aiVcaMgrCtrl[chan];
    if (r->retValue != 0) {
        AiVcaMgrReportError(chan, r->retValue, r->pVcaBufData);
        AiVcaMgrReturnFrame(r->pVcaBufData);
        return;
    }
    // For the other type using the tracker the host's record is the tracking result itself, so it
    // is passed through without being wrapped.
    if (m.aiVcaType != AI_VCA_PED_OFG_FSA_VIDEO) {
        AiVcaMgrOutputResult(chan, 0, r->pResult, r->pVcaBufData);
        return;
    }
    uint32_t ofgChan = 0;
    if (AiVcaMgrFindLink(m, AI_VCA_MODULE_OFG, -1, &ofgChan) < 0 || r->pResult == nullptr)
        return;
    const auto& ped = *static_cast<const AI_VCA_PED_OUT_INFO*>(r->pResult);
    // Only an alarm of class 0 or 1 with a library selected is worth comparing. An alarm of class
    // 3, for example, is answered at once with the comparison part all zero.
    if (ped.bAlarm == 0 || ped.alarmClass > 1 || AiVcaMgrLibSelect(m).libNum == 0) {
        AI_VCA_PED_FSA_OUT_INFO out{};
        // This copies the part pointers too, so out.ped still refers to the tracker's own buffers.
        // That is enough because the host reads them during the call.
        out.ped = ped;
        AiVcaMgrOutputResult(chan, 0, &out, r->pVcaBufData);
        return;
    }
    // The comparison answers in a later callback, when the tracker's result can no longer be
    // relied on, so a copy travels with the request as its extra data. With the free list empty
    // the request goes all the same, and the final record then has a zero tracking part.
    AI_QUEUE_NODE* copyNode = ai_queue_pop(&m.pedOutQueue.freeQueue);
    if (copyNode != nullptr)
        fillPedCopy(*static_cast<AI_VCA_PED_OUT_INFO*>(copyNode->data), ped);
    float rect[4] = {ped.alarmRect[0], ped.alarmRect[1], ped.alarmRect[2], ped.alarmRect[3]};
    // The tag names the opening as well as the channel. The later callbacks use it to recognise a
    // request made before the channel was closed and opened again.
    AI_VCA_PIC_SEND_PARAM send{r->pVcaBufData, AI_VCA_BUF_COPY_LEN, AiVcaOpeningTag(chan, m.opening),
                               copyNode,       kCopyNodeLen,        rect};
    const int rc = callSend(AI_VCA_MODULE_OFG, ofgChan, &send);
    if (rc != 0) {
        // A refused request never reaches a later callback, so the copy has to go back here;
        // otherwise each refusal would cost the free list one node.
        giveCopyBack(m, copyNode);
        AiVcaMgrReportError(chan, static_cast<uint32_t>(rc), r->pVcaBufData);
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "aiVcaMgrChan %d send data to %d error:0x%x", static_cast<int>(chan),
               static_cast<int>(AI_VCA_MODULE_OFG), static_cast<unsigned>(rc));
        AiVcaMgrReturnFrame(r->pVcaBufData);
    }
}

// A side loop, not a step towards the host: the tracker asks for an object's class, the crops go
// to the classifier, and AiVcaMgrClsCallBack sends the answer back. targetId and pedChan must pass
// through unchanged, as they are how the answer finds its object.
void AiVcaMgrPedClsCallBack(uint32_t /*backType*/, uint32_t /*status*/, AI_TARGET_CROP_INFO* pRequest, void* pUserData)
{
    uint32_t chan = 0;
    if (pRequest == nullptr || pUserData == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "param error pVcaResult:%p,pUserData:%p", static_cast<void*>(pRequest),
               pUserData);
        return;
    }
    if (!channelOf(pUserData, chan))
        return;
    AI_TARGET_CROP_INFO crops{};
    crops.targetId = pRequest->targetId;
    crops.pedChan = pRequest->pedChan;
    // Empty slots are closed up and the last slot is not looked at. Slots holding A, null, B
    // become A, B with cropNum 2.
    for (uint32_t i = 0; i + 1 < AI_VCA_CROP_SLOTS; ++i)
        if (pRequest->pCrop[i] != nullptr)
            crops.pCrop[crops.cropNum++] = pRequest->pCrop[i];
    uint32_t clsChan = 0;
    AiVcaMgrFindLink(g_aiVcaMgrCtrl[chan], AI_VCA_MODULE_CLS, -1, &clsChan);
    if (callSend(AI_VCA_MODULE_CLS, clsChan, &crops) != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "aiVcaMgrChan %d AiVcaClsSendData error", static_cast<int>(chan));
}

// Turns the classifier's ranked entries into the tracker's answer format. The answer goes to
// pResult->pedChan, the tracker's module channel, which is a different number from the manager
// channel in chan.
void AiVcaMgrClsCallBack(uint32_t /*backType*/, uint32_t status, AI_VCA_CLS_RESULT* pResult, void* pUserData)
{
    uint32_t chan = 0;
    if (pResult == nullptr || pUserData == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "param error pVcaResult:%p,pUserData:%p", static_cast<void*>(pResult),
               pUserData);
        return;
    }
    if (!channelOf(pUserData, chan))
        return;
    if (status != 0) {
        /* A failed classification comes with a cleared result, which would name tracking channel
         * 0 and object 0 whoever asked: no tracking channel is answered (the object stays
         * unclassified, as when its answer is lost). */
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "aiVcaMgrChan %d classification failed 0x%x: no answer",
               static_cast<int>(chan), static_cast<unsigned>(status));
        return;
    }
    // The answer starts zeroed and is sent even when no class list is found below; the tracker
    // then receives num 0 for the object.
    AI_PED_CLS_ANSWER answer{};
    answer.objectId = pResult->targetId;
    /* The class list of the first picture's region: one ranked record per entry. */
    const CLS_PROC_OUTPUT& out = pResult->output;
    const CLS_RESULT_BLOCK* block = nullptr;
    // Each level is tested before the next is followed: the list array, its first list's targets,
    // then the first target's result.
    if (out.listCount != 0 && out.lists != nullptr && out.lists[0].count != 0 && out.lists[0].targets != nullptr)
        block = out.lists[0].targets[0].result;
    if (block != nullptr && block->records != nullptr) {
        answer.num = block->count;
        const auto* entries = static_cast<const CLS_CLASS_RESULT*>(block->records);
        for (uint32_t i = 0; i < block->count && i < AI_PED_CLS_ANSWER_ENTRIES; ++i) {
            // Scores arrive in thousandths, so 870 becomes 0.87.
            answer.confidence[i] = static_cast<float>(entries[i].bestScore) / 1000.0f;
            const int16_t c = entries[i].bestId;
            // Ids 0 and 1 pass through and any other id becomes 3, so 2 and -1 both end as 3. The
            // entries keep their rank.
            answer.cls[i] = (c == 0 || c == 1) ? c : 3;
        }
    }
    // The answer uses the module's SendClsData entry, which callSend does not cover, so the row
    // and the entry are tested here.
    const AI_VCA_MODULE_FUNC* row = AiVcaMgrModule(AI_VCA_MODULE_HMS_PED);
    const int rc = (row != nullptr && row->SendClsData != nullptr) ? row->SendClsData(pResult->pedChan, &answer)
                                                                   : static_cast<int>(AI_VCA_ERR_NO_MODULE);
    if (rc != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "aiVcaMgrChan %d AiVcaPedSendClsData error", static_cast<int>(chan));
}

// Answers the host straight away for plain classification; for the comparing type it sends the
// picture on to the feature module when the picture's own selection and its class call for it.
void AiVcaMgrClsPicCallBack(uint32_t /*backType*/, uint32_t retValue, void* pResult, void* pNode, void* pUserData)
{
    uint32_t chan = 0;
    /* A failed picture may come without a result; it is still reported. */
    if ((pResult == nullptr && retValue == 0) || pNode == nullptr || pUserData == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "param error pVcaResult:%p,pVcaBufData:%p,pUserData:%p", pResult,
               pNode, pUserData);
        return;
    }
    if (!channelOf(pUserData, chan))
        return;
    AI_VCA_MGR_CTRL& m = g_aiVcaMgrCtrl[chan];
    auto& node = *static_cast<AI_VCA_CLS_PIC_NODE*>(pNode);
    /* The feature model takes the classified picture itself, the one the node holds. */
    AI_VCA_BUF_DATA local{};
    local.pVcaProcBuf = &node.frame;
    // The input parameters must come along with the frame: the picture's library selection is read
    // from them, and their address is what the host gets back to match the answer to its request.
    local.inputParam = node.inputParam;
    if (retValue != 0) {
        AiVcaMgrReportError(chan, retValue, &local);
        return;
    }
    // pResult cannot be null here: null with status 0 was refused at the top, and a non-zero
    // status has just returned.
    auto& record = *static_cast<AI_VCA_CLS_FSA_PIC_OUT_INFO*>(pResult);
    // Plain classification hands over only the clsPic part, matching the result length that
    // kChains gives for that type.
    if (m.aiVcaType != AI_VCA_PED_CLS_OFG_FSA_PIC) {
        AiVcaMgrOutputResult(chan, 0, &record.clsPic, &local);
        return;
    }
    const auto select = AiVcaMgrPictureSelect(local.inputParam);
    if (!select) {
        /* No selection came with the picture: the host is answered without a record. */
        AiVcaMgrReportError(chan, 0, &local);
        return;
    }
    // The cast also catches negative classes: -1 becomes 4294967295, which is above 1, so only
    // classes 0 and 1 go on to the feature module.
    if (select->mode == 0 || static_cast<uint32_t>(record.clsPic.cls[0]) > 1) {
        AiVcaMgrOutputResult(chan, 0, &record, &local);
        return;
    }
    const int32_t self = AiVcaMgrFindLink(m, AI_VCA_MODULE_CLS_PIC, -1, nullptr);
    uint32_t ofgChan = 0;
    // AiVcaMgrFindLink searches ahead past other links, so its answer is compared with self + 1:
    // only a feature link directly behind the classifier counts.
    if (self < 0 || static_cast<uint32_t>(self + 1) >= m.algorithmNum ||
        AiVcaMgrFindLink(m, AI_VCA_MODULE_OFG, self, &ofgChan) != self + 1)
        return;
    AI_QUEUE_NODE* copyNode = ai_queue_pop(&m.clsPicQueue.freeQueue);
    if (copyNode != nullptr)
        *static_cast<AI_VCA_CLS_PIC_OUT_INFO*>(copyNode->data) = record.clsPic;
    AI_LOG(VEZLOG_LEVEL_INFO, kAiMgrSource, "aiVcaMgrChan:%d ", static_cast<int>(chan));
    AI_VCA_PIC_SEND_PARAM send{&local,   AI_VCA_BUF_COPY_LEN, AiVcaOpeningTag(chan, m.opening),
                               copyNode, kCopyNodeLen,        nullptr};
    const int rc = callSend(AI_VCA_MODULE_OFG, ofgChan, &send);
    // There is no frame to return on failure, unlike in the tracking path: local was built here
    // and carries no return queue or node.
    if (rc != 0) {
        giveCopyBack(m, copyNode);
        AiVcaMgrReportError(chan, static_cast<uint32_t>(rc), &local);
    }
}

// Serves both the video and the picture chain: takes a feature and turns it into a comparison
// request. From the opening check on, each way out either gives node.pExtra back or hands it to
// the compare module, and a new exit has to do the same.
void AiVcaMgrOfgCallBack(uint32_t /*backType*/, uint32_t retValue, void* pResult, void* pNode, void* pUserData)
{
    uint32_t chan = 0;
    /* A failed picture may come without a result; it is still reported. */
    if ((pResult == nullptr && retValue == 0) || pNode == nullptr || pUserData == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "param error pVcaResult:%p,pVcaBufData:%p,pUserData:%p", pResult,
               pNode, pUserData);
        return;
    }
    if (!channelOf(pUserData, chan))
        return;
    AI_VCA_MGR_CTRL& m = g_aiVcaMgrCtrl[chan];
    auto& node = *static_cast<AI_VCA_OFG_NODE*>(pNode);
    const uint32_t opening = openingOf(pUserData);
    // This check saves work but is not the last word, since the channel can close right after it.
    // That is why opening is also passed to each output and report below, which test it again
    // under muDeliver.
    if (!AiVcaMgrInOpening(m, opening)) {
        /* The picture's channel closed while it waited: nothing of it goes on. */
        giveCopyBack(m, node.pExtra);
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "aiVcaMgrChan %d: a feature of its opening %d, closed since, dropped",
               static_cast<int>(chan), static_cast<int>(opening));
        return;
    }
    AI_LOG(VEZLOG_LEVEL_INFO, kAiMgrSource,
           "AiVcaMgrOfgCallBack aiVcaMgrChan %d aiVcaType %d algorithmNum %d retValue 0x%x", static_cast<int>(chan),
           static_cast<int>(m.aiVcaType), static_cast<int>(m.algorithmNum), static_cast<unsigned>(retValue));
    AI_VCA_BUF_DATA local{};
    local.pVcaProcBuf = &node.frame;
    local.inputParam = node.inputParam;
    if (retValue != 0) {
        giveCopyBack(m, node.pExtra);
        AiVcaMgrReportError(chan, retValue, &local, opening);
        return;
    }
    // A picture brings its own selection, while video uses the one set for the channel. The
    // channel's selection has a value in any case, so the branch below is reached for pictures
    // only.
    const auto picked =
        m.aiVcaType == AI_VCA_PED_CLS_OFG_FSA_PIC ? AiVcaMgrPictureSelect(local.inputParam) : AiVcaMgrLibSelect(m);
    if (!picked) {
        /* A picture without its selection is answered without a record, as the picture
         * classifier answers one. */
        giveCopyBack(m, node.pExtra);
        // Status 0 with a null result tells the host that the picture was handled but has no
        // record; it is not an error code.
        AiVcaMgrReportError(chan, 0, &local, opening);
        return;
    }
    const AI_VCA_FSA_LIB_SELECT& select = *picked;
    auto& feature = *static_cast<AI_VCA_CLS_FSA_PIC_OUT_INFO*>(pResult);
    if (select.mode == AI_VCA_FSA_MODE_FEATURE_ONLY) {
        // No comparison follows in this mode, so the copy will not be needed and goes back before
        // the feature record is delivered.
        giveCopyBack(m, node.pExtra);
        AiVcaMgrOutputResult(chan, 0, &feature, &local, opening);
        return;
    }
    const int32_t self = AiVcaMgrFindLink(m, AI_VCA_MODULE_OFG, -1, nullptr);
    uint32_t fsaChan = 0;
    AI_LOG(VEZLOG_LEVEL_DEBUG, kAiMgrSource, "algorithmType %d",
           self >= 0 && static_cast<uint32_t>(self + 1) < m.algorithmNum ? static_cast<int>(m.algorithmType[self + 1])
                                                                         : 0);
    if (self < 0 || AiVcaMgrFindLink(m, AI_VCA_MODULE_FSA, self, &fsaChan) != self + 1) {
        giveCopyBack(m, node.pExtra);
        return;
    }
    AI_VCA_FSA_SEND_PARAM send{};
    /* One library per request. */
    send.libNum = select.libNum > 1 ? 1u : select.libNum;
    send.featLen = feature.featLen;
    send.pFeat = feature.feature;
    send.featId = 1;
    send.mgrChan = node.mgrChan;
    // Only the first id is sent: with three libraries selected, libNum is 1 and the first
    // AI_VCA_FSA_ID_LEN bytes of libIds are used. With none selected libId stays zero.
    if (send.libNum != 0)
        std::memcpy(send.libId, select.libIds, AI_VCA_FSA_ID_LEN);
    send.pPicData = &local;
    // After a successful send the copy belongs to the request, and AiVcaMgrFsaCallBack gives it
    // back when it finds it in pSendParam.
    send.pExtra = node.pExtra;
    send.extraLen = node.extraLen;
    const int rc = callSend(AI_VCA_MODULE_FSA, fsaChan, &send);
    if (rc != 0) {
        giveCopyBack(m, node.pExtra);
        AiVcaMgrReportError(chan, static_cast<uint32_t>(rc), &local, opening);
    }
}

// Joins the copy made earlier in the chain with the comparison result and delivers the type's full
// record. This is the last holder of the copy, so each path after the opening check gives it back
// exactly once.
void AiVcaMgrFsaCallBack(AI_VCA_FSA_RESULT_INFO* r)
{
    uint32_t chan = 0;
    if (r == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "param error pAiResultBackInfo:%p", static_cast<void*>(r));
        return;
    }
    if (!channelOf(r->pUserData, chan))
        return;
    AI_VCA_MGR_CTRL& m = g_aiVcaMgrCtrl[chan];
    // The copy is found only through the original request. Without one, or when the free list was
    // empty at sending, copyNode is null and the class or tracking part of the record stays zero.
    auto* copyNode = r->pSendParam != nullptr ? static_cast<AI_QUEUE_NODE*>(r->pSendParam->pExtra) : nullptr;
    const uint32_t opening = openingOf(r->pUserData);
    if (!AiVcaMgrInOpening(m, opening)) {
        /* The request's channel closed while it waited: its copy goes back, nothing else. */
        giveCopyBack(m, copyNode);
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource,
               "aiVcaMgrChan %d: a comparison of its opening %d, closed since, dropped", static_cast<int>(chan),
               static_cast<int>(opening));
        return;
    }
    AI_LOG(VEZLOG_LEVEL_INFO, kAiMgrSource, "AiVcaMgrFsaCallBack aiVcaMgrChan %d retValue %d aiVcaType %d",
           static_cast<int>(chan), static_cast<int>(r->retValue), static_cast<int>(m.aiVcaType));
    if (r->retValue != 0) {
        giveCopyBack(m, copyNode);
        AiVcaMgrReportError(chan, r->retValue, r->pVcaBufData, opening);
        return;
    }
    if (m.aiVcaType == AI_VCA_PED_CLS_OFG_FSA_PIC) {
        AI_VCA_CLS_FSA_PIC_OUT_INFO out{};
        if (copyNode != nullptr) {
            out.clsPic = *static_cast<const AI_VCA_CLS_PIC_OUT_INFO*>(copyNode->data);
            AI_LOG(VEZLOG_LEVEL_INFO, kAiMgrSource, "aiVcaMgrChan %d type %d confidence %f simValue %f",
                   static_cast<int>(chan), static_cast<int>(out.clsPic.cls[0]),
                   static_cast<double>(out.clsPic.score[0]),
                   r->pResult != nullptr ? static_cast<double>(r->pResult->simValue) : 0.0);
            // The class record has been assigned into out, so the node can be reused before the
            // host is called.
            giveCopyBack(m, copyNode);
        }
        // Without a comparison result the record is still delivered, with its compare part zero.
        if (r->pResult != nullptr)
            out.compare = *r->pResult;
        AiVcaMgrOutputResult(chan, r->retValue, &out, r->pVcaBufData, opening);
        return;
    }
    if (m.aiVcaType == AI_VCA_PED_OFG_FSA_VIDEO) {
        AI_VCA_PED_FSA_OUT_INFO out{};
        if (copyNode != nullptr) {
            // The assignment copies the part pointers, not the parts: picture, index packet and
            // position data still lie in the node's slot.
            out.ped = *static_cast<const AI_VCA_PED_OUT_INFO*>(copyNode->data);
            AI_LOG(VEZLOG_LEVEL_INFO, kAiMgrSource, "aiVcaMgrChan %d ID %d dataLenth %d simValue %f",
                   static_cast<int>(chan), static_cast<int>(out.ped.alarmId), static_cast<int>(out.ped.picLen),
                   r->pResult != nullptr ? static_cast<double>(r->pResult->simValue) : 0.0);
        }
        if (r->pResult != nullptr)
            out.compare = *r->pResult;
        AiVcaMgrOutputResult(chan, r->retValue, &out, r->pVcaBufData, opening);
        /* The copy's slot holds the parts the host reads during the call: back only after it. */
        giveCopyBack(m, copyNode);
        return;
    }
    // The types without a comparison link have nothing to deliver here, so only the copy is
    // returned.
    giveCopyBack(m, copyNode);
}
