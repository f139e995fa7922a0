// Debug switches of the plugin families, set through the base services' debug registry and
// read by the plugins on every use.
#include <atomic>
#include <cstring>

#include "api_internal.h"
#include "basecore.h"
#include "vezlog.h"

extern "C" {
// One block of switches per plugin family, with C linkage and static storage, so all start at
// zero. Debug commands write them through ai_debug_info while plugins may be reading them, and no
// lock guards them, which is why the words a command changes go through store and load below.
AI_VCA_DEBUG_INFO aiDebugInfoFd;
AI_VCA_DEBUG_INFO aiDebugInfoDfr;
AI_VCA_DEBUG_INFO aiDebugInfoSmd;
AI_VCA_DEBUG_INFO aiDebugInfoAtm;
AI_VCA_DEBUG_INFO aiDebugInfoFrcnn;
}

namespace aiapi {

namespace {

constexpr uint32_t kModules = 16;
// One past the last module, so a status request fails the index < kModules test and changes no
// bOpen entry.
constexpr uint32_t kStatusIndex = 16; // the module index that prints a family's switches

enum class Family : uint32_t { Fd = 1, Dfr = 2, Smd = 3, Atm = 4, Frcnn = 5 };

// The command bytes of a debug command: family, module index and two values.
struct DebugCommand {
    // The order and width of these four words are the layout of the command bytes, since
    // ai_debug_info copies them in as they lie. Reordering or widening a field changes the meaning
    // of every command sent.
    uint32_t family;
    uint32_t index;
    uint32_t value;
    uint32_t value2;
};

// Each switch is one word, written whole while the plugins read it.
void store(uint32_t& word, uint32_t value)
{
    // Relaxed order keeps a single word from being torn but orders nothing between words: a plugin
    // may see a new bOpen entry together with the old bAllOpen.
    std::atomic_ref<uint32_t>(word).store(value, std::memory_order_relaxed);
}
uint32_t load(uint32_t& word)
{
    return std::atomic_ref<uint32_t>(word).load(std::memory_order_relaxed);
}

void printModules(AI_VCA_DEBUG_INFO& info, const char* title)
{
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "%s", title);
    for (uint32_t i = 0; i < kModules; ++i)
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "Module %d \t bOpen %d", i, load(info.bOpen[i]));
}

// Handles the families that share one command form: value goes unchanged into the module's bOpen
// entry, value2 into bAllOpen. An index beyond the modules leaves bOpen alone, but bAllOpen is
// still written, so {1, 16, 1, 0} prints the Fd switches and also turns bAllOpen off.
void setFamily(AI_VCA_DEBUG_INFO& info, const DebugCommand& cmd, const char* title, const char* name)
{
    if (cmd.index < kModules)
        store(info.bOpen[cmd.index], cmd.value);
    // Any nonzero value2 is stored as 1, so 7 reads back as 1, whereas bOpen keeps the exact value
    // sent.
    store(info.bAllOpen, cmd.value2 != 0 ? 1 : 0);
    if (cmd.index == kStatusIndex)
        printModules(info, title);
    // The entry is read only for an index below kModules; for others the log shows 0 rather than
    // reading past the modules.
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "set%sDebugInfo module[%d],bOpen[%d],bAllOpen[%d]", name, cmd.index,
           cmd.index < kModules ? load(info.bOpen[cmd.index]) : 0, load(info.bAllOpen));
}

// Here value2 never reaches bAllOpen. For modules 0 to 15 it is ignored, and at the status index
// the two values become the confidences.
void setFrcnn(const DebugCommand& cmd)
{
    AI_VCA_DEBUG_INFO& info = aiDebugInfoFrcnn;
    if (cmd.index < kModules)
        store(info.bOpen[cmd.index], cmd.value);
    if (cmd.index == kStatusIndex) {
        printModules(info, "FRCNN DEBUG STATUS:");
        // Zero means "leave as it is", so one confidence can be changed alone: {5, 16, 60, 0} sets
        // the human one to 60 and keeps the vehicle one. A confidence therefore can't be set back
        // to zero by a command.
        if (cmd.value != 0) {
            store(info.confidenceHuman, cmd.value);
            AI_LOG(VEZLOG_LEVEL_INFO, kSource, "set frcnn human confidence %d", cmd.value);
        }
        if (cmd.value2 != 0) {
            store(info.confidenceVehicle, cmd.value2);
            AI_LOG(VEZLOG_LEVEL_INFO, kSource, "set frcnn vehicle confidence %d", cmd.value2);
        }
    }
    AI_LOG(VEZLOG_LEVEL_INFO, kSource,
           "setFrcnnDebugInfo module[%d],bOpen[%d],confidenceHuman[%d],confidenceVehicle[%d]", cmd.index,
           cmd.index < kModules ? load(info.bOpen[cmd.index]) : 0, load(info.confidenceHuman),
           load(info.confidenceVehicle));
}

} // namespace

} // namespace aiapi

using namespace aiapi;

extern "C" {

int32_t AI_init_debug(void)
{
    std::memset(&aiDebugInfoFd, 0, sizeof aiDebugInfoFd);
    std::memset(&aiDebugInfoSmd, 0, sizeof aiDebugInfoSmd);
    std::memset(&aiDebugInfoDfr, 0, sizeof aiDebugInfoDfr);
    aiDebugInfoFd.id = 2;
    aiDebugInfoSmd.id = 45;
    aiDebugInfoDfr.id = 6;
    aiDebugInfoAtm.id = 3;
    // Registered last, so a command arriving at once finds the ids in place and its switches
    // aren't wiped by the clearing above.
    const BAS_DEBUG_REGISTER_INFO registration{AI_DEBUG_CMD_TYPE, ai_debug_info, 0};
    const int32_t ret = bas_debug_register(&registration);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "bas_debug_register error!type = %d", AI_DEBUG_CMD_TYPE);
        return ret;
    }
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "AI_init_debug successful!!!");
    return 0;
}

int32_t ai_debug_info(BAS_DEBUG_INFO* pDebugInfo)
{
    if (pDebugInfo == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "invalid input param! pDebugInfo = %p", static_cast<void*>(pDebugInfo));
        return 0;
    }
    // The buffer is only checked, never written: answers go to the log. A command without one is
    // still turned away before its bytes are read.
    if (pDebugInfo->pBuf == nullptr || pDebugInfo->len == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "invalid input buffer! pBuf = %p, bufLenth = %d",
               static_cast<void*>(pDebugInfo->pBuf), pDebugInfo->len);
        return 0;
    }
    DebugCommand cmd{};
    static_assert(sizeof cmd <= sizeof pDebugInfo->data, "the command bytes hold four words");
    // Copying avoids any demand on the alignment of the command bytes; the words are taken in the
    // machine's own byte order.
    std::memcpy(&cmd, pDebugInfo->data, sizeof cmd);
    // Family has a fixed underlying type, so casting any word is well defined, and an unknown
    // family such as 6 reaches the default and changes nothing.
    switch (static_cast<Family>(cmd.family)) {
    case Family::Fd:
        setFamily(aiDebugInfoFd, cmd, "FD DEBUG STATUS:", "Fd");
        break;
    case Family::Dfr:
        setFamily(aiDebugInfoDfr, cmd, "DFR DEBUG STATUS:", "Dfr");
        break;
    case Family::Smd:
        setFamily(aiDebugInfoSmd, cmd, "SMD DEBUG STATUS:", "Smd");
        break;
    case Family::Atm:
        setFamily(aiDebugInfoAtm, cmd, "ATM DEBUG STATUS:", "Atm");
        break;
    case Family::Frcnn:
        setFrcnn(cmd);
        break;
    default:
        break;
    }
    // Unknown families and refused input also return 0, so a caller can tell them apart only by
    // the log or the switches.
    return 0;
}

} // extern "C"
