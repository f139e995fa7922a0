// SVAC frame class and sequence header from hand-made units.
#include <gtest/gtest.h>

#include "es_parsers.h"
#include "es_test_support.h"

using namespace estest;

namespace {

// Start code, NAL header of the given type, a slice header and padding.
Bytes svacUnit(uint32_t nalType, uint32_t sliceType, size_t padding = 12)
{
    BitWriter w;
    // Mirrors what the reader takes before the class: one code, 8 bits and, for type 1 only,
    // another code and then the slice type.
    w.ue(5).bits(0xA5, 8);
    if (nalType == 1)
        w.ue(2).ue(sliceType);
    w.trailing();
    Bytes unit = concat({0, 0, 1, static_cast<uint8_t>(nalType << 2)}, w.bytes());
    // Lifts the unit over the 15-byte minimum of the reader. The filler has no zero byte, so it
    // adds no start code.
    unit.resize(unit.size() + padding, 0x5A);
    return unit;
}

int32_t frameClass(const Bytes& b, int32_t& out)
{
    return DSP_SVAC_GetFrameType(b.data(), static_cast<int32_t>(b.size()), &out);
}

TEST(SvacFrameType, ClassesBySliceAndUnitType)
{
    struct Case {
        uint32_t nalType;
        uint32_t sliceType;
        int32_t expected;
    };
    // Slice type 9 checks that unknown values fall into B. For unit types 2 to 4 the slice type is
    // not written at all, and the class must be I.
    const Case cases[] = {{1, 2, 0}, {1, 5, 0}, {1, 0, 1}, {1, 3, 1}, {1, 1, 2},
                          {1, 4, 2}, {1, 9, 2}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
    for (const Case& c : cases) {
        // -7 is no class, so a value the reader failed to store shows up.
        int32_t out = -7;
        EXPECT_EQ(frameClass(svacUnit(c.nalType, c.sliceType), out), 0);
        EXPECT_EQ(out, c.expected) << c.nalType << "/" << c.sliceType;
    }
}

TEST(SvacFrameType, SearchRules)
{
    int32_t out = -7;
    // Units of other types are passed over; a 4-byte start code works as well.
    const Bytes mixed = concat(concat({0x12, 0x34}, svacUnit(7, 0, 2)), concat({0}, svacUnit(1, 3)));
    EXPECT_EQ(frameClass(mixed, out), 0);
    EXPECT_EQ(out, 1);

    // A slice with fewer than 15 bytes from its start code: 0, the class untouched.
    out = -7;
    Bytes shortSlice = svacUnit(1, 2, 0);
    // Zero filling keeps the slice header intact, so the two lengths differ only in crossing the
    // limit: 14 bytes store nothing, 15 give class I.
    shortSlice.resize(14, 0);
    EXPECT_EQ(frameClass(shortSlice, out), 0);
    EXPECT_EQ(out, -7);
    shortSlice.resize(15, 0);
    EXPECT_EQ(frameClass(shortSlice, out), 0);
    EXPECT_EQ(out, 0);

    // A start code counts only with its NAL header inside the buffer.
    out = -7;
    // Five bytes are enough here because 0x0C is unit type 3, which is classified without a slice
    // header.
    EXPECT_EQ(frameClass({0x55, 0, 0, 1, 0x0C}, out), 0);
    EXPECT_EQ(out, 0);
    // The start code ends the buffer, leaving no header byte to read.
    EXPECT_EQ(frameClass({0x55, 0x55, 0, 0, 1}, out), -1);
    EXPECT_EQ(frameClass(Bytes(64, 0), out), -1);
    EXPECT_EQ(frameClass(svacUnit(6, 0), out), -1);
    const Bytes key = svacUnit(3, 0);
    EXPECT_EQ(DSP_SVAC_GetFrameType(key.data(), static_cast<int32_t>(key.size()), nullptr), -1);
    EXPECT_EQ(DSP_SVAC_GetFrameType(nullptr, 20, &out), -1);
}

// The defaults describe a progressive picture of 704x576: (43 + 1) * 16 by (35 + 1) * 16.
// timingValues and refuse reach the stream only when timing is set, and the two clock values only
// when timingValues is set as well.
struct SeqFields {
    uint32_t widthMbsMinus1 = 43;
    uint32_t heightMbsMinus1 = 35;
    bool progressive = true;
    bool doubled = false;
    bool timing = false;
    bool timingValues = false;
    uint32_t unitsInTick = 0;
    uint32_t timeScale = 0;
    bool refuse = false;
};

Bytes makeSequenceHeader(const SeqFields& f)
{
    BitWriter w;
    // Fields the reader takes and drops; their values are free, but their widths and order must
    // match its reads or everything after them shifts.
    w.bits(0x30, 8).bits(0x22, 8).ue(3).bits(1, 2).ue(0).ue(7);
    // The fixed 1 between the progressive and doubling flags is another bit the reader drops.
    w.ue(f.widthMbsMinus1).ue(f.heightMbsMinus1).bit(f.progressive).bit(1).bit(f.doubled).bit(f.timing);
    if (f.timing) {
        w.bit(f.timingValues);
        if (f.timingValues)
            w.bits(f.unitsInTick, 32).bits(f.timeScale, 32).bit(1);
        w.bit(f.refuse).ue(4);
    }
    w.trailing();
    return w.bytes();
}

// Holds the format by value, so a result stays usable after the SVAC_SEQ_INFO that pointed at it
// is gone.
struct SeqResult {
    int32_t ret;
    uint32_t width;
    uint32_t height;
    SVAC_SEQ_FORMAT format;
};

SeqResult interpret(const Bytes& b)
{
    SeqResult r{};
    // Neither 9 nor 99 is a value the tests expect from a header, so a field left untouched can be
    // told from one stored as 0.
    r.format = {9, 99};
    SVAC_SEQ_INFO info{0, 0, &r.format};
    r.ret = DSP_SVAC_InterpretSequenceHdr(b.data(), static_cast<int32_t>(b.size()), &info);
    r.width = info.width;
    r.height = info.height;
    return r;
}

TEST(SvacSequenceHeader, Fields)
{
    SeqFields plain;
    SeqResult r = interpret(makeSequenceHeader(plain));
    EXPECT_EQ(r.ret, 1);
    EXPECT_EQ(r.width, 704u);
    EXPECT_EQ(r.height, 576u);
    EXPECT_EQ(r.format.interlaced, 0u);
    EXPECT_EQ(r.format.frameRate, 0u);

    SeqFields field = plain;
    // Switches on every optional part but the refusal: the doubling flag turns 704x576 into
    // 1408x1152, and 25999 over 1000 must be cut to 25, not rounded to 26.
    field.progressive = false;
    field.doubled = true;
    field.timing = true;
    field.timingValues = true;
    field.unitsInTick = 1000;
    field.timeScale = 25999;
    r = interpret(makeSequenceHeader(field));
    EXPECT_EQ(r.ret, 1);
    EXPECT_EQ(r.width, 1408u);
    EXPECT_EQ(r.height, 1152u);
    EXPECT_EQ(r.format.interlaced, 1u);
    EXPECT_EQ(r.format.frameRate, 25u);

    // A zero divisor must give rate 0 rather than a division by zero.
    SeqFields zeroTick = field;
    zeroTick.unitsInTick = 0;
    EXPECT_EQ(interpret(makeSequenceHeader(zeroTick)).format.frameRate, 0u);
    // Without clock values the reader must skip straight to the refusal bit; the rate is still
    // stored, as 0 in place of the preset 99.
    SeqFields noValues = field;
    noValues.timingValues = false;
    r = interpret(makeSequenceHeader(noValues));
    EXPECT_EQ(r.ret, 1);
    EXPECT_EQ(r.format.frameRate, 0u);

    SeqFields refused = field;
    refused.refuse = true;
    r = interpret(makeSequenceHeader(refused));
    EXPECT_EQ(r.ret, 0);
    // The preset survives, which shows that a refused header returns before the rate is written.
    EXPECT_EQ(r.format.frameRate, 99u);
}

TEST(SvacSequenceHeader, NullArguments)
{
    const Bytes header = makeSequenceHeader(SeqFields{});
    SVAC_SEQ_FORMAT format{};
    SVAC_SEQ_INFO info{0, 0, &format};
    SVAC_SEQ_INFO noFormat{0, 0, nullptr};

    // The reader reports null arguments on stdout, so the output is captured to check the message
    // along with the code.
    testing::internal::CaptureStdout();
    EXPECT_EQ(DSP_SVAC_InterpretSequenceHdr(nullptr, 10, &info), SVAC_HDR_ERR_NULL_BUFFER);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR! there is an error input memory!"), std::string::npos);
    // One capture spans both calls below, so the search proves that at least one of them printed
    // the message, not each.
    testing::internal::CaptureStdout();
    EXPECT_EQ(DSP_SVAC_InterpretSequenceHdr(header.data(), 10, nullptr), SVAC_HDR_ERR_NULL_PARAM);
    EXPECT_EQ(DSP_SVAC_InterpretSequenceHdr(header.data(), 10, &noFormat), SVAC_HDR_ERR_NULL_PARAM);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR! there is a null input param!"), std::string::npos);
}

} // namespace
