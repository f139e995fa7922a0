// What sizing and creation of a neural-engine network share: the create-record checks, the
// one-time descrambling of the compiled network and the questions put to vendor_ai.
#pragma once

#include <cstdint>

#include "nt_cnn_types.h"
#include "vendor_ai.h"

namespace nt_cnn_hw {

// Engine model record as this path reads it: word 30 is the output-information buffer.
constexpr uint32_t kModelOutputInfoWord = 30;

inline uint32_t align(uint32_t v, uint32_t to)
{
    return (v + to - 1) & ~(to - 1);
}

inline NT_CNN_MODEL_BLOB* blobOf(const NT_CNN_CREATE_PARAM* param)
{
    return static_cast<NT_CNN_MODEL_BLOB*>(param->blob);
}

inline uint8_t* blobBytes(const NT_CNN_CREATE_PARAM* param)
{
    return static_cast<uint8_t*>(param->blob);
}

inline NT_CNN_POSTPROC_CFG* cfgOf(const NT_CNN_CREATE_PARAM* param)
{
    return reinterpret_cast<NT_CNN_POSTPROC_CFG*>(blobBytes(param) + NT_CNN_POSTPROC_CFG_OFFSET);
}

inline uint8_t* netOf(const NT_CNN_CREATE_PARAM* param)
{
    return blobBytes(param) + NT_CNN_HW_NET_START;
}

// Input count, batch count and input dimensions; the float-input bytes on success.
int32_t checkInputs(const NT_CNN_CREATE_PARAM* param, uint32_t* floatInputBytes);

// Undoes the scrambling of the compiled network once (flag at 216 from 1 to 0).
void descrambleOnce(NT_CNN_MODEL_BLOB* blob);

// What the library says of the compiled network, and the output sizes derived from it.
struct NetQuery {
    uint32_t s1 = 0, s2 = 0, s3 = 0;
    uint32_t outputCount = 0;
    uint32_t outputBytes = 0; // float output buffer
    uint32_t extraBytes = 0;  // extra post-process buffer (detection-list modes)
    VENDOR_AIS_OUTPUT_LAYER_INFO* outputTable = nullptr;
};

// Library sizes (with the net section bounds), output-layer table into the model's buffer
// (count and address stored in the configuration record) and output sizes.
int32_t queryNet(const NT_CNN_CREATE_PARAM* param, NetQuery& query);

// Blob on 16 bytes, net section at 768 and ending after it.
int32_t checkBlobLayout(const NT_CNN_MODEL_BLOB* blob);

// Most layer words a network header may ask for.
constexpr uint32_t kMaxLayerWords = 1u << 24;

// Header word 5 rounded up to a multiple of 4.
inline uint32_t auxAlignBytes(uint32_t word5)
{
    return align(word5, 4);
}

} // namespace nt_cnn_hw
