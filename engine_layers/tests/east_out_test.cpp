// EastOutput core: the parameter check table, class limits, RBOX and QUAD restoration, the
// single- and multi-class paths, the threshold edge, empty results followed by boxes, and the
// bounds on maps, output and batch items.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stdout_of.h"
#include <unistd.h>

#include "custnn_east.h"

namespace {

// The parameter block gets the same shift, so setScore and the layer agree on the scale: 0.75 is
// stored as 768.
constexpr int kScoreShift = 10; // a stored score q stands for q / 1024

// An EastOutput block over maps of h x w positions; geometry values are stored as integers.
struct EastRun {
    // Zeroed first, so fields the constructor does not set, such as the three type codes, start at
    // 0.
    CUSTNN_EAST_OUT_PROTO_PARAM p{};
    // The vectors own the memory that the blobs in p point to. A copied EastRun would still point
    // into the original's vectors, so the tests build each one in place.
    std::vector<int16_t> geo;
    std::vector<int16_t> score;
    std::vector<float> out;
    std::vector<uint8_t> scratch;
    // Real buffer sizes in bytes, kept apart from the blob shapes so that a test can make the two
    // disagree.
    CUSTNN_EAST_BUFFERS sizes{};
    // Declared after the vectors and therefore initialised after them, which is why the vector
    // sizes in the constructor use the parameters h_ and w_ and not these members.
    uint32_t h, w;

    // Builds a valid block that each test then changes in one respect. The output has room for ten
    // floats per box, the widest record, and is filled with -7 so that untouched places can be
    // recognised.
    EastRun(int32_t method, uint32_t geoChannels, uint32_t scoreChannels, uint32_t h_, uint32_t w_, uint32_t batch = 1,
            uint32_t maxBoxes = 16)
        : geo(batch * geoChannels * h_ * w_), score(batch * scoreChannels * h_ * w_), out(maxBoxes * 10, -7.0f),
          scratch((1 << 16) + 32), h(h_), w(w_)
    {
        p.nmsThreshold = 0.3f;
        p.scoreThreshold = 0.5f;
        p.stride = 4;
        p.nmsMethod = method;
        p.scoreShift = kScoreShift;
        p.geoFactor = 1.0f;
        p.scoreFactor = 1.0f;
        setShape(p.geo, batch, geoChannels, h, w);
        setShape(p.score, batch, scoreChannels, h, w);
        // The layer overwrites shape[0] with the number of boxes and shape[1] with the record
        // width, so both must be read after the run.
        setShape(p.output, 1, 9, maxBoxes, 1);
        setShape(p.scratch, 1 << 16, 1, 1, 1);
        p.geo.data = geo.data();
        p.score.data = score.data();
        p.output.data = out.data();
        // Rounds the address up to a multiple of 32. This moves it by at most 31 bytes, which the
        // 32 spare bytes of the vector cover.
        p.scratch.data = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(scratch.data()) + 31) & ~uintptr_t{31});
        // Two bytes per map value and four per output float; the scratch entry leaves out the
        // alignment padding.
        sizes = {static_cast<uint32_t>(geo.size() * 2), static_cast<uint32_t>(score.size() * 2),
                 static_cast<uint32_t>(out.size() * 4), 1 << 16};
    }
    static void setShape(NT_ACNN_BLOB& b, uint32_t n, uint32_t c, uint32_t hh, uint32_t ww)
    {
        b.shape[0] = n;
        b.shape[1] = c;
        b.shape[2] = hh;
        b.shape[3] = ww;
    }
    void setGeo(uint32_t item, uint32_t channel, uint32_t row, uint32_t col, int16_t v)
    {
        // Item, channel, row, column order, with the channel count taken from the blob. Item 1,
        // channel 0, row 1, column 1 of five 2 x 2 channels is ((1 x 5 + 0) x 2 + 1) x 2 + 1 = 23.
        geo[((item * p.geo.shape[1] + channel) * h + row) * w + col] = v;
    }
    void setScore(uint32_t item, uint32_t channel, uint32_t row, uint32_t col, float s)
    {
        // The cast truncates: 0.9 becomes 921, slightly under 0.9. Tests that compare scores
        // exactly use fractions such as 0.8125, which is 832 without remainder.
        score[((item * p.score.shape[1] + channel) * h + row) * w + col] = static_cast<int16_t>(s * (1 << kScoreShift));
    }
    // May be called again on the same block; the output shape then still holds the previous
    // result.
    int32_t run() { return CUSTNN_EAST_OUT_Process(&p, &sizes); }
    uint32_t boxes() const { return p.output.shape[0]; }
};

TEST(EastOutput, ParameterCheckTable)
{
    // One row per edit of a valid block. A null text marks a value that must be accepted, and a
    // short text matches only the start of the message. Output batch 0 is accepted because that
    // word receives the box count.
    struct Case {
        const char* what;
        void (*edit)(CUSTNN_EAST_OUT_PROTO_PARAM&);
        int32_t code;
        const char* text;
    } cases[] = {
        {"thresholds 0", [](CUSTNN_EAST_OUT_PROTO_PARAM& p) { p.nmsThreshold = 0, p.scoreThreshold = 0; }, 0, nullptr},
        {"thresholds 1", [](CUSTNN_EAST_OUT_PROTO_PARAM& p) { p.nmsThreshold = 1, p.scoreThreshold = 1; }, 0, nullptr},
        {"nms -0.01", [](CUSTNN_EAST_OUT_PROTO_PARAM& p) { p.nmsThreshold = -0.01f; }, CUSTNN_ERR_EAST_NMS_THRESH,
         "Line: 00093: Nms_thresh parameter is out of range.\n"},
        {"score 1.01", [](CUSTNN_EAST_OUT_PROTO_PARAM& p) { p.scoreThreshold = 1.01f; }, CUSTNN_ERR_EAST_SCORE_THRESH,
         "Line: 00097: Score_thresh parameter is out of range.\n"},
        {"stride 9999", [](CUSTNN_EAST_OUT_PROTO_PARAM& p) { p.stride = 9999; }, 0, nullptr},
        {"stride 10000", [](CUSTNN_EAST_OUT_PROTO_PARAM& p) { p.stride = 10000; }, CUSTNN_ERR_EAST_STRIDE,
         "Line: 00101: Stride parameter is out of range.\n"},
        {"stride -1", [](CUSTNN_EAST_OUT_PROTO_PARAM& p) { p.stride = -1; }, CUSTNN_ERR_EAST_STRIDE, "Line: 00101: "},
        {"method 4", [](CUSTNN_EAST_OUT_PROTO_PARAM& p) { p.nmsMethod = 4; }, CUSTNN_ERR_EAST_METHOD,
         "Line: 00105: Nms_method parameter is out of range.\n"},
        {"geo type 4", [](CUSTNN_EAST_OUT_PROTO_PARAM& p) { p.geoType = 4; }, CUSTNN_ERR_EAST_IN_TYPE,
         "Line: 00109: In_type parameter is out of range.\n"},
        {"score type -1", [](CUSTNN_EAST_OUT_PROTO_PARAM& p) { p.scoreType = -1; }, CUSTNN_ERR_EAST_IN_TYPE,
         "Line: 00113: In_type"},
        {"out type 4", [](CUSTNN_EAST_OUT_PROTO_PARAM& p) { p.outType = 4; }, CUSTNN_ERR_EAST_OUT_TYPE,
         "Line: 00117: Out_type parameter is out of range.\n"},
        {"geo width 0", [](CUSTNN_EAST_OUT_PROTO_PARAM& p) { p.geo.shape[3] = 0; }, CUSTNN_ERR_EAST_IN_BLOB,
         "Line: 00123: Geo_map blob parameter is out of range.\n"},
        {"geo 9 channels", [](CUSTNN_EAST_OUT_PROTO_PARAM& p) { p.geo.shape[1] = 9; }, CUSTNN_ERR_EAST_IN_BLOB,
         "Line: 00123: "},
        {"RBOX with 4 channels", [](CUSTNN_EAST_OUT_PROTO_PARAM& p) { p.geo.shape[1] = 4; }, CUSTNN_ERR_EAST_IN_BLOB,
         "Line: 00123: "},
        {"QUAD with 5 channels", [](CUSTNN_EAST_OUT_PROTO_PARAM& p) { p.nmsMethod = 2; }, CUSTNN_ERR_EAST_IN_BLOB,
         "Line: 00123: "},
        {"score batch 0", [](CUSTNN_EAST_OUT_PROTO_PARAM& p) { p.score.shape[0] = 0; }, CUSTNN_ERR_EAST_IN_BLOB,
         "Line: 00129: Score_map blob parameter is out of range.\n"},
        {"score height differs", [](CUSTNN_EAST_OUT_PROTO_PARAM& p) { p.score.shape[2] = 2; }, CUSTNN_ERR_EAST_IN_BLOB,
         "Line: 00129: "},
        {"output height 0", [](CUSTNN_EAST_OUT_PROTO_PARAM& p) { p.output.shape[2] = 0; }, CUSTNN_ERR_EAST_OUT_BLOB,
         "Line: 00135: Output blob parameter is out of range.\n"},
        {"output batch 0 (a count word)", [](CUSTNN_EAST_OUT_PROTO_PARAM& p) { p.output.shape[0] = 0; }, 0, nullptr},
        {"no scratch", [](CUSTNN_EAST_OUT_PROTO_PARAM& p) { p.scratch.data = nullptr; }, CUSTNN_ERR_EAST_NULL,
         "Line: 00142: Input parameter pointer is null\n"},
        {"no output", [](CUSTNN_EAST_OUT_PROTO_PARAM& p) { p.output.data = nullptr; }, CUSTNN_ERR_EAST_NULL,
         "Line: 00142: "},
    };
    for (const Case& c : cases) {
        // A fresh block for each row keeps one edit from reaching the next. It has five geometry
        // channels, the count method 0 needs.
        EastRun run(0, 5, 1, 3, 3);
        c.edit(run.p);
        int32_t r = 0;
        const std::string out = stdoutOf([&] { r = run.run(); });
        EXPECT_EQ(r, c.code) << c.what;
        if (c.text != nullptr) {
            // Two messages are expected: this one from the check that failed and the general one
            // below from its caller.
            EXPECT_NE(out.find("File: ../../../../HARDCORE_CUST/src/vzann_cpu_east_out.cpp, " + std::string(c.text)),
                      std::string::npos)
                << c.what << ": " << out;
            EXPECT_NE(out.find("Line: 02163: Exception happened during checking parameter."), std::string::npos);
            EXPECT_EQ(run.out[0], -7.0f) << c.what; // output untouched
        }
    }
}

TEST(EastOutput, MapsLargerThanTheirBuffersAreRefused)
{
    EastRun run(0, 5, 1, 3, 3);
    // The 5 x 3 x 3 map needs 90 bytes and is given 88, so being short by a single value is enough
    // for a refusal.
    run.sizes.geoBytes -= 2;
    EXPECT_NE(stdoutOf([&] { EXPECT_EQ(run.run(), CUSTNN_ERR_EAST_IN_BLOB); }).find("Line: 00123"), std::string::npos);
    EastRun score(0, 5, 1, 3, 3);
    // The same for the score map: 18 bytes needed, 16 given.
    score.sizes.scoreBytes -= 2;
    stdoutOf([&] { EXPECT_EQ(score.run(), CUSTNN_ERR_EAST_IN_BLOB); });
}

TEST(EastOutput, AtMostTwentyClasses)
{
    // Channel 0 is the background, so 21 channels are 20 classes, the largest number accepted, and
    // 22 channels are one too many.
    EastRun twenty(0, 5, 21, 2, 2);
    EXPECT_EQ(twenty.run(), 0);
    EastRun many(0, 5, 22, 2, 2);
    int32_t r = 0;
    const std::string out = stdoutOf([&] { r = many.run(); });
    EXPECT_EQ(r, CUSTNN_ERR_EAST_CLASSES);
    EXPECT_NE(out.find("Line: 02175: Class number is more than max value."), std::string::npos) << out;
}

TEST(EastOutput, RboxCornersAtAPosition)
{
    EastRun run(0, 5, 1, 3, 3);
    // Distances from the position to the top, right, bottom and left sides, then the angle. Around
    // (8, 8) this gives x from 8 - 4 to 8 + 2 and y from 8 - 1 to 8 + 3.
    const int16_t d[5] = {1, 2, 3, 4, 0};
    for (uint32_t ch = 0; ch < 5; ++ch)
        run.setGeo(0, ch, 2, 2, d[ch]); // x = y = 4 x 2 = 8
    run.setScore(0, 0, 2, 2, 0.75f);
    ASSERT_EQ(run.run(), 0);
    ASSERT_EQ(run.boxes(), 1u);
    // Eight coordinates and the score; with one score channel there is no class value.
    EXPECT_EQ(run.p.output.shape[1], 9u);
    const float expected[9] = {4, 7, 10, 7, 10, 11, 4, 11, 0.75f};
    for (int i = 0; i < 9; ++i)
        EXPECT_FLOAT_EQ(run.out[i], expected[i]) << i;
}

TEST(EastOutput, QuadOffsetsAddToThePosition)
{
    // Method 2 reads eight channels as an x and y offset for each corner. Row and column differ
    // here, so swapping them would show in the result.
    EastRun run(2, 8, 1, 3, 3);
    for (uint32_t ch = 0; ch < 8; ++ch)
        run.setGeo(0, ch, 1, 2, 1); // column 2, row 1: (8, 4) + 1
    run.setScore(0, 0, 1, 2, 0.9f);
    ASSERT_EQ(run.run(), 0);
    ASSERT_EQ(run.boxes(), 1u);
    // All offsets are 1, so the four corners fall together at (9, 5). A lone box is still reported
    // although its area is zero.
    for (int m = 0; m < 4; ++m) {
        EXPECT_FLOAT_EQ(run.out[2 * m], 9.0f);
        EXPECT_FLOAT_EQ(run.out[2 * m + 1], 5.0f);
    }
}

TEST(EastOutput, TwoScoreChannelsGiveClassOneRecords)
{
    EastRun run(2, 8, 2, 3, 3);
    // Rows 0 and 2 each get the 3 x 3 square (0, 0), (3, 0), (3, 3), (0, 3) as offsets. With
    // stride 4 they cover y 0 to 3 and 8 to 11, so neither suppresses the other.
    for (uint32_t row = 0; row < 3; row += 2)
        for (uint32_t ch = 0; ch < 8; ++ch)
            run.setGeo(0, ch, row, 0,
                       static_cast<int16_t>(ch % 2 == 0 ? (ch == 2 || ch == 4 ? 3 : 0) : (ch >= 4 ? 3 : 0)));
    run.setScore(0, 1, 0, 0, 0.8125f);
    run.setScore(0, 1, 2, 0, 0.625f);
    run.setScore(0, 0, 1, 1, 0.9f); // background wins here: no box
    ASSERT_EQ(run.run(), 0);
    ASSERT_EQ(run.boxes(), 2u);
    // More than one score channel adds the class number as a tenth value, so the second record
    // starts at out[10].
    EXPECT_EQ(run.p.output.shape[1], 10u);
    // Records come out by falling score, 0.8125 before 0.625.
    EXPECT_FLOAT_EQ(run.out[8], 0.8125f);
    EXPECT_FLOAT_EQ(run.out[9], 1.0f);
    EXPECT_FLOAT_EQ(run.out[18], 0.625f);
    EXPECT_FLOAT_EQ(run.out[19], 1.0f);
    EXPECT_FLOAT_EQ(run.out[10 + 1], 8.0f); // second box: row 2 at y = 8, scaled back once
}

TEST(EastOutput, ScoreAtTheThresholdIsSkippedAndAnEmptyRunDoesNotDisableTheLayer)
{
    EastRun run(0, 5, 1, 3, 3);
    for (uint32_t ch = 0; ch < 4; ++ch)
        run.setGeo(0, ch, 1, 1, 2);
    // 0.5 is stored as exactly 512, so the score really equals the threshold; a position has to be
    // above it.
    run.setScore(0, 0, 1, 1, 0.5f);
    ASSERT_EQ(run.run(), 0);
    EXPECT_EQ(run.boxes(), 0u);
    run.setScore(0, 0, 1, 1, 0.75f);
    // The first run left 0 in output.shape[0]. The parameter check has to accept that, or the
    // layer would refuse every later call.
    ASSERT_EQ(run.run(), 0);
    EXPECT_EQ(run.boxes(), 1u);
    EXPECT_FLOAT_EQ(run.out[0], 2.0f); // x 4 - d3 2
}

TEST(EastOutput, BoxCountBoundedByTheOutputBuffer)
{
    EastRun run(0, 5, 1, 1, 8, 1, 16);
    // Every second column gives centres at x = 0, 8, 16 and 24 with boxes two wide, so all four
    // candidates are separate.
    for (uint32_t col = 0; col < 8; col += 2) {
        for (uint32_t ch = 0; ch < 4; ++ch)
            run.setGeo(0, ch, 0, col, 1);
        run.setScore(0, 0, 0, col, 0.9f);
    }
    // 80 bytes hold two records of 36 with 8 left over, while the blob shape still offers 16
    // boxes. The byte size has to win.
    run.sizes.outputBytes = 2 * 9 * 4 + 8; // room for two records
    ASSERT_EQ(run.run(), 0);
    EXPECT_EQ(run.boxes(), 2u);
    // First float of what would be the third record, still the fill value.
    EXPECT_EQ(run.out[18], -7.0f);
}

TEST(EastOutput, SecondBatchItemIsReadAtItsOwnOffset)
{
    EastRun run(0, 5, 1, 2, 2, 2);
    // Only item 1 has data, at row 1, column 1, which is (4, 4); the left distance 1 puts the
    // first corner at x = 3. Reading item 0 by mistake would find no score at all.
    for (uint32_t ch = 0; ch < 4; ++ch)
        run.setGeo(1, ch, 1, 1, 1);
    run.setScore(1, 0, 1, 1, 0.875f);
    ASSERT_EQ(run.run(), 0);
    ASSERT_EQ(run.boxes(), 1u); // the last item's result
    EXPECT_FLOAT_EQ(run.out[0], 3.0f);
    EXPECT_FLOAT_EQ(run.out[8], 0.875f);
}

TEST(EastOutput, CornerVotingMethodsMergeNeighbours)
{
    // Methods 1 and 3 are the corner-voting forms for five and eight channels. Both must give the
    // same box from differently coded input.
    for (int32_t method : {1, 3}) {
        const uint32_t channels = method == 1 ? 5 : 8;
        EastRun run(method, channels, 1, 1, 3);
        // Positions 0 and 1 (x = 0 and 4) describe the same box [0, 12] x [0, 8].
        for (uint32_t col = 0; col < 2; ++col) {
            const int16_t x = static_cast<int16_t>(4 * col);
            // At column 1, x is 4: right distance 8 and left distance 4 reach the same sides as 12
            // and 0 do from column 0.
            const int16_t rbox[5] = {0, static_cast<int16_t>(12 - x), 8, x, 0};
            const int16_t quad[8] = {static_cast<int16_t>(-x),     0, static_cast<int16_t>(12 - x), 0,
                                     static_cast<int16_t>(12 - x), 8, static_cast<int16_t>(-x),     8};
            for (uint32_t ch = 0; ch < channels; ++ch)
                run.setGeo(0, ch, 0, col, method == 1 ? rbox[ch] : quad[ch]);
            run.setScore(0, 0, 0, col, 0.75f);
        }
        ASSERT_EQ(run.run(), 0) << method;
        ASSERT_EQ(run.boxes(), 1u) << method;
        // Identical boxes leave the corners where they are, and the scores add up: 0.75 + 0.75 =
        // 1.5.
        const float expected[9] = {0, 0, 12, 0, 12, 8, 0, 8, 1.5f};
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(run.out[i], expected[i], 1e-4) << method << " " << i;
    }
}

TEST(EastOutput, ScratchTooSmall)
{
    EastRun run(0, 5, 1, 3, 3);
    // The scratch size in bytes is read from shape[0]. Nine positions at eight floats each already
    // exceed it.
    run.p.scratch.shape[0] = 100; // 9 positions: the first array needs 288 bytes
    int32_t r = 0;
    const std::string out = stdoutOf([&] { r = run.run(); });
    EXPECT_EQ(r, CUSTNN_ERR_EAST_NO_SCRATCH);
    EXPECT_NE(out.find("Line: 02217: Exception occurred during the allocate buffer memory\n"), std::string::npos);
    run.p.scratch.shape[0] = 1 << 20; // more than the real scratch: only the real one is used
    EXPECT_EQ(run.run(), 0);
}

} // namespace

namespace {

TEST(EastOutputHelpers, FloatToSixteenBitsTruncatesTowardZeroAndWraps)
{
    // Each value is multiplied by 2 to the power of the third argument's successor, here 3. The
    // pair 4096 and -4096 shows both sides of the 16-bit limit.
    const float in[] = {1.75f, -1.75f, 0.5f, 100.0f, 4096.0f, -4096.0f, NAN};
    int16_t out[7] = {};
    custnn_east_float_to_s16(in, out, 7, 3);
    // x 8: 14, -14, 4, 800, 32768 wraps to -32768, -32768 fits, NaN gives 0.
    const int16_t want[] = {14, -14, 4, 800, -32768, -32768, 0};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(out[i], want[i]) << i;
    // A negative exponent divides: 1.75 / 2 = 0.875. The count 1 rewrites only the first element.
    custnn_east_float_to_s16(in, out, 1, -1); // 0.875 truncates to 0
    EXPECT_EQ(out[0], 0);
}

TEST(EastOutputHelpers, StopwatchStoresTheTimeAndReturnsTheDifference)
{
    uint32_t word = 0;
    // The return value is ignored here, since the word held no earlier time. This call only sets
    // the starting point.
    custnn_east_time_us(&word);
    const uint32_t start = word;
    usleep(2000);
    const uint32_t elapsed = custnn_east_time_us(&word);
    EXPECT_GE(elapsed, 2000u);
    // The unsigned subtraction stays right even if the 32-bit microsecond count wraps between the
    // two calls.
    EXPECT_EQ(word - start, elapsed);
}

} // namespace
