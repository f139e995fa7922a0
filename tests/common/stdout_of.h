// What a piece of code prints on standard output, for tests of the console lines.
#pragma once

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

template <typename F>
std::string stdoutOf(F&& body)
{
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    body();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}
