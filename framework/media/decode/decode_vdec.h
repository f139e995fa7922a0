// The decode-channel library as decode control uses it.
#pragma once

#include "vdec_wrap.h"
