// The front panel items: the start-up test (ready signal, heartbeat thread, reboot command)
// and the interactive key test that lights LEDs in answer to keys. The panel is a small
// controller on a serial line speaking frames of start byte, length, payload and checksum.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <termios.h>
#include <thread>
#include <vector>

#include "factory_internal.h"
#include "vez_factory.h"
#include "vez_factory_testing.h"

namespace {

// Written at the front of outgoing frames. The parser is more lenient and accepts other start
// bytes as well.
constexpr uint8_t kStart = 0xFF;
// Row numbers travel as the second payload byte, after 0x30.
constexpr int kRowReboot = 1, kRowReady = 9, kRowHeartbeat = 11;
constexpr size_t kBufferSize = 512;
constexpr int kKeyCount = 38;

// Indexed by the key code from the panel, so position is meaning: the three empty names at 31 to
// 33 keep ENTER at 34 and F2 at 37. Removing them would shift the keys behind them.
const char* const kKeyNames[kKeyCount] = {
    "AN0",  "AN1",  "AN2",  "AN3",  "AN4",  "AN5",  "AN6", "AN7", "AN8",   "AN9",   "MENU",  "ESC",  "EDIT",
    "A",    "VOIP", "PLAY", "REC",  "PAN",  "INFO", "#",   "UP",  "DOWN",  "LEFT",  "RIGHT", "AN10", "AN11",
    "AN12", "AN13", "AN14", "AN15", "AN16", "",     "",    "",    "ENTER", "POWER", "F1",    "F2"};

// Shared by the start-up test, the key test and the heartbeat thread. The flags and the counter
// are atomic because they may be touched outside the normal flow; port is a plain int and is
// therefore set before the thread starts and closed after it has been joined.
struct PanelState {
    int port = -1;
    std::thread heartbeat;
    std::atomic<bool> stopHeartbeat{false};
    std::atomic<bool> endKeyTest{false};
    std::atomic<uint64_t> replies{0};
};

// The static is built on first use and kept between items, which lets the key test use the port
// the start-up test opened.
PanelState& panel()
{
    static PanelState state;
    return state;
}

uint8_t checksum(const uint8_t* bytes, size_t n)
{
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += bytes[i];
    return static_cast<uint8_t>(sum & 0xFF);
}

// Every frame goes out in one write, so frames of two threads never interleave.
void sendFrame(const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> frame;
    frame.push_back(kStart);
    // The length counts the whole frame: payload plus start byte, length byte and checksum. A
    // four-byte payload gives 7.
    frame.push_back(static_cast<uint8_t>(payload.size() + 3));
    frame.insert(frame.end(), payload.begin(), payload.end());
    // The sum covers start byte, length and payload, modulo 256. For the ready row the frame is FF
    // 07 30 09 00 04, the sum is 0x143 and the checksum byte 0x43.
    frame.push_back(checksum(frame.data(), frame.size()));
    // With no open port the frame is dropped silently, so callers need not check first.
    if (panel().port >= 0)
        tool_dev().write(panel().port, frame.data(), frame.size());
}

// A row of the 12-row message table: 0x30, row number, 0, 0; `last` replaces the last byte.
void sendRow(int row, uint8_t last)
{
    sendFrame({0x30, static_cast<uint8_t>(row), 0x00, last});
}

void sendLed(uint8_t command, uint8_t d1, uint8_t d2)
{
    sendFrame({0x30, command, d1, d2});
}

// Turns an effect number into LED frames. Unknown numbers send nothing.
void sendLedKind(int kind)
{
    switch (kind) {
    case 1:
        for (int i = 0; i < 6; ++i)
            sendLed(9, 0, 0x4F);
        break;
    case 2:
        sendLed(9, 0, 0x04);
        break;
    case 3:
        sendLed(5, 0xFF, 0xFF);
        break;
    case 4:
        sendLed(5, 0x00, 0x00);
        break;
    case 5:
        // Moves a single set bit from 0x01 to 0x80 through the second data byte, then through the
        // first. The 16 steps of 500 ms take about eight seconds, during which the calling key
        // test reads no input.
        for (int j = 0; j < 8; ++j) {
            sendLed(5, 0, static_cast<uint8_t>(1u << j));
            sleep_ms(500);
        }
        for (int i = 0; i < 8; ++i) {
            sendLed(5, static_cast<uint8_t>(1u << i), 0);
            sleep_ms(500);
        }
        break;
    default:
        break;
    }
}

// Sends a heartbeat about every ten seconds. The pause is cut into 100 slices of 100 ms so that a
// stop request is noticed quickly and the join in the reset does not wait out the full interval.
void heartbeatLoop()
{
    for (uint64_t round = 0; round_allowed(round) && !panel().stopHeartbeat; ++round) {
        sendRow(kRowHeartbeat, 0x00);
        for (int tenth = 0; tenth < 100 && !panel().stopHeartbeat; ++tenth)
            sleep_ms(100);
    }
}

// Chooses the serial line by the board code from the CPLD: codes 1 and 4 use ttyS3, 20 uses ttyS4
// and the rest fall back to ttyS2.
const char* panelPort(uint8_t boardCode)
{
    if (boardCode == 1 || boardCode == 4)
        return "/dev/ttyS3";
    if (boardCode == 20)
        return "/dev/ttyS4";
    return "/dev/ttyS2";
}

// Common exit for failures after the board device was opened: it closes that descriptor, prints
// the closing line and yields -22. The panel port is left to the caller.
int startupFailure(int io, const char* message)
{
    std::printf("%s\n", message);
    dev_close(io);
    std::printf("%s\n", fmsg(M_PANEL_DONE));
    std::fflush(stdout);
    return -22;
}

// The range check has to precede the name lookup, since the code comes straight from the wire.
// Known keys without an effect are ignored: 34 is ENTER and starts the walking light, 11 is ESC
// and ends the test, 35 does nothing.
void handleKey(uint8_t code)
{
    if (code >= kKeyCount) {
        std::printf("unknow key\n");
        return;
    }
    const char* name = kKeyNames[code];
    if (std::strcmp(name, "A") == 0 || std::strcmp(name, "UP") == 0)
        sendLedKind(1);
    else if (std::strcmp(name, "#") == 0 || std::strcmp(name, "DOWN") == 0)
        sendLedKind(2);
    else if (std::strcmp(name, "ENTER") == 0)
        sendLedKind(5);
    else if (std::strcmp(name, "ESC") == 0)
        panel().endKeyTest = true;
}

// Expects a frame of at least five bytes, which parseFrames ensures, so the type at index 2 and
// the data byte at index 3 both exist.
void handleFrame(const uint8_t* frame)
{
    switch (frame[2]) {
    case 0x20:
        handleKey(frame[3]);
        break;
    case 0x21:
        std::printf("control pannel is pressed\n");
        break;
    case 0x22:
        std::printf("main control keyboard is pressed\n");
        break;
    case 0x30:
        ++panel().replies;
        break;
    default:
        std::printf("other messages is received\n");
        break;
    }
    std::fflush(stdout);
}

// Handles the whole frames in buffer[0, used) and returns how many bytes are left over (an
// incomplete frame, moved to the front).
size_t parseFrames(uint8_t* buffer, size_t used)
{
    size_t at = 0;
    while (at < used && !panel().endKeyTest) {
        // Bytes 0x00 and 0x80 are skipped as filler; a byte with any of the low seven bits set is
        // tried as a start byte.
        if ((buffer[at] & 0x7F) == 0) {
            ++at;
            continue;
        }
        if (at + 1 >= used)
            break; // the length byte is still to come
        const uint8_t length = buffer[at + 1];
        // An implausible length means this was no frame start, so the scan moves on by one byte to
        // find its place again. The lower bound also guarantees progress when a frame is consumed.
        if (length < 5 || length > 14) {
            ++at;
            continue;
        }
        if (at + length > used)
            break; // the rest of the frame is still to come
        handleFrame(buffer + at);
        at += length;
    }
    if (at >= used)
        return 0;
    // Source and target can overlap, hence memmove. With 12 bytes read and one frame of 7 handled,
    // the remaining 5 go to the front and the next read appends to them.
    std::memmove(buffer, buffer + at, used - at);
    return used - at;
}

void onInterrupt(int sig)
{
    const uint64_t replies = panel().replies;
    // The 64-bit count is printed as its high and low 32-bit halves, so five replies appear as
    // 0:5.
    std::printf("receive %u:%u replies\n", static_cast<unsigned>(replies >> 32), static_cast<unsigned>(replies));
    std::fflush(stdout);
    // The default action is restored before the signal is raised again, so the process ends
    // through SIGINT itself and this handler does not run twice.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

} // namespace

// Brings up the panel and sends the ready and reboot commands. On success the port and the
// heartbeat stay active, because panel_key_test depends on the open port; the board device is
// needed just for the board code and is closed on each way out.
extern "C" int32_t panel_test(int, char**)
{
    std::printf("%s\n", fmsg(M_PANEL_START));
    const int io = dev_open(BOARD_IO_DEVICE, O_RDWR);
    if (io < 0) {
        std::printf("%s\n", fmsg(M_PANEL_DRIVER_FAIL));
        return -1;
    }
    CPLD_INFO cpld{};
    const int got = cpld_read(io, &cpld);
    if (got != 0)
        return startupFailure(io, fmsg(got == -1 ? M_CPLD_GET_FAIL : M_CPLD_BAD));
    PanelState& state = panel();
    // A port left open by an earlier run is used again, so repeating the item does not open it
    // twice.
    if (state.port < 0) {
        const char* portName = panelPort(cpld_board_code(cpld));
        // O_NONBLOCK keeps a read from hanging when no data is there, and O_NOCTTY keeps the line
        // from becoming the controlling terminal.
        state.port = dev_open(portName, O_RDWR | O_NONBLOCK | O_NOCTTY);
        if (state.port < 0) {
            std::printf("open %s failed\n", portName);
            return startupFailure(io, "pannel init failed !");
        }
        if (serial_setup(state.port, B9600, true) != 0) {
            dev_close(state.port);
            // Back to -1 so that a later run tries again and sendFrame does not write to a closed
            // descriptor.
            state.port = -1;
            return startupFailure(io, "tcsetattr failed");
        }
    }
    sendRow(kRowReady, 0x04);
    std::printf("%s\n", fmsg(M_PANEL_READY));
    // A joinable thread means a heartbeat was already started; assigning over it would terminate
    // the program.
    if (!state.heartbeat.joinable()) {
        state.stopHeartbeat = false;
        // The std::thread constructor reports failure by throwing, which is turned into an
        // ordinary item failure here.
        try {
            state.heartbeat = std::thread(heartbeatLoop);
            std::printf("%s\n", fmsg(M_PANEL_HB_OK));
        } catch (...) {
            std::printf("can not creat HB thread\n");
            return startupFailure(io, fmsg(M_PANEL_HB_FAIL));
        }
    }
    std::fflush(stdout);
    for (int i = 1; i <= 3; ++i) {
        sleep_ms(2000);
        sendRow(kRowReboot, 0x0A);
        std::printf("\nsend reboot command %d\n", i);
        std::fflush(stdout);
    }
    dev_close(io);
    std::printf("%s\n", fmsg(M_PANEL_DONE));
    std::fflush(stdout);
    return 0;
}

// Needs a successful port set-up by panel_test in the same process and fails with -1 otherwise. It
// then collects bytes, hands whole frames to the parser and ends on ESC, on a read error or when
// the line stays quiet.
extern "C" int32_t panel_key_test(int, char**)
{
    PanelState& state = panel();
    if (state.port < 0) {
        std::printf("pannel init failed !\n");
        return -1;
    }
    state.endKeyTest = false;
    std::printf("%s\n", fmsg(M_PANEL_ESC_HINT));
    std::fflush(stdout);
    struct sigaction action {
    }, previous{};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGINT, &action, &previous) != 0) {
        std::printf("signal failed\n");
        std::fflush(stdout);
        std::exit(-1);
    }
    uint8_t buffer[kBufferSize];
    size_t used = 0;
    while (!state.endKeyTest) {
        // Five seconds without data, or a failed wait, ends the test with result 0, so silence is
        // a normal end.
        const int ready = wait_readable(state.port, 5000);
        std::printf("select return %d \n", ready);
        std::fflush(stdout);
        if (ready <= 0)
            break;
        const ssize_t got = tool_dev().read(state.port, buffer + used, kBufferSize - used);
        if (got < 0) {
            // Nothing to read yet or an interrupted call is no error; the loop waits again.
            if (errno == EAGAIN || errno == EINTR)
                continue;
            std::printf("read front board failed\n");
            break;
        }
        used = parseFrames(buffer, used + static_cast<size_t>(got));
        if (used == kBufferSize)
            used = 0; // a full buffer without a whole frame is dropped
    }
    // Puts back the handler that was active before, so that Ctrl-C in later items does not print
    // the panel count.
    sigaction(SIGINT, &previous, nullptr);
    std::fflush(stdout);
    return 0;
}

extern "C" void factory_testing_reset_panel(void)
{
    PanelState& state = panel();
    // Order matters: stop and join the thread first, then close the port, so no heartbeat can go
    // to a closed or reused descriptor. The stop flag is cleared last, once no thread can miss it.
    state.stopHeartbeat = true;
    if (state.heartbeat.joinable())
        state.heartbeat.join();
    if (state.port >= 0)
        dev_close(state.port);
    state.port = -1;
    state.endKeyTest = false;
    state.replies = 0;
    state.stopHeartbeat = false;
}

extern "C" uint64_t factory_testing_panel_replies(void)
{
    // Counts the 0x30 frames handled since the last reset.
    return panel().replies;
}
