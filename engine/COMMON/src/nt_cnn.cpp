// Platform layer entries: checks, the platform-tag decision, process and release.
#include "nt_cnn.h"

#include <cstdio>
#include <cstring>

#include "nt_cnn_errors.h"
#include "nt_cnn_hw.h"
#include "nt_cnn_internal.h"
#include "vendor_ai.h"

namespace nt_cnn {

namespace {

// Checks the arguments of the C entries and sends sizing and creation to the neural-engine or the
// DSP implementation. The tag at the start of the model blob picks the path through one ordered
// rule table, and shapes are checked before the tag is looked at. Sizing comes first, since
// creation wants both memory entries to carry a base address. Release gives back the hardware
// slot, which it shares with other networks through a table guarded by a mutex.
struct TagRule {
    const char* text;
    size_t compared; // bytes, the terminating zero included where it counts
    Path path;
};

// In order: the bare older tags are refused, the two neural-engine tags run there, the other
// N1 cores are refused; anything else is the engine's own parser and the DSP path.
constexpr TagRule kTagRules[] = {
    {"VZA_NT_CNN_HW", 14, Path::Refused},
    {"VZA_NT_CNN_HW_9852x", 20, Path::Refused},
    {"VZA_NT_CNN_HW_9852x_C", 21, Path::NeuralEngine},
    {"VZA_N1_CNN_HW_C0_____", 21, Path::NeuralEngine},
    {"VZA_N1_CNN_HW_C1_____", 21, Path::Refused},
    {"VZA_N1_CNN_HW_C2_____", 21, Path::Refused},
    {"VZA_N1_CNN_HW_C3_____", 21, Path::Refused},
};

// Printed by checkShapes ahead of the line number its caller passes, so the message does not
// depend on __FILE__ or __LINE__.
constexpr const char* kSourceName = "../../../../COMMON/src/nt_cnn";

} // namespace

// The first matching rule wins. "VZA_NT_CNN_HW" has 13 characters, so comparing 14 takes in the
// terminating zero and a longer tag does not match; the 21-character tags are compared without it
// and match as prefixes. The blob must have at least 21 readable bytes.
Path pathOf(const void* blob)
{
    for (const TagRule& rule : kTagRules)
        if (std::memcmp(blob, rule.text, rule.compared) == 0)
            return rule.path;
    return Path::Dsp;
}

int32_t checkShapes(const NT_CNN_CREATE_PARAM* param, const char* function, int line)
{
    if (param->inputCount < 1 || param->inputCount > NT_CNN_MAX_INPUTS)
        return NT_CNN_ERR_INPUT_COUNT;
    // The cast makes counts above INT32_MAX negative, so 0x80000000 is refused just like zero.
    if (static_cast<int32_t>(param->batchCount) <= 0)
        return NT_CNN_ERR_BATCH_COUNT;
    for (uint32_t i = 0; i < param->inputCount; ++i) {
        // Read as signed, a dimension with its top bit set is negative and fails the test below.
        const auto* s = reinterpret_cast<const int32_t*>(param->inputShape[i]);
        if (s[0] <= 0 || s[1] <= 0 || s[2] <= 0 || s[3] <= 0) {
            std::printf("\033[1;31m[ERROR]\033[0m%s:%d, %s: ERROR_SHAPE: %d %d %d %d \n", kSourceName, line, function,
                        s[0], s[1], s[2], s[3]);
            return NT_CNN_ERR_INPUT_SHAPE;
        }
    }
    return NT_CNN_OK;
}

} // namespace nt_cnn

using namespace nt_cnn;

extern "C" int32_t NT_CNN_GetMemSize(NT_CNN_CREATE_PARAM* param, NT_CNN_MEM_PARAM* mem)
{
    if (param == nullptr || param->blob == nullptr || mem == nullptr)
        return NT_CNN_ERR_NULL;
    if (const int32_t rc = checkShapes(param, "NT_CNN_GetMemSize", 369); rc != NT_CNN_OK)
        return rc;
    switch (pathOf(param->blob)) {
    case Path::Refused:
        return NT_CNN_ERR_GENERIC;
    case Path::NeuralEngine:
        return NT_CNN_GetMemSize_9832x_ctool(param, mem);
    case Path::Dsp:
        break;
    }
    return dspGetMemSize(param, mem);
}

extern "C" int32_t NT_CNN_Create(NT_CNN_CREATE_PARAM* param, NT_CNN_MEM_PARAM* mem, NT_CNN_HANDLE** handle)
{
    if (param == nullptr || param->blob == nullptr || mem == nullptr || handle == nullptr)
        return NT_CNN_ERR_NULL;
    if (mem->entry[0].base == nullptr || mem->entry[1].base == nullptr)
        return NT_CNN_ERR_NULL_BASE;
    if (const int32_t rc = checkShapes(param, "NT_CNN_Create", 536); rc != NT_CNN_OK)
        return rc;
    switch (pathOf(param->blob)) {
    case Path::Refused:
        return NT_CNN_ERR_GENERIC;
    case Path::NeuralEngine:
        return NT_CNN_Create_9832x_ctool(param, mem, handle);
    case Path::Dsp:
        break;
    }
    return dspCreate(param, mem, handle);
}

extern "C" int32_t NT_CNN_Process(NT_CNN_HANDLE* handle, NT_CNN_PROC_PARAM* in, uint32_t inSize,
                                  NT_CNN_PROC_OUTPUT* out, uint32_t outSize)
{
    if (handle == nullptr || in == nullptr || out == nullptr)
        return NT_CNN_ERR_NULL;
    // A different size means that caller and library disagree on the record layout, so no field is
    // read.
    if (inSize != sizeof(NT_CNN_PROC_PARAM) || outSize != sizeof(NT_CNN_PROC_OUTPUT))
        return NT_CNN_ERR_RECORD_SIZE;
    return NT_CNN_Process_9832x_ctool(handle, in, inSize, out, outSize);
}

extern "C" int32_t NT_CNN_Release(NT_CNN_HANDLE* handle)
{
    if (handle == nullptr)
        return NT_CNN_ERR_NULL;
    // Writes into the model blob, which must therefore still exist when the instance is released.
    if (auto* blob = static_cast<NT_CNN_MODEL_BLOB*>(handle->createParam.blob))
        blob->runWord = 0;
    // An instance without a hwBlob has no slot to give back, so the mutex is not taken.
    if (handle->hwBlob == nullptr)
        return NT_CNN_OK;
    pthread_mutex_lock(&NT_CNN_HW_SLOT_MUTEX);
    const int32_t slot = handle->hwSlot;
    // A second release of the same instance must not free a slot another network took since.
    if (slot >= 0 && slot < NT_CNN_HW_SLOTS) {
        vendor_ai_eng_uninit(static_cast<uint32_t>(slot));
        vendor_ais_net_gen_uninit(static_cast<uint32_t>(slot));
        g_hw_net_id[slot] = 0;
        // With -1 stored here the range test above fails on the next release.
        handle->hwSlot = -1;
    }
    pthread_mutex_unlock(&NT_CNN_HW_SLOT_MUTEX);
    return NT_CNN_OK;
}
