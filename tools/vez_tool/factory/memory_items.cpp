// Memory items: the media memory zone allocator, the media memory release to the system and
// the PCIe shared-window ping-pong; plus the block writer they share.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "factory_internal.h"
#include "vez_factory.h"

namespace {

// Media memory zone record exchanged with /dev/mmz_userdev.
struct MmzRecord {
    // Read back after the allocation request, then used by memdevFill as the mapping offset for
    // the second pass over the same memory.
    uint32_t physAddr;
    uint32_t align;
    // Holds the wanted size before the allocation. The attribute request can rewrite it, which is
    // why the later fill caps it again.
    uint32_t size;
    uint32_t order;
    uint32_t mapped; // address in the caller, filled by the map request
    uint8_t prot;
    uint8_t flags; // 1: MAP_SHARED
    uint8_t mapCached;
    uint8_t pad;
    char mmbName[32];
    char mmzName[32];
    uint32_t gfp;
    uint32_t reserved[2];
};
// The record is a binary interface with the driver: five words (20 bytes), four single bytes, two
// 32-byte names and three more words give 20 + 4 + 64 + 12 = 100. The size is also encoded in the
// request numbers below, so a changed field would change those numbers as well.
static_assert(sizeof(MmzRecord) == 100);

#define MMZ_ALLOC _IOWR('m', 10, MmzRecord)
#define MMZ_ATTR _IOR('m', 11, MmzRecord)
#define MMZ_FREE _IOW('m', 12, MmzRecord)
#define MMZ_MAP _IOWR('m', 21, MmzRecord)
#define MMZ_UNMAP _IOWR('m', 22, MmzRecord)
#define MMZ_UNMAP_FIRST _IO('c', 40)
// Built with _IOC because the argument is a plain array and not a record: the 12 is the byte size
// of the three 32-bit words that memdevFill passes.
#define MEMDEV_MAPPED _IOC(_IOC_WRITE, 'm', 40, 12)

// Media memory block record of /dev/vez_media.
struct MediaBlock {
    uint32_t index;
    uint32_t base;
    uint32_t size;
    uint32_t state;
    uint32_t sizeKb;
    char name[32];
    char task[32];
};
// Five words and two 32-byte names make 20 + 64 = 84 bytes. As with the other record, this size is
// part of the request numbers.
static_assert(sizeof(MediaBlock) == 84);

#define MEDIA_GET_BLOCK _IOWR('M', 1, MediaBlock)
#define MEDIA_RELEASE _IOWR('M', 12, MediaBlock)

constexpr uint32_t kMmzSize = 1u << 20;
// Upper bound of the fill loop. round_allowed can end it earlier.
constexpr int kFillRounds = 10000;

void printMmz(const MmzRecord& r)
{
    std::printf("\n");
    std::printf("%-16s:0x%lx\n", "phys_addr", static_cast<unsigned long>(r.physAddr));
    std::printf("%-16s:0x%lx\n", "align", static_cast<unsigned long>(r.align));
    std::printf("%-16s:0x%lx\n", "size", static_cast<unsigned long>(r.size));
    std::printf("%-16s:0x%x\n", "order", r.order);
    std::printf("%-16s:0x%lx\n", "vir_addr", static_cast<unsigned long>(r.mapped));
    std::printf("%-16s:0x%x\n", "prot", r.prot);
    std::printf("%-16s:%s\n", "flags", r.flags != 0 ? "MAP_SHARED" : "MAP_PRIVATE");
    std::printf("%-16s:%s\n", "map_cached", r.mapCached != 0 ? "cached" : "noncached");
    std::printf("%-16s:%.*s\n", "mmb_name", static_cast<int>(sizeof r.mmbName), r.mmbName);
    std::printf("%-16s:%.*s\n", "mmz_name", static_cast<int>(sizeof r.mmzName), r.mmzName);
    std::printf("%-16s:0x%lx\n", "gfp", static_cast<unsigned long>(r.gfp));
    std::fflush(stdout);
}

// Overwrites the whole area again and again with 0xAA on even rounds and 0x55 on odd ones. The two
// patterns are bitwise complements, so each bit flips from one round to the next. Nothing is read
// back, so the pass exercises writing and does not compare contents.
void fillAlternating(void* area, size_t size)
{
    for (int round = 0; round < kFillRounds && round_allowed(static_cast<uint64_t>(round)); ++round)
        std::memset(area, round == 0 || round % 2 == 0 ? 0xAA : 0x55, size);
}

// Second pass over the block, this time through another device that maps it by physical address.
// It returns nothing: a failure here is printed and leaves the result of mmz_test as it was.
void memdevFill(uint32_t phys)
{
    const int fd = dev_open("/dev/vez_memdev", O_RDWR);
    if (fd < 0) {
        std::printf("open \"/dev/mmz_userdev\" failed(%d)\n", -errno);
        return;
    }
    // The physical address serves as the file offset. mmap wants a page-aligned offset, which fits
    // the 4096 alignment mmz_test asks for.
    void* area = tool_dev().mmap(nullptr, kMmzSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(phys));
    if (area == MAP_FAILED) {
        std::printf("mmap failed(%d)\n", -errno);
        dev_close(fd);
        return;
    }
    fillAlternating(area, kMmzSize);
    // Order of the words: physical address, address in this process, length. The request has to go
    // out while the mapping still exists, so it comes before munmap.
    uint32_t args[3] = {phys, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(area)), kMmzSize};
    dev_ioctl(fd, MEMDEV_MAPPED, args);
    tool_dev().munmap(area, kMmzSize);
    dev_close(fd);
}

} // namespace

// Allocates one block, maps and fills it, unmaps it, fills it again through memdevFill and frees
// it. Once the allocation has succeeded, both the good and the failed mapping path reach the free
// and the close at the end.
extern "C" int32_t mmz_test(int, char**)
{
    const int fd = dev_open("/dev/mmz_userdev", O_RDWR);
    if (fd < 0) {
        std::printf("open \"/dev/mmz_userdev\" failed(%d)\n", -errno);
        return -1;
    }
    MmzRecord r{};
    r.size = kMmzSize;
    r.align = 4096;
    std::snprintf(r.mmbName, sizeof r.mmbName, "factory_test");
    int ret = dev_ioctl(fd, MMZ_ALLOC, &r);
    if (ret < 0) {
        std::printf("malloc failed(%d)\n", ret);
        std::printf("malloc failed\n");
        dev_close(fd);
        return -12;
    }
    printMmz(r);
    // Protection and sharing are inputs of the map request, so they are set after the allocation
    // has filled the record and before the mapping is made.
    r.prot = PROT_READ | PROT_WRITE;
    r.flags = 1;
    ret = dev_ioctl(fd, MMZ_MAP, &r);
    int result = 0;
    // A request that succeeds but leaves the address at zero counts as a failed map too, since the
    // fill would otherwise write through a null pointer.
    if (ret < 0 || r.mapped == 0) {
        std::printf("mmap failed(%d)\n", ret);
        std::printf("map failed\n");
        result = 244;
    } else {
        if (dev_ioctl(fd, MMZ_ATTR, &r) < 0)
            std::printf("get attr failed(%d)\n", -errno);
        else
            printMmz(r);
        // The smaller of the reported size and kMmzSize is used: a reported 512 KiB fills 512 KiB,
        // a reported 4 MiB still fills 1 MiB.
        fillAlternating(reinterpret_cast<void*>(static_cast<uintptr_t>(r.mapped)),
                        r.size < kMmzSize ? r.size : kMmzSize);
        // Both steps of the unmap run: a failed first step leaves the mapping to the second.
        if (dev_ioctl(fd, MMZ_UNMAP_FIRST, nullptr) < 0)
            std::printf("unmap failed(%d)\n", -errno);
        if (dev_ioctl(fd, MMZ_UNMAP, &r) < 0)
            std::printf("unmap failed(%d)\n", -errno);
        // Runs after the first mapping has been given up but before MMZ_FREE, because the physical
        // block must still belong to this test while it is written.
        memdevFill(r.physAddr);
    }
    if (dev_ioctl(fd, MMZ_FREE, &r) < 0)
        std::printf("free failed(%d)\n", -errno);
    dev_close(fd);
    std::fflush(stdout);
    return result;
}

// Asks for consent, lists the memory blocks, has the driver release 256 MiB of block 0 to the
// system and compares the total RAM before and after. It returns -22 without usable input, 0 when
// the total grew by exactly the released size and -1 otherwise.
extern "C" int32_t media_memory_test(int, char**)
{
    constexpr const char* kDevice = "/dev/vez_media";
    std::printf("%s\nplease input y or n:", fmsg(M_MEDIA_ASK));
    std::fflush(stdout);
    char answer[8];
    if (read_input_line(answer, sizeof answer) <= 0) {
        std::printf(" input value err\n");
        return -22;
    }
    // Only the first character counts and it must be lower case: "yes" goes on, "Y" is taken as a
    // refusal.
    if (answer[0] != 'y') {
        std::printf("please insmod media_memc.ko first\n%s\n", fmsg(M_RESULT_FAIL));
        return -1;
    }
    std::printf("%s", fmsg(M_MEDIA_BEGIN));
    const int fd = dev_open(kDevice, O_RDWR);
    if (fd < 0) {
        // errno is saved first because printf may change it before both the number and its text
        // are printed.
        const int error = errno;
        std::printf("Open device %s err! errno: %d, %s\n", kDevice, error, std::strerror(error));
        return -1;
    }
    std::printf("Open device %s success !\n", kDevice);
    std::printf("%s\n", fmsg(M_MEDIA_STEP1));
    for (uint32_t i = 0; i < 10; ++i) {
        MediaBlock b{};
        b.index = i;
        // An index the driver rejects is skipped without a message, so the list may have gaps.
        if (dev_ioctl(fd, MEDIA_GET_BLOCK, &b) < 0)
            continue;
        // The %.32s precision stops at the field size, so a name that fills its array without a
        // terminator is not read past its end.
        std::printf("MEMB[%d](0x%08lX + 0x%08lX = 0x%08lX), MEM_STAT=%lu, SIZE=%-8luKB,   NAME=\"%.32s\"   "
                    "TASK=\"%.32s\"\n",
                    static_cast<int>(i), static_cast<unsigned long>(b.base), static_cast<unsigned long>(b.size),
                    static_cast<unsigned long>(b.base + b.size), static_cast<unsigned long>(b.state),
                    static_cast<unsigned long>(b.sizeKb), b.name, b.task);
    }
    std::printf("%s\n", fmsg(M_MEDIA_STEP2));
    // The release below addresses block 0, so its presence is checked separately after the
    // listing, which tolerates missing blocks.
    MediaBlock block0{};
    int ret = dev_ioctl(fd, MEDIA_GET_BLOCK, &block0);
    if (ret < 0) {
        std::printf("hey, not have memb 0;ret:%d\n", ret);
        std::printf("test error\n");
        dev_close(fd);
        return -1;
    }
    struct sysinfo before {};
    factory_sysinfo(&before);
    // sysinfo counts in units of mem_unit bytes, so the product is needed to compare bytes with
    // the released size.
    const unsigned long totalBefore = before.totalram * before.mem_unit;
    std::printf(fmsg(M_MEDIA_TOTAL_BEFORE), totalBefore);
    std::printf(fmsg(M_MEDIA_AVAIL_BEFORE), static_cast<unsigned long>(before.freeram * before.mem_unit));
    MediaBlock release{};
    release.index = 0;
    // 0x10000000 bytes are 256 MiB. The comparison at the end uses the same number, so the two
    // have to change together.
    release.size = 0x10000000u;
    ret = dev_ioctl(fd, MEDIA_RELEASE, &release);
    dev_close(fd);
    if (ret < 0) {
        std::printf(fmsg(M_MEDIA_FREE_FAIL), ret);
        std::printf("test error\n");
        return -1;
    }
    struct sysinfo after {};
    factory_sysinfo(&after);
    const unsigned long totalAfter = after.totalram * after.mem_unit;
    std::printf(fmsg(M_MEDIA_TOTAL_AFTER), totalAfter);
    std::printf(fmsg(M_MEDIA_AVAIL_AFTER), static_cast<unsigned long>(after.freeram * after.mem_unit));
    // The first condition keeps the unsigned subtraction from wrapping when the total shrank. A
    // total going from 0x30000000 to 0x40000000 passes; any other growth fails. Free memory is
    // only printed, since it moves with other activity.
    if (totalAfter > totalBefore && totalAfter - totalBefore == 0x10000000ul) {
        std::printf("%s\n", fmsg(M_MEDIA_PASS));
        std::fflush(stdout);
        return 0;
    }
    std::printf(fmsg(M_MEDIA_FAIL_SIZES), totalBefore, totalAfter);
    std::fflush(stdout);
    return -1;
}

namespace {

void pcieUsage()
{
    std::fprintf(stderr, "\nUsage: pcietran [option] send/recv addr\n\n    -h         help\n\n");
}

// Length in bytes of the shared area. Both ends have to use the same value, because each checks
// the full window for the other's pattern.
constexpr size_t kWindow = 1280;

// True only when the entire window holds the pattern, so a half-written answer from the other end
// keeps the caller waiting. The volatile access makes each poll read the memory again.
bool windowIs(const volatile uint8_t* window, uint8_t pattern)
{
    for (size_t i = 0; i < kWindow; ++i)
        if (window[i] != pattern)
            return false;
    return true;
}

void fillWindow(volatile uint8_t* window, uint8_t pattern)
{
    for (size_t i = 0; i < kWindow; ++i)
        window[i] = pattern;
}

} // namespace

// Run as "send" on one end and "recv" on the other, with the address of the shared window. Each
// end waits for the other's pattern and then overwrites it with its own, so the window changes
// hands once per round until round_allowed ends the loop.
extern "C" int32_t pcie_window_test(int argc, char** argv)
{
    if (argc < 3 || std::strcmp(argv[1], "-h") == 0 ||
        (std::strcmp(argv[1], "send") != 0 && std::strcmp(argv[1], "recv") != 0)) {
        pcieUsage();
        return -1;
    }
    const bool sender = std::strcmp(argv[1], "send") == 0;
    // Parsed as hexadecimal with or without a 0x prefix. Text that is not a number yields 0 and is
    // refused with the zero address.
    const uint32_t address = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 16));
    if (address == 0) {
        std::printf("addr: 0x%x invalid\n", address);
        return -1;
    }
    std::printf(" *******pcie %s at 0x%x *******\n", argv[1], address);
    std::fflush(stdout);
    const int fd = dev_open("/dev/mem", O_RDWR | O_SYNC);
    if (fd < 0) {
        std::printf("open \"/dev/mem\" is fail.\n");
        return -1;
    }
    const uint32_t page = static_cast<uint32_t>(::sysconf(_SC_PAGESIZE));
    // mmap needs a page-aligned offset, so the address is rounded down and the difference is added
    // to the length. With 4096-byte pages, 0x80001234 gives base 0x80001000, a distance of 0x234
    // (564) and a length of 564 + 1280 = 1844.
    const uint32_t base = address & ~(page - 1);
    const size_t mapLength = (address - base) + kWindow;
    void* mapped =
        tool_dev().mmap(nullptr, mapLength, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(base));
    if (mapped == MAP_FAILED) {
        std::printf("memmap():mmap @ 0x%x error!\n", address);
        std::printf("map addr fail\n");
        dev_close(fd);
        return -1;
    }
    auto* window = static_cast<volatile uint8_t*>(mapped) + (address - base);
    // The two ends use mirrored values: what the sender expects is what the receiver writes, and
    // the other way round.
    const uint8_t expected = sender ? 0xA5 : 0x5A;
    const uint8_t own = sender ? 0x5A : 0xA5;
    // The sender opens the exchange. Without this first fill both ends would wait for a pattern
    // that neither has written.
    if (sender) {
        fillWindow(window, own);
        sleep_ms(50);
    }
    uint64_t count = 0;
    for (uint64_t round = 0; round_allowed(round); ++round) {
        int polls = 0;
        // Up to 100 polls of 50 ms, so the other end has about five seconds to answer.
        while (!windowIs(window, expected) && polls < 100) {
            sleep_ms(50);
            ++polls;
        }
        // A timeout dumps the window for diagnosis and does not end the test; the end's own
        // pattern is written again below, which gives the exchange a new start.
        if (polls >= 100) {
            std::printf("test_count = %llu\n", static_cast<unsigned long long>(count));
            for (size_t i = 0; i < kWindow; ++i)
                std::printf("%x-", window[i]);
            std::printf("\n");
            std::fflush(stdout);
        }
        // Replaces the pattern just seen, so the next wait cannot be satisfied by the old answer.
        fillWindow(window, own);
        sleep_ms(50);
        ++count;
        if (count % 100 == 0) {
            std::printf("test_count = %llu\n", static_cast<unsigned long long>(count));
            std::fflush(stdout);
        }
    }
    tool_dev().munmap(mapped, mapLength);
    dev_close(fd);
    return 0;
}

extern "C" int write_block(int fd, const void* data, size_t length)
{
    // Null data is refused with 1 before the descriptor is touched.
    if (data == nullptr)
        return 1;
    const ssize_t written = tool_dev().write(fd, data, length);
    if (written != static_cast<ssize_t>(length))
        std::printf("Dump memory error!wish len: %lu, dump len:%u\n", static_cast<unsigned long>(length),
                    static_cast<unsigned>(written));
    return 0;
}
