// The names the host gives the service's codes in its lines and messages.
#include "host_codes.h"

#include <cstdio>
#include <iterator>

#include "ai_types.h"

namespace samplehost {
namespace {

struct NamedCode {
    uint32_t code;
    const char* name;
};
// Decode events of decode control.
constexpr NamedCode kDecodeEvents[] = {
    {0x5000081, "AI_DECODE_ERR_CREATE_FAILED"},    {0x5000082, "AI_DECODE_ERR_OVER_MAX_SUPPORT"},
    {0x5000083, "AI_DECODE_ERR_TYPE_NOT_SUPPORT"}, {0x5000085, "AI_DECODE_ERR_VDEC_INIT"},
    {0x5000086, "AI_DECODE_ERR_DEMUX_INIT"},       {0x5000087, "AI_DECODE_ERR_NO_RESOURCE"},
    {0x5000088, "AI_DECODE_ERR_INTERLACE"},        {0x500008C, "AI_DECODE_NOTIFY_RESET"},
};
// The error numbers the module bases are or'ed with.
constexpr const char* kErrorTypes[] = {"AI_ERR_INVALID_PARAM",
                                       "AI_ERR_INPUT_DATA_FORMAT_ERROR",
                                       "AI_ERR_MEM_ALLOC_FAILED",
                                       "AI_ERR_SEM_CREATE_FAILED",
                                       "AI_ERR_THREAD_CREATE_FAILED",
                                       "AI_ERR_QUE_CHAN_FAILED",
                                       "AI_ERR_NOT_OPEN",
                                       "AI_ERR_QUEUE_INIT_FAILED",
                                       "AI_ERR_QUEUE_BUF_NOT_ENOUGH",
                                       "AI_ERR_QUEUE_OPERATE_FAILED",
                                       "AI_ERR_NOT_SUPPORT_CONFIG_TYPE",
                                       "AI_ERR_MODEL_OPEN_FAILED",
                                       "AI_ERR_MODEL_READ_FAILED",
                                       "AI_ERR_MODEL_LOAD_FAILED",
                                       "AI_ERR_VCA_PLUGIN_FUNC_ERROR",
                                       "AI_ERR_VCA_PLUGIN_NOT_SUPPORT_OR_OPEN",
                                       "AI_ERR_MEM_OVERFLOW",
                                       "AI_ERR_TYPE_ERROR",
                                       "AI_ERR_ELOG_TAG_SET_ERROR",
                                       "AI_ERR_VCA_NOT_SUPPORT_RES",
                                       "AI_ERR_VCA_PROC_PARAM",
                                       "AI_ERR_VCA_HOST_CMD_TIME_OUT",
                                       "AI_ERR_VCA_SYNC_DATA_LEN_ERROR",
                                       "AI_ERR_VCA_DMA_TRANS_ERROR"};
// Modules whose codes are a base or'ed with one of those numbers (the face capture and
// recognition plugins last).
constexpr uint32_t kModuleBases[] = {0x1000000, 0x2000000, 0x4000000, 0x5000000, 0x6000000, 0xa000000};

} // namespace

std::string hexCode(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", v);
    return text;
}

std::string codeName(uint32_t code)
{
    for (const NamedCode& e : kDecodeEvents)
        if (e.code == code)
            return e.name;
    for (const uint32_t base : kModuleBases) {
        const uint32_t number = code - base;
        if (code >= base && number < std::size(kErrorTypes))
            return kErrorTypes[number];
    }
    return {};
}

bool noRoom(uint32_t code)
{
    // Every module's code is its base or'ed with the error number; the scene plugin's bases
    // carry its module in bits 16 to 23.
    const uint32_t number = code & 0xFFFFu;
    return number == AI_ERR_QUEUE_BUF_NOT_ENOUGH || number == AI_ERR_QUEUE_OPERATE_FAILED ||
           number == AI_ERR_MEM_OVERFLOW;
}

std::string codeText(uint32_t code)
{
    const std::string name = codeName(code);
    return name.empty() ? hexCode(code) : hexCode(code) + " " + name;
}

} // namespace samplehost
