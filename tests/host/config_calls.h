// Set-config and get-config calls of a test host: one record per call, for a channel's type.
#pragma once

#include <cstdint>

#include "ai_api.h"

namespace hosttest {

inline AI_CONNECT_CONFIG_PARAM_INFO configRecord(uint32_t type, uint32_t configType, void* buf, uint32_t len)
{
    AI_CONNECT_CONFIG_PARAM_INFO rec{};
    rec.configType = configType;
    rec.aiVcaType = type;
    rec.pBuf = buf;
    rec.bufSize = len;
    return rec;
}

inline int32_t getConfig(void* handle, uint32_t type, uint32_t configType, void* buf = nullptr, uint32_t len = 0)
{
    AI_CONNECT_CONFIG_PARAM_INFO rec = configRecord(type, configType, buf, len);
    return AI_getConfig(handle, &rec);
}

inline int32_t setConfig(void* handle, uint32_t type, uint32_t configType, void* buf = nullptr, uint32_t len = 0)
{
    AI_CONNECT_CONFIG_PARAM_INFO rec = configRecord(type, configType, buf, len);
    return AI_setConfig(handle, &rec);
}

} // namespace hosttest
