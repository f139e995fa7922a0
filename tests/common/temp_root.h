// A temporary folder used as AI_HOME_ROOT for one test: "<root>/home/app" exists while it lives.
// TempFolder is a temporary folder alone (no environment change, so it may be made while other
// threads run), removed with what it holds when it goes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "ai_paths.h"

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vezai-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~TempFolder()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Empty when no folder could be made.
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class TempRoot {
public:
    TempRoot()
    {
        std::filesystem::create_directories(folder_.path() / "home/app");
        ::setenv(AI_HOME_ROOT_ENV, folder_.path().c_str(), 1);
    }
    ~TempRoot() { ::unsetenv(AI_HOME_ROOT_ENV); }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& path() const { return folder_.path(); }
    std::filesystem::path homeApp() const { return path() / "home/app"; }

private:
    TempFolder folder_;
};
