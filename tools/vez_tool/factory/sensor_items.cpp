// Board items for the infrared receiver, temperature sensor, fan, watchdog, real-time clock
// and the detection of a touch screen and a joystick keyboard.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <linux/rtc.h>
#include <linux/watchdog.h>

#include "factory_internal.h"
#include "vez_factory.h"

// Runs independent board checks, each opening its own device node, making requests through the
// shared device helpers, printing what it learns and closing the node. The clock check is the only
// one split into helpers, which take its readings both before and after setting the time. The
// watchdog and clock checks depend on real elapsed time, so their sleeps are part of the test. The
// detection items report an absent device as text and still return 0.
extern "C" int32_t ir_receiver_test(int, char**)
{
    constexpr const char* kDevice = "/dev/vezir";
    std::printf("%s\n", fmsg(M_IR_CONFIRM));
    const int fd = dev_open(kDevice, O_RDONLY);
    if (fd < 0) {
        // errno is copied before printing, because printf may change it and the value is needed
        // again for the return.
        const int error = errno;
        std::printf("Open device %s err! errno: %d, %s\n", kDevice, error, std::strerror(error));
        return -error;
    }
    std::printf("Open device %s success !\n", kDevice);
    int error = 0;
    // A timeout uses up a round just as a received key does, so round_allowed bounds the waiting
    // as well as the events.
    for (uint64_t round = 0; round_allowed(round); ++round) {
        std::fflush(stdout);
        const int ready = wait_readable(fd, 1000);
        if (ready < 0) {
            error = errno;
            std::printf("Select recv err! errno is %d\n", error);
            break;
        }
        if (ready == 0) {
            std::printf("Select recv timeout!\n");
            continue;
        }
        uint32_t event[3] = {};
        if (tool_dev().read(fd, event, sizeof event) != static_cast<ssize_t>(sizeof event)) {
            error = errno;
            std::printf("Read ir err! errno is %d\n", error);
            break;
        }
        std::printf("ir received\n");
        std::printf("irkey_datah: 0x%lx ijrkey_datal: 0x%lx irkey_state_code: 0x%lx\n",
                    static_cast<unsigned long>(event[0]), static_cast<unsigned long>(event[1]),
                    static_cast<unsigned long>(event[2]));
    }
    dev_close(fd);
    std::printf("Device %s closed !\n", kDevice);
    std::fflush(stdout);
    // Failures inside the loop return a positive errno value, whereas a failed open returns a
    // negative one; 0 means the loop ended by its bound.
    return error;
}

extern "C" int32_t temperature_test(int argc, char**)
{
    if (argc > 1) {
        std::printf("Input format error\n./temperat\n");
        return -1;
    }
    const int fd = dev_open("/dev/vezsensor", O_RDWR);
    if (fd < 0) {
        std::printf("Open tsensor error!\n");
        return -1;
    }
    int32_t value = 0;
    int result = 0;
    if (dev_ioctl(fd, VEZSENSOR_GET_TEMP, &value) < 0) {
        std::printf("Ioctl error, errno = %d\n", errno);
        result = -1;
    } else {
        std::printf("Temperature = %d\n", value);
    }
    dev_close(fd);
    std::fflush(stdout);
    return result;
}

extern "C" int32_t fan_duty_tool(int argc, char** argv)
{
    if (argc > 2) {
        std::printf("Input format error !\nGet pwm duty: ./pwm_test\nSet pwm duty: ./pwm_test [count(0-100)]\n");
        return -1;
    }
    int32_t duty = 0;
    if (argc == 2) {
        duty = std::atoi(argv[1]);
        // The range is checked before the device is opened, so a rejected duty never reaches the
        // fan. Both 0 and 100 are accepted.
        if (duty < 0 || duty > 100) {
            std::printf("Please input pwm duty from (0~100)\n");
            return -1;
        }
    }
    const int fd = dev_open("/dev/vezfan", O_RDWR);
    if (fd < 0) {
        std::printf("Open vezfan error!\n");
        return -1;
    }
    // The argument count picks the request, and duty serves both ways: it carries the new value in
    // for a set and receives the current value for a get.
    const int ret = dev_ioctl(fd, argc == 2 ? VEZFAN_SET_DUTY : VEZFAN_GET_DUTY, &duty);
    if (ret < 0)
        std::printf("Ioctl error, ret = %d\n", ret);
    else if (argc == 2)
        std::printf("Set pwm_duty = %d succeed\n", duty);
    else
        std::printf("Get pwm_duty = %d\n", duty);
    dev_close(fd);
    std::fflush(stdout);
    return ret < 0 ? -1 : 0;
}

extern "C" int32_t watchdog_test(int, char**)
{
    const int fd = dev_open("/dev/watchdog", O_RDWR);
    int timeout = 9;
    // The timeout request is skipped when the open failed, which is why the close below tests the
    // descriptor again.
    if (fd < 0 || dev_ioctl(fd, WDIOC_SETTIMEOUT, &timeout) < 0) {
        std::printf("%s\n", fmsg(M_WDT_OPEN_FAIL));
        if (fd >= 0)
            dev_close(fd);
        return -5;
    }
    for (int fed = 1; fed <= 10; ++fed) {
        // Feeding every 6 seconds leaves 3 seconds of margin under the 9-second timeout. A longer
        // sleep here could let the board reset during the feeding phase, which lasts about 60
        // seconds.
        sleep_ms(6000);
        int dummy = 0;
        if (dev_ioctl(fd, WDIOC_KEEPALIVE, &dummy) < 0) {
            std::printf("%s\n", fmsg(M_WDT_FEED_FAIL));
            dev_close(fd);
            return -5;
        }
        std::printf(fmsg(M_WDT_FED), fed);
        std::fflush(stdout);
    }
    int options = WDIOS_DISABLECARD;
    if (dev_ioctl(fd, WDIOC_SETOPTIONS, &options) < 0) {
        std::printf("%s\n", fmsg(M_WDT_CLOSE_FAIL));
        dev_close(fd);
        return -5;
    }
    std::printf(fmsg(M_WDT_CLOSED), 10);
    // Ten unfed seconds exceed the 9-second timeout, so getting through this countdown shows that
    // the watchdog really stopped. Shortening it below the timeout would make the step prove
    // nothing.
    for (int left = 10; left > 0; --left) {
        std::printf(fmsg(M_WDT_COUNTDOWN), left);
        std::fflush(stdout);
        sleep_ms(1000);
    }
    options = WDIOS_ENABLECARD;
    if (dev_ioctl(fd, WDIOC_SETOPTIONS, &options) < 0) {
        std::printf("%s\n", fmsg(M_WDT_REOPEN_FAIL));
        dev_close(fd);
        return -5;
    }
    std::printf("%s\n", fmsg(M_WDT_REOPENED));
    timeout = 29;
    if (dev_ioctl(fd, WDIOC_SETTIMEOUT, &timeout) < 0) {
        dev_close(fd);
        return -5;
    }
    std::printf("%s\n", fmsg(M_WDT_TIMEOUT30));
    // No 'V' is written before this close, so a driver with the magic close feature keeps the
    // timer running. No keepalive follows from here on.
    dev_close(fd);
    std::printf(fmsg(M_WDT_RESET_HINT), 30);
    // The board resets while this counts; a test bound ends the wait.
    for (uint64_t second = 1; round_allowed(second - 1); ++second) {
        sleep_ms(1000);
        std::printf(fmsg(M_WDT_ELAPSED), static_cast<int>(second));
        std::fflush(stdout);
    }
    return 0;
}

namespace {

bool readClock(int fd, struct rtc_time* t)
{
    std::memset(t, 0, sizeof *t);
    return dev_ioctl(fd, RTC_RD_TIME, t) == 0;
}

void printClock(const struct rtc_time& t)
{
    // rtc_time counts years from 1900 and months from 0, so 115 and 3 print as 2015-04.
    std::printf("%04d-%02d-%02d %02d:%02d:%02d\n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                t.tm_sec);
    std::fflush(stdout);
}

// Six readings one second apart; the seconds of the first and the last, or false.
bool sixReadings(int fd, int* first, int* last, const char* failure)
{
    for (int i = 0; i < 6; ++i) {
        // The pause comes before every reading except the first, so six readings span five sleeps,
        // about 5 seconds.
        if (i > 0)
            sleep_ms(1000);
        struct rtc_time t {};
        if (!readClock(fd, &t)) {
            std::printf("%s\n", failure);
            return false;
        }
        printClock(t);
        if (i == 0)
            *first = t.tm_sec;
        *last = t.tm_sec;
    }
    return true;
}

} // namespace

extern "C" int32_t rtc_test(int, char**)
{
    std::printf("%s\n", fmsg(M_RTC_START));
    const int fd = dev_open("/dev/rtc0", O_RDWR);
    if (fd < 0) {
        std::printf("open /dev/rtc0 failed, errno:%d\n", errno);
        return -1;
    }
    int first = 0, last = 0;
    if (sixReadings(fd, &first, &last, "rtc rd time faid")) {
        // The seconds may wrap past a minute, and the C++ remainder keeps the sign. From 57 to 2
        // the difference is -55; adding 60 and reducing again gives 5.
        const int advanced = ((last - first) % 60 + 60) % 60;
        // About 5 seconds are expected; the band allows one less and three more for rounding and
        // delays. Outside it the clock is not set at all.
        if (advanced >= 4 && advanced <= 8) {
            std::printf("%s", fmsg(M_RTC_RUNS));
            std::printf("%s\n", fmsg(M_RTC_SET));
            struct rtc_time set {};
            // This is 2015-04-01 08:57:23, as month 3 is April. The earlier time is not restored,
            // so the clock runs on from this value.
            set.tm_year = 2015 - 1900;
            set.tm_mon = 3;
            set.tm_mday = 1;
            set.tm_hour = 8;
            set.tm_min = 57;
            set.tm_sec = 23;
            const int ret = dev_ioctl(fd, RTC_SET_TIME, &set);
            if (ret != 0)
                std::printf("ret:%d, errno:%d\n", ret, errno);
            sleep_ms(1000);
            std::printf("%s\n", fmsg(M_RTC_AFTER_SET));
            // The second series is for the operator to compare with the time just set; its result
            // does not alter the return value.
            sixReadings(fd, &first, &last, fmsg(M_RTC_READ_FAIL2));
        }
    }
    dev_close(fd);
    std::printf("%s\n", fmsg(M_RTC_DONE));
    std::fflush(stdout);
    return 0;
}

extern "C" int32_t touchscreen_detect(int, char**)
{
    std::printf("%s\n", fmsg(M_TOUCH_START));
    for (int counter = 48; counter <= 1071; ++counter) {
        char path[32];
        // The low byte is used as a character, so 48 gives event0 and 57 gives event9.
        std::snprintf(path, sizeof path, "/dev/input/event%c", static_cast<char>(counter & 0xFF));
        // A zero low byte, as at 256, would end the path right after "event", so it is skipped
        // before any lookup.
        if ((counter & 0xFF) == 0 || !dev_exists(path))
            continue;
        const int fd = dev_open(path, O_RDONLY);
        if (fd < 0) {
            std::printf("open %s error!\n", path);
            std::printf("%s", fmsg(M_TOUCH_NONE));
            break;
        }
        struct input_id id {};
        const int ret = dev_ioctl(fd, EVIOCGID, &id);
        dev_close(fd);
        if (ret < 0) {
            std::printf("ioctl cmd EVIOCGID error!\n");
            std::printf("%s", fmsg(M_TOUCH_NONE));
            break;
        }
        std::printf("[%s]: product: 0x%x, vendor: 0x%x\n", path, id.product, id.vendor);
        // A match does not end the search, so further nodes with the same identifiers are reported
        // too.
        if (id.vendor == 0x14E1 && id.product == 0x6000)
            std::printf(fmsg(M_TOUCH_FOUND), path);
    }
    std::fflush(stdout);
    return 0;
}

extern "C" int32_t joystick_detect(int, char**)
{
    std::printf(fmsg(M_JOY_START), "/dev/hidraw");
    for (int i = 0; i <= 8; ++i) {
        char path[32];
        std::snprintf(path, sizeof path, "/dev/hidraw%d", i);
        if (!dev_exists(path))
            continue;
        const int fd = dev_open(path, O_RDONLY);
        if (fd < 0) {
            std::printf("open %s error!\n", path);
            // Leaving the loop here still reaches the "none" message below, so a node that cannot
            // be opened ends the search as not found.
            break;
        }
        struct hidraw_devinfo info {};
        const int ret = dev_ioctl(fd, HIDIOCGRAWINFO, &info);
        dev_close(fd);
        if (ret < 0) {
            std::printf("ioctl cmd HIDIOCGRAWINFO error!\n");
            break;
        }
        // Bus type 3 is USB. The vendor and product fields are signed 16-bit values; the casts
        // keep identifiers with the top bit set from turning negative in such comparisons.
        if (info.bustype == 3 && static_cast<uint16_t>(info.vendor) == 0x0483 &&
            static_cast<uint16_t>(info.product) == 0x5710) {
            std::printf(fmsg(M_JOY_FOUND), path);
            std::fflush(stdout);
            // Returning at the first match is what keeps the "none" message from being printed.
            return 0;
        }
    }
    std::printf("%s", fmsg(M_JOY_NONE));
    std::fflush(stdout);
    return 0;
}
