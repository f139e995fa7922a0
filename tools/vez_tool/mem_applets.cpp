// Memory applets: clear, display (bytes and words), modify, block to file, video planes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vez_tool.h"

namespace {

// Applets that clear, show, modify and save physical memory, plus one that writes a video image to
// a file. They share one path: parse the text arguments, check them, map a window with memmap,
// then work through the returned pointer. Arguments are checked before mapping, so a refused call
// leaves device memory untouched. With too few arguments an applet prints its usage and ends the
// process through tool_exit_applet, so the code below those blocks can rely on the required
// arguments.
constexpr const char* kAddressHint = "Please input address like 0x12345";
// Kept in 64 bits because 2^32 does not fit 32; plane sizes must stay below it, as memmap takes a
// 32-bit size.
constexpr uint64_t kAddressSpace = uint64_t{1} << 32;

// 16- and 32-bit units of device memory are read and written whole, never split.
bool aligned(unsigned long address, unsigned width)
{
    if (address % width == 0)
        return true;
    std::printf("address %#lx is not aligned to %u bytes.\n", address, width);
    return false;
}

// The volatile access makes the compiler perform the load at this point, which matters for
// registers whose content can change. The pointer must be 4-byte aligned, so callers check the
// address first.
uint32_t readWord(const void* p)
{
    return *static_cast<const volatile uint32_t*>(p);
}
void writeWord(void* p, uint32_t v)
{
    *static_cast<volatile uint32_t*>(p) = v;
}

} // namespace

// Fills memory in 16-bit units and then dumps the same window, so the operator sees what the
// memory now holds. A bad length or value ends the process with status 1, an unreadable address
// returns 0 and a misaligned one -1.
extern "C" int32_t himc_main(int argc, char** argv)
{
    if (argc < 3) {
        std::printf(" clear(set) memory. \nusage: %s <address> <length> [value]. \nAddress: Phy address. 0x80040000 \n"
                    "Length: the length to set \nValue: default 0 \nsample: %s 0x80040000 100 1\n"
                    "Clear memory from 0x80040000, to 0x80040064\n",
                    argv[0], argv[0]);
        tool_exit_applet("", "tools/mc", 45);
    }
    unsigned long length = 0;
    if (parse_number(argv[2], &length) != 0 || length == 0) {
        std::printf("length is invalid.\n");
        std::fflush(stdout);
        std::exit(1);
    }
    // The fill loop runs length / 2 times, so an odd length would leave its last byte unwritten.
    if (length % 2 != 0) {
        std::printf("length %#lX is invalid.must 2 byte aligned\n", length);
        std::fflush(stdout);
        std::exit(1);
    }
    unsigned long value = 0;
    if (argc == 4 && parse_number(argv[3], &value) != 0) {
        std::printf("value %s is invalid.\n", argv[3]);
        std::fflush(stdout);
        std::exit(1);
    }
    unsigned long address = 0;
    if (parse_number(argv[1], &address) != 0) {
        std::printf("%s\n", kAddressHint);
        return 0;
    }
    if (!aligned(address, 2))
        return -1;
    std::printf("====clear memory %#010lX, length %lu====\n", address, length);
    auto* base = static_cast<uint8_t*>(memmap(static_cast<uint32_t>(address), static_cast<uint32_t>(length)));
    if (base == nullptr)
        tool_exit_applet("Memory Map error.", "tools/mc", 95);
    auto* units = reinterpret_cast<volatile uint16_t*>(base);
    // A length of 100 gives 50 stores. Just the low 16 bits of the value are kept, so 0x12345
    // stores 0x2345 in each unit.
    for (unsigned long i = 0; i < length / 2; ++i)
        units[i] = static_cast<uint16_t>(value);
    dump_bytes(stdout, base, static_cast<uint32_t>(length), 16);
    return 0;
}

namespace {

// Shared body of the byte and word dumps; the words flag picks the usage text, the alignment
// check, the window size and the dump routine.
int32_t displayMemory(int argc, char** argv, bool words)
{
    if (argc < 2) {
        if (words)
            std::printf("usage: %s <address> [length]. sample: %s 0x80040000 0x100\n", argv[0], argv[0]);
        else
            std::printf("usage: %s <address>. sample: %s 0x80040000\n", argv[0], argv[0]);
        tool_exit_applet("", "tools/md", words ? 33 : 90);
    }
    // An unreadable length keeps this default of 256 bytes instead of stopping the dump.
    unsigned long length = 256;
    if (argc == 3) {
        unsigned long given = 0;
        if (parse_number(argv[2], &given) == 0)
            length = given;
    }
    unsigned long address = 0;
    if (parse_number(argv[1], &address) != 0) {
        std::printf("%s\n", kAddressHint);
        return 0;
    }
    if (words && !aligned(address, 4))
        return -1;
    if (words)
        std::printf("====dump memory 0x%08lX====\n", address);
    else
        std::printf("====dump memory %#010lX====\n", address);
    // The word dump maps whole 16-byte lines, so a length of 20 maps 32 bytes while dump_words
    // still gets 20. The sum is done in 64 bits: 0xFFFFFFF8 rounds up to 0x100000000, which the
    // next check refuses, where 32-bit arithmetic would wrap to a tiny window.
    const uint64_t mapLength = words ? (uint64_t{length} + 15) / 16 * 16 : length;
    void* base =
        mapLength <= 0xFFFFFFFFu ? memmap(static_cast<uint32_t>(address), static_cast<uint32_t>(mapLength)) : nullptr;
    if (base == nullptr)
        tool_exit_applet("Memory Map error.", "tools/md", words ? 66 : 123);
    if (words)
        dump_words(stdout, base, static_cast<uint32_t>(length), 16);
    else
        dump_bytes(stdout, base, static_cast<uint32_t>(length), 16);
    return 0;
}

} // namespace

extern "C" int32_t himd_main(int argc, char** argv)
{
    return displayMemory(argc, argv, false);
}
extern "C" int32_t himd_l_main(int argc, char** argv)
{
    return displayMemory(argc, argv, true);
}

// Saves a memory block to a file through append_to_file. Unlike the clear applet, it replaces an
// unreadable length with 256 bytes.
extern "C" int32_t himdb_main(int argc, char** argv)
{
    if (argc < 3) {
        std::printf("usage: %s <address> <len> [filename]. sample: %s 0x80040000 \n", argv[0], argv[0]);
        tool_exit_applet("", "tools/md", 165);
    }
    unsigned long length = 0;
    if (parse_number(argv[2], &length) != 0)
        length = 256;
    char fileName[128];
    // The default name is built from the arguments as typed, so 0x80040000 and 100 give
    // md_0x80040000-100. snprintf returns the length the full name needs, which lets the next
    // check refuse a cut name rather than write to a different file.
    const int n = argc == 4 ? std::snprintf(fileName, sizeof fileName, "%s", argv[3])
                            : std::snprintf(fileName, sizeof fileName, "md_%s-%s", argv[1], argv[2]);
    if (n < 0 || static_cast<size_t>(n) >= sizeof fileName) {
        std::printf("file name is too long (at most %d characters).\n", static_cast<int>(sizeof fileName) - 1);
        return -1;
    }
    unsigned long address = 0;
    if (parse_number(argv[1], &address) != 0) {
        std::printf("%s\n", kAddressHint);
        return 0;
    }
    std::printf("====dump memory:<%#010lX><%lu> to file:<%s>====\n", address, length, fileName);
    void* base = memmap(static_cast<uint32_t>(address), static_cast<uint32_t>(length));
    if (base == nullptr)
        tool_exit_applet("Memory Map error.", "tools/md", 191);
    append_to_file(base, static_cast<uint32_t>(length), nullptr, fileName);
    return 0;
}

// With an address alone it shows the word and asks for a new value; with a value as well it prints
// the old and new words and stores at once.
extern "C" int32_t himm_main(int argc, char** argv)
{
    if (argc < 2) {
        std::printf("usage: %s <address> <Value>. sample: %s 0x80040000 0x123\n", argv[0], argv[0]);
        tool_exit_applet("", "tools/mm", 35);
    }
    if (argc > 3) {
        std::printf("xxx\n");
        return 0;
    }
    unsigned long address = 0;
    if (argc == 2) {
        if (parse_number(argv[1], &address) != 0) {
            std::printf("%s\n", kAddressHint);
            return 0;
        }
        if (!aligned(address, 4))
            return -1;
        std::printf("====dump memory %#lX====\n", address);
        void* word = memmap(static_cast<uint32_t>(address), 128);
        if (word == nullptr) {
            std::printf("memmap failed!\n");
            return -1;
        }
        std::printf("%s: 0x%08lX\n", argv[1], static_cast<unsigned long>(readWord(word)));
        std::printf("NewValue:");
        // The prompt has no newline, so it could stay in the buffer while scanf waits.
        std::fflush(stdout);
        char input[20] = {};
        unsigned long value = 0;
        // At most 19 characters plus the terminator fit the buffer. End of input or text that is
        // no number leaves the word unchanged.
        if (std::scanf("%19s", input) != 1 || parse_number(input, &value) != 0) {
            std::printf("Input Error\n");
            return 0;
        }
        writeWord(word, static_cast<uint32_t>(value));
        return 0;
    }
    unsigned long value = 0;
    if (parse_number(argv[1], &address) != 0 || parse_number(argv[2], &value) != 0)
        return 0;
    if (!aligned(address, 4))
        return -1;
    void* word = memmap(static_cast<uint32_t>(address), 128);
    if (word == nullptr) {
        std::printf("memmap failed!\n");
        return -1;
    }
    // The old word is read for this line before the store replaces it.
    std::printf("%s: 0x%08lX --> 0x%08lX \n", argv[1], static_cast<unsigned long>(readWord(word)), value);
    writeWord(word, static_cast<uint32_t>(value));
    return 0;
}

// Writes a picture as three packed planes: luma first, then the two chroma planes separated from
// their interleaved source. The stride padding between rows is dropped.
extern "C" int32_t hivd_main(int argc, char** argv)
{
    if (argc < 3) {
        std::printf("usage: %s <YAddr> <CAddr> <YStirde> <CStride> <width> <height> <savefile>\n"
                    "sample: %s 0x63010000 0x63020000 1024 1024 352 288 dump.cif\n",
                    argv[0], argv[0]);
        tool_exit_applet("", "tools/vd", 57);
    }
    unsigned long yStride = 1024, cStride = 1024, width = 352, height = 288;
    char fileName[260] = "vdump.cif";
    if (argc >= 8) {
        if (std::strlen(argv[7]) >= sizeof fileName) {
            std::printf("file name is too long (at most %d characters).\n", static_cast<int>(sizeof fileName) - 1);
            return -1;
        }
        std::snprintf(fileName, sizeof fileName, "%s", argv[7]);
    }
    struct Optional {
        int index;
        unsigned long* value;
        const char* shown;
        const char* hint;
    };
    // Each row ties an argument position to its variable and messages. Positions beyond argc are
    // skipped and keep their defaults, so with argc 5 just the two strides are read.
    const Optional optionals[] = {
        {6, &height, "ulHeight = %lu\n", "Please input height like 0x100 or 256"},
        {5, &width, "ulWidth = %lu\n", "Please input width like 0x100 or 256"},
        {4, &cStride, "ulCStride = %lu\n", "Please input C_stride like 0x100 or 256"},
        {3, &yStride, "ulYStride = %lu\n", "Please input Y_stride like 0x100 or 256"},
    };
    for (const Optional& o : optionals) {
        if (argc <= o.index)
            continue;
        if (parse_number(argv[o.index], o.value) != 0) {
            std::printf("%s\n", o.hint);
            return 0;
        }
        std::printf(o.shown, *o.value);
    }
    unsigned long yAddress = 0, cAddress = 0;
    if (parse_number(argv[1], &yAddress) != 0 || parse_number(argv[2], &cAddress) != 0) {
        std::printf("%s\n", kAddressHint);
        return 0;
    }
    std::printf("ulYAddress = %#lx\n", yAddress);
    std::printf("ulCAddress = %#lx\n", cAddress);

    // Plane sizes in 64 bits; each window also covers every byte the copy reads.
    const uint64_t chromaRows = height / 2, pairs = width / 2;
    uint64_t ySize = uint64_t{height} * yStride;
    // The last row may reach past height * stride when the width exceeds the stride. With height
    // 2, stride 100 and width 352 the copy reads up to byte 452, not 200.
    if (height > 0 && (height - 1) * uint64_t{yStride} + width > ySize)
        ySize = (height - 1) * uint64_t{yStride} + width;
    uint64_t cSize = uint64_t{height} * cStride;
    if (chromaRows > 0 && (chromaRows - 1) * uint64_t{cStride} + 2 * pairs > cSize)
        cSize = (chromaRows - 1) * uint64_t{cStride} + 2 * pairs;
    // Checked before the casts to 32 bits, which would otherwise cut a large plane to a small
    // window that the copy runs past. A chroma size of zero is allowed, since then no chroma byte
    // is read.
    if (ySize == 0 || ySize >= kAddressSpace || cSize >= kAddressSpace) {
        std::printf("video planes of %lu x %lu do not fit the address space.\n", width, height);
        return -1;
    }
    auto* yPlane = static_cast<const uint8_t*>(memmap(static_cast<uint32_t>(yAddress), static_cast<uint32_t>(ySize)));
    const uint8_t* cPlane = nullptr;
    if (yPlane != nullptr && cSize > 0)
        cPlane = static_cast<const uint8_t*>(memmap(static_cast<uint32_t>(cAddress), static_cast<uint32_t>(cSize)));
    if (yPlane == nullptr || (cSize > 0 && cPlane == nullptr)) {
        std::printf("memmap failed!\n");
        return -1;
    }
    std::FILE* file = std::fopen(fileName, "wb");
    if (file == nullptr) {
        std::printf("open file %s error!\n", fileName);
        return 0;
    }
    std::printf("\nBegin to dump video image to file :%s\n", fileName);
    // Rows start a stride apart in memory but are written width bytes long, so they follow each
    // other directly in the file.
    for (unsigned long row = 0; row < height; ++row)
        std::fwrite(yPlane + uint64_t{row} * yStride, 1, width, file);
    if (height > 1) {
        std::vector<uint8_t> line(pairs);
        // Pass 1 collects the odd bytes of every pair and pass 0 the even ones, giving two
        // separate planes. At 352 x 288 each has 144 rows of 176 bytes, so the file holds 101376 +
        // 2 * 25344 = 152064 bytes.
        for (int pass = 1; pass >= 0; --pass)
            for (uint64_t i = 0; i < chromaRows; ++i) {
                const uint8_t* src = cPlane + i * cStride;
                for (uint64_t j = 0; j < pairs; ++j)
                    line[j] = src[2 * j + pass];
                std::fwrite(line.data(), 1, line.size(), file);
            }
    }
    std::printf("Dump done!\n");
    std::fclose(file);
    return 0;
}
