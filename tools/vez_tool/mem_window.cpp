// Windows of physical memory through "/dev/mem", kept in a process-wide list and reused for
// any later request that lies inside one; file append and file mapping helpers.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "tool_env.h"
#include "vez_tool.h"
#include "vez_tool_testing.h"

namespace {

// Unit that memmap rounds to, because mmap only accepts a file offset that is a multiple of the
// page size.
constexpr uint32_t kPage = 4096;
// First address past the 32-bit range. It needs 64 bits itself, as 1 << 32 would not fit in a
// uint32_t.
constexpr uint64_t kAddressSpace = uint64_t{1} << 32;
constexpr const char* kMemDevice = "/dev/mem";

// One live mapping, owned by the list. physBase and length are whole pages, and refs counts the
// memmap calls served from the window that memunmap has not yet given back.
struct MEM_WINDOW {
    uint32_t physBase;
    uint8_t* virtBase;
    uint32_t length;
    int32_t refs;
    MEM_WINDOW* next;
};

MEM_WINDOW* g_windows = nullptr;
// Opened by the first memmap that needs a new mapping and then kept open, even when the last
// window goes; only vez_tool_reset_windows closes it.
int g_memFd = -1;

} // namespace

// Returns a pointer to the physical address itself, not to the start of its page. A request that
// fits wholly in an existing window shares it; otherwise a new page-aligned window is mapped and
// listed. A null return leaves the list unchanged.
extern "C" void* memmap(uint32_t address, uint32_t size)
{
    if (size == 0) {
        std::printf("memmap():size can't be zero!\n");
        return nullptr;
    }
    // The sum is taken in 64 bits so that it cannot wrap: 0xFFFFF000 + 0x1000 gives exactly 4 GiB
    // and is accepted, one byte more is refused.
    const uint64_t end = uint64_t{address} + size;
    if (end > kAddressSpace) {
        std::printf("memmap():range 0x%x + 0x%x passes 4 GiB!\n", address, size);
        return nullptr;
    }
    for (MEM_WINDOW* w = g_windows; w != nullptr; w = w->next) {
        // Both ends must lie inside the window. A partial overlap does not count, so the same
        // physical page can appear in two windows at different virtual addresses.
        if (w->physBase <= address && uint64_t{w->physBase} + w->length >= end) {
            ++w->refs;
            return w->virtBase + (address - w->physBase);
        }
    }
    if (g_memFd < 0) {
        g_memFd = tool_dev().open(kMemDevice, O_RDWR | O_SYNC, 0);
        if (g_memFd < 0) {
            std::printf("memmap():open %s error!\n", kMemDevice);
            return nullptr;
        }
    }
    if (tool_dev_past_end(g_memFd, end)) {
        std::printf("memmap():range 0x%x + 0x%x lies past the end of %s!\n", address, size, kMemDevice);
        return nullptr;
    }
    const uint32_t offset = address % kPage;
    const uint32_t pageBase = address - offset;
    // Rounds offset plus size up to whole pages. Address 0x1FFC with size 8 has offset 0xFFC and
    // base 0x1000, so 4099 / 4096 * 4096 + 4096 gives 8192, covering both pages touched.
    const uint64_t length = (uint64_t{size} + offset - 1) / kPage * kPage + kPage;
    void* mapped = tool_dev().mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED, g_memFd,
                                   static_cast<off_t>(pageBase));
    if (mapped == MAP_FAILED) {
        std::printf("memmap():mmap @ 0x%x error!\n", pageBase);
        return nullptr;
    }
    auto* node = static_cast<MEM_WINDOW*>(std::malloc(sizeof(MEM_WINDOW)));
    if (node == nullptr) {
        std::printf("memmap():malloc new node failed!\n");
        // The mapping is not on the list yet, so nothing else could release it later.
        tool_dev().munmap(mapped, static_cast<size_t>(length));
        return nullptr;
    }
    *node = {pageBase, static_cast<uint8_t*>(mapped), static_cast<uint32_t>(length), 1, nullptr};
    // Appending at the tail keeps the list in order of creation, which is the order
    // vez_tool_window indexes.
    MEM_WINDOW** tail = &g_windows;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = node;
    return node->virtBase + offset;
}

// Takes back one memmap reference. The pointer may lie anywhere inside the window, so callers can
// pass what memmap returned without knowing the page base.
extern "C" int memunmap(void* address)
{
    auto* p = static_cast<uint8_t*>(address);
    // Walking the address of each link, rather than the node, lets the head and the inner nodes be
    // unlinked by the same assignment.
    MEM_WINDOW** link = &g_windows;
    for (; *link != nullptr; link = &(*link)->next) {
        MEM_WINDOW* w = *link;
        if (w->virtBase <= p && w->virtBase + w->length >= p)
            break;
    }
    if (*link == nullptr) {
        std::printf("memunmap(): address have not been mmaped!\n");
        return -1;
    }
    MEM_WINDOW* w = *link;
    // Other memmap callers still hold pointers into this window, so it stays mapped until the last
    // reference is returned.
    if (--w->refs > 0)
        return 0;
    std::printf("memunmap(): map node will be remove!\n");
    *link = w->next;
    // A failed munmap is only reported; the node has already left the list and is freed all the
    // same.
    if (tool_dev().munmap(w->virtBase, w->length) != 0)
        std::printf("memunmap(): munmap failed!\n");
    std::free(w);
    return 0;
}

extern "C" int append_to_file(const void* address, uint32_t length, const char* header, const char* path)
{
    if (address == nullptr || path == nullptr)
        return 1;
    // Append mode creates a missing file and otherwise adds to its end, so successive dumps
    // accumulate.
    std::FILE* file = std::fopen(path, "ab");
    if (file == nullptr) {
        std::printf("Open File %s to dump memory error.\n", path);
        return 1;
    }
    // The header is optional and goes out without its terminating zero, directly before the data.
    if (header != nullptr)
        std::fwrite(header, 1, std::strlen(header), file);
    std::fwrite(address, 1, length, file);
    std::fclose(file);
    return 0;
}

// Maps a file shared, so that stores through the pointer reach the file. Such mappings never enter
// the window list, so memunmap does not know them.
extern "C" void* map_file_rw(const char* path, uint32_t length)
{
    if (path == nullptr)
        return nullptr;
    const int fd = ::open(path, O_RDWR | O_CREAT, 0770);
    if (fd < 0) {
        std::printf("Open file %s error: %i.\n", path, errno);
        return nullptr;
    }
    // The mapping stays valid after the descriptor is closed, so no descriptor has to be kept. A
    // length of zero makes mmap fail and gives null.
    void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) {
        std::printf("Memory Map Failure. Map File %s, length:0x%08lX", path, static_cast<unsigned long>(length));
        return nullptr;
    }
    std::printf("Memory Map OK. Map File: %s, length:%#X, addr:0x%08lX", path, length,
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(mapped)));
    return mapped;
}

// Read-only counterpart of map_file_rw: the file must already exist, and a store through the
// returned pointer faults.
extern "C" void* map_file_ro(const char* path, uint32_t length)
{
    if (path == nullptr)
        return nullptr;
    const int fd = ::open(path, O_RDONLY | O_SYNC);
    if (fd < 0) {
        std::printf("Open file %s error: %d.\n", path, errno);
        return nullptr;
    }
    void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) {
        std::printf("Memory Map Failure. Map File %s, length:0x%08lX\n", path, static_cast<unsigned long>(length));
        return nullptr;
    }
    std::printf("Memory Map OK. Map File: %s, length:%#X, addr:0x%08lX\n", path, length,
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(mapped)));
    return mapped;
}

// Drops all windows whatever their refs, so pointers from earlier memmap calls become invalid.
// Setting the descriptor back to -1 makes the next memmap open the device again.
extern "C" void vez_tool_reset_windows(void)
{
    while (g_windows != nullptr) {
        MEM_WINDOW* w = g_windows;
        // The head moves on before the node is freed, since next cannot be read afterwards.
        g_windows = w->next;
        tool_dev().munmap(w->virtBase, w->length);
        std::free(w);
    }
    if (g_memFd >= 0)
        tool_dev().close(g_memFd);
    g_memFd = -1;
}

// Reports the window at a position counted from 0, the oldest one still listed. Past the end it
// returns -1 and leaves the outputs untouched.
extern "C" int vez_tool_window(int index, uint32_t* physBase, uint32_t* length, int32_t* refs)
{
    MEM_WINDOW* w = g_windows;
    for (int i = 0; i < index && w != nullptr; ++i)
        w = w->next;
    if (w == nullptr)
        return -1;
    *physBase = w->physBase;
    *length = w->length;
    *refs = w->refs;
    return 0;
}
