/* The parsed network image that the DSP firmware reads by physical address: the model header,
 * the fixed part of every layer record, the per-batch state and its run records. Every field is
 * a 32-bit word or bytes (address pairs are {pa, va} words), so the layouts are the same in the
 * device and the native builds. */
#ifndef NT_CNN_MODEL_H
#define NT_CNN_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include "nt_cnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Describes linked records made of plain words and bytes: a model header whose address table leads
   to variable-length layer records, and a batch state that carries a fixed array of run records.
   Layer records point at each other as producers and consumers, while a run record condenses the
   bindings of one layer and points back at its full record. The asserts pin byte offsets because
   nt_cnn.h repeats several of them as plain numbers; a field that moves has to be changed in both
   places and in whatever reads the image. */
#define NT_CNN_MAX_LAYERS 256
/* Sizes the per-input arrays of both the layer record and the run record, so a new value shifts
   the fields behind them and trips the offset asserts. Input numbers run 0..7: inputIds[8] would
   sit at 736 + 8 x 4 = 768, which is already inputSlots[0]. */
#define NT_CNN_LAYER_MAX_INPUTS 8
/* Six arrays of the layer record have this length: three of pairs (3 x 256 bytes) and three of
   words (3 x 128 bytes), together 1,152 of its 1,652 bytes. */
#define NT_CNN_LAYER_MAX_CONSUMERS 32
#define NT_CNN_MODEL_HEADER_BYTES 2112
/* nt_cnn.h defines the same macro under an #ifndef, so either include order compiles only while
   both give the same number. It must also equal sizeof(NT_CNN_LAYER), because the parameters start
   where the fixed part ends. */
#define NT_CNN_LAYER_FIXED_BYTES 1652
/* Stored and converted layers put their parameters at different distances from the start: 512 in
   the blob, 1,652 in the parsed image. An offset taken from one form can't be used on the other. */
#define NT_CNN_STORED_LAYER_HEADER_BYTES 512

/* {physical, virtual} address words. */
typedef struct {
    uint32_t pa;
    /* Held as a word, not a pointer, so that the pair stays 8 bytes in a 64-bit build too; an
       address kept here has to fit in 32 bits. If the memory behind a pair moves, both words must
       be updated, since the firmware follows pa and code on the CPU follows va. */
    uint32_t va;
} NT_CNN_ADDR_PAIR;

/* NT_CNN_MODEL header; the layer records follow it directly. */
typedef struct {
    uint32_t layerCount;  /* 0 */
    uint32_t inputWidth;  /* 4 */
    uint32_t inputHeight; /* 8 */
    uint32_t roiWidth;    /* 12 */
    uint32_t roiHeight;   /* 16 */
    uint32_t totalBytes;  /* 20: persistent bytes */
    uint32_t highWater;   /* 24: work bytes the planned buffers need */
    /* Placeholder that keeps perBatchBytes at offset 32. */
    uint32_t reserved28;
    uint32_t perBatchBytes;                     /* 32: header plus layer records */
    uint32_t inputBufferBytes;                  /* 36 */
    uint32_t anchorWords[2];                    /* 40, 44 */
    /* Being a running total, it is final only after the last layer has been added. */
    uint32_t typeBufferBytes;                   /* 48: running total of per-layer persistent buffers */
    /* Rounding example: 5,000 converted bytes are recorded as 5,120, which is 40 x 128. */
    uint32_t modelBytes;                        /* 52: converted model bytes, rounded up to 128 */
    /* Records differ in length, so a layer's position can't be computed from its index; it comes
       from this table or from walking the records. With 100 parameter bytes in the first layer,
       that record starts at 2,112 and takes 1,652 + 100 = 1,752 bytes, which puts the second at
       3,864. */
    NT_CNN_ADDR_PAIR layers[NT_CNN_MAX_LAYERS]; /* 56 */
    uint32_t inputDepth;                        /* 2104 (size estimate only) */
    uint32_t imageCount;                        /* 2108 */
} NT_CNN_MODEL;
/* These are static asserts, not the device-only kind used for records with real pointers, because
   nothing here changes size with the pointer width. The sum is 56 bytes of words, 256 x 8 for the
   table and two closing words: 56 + 2,048 + 8 = 2,112. */
VEZ_STATIC_ASSERT(sizeof(NT_CNN_MODEL) == 2112, "model header is 2,112 bytes");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_MODEL, totalBytes) == 20, "total bytes at 20");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_MODEL, highWater) == 24, "high-water mark at 24");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_MODEL, perBatchBytes) == 32, "per-batch bytes at 32");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_MODEL, inputBufferBytes) == 36, "input-buffer bytes at 36");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_MODEL, anchorWords) == 40, "anchor words at 40");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_MODEL, typeBufferBytes) == 48, "type-buffer bytes at 48");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_MODEL, modelBytes) == 52, "model bytes at 52");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_MODEL, layers) == 56, "layer table at 56");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_MODEL, inputDepth) == 2104, "input depth word at 2104");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_MODEL, imageCount) == 2108, "image count at 2108");

/* Fixed part of NT_CNN_LAYER; the type's parameter record follows at 1,652. */
typedef struct {
    char name[64];                                               /* 0 */
    uint32_t type;                                               /* 64 */
    uint32_t id;                                                 /* 68 */
    /* Counts from 1,000, so zero is not a value of any layer: index 0 gives 1000 and index 4 gives
       5000. */
    uint32_t runWord;                                            /* 72: (index + 1) x 1000 */
    uint32_t paramBytes;                                         /* 76 */
    /* Stored in the record so that a reader can reach the parameters by adding this word to the
       layer's address. NT_CNN_LAYER_PARAM_OFFSET in nt_cnn.h (80) is the position of this word,
       not its value. */
    uint32_t paramOffset;                                        /* 80: 1652 */
    uint32_t fixedSize;                                          /* 84 */
    NT_CNN_ADDR_PAIR producers[NT_CNN_LAYER_MAX_INPUTS];         /* 88 */
    NT_CNN_ADDR_PAIR consumers[NT_CNN_LAYER_MAX_CONSUMERS];      /* 152 */
    NT_CNN_ADDR_PAIR inputRecords[NT_CNN_LAYER_MAX_INPUTS];      /* 408 */
    NT_CNN_ADDR_PAIR consumerInputs[NT_CNN_LAYER_MAX_CONSUMERS]; /* 472 */
    uint32_t index;                                              /* 728 */
    uint32_t inputCount;                                         /* 732 */
    /* Entry i of inputIds, inputSlots, inputData and inputBytes describes the same input. An id
       with its slot is the form in which parser_layer_out_blob looks up an output descriptor; the
       id is not the layer's index, which parser_find_layer returns separately. */
    uint32_t inputIds[NT_CNN_LAYER_MAX_INPUTS];                  /* 736 */
    uint32_t inputSlots[NT_CNN_LAYER_MAX_INPUTS];                /* 768 */
    NT_CNN_ADDR_PAIR inputData[NT_CNN_LAYER_MAX_INPUTS];         /* 800 */
    uint32_t inputBytes[NT_CNN_LAYER_MAX_INPUTS];                /* 864 */
    NT_CNN_ADDR_PAIR weight;                                     /* 896 */
    uint32_t weightBytes;                                        /* 904 */
    NT_CNN_ADDR_PAIR bias;                                       /* 908 */
    uint32_t biasBytes;                                          /* 916 */
    uint32_t linkedConsumers;                                    /* 920 */
    /* Runs parallel to consumerSlots. A 33rd entry would land on consumerSlots[0], as 924 + 32 x 4
       = 1,052. */
    uint32_t consumerIds[NT_CNN_LAYER_MAX_CONSUMERS];            /* 924 */
    uint32_t consumerSlots[NT_CNN_LAYER_MAX_CONSUMERS];          /* 1052 */
    NT_CNN_ADDR_PAIR outputData[NT_CNN_LAYER_MAX_CONSUMERS];     /* 1180 */
    uint32_t outputBytes[NT_CNN_LAYER_MAX_CONSUMERS];            /* 1436 */
    uint32_t usesLeft;                                           /* 1564 */
    uint32_t ownBuffer;                                          /* 1568 */
    uint32_t inPlace;                                            /* 1572 */
    uint32_t merge;                                              /* 1576 */
    NT_CNN_ADDR_PAIR outputRecord;                               /* 1580 */
    uint32_t netOutput;                                          /* 1588 */
    uint32_t netOutputWord;                                      /* 1592 */
    NT_CNN_ADDR_PAIR third;                                      /* 1596 */
    uint32_t thirdBytes;                                         /* 1604 */
    /* Fills 1,608 up to 1,652. A new word can be taken from the front of this array, with its
       length cut by one, without moving the parameters. */
    uint32_t reserved[11];
} NT_CNN_LAYER;
VEZ_STATIC_ASSERT(sizeof(NT_CNN_LAYER) == 1652, "layer fixed part is 1,652 bytes");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_LAYER, producers) == 88, "producer pairs at 88");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_LAYER, consumers) == 152, "consumer pairs at 152");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_LAYER, inputRecords) == 408, "input-record pairs at 408");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_LAYER, consumerInputs) == 472, "consumer input-blob pairs at 472");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_LAYER, index) == 728, "model index at 728");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_LAYER, inputIds) == 736, "input ids at 736");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_LAYER, inputSlots) == 768, "input slots at 768");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_LAYER, inputData) == 800, "input data pairs at 800");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_LAYER, inputBytes) == 864, "input sizes at 864");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_LAYER, weight) == 896, "weight pair at 896");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_LAYER, bias) == 908, "bias pair at 908");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_LAYER, linkedConsumers) == 920, "linked consumers at 920");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_LAYER, consumerIds) == 924, "consumer ids at 924");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_LAYER, consumerSlots) == 1052, "consumer slots at 1052");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_LAYER, outputData) == 1180, "output data pairs at 1180");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_LAYER, outputBytes) == 1436, "output bytes at 1436");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_LAYER, usesLeft) == 1564, "use counter at 1564");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_LAYER, ownBuffer) == 1568, "own-buffer flag at 1568");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_LAYER, outputRecord) == 1580, "output blob pair at 1580");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_LAYER, netOutput) == 1588, "network-output flag at 1588");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_LAYER, third) == 1596, "third pair at 1596");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_LAYER, thirdBytes) == 1604, "third bytes at 1604");

/* NT_CNN_RUN_LAYER: what the firmware runs for one layer. */
typedef struct {
    char name[64]; /* 0 */
    uint8_t reserved64[64];
    /* The two text areas fix where the words begin: 128 + 92 + 128 = 348, the value of
       NT_CNN_RUN_TYPE in nt_cnn.h. Text has to be cut to the array length including its
       terminator, or it runs into the next field. */
    char inText[92];                                     /* 128 */
    char outText[128];                                   /* 220 */
    uint32_t type;                                       /* 348 */
    uint32_t runWord;                                    /* 352 */
    uint32_t inputWidth, inputHeight, inputChannels;     /* 356, 360, 364 */
    uint32_t inputCountN;                                /* 368 */
    uint32_t typeWords[4];                               /* 372 */
    uint32_t outputChannels;                             /* 388 */
    uint32_t typeWord5;                                  /* 392 */
    uint32_t inputCount;                                 /* 396 */
    uint32_t inputIndexes[NT_CNN_LAYER_MAX_INPUTS];      /* 400 */
    NT_CNN_ADDR_PAIR inputData[NT_CNN_LAYER_MAX_INPUTS]; /* 432 */
    uint32_t inputBytes[NT_CNN_LAYER_MAX_INPUTS];        /* 496 */
    NT_CNN_ADDR_PAIR weight;                             /* 528 */
    uint32_t weightBytes;                                /* 536 */
    NT_CNN_ADDR_PAIR bias;                               /* 540 */
    uint32_t biasBytes;                                  /* 548 */
    NT_CNN_ADDR_PAIR third;                              /* 552 */
    uint32_t thirdBytes;                                 /* 560 */
    uint32_t consumerCount;                              /* 564 */
    uint8_t reserved568[128];
    /* A single pair, where the layer record has room for 32 output pairs. */
    NT_CNN_ADDR_PAIR outputData;   /* 696 */
    uint32_t outputBytes;          /* 704 */
    NT_CNN_ADDR_PAIR outputRecord; /* 708 */
    uint32_t netOutput;            /* 716 */
    uint32_t netOutputWord;        /* 720 */
    /* Leads from the condensed record to the full layer, and from there through paramOffset to the
       type's parameters. nt_cnn.h names this position NT_CNN_RUN_LAYER_PAIR. */
    NT_CNN_ADDR_PAIR layer;        /* 724 */
    uint32_t reserved732[2];
} NT_CNN_RUN_LAYER;
VEZ_STATIC_ASSERT(sizeof(NT_CNN_RUN_LAYER) == 740, "run record is 740 bytes");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_RUN_LAYER, inText) == 128, "input text at 128");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_RUN_LAYER, outText) == 220, "output text at 220");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_RUN_LAYER, type) == 348, "type at 348");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_RUN_LAYER, typeWords) == 372, "type words at 372");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_RUN_LAYER, outputChannels) == 388, "output channels at 388");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_RUN_LAYER, inputCount) == 396, "input count at 396");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_RUN_LAYER, inputIndexes) == 400, "input indexes at 400");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_RUN_LAYER, inputData) == 432, "input data pairs at 432");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_RUN_LAYER, inputBytes) == 496, "input sizes at 496");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_RUN_LAYER, weight) == 528, "weight pair at 528");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_RUN_LAYER, third) == 552, "third pair at 552");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_RUN_LAYER, consumerCount) == 564, "consumer count at 564");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_RUN_LAYER, outputData) == 696, "output data pair at 696");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_RUN_LAYER, outputRecord) == 708, "output blob pair at 708");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_RUN_LAYER, netOutput) == 716, "network-output flag at 716");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_RUN_LAYER, layer) == 724, "layer pair at 724");

/* NT_CNN_BATCH_STATE: one per batch, 256 run records after a 2,284-byte header. */
typedef struct {
    char modelName[128];        /* 0 */
    /* From here on nt_cnn.h mirrors several words as NT_CNN_STATE_ constants, among them the run
       count (128), the model and work areas (140, 152), ready (196) and the address table (236). */
    uint32_t runCount;          /* 128 */
    uint32_t info1, info2;      /* 132, 136 */
    NT_CNN_ADDR_PAIR modelArea; /* 140 */
    uint32_t modelAreaBytes;    /* 148 */
    NT_CNN_ADDR_PAIR workArea;  /* 152 */
    uint32_t workBytes;         /* 160 */
    uint32_t reserved164[3];
    NT_CNN_ADDR_PAIR spare;                      /* 176 */
    uint32_t spareBytes;                         /* 184 */
    NT_CNN_ADDR_PAIR modelCopy;                  /* 188 */
    uint32_t ready;                              /* 196 */
    uint32_t inputDepth;                         /* 200 */
    uint32_t imageCount;                         /* 204 */
    uint32_t workPerImage;                       /* 208 */
    uint32_t debugDump;                          /* 212 */
    uint32_t zero216, zero220;                   /* 216, 220 */
    uint32_t hasRoiPool;                         /* 224 */
    uint32_t zero228, zero232;                   /* 228, 232 */
    /* Takes 256 x 8 = 2,048 bytes, so it ends at 236 + 2,048 = 2,284, exactly where the run
       records begin. */
    NT_CNN_ADDR_PAIR outputs[NT_CNN_MAX_LAYERS]; /* 236 */
    /* Record r starts at 2,284 + 740 x r: runs[2] is at 3,764 and its type word at 3,764 + 348 =
       4,112. */
    NT_CNN_RUN_LAYER runs[NT_CNN_MAX_LAYERS];    /* 2284 */
} NT_CNN_BATCH_STATE;
/* nt_cnn.h checks the same total from its own constants, 2,284 + 256 x 740 = 191,724. That check
   doesn't look at this struct, so a resize needs both edited. */
VEZ_STATIC_ASSERT(sizeof(NT_CNN_BATCH_STATE) == 191724, "batch state is 191,724 bytes");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_BATCH_STATE, runCount) == 128, "run-record count at 128");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_BATCH_STATE, modelArea) == 140, "model area pair at 140");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_BATCH_STATE, workArea) == 152, "work area pair at 152");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_BATCH_STATE, spare) == 176, "spare area pair at 176");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_BATCH_STATE, modelCopy) == 188, "model copy pair at 188");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_BATCH_STATE, ready) == 196, "ready word at 196");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_BATCH_STATE, workPerImage) == 208, "work per image at 208");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_BATCH_STATE, hasRoiPool) == 224, "ROIPOOL word at 224");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_BATCH_STATE, outputs) == 236, "address table at 236");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_BATCH_STATE, runs) == 2284, "run records at 2284");

#ifdef __cplusplus
}
#endif

#endif
