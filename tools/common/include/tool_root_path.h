// Logical paths resolved within the tool root one name at a time, so that nothing a tool reads
// or writes lies outside the root, whatever links or ".." names the path or the root's folders
// hold. An absolute path starts at the folder tool_host_root names ("/" without a root), a
// relative one at the working folder (as tool_host_path leaves it). Symbolic links on the way
// are followed within the root (an absolute one from the root itself); a ".." or a link that
// would climb out of the root is refused.
#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

enum class ToolLookup {
    Found,      // the last name is a regular file
    Missing,    // the folder is there, the last name is not
    NotRegular, // the last name is no regular file (see status(): a kept link, a folder...)
    LeavesRoot, // a ".." or a link leads out of the root
    Failed,     // a folder on the way is missing or cannot be opened (errno says why)
};

class ToolRootWalk {
public:
    // Whether a symbolic link at the last name is followed (within the root) or taken as it is.
    enum class LastLink { Follow, Keep };

    ToolRootWalk() = default;
    ~ToolRootWalk();
    ToolRootWalk(const ToolRootWalk&) = delete;
    ToolRootWalk& operator=(const ToolRootWalk&) = delete;

    // Finds the folder that holds the last name of `logicalPath`: then folder() is open on it
    // and name() is the last name. A path that ends in a folder name (or "/", ".") gives
    // NotRegular.
    ToolLookup find(const char* logicalPath, LastLink last);
    // Opens the folder that `logicalPath` names: its descriptor (close-on-exec, the caller's to
    // close), or -1 with errno set (EXDEV when the path leads out of the root).
    int openFolder(const char* logicalPath);

    int folder() const { return folders_.empty() ? -1 : folders_.back(); }
    const std::string& name() const { return name_; }
    // The last name's own status (not followed when it is a kept link), after Found or
    // NotRegular.
    const struct stat& status() const { return status_; }
    // The folder an absolute path starts at: the root, or "/" without one.
    const std::string& top() const { return top_; }

private:
    ToolLookup walk(const char* logicalPath, LastLink last, bool lastIsFolder);
    void close();

    std::vector<int> folders_;
    std::string name_;
    std::string top_;
    struct stat status_ {};
};
