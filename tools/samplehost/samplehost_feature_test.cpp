// The host's side of picture targets: rectangles from the command line, the types a channel
// loads, and what type-13 and type-29 records say.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ai_vca_results.h"
#include "host_feature.h"
#include "host_options.h"
#include "host_results.h"

namespace samplehost {
namespace {

TEST(SamplehostFeature, TargetBoxes)
{
    // Each text is left, top, width and height as fractions of the picture, and exactly four plain
    // numbers are needed. In the third row 0.5 + 0.6 = 1.1 runs past 1, so the box is refused
    // although each number alone is in range.
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"0.1875,0.3889,0.125,0.2222", true},
        {"0,0,1,1", true},
        {"0.5,0,0.6,1", false}, // past the right edge
        {"0,0,0,1", false},     // empty
        {"-0.1,0,1,1", false},
        {"0,0,1", false},
        {"0,0,1,1,1", false},
        {"a,0,1,1", false},
        {"0,,1,1", false},
        {"nan,0,1,1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseTargetBox(c.text).has_value(), c.ok);
    }
    // Exact comparison works here because 0.25 and 0.5 have exact float values; a number such as
    // 0.1 would bring rounding into it.
    EXPECT_EQ(*parseTargetBox("0.25,0.5,0.5,0.25"), (TargetBox{0.25f, 0.5f, 0.5f, 0.25f}));
}

// Options that would be ignored, or refused only once the plugins are loaded, are refused as
// they are read.
TEST(SamplehostFeature, OptionsWithoutATypeToServeAreRefusedUpFront)
{
    struct Case {
        std::vector<std::string> args;
        const char* refusal; // the start of the message; empty: accepted
    };
    // With several types, the refusal names the one that is not fed: 41,99 gives a message about
    // 99 alone. For -b, one listed type that takes rectangles is enough, so 66,13 passes while 66
    // alone, or no -t, does not.
    const Case cases[] = {
        {{"-t", "99", "a.ps"}, "-t 99: this host feeds types"},
        {{"-t", "41,99", "a.ps"}, "-t 99: this host feeds types"},
        {{"-t", "66", "-b", "0,0,1,1", "a.jpg"}, "-b sets target rectangles"},
        {{"-b", "0,0,1,1", "a.jpg"}, "-b sets target rectangles"},
        {{"-t", "29", "-b", "0,0,1,1", "a.jpg"}, ""},
        {{"-t", "66,13", "-b", "0,0,0.5,0.5", "a.jpg"}, ""},
        {{"-t", "3,10,11,13,29,40,41,43,66", "a.jpg"}, ""},
    };
    for (const Case& c : cases) {
        // Fresh options for each row, so that nothing parsed from one row can affect the next.
        HostOptions opts;
        const std::string problem = parseOptions(c.args, opts);
        SCOPED_TRACE(c.args[1]);
        // Accepted rows need their own check: every string starts with the empty string, so
        // starts_with would pass on a refusal too.
        if (*c.refusal == '\0')
            EXPECT_EQ(problem, "");
        else
            EXPECT_TRUE(problem.starts_with(c.refusal)) << problem;
    }
}

TEST(SamplehostFeature, TypesLoadedBeforeThoseThatNeedThem)
{
    using Types = std::vector<uint32_t>;
    EXPECT_EQ(typesToLoad({13}), (Types{29, 13}));
    EXPECT_EQ(typesToLoad({20}), (Types{43, 20}));
    // A needed type that is already listed is not added a second time, and the given order stays.
    EXPECT_EQ(typesToLoad({29, 13, 40}), (Types{29, 13, 40}));
    EXPECT_EQ(typesToLoad({66}), (Types{66}));
}

TEST(SamplehostFeature, RecordReadWithinItsBounds)
{
    std::vector<uint8_t> bytes(sizeof(AI_VCA_CLS_FSA_PIC_OUT_INFO), 0);
    // One byte less than the whole record is enough for a refusal, before any field is looked at.
    EXPECT_FALSE(readFeatureResult(bytes.data(), static_cast<uint32_t>(bytes.size() - 1)));
    EXPECT_FALSE(readFeatureResult(nullptr, static_cast<uint32_t>(bytes.size())));

    auto* out = reinterpret_cast<AI_VCA_CLS_FSA_PIC_OUT_INFO*>(bytes.data());
    out->featLen = 0xFFFFFFFFu;                                      // more than the record holds
    std::memset(out->compare.libId, 'L', sizeof out->compare.libId); // no terminating zero
    // Six bytes without a terminator; the zeroed buffer ends the string. The quote inside must
    // come out as ? below, or it would close the JSON string early.
    std::memcpy(out->compare.faceId, "face\"1", 6);
    out->compare.simValue = 0.125f;
    out->compare.bToFilt = 1;
    const auto f = readFeatureResult(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_TRUE(f);
    // The claimed length is cut to the room the record has for a feature, and the rest of the
    // record is still read.
    EXPECT_EQ(f->feature.size(), AI_VCA_FEATURE_BYTES);
    EXPECT_EQ(f->libId, std::string(32, 'L'));
    ASSERT_TRUE(f->compared);
    const std::string json = featureJson(*f);
    EXPECT_NE(json.find("\"face\":\"face?1\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"similarity\":0.1250,\"pass\":1"), std::string::npos) << json;
}

TEST(SamplehostFeature, PictureClassRecordAndLine)
{
    AI_VCA_CLS_PIC_OUT_INFO record{};
    record.cls[0] = 1;
    record.score[0] = 0.875f;
    record.targetNum = 1;
    // The picture's number travels as raw bytes in the private data and comes back as the result's
    // number.
    const uint32_t number = 2;
    std::memcpy(record.privData, &number, sizeof number);
    record.privDataLen = sizeof number;
    EXPECT_FALSE(readPictureClass(&record, sizeof record - 1));
    EXPECT_FALSE(readPictureClass(nullptr, sizeof record));

    Result r{};
    r.kind = Result::Kind::Analysis;
    r.type = kPictureClassType;
    r.index = 2;
    r.callBackType = 1;
    r.size = sizeof record;
    r.pictureClass = readPictureClass(&record, sizeof record);
    ASSERT_TRUE(r.pictureClass);
    EXPECT_EQ(r.pictureClass->number, number);
    r.frame = r.pictureClass->number;
    // The 672 is sizeof record, so a change to the record's layout changes this line too.
    EXPECT_EQ(toJson(r), "{\"type\":29,\"index\":2,\"callback\":1,\"frame\":2,\"code\":\"0x0\",\"size\":672,"
                         "\"class\":1,\"score\":0.875}");

    // Only the number is lost, falling back to 0; the result itself must still be there, as it is
    // dereferenced unchecked.
    record.privDataLen = sizeof record.privData + 1; // a length past the field: no number read
    EXPECT_EQ(readPictureClass(&record, sizeof record)->number, 0u);
}

} // namespace
} // namespace samplehost
