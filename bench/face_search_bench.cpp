// Times the 1:N search of the face feature library service (on demand, not a test): one
// library of 10,000 seeded single-patch features (272 bytes each, in the service's 2,204-byte
// model slots) searched by seeded probes as the service's tasks do it: one 1v1 comparison per
// slot into the probe's score table, the library's slots gathered with their scores and the
// ten best selected. Writes the model, the rows, the probes and the top-10 slots of every
// probe into FOLDER for the numpy side of bench/face_search.sh and prints: name, value.
//   face_search_bench FOLDER [PROBES] [REPEATS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ai_frc_records.h"
#include "face_compare.h"
#include "face_compare_kit.h"
#include "frc_rank.h"

namespace {

constexpr int kSlots = 10000, kValues = 256, kLength = 16 + kValues, kTop = 10;

bool writeFile(const std::string& path, const void* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> feature(const std::vector<int8_t>& values)
{
    std::vector<uint8_t> f(kLength, 0);
    std::memcpy(f.data(), AI_FRC_FEATURE_HEADER, AI_FRC_FEATURE_HEADER_BYTES);
    std::memcpy(f.data() + 16, values.data(), kValues);
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: face_search_bench FOLDER [PROBES] [REPEATS]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int probes = argc > 2 ? std::atoi(argv[2]) : 20;
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;

    // Eight segments of 200,000 from -800,000; score 0.5 + d / 2,000,000.
    auto model = modelkit::binaryCompareModel();
    modelkit::CompareTable table{
        std::vector<float>(8, 1.0f / 2000000), std::vector<float>(8, 0.5f), {-800000.0f, 200000.0f}};
    model.tables = {table, table, table};
    std::vector<uint8_t> modelBytes = modelkit::buildCompareModel(model);
    DFR_MODEL m{static_cast<uint32_t>(modelBytes.size()), modelBytes.data()};
    MEM_TAB tab[5]{};
    void* handle = nullptr;
    std::vector<uint8_t> region;
    uint32_t rc = VEZFR_Compare_GetModelSize_CPU(&m, tab);
    if (rc == 1) {
        region.resize(tab[0].size);
        tab[0].base = region.data();
        rc = VEZFR_Compare_InitHandle_CPU(&m, tab, &handle);
    }
    if (rc != 1) {
        std::fprintf(stderr, "compare handle: 0x%x\n", rc);
        return 1;
    }

    std::mt19937 rng(20261214);
    std::uniform_int_distribution<int> value(-128, 127);
    std::vector<AI_FRC_MODEL> slots(kSlots);
    std::vector<uint8_t> rows(size_t{kSlots} * kLength);
    for (int s = 0; s < kSlots; ++s) {
        std::vector<int8_t> values(kValues);
        for (auto& v : values)
            v = static_cast<int8_t>(value(rng));
        const std::vector<uint8_t> f = feature(values);
        std::memcpy(slots[s].feature, f.data(), kLength);
        std::memcpy(rows.data() + size_t{static_cast<uint32_t>(s)} * kLength, f.data(), kLength);
    }
    // Each probe is a noisy copy of one slot, so that its own slot leads.
    std::vector<uint8_t> probeBytes;
    for (int p = 0; p < probes; ++p) {
        const int near = static_cast<int>(rng() % kSlots);
        std::vector<int8_t> values(kValues);
        for (int k = 0; k < kValues; ++k) {
            const int v = static_cast<int8_t>(slots[near].feature[16 + k]) + value(rng) / 2;
            values[k] = static_cast<int8_t>(v > 127 ? 127 : (v < -128 ? -128 : v));
        }
        const std::vector<uint8_t> f = feature(values);
        probeBytes.insert(probeBytes.end(), f.begin(), f.end());
    }

    std::vector<float> score(kSlots);
    std::vector<int32_t> list(kSlots);
    for (int s = 0; s < kSlots; ++s)
        list[s] = s;
    std::vector<frc::Pair> candidates(kSlots + 1);
    std::vector<uint32_t> tops(size_t{static_cast<uint32_t>(probes)} * kTop);
    double best = 1e30;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int p = 0; p < probes; ++p) {
            const uint8_t* probe = probeBytes.data() + size_t{static_cast<uint32_t>(p)} * kLength;
            for (int s = 0; s < kSlots; ++s)
                VEZFR_Compare_1v1_CPU(handle, probe, kLength, slots[s].feature, kLength, &score[s]);
            for (int k = 0; k < kSlots; ++k)
                candidates[k + 1] = frc::Pair{static_cast<uint32_t>(list[k]), score[list[k]]};
            frc::Pair top[kTop];
            frc::selectByInsertion(&candidates[1], kSlots, kTop, top);
            for (int e = 0; e < kTop; ++e)
                tops[size_t{static_cast<uint32_t>(p)} * kTop + e] = top[e].slot;
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = s < best ? s : best;
    }
    if (!writeFile(folder + "/rows.bin", rows.data(), rows.size()) ||
        !writeFile(folder + "/probes.bin", probeBytes.data(), probeBytes.size()) ||
        !writeFile(folder + "/model.bin", modelBytes.data(), modelBytes.size()) ||
        !writeFile(folder + "/tops.bin", tops.data(), tops.size() * sizeof(uint32_t))) {
        std::fprintf(stderr, "cannot write into %s\n", folder.c_str());
        return 1;
    }
    std::printf("slots %d\nprobes %d\nper_probe %.9f\n", kSlots, probes, best / probes);
    return 0;
}
