/* What the picture classifier and the feature model share: their 224 x 224 node pictures, the
 * target rectangle an input carries, the cut of a picture into a node picture, the model made
 * from a file read whole into framework memory, the shared classifier handle's release, the
 * classifier's input of one node picture and the task's statistics line. */
#ifndef AI_CLS_PIC_UTIL_H
#define AI_CLS_PIC_UTIL_H

#include <stdint.h>
#include <string.h>

#include "ai_types.h"
#include "ai_vca_records.h"
#include "ai_vca_util.h"
#include "cls_records.h"
#include "dsp_vca_types.h"
#include "dsputil_mem.h"
#include "kit_queue.h"
#include "vez_cls.h"

/* Side and bytes of a node picture (NV12). */
constexpr uint32_t kAiVcaPicSide = 224;
constexpr uint32_t kAiVcaPicBytes = kAiVcaPicSide * kAiVcaPicSide * 3 / 2;
/* The picture modules' codes: a picture the classifier or the feature network failed on; the
 * SendData refusals (bad argument, a buffer record shorter than its copy, a channel not started,
 * no free node) and a queue set that cannot be made. */
constexpr uint32_t kAiVcaPicErrProcess = 0x23050d17u;
constexpr uint32_t kAiVcaPicErrSendParam = AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_INVALID_PARAM);
constexpr uint32_t kAiVcaPicErrSendLen = AI_VCA_ERR(0x01u, AI_ERR_INVALID_PARAM);
constexpr uint32_t kAiVcaPicErrSendNotOpen = AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_NOT_OPEN);
constexpr uint32_t kAiVcaPicErrNoNode = AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_QUEUE_OPERATE_FAILED);
constexpr uint32_t kAiVcaPicErrQueueInit = AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_QUEUE_INIT_FAILED);
/* Private data a result carries at most. */
constexpr uint32_t kAiVcaPrivDataMax = 512;

/* The four f32 at byte `at` of the input's first configuration block, when the block holds
 * them; false (rect untouched) otherwise. */
bool AiVcaBlockRect(const AI_INPUT_DATA_PARAM& param, uint32_t at, float rect[4]);
/* The first word of the first configuration block (the selection mode of a type-13 picture);
 * `absent` when there is no such block. */
uint32_t AiVcaBlockMode(const AI_INPUT_DATA_PARAM& param, uint32_t absent);

/* The target rectangle of a picture by the input's first analysis type: type 29 at byte 32 of
 * the first configuration block, type 13 the selection's; false (rect untouched) for another
 * type or when the block does not hold it. */
bool AiVcaTargetRect(const AI_INPUT_DATA_PARAM& param, float rect[4]);

/* Prepares a node picture (its buffer laid out by AiVcaPictureAlloc) from a source picture by
 * the image services' one reading of a frame: a source of exactly 224 x 224 is read whole; any
 * other is cut by rect (when cut, as a sub-picture) or scaled whole; NV12. The node takes the
 * source's number, time stamp, date and levels. 0 or the image service's code. */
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

/* The node pictures of a channel: each node's frame laid out on its own 224 x 224 picture
 * (allocated under name). When one cannot be had, that is logged under source, the pictures
 * taken are freed again and -1 comes back. */
template <class Node>
int32_t AiVcaNodePicturesAlloc(AiVcaPicture* pics, Node* nodes, uint32_t count, const char* name, uint32_t chan,
                               const char* source);
/* Frees the node pictures and clears the nodes. */
template <class Node>
void AiVcaNodePicturesFree(AiVcaPicture* pics, Node* nodes, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        AiVcaPictureFree(pics[i]);
        memset(&nodes[i], 0, sizeof nodes[i]);
    }
}
/* The log lines of a node picture that cannot be had. */
void AiVcaNodePicturesLogFailure(uint32_t chan, const char* source);

template <class Node>
int32_t AiVcaNodePicturesAlloc(AiVcaPicture* pics, Node* nodes, uint32_t count, const char* name, uint32_t chan,
                               const char* source)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (AiVcaPictureAlloc(pics[i], kAiVcaPicSide, kAiVcaPicSide, name) != 0) {
            AiVcaNodePicturesFree(pics, nodes, count);
            AiVcaNodePicturesLogFailure(chan, source);
            return -1;
        }
        nodes[i].frame = pics[i].frame;
    }
    return 0;
}

/* The log line of SendData without a node to fill: none came in time ("<chanLabel> <chan>
 * bufQueue:0") or the node had no picture ("<chanLabel> <chan> node data error"). */
void AiVcaLogNoFreeNode(bool none, const char* chanLabel, uint32_t chan, const char* source);

/* A free node with its picture for SendData to fill, by the channel's wait time (the rules of
 * AiVcaWaitFree); null (logged) when none came in time or it has no picture (given back). */
template <class Node>
Node* AiVcaTakeFreeNode(plugin_kit::RecordQueue<Node>& queue, const plugin_kit::WaitTime& wait, const char* chanLabel,
                        uint32_t chan, const char* source)
{
    auto* node = static_cast<Node*>(AiVcaWaitFree(queue.set, wait));
    if (node != nullptr && node->frame.pDataVir[0] != nullptr)
        return node;
    AiVcaLogNoFreeNode(node == nullptr, chanLabel, chan, source);
    if (node != nullptr)
        queue.giveBack(node);
    return nullptr;
}

/* The refusals of a picture module's SendData ahead of its channel, in this order: a channel
 * out of range or no send record (kAiVcaPicErrSendParam), a buffer record shorter than its copy
 * (kAiVcaPicErrSendLen), the module not made or no picture (kAiVcaPicErrSendParam); 0 when none
 * applies. */
uint32_t AiVcaPicSendRefusal(bool chanInRange, const AI_VCA_PIC_SEND_PARAM* p, bool moduleMade);

/* Whether a node's picture can be filled from a buffer record (a missing one logged under
 * source). */
bool AiVcaNodeInputValid(const DSP_VCA_PROC_BUF* pDst, const AI_VCA_BUF_DATA* src, const char* source);
/* Fills a node's picture from a source picture (AiVcaPicInto); false when the picture cannot be
 * read (logged under source with the reason). */
bool AiVcaNodePictureFill(DSP_VCA_PROC_BUF& dst, const DSP_VCA_PROC_BUF& src, const float rect[4], bool cut,
                          const char* source);

/* Queues a picture on a module's channel: a free node taken (AiVcaTakeFreeNode), fill(node)
 * filling its picture and the module's own fields, the buffer record's input parameters copied,
 * the node put on the work queue. 0, kAiVcaPicErrNoNode when no node came, or
 * kAiVcaPicErrSendParam when fill finds no picture it can convert (the node given back: a
 * picture is never analysed in place of another). */
template <class Node, class Fill>
int AiVcaQueuePicture(plugin_kit::RecordQueue<Node>& queue, const plugin_kit::WaitTime& wait, const char* chanLabel,
                      uint32_t chan, const char* source, const AI_VCA_BUF_DATA& data, Fill&& fill)
{
    Node* node = AiVcaTakeFreeNode(queue, wait, chanLabel, chan, source);
    if (node == nullptr)
        return static_cast<int>(kAiVcaPicErrNoNode);
    if (!fill(*node)) {
        queue.giveBack(node);
        return static_cast<int>(kAiVcaPicErrSendParam);
    }
    memcpy(&node->inputParam, &data.inputParam, sizeof node->inputParam);
    queue.pushWork(node);
    return 0;
}

/* A picture module's SetConfig past its channel check: types 6 (the algorithm block, at least
 * its size), 7, 11 and 14 are taken as they are; 13 sets the channel's wait for a free node
 * under its configuration lock (a buffer without the word is logged as "aiVcaClsChan <chan>
 * param error"); other types are refused. errParam and errConfigType are the module's codes. */
int AiVcaPicSetConfig(uint32_t chan, uint32_t type, const void* pBuf, uint32_t len, DSP_VCA_SEM_IDX& configLock,
                      plugin_kit::WaitTime& waitBufTime, uint32_t errParam, uint32_t errConfigType, const char* source);

/* Makes a picture module's model from the model file at path: the file read whole
 * ("clsPicModelMem"), its memory table allocated under tabName, the model created in it. False
 * when a step fails (logged under source, the table's failure as "<tabLabel> fail 0x%x");
 * what was made stays for AiVcaPicModelRelease. */
bool AiVcaPicModelCreate(const char* path, const char* tabName, const char* tabLabel, const char* source,
                         DSP_VCA_MEM_TAB* tab, uint32_t tabCount, VEZDLA_MODEL** model);
/* Releases the model and frees its memory table. */
void AiVcaPicModelRelease(VEZDLA_MODEL** model, DSP_VCA_MEM_TAB* tab, uint32_t tabCount, const char* source);
/* Releases a module's classifier handle and frees its memory table; a refusal is logged as
 * "<chanLabel> <chan> VEZCLS_Release error:0x%x". */
void AiVcaClsHandleRelease(CLS_HANDLE** handle, DSP_VCA_MEM_TAB* tab, uint32_t tabCount, const char* chanLabel,
                           uint32_t chan, const char* source);

/* The classifier's input of one 224 x 224 node picture: the format word of its chroma order,
 * luma and chroma planes (the chroma as second and third plane), one picture and one region covering it. The
 * records point into each other: keep the object in place while it is used. */
struct AiVcaClsInput {
    CLS_IMAGE image;
    CLS_TARGET region;
    CLS_TARGET_LIST regions;
    CLS_PROC_INPUT input;
    void set(const DSP_VCA_PROC_BUF& picture);
};

/* A picture task's timing of one channel: after every 100th picture the line
 * "<chanLabel>:<chan>,detect fps:.. average:.., max:.." (milliseconds), then afresh. */
struct AiVcaTaskStats {
    uint32_t frames = 0;
    uint32_t sumMs = 0;
    uint32_t maxMs = 0;
    uint32_t since = 0; /* when the current hundred began */
    void add(uint32_t tookMs, const char* chanLabel, uint32_t chan, const char* source);
};

#endif
