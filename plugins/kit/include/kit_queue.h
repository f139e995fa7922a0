/* The free and work queues of a channel: one framework node-queue set whose first FIFO holds
 * the records waiting for the channel's task and whose second holds the free ones.
 * Invariant: every record of the channel is in exactly one FIFO, or held by the one caller
 * that popped it (the input side filling it, or the task processing it). */
#ifndef KIT_QUEUE_H
#define KIT_QUEUE_H

#include <stdint.h>

#include "ai_queue.h"
#include "dsputil_sys.h"

namespace plugin_kit {

template <typename Record>
struct RecordQueue {
    AI_QUEUE_SET set;

    /* Initialises the set and puts count records into the free FIFO; 0 or the queue's code. */
    int32_t init(Record* records, uint32_t count)
    {
        const int32_t rc = ai_queue_init(&set);
        if (rc != 0)
            return rc;
        for (uint32_t i = 0; i < count; ++i)
            ai_queue_dataPush(&set, &set.freeQueue, &records[i]);
        return 0;
    }
    Record* popFree() { return static_cast<Record*>(ai_queue_dataPop(&set, &set.freeQueue)); }
    /* A free record, waiting in steps of sleepUs for one without limit; a thread that runs a
     * host's result function tries once (null when none is free): the records come back
     * from the channel's task, which may be waiting for that function to return. */
    Record* waitFree(uint32_t sleepUs)
    {
        Record* r;
        while ((r = popFree()) == nullptr) {
            if (DspVcaInHostCallback(nullptr) != 0)
                return nullptr;
            DspVcaTaskSleep(sleepUs);
        }
        return r;
    }
    void pushWork(Record* r) { ai_queue_dataPush(&set, &set.vcaBufQueue, r); }
    Record* popWork() { return static_cast<Record*>(ai_queue_dataPop(&set, &set.vcaBufQueue)); }
    void giveBack(Record* r) { ai_queue_dataPush(&set, &set.freeQueue, r); }
    /* Moves every waiting record back to the free FIFO. */
    void drain()
    {
        while (Record* r = popWork())
            giveBack(r);
    }
};

} // namespace plugin_kit

#endif
