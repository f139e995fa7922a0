// Shared state of the vendor_ai stand-in: the network slots, planned failures and the call
// logs. Internal to the stand-in.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "snn1_format.h"
#include "vendor_ai.h"
#include "vendor_ai_test_control.h"

namespace vendor_ai {

constexpr const char* kDefaultKdrv = "01.12";
constexpr const char* kDefaultKflow = "02.13";
constexpr size_t kCallLogLimit = 8192;
constexpr size_t kSyncLogLimit = 256;
constexpr size_t kCpuLogLimit = 1024;

struct Slot {
    uint32_t state = 0;
    VENDOR_AIS_NET_MEM mem{};
    void* usrInfo = nullptr;                // vendor_ais_set_usr_info
    uint32_t diffWidth = 0, diffHeight = 0; // while a diff model is parsed
    // Input records fed since the last uninitialisation, by INPUT layer number.
    std::vector<std::pair<uint32_t, VENDOR_AIS_INPUT_IMAGE>> fed;
    // Buffer descriptors handed out by vendor_ais_get_layer_mem, per layer index; they stay
    // where they are until the slot is released.
    std::vector<std::vector<VENDOR_AIS_BUF_DESC>> layerDescs;
};

struct SyncRange {
    uintptr_t va;
    uint32_t size;
};

struct Simulator {
    std::mutex mutex;
    std::string kdrv = kDefaultKdrv;
    std::string kflow = kDefaultKflow;
    std::array<uint32_t, VENDOR_AI_CALL_KINDS> failNext{};
    std::array<uint32_t, VENDOR_AI_CALL_KINDS> calls{};
    std::vector<int32_t> callLog;
    std::vector<SyncRange> syncLog;
    std::vector<VENDOR_AI_CPU_CALL> cpuLog;
    uint32_t cpuFailNext = 0;
    std::vector<VENDOR_AI_FED_INPUT> fedLog;
    std::array<Slot, VENDOR_AI_MAX_NETS> slots{};
    std::string refusal;

    // Counts the call; true when a planned failure takes it.
    bool enter(VENDOR_AI_CALL call)
    {
        ++calls[call];
        if (callLog.size() < kCallLogLimit)
            callLog.push_back(call);
        if (failNext[call] > 0) {
            --failNext[call];
            refusal = "planned failure";
            return true;
        }
        return false;
    }

    int32_t refuse(const std::string& why)
    {
        refusal = why;
        return -1;
    }
};

Simulator& sim();

// What the fixed-function layers of one run see of the slot.
struct FixedRun {
    VENDOR_AIS_NET_MEM mem{};
    uint32_t diffWidth = 0, diffHeight = 0;
    std::vector<std::pair<uint32_t, VENDOR_AIS_INPUT_IMAGE>> fed;
};

// Runs one INPUT, GRID_MEAN or AFFINE layer of a network (vendor_ai_fixed.cpp); empty, or why
// the run fails.
class Snn1View;
std::string runFixedLayer(const FixedRun& run, const Snn1View& view, const SNN1_LAYER& layer);

inline const uint8_t* asBytes(uint32_t va)
{
    return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(va));
}

inline uint32_t align32(uint32_t v)
{
    return (v + 31u) & ~31u;
}

} // namespace vendor_ai
