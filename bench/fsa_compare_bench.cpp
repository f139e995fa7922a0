// Times the feature similarity library as the compare module runs it (on demand, not a test):
// one cosine query against a library of 1,000 seeded headed features of 2,048 values (2,056
// words), beside a plain read of the same library bytes (the rate at which memory gives them
// up). Writes the library, the query and the best match into FOLDER for the numpy side of
// bench/fsa_compare.sh and prints one line per measure: name, value (seconds: best of REPEATS).
//   fsa_compare_bench FOLDER [REPEATS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vezfsa.h"

namespace {

constexpr uint32_t kFeatures = 1000, kValues = 2048, kWords = FSA_HEAD_WORDS + kValues;
constexpr uint8_t kHead[16] = {'V', 'P', 'S', 'L', 0x45, 1, 1, 0, 22, 10, 12, 0, 0, 0, 0, 0};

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

void headedFeature(uint32_t* words, std::mt19937& rng)
{
    std::normal_distribution<float> value(0.0f, 1.0f);
    std::memset(words, 0, FSA_HEAD_WORDS * 4);
    std::memcpy(words, kHead, sizeof kHead);
    for (uint32_t k = 0; k < kValues; ++k) {
        const float v = value(rng);
        std::memcpy(words + FSA_HEAD_WORDS + k, &v, 4);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: fsa_compare_bench FOLDER [REPEATS]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 20;

    FSA_PARAM param{};
    param.maxFeatures = kFeatures;
    param.featureWords = kWords;
    param.simType = FSA_SIM_COSINE;
    param.threshold = 0.3f;
    param.headCheck = 1;
    MEM_TAB tab{};
    void* handle = nullptr;
    int rc = VEZFSA_GetMemSize(&param, sizeof param, &tab);
    std::unique_ptr<void, decltype(&std::free)> block(nullptr, &std::free);
    if (rc == VCA_LIB_OK) {
        block.reset(std::aligned_alloc(tab.alignment, tab.size));
        tab.base = block.get();
        rc = VEZFSA_Create(&param, sizeof param, &tab, &handle);
    }
    std::mt19937 rng(20261215);
    std::vector<uint32_t> library(size_t{kFeatures} * kWords), query(kWords);
    std::vector<FSA_FEAT> entries(kFeatures);
    for (uint32_t i = 0; i < kFeatures; ++i) {
        headedFeature(library.data() + size_t{i} * kWords, rng);
        entries[i] = FSA_FEAT{i + 1, kWords, library.data() + size_t{i} * kWords, {}, {}};
    }
    headedFeature(query.data(), rng);
    FSA_CFG cfg{};
    cfg.type = FSA_CFG_FEATURES;
    cfg.payload.list.count = kFeatures;
    cfg.payload.list.features = entries.data();
    if (rc == VCA_LIB_OK)
        rc = VEZFSA_SetConfig(handle, cfg.type, &cfg, sizeof cfg);
    if (rc != VCA_LIB_OK) {
        std::fprintf(stderr, "library: 0x%x\n", static_cast<unsigned>(rc));
        return 1;
    }

    FSA_FEAT q{1, kWords, query.data(), {}, {}};
    FSA_FEAT_LIST list{1, {}, &q};
    static FSA_RESULT result;
    const double process = bestSeconds(repeats, [&] {
        if (VEZFSA_Process(handle, &list, sizeof list, &result, sizeof result) != VCA_LIB_OK)
            std::abort();
    });
    // The plain read: every byte of the same library, 16 at a time into four running sums (as
    // wide as the query reads them, so that it shows what memory gives, not what one adder does).
    typedef uint32_t Words4 __attribute__((vector_size(16)));
    volatile uint32_t sink = 0;
    const double plainRead = bestSeconds(repeats, [&] {
        const auto* bytes = reinterpret_cast<const uint8_t*>(library.data());
        Words4 s0{}, s1{}, s2{}, s3{}, w0, w1, w2, w3;
        for (size_t i = 0; i + 64 <= library.size() * 4; i += 64) {
            std::memcpy(&w0, bytes + i, 16);
            std::memcpy(&w1, bytes + i + 16, 16);
            std::memcpy(&w2, bytes + i + 32, 16);
            std::memcpy(&w3, bytes + i + 48, 16);
            s0 += w0;
            s1 += w1;
            s2 += w2;
            s3 += w3;
        }
        const Words4 t = (s0 + s1) + (s2 + s3);
        sink = sink + t[0] + t[1] + t[2] + t[3];
    });
    if (!writeFile(folder + "/library.bin", library.data(), library.size() * 4) ||
        !writeFile(folder + "/query.bin", query.data(), query.size() * 4)) {
        std::fprintf(stderr, "cannot write into %s\n", folder.c_str());
        return 1;
    }
    std::printf("features %u\nwords %u\nbest_index %u\nvalue %.9g\nprocess %.9f\nplain_read %.9f\n", kFeatures, kWords,
                result.matches[0].bestId - 1, result.matches[0].value, process, plainRead);
    return 0;
}
