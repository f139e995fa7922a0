// Picture classification in the sample host.
#include "host_picture_class.h"

#include <cstring>

#include "ai_vca_results.h"
#include "host_platform_picture.h"
#include "host_results.h"

namespace samplehost {

std::optional<PictureClass> readPictureClass(const void* result, uint32_t len)
{
    if (result == nullptr || len < sizeof(AI_VCA_CLS_PIC_OUT_INFO))
        return std::nullopt;
    AI_VCA_CLS_PIC_OUT_INFO record;
    std::memcpy(&record, result, sizeof record);
    PictureClass c;
    c.count = record.targetNum;
    c.cls = record.cls[0];
    c.score = record.score[0];
    if (record.privDataLen >= sizeof c.number && record.privDataLen <= sizeof record.privData)
        std::memcpy(&c.number, record.privData, sizeof c.number);
    return c;
}

std::string runPictureClasses(void* handle, const TargetPictures& targets, std::chrono::milliseconds patience)
{
    ResultSink& sink = ResultSink::instance();
    sink.keep(kPictureClassType);
    for (size_t n = 0; n < targets.size(); ++n) {
        const auto number = static_cast<uint32_t>(n + 1);
        AI_VCA_CLS_PIC_SELECT select{};
        std::memcpy(select.targetRect, targets.box(n).data(), sizeof select.targetRect);
        if (const int32_t ret = sendPictureRequest(handle, targets.picture(n), number, kPictureClassType, &select,
                                                   sizeof select, patience);
            ret != 0)
            return "AI_inputData refused target " + std::to_string(number) + " (" +
                   codeText(static_cast<uint32_t>(ret)) + ")";
        // The plugin reads the picture while it works on it: the next waits for its result.
        const std::optional<Result> r = sink.take(kPictureClassType, patience);
        if (!r)
            return "no type-29 result for target " + std::to_string(number);
        if (r->retValue != 0 || !r->pictureClass)
            return "target " + std::to_string(number) + " was not classified (code " + codeText(r->retValue) + ")";
    }
    return {};
}

} // namespace samplehost
