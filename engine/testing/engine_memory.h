// Platform memory for engine tests: a small pool layout while it lives (pool 1 for the
// engine's tables, pool 7 as the DSP pool), blocks freed with it, and MEM_TAB tables
// allocated in it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "nt_cnn_types.h"
#include "platform_block.h"
#include "plt_common.h"
#include "vzann.h"

class EngineMemory {
public:
    static constexpr uint32_t kTablePool = 1;
    static constexpr uint32_t kDspPool = 7;

    EngineMemory() : layoutSet_(setLayout(48u << 20, 4u << 20) == 0) {}
    ~EngineMemory()
    {
        blocks_.clear();
        setLayout(256u << 20, 4u << 20); // the platform's own layout
    }
    EngineMemory(const EngineMemory&) = delete;
    EngineMemory& operator=(const EngineMemory&) = delete;

    uint8_t* block(uint32_t size, uint32_t alignment = 64)
    {
        blocks_.push_back(std::make_unique<PlatformBlock>(size, alignment, kTablePool));
        return blocks_.back()->va();
    }
    PlatformBlock& lastBlock() { return *blocks_.back(); }
    // Gives every entry of the table memory of its size.
    void allocate(MEM_TAB* tab, int count)
    {
        for (int i = 0; i < count; ++i)
            tab[i].base = block(tab[i].size);
    }
    void allocate(NT_CNN_MEM_PARAM& mem)
    {
        for (NT_CNN_MEM_ENTRY& e : mem.entry)
            e.base = block(e.size);
    }
    // False when the platform refused the small layout (blocks of others still live).
    bool layoutSet() const { return layoutSet_; }
    // Frees every block now.
    void clear() { blocks_.clear(); }

private:
    static int32_t setLayout(uint32_t tableBytes, uint32_t dspBytes)
    {
        PLT_COMMON_MEM_CFG cfg{};
        cfg.pool[0] = {0, kTablePool, tableBytes, 0, {}};
        cfg.pool[1] = {0, kDspPool, dspBytes, 0, {}};
        return plt_common_meminit(&cfg);
    }

    bool layoutSet_;
    std::vector<std::unique_ptr<PlatformBlock>> blocks_;
};
