// Stand-ins for what decode control's program-stream frame grouping calls outside itself, so
// that the grouping runs natively under the fuzzer: the decoder takes each group and touches
// every byte of it (and tells an observer a target set), notices go nowhere, sleeping does nothing, the clock is made
// up, and the input-buffer pool lends one buffer of its own. Logging does nothing but for the reader's words on bytes
// that are no group header where it reads: the writers put a header in front of every group, so such bytes mean a
// header was written over data or a group published with bytes it never had, and the run fails.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode_buffer.h"
#include "decode_ctrl.h"
#include "decode_output.h"
#include "decode_video.h"
#include "grouping_channel.h"
#include "vezlog.h"

AI_DECODE_CTRL* pAiDecodeCtrl = nullptr;

extern "C" {

// The service's log lines go to standard error when FUZZ_LOG is set (to read what a finding
// did), else nowhere.
void vezlog_format(int /*level*/, const char* /*module*/, const char* format, ...)
{
    if (std::getenv("FUZZ_LOG") != nullptr) {
        std::va_list args;
        va_start(args, format);
        std::vfprintf(stderr, format, args);
        va_end(args);
    }
    if (std::strstr(format, DEC_NOT_A_GROUP_HEADER) == nullptr &&
        std::strstr(format, DEC_GROUP_NOT_AT_ITS_POSITION) == nullptr)
        return;
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputs("\nthe decode buffer's reader met bytes that are no group header\n", stderr);
    std::abort();
}

void DspTaskSleepMs(uint32_t /*ms*/) {}

// A clock that moves on by 40 ms at every look, and a fixed date: runs repeat exactly.
uint32_t DspTimerGetMs(void)
{
    static uint32_t now = 0;
    return now += 40;
}

int DspGetDateTime(DSP_VCA_DATE_TIME* dateTime)
{
    if (dateTime != nullptr)
        *dateTime = DSP_VCA_DATE_TIME{2024, 1, 1, 1, 0, 0, 0, 0};
    return 0;
}

} // extern "C"

namespace {
fuzzinput::VideoGroupObserver videoGroupObserver = nullptr;
} // namespace

void fuzzinput::setVideoGroupObserver(VideoGroupObserver observer)
{
    videoGroupObserver = observer;
}

namespace decode {

uint32_t decodeVideoGroup(AI_DECODE_CHAN_CTRL& /*ch*/, DEC_GROUP_HEAD& group, const AI_DECODE_INPUT& input)
{
    volatile uint32_t sum = group.time_stamp;
    const auto* bytes = static_cast<const uint8_t*>(input.pData);
    for (uint32_t i = 0; i < input.dataLen; ++i)
        sum = sum + bytes[i];
    if (videoGroupObserver != nullptr)
        videoGroupObserver(group, bytes, input.dataLen);
    return 0;
}

uint32_t outputFrame(AI_DECODE_CHAN_CTRL& /*ch*/, uint32_t /*retValue*/, const AI_DECODE_TS_ENTRY* /*pEntry*/,
                     const DSP_VIDEO_DECODE_FRAME* /*pFrame*/, AI_INPUT_DATA_PARAM* /*pParam*/)
{
    return 0;
}

namespace {
std::vector<uint8_t>& poolBuffer()
{
    static std::vector<uint8_t> buffer(kInputBufSize);
    return buffer;
}
} // namespace

BorrowedInputBuffer::BorrowedInputBuffer() : index_(0), data_(poolBuffer().data()) {}
BorrowedInputBuffer::~BorrowedInputBuffer() = default;

} // namespace decode
