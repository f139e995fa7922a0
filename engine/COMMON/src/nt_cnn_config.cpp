// Run-time configuration of a network instance and the engine's version word.
#include <cstdio>
#include <cstring>

#include "nt_cnn_errors.h"
#include "nt_cnn_internal.h"

namespace nt_cnn {

namespace {

// Reads and writes the run-time settings of a network instance and packs the version word. The two
// entries check pointers, kind and record size, then setValue or getValue switches on the type in
// the record. Settings live in the handle, in the per-batch states and in the net information
// block, the latter two reached through 32-bit addresses kept in the handle. An output-layer word
// goes to the converted parameters of each batch and, without a hwBlob, to the stored layers of
// the model blob as well.
constexpr uint32_t kVersionMajor = 4;
constexpr uint32_t kVersionMinor = 8;
constexpr uint32_t kVersionRevision = 0;
// A stored layer is this many header bytes followed by a variable part, whose length stands in the
// header at byte 72.
constexpr uint32_t kStoredLayerHeader = 512;
constexpr uint32_t kSectionHeader = 64;
constexpr uint32_t kFrcoutParamWord = 4;       // word 1 of the converted FRCOUT parameters
constexpr uint32_t kYlproposalParamWord = 288; // of the converted YLPROPOSAL parameters
constexpr uint32_t kFrcoutStoredWord = 4;      // word 1 of the stored FRCOUT variable part
constexpr uint32_t kYlproposalStoredWord = 20; // of the stored YLPROPOSAL variable part

// Not every type works both ways: kInfo2 can only be read, kHandleFlag and kHandleValue can only
// be set. The unused number 2 ends in NT_CNN_ERR_BAD_TYPE.
enum ValueType : uint32_t {
    kInfo2 = 0,
    kDebugDump = 1,
    kProfile = 3,
    kOutputLayerWord = 4,
    kPositionLog = 5,
    kHandleFlag = 6,
    kHandleValue = 7,
};

// Byte offsets from the start of the handle, so they depend on its layout staying as it is.
constexpr uint32_t kHandleFlagOffset = 196;
constexpr uint32_t kHandleValueOffset = 200;
constexpr uint32_t kProfileOffset = 272;
constexpr uint32_t kProfileCapacityOffset = 288;

// Turns a 32-bit word into a pointer, which works only for memory below 4 GiB. Zero gives a null
// pointer, and the callers test for it.
template <typename T>
T* fromWord(uint32_t word)
{
    return reinterpret_cast<T*>(static_cast<uintptr_t>(word));
}

uint8_t* statesOf(NT_CNN_HANDLE* h)
{
    return fromWord<uint8_t>(h->states[1]);
}
uint8_t* netInfoOf(NT_CNN_HANDLE* h)
{
    return fromWord<uint8_t>(h->netInfo[1]);
}
uint32_t batchesOf(const NT_CNN_HANDLE* h)
{
    return h->createParam.batchCount;
}

// The cap keeps a damaged count from driving the callers' loops beyond NT_CNN_MAX_RUN_LAYERS
// records.
uint32_t runCount(uint8_t* state)
{
    const uint32_t count = wordAt(state, NT_CNN_STATE_RUN_COUNT);
    return count < NT_CNN_MAX_RUN_LAYERS ? count : NT_CNN_MAX_RUN_LAYERS;
}

// Does no bounds check; index has to be below runCount of the same state.
uint8_t* runRecord(uint8_t* state, uint32_t index)
{
    return state + NT_CNN_BATCH_STATE_HEADER + index * NT_CNN_RUN_LAYER_BYTES;
}

// The output-layer word of a run record's converted parameters, or null for other types.
uint32_t* outputLayerWordOf(uint8_t* run)
{
    const uint32_t type = wordAt(run, NT_CNN_RUN_TYPE);
    if (type != NT_CNN_LAYER_FRCOUT && type != NT_CNN_LAYER_YLPROPOSAL)
        return nullptr;
    auto* layer = fromWord<uint8_t>(wordAt(run, NT_CNN_RUN_LAYER_PAIR + 4));
    if (layer == nullptr)
        return nullptr;
    uint32_t paramOffset = wordAt(layer, NT_CNN_LAYER_PARAM_OFFSET);
    // Zero stands for parameters that directly follow the layer's fixed part; a FRCOUT word is
    // then at NT_CNN_LAYER_FIXED_BYTES + 4.
    if (paramOffset == 0)
        paramOffset = NT_CNN_LAYER_FIXED_BYTES;
    return &wordAt(layer, paramOffset + (type == NT_CNN_LAYER_FRCOUT ? kFrcoutParamWord : kYlproposalParamWord));
}

// Walks the stored layers of the blob's net section, within its bounds.
void setStoredOutputLayerWords(NT_CNN_MODEL_BLOB* blob, uint32_t value)
{
    // netOffset is compared first because the unsigned difference would wrap if it were beyond
    // endOffset.
    if (blob == nullptr || blob->netOffset > blob->endOffset || blob->endOffset - blob->netOffset < kSectionHeader)
        return;
    auto* section = reinterpret_cast<uint8_t*>(blob) + blob->netOffset;
    const uint32_t count = wordAt(section, 0);
    uint32_t length = wordAt(section, 4);
    // The length stored in the section is not relied on beyond the end of the blob.
    if (length > blob->endOffset - blob->netOffset)
        length = blob->endOffset - blob->netOffset;
    uint32_t at = kSectionHeader;
    // Testing at <= length first keeps length - at from wrapping; a layer is visited only if its
    // whole header fits.
    for (uint32_t i = 0; i < count && at <= length && length - at >= kStoredLayerHeader; ++i) {
        uint8_t* layer = section + at;
        const uint32_t type = wordAt(layer, 64);
        const uint32_t variable = wordAt(layer, 72);
        // A variable part that runs past the section ends the walk, as no next layer can be
        // located behind it.
        if (variable > length - at - kStoredLayerHeader)
            return;
        const uint32_t word = type == NT_CNN_LAYER_FRCOUT       ? kFrcoutStoredWord
                              : type == NT_CNN_LAYER_YLPROPOSAL ? kYlproposalStoredWord
                                                                : UINT32_MAX;
        // UINT32_MAX has to be ruled out first, since adding 4 would wrap to 3. A FRCOUT layer
        // needs 8 variable bytes for the write, a YLPROPOSAL layer 24.
        if (word != UINT32_MAX && variable >= word + 4)
            wordAt(layer, kStoredLayerHeader + word) = value;
        // With 64 variable bytes in the first layer, the second starts at 64 + 512 + 64 = 640.
        at += kStoredLayerHeader + variable;
    }
}

int32_t setValue(NT_CNN_HANDLE* h, const NT_CNN_CONFIG_VALUE* v)
{
    uint8_t* states = statesOf(h);
    switch (v->type) {
    case kDebugDump:
        if (v->value > 1)
            return NT_CNN_ERR_BAD_VALUE;
        // Without states nothing is written and the call still succeeds.
        for (uint32_t i = 0; states != nullptr && i < batchesOf(h); ++i)
            wordAt(states + i * NT_CNN_BATCH_STATE_BYTES, NT_CNN_STATE_DEBUG) = v->value;
        return NT_CNN_OK;
    case kProfile: {
        const auto* record = fromWord<const uint8_t>(v->value);
        if (record == nullptr)
            return NT_CNN_ERR_NULL;
        std::memcpy(h->profile, record, sizeof h->profile);
        // Word 2 arrives as the capacity. It is saved before being cleared, and a later read
        // returns the record with word 2 as it then stands.
        h->profileCapacity = h->profile[2];
        h->profile[2] = 0;
        return NT_CNN_OK;
    }
    case kOutputLayerWord: {
        const auto* value = fromWord<const uint32_t>(v->value);
        if (value == nullptr)
            return NT_CNN_ERR_NULL;
        for (uint32_t b = 0; states != nullptr && b < batchesOf(h); ++b) {
            uint8_t* state = states + b * NT_CNN_BATCH_STATE_BYTES;
            for (uint32_t r = 0; r < runCount(state); ++r)
                if (uint32_t* word = outputLayerWordOf(runRecord(state, r)))
                    *word = *value;
        }
        // Stored layers exist only in blobs of the engine's own parser (DSP instances).
        if (h->hwBlob == nullptr)
            setStoredOutputLayerWords(static_cast<NT_CNN_MODEL_BLOB*>(h->createParam.blob), *value);
        return NT_CNN_OK;
    }
    case kPositionLog:
        if (uint8_t* info = netInfoOf(h))
            wordAt(info, NT_CNN_NET_INFO_POSLOG) = v->value;
        return NT_CNN_OK;
    case kHandleFlag:
        // The caller's value is ignored: the flag can be raised here but not lowered.
        wordAt(h, kHandleFlagOffset) = 1;
        return NT_CNN_OK;
    case kHandleValue:
        wordAt(h, kHandleValueOffset) = v->value;
        return NT_CNN_OK;
    default:
        return NT_CNN_ERR_BAD_TYPE;
    }
}

// Per-batch settings are answered from batch 0, which is enough because setValue writes the same
// value to every batch. Where the state or the net information is missing, single-word values read
// as 0.
int32_t getValue(NT_CNN_HANDLE* h, NT_CNN_CONFIG_VALUE* v)
{
    uint8_t* state0 = statesOf(h);
    switch (v->type) {
    case kInfo2:
        v->value = state0 != nullptr ? wordAt(state0, NT_CNN_STATE_INFO2) : 0;
        return NT_CNN_OK;
    case kDebugDump:
        v->value = state0 != nullptr ? wordAt(state0, NT_CNN_STATE_DEBUG) : 0;
        return NT_CNN_OK;
    case kProfile: {
        auto* record = fromWord<uint8_t>(v->value);
        if (record == nullptr)
            return NT_CNN_ERR_NULL;
        std::memcpy(record, h->profile, sizeof h->profile);
        return NT_CNN_OK;
    }
    case kOutputLayerWord: {
        auto* out = fromWord<uint32_t>(v->value);
        if (out == nullptr)
            return NT_CNN_ERR_NULL;
        // If several layers match, the last one decides; if none does, the caller's word stays as
        // it was and the result is still NT_CNN_OK.
        if (state0 != nullptr)
            for (uint32_t r = 0; r < runCount(state0); ++r)
                if (const uint32_t* word = outputLayerWordOf(runRecord(state0, r)))
                    *out = *word;
        return NT_CNN_OK;
    }
    case kPositionLog:
        v->value = netInfoOf(h) != nullptr ? wordAt(netInfoOf(h), NT_CNN_NET_INFO_POSLOG) : 0;
        return NT_CNN_OK;
    default:
        return NT_CNN_ERR_BAD_TYPE;
    }
}

} // namespace

} // namespace nt_cnn

using namespace nt_cnn;

// Packs, from the top, major at bit 26, minor at 21, revision at 16, years since 2000 at 9, month
// at 5 and day at 0. Version 4.8.0 alone gives 0x11000000. A date that cannot be read gives 0.
extern "C" uint32_t NT_CNN_VersionWord(const char* buildDate)
{
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char month[4] = {};
    unsigned day = 0;
    unsigned year = 0;
    // %u skips leading blanks, so the space __DATE__ puts before a one-digit day does no harm.
    if (buildDate == nullptr || std::sscanf(buildDate, "%3s %u %u", month, &day, &year) != 3)
        return 0;
    uint32_t monthNumber = 0;
    for (uint32_t i = 0; i < 12; ++i)
        if (std::strcmp(month, kMonths[i]) == 0)
            monthNumber = i + 1;
    // The year has seven bits, so 2127 (127) is the last that fits; one more would spill into the
    // revision.
    if (monthNumber == 0 || day < 1 || day > 31 || year < 2000 || year > 2127)
        return 0;
    return kVersionMajor << 26 | kVersionMinor << 21 | kVersionRevision << 16 | (year - 2000) << 9 | monthNumber << 5 |
           day;
}

extern "C" int32_t NT_CNN_SetConfig(NT_CNN_HANDLE* handle, uint32_t kind, NT_CNN_CONFIG_VALUE* value, uint32_t size)
{
    if (handle == nullptr || value == nullptr)
        return NT_CNN_ERR_NULL;
    if (kind != NT_CNN_CONFIG_KIND_VALUE)
        return NT_CNN_ERR_BAD_KIND;
    if (size != sizeof(NT_CNN_CONFIG_VALUE))
        return NT_CNN_ERR_BAD_SIZE;
    return setValue(handle, value);
}

extern "C" int32_t NT_CNN_GetConfig(NT_CNN_HANDLE* handle, uint32_t kind, NT_CNN_CONFIG_VALUE* value, uint32_t size)
{
    if (handle == nullptr || value == nullptr)
        return NT_CNN_ERR_NULL;
    // This query takes a single word instead of the whole record, and its answer lands in the type
    // field.
    if (kind == NT_CNN_CONFIG_KIND_VERSION) {
        if (size != sizeof(uint32_t))
            return NT_CNN_ERR_BAD_SIZE;
        // __DATE__ is the day this source was compiled, so rebuilding other sources leaves the
        // word unchanged.
        value->type = NT_CNN_VersionWord(__DATE__);
        return NT_CNN_OK;
    }
    if (kind != NT_CNN_CONFIG_KIND_VALUE)
        return NT_CNN_ERR_BAD_KIND;
    if (size != sizeof(NT_CNN_CONFIG_VALUE))
        return NT_CNN_ERR_BAD_SIZE;
    return getValue(handle, value);
}
