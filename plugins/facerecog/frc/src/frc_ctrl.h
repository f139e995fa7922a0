// The service's control blocks and the helpers every module of it shares: the buffers, the
// library store, the probe ring, the compare nodes, the sort work areas and the locks.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

#include "ai_frc_records.h"
#include "ai_plugin.h"
#include "ai_queue.h"
#include "dfr_records.h"
#include "dsputil_mem.h"
#include "kit_channels.h"
#include "vzann.h"

namespace frc {

inline constexpr const char* kSource = "ai_frc";

// One named buffer of the framework's memory service.
// Invariant: vir is null exactly when size is 0.
struct Buffer {
    void* vir;
    void* phy;
    uint32_t size;
};

// Allocates size bytes (zeroed) when the buffer is empty; true when it holds memory after.
// A size of 2^32 or more is never asked for (`tooLarge` is set instead).
bool allocBuffer(Buffer& buf, uint64_t size, uint32_t alignment, const char* name, bool* tooLarge = nullptr);
void freeBuffer(Buffer& buf);

// A (slot, score) pair of ranking.
struct Pair {
    uint32_t slot;
    float score;
};

// One probe waiting in the ring: the parameter record, the head area, the probe's compare
// request (copied at input: the caller's block may be gone before the probe is ranked) and
// the feature.
struct RingEntry {
    AI_INPUT_DATA_PARAM param;
    AI_FRC_MODEL_HEAD head;
    AI_FRC_CMP_PARAM cmp;
    uint8_t feature[AI_FRC_MAX_FEATURE];
};

// A probe on its way through compare and ranking: the ring entry's copy, one score per slot
// and the result record it is delivered with.
// The score of a slot whose comparison failed: such a slot is left out of the ranking.
inline constexpr float kNotCompared = std::numeric_limits<float>::quiet_NaN();
inline bool compared(float score)
{
    return !std::isnan(score);
}

struct Node {
    AI_FRC_MODEL_HEAD head;
    uint8_t feature[AI_FRC_MAX_FEATURE];
    AI_INPUT_DATA_PARAM param;
    AI_FRC_CMP_PARAM cmp;
    float score[AI_FRC_MAX_MODEL]; // kNotCompared where the comparison failed
    AI_FRC_OUT_INFO out;
};

// The creation values of the open channel.
struct Creation {
    uint32_t bFaceIdCheck, bSync, bIndex, reserved;
    uint32_t maxLibIdLen, maxFaceIdLen, maxLib, maxModel;
    uint32_t syncBatch, maxCmpBuf;
};

// The library store.
// Invariants: every slot below `mark` is either freed (freed[s] = 1, counted in freedCount)
// or live in exactly one library entry; entry e is free when modelCount[e] is -1; on an
// asynchronous channel list[e][0 .. modelCount[e]) holds the entry's slots.
struct Store {
    std::atomic<uint32_t> mark; // one past the highest slot filled since the last shrink
    uint32_t libCount;
    int32_t modelCount[AI_FRC_MAX_LIB];
    int32_t* list[AI_FRC_MAX_LIB];
    uint8_t libId[AI_FRC_MAX_LIB][AI_FRC_MAX_LIB_ID];
    uint32_t freedCount;
    uint8_t freed[AI_FRC_MAX_MODEL];
};

// Per sort task: the candidate area (a 1-based heap; position 0 stays empty) and its top list.
struct SortArea {
    Pair candidates[AI_FRC_MAX_MODEL + 1];
    Pair top[AI_FRC_MAX_TOP];
};

// What exists without the channel.
struct ComCtrl {
    void* scheduler; // set-config 11; stored only
    uint32_t modelCount;
    char path[128];
    Buffer model;
    DFR_MODEL compareModel;
    DSP_VCA_SEM_IDX createLock; // guards Ctrl::inUse
};

// The channel. Lock order, everywhere: lib, sort[0..2], ring, top, modelTask, delivery[0..2]; a
// flat request's own lock (serial, deserialSet, deserialGet) before all of them.
// A sort task ranks a probe under its sort lock and hands the result to the host under its
// delivery lock alone, taken before it gives the sort lock back: the host may change the
// library (set-config 14 takes the lib and sort locks) from its callback, and serialise the
// result (get-config 20 takes its own lock only), also while destroy, holding every lock but the
// flat ones, waits for the result on its way.
struct Ctrl {
    uint32_t inUse;
    std::atomic<uint32_t> open; // set last by Create (release), read by every task and call
    Creation cfg;
    std::atomic<uint32_t> openMaxLib; // cfg.maxLib while open (release), for get-config 20
    void* compareHandle;
    SortArea sort[AI_FRC_SORT_TASKS];
    Store store;
    AI_QUEUE_SET bufSet;             // vcaBufQueue: probes to compare; freeQueue: idle nodes
    AI_QUEUE_SET sortSet;            // vcaBufQueue: compared probes to rank
    AI_QUEUE_SET syncSet;            // freeQueue: the synchronous compare buffers
    std::atomic<uint32_t> ringWrite; // moved by SendData only (release)
    std::atomic<uint32_t> ringRead;  // moved by the model task only (release)
    uint32_t ringSize;
    MEM_TAB cmpTab[DFR_MEM_TAB_COUNT];
    DSP_VCA_MEM_TAB memTab[DFR_MEM_TAB_COUNT];
    PFUNC_AI_RESULT_CALLBACK callback;
    uint32_t waitPolicy; // set-config 13; stored only
    Buffer scratch, syncBufs, lists, heads, ring, nodes, topArea, modelLib;
    Buffer unpackSet, unpackGet, results;
    uint32_t resultAreaSize; // of each of the three areas of `results`
    plugin_kit::UserData user;
    DSP_VCA_SEM_IDX ringLock, topLock, libLock, serialLock, deserialSetLock, deserialGetLock;
    DSP_VCA_SEM_IDX sortLock[AI_FRC_SORT_TASKS];
    DSP_VCA_SEM_IDX modelTaskLock;
    DSP_VCA_SEM_IDX deliveryLock[AI_FRC_SORT_TASKS];

    AI_FRC_MODEL_HEAD* headTable() const { return static_cast<AI_FRC_MODEL_HEAD*>(heads.vir); }
    AI_FRC_MODEL* models() const { return static_cast<AI_FRC_MODEL*>(modelLib.vir); }
    RingEntry* ringEntries() const { return static_cast<RingEntry*>(ring.vir); }
    Node* nodeArray() const { return static_cast<Node*>(nodes.vir); }
    AI_FRC_TOP_ITEM* topItems(uint32_t task) const
    {
        return static_cast<AI_FRC_TOP_ITEM*>(topArea.vir) + task * cfg.maxLib * AI_FRC_MAX_TOP;
    }
};

// Both blocks, once AiVcaFrcInit has run (null before).
Ctrl* ctrl();
ComCtrl* comCtrl();

// The store's locks (library, then sort 0..2: what commands and queries hold) and all of the
// channel's (then ring, top list, model task: what create, destroy and the wait policy hold),
// taken in that order and given back in reverse.
void lockStore(Ctrl& c);
void unlockStore(Ctrl& c);
void lockAll(Ctrl& c);
void unlockAll(Ctrl& c);

// Identifiers compared over the configured length.
bool sameId(const uint8_t* a, const uint8_t* b, uint32_t len);
// The built-in feature header at the start of a feature of at least 16 bytes.
bool featureHeaderOk(const void* feature);

// Library store (frc_store.cpp): one command or query with the locks held by the caller.
int32_t runCommand(Ctrl& c, AI_FRC_LIB_CMD& cmd);
int32_t runQuery(Ctrl& c, AI_FRC_LIB_INFO& info);
// The first entry below maxLib in use with that identifier, or -1.
int32_t findLibrary(const Ctrl& c, const uint8_t* libId);

// Set-config 14 and get-config 10 (frc_library.cpp), in memory or flat.
int32_t libraryCommand(Ctrl& c, void* buf, uint32_t len);
int32_t libraryQuery(Ctrl& c, void* buf, uint32_t len);

// Tasks (frc_input.cpp, frc_compare.cpp, frc_sort.cpp).
void* modelTask(void* arg);
void* compareTask(void* arg);
void* sortTask(void* arg);
int32_t sendData(Ctrl& c, uint32_t chan, const AI_VCA_INPUT_DATA_INFO* info);

// Ranks one compared node on sort task `task` into node.out (frc_sort.cpp).
void rankNode(Ctrl& c, uint32_t task, Node& node);

// Flat forms (frc_flat.cpp).
// What a configType 1 request holds: a command, a query, or either as its bufSize tells.
enum class RequestKind { BySize, Command, Query };
int32_t packRequest(const AI_FRC_SUB_PARAM& sub, RequestKind kind, uint8_t* dst, uint32_t dstSize, uint32_t* written);
int32_t packResult(Ctrl& c, AI_SERIAL_RESULT_PARAM& req, uint32_t len);
int32_t packRequestCall(AI_SERIAL_RESULT_PARAM& req, uint32_t len);
// Unpacks a flat command or query into buf (the unpacking buffer); the AI_FRC_SUB_PARAM at its
// start points at what follows it.
int32_t unpackCommand(const uint8_t* src, uint32_t len, Buffer& buf);
int32_t unpackQuery(const uint8_t* src, uint32_t len, Buffer& buf);

} // namespace frc
