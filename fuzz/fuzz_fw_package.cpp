// Firmware packages from outside: the package search, the file list with its checks and the
// signed variant, over an image of exactly the input's size. The machine's board records are
// missing (memory_devices.h), as on a board that has none.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fw_package.h"
#include "memory_devices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool installed = (fuzzdevices::install(), true);
    (void)installed;
    if (size > (1u << 20))
        return 0;
    auto image = std::make_unique<uint8_t[]>(size);
    if (size != 0)
        std::memcpy(image.get(), data, size);
    const uint8_t* bytes = size != 0 ? image.get() : nullptr;
    alignas(4) uint8_t scratch[FPK_SCRATCH_LEN];
    uint32_t offset = 0;
    fpk_find_package(bytes, static_cast<uint32_t>(size), &offset, scratch);
    UPGRADE_FILE_ITEM items[FPK_MAX_FILES];
    int count = 0;
    if (fpk_load_items(bytes, static_cast<uint32_t>(size), items, &count) == 0)
        for (int i = 0; i < count; ++i)
            if (items[i].data < bytes || items[i].data + items[i].size > bytes + size)
                std::abort(); // every file the list hands out lies inside the image
    fpk_load_verified_items(bytes, static_cast<uint32_t>(size), items, &count);
    return 0;
}
