// The model parser's entries for networks that run on a DSP core. The parser is not part of
// this build yet: every entry refuses the network as unsupported.
#include <cstdio>

#include "nt_cnn_model_parser.h"

namespace {

int32_t unsupported(const char* entry)
{
    std::printf("%s: the model parser is not available in this build\n", entry);
    return NT_CNN_ERR_PARSER_UNSUPPORTED;
}

} // namespace

extern "C" int32_t NT_CNN_MODEL_PARSER_GetMemSize_v2(const NT_CNN_PARSER_PARAM*, const NT_CNN_PARSER_ROI*, void*,
                                                     uint32_t, uint32_t, NT_CNN_MEM_PARAM*)
{
    return unsupported("NT_CNN_MODEL_PARSER_GetMemSize_v2");
}

extern "C" int32_t NT_CNN_MODEL_PARSER_GetMemSize(const NT_CNN_PARSER_PARAM*, const NT_CNN_PARSER_ROI*, void*, uint32_t,
                                                  uint32_t, NT_MEMORY_ARENA*, NT_CNN_MEM_PARAM*)
{
    return unsupported("NT_CNN_MODEL_PARSER_GetMemSize");
}

extern "C" int32_t NT_CNN_MODEL_PARSER_ConfigPlatParam(const NT_CNN_PARSER_PARAM*, const NT_CNN_PARSER_ROI*, void*,
                                                       NT_CNN_MEM_PARAM*, uint32_t, uint32_t, uint32_t, int32_t*)
{
    return unsupported("NT_CNN_MODEL_PARSER_ConfigPlatParam");
}

extern "C" int32_t NT_CNN_MODEL_PARSER_GetModelParam(void*, void*, uint32_t, uint32_t, void*)
{
    return unsupported("NT_CNN_MODEL_PARSER_GetModelParam");
}
