// The rule engine as the tracking module of a test program sees it (the program links with
// -Wl,--wrap=RAVURO_Process): every classification request is answered at once with the class
// the case sets, as the rule replay (scene_replay --rules) answers them.
#pragma once

#include <cstdint>

#include "ravuro.h"

namespace rule_seam {

// The raw class every request gets from now on; -1 answers none.
void answerWith(int32_t rawClass);

} // namespace rule_seam
