/* Layer catalogue: conversion of stored layers into the layer records of the parsed network
 * image, the lookups over converted layers, and the three functions of every layer type
 * (conversion of the stored parameters, output shape, work size). */
#ifndef NT_CNN_LAYERS_H
#define NT_CNN_LAYERS_H

#include <stdint.h>

#include "nt_cnn_errors.h"
#include "nt_cnn_model.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Converts one stored layer (512-byte header, parameters after it) into the record at layer,
 * which lies after the model's previous record: fixed part, parameters, input binding,
 * relocation of constant data, output shape and producer links. netInput is the 64-byte
 * descriptor of the network input, region {x, y, width, height}; *recordBytes receives
 * 1,652 + the parameter length. 0 or a code. */
int32_t parser_convert_layer(const void* netInput, const int32_t* region, const void* storedLayer, void* layer,
                             const void* blob, NT_CNN_MODEL* model, uint32_t* recordBytes);
/* The converted layer with that id (walking the records from the first) and its index, or
 * NULL with *code = 0x86211056. */
NT_CNN_LAYER* parser_find_layer(NT_CNN_MODEL* model, uint32_t id, uint32_t* index, int32_t* code);
/* The output descriptor of a converted layer's output slot inside its parameters, or NULL with
 * *code 0x86211056 (no such id) or 0x86211057 (no rule for the type or the slot). */
uint8_t* parser_layer_out_blob(NT_CNN_MODEL* model, uint32_t id, uint32_t slot, int32_t* code);
/* Offset of the input descriptor a type's run summary reads (the last one for the types that
 * take several inputs); -1 without one. */
int32_t parser_input_blob_offset(uint32_t type, uint32_t inputCount);
/* Offset of a type's output descriptor (slot 0) inside its parameters; -1 without a rule. */
int32_t parser_out_blob_offset(uint32_t type, uint32_t slot);

#define NT_CNN_LAYER_FUNCTIONS(NAME)                                                                                   \
    int32_t NT_CNN_##NAME##_ConvertParameter(const void* stored, void* params);                                        \
    int32_t NT_CNN_##NAME##_OutShape(void* params);                                                                    \
    int32_t NT_CNN_##NAME##_GetPlatMemSize(void* params, uint32_t* bytes);

NT_CNN_LAYER_FUNCTIONS(CONV)
NT_CNN_LAYER_FUNCTIONS(CONVCLS)
NT_CNN_LAYER_FUNCTIONS(CONV_3D)
NT_CNN_LAYER_FUNCTIONS(DW_CONV)
NT_CNN_LAYER_FUNCTIONS(DECONV)
NT_CNN_LAYER_FUNCTIONS(FC)
NT_CNN_LAYER_FUNCTIONS(FC_3D)
NT_CNN_LAYER_FUNCTIONS(FC_OUTPUT)
NT_CNN_LAYER_FUNCTIONS(ATTENTION)
NT_CNN_LAYER_FUNCTIONS(POOL)
NT_CNN_LAYER_FUNCTIONS(POOL_3D)
NT_CNN_LAYER_FUNCTIONS(ELTWISE)
NT_CNN_LAYER_FUNCTIONS(ELTBN)
NT_CNN_LAYER_FUNCTIONS(BN)
NT_CNN_LAYER_FUNCTIONS(SCALE)
NT_CNN_LAYER_FUNCTIONS(PRELU)
NT_CNN_LAYER_FUNCTIONS(RELU_NONE)
NT_CNN_LAYER_FUNCTIONS(SIGMOID)
NT_CNN_LAYER_FUNCTIONS(NORMALIZE)
NT_CNN_LAYER_FUNCTIONS(SOFTMAX)
NT_CNN_LAYER_FUNCTIONS(SUBMEAN)
NT_CNN_LAYER_FUNCTIONS(SUBMEAN_3D)
NT_CNN_LAYER_FUNCTIONS(CONCAT)
NT_CNN_LAYER_FUNCTIONS(CONCAT_3D)
NT_CNN_LAYER_FUNCTIONS(SLICE)
NT_CNN_LAYER_FUNCTIONS(CROP)
NT_CNN_LAYER_FUNCTIONS(UPSAMPLE)
NT_CNN_LAYER_FUNCTIONS(RESHAPE)
NT_CNN_LAYER_FUNCTIONS(FEAT_RESHAPE)
NT_CNN_LAYER_FUNCTIONS(PERMUTE)
NT_CNN_LAYER_FUNCTIONS(STN)
NT_CNN_LAYER_FUNCTIONS(PROPOSAL)
NT_CNN_LAYER_FUNCTIONS(KPN_PROPOSAL)
NT_CNN_LAYER_FUNCTIONS(RPN_ATTRIBUTE_PROPOSAL)
NT_CNN_LAYER_FUNCTIONS(YLPROPOSAL)
NT_CNN_LAYER_FUNCTIONS(ROIPOOL)
NT_CNN_LAYER_FUNCTIONS(ROIALIGN)
NT_CNN_LAYER_FUNCTIONS(FRCOUT)
NT_CNN_LAYER_FUNCTIONS(KPN_FRCOUT)
NT_CNN_LAYER_FUNCTIONS(NMS)
NT_CNN_LAYER_FUNCTIONS(NMS_ATTRIBUTE)
NT_CNN_LAYER_FUNCTIONS(YLOUT)
NT_CNN_LAYER_FUNCTIONS(YLQUADRA)
NT_CNN_LAYER_FUNCTIONS(YLPARKOUT)
NT_CNN_LAYER_FUNCTIONS(YLOUTLAND)

/* PROPOSAL set-up: the anchor grid, written to the anchor descriptor's virtual address (the
 * caller sets it) with scratch of capacity bytes (0, -21, -5 short scratch, -19 zero ratio), and
 * the split tables of one part (0, -21, -26 delta type). */
int32_t NT_CNN_PROPOSAL_GenerateAnchor(void* params, float* scratch, uint32_t capacity);
int32_t NT_CNN_PROPOSAL_Init(void* params);
/* Exported without a caller: -21 for a null record, else 0. */
int32_t NT_CNN_YLPROPOSAL_init(void* params);
int32_t NT_CNN_NMS_init(void* params);

#ifdef __cplusplus
}
#endif

#endif
