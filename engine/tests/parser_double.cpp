// Test double of the model parser's entries.
#include "parser_double.h"

#include <cstring>

#include "nt_cnn.h"
#include "nt_cnn_model_parser.h"
#include "nt_memory.h"

// Answers the model parser's calls from a script: each entry logs its name in call order and
// returns the result code set in one shared ParserDouble. Both size entries report the scripted
// byte counts, while GetModelParam writes a run count, an address table and, on request, one layer
// record. The instance lives as long as the process, so script and log carry over between tests
// until they are reset.
ParserDouble& parserDouble()
{
    static ParserDouble instance;
    return instance;
}

namespace {

void answerSizes(NT_CNN_MEM_PARAM* out)
{
    out->entry[0] = {parserDouble().persistentBytes, 128, 1, nullptr};
    out->entry[1] = {parserDouble().workBytes, 128, 0, nullptr};
}

} // namespace

// n and batchCount are recorded here and not in the dry run, so lastN and lastBatches describe the
// latest v2 call. The sizes are filled in even when the scripted result is an error.
extern "C" int32_t NT_CNN_MODEL_PARSER_GetMemSize_v2(const NT_CNN_PARSER_PARAM*, const NT_CNN_PARSER_ROI*, void*,
                                                     uint32_t n, uint32_t batchCount, NT_CNN_MEM_PARAM* out)
{
    ParserDouble& d = parserDouble();
    d.calls.push_back("GetMemSize_v2");
    d.lastN = n;
    d.lastBatches = batchCount;
    answerSizes(out);
    return d.sizeV2Result;
}

extern "C" int32_t NT_CNN_MODEL_PARSER_GetMemSize(const NT_CNN_PARSER_PARAM*, const NT_CNN_PARSER_ROI*, void*, uint32_t,
                                                  uint32_t, NT_MEMORY_ARENA* scratch, NT_CNN_MEM_PARAM* out)
{
    ParserDouble& d = parserDouble();
    d.calls.push_back("GetMemSize");
    // The dry run uses the scratch arena; the caller rewinds it.
    NT_MEMORY_AllocBufferCache(scratch, 64);
    answerSizes(out);
    return d.sizeResult;
}

extern "C" int32_t NT_CNN_MODEL_PARSER_ConfigPlatParam(const NT_CNN_PARSER_PARAM*, const NT_CNN_PARSER_ROI*, void*,
                                                       NT_CNN_MEM_PARAM*, uint32_t, uint32_t, uint32_t, int32_t*)
{
    parserDouble().calls.push_back("ConfigPlatParam");
    return parserDouble().configResult;
}

extern "C" int32_t NT_CNN_MODEL_PARSER_GetModelParam(void*, void* modelArea, uint32_t, uint32_t, void* state)
{
    ParserDouble& d = parserDouble();
    d.calls.push_back("GetModelParam");
    auto* s = static_cast<uint8_t*>(state);
    std::memcpy(s + NT_CNN_STATE_INFO2, &d.info2, 4);
    const uint32_t zero = 0;
    std::memcpy(s + NT_CNN_STATE_RUN_COUNT, &zero, 4);
    for (uint32_t i = 0; i < 256; ++i) { // an address table to copy to later states
        // The pairs all differ, so a copy with a wrong stride or length shows: entry 5 is {5,
        // 1005} at byte 40 of the table.
        const uint32_t pair[2] = {i, i + 1000};
        std::memcpy(s + NT_CNN_STATE_ADDRESS_TABLE + 8 * i, pair, 8);
    }
    if (d.frcoutLayer) {
        // Model area: one layer record whose parameters follow its fixed part.
        auto* layer = static_cast<uint8_t*>(modelArea);
        const uint32_t paramOffset = NT_CNN_LAYER_FIXED_BYTES;
        std::memcpy(layer + NT_CNN_LAYER_PARAM_OFFSET, &paramOffset, 4);
        const uint32_t one = 1;
        // Replaces the zero run count written above, since there is now one run record.
        std::memcpy(s + NT_CNN_STATE_RUN_COUNT, &one, 4);
        uint8_t* run = s + NT_CNN_BATCH_STATE_HEADER;
        const uint32_t type = NT_CNN_LAYER_FRCOUT;
        std::memcpy(run + NT_CNN_RUN_TYPE, &type, 4);
        uint32_t pair[2];
        // The run record refers to the layer by address, so modelArea must stay in place for as
        // long as the state is used.
        NT_MEMORY_ConfigAddr(pair, layer);
        std::memcpy(run + NT_CNN_RUN_LAYER_PAIR, pair, 8);
    }
    return d.modelParamResult;
}
