// Test double of the model parser's four entries: scripted sizes and results, a call log, and
// optionally one FRCOUT run record in state 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ParserDouble {
    uint32_t persistentBytes = 4096;
    uint32_t workBytes = 8192;
    int32_t sizeV2Result = 0;
    int32_t sizeResult = 0;
    int32_t configResult = 0;
    int32_t modelParamResult = 0;
    uint32_t info2 = 0;       // written into state 0 at 136
    bool frcoutLayer = false; // GetModelParam builds one FRCOUT layer in the model area
    std::vector<std::string> calls;
    uint32_t lastN = 0;
    uint32_t lastBatches = 0;
};

// The double's script and log; reset before each test.
ParserDouble& parserDouble();
