/*
 * Turns one queue message into an answer: the message words are read, the job address decides
 * between the network path and the plain record path, and the answer repeats the command,
 * subcommand and job beside the result and the core id. The plain path only checks that the record
 * and the ranges it names are reachable through dspView.
 */
#include "dsp_job_message.h"
#include "dsp_firmware.h"

#include <cstring>

#include "byte_cursor.h"
#include "dspipc_test_control.h"
#include "dsp_memory.h"
#include "dsp_net_firmware.h"

namespace dspipc {
namespace {

constexpr uint32_t kJobCommand = DSP_JOB_COMMAND;
constexpr uint32_t kJobSubCommand = DSP_JOB_RUN_NET;
constexpr size_t kJobRecordBytes = DSP_JOB_RECORD_BYTES;

uint32_t messageWord(std::span<const uint8_t> message, size_t index)
{
    return vez::le32At(message, index * 4);
}

bool dspVisible(uint32_t phyAddr, uint32_t size)
{
    return dspView(phyAddr, size) != nullptr;
}

int32_t runJob(uint32_t job, JobTrace& trace)
{
    const void* record = dspView(job, kJobRecordBytes);
    if (record == nullptr)
        return DSPIPC_RESULT_BAD_ADDRESS;
    // Copied before the address check, so the trace shows the record even when the job is refused.
    std::memcpy(trace.record.data(), record, kJobRecordBytes);
    const auto [handle, input, inputSize, output, outputSize] = trace.record;
    // The record carries no size for the handle, so only its first byte is probed.
    if (!dspVisible(handle, 1) || !dspVisible(input, inputSize) || !dspVisible(output, outputSize))
        return DSPIPC_RESULT_BAD_ADDRESS;
    // Running the network is the firmware's business; this core reports the job done.
    return DSPIPC_RESULT_OK;
}

} // namespace

Answer runFirmwareMessage(uint32_t ipcCoreId, std::span<const uint8_t> message, JobTrace& trace)
{
    const uint32_t command = messageWord(message, 0);
    const uint32_t subCommand = messageWord(message, 1);
    // Clears what an earlier message left, as the record is filled only by runJob.
    trace = {};
    trace.job = messageWord(message, 2);
    if (message.size() < 12 || command != kJobCommand || subCommand != kJobSubCommand)
        trace.result = DSPIPC_RESULT_BAD_MESSAGE;
    else if (isNetJob(trace.job))
        trace.result = runNetJob(ipcCoreId, trace.job);
    else
        trace.result = runJob(trace.job, trace);
    return {command, subCommand, trace.job, static_cast<uint32_t>(trace.result), ipcCoreId};
}

} // namespace dspipc
