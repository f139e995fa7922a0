// Events the fake connect plugins report to connect_probe(plugin, event, arg1, arg2, value),
// exported by the program that loads them. The probe's answer is what the entry returns
// (Create, SendData, GetStatusMem, GetShareMem, Init; GetFunc when built to ask).
#pragma once

#include <cstdint>

#define CONNECT_EVENT_GET_FUNC "GetFunc" /* arg1: the table to fill */
#define CONNECT_EVENT_INIT "Init"        /* arg1: AI_CONNECT_PLUGIN_INIT_PARAM* */
#define CONNECT_EVENT_DEINIT "DeInit"
#define CONNECT_EVENT_CREATE "Create"               /* arg1: create record, arg2: the handle's address (filled) */
#define CONNECT_EVENT_DESTROY "Destroy"             /* arg1: handle */
#define CONNECT_EVENT_SEND_DATA "SendData"          /* arg1: handle, arg2: info, value: wait ms */
#define CONNECT_EVENT_GET_STATUS_MEM "GetStatusMem" /* arg1: in, arg2: out */
#define CONNECT_EVENT_GET_SHARE_MEM "GetShareMem"   /* arg1: share-memory record */

extern "C" int connect_probe(const char* plugin, const char* event, const void* arg1, const void* arg2, uint32_t value);
