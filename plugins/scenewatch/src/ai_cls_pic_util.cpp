/* Node pictures, target rectangles, models, handles and task statistics of the picture
 * classifier and the feature model. */
#include "ai_cls_pic_util.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ai_vca_fsa_records.h"
#include "ai_vca_results.h"
#include "dsp_vca_frame_layout.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "dsputil_sem_lock.h"
#include "dsputil_sys.h"
#include "kit_mem_tab.h"
#include "vezlog.h"

// Turns a source picture into a 224 x 224 node picture and wraps the classifier library's model,
// input and release calls. For a picture to be queued, the refusal check looks at the send record,
// the rectangle is read from the input's first configuration block, and AiVcaNodePictureFill cuts
// or scales the source into the node's buffer. AiVcaClsInput::set then describes that buffer to
// the library. Models, memory tables, handles and locks belong to the caller and come in as
// arguments, so the release functions also clear the caller's variables.
bool AiVcaBlockRect(const AI_INPUT_DATA_PARAM& param, uint32_t at, float rect[4])
{
    const AI_VCA_CONFIG_PARAM& block = param.aiVcaParam[0];
    // The length must reach the end of the four floats: for a rectangle at byte 32 a block of 47
    // bytes is refused and one of 48 is read.
    if (block.pConfigParam == nullptr || block.configParamLen < at + 4 * sizeof(float))
        return false;
    std::memcpy(rect, static_cast<const uint8_t*>(block.pConfigParam) + at, 4 * sizeof(float));
    return true;
}

bool AiVcaTargetRect(const AI_INPUT_DATA_PARAM& param, float rect[4])
{
    // The analysis type decides which record the block is read as, and so the rectangle's offset;
    // only the first type of the input counts.
    switch (param.aiVcaType[0]) {
    case AI_VCA_PED_CLS_PIC:
        return AiVcaBlockRect(param, offsetof(AI_VCA_CLS_PIC_SELECT, targetRect), rect);
    case AI_VCA_PED_CLS_OFG_FSA_PIC:
        return AiVcaBlockRect(param, offsetof(AI_VCA_FSA_LIB_SELECT, targetRect), rect);
    default:
        return false;
    }
}

uint32_t AiVcaBlockMode(const AI_INPUT_DATA_PARAM& param, uint32_t absent)
{
    const AI_VCA_CONFIG_PARAM& block = param.aiVcaParam[0];
    if (block.pConfigParam == nullptr || block.configParamLen < sizeof(uint32_t))
        return absent;
    uint32_t mode = 0;
    // Copied as bytes because the block is an untyped buffer with no promise of alignment.
    std::memcpy(&mode, block.pConfigParam, sizeof mode);
    return mode;
}

int32_t AiVcaPicInto(const DSP_VCA_PROC_BUF& src, const float rect[4], bool cut, AiVcaPicture& dst)
{
    DSP_VCA_PROC_BUF& out = dst.frame;
    out.width = out.height = kAiVcaPicSide;
    const bool whole = !cut || (src.width == kAiVcaPicSide && src.height == kAiVcaPicSide);
    // The region starts as the whole source, for example {0, 0, 1920, 1080}, and is replaced only
    // when a cut is made; rect is not passed on otherwise, so it may then be unset.
    uint32_t region[4] = {0, 0, src.width, src.height};
    if (!whole)
        ai_util_subPicRegion(src.width, src.height, rect, region);
    const int32_t rc = ai_util_framePicture(&src, region, &out);
    out.pixelFormat = DSP_VCA_PIXEL_FORMAT_STREAM;
    return rc;
}

uint32_t AiVcaPicSendRefusal(bool chanInRange, const AI_VCA_PIC_SEND_PARAM* p, bool moduleMade)
{
    if (!chanInRange || p == nullptr)
        return kAiVcaPicErrSendParam;
    // Length is judged only when there is a record; a null record falls through to the next test
    // and gets the parameter code, not the length code.
    if (p->pVcaBufData != nullptr && p->bufDataLen < AI_VCA_BUF_COPY_LEN)
        return kAiVcaPicErrSendLen;
    if (!moduleMade || p->pVcaBufData == nullptr || p->pVcaBufData->pVcaProcBuf == nullptr)
        return kAiVcaPicErrSendParam;
    return 0;
}

bool AiVcaNodeInputValid(const DSP_VCA_PROC_BUF* pDst, const AI_VCA_BUF_DATA* src, const char* source)
{
    if (pDst != nullptr && src != nullptr && src->pVcaProcBuf != nullptr)
        return true;
    AI_LOG(VEZLOG_LEVEL_ERROR, source, "pInProcParam %p pProcBuf %p error.", static_cast<const void*>(src),
           static_cast<const void*>(pDst));
    return false;
}

bool AiVcaNodePictureFill(DSP_VCA_PROC_BUF& dst, const DSP_VCA_PROC_BUF& src, const float rect[4], bool cut,
                          const char* source)
{
    AiVcaPicture pic{};
    // The frame record is copied, but its plane pointers still lead to the node's own buffer, so
    // the pixels land there directly.
    pic.frame = dst;
    const int32_t rc = AiVcaPicInto(src, rect, cut, pic);
    if (rc != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, source, "ai_util_getSubPic error %d: %s", static_cast<int>(rc),
               ai_util_framePictureRefusal(rc));
    // The record is copied back on failure too, so a caller has to go by the return value and not
    // by the look of dst.
    dst = pic.frame;
    return rc == 0;
}

AiVcaModelFile::~AiVcaModelFile()
{
    if (pVir != nullptr)
        DspVcaFreeMem(pPhy, pVir);
}

bool AiVcaReadModelFile(const char* path, const char* memName, AiVcaModelFile& out)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), &std::fclose);
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0)
        return false;
    const long size = std::ftell(file.get());
    // ftell gives -1 on error and 0 for an empty file; both are refused here, before the size is
    // cast to unsigned.
    if (size <= 0 || std::fseek(file.get(), 0, SEEK_SET) != 0)
        return false;
    if (DspVcaAllocMem(&out.pPhy, &out.pVir, static_cast<uint32_t>(size), 32, 1, memName) != 0) {
        // Cleared so that the destructor of AiVcaModelFile, which goes by pVir, does not free
        // memory that was not obtained.
        out.pVir = out.pPhy = nullptr;
        return false;
    }
    out.size = static_cast<uint32_t>(size);
    // After a short read the buffer stays in out and is freed by its destructor.
    return std::fread(out.pVir, 1, out.size, file.get()) == out.size;
}

void AiVcaClsInput::set(const DSP_VCA_PROC_BUF& picture)
{
    // Clearing everything first also leaves the region's origin at 0; with width and height 1.0
    // set below it spans the full picture as fractions.
    std::memset(this, 0, sizeof *this);
    image.format = AiVcaClsFormatOf(picture);
    image.width = kAiVcaPicSide;
    image.height = kAiVcaPicSide;
    image.y = static_cast<uint8_t*>(picture.pDataVir[0]);
    image.u = image.v = static_cast<uint8_t*>(picture.pDataVir[1]);
    region.w = region.h = 1.0f;
    regions.count = 1;
    regions.targets = &region;
    input.pictureCount = 1;
    input.pictures = &image;
    input.regions = &regions;
}

bool AiVcaPicModelCreate(const char* path, const char* tabName, const char* tabLabel, const char* source,
                         DSP_VCA_MEM_TAB* tab, uint32_t tabCount, VEZDLA_MODEL** model)
{
    // The model package points into this file's memory, which is freed when the function returns,
    // so it has to stay in scope until VEZCLS_CreateModel is done.
    AiVcaModelFile file;
    // 8 is the length of the local table below; a larger tabCount would take allocMemTab past its
    // end.
    if (tabCount > 8 || !AiVcaReadModelFile(path, "clsPicModelMem", file))
        return false;
    CLS_MODEL_PARAM mp{};
    mp.count = 1;
    mp.models[0].reserved0 = 769;
    mp.models[0].length = file.size;
    mp.models[0].package = file.pVir;
    mp.models[0].modelClass = 3;
    MEM_TAB table[8] = {};
    int rc = VEZCLS_GetModelMemSize(&mp, table);
    // The VEZCLS calls report success as 1, while the memory helpers used here report it as 0.
    if (rc != 1) {
        AI_LOG(VEZLOG_LEVEL_ERROR, source, "VEZCLS_GetModelMemSize fail 0x%x", static_cast<unsigned>(rc));
        return false;
    }
    if (plugin_kit::allocMemTab(tab, table, tabCount, tabName, source, plugin_kit::MemSpaces::AllCached) != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, source, "%s fail 0x%x", tabLabel, static_cast<unsigned>(-1));
        return false;
    }
    if ((rc = VEZCLS_CreateModel(&mp, table, model)) != 1) {
        AI_LOG(VEZLOG_LEVEL_ERROR, source, "VEZCLS_CreateModel fail 0x%x", static_cast<unsigned>(rc));
        *model = nullptr;
        return false;
    }
    return true;
}

void AiVcaPicModelRelease(VEZDLA_MODEL** model, DSP_VCA_MEM_TAB* tab, uint32_t tabCount, const char* source)
{
    // The model is null when its creation failed or never ran, so this function can also clean up
    // after a partly failed AiVcaPicModelCreate.
    if (*model != nullptr) {
        if (const int rc = VEZCLS_ReleaseModel(*model); rc != 1)
            AI_LOG(VEZLOG_LEVEL_ERROR, source, "VEZCLS_ReleaseModel error:0x%x", static_cast<unsigned>(rc));
    }
    // The memory goes only after the model made in it has been released.
    DspVcaFreeMemTab(tab, tabCount);
    std::memset(tab, 0, sizeof *tab * tabCount);
    *model = nullptr;
}

void AiVcaClsHandleRelease(CLS_HANDLE** handle, DSP_VCA_MEM_TAB* tab, uint32_t tabCount, const char* chanLabel,
                           uint32_t chan, const char* source)
{
    // A refused release is only logged; the table is freed and the handle cleared all the same.
    if (const int rc = VEZCLS_Release(*handle); rc != 1)
        AI_LOG(VEZLOG_LEVEL_ERROR, source, "%s %d VEZCLS_Release error:0x%x", chanLabel, static_cast<int>(chan),
               static_cast<unsigned>(rc));
    DspVcaFreeMemTab(tab, tabCount);
    std::memset(tab, 0, sizeof *tab * tabCount);
    *handle = nullptr;
}

void AiVcaTaskStats::add(uint32_t tookMs, const char* chanLabel, uint32_t chan, const char* source)
{
    constexpr uint32_t kReportEvery = 100;
    sumMs += tookMs;
    maxMs = tookMs > maxMs ? tookMs : maxMs;
    // frames is not reset, so reports come at 100, 200 and so on, while the sum and maximum start
    // afresh each time.
    if (++frames % kReportEvery != 0)
        return;
    const uint32_t now = DspVcaGetMs();
    // Unsigned subtraction stays right when the millisecond clock wraps. A span of 4000 gives 100
    // * 1000 / 4000 = 25 fps, and a span of 0 is reported as 0 instead of dividing by it.
    const uint32_t span = now - since;
    AI_LOG(VEZLOG_LEVEL_INFO, source, "%s:%d,detect fps:%d average:%d, max:%d", chanLabel, static_cast<int>(chan),
           static_cast<int>(span != 0 ? kReportEvery * 1000 / span : 0), static_cast<int>(sumMs / kReportEvery),
           static_cast<int>(maxMs));
    sumMs = maxMs = 0;
    since = now;
}

void AiVcaNodePicturesLogFailure(uint32_t chan, const char* source)
{
    AI_LOG(VEZLOG_LEVEL_ERROR, source, "DspVcaAllocMem frcnnBufMem failed");
    AI_LOG(VEZLOG_LEVEL_ERROR, source, "chan %d aiVcaclsAllocBuf failed 0x%x", static_cast<int>(chan),
           static_cast<unsigned>(-1));
}

void AiVcaLogNoFreeNode(bool none, const char* chanLabel, uint32_t chan, const char* source)
{
    if (none)
        AI_LOG(VEZLOG_LEVEL_ERROR, source, "%s %d bufQueue:%d", chanLabel, static_cast<int>(chan), 0);
    else
        AI_LOG(VEZLOG_LEVEL_ERROR, source, "%s %d node data error", chanLabel, static_cast<int>(chan));
}

int AiVcaPicSetConfig(uint32_t chan, uint32_t type, const void* pBuf, uint32_t len, DSP_VCA_SEM_IDX& configLock,
                      plugin_kit::WaitTime& waitBufTime, uint32_t errParam, uint32_t errConfigType, const char* source)
{
    switch (type) {
    case AI_SET_CONFIG_VCA_ALGORITHM_PARM:
        // The algorithm block is only checked for presence and size; nothing of it is stored.
        return pBuf != nullptr && len >= sizeof(AI_VCA_PED_ALG_PARAM) ? 0 : static_cast<int>(errParam);
    case AI_SET_CONFIG_VCA_SUB_PARAM:
    case AI_SET_CONFIG_SCHEDULER:
    case AI_SET_CONFIG_LIB_PARAM:
        return 0;
    case AI_SET_CONFIG_WAIT_BUF_TIME: {
        if (pBuf == nullptr || len < sizeof(uint32_t)) {
            AI_LOG(VEZLOG_LEVEL_ERROR, source, "aiVcaClsChan %d param error", static_cast<int>(chan));
            return static_cast<int>(errParam);
        }
        VcaSemLock config(configLock,
                          VcaSemWait::NotFromHostCallback); /* a sender may hold it while it waits for a node */
        // Without the lock the wait time stays as it was, and the caller may try again.
        if (!config.locked())
            return static_cast<int>(AI_VCA_ERR_BUSY);
        waitBufTime.setFrom(pBuf, len);
        return 0;
    }
    default:
        return static_cast<int>(errConfigType);
    }
}
