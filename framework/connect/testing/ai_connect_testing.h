// Test support of hostlink: puts the link manager back to its start (plugins closed, channel
// table freed, no type set up). Tests only; the service never calls it.
#pragma once

extern "C" void ai_connect_testReset(void);
