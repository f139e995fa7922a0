// The service's prints routed to its log file.
#include "host_service_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "ai_paths.h"
#include "logc.h"

namespace samplehost {

std::string serviceLogFileOf(const std::string& properties)
{
    static const std::string kKey = "log4cplus.appender.dsp_ai.File=";
    std::istringstream in(properties);
    std::string line;
    std::string file;
    while (std::getline(in, line)) {
        // The key must begin the line, so an indented or commented-out entry does not count.
        if (line.rfind(kKey, 0) != 0)
            continue;
        // A later entry replaces an earlier one. Trailing blanks and the CR of a CRLF file are
        // cut, and a value of blanks alone becomes empty.
        file = line.substr(kKey.size());
        const size_t end = file.find_last_not_of(" \t\r");
        file = end == std::string::npos ? std::string() : file.substr(0, end + 1);
    }
    return file;
}

std::string routeServicePrints()
{
    std::string file;
    char path[1024];
    if (ai_device_path(path, sizeof path, LOGC_DEFAULT_PROPERTIES) != nullptr) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        file = serviceLogFileOf(text.str());
    }
    // Text still buffered belongs to the old output and must leave before dup2 changes the target.
    std::fflush(stdout);
    // O_APPEND puts each write at the current end of the file, which the log appender shares.
    const int fd = file.empty() ? -1 : ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Clearing the name makes the return value report standard error.
        file.clear();
        (void)::dup2(STDERR_FILENO, STDOUT_FILENO);
    } else {
        (void)::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    // Whole lines, as the log appender writes its own into the same file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return file;
}

} // namespace samplehost
