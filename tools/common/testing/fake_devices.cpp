// Fake devices and the device table that routes to them.
#include "fake_devices.h"

#include <cerrno>
#include <cstring>
#include <linux/ethtool.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/mii.h>
#include <linux/sockios.h>
#include <linux/spi/spidev.h>
#include <net/if.h>
#include <sys/mman.h>

// Stands in for hardware behind the tools' device table. While a FakeDevices object is active,
// open looks the logical path up among the added devices and hands out a made-up descriptor; later
// calls on that descriptor reach the device object, and other descriptors go on to the real table.
// Interface requests are answered by name from the added PHY objects. The bus and SPI fakes log
// their traffic for a test to inspect. An operation that a device does not override falls back to
// the defaults here, which fail with an errno, except lseek.
ssize_t FakeDevice::read(void*, size_t)
{
    errno = EIO;
    return -1;
}

ssize_t FakeDevice::write(const void*, size_t)
{
    errno = EIO;
    return -1;
}

int FakeDevice::ioctl(unsigned long, void*)
{
    errno = ENOTTY;
    return -1;
}

void* FakeDevice::mmap(size_t, int, int, off_t)
{
    errno = ENODEV;
    return MAP_FAILED;
}

off_t FakeDevice::lseek(off_t, int)
{
    return 0;
}

FakeDevices* FakeDevices::active_ = nullptr;

FakeDevices::FakeDevices()
{
    // The entries are positional and must follow the field order of ToolDevOps.
    ops_ = {open, close, read, write, lseek, ioctl, mmap, munmap, socket, socketIoctl};
    previousActive_ = active_;
    // Set before the table is installed, because the table's functions dereference active_ without
    // a check.
    active_ = this;
    previous_ = tool_dev_set_ops(&ops_);
}

// Undoes the constructor in reverse, so the table stops pointing into this object before active_
// changes. Nested objects must be destroyed newest first: with A then B, ending B brings back A's
// table and A as the active object.
FakeDevices::~FakeDevices()
{
    tool_dev_set_ops(previous_);
    active_ = previousActive_;
}

// Adding a path again replaces its device for later opens only; descriptors already open hold
// their own reference to the old one.
void FakeDevices::add(const std::string& logicalPath, std::shared_ptr<FakeDevice> device)
{
    devices_[logicalPath] = std::move(device);
}

void FakeDevices::addInterface(const std::string& name, std::shared_ptr<FakeMiiPhy> phy)
{
    interfaces_[name] = std::move(phy);
}

// A null result means the descriptor is not a fake device's, which callers take as the sign to use
// the real table. Fake sockets are not found here either, as they are kept in sockets_.
FakeDevice* FakeDevices::fake(int fd) const
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = fds_.find(fd);
    return it == fds_.end() ? nullptr : it->second.get();
}

std::mutex FakeDevices::lock_;

int FakeDevices::open(const char* logicalPath, int flags, mode_t mode)
{
    std::unique_lock<std::mutex> guard(lock_);
    auto& self = *active_;
    // Logged before the lookup, so paths that end up at the real table are recorded too.
    self.opened_.push_back(logicalPath);
    auto it = self.devices_.find(logicalPath);
    if (it == self.devices_.end()) {
        // The lock is dropped first, so a real open that blocks does not hold up other threads'
        // fake calls.
        guard.unlock();
        return tool_dev_real().open(logicalPath, flags, mode);
    }
    const int fd = self.nextFd_++;
    self.fds_[fd] = it->second;
    return fd;
}

int FakeDevices::close(int fd)
{
    std::unique_lock<std::mutex> guard(lock_);
    auto& self = *active_;
    if (self.fds_.erase(fd) > 0)
        return 0;
    for (auto it = self.sockets_.begin(); it != self.sockets_.end(); ++it)
        if (*it == fd) {
            self.sockets_.erase(it);
            return 0;
        }
    guard.unlock();
    return tool_dev_real().close(fd);
}

ssize_t FakeDevices::read(int fd, void* buf, size_t count)
{
    if (FakeDevice* device = active_->fake(fd))
        return device->read(buf, count);
    return tool_dev_real().read(fd, buf, count);
}

ssize_t FakeDevices::write(int fd, const void* buf, size_t count)
{
    if (FakeDevice* device = active_->fake(fd))
        return device->write(buf, count);
    return tool_dev_real().write(fd, buf, count);
}

off_t FakeDevices::lseek(int fd, off_t offset, int whence)
{
    if (FakeDevice* device = active_->fake(fd))
        return device->lseek(offset, whence);
    return tool_dev_real().lseek(fd, offset, whence);
}

int FakeDevices::ioctl(int fd, unsigned long request, void* arg)
{
    if (FakeDevice* device = active_->fake(fd))
        return device->ioctl(request, arg);
    return tool_dev_real().ioctl(fd, request, arg);
}

void* FakeDevices::mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    if (FakeDevice* device = active_->fake(fd))
        return device->mmap(length, prot, flags, offset);
    return tool_dev_real().mmap(addr, length, prot, flags, fd, offset);
}

// Mappings handed out by a fake device are released through the real table as well, so its mmap
// must return memory that the real munmap can take.
int FakeDevices::munmap(void* addr, size_t length)
{
    return tool_dev_real().munmap(addr, length);
}

int FakeDevices::socket(int, int, int)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto& self = *active_;
    // Drawn from the same counter as device descriptors, so a socket and a device of this object
    // never share a number and close can tell them apart.
    const int fd = self.nextFd_++;
    self.sockets_.push_back(fd);
    return fd;
}

int FakeDevices::socketIoctl(int, unsigned long request, struct ifreq* req)
{
    auto& self = *active_;
    // Recorded before the name is checked, so requests for unknown interfaces are logged as well.
    // Those fail with ENODEV and are not passed to the real table.
    self.interfaceRequests_.push_back(request);
    // The extra byte keeps the name terminated even when ifr_name fills all IFNAMSIZ bytes.
    char name[IFNAMSIZ + 1] = {};
    std::memcpy(name, req->ifr_name, IFNAMSIZ);
    auto it = self.interfaces_.find(name);
    if (it == self.interfaces_.end()) {
        errno = ENODEV;
        return -1;
    }
    FakeMiiPhy& phy = *it->second;
    // The MII requests carry their data inside the ifreq union itself, whereas SIOCETHTOOL passes
    // a pointer in ifr_data.
    auto* mii = reinterpret_cast<mii_ioctl_data*>(&req->ifr_ifru);
    switch (request) {
    case SIOCGIFFLAGS:
        req->ifr_flags = phy.interfaceFlags;
        return 0;
    case SIOCSIFFLAGS:
        phy.interfaceFlags = req->ifr_flags;
        phy.flagSets.push_back(req->ifr_flags);
        return 0;
    case SIOCETHTOOL: {
        auto* value = static_cast<ethtool_value*>(static_cast<void*>(req->ifr_data));
        if (phy.failLink || value->cmd != ETHTOOL_GLINK) {
            errno = EOPNOTSUPP;
            return -1;
        }
        value->data = phy.link;
        return 0;
    }
    case SIOCGMIIPHY:
        mii->phy_id = phy.phyAddress;
        return 0;
    case SIOCGMIIREG:
        if (phy.failRegisterAccess) {
            errno = EIO;
            return -1;
        }
        // Only accesses that succeed are logged, since the failure switch returns earlier.
        phy.accesses.push_back({false, mii->phy_id, mii->reg_num, 0});
        mii->val_out = phy.registers[{mii->phy_id, mii->reg_num}];
        return 0;
    case SIOCSMIIREG:
        if (phy.failRegisterAccess) {
            errno = EIO;
            return -1;
        }
        phy.accesses.push_back({true, mii->phy_id, mii->reg_num, mii->val_in});
        phy.registers[{mii->phy_id, mii->reg_num}] = mii->val_in;
        return 0;
    default:
        errno = EINVAL;
        return -1;
    }
}

// ---- I2C bus ----------------------------------------------------------------------------

ssize_t FakeI2cBus::read(void* buf, size_t count)
{
    // The buffer works both ways: it brings the register number in and takes the value out over
    // the same bytes, so the number must be taken before bytes[0] is overwritten. With two-byte
    // registers, 34 12 selects 0x1234.
    auto* bytes = static_cast<uint8_t*>(buf);
    uint16_t reg = bytes[0];
    if (regWidth == 2 && count >= 2)
        reg = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    readRegisters.push_back(reg);
    const uint16_t value = registers[device][reg];
    bytes[0] = static_cast<uint8_t>(value);
    if (dataWidth == 2)
        bytes[1] = static_cast<uint8_t>(value >> 8);
    return static_cast<ssize_t>(count);
}

ssize_t FakeI2cBus::write(const void* buf, size_t count)
{
    const auto* bytes = static_cast<const uint8_t*>(buf);
    writes.emplace_back(bytes, bytes + count);
    // A write too short for a register number plus a value is logged but changes no register. With
    // both widths at 2, the bytes 34 12 78 56 store 0x5678 in register 0x1234.
    if (count >= static_cast<size_t>(regWidth + dataWidth)) {
        const uint16_t reg = regWidth == 2 ? static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)) : bytes[0];
        const uint8_t* data = bytes + regWidth;
        registers[device][reg] = dataWidth == 2 ? static_cast<uint16_t>(data[0] | (data[1] << 8)) : data[0];
    }
    return static_cast<ssize_t>(count);
}

int FakeI2cBus::ioctl(unsigned long request, void* arg)
{
    requests.push_back(request);
    // Checked after the logging, so a request made to fail still appears in requests.
    if (request == failRequest) {
        errno = EIO;
        return -1;
    }
    // For the width and slave requests the argument is the value itself, not a pointer to it.
    const auto value = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(arg));
    switch (request) {
    case I2C_SLAVE_FORCE:
        device = static_cast<uint16_t>(value);
        return 0;
    case 0x709:
        regWidth = value != 0 ? 2 : 1;
        return 0;
    case 0x70A:
        dataWidth = value != 0 ? 2 : 1;
        return 0;
    case I2C_RDWR: {
        auto* data = static_cast<i2c_rdwr_ioctl_data*>(arg);
        // A write message's first byte sets the pointer and the rest are stored from there; a read
        // starts at the pointer. The pointer itself does not advance: after writing 10 AA BB
        // (hex), a two-byte read returns AA BB from 0x10 and 0x11. Register numbers wrap from 255
        // to 0. Messages use their own address, not the one set by I2C_SLAVE_FORCE.
        for (uint32_t i = 0; i < data->nmsgs; ++i) {
            i2c_msg& msg = data->msgs[i];
            Message copy{msg.addr, msg.flags, {}};
            if (msg.flags & I2C_M_RD) {
                for (uint16_t k = 0; k < msg.len; ++k)
                    msg.buf[k] = static_cast<uint8_t>(registers[msg.addr][static_cast<uint8_t>(pointer + k)]);
                // Copied after the fill, so the log holds the bytes the caller received.
                copy.data.assign(msg.buf, msg.buf + msg.len);
            } else {
                copy.data.assign(msg.buf, msg.buf + msg.len);
                if (msg.len > 0)
                    pointer = msg.buf[0];
                for (uint16_t k = 1; k < msg.len; ++k)
                    registers[msg.addr][static_cast<uint8_t>(pointer + k - 1)] = msg.buf[k];
            }
            transfers.push_back(std::move(copy));
        }
        return static_cast<int>(data->nmsgs);
    }
    default:
        errno = ENOTTY;
        return -1;
    }
}

// ---- Board I2C node ---------------------------------------------------------------------

int FakeHiI2c::ioctl(unsigned long request, void* arg)
{
    auto* record = static_cast<uint8_t*>(arg);
    uint32_t words[5];
    // The argument must be at least 20 bytes long. The device is its first byte, word 1 is the
    // register, and word 3 holds the data in both directions.
    std::memcpy(words, record, sizeof words);
    const uint8_t device = record[0];
    requests.push_back({request, device, words[1], words[2], words[3], words[4]});
    if (request == 3) {
        const uint32_t data = registers[device][words[1]];
        std::memcpy(record + 12, &data, 4);
        return 0;
    }
    if (request == 1) {
        // Only the low byte is kept: writing 0x1234 stores 0x34.
        registers[device][words[1]] = static_cast<uint8_t>(words[3]);
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

// ---- spidev ------------------------------------------------------------------------------

int FakeSpidev::ioctl(unsigned long request, void* arg)
{
    if (request == SPI_IOC_WR_MODE) {
        mode = *static_cast<uint8_t*>(arg);
        return 0;
    }
    if (request == SPI_IOC_MESSAGE(1)) {
        auto* transfer = static_cast<spi_ioc_transfer*>(arg);
        auto* tx = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(transfer->tx_buf));
        auto* rx = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(transfer->rx_buf));
        // The sent bytes are saved before the receive buffer is filled, so a transfer using one
        // buffer for both still logs what was sent.
        sent.emplace_back(tx, tx + transfer->len);
        for (uint32_t i = 0; i < transfer->len; ++i)
            rx[i] = answer;
        // The short case changes only the returned count: a transfer of 8 reports 7 although all 8
        // bytes were filled.
        return shortTransfer ? static_cast<int>(transfer->len) - 1 : static_cast<int>(transfer->len);
    }
    errno = ENOTTY;
    return -1;
}
