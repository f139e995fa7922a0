// Fake devices for the tool tests: while a FakeDevices lives, the tools' device table sends
// each open of a registered logical path to its fake device and each interface request to
// the fake interface of that name; everything else goes to the real table (host paths under
// the sandbox root). Fakes of an I2C bus, the board's "/dev/hi_i2c" node, spidev and an MII
// PHY record what reaches them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tool_env.h"

class FakeDevice {
public:
    virtual ~FakeDevice() = default;
    virtual ssize_t read(void* buf, size_t count);
    virtual ssize_t write(const void* buf, size_t count);
    virtual int ioctl(unsigned long request, void* arg);
    // A device that can be mapped answers with its own memory (default: refused).
    virtual void* mmap(size_t length, int prot, int flags, off_t offset);
    // Positioning (default: answers 0).
    virtual off_t lseek(off_t offset, int whence);
};

// One interface answering MII requests: its PHY address and registers per PHY address.
struct FakeMiiPhy {
    uint16_t phyAddress = 1;
    std::map<std::pair<uint16_t, uint16_t>, uint16_t> registers; // (phy, reg) -> value
    struct Access {
        bool write;
        uint16_t phy, reg, value;
    };
    std::vector<Access> accesses;
    bool failRegisterAccess = false;
    short interfaceFlags = 0x41; // IFF_UP | IFF_RUNNING, answered to SIOCGIFFLAGS
    std::vector<short> flagSets; // flags set with SIOCSIFFLAGS, in order
    uint32_t link = 1;           // answered to the Ethernet tool's link request
    bool failLink = false;
};

class FakeDevices {
public:
    FakeDevices();
    ~FakeDevices();
    FakeDevices(const FakeDevices&) = delete;
    FakeDevices& operator=(const FakeDevices&) = delete;

    void add(const std::string& logicalPath, std::shared_ptr<FakeDevice> device);
    void addInterface(const std::string& name, std::shared_ptr<FakeMiiPhy> phy);

    // Logical paths opened so far, in order (fakes and real files alike).
    const std::vector<std::string>& opened() const { return opened_; }
    // Interface requests seen (request numbers), and sockets opened.
    const std::vector<unsigned long>& interfaceRequests() const { return interfaceRequests_; }
    int openFakeCount() const { return static_cast<int>(fds_.size()); }

private:
    static FakeDevices* active_;
    static std::mutex lock_; // items open and close devices from several threads
    static int open(const char* logicalPath, int flags, mode_t mode);
    static int close(int fd);
    static ssize_t read(int fd, void* buf, size_t count);
    static ssize_t write(int fd, const void* buf, size_t count);
    static off_t lseek(int fd, off_t offset, int whence);
    static int ioctl(int fd, unsigned long request, void* arg);
    static void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
    static int munmap(void* addr, size_t length);
    static int socket(int domain, int type, int protocol);
    static int socketIoctl(int fd, unsigned long request, struct ifreq* req);

    FakeDevice* fake(int fd) const;

    ToolDevOps ops_{};
    const ToolDevOps* previous_ = nullptr;
    FakeDevices* previousActive_ = nullptr; // an enclosing set of fakes comes back after
    std::map<std::string, std::shared_ptr<FakeDevice>> devices_;
    std::map<std::string, std::shared_ptr<FakeMiiPhy>> interfaces_;
    std::map<int, std::shared_ptr<FakeDevice>> fds_;
    std::vector<int> sockets_;
    std::vector<std::string> opened_;
    std::vector<unsigned long> interfaceRequests_;
    int nextFd_ = 5000;
};

// A Linux I2C bus (/dev/i2c-N): register maps per device address; the set-up requests 0x706,
// 0x709, 0x70A, plain reads and writes, and combined transfers (0x707).
class FakeI2cBus : public FakeDevice {
public:
    std::map<uint16_t, std::map<uint16_t, uint16_t>> registers; // device -> reg -> value
    uint16_t device = 0;
    int regWidth = 1, dataWidth = 1; // bytes, from 0x709 / 0x70A
    std::vector<unsigned long> requests;
    std::vector<uint16_t> readRegisters; // registers read by plain reads, in order
    struct Message {
        uint16_t address, flags;
        std::vector<uint8_t> data;
    };
    std::vector<Message> transfers;           // messages of combined transfers
    std::vector<std::vector<uint8_t>> writes; // plain writes
    unsigned long failRequest = 0;            // a request number that fails
    uint8_t pointer = 0;                      // register pointer of combined transfers

    ssize_t read(void* buf, size_t count) override;
    ssize_t write(const void* buf, size_t count) override;
    int ioctl(unsigned long request, void* arg) override;
};

// The board's I2C node: 20-byte records, request 3 reads and 1 writes one register.
class FakeHiI2c : public FakeDevice {
public:
    std::map<uint8_t, std::map<uint32_t, uint8_t>> registers;
    struct Request {
        unsigned long number;
        uint8_t device;
        uint32_t reg, regWidth, data, dataWidth;
    };
    std::vector<Request> requests;

    int ioctl(unsigned long request, void* arg) override;
};

// A spidev device: mode byte and transfers, whose received bytes come from `answer`.
class FakeSpidev : public FakeDevice {
public:
    int mode = -1;
    std::vector<std::vector<uint8_t>> sent;
    uint8_t answer = 0x5A; // every received byte of a data field
    bool shortTransfer = false;

    int ioctl(unsigned long request, void* arg) override;
};
