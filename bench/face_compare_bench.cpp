// Times the face feature comparison as the face feature library service runs it (on demand,
// not a test): 100,000 seeded single-patch features (272 bytes each, 256 values) against one
// probe, once as one 1v1 call per feature and once as one 1vN call, beside a plain sum over
// the same rows (the rate at which memory gives the rows up) and the dot-product kernel alone. Writes the rows, the
// probe, the model and the 1vN scores into FOLDER for the numpy side of bench/face_compare.sh and prints one line per
// measure: name, seconds (best of REPEATS).
//   face_compare_bench FOLDER [REPEATS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "face_compare.h"
#include "face_compare_kit.h"

namespace {

constexpr int kFeatures = 100000, kValues = 256, kLength = 16 + kValues;

template <typename F>
double bestSeconds(int repeats, F&& f)
{
    double best = 1e30;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = s < best ? s : best;
    }
    return best;
}

bool writeFile(const std::string& path, const void* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: face_compare_bench FOLDER [REPEATS]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;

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

    // Rows: the probe times a weight in [-1, 1] plus noise, so that the scores spread.
    std::mt19937 rng(20260714);
    std::uniform_int_distribution<int> value(-128, 127);
    std::uniform_real_distribution<float> weight(-1.0f, 1.0f);
    std::vector<int8_t> probeValues(kValues);
    for (auto& v : probeValues)
        v = static_cast<int8_t>(value(rng));
    const std::vector<uint8_t> probe = modelkit::binaryFeature('5', 1, probeValues);
    std::vector<uint8_t> rows(size_t{kFeatures} * kLength);
    for (int i = 0; i < kFeatures; ++i) {
        const float w = weight(rng);
        std::vector<int8_t> values(kValues);
        for (int k = 0; k < kValues; ++k) {
            const float v = w * probeValues[k] + (1.0f - (w < 0 ? -w : w)) * value(rng);
            values[k] = static_cast<int8_t>(v > 127 ? 127 : (v < -128 ? -128 : v));
        }
        const std::vector<uint8_t> f = modelkit::binaryFeature('5', 1, values);
        std::memcpy(rows.data() + static_cast<size_t>(i) * kLength, f.data(), kLength);
    }

    std::vector<float> single(kFeatures), many(kFeatures);
    const double oneToOne = bestSeconds(repeats, [&] {
        for (int i = 0; i < kFeatures; ++i)
            VEZFR_Compare_1v1_CPU(handle, rows.data() + static_cast<size_t>(i) * kLength, kLength, probe.data(),
                                  kLength, &single[i]);
    });
    const double oneToN = bestSeconds(repeats, [&] {
        VEZFR_Compare_1vN_CPU(handle, kLength, rows.data(), kLength, kFeatures, probe.data(), kLength, many.data());
    });
    // The kernel alone: the dot products of all rows with the probe.
    std::vector<int32_t> dots(kFeatures);
    const double kernel = bestSeconds(repeats, [&] {
        ZF_Cmp_SGEMV_Neon_v2(kValues, reinterpret_cast<const int8_t*>(rows.data() + 16), kLength, kFeatures,
                             reinterpret_cast<const int8_t*>(probe.data() + 16), dots.data());
    });
    // The plain sum reads the same value bytes, 8 at a time.
    volatile uint64_t sink = 0;
    const double plainSum = bestSeconds(repeats, [&] {
        uint64_t sum = 0;
        for (int i = 0; i < kFeatures; ++i) {
            const uint8_t* row = rows.data() + static_cast<size_t>(i) * kLength + 16;
            for (int k = 0; k < kValues; k += 8) {
                uint64_t w;
                std::memcpy(&w, row + k, sizeof w);
                sum += w;
            }
        }
        sink = sink + sum;
    });
    if (std::memcmp(single.data(), many.data(), single.size() * sizeof(float)) != 0) {
        std::fprintf(stderr, "1v1 and 1vN scores differ\n");
        return 1;
    }
    if (!writeFile(folder + "/rows.bin", rows.data(), rows.size()) ||
        !writeFile(folder + "/probe.bin", probe.data(), probe.size()) ||
        !writeFile(folder + "/model.bin", modelBytes.data(), modelBytes.size()) ||
        !writeFile(folder + "/scores.bin", many.data(), many.size() * sizeof(float))) {
        std::fprintf(stderr, "cannot write into %s\n", folder.c_str());
        return 1;
    }
    std::printf("features %d\nvalue_bytes %d\none_to_one %.9f\none_to_n %.9f\nkernel %.9f\nplain_sum %.9f\n", kFeatures,
                kValues, oneToOne, oneToN, kernel, plainSum);
    return 0;
}
