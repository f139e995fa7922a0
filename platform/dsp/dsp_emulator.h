// The emulated DSP side: the two cores (a thread each, fed by an inbox) and the keyed IPC
// queues their answers go back on. One mutex guards all of it.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "dsp_firmware.h"
#include "dspipc_test_control.h"
#include "vendor_dsp.h"

namespace dspipc {

class DspEmulator {
public:
    static DspEmulator& instance();
    ~DspEmulator();

    int32_t dspInit();
    int32_t dspUninit();
    int32_t isRunning(uint32_t dspId, int32_t* running);
    int32_t open(const VENDOR_DSP_OPEN_PARAM* param);
    int32_t close(uint32_t dspId);

    int32_t ipcInit();
    int32_t ipcUninit();
    int32_t queueGet(int32_t key);
    int32_t queueRelease(int32_t queue);
    int32_t send(int32_t queue, uint32_t ipcCoreId, std::span<const uint8_t> message);
    int32_t receive(int32_t queue, std::span<uint8_t> buffer, int32_t timeoutMs);

    void setFault(DSPIPC_FAULT fault, bool enabled);
    void reset();
    std::optional<VENDOR_DSP_OPEN_PARAM> bootRecord(uint32_t dspId);
    DSPIPC_STATS stats();

private:
    struct Pending {
        int32_t queue;
        uint32_t ipcCoreId;
        std::vector<uint8_t> message;
    };
    struct Core {
        bool running = false;
        bool stopping = false;
        VENDOR_DSP_OPEN_PARAM boot{};
        std::deque<Pending> inbox;
        std::thread thread;
    };
    struct Queue {
        int32_t key;
        uint32_t users = 0;
        std::deque<std::vector<uint8_t>> answers;
    };

    struct HeldAnswer {
        int32_t queue;
        std::vector<uint8_t> answer;
    };

    DspEmulator() = default;
    void deliverLocked(int32_t queue, std::vector<uint8_t> answer);
    bool faultLocked(DSPIPC_FAULT fault) const { return faults_[fault]; }
    void coreLoop(size_t core);
    // Stops the core's thread; the lock is released while joining.
    void stopCore(std::unique_lock<std::mutex>& lock, size_t core);

    std::mutex mutex_;
    std::condition_variable coreWake_;
    std::condition_variable answerReady_;
    bool dspOpen_ = false;
    bool ipcOpen_ = false;
    std::array<Core, VENDOR_DSP_CORE_COUNT> cores_;
    std::map<int32_t, Queue> queues_;     // by queue id
    std::vector<HeldAnswer> heldAnswers_; // kept back while DSPIPC_FAULT_NO_ANSWER is on
    int32_t nextQueueId_ = 1;
    std::array<bool, DSPIPC_FAULT_COUNT> faults_{};
    DSPIPC_STATS stats_{};
};

} // namespace dspipc
