/* Face capture plugin: the source name of its log lines. */
#ifndef AI_FD_LOG_H
#define AI_FD_LOG_H

#include "vezlog.h"

inline constexpr const char* kAiFdSource = "ai_fd";

#endif
