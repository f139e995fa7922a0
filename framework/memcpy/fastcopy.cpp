/*
 * Copies a byte range front to back in 16-byte steps and finishes the remainder byte by byte,
 * logging an error for null or empty requests.
 */
#include "fastcopy.h"

#include <cstring>

#include "vezlog.h"

extern "C" void dspMemcpy(void* destination, const void* source, uint32_t length)
{
    if (destination == nullptr || source == nullptr || length == 0) {
        vezlog_format(VEZLOG_LEVEL_ERROR, "dsp_ai", "dspMemcpy %p %p %u error", destination, source,
                      static_cast<unsigned>(length));
        return;
    }
    auto* dst = static_cast<unsigned char*>(destination);
    const auto* src = static_cast<const unsigned char*>(source);
    const uint32_t blocks = length / 16;
    for (uint32_t i = 0; i < blocks; ++i) {
        uint64_t words[2];
        // Going through memcpy and a local leaves both pointers free of alignment demands.
        std::memcpy(words, src, sizeof words);
        std::memcpy(dst, words, sizeof words);
        src += 16;
        dst += 16;
    }
    // Length 35 makes two blocks and leaves 3 bytes here.
    for (uint32_t i = 0; i < length % 16; ++i)
        *dst++ = *src++;
}
