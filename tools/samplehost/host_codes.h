// The names the host gives the service's codes in its lines and messages.
#pragma once

#include <cstdint>
#include <string>

namespace samplehost {

// A code in hexadecimal ("0x5000087").
std::string hexCode(uint32_t code);
// A code as the host prints it: hexadecimal, with the framework's name for it when it has one
// ("0x5000087 AI_DECODE_ERR_NO_RESOURCE").
std::string codeText(uint32_t code);
// The framework's name of a code, empty when it has none.
std::string codeName(uint32_t code);
// Whether the code is the service's answer that a ring or a queue has no room for an input yet
// (it may take the input later): AI_ERR_QUEUE_BUF_NOT_ENOUGH, AI_ERR_QUEUE_OPERATE_FAILED or
// AI_ERR_MEM_OVERFLOW of any module. Any other refusal is for good.
bool noRoom(uint32_t code);

} // namespace samplehost
