// The time formatter behind VPR_StrFmtTime: expands the conversions that some C libraries
// lack into ones every strftime knows, then formats.
#include <time.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "vpr_time.h"

namespace {

// Room past max for the longest expansion ("%I:%M:%S %p", 11 characters).
constexpr size_t kExpansionRoom = 11;

} // namespace

// Works in two passes: the format is first rewritten into a work buffer, then strftime formats
// that into s. Returns 0 when the result does not fit. The limit max applies to the rewritten
// format too: "%T" grows to 8 characters and needs max of at least 9.
extern "C" size_t win32_strftime_extra(char* s, size_t max, const char* format, const struct tm* tm)
{
    if (s == nullptr || format == nullptr || tm == nullptr || max == 0)
        return 0;
    std::unique_ptr<char[]> work(new (std::nothrow) char[max + kExpansionRoom]);
    if (work == nullptr) {
        *s = '\0';
        return 0;
    }
    size_t j = 0;
    // Copies without a bounds check. The loop enters with j at most max - 1, so 11 more characters
    // end at max + 10, inside the buffer.
    auto put = [&](std::string_view text) {
        std::memcpy(work.get() + j, text.data(), text.size());
        j += text.size();
    };
    auto putNumber = [&](int value) {
        char number[16];
        // Pads to two places with a space, so day 5 becomes " 5".
        const int n = std::snprintf(number, sizeof number, "%2d", value);
        if (n < 0 || static_cast<size_t>(n) > max - j)
            j = max; // does not fit: the output is full
        else
            put(std::string_view(number, static_cast<size_t>(n)));
    };
    const size_t length = std::strlen(format);
    for (size_t i = 0; i < length && j < max;) {
        // A lone '%' at the end has no conversion letter after it and is copied like ordinary
        // text.
        if (format[i] != '%' || i + 1 == length) {
            work[j++] = format[i++];
            continue;
        }
        const char conversion = format[i + 1];
        i += 2;
        switch (conversion) {
        case 'C':
            putNumber((tm->tm_year + 1900) / 100);
            break;
        case 'D':
            put("%m/%d/%y");
            break;
        case 'R':
            put("%H:%M");
            break;
        case 'T':
            put("%H:%M:%S");
            break;
        case 'e':
            putNumber(tm->tm_mday);
            break;
        case 'r':
            put("%I:%M:%S %p");
            break;
        default:
            // Both characters are taken together, so "%%D" stays a literal percent sign and a D;
            // copying just the '%' would make the next round see "%D".
            work[j++] = '%';
            work[j++] = conversion;
            break;
        }
    }
    if (j >= max) {
        *s = '\0';
        return 0;
    }
    work[j] = '\0';
    return ::strftime(s, max, work.get(), tm);
}
