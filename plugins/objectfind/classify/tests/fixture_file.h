// Test helper: reads a committed reference file of this folder's fixtures.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::vector<uint8_t> readFixture(const std::string& name)
{
    const char* dir = std::getenv("VEZ_CLS_FIXTURES");
    std::ifstream in(std::string(dir != nullptr ? dir : ".") + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
