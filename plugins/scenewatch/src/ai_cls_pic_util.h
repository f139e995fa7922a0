/* What the picture classifier and the feature model share: their 224 x 224 node pictures, the
 * target rectangle an input carries, the cut of a picture into a node picture, the model file
 * read whole into framework memory, and the classifier's input of one node picture. */
#ifndef AI_CLS_PIC_UTIL_H
#define AI_CLS_PIC_UTIL_H

#include <stdint.h>

#include "ai_types.h"
#include "ai_vca_util.h"
#include "cls_records.h"
#include "dsp_vca_types.h"

/* Side and bytes of a node picture (NV12). */
constexpr uint32_t kAiVcaPicSide = 224;
constexpr uint32_t kAiVcaPicBytes = kAiVcaPicSide * kAiVcaPicSide * 3 / 2;
/* Private data a result carries at most. */
constexpr uint32_t kAiVcaPrivDataMax = 512;

/* The four f32 at byte `at` of the input's first configuration block, when the block holds
 * them; false (rect untouched) otherwise. */
bool AiVcaBlockRect(const AI_INPUT_DATA_PARAM& param, uint32_t at, float rect[4]);
/* The first word of the first configuration block (the selection mode of a type-13 picture);
 * `absent` when there is no such block. */
uint32_t AiVcaBlockMode(const AI_INPUT_DATA_PARAM& param, uint32_t absent);

/* Prepares a node picture (its buffer laid out by AiVcaPictureAlloc) from a source picture: a
 * source of exactly 224 x 224 is converted whole; any other is cut by rect (when cut) or
 * scaled whole. The node takes the source's number, time stamp and date. 0 or the image
 * service's code. */
int32_t AiVcaPicInto(const DSP_VCA_PROC_BUF& src, const float rect[4], bool cut, AiVcaPicture& dst);

/* A model file read whole into framework memory (freed with the record). */
struct AiVcaModelFile {
    void* pVir = nullptr;
    void* pPhy = nullptr;
    uint32_t size = 0;
    AiVcaModelFile() = default;
    AiVcaModelFile(const AiVcaModelFile&) = delete;
    AiVcaModelFile& operator=(const AiVcaModelFile&) = delete;
    ~AiVcaModelFile();
};
/* Reads a model file whole under the memory name; false when it is missing, empty or cannot
 * be read. */
bool AiVcaReadModelFile(const char* path, const char* memName, AiVcaModelFile& out);

/* The classifier's input of one 224 x 224 node picture: pixel format 5, luma and chroma
 * planes (the chroma as second and third plane), one picture and one region covering it. The
 * records point into each other: keep the object in place while it is used. */
struct AiVcaClsInput {
    CLS_IMAGE image;
    CLS_TARGET region;
    CLS_TARGET_LIST regions;
    CLS_PROC_INPUT input;
    void set(const DSP_VCA_PROC_BUF& picture);
};

#endif
