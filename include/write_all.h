// Writes a whole buffer to a descriptor, again after a signal or a short write.
#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace vez {

inline bool writeAll(int fd, const void* data, size_t length)
{
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace vez
