// Puts process-wide state back after every test of a program, so that its cases can share one
// process: VEZ_RESET_AFTER_EACH_TEST(function) at namespace scope of one test source.
#pragma once

#include <gtest/gtest.h>

namespace vez_testing {

class ResetAfterEachTest : public ::testing::EmptyTestEventListener {
public:
    explicit ResetAfterEachTest(void (*reset)()) : reset_(reset) {}
    void OnTestEnd(const ::testing::TestInfo&) override { reset_(); }

private:
    void (*reset_)();
};

struct ResetRegistration {
    explicit ResetRegistration(void (*reset)())
    {
        ::testing::UnitTest::GetInstance()->listeners().Append(new ResetAfterEachTest(reset));
    }
};

} // namespace vez_testing

#define VEZ_RESET_AFTER_EACH_TEST(function)                                                                            \
    static const ::vez_testing::ResetRegistration vezResetAfterEachTest_                                               \
    {                                                                                                                  \
        function                                                                                                       \
    }
