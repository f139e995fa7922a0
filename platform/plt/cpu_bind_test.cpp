// Task binding within the CPUs of the process: the test gives its process some of the CPUs it
// was given (its first thread's set, which every thread started later inherits) and binds
// threads of its own.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <thread>
#include <vector>

#include "plt_cpu.h"

namespace {

std::vector<int32_t> cpusOf(const cpu_set_t& set)
{
    std::vector<int32_t> cpus;
    for (int32_t cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    return cpus;
}

cpu_set_t setOf(const std::vector<int32_t>& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int32_t cpu : cpus)
        CPU_SET(cpu, &set);
    return set;
}

// The CPUs the calling thread may use.
std::vector<int32_t> threadCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(pthread_getaffinity_np(pthread_self(), sizeof set, &set), 0);
    return cpusOf(set);
}

// Runs body on a thread of its own (started with the process's CPUs) and waits for it.
void onThread(const std::function<void()>& body)
{
    std::thread(body).join();
}

// Gives the process (its first thread, which runs the tests) some of the CPUs it was given and
// gives them all back after the test.
class CpuBind : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(gettid(), getpid()) << "the tests run on the process's first thread";
        CPU_ZERO(&given_);
        ASSERT_EQ(sched_getaffinity(0, sizeof given_, &given_), 0);
    }
    void TearDown() override { EXPECT_EQ(sched_setaffinity(0, sizeof given_, &given_), 0); }

    std::vector<int32_t> given() const { return cpusOf(given_); }
    static void giveProcess(const std::vector<int32_t>& cpus)
    {
        const cpu_set_t set = setOf(cpus);
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    }

private:
    cpu_set_t given_;
};

// Core n is the n-th of the process's CPUs, modulo their number: with the CPUs at odd places
// of those given (every other one, the first left out: the lowest CPUs are not the process's),
// and with all of them.
TEST_F(CpuBind, CoreNIsTheNthCpuOfTheProcessModuloTheirNumber)
{
    std::vector<int32_t> odd;
    for (size_t i = 1; i < given().size(); i += 2)
        odd.push_back(given()[i]);
    if (odd.empty())
        odd = given(); // a single CPU: every core is that one
    for (const auto& process : {odd, given()}) {
        SCOPED_TRACE(::testing::PrintToString(process));
        giveProcess(process);
        const int32_t count = static_cast<int32_t>(process.size());
        for (int32_t core = 0; core < 2 * count + 1; ++core) {
            SCOPED_TRACE(core);
            onThread([&] {
                int32_t cpu = -1;
                ASSERT_EQ(plt_cpu_bindThread(core, &cpu), 0);
                EXPECT_EQ(cpu, process[core % count]);
                EXPECT_EQ(threadCpus(), std::vector<int32_t>{process[core % count]});
            });
        }
    }
}

// A thread bound once and bound again takes the core among the process's CPUs, not among the
// one it was bound to; no CPU is asked for.
TEST_F(CpuBind, ABoundThreadBindsAgainAmongTheProcessCpus)
{
    const std::vector<int32_t> process = given();
    onThread([&] {
        ASSERT_EQ(plt_cpu_bindThread(0, nullptr), 0);
        ASSERT_EQ(plt_cpu_bindThread(1, nullptr), 0);
        EXPECT_EQ(threadCpus(), std::vector<int32_t>{process[1 % process.size()]});
    });
}

// On a machine that gives the process its CPUs from 0 on (the device gives every core), core n
// is CPU n.
TEST_F(CpuBind, WithEveryCpuFromZeroCoreNIsCpuN)
{
    const std::vector<int32_t> process = given();
    if (process.back() != static_cast<int32_t>(process.size()) - 1)
        GTEST_SKIP() << "the process was given CPUs that do not start at 0 without a gap";
    for (int32_t core = 0; core < static_cast<int32_t>(process.size()); ++core)
        onThread([&] {
            int32_t cpu = -1;
            ASSERT_EQ(plt_cpu_bindThread(core, &cpu), 0);
            EXPECT_EQ(cpu, core);
        });
}

// A binding that cannot be honoured is refused with its reason and the thread keeps the
// process's CPUs.
TEST_F(CpuBind, ANegativeCoreIsRefusedAndTheThreadLeftAsItWas)
{
    const std::vector<int32_t> process = given();
    onThread([&] {
        int32_t cpu = 77;
        EXPECT_EQ(plt_cpu_bindThread(-1, &cpu), EINVAL);
        EXPECT_EQ(cpu, 77);
        EXPECT_EQ(threadCpus(), process);
    });
}

} // namespace
