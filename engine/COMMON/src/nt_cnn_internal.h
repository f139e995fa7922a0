// What the platform layer's files share: the tag decision, the create-record checks and the
// DSP-path entries.
#pragma once

#include <cstdint>

#include "nt_cnn.h"

namespace nt_cnn {

enum class Path { Refused, NeuralEngine, Dsp };

// The execution path that the blob's platform tag selects.
Path pathOf(const void* blob);

// Input count, batch count and shapes; a non-positive shape entry prints the ERROR_SHAPE line
// with the caller's function name and line.
int32_t checkShapes(const NT_CNN_CREATE_PARAM* param, const char* function, int line);

int32_t dspGetMemSize(NT_CNN_CREATE_PARAM* param, NT_CNN_MEM_PARAM* mem);
int32_t dspCreate(NT_CNN_CREATE_PARAM* param, NT_CNN_MEM_PARAM* mem, NT_CNN_HANDLE** handle);

// Word access into records laid out by offset.
inline uint32_t& wordAt(void* base, uint32_t offset)
{
    return *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(base) + offset);
}

} // namespace nt_cnn
