// The interface of the feature similarity library: sizing, creation in the caller's block,
// comparison of query lists and the configuration types.
#include <cmath>
#include <cstring>
#include <new>

#include "fsa_lib.h"
#include "ssl_feat_head.h"

// Keeps a library of features and an output list of equal capacity in one caller-supplied block,
// and compares query lists against the library. A caller asks for the block's size, supplies
// aligned memory, creates the handle in it, and then passes that handle to every other entry.
// Configuration calls replace, extend, shrink or read the library; the entries answer bad
// arguments with an error code before acting. Processing checks the query and hands over to the
// metric held in the handle, which creation and a change of similarity type both set.
#define FSA_FAIL(code) fsa::fail("vez_fsa_lib", __func__, __LINE__, (code))

namespace {

using fsa::Handle;

// Integer division drops the remainder, so adding alignment - 1 first rounds up: with 128, 130
// becomes 257 / 128 * 128 = 256. Exact multiples and 0 stay unchanged.
constexpr uint64_t roundUp(uint64_t bytes)
{
    return (bytes + FSA_MEM_ALIGNMENT - 1) / FSA_MEM_ALIGNMENT * FSA_MEM_ALIGNMENT;
}

// The blocks Create carves from the caller's memory, each at a multiple of 128: the handle,
// the library array, the output array, the library data, the output data. Sizes in 64 bits:
// N x L x 4 can pass 32 bits long before N and L do.
struct Layout {
    uint64_t arrayBytes;
    uint64_t dataBytes;

    // The widening to 64 bits comes before the multiplication. For 10 features of 70 words the
    // data takes 2800 bytes, rounded up to 2816.
    explicit Layout(const FSA_PARAM& p)
        : arrayBytes(roundUp(uint64_t{sizeof(FSA_FEAT)} * p.maxFeatures)),
          dataBytes(roundUp(uint64_t{p.maxFeatures} * p.featureWords * sizeof(uint32_t)))
    {
    }
    // Doubled because the library and the output list each have an array and a data block of the
    // same size. Create must carve exactly these pieces, so a new block has to be added in both
    // places.
    uint64_t total() const { return fsa::kHandleBytes + 2 * (arrayBytes + dataBytes); }
};

// There is no upper bound, so positive infinity passes as well.
bool thresholdValid(float threshold)
{
    return threshold >= 0.0f; // also false for NaN
}

// The create parameter's own checks, with the size of the block it asks for.
int checkParam(const FSA_PARAM* param, uint32_t size)
{
    // Compared before any field is read, so a caller built with a different record size is refused
    // first.
    if (size != sizeof(FSA_PARAM))
        return FSA_FAIL(VCA_LIB_ERR_CONFIG);
    if (param->maxFeatures == 0 || param->featureWords == 0 || fsa::metricFor(param->simType) == nullptr ||
        !thresholdValid(param->threshold) || param->dupMode > 1 || param->headCheck > 1)
        return FSA_FAIL(VCA_LIB_ERR_CONFIG);
    // MEM_TAB carries the size in 32 bits; this limit is what lets GetMemSize narrow the total
    // without losing bits.
    if (Layout(*param).total() > UINT32_MAX)
        return FSA_FAIL(VCA_LIB_ERR_CONFIG);
    return VCA_LIB_OK;
}

// Points every entry of a list at its own slot of featureWords words, all cleared.
void buildList(FSA_FEAT_LIST& list, uint8_t* array, uint8_t* data, uint32_t count, uint32_t featureWords)
{
    // Only the count, the array and the data pointers are written here; the cleared state comes
    // from the memset in Create, which must run first.
    list.count = 0;
    list.features = reinterpret_cast<FSA_FEAT*>(array);
    for (uint32_t i = 0; i < count; ++i) {
        FSA_FEAT& entry = list.features[i];
        // Slots lie back to back without padding: with 64 words per feature, entry 3 starts at
        // byte 3 * 64 * 4 = 768.
        entry.data = reinterpret_cast<uint32_t*>(data + uint64_t{i} * featureWords * sizeof(uint32_t));
    }
}

// Count 1..limit and an array: the first checks of every list a configuration type takes.
int checkListShape(const FSA_FEAT_LIST& list, uint32_t limit)
{
    // The limit depends on the caller: the capacity when storing or reading, the current library
    // count when deleting. Deleting from an empty library therefore fails here, since a limit of 0
    // admits no count.
    if (list.count == 0 || list.count > limit)
        return FSA_FAIL(FSA_ERR_COUNT);
    if (list.features == nullptr)
        return FSA_FAIL(VCA_LIB_ERR_NULL);
    return VCA_LIB_OK;
}

// Every ID of the list in the library (skipped when features are identified by tag).
int checkIdsPresent(const Handle& handle, const FSA_FEAT_LIST& list)
{
    // With this early return, callers can still meet an unknown ID later, so they test the index
    // again in their own loops.
    if (handle.dupMode != 0)
        return VCA_LIB_OK;
    for (uint32_t i = 0; i < list.count; ++i)
        if (fsa::findLibraryId(handle, list.features[i].id) < 0)
            return FSA_FAIL(FSA_ERR_ID_MISSING);
    return VCA_LIB_OK;
}

// Unlike checkIdsPresent, this applies whatever dupMode is.
int checkIdsAbsent(const Handle& handle, const FSA_FEAT_LIST& list)
{
    for (uint32_t i = 0; i < list.count; ++i)
        if (fsa::findLibraryId(handle, list.features[i].id) >= 0)
            return FSA_FAIL(FSA_ERR_ID_TWICE);
    return VCA_LIB_OK;
}

// Returns from the enclosing function on the first failure and evaluates the expression once. The
// do/while form makes it a single statement, usable with a semicolon anywhere a statement may
// stand.
#define FSA_CHECK(expr)                                                                                                \
    do {                                                                                                               \
        if (const int code_ = (expr); code_ != VCA_LIB_OK)                                                             \
            return code_;                                                                                              \
    } while (0)

int replaceLibrary(Handle& handle, const FSA_FEAT_LIST& list)
{
    // All checks come before the first write to an entry, so a refused list does not leave the
    // library half replaced.
    FSA_CHECK(checkListShape(list, handle.maxFeatures));
    FSA_CHECK(fsa::checkIdsUnique(list));
    FSA_CHECK(fsa::FSA_CheckFeatValidation(handle, list));
    for (uint32_t i = 0; i < list.count; ++i) {
        fsa::copyFeature(handle.library.features[i], list.features[i]);
        // Runs on the stored entry after the copy; append and delete keep the same pairing
        // whenever they fill a library slot.
        fsa::noteSquares(handle, handle.library.features[i]);
    }
    // Entries left over from a longer library are cleared: going from 5 features to 3 clears slots
    // 3 and 4. The old count is still needed here, so it is updated afterwards.
    for (uint32_t i = list.count; i < handle.library.count; ++i)
        fsa::clearFeature(handle.library.features[i]);
    handle.library.count = list.count;
    return VCA_LIB_OK;
}

int appendFeatures(Handle& handle, const FSA_FEAT_LIST& list)
{
    FSA_CHECK(checkListShape(list, handle.maxFeatures));
    FSA_CHECK(fsa::checkIdsUnique(list));
    FSA_CHECK(checkIdsAbsent(handle, list));
    FSA_CHECK(fsa::FSA_CheckFeatValidation(handle, list));
    // The sum is formed in 64 bits so that it cannot wrap. With capacity 10 and 8 stored, a list
    // of 3 gives 11 and is refused as a whole; nothing is appended in part.
    if (uint64_t{handle.library.count} + list.count > handle.maxFeatures)
        return FSA_FAIL(FSA_ERR_LIBRARY_FULL);
    for (uint32_t i = 0; i < list.count; ++i) {
        // The count stays fixed during the loop, so count + i walks the free slots; it is raised
        // once all are filled.
        FSA_FEAT& entry = handle.library.features[handle.library.count + i];
        fsa::copyFeature(entry, list.features[i]);
        fsa::noteSquares(handle, entry);
    }
    handle.library.count += list.count;
    return VCA_LIB_OK;
}

void clearLibrary(Handle& handle)
{
    // Covers the full capacity, not just the used entries. The output list is left alone, so an
    // answer given out earlier keeps its contents.
    for (uint32_t i = 0; i < handle.maxFeatures; ++i)
        fsa::clearFeature(handle.library.features[i]);
    handle.library.count = 0;
}

// Each listed feature goes; the last entry of the library fills its place.
int deleteFeatures(Handle& handle, const FSA_FEAT_LIST& list)
{
    FSA_CHECK(checkListShape(list, handle.library.count));
    FSA_CHECK(fsa::checkIdsUnique(list));
    FSA_CHECK(checkIdsPresent(handle, list));
    for (uint32_t i = 0; i < list.count; ++i) {
        // Looked up afresh for every ID because each removal can move an entry. Deleting 6 from 5,
        // 6, 7, 8 leaves 5, 8, 7, so library order is not kept.
        const int64_t index = fsa::findLibraryId(handle, list.features[i].id);
        // Reached when dupMode made checkIdsPresent skip its search; an unknown ID is then passed
        // over and the call still succeeds.
        if (index < 0)
            continue;
        const uint32_t last = handle.library.count - 1;
        // When the entry is itself the last one, there is nothing to move and clearing it is
        // enough.
        if (index != last) {
            fsa::copyFeature(handle.library.features[index], handle.library.features[last]);
            fsa::noteSquares(handle, handle.library.features[index]);
        }
        fsa::clearFeature(handle.library.features[last]);
        handle.library.count = last;
    }
    return VCA_LIB_OK;
}

void copyLibrary(Handle& handle, FSA_FEAT_LIST& answer)
{
    for (uint32_t i = 0; i < handle.library.count; ++i)
        fsa::copyFeature(handle.output.features[i], handle.library.features[i]);
    // Clears what a longer previous answer left behind, up to the old output count, which is why
    // that count is overwritten only afterwards.
    for (uint32_t i = handle.library.count; i < handle.output.count; ++i)
        fsa::clearFeature(handle.output.features[i]);
    handle.output.count = handle.library.count;
    answer.count = handle.output.count;
    // The answer points into the handle's own block. It is valid only while that block lives, and
    // the next library copy or feature query overwrites it.
    answer.features = handle.output.features;
}

// Each listed feature receives its length, tag and a copy of its data in the output list.
int copyListedFeatures(Handle& handle, FSA_FEAT_LIST& list)
{
    FSA_CHECK(checkListShape(list, handle.maxFeatures));
    FSA_CHECK(fsa::checkIdsUnique(list));
    FSA_CHECK(checkIdsPresent(handle, list));
    for (uint32_t i = 0; i < list.count; ++i) {
        FSA_FEAT& entry = list.features[i];
        // The output slot follows the position in the request, not the position in the library.
        FSA_FEAT& copy = handle.output.features[i];
        const int64_t index = fsa::findLibraryId(handle, entry.id);
        // Possible only when the presence check was skipped. The entry is reported with length 0
        // and null data, while the call as a whole succeeds.
        if (index < 0) {
            fsa::clearFeature(copy);
            entry.length = 0;
            entry.data = nullptr;
            std::memset(entry.tag, 0, sizeof entry.tag);
            continue;
        }
        fsa::copyFeature(copy, handle.library.features[index]);
        entry.length = copy.length;
        // Replaces the caller's own pointer with one into the output list, so a caller must keep
        // any buffer address it had stored here elsewhere.
        entry.data = copy.data;
        std::memcpy(entry.tag, copy.tag, sizeof entry.tag);
    }
    handle.output.count = list.count;
    return VCA_LIB_OK;
}

int featureVersion(const Handle& handle, FSA_VERSION_INFO& version)
{
    if (handle.library.count == 0)
        return FSA_FAIL(FSA_ERR_COUNT);
    if (handle.headCheck == 0)
        return FSA_FAIL(VCA_LIB_ERR_CONFIG);
    // Only the first entry is examined; its version stands for the whole library.
    const FSA_FEAT& first = handle.library.features[0];
    if (!fsa::hasFeatHead(first.data))
        return FSA_FAIL(FSA_ERR_MAGIC);
    SSL_FEAT_HEAD head;
    // Copied out of the word array instead of read through a cast pointer, which avoids alignment
    // and aliasing trouble.
    std::memcpy(&head, first.data, sizeof head);
    version.platform = head.letter;
    version.major = head.major;
    version.minor = head.minor;
    version.revision = head.revision;
    version.year = head.year;
    version.month = head.month;
    version.day = head.day;
    return VCA_LIB_OK;
}

// The shared checks of GetConfig and SetConfig.
int checkConfig(void* handle, uint32_t type, const FSA_CFG* cfg, uint32_t size)
{
    if (handle == nullptr || cfg == nullptr)
        return FSA_FAIL(VCA_LIB_ERR_NULL);
    // The type is given twice, as argument and inside the record, and both must agree. The size is
    // tested first, so a record of the wrong size is not read.
    if (size != sizeof(FSA_CFG) || cfg->type != type)
        return FSA_FAIL(VCA_LIB_ERR_CONFIG);
    return VCA_LIB_OK;
}

} // namespace

extern "C" int VEZFSA_GetMemSize(const FSA_PARAM* param, uint32_t size, MEM_TAB* tab)
{
    if (param == nullptr || tab == nullptr)
        return FSA_FAIL(VCA_LIB_ERR_NULL);
    FSA_CHECK(checkParam(param, size));
    tab->size = static_cast<uint32_t>(Layout(*param).total());
    tab->alignment = FSA_MEM_ALIGNMENT;
    tab->space = FSA_MEM_SPACE;
    // The caller has to allocate the memory and set base itself before passing the table to
    // Create.
    tab->base = nullptr;
    tab->plat = 0;
    return VCA_LIB_OK;
}

extern "C" int VEZFSA_Create(const FSA_PARAM* param, uint32_t size, MEM_TAB* tab, void** handle)
{
    if (param == nullptr || tab == nullptr || handle == nullptr)
        return FSA_FAIL(VCA_LIB_ERR_NULL);
    FSA_CHECK(checkParam(param, size));
    auto* base = static_cast<uint8_t*>(tab->base);
    const Layout layout(*param);
    if (base == nullptr || reinterpret_cast<uintptr_t>(base) % FSA_MEM_ALIGNMENT != 0)
        return FSA_FAIL(VCA_LIB_ERR_BUFFER);
    // A larger block is accepted; only the computed total is cleared and used.
    if (tab->size < layout.total())
        return FSA_FAIL(VCA_LIB_ERR_BUFFER);
    // Must precede the construction of the handle and both buildList calls, whose results it would
    // otherwise wipe.
    std::memset(base, 0, static_cast<size_t>(layout.total()));

    uint8_t* libraryArray = base + fsa::kHandleBytes;
    uint8_t* outputArray = libraryArray + layout.arrayBytes;
    uint8_t* libraryData = outputArray + layout.arrayBytes;
    uint8_t* outputData = libraryData + layout.dataBytes;
    // Constructed at the very start of the block, so the handle and the base are the same address
    // and the caller remains owner of the memory.
    auto* h = new (base) Handle{};
    h->maxFeatures = param->maxFeatures;
    h->featureWords = param->featureWords;
    h->simType = param->simType;
    h->threshold = param->threshold;
    h->dupMode = param->dupMode;
    h->headCheck = param->headCheck;
    // Not null here, because checkParam has already refused types without a metric.
    h->metric = fsa::metricFor(param->simType);
    buildList(h->library, libraryArray, libraryData, param->maxFeatures, param->featureWords);
    buildList(h->output, outputArray, outputData, param->maxFeatures, param->featureWords);
    *handle = h;
    return VCA_LIB_OK;
}

extern "C" int VEZFSA_Process(void* handle, const FSA_FEAT_LIST* query, uint32_t size, FSA_RESULT* result,
                              uint32_t resultSize)
{
    if (handle == nullptr || query == nullptr)
        return FSA_FAIL(VCA_LIB_ERR_NULL);
    if (result == nullptr)
        return FSA_FAIL(VCA_LIB_ERR_NULL);
    if (size != sizeof(FSA_FEAT_LIST) || resultSize != sizeof(FSA_RESULT))
        return FSA_FAIL(VCA_LIB_ERR_CONFIG);
    // There is no lower limit: an empty query passes on to the metric, though its array pointer
    // must still be set.
    if (query->count > FSA_MAX_QUERIES)
        return FSA_FAIL(FSA_ERR_COUNT);
    if (query->features == nullptr)
        return FSA_FAIL(VCA_LIB_ERR_NULL);
    for (uint32_t i = 0; i < query->count; ++i) {
        if (query->features[i].id == 0)
            return FSA_FAIL(FSA_ERR_ID_ZERO);
        if (query->features[i].data == nullptr)
            return FSA_FAIL(VCA_LIB_ERR_NULL);
    }
    const auto& h = *static_cast<const Handle*>(handle);
    // The metric's return value becomes the answer of the call; the result record is not touched
    // when an earlier check fails.
    return h.metric(h, *query, *result);
}

extern "C" int VEZFSA_GetConfig(void* handle, uint32_t type, FSA_CFG* cfg, uint32_t size)
{
    FSA_CHECK(checkConfig(handle, type, cfg, size));
    auto& h = *static_cast<Handle*>(handle);
    switch (type) {
    case FSA_CFG_THRESHOLD:
        cfg->payload.threshold = h.threshold;
        return VCA_LIB_OK;
    case FSA_CFG_LIBRARY_COPY:
        copyLibrary(h, cfg->payload.list);
        return VCA_LIB_OK;
    case FSA_CFG_FEATURES:
        // The list serves as both input and output: the IDs are read from it, then length, tag and
        // data are written back.
        return copyListedFeatures(h, cfg->payload.list);
    case FSA_CFG_SIM_TYPE:
        cfg->payload.simType = h.simType;
        return VCA_LIB_OK;
    case FSA_CFG_VERSION_INFO:
        cfg->payload.version = FSA_VERSION_INFO{0, 1, 0, 22, 1, 20, 0};
        return VCA_LIB_OK;
    case FSA_CFG_FEAT_VERSION_INFO:
        return featureVersion(h, cfg->payload.version);
    default:
        return FSA_FAIL(VCA_LIB_ERR_PARAM);
    }
}

extern "C" int VEZFSA_SetConfig(void* handle, uint32_t type, FSA_CFG* cfg, uint32_t size)
{
    FSA_CHECK(checkConfig(handle, type, cfg, size));
    auto& h = *static_cast<Handle*>(handle);
    switch (type) {
    case FSA_CFG_THRESHOLD:
        if (!thresholdValid(cfg->payload.threshold))
            return FSA_FAIL(VCA_LIB_ERR_CONFIG);
        h.threshold = cfg->payload.threshold;
        return VCA_LIB_OK;
    case FSA_CFG_LIBRARY:
        return replaceLibrary(h, cfg->payload.list);
    case FSA_CFG_FEATURES:
        return appendFeatures(h, cfg->payload.list);
    case FSA_CFG_SIM_TYPE:
        // Tested before anything is stored, so an unknown type leaves both the old type and the
        // old metric in force.
        if (fsa::metricFor(cfg->payload.simType) == nullptr)
            return FSA_FAIL(VCA_LIB_ERR_CONFIG);
        h.simType = cfg->payload.simType;
        // Must change together with simType, since Process uses only the metric while GetConfig
        // reports the type. The threshold and the stored features stay as they were.
        h.metric = fsa::metricFor(h.simType);
        return VCA_LIB_OK;
    case FSA_CFG_CLEAR:
        clearLibrary(h);
        return VCA_LIB_OK;
    case FSA_CFG_DELETE:
        return deleteFeatures(h, cfg->payload.list);
    default:
        return FSA_FAIL(VCA_LIB_ERR_PARAM);
    }
}
