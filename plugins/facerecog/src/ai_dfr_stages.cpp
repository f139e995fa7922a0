// The three stage bodies: detection with landmarks, feature extraction, attributes with
// quality and the threshold verdict; and the mapping of ROI faces back to the whole picture.
#include <algorithm>
#include <cstring>

#include "dfr_ctrl.h"
#include "face_attribute.h"
#include "face_detect.h"
#include "face_feature.h"
#include "face_landmark.h"
#include "face_quality.h"
#include "vezlog.h"

namespace dfr_plugin {

namespace {

/* Detector configuration keys. */
constexpr uint32_t kKeyMinThreshold = 0;
constexpr uint32_t kKeyMaxEyeDistance = 3;
constexpr uint32_t kKeyRoiRect = 4;
constexpr uint32_t kKeySelectType = 6;

// NaN fails both comparisons and so counts as outside.
bool inUnit(float v)
{
    return v >= 0.0f && v <= 1.0f;
}

// The whole rectangle must lie in the frame, not just its corner: x 0.9 with w 0.2 ends at 1.1 and
// is refused.
bool faceInside(const DFR_FACE& f)
{
    return inUnit(f.x) && inUnit(f.y) && inUnit(f.w) && inUnit(f.h) && f.x + f.w <= 1.0f && f.y + f.h <= 1.0f;
}

/* Threshold words the verdict overwrites; value = the parameter's for the pass. */
void overwriteThresholds(DFR_QUALITY_THRESHOLD& t, const AI_DFR_PROC_PARAM& p, uint32_t pass)
{
    // Here w[] counts words but setF takes byte offsets, so w[4] is byte 16. Whatever is not
    // listed, such as bytes 64 to 191, keeps the library's default.
    auto* w = reinterpret_cast<uint32_t*>(&t);
    // Copies the float's bit pattern; a plain assignment to the word would convert the value to an
    // integer.
    const auto setF = [w](uint32_t off, float v) { std::memcpy(&w[off / 4], &v, 4); };
    setF(0, 0.0f);
    w[1] = 0;
    // The values at offsets 8, 40 and 44 are the ones taken from the picture's parameters by pass;
    // the other overwritten words are the same in both passes.
    setF(8, p.verdictWord8[pass]);
    setF(12, 0.0f);
    w[4] = 0;
    setF(20, 0.0f);
    setF(24, 255.0f);
    setF(28, 0.0f);
    setF(32, 255.0f);
    setF(36, 0.0f);
    setF(40, p.verdictWord40[pass]);
    setF(44, p.verdictWord44[pass]);
    setF(48, -90.0f);
    setF(52, 0.0f);
    setF(56, 0.0f);
    setF(60, 0.0f);
    setF(192, 0.0f);
}

// Tries two threshold sets in turn and stores 3 if the first holds, 2 if only the second does and
// 1 if neither does. A return of 0 means the judgement was made, not that the face passed; on an
// error the verdict word is not written.
uint32_t verdict(Ctrl& c, const AI_DFR_PROC_PARAM& p, FaceInfo& f)
{
    void* handle = state().models.handle[kQual];
    void* ws = c.workspace[kQual];
    if (handle == nullptr || ws == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "%p %p param error", handle, ws);
        return AI_DFR_ERR_PARAM;
    }
    for (uint32_t pass = 0; pass < 2; ++pass) {
        // Fetched anew in each pass, because the library is asked for the defaults of that pass.
        DFR_QUALITY_THRESHOLD t{};
        uint32_t rc = VEZFR_Quality_GetDefaultThreshold_v4(handle, ws, pass, &t);
        if (rc != DFR_OK) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZFR_Quality_GetDefaultThreshold error 0x%x",
                   static_cast<unsigned>(rc));
            return rc;
        }
        overwriteThresholds(t, p, pass);
        DFR_QUALITY_CHECK check{};
        rc = VEZFR_Quality_Check_Score_v4(handle, ws, &t, &f.quality.result, &check);
        if (rc != DFR_OK) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZFR_Quality_Check_Score error 0x%x", static_cast<unsigned>(rc));
            return rc;
        }
        // The first pass without a failed check decides: failing pass 0 and holding in pass 1
        // gives verdict 2.
        if (check.failed == 0) {
            f.quality.words[kVerdictWord] = pass == 0 ? 3 : 2;
            return 0;
        }
    }
    f.quality.words[kVerdictWord] = 1;
    return 0;
}

} // namespace

// Describes the record's ROI frame to the libraries without copying pixels, so the image is valid
// only while the record holds its block.
void fillImage(const ProcRecord& r, DFR_IMAGE& image)
{
    image = {};
    image.format = 2;
    image.width = r.roiWidth;
    image.height = r.roiHeight;
    image.pitch = r.roiStride;
    // Four bytes for each unit of stride: a stride of 64 and a height of 64 give 16384.
    image.size = r.roiStride * r.roiHeight * 4;
    // Every plane pointer gets the frame's start address, with no offset between planes. The loop
    // variable is a reference so that the assignment reaches the image.
    for (uint8_t*& plane : image.plane)
        plane = static_cast<uint8_t*>(r.roiVir);
}

// Configures the detector, obtains the faces, drops those not fully inside the frame and locates
// landmarks for the rest. The face count is written only at the end, so an error on the way leaves
// it unchanged even if some face slots are already filled.
uint32_t ai_dfr_detLandProc(Ctrl& c, ProcRecord& r)
{
    void* handle = state().models.handle[kDet];
    void* ws = c.workspace[kDet];
    const AI_DFR_PROC_PARAM& p = r.procParam;
    // A select type outside 1 to 3 falls back to 0, so a 5 from the host becomes 0.
    const uint32_t select = p.selectType >= 1 && p.selectType <= 3 ? p.selectType : 0;
    // The full frame, because the image passed in is already the ROI cut-out.
    const float roi[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    const float eye = 1.0f;
    struct Setting {
        uint32_t key;
        const void* value;
        uint32_t size;
        const char* name;
    } const settings[] = {{kKeyMinThreshold, &p.minConfidence, 4, "FR_SET_MIN_THRESHOLD"},
                          {kKeySelectType, &select, 4, "FR_SET_SELECT_TYPE"},
                          {kKeyRoiRect, roi, sizeof roi, "FR_SET_ROI_RECT"},
                          {kKeyMaxEyeDistance, &eye, 4, "FR_SET_MAX_EYE_DISTANCE"}};
    // Applied again for each picture, since the threshold and select type come with its
    // parameters. The first refused setting ends the stage before any detection.
    for (const Setting& s : settings)
        if (const uint32_t rc = VEZFR_Detect_SetConfig_v4(handle, ws, s.key, s.value, s.size); rc != DFR_OK) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZFR_Detect_SetConfig %s error 0x%x", s.name,
                   static_cast<unsigned>(rc));
            return rc;
        }
    DFR_IMAGE image;
    fillImage(r, image);
    DFR_FACE_LIST list;
    std::memset(&list, 0, sizeof list);
    uint32_t rc = DFR_OK;
    // A rectangle from the host replaces the detector run and gets a fixed confidence of 0.9. It
    // still has to pass the faceInside filter below.
    if (p.bUseFaceRect != 0) {
        list.count = 1;
        list.face[0].id = 1;
        list.face[0].x = p.faceRect[0];
        list.face[0].y = p.faceRect[1];
        list.face[0].w = p.faceRect[2];
        list.face[0].h = p.faceRect[3];
        list.face[0].confidence = 0.9f;
    } else {
        rc = VEZFR_Detect_Faces_v4(handle, ws, &image, &list);
    }
    // The list is compacted in place. The write index never passes the read index: if the second
    // of three faces is outside, the third moves to slot 1 and kept ends at 2.
    uint32_t kept = 0;
    if (rc == DFR_OK)
        for (uint32_t i = 0; i < std::min(list.count, DFR_MAX_FACES); ++i)
            if (faceInside(list.face[i]))
                list.face[kept++] = list.face[i];
    // Finding no face is not an error to the caller: rc is still DFR_OK then, and the record's
    // face count is not touched.
    if (rc != DFR_OK || kept == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZFR_Detect_Faces error 0x%x", static_cast<unsigned>(rc));
        return rc;
    }
    DFR_FACE_LIST one;
    DFR_LANDMARK_LIST marks;
    for (uint32_t i = 0; i < kept; ++i) {
        // The landmark library gets a list holding just this face, so its answer is read from
        // entry 0 and belongs to face i.
        std::memset(&one, 0, sizeof one);
        one.count = 1;
        one.face[0] = list.face[i];
        std::memset(&marks, 0, sizeof marks);
        rc = VEZFR_Landmark_Locate_v4(state().models.handle[kLand], c.workspace[kLand], &image, &one, &marks);
        if (rc != DFR_OK) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZFR_Landmark_Locate error 0x%x", static_cast<unsigned>(rc));
            return rc;
        }
        r.faces[i].face = list.face[i];
        r.faces[i].landmark = marks.landmark[0];
        // Overrides whatever score the landmark library returned.
        r.faces[i].landmark.score = 1.0f;
    }
    r.faceNum = kept;
    return 0;
}

// Extracts one feature per face from the ROI frame. An error from an earlier stage is passed on
// unchanged, without touching the faces.
uint32_t featureStage(Ctrl& c, ProcRecord& r)
{
    if (r.status != 0)
        return r.status;
    const AI_DFR_PROC_PARAM& p = r.procParam;
    // In this mode the face and its landmarks come from the host's parameters, so slot 0 is filled
    // here. Clearing it first leaves id and confidence at zero.
    if (p.inputMode == AI_DFR_MODE_GIVEN_FACE) {
        FaceInfo& f = r.faces[0];
        f.face = {};
        f.face.x = p.faceRect[0];
        f.face.y = p.faceRect[1];
        f.face.w = p.faceRect[2];
        f.face.h = p.faceRect[3];
        f.landmark = {};
        // The limit also bounds the copy below; a larger count from the host is cut, not refused.
        f.landmark.count = std::min<uint32_t>(p.pointNum, AI_DFR_MAX_POINTS);
        f.landmark.score = p.pointScore;
        std::memcpy(f.landmark.point, p.points, sizeof(float) * 2 * f.landmark.count);
        r.faceNum = 1;
    }
    DFR_IMAGE image;
    fillImage(r, image);
    for (uint32_t i = 0; i < r.faceNum; ++i) {
        FaceInfo& f = r.faces[i];
        // Uses the landmarks as well as the rectangle, so both must be in the record before this
        // stage. The first failure ends the loop, and later faces get no new feature.
        const uint32_t rc = VEZFR_Feature_Extract_v4(state().models.handle[kFeat], c.workspace[kFeat], &image, &f.face,
                                                     &f.landmark, &f.feature);
        if (rc != DFR_OK) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaDfrChan %d VEZFR_Feature_ExtractFace error 0x%x", 0,
                   static_cast<unsigned>(rc));
            return rc;
        }
    }
    return 0;
}

// Runs up to three optional parts on the faces found: attributes, quality scores and the verdict.
// The first two are chosen by separate bits of procType, so one picture can ask for both.
uint32_t ai_dfr_attrQualProc(Ctrl& c, ProcRecord& r)
{
    if (r.status != 0)
        return r.status;
    const AI_DFR_PROC_PARAM& p = r.procParam;
    DFR_IMAGE image;
    fillImage(r, image);
    if ((p.procType & AI_DFR_PROC_ATTRIBUTE) != 0) {
        uint32_t rc = r.faceNum == 0 ? 0 : DFR_OK;
        for (uint32_t i = 0; i < r.faceNum; ++i)
            rc = VEZFR_Attribtue_SingleAnalysis_v4(state().models.handle[kAttr], c.workspace[kAttr], &image,
                                                   &r.faces[i].landmark, &r.faces[i].attribute);
        if (rc != DFR_OK) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaDfrChan %d VEZFR_Attribute_SingleAnalysis error 0x%x", 0,
                   static_cast<unsigned>(rc));
            return rc == 0 ? 0 : rc;
        }
    }
    if ((p.procType & AI_DFR_PROC_QUALITY) != 0 && r.faceNum != 0) {
        uint32_t rc = DFR_OK;
        for (uint32_t i = 0; i < r.faceNum; ++i)
            rc = VEZFR_Quality_SingleAnalysis_v4(state().models.handle[kQual], c.workspace[kQual], &image,
                                                 &r.faces[i].face, &r.faces[i].landmark, &r.faces[i].quality.result);
        if (rc != DFR_OK) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaDfrChan %d VEZFR_Quality_Score error 0x%x", 0,
                   static_cast<unsigned>(rc));
            return rc;
        }
    }
    // Has to follow the quality scoring, because verdict judges the scores stored in the face's
    // quality area.
    if (p.bQualityVerdict != 1)
        return 0;
    uint32_t status = 0;
    for (uint32_t i = 0; i < r.faceNum; ++i)
        status = verdict(c, p, r.faces[i]);
    if (status != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaDfrChan %d AiVcaDfrScoreThre error 0x%x", 0,
               static_cast<unsigned>(status));
    return status;
}

// Converts the faces in place from ROI fractions to picture fractions, so it must run just once
// per record; a second run would shrink and shift them again.
void ai_dfr_mapRoiRect(ProcRecord& r)
{
    const auto clampRect = [](float& x, float& y, float& w, float& h) {
        x = std::clamp(x, 0.0f, 1.0f);
        y = std::clamp(y, 0.0f, 1.0f);
        w = std::clamp(w, 0.0f, 1.0f);
        h = std::clamp(h, 0.0f, 1.0f);
        // Only the size is cut and the corner stays: x 0.9 with w 0.3 becomes w 0.1. As x is at
        // most 1 by now, the width cannot turn negative.
        if (x + w > 1.0f)
            w = 1.0f - x;
        if (y + h > 1.0f)
            h = 1.0f - y;
    };
    /* Faces are found in the ROI frame, which is the face rectangle widened by the expansion
     * factor and aligned to 16 pixels: they map back through the ROI frame's own place in the
     * picture (through the face rectangle itself they would land off their faces whenever the
     * two differ). */
    float rx = r.roiRect[0], ry = r.roiRect[1], rw = r.roiRect[2], rh = r.roiRect[3];
    // Works on local copies, so the record's own roiRect keeps its values.
    clampRect(rx, ry, rw, rh);
    for (uint32_t i = 0; i < r.faceNum; ++i) {
        DFR_FACE& f = r.faces[i].face;
        clampRect(f.x, f.y, f.w, f.h);
        // With the ROI at 0.25, 0.5 and size 0.5 by 0.25, a face at 0.5, 0.5 and size 0.2 by 0.4
        // lands at 0.5, 0.625 and measures 0.1 by 0.1.
        f.x = rx + rw * f.x;
        f.y = ry + rh * f.y;
        f.w *= rw;
        f.h *= rh;
    }
}

} // namespace dfr_plugin
