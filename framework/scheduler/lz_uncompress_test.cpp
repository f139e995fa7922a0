// LZ_Uncompress against hand-made streams, a small compressor of our own, and bad input.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ai_scheduler.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes a number as 7-bit groups, most significant first, the top bit on all but the last.
void putNumber(Bytes& out, uint32_t value)
{
    // Groups are split off from the low end and inserted at the front, which puts the most
    // significant first: 129 gives 1 and 1, written as 0x81 0x01. The loop runs at least once, so
    // 0 becomes one zero byte.
    Bytes groups;
    do {
        groups.insert(groups.begin(), static_cast<uint8_t>(value & 0x7F));
        value >>= 7;
    } while (value != 0);
    // The last group keeps its top bit clear, which is how the decoder finds the end of the
    // number.
    for (size_t i = 0; i + 1 < groups.size(); ++i)
        groups[i] |= 0x80;
    out.insert(out.end(), groups.begin(), groups.end());
}

// Greedy compressor over a window of the whole output so far; the marker is the least used byte.
Bytes compress(const Bytes& in)
{
    std::vector<size_t> histogram(256);
    for (uint8_t b : in)
        ++histogram[b];
    // Among equal counts the lowest byte value wins, so an input without any zero byte gets marker
    // 0.
    const auto marker = static_cast<uint8_t>(std::min_element(histogram.begin(), histogram.end()) - histogram.begin());

    Bytes out{marker};
    for (size_t pos = 0; pos < in.size();) {
        size_t bestLength = 0, bestOffset = 0;
        for (size_t start = 0; start < pos; ++start) {
            size_t length = 0;
            // A match may run past pos into bytes not yet written out, since the decoder copies
            // one byte at a time. For 3000 equal bytes this gives one literal, then length 2999 at
            // offset 1.
            while (pos + length < in.size() && in[start + length] == in[pos + length])
                ++length;
            if (length > bestLength) {
                bestLength = length;
                bestOffset = pos - start;
            }
        }
        // A reference takes at least three bytes (marker, length, offset), so 4 is the first
        // length that can save space. A length of at least 4 also never starts with a zero byte,
        // which after the marker would mean the marker itself.
        if (bestLength >= 4) {
            out.push_back(marker);
            putNumber(out, static_cast<uint32_t>(bestLength));
            putNumber(out, static_cast<uint32_t>(bestOffset));
            pos += bestLength;
        } else {
            out.push_back(in[pos]);
            // The added 0 tells the decoder that this marker is data.
            if (in[pos] == marker)
                out.push_back(0);
            ++pos;
        }
    }
    return out;
}

// Decodes into a buffer of exactly `capacity` bytes followed by guard bytes that must stay.
int32_t uncompress(const Bytes& source, uint32_t capacity, Bytes* out = nullptr)
{
    constexpr size_t kGuard = 16;
    Bytes buffer(capacity + kGuard, 0xEE);
    // The capacity passed leaves out the guard bytes, so a write past it lands in them and is
    // noticed.
    const int32_t n = LZ_Uncompress(source.data(), buffer.data(), static_cast<uint32_t>(source.size()), capacity);
    for (size_t i = capacity; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], 0xEE) << "written past the capacity at " << i;
    // On a refusal the caller's vector stays as it was.
    if (out != nullptr && n >= 0)
        *out = Bytes(buffer.begin(), buffer.begin() + n);
    return n;
}

constexpr uint8_t M = 0xF7; // marker of the hand-made streams

TEST(LzUncompress, HandMadeStreams)
{
    struct Case {
        const char* name;
        Bytes source;
        Bytes expected;
    };
    // In the two-byte length, 0x81 0x00 means 1 * 128 + 0 = 128 copies, which with the first
    // literal make 129. The overlapping copy takes 5 bytes from 2 back, so it reads bytes it has
    // just written.
    const Case cases[] = {
        {"empty source", {}, {}},
        {"marker only", {M}, {}},
        {"literals", {M, 1, 2, 3}, {1, 2, 3}},
        {"back-reference repeats one byte", {M, 'X', M, 3, 1}, {'X', 'X', 'X', 'X'}},
        {"marker then 0 is the marker byte", {M, M, 0}, {M}},
        {"overlapping copy of two bytes", {M, 'a', 'b', M, 5, 2}, {'a', 'b', 'a', 'b', 'a', 'b', 'a'}},
        {"two-byte length", {M, 'z', M, 0x81, 0x00, 1}, Bytes(129, 'z')},
    };
    for (const Case& c : cases) {
        Bytes out;
        // The capacity equals the expected size, so an output that fills the buffer exactly must
        // be accepted.
        EXPECT_EQ(uncompress(c.source, static_cast<uint32_t>(c.expected.size()), &out),
                  static_cast<int32_t>(c.expected.size()))
            << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(LzUncompress, RoundTripsOwnCompressor)
{
    // The fixed seed gives the same input in every run.
    std::mt19937 random(7);
    std::vector<Bytes> inputs;
    const std::string text = "the quick brown fox jumps over the lazy dog; the quick brown fox again and again";
    inputs.emplace_back(text.begin(), text.end());
    inputs.emplace_back(3000, 0x55);
    Bytes noisy(2000);
    for (auto& b : noisy)
        b = static_cast<uint8_t>(random() % 4); // repeats with every byte value 0..3
    inputs.push_back(noisy);
    Bytes allValues;
    for (int round = 0; round < 3; ++round)
        for (int v = 0; v < 256; ++v)
            allValues.push_back(static_cast<uint8_t>(v)); // the marker byte itself occurs
    // All counts are equal here, so the marker is 0 and its first occurrence is escaped. After 256
    // literals, one reference of length 512 at offset 256 covers the rest.
    inputs.push_back(allValues);

    for (const Bytes& input : inputs) {
        const Bytes packed = compress(input);
        Bytes out;
        // A failed decode leaves the output empty, so comparing it afterwards would tell nothing
        // new.
        ASSERT_EQ(uncompress(packed, static_cast<uint32_t>(input.size()), &out), static_cast<int32_t>(input.size()));
        EXPECT_EQ(out, input);
    }
}

TEST(LzUncompress, RefusesBadStreams)
{
    struct Case {
        const char* name;
        Bytes source;
        uint32_t capacity;
    };
    // A capacity of 64 leaves room enough, so those refusals come from the stream itself. In the
    // number that is too wide, 0x90 gives 16, and four more groups shift it to 16 * 2^28 = 2^32,
    // one more than 32 bits can hold. The last three cases go one byte over or more: the copy
    // needs 1 + 3 = 4 bytes where 3 are allowed.
    const Case cases[] = {
        {"offset before the start", {M, 'a', M, 2, 2}, 64},
        {"offset 0", {M, 'a', M, 2, 0}, 64},
        {"reference with no output yet", {M, M, 1, 1}, 64},
        {"marker at the end", {M, 'a', M}, 64},
        {"length cut off", {M, 'a', M, 0x81}, 64},
        {"offset missing", {M, 'a', M, 3}, 64},
        {"offset cut off", {M, 'a', M, 3, 0x80}, 64},
        {"number wider than 32 bits", {M, 'a', M, 0x90, 0x80, 0x80, 0x80, 0x80, 0x00, 1}, 64},
        {"literals beyond capacity", {M, 1, 2, 3}, 2},
        {"marker byte beyond capacity", {M, 1, M, 0}, 1},
        {"copy beyond capacity", {M, 'X', M, 3, 1}, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(uncompress(c.source, c.capacity), -1) << c.name;
}

} // namespace
