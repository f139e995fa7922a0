/* What the neural-engine job body hands the CPU layer library and calls in it after a run:
 * the user information registered before every run, the custom-layer callback it names and
 * the post-process dispatcher. The engine declares them; the CPU layer library implements
 * them, so that the library builds on the engine's records and never the other way. */
#ifndef NT_CNN_CUST_HOOK_H
#define NT_CNN_CUST_HOOK_H

#include <stdint.h>

#include "nt_cnn_types.h"
#include "vendor_ai.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The network's user information, registered with the library before every run. */
typedef struct {
    uint32_t outputTable; /* persistent VENDOR_AIS_OUTPUT_LAYER_INFO table */
    uint32_t postprocCfg; /* NT_CNN_POSTPROC_CFG */
    uint32_t layerNumber; /* written by the library before each custom-layer call */
    uint32_t callback;    /* CUSTNN_CALLBACK: VZANN_N1_HW_CUST_Process */
} NT_CNN_HW_USR_INFO;
VEZ_STATIC_ASSERT(sizeof(NT_CNN_HW_USR_INFO) == 16, "NT_CNN_HW_USR_INFO is four words");

/* The custom-layer callback: the type hash, then the layer, the user information, the
 * parameter words, the quantisation, buffers and shapes of inputs and outputs, and two zero
 * words. */
typedef int32_t (*CUSTNN_CALLBACK)(int32_t hash, void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* params,
                                   const CUSTNN_QUANT* inQuant, const CUSTNN_QUANT* outQuant, CUSTNN_BUF* inBufs,
                                   CUSTNN_BUF* outBufs, CUSTNN_BLOB_INFO* inInfos, CUSTNN_BLOB_INFO* outInfos,
                                   uint32_t zero1, uint32_t zero2);

/* The callback: the entry of the custom layer with that hash; 0x86100000 for none. */
int32_t VZANN_N1_HW_CUST_Process(int32_t hash, void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* params,
                                 const CUSTNN_QUANT* inQuant, const CUSTNN_QUANT* outQuant, CUSTNN_BUF* inBufs,
                                 CUSTNN_BUF* outBufs, CUSTNN_BLOB_INFO* inInfos, CUSTNN_BLOB_INFO* outInfos,
                                 uint32_t zero1, uint32_t zero2);

/* The post-process dispatcher: fills the process output from the output layers or an NMS
 * post layer once the library has run the network. */
int32_t vendor_ais_postproc_nt9852x_ctool(NT_CNN_HW_MEM_TRIPLE part1, VENDOR_AIS_OUTPUT_LAYER_INFO* table,
                                          NT_CNN_POSTPROC_CFG* cfg, NT_CNN_PROC_OUTPUT* out,
                                          NT_CNN_CREATE_PARAM* create);

#ifdef __cplusplus
}
#endif

#endif
