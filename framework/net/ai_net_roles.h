// The roles a connection of the connect plugin takes, chosen by its first message.
#pragma once

#include <cstdint>

#include "ai_net_conn.h"

namespace ainet {

void ai_net_tsk_recvData(const NetConn& conn);
// Registers the connection as the result connection of chan; true when it is kept.
bool ai_net_setDevSendSocket(const NetConn& conn, uint32_t chan);
void ai_net_tsk_sendStatus(const NetConn& conn);
void ai_net_tsk_recvHostCmd(const NetConn& conn);
void ai_net_getDevSendInfo(const NetConn& conn);
void ai_net_progAlgData(const NetConn& conn, const uint8_t* body, uint32_t bodyLength);

} // namespace ainet
