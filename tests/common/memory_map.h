// The framework's live allocations by name (ai_util_printMemStatus read back through the log):
// each name with the virtual address of every buffer of that name, as the log prints it.
#pragma once

#include <map>
#include <sstream>
#include <string>

#include "dsputil_mem.h"
#include "log_capture.h"

inline std::multimap<std::string, std::string> liveAllocations()
{
    LogCapture log;
    ai_util_printMemStatus();
    std::multimap<std::string, std::string> out;
    for (const auto& line : log.lines()) {
        const size_t vir = line.text.find(" vir ");
        const size_t name = line.text.find(" name ");
        if (vir == std::string::npos || name == std::string::npos)
            continue;
        std::istringstream virText(line.text.substr(vir + 5));
        std::string address;
        virText >> address;
        std::string n = line.text.substr(name + 6);
        n = n.substr(0, n.find("###"));
        out.emplace(n, address);
    }
    return out;
}
