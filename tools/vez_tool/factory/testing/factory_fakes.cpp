// The factory fakes.
#include "factory_fakes.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <termios.h>
#include <unistd.h>

#include "factory_settings.h"

// Replaces the surroundings of the factory items with ones a test controls: the clock, standard
// input, a serial line and the board's device nodes. The fake devices decode an ioctl request,
// answer it from public fields the test fills in beforehand, and log what was asked in other
// public fields for the test to check afterwards. ScaledClock, StdinFeed and PtyPeer instead swap
// something in when constructed and undo it when destroyed, so their scope decides how long the
// replacement holds and nested ones must end in reverse order. The text helpers at the top turn
// captured GBK output into UTF-8 and load whole files.
std::string gbk_to_utf8(const std::string& gbk)
{
    iconv_t cd = iconv_open("UTF-8", "GBK");
    // Without a GBK converter on the machine the bytes come back unconverted rather than as an
    // error.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return gbk;
    std::string out;
    std::vector<char> in(gbk.begin(), gbk.end());
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char buffer[4096];
    // Each turn converts as much as fits the buffer. A full buffer makes iconv fail with E2BIG,
    // which only means another turn is needed, because inPtr and inLeft have already moved past
    // what was converted.
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        // Appended before the result is checked, since iconv may have converted characters ahead
        // of the byte it stopped at.
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        // Covers both an invalid sequence and a character cut off at the end of the input.
        // Skipping exactly one byte guarantees progress, so a lone final 0xC4 is copied as it is
        // and the loop ends.
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            out.push_back(*inPtr); // not GBK: keep the byte
            ++inPtr;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

std::string read_binary(const std::string& path)
{
    // A file that cannot be opened gives an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// ---- ScaledClock ----------------------------------------------------------------------------------

ScaledClock* ScaledClock::active_ = nullptr;

namespace {
uint64_t realUs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}
} // namespace

ScaledClock::ScaledClock(uint32_t scale, Reading reading) : scale_(scale), reading_(reading), startUs_(realUs())
{
    // Taken before the new table is installed, so that timers keep going to whichever clock was in
    // use until now.
    const ToolClockOps& before = tool_clock(); // its timers stay in use
    ops_ = {sleepUs, waitSignal, nowMs, before.make_timer, before.arm_timer, before.delete_timer};
    previousActive_ = active_;
    // The clock functions are static and carry no context, so they find their instance through
    // active_. It is set before the table is installed so that no call can arrive without an
    // instance.
    active_ = this;
    previous_ = tool_clock_set_ops(&ops_);
}

ScaledClock::~ScaledClock()
{
    // Reverse of the constructor: the table goes first, so the static functions are no longer
    // reachable through it when active_ changes.
    tool_clock_set_ops(previous_);
    active_ = previousActive_;
}

void ScaledClock::sleepUs(uint32_t us)
{
    // Counts the time asked for, not the time spent. With scale 100, a request for 50000 us adds
    // 50000 here and really sleeps 500 us. The scale must not be 0, as it is a divisor.
    active_->slept_ += us;
    ::usleep(us / active_->scale_);
}

int ScaledClock::waitSignal(const sigset_t*, siginfo_t* info)
{
    // Reports SIGINT at once instead of blocking, so code waiting for an interrupt carries on
    // immediately. The info record is zeroed because no real signal fills it.
    if (info != nullptr)
        std::memset(info, 0, sizeof *info);
    return SIGINT;
}

uint64_t ScaledClock::nowMs()
{
    // Counted from construction, so the reading starts near 0. After 20 real ms at scale 100,
    // Scaled reads 2000 ms and Real reads 20.
    const uint64_t elapsedUs = realUs() - active_->startUs_;
    return (active_->reading_ == Reading::Real ? elapsedUs : elapsedUs * active_->scale_) / 1000;
}

// ---- StdinFeed ---------------------------------------------------------------------------------------

StdinFeed::StdinFeed(const std::string& text)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return;
    // The whole text is written before anything reads the pipe, so it has to fit the pipe's
    // capacity; a longer one would block here.
    if (!text.empty())
        (void)!::write(pipeFds[1], text.data(), text.size());
    ::close(pipeFds[1]);
    // Keeps the real standard input for the destructor. If the pipe could not be made, saved_
    // stays -1 and descriptor 0 is never touched.
    saved_ = ::dup(0);
    ::dup2(pipeFds[0], 0);
    ::close(pipeFds[0]);
}

StdinFeed::~StdinFeed()
{
    if (saved_ >= 0) {
        ::dup2(saved_, 0);
        ::close(saved_);
    }
}

// ---- PtyPeer -------------------------------------------------------------------------------------------

PtyPeer::PtyPeer(const std::string& hostLink) : link_(hostLink)
{
    char name[128] = {};
    // Both ends stay open in this object. Holding the slave end means the master does not start
    // failing its reads when the tool closes its own descriptor.
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
        return;
    // Raw mode turns off echo, line buffering and newline translation, so binary frames pass
    // unchanged and the peer does not get its own bytes back. The old link is removed next,
    // because symlink fails if the name exists.
    struct termios tio {};
    ::tcgetattr(slave_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
    ::unlink(link_.c_str());
    (void)!::symlink(name, link_.c_str());
}

PtyPeer::~PtyPeer()
{
    // The thread has to be gone before the descriptors it polls are closed.
    stop();
    ::unlink(link_.c_str());
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
}

// The thread uses this object directly, and assigning over a running std::thread ends the program,
// so stop() must come before a second serve().
void PtyPeer::serve(std::function<std::string(const std::string&)> answer)
{
    stop_ = false;
    thread_ = std::thread([this, answer] {
        while (!stop_) {
            struct pollfd p {
                master_, POLLIN, 0
            };
            // The 20 ms limit lets the loop notice stop_ on a silent line; without it stop() could
            // wait forever in join.
            if (::poll(&p, 1, 20) <= 0 || (p.revents & POLLIN) == 0)
                continue;
            char buffer[1024];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            // Chunks follow the timing of the reads, not message borders: one command may arrive
            // in two pieces, or two in one.
            const std::string chunk(buffer, static_cast<size_t>(n));
            {
                // Held only for the append, so the answer callback may itself call received()
                // without a deadlock.
                std::lock_guard<std::mutex> lock(mutex_);
                received_ += chunk;
            }
            const std::string reply = answer ? answer(chunk) : std::string();
            if (!reply.empty())
                (void)!::write(master_, reply.data(), reply.size());
        }
    });
}

void PtyPeer::stop()
{
    // Harmless when serve() never ran or stop() was already called, as joinable() is then false.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void PtyPeer::send(const std::string& bytes)
{
    (void)!::write(master_, bytes.data(), bytes.size());
}

std::string PtyPeer::received()
{
    // Returns a copy, so the caller can search it while the thread keeps appending. Only the
    // serve() thread fills it.
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

bool PtyPeer::waitReceived(size_t n, int timeoutMs)
{
    return waitFor([n](const std::string& bytes) { return bytes.size() >= n; }, timeoutMs);
}

bool PtyPeer::waitFor(const std::function<bool(const std::string&)>& done, int timeoutMs)
{
    // Sleeps with usleep directly, so a ScaledClock does not shorten it. The closing check after
    // the loop catches bytes that came during the last pause and makes a timeout of 0 a single
    // test.
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (done(received()))
            return true;
        ::usleep(10000);
    }
    return done(received());
}

// ---- FakeVezio -------------------------------------------------------------------------------------------

void set_cpld(CPLD_INFO* cpld, uint8_t boardCode, int alarmInputs, int alarmOutputs, uint32_t rs485Field)
{
    std::memset(cpld, 0, sizeof *cpld);
    cpld->words[0] = CPLD_MAGIC;
    auto* bytes = reinterpret_cast<uint8_t*>(cpld);
    // The code sits two bits up in its 16-bit field: board code 0x12 is stored as 0x48.
    const uint16_t upper = static_cast<uint16_t>(boardCode << 2);
    std::memcpy(bytes + 26, &upper, 2);
    // Counts occupy five bits starting at bit 4, so 16 inputs become 0x100 and a count above 31
    // loses its high bits.
    const uint16_t in = static_cast<uint16_t>((alarmInputs & 0x1F) << 4);
    const uint16_t out = static_cast<uint16_t>((alarmOutputs & 0x1F) << 4);
    std::memcpy(bytes + 160, &in, 2);
    std::memcpy(bytes + 164, &out, 2);
    std::memcpy(bytes + 188, &rs485Field, 4);
}

// Takes no lock, because answer() calls it while already holding the non-recursive one.
uint64_t FakeVezio::alarmInputs() const
{
    uint64_t in = 0;
    // An unset wiring counts as one output, which keeps the modulo below from dividing by zero.
    const int outputs = wiredOutputs > 0 ? wiredOutputs : 1;
    for (int i = 0; i < 64; ++i) {
        const bool driven = ((alarmOut >> (i % outputs)) & 1) != 0;
        // With two outputs and only output 0 driven, mode 0 reads 1 on the even inputs, and mode 1
        // reads 1 on the odd ones. The initial -1 behaves like mode 0.
        bool level = alarmMode == 1 ? !driven : driven;
        if ((groundedInputs >> i) & 1)
            level = false;
        if (level)
            in |= 1ull << i;
    }
    return in;
}

int FakeVezio::ioctl(unsigned long request, void* arg)
{
    // Covers requests only. The public fields and logs are plain members, so a test should read
    // them once the asking threads have finished.
    std::lock_guard<std::mutex> guard(lock_);
    return answer(request, arg);
}

int FakeVezio::answer(unsigned long request, void* arg)
{
    if (request == VEZIO_GET_CPLD) {
        if (cpldFails) {
            errno = EIO;
            return -1;
        }
        std::memcpy(arg, &cpld, sizeof cpld);
        return 0;
    }
    if (request == VEZIO_GET_BOOTPARAM) {
        std::memcpy(arg, &bootparam, sizeof bootparam);
        return 0;
    }
    // Matched as a whole number, ahead of the type checks below, which would refuse it with
    // ENOTTY.
    if (request == 0x00081018u) {
        uint32_t index = 0;
        std::memcpy(&index, arg, 4);
        // Logged before the range check, so refused indexes show up too.
        diskExceptionIndexes.push_back(index);
        if (index >= 4) {
            errno = EINVAL;
            return -1;
        }
        std::memcpy(static_cast<uint8_t*>(arg) + 4, diskException[index], 120);
        return 0;
    }
    auto* bytes = static_cast<uint8_t*>(arg);
    if (_IOC_TYPE(request) == 'S' && _IOC_NR(request) == 1) {
        const uint8_t board = bytes[0];
        bytes[1] = board < 3 ? extensionAnswer[board] : 0;
        return 0;
    }
    if (_IOC_TYPE(request) != FACTORY_BOARD_IOC_TYPE) {
        errno = ENOTTY;
        return -1;
    }
    // From here only the number selects the case; size and direction are not checked, which is why
    // some cases log the size.
    const unsigned nr = _IOC_NR(request);
    auto word = [&]() {
        int32_t v;
        std::memcpy(&v, arg, 4);
        return v;
    };
    switch (nr) {
    case 1:
    case 3:
    case 4: {
        // Byte 0 and the low four bits of byte 1 form the row, bits 4 to 6 the bit number and bit
        // 7 the level. Bytes 0x05 0xB1 mean row 0x105, bit 3, high, stored under key 0x1053.
        const uint32_t row = bytes[0] | ((bytes[1] & 0x0F) << 8);
        const uint32_t bit = (bytes[1] >> 4) & 7;
        const bool level = (bytes[1] & 0x80) != 0;
        gpioWrites.push_back({nr, row, bit, level});
        gpioLevels[(row << 4) | bit] = level;
        return 0;
    }
    case 2: {
        const uint32_t row = bytes[0] | ((bytes[1] & 0x0F) << 8);
        const uint32_t bit = (bytes[1] >> 4) & 7;
        // A pin that was never written reads low, since the map creates a missing entry as false.
        const bool level = gpioLevels[(row << 4) | bit];
        bytes[1] = static_cast<uint8_t>((bytes[1] & 0x7F) | (level ? 0x80 : 0));
        return 0;
    }
    case 5:
        buzzer.push_back(bytes[0]);
        return 0;
    case 6: {
        alarmSizes.push_back(_IOC_SIZE(request));
        const uint64_t in = alarmInputs();
        std::memcpy(arg, &in, 8);
        return 0;
    }
    case 7:
        alarmSizes.push_back(_IOC_SIZE(request));
        std::memcpy(&alarmOut, arg, 8);
        return 0;
    case 10:
        alarmMode = word();
        return 0;
    case 11:
    case 12:
        rs485Enables.push_back({nr, word()});
        return 0;
    case 13:
        bytes[0] = alarmBoardDetect;
        return 0;
    case 14:
        usbRequests.push_back(bytes[0]);
        return 0;
    case 17:
        bytes[0] = rs485Detect;
        return 0;
    case 18:
        std::memcpy(arg, &hdmi, 4);
        return 0;
    case 19:
        std::memcpy(arg, &vga, 4);
        return 0;
    case 20:
        std::memcpy(arg, &resetKey, 4);
        return 0;
    case 21:
        // Bytes 0 and 1 hold the LED number, low byte first, and bit 4 of byte 2 is the state:
        // 0x02 0x01 0x10 logs {0x0102, true}.
        leds.push_back({static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)), (bytes[2] & 0x10) != 0});
        return 0;
    case 23:
        alarmSizes.push_back(_IOC_SIZE(request));
        std::memcpy(&resetPin, arg, 8);
        return 0;
    default:
        errno = ENOTTY;
        return -1;
    }
}

// ---- FakeEnv ------------------------------------------------------------------------------------------------

std::string FakeEnv::value(const std::string& key) const
{
    // The first match wins. A missing variable and an empty one both give an empty string.
    for (const auto& [k, v] : vars)
        if (k == key)
            return v;
    return {};
}

int FakeEnv::ioctl(unsigned long request, void* arg)
{
    std::lock_guard<std::mutex> guard(lock_);
    return answer(request, arg);
}

int FakeEnv::answer(unsigned long request, void* arg)
{
    if (_IOC_TYPE(request) != 'E') {
        errno = ENOTTY;
        return -1;
    }
    auto* bytes = static_cast<char*>(arg);
    switch (_IOC_NR(request)) {
    case 1: {
        // The record is a 64-byte name followed by a 256-byte value; strnlen keeps a name without
        // a terminator inside its field.
        const std::string key(bytes, strnlen(bytes, 64));
        for (const auto& [k, v] : vars)
            if (k == key) {
                std::memset(bytes + 64, 0, 256);
                // At most 255 bytes over a zeroed field, so the answer always ends in a zero;
                // longer values are cut.
                std::memcpy(bytes + 64, v.data(), std::min<size_t>(v.size(), 255));
                return 0;
            }
        errno = ENOENT;
        return -1;
    }
    case 2: {
        const std::string key(bytes, strnlen(bytes, 64));
        const std::string value(bytes + 64, strnlen(bytes + 64, 256));
        if (value.empty() && !acceptEmpty) {
            errno = EINVAL;
            return -1;
        }
        sets.push_back(key + "=" + value);
        // An existing variable is changed in place, so the indexes used to list names stay the
        // same; new ones go to the end.
        for (auto& [k, v] : vars)
            if (k == key) {
                v = value;
                return 0;
            }
        vars.emplace_back(key, value);
        return 0;
    }
    case 3: {
        const uint32_t count = static_cast<uint32_t>(vars.size());
        std::memcpy(arg, &count, 4);
        return 0;
    }
    case 4: {
        uint32_t index = 0;
        std::memcpy(&index, arg, 4);
        if (index >= vars.size()) {
            errno = EINVAL;
            return -1;
        }
        std::memset(bytes + 4, 0, 64);
        std::memcpy(bytes + 4, vars[index].first.data(), std::min<size_t>(vars[index].first.size(), 63));
        return 0;
    }
    case 5: {
        uint32_t words[4];
        std::memcpy(words, arg, 16);
        transModes.push_back({words[0], words[1], words[2], words[3]});
        for (auto& [k, v] : vars)
            if (k == "bootargs") {
                // Only the text before the first space is replaced. Words {1, 115200, 0, 2} turn
                // "console=ttyS0,9600n8 quiet" into "console=ttyS2,115200n8 quiet"; a first word
                // of 0 selects ttyS0.
                const size_t end = v.find(' ');
                const std::string rest = end == std::string::npos ? "" : v.substr(end);
                v = "console=ttyS" + std::to_string(words[0] != 0 ? words[3] : 0) + "," + std::to_string(words[1]) +
                    "n8" + rest;
            }
        return 0;
    }
    case 6: {
        uint32_t length = 0;
        std::memcpy(&length, arg, 4);
        passwords.emplace_back(length, std::string(bytes + 4, strnlen(bytes + 4, 64)));
        return 0;
    }
    default:
        errno = ENOTTY;
        return -1;
    }
}

// ---- FakeDed -------------------------------------------------------------------------------------------------

int FakeDed::ioctl(unsigned long request, void* arg)
{
    if (_IOC_TYPE(request) != 'D') {
        errno = ENOTTY;
        return -1;
    }
    const unsigned nr = _IOC_NR(request);
    requests.push_back(nr);
    auto* bytes = static_cast<uint8_t*>(arg);
    switch (nr) {
    // XOR with a constant undoes itself, so both directions share this code: 0x41 becomes 0x1B and
    // then 0x41 again. The length follows the 256 data bytes.
    case 11:
    case 12: {
        uint32_t length = 0;
        std::memcpy(&length, bytes + 256, 4);
        if (length > 256) {
            errno = EINVAL;
            return -1;
        }
        for (uint32_t i = 0; i < length; ++i)
            bytes[i] ^= 0x5A;
        return 0;
    }
    case 13:
        // The stored blob must match the size encoded in the request, so reading before anything
        // was saved fails with ENODATA.
        if (savedBlob.size() != _IOC_SIZE(request)) {
            errno = ENODATA;
            return -1;
        }
        std::memcpy(arg, savedBlob.data(), savedBlob.size());
        return 0;
    case 14:
        savedBlob.assign(bytes, bytes + _IOC_SIZE(request));
        return 0;
    case 16:
        // The key lies behind a 32-byte head, and the rest of its 4096-byte field is cleared so no
        // old bytes of the caller remain.
        std::memset(bytes + 32, 0, 4096);
        std::memcpy(bytes + 32, sedKey.data(), std::min<size_t>(sedKey.size(), 4096));
        return 0;
    case 17:
        std::memcpy(&sedKeyLength, bytes, 4);
        if (sedKeyLength > 4096) {
            errno = EINVAL;
            return -1;
        }
        sedKey.assign(bytes + 32, bytes + 32 + sedKeyLength);
        return 0;
    default:
        errno = ENOTTY;
        return -1;
    }
}
