// Entries of the custom layers EastOutput, LayerNorm, NeighborEltwise (eleven arguments) and
// TanH, for the custom-layer table.
#pragma once

#include "custnn.h"

extern "C" {
// Takes geometry as input 0 and scores as input 1; outQuant is not read. The output shape goes to
// usr even when the core returns an error, so check the result first.
int32_t VZANN_G5_EASTOUT_Process(void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* params, const CUSTNN_QUANT* inQuant,
                                 const CUSTNN_QUANT* outQuant, CUSTNN_BUF* inBufs, CUSTNN_BUF* outBufs,
                                 CUSTNN_BLOB_INFO* inInfos, CUSTNN_BLOB_INFO* outInfos);
// Missing arguments, buffers that are too small and a core failure all return the same
// CUSTNN_ERR_LAYERNORM.
int32_t VZANN_G5_LAYERNORM_Process(void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* params, const CUSTNN_QUANT* inQuant,
                                   const CUSTNN_QUANT* outQuant, CUSTNN_BUF* inBufs, CUSTNN_BUF* outBufs,
                                   CUSTNN_BLOB_INFO* inInfos, CUSTNN_BLOB_INFO* outInfos);
// Planes pair up, so their count must be even: 6 input planes give 3 output planes.
int32_t VZANN_G5_NBELTWISE_Process(void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* params, const CUSTNN_QUANT* inQuant,
                                   const CUSTNN_QUANT* outQuant, CUSTNN_BUF* inBufs, CUSTNN_BUF* outBufs,
                                   CUSTNN_BLOB_INFO* inInfos, CUSTNN_BLOB_INFO* outInfos, uint32_t zero1,
                                   uint32_t zero2);
// Returns 0 even when a null argument leaves the output unwritten; items stop at the first that
// overruns either buffer.
int32_t VZANN_G5_TANH_Process(void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* params, const CUSTNN_QUANT* inQuant,
                              const CUSTNN_QUANT* outQuant, CUSTNN_BUF* inBufs, CUSTNN_BUF* outBufs,
                              CUSTNN_BLOB_INFO* inInfos, CUSTNN_BLOB_INFO* outInfos);
}
