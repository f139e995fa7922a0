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

} // namespace samplehost
