// Paths resolved within the tool root one name at a time.
#include "tool_root_path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <unistd.h>

#include "tool_env.h"

namespace {

// Resolves a path by opening one folder after another, each relative to the one before, and
// interprets links and ".." itself so that they stay within the root. folders_ is the stack of
// open descriptors from the starting folder to the current one: a folder name pushes, ".." pops.
// Both find and openFolder run walk, which first drops the state of the walk before.
constexpr int kMaxLinks = 40;

std::deque<std::string> splitPath(const std::string& path)
{
    std::deque<std::string> names;
    size_t at = 0;
    // Empty names are dropped, so "/a//b/" gives a and b.
    while (at <= path.size()) {
        const size_t end = std::min(path.find('/', at), path.size());
        if (end > at)
            names.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

int openFolderAt(int folder, const char* name)
{
    // O_NOFOLLOW makes the open fail if the name has become a link since it was examined.
    return ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

ToolRootWalk::~ToolRootWalk()
{
    close();
}

void ToolRootWalk::close()
{
    for (const int fd : folders_)
        ::close(fd);
    folders_.clear();
    name_.clear();
}

ToolLookup ToolRootWalk::find(const char* logicalPath, LastLink last)
{
    return walk(logicalPath, last, false);
}

int ToolRootWalk::openFolder(const char* logicalPath)
{
    const ToolLookup found = walk(logicalPath, LastLink::Follow, true);
    // walk leaves errno alone in this case, so it is set here.
    if (found == ToolLookup::LeavesRoot)
        errno = EXDEV;
    if (found != ToolLookup::Found)
        return -1;
    const int fd = folders_.back();
    // Taken off the stack before close(), so the descriptor stays open and now belongs to the
    // caller.
    folders_.pop_back();
    close();
    return fd;
}

ToolLookup ToolRootWalk::walk(const char* logicalPath, LastLink last, bool lastIsFolder)
{
    close();
    status_ = {};
    if (logicalPath == nullptr || logicalPath[0] == '\0') {
        errno = ENOENT;
        return ToolLookup::Failed;
    }
    const bool absolute = logicalPath[0] == '/';
    const std::string root = absolute ? tool_host_root(logicalPath) : "";
    top_ = root.empty() ? "/" : root;
    // Only an absolute path in a root is held within it; elsewhere ".." at the first folder
    // goes up as the system does.
    const bool confined = absolute && !root.empty();
    const int start = ::open(absolute ? top_.c_str() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (start < 0)
        return ToolLookup::Failed;
    folders_.push_back(start);
    std::deque<std::string> rest = splitPath(logicalPath);
    int links = 0;
    while (!rest.empty()) {
        const std::string name = rest.front();
        rest.pop_front();
        if (name == ".")
            continue;
        if (name == "..") {
            // The starting folder is never popped: in a root, "/a/../../b" enters a, leaves it,
            // and is refused at the second "..".
            if (folders_.size() > 1) {
                ::close(folders_.back());
                folders_.pop_back();
                continue;
            }
            if (confined)
                return ToolLookup::LeavesRoot;
            const int parent = openFolderAt(folder(), "..");
            if (parent < 0)
                return ToolLookup::Failed;
            ::close(folders_.back());
            // The parent takes the place of the starting folder, so the stack keeps one entry.
            folders_.back() = parent;
            continue;
        }
        struct stat st {};
        if (::fstatat(folder(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Only an absent last name counts as Missing, with its parent folder still open on the
            // stack; an absent folder on the way is a failure.
            if (errno == ENOENT && rest.empty() && !lastIsFolder) {
                name_ = name;
                return ToolLookup::Missing;
            }
            return ToolLookup::Failed;
        }
        const bool lastName = rest.empty();
        // Keep spares only a link in last place, which then ends as NotRegular with the link's own
        // status.
        if (S_ISLNK(st.st_mode) && !(lastName && !lastIsFolder && last == LastLink::Keep)) {
            // Links are counted over the whole path, so a loop ends with ELOOP at the 41st.
            if (++links > kMaxLinks) {
                errno = ELOOP;
                return ToolLookup::Failed;
            }
            // The spare byte shows a target that grew since fstatat: a completely filled buffer
            // may be cut short and is refused.
            std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
            const ssize_t n = ::readlinkat(folder(), name.c_str(), target.data(), target.size());
            if (n <= 0 || static_cast<size_t>(n) >= target.size()) {
                errno = n < 0 ? errno : EIO;
                return ToolLookup::Failed;
            }
            target.resize(static_cast<size_t>(n));
            if (target[0] == '/') { // from the top: the root, or the system's "/"
                // The new top is opened before the old folders are closed, so a failure leaves the
                // stack valid.
                const int top = ::open(confined ? top_.c_str() : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (top < 0)
                    return ToolLookup::Failed;
                for (const int fd : folders_)
                    ::close(fd);
                folders_.assign(1, top);
            }
            const std::deque<std::string> inner = splitPath(target);
            // The target's names go before those still to come: with b a link to x/y, "b/c"
            // continues as x, y, c. A relative target starts in the link's own folder, which is
            // still the current one.
            rest.insert(rest.begin(), inner.begin(), inner.end());
            continue;
        }
        if (lastName && !lastIsFolder) {
            name_ = name;
            status_ = st;
            return S_ISREG(st.st_mode) ? ToolLookup::Found : ToolLookup::NotRegular;
        }
        const int next = openFolderAt(folder(), name.c_str());
        if (next < 0)
            return ToolLookup::Failed;
        folders_.push_back(next);
    }
    // Here each name has been entered as a folder; for "/" that is the starting folder itself.
    if (lastIsFolder)
        return ToolLookup::Found;
    return ToolLookup::NotRegular; // the path names a folder
}
