// Test helper: the detector library's error line as it must appear on standard output.
#pragma once

#include <string>

inline std::string frcnnLine(const std::string& source, int line, const std::string& function)
{
    const std::string dash = "\xA1\xAA\xA1\xAA";
    return "[FRCNN Printf] ../../code/src/" + source + dash + std::to_string(line) + dash + function + "\n";
}
