// Hardware queue manager interface: the registry of instances, creation and destruction,
// job submission with its checks, and the status dump of every instance.
#include <cstdio>
#include <cstring>

#include "hwqm_records.h"
#include "print_mng.h"
#include "u_mem.h"

namespace {
struct InstanceRegistry {
    // Kept equal to the number of filled slots, so that hwqm_create can refuse a new instance
    // before it allocates memory.
    int live = 0;
    hwqm_inst* slots[HWQM_MAX_INST] = {};
};
InstanceRegistry g_instances;
} // namespace

extern "C" int hwqm_create(void** handle, const char* name, const int32_t* hw_ids, int hw_cnt, int depth, uint32_t user)
{
    if (g_instances.live >= HWQM_MAX_INST || hw_cnt > HWQM_MAX_HW || depth > HWQM_MAX_DEPTH || hw_ids == nullptr ||
        handle == nullptr || hw_cnt < 1 || depth < 1) {
        HWQM_ASSERT_FAILED();
        return -1;
    }
    const uint32_t size = sizeof(hwqm_inst);
    auto* inst = static_cast<hwqm_inst*>(u_mem_alloc(size));
    if (inst == nullptr) {
        HWQM_ASSERT_FAILED();
        return -1;
    }
    // Clean-up relies on this zeroing: the magic words of the lock and of the exit semaphores tell
    // whether each was set up, so they must not start with leftover memory contents.
    std::memset(inst, 0, size);
    std::memcpy(inst->hw_ids, hw_ids, sizeof(int32_t) * static_cast<size_t>(hw_cnt));
    inst->magic = HWQM_INST_MAGIC;
    inst->user = user;
    inst->size = size;
    inst->hw_cnt = hw_cnt;
    inst->depth = depth;
    const char* caller = name != nullptr ? name : "";
    std::snprintf(inst->name, sizeof inst->name, "HWQM_%s", caller);
    std::snprintf(inst->queue_title, sizeof inst->queue_title, "HWQM_%s_que", caller);
    if (hwqm_priv_init(inst) != 0) {
        // hwqm_priv_init stops its workers and destroys its queue when it fails, which leaves only
        // the lock and the memory to release here. The lock is released only if it was set up.
        if (inst->lock.magic == CPU_THREAD_MAGIC)
            cpu_thread_lock_deinit(&inst->lock);
        u_mem_free(inst, size);
        dsp_print(DSP_PRINT_ERR, "HWQM", __FILE__, __LINE__, "hwqm_priv_init FAILED \n");
        return -1;
    }
    // A free slot exists because the live count was checked on entry. The lowest one is taken, so
    // an index is used again after its instance is destroyed.
    for (int i = 0; i < HWQM_MAX_INST; ++i)
        if (g_instances.slots[i] == nullptr) {
            g_instances.slots[i] = inst;
            inst->index = i;
            ++g_instances.live;
            break;
        }
    *handle = inst;
    return 0;
}

extern "C" int hwqm_send_data(void* handle, int pri, void* udata, pthread_t thread, hwqm_proc_fxn proc_fxn,
                              hwqm_cb_fxn cb_fxn, void* cb_arg)
{
    // Negative priorities would index outside the queue's per-priority counters.
    if (handle == nullptr || udata == nullptr || cb_fxn == nullptr || proc_fxn == nullptr || pri > HWQM_MAX_PRI ||
        pri < 0) {
        HWQM_ASSERT_FAILED();
        return -1;
    }
    hw_udata record{};
    record.enqueue_us = hwqm_get_time_us();
    // The tid belongs to the calling thread, while the thread handle comes from the argument. Both
    // should name the same thread, because workers find a caller's entry by handle but judge and
    // print it by tid.
    record.tid = cpu_thread_get_tid();
    record.thread = thread;
    record.udata = udata;
    record.pri = pri;
    record.proc_fxn = proc_fxn;
    record.cb_fxn = cb_fxn;
    record.cb_arg = cb_arg;
    // Zero means only that the job was queued. Its outcome arrives later, when a worker calls
    // cb_fxn.
    return hwqm_priv_send_data(static_cast<hwqm_inst*>(handle), &record);
}

extern "C" int hwqm_destroy(void* handle)
{
    auto* inst = static_cast<hwqm_inst*>(handle);
    if (inst == nullptr || inst->magic != HWQM_INST_MAGIC) {
        HWQM_ASSERT_FAILED();
        return -1;
    }
    // This has to come before the record is released, since the workers use the instance's queue
    // and their own records inside it until they exit. On failure the slot and the memory are
    // kept.
    if (hwqm_priv_destroy(inst) != 0) {
        HWQM_ASSERT_FAILED();
        return -1;
    }
    const int index = inst->index;
    // The slot is cleared only if it still holds this instance, so the live count drops once for
    // each registered instance.
    if (index >= 0 && index < HWQM_MAX_INST && g_instances.slots[index] == inst) {
        g_instances.slots[index] = nullptr;
        --g_instances.live;
    }
    inst->magic = 0;
    if (u_mem_free(inst, inst->size) != 0) {
        HWQM_ASSERT_FAILED();
        return -1;
    }
    return 0;
}

extern "C" void hwqm_print_status(void)
{
    for (hwqm_inst* inst : g_instances.slots)
        if (inst != nullptr)
            hwqm_priv_print_stat(inst);
}
