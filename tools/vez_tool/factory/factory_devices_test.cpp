// Sensor, clock, watchdog, input-detection and memory items against fakes and sandbox files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/hidraw.h>
#include <linux/i2c-dev.h>
#include <linux/input.h>
#include <linux/rtc.h>
#include <linux/watchdog.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "factory_fakes.h"
#include "item_runner.h"
#include "scripted_clock.h"
#include "tool_sandbox.h"
#include "vez_factory.h"
#include "vez_factory_testing.h"

namespace fs = std::filesystem;

namespace {

// Drives factory items by registering fakes under device paths, running an item and checking its
// text, its return value and the requests the fake saw. Files in the sandbox matter too: the
// detection items look for nodes there, and the infrared and PCIe tests use a real fifo and a
// memory file. ScriptedClock replaces real waiting, except in the two-process PCIe test, which
// lays a real-time clock over it. The round limit and the sysinfo hook are process-wide, so the
// destructor clears them for the next test.
class DeviceItems : public testing::Test {
protected:
    ~DeviceItems() override
    {
        factory_testing_set_round_limit(0);
        factory_testing_set_sysinfo(nullptr);
    }
    // Adding a path again replaces the fake behind it, which the tests use to switch from a
    // working device to a failing one. Many answers capture locals by reference, so those locals
    // must outlive the last run that uses them.
    std::shared_ptr<FakeHandler> handler(const std::string& path, std::function<int(unsigned long, void*)> answer)
    {
        auto fake = std::make_shared<FakeHandler>();
        fake->handler = std::move(answer);
        devices_.add(path, fake);
        return fake;
    }
    // Creates an empty file at the logical path, so that an item looking for the node finds it.
    // Requests to the node are still answered by the fake added for that path.
    void touch(const std::string& logical) { sandbox_.writeFile(logical, ""); }

    ToolSandbox sandbox_;
    FakeDevices devices_;
    ScriptedClock clock_;
};

// A settable clock reading the scripted clock: running or stopped.
struct FakeRtc {
    bool running = true;
    // The time shown when the tool clock reads 0; a running clock adds the elapsed seconds to it.
    int64_t base = 1735689600; // 2025-01-01 00:00:00
    std::vector<struct rtc_time> sets;

    int answer(unsigned long request, void* arg)
    {
        if (request == RTC_RD_TIME) {
            const time_t now = static_cast<time_t>(base + (running ? tool_now_ms() / 1000 : 0));
            struct tm tm {};
            gmtime_r(&now, &tm);
            // struct rtc_time has the same nine leading int fields as struct tm, so copying its
            // size fills each field. The bytes of struct tm beyond those nine are left out.
            std::memcpy(arg, &tm, sizeof(struct rtc_time));
            return 0;
        }
        if (request == RTC_SET_TIME) {
            struct rtc_time t {};
            std::memcpy(&t, arg, sizeof t);
            sets.push_back(t);
            struct tm tm {};
            std::memcpy(&tm, &t, sizeof t);
            // Takes off the seconds already elapsed, so that a read straight after the set gives
            // back the time just set. Set at 5 s, base becomes the new time minus 5, and a read at
            // 6 s shows the new time plus 1.
            base = static_cast<int64_t>(timegm(&tm)) - static_cast<int64_t>(tool_now_ms() / 1000);
            return 0;
        }
        errno = ENOTTY;
        return -1;
    }
};

} // namespace

TEST_F(DeviceItems, RtcRunningClockIsSetAndStoppedClockIsNot)
{
    FakeRtc rtc;
    handler("/dev/rtc0", [&rtc](unsigned long r, void* a) { return rtc.answer(r, a); });
    auto run = run_item(rtc_test, {"rtc"});
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(contains(run.out, "2025-01-01 00:00:05\nRTC走时测试成功。\n设置RTC时间: 2015-04-01 08:57:23\n"))
        << run.out;
    EXPECT_TRUE(contains(run.out, "测试设置后的走时:\n2015-04-01 08:57:24\n"));
    EXPECT_TRUE(contains(run.out, "2015-04-01 08:57:29\nRTC测试完毕\n"));
    ASSERT_EQ(rtc.sets.size(), 1u);
    // Years count from 1900 and months from 0, so 115 and 3 stand for April 2015.
    EXPECT_EQ(rtc.sets[0].tm_year, 115);
    EXPECT_EQ(rtc.sets[0].tm_mon, 3);

    // A stopped clock returns the same second at each read. The item must then report no success
    // and must not set the clock, so sets stays empty.
    FakeRtc stopped;
    stopped.running = false;
    handler("/dev/rtc0", [&stopped](unsigned long r, void* a) { return stopped.answer(r, a); });
    auto still = run_item(rtc_test, {"rtc"});
    EXPECT_TRUE(stopped.sets.empty());
    EXPECT_FALSE(contains(still.out, "RTC走时测试成功"));
    EXPECT_TRUE(contains(still.out, "2025-01-01 00:00:00\n2025-01-01 00:00:00\n"));
}

TEST_F(DeviceItems, WatchdogIsFedTenTimes)
{
    std::vector<std::pair<unsigned long, int>> requests;
    handler("/dev/watchdog", [&requests](unsigned long r, void* a) {
        // Keeps the int behind the argument, or 0 when the request carries no pointer, so that
        // each request fits one pair.
        requests.emplace_back(r, a != nullptr ? *static_cast<int*>(a) : 0);
        return 0;
    });
    // The limit shortens the closing count of seconds to three lines. The ten feeds are a fixed
    // number and are not cut by it.
    factory_testing_set_round_limit(3);
    auto run = run_item(watchdog_test, {"watchdog"});
    EXPECT_EQ(run.result, 0);
    size_t feeds = 0;
    for (const auto& [r, v] : requests)
        feeds += r == WDIOC_KEEPALIVE;
    EXPECT_EQ(feeds, 10u);
    // One timeout, ten feeds, disable, enable and a second timeout: 1 + 10 + 2 + 1 = 14. That puts
    // the feeds at indexes 1 to 10 and the later requests at 11 to 13.
    ASSERT_EQ(requests.size(), 14u);
    EXPECT_EQ(requests.front(), (std::pair<unsigned long, int>{WDIOC_SETTIMEOUT, 9}));
    EXPECT_EQ(requests[11], (std::pair<unsigned long, int>{WDIOC_SETOPTIONS, WDIOS_DISABLECARD}));
    EXPECT_EQ(requests[12], (std::pair<unsigned long, int>{WDIOC_SETOPTIONS, WDIOS_ENABLECARD}));
    EXPECT_EQ(requests[13], (std::pair<unsigned long, int>{WDIOC_SETTIMEOUT, 29}));
    EXPECT_TRUE(contains(run.out, "已喂狗10次\n开门狗已关闭，检查倒计时10秒后能否保持正常:\n倒计时10秒\n"));
    EXPECT_TRUE(contains(run.out, "若30秒后开门狗复位，则测试成功。\n已过去1秒\n已过去2秒\n已过去3秒\n"));

    // Only the feed fails, so the timeout request before it succeeds and the result -5 (-EIO) must
    // come from the feed.
    handler("/dev/watchdog", [](unsigned long r, void*) { return r == WDIOC_KEEPALIVE ? (errno = EIO, -1) : 0; });
    auto failed = run_item(watchdog_test, {"watchdog"});
    EXPECT_EQ(failed.result, -5);
    EXPECT_TRUE(contains(failed.out, "喂狗失败"));
}

TEST_F(DeviceItems, InfraredEventsFromAPipe)
{
    fs::create_directories(sandbox_.host("/dev"));
    const std::string fifo = sandbox_.host("/dev/vezir").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // On Linux, opening a fifo for both reading and writing does not wait for a peer. It also
    // keeps a writer open, so the item's open does not block and its reads do not meet an early
    // end of input.
    const int writer = ::open(fifo.c_str(), O_RDWR);
    const uint32_t event[3] = {0x12, 0x34, 0x56};
    ASSERT_EQ(::write(writer, event, sizeof event), static_cast<ssize_t>(sizeof event));
    ASSERT_EQ(::write(writer, event, 5), 5); // a short event ends the loop
    // Both writes are already queued, so the second read gets just the 5 bytes and stops the loop
    // in round two. The limit of 5 is an upper bound that this run does not reach.
    factory_testing_set_round_limit(5);
    auto run = run_item(ir_receiver_test, {"ir"});
    ::close(writer);
    EXPECT_TRUE(contains(run.out, "请确认红外小板已经接入测试头!\nOpen device /dev/vezir success !\nir received\n"
                                  "irkey_datah: 0x12 ijrkey_datal: 0x34 irkey_state_code: 0x56\nRead ir err!"))
        << run.out;
    EXPECT_TRUE(contains(run.out, "Device /dev/vezir closed !\n"));
}

TEST_F(DeviceItems, TemperatureAndFan)
{
    handler("/dev/vezsensor", [](unsigned long, void* a) {
        *static_cast<int32_t*>(a) = 47;
        return 0;
    });
    int32_t duty = 30;
    handler("/dev/vezfan", [&duty](unsigned long r, void* a) {
        // Request number 1 stores the duty and any other request reads it. The variable is shared
        // with the test body, which can then see what really reached the fan.
        if (_IOC_NR(r) == 1)
            duty = *static_cast<int32_t*>(a);
        else
            *static_cast<int32_t*>(a) = duty;
        return 0;
    });
    EXPECT_EQ(run_item(temperature_test, {"temperat"}).out, "Temperature = 47\n");
    EXPECT_EQ(run_item(temperature_test, {"temperat", "x"}).out, "Input format error\n./temperat\n");
    EXPECT_EQ(run_item(fan_duty_tool, {"pwm_test"}).out, "Get pwm_duty = 30\n");
    EXPECT_EQ(run_item(fan_duty_tool, {"pwm_test", "80"}).out, "Set pwm_duty = 80 succeed\n");
    EXPECT_EQ(duty, 80);
    EXPECT_EQ(run_item(fan_duty_tool, {"pwm_test", "101"}).out, "Please input pwm duty from (0~100)\n");
    // Still 80: the value 101 was rejected before any request changed the duty.
    EXPECT_EQ(duty, 80);
    EXPECT_TRUE(contains(run_item(fan_duty_tool, {"pwm_test", "1", "2"}).out, "Input format error !\n"));
}

TEST_F(DeviceItems, TouchScreenAndJoystickDetection)
{
    // The numbers leave gaps on purpose for the expectations below: event3 and hidraw4 must be
    // found although the nodes between are absent.
    touch("/dev/input/event0");
    touch("/dev/input/event3");
    touch("/dev/hidraw1");
    touch("/dev/hidraw4");
    auto id = [](uint16_t vendor, uint16_t product) {
        return [vendor, product](unsigned long r, void* a) {
            if (r != EVIOCGID)
                return (errno = ENOTTY, -1);
            auto* in = static_cast<struct input_id*>(a);
            in->vendor = vendor;
            in->product = product;
            return 0;
        };
    };
    handler("/dev/input/event0", id(0x1234, 0x1));
    handler("/dev/input/event3", id(0x14E1, 0x6000));
    auto touchRun = run_item(touchscreen_detect, {"touchscreen"});
    EXPECT_TRUE(contains(touchRun.out, "[/dev/input/event0]: product: 0x1, vendor: 0x1234\n"
                                       "[/dev/input/event3]: product: 0x6000, vendor: 0x14e1\n"
                                       "测试完毕, 存在penmount设备[/dev/input/event3].\n\n"))
        << touchRun.out;

    auto raw = [](uint32_t bus, uint16_t vendor, uint16_t product) {
        return [=](unsigned long r, void* a) {
            if (r != HIDIOCGRAWINFO)
                return (errno = ENOTTY, -1);
            auto* info = static_cast<struct hidraw_devinfo*>(a);
            info->bustype = bus;
            // The vendor and product fields of hidraw_devinfo are signed 16-bit, so the cast keeps
            // the bits of the unsigned ids.
            info->vendor = static_cast<int16_t>(vendor);
            info->product = static_cast<int16_t>(product);
            return 0;
        };
    };
    // hidraw1 has the right vendor but another product and must be passed over; hidraw4 matches on
    // bus, vendor and product.
    handler("/dev/hidraw1", raw(3, 0x0483, 0x1111));
    handler("/dev/hidraw4", raw(3, 0x0483, 0x5710));
    EXPECT_TRUE(contains(run_item(joystick_detect, {"joystick"}).out, "存在摇杆键盘设备[/dev/hidraw4]"));
    // The same ids on bus type 5 instead of 3 no longer count, which shows that the bus type is
    // part of the match.
    handler("/dev/hidraw4", raw(5, 0x0483, 0x5710));
    EXPECT_TRUE(contains(run_item(joystick_detect, {"joystick"}).out, "不存在摇杆键盘设备"));
}

namespace {

// Shared by fakeSysinfo and the media handler: a release request raises it, and the next sysinfo
// call reports the larger total. It is not reset between runs, so each run starts from the total
// the last one left.
unsigned long g_totalRam = 0x20000000;
int fakeSysinfo(struct sysinfo* info)
{
    std::memset(info, 0, sizeof *info);
    info->totalram = g_totalRam;
    info->freeram = g_totalRam / 2;
    // With a unit of 1 the totals are plain bytes, which keeps the hex figures in the expected
    // text equal to g_totalRam.
    info->mem_unit = 1;
    return 0;
}

} // namespace

TEST_F(DeviceItems, MediaMemoryRelease)
{
    bool opened = false;
    unsigned long grow = 0x10000000;
    auto media = handler("/dev/vez_media", [&](unsigned long r, void* a) {
        // Set by any request, not by opening the device, so a false value shows that no request
        // was made.
        opened = true;
        auto* words = static_cast<uint32_t*>(a);
        if (_IOC_NR(r) == 1) {
            // There are two blocks, 0 and 1. Index 2 fails with EINVAL, which tells the item that
            // the list has ended.
            if (words[0] > 1)
                return (errno = EINVAL, -1);
            // Block 1 starts at 0x80000000 + 0x10000000 = 0x90000000; with its length of
            // 0x10000000 it ends at 0xA0000000, as the expected line prints.
            words[1] = 0x80000000u + words[0] * 0x10000000u;
            words[2] = 0x10000000u;
            words[4] = 0x40000;
            std::strcpy(reinterpret_cast<char*>(&words[5]), "memb");
            return 0;
        }
        // Any request other than number 1 counts as a release and adds grow to the total memory.
        g_totalRam += grow;
        return 0;
    });
    factory_testing_set_sysinfo(fakeSysinfo);
    {
        StdinFeed answer("n\n");
        auto no = run_item(media_memory_test, {"media"});
        EXPECT_EQ(no.result, -1);
        EXPECT_TRUE(contains(no.out, "please insmod media_memc.ko first\n测试结果：失败\n"));
        EXPECT_FALSE(opened);
    }
    {
        // Input that ends without an answer gives -22 (-EINVAL), unlike the -1 of a clear "n".
        StdinFeed nothing("");
        EXPECT_EQ(run_item(media_memory_test, {"media"}).result, -22);
    }
    {
        StdinFeed answer("y\n");
        auto yes = run_item(media_memory_test, {"media"});
        EXPECT_EQ(yes.result, 0);
        EXPECT_TRUE(contains(yes.out, "MEMB[1](0x90000000 + 0x10000000 = 0xA0000000), MEM_STAT=0, SIZE=262144  KB,"))
            << yes.out;
        EXPECT_TRUE(contains(yes.out, "未释放前 Totalram:0x20000000\n"));
        EXPECT_TRUE(contains(yes.out, "释放后 Totalram:0x30000000\n"));
        EXPECT_TRUE(contains(yes.out, "测试结果：测试通过\n"));
    }
    {
        // Half the growth of the passing run: the total goes from the 0x30000000 left by that run
        // to 0x38000000, which the item must report as a failure.
        grow = 0x8000000;
        StdinFeed answer("y\n");
        auto partly = run_item(media_memory_test, {"media"});
        EXPECT_EQ(partly.result, -1);
        EXPECT_TRUE(contains(partly.out, "测试结果：失败（释放前OS mem：0x30000000 释放后OS mem ：0x38000000）\n"));
    }
}

namespace {

// /dev/vez_memdev: physical memory mapped from a private area; request 40 recorded.
class FakeMemdev : public FakeDevice {
public:
    std::vector<uint32_t> mapped; // the three words of request 40
    off_t offset = -1;
    // Notes the offset asked for, then hands out zeroed private memory of the same length. The
    // item can write to it without touching physical memory.
    void* mmap(size_t length, int prot, int flags, off_t at) override
    {
        offset = at;
        (void)flags;
        return ::mmap(nullptr, length, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    int ioctl(unsigned long, void* arg) override
    {
        const auto* words = static_cast<const uint32_t*>(arg);
        // Copies exactly three words, so the argument must point to at least twelve bytes.
        mapped.assign(words, words + 3);
        return 0;
    }
};

// The PCIe receiver's first sleep is its first poll of the window: from then on it is ready for
// the sender. It says so once on a pipe and sleeps on as the clock it replaced.
int g_readyPipe = -1;
const ToolClockOps* g_receiverClock = nullptr;

// Clock operations are plain function pointers without a context, so the pipe and the replaced
// clock are held in globals. g_receiverClock must be set before this function is installed. The
// byte goes out before the sleep, so the sender is not held up by it.
void sleepAndTellReady(uint32_t us)
{
    if (g_readyPipe >= 0) {
        const char ready = 'r';
        (void)!::write(g_readyPipe, &ready, 1);
        ::close(g_readyPipe);
        g_readyPipe = -1;
    }
    g_receiverClock->sleep_us(us);
}

} // namespace

TEST_F(DeviceItems, MediaMemoryZoneAllocatesMapsFillsAndFrees)
{
    // The item writes through this address after it has passed through a 32-bit word, so the block
    // must lie where 32 bits can hold its address.
    static uint8_t area[1 << 20];
    std::vector<unsigned> requests;
    bool firstUnmapStepFails = false;
    const auto mmz = [&requests, &firstUnmapStepFails](unsigned long r, void* a) {
        // Packs the request type into the high byte and the number into the low byte, so one list
        // shows the order of requests across both types.
        requests.push_back(_IOC_NR(r) | (_IOC_TYPE(r) << 8));
        if (_IOC_TYPE(r) == 'c' && firstUnmapStepFails)
            return (errno = EIO, -1);
        auto* words = static_cast<uint32_t*>(a);
        if (_IOC_NR(r) == 10) {
            words[0] = 0x9F000000u;
            // The name is written at byte 56 of the argument and the physical address in word 0,
            // where the item is expected to look for them.
            std::strcpy(reinterpret_cast<char*>(a) + 56, "anonymous");
        } else if (_IOC_NR(r) == 21) {
            words[4] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(area));
        }
        return 0;
    };
    handler("/dev/mmz_userdev", mmz);
    auto memdev = std::make_shared<FakeMemdev>();
    devices_.add("/dev/vez_memdev", memdev);
    factory_testing_set_round_limit(3); // three fills instead of 10,000
    auto run = run_item(mmz_test, {"mmz"});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(requests, (std::vector<unsigned>{('m' << 8) | 10, ('m' << 8) | 21, ('m' << 8) | 11, ('c' << 8) | 40,
                                               ('m' << 8) | 22, ('m' << 8) | 12}));
    // Checking the first and the last byte shows that the fill reaches both ends of the 1 MiB
    // block.
    EXPECT_EQ(area[0], 0xAA);
    EXPECT_EQ(area[(1 << 20) - 1], 0xAA);
    EXPECT_TRUE(contains(run.out, "phys_addr       :0x9f000000\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "flags           :MAP_SHARED\n"));
    EXPECT_TRUE(contains(run.out, "mmz_name        :anonymous\n"));
    EXPECT_EQ(memdev->offset, 0x9F000000);
    ASSERT_EQ(memdev->mapped.size(), 3u);
    EXPECT_EQ(memdev->mapped[0], 0x9F000000u);
    EXPECT_EQ(memdev->mapped[2], 1u << 20);

    // A failed first unmap step is reported, and the second step still unmaps the block.
    requests.clear();
    firstUnmapStepFails = true;
    auto unmapStepFails = run_item(mmz_test, {"mmz"});
    EXPECT_EQ(unmapStepFails.result, 0);
    // The same six requests as in the good run: the failure must not skip the two requests that
    // follow it.
    EXPECT_EQ(requests, (std::vector<unsigned>{('m' << 8) | 10, ('m' << 8) | 21, ('m' << 8) | 11, ('c' << 8) | 40,
                                               ('m' << 8) | 22, ('m' << 8) | 12}));
    EXPECT_TRUE(contains(unmapStepFails.out, "unmap failed(-5)\n")) << unmapStepFails.out;

    // Only request 10 fails, so the item stops at the allocation with -12 (-ENOMEM).
    handler("/dev/mmz_userdev", [](unsigned long r, void*) { return _IOC_NR(r) == 10 ? (errno = ENOMEM, -1) : 0; });
    auto failed = run_item(mmz_test, {"mmz"});
    EXPECT_EQ(failed.result, -12);
    EXPECT_TRUE(contains(failed.out, "malloc failed\n"));
}

TEST_F(DeviceItems, PcieSenderAndReceiverMeetInTwoProcesses)
{
    sandbox_.makeDevMem();
    {
        StdoutCapture quiet;
        int result = 0;
        testing::internal::CaptureStderr();
        result = run_item(pcie_window_test, {"pcietran", "recv"}).result;
        EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "Usage: pcietran [option] send/recv addr"));
        EXPECT_EQ(result, -1);
    }
    EXPECT_TRUE(contains(run_item(pcie_window_test, {"pcietran", "send", "0"}).out, "addr: 0x0 invalid\n"));

    // Real time: each side waits its 100 polls of 50 ms for the other, as on the board.
    ScaledClock realTime(1);
    factory_testing_set_round_limit(5);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Empties the stdio buffer before the fork; otherwise the child would inherit the pending text
    // and print it a second time.
    std::fflush(stdout);
    const pid_t receiver = ::fork();
    if (receiver == 0) {
        ::close(ready[0]);
        g_readyPipe = ready[1];
        // Must come before the table below, which copies its other operations from this clock, and
        // before the new table is installed.
        g_receiverClock = &tool_clock();
        // Static, so the table stays valid while the clock layer uses it. Only the sleep operation
        // differs from the clock it replaces.
        static const ToolClockOps telling{sleepAndTellReady,          g_receiverClock->wait_signal,
                                          g_receiverClock->now_ms,    g_receiverClock->make_timer,
                                          g_receiverClock->arm_timer, g_receiverClock->delete_timer};
        tool_clock_set_ops(&telling);
        std::string a = "pcietran", b = "recv", c = "10000100";
        char* argv[] = {a.data(), b.data(), c.data(), nullptr};
        const int result = pcie_window_test(3, argv);
        // _exit does not flush stdio, so the output is flushed by hand. Leaving through _exit also
        // keeps the child from running the fixture's destructors on the sandbox that the parent
        // still uses.
        std::fflush(stdout);
        ::_exit(result == 0 ? 0 : 1);
    }
    ::close(ready[1]);
    // The sender starts once the receiver polls the window, however long a busy machine kept
    // the new process from it.
    pollfd said{ready[0], POLLIN, 0};
    char word = 0;
    // The parent has closed its own write end, so if the receiver dies early the pipe reports the
    // end, read returns 0 and the test fails at once instead of waiting the full 120 seconds.
    const bool polling = ::poll(&said, 1, 120000) == 1 && ::read(ready[0], &word, 1) == 1;
    ::close(ready[0]);
    if (!polling) {
        ::kill(receiver, SIGKILL);
        ::waitpid(receiver, nullptr, 0);
        FAIL() << "the receiver never began to poll the window";
    }
    auto sender = run_item(pcie_window_test, {"pcietran", "send", "10000100"});
    int status = -1;
    ::waitpid(receiver, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(sender.result, 0);
    EXPECT_TRUE(contains(sender.out, " *******pcie send at 0x10000100 *******\n")) << sender.out;
    // The sender met the receiver's pattern in every round: no window print-out.
    EXPECT_FALSE(contains(sender.out, "test_count = ")) << sender.out;
    // Reads the window from the sandbox file behind /dev/mem, at the same address that was given
    // to both sides. Either of the two patterns is accepted in the first byte.
    const int fd = ::open(sandbox_.host("/dev/mem").c_str(), O_RDONLY);
    uint8_t window[1280];
    ASSERT_EQ(::pread(fd, window, sizeof window, 0x10000100), static_cast<ssize_t>(sizeof window));
    ::close(fd);
    EXPECT_TRUE(window[0] == 0x5A || window[0] == 0xA5);
}

TEST_F(DeviceItems, PcieReceiverAloneWaitsInRoundsOfOneHundredPolls)
{
    sandbox_.makeDevMem();
    factory_testing_set_round_limit(2);
    auto alone = run_item(pcie_window_test, {"pcietran", "recv", "20000000"});
    EXPECT_EQ(alone.result, 0);
    // Each round: 100 polls of 50 ms, then the count and the whole window.
    EXPECT_TRUE(contains(alone.out, "test_count = 0\n0-0-0-")) << alone.out.substr(0, 200);
    // The window is all zero in the first print-out and holds 0xA5 in the second, although no
    // sender ran: the receiver wrote its own pattern between the rounds.
    EXPECT_TRUE(contains(alone.out, "test_count = 1\na5-a5-a5-"));
    // Each round sleeps once more after its 100 polls: 2 x 101 x 50,000 = 10,100,000 microseconds
    // on the scripted clock.
    EXPECT_EQ(clock_.sleptUs(), 2u * (100 + 1) * 50000u);
}

TEST_F(DeviceItems, NfsPathIsBoundedAndSent)
{
    std::string sent;
    handler("/dev/veznet", [&sent](unsigned long r, void* a) {
        EXPECT_EQ(_IOC_NR(r), 1u);
        // Copies the full 128 bytes however short the path is, so the item must pass a buffer of
        // at least that size.
        sent.assign(static_cast<const char*>(a), 128);
        return 0;
    });
    {
        StdinFeed line("\n");
        auto run = run_item(nfs_kill_test, {"nfskill"});
        EXPECT_EQ(run.result, 0);
        EXPECT_TRUE(contains(run.out, "Kill the nfs path[/mnt/test]\nKill the nfs path done.\n"));
        // An empty line selects the default path. The explicit length of 10 keeps the terminating
        // zero in the comparison, so the end of the string is checked too.
        EXPECT_EQ(sent.substr(0, 10), std::string("/mnt/test\0", 10));
    }
    {
        StdinFeed line(std::string(300, 'p') + "\n");
        auto run = run_item(nfs_kill_test, {"nfskill"});
        EXPECT_EQ(run.result, 0);
        // 300 characters are cut to 127 plus the terminating zero, which exactly fills the 128
        // bytes.
        EXPECT_EQ(sent, std::string(127, 'p') + '\0');
    }
}

TEST_F(DeviceItems, VersionDateFromTheI2cDevice)
{
    auto bus = std::make_shared<FakeI2cBus>();
    bus->registers[0x6C][0xF1] = 26;
    bus->registers[0x6C][0xF2] = 3;
    bus->registers[0x6C][0xF3] = 9;
    devices_.add("/dev/i2c-0", bus);
    auto run = run_item(version_date_test, {"verdate"});
    // This item returns 1 even though the date was read and printed. The year is 2000 plus the
    // register value 26, and month and day are printed without leading zeros.
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.out, "|版本日期|                   2026-3-9                        |\n"
                       "+--------+--------+--------+------------------------+--------+\n");
    EXPECT_EQ(bus->device, 0x6C);
    // Pins the order too: year, month and day registers are each read once.
    EXPECT_EQ(bus->readRegisters, (std::vector<uint16_t>{0xF1, 0xF2, 0xF3}));
}

TEST_F(DeviceItems, BlockWriter)
{
    const std::string path = (sandbox_.root() / "block.bin").string();
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    // Null data gives 1 and writes nothing, since the file ends up holding just "abcd".
    EXPECT_EQ(write_block(fd, nullptr, 4), 1);
    EXPECT_EQ(write_block(fd, "abcd", 4), 0);
    ::close(fd);
    EXPECT_EQ(read_binary(path), "abcd");
    StdoutCapture capture;
    EXPECT_EQ(write_block(-1, "abcd", 4), 0);
    // A failed write still returns 0, so the message is the only sign of it. The dump length is -1
    // printed as an unsigned 32-bit number.
    EXPECT_TRUE(contains(capture.finish(), "Dump memory error!wish len: 4, dump len:4294967295\n"));
}
