// Test support of the CPU layers: reads the committed oracle fixtures that the numpy scripts in
// tests/fixtures write. Words are separated by white space; each case opens with "case"; floats
// are written as their bit patterns in hexadecimal; a map or a record list follows a label word
// and its count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "float_bits.h"

class OracleFixture {
public:
    explicit OracleFixture(const std::string& name)
        : in_(std::string(VEZ_SOURCE_DIR) + "/engine_layers/tests/fixtures/" + name)
    {
    }

    bool good() const { return in_.good(); }

    // Opens the next case: false at the end of the file; a word other than "case" fails the test.
    bool nextCase()
    {
        std::string word;
        if (!(in_ >> word))
            return false;
        EXPECT_EQ(word, "case");
        return word == "case";
    }

    // Plain numbers, as written.
    template <typename T>
    OracleFixture& operator>>(T& value)
    {
        in_ >> value;
        return *this;
    }

    // Passes over a label word.
    void skipLabel()
    {
        std::string word;
        in_ >> word;
    }

    float hexFloat() { return floatOfHexBits(word()); }
    uint32_t hexWord() { return static_cast<uint32_t>(std::stoul(word(), nullptr, 16)); }

    // Fills every element of a range of floats.
    template <typename Range>
    void hexFloats(Range& values)
    {
        for (float& v : values)
            v = hexFloat();
    }

    // `count` floats into v (resized).
    void hexFloats(std::vector<float>& v, size_t count)
    {
        v.resize(count);
        hexFloats<std::vector<float>>(v);
    }

    // A label and a count; returns the count.
    size_t labelledCount()
    {
        size_t count = 0;
        skipLabel();
        in_ >> count;
        return count;
    }

    // A 16-bit map behind its label and count.
    std::vector<int16_t> labelledMap()
    {
        std::vector<int16_t> map(labelledCount());
        int16s(map);
        return map;
    }

    // Fills every element of a 16-bit map whose size is already known.
    void int16s(std::vector<int16_t>& map)
    {
        for (int16_t& v : map) {
            int value = 0;
            in_ >> value;
            v = static_cast<int16_t>(value);
        }
    }

private:
    std::string word()
    {
        std::string w;
        in_ >> w;
        return w;
    }

    std::ifstream in_;
};
