// A temporary folder used as AI_HOME_ROOT for one test: "<root>/home/app" exists while it lives.
// TempFolder is a temporary folder alone (no environment change, so it may be made while other
// threads run), removed with what it holds when it goes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "ai_paths.h"

class TempRoot {
public:
    TempRoot()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vezai-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
        std::filesystem::create_directories(path_ / "home/app");
        ::setenv(AI_HOME_ROOT_ENV, path_.c_str(), 1);
    }
    ~TempRoot()
    {
        ::unsetenv(AI_HOME_ROOT_ENV);
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path homeApp() const { return path_ / "home/app"; }

private:
    std::filesystem::path path_;
};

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
