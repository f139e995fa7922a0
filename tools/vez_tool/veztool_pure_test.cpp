// The board tool's number parser, option parser, word splitter and dump formatters.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vez_tool.h"

namespace {

// Runs the board tool's parsers and dump formatters directly in the test process and compares
// results, stored values and text with literal expectations. The dump tests go through dumpText,
// which gives a formatter a temporary file and returns what it wrote. The option tests build their
// argument arrays with argvOf and share one table, whose set marks stay until reset_tool_options
// clears them.
std::string dumpText(void (*dump)(FILE*, const void*, uint32_t, uint32_t), const void* data, uint32_t length)
{
    std::FILE* file = std::tmpfile();
    dump(file, data, length, 16);
    // The position after the dump is the number of bytes written, so it sizes the buffer. It has
    // to be taken before the rewind.
    std::string all(std::ftell(file), '\0');
    std::rewind(file);
    all.resize(std::fread(all.data(), 1, all.size(), file));
    std::fclose(file);
    return all;
}

// The returned pointers lead into the strings of `words`, so that vector must outlive the result
// and stay unchanged while it is used.
std::vector<char*> argvOf(std::vector<std::string>& words)
{
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    // Ends the array with a null pointer, as the argv of a program's main does.
    argv.push_back(nullptr);
    return argv;
}

} // namespace

TEST(ParseNumber, HexadecimalAndDecimalLimits)
{
    // On failure, `value` is what had been gathered when parsing stopped. For "4294967296" that is
    // 429496729, because taking the final 6 would pass 4294967295.
    const struct {
        const char* text;
        int result;
        unsigned long value;
    } cases[] = {
        {"0x", -1, 0},
        {"0xFFFFFFFF", 0, 4294967295ul},
        {"0x100000000", -1, 0x10000000ul}, // the digits accepted so far
        {"4294967295", 0, 4294967295ul},
        {"4294967296", -1, 429496729ul},
        {"", 0, 0},
        {"12a", -1, 12},
        {"0X1f", 0, 31},
        {"-1", -1, 0},
        {"0x0000000000001", 0, 1}, // leading zeros are not significant digits
        {" 1", -1, 0},
        {"0xg", -1, 0},
    };
    for (const auto& c : cases) {
        // A start value that no case expects shows that the parser stores a result even for empty
        // or rejected text.
        unsigned long value = 12345;
        EXPECT_EQ(parse_number(c.text, &value), c.result) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(OptionParser, MarkersSwitchesValuesAndPositionals)
{
    char text[TOOL_OPTION_TEXT_SIZE] = {};
    char positional[TOOL_OPTION_TEXT_SIZE] = {};
    int32_t number = 0;
    float real = 0;
    char letter = 0;
    TOOL_OPTION_ENTRY table[] = {
        {"file", TOOL_OPT_POSITIONAL, 0, "", positional},
        {"v", TOOL_OPT_SWITCH, 0, "", nullptr},
        {"n", TOOL_OPT_INT, 0, "", &number},
        {"t", TOOL_OPT_TEXT, 0, "", text},
        {"r", TOOL_OPT_FLOAT, 0, "", &real},
        {"c", TOOL_OPT_CHAR, 0, "", &letter},
        {"END", TOOL_OPT_END, 0, "", nullptr},
    };
    // Mixes both markers, "/" and "-", and puts the positional between options, so its place among
    // them must not matter.
    std::vector<std::string> words = {"prog",   "/v", "-n",  "42", "-t", std::string(300, 'x'),
                                      "in.bin", "-r", "1.5", "-c", "yes"};
    auto argv = argvOf(words);
    reset_tool_options(table);
    EXPECT_EQ(parse_tool_options(static_cast<int>(words.size()), argv.data(), table), 0);
    EXPECT_EQ(table[1].set, 1);
    EXPECT_EQ(tool_any_switch(), 1);
    EXPECT_EQ(number, 42);
    EXPECT_EQ(std::strlen(text), TOOL_OPTION_TEXT_SIZE - 1u); // cut to its buffer
    EXPECT_STREQ(positional, "in.bin");
    EXPECT_FLOAT_EQ(real, 1.5f);
    // A character option keeps just the first character of "yes".
    EXPECT_EQ(letter, 'y');
    reset_tool_options(table);
    EXPECT_EQ(table[1].set, 0);
    EXPECT_EQ(tool_any_switch(), 0);

    // A second positional, a bare marker, an unknown option; an option left waiting is fine.
    std::vector<std::string> two = {"prog", "a", "b"};
    // The temporary array from argvOf lives until the end of the full expression, which covers the
    // parser call. "a" takes the only positional row, so "b" gives 5.
    EXPECT_EQ(parse_tool_options(3, argvOf(two).data(), table), 5);
    std::vector<std::string> bare = {"prog", "-"};
    // One capture spans both failing calls, so the expected text holds their two messages in
    // order.
    testing::internal::CaptureStdout();
    EXPECT_EQ(parse_tool_options(2, argvOf(bare).data(), table), 2);
    std::vector<std::string> unknown = {"prog", "-x"};
    EXPECT_EQ(parse_tool_options(2, argvOf(unknown).data(), table), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Wrong Args x: -\nWrong Args y: -x\n");
    std::vector<std::string> waiting = {"prog", "-n"};
    EXPECT_EQ(parse_tool_options(2, argvOf(waiting).data(), table), 0);
}

TEST(OptionParser, PositionalWithoutRowAndInvalidType)
{
    TOOL_OPTION_ENTRY switches[] = {{"h", TOOL_OPT_SWITCH, 0, "", nullptr}, {"END", TOOL_OPT_END, 0, "", nullptr}};
    std::vector<std::string> words = {"prog", "stray"};
    // The table has no positional row to take "stray", which gives 4 rather than the 5 of a second
    // positional.
    EXPECT_EQ(parse_tool_options(2, argvOf(words).data(), switches), 4);
    TOOL_OPTION_ENTRY invalid[] = {{"x", TOOL_OPT_INVALID, 0, "", nullptr}, {"END", TOOL_OPT_END, 0, "", nullptr}};
    std::vector<std::string> value = {"prog", "-x", "1"};
    EXPECT_EQ(parse_tool_options(3, argvOf(value).data(), invalid), 3);
    // Setting a value on the end row is accepted and returns 0, unlike the invalid type above.
    EXPECT_EQ(set_option_value(&invalid[1], "1"), 0);
}

TEST(SplitWords, BlankRunsAndWordLimit)
{
    char line[] = "  himd   0x80040000 16  ";
    char* words[TOOL_MAX_WORDS] = {};
    // Starts at a count the splitter cannot return, so the 3 must come from the call.
    int count = -1;
    split_words(line, &count, words);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(words[0], "himd");
    EXPECT_STREQ(words[1], "0x80040000");
    EXPECT_STREQ(words[2], "16");

    std::string many;
    for (int i = 0; i < 20; ++i)
        many += "w" + std::to_string(i) + " ";
    // Of the twenty words w0 to w19, those past the limit are dropped and the earlier ones keep
    // their places.
    split_words(many.data(), &count, words);
    EXPECT_EQ(count, TOOL_MAX_WORDS);
    EXPECT_STREQ(words[15], "w15");
    char blanks[] = "   ";
    // `count` still holds the limit from the call before, so 0 proves that a blank line resets it.
    split_words(blanks, &count, words);
    EXPECT_EQ(count, 0);
}

TEST(Dump, BytesOfTwentyMakeTwoLines)
{
    uint8_t data[20];
    for (int i = 0; i < 20; ++i)
        data[i] = static_cast<uint8_t>(0x41 + i);
    // Tab and 0x7F are not printable: they keep their hexadecimal value but show as dots in the
    // text column.
    data[1] = '\t';
    data[2] = 0x7F;
    // The second line starts at offset 0x10 with the four bytes left over. Both of its columns are
    // padded to full width so the bars line up.
    const std::string expected = "00000:  41 09 7f 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50  |A..DEFGHIJKLMNOP|\n"
                                 "00010:  51 52 53 54                                      |QRST            |\n";
    EXPECT_EQ(dumpText(dump_bytes, data, 20), expected);
    EXPECT_EQ(dumpText(dump_bytes, data, 0), "");
}

TEST(Dump, WordsShowFourPerLine)
{
    // Eight words are needed although the length below is 20 bytes, or five words: the dump fills
    // its last line and so reads words 5 to 7 too.
    uint32_t words[8] = {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0xdeadbeef, 5, 6, 7};
    EXPECT_EQ(dumpText(dump_words, words, 20),
              "0000:  11111111 22222222 33333333 44444444\n0010:  deadbeef 00000005 00000006 00000007\n");
    // The oversized length yields the error line alone, with no dump line before it.
    EXPECT_EQ(dumpText(dump_words, words, 0xFFFFFFFFu), "error:Input param(len) is greater than 2GB!\n");
}
