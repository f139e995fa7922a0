// Byte and word dumps of memory ranges.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "vez_tool.h"

// Prints hex columns and a text column, width bytes to a line. Null pointers or a zero width,
// which would divide by zero, print nothing.
extern "C" void dump_bytes(FILE* stream, const void* address, uint32_t length, uint32_t width)
{
    if (stream == nullptr || address == nullptr || width == 0)
        return;
    const auto* bytes = static_cast<const uint8_t*>(address);
    // Rounds up without adding to length, which could overflow: 20 bytes at width 16 give 1 + 1
    // lines.
    const uint32_t lines = length / width + (length % width != 0 ? 1 : 0);
    for (uint32_t line = 0; line < lines; ++line) {
        const uint32_t first = line * width;
        std::fprintf(stream, "%05x: ", first);
        for (uint32_t k = 0; k < width; ++k) {
            // Past the end, three blanks stand in for one hex column, so the text column of a
            // short last line stays aligned.
            if (first + k < length)
                std::fprintf(stream, " %02x", bytes[first + k]);
            else
                std::fputs("   ", stream);
        }
        std::fputs("  |", stream);
        for (uint32_t k = 0; k < width; ++k) {
            if (first + k >= length) {
                std::fputc(' ', stream);
                continue;
            }
            const uint8_t c = bytes[first + k];
            // The byte is unsigned, so it lies in the range isprint accepts.
            std::fputc(std::isprint(c) && c != '\t' ? c : '.', stream);
        }
        std::fputs("|\n", stream);
    }
    std::fflush(stream);
}

// Labels are byte offsets from address, and words print in the byte order of the host.
extern "C" void dump_words(FILE* stream, const void* address, uint32_t length, uint32_t width)
{
    if (stream == nullptr || address == nullptr || width == 0)
        return;
    const uint32_t lines = length / width + (length % width != 0 ? 1 : 0);
    if (lines > 134217728u) {
        std::fputs("error:Input param(len) is greater than 2GB!\n", stream);
        std::fflush(stream);
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(address);
    for (uint32_t line = 0; line < lines; ++line) {
        const uint32_t offset = line * width;
        std::fprintf(stream, "%04x: ", offset);
        for (uint32_t k = 0; k < 4; ++k) {
            uint32_t word;
            // Copying instead of dereferencing a word pointer allows an address that is not
            // aligned to four bytes.
            std::memcpy(&word, bytes + offset + k * 4, sizeof word);
            std::fprintf(stream, " %08x", word);
        }
        std::fputc('\n', stream);
    }
    std::fflush(stream);
}
