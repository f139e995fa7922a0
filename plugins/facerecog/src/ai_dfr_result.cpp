// Results: one AI_DFR_RESULT per picture to the channel's callback, built from a processing
// record.
#include <algorithm>
#include <cstring>

#include "dfr_ctrl.h"
#include "kit_result.h"
#include "vezlog.h"

namespace dfr_plugin {

namespace {

// Flattens one face of the record into the host's layout. Counts are limited to the output arrays
// before they are used as copy lengths.
void packFace(const FaceInfo& f, AI_DFR_FACE_RESULT& out)
{
    out.faceId = f.face.id;
    out.rect[0] = f.face.x;
    out.rect[1] = f.face.y;
    out.rect[2] = f.face.w;
    out.rect[3] = f.face.h;
    out.confidence = f.face.confidence;
    out.faceWord = f.face.reserved[0];
    // Each point is two floats, so 5 points copy 40 bytes.
    out.pointNum = std::min<uint32_t>(f.landmark.count, AI_DFR_MAX_POINTS);
    out.pointScore = f.landmark.score;
    std::memcpy(out.points, f.landmark.point, sizeof(float) * 2 * out.pointNum);
    out.featureLen = std::min<uint32_t>(f.feature.length, sizeof out.feature);
    std::memcpy(out.feature, f.feature.data, out.featureLen);
    static_assert(sizeof(f.attribute) >= sizeof out.attribute, "attribute result holds what the result carries");
    std::memcpy(out.attribute, &f.attribute, sizeof out.attribute);
    // The numbers in the divisions are byte offsets into the quality area, while q counts 32-bit
    // words: offset 184 is word 46 and offset 240 is word 60.
    const uint32_t* q = f.quality.words;
    out.qualityWord0 = q[0];
    std::memcpy(out.qualityWords8, &q[8 / 4], sizeof out.qualityWords8);
    std::memcpy(out.qualityWords184, &q[184 / 4], sizeof out.qualityWords184);
    out.qualityWord236 = q[236 / 4];
    out.qualityWord240 = q[240 / 4];
    out.verdict = q[kVerdictWord];
}

} // namespace

// Without a callback the result is silently dropped. The status argument goes to the callback's
// own status field, while the result body takes the record's status; finishRecord passes the same
// value for both.
void ai_dfr_outputResult(uint32_t chan, uint32_t status, AI_INPUT_DATA_PARAM* param, ProcRecord* rec)
{
    if (chan >= channelCount() || rec == nullptr || param == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error aiVcaDfrChan %d", static_cast<int>(chan));
        return;
    }
    const Ctrl& c = state().ctrl[chan];
    if (c.callback == nullptr)
        return;
    /* 415 KB: on the calling task's 1 MB stack. */
    AI_DFR_RESULT result;
    // Unused face slots and the tails of partly filled arrays reach the host as zeros, not as old
    // stack contents.
    std::memset(&result, 0, sizeof result);
    result.status = rec->status;
    result.faceNum = rec->faceNum;
    for (uint32_t i = 0; i < std::min<uint32_t>(rec->faceNum, DFR_MAX_FACES); ++i)
        packFace(rec->faces[i], result.face[i]);
    result.privDataLen = std::min<uint32_t>(rec->privDataLen, AI_DFR_MAX_PRIV);
    std::memcpy(result.privData, rec->privData, result.privDataLen);
    // The result is a local variable, so the pointer handed over is valid only until this function
    // returns.
    plugin_kit::deliver({c.callback, c.user},
                        {AI_VCA_DFR_PIC, static_cast<int32_t>(status), &result, sizeof result, param});
}

void finishRecord(uint32_t chan, Ctrl& c, ProcRecord& r)
{
    // Must precede the output, which copies the rectangles. In other modes they are reported as
    // they stand.
    if (r.procParam.inputMode == AI_DFR_MODE_ROI)
        ai_dfr_mapRoiRect(r);
    ai_dfr_outputResult(chan, r.status, &r.inputParam, &r);
    if (r.block != nullptr)
        ai_util_memBlockFree(c.poolHandle, r.block);
    r.block = nullptr;
    // Comes last: once back in its lane's queue, the record may be taken for another picture. The
    // block pointer is cleared before that so the next user cannot free the old block.
    c.proc[r.lane].giveBack(&r);
}

} // namespace dfr_plugin
