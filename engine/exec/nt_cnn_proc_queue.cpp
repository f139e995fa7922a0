// Queued neural-engine jobs: the job goes to the instance's hardware queue manager with a
// completion semaphore on the caller's stack; a worker runs the job body and posts it.
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>

#include "exec_paths.h"
#include "hwqm_mng.h"
#include "nt_cnn_errors.h"
#include "nt_cnn_hw.h"

namespace {

int32_t bodyThroughJob(NT_CNN_HW_JOB* job)
{
    return nt_cnn_exec::runHwJob(job->handle, job->in, job->out);
}

// The job body a worker runs; tests may put their own in its place.
int32_t (*g_job_body)(NT_CNN_HW_JOB*) = bodyThroughJob;

} // namespace

extern "C" void NT_CNN_Proc_Scheduler(uint32_t, uint32_t hwUnit, NT_CNN_HW_JOB* job)
{
    if (job == nullptr)
        return;
    if (hwUnit != 0) {
        job->result = NT_CNN_ERR_HW_UNIT;
        return;
    }
    const int32_t r = g_job_body(job);
    if (r != 0)
        job->result = r;
}

extern "C" void NT_CNN_SemPost(void* semaphore)
{
    sem_post(static_cast<sem_t*>(semaphore));
}

extern "C" int32_t NT_CNN_SemWait(void* semaphore)
{
    int r;
    do
        r = sem_wait(static_cast<sem_t*>(semaphore));
    while (r != 0 && errno == EINTR);
    return r;
}

namespace nt_cnn_exec {

int32_t runQueuedHwJob(NT_CNN_HANDLE* handle, NT_CNN_PROC_PARAM* in, NT_CNN_PROC_OUTPUT* out)
{
    NT_CNN_HW_JOB job{};
    job.handle = handle;
    job.in = in;
    job.inSize = sizeof(NT_CNN_PROC_PARAM);
    job.out = out;
    job.outSize = sizeof(NT_CNN_PROC_OUTPUT);
    sem_t done;
    if (sem_init(&done, 0, 0) != 0)
        return NT_CNN_ERR_GENERIC;
    // The process callback has the queue manager's callback type (the job pointer travels as
    // the untyped user data word).
    const int32_t r = hwqm_send_data(
        handle->hwqmInstance, static_cast<int>(handle->hwqmPriority), &job, pthread_self(),
        reinterpret_cast<hwqm_proc_fxn>(reinterpret_cast<void (*)()>(&NT_CNN_Proc_Scheduler)), NT_CNN_SemPost, &done);
    if (r != 0) {
        sem_destroy(&done);
        return r;
    }
    NT_CNN_SemWait(&done);
    sem_destroy(&done);
    return job.result;
}

} // namespace nt_cnn_exec

namespace nt_cnn_proc_queue_testing {
// Puts a job body of the test's own in place of the engine's (null restores it).
void setJobBody(int32_t (*body)(NT_CNN_HW_JOB*))
{
    g_job_body = body != nullptr ? body : bodyThroughJob;
}
} // namespace nt_cnn_proc_queue_testing
