// The package tool's temporaries: the shared mechanism (tool_tempfile.h) with the tool's own
// prefix, at paths resolved within the tool root.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fw_tempfile.h"
#include "tool_root_path.h"

// Creates, commits and discards the tool's temporaries, and removes those left behind by earlier
// runs. Creation resolves the path within the tool root and hands the folder and the last name to
// the shared mechanism together with the caller's record; commit and discard then work on that
// same record. A path that ends in something other than a regular file, or that leads out of the
// root, is refused with errno set.
extern "C" int fw_temp_create(FW_TEMP_FILE* file, const char* path, int extraFlags)
{
    if (file == nullptr || path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    file->folder = -1;
    ToolRootWalk walk;
    switch (walk.find(path, ToolRootWalk::LastLink::Keep)) {
    case ToolLookup::Found:
    case ToolLookup::Missing:
        return tool_temp_create(file, walk.folder(), walk.name().c_str(), FW_TEMP_PREFIX, extraFlags);
    case ToolLookup::NotRegular:
        // The walk keeps a link in last place unfollowed, so a link can be told apart here from a
        // folder or a device.
        errno = S_ISLNK(walk.status().st_mode) ? ELOOP : EEXIST;
        return -1;
    case ToolLookup::LeavesRoot:
        std::printf("%s: a link or .. leads out of %s\n", path, walk.top().c_str());
        errno = EXDEV;
        return -1;
    case ToolLookup::Failed:
        break;
    }
    return -1;
}

extern "C" int fw_temp_commit(FW_TEMP_FILE* file)
{
    return tool_temp_commit(file);
}

extern "C" void fw_temp_discard(FW_TEMP_FILE* file)
{
    tool_temp_discard(file);
}

extern "C" void fw_temp_clear_stale(const char* folder)
{
    ToolRootWalk walk;
    const int fd = folder != nullptr ? walk.openFolder(folder) : -1;
    if (fd < 0)
        return;
    // On success the stream owns fd and closedir closes it; on failure fd is still ours to close.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    const size_t length = std::strlen(folder);
    const char* separator = (length > 0 && folder[length - 1] == '/') ? "" : "/";
    while (const dirent* entry = ::readdir(dir)) {
        struct stat info {};
        // The prefix alone is not enough: a link or folder with a fitting name is not a regular
        // file and stays.
        if (!tool_temp_name(entry->d_name, FW_TEMP_PREFIX) ||
            ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (::unlinkat(fd, entry->d_name, 0) == 0)
            std::printf("removed %s%s%s, left by an earlier run\n", folder, separator, entry->d_name);
    }
    ::closedir(dir);
}

extern "C" void fw_temp_remove_on_signals(void)
{
    tool_temp_remove_on_signals();
}
