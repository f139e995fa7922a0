// Scene-analysis configuration records from outside, as the scene plugin passes them on through
// VEZHMS_SetConfig: one key/value pair, a parameter list, the defaults, a restart and the shield
// list, on a background-only instance (shields stored) and on a tracking instance (shields handed
// on to the tracker), then read back. The first byte picks the record and the instance; the rest
// fills it (missing bytes are zero).
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "vezhms.h"

namespace {

struct Instance {
    void* memory = nullptr;
    void* handle = nullptr;

    Instance(uint32_t mode, uint32_t scene, int width, int height)
    {
        VEZHMS_CREATE_PARAM p{};
        p.mode = mode;
        p.sceneCode = scene;
        p.width = width;
        p.height = height;
        p.format = 5;
        p.rate = 12;
        p.maxTargets = 24;
        p.fusionMode = 3;
        MEM_TAB tab[3] = {};
        if (VEZHMS_GetMemSize(&p, tab) != HMS_OK)
            std::abort();
        memory = std::aligned_alloc(128, (tab[0].size + 127) / 128 * 128);
        tab[0].base = memory;
        if (VEZHMS_Create(&p, tab, &handle) != HMS_OK)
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
    static Instance background(HMS_MODE_BGS, HMS_SCENE_14030000, 192, 112);
    static Instance tracking(HMS_MODE_COMBINE | HMS_MODE_TRACK, HMS_SCENE_21110000, 960, 544);
    fuzzinput::Input in(data, size);
    const uint32_t pick = in.take8();
    void* handle = (pick & 0x80) ? tracking.handle : background.handle;
    const std::span<const uint8_t> rest = in.rest();
    switch (pick % 5) {
    case 0: {
        auto pair = recordFrom<HMS_CFG_PARAM>(rest);
        if (VEZHMS_SetConfig(handle, HMS_CFG_TYPE_PARAM, pair.get(), sizeof(HMS_CFG_PARAM)) == HMS_OK &&
            VEZHMS_GetConfig(handle, HMS_CFG_TYPE_PARAM, pair.get(), sizeof(HMS_CFG_PARAM)) != HMS_OK)
            std::abort(); // a key that was set can be read back
        break;
    }
    case 1: {
        auto list = recordFrom<HMS_CFG_PARAM_LIST>(rest);
        VEZHMS_SetConfig(handle, HMS_CFG_TYPE_PARAM_LIST, list.get(), sizeof(HMS_CFG_PARAM_LIST));
        VEZHMS_GetConfig(handle, HMS_CFG_TYPE_PARAM_LIST, list.get(), sizeof(HMS_CFG_PARAM_LIST));
        break;
    }
    case 2: {
        auto list = recordFrom<VCA_SHIELD_LIST_8>(rest);
        VEZHMS_SetConfig(handle, HMS_CFG_TYPE_SHIELDS_SET, list.get(), sizeof(VCA_SHIELD_LIST_8));
        VEZHMS_GetConfig(handle, HMS_CFG_TYPE_SHIELDS_GET, list.get(), sizeof(VCA_SHIELD_LIST_8));
        break;
    }
    case 3:
        VEZHMS_SetConfig(handle, HMS_CFG_TYPE_DEFAULTS, nullptr, 0);
        break;
    default:
        VEZHMS_SetConfig(handle, HMS_CFG_TYPE_RESTART, nullptr, 0);
        break;
    }
    return 0;
}
