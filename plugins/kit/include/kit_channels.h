/* Channel records of an analysis plugin: the records block allocated from the framework's
 * memory service, the bUsed slot pool under one module lock, the per-channel locks and the
 * copy of the host's user data. Every plugin module keeps one array of channel records whose
 * type has a `uint32_t bUsed` word; the pool takes and gives back records by that word. */
#ifndef KIT_CHANNELS_H
#define KIT_CHANNELS_H

#include <stdint.h>

#include <initializer_list>

#include "dsp_vca_types.h"
#include "dsputil_sem_lock.h"

namespace plugin_kit {

/* A zeroed block of framework memory (cached, 32-byte alignment) under a name; nullptr when
 * the allocation fails. Records allocated this way live for the process. */
void* allocRecords(uint32_t bytes, const char* name);

template <typename Record>
Record* allocRecordArray(uint32_t count, const char* name)
{
    return static_cast<Record*>(allocRecords(static_cast<uint32_t>(sizeof(Record) * count), name));
}

/* One lock to create and the text logged (with the code) when it cannot be. */
struct LockSpec {
    DSP_VCA_SEM_IDX* lock;
    const char* failText;
};

/* Creates the locks in order; false (after logging the failing one's text) at the first
 * failure. */
bool createLocks(std::initializer_list<LockSpec> locks, const char* source);

/* Takes the first record whose bUsed is 0 and marks it, under the module lock; the index, or
 * count when every record is taken. */
template <typename Channel>
uint32_t takeChannel(DSP_VCA_SEM_IDX& module, Channel* channels, uint32_t count)
{
    VcaSemLock lock(module);
    for (uint32_t i = 0; i < count; ++i)
        if (channels[i].bUsed == 0) {
            channels[i].bUsed = 1;
            return i;
        }
    return count;
}

/* Gives a record back under the module lock; false when it was not taken. */
template <typename Channel>
bool releaseChannel(DSP_VCA_SEM_IDX& module, Channel& channel)
{
    VcaSemLock lock(module);
    const bool wasUsed = channel.bUsed != 0;
    channel.bUsed = 0;
    return wasUsed;
}

/* The channel's copy of the host's user data, in system memory; the copy is what results
 * carry back to the host.
 * Invariant: data is null exactly when len is 0. */
struct UserData {
    void* data;
    uint32_t len;
};

/* Copies len bytes at src (nothing when either is empty) under the memory name; 0, or -1 when
 * the allocation fails (the copy stays empty). */
int32_t copyUserData(UserData& copy, const void* src, uint32_t len, const char* name);
void releaseUserData(UserData& copy);

} // namespace plugin_kit

#endif
