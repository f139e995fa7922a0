// Scripted modules for the manager's table: each answers its entries as the test sets it up
// and calls the manager's callbacks at once, on the caller's thread, so a frame's whole road
// is done when SendData returns. Each scripted module has eight channels.
#pragma once

#include <cstdint>
#include <vector>

#include "ai_mgr_modules.h"
#include "ai_vca_fsa_records.h"
#include "ai_vca_records.h"
#include "ai_vca_results.h"

namespace scripted {

constexpr uint32_t kChannels = 8;

// What one module does and what it saw.
struct Module {
    // Script.
    int initRc = 0;
    int loadRc = 0;
    int createRc = 0;
    int sendRc = 0;       // SendData's answer; non-zero: nothing else happens
    uint32_t backRet = 0; // retValue of the next result callbacks
    int setConfigRc = 0;
    int getConfigRc = 0;
    bool callBack = true; // false: SendData keeps the request without a result
    // Seen.
    uint32_t inits = 0, loads = 0, unloads = 0, creates = 0, destroys = 0, sends = 0;
    std::vector<uint32_t> setConfigTypes;
    std::vector<uint32_t> getConfigTypes;
    bool used[kChannels] = {};
    AI_VCA_MODULE_CREATE_PARAM create[kChannels] = {};
    AI_VCA_PED_ALG_PARAM algAtCreate[kChannels] = {};
    AI_VCA_FSA_PLUGIN_PARAM fsaCreate = {};
};

// Module state by code (index 1..6) and the outputs they hand back.
struct Script {
    Module module[AI_VCA_MODULE_CODES];
    std::vector<uint32_t> createOrder;

    // Detector: its frame output and whether it ran on the frame.
    AI_VCA_FRCNN_FRAME_OUT detOut = {};
    std::vector<VCA_TARGET> detTargets; // backing store of detOut's lists
    bool detected = true;
    bool alternate = false; // bDetected 1, 0, 1, ... from the next frame on
    // Tracking: the result it hands on and how many frames it keeps before giving them back.
    AI_VCA_PED_OUT_INFO pedOut = {};
    uint32_t holdFrames = 0;
    std::vector<AI_VCA_DET_RESULT> detSeen; // what tracking received, per frame
    std::vector<AI_PED_CLS_ANSWER> answers;
    int answerRc = 0;
    // Video classifier: the requests it received.
    std::vector<AI_TARGET_CROP_INFO> crops;
    // Picture classifier and feature model: their 12,672-byte results.
    AI_VCA_CLS_FSA_PIC_OUT_INFO picOut = {};
    AI_VCA_CLS_FSA_PIC_OUT_INFO featOut = {};
    std::vector<AI_VCA_PIC_SEND_PARAM> picSends, featSends;
    // Compare module: the requests and its result.
    std::vector<AI_VCA_FSA_SEND_PARAM> fsaSends;
    AI_VCA_FSA_COMPARE_RESULT compare = {};
};

Script& script();
// Puts every scripted module into the manager's table.
void install();
// A fresh script (channels in use stay in use).
void reset();
// Gives back every frame the tracking module keeps.
void releaseFrames();
// Sets the detector output to lists of the given target counts (confidence 900 + index).
void setDetections(const std::vector<uint32_t>& counts);

} // namespace scripted
