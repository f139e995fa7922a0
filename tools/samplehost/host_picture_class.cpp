// Picture classification in the sample host.
#include "host_picture_class.h"

#include <cstring>

#include "ai_vca_results.h"
#include "host_platform_picture.h"
#include "host_results.h"

namespace samplehost {

// Copies the record into a local, so result needs no particular alignment, and only the first
// sizeof bytes of a longer one are read. Entry 0 is enough because runPictureClasses sends one
// target per request.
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
    // The number is taken only when the stated length covers its four bytes and fits the private
    // data buffer; otherwise it stays 0, which no target has since numbering starts at 1.
    if (record.privDataLen >= sizeof c.number && record.privDataLen <= sizeof record.privData)
        std::memcpy(&c.number, record.privData, sizeof c.number);
    return c;
}

PictureRun runPictureClasses(void* handle, const TargetPictures& targets, std::chrono::milliseconds patience)
{
    PictureRun run;
    ResultSink& sink = ResultSink::instance();
    sink.keep(kPictureClassType);
    for (size_t n = 0; n < targets.size(); ++n) {
        const auto number = static_cast<uint32_t>(n + 1);
        const std::string target = "target " + std::to_string(number);
        ++run.pictures;
        if (const TargetPictures::Undecoded* u = targets.undecoded(n)) {
            run.refuse(kPictureClassType, number, u->code, target + ": " + u->why);
            continue;
        }
        AI_VCA_CLS_PIC_SELECT select{};
        std::memcpy(select.targetRect, targets.box(n).data(), sizeof select.targetRect);
        if (const int32_t ret = sendPictureRequest(handle, targets.picture(n), number, kPictureClassType, &select,
                                                   sizeof select, patience);
            ret != 0) {
            // False means the service had no room for the whole patience, with the failure already
            // set; true means this target alone was refused.
            if (!run.inputRefused(kPictureClassType, number, ret, target))
                return run;
            continue;
        }
        // The plugin reads the picture while it works on it: the next waits for its result.
        const std::optional<Result> r = sink.takeResult(kPictureClassType, patience);
        // The run stops instead of trying the next target: takeResult picks by type alone, so a
        // late result could be taken for the following target's.
        if (!r) {
            run.failure = "no type-29 result for " + target;
            return run;
        }
        // Only counted, since the result's own line already tells the refusal; refuse() would add
        // a second line.
        if (r->retValue != 0) {
            run.countRefusal(r->retValue, target);
            continue;
        }
        if (!r->pictureClass) {
            run.failure = target + " gave no class record";
            return run;
        }
    }
    return run;
}

} // namespace samplehost
