// Test support of the CPU layers: float bit patterns as the committed fixtures write them, and
// the distance of two floats in units in the last place.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

inline uint32_t floatBitsOf(float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}

// A float from its bit pattern in hexadecimal ("3f800000" is 1).
inline float floatOfHexBits(const std::string& hex)
{
    const auto u = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

// Units in the last place between two floats of one sign (0 for equal bit patterns).
inline uint64_t ulpsApart(float a, float b)
{
    const int64_t d = int64_t{floatBitsOf(a)} - int64_t{floatBitsOf(b)};
    return static_cast<uint64_t>(d < 0 ? -d : d);
}
