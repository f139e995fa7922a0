// What a thread of this process is doing, as the kernel sees it: a test that must let another
// thread run into a wait (for a lock, say) before it goes on waits until that thread sleeps.
#pragma once

#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The calling thread's id, as /proc/self/task names it.
inline pid_t currentThreadId()
{
    return gettid();
}

// Whether the thread sleeps (state S: it waits for a lock, an event or a time).
inline bool threadSleeps(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string text{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
    const size_t nameEnd = text.rfind(')'); // the name in parentheses may hold anything
    return nameEnd != std::string::npos && nameEnd + 2 < text.size() && text[nameEnd + 2] == 'S';
}

// The id of this process's thread that gave itself `name` (as far as the kernel keeps names:
// 15 characters); 0 when none has.
inline pid_t threadNamed(const std::string& name)
{
    constexpr size_t kKernelNameMax = 15;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string got;
        if (std::getline(comm, got) && got == name.substr(0, kKernelNameMax))
            return static_cast<pid_t>(std::stol(task.path().filename().string()));
    }
    return 0;
}

// The threads of this process that may run on a CPU outside `cpus`, one line each: the id, the
// name and the CPUs it may use ("1234 TskVcaClsProc: 1"). A thread that has ended meanwhile is
// left out.
inline std::vector<std::string> threadsOutside(const cpu_set_t& cpus)
{
    std::vector<std::string> outside;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
        cpu_set_t its;
        CPU_ZERO(&its);
        if (sched_getaffinity(tid, sizeof its, &its) != 0)
            continue;
        cpu_set_t beyond;
        CPU_XOR(&beyond, &its, &cpus);
        CPU_AND(&beyond, &beyond, &its);
        if (CPU_COUNT(&beyond) == 0)
            continue;
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        std::string line = std::to_string(tid) + " " + name + ":";
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &its))
                line += " " + std::to_string(cpu);
        outside.push_back(line);
    }
    return outside;
}
