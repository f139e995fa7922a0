// What the emulated DSP firmware does with one message.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "dsp_job_message.h"

namespace dspipc {

inline constexpr size_t kAnswerWords = DSP_JOB_ANSWER_BYTES / 4;
using Answer = std::array<uint32_t, kAnswerWords>;

struct JobTrace {
    uint32_t job = 0;                 // job record address
    std::array<uint32_t, 5> record{}; // the record as read
    int32_t result = 0;
};

// Reads the job named by the message through DSP-visible (emulated physical) memory and
// builds the answer; trace receives what was seen.
Answer runFirmwareMessage(uint32_t ipcCoreId, std::span<const uint8_t> message, JobTrace& trace);

} // namespace dspipc
