// Wall-clock time of a frame group: the two packings of abs_time, and time_ms carried into
// seconds, minutes, hours, days, months and years. Times of frames in display order.
#include <gtest/gtest.h>

#include <vector>

#include "decode_display_time.h"
#include "decode_output.h"
#include "decode_ps_picture_order.h"
#include "decode_ps_unit_time.h"

namespace {

uint32_t bits(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second)
{
    return ((year - 2000) << 26) | (month << 22) | (day << 17) | (hour << 12) | (minute << 6) | second;
}

uint32_t programStream(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second)
{
    return second + 60 * minute + 3600 * hour + 86400 * day + 2764800 * month + 36288000 * (year - 1970);
}

struct TimeCase {
    const char* name;
    uint32_t streamType;
    uint32_t absTime;
    uint32_t timeMs;
    int year, month, day, hour, minute, second, ms;
};

const TimeCase kCases[] = {
    {"bit fields", 16, bits(2021, 3, 4, 5, 6, 7), 250, 2021, 3, 4, 5, 6, 7, 250},
    {"carried into the next year", 16, bits(2023, 12, 31, 23, 59, 59), 1500, 2024, 1, 1, 0, 0, 0, 500},
    {"program stream packing", 4, programStream(2022, 7, 8, 9, 10, 11), 999, 2022, 7, 8, 9, 10, 11, 999},
    {"leap day kept", 4, programStream(2024, 2, 28, 23, 59, 59), 1000, 2024, 2, 29, 0, 0, 0, 0},
    {"no leap day in 2023", 0, bits(2023, 2, 28, 23, 59, 59), 1000, 2023, 3, 1, 0, 0, 0, 0},
    {"leap day of a century divisible by 400", 4, programStream(2000, 2, 28, 23, 59, 59), 1000, 2000, 2, 29, 0, 0, 0,
     0},
    {"carry stops at the minute", 16, bits(2020, 1, 1, 10, 58, 59), 2001, 2020, 1, 1, 10, 59, 1, 1},
    {"only the low 16 bits, signed", 16, bits(2020, 1, 1, 0, 0, 0), 0x0001FFFFu, 2020, 1, 1, 0, 0, 0, -1},
};

TEST(DecodeGroupTime, TableOfCases)
{
    for (const TimeCase& c : kCases) {
        const DSP_VCA_DATE_TIME t = decode::globalTimeOf(c.streamType, c.absTime, c.timeMs);
        EXPECT_EQ(t.year, c.year) << c.name;
        EXPECT_EQ(t.month, c.month) << c.name;
        EXPECT_EQ(t.day, c.day) << c.name;
        EXPECT_EQ(t.hour, c.hour) << c.name;
        EXPECT_EQ(t.minute, c.minute) << c.name;
        EXPECT_EQ(t.second, c.second) << c.name;
        EXPECT_EQ(t.milliSecond, c.ms) << c.name;
    }
}

struct DisplayCase {
    const char* name;
    uint32_t headerIntervalMs;
    std::vector<uint32_t> stamps; // as the frames come out of the decoder, in display order
    std::vector<uint32_t> shown;
};

const DisplayCase kDisplayCases[] = {
    {"in order: as stamped", 0, {1000, 1040, 1080, 1200}, {1000, 1040, 1080, 1200}},
    {"a stamp behind the one before (another picture's)",
     0,
     {1000, 1040, 1080, 1060, 1160},
     {1000, 1040, 1080, 1120, 1160}},
    {"a repeated stamp", 0, {1000, 1040, 1040, 1120}, {1000, 1040, 1080, 1120}},
    {"a repeated stamp, then one half a frame on: back by half a frame",
     0,
     {1000, 1040, 1040, 1060},
     {1000, 1040, 1080, 1060}},
    {"two in a row behind", 0, {1000, 1040, 1010, 1020, 1160}, {1000, 1040, 1080, 1120, 1160}},
    {"the interval learnt beats the header's", 33, {1000, 1040, 1020}, {1000, 1040, 1080}},
    {"the shortest step learnt", 0, {1000, 1080, 1120, 1100}, {1000, 1080, 1120, 1160}},
    {"the header's interval before one is learnt", 33, {1000, 990}, {1000, 1033}},
    {"40 ms without either", 0, {1000, 1000}, {1000, 1040}},
    {"a step from a time put right is not learnt", 0, {1000, 1040, 1000, 1090, 1050}, {1000, 1040, 1080, 1090, 1130}},
    {"the stream's clock a little back: its own times again as soon as they run on",
     0,
     {1000, 1040, 1080, 1120, 1100, 1140, 1180},
     {1000, 1040, 1080, 1120, 1160, 1140, 1180}},
    {"two frames back: the stream's own times again as soon as they run on",
     0,
     {1000, 1040, 1080, 1120, 1040, 1080, 1120, 1160},
     {1000, 1040, 1080, 1120, 1160, 1080, 1120, 1160}},
    {"16 frames behind is a late picture", 0, {2000, 2040, 1400}, {2000, 2040, 2080}},
    {"further behind, the stream's clock started again", 0, {2000, 2040, 1399, 1439}, {2000, 2040, 1399, 1439}},
    {"a program stream's clock wrapping", 0, {95443680, 95443717, 37}, {95443680, 95443717, 37}},
    {"the 32-bit count wrapping",
     0,
     {0xFFFFFFD0u, 0xFFFFFFF8u, 0x20u, 0x10u},
     {0xFFFFFFD0u, 0xFFFFFFF8u, 0x20u, 0x48u}},
    {"a jump of the clock teaches no interval: a repeated stamp after it comes 40 ms on",
     0,
     {0, 3600000, 3600000, 3600080},
     {0, 3600000, 3600040, 3600080}},
    {"nor does a step of more than 16 frames of the interval in use",
     33,
     {1000, 1600, 1600, 1700},
     {1000, 1600, 1633, 1700}},
    {"a step of 16 frames is learnt", 33, {1000, 1528, 1528}, {1000, 1528, 2056}},
};

// A frame's time is its own where it is later than the time shown before it, or more than 16
// frames behind (the stream's clock started again); else it is the next step of the interval
// after the time shown before, except that behind a time so put right a stamp that runs on by
// half a frame or more from the stamp before it is the frame's own again: after a small step
// back of the stream's clock one frame is put right and the next goes back to the stream's
// own times, which may lie behind it: the times step back once there.
TEST(DecodeDisplayTime, TimesStepOnWhereAStampIsNotLaterAndGoBackToTheStreamsOwnAfterASmallStepBackOfItsClock)
{
    for (const DisplayCase& c : kDisplayCases) {
        AI_DECODE_DISPLAY_CLOCK clock{};
        std::vector<uint32_t> shown;
        for (const uint32_t stamp : c.stamps)
            shown.push_back(decode::displayTimeOf(clock, stamp, c.headerIntervalMs));
        EXPECT_EQ(shown, c.shown) << c.name;
    }
}

// Access units of a program stream made by common tools, timed by their count: a unit with a
// PTS of its own takes it, the others come a frame after the unit before.
struct Unit {
    bool ownPts;
    uint32_t ptsMs;
};
struct UnitTimeCase {
    const char* name;
    double setRate; // frames a second the sequence parameter set's timing names; 0 none
    std::vector<Unit> units;
    std::vector<uint32_t> stamps; // ms
};

const UnitTimeCase kUnitTimeCases[] = {
    {"40 ms until the PTS teaches the frame",
     0,
     {{true, 1000}, {false, 0}, {false, 0}, {true, 1250}, {false, 0}, {false, 0}},
     {1000, 1040, 1080, 1250, 1333, 1416}},
    {"the parameter set's rate before the PTS teaches one",
     12,
     {{true, 500}, {false, 0}, {false, 0}, {true, 750}, {false, 0}, {false, 0}, {false, 0}},
     {500, 583, 666, 750, 833, 916, 1000}},
    {"the frame the PTS teaches comes before the parameter set's",
     25,
     {{true, 1000}, {false, 0}, {true, 1200}, {false, 0}},
     {1000, 1040, 1200, 1300}},
    {"a clock jump teaches nothing",
     12,
     {{true, 10000}, {false, 0}, {true, 10166}, {false, 0}, {true, 3600000}, {false, 0}, {false, 0}},
     {10000, 10083, 10166, 10249, 3600000, 3600083, 3600166}},
    {"a clock jump before anything named a frame",
     0,
     {{true, 1000}, {false, 0}, {true, 3600000}, {false, 0}},
     {1000, 1040, 3600000, 3600040}},
    {"a step back teaches nothing", 0, {{true, 2000}, {false, 0}, {true, 1900}, {false, 0}}, {2000, 2040, 1900, 1940}},
    {"no frame longer than 16 s, however the PTS grows frame by frame",
     0,
     {{true, 0}, {true, 600}, {true, 10800}, {true, 184200}, {false, 0}},
     {0, 600, 10800, 184200, 194400}},
};

TEST(AccessUnitTime, UnitsWithoutAPtsComeAFrameAfterTheUnitBefore)
{
    for (const UnitTimeCase& c : kUnitTimeCases) {
        AI_DECODE_AU_STATE s{};
        decode::psgroup::takeParameterSetRate(s, c.setRate);
        std::vector<uint32_t> stamps;
        for (const Unit& u : c.units)
            stamps.push_back(decode::psgroup::timeOfNewUnit(s, u.ownPts, u.ptsMs * 45) / 45);
        EXPECT_EQ(stamps, c.stamps) << c.name;
    }
}

// Pictures of H.264 coded sequences timed by their order count (two steps a frame) from the
// last picture with a PTS of its own.
struct Picture {
    int32_t poc;
    bool key; // begins a coded sequence
    bool ownPts;
    uint32_t ptsMs;
};
constexpr Picture key(uint32_t ptsMs = 0)
{
    return {0, true, ptsMs != 0, ptsMs};
}
constexpr Picture counted(int32_t poc)
{
    return {poc, false, false, 0};
}
constexpr Picture stamped(int32_t poc, uint32_t ptsMs)
{
    return {poc, false, true, ptsMs};
}
struct OrderTimeCase {
    const char* name;
    decode::psgroup::OrderFrame frame; // 45 kHz ticks, and whether the stream told it
    std::vector<Picture> pictures;     // in coded order
    std::vector<uint32_t> stamps;      // ms; 0 for none
};

constexpr decode::psgroup::OrderFrame kUntold40ms{40 * 45, false};

const OrderTimeCase kOrderTimeCases[] = {
    {"the count step learnt from two PTS",
     kUntold40ms,
     {key(1000), stamped(4, 1080), counted(2), stamped(8, 1160), counted(6)},
     {1000, 1080, 1040, 1160, 1120}},
    {"a clock jump teaches no count step",
     kUntold40ms,
     {key(1000), stamped(4, 1080), counted(2), stamped(8, 3600000), counted(6)},
     {1000, 1080, 1040, 3600000, 3599960}},
    {"a clock jump before a count step was learnt",
     kUntold40ms,
     {key(1000), stamped(4, 3600000), counted(2)},
     {1000, 3600000, 3599960}},
    // Ten pictures a second, named by the sequence parameter set's timing, one stamp a sequence.
    {"the frame the stream tells before two PTS teach a step",
     {100 * 45, true},
     {key(700), counted(6), counted(2), counted(4), counted(12), counted(8), counted(10)},
     {700, 1000, 800, 900, 1300, 1100, 1200}},
    {"a key picture without a PTS comes a frame after the sequence before, and the step is counted across it",
     kUntold40ms,
     {key(700), counted(6), counted(2), counted(4), key(), stamped(6, 1400), counted(2), counted(4)},
     {700, 820, 740, 780, 860, 1400, 1200, 1300}},
    {"the same with a stamped key picture",
     kUntold40ms,
     {key(700), counted(6), counted(2), counted(4), key(1100), counted(6), counted(2), counted(4)},
     {700, 820, 740, 780, 1100, 1400, 1200, 1300}},
    {"a clock jump at a key picture teaches no step",
     {100 * 45, true},
     {key(700), counted(2), key(3600000), counted(2)},
     {700, 800, 3600000, 3600100}},
};

TEST(AccessUnitTime, PicturesWithoutAPtsAreTimedByTheirOrderButNotAcrossAClockJump)
{
    for (const OrderTimeCase& c : kOrderTimeCases) {
        AI_DECODE_POC_STATE s{};
        std::vector<uint32_t> stamps;
        for (const Picture& p : c.pictures) {
            s.unitHasPts = p.ownPts ? 1 : 0;
            s.unitPts = p.ptsMs * 45;
            const std::optional<uint32_t> pts =
                decode::psgroup::ptsOfOrder(s, decode::psgroup::OrderCodec::H264, p.poc, p.key, c.frame);
            stamps.push_back(pts ? *pts / 45 : 0);
        }
        EXPECT_EQ(stamps, c.stamps) << c.name;
    }
}

} // namespace
