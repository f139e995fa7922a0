// Fakes of the board drivers the factory items talk to, a shortened clock, pty peers for
// serial ports, a standard-input feed and the GBK reader of printed text.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board_records.h"
#include "fake_devices.h"
#include "tool_env.h"

// ---- Text --------------------------------------------------------------------------------------

// The UTF-8 text of GBK bytes (iconv); bytes that do not convert are kept as they are.
std::string gbk_to_utf8(const std::string& gbk);
// Reads a whole file (binary).
std::string read_binary(const std::string& path);

// ---- Clock ---------------------------------------------------------------------------------------

// A clock whose waits are `scale` times shorter than asked. Its reading is either the
// shortened time scaled back, so that time-outs measured on it end `scale` times sooner (for
// time-outs a test expects to run out), or real time, so that only pauses are shortened and a
// time-out for an answer that is on its way keeps its full length on a busy machine.
class ScaledClock {
public:
    enum class Reading { Scaled, Real };
    explicit ScaledClock(uint32_t scale = 100, Reading reading = Reading::Scaled);
    ~ScaledClock();
    ScaledClock(const ScaledClock&) = delete;
    ScaledClock& operator=(const ScaledClock&) = delete;
    uint64_t sleptUs() const { return slept_; }

private:
    static ScaledClock* active_;
    static void sleepUs(uint32_t us);
    static int waitSignal(const sigset_t* set, siginfo_t* info);
    static uint64_t nowMs();
    ToolClockOps ops_{};
    const ToolClockOps* previous_ = nullptr;
    ScaledClock* previousActive_ = nullptr; // an enclosing clock comes back after
    uint32_t scale_;
    Reading reading_;
    uint64_t startUs_;
    std::atomic<uint64_t> slept_{0};
};

// ---- Standard input -------------------------------------------------------------------------------

// Puts a pipe holding `text` in place of descriptor 0 while it lives (closed after the text).
class StdinFeed {
public:
    explicit StdinFeed(const std::string& text);
    ~StdinFeed();
    StdinFeed(const StdinFeed&) = delete;
    StdinFeed& operator=(const StdinFeed&) = delete;

private:
    int saved_ = -1;
};

// ---- Serial peers ------------------------------------------------------------------------------------

// A pty pair: the tool's end is linked at `<root><logical>`, the test talks on the other end.
class PtyPeer {
public:
    PtyPeer(const std::string& hostLink);
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    int fd() const { return master_; }
    // Runs `answer` on every chunk received (in a thread) until stop(); answer returns the
    // bytes to send back.
    void serve(std::function<std::string(const std::string&)> answer);
    void stop();
    void send(const std::string& bytes);
    // Everything received so far.
    std::string received();
    // Waits (real time, bounded) until at least n bytes arrived.
    bool waitReceived(size_t n, int timeoutMs = 60000);
    // Waits (real time, bounded) until what arrived so far satisfies done.
    bool waitFor(const std::function<bool(const std::string&)>& done, int timeoutMs = 60000);

private:
    int master_ = -1;
    int slave_ = -1;
    std::string link_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string received_;
};

// ---- Board I/O driver --------------------------------------------------------------------------------

// /dev/vezio: the two board records, an alarm wiring model, GPIO levels, and a log of what
// the items drove.
class FakeVezio : public FakeDevice {
public:
    CPLD_INFO cpld{};
    BOOTPARAM_INFO bootparam{};
    bool cpldFails = false;

    // Alarm wiring: input i follows output i % outputs; normally open inputs read 1 while
    // their output is driven, normally closed ones read 0. Grounded inputs always read 0.
    int alarmMode = -1;
    uint64_t alarmOut = 0;
    uint64_t groundedInputs = 0;
    int wiredOutputs = 0;
    uint8_t alarmBoardDetect = 0;
    uint8_t extensionAnswer[3] = {0, 0, 0}; // per extension board 1..2
    std::vector<uint32_t> alarmSizes;       // size fields of the 64-bit requests

    std::map<uint32_t, bool> gpioLevels; // (row << 4 | bit) -> level
    struct GpioWrite {
        unsigned nr;
        uint32_t row, bit;
        bool level;
    };
    std::vector<GpioWrite> gpioWrites;
    std::vector<uint8_t> buzzer;
    std::vector<std::pair<uint16_t, bool>> leds;
    std::vector<std::pair<unsigned, int32_t>> rs485Enables; // request nr, value
    uint8_t rs485Detect = 0;
    std::vector<uint8_t> usbRequests;
    int32_t hdmi = 1, vga = 0, resetKey = 1;
    uint64_t resetPin = 0;
    uint8_t diskException[4][120] = {};
    std::vector<uint32_t> diskExceptionIndexes;

    int ioctl(unsigned long request, void* arg) override;
    uint64_t alarmInputs() const;

private:
    int answer(unsigned long request, void* arg);
    std::mutex lock_; // items may ask from several threads
};

// Fills a CPLD record: magic, board code, alarm counts, RS485 field.
void set_cpld(CPLD_INFO* cpld, uint8_t boardCode, int alarmInputs, int alarmOutputs, uint32_t rs485Field = 0);

// ---- Boot environment and key store --------------------------------------------------------------------

// /dev/env: ordered variables; empty values are refused; the pass-through mode rewrites
// "bootargs"'s console.
class FakeEnv : public FakeDevice {
public:
    std::vector<std::pair<std::string, std::string>> vars;
    std::vector<std::vector<uint32_t>> transModes;
    std::vector<std::pair<uint32_t, std::string>> passwords;
    std::vector<std::string> sets; // "key=value" of accepted sets
    bool acceptEmpty = false;      // a broken driver

    int ioctl(unsigned long request, void* arg) override;
    std::string value(const std::string& key) const;

private:
    int answer(unsigned long request, void* arg);
    std::mutex lock_;
};

// /dev/vezded: reversible "encryption" (each byte XOR 0x5A), a stored disk key and work key.
class FakeDed : public FakeDevice {
public:
    std::vector<uint8_t> sedKey;
    uint32_t sedKeyLength = 0;
    std::vector<uint8_t> savedBlob; // 288-byte work key blob
    std::vector<unsigned> requests;

    int ioctl(unsigned long request, void* arg) override;
};

// A device answering requests with a handler.
class FakeHandler : public FakeDevice {
public:
    std::function<int(unsigned long, void*)> handler;
    std::vector<unsigned long> requests;
    int ioctl(unsigned long request, void* arg) override
    {
        requests.push_back(request);
        return handler ? handler(request, arg) : (errno = ENOTTY, -1);
    }
};
