// Test double of the engine interface for the DLA library's tests: a scripted network that
// computes its outputs from the input the library hands it, and a record of the calls.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "vzann.h"

namespace fake_engine {

struct Output {
    uint32_t shape[4];
    std::vector<float> data;
};

// What the network sees: the input blob's shape and bytes.
struct Input {
    uint32_t n, c, h, w;
    uint32_t format;
    const uint8_t* data;
};

using Network = std::function<std::vector<Output>(const Input&)>;

struct Record {
    int createModel = 0, releaseModel = 0, create = 0, release = 0, process = 0;
    uint32_t createShape[4] = {};
    std::vector<uint8_t> modelBlob; // the blob handed to CreateModel
    std::vector<uint8_t> lastInput; // a copy of the last input the network saw
};

void setNetwork(Network network);
void setProcessResult(int32_t result); // 1: run the network; else returned as is
Record& record();
void reset();

} // namespace fake_engine
