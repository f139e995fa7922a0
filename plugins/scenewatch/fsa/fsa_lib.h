// The handle of the feature similarity library and the list and metric routines behind its
// interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vezfsa.h"

namespace fsa {

struct Handle;
using MetricRoutine = int (*)(const Handle& handle, const FSA_FEAT_LIST& query, FSA_RESULT& result);

// Built by Create at the start of the caller's block. Invariants: library.count <= maxFeatures;
// library.features[i].data and output.features[i].data point at slot i of their own data blocks
// (featureWords words each) for every i < maxFeatures, whatever the count; entries at and past
// the count have ID and length 0; every library entry below the count holds the sum of squares
// of its values (noteSquares); metric matches simType.
struct Handle {
    uint32_t maxFeatures;
    uint32_t featureWords;
    uint32_t simType;
    float threshold;
    uint32_t dupMode;
    uint32_t headCheck;
    MetricRoutine metric;
    FSA_FEAT_LIST library;
    FSA_FEAT_LIST output;
};

inline constexpr uint32_t kHandleBytes = 128;
static_assert(sizeof(Handle) <= kHandleBytes, "the handle fits its 128-byte block");

// A library entry keeps the sum of squares of its compared values in this reserved word
// (written with the entry, read by the cosine metric); the word never leaves the library list.
inline constexpr uint32_t kSquaresWord = 0;
void noteSquares(const Handle& handle, FSA_FEAT& entry);
float librarySquares(const FSA_FEAT& entry);

// The failure line every routine prints before returning its code.
int fail(const char* file, const char* function, int line, int code);

MetricRoutine metricFor(uint32_t simType);

// The value routines over n floats.
float sumAbsDiff(const float* a, const float* b, uint32_t n);
float euclidean(const float* a, const float* b, uint32_t n);
// Cosine similarity with the 1e-7 guard on either sum of squares.
float cosine(const float* a, const float* b, uint32_t n);

// 1 when data starts with the feature-head magic.
bool hasFeatHead(const uint32_t* data);
// The values behind the head of a feature of lengthWords words (which must exceed 9).
const float* FSA_feat_rm_head(const uint32_t* data, uint32_t lengthWords, uint32_t* values);

// List checks shared by the configuration types.
int FSA_CheckFeatValidation(const Handle& handle, const FSA_FEAT_LIST& list);
int checkIdsUnique(const FSA_FEAT_LIST& list);
// Index of the library entry with that ID, or -1.
int64_t findLibraryId(const Handle& handle, uint32_t id);
// Copies ID, length, data and tag into the destination's own data slot.
void copyFeature(FSA_FEAT& destination, const FSA_FEAT& source);
// Marks an entry unused (ID and length 0).
void clearFeature(FSA_FEAT& entry);

} // namespace fsa
