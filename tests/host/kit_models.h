// The model kit's models in a test's run folder: `vez_modelkit --frcnn|--ped|--face FOLDER`
// writes them before the tests run, and the environment variable the test is given names
// FOLDER; a test copies the files it needs into its own run folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>

// Copies the named files of `dir` in the kit's folder (named by the variable `env`) into
// runFolder/dir. Call from a set-up: a failure is fatal (check HasFatalFailure()).
inline void stageKitModels(const std::filesystem::path& runFolder, const char* env, const char* dir,
                           std::initializer_list<const char*> files)
{
    namespace fs = std::filesystem;
    const char* models = std::getenv(env);
    ASSERT_NE(models, nullptr) << env << " names the folder vez_modelkit wrote";
    const fs::path from = fs::path(models) / dir;
    const fs::path to = runFolder / dir;
    fs::create_directories(to);
    for (const char* name : files)
        ASSERT_TRUE(fs::copy_file(from / name, to / name)) << name;
}

// Copies the kit's whole model folder (named by the variable `env`) into runFolder/model.
inline void stageKitModelFolder(const std::filesystem::path& runFolder, const char* env)
{
    namespace fs = std::filesystem;
    const char* models = std::getenv(env);
    ASSERT_NE(models, nullptr) << env << " names the folder vez_modelkit wrote";
    fs::copy(fs::path(models) / "model", runFolder / "model", fs::copy_options::recursive);
}
