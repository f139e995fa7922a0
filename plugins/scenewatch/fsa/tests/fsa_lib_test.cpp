// The feature similarity library: its answers against scipy's cdist on committed features, the
// tie rule, the library edits and the codes of bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "stdout_of.h"
#include "vezfsa.h"

namespace {

// The start of a feature head: the four magic characters, then the platform, version and date
// bytes that ConfigurationReadsAndCodes reads back.
constexpr uint8_t kHead[16] = {'V', 'P', 'S', 'L', 0x45, 1, 1, 0, 22, 10, 12, 0, 0, 0, 0, 0};

// Reads a fixture as raw 32-bit words from VEZ_FSA_FIXTURES, or from the current directory when
// that is not set. A missing file gives an empty vector, which the caller has to catch by size; up
// to three trailing bytes are dropped.
std::vector<uint32_t> readWords(const std::string& name)
{
    const char* dir = std::getenv("VEZ_FSA_FIXTURES");
    std::ifstream in(std::string(dir != nullptr ? dir : ".") + "/" + name, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// One headed feature of the given values.
std::vector<uint32_t> headed(const std::vector<float>& values)
{
    // Head and values in one zeroed block, so the head words beyond kHead are 0. Four values give
    // 8 + 4 = 12 words, the feature length most tests create their library with.
    std::vector<uint32_t> words(FSA_HEAD_WORDS + values.size(), 0);
    std::memcpy(words.data(), kHead, sizeof kHead);
    std::memcpy(words.data() + FSA_HEAD_WORDS, values.data(), values.size() * 4);
    return words;
}

// The descriptor only points at the words, so the vector must outlive it and must not be resized
// meanwhile. The tag is filled with one byte throughout, so checking a single byte identifies it.
FSA_FEAT feature(uint32_t id, std::vector<uint32_t>& words, uint8_t tagByte = 0)
{
    FSA_FEAT f{};
    f.id = id;
    f.length = static_cast<uint32_t>(words.size());
    f.data = words.data();
    std::memset(f.tag, tagByte, sizeof f.tag);
    return f;
}

// The configuration points at the caller's array rather than copying it. A get of listed features
// therefore writes its answers straight into the vector passed here.
FSA_CFG listCfg(uint32_t type, std::vector<FSA_FEAT>& features)
{
    FSA_CFG cfg{};
    cfg.type = type;
    cfg.payload.list.count = static_cast<uint32_t>(features.size());
    cfg.payload.list.features = features.data();
    return cfg;
}

// Memory from std::aligned_alloc has to go back through std::free, not delete.
struct FreeBlock {
    void operator()(void* p) const { std::free(p); }
};

// One library in a block of its own.
class Library {
public:
    explicit Library(uint32_t maxFeatures, uint32_t words, uint32_t simType = FSA_SIM_COSINE, float threshold = 0.3f,
                     uint32_t headCheck = 1)
    {
        // The fields not set here stay 0, which keeps dupMode at identification by ID.
        param_.maxFeatures = maxFeatures;
        param_.featureWords = words;
        param_.simType = simType;
        param_.threshold = threshold;
        param_.headCheck = headCheck;
        MEM_TAB tab{};
        EXPECT_EQ(VEZFSA_GetMemSize(&param_, sizeof param_, &tab), VCA_LIB_OK);
        // std::aligned_alloc wants a size that is a multiple of the alignment, so the library's
        // answer must be rounded to it: the 16,568,192 bytes checked in FsaMemory are 129,439
        // times 128.
        block_.reset(std::aligned_alloc(tab.alignment, tab.size));
        tab.base = block_.get();
        EXPECT_EQ(VEZFSA_Create(&param_, sizeof param_, &tab, &handle_), VCA_LIB_OK);
    }

    // Puts the type in both places the library compares, the structure and the argument. It
    // returns the code unchecked, so tests can expect failures.
    int set(uint32_t type, std::vector<FSA_FEAT>& features)
    {
        FSA_CFG cfg = listCfg(type, features);
        return VEZFSA_SetConfig(handle_, type, &cfg, sizeof cfg);
    }
    // Sets the payload's first word as an integer. It serves the similarity type and the clear
    // command, which needs no value; a threshold is a float and is set through an FSA_CFG
    // directly.
    int setWord(uint32_t type, uint32_t word)
    {
        FSA_CFG cfg{};
        cfg.type = type;
        cfg.payload.simType = word;
        return VEZFSA_SetConfig(handle_, type, &cfg, sizeof cfg);
    }
    // The library's IDs in order, with their first value behind the head.
    std::vector<std::pair<uint32_t, float>> contents()
    {
        // Values are copied out of the list the library returns, so a result stays valid when a
        // later call reuses that list. A failed read leaves the zeroed count and gives an empty
        // result.
        FSA_CFG cfg{};
        cfg.type = FSA_CFG_LIBRARY_COPY;
        EXPECT_EQ(VEZFSA_GetConfig(handle_, cfg.type, &cfg, sizeof cfg), VCA_LIB_OK);
        std::vector<std::pair<uint32_t, float>> out;
        for (uint32_t i = 0; i < cfg.payload.list.count; ++i) {
            const FSA_FEAT& f = cfg.payload.list.features[i];
            float v = 0;
            // Without the head check the value is taken from word 0, because the head then counts
            // as data.
            std::memcpy(&v, f.data + (param_.headCheck ? FSA_HEAD_WORDS : 0), 4);
            out.emplace_back(f.id, v);
        }
        return out;
    }
    int process(std::vector<FSA_FEAT>& queries, FSA_RESULT& result)
    {
        FSA_FEAT_LIST list{};
        list.count = static_cast<uint32_t>(queries.size());
        list.features = queries.data();
        return VEZFSA_Process(handle_, &list, sizeof list, &result, sizeof result);
    }
    void* handle() { return handle_; }

private:
    FSA_PARAM param_{};
    // The interface has no destroy call: the handle lies inside this block, and freeing the block
    // ends the library. The handle must not be used after that.
    std::unique_ptr<void, FreeBlock> block_;
    void* handle_ = nullptr;
};

// One line of answers.txt. count is how many of the first library features were searched; query
// and best are indexes from 0, which the test turns into IDs 100 + query and best + 1. A non-zero
// nearTie marks a winner that rounding may change.
struct Answer {
    std::string set, metric;
    uint32_t count, query, best;
    double value;
    int nearTie;
};

std::vector<Answer> readAnswers()
{
    const char* dir = std::getenv("VEZ_FSA_FIXTURES");
    std::ifstream in(std::string(dir != nullptr ? dir : ".") + "/answers.txt");
    std::vector<Answer> answers;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        Answer a;
        fields >> a.set >> a.metric >> a.count >> a.query >> a.best >> a.value >> a.nearTie;
        answers.push_back(a);
    }
    return answers;
}

// Relative tolerance of 1e-4 with a floor: expected values under 0.01 are treated as 0.01. An
// expected 50 allows 0.005 and an expected 0 allows 1e-6, where a purely relative test would
// demand equality.
bool close(double ours, double theirs)
{
    return std::fabs(ours - theirs) <= 1e-4 * std::max(std::fabs(theirs), 1e-2);
}

TEST(FsaCompare, AgreesWithCdistForEveryMetricAndLibrarySize)
{
    const std::vector<Answer> answers = readAnswers();
    // 3 times 116 is 348 lines. Without this check a missing or shortened file would let the loops
    // below pass with little or nothing compared.
    ASSERT_EQ(answers.size(), 3u * (7 * 16 + 2 * 2));
    // The word counts include the head, so the vectors compared have 40 and 2048 values.
    const struct {
        const char* name;
        uint32_t features, words;
    } sets[] = {{"short", 1000, 48}, {"long", 6, 2056}};
    const char* metrics[] = {"manhattan", "euclidean", "cosine"};
    size_t checked = 0;
    for (const auto& set : sets) {
        std::vector<uint32_t> library = readWords(std::string(set.name) + "_library.bin");
        std::vector<uint32_t> queries = readWords(std::string(set.name) + "_queries.bin");
        ASSERT_EQ(library.size(), size_t{set.features} * set.words) << set.name;
        std::vector<FSA_FEAT> entries, queryList;
        // IDs start at 1 because 0 is invalid. The tag keeps the low byte of the index, so ID 300
        // carries 299 - 256 = 43.
        for (uint32_t i = 0; i < set.features; ++i)
            entries.push_back({i + 1, set.words, library.data() + size_t{i} * set.words, {uint8_t(i)}, {}});
        for (uint32_t i = 0; i < queries.size() / set.words; ++i)
            queryList.push_back({100 + i, set.words, queries.data() + size_t{i} * set.words, {}, {}});
        // One library serves all three metrics, switched by configuration, so the run also covers
        // changing the metric on a library in use.
        Library lib(set.features, set.words, FSA_SIM_MANHATTAN, 1.0f);
        for (uint32_t m = 0; m < 3; ++m) {
            ASSERT_EQ(lib.setWord(FSA_CFG_SIM_TYPE, m), VCA_LIB_OK);
            // Starts again for each metric, so the first answer forces a fresh comparison;
            // otherwise a matching count could leave the new metric without results of its own.
            uint32_t loaded = 0;
            FSA_RESULT result{};
            for (const Answer& a : answers) {
                if (a.set != set.name || a.metric != metrics[m])
                    continue;
                SCOPED_TRACE(a.set + " " + a.metric + " count " + std::to_string(a.count) + " query " +
                             std::to_string(a.query));
                // One call answers all queries for a library size, so it is repeated only when the
                // count changes. The answers may come in another order, which costs reloads but
                // not correctness.
                if (a.count != loaded) {
                    std::vector<FSA_FEAT> prefix(entries.begin(), entries.begin() + a.count);
                    ASSERT_EQ(lib.set(FSA_CFG_LIBRARY, prefix), VCA_LIB_OK);
                    ASSERT_EQ(lib.process(queryList, result), VCA_LIB_OK);
                    ASSERT_EQ(result.count, queryList.size());
                    loaded = a.count;
                }
                const FSA_MATCH& match = result.matches[a.query];
                EXPECT_EQ(match.queryId, 100 + a.query);
                ASSERT_GE(match.bestId, 1u);
                // In a near tie either feature may win, so only the index is left unchecked; the
                // value must still agree and the tag must belong to whichever ID was returned.
                if (!a.nearTie) {
                    EXPECT_EQ(match.bestId, a.best + 1);
                }
                EXPECT_EQ(match.tag[0], uint8_t(match.bestId - 1));
                EXPECT_TRUE(close(match.value, a.value)) << match.value << " vs " << a.value;
                EXPECT_EQ(match.pass, match.value < 1.0f ? 1u : 0u);
                ++checked;
            }
        }
    }
    // Catches answers that no loop picked up, such as a set or metric name that matches nothing.
    EXPECT_EQ(checked, answers.size());
}

TEST(FsaCompare, EqualValuesGoToTheLowestIndexAndAnEqualFeatureScoresZero)
{
    // 41 values: whole blocks of the value kernels and a tail; entries 0 and 1 are compared as
    // a pair, entry 2 alone, and the equal ones must still score the same.
    std::vector<float> av, bv;
    for (int i = 0; i < 41; ++i) {
        av.push_back(0.37f * static_cast<float>(i) - 3.1f);
        bv.push_back(1.0f / static_cast<float>(i + 1));
    }
    std::vector<uint32_t> a = headed(av), b = headed(bv), a2 = a;
    for (uint32_t sim : {FSA_SIM_MANHATTAN, FSA_SIM_EUCLIDEAN, FSA_SIM_COSINE}) {
        SCOPED_TRACE(sim);
        Library lib(4, FSA_HEAD_WORDS + 41, sim, 0.001f);
        // By index these are IDs 7, 3 and 9. The query equals indexes 1 and 2, so index 1 has to
        // win, with ID 3 and tag 0xa3.
        std::vector<FSA_FEAT> features{feature(7, b), feature(3, a, 0xa3), feature(9, a2, 0xa9)};
        ASSERT_EQ(lib.set(FSA_CFG_FEATURES, features), VCA_LIB_OK);
        std::vector<FSA_FEAT> queries{feature(1, a)};
        FSA_RESULT result{};
        ASSERT_EQ(lib.process(queries, result), VCA_LIB_OK);
        EXPECT_EQ(result.matches[0].bestId, 3u);
        EXPECT_EQ(result.matches[0].tag[31], 0xa3);
        // Compared exactly, with no tolerance. For cosine this needs the dot product and both sums
        // of squares to round alike, so reordering the additions in just one of them can break it.
        EXPECT_EQ(result.matches[0].value, 0.0f);
        EXPECT_EQ(result.matches[0].pass, 1u);
    }
}

TEST(FsaCompare, EmptyLibraryAndZeroVectors)
{
    Library lib(4, 12);
    std::vector<uint32_t> zero = headed({0, 0, 0, 0}), one = headed({1, 0, 0, 0});
    std::vector<FSA_FEAT> queries{feature(5, one)};
    FSA_RESULT result{};
    // Filled with a pattern so that the zeros expected below must have been written by the call.
    std::memset(&result, 0xee, sizeof result);
    // Searching an empty library succeeds. Each query still gets its match record, with best ID 0,
    // an empty tag and no pass.
    ASSERT_EQ(lib.process(queries, result), VCA_LIB_OK);
    EXPECT_EQ(result.count, 1u);
    EXPECT_EQ(result.matches[0].queryId, 5u);
    EXPECT_EQ(result.matches[0].bestId, 0u);
    EXPECT_EQ(result.matches[0].tag[0], 0u);
    EXPECT_EQ(result.matches[0].pass, 0u);

    // A vector without energy has cosine similarity 0: value 1.
    std::vector<FSA_FEAT> library{feature(1, zero)};
    ASSERT_EQ(lib.set(FSA_CFG_LIBRARY, library), VCA_LIB_OK);
    ASSERT_EQ(lib.process(queries, result), VCA_LIB_OK);
    EXPECT_EQ(result.matches[0].bestId, 1u);
    EXPECT_EQ(result.matches[0].value, 1.0f);
    EXPECT_EQ(result.matches[0].pass, 0u);
}

TEST(FsaCompare, QueriesThatFail)
{
    std::vector<uint32_t> good = headed({1, 2, 3, 4}), shortOne = headed({1, 2, 3}), plain = good;
    plain[0] = 0; // no magic
    // Nine words with the magic: one value behind the head, too short for a vector. It also
    // differs from the library's 12 words, and the code expected below shows that the minimum
    // length is checked before the lengths are compared.
    std::vector<uint32_t> tiny(FSA_HEAD_WORDS + 1, 0);
    std::memcpy(tiny.data(), kHead, 4);
    Library lib(4, 12);
    std::vector<FSA_FEAT> library{feature(1, good)};
    ASSERT_EQ(lib.set(FSA_CFG_LIBRARY, library), VCA_LIB_OK);

    // One query above the limit of 256. All carry the same ID, and the count is what gets
    // reported.
    std::vector<FSA_FEAT> many(FSA_MAX_QUERIES + 1, feature(1, good));
    FSA_FEAT nullData = feature(2, good);
    nullData.data = nullptr;
    // In the missing-magic case a good query comes first, so one bad entry anywhere in the list
    // fails the whole call.
    const struct {
        const char* what;
        std::vector<FSA_FEAT> queries;
        int code;
    } cases[] = {
        {"257 queries", many, FSA_ERR_COUNT},
        {"length mismatch", {feature(1, shortOne)}, FSA_ERR_LENGTH},
        {"no magic", {feature(1, good), feature(2, plain)}, FSA_ERR_MAGIC},
        {"head only", {feature(1, tiny)}, VCA_LIB_ERR_CONFIG},
        {"ID 0", {feature(0, good)}, FSA_ERR_ID_ZERO},
        {"null data", {nullData}, VCA_LIB_ERR_NULL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FSA_FEAT> queries = c.queries;
        FSA_RESULT result{};
        EXPECT_EQ(lib.process(queries, result), c.code);
    }

    // Sizes and null arguments.
    FSA_FEAT_LIST list{1, {}, library.data()};
    FSA_RESULT result{};
    EXPECT_EQ(VEZFSA_Process(nullptr, &list, sizeof list, &result, sizeof result), VCA_LIB_ERR_NULL);
    EXPECT_EQ(VEZFSA_Process(lib.handle(), &list, sizeof list, nullptr, sizeof result), VCA_LIB_ERR_NULL);
    // 24 is the offset of the array pointer, so this size is too small for the list whether
    // pointers take 4 or 8 bytes.
    EXPECT_EQ(VEZFSA_Process(lib.handle(), &list, 24, &result, sizeof result), VCA_LIB_ERR_CONFIG);
    EXPECT_EQ(VEZFSA_Process(lib.handle(), &list, sizeof list, &result, sizeof result - 1), VCA_LIB_ERR_CONFIG);
    list.features = nullptr;
    EXPECT_EQ(VEZFSA_Process(lib.handle(), &list, sizeof list, &result, sizeof result), VCA_LIB_ERR_NULL);

    // Without the head check the head words are data like any other: the same feature without
    // its magic is compared, and differs from the library's.
    Library plainLib(4, 12, FSA_SIM_EUCLIDEAN, 0.3f, 0);
    ASSERT_EQ(plainLib.set(FSA_CFG_LIBRARY, library), VCA_LIB_OK);
    std::vector<FSA_FEAT> queries{feature(1, plain)};
    ASSERT_EQ(plainLib.process(queries, result), VCA_LIB_OK);
    // The two features differ only in word 0, the magic against 0. The Euclidean distance is then
    // the root of one square, which is the magnitude of the magic read as a float.
    uint32_t magic = 0;
    std::memcpy(&magic, kHead, 4);
    float asFloat = 0;
    std::memcpy(&asFloat, &magic, 4);
    EXPECT_FLOAT_EQ(result.matches[0].value, std::fabs(asFloat));
}

TEST(FsaLibrary, EditsKeepTheListPacked)
{
    std::vector<std::vector<uint32_t>> data;
    // The last value of 1 gives each vector its own direction. With zeros there, all four would be
    // parallel and cosine could not tell them apart.
    for (float v : {1.0f, 2.0f, 3.0f, 4.0f})
        data.push_back(headed({v, 0, 0, 1}));
    Library lib(3, 12);
    std::vector<FSA_FEAT> three{feature(1, data[0]), feature(2, data[1]), feature(3, data[2])};
    ASSERT_EQ(lib.set(FSA_CFG_FEATURES, three), VCA_LIB_OK);
    using Contents = std::vector<std::pair<uint32_t, float>>;
    EXPECT_EQ(lib.contents(), (Contents{{1, 1.0f}, {2, 2.0f}, {3, 3.0f}}));

    // Appending beyond N, an ID already present or twice in the list: refused, nothing changes.
    std::vector<FSA_FEAT> fourth{feature(4, data[3])};
    EXPECT_EQ(lib.set(FSA_CFG_FEATURES, fourth), FSA_ERR_LIBRARY_FULL);
    std::vector<FSA_FEAT> delFirst{feature(1, data[0])};
    // The last entry fills the gap, so deleting ID 1 from 1, 2, 3 leaves 3, 2. Order is not kept,
    // and indexes held across a deletion become stale.
    ASSERT_EQ(lib.set(FSA_CFG_DELETE, delFirst), VCA_LIB_OK);
    EXPECT_EQ(lib.contents(), (Contents{{3, 3.0f}, {2, 2.0f}}));
    // The moved feature compares as itself.
    std::vector<FSA_FEAT> third{feature(1, data[2])};
    FSA_RESULT result{};
    // The stored sum of squares has to move with the data. Vector (3, 0, 0, 1) has 10, while the
    // deleted one had 2; with the old sum left in the slot, the similarity would be 10 / sqrt(10 x
    // 2), about 2.24 instead of 1.
    ASSERT_EQ(lib.process(third, result), VCA_LIB_OK);
    EXPECT_EQ(result.matches[0].bestId, 3u);
    EXPECT_EQ(result.matches[0].value, 0.0f);
    // The library holds two of three entries here, so the repeated pair would also overflow it.
    // Getting the duplicate code shows that IDs are checked before the space.
    std::vector<FSA_FEAT> again{feature(2, data[3])}, twice{feature(5, data[3]), feature(5, data[3])};
    EXPECT_EQ(lib.set(FSA_CFG_FEATURES, again), FSA_ERR_ID_TWICE);
    EXPECT_EQ(lib.set(FSA_CFG_FEATURES, twice), FSA_ERR_ID_TWICE);
    // One of these two would fit, but an append is all or nothing, as the unchanged contents below
    // confirm.
    std::vector<FSA_FEAT> two{feature(6, data[3]), feature(7, data[3])};
    EXPECT_EQ(lib.set(FSA_CFG_FEATURES, two), FSA_ERR_LIBRARY_FULL);
    EXPECT_EQ(lib.contents(), (Contents{{3, 3.0f}, {2, 2.0f}}));

    // Deleting: a missing ID, more IDs than the library holds.
    std::vector<FSA_FEAT> missing{feature(9, data[0])};
    EXPECT_EQ(lib.set(FSA_CFG_DELETE, missing), FSA_ERR_ID_MISSING);
    // ID 1 is no longer present either, but three IDs against two entries is refused by count
    // before any ID is looked up.
    EXPECT_EQ(lib.set(FSA_CFG_DELETE, three), FSA_ERR_COUNT);
    EXPECT_EQ(lib.contents(), (Contents{{3, 3.0f}, {2, 2.0f}}));

    // Replacing, then emptying.
    std::vector<FSA_FEAT> one{feature(8, data[3])};
    // Replacing needs no deletion first: the new list takes over and the count drops from 2 to 1.
    ASSERT_EQ(lib.set(FSA_CFG_LIBRARY, one), VCA_LIB_OK);
    EXPECT_EQ(lib.contents(), (Contents{{8, 4.0f}}));
    ASSERT_EQ(lib.setWord(FSA_CFG_CLEAR, 0), VCA_LIB_OK);
    EXPECT_TRUE(lib.contents().empty());
    // On an empty library a deletion fails by count, not as a missing ID.
    EXPECT_EQ(lib.set(FSA_CFG_DELETE, one), FSA_ERR_COUNT);
}

TEST(FsaLibrary, ListsThatFailValidation)
{
    std::vector<uint32_t> good = headed({1, 2, 3, 4}), longer = headed({1, 2, 3, 4, 5}), plain = good;
    plain[0] = 0;
    FSA_FEAT nullData = feature(4, good);
    nullData.data = nullptr;
    // Each case has a single defect except the one above N, whose five entries also share an ID;
    // there the count is reported. In the null-data case the first entry is valid, so a check made
    // entry by entry while storing would leave it behind.
    const struct {
        const char* what;
        std::vector<FSA_FEAT> list;
        int code;
    } cases[] = {
        {"empty", {}, FSA_ERR_COUNT},
        {"above N", std::vector<FSA_FEAT>(5, feature(1, good)), FSA_ERR_COUNT},
        {"null data", {feature(1, good), nullData}, VCA_LIB_ERR_NULL},
        {"ID 0", {feature(0, good)}, FSA_ERR_ID_ZERO},
        {"length", {feature(1, longer)}, FSA_ERR_LENGTH},
        {"magic", {feature(1, plain)}, FSA_ERR_MAGIC},
    };
    // Replacing and appending must give the same codes. A new library for each case means that the
    // empty contents afterwards prove nothing was stored.
    for (uint32_t type : {FSA_CFG_LIBRARY, FSA_CFG_FEATURES}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " type " + std::to_string(type));
            Library lib(4, 12);
            std::vector<FSA_FEAT> list = c.list;
            EXPECT_EQ(lib.set(type, list), c.code);
            EXPECT_TRUE(lib.contents().empty());
        }
    }
    // Without the head check the magic is not asked for.
    Library plainLib(4, 12, FSA_SIM_COSINE, 0.3f, 0);
    std::vector<FSA_FEAT> list{feature(1, plain)};
    EXPECT_EQ(plainLib.set(FSA_CFG_FEATURES, list), VCA_LIB_OK);
}

TEST(FsaLibrary, ConfigurationReadsAndCodes)
{
    std::vector<uint32_t> a = headed({1, 2, 3, 4}), b = headed({5, 6, 7, 8});
    Library lib(4, 12);
    FSA_CFG cfg{};
    cfg.type = FSA_CFG_FEAT_VERSION_INFO;
    // The feature head is taken from the first library entry, so an empty library is a count
    // error.
    EXPECT_EQ(VEZFSA_GetConfig(lib.handle(), cfg.type, &cfg, sizeof cfg), FSA_ERR_COUNT);
    std::vector<FSA_FEAT> features{feature(1, a, 0x11), feature(2, b, 0x22)};
    ASSERT_EQ(lib.set(FSA_CFG_FEATURES, features), VCA_LIB_OK);
    ASSERT_EQ(VEZFSA_GetConfig(lib.handle(), cfg.type, &cfg, sizeof cfg), VCA_LIB_OK);
    // Stays valid through the later assignments to cfg, which overwrite the same object in place.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&cfg);
    EXPECT_EQ(bytes[40], 0x45); // platform
    EXPECT_EQ(cfg.payload.version.major, 1);
    EXPECT_EQ(cfg.payload.version.minor, 1);
    EXPECT_EQ(cfg.payload.version.year, 22);
    EXPECT_EQ(cfg.payload.version.month, 10);
    EXPECT_EQ(cfg.payload.version.day, 12);

    cfg = FSA_CFG{};
    cfg.type = FSA_CFG_VERSION_INFO;
    ASSERT_EQ(VEZFSA_GetConfig(lib.handle(), cfg.type, &cfg, sizeof cfg), VCA_LIB_OK);
    // The payload starts at byte 32. Revision and year are 16-bit, low byte first, so the year 22
    // reads as 22, 0. Byte 40, the platform, is left out because only the feature version reports
    // it.
    EXPECT_EQ(std::vector<uint8_t>(bytes + 32, bytes + 40), (std::vector<uint8_t>{0, 1, 0, 0, 22, 0, 1, 20}));

    // Copies of listed features: length, tag and data, in the library's output list.
    std::vector<FSA_FEAT> asked{FSA_FEAT{2, 0, nullptr, {}, {}}};
    // Only the ID is filled in beforehand; the call writes length, tag and data pointer into the
    // caller's entry.
    cfg = listCfg(FSA_CFG_FEATURES, asked);
    ASSERT_EQ(VEZFSA_GetConfig(lib.handle(), cfg.type, &cfg, sizeof cfg), VCA_LIB_OK);
    EXPECT_EQ(asked[0].length, 12u);
    EXPECT_EQ(asked[0].tag[0], 0x22);
    ASSERT_NE(asked[0].data, nullptr);
    // The pointer must not be the buffer the feature was loaded from: the library works on its own
    // copy.
    EXPECT_NE(asked[0].data, b.data());
    EXPECT_EQ(std::vector<uint32_t>(asked[0].data, asked[0].data + 12), b);
    // The configuration still points at this array, so changing the entry changes the next
    // request.
    asked[0].id = 3;
    EXPECT_EQ(VEZFSA_GetConfig(lib.handle(), cfg.type, &cfg, sizeof cfg), FSA_ERR_ID_MISSING);

    // Threshold and similarity type round trip; out of range refused.
    EXPECT_EQ(lib.setWord(FSA_CFG_SIM_TYPE, 3), VCA_LIB_ERR_CONFIG);
    cfg = FSA_CFG{};
    cfg.type = FSA_CFG_THRESHOLD;
    cfg.payload.threshold = -0.5f;
    EXPECT_EQ(VEZFSA_SetConfig(lib.handle(), cfg.type, &cfg, sizeof cfg), VCA_LIB_ERR_CONFIG);
    cfg.payload.threshold = 0.75f;
    ASSERT_EQ(VEZFSA_SetConfig(lib.handle(), cfg.type, &cfg, sizeof cfg), VCA_LIB_OK);
    // Cleared so that the 0.75 read back can only come from the library.
    cfg.payload.threshold = 0;
    ASSERT_EQ(VEZFSA_GetConfig(lib.handle(), cfg.type, &cfg, sizeof cfg), VCA_LIB_OK);
    EXPECT_EQ(cfg.payload.threshold, 0.75f);

    // The shared checks, and the types each side does not offer.
    cfg = FSA_CFG{};
    cfg.type = FSA_CFG_SIM_TYPE;
    EXPECT_EQ(VEZFSA_GetConfig(nullptr, cfg.type, &cfg, sizeof cfg), VCA_LIB_ERR_NULL);
    EXPECT_EQ(VEZFSA_GetConfig(lib.handle(), cfg.type, nullptr, sizeof cfg), VCA_LIB_ERR_NULL);
    EXPECT_EQ(VEZFSA_GetConfig(lib.handle(), cfg.type, &cfg, 95), VCA_LIB_ERR_CONFIG);
    // The structure still says similarity type while the argument says threshold; a mismatch is a
    // configuration error, unlike the unsupported types below.
    EXPECT_EQ(VEZFSA_GetConfig(lib.handle(), FSA_CFG_THRESHOLD, &cfg, sizeof cfg), VCA_LIB_ERR_CONFIG);
    // Types 1, 5 and 6 can only be set and 9 does not exist. Both type numbers agree here, so the
    // refusal is for the type itself.
    for (uint32_t type : {1u, 5u, 6u, 9u}) {
        cfg.type = type;
        EXPECT_EQ(VEZFSA_GetConfig(lib.handle(), type, &cfg, sizeof cfg), VCA_LIB_ERR_PARAM) << type;
    }
    // The reverse: 2, 7 and 8 can only be read.
    for (uint32_t type : {2u, 7u, 8u, 9u}) {
        cfg.type = type;
        EXPECT_EQ(VEZFSA_SetConfig(lib.handle(), type, &cfg, sizeof cfg), VCA_LIB_ERR_PARAM) << type;
    }

    // Without the head check there is no feature head to report.
    Library plainLib(4, 12, FSA_SIM_COSINE, 0.3f, 0);
    // The library is filled first, so the refusal below comes from the disabled head check and not
    // from an empty library.
    ASSERT_EQ(plainLib.set(FSA_CFG_FEATURES, features), VCA_LIB_OK);
    cfg = FSA_CFG{};
    cfg.type = FSA_CFG_FEAT_VERSION_INFO;
    EXPECT_EQ(VEZFSA_GetConfig(plainLib.handle(), cfg.type, &cfg, sizeof cfg), VCA_LIB_ERR_CONFIG);
}

TEST(FsaMemory, SizesAndBlocks)
{
    FSA_PARAM p{};
    p.maxFeatures = 1000;
    p.featureWords = 2056;
    p.simType = FSA_SIM_COSINE;
    p.threshold = 0.3f;
    p.headCheck = 1;
    MEM_TAB tab{};
    // A non-null start value, so that the null expected below shows the call clearing it.
    tab.base = &tab;
    ASSERT_EQ(VEZFSA_GetMemSize(&p, sizeof p, &tab), VCA_LIB_OK);
    // The exact size holds only where FSA_FEAT is 60 bytes, which needs 4-byte pointers. It adds
    // up as 128 for the handle, two lists of 60,000 rounded up to 60,032, and two data blocks of
    // 1000 x 2056 x 4 = 8,224,000.
    if (sizeof(FSA_FEAT) == 60) {
        EXPECT_EQ(tab.size, 16568192u);
    }
    EXPECT_EQ(tab.alignment, 128u);
    EXPECT_EQ(tab.space, 18u);
    EXPECT_EQ(tab.base, nullptr);

    // Each row spoils one field of an otherwise valid parameter. In the last, 600,000 x 2056 words
    // still fit in 32 bits, but their 4,934,400,000 bytes do not.
    const struct {
        const char* what;
        uint32_t FSA_PARAM::*field;
        uint32_t value;
    } bad[] = {
        {"N 0", &FSA_PARAM::maxFeatures, 0},  {"L 0", &FSA_PARAM::featureWords, 0},
        {"sim 3", &FSA_PARAM::simType, 3},    {"dup 2", &FSA_PARAM::dupMode, 2},
        {"head 2", &FSA_PARAM::headCheck, 2}, {"N x L past 32 bits", &FSA_PARAM::maxFeatures, 600000},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        FSA_PARAM q = p;
        q.*c.field = c.value;
        EXPECT_EQ(VEZFSA_GetMemSize(&q, sizeof q, &tab), VCA_LIB_ERR_CONFIG);
    }
    // The threshold is a float, so it cannot go in the table, whose member pointers are to
    // uint32_t.
    FSA_PARAM q = p;
    q.threshold = -1;
    EXPECT_EQ(VEZFSA_GetMemSize(&q, sizeof q, &tab), VCA_LIB_ERR_CONFIG);
    EXPECT_EQ(VEZFSA_GetMemSize(&p, 60, &tab), VCA_LIB_ERR_CONFIG);
    EXPECT_EQ(VEZFSA_GetMemSize(nullptr, sizeof p, &tab), VCA_LIB_ERR_NULL);

    // Create: the block must be present, aligned to 128 and large enough.
    p.maxFeatures = 4;
    p.featureWords = 12;
    ASSERT_EQ(VEZFSA_GetMemSize(&p, sizeof p, &tab), VCA_LIB_OK);
    // The extra 128 bytes keep the shifted base below inside the allocation and the size a
    // multiple of 128.
    std::unique_ptr<void, FreeBlock> block(std::aligned_alloc(128, tab.size + 128));
    void* handle = nullptr;
    // The base is still null from GetMemSize.
    EXPECT_EQ(VEZFSA_Create(&p, sizeof p, &tab, &handle), VCA_LIB_ERR_BUFFER);
    tab.base = static_cast<uint8_t*>(block.get()) + 64;
    // A base aligned to 64 but not to 128 is refused.
    EXPECT_EQ(VEZFSA_Create(&p, sizeof p, &tab, &handle), VCA_LIB_ERR_BUFFER);
    tab.base = block.get();
    tab.size -= 1;
    EXPECT_EQ(VEZFSA_Create(&p, sizeof p, &tab, &handle), VCA_LIB_ERR_BUFFER);
    // Restored so that the null output pointer is the only thing wrong in the next call.
    tab.size += 1;
    EXPECT_EQ(VEZFSA_Create(&p, sizeof p, &tab, nullptr), VCA_LIB_ERR_NULL);
    // None of the failed calls may have written the handle.
    EXPECT_EQ(handle, nullptr);
    ASSERT_EQ(VEZFSA_Create(&p, sizeof p, &tab, &handle), VCA_LIB_OK);
    EXPECT_EQ(handle, block.get());
}

TEST(FsaErrors, EveryFailureNamesItsSourceAndCode)
{
    FSA_CFG cfg{};
    const std::string line =
        stdoutOf([&] { EXPECT_EQ(VEZFSA_SetConfig(nullptr, 0, &cfg, sizeof cfg), VCA_LIB_ERR_NULL); });
    // rfind from position 0 tests for a prefix. The match stops at the line number, which moves
    // with every edit of the library source; the error code behind it is checked separately.
    EXPECT_EQ(line.rfind("[ERROR]file=vez_fsa_lib, func=checkConfig, line=", 0), 0u) << line;
    EXPECT_NE(line.find(", err=0x80000002\n"), std::string::npos) << line;

    Library lib(4, 12);
    std::vector<uint32_t> shortOne = headed({1, 2, 3}), good = headed({1, 2, 3, 4});
    std::vector<FSA_FEAT> library{feature(1, good)}, queries{feature(1, shortOne)};
    ASSERT_EQ(lib.set(FSA_CFG_LIBRARY, library), VCA_LIB_OK);
    FSA_RESULT result{};
    const std::string metric = stdoutOf([&] { lib.process(queries, result); });
    // The function name is left open here, so only the source name and the code are fixed: the
    // length error is found in the library's inner routines, not at the interface.
    EXPECT_EQ(metric.rfind("[ERROR]file=fsa_lib, func=", 0), 0u) << metric;
    EXPECT_NE(metric.find("err=0x82370006"), std::string::npos) << metric;
}

} // namespace
