// The status file's blocks and its tick schedule.
#include "dsp_debug_status.h"

#include <algorithm>

#include "dsp_os.h"
#include "vezlog.h"

namespace dsp_debug {

namespace {

constexpr const char* kSource = "dsp_debug";
constexpr uint32_t kShortPauseMs = 10;

} // namespace

// Clamped because the count indexes funcStatusInfo: a word holding 5000 yields DSP_VCA_MAX_FUNCS.
// The acquire load keeps a caller's later reads of the entries from being moved ahead of the
// count.
uint32_t used_func_entries(const DSP_VCA_FUNC_RUN_STATUS& table)
{
    const uint32_t count = load_word(table.funcCnt, std::memory_order_acquire);
    return std::min<uint32_t>(count, DSP_VCA_MAX_FUNCS);
}

uint32_t used_tasks(const DSP_VCA_TASK_STATUS& table)
{
    return std::min<uint32_t>(load_word(table.taskCnt), DSP_VCA_MAX_TASKS);
}

// Closes a handle only when start() succeeded and no tick followed, since tick() leaves file_ null
// on every return path.
StatusFileWriter::~StatusFileWriter()
{
    if (file_ != nullptr)
        std::fclose(file_);
}

bool StatusFileWriter::start()
{
    file_ = std::fopen(path_.c_str(), "wb+");
    if (file_ == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "open AI AI_status log failed");
        return false;
    }
    return true;
}

bool StatusFileWriter::tick(uint32_t n, const DSP_VCA_FUNC_RUN_STATUS* funcTable, const DSP_VCA_TASK_STATUS* taskTable)
{
    // Tick 0 satisfies each modulus test, so it writes both blocks. The first tick after start()
    // reuses that open handle; later ones reopen with "ab+", which keeps the earlier blocks.
    if (n % DSP_DEBUG_FUNC_BLOCK_TICKS == 0) {
        if (file_ == nullptr) {
            file_ = std::fopen(path_.c_str(), "ab+");
            if (file_ == nullptr) {
                AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "open AI_status log failed");
                return false;
            }
        }
        if (funcTable != nullptr)
            write_func_block(*funcTable);
        DspTaskSleepMs(kShortPauseMs);
    }
    if (n % 10 == 0)
        DspTaskSleepMs(kShortPauseMs);
    // With periods of 5 and 60, the function step above has already opened the file whenever this
    // one is due.
    if (n % DSP_DEBUG_TASK_BLOCK_TICKS == 0) {
        if (taskTable != nullptr && file_ != nullptr)
            write_task_block(*taskTable);
        DspTaskSleepMs(kShortPauseMs);
    }
    if (file_ != nullptr) {
        // The starting position of an append stream is implementation-defined, so seek first to
        // make ftell give the file size.
        std::fseek(file_, 0, SEEK_END);
        if (std::ftell(file_) >= DSP_DEBUG_STATUS_FILE_MAX) {
            // Reopening with "wb+" truncates, so the block just written is dropped along with the
            // older ones.
            std::fclose(file_);
            file_ = std::fopen(path_.c_str(), "wb+");
            if (file_ == nullptr) {
                AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "open AI_status log failed");
                return false;
            }
        }
        std::fclose(file_);
        file_ = nullptr;
    }
    return true;
}

// Entry 0 is counted but not printed: one registered function shows as taskCnt:2.
void StatusFileWriter::write_func_block(const DSP_VCA_FUNC_RUN_STATUS& table)
{
    const uint32_t count = used_func_entries(table);
    std::fprintf(file_, "#####################\n");
    std::fprintf(file_, "func status taskCnt:%d\n", static_cast<int>(count));
    for (uint32_t id = 1; id < count; ++id) {
        const DSP_VCA_FUNC_STATUS_INFO& entry = table.funcStatusInfo[id];
        // The precision in %-32.32s stops the read at 32 characters, since a full-length name has
        // no terminator.
        std::fprintf(file_, "\n funcDebugId=%-4d name=%-32.32s Chan=%d\n", static_cast<int>(id), entry.funName,
                     static_cast<int>(entry.funcChan));
        for (uint32_t slot = 0; slot < DSP_VCA_FUNC_COUNT_SLOTS; ++slot) {
            const DSP_VCA_FUNC_COUNT& c = entry.dspFuncCount[slot];
            // Loaded once so that the value tested is the value printed while other threads keep
            // counting.
            const uint32_t runCount = load_word(c.runCount);
            if (runCount != 0)
                std::fprintf(file_, "Line:%-6d,idx:%-3d,cnt:%-6d\n", static_cast<int>(load_word(c.fileLine)),
                             static_cast<int>(slot), static_cast<int>(runCount));
        }
    }
    std::fprintf(file_, "#####################\n\n");
}

void StatusFileWriter::write_task_block(const DSP_VCA_TASK_STATUS& table)
{
    const uint32_t count = used_tasks(table);
    std::fprintf(file_, "****************************\n");
    std::fprintf(file_, "task status taskCnt:%d\n", static_cast<int>(count));
    for (uint32_t i = 0; i < count; ++i) {
        const DSP_VCA_TASK_INFO& task = table.taskInfo[i];
        std::fprintf(file_, "name:%-32.32s,param:%-4d,priority:%-4d,stackSize:%-16d\n", task.name,
                     static_cast<int>(task.arg0), static_cast<int>(task.priority), static_cast<int>(task.stackSize));
    }
    std::fprintf(file_, "****************************\n\n");
}

} // namespace dsp_debug
