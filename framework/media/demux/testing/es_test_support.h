// Test helpers for the header readers: fixture files, Annex-B splitting, reference traces
// and a bit writer for hand-made headers.
#pragma once

#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace estest {

using Bytes = std::vector<uint8_t>;

inline std::string fixturePath(const std::string& name)
{
    return std::string(VEZ_SOURCE_DIR) + "/framework/media/demux/testdata/" + name;
}

inline Bytes readFixture(const std::string& name)
{
    std::ifstream in(fixturePath(name), std::ios::binary);
    // EXPECT_TRUE doesn't stop the test: with a missing file the failure is recorded and an empty
    // vector is returned.
    EXPECT_TRUE(in.good()) << "missing fixture " << name;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// NAL units of an Annex-B stream, without their start codes (a zero byte before 00 00 01
// belongs to the start code).
inline std::vector<Bytes> splitAnnexB(const Bytes& stream)
{
    std::vector<size_t> starts;
    // Comparing i + 3 with the size, rather than subtracting 3 from it, keeps the unsigned
    // arithmetic from wrapping on streams shorter than a start code.
    for (size_t i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1)
            starts.push_back(i + 3);
    }
    std::vector<Bytes> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
        // One zero before the next start code is dropped. In 00 00 00 01 65 88 00 00 00 01 the
        // starts are 4 and 10, end goes from 7 to 6, and the unit is 65 88. The last unit runs to
        // the end of the stream, zeros included.
        if (k + 1 < starts.size() && end > starts[k] && stream[end - 1] == 0)
            --end;
        units.emplace_back(stream.begin() + static_cast<long>(starts[k]), stream.begin() + static_cast<long>(end));
    }
    return units;
}

inline Bytes withStartCode(const Bytes& nal)
{
    Bytes out = {0, 0, 0, 1};
    out.insert(out.end(), nal.begin(), nal.end());
    return out;
}

// One NAL unit's syntax elements as ffmpeg's trace_headers reported them.
using TraceUnit = std::map<std::string, int64_t>;

inline std::vector<TraceUnit> readTrace(const std::string& name)
{
    std::ifstream in(fixturePath(name));
    EXPECT_TRUE(in.good()) << "missing trace " << name;
    std::vector<TraceUnit> units;
    std::string line;
    while (std::getline(in, line)) {
        TraceUnit unit;
        std::istringstream fields(line);
        std::string field;
        while (fields >> field) {
            const size_t eq = field.find('=');
            // Each field must be name=integer, as stoll throws on text that isn't a number. If a
            // name repeats within a line, emplace keeps the first value.
            unit.emplace(field.substr(0, eq), std::stoll(field.substr(eq + 1)));
        }
        // A blank line still adds an empty unit, so indexes match the line order of the file.
        units.push_back(unit);
    }
    return units;
}

// "key=value" lines.
inline std::map<std::string, std::string> readKeyValues(const std::string& name)
{
    std::ifstream in(fixturePath(name));
    EXPECT_TRUE(in.good()) << "missing reference " << name;
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        // The split is at the first '=', so a value may contain more of them. Lines without one
        // are skipped, and a repeated key takes its last value.
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// Writes bits most significant first; bytes() pads the last byte with zeros.
class BitWriter {
public:
    BitWriter& bits(uint64_t value, unsigned n)
    {
        // Testing before the decrement lets the unsigned counter cover bit 0, and makes n = 0
        // write nothing, which ue() relies on for value 0.
        for (unsigned i = n; i-- > 0;)
            bit((value >> i) & 1);
        return *this;
    }
    BitWriter& bit(unsigned b)
    {
        if (count_ % 8 == 0)
            bytes_.push_back(0);
        if (b)
            bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
        ++count_;
        return *this;
    }
    // Exp-Golomb code: value + 1 in binary behind as many zeros as it has bits after the leading
    // one. For 3, code is 100 and length is 2, giving 00100.
    BitWriter& ue(uint64_t value)
    {
        const uint64_t code = value + 1;
        unsigned length = 0;
        while ((code >> length) > 1)
            ++length;
        bits(0, length);
        return bits(code, length + 1);
    }
    // Maps signed values to ue() codes, positives to odd and the rest to even: 1 gives 1, -1 gives
    // 2, 2 gives 3, 0 stays 0.
    BitWriter& se(int64_t value)
    {
        return ue(value > 0 ? 2 * static_cast<uint64_t>(value) - 1 : 2 * static_cast<uint64_t>(-value));
    }
    // rbsp_stop_one_bit and alignment.
    BitWriter& trailing()
    {
        // The one bit is written even when already aligned, which then adds a whole 0x80 byte.
        bit(1);
        while (count_ % 8 != 0)
            bit(0);
        return *this;
    }
    Bytes bytes() const { return bytes_; }
    size_t bitCount() const { return count_; }

private:
    Bytes bytes_;
    size_t count_ = 0;
};

// Inserts emulation-prevention bytes as an encoder does.
inline Bytes addEmulationPrevention(const Bytes& rbsp)
{
    Bytes out;
    int zeros = 0;
    for (const uint8_t b : rbsp) {
        // 00 00 01 becomes 00 00 03 01. The count restarts after the inserted 3, so four zeros
        // become 00 00 03 00 00.
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// Test name from a fixture file name: its letters and digits.
inline std::string testNameOf(const std::string& file)
{
    std::string name;
    // Only the part after the last dot is cut, so "a-b_1.x" gives "ab1". Names that differ only in
    // punctuation or extension come out equal.
    for (const char c : file.substr(0, file.rfind('.'))) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
    }
    return name;
}

inline Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace estest
