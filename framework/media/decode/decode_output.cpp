// Frame delivery: the frame record and callback record of a decoded frame or a notice, the
// release of frames lent to the receiver, and the wall-clock time of a group.
#include "decode_output.h"
#include "decode_wake.h"

#include <cstring>

#include "decode_handoff.h"
#include "decode_locks.h"
#include "decode_tasks.h"
#include "dsp_vca_frame_layout.h"
#include "vezlog.h"

namespace decode {
namespace {

// A decoded frame is turned into a neutral picture, written into a frame record on the stack and
// handed to the channel's callback inside a callback record; notices take the same path without a
// picture. The channel's start flag, end flag and audio read index are consumed on the way, so
// each call can change what the next one reports. Lent frames come back through a separate release
// entry that works under the channel's release mutex. The time conversion stands apart and changes
// no channel state.
constexpr uint32_t kPixelFormatStream = DSP_VCA_PIXEL_FORMAT_STREAM;
constexpr uint32_t kPixelFormatPicture = DSP_VCA_PIXEL_FORMAT_PICTURE;
constexpr uint32_t kMaxAttachedAudio = 5;
// The stream type that system format 2 of a media head maps to.
constexpr uint32_t kStreamTypePs = 4;

// Packing of program-stream times: a month counts as 32 days and a year as 420.
constexpr uint32_t kPsSecondsPerDay = 86400;
constexpr uint32_t kPsSecondsPerMonth = 32 * kPsSecondsPerDay;
// The largest date, month 12 and day 31, is 12 * 32 + 31 = 415 days, so 420 keeps a date from
// running into the next year.
constexpr uint32_t kPsSecondsPerYear = 420 * kPsSecondsPerDay;

// 2000 and 2024 are leap years, 2100 is not.
bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int monthLength(int month, int year)
{
    // The month comes from packed fields that nobody has checked and may be 0 or above 12; such a
    // month counts 31 days, which also keeps the index inside the table.
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 31;
    if (month == 2 && isLeapYear(year))
        return 29;
    return kDays[month - 1];
}

// Up to five audio frames of the channel's audio ring; returns the read index to store
// once the callback is done.
uint32_t attachAudio(uint32_t chan, const AI_DECODE_CHAN_CTRL& ch, DSP_VCA_PROC_BUF& frame)
{
    // The channel is only read here: its own index stays put, so the entries still count as unread
    // while the callback runs. With seven frames waiting, five go with this picture and two stay
    // for the next.
    uint32_t r = ch.audioReadIdx;
    uint32_t n = 0;
    while (r != ch.audioWriteIdx && n < kMaxAttachedAudio) {
        // An index outside the ring restarts at 0 without using up one of the five places. The
        // modulo below keeps it in range from then on, so this happens at most once a call.
        if (r >= kAudioRingSize) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "audio param error chan:%d error", chan);
            r = 0;
            continue;
        }
        frame.pAudioData[n] = ch.audioData[r];
        frame.audioLen[n] = ch.audioLen[r];
        ++n;
        r = (r + 1) % kAudioRingSize;
    }
    if (n != 0)
        frame.bAudio = 1;
    return r;
}

} // namespace

DecodedPicture pictureOf(const DSP_VIDEO_DECODE_FRAME& f)
{
    DecodedPicture p{};
    for (int i = 0; i < 3; ++i) {
        // The physical address arrives as a number and is brought to pointer width before it
        // becomes a pointer.
        p.phy[i] = reinterpret_cast<void*>(static_cast<uintptr_t>(f.phyAddr[i]));
        p.vir[i] = f.pVirAddr[i];
    }
    p.width = f.width;
    p.height = f.height;
    p.stride = f.stride;
    p.timeStamp = f.timeStamp;
    p.frameIdx = f.frameIdx;
    p.platWord0 = f.platWord0;
    p.layout = f.layout;
    p.bVideoRange = f.bVideoRange;
    return p;
}

// Calls the callback for pictures and notices alike and returns what the receiver wrote into
// retValueBack, or 0 if it wrote nothing or no callback is set.
uint32_t outputRecord(AI_DECODE_CHAN_CTRL& channelRecord, uint32_t retValue, const AI_DECODE_TS_ENTRY* pEntry,
                      const DecodedPicture* pPicture, AI_INPUT_DATA_PARAM* pParam)
{
    AI_DECODE_CHAN_CTRL* ch = &channelRecord;
    const uint32_t chan = chanNumber(channelRecord);
    DSP_VCA_PROC_BUF frame{};
    AI_RESULT_BACK_INFO info{};
    // An error code turns even a call with a picture into a notice: the picture is left out of the
    // record and the audio stays in the ring.
    const bool delivers = retValue == 0 && pPicture != nullptr;

    // The start mark waits for the first picture really delivered; an error notice before it
    // leaves the flag set. While the start is pending, an end notice is not taken either and stays
    // for a later call.
    if (ch->bStreamStart != 0) {
        if (delivers) {
            ch->bStreamStart = 0;
            frame.bStreamStart = 1;
        }
    } else if (ch->bEndNotice != 0) {
        ch->bEndNotice = 0;
        frame.bStreamEnd = 1;
        // An end notice may come without a picture, so its size is taken from the channel's
        // current parameters and the index -1 says that no decoder frame belongs to it. If this
        // call also delivers a picture, the block below overwrites these fields but leaves the end
        // mark.
        frame.width = ch->curParam.dstWidth;
        frame.stride = ch->curParam.dstWidth;
        frame.height = ch->curParam.dstHeight;
        frame.pixelFormat = kPixelFormatStream;
        frame.decFrameIdx = -1;
    }

    uint32_t audioReadIdx = ch->audioReadIdx;
    if (delivers) {
        frame.pixelFormat = ch->bDecodePic != 0 ? kPixelFormatPicture : kPixelFormatStream;
        frame.frameLayout = pPicture->layout;
        frame.bVideoRange = pPicture->bVideoRange;
        for (int i = 0; i < 3; ++i) {
            frame.pDataVir[i] = pPicture->vir[i];
            frame.pDataPhy[i] = pPicture->phy[i];
        }
        frame.width = pPicture->width;
        frame.height = pPicture->height;
        frame.stride = pPicture->stride;
        frame.timeStamp = pPicture->timeStamp;
        frame.decFrameIdx = pPicture->frameIdx;
        frame.platWord0 = pPicture->platWord0;
        frame.platWord1 = pPicture->platWord1;
        frame.videoRect = ch->videoRect;
        // Without an entry the date and frame number stay zero from the initialisation.
        if (pEntry != nullptr) {
            frame.dateTime = pEntry->dateTime;
            frame.frameNum = pEntry->frameNum;
        }
        audioReadIdx = attachAudio(chan, *ch, frame);
    }

    info.aiVcaType = ch->bDecodePic != 0 ? AI_ANALYZE_VIDEO_PIC : AI_ANALYZE_BIT_STREAM;
    info.callBackType = 1;
    info.retValue = retValue;
    // The frame record lives on this function's stack, so the pointer is valid only until the
    // callback returns.
    info.pResult = &frame;
    info.resultLen = sizeof frame;
    info.pParamData = pParam;
    info.pUserData = ch->pUserData;
    info.userDataLen = ch->userDataLen;
    info.retValueBack = 0;
    if (ch->pFuncCallBack != nullptr) {
        const DeliveryWait wait(*ch, onDemuxTask());
        (void)ch->pFuncCallBack(&info, info.aiVcaType);
    }
    // Stored only after the callback, and only if a picture was delivered, since a notice attached
    // no audio.
    if (delivers)
        ch->audioReadIdx = audioReadIdx;
    return static_cast<uint32_t>(info.retValueBack);
}

// A null frame becomes a notice. Otherwise the converted picture is a local that lasts for the
// whole delivery.
uint32_t outputFrame(AI_DECODE_CHAN_CTRL& ch, uint32_t retValue, const AI_DECODE_TS_ENTRY* pEntry,
                     const DSP_VIDEO_DECODE_FRAME* pFrame, AI_INPUT_DATA_PARAM* pParam)
{
    if (pFrame == nullptr)
        return outputRecord(ch, retValue, pEntry, nullptr, pParam);
    const DecodedPicture picture = pictureOf(*pFrame);
    return outputRecord(ch, retValue, pEntry, &picture, pParam);
}

// Two packings of absTime exist, and the stream type alone decides which one is read; a wrong type
// gives a wrong date, not an error.
DSP_VCA_DATE_TIME globalTimeOf(uint32_t streamType, uint32_t absTime, uint32_t timeMs)
{
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (streamType == kStreamTypePs) {
        uint32_t r = absTime;
        // Each field is divided off and the remainder passed on, largest unit first. 5 March lies
        // 3 * 32 + 5 = 101 days into its year: 101 / 32 gives month 3, and the remainder 5 is the
        // day.
        year = static_cast<int>(r / kPsSecondsPerYear) + 1970;
        r %= kPsSecondsPerYear;
        month = static_cast<int>(r / kPsSecondsPerMonth);
        r %= kPsSecondsPerMonth;
        day = static_cast<int>(r / kPsSecondsPerDay);
        r %= kPsSecondsPerDay;
        hour = static_cast<int>(r / 3600);
        r %= 3600;
        minute = static_cast<int>(r / 60);
        second = static_cast<int>(r % 60);
    } else {
        // Bit fields from the top: six for the year since 2000, four month, five day, five hour,
        // six minute, six second. 0x60CAA51E reads as 2024-03-05 10:20:30.
        year = 2000 + static_cast<int>(absTime >> 26);
        month = static_cast<int>((absTime >> 22) & 0xF);
        day = static_cast<int>((absTime >> 17) & 0x1F);
        hour = static_cast<int>((absTime >> 12) & 0x1F);
        minute = static_cast<int>((absTime >> 6) & 0x3F);
        second = static_cast<int>(absTime & 0x3F);
    }
    int ms = static_cast<int16_t>(timeMs & 0xFFFF);
    // Whole seconds in the milliseconds are carried upwards. 2023-02-28 23:59:59 with 1500 ms
    // becomes 2023-03-01 00:00:00.500; in 2024 the same time leads to 29 February.
    if (ms >= 1000) {
        second += ms / 1000;
        ms %= 1000;
        // The 16-bit value adds at most 32 seconds, so subtracting 60 once is enough.
        if (second > 59) {
            second -= 60;
            ++minute;
            if (minute > 59) {
                minute -= 60;
                ++hour;
                if (hour > 23) {
                    hour -= 24;
                    ++day;
                    if (day > monthLength(month, year)) {
                        day = 1;
                        ++month;
                        if (month > 12) {
                            month = 1;
                            ++year;
                        }
                    }
                }
            }
        }
    }
    DSP_VCA_DATE_TIME t{};
    t.year = static_cast<int16_t>(year);
    t.month = static_cast<int16_t>(month);
    t.day = static_cast<int16_t>(day);
    t.hour = static_cast<int16_t>(hour);
    t.minute = static_cast<int16_t>(minute);
    t.second = static_cast<int16_t>(second);
    t.milliSecond = static_cast<int16_t>(ms);
    return t;
}

} // namespace decode

using namespace decode;

// An unknown channel returns 0xFFFFFFFF without calling anyone; otherwise the result is the
// receiver's answer.
extern "C" uint32_t DspAiDecodeOutputFrame(uint32_t chan, uint32_t retValue, AI_DECODE_TS_ENTRY* pEntry,
                                           DSP_VIDEO_DECODE_FRAME* pFrame, AI_INPUT_DATA_PARAM* pParam)
{
    AI_DECODE_CHAN_CTRL* ch = channel(chan);
    if (ch == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "param error chan:%d error", chan);
        return 0xFFFFFFFFu;
    }
    return outputFrame(*ch, retValue, pEntry, pFrame, pParam);
}

// The record is read differently here than in a delivery: the first four bytes behind pResult are
// the channel number, and aiVcaType carries the index of the frame to give back.
extern "C" void DspAiDecodeReleaseFrame(AI_RESULT_BACK_INFO* pInfo)
{
    if (pInfo == nullptr || pInfo->pResult == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "param error pAiResultBackInfo:%p error", static_cast<void*>(pInfo));
        return;
    }
    uint32_t chan = 0;
    std::memcpy(&chan, pInfo->pResult, sizeof chan);
    AI_DECODE_CHAN_CTRL* ch = channel(chan);
    if (ch == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "param error decodeChan:%d error", chan);
        return;
    }
    const auto frameIdx = static_cast<int32_t>(pInfo->aiVcaType);
    // Held against a decoder being destroyed or replaced meanwhile.
    MutexHold hold(ch->muOnReleaseFrame);
    // Tested under the mutex, because the decoder may change until it is held. A negative index,
    // as an end notice carries, releases nothing.
    if (ch->bUserReleaseFrame == 0 || frameIdx < 0 || ch->decoder == nullptr)
        return;
    DSP_VIDEO_DECODE_FRAME frame{};
    frame.frameIdx = frameIdx;
    // The decoder gets a record in which only the index is filled in; 0 means success, and only
    // then are the tasks woken.
    if (DspVideoDecodeReleaseFrame(ch->decoder, &frame) == 0) {
        AI_LOG(VEZLOG_LEVEL_INFO, kLogSource, "chan %d DspVideoDecodeReleaseFrame success", chan);
        // Room in the decoder: held input may go on, and a held-back picture may come out.
        wakeTask(chan, ChannelTask::Download);
        wakeTask(chan, ChannelTask::Frame);
    } else
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "chan %d DspVideoDecodeReleaseFrame error", chan);
}

// On a bad argument the call only logs and leaves the output as it was.
extern "C" void DspAiDecodeGetGlobalTime(uint32_t chan, DSP_VCA_DATE_TIME* pOut, DEC_GROUP_HEAD* pGroup)
{
    AI_DECODE_CHAN_CTRL* ch = channel(chan);
    if (ch == nullptr || pOut == nullptr || pGroup == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "DspAiDecodeGetGlobalTime param error");
        return;
    }
    *pOut = globalTimeOf(ch->streamType, pGroup->abs_time, pGroup->time_ms);
}
