/* Node waits, frame returns and picture buffers of the manager, the detector and the tracking
 * modules. */
#include "ai_vca_util.h"

#include <cstring>

#include "cls_records.h"
#include "dsp_vca_frame_layout.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "dsputil_sys.h"
#include "plt_cpu.h"
#include "vezlog.h"

namespace {

// Queue waits hand a pop to the shared wait policy, and a picture buffer is one allocation whose
// frame record points into it. AiVcaPictureAlloc has to succeed before AiVcaScaleInto fills that
// record, and AiVcaPictureFree ends its use. The remaining functions describe a frame to the
// libraries or bind a task.
constexpr uint32_t kImageRate = 12;

} // namespace

void* AiVcaWaitFree(AI_QUEUE_SET& set, const plugin_kit::WaitTime& wait)
{
    return plugin_kit::waitFor(wait.get(), [&] { return ai_queue_dataPop(&set, &set.freeQueue); });
}

AI_QUEUE_NODE* AiVcaWaitNode(AI_QUEUE& queue, const plugin_kit::WaitTime& wait)
{
    return plugin_kit::waitFor(wait.get(), [&] { return ai_queue_pop(&queue); });
}

void AiVcaGiveFrameBack(void* pRetQueue, void* pRetNode)
{
    if (pRetQueue != nullptr && pRetNode != nullptr)
        ai_queue_push(static_cast<AI_QUEUE*>(pRetQueue), static_cast<AI_QUEUE_NODE*>(pRetNode));
}

int32_t AiVcaPictureAlloc(AiVcaPicture& pic, uint32_t width, uint32_t height, const char* name)
{
    const uint32_t luma = width * height;
    const uint32_t size = luma * 3 / 2;
    // A failed allocation nulls both pointers, so a later AiVcaPictureFree releases nothing; size
    // and frame are not set.
    if (DspVcaAllocMem(&pic.pPhy, &pic.pVir, size, 32, 1, name) != 0) {
        pic.pPhy = pic.pVir = nullptr;
        return -1;
    }
    pic.size = size;
    std::memset(&pic.frame, 0, sizeof pic.frame);
    DSP_VCA_PROC_BUF& f = pic.frame;
    // For 800x480 luma is 384000, so the planes start at 0, 384000 and 480000 of 576000 bytes. In
    // the semi-planar layout set below, U and V interleave from plane 1, and the third address
    // lies inside that plane.
    const uint32_t offsets[3] = {0, luma, luma + luma / 4};
    for (int p = 0; p < 3; ++p) {
        f.pDataVir[p] = static_cast<uint8_t*>(pic.pVir) + offsets[p];
        f.pDataPhy[p] = static_cast<uint8_t*>(pic.pPhy) + offsets[p];
    }
    f.width = width;
    f.height = height;
    f.stride = width;
    f.videoRect = DSP_VCA_RECT_U{0, 0, width, height};
    f.pixelFormat = DSP_VCA_PIXEL_FORMAT_STREAM;
    f.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_UV;
    f.ddrId = ai_util_getMemDdrId();
    return 0;
}

void AiVcaPictureFree(AiVcaPicture& pic)
{
    // The record must be zeroed or allocated beforehand. Clearing it afterwards makes a second
    // call harmless.
    if (pic.pVir != nullptr)
        DspVcaFreeMem(pic.pPhy, pic.pVir);
    std::memset(&pic, 0, sizeof pic);
}

int32_t AiVcaScaleInto(const DSP_VCA_PROC_BUF& src, AiVcaPicture& dst)
{
    DSP_VCA_PROC_BUF& out = dst.frame;
    const int32_t rc = ai_util_framePicture(&src, nullptr, &out);
    // Set again after the call, also when it failed, so the record keeps the code given at
    // allocation.
    out.pixelFormat = DSP_VCA_PIXEL_FORMAT_STREAM;
    return rc;
}

uint32_t AiVcaClsFormatOf(const DSP_VCA_PROC_BUF& picture)
{
    const uint32_t layout = dsp_vca_frameLayout(&picture);
    if (layout == DSP_VCA_LAYOUT_YUV420_PLANAR)
        return CLS_FORMAT_PLANAR;
    // Planar is already ruled out, so a layout that is not V first is reported as U first.
    return dsp_vca_layoutIsVFirst(layout) != 0 ? CLS_FORMAT_SP_VU : CLS_FORMAT_SP_UV;
}

VCA_IMAGE AiVcaImageOf(const DSP_VCA_PROC_BUF& f)
{
    VCA_IMAGE image{};
    image.kind = kImageRate;
    image.frameNum = f.frameNum;
    image.timeStamp = f.timeStamp;
    image.dateTime = f.dateTime;
    // Sides must fit 16 bits.
    image.width = static_cast<uint16_t>(f.width);
    image.height = static_cast<uint16_t>(f.height);
    image.lumaPitch = image.chromaPitch = f.stride;
    image.format = VCA_IMAGE_FORMAT_NV12;
    // The image borrows the frame's planes, so the frame memory must outlive it; chroma and third
    // share the interleaved plane.
    image.luma = static_cast<uint8_t*>(f.pDataVir[0]);
    image.chroma = image.third = static_cast<uint8_t*>(f.pDataVir[1]);
    return image;
}

void AiVcaBindTaskToCpu(int core, const char* source)
{
    if (const int32_t rc = plt_cpu_bindThread(core, nullptr); rc != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, source, "Bind thread to CPU err[%d] %s", static_cast<int>(rc), std::strerror(rc));
}
