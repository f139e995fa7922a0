/* Node pictures, target rectangles and model files of the picture classifier and the feature
 * model. */
#include "ai_cls_pic_util.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "dsp_vca_frame_layout.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"

bool AiVcaBlockRect(const AI_INPUT_DATA_PARAM& param, uint32_t at, float rect[4])
{
    const AI_VCA_CONFIG_PARAM& block = param.aiVcaParam[0];
    if (block.pConfigParam == nullptr || block.configParamLen < at + 4 * sizeof(float))
        return false;
    std::memcpy(rect, static_cast<const uint8_t*>(block.pConfigParam) + at, 4 * sizeof(float));
    return true;
}

uint32_t AiVcaBlockMode(const AI_INPUT_DATA_PARAM& param, uint32_t absent)
{
    const AI_VCA_CONFIG_PARAM& block = param.aiVcaParam[0];
    if (block.pConfigParam == nullptr || block.configParamLen < sizeof(uint32_t))
        return absent;
    uint32_t mode = 0;
    std::memcpy(&mode, block.pConfigParam, sizeof mode);
    return mode;
}

int32_t AiVcaPicInto(const DSP_VCA_PROC_BUF& src, const float rect[4], bool cut, AiVcaPicture& dst)
{
    const bool whole = !cut || (src.width == kAiVcaPicSide && src.height == kAiVcaPicSide);
    if (whole)
        return AiVcaScaleInto(src, dst);
    DSP_VCA_PROC_BUF in = src;
    if (in.stride > in.width)
        in.width = in.stride;
    in.frameLayout = dsp_vca_frameLayout(&src);
    /* The rectangle is of the visible width, not the stride. */
    float r[4] = {rect[0], rect[1], rect[2], rect[3]};
    if (in.width != src.width && in.width != 0) {
        const float k = static_cast<float>(src.width) / static_cast<float>(in.width);
        r[0] *= k;
        r[2] *= k;
    }
    DSP_VCA_PROC_BUF& out = dst.frame;
    out.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_UV;
    const int32_t rc = ai_util_getSubPic(&in, r, &out);
    out.pixelFormat = DSP_VCA_PIXEL_FORMAT_STREAM;
    out.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_UV;
    out.width = out.height = out.stride = kAiVcaPicSide;
    if (rc < 0)
        return rc;
    if (dsp_vca_layoutIsVFirst(in.frameLayout))
        DspVcaUvSwap(out.pDataVir[1], out.pDataVir[1], static_cast<int32_t>(out.width * (out.height / 2)));
    out.frameNum = src.frameNum;
    out.timeStamp = src.timeStamp;
    out.dateTime = src.dateTime;
    return 0;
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
    if (size <= 0 || std::fseek(file.get(), 0, SEEK_SET) != 0)
        return false;
    if (DspVcaAllocMem(&out.pPhy, &out.pVir, static_cast<uint32_t>(size), 32, 1, memName) != 0) {
        out.pVir = out.pPhy = nullptr;
        return false;
    }
    out.size = static_cast<uint32_t>(size);
    return std::fread(out.pVir, 1, out.size, file.get()) == out.size;
}

void AiVcaClsInput::set(const DSP_VCA_PROC_BUF& picture)
{
    std::memset(this, 0, sizeof *this);
    image.format = CLS_FORMAT_SP_UV;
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
