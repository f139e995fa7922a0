// Parameter presets of the tracker, one column per scene type, and the automatic tuning of the
// global acceptance score from the first frames' detections.
#include <cstdint>

#include "mot_steps.h"

namespace {

// One preset column. Fields a column leaves unset keep their value.
struct Preset {
    float maxAspect, localAccept, globalAccept, linkAccept, plainAffinity, speedFactor, reservedB;
    float descriptorGate, shapeGain, votKeepScore;
    int32_t holdMinAge, maxMissesShort, maxMissesLong, flowRunsMax;
    uint8_t visual; // buildPyramid, useCorrelationTracker and usePointTracker
    uint8_t useDescriptor, descriptorGallery;
    // When false, MOT_set_param_thr leaves reidAccept and reidGate as the caller had them.
    bool setsReid;
};

// The initialisers are positional: a field added to Preset needs its value at the same place in
// all four columns.
constexpr Preset kScene1{6.0f, 0.5f, 0.4f, 0.4f, 0.9f, 1.5f, 150.0f, 1.0f, 1.0f, 0.3f, 0, 2, 6, 0, 0, 0, 0, false};
constexpr Preset kScene8{7.0f, 0.8f, 0.5f, 0.5f, 1.0f, 1.2f, 100.0f, 1.0f, 1.1f, 0.3f, 5, 25, 25, 30, 0, 1, 1, true};
constexpr Preset kScene10{5.0f,  0.7f, 0.4f, 0.38f, 0.85f, 3.0f, 150.0f, 1.2f, 1.1f,
                          0.15f, 5,    10,   10,    0,     0,    1,      0,    false};
constexpr Preset kScene11{5.0f,  0.7f, 0.45f, 0.45f, 0.9f, 3.0f, 150.0f, 1.2f, 1.1f,
                          0.15f, 5,    10,    10,    100,  1,    1,      0,    false};

const Preset* preset_for(int32_t sceneType)
{
    switch (sceneType) {
    case 1:
        return &kScene1;
    case 8:
    case 9:
    case 12:
        return &kScene8;
    case 10:
        return &kScene10;
    case 11:
        return &kScene11;
    default:
        return nullptr;
    }
}

// The five detection groups of the automatic tuning.
int auto_group(int32_t classCode)
{
    // The result indexes sum, n, autoMean and autoCount; -1 keeps a detection out of the tuning.
    switch (classCode) {
    case 64:
    case 130:
        return 0;
    case 32:
        return 1;
    case 96:
        return 2;
    case 112:
        return 3;
    case 128:
        return 4;
    default:
        return -1;
    }
}

} // namespace

extern "C" int32_t MOT_set_param_thr(int32_t sceneType, int32_t /*sensitivity*/, MOT_PARAM_THR* out)
{
    // The scene is looked up before out is tested, so an unknown scene with a null out reports the
    // scene error. Nothing is written on either error.
    const Preset* p = preset_for(sceneType);
    if (p == nullptr)
        return VCA_MOT_ERR_SCENE;
    if (out == nullptr)
        return VCA_MOT_ERR_NULL;
    out->descriptorDepth = 3;
    out->minSide = 5;
    out->maxSide = 0xffff;
    out->maxAspect = p->maxAspect;
    out->historyLength = 10;
    out->historyUsed = 10;
    out->historyLists = 5;
    out->historyLevel = 3;
    out->autoFrames = 30;
    out->localAccept = p->localAccept;
    // Scene 12 shares the column of scenes 8 and 9 but accepts from 0.3 instead of 0.5.
    out->globalAccept = sceneType == 12 ? 0.3f : p->globalAccept;
    out->linkAccept = p->linkAccept;
    out->plainAffinity = p->plainAffinity;
    out->motionShapeAccept = 0.9f;
    out->cameraFactor = 0.0f;
    out->speedFactor = p->speedFactor;
    out->reservedA = 1000.0f;
    out->reservedB = p->reservedB;
    out->descriptorGate = p->descriptorGate;
    out->shapeGain = p->shapeGain;
    out->mergeOverlap = 0.3f;
    out->holdMinAge = p->holdMinAge;
    out->birthOverlap = 0.7f;
    out->votKeepScore = p->votKeepScore;
    out->maxMissesShort = p->maxMissesShort;
    out->maxMissesLong = p->maxMissesLong;
    out->flowRunsMax = p->flowRunsMax;
    out->flowAccept = 0.5f;
    out->holdFrames = 0;
    out->buildPyramid = p->visual;
    out->colourDescriptor = 0;
    out->useDescriptor = p->useDescriptor;
    out->descriptorGallery = p->descriptorGallery;
    out->sceneShift = 0;
    out->detectionFlow = 0;
    out->useCorrelationTracker = p->visual;
    out->usePointTracker = p->visual;
    out->votOverlapDrop = 0;
    out->mergeSameClass = 0;
    out->holdRule = 0;
    out->duplicateVehicles = 0;
    out->needConfidence = 1;
    out->largeStaticRule = 0;
    out->flickerRule = 0;
    out->descriptorPerList = 0;
    if (p->setsReid) {
        out->reidAccept = 0.9f;
        out->reidGate = 1.0f;
    }
    out->callerImages = 0;
    return VCA_MOT_OK;
}

// Keeps a running mean and count per group in thr over the first autoFrames frames, then may lower
// globalAccept near the end. Later frames return at once, so the mean and the score stay as they
// were left.
extern "C" int32_t MOT_auto_param_thr(const VCA_MOT_DET_LIST* dets, MOT_PARAM_THR* thr, int32_t frameIndex,
                                      int32_t bottomLimit)
{
    if (dets == nullptr || thr == nullptr)
        return VCA_MOT_ERR_NULL;
    if (frameIndex > thr->autoFrames)
        return VCA_MOT_OK;
    // Counts calls, including those without a usable detection, because it is the divisor of the
    // per-frame average below.
    thr->autoFrameCounter += 1;
    float sum[5] = {};
    int32_t n[5] = {};
    for (int32_t i = 0; dets->det != nullptr && i < dets->count; ++i) {
        const VCA_MOT_DET& d = dets->det[i];
        const int g = auto_group(d.classCode);
        // Takes only boxes clear of the top and bottom margins with a confidence of at least 0.
        if (g < 0 || d.y < 20 || d.y + d.height >= bottomLimit - 19 || d.confidence < 0.0f)
            continue;
        if (d.y + d.height == 0)
            continue;
        // Height relative to the bottom edge: a box 100 high ending at row 400 adds 0.25.
        sum[g] += static_cast<float>(d.height) / static_cast<float>(d.y + d.height);
        n[g] += 1;
    }
    int32_t counted = 0;
    for (int g = 0; g < 5; ++g) {
        if (n[g] > 0) {
            const int32_t c = thr->autoCount[g];
            // Weights the old mean by its count: 10 earlier ratios at 0.5 and 3 new ones summing
            // to 1.8 give 6.8 / 13, about 0.52.
            thr->autoMean[g] = (sum[g] + static_cast<float>(c) * thr->autoMean[g]) / static_cast<float>(c + n[g]);
            thr->autoCount[g] = c + n[g];
        }
        counted += thr->autoCount[g];
    }
    // With autoFrames at 30 this holds for frame indexes 29 and 30, so the decision is taken on
    // nearly complete counts.
    if (thr->autoFrames - frameIndex < 2 && thr->autoFrameCounter > 0) {
        // Integer division: 929 detections over 30 calls give 30, which does not pass the test for
        // more than 30; 930 give 31 and do.
        const int32_t perFrame = counted / thr->autoFrameCounter;
        if (perFrame > 30 || (perFrame > 10 && thr->autoMean[0] > 0.6f))
            thr->globalAccept = 0.2f;
    }
    return VCA_MOT_OK;
}
