// Scripted engine: a test double of the engine interface (VZANN_*). Models and instances live
// in the caller's memory tables, which it checks as the engine does; each model runs the
// network scripted for its blob's bytes (or the default network); every create and process
// record is copied; any call can be made to answer a scripted code at its k-th use.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "vzann.h"

namespace fake_engine {

struct Output {
    uint32_t shape[4];
    std::vector<float> data;
    uint32_t dataType = VZANN_DT_F32; // as the output blob names it; the values stay floats
};

// What the network sees: the input blob's shape and bytes.
struct Input {
    uint32_t n, c, h, w;
    uint32_t format;
    const uint8_t* data;
};

using Network = std::function<std::vector<Output>(const Input&)>;

enum class Call { GetModelMemSize, CreateModel, ReleaseModel, GetMemSize, Create, Process, Release, Count };

struct Record {
    int createModel = 0, releaseModel = 0, create = 0, release = 0, process = 0;
    uint32_t createShape[4] = {};
    std::vector<uint8_t> modelBlob;                   // the last blob handed to CreateModel
    std::vector<uint8_t> lastInput;                   // a copy of the last input the network saw
    std::vector<std::vector<uint8_t>> inputs;         // a copy of every input a network saw, in call order
    std::vector<VZANN_MODEL_PARAM> modelParams;       // every model description, in call order
    std::vector<VZANN_CREATE_PARAM> creates;          // every create record, in call order
    std::vector<std::pair<void*, void*>> createBases; // entry 0 and 1 bases of each create
    std::vector<VZANN_PROC_INPUT> processes;          // every process input, in call order
    std::vector<VZANN_PROC_OUTPUT> outputsGiven;      // every output record as the caller handed it over
    std::vector<const void*> liveModels, liveNets;    // made and not yet released
};

// Sizes the scripted engine asks for: a model takes (blob rounded to 32, + 128) rounded to 64;
// an instance takes these two entries (entry 0 attributes 1, entry 1 attributes 0).
struct InstanceSizes {
    uint32_t entry0 = 512, entry1 = 256;
};

void setNetwork(Network network);                                   // every model without its own
void setNetwork(const std::vector<uint8_t>& blob, Network network); // models of these blob bytes
void setInstanceSizes(const std::vector<uint8_t>& blob, InstanceSizes sizes);
void setProcessResult(int32_t result);       // 1: run the network; else returned by every process call
void failAt(Call call, int k, int32_t code); // the k-th call (from 1) answers `code`
Record& record();
void reset();

} // namespace fake_engine
