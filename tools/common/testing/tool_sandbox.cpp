// Sandbox roots for the tool tests.
#include "tool_sandbox.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include "tool_env.h"

// Makes a fresh temporary folder the root of the tools' paths by setting the environment variable
// that the path functions read on each call. The helpers turn logical paths into host paths in
// that folder. Sandboxes can nest if they end in reverse order, as each puts back the value it
// found.
ToolSandbox::ToolSandbox()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "veztool-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    // mkdtemp has replaced the X's in place, so pattern now holds the real folder name.
    root_ = pattern;
    std::filesystem::create_directories(root_ / "dev");
    if (const char* previous = std::getenv(VEZ_TOOL_ROOT_ENV)) {
        // The value is copied because the setenv below may invalidate the pointer from getenv;
        // hadPrevious_ tells an empty value from an unset one.
        previous_ = previous;
        hadPrevious_ = true;
    }
    ::setenv(VEZ_TOOL_ROOT_ENV, root_.c_str(), 1);
}

ToolSandbox::~ToolSandbox()
{
    if (hadPrevious_)
        ::setenv(VEZ_TOOL_ROOT_ENV, previous_.c_str(), 1);
    else
        ::unsetenv(VEZ_TOOL_ROOT_ENV);
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root_, ec);
}

std::filesystem::path ToolSandbox::host(const std::string& logical) const
{
    // The leading slash has to go: joining an absolute path would replace root_ altogether.
    return root_ / std::filesystem::path(logical).relative_path();
}

std::filesystem::path ToolSandbox::makeDevMem() const
{
    const auto path = host("/dev/mem");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::ftruncate(fd, off_t{1} << 32) != 0)
        throw std::runtime_error("cannot make the sparse memory file");
    ::close(fd);
    return path;
}

void ToolSandbox::writeFile(const std::string& logical, const std::string& content) const
{
    const auto path = host(logical);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string ToolSandbox::readFile(const std::string& logical) const
{
    return read_host_file(host(logical));
}

std::vector<std::string> ToolSandbox::actions() const
{
    std::vector<std::string> lines;
    // Without a log file the stream fails to open and the list stays empty.
    std::ifstream in(root_ / VEZ_TOOL_ACTIONS_LOG);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string read_host_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}
