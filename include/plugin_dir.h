// The scan of a plugin folder, shared by the analysis-plugin loader and the link manager:
// names in sorted order, regular files only and never "lost+found".
#pragma once

#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include <dirent.h>
#include <sys/stat.h>

// The names scandir found, freed when the list goes.
class PluginNameList {
public:
    PluginNameList() = default;
    ~PluginNameList()
    {
        for (int i = 0; i < count_; ++i)
            std::free(list_[i]);
        std::free(list_);
    }
    PluginNameList(const PluginNameList&) = delete;
    PluginNameList& operator=(const PluginNameList&) = delete;

    int scan(const char* dir, int (*filter)(const dirent*))
    {
        count_ = ::scandir(dir, &list_, filter, ::alphasort);
        return count_;
    }
    std::span<dirent*> entries() const { return count_ > 0 ? std::span(list_, count_) : std::span<dirent*>(); }

private:
    dirent** list_ = nullptr;
    int count_ = 0;
};

// 1 for a regular file of dir other than "lost+found", else 0 (scandir filters call it with
// their own folder).
inline int plugin_isRegularFile(const char* dir, const dirent* entry)
{
    if (std::strcmp(entry->d_name, "lost+found") == 0)
        return 0;
    if (entry->d_type == DT_REG)
        return 1;
    if (entry->d_type != DT_UNKNOWN)
        return 0;
    // File systems that do not report the entry type.
    const std::string path = std::string(dir) + "/" + entry->d_name;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}
