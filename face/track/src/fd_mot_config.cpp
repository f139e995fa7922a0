// The core's parameter sets per scene type and its configuration calls.
#include <algorithm>
#include <cstring>

#include "fd_rule.h"

namespace {

// Where the parameter sets of the scene types differ.
struct SceneSet {
    // The lookup key. MOT_set_param_thr refuses a type that has no row in kScenes.
    int32_t sceneType;
    int32_t maxSide;
    float maxAspect, localAccept, globalAccept, linkAccept, plainAffinity, gateBase, word72, shapeGain;
    int32_t reactivateMinAge;
    float lostConfDivisor;
    int32_t lostLimitScored, lostLimitPlain, trackerBudget;
    // Copied as one block onto pyramidImages and the three bytes that follow it in the thresholds,
    // so the order here must match the member order there.
    uint8_t flags116[4];
    // The same kind of block, starting at correlationTracker.
    uint8_t flags120[4];
    uint8_t keepLowConfidence;
};

// The rows are filled by position, so a field added to or moved in SceneSet needs the same change
// in each row.
constexpr SceneSet kScenes[] = {
    {1, 0xFFFF, 6.0f, 0.5f, 0.4f, 0.4f, 0.85f, 1.5f, 1.0f, 1.0f, 0, 0.3f, 8, 12, 0, {0, 0, 0, 0}, {0, 0, 0, 0}, 1},
    {8, 0xFFFF, 7.0f, 0.7f, 0.45f, 0.45f, 0.5f, 1.2f, 1.2f, 1.2f, 5, 0.15f, 10, 10, 0, {0, 0, 1, 0}, {0, 0, 0, 0}, 0},
    {9, 960, 5.0f, 0.7f, 0.45f, 0.4f, 0.85f, 3.0f, 1.2f, 1.1f, 3, 0.15f, 11, 11, 0, {0, 1, 0, 0}, {0, 0, 0, 0}, 1},
    {10,
     0xFFFF,
     5.0f,
     0.7f,
     0.45f,
     0.45f,
     0.85f,
     3.0f,
     1.2f,
     1.1f,
     5,
     0.15f,
     8,
     12,
     100,
     {1, 1, 1, 0},
     {1, 1, 0, 0},
     1},
};

// Copies bytes instead of casting, because the caller's pointer may not be aligned for an int32_t.
// The caller must have checked that the length is 4.
int32_t readI32(const void* value)
{
    int32_t v = 0;
    std::memcpy(&v, value, sizeof v);
    return v;
}

// Keeps the number for FD_MOT_GetConfig and the threshold derived from it in step. Setting only
// one of them would make the reported value differ from the one in force.
void setTrackSensitivity(FD_MOT_FIELDS& f, int32_t sensitivity)
{
    f.trackSensitivity = sensitivity;
    MOT_set_trk_thr(&f.thr, sensitivity);
}

// Takes the threshold from the model's parameters, so modelParam and paramCount have to be in
// place before this is called.
void setDetSensitivity(FD_MOT_FIELDS& f, int32_t sensitivity)
{
    f.detSensitivity = sensitivity;
    MOT_set_det_thr(&f.thr, f.modelParam, f.paramCount, sensitivity);
}

uint32_t setLabels(FD_MOT_FIELDS& f, const FD_MOT_LABEL_CFG& cfg)
{
    // The count bounds the loop below that writes into the fixed group table.
    if (cfg.labelCount < 0 || cfg.labelCount > FD_MOT_MAX_LABELS)
        return FD_MOT_ERR_VALUE;
    // Checked before it is stored: a refused configuration leaves the labels in force.
    if (cfg.groupsSet == 1 && cfg.labelCount < cfg.groupCount)
        return FD_MOT_ERR_VALUE;
    f.labels = cfg;
    if (f.labels.groupsSet != 1) {
        // Without groups, each label becomes its own group, so association never pairs different
        // labels. Three labels get groups 0, 1 and 2.
        for (int32_t i = 0; i < f.labels.labelCount; ++i)
            f.labels.group[i] = static_cast<uint8_t>(i);
        f.labels.groupCount = static_cast<uint8_t>(f.labels.labelCount);
        // Marks the generated groups as set, so a configuration read back and set again keeps
        // them.
        f.labels.groupsSet = 1;
    }
    return 1;
}

// The labels are written directly, with the single face label in group 0 through the zeroed table.
// The result is that of the rule list alone, and the settings before it are in force by then.
uint32_t faceDefaults(FD_MOT_HANDLE* h)
{
    FD_MOT_FIELDS& f = h->f;
    setDetSensitivity(f, 3);
    f.trackNum = 30;
    setTrackSensitivity(f, 3);
    FD_MOT_LABEL_CFG cfg{};
    cfg.label[0] = FD_MOT_CLASS_FACE;
    cfg.labelCount = 1;
    cfg.groupCount = 1;
    cfg.groupsSet = 1;
    f.labels = cfg;
    return FD_set_default_rule_list(h);
}

bool inRange(int32_t v, int32_t lo, int32_t hi)
{
    return v >= lo && v <= hi;
}

} // namespace

extern "C" {

// Fills the whole set from the scene's row and the values common to all scenes. An unknown type
// leaves thr untouched, so checkParam can also use this call to test a scene type.
uint32_t MOT_set_param_thr(FD_MOT_THRESHOLDS* thr, int32_t sceneType)
{
    if (thr == nullptr)
        return FD_MOT_ERR_NULL;
    const SceneSet* s = nullptr;
    for (const SceneSet& candidate : kScenes)
        if (candidate.sceneType == sceneType)
            s = &candidate;
    if (s == nullptr)
        return FD_MOT_ERR_SCENE;
    // Members not assigned below stay zero. One of them is gateScale, which MOT_initialize works
    // out for each frame.
    std::memset(thr, 0, sizeof *thr);
    thr->word0 = 3;
    thr->minSide = 5;
    thr->maxSide = s->maxSide;
    thr->maxAspect = s->maxAspect;
    thr->word16 = 10;
    thr->historyLength = 10;
    thr->ringSize = 5;
    thr->confirmCount = 3;
    thr->localAccept = s->localAccept;
    thr->globalAccept = s->globalAccept;
    thr->linkAccept = s->linkAccept;
    thr->plainAffinity = s->plainAffinity;
    thr->shapeAccept = 0.9f;
    thr->gateBase = s->gateBase;
    thr->gateMax = 1000.0f;
    thr->gateMin = 150.0f;
    thr->word72 = s->word72;
    thr->shapeGain = s->shapeGain;
    thr->duplicateOverlap = 0.3f;
    thr->reactivateMinAge = s->reactivateMinAge;
    thr->newTrackOverlap = 0.7f;
    thr->lostConfDivisor = s->lostConfDivisor;
    thr->lostLimitScored = s->lostLimitScored;
    thr->lostLimitPlain = s->lostLimitPlain;
    thr->trackerBudget = s->trackerBudget;
    thr->pointAccept = 0.5f;
    // This copy runs past the named member on purpose and fills four neighbouring flag bytes, so
    // it depends on the layout of FD_MOT_THRESHOLDS.
    std::memcpy(&thr->pyramidImages, s->flags116, 4);
    std::memcpy(&thr->correlationTracker, s->flags120, 4);
    thr->keepLowConfidence = s->keepLowConfidence;
    // Holds until a detection sensitivity is set, which replaces it with a value from the model.
    thr->detThreshold = 0.64f;
    return 1;
}

// A higher sensitivity asks for fewer linked frames before a track starts: 1 needs five and 5
// needs one. Other values fall back to three. MOT_tracklet_new creates nothing if the count
// exceeds FD_MOT_RING.
void MOT_set_trk_thr(FD_MOT_THRESHOLDS* thr, int32_t sensitivity)
{
    switch (sensitivity) {
    case 1:
        thr->confirmCount = 5;
        break;
    case 2:
        thr->confirmCount = 4;
        break;
    case 4:
        thr->confirmCount = 2;
        break;
    case 5:
        thr->confirmCount = 1;
        break;
    default:
        thr->confirmCount = 3;
        break;
    }
}

void MOT_set_det_thr(FD_MOT_THRESHOLDS* thr, const float* modelParam, int32_t paramCount, int32_t sensitivity)
{
    // Sensitivities count from 1 and the table from 0, so 4 reads modelParam[3]. Values outside 1
    // to 5 are treated as 3.
    const int32_t number =
        sensitivity == 1 || sensitivity == 2 || sensitivity == 4 || sensitivity == 5 ? sensitivity : 3;
    // A value the model does not carry reads as 0, as the zero-filled parameter table holds it.
    thr->detThreshold = number <= paramCount ? modelParam[number - 1] : 0.0f;
}

uint32_t FD_MOT_SetConfig(FD_MOT_HANDLE* h, uint32_t type, const void* value, uint32_t length)
{
    // Face defaults is the one type that carries no value, so only there may the pointer be null.
    if (h == nullptr || (value == nullptr && type != FD_MOT_CFG_FACE_DEFAULTS))
        return FD_MOT_ERR_NULL;
    FD_MOT_FIELDS& f = h->f;
    switch (type) {
    case FD_MOT_CFG_TRACK_SENSITIVITY:
    case FD_MOT_CFG_DET_SENSITIVITY: {
        // The length is tested first, so the value is not read unless four bytes were announced.
        if (length != 4 || !inRange(readI32(value), 1, 5))
            return FD_MOT_ERR_VALUE;
        if (type == FD_MOT_CFG_TRACK_SENSITIVITY)
            setTrackSensitivity(f, readI32(value));
        else
            setDetSensitivity(f, readI32(value));
        return 1;
    }
    case FD_MOT_CFG_LABELS: {
        if (length != sizeof(FD_MOT_LABEL_CFG))
            return FD_MOT_ERR_VALUE;
        // A local copy gives the structure proper alignment, whatever the caller's pointer.
        FD_MOT_LABEL_CFG cfg;
        std::memcpy(&cfg, value, sizeof cfg);
        return setLabels(f, cfg);
    }
    case FD_MOT_CFG_TRACK_NUM: {
        // The slot tables hold maxObjects entries.
        if (length != 4 || !inRange(readI32(value), 1, std::min(FD_MOT_MAX_OBJECTS, f.maxObjects)))
            return FD_MOT_ERR_VALUE;
        f.trackNum = readI32(value);
        return 1;
    }
    case FD_MOT_CFG_RULES: {
        if (length != sizeof(FD_RULE_LIST))
            return FD_MOT_ERR_VALUE;
        FD_RULE_LIST list;
        std::memcpy(&list, value, sizeof list);
        return FD_RLE_SetRule(h, &list, 1);
    }
    case FD_MOT_CFG_SHIELDS: {
        if (length != sizeof(VCA_SHIELD_LIST_4))
            return FD_MOT_ERR_VALUE;
        VCA_SHIELD_LIST_4 list;
        std::memcpy(&list, value, sizeof list);
        return FD_RLE_UpdateShieldRegion(h, &list);
    }
    case FD_MOT_CFG_FACE_DEFAULTS:
        return faceDefaults(h);
    default:
        return FD_MOT_ERR_VALUE;
    }
}

// Each case picks an address and a size, and a single copy at the end serves them all. Face
// defaults is an action with nothing to read back, so it ends in the default case.
uint32_t FD_MOT_GetConfig(FD_MOT_HANDLE* h, uint32_t type, void* value, uint32_t length)
{
    if (h == nullptr || value == nullptr)
        return FD_MOT_ERR_NULL;
    const FD_MOT_FIELDS& f = h->f;
    const void* from = nullptr;
    // Fits the three int32_t settings. The structures set their own size.
    uint32_t size = 4;
    switch (type) {
    case FD_MOT_CFG_TRACK_SENSITIVITY:
        from = &f.trackSensitivity;
        break;
    case FD_MOT_CFG_TRACK_NUM:
        from = &f.trackNum;
        break;
    case FD_MOT_CFG_DET_SENSITIVITY:
        from = &f.detSensitivity;
        break;
    case FD_MOT_CFG_LABELS:
        from = &f.labels;
        size = sizeof f.labels;
        break;
    case FD_MOT_CFG_RULES:
        from = &f.ruleList;
        size = sizeof f.ruleList;
        break;
    case FD_MOT_CFG_SHIELDS:
        from = &f.shieldList;
        size = sizeof f.shieldList;
        break;
    default:
        return FD_MOT_ERR_VALUE;
    }
    // The length must match exactly, so a caller built with another structure size gets an error,
    // not a partial copy.
    if (length != size)
        return FD_MOT_ERR_VALUE;
    std::memcpy(value, from, size);
    return 1;
}

} // extern "C"
