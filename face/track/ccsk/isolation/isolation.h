// The two trackers' builds loaded into one process: what each library's own calls give for an
// 80 x 80 object of kind 48 (the split and area ratio of its correlation tracker).
#pragma once

struct AreaLayout {
    unsigned rc;     // 1 when every call succeeded
    float ratio;     // area ratio the correlation tracker chose
    bool sideBySide; // areas at the same height
};

// Through the face build's core (scene 10) and its correlation-tracking step.
AreaLayout face_layout(void* library);
// Through the scene build's core (scene 11) and its correlation tracker.
AreaLayout scene_layout(void* library);
