// Internal pieces of the model parser shared by its passes: the planning step and its model
// liveness, the per-layer estimate over the live-output table, and the run records.
#pragma once

#include <cstdint>
#include <cstring>

#include "nt_cnn_layers.h"
#include "nt_cnn_mm.h"
#include "nt_cnn_model.h"
#include "nt_cnn_types.h"
#include "nt_memory.h"

namespace vez::parser {

// Words of the stored layer header.
constexpr uint32_t kHdrType = 64, kHdrId = 68, kHdrLength = 72, kHdrInputCount = 76, kHdrInputIds = 80,
                   kHdrInputSlots = 112, kHdrConsumerCount = 144, kHdrOwnBuffer = 404, kHdrInPlace = 408,
                   kHdrMerge = 412, kHdrNetOutput = 416;
constexpr uint32_t kStoredHeaderBytes = NT_CNN_STORED_LAYER_HEADER_BYTES;
constexpr uint32_t kSectionHeaderBytes = 64;
constexpr uint32_t kMaxLayers = NT_CNN_MAX_LAYERS;
constexpr uint32_t kVirtualSpace = 0x20000000;
// Largest run-time record of the catalogue (SLICE); the scratch record of the estimate holds it.
constexpr uint32_t kRecordRoom = 2600;

inline uint32_t word(const void* base, uint32_t offset)
{
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, 4);
    return v;
}
inline void setWord(void* base, uint32_t offset, uint32_t v)
{
    std::memcpy(static_cast<uint8_t*>(base) + offset, &v, 4);
}
inline uint32_t align128(uint32_t v)
{
    return (v + 127u) & ~127u;
}
inline uint8_t* paramsOf(NT_CNN_LAYER* layer)
{
    return reinterpret_cast<uint8_t*>(layer) + NT_CNN_LAYER_FIXED_BYTES;
}
// The record a virtual address word names (the firmware's links are address pairs).
template <class T>
T* fromVa(uint32_t va)
{
    return reinterpret_cast<T*>(static_cast<uintptr_t>(va));
}
inline NT_CNN_ADDR_PAIR pairOf(const void* va)
{
    uint32_t words[2];
    NT_MEMORY_ConfigAddr(words, va);
    return NT_CNN_ADDR_PAIR{words[0], words[1]};
}

// The planner over [0, size): one free block, base 0.
void plannerInit(NT_CNN_MM* mm, uint32_t size);

// What one planning step may do.
struct PlanMode {
    bool dryRun;              // no copying, no addresses
    bool planning;            // take blocks from the planner (else from offsets)
    uint32_t workBase;        // address the planner's offsets start at (real build)
    const int32_t* offsetsIn; // a later batch: the first batch's offsets
    int32_t* offsetsOut;      // the first batch: where to keep its offsets (may be null)
};

// Places the converted layer at model index index (Algorithms of the planning step); the
// record size goes to *recordBytes.
int32_t parser_plan_layer(NT_CNN_LAYER* layer, NT_CNN_MODEL* model, NT_CNN_MM* mm, NT_CNN_MM_BLOCK* blocks,
                          uint32_t index, const PlanMode& mode, uint32_t* recordBytes);
// After every layer is placed: producers of merged CONCATs write straight into its output.
int32_t parser_concat_in_place(NT_CNN_MODEL* model, bool dryRun);

// Live-output table of the size estimate.
struct BlobTable {
    uint8_t* bytes; // free-entry count, then 32 entries
    bool wide;      // 116-byte entries with 96-byte descriptors (three-dimensional input)
    static constexpr uint32_t kEntries = 32;
    static constexpr uint32_t kTableBytes = 4 + kEntries * 116;
    uint32_t entryBytes() const { return wide ? 116u : 84u; }
    uint32_t descriptorBytes() const { return wide ? 96u : 64u; }
    uint8_t* entry(uint32_t i) const { return bytes + 4 + i * entryBytes(); }
    uint8_t* descriptor(uint32_t i) const { return entry(i) + 20; }
    uint32_t freeCount() const { return word(bytes, 0); }
    void setFreeCount(uint32_t v) const { setWord(bytes, 0, v); }
    // The entry of a layer id, or -1.
    int32_t find(uint32_t id) const;
};

// Estimate of one stored layer (the size query's per-layer step).
int32_t parser_estimate_layer(const int32_t* region, const uint8_t* section, uint32_t sectionBytes,
                              const uint8_t* header, NT_CNN_MODEL* accumulator, NT_CNN_MM* mm, const BlobTable& table,
                              uint32_t* recordBytes);

// Run records of one batch state from the model copy at model.
int32_t buildRunRecords(NT_CNN_MODEL* model, NT_CNN_BATCH_STATE* state);

} // namespace vez::parser
