// The threshold line rewrite of the log properties text.
#include <cstring>

#include "logthresh.h"

ThresholdRewrite rewrite_threshold(std::string_view text, std::string_view key, std::string_view level,
                                   std::string& out)
{
    constexpr size_t kChunk = LOG_LINE_BUFFER - 1;
    out.clear();
    int buffers = 0;
    bool replaced = false;
    bool skippingLine = false; // the rest of a replaced line that spans several buffers
    bool lineStart = true;
    size_t at = 0;
    while (at < text.size()) {
        // One buffer: up to 255 characters, ending early after a line end.
        size_t end = at;
        while (end < text.size() && end - at < kChunk && text[end] != '\n')
            ++end;
        if (end < text.size() && text[end] == '\n' && end - at < kChunk)
            ++end;
        if (++buffers >= LOG_READ_MAX_LEN)
            return ThresholdRewrite::TooManyLines;
        const std::string_view chunk = text.substr(at, end - at);
        const bool endsLine = chunk.back() == '\n';
        if (skippingLine) {
            skippingLine = !endsLine;
        } else if (!replaced && lineStart && chunk.size() > key.size() && chunk.substr(0, key.size()) == key &&
                   chunk.find('=') == key.size()) {
            out.append(key).append("=").append(level).append("\n");
            replaced = true;
            skippingLine = !endsLine;
        } else {
            out.append(chunk);
        }
        lineStart = endsLine;
        at = end;
    }
    return replaced ? ThresholdRewrite::Rewritten : ThresholdRewrite::NotFound;
}
