// The attribute library's records and internal operations (kit prefix Attribute).
#pragma once

#include <cstdint>
#include <cstring>

#include "dfr_bin_reader.h"
#include "dfr_kit.h"
#include "face_attribute.h"

#define DFR_Attribute_Runner DFR_KIT_NAME(DFR_Attribute_Runner)
#define DFR_Attribute_SingleRunner DFR_KIT_NAME(DFR_Attribute_SingleRunner)

extern "C" {

typedef uint32_t (*DFR_ATTRIBUTE_RUN_FN)(void* handle, void* workspace, uint32_t count, const DFR_IMAGE* images,
                                         const DFR_LANDMARK* landmarks, DFR_ATTRIBUTE_RESULT* results);

typedef struct {
    DFR_ATTRIBUTE_RUN_FN single; // one face into a local result, copied out on success
    DFR_ATTRIBUTE_RUN_FN batch;
} DFR_ATTRIBUTE_RUNNERS;

// Carved from handle entry 0 after the DFR_CNN_MODULE; read-only after the build. runners
// stays null for a section of another algorithm.
typedef struct {
    char module[16];
    char name[16]; // work-mode name
    uint32_t netCount;
    uint8_t privateData[DFR_ATTRIBUTE_PRIVATE_BYTES];
    DFR_CNN_MODULE* cnnModule;
    DFR_ATTRIBUTE_RUNNERS* runners;
} DFR_ATTRIBUTE_HANDLE;
VEZ_DEVICE_ASSERT(sizeof(DFR_ATTRIBUTE_HANDLE) == 2960, "the attribute handle is 2,960 bytes");

// Carved from workspace entry 0 after the DFR_CNN_NET; crop holds the aligned faces and the
// net inputs of one call.
typedef struct {
    uint8_t* crop;
    uint32_t cropSize;
    DFR_CNN_NET* cnnNet;
} DFR_ATTRIBUTE_WORKSPACE;

uint32_t DFR_Attribute_Runner(void* handle, void* workspace, uint32_t count, const DFR_IMAGE* images,
                              const DFR_LANDMARK* landmarks, DFR_ATTRIBUTE_RESULT* results);
uint32_t DFR_Attribute_SingleRunner(void* handle, void* workspace, uint32_t count, const DFR_IMAGE* images,
                                    const DFR_LANDMARK* landmarks, DFR_ATTRIBUTE_RESULT* results);

} // extern "C"

namespace dfr::attribute {

using dfr::loadF32;
using dfr::loadU32;

// Head-table set of a work mode (0 speed, 1 balance, 2 accuracy), or -1.
int setOfMode(uint32_t workMode);
const char* setName(int set);
int setOfName(const char* name);

inline uint32_t setNetCount(const uint8_t* priv, int set)
{
    return loadU32(priv + DFR_AP_SET_COUNT_AT + DFR_AP_SET_STRIDE * static_cast<uint32_t>(set));
}

inline uint32_t setEnabled(const uint8_t* priv, int set)
{
    return loadU32(priv + DFR_AP_SET_ENABLED_AT + DFR_AP_SET_STRIDE * static_cast<uint32_t>(set));
}

// Word w of head k of a set's table.
inline uint32_t headWord(const uint8_t* priv, int set, uint32_t k, uint32_t w)
{
    return loadU32(priv + DFR_AP_HEADS_AT + DFR_AP_TABLE_STRIDE * static_cast<uint32_t>(set) +
                   DFR_ATTRIBUTE_HEAD_BYTES * k + 4 * w);
}

// Refuses (0x82001004) private data whose set `set` the library could not use: too short,
// more slots than the result holds, more classes, bins, stages or reference points than fit,
// remap entries, stage bounds, net or blob indexes out of range.
uint32_t checkPrivate(const uint8_t* priv, uint32_t size, int set);

uint32_t checkImage(const DFR_IMAGE* image);
uint32_t checkLandmark(const DFR_LANDMARK* landmark);

// Planes of the aligned faces and net inputs for a net of `channels` channels.
inline uint32_t planesOf(uint32_t channels)
{
    return channels == 3 ? 3 : 1;
}

} // namespace dfr::attribute
