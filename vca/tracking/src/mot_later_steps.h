// Frame steps after prediction: association, visual tracking, tracklet creation and update,
// conflicts and the output.
#pragma once

#include <cstdint>

#include "mot_records.h"

extern "C" int32_t MOT_run_later_steps(VCA_MOT_HANDLE* handle, VCA_MOT_OUTPUT* out);
