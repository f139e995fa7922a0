// The seeded generator shared with testdata/make_fixtures.py, and a reader of its fixtures.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace mot_test {

class XorShift32 {
public:
    explicit XorShift32(uint32_t seed) : x_(seed) {}
    uint32_t next()
    {
        x_ ^= x_ << 13;
        x_ ^= x_ >> 17;
        x_ ^= x_ << 5;
        return x_;
    }
    // A float-exact value in [0, 1).
    float unit() { return static_cast<float>(next() >> 8) * (1.0f / 16777216.0f); }
    uint8_t byte() { return static_cast<uint8_t>(next() >> 24); }

private:
    uint32_t x_;
};

// The non-comment lines of a fixture in testdata/, each split into numbers.
inline std::vector<std::vector<double>> read_fixture(const std::string& name)
{
    std::ifstream in(std::string(VEZ_SOURCE_DIR) + "/vca/tracking/testdata/" + name);
    std::vector<std::vector<double>> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::vector<double> values;
        double v;
        while (fields >> v)
            values.push_back(v);
        lines.push_back(values);
    }
    return lines;
}

} // namespace mot_test
