// Times the tracker's Munkres core on seeded square matrices (the xorshift32 generator of the
// tracker fixtures, values in [0, 2)) and prints one line per size: size, seconds, total.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "mot_asso.h"
#include "mot_records.h"

namespace {

// Advances the caller's state in place and returns it. Zero maps to zero, so the seed must be
// nonzero.
uint32_t next(uint32_t& x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const int n = std::atoi(argv[i]);
        // The seed depends on the size alone, so a size gets the same matrix in every run and at
        // any argument position.
        uint32_t x = 1000u + static_cast<uint32_t>(n);
        std::vector<float> cost(static_cast<size_t>(n) * n);
        // Dropping 8 bits leaves 24, which a float holds exactly; 0x800000 gives 2 * 8388608 /
        // 16777216 = 1.0, and the largest value stays below 2.
        for (float& v : cost)
            v = 2.0f * static_cast<float>(next(x) >> 8) * (1.0f / 16777216.0f);
        const uint32_t bytes = MOT_asso_bytes_for(n);
        // aligned_alloc wants a size that is a multiple of the alignment, so 130 bytes become 256.
        void* block = std::aligned_alloc(128, (bytes + 127) / 128 * 128);
        // The second pointer is the last requested byte, not one past it, and leaves out the
        // rounding.
        MOT_MEM_POOL pool{static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + bytes - 1,
                          static_cast<uint8_t*>(block)};
        MOT_ASSO_HANDLE* h = nullptr;
        if (MOT_asso_create_capacity(n, &pool, &h) != 1)
            return 1;
        std::vector<int32_t> result(cost.size());
        const int32_t size[2] = {n, n};
        // The clock starts after allocation and creation, so only the solve is timed.
        const auto start = std::chrono::steady_clock::now();
        if (MOT_ASSO_process(h, cost.data(), size, result.data()) != 1)
            return 1;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double total = 0.0;
        for (size_t k = 0; k < cost.size(); ++k)
            if (result[k] == 1)
                total += cost[k];
        std::printf("%d %.6f %.9g\n", n, seconds, total);
        std::free(block);
    }
    return 0;
}
