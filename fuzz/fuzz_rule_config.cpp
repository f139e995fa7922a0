// Rule-engine configuration records from outside, as the scene plugin passes them on: a rule
// list of 16 or 64 rules, the shield list and a key/value pair through RAVURO_SetConfig on an
// engine of the plugin's picture size, then the exported rule helpers (global size filter, violent-rule
// copy, the resampled rule mask). The first byte picks the record; the rest fills it (missing
// bytes are zero).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "ravuro.h"

namespace {

struct Engine {
    std::vector<uint8_t> storage;
    void* handle = nullptr;

    Engine()
    {
        PED_CREATE_PARAM p{};
        p.image.kind = 12;
        p.image.width = 192;
        p.image.height = 112;
        p.image.lumaPitch = p.image.chromaPitch = 256;
        p.image.format = VCA_IMAGE_FORMAT_NV12;
        p.analysis_width = 192; // a small work size keeps the masks, rebuilt on every list, quick
        p.analysis_height = 112;
        MEM_TAB tab[3] = {};
        if (RAVURO_GetMemSize(&p, tab) != PED_OK)
            std::abort();
        storage.resize(tab[0].size + 128);
        const uintptr_t at = reinterpret_cast<uintptr_t>(storage.data());
        tab[0].base = reinterpret_cast<void*>((at + 127) / 128 * 128);
        if (RAVURO_Create(&p, tab, &handle) != PED_OK)
            std::abort();
    }
};

template <typename T>
std::unique_ptr<T> recordFrom(std::span<const uint8_t> bytes)
{
    auto record = std::make_unique<T>();
    std::memset(record.get(), 0, sizeof(T));
    std::memcpy(record.get(), bytes.data(), std::min(bytes.size(), sizeof(T)));
    return record;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Engine engine;
    fuzzinput::Input in(data, size);
    const uint32_t kind = in.take8() % 6;
    const std::span<const uint8_t> rest = in.rest();
    switch (kind) {
    case 0: {
        auto list = recordFrom<PED_RULE_LIST>(rest);
        RAVURO_SetConfig(engine.handle, PED_SET_RULES, list.get(), sizeof(PED_RULE_LIST));
        break;
    }
    case 1: {
        auto list = recordFrom<PED_RULE_LIST_EX>(rest);
        RAVURO_SetConfig(engine.handle, PED_SET_RULES_EX, list.get(), sizeof(PED_RULE_LIST_EX));
        auto violent = std::make_unique<PED_RULE_LIST_EX>();
        PED_RLE_SetViolentRule(list.get(), violent.get());
        break;
    }
    case 2: {
        auto list = recordFrom<VCA_SHIELD_LIST_4>(rest);
        RAVURO_SetConfig(engine.handle, PED_SET_SHIELDS, list.get(), sizeof(VCA_SHIELD_LIST_4));
        break;
    }
    case 3: {
        uint32_t pair[2] = {};
        std::memcpy(pair, rest.data(), std::min(rest.size(), sizeof pair));
        RAVURO_SetConfig(engine.handle, PED_SET_KEY, pair, sizeof pair);
        break;
    }
    case 4: {
        auto filter = recordFrom<PED_SIZE_FILTER>(rest);
        PED_RLE_check_global_filter(filter.get());
        break;
    }
    default: {
        // The mask of a slot set earlier, resampled to a size and shift from the input.
        fuzzinput::Input words(rest.data(), rest.size());
        const int slot = static_cast<int>(words.take8() % PED_MAX_RULES);
        const int shift = static_cast<int>(words.take8() % 10);
        const int width = static_cast<int>(1 + words.take16() % 512);
        const int height = static_cast<int>(1 + words.take16() % 512);
        std::vector<uint8_t> mask(static_cast<size_t>(width) * static_cast<size_t>(height));
        PED_RLE_gen_rulelist_mask(engine.handle, slot, mask.data(), shift, width, height);
        break;
    }
    }
    return 0;
}
