// Times the face tracker's assignment solver on the seeded square matrices of
// hungarian_bench.cpp (values in [0, 2)) and prints one line per size: size, seconds, total.
// Its buffers hold 256 x 256; a larger size prints "n/a".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fd_mot.h"

namespace {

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
    VEZ_TRACK_MEM_TAB tab;
    MOT_ASSO_GetMemSize(nullptr, &tab);
    void* block = std::aligned_alloc(128, tab.entry[0].size);
    FD_MOT_REGION region{static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + tab.entry[0].size,
                         static_cast<uint8_t*>(block)};
    MOT_ASSO_HANDLE* h = nullptr;
    if (block == nullptr || MOT_ASSO_Create(nullptr, &region, &h) != 1)
        return 1;
    for (int i = 1; i < argc; ++i) {
        const int n = std::atoi(argv[i]);
        if (n > MOT_ASSO_SIDE) {
            std::printf("%d n/a n/a\n", n);
            continue;
        }
        uint32_t x = 1000u + static_cast<uint32_t>(n);
        std::vector<float> cost(static_cast<size_t>(n) * n);
        for (float& v : cost)
            v = 2.0f * static_cast<float>(next(x) >> 8) * (1.0f / 16777216.0f);
        std::vector<int32_t> result(cost.size());
        const int32_t size[2] = {n, n};
        const auto start = std::chrono::steady_clock::now();
        if (MOT_ASSO_process(h, cost.data(), size, result.data()) != 1)
            return 1;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double total = 0.0;
        for (size_t k = 0; k < cost.size(); ++k)
            if (result[k] == 1)
                total += cost[k];
        std::printf("%d %.6f %.9g\n", n, seconds, total);
    }
    std::free(block);
    return 0;
}
