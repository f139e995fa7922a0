// A sandbox root for one tool test: VEZ_TOOL_ROOT points at a fresh temporary folder while it
// lives (the earlier value comes back after), with helpers for its files and the record of
// system actions.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

class ToolSandbox {
public:
    ToolSandbox();
    ~ToolSandbox();
    ToolSandbox(const ToolSandbox&) = delete;
    ToolSandbox& operator=(const ToolSandbox&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // Host path of a logical absolute path ("/dev/mem" -> "<root>/dev/mem").
    std::filesystem::path host(const std::string& logical) const;
    // "<root>/dev/mem" as a sparse file of 4 GiB.
    std::filesystem::path makeDevMem() const;
    // Creates a file (and its folders) with the given content.
    void writeFile(const std::string& logical, const std::string& content) const;
    std::string readFile(const std::string& logical) const;
    // Lines of "<root>/system-actions.log".
    std::vector<std::string> actions() const;

private:
    std::filesystem::path root_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// Reads a whole host file (empty when absent).
std::string read_host_file(const std::filesystem::path& path);
