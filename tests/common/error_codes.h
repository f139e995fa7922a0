// The error codes the tests expect, pinned once by number: a module base or'ed with an error
// number. The service's own names must agree with this table (checked below), so a change of
// a code shows here and not as scattered literals.
#pragma once

#include <cstdint>

#include "ai_types.h"

namespace vez_codes {

// Public interface (0x1000000).
inline constexpr int32_t kApiErrParam = 0x1000000;
inline constexpr int32_t kApiErrDataFormat = 0x1000001;
inline constexpr int32_t kApiErrNoChan = 0x1000005;
inline constexpr int32_t kApiErrConfigType = 0x1000011;
inline constexpr int32_t kApiErrChanSem = 0x1000012; // also: a call from a result function refused

// Analysis-channel control (0x2000000).
inline constexpr int32_t kCtrlErrParam = 0x2000000;
inline constexpr int32_t kCtrlErrQueChan = 0x2000005;
inline constexpr int32_t kCtrlErrNotOpen = 0x2000006;
inline constexpr int32_t kCtrlErrNotSupport = 0x200000f;
inline constexpr int32_t kCtrlErrType = 0x2000011;

// Decode control (0x5000000).
inline constexpr int32_t kDecodeErrDataFormat = 0x5000001;
inline constexpr int32_t kDecodeErrMem = 0x5000002;
inline constexpr int32_t kDecodeErrSem = 0x5000003;
inline constexpr int32_t kDecodeErrMemOverflow = 0x5000010;

static_assert(kApiErrParam == (AI_ERR_MODULE_API | AI_ERR_INVALID_PARAM));
static_assert(kApiErrDataFormat == (AI_ERR_MODULE_API | AI_ERR_INPUT_DATA_FORMAT_ERROR));
static_assert(kApiErrNoChan == (AI_ERR_MODULE_API | AI_ERR_QUE_CHAN_FAILED));
static_assert(kApiErrConfigType == (AI_ERR_MODULE_API | AI_ERR_TYPE_ERROR));
static_assert(kApiErrChanSem == (AI_ERR_MODULE_API | AI_ERR_ELOG_TAG_SET_ERROR));
static_assert(kCtrlErrParam == (AI_ERR_MODULE_CTRL | AI_ERR_INVALID_PARAM));
static_assert(kCtrlErrQueChan == (AI_ERR_MODULE_CTRL | AI_ERR_QUE_CHAN_FAILED));
static_assert(kCtrlErrNotOpen == (AI_ERR_MODULE_CTRL | AI_ERR_NOT_OPEN));
static_assert(kCtrlErrNotSupport == (AI_ERR_MODULE_CTRL | AI_ERR_VCA_PLUGIN_NOT_SUPPORT_OR_OPEN));
static_assert(kCtrlErrType == (AI_ERR_MODULE_CTRL | AI_ERR_TYPE_ERROR));
static_assert(kDecodeErrDataFormat == (AI_ERR_MODULE_DECODE | AI_ERR_INPUT_DATA_FORMAT_ERROR));
static_assert(kDecodeErrMem == (AI_ERR_MODULE_DECODE | AI_ERR_MEM_ALLOC_FAILED));
static_assert(kDecodeErrSem == (AI_ERR_MODULE_DECODE | AI_ERR_SEM_CREATE_FAILED));
static_assert(kDecodeErrMemOverflow == (AI_ERR_MODULE_DECODE | AI_ERR_MEM_OVERFLOW));

} // namespace vez_codes
