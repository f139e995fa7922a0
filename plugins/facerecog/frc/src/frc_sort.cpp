// The sort tasks: each compared probe is ranked per requested library (its models' scores
// gathered, the best selected) into the node's result record, which goes to the result
// callback.
#include <algorithm>
#include <cstring>

#include "dsp_os.h"
#include "dsputil_sem_lock.h"
#include "dsputil_sys.h"
#include "frc_ctrl.h"
#include "frc_rank.h"
#include "kit_result.h"
#include "vezlog.h"

namespace frc {

namespace {

// While the channel is closed the task polls at this slower pace. An open channel with an empty
// queue uses kIdleSleepUs.
constexpr uint32_t kClosedSleepUs = 30000;
constexpr uint32_t kIdleSleepUs = 10000;
constexpr uint32_t kTopAreaPerLib = AI_FRC_MAX_TOP * sizeof(AI_FRC_TOP_ITEM);

// Where each requested library's candidates lie in the task's candidate area, and the models
// left out because they could not be compared.
struct Gathered {
    // Stays 0 for a library that was not found, has no list or did not fit, and rankNode skips
    // those.
    int32_t count[AI_FRC_MAX_LIB];
    int32_t entry[AI_FRC_MAX_LIB];
    // Index of the library's first candidate, counted from 1 because candidates[0] is never
    // filled. With 3 and 2 candidates kept, the two libraries start at 1 and 4.
    uint32_t first[AI_FRC_MAX_LIB];
    uint32_t uncompared;
};

// Packs the candidates of all requested libraries one after another. Positions in g follow the
// request order j, while g.entry[j] holds the store's own entry index.
void gather(const Ctrl& c, const Node& node, uint32_t n, Pair* candidates, Gathered& g)
{
    const Store& s = c.store;
    uint32_t used = 0;
    for (uint32_t j = 0; j < n; ++j) {
        const int32_t e = findLibrary(c, node.cmp.libId[j]);
        if (e < 0 || s.list[e] == nullptr)
            continue;
        const uint32_t count = static_cast<uint32_t>(s.modelCount[e]);
        // The highest index written below is used + count, so this bound keeps it at
        // AI_FRC_MAX_MODEL or lower. A library that does not fit ends the whole pass, and it and
        // the later ones keep a count of 0.
        if (used + count > AI_FRC_MAX_MODEL) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "lib %d model %d idx %d param error", static_cast<int>(e),
                   static_cast<int>(count), static_cast<int>(used));
            return;
        }
        g.entry[j] = e;
        g.first[j] = used + 1;
        uint32_t kept = 0;
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t slot = static_cast<uint32_t>(s.list[e][k]);
            // A list value of -1 turns into a huge unsigned slot, which takes 0.0f instead of
            // indexing the score array.
            const float score = slot < AI_FRC_MAX_MODEL ? node.score[slot] : 0.0f;
            if (!compared(score)) {
                ++g.uncompared;
                continue;
            }
            // kept grows just for stored candidates, so a model left out makes no gap. If the
            // second of three is left out from used 0, the others land at 1 and 2.
            candidates[used + 1 + kept++] = Pair{slot, score};
        }
        g.count[j] = static_cast<int32_t>(kept);
        used += kept;
    }
}

// Selects library j's best into `items` (advanced past what was written); the entries written.
uint32_t rankLibrary(Ctrl& c, uint32_t task, Node& node, uint32_t j, const Gathered& g, AI_FRC_TOP_ITEM*& items)
{
    SortArea& area = c.sort[task];
    const uint32_t count = static_cast<uint32_t>(g.count[j]);
    uint32_t t = node.cmp.topNum[j];
    if (t > AI_FRC_MAX_TOP) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "idx %d topNum %d is too large", static_cast<int>(j), static_cast<int>(t));
        t = AI_FRC_MAX_TOP;
    }
    // No more can be ranked than were gathered: topNum 5 with 3 candidates gives 3.
    const uint32_t m = std::min(t, count);
    std::memset(area.top, 0, sizeof area.top);
    if (g.first[j] > AI_FRC_MAX_MODEL) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "idx %d fliterIdx %d is too large", static_cast<int>(j),
               static_cast<int>(g.first[j]));
        return 0;
    }
    Pair selected[AI_FRC_MAX_TOP];
    // rankNode calls this with at least one candidate, so m is 0 just when the request asked for a
    // topNum of 0. The heap variant is handed the element before the first candidate, so its
    // candidates sit at 1 to count. As first is at least 1, that pointer stays inside the array.
    if (m == 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "frcChan %d topNum %d param error", static_cast<int>(AI_FRC_CHANNEL),
               static_cast<int>(t));
    else if (m <= kInsertionMax)
        selectByInsertion(&area.candidates[g.first[j]], count, m, selected);
    else
        selectByHeap(&area.candidates[g.first[j] - 1], count, m, selected);
    {
        // The lock covers just the copy into area.top. The selection runs on a local array, so
        // holders of topLock are not kept waiting for it.
        VcaSemLock lock(c.topLock);
        std::copy(selected, selected + m, area.top);
    }
    AI_FRC_OUT_INFO& out = node.out;
    out.topNum[j] = m;
    std::memcpy(out.libId[j], node.cmp.libId[j], c.cfg.maxLibIdLen);
    const AI_FRC_MODEL_HEAD* heads = c.headTable();
    for (uint32_t e = 0; e < m; ++e) {
        // Items of successive libraries follow each other without padding, so a reader steps by
        // topNum. With topNum 3 and 2, the second library begins at item 3.
        AI_FRC_TOP_ITEM& item = *items++;
        const uint32_t slot = selected[e].slot;
        if (heads != nullptr && slot < c.cfg.maxModel)
            item.head = heads[slot];
        // Set after the head copy, which would otherwise overwrite both indexes with the stored
        // ones.
        item.head.libIndex = static_cast<uint32_t>(g.entry[j]);
        item.head.faceIndex = slot;
        item.position = e + 1;
        item.score = selected[e].score;
    }
    return m;
}

} // namespace

void rankNode(Ctrl& c, uint32_t task, Node& node)
{
    AI_FRC_OUT_INFO& out = node.out;
    // Libraries skipped below keep a topNum of 0 and a zeroed libId from this clearing.
    std::memset(&out, 0, sizeof out);
    Gathered g{};
    uint32_t n = node.cmp.libNum;
    if (n > c.cfg.maxLib) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "maxlibNum %d is too large", static_cast<int>(n));
        n = c.cfg.maxLib;
    }
    SortArea& area = c.sort[task];
    std::memset(area.candidates, 0, sizeof area.candidates);
    gather(c, node, n, area.candidates, g);
    out.libNum = n;
    out.pTopItem = c.topItems(task);
    // rankLibrary writes at most AI_FRC_MAX_TOP items per library, so clearing n shares covers all
    // it can fill. An item whose slot has no head keeps these zeros.
    if (n != 0)
        std::memset(out.pTopItem, 0, n * kTopAreaPerLib);
    AI_FRC_TOP_ITEM* items = out.pTopItem;
    for (uint32_t j = 0; j < n; ++j) {
        if (g.count[j] > 0)
            rankLibrary(c, task, node, j, g, items);
        out.sortIdx = task;
        out.ret = 0;
    }
    out.uncompared = g.uncompared;
    if (g.uncompared != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "%u models not compared left out", static_cast<unsigned>(g.uncompared));
    out.featureLen = node.cmp.modelLen;
    std::memcpy(out.feature, node.feature, std::min<uint32_t>(node.cmp.modelLen, AI_FRC_MAX_FEATURE));
    // The private data copied, and told, as far as the parameter record holds it.
    out.privDataLen = std::min<uint32_t>(node.param.privDataLen, sizeof out.privData);
    std::memcpy(out.privData, node.param.privData, out.privDataLen);
}

void* sortTask(void* arg)
{
    // The argument is the task number itself carried in the pointer, not an address.
    const uint32_t task = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    if (task >= AI_FRC_SORT_TASKS) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d param error", static_cast<int>(task));
        DspTskDbgSetTskInv(DspTskDbgGetTskIdx("TskVcaFrcSort", task, 1));
        return nullptr;
    }
    DspSetThreadName("AiVcaFrcSort");
    const int32_t idx = DspTskDbgGetTskIdx("TskVcaFrcSort", task, 1);
    Ctrl& c = *ctrl();
    uint32_t lastIdleUs = 0;
    for (;;) {
        DspVcaSemPend(&c.sortLock[task], -1);
        uint32_t idleUs = 0;
        Node* node = nullptr;
        // Read with the sort lock held, so a holder of that lock can change the state without a
        // node being popped or ranked meanwhile.
        if (c.open.load(std::memory_order_acquire) == 0)
            idleUs = kClosedSleepUs;
        else if ((node = static_cast<Node*>(ai_queue_dataPop(&c.sortSet, &c.sortSet.vcaBufQueue))) == nullptr)
            idleUs = kIdleSleepUs;
        if (node != nullptr) {
            rankNode(c, task, *node);
            // To the host without the sort lock (see Ctrl); the task's own top area, which the
            // result points into, is rewritten only by its next ranking.
            DspVcaSemPend(&c.deliveryLock[task], -1);
            // Released after the delivery lock is taken, so there is no moment between ranking and
            // delivery when neither lock is held.
            DspVcaSemPost(&c.sortLock[task]);
            plugin_kit::deliver(plugin_kit::ResultSink{c.callback, c.user},
                                plugin_kit::Result{AI_FRC_VCA_TYPE, 0, &node->out, sizeof node->out, &node->param});
            // The node goes back to the free queue after delivery because the result points at its
            // out and param, which a new user of the node would overwrite.
            if (const int32_t rc = ai_queue_dataPush(&c.bufSet, &c.bufSet.freeQueue, node); rc != 0)
                AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Frc vcaQueue Push failed 0x%x", static_cast<unsigned>(rc));
            DspVcaSemPost(&c.deliveryLock[task]);
        } else {
            DspVcaSemPost(&c.sortLock[task]);
        }
        DspTskDbgCommitJob(idx, 0);
        if (idleUs != 0)
            lastIdleUs = idleUs;
        // After a ranked node the task repeats its latest idle pause, which is 0 until it has been
        // idle once.
        DspVcaTaskSleep(idleUs != 0 ? idleUs : lastIdleUs);
    }
}

} // namespace frc
