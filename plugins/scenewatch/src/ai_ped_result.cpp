/* The frame and target parts of a tracking result. */
#include "ai_ped_result.h"

#include "address_word.h"
#include "vezlog.h"

namespace {

// Fills two independent parts of a result record that the caller owns: one function copies a
// frame's addresses, geometry and times, the other packs the flagged rule-engine targets into the
// result's own list.
const char kSource[] = "ai_ped";
constexpr uint32_t kMaxClass = 3;

} // namespace

void AiPedFillFrame(AI_VCA_PED_OUT_INFO& r, const DSP_VCA_PROC_BUF& f)
{
    for (int p = 0; p < 3; ++p) {
        r.phyAddr[p] = vez::addressWord(f.pDataPhy[p]);
        r.virAddr[p] = vez::addressWord(f.pDataVir[p]);
    }
    r.width = f.width;
    r.height = f.height;
    r.stride = f.stride;
    r.frameNum = f.frameNum;
    r.timeStamp = f.timeStamp;
    r.dateTime = f.dateTime;
    // The start flag is tested first, so a frame with both flags set counts as first.
    r.frameState =
        f.bStreamStart != 0 ? AI_PED_FRAME_FIRST : (f.bStreamEnd != 0 ? AI_PED_FRAME_LAST : AI_PED_FRAME_MIDDLE);
}

void AiPedFillTargets(AI_VCA_PED_OUT_INFO& r, const PED_PROC_OUTPUT& out)
{
    // Zeroed before the count check, so that the early return leaves an empty list.
    r.targetNum = 0;
    if (out.targets.count > AI_PED_RESULT_MAX_TARGETS)
        return;
    for (uint32_t k = 0; k < out.targets.count; ++k) {
        const PED_OUT_TARGET& t = out.targets.target[k];
        if (t.output_flag == 0)
            continue;
        // The index moves only for kept targets: flags 1, 0, 1 fill entries 0 and 1.
        AI_VCA_PED_TARGET& o = r.target[r.targetNum++];
        o.id = t.ID;
        o.cls = 0;
        if (t.object_class <= kMaxClass)
            o.cls = t.object_class;
        else
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "error target type:%d", static_cast<int>(t.object_class));
        o.x = t.rect.x;
        o.y = t.rect.y;
        o.width = t.rect.width;
        o.height = t.rect.height;
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "pedtype:%d", static_cast<int>(o.cls));
    }
}
