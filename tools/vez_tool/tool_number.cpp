// The number parser of every applet: 0x hexadecimal or decimal, 32-bit unsigned.
#include "vez_tool.h"

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

namespace vez_tool {

// Hexadecimal digits after the 0x prefix: at most eight significant ones.
int parse_hex(const char* digits, unsigned long* value)
{
    uint32_t v = 0;
    *value = 0;
    if (*digits == '\0')
        return -1;
    for (const char* p = digits; *p != '\0'; ++p) {
        const int d = hexDigit(*p);
        if (d < 0 || v > 0x0FFFFFFFu)
            return -1;
        v = (v << 4) | static_cast<uint32_t>(d);
        *value = v;
    }
    return 0;
}

// Decimal digits up to 4294967295.
int parse_dec(const char* digits, unsigned long* value)
{
    uint32_t v = 0;
    *value = 0;
    for (const char* p = digits; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        const uint32_t d = static_cast<uint32_t>(*p - '0');
        if (v > 429496729u || (v == 429496729u && d > 5))
            return -1;
        v = v * 10 + d;
        *value = v;
    }
    return 0;
}

} // namespace vez_tool

extern "C" int parse_number(const char* text, unsigned long* value)
{
    unsigned long ignored = 0;
    if (value == nullptr)
        value = &ignored;
    if (text == nullptr) {
        *value = 0;
        return -1;
    }
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return vez_tool::parse_hex(text + 2, value);
    return vez_tool::parse_dec(text, value);
}
