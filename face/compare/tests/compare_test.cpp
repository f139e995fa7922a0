// The comparison library over the model kit's compare models: sizing and handle build, model
// refusals, version and configuration, header checks in both forms, scores against the
// committed float32 reference, 1vN and MvN against 1v1, limits of the given lengths, and the
// rescaling of a feature. Features live in buffers of exactly their length, so that a read
// past one shows under the native sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dfr_compare_model.h"
#include "face_compare.h"
#include "face_compare_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;
using modelkit::binaryFeature;
using modelkit::buildCompareModel;
using modelkit::textFeature;

// Shorthands for the two refusal codes that most cases expect. Success is 1, not 0, so results are
// compared with 1u and a plain truth test would let error codes pass as success.
constexpr uint32_t kRange = DFR_CMP_ERR_RANGE, kHeader = DFR_CMP_ERR_HEADER;

// A handle built in its own region; the model bytes stay alive beside it.
struct Built {
    // Returning or moving a Built keeps the heap buffers of both vectors where they are, so
    // tab[0].base and handle stay valid. A copy would leave its handle pointing into the region of
    // the source.
    Bytes model;
    std::vector<uint8_t> region;
    MEM_TAB tab[5]{};
    void* handle = nullptr;
    uint32_t sizeRc = 0, initRc = 0;
};

// Runs the caller's sequence: size, allocate, init. It asserts nothing and goes on to init even
// when sizing refuses, so that a test can check the two codes separately through sizeRc and
// initRc.
Built build(const Bytes& model)
{
    Built b;
    b.model = model;
    const DFR_MODEL m{static_cast<uint32_t>(b.model.size()), b.model.data()};
    b.sizeRc = VEZFR_Compare_GetModelSize_CPU(&m, b.tab);
    // The base one byte past a 128-byte boundary: the worst case for the slack of the size.
    b.region.assign((b.sizeRc == 1 ? b.tab[0].size : 64) + 256, 0);
    uint8_t* base = b.region.data();
    // Takes at most 127 steps, so the 256 spare bytes still leave the full requested size behind
    // base. From a remainder of 1 the next 128-byte boundary lies 127 bytes on, the longest gap an
    // aligning init can meet.
    while (reinterpret_cast<uintptr_t>(base) % 128 != 1)
        ++base;
    b.tab[0].base = base;
    b.initRc = VEZFR_Compare_InitHandle_CPU(&m, b.tab, &b.handle);
    return b;
}

Built build(const modelkit::CompareModel& model)
{
    return build(buildCompareModel(model));
}

// Draws from the full signed range, -128 included, since that value has no positive counterpart in
// int8_t. The distribution works on int because the standard does not allow it on 8-bit types. The
// caller owns the generator, so a fixed seed repeats the same features.
std::vector<int8_t> randomValues(std::mt19937& rng, size_t n)
{
    std::uniform_int_distribution<int> value(-128, 127);
    std::vector<int8_t> v(n);
    for (auto& x : v)
        x = static_cast<int8_t>(value(rng));
    return v;
}

// The comparison calls take lengths as int, and the tests rely on that to pass negative ones; this
// keeps the size_t conversion in one place.
int len(const Bytes& b)
{
    return static_cast<int>(b.size());
}

// Rounds up to the next multiple of 128: 0 stays 0, 128 stays 128, 160 becomes 256. An absent
// table therefore adds nothing to an expected size.
uint32_t round128(uint32_t v)
{
    return (v + 127) / 128 * 128;
}

TEST(Compare, SizingCountsHandleTablesAndScratchInEntryZeroOnly)
{
    auto model = modelkit::binaryCompareModel();
    // The sizes are picked to cross a 128-byte boundary: 40 floats are 160 bytes and 33 floats are
    // 132, and each rounds to 256. A sizing that forgot to round, or rounded the sum instead of
    // each array, would give another total.
    model.tables[1].A.resize(40, 0.0f);
    model.tables[1].B.resize(40, 0.5f);
    model.tables[2].C.resize(33, 1.0f);
    Built b = build(model);
    ASSERT_EQ(b.sizeRc, 1u);
    // Every array is rounded by itself. The factor 2 stands for A and B together, which holds
    // because they have the same length in each table.
    uint32_t tables = 0;
    for (const auto& t : model.tables)
        tables += 2 * round128(4 * static_cast<uint32_t>(t.A.size())) + round128(4 * static_cast<uint32_t>(t.C.size()));
    // 384: the 256-byte handle and 128 bytes of slack (the handle is larger natively).
    EXPECT_EQ(b.tab[0].size, 128 + round128(sizeof(VEZFR_CMP_HANDLE)) + tables + round128(32 * 1024));
    // With 4-byte pointers the total is pinned to literal numbers, 128 + 256 = 384 before tables
    // and scratch. Elsewhere the handle's size varies with the pointer width, so the sizeof form
    // above is the check.
    if (sizeof(void*) == 4) {
        EXPECT_EQ(b.tab[0].size, 384 + tables + round128(32 * 1024));
    }
    EXPECT_EQ(b.tab[0].alignment, 128u);
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(b.tab[i].size, 0u) << i;
    ASSERT_EQ(b.initRc, 1u);
    const auto* h = static_cast<const VEZFR_CMP_HANDLE*>(b.handle);
    // Element 39 is the last of the 40, so reading it back shows that the table was carried over
    // to its end and not cut at the kit's default length.
    EXPECT_EQ(h->table[1].segments, 40u);
    EXPECT_EQ(h->table[1].B[39], 0.5f);
    EXPECT_EQ(h->scratchSize, 32u * 1024);

    // One byte short of the size, and no size at all.
    Built shortOne = build(model);
    // Init runs a second time on a region that was large enough a moment ago, so the smaller size
    // in the table is the one thing that can cause the refusal.
    shortOne.tab[0].size -= 1;
    const DFR_MODEL m{static_cast<uint32_t>(shortOne.model.size()), shortOne.model.data()};
    void* handle = nullptr;
    EXPECT_EQ(VEZFR_Compare_InitHandle_CPU(&m, shortOne.tab, &handle), DFR_ERR_MODEL);
    shortOne.tab[0].size = 0;
    EXPECT_EQ(VEZFR_Compare_InitHandle_CPU(&m, shortOne.tab, &handle), DFR_ERR_MODEL);
    // Both refused calls must leave the caller's pointer as it was; a caller that skips the return
    // code then still holds null.
    EXPECT_EQ(handle, nullptr);
    shortOne.tab[0].base = nullptr;
    // The full size is put back first. Otherwise the size of 0 left from the step above could be
    // refused before the null base is looked at.
    shortOne.tab[0].size = b.tab[0].size;
    EXPECT_EQ(VEZFR_Compare_InitHandle_CPU(&m, shortOne.tab, &handle), DFR_ERR_NULL);

    // An empty model and a missing one give different codes: size 0 with a valid pointer is a
    // range error, while a null pointer with size 100 is a null error.
    const DFR_MODEL empty{0, shortOne.model.data()};
    MEM_TAB tab[5]{};
    EXPECT_EQ(VEZFR_Compare_GetModelSize_CPU(&empty, tab), kRange);
    tab[0].base = b.region.data();
    tab[0].size = b.tab[0].size;
    EXPECT_EQ(VEZFR_Compare_InitHandle_CPU(&empty, tab, &handle), kRange);
    const DFR_MODEL noData{100, nullptr};
    EXPECT_EQ(VEZFR_Compare_GetModelSize_CPU(&noData, tab), DFR_ERR_NULL);
    EXPECT_EQ(VEZFR_Compare_GetModelSize_CPU(nullptr, tab), DFR_ERR_NULL);
    EXPECT_EQ(VEZFR_Compare_GetModelSize_CPU(&m, nullptr), DFR_ERR_NULL);
}

TEST(Compare, ModelFieldsOutsideTheirLimitsAreRefusedBySizingAndBuild)
{
    using modelkit::CompareModel;
    // Each row sets one of two hooks: change edits the fields before they are written out,
    // breakBytes damages the finished bytes, for faults the kit's writer would not produce. Row
    // values isolate one rule each: 2,040 is a multiple of 8, so it can fail on the upper limit
    // alone, and 260 is small enough to fail on the multiple alone. NAN compares false with
    // everything, so a test written as width <= 0 would let it through.
    const struct {
        const char* what;
        void (*change)(CompareModel&);
        void (*breakBytes)(Bytes&);
    } cases[] = {
        {"length not a multiple of 8", [](CompareModel& m) { m.lengths[0] = 260; }, nullptr},
        {"length past 2,032", [](CompareModel& m) { m.lengths[7] = 2040; }, nullptr},
        {"segment width 0", [](CompareModel& m) { m.tables[2].C[1] = 0.0f; }, nullptr},
        {"segment width below 0", [](CompareModel& m) { m.tables[0].C[1] = -8000.0f; }, nullptr},
        {"segment width not a number", [](CompareModel& m) { m.tables[1].C[1] = NAN; }, nullptr},
        {"no segment width", [](CompareModel& m) { m.tables[1].C.resize(1); }, nullptr},
        {"text header length 4",
         [](CompareModel& m) {
             // The whole model is swapped for a text one, because a binary model ignores
             // textLength and the change would go unnoticed.
             m = modelkit::textCompareModel();
             m.textLength = 4;
         },
         nullptr},
        {"text header length 17",
         [](CompareModel& m) {
             // Text features keep their letter at byte 4 and their values from byte 16, so a
             // header length of 4 ends before the letter and 17 reaches into the values.
             m = modelkit::textCompareModel();
             m.textLength = 17;
         },
         nullptr},
        {"table floats past the model", nullptr, [](Bytes& b) { b[DFR_CMP_MODEL_TABLE_SIZES_AT + 16] = 200; }},
        {"huge table", nullptr, [](Bytes& b) { b[DFR_CMP_MODEL_TABLE_SIZES_AT + 3] = 0x40; }},
        {"model cut inside the tables", nullptr, [](Bytes& b) { b.pop_back(); }},
        {"model cut inside the fields", nullptr, [](Bytes& b) { b.resize(100); }},
    };
    for (const auto& c : cases) {
        // A fresh valid model for every case, so that the refusal can come from that case's change
        // and from nothing left by an earlier one.
        CompareModel m = modelkit::binaryCompareModel();
        if (c.change)
            c.change(m);
        Bytes bytes = buildCompareModel(m);
        if (c.breakBytes)
            c.breakBytes(bytes);
        Built b = build(bytes);
        // Init must find the fault by itself and not lean on an earlier sizing call. It must also
        // do so before it judges the region: after a refused sizing the region is a small stand-by
        // block, and a size complaint would give DFR_ERR_MODEL instead of kRange.
        EXPECT_EQ(b.sizeRc, kRange) << c.what;
        EXPECT_EQ(b.initRc, kRange) << c.what;
    }
    // A binary model does not read the text header length; a table without segments is absent.
    auto m = modelkit::binaryCompareModel();
    // The same kind of value that is refused in a text model passes here, which ties that check to
    // the model's form.
    m.textLength = 99;
    m.tables[1] = {};
    Built b = build(m);
    EXPECT_EQ(b.initRc, 1u);
}

TEST(Compare, VersionAndConfiguration)
{
    auto model = modelkit::binaryCompareModel();
    // Sixteen characters with no room to spare in the name. EXPECT_STREQ then also proves that the
    // version call ends the copied text with a zero.
    model.name = "cmp-model-16char";
    Built b = build(model);
    ASSERT_EQ(b.initRc, 1u);
    DFR_VERSION v;
    // Filling the record with 'x' makes unwritten bytes visible: a missing terminator would run on
    // into the x's, and the check on algVersion below relies on them still being there.
    std::memset(&v, 'x', sizeof v);
    ASSERT_EQ(VEZFR_Compare_GetVersion_CPU(b.model.data(), &v), 1u);
    EXPECT_STREQ(v.modelVersion, "cmp-model-16char");
    EXPECT_STREQ(v.cnnVersion, "No dependence");
    EXPECT_STREQ(v.dependency, "No dependence");
    EXPECT_EQ(v.packedVersion, 0x10c026d3u);
    EXPECT_EQ(v.algVersion[0], 'x') << "the algorithm text is not written";
    EXPECT_EQ(VEZFR_Compare_GetVersion_CPU(nullptr, &v), DFR_ERR_NULL);

    uint32_t value = 0;
    // Reading configuration knows key 0 and refuses key 1. Setting refuses even key 0, with its
    // own code, but null arguments are reported ahead of that.
    EXPECT_EQ(VEZFR_GetConfig_CPU(b.handle, 0, &value), 1u);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(VEZFR_GetConfig_CPU(b.handle, 1, &value), DFR_CMP_ERR_KEY);
    EXPECT_EQ(VEZFR_GetConfig_CPU(b.handle, 0, nullptr), DFR_ERR_NULL);
    EXPECT_EQ(VEZFR_SetConfig_CPU(b.handle, 0, &value), DFR_CMP_ERR_SET_CONFIG);
    EXPECT_EQ(VEZFR_SetConfig_CPU(nullptr, 0, &value), DFR_ERR_NULL);
    EXPECT_EQ(VEZFR_SetConfig_CPU(b.handle, 0, nullptr), DFR_ERR_NULL);

    const auto* h = static_cast<const VEZFR_CMP_HANDLE*>(b.handle);
    // Compares the function addresses held in the handle, so choosing another kernel at init fails
    // here even if its scores happen to agree.
    EXPECT_EQ(h->dot, &ZF_Cmp_Dot_Neon);
    EXPECT_EQ(h->sgemv, &ZF_Cmp_SGEMV_Neon_v2);
    EXPECT_EQ(h->sgemm, &ZF_Cmp_SGEMM_Neon_v2);
}

// Header checks of both forms; the model's platform character is '0'.
TEST(Compare, SingleAndPairChecksInBothHeaderForms)
{
    auto binary = modelkit::binaryCompareModel();
    // The platform character sits in byte 7 of the binary model header and in byte 15 of the text
    // one. Both are set to '0' so that a single table of expectations serves the two forms.
    binary.header[7] = '0';
    auto text = modelkit::textCompareModel();
    text.header[15] = '0';
    Built bin = build(binary), txt = build(text);
    ASSERT_EQ(bin.initRc, 1u);
    ASSERT_EQ(txt.initRc, 1u);
    const std::vector<int8_t> values(1024, 1);

    // Beside the accepted characters, the refused ones include both neighbours of the digit range
    // in use: '/' comes just before '0' in ASCII and '8' just after '7'. '1' lies inside the range
    // and is still refused for this model.
    const struct {
        uint8_t platform;
        bool accepted;
    } platforms[] = {{'0', true}, {'7', true}, {'3', true}, {'1', false}, {'8', false}, {'/', false}};
    for (const auto& p : platforms) {
        VEZFR_CMP_FEATURE_INFO info;
        // The same platform goes into both forms. The binary feature is checked through
        // VEZFR_Compare_CheckFeature_CPU and the text one through
        // VEZFR_Compare_CheckSingleFeature, so the two entry points are held to the same answers.
        const Bytes fb = binaryFeature(p.platform, 3, values), ft = textFeature("FRv5", 'T', p.platform, values);
        EXPECT_EQ(VEZFR_Compare_CheckFeature_CPU(bin.handle, fb.data(), &info), p.accepted ? 1u : kHeader)
            << p.platform;
        EXPECT_EQ(VEZFR_Compare_CheckSingleFeature(txt.handle, ft.data(), &info), p.accepted ? 1u : kHeader)
            << p.platform;
    }
    VEZFR_CMP_FEATURE_INFO info;
    ASSERT_EQ(VEZFR_Compare_CheckFeature_CPU(bin.handle, binaryFeature('7', 3, values).data(), &info), 1u);
    // Five bytes are compared so that the zero after the four characters counts too.
    EXPECT_EQ(std::memcmp(info.id, "FR50\0", 5), 0);
    // Mask 3 has two bits set, so two patches of 256 values, 512 in all. The letter 'F' below
    // stands for four patches and so 1,024.
    EXPECT_EQ(info.patchCount, 2u);
    EXPECT_EQ(info.length, 512u);
    ASSERT_EQ(VEZFR_Compare_CheckFeature_CPU(txt.handle, textFeature("FRv5", 'F', '0', values).data(), &info), 1u);
    EXPECT_EQ(std::memcmp(info.id, "FRv5\0", 5), 0);
    EXPECT_EQ(info.patchCount, 4u);
    EXPECT_EQ(info.length, 1024u);

    Bytes foreign = binaryFeature('0', 1, values);
    // One changed byte of the magic; platform and mask remain acceptable, so neither can be the
    // reason for the refusal.
    foreign[0] = 'G';
    EXPECT_EQ(VEZFR_Compare_CheckFeature_CPU(bin.handle, foreign.data(), &info), kHeader);
    EXPECT_EQ(VEZFR_Compare_CheckFeature_CPU(bin.handle, binaryFeature('0', 0x30, values).data(), &info), kHeader)
        << "a mask the model does not support";
    EXPECT_EQ(VEZFR_Compare_CheckFeature_CPU(txt.handle, textFeature("FRv6", 'S', '0', values).data(), &info), kHeader);
    EXPECT_EQ(VEZFR_Compare_CheckFeature_CPU(txt.handle, textFeature("FRv5", 'X', '0', values).data(), &info), kHeader);
    EXPECT_EQ(VEZFR_Compare_CheckFeature_CPU(nullptr, foreign.data(), &info), DFR_ERR_NULL);

    // Pairs: the two features' platforms, magic or prefix, masks; then the common part.
    const struct {
        const char* what;
        Bytes first, second;
        // A refused pair leaves these at 0 and they are not compared. The offset counts from the
        // start of the feature, header included, and follows the bit's position in the mask: 6 and
        // 12 share bit 2, hence 16 + 2 x 256 = 528 in both features. The norm factor is the root
        // of the product of the two patch counts over the common count: masks 3 and 15 give sqrt(2
        // x 4) / 2 = 1.414, masks 1 and 15 give sqrt(1 x 4) / 1 = 2.
        uint32_t rc, common = 0, offset = 0, run = 0;
        float norm = 0;
    } pairs[] = {
        {"binary '0' and '7'", binaryFeature('0', 1, values), binaryFeature('7', 1, values), 1, 256, 16, 1, 1.0f},
        {"binary '1' and '2'", binaryFeature('1', 1, values), binaryFeature('2', 1, values), kHeader},
        {"binary foreign magic", foreign, binaryFeature('0', 1, values), kHeader},
        {"binary masks 1 and 15", binaryFeature('0', 1, values), binaryFeature('0', 15, values), 1, 256, 16, 1, 2.0f},
        {"binary masks 6 and 12", binaryFeature('0', 6, values), binaryFeature('0', 12, values), 1, 256, 16 + 512, 1,
         2.0f},
        {"binary masks 3 and 15", binaryFeature('0', 3, values), binaryFeature('0', 15, values), 1, 512, 16, 2,
         std::sqrt(8.0f) / 2},
        {"binary masks share no bit", binaryFeature('0', 1, values), binaryFeature('0', 2, values), kHeader},
        {"text '0' and '7'", textFeature("FRv5", 'S', '0', values), textFeature("FRv5", 'S', '7', values), 1, 256, 16,
         1, 1.0f},
        {"text '1' and '2'", textFeature("FRv5", 'S', '1', values), textFeature("FRv5", 'S', '2', values), kHeader},
        {"text foreign prefix", textFeature("FRx5", 'S', '0', values), textFeature("FRv5", 'S', '0', values), kHeader},
        {"text S and F", textFeature("FRv5", 'S', '0', values), textFeature("FRv5", 'F', '0', values), 1, 256, 16, 1,
         2.0f},
        {"text T and F", textFeature("FRv5", 'T', '0', values), textFeature("FRv5", 'F', '0', values), 1, 512, 16, 2,
         std::sqrt(8.0f) / 2},
    };
    for (const auto& p : pairs) {
        // The first letter of the case's name chooses the handle. A new binary case must have a
        // name starting with 'b', or it runs against the text model.
        const Built& b = p.what[0] == 'b' ? bin : txt;
        VEZFR_CMP_PAIR_INFO pair{};
        ASSERT_EQ(VEZFR_Compare_CheckFeatureGetInfo(b.handle, p.first.data(), p.second.data(), &pair), p.rc) << p.what;
        // The remaining fields have a meaning for accepted pairs alone.
        if (p.rc != 1)
            continue;
        EXPECT_EQ(pair.commonLength, p.common) << p.what;
        EXPECT_EQ(pair.offsetFirst, p.offset) << p.what;
        EXPECT_EQ(pair.offsetSecond, p.offset) << p.what;
        EXPECT_EQ(pair.commonPatches, p.run) << p.what;
        EXPECT_EQ(pair.normFactor, p.norm) << p.what;
    }
}

// The committed float32 reference: model bytes, features, dot products and scores.
TEST(Compare, OneToOneScoresEqualTheFloat32Reference)
{
    std::ifstream in(COMPARE_FIXTURE);
    ASSERT_TRUE(in) << COMPARE_FIXTURE;
    auto model = modelkit::binaryCompareModel();
    // The name is part of the serialized model, so it must match the one in the reference or the
    // byte comparison further down fails.
    model.name = "numpy-ref v1";
    Bytes wantModel;
    // Two hex digits make a byte: "0aff" gives 10 and 255.
    auto hexBytes = [](const std::string& hex) {
        Bytes b(hex.size() / 2);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
        return b;
    };
    // Floats are stored as the hex of their bits, so no decimal rounding comes between the
    // reference and the test: 3f800000 is 1.0f. The copy through memcpy reads the bits as a float
    // without breaking the aliasing rules.
    auto bitsFloat = [](const std::string& hex) {
        const auto bits = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    };
    struct Pair {
        Bytes first, second;
        int32_t dot;
        std::string norm, score;
    };
    std::vector<Pair> pairs;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "lengths") {
            for (auto& l : model.lengths)
                words >> l;
        } else if (kind == "table") {
            int t;
            words >> t;
            std::vector<float> v;
            std::string w;
            while (words >> w)
                v.push_back(bitsFloat(w));
            // A table line holds e values of A, e of B and then two of C, with no count written.
            // Ten floats give e = (10 - 2) / 2 = 4: A is 0 to 3, B is 4 to 7, C the last two. The
            // line needs at least the two C values.
            const size_t e = (v.size() - 2) / 2;
            model.tables[t] = {{v.begin(), v.begin() + e}, {v.begin() + e, v.begin() + 2 * e}, {v.end() - 2, v.end()}};
        } else if (kind == "model") {
            std::string hex;
            words >> hex;
            wantModel = hexBytes(hex);
        } else if (kind == "pair") {
            std::string a, b;
            Pair p;
            words >> a >> b >> p.dot >> p.norm >> p.score;
            p.first = hexBytes(a);
            p.second = hexBytes(b);
            pairs.push_back(std::move(p));
        }
    }
    // Lines of an unknown kind are skipped without a message, so this count is what notices a cut
    // or misread fixture.
    ASSERT_EQ(pairs.size(), 18u);
    // Once the bytes are known to agree, the handle is built from the fixture's own copy, so the
    // scores below belong to the reference model itself.
    ASSERT_EQ(buildCompareModel(model), wantModel) << "the kit writes the reference's model bytes";
    Built b = build(wantModel);
    ASSERT_EQ(b.initRc, 1u);
    int inside = 0;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const Pair& p = pairs[i];
        VEZFR_CMP_PAIR_INFO pair;
        ASSERT_EQ(VEZFR_Compare_CheckFeatureGetInfo(b.handle, p.first.data(), p.second.data(), &pair), 1u) << i;
        // Both value pointers start right after the 16-byte header, which suits pairs whose common
        // part begins at the first patch. Checking dot product and norm factor before the score
        // shows which stage went wrong when a score differs.
        int32_t dot = 0;
        ZF_Cmp_Dot_Neon(static_cast<int>(pair.commonLength), reinterpret_cast<const int8_t*>(p.first.data() + 16),
                        reinterpret_cast<const int8_t*>(p.second.data() + 16), &dot);
        EXPECT_EQ(dot, p.dot) << i;
        EXPECT_EQ(pair.normFactor, bitsFloat(p.norm)) << i;
        // No valid score is negative, so -1 reveals a call that reports success without writing.
        float score = -1;
        ASSERT_EQ(VEZFR_Compare_1v1_CPU(b.handle, p.first.data(), len(p.first), p.second.data(), len(p.second), &score),
                  1u);
        const float want = bitsFloat(p.score);
        // Bits are compared, not values: a last-place difference fails, and so does -0.0 against
        // 0.0.
        EXPECT_EQ(std::memcmp(&score, &want, sizeof score), 0) << i << ": " << score << " against " << want;
        // Scores held at 0 or 1 by the limits would match even if the arithmetic before them were
        // off. Those strictly between do the real checking, so at least half of the 18 must be of
        // that kind.
        inside += want > 0.0f && want < 1.0f;
    }
    EXPECT_GE(inside, 9) << "most reference scores lie inside (0, 1)";
}

TEST(Compare, ScoresAreLimitedToZeroAndOne)
{
    std::mt19937 rng(3);
    const auto v = randomValues(rng, 256);
    const Bytes f = binaryFeature('5', 1, v);
    for (float offset : {3.0f, -2.0f}) {
        auto model = modelkit::binaryCompareModel();
        // With A all zero the result rests on B and not on the features: 3.0 must come out as 1.0
        // and -2.0 as 0.0.
        model.tables[0].A.assign(4, 0.0f);
        model.tables[0].B.assign(4, offset);
        Built b = build(model);
        ASSERT_EQ(b.initRc, 1u);
        // Starts at a value that is neither expected result, so an unwritten score fails in both
        // rounds.
        float score = 0.5f;
        ASSERT_EQ(VEZFR_Compare_1v1_CPU(b.handle, f.data(), len(f), f.data(), len(f), &score), 1u);
        EXPECT_EQ(score, offset > 0 ? 1.0f : 0.0f);
    }
}

TEST(Compare, CommonPatchCountsWithoutATableAreRefused)
{
    auto model = modelkit::binaryCompareModel();
    model.tables[1] = {}; // no table for two patches
    // Opens the model to every mask bit. Without it the wider masks could be refused as
    // unsupported, and the test would not reach the lookup by patch count.
    model.header[8] = 0xff;
    Built b = build(model);
    ASSERT_EQ(b.initRc, 1u);
    // 2,032 is the greatest length a model may give, so no case can fail for want of values. Masks
    // 3, 7, 0x1f and 0x7f have 2, 3, 5 and 7 bits, counts with no table here; masks 1 and 15, with
    // 1 and 4 bits, still find theirs.
    const std::vector<int8_t> values(2032 - 0, 1);
    const struct {
        uint8_t mask;
        uint32_t rc;
    } cases[] = {{1, 1}, {3, kHeader}, {7, kHeader}, {15, 1}, {0x1f, kHeader}, {0x7f, kHeader}};
    for (const auto& c : cases) {
        const Bytes f = binaryFeature('5', c.mask, std::vector<int8_t>(values.begin(), values.begin() + 2032));
        float score = -1;
        EXPECT_EQ(VEZFR_Compare_1v1_CPU(b.handle, f.data(), len(f), f.data(), len(f), &score), c.rc) << int(c.mask);
    }
}

TEST(Compare, OneToManyAndManyToManyEqualRepeatedOneToOne)
{
    Built b = build(modelkit::binaryCompareModel());
    ASSERT_EQ(b.initRc, 1u);
    std::mt19937 rng(5);
    // Rows are 296 bytes apart and probes 280, both more than the 272 bytes of a feature, so code
    // that steps by the length or mixes up the two strides reads wrong headers. nB is 8, the most
    // that MvN takes.
    constexpr int featureLen = 16 + 256, stride = featureLen + 24, n = 70, nB = 8, strideB = featureLen + 8;
    Bytes rows(size_t{n} * stride), probes(size_t{nB} * strideB);
    // Row 0 must be written before row 1, which copies 200 of its 256 values from it; the loop
    // runs upwards for that reason. The bytes between features stay zero.
    auto fill = [&](Bytes& into, int count, int rowStride) {
        for (int i = 0; i < count; ++i) {
            auto values = randomValues(rng, 256);
            if (i % 3 == 1) // some close to the first row, for scores above the middle
                std::memcpy(values.data(), into.data() + 16, 200);
            const Bytes f = binaryFeature('5', 1, values);
            std::memcpy(into.data() + static_cast<size_t>(i) * rowStride, f.data(), f.size());
        }
    };
    fill(rows, n, stride);
    fill(probes, nB, strideB);
    // Uses EXPECT because the ASSERT macros return without a value and do not compile in a lambda
    // that returns a float. After a failed call the -1 goes on into the comparison.
    auto oneToOne = [&](const uint8_t* a, const uint8_t* p) {
        float s = -1;
        EXPECT_EQ(VEZFR_Compare_1v1_CPU(b.handle, a, featureLen, p, featureLen, &s), 1u);
        return s;
    };
    std::vector<float> scores(n, -1);
    ASSERT_EQ(
        VEZFR_Compare_1vN_CPU(b.handle, stride, rows.data(), featureLen, n, probes.data(), featureLen, scores.data()),
        1u);
    // Exact equality is meant: the batch path may not differ from 1v1 even in the last bit,
    // otherwise one threshold could decide differently on the two paths.
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(scores[i], oneToOne(rows.data() + i * stride, probes.data())) << i;

    // The grid holds all rows for one probe before the next probe: probe 2 against row 5 is at 2 x
    // 70 + 5 = 145.
    std::vector<float> grid(size_t{n} * nB, -1);
    ASSERT_EQ(VEZFR_Compare_MvN_CPU(b.handle, stride, rows.data(), featureLen, n, strideB, probes.data(), featureLen,
                                    nB, grid.data()),
              1u);
    for (int j = 0; j < nB; ++j)
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(grid[static_cast<size_t>(j) * n + i],
                      oneToOne(rows.data() + i * stride, probes.data() + j * strideB))
                << i << ", " << j;

    // Several threads on one handle at once: it is only read.
    std::vector<std::vector<float>> seen(4, std::vector<float>(n));
    // Each thread writes to its own vector, and seen is not resized while they run, so the handle,
    // rows and probes are what they share, and these must not be written. State kept in the handle
    // between calls would break this test.
    std::vector<std::thread> threads;
    for (auto& s : seen)
        threads.emplace_back([&] {
            for (int r = 0; r < 20; ++r)
                VEZFR_Compare_1vN_CPU(b.handle, stride, rows.data(), featureLen, n, probes.data(), featureLen,
                                      s.data());
        });
    // The vectors may be read only after every thread has ended; joining also keeps the
    // std::thread destructors from terminating the program.
    for (auto& t : threads)
        t.join();
    for (const auto& s : seen)
        EXPECT_EQ(s, scores);
}

// Counts, strides and lengths: the Part's limits and the common part inside every given length.
TEST(Compare, LengthsCountsAndStridesOutOfRangeAreRefused)
{
    Built b = build(modelkit::binaryCompareModel());
    ASSERT_EQ(b.initRc, 1u);
    std::mt19937 rng(9);
    const Bytes one = binaryFeature('5', 1, randomValues(rng, 256));    // 272 bytes
    const Bytes four = binaryFeature('5', 15, randomValues(rng, 1024)); // 1,040 bytes
    const Bytes header = binaryFeature('5', 1, {});                     // 16 bytes, no values
    // Sixteen floats are enough for the largest grid asked for below, 1 by 9, even if a call that
    // should be refused went through.
    float score[16];
    // Lengths are passed apart from the buffers, so a case can claim a length that differs from
    // the real one. The common part of these features ends at 16 + 256 = 272, which makes 272 the
    // smallest accepted length and 271 the first refused.
    auto v11 = [&](const Bytes& a, int la, const Bytes& p, int lp) {
        return VEZFR_Compare_1v1_CPU(b.handle, a.data(), la, p.data(), lp, score);
    };
    EXPECT_EQ(v11(one, 272, four, 1040), 1u);
    EXPECT_EQ(v11(one, 0, four, 1040), kRange);
    EXPECT_EQ(v11(one, 272, four, -1), kRange);
    EXPECT_EQ(v11(one, 271, four, 1040), kRange) << "common part past the first length";
    EXPECT_EQ(v11(four, 1040, one, 271), kRange) << "common part past the second length";
    EXPECT_EQ(v11(header, 16, one, 272), kRange) << "a header only";
    EXPECT_EQ(v11(header, 12, one, 272), kRange) << "shorter than a header";
    EXPECT_EQ(VEZFR_Compare_1v1_CPU(b.handle, one.data(), 272, nullptr, 272, score), DFR_ERR_NULL);

    // A stride of 15 cannot hold a 16-byte header, and a row length of 273 would reach into the
    // next row at stride 272. The accepted call comes first, as proof that the base arguments are
    // valid.
    auto v1n = [&](int stride, const Bytes& rows, int rowLen, int n, const Bytes& p, int lp) {
        return VEZFR_Compare_1vN_CPU(b.handle, stride, rows.data(), rowLen, n, p.data(), lp, score);
    };
    EXPECT_EQ(v1n(272, one, 272, 1, four, 1040), 1u);
    EXPECT_EQ(v1n(272, one, 272, 0, four, 1040), kRange);
    EXPECT_EQ(v1n(15, one, 15, 1, four, 1040), kRange);
    EXPECT_EQ(v1n(272, one, 273, 1, four, 1040), kRange) << "row length above its stride";
    EXPECT_EQ(v1n(272, one, 0, 1, four, 1040), kRange);
    EXPECT_EQ(v1n(272, one, 271, 1, four, 1040), kRange) << "common part past the row length";
    EXPECT_EQ(v1n(1040, four, 1040, 1, one, 200), kRange) << "common part past the probe";

    // Counts and strides are checked on both sides. The two stride-16 cases have room for a header
    // but for no values, once for A and once for B.
    auto mvn = [&](int sa, const Bytes& a, int la, int na, int sb, const Bytes& p, int lb, int nb) {
        return VEZFR_Compare_MvN_CPU(b.handle, sa, a.data(), la, na, sb, p.data(), lb, nb, score);
    };
    EXPECT_EQ(mvn(272, one, 272, 1, 1040, four, 1040, 1), 1u);
    EXPECT_EQ(mvn(272, one, 272, 1, 1040, four, 1040, 9), kRange) << "nB 9";
    EXPECT_EQ(mvn(272, one, 272, 1, 1040, four, 1040, 0), kRange);
    EXPECT_EQ(mvn(16, header, 16, 1, 1040, four, 1040, 1), kRange) << "stride 16";
    EXPECT_EQ(mvn(272, one, 272, 1, 16, header, 16, 1), kRange) << "stride 16";
    EXPECT_EQ(mvn(272, one, 272, 0, 1040, four, 1040, 1), kRange);
    EXPECT_EQ(mvn(272, one, 273, 1, 1040, four, 1040, 1), kRange) << "length above its stride";
    EXPECT_EQ(mvn(1040, four, 1040, 1, 272, one, 271, 1), kRange) << "common part past the B length";
}

TEST(Compare, FeatTransScalesTheFirstPatchByTheRootOfThePatchCount)
{
    Built bin = build(modelkit::binaryCompareModel()), txt = build(modelkit::textCompareModel());
    ASSERT_EQ(bin.initRc, 1u);
    ASSERT_EQ(txt.initRc, 1u);
    // The factor for four patches is sqrt(4) = 2. So 3 becomes 6, 64 becomes 128 and is held at
    // 127, -64 becomes exactly -128, and 70 and -70 are held at 127 and -128. The filler 9 becomes
    // 18, and the 1 at index 255 shows that the last value of the patch is scaled too.
    std::vector<int8_t> values(1024, 9);
    values[0] = 3, values[1] = -3, values[2] = 64, values[3] = -64, values[4] = 70, values[5] = -70, values[255] = 1;
    const Bytes four = binaryFeature('5', 15, values);
    // Room for the header and one patch, though the input holds four.
    Bytes out(16 + 256);
    ASSERT_EQ(VEZFR_Compare_FeatTrans(bin.handle, four.data(), 0, out.data(), len(out)), 1u);
    EXPECT_EQ(std::memcmp(out.data(), four.data(), 16), 0) << "header kept, byte 8 included";
    // The mask still says four patches while the output holds one, so the output's length cannot
    // be worked out from its header.
    EXPECT_EQ(out[8], 15);
    const int want[] = {6, -6, 127, -128, 127, -128};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(static_cast<int8_t>(out[16 + i]), want[i]) << i;
    EXPECT_EQ(static_cast<int8_t>(out[16 + 100]), 18);
    EXPECT_EQ(static_cast<int8_t>(out[16 + 255]), 2);
    // Input and output are the same buffer. The values past the first patch are left out of the
    // comparison, which stops at the 272 bytes of out.
    Bytes inPlace = four;
    ASSERT_EQ(VEZFR_Compare_FeatTrans(bin.handle, inPlace.data(), 0, inPlace.data(), len(inPlace)), 1u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), inPlace.begin())) << "the feature itself as the output";
    // One byte less than header and patch, the nearest length that must be refused.
    Bytes shortOut(16 + 255);
    EXPECT_EQ(VEZFR_Compare_FeatTrans(bin.handle, four.data(), 0, shortOut.data(), len(shortOut)), kRange);

    // Text form: 'T', two patches: 5 x 1.414 = 7.07 gives 7; -1 gives -1.41, so -1.
    std::vector<int8_t> two(512, 5);
    two[1] = -1;
    const Bytes t = textFeature("FRv5", 'T', '5', two);
    ASSERT_EQ(VEZFR_Compare_FeatTrans(txt.handle, t.data(), 0, out.data(), len(out)), 1u);
    EXPECT_EQ(static_cast<int8_t>(out[16]), 7);
    EXPECT_EQ(static_cast<int8_t>(out[17]), -1);
    EXPECT_EQ(out[4], 'T');
    EXPECT_EQ(VEZFR_Compare_FeatTrans(nullptr, t.data(), 0, out.data(), len(out)), DFR_ERR_NULL);

    auto odd = modelkit::binaryCompareModel();
    // A form that is neither binary nor text still builds. The refusal comes later, when a call
    // has to interpret a feature header, so a successful init does not prove that the form is
    // usable.
    odd.form = 2;
    Built other = build(odd);
    ASSERT_EQ(other.initRc, 1u);
    EXPECT_EQ(VEZFR_Compare_FeatTrans(other.handle, four.data(), 0, out.data(), len(out)), kHeader);
    VEZFR_CMP_PAIR_INFO pair;
    EXPECT_EQ(VEZFR_Compare_CheckFeatureGetInfo(other.handle, four.data(), four.data(), &pair), kHeader);
}

} // namespace
