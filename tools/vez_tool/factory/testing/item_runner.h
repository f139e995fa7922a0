// Runs one factory item in the test process with its argument words and collects what it
// printed, converted from GBK.
#pragma once

#include <string>
#include <vector>

#include "stdout_capture.h"
#include "vez_tool.h"

std::string gbk_to_utf8(const std::string& gbk);

struct ItemRun {
    int result = 0;
    std::string out; // UTF-8
};

inline ItemRun run_item(APPLET_HANDLER item, std::vector<std::string> words)
{
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    StdoutCapture capture;
    ItemRun run;
    run.result = item(static_cast<int>(words.size()), argv.data());
    run.out = gbk_to_utf8(capture.finish());
    return run;
}

inline bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}
