// The list and metric routines of the feature similarity library: the value kernels, the three
// metric routines Process runs, and the checks and copies of feature lists.
#include "fsa_lib.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ssl_feat_head.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

// Compares query features with a library of features and keeps the best library entry for each
// query. metricFor picks one of three metric routines, all of which run the loop in bestMatches
// over value kernels built for NEON or for generic vectors. Feature data may start with a head,
// which is checked and skipped when the handle's headCheck is on. The cosine metric reads sums of
// squares stored in the library entries, so noteSquares must run on an entry after its values are
// written and before it is compared. Failures are printed with their place and returned as codes.
#define FSA_LIB_FAIL(code) fail("fsa_lib", __func__, __LINE__, (code))

namespace fsa {

namespace {

constexpr char kFeatMagic[4] = {'V', 'P', 'S', 'L'};
// Applies to sums of squares, not to lengths: a vector shorter than about 0.000316 counts as
// having no direction.
constexpr float kCosineFloor = 1e-7f;

// Running sums over n floats, in several independent lanes: NEON on the device, the
// compiler's generic vectors elsewhere.
struct Pair {
    float first;
    float second;
};

#if defined(__ARM_NEON)

// Adds the low half to the high half, then the two remaining lanes: (1, 2, 3, 4) becomes (4, 6),
// then 10.
float lanesTotal(float32x4_t v)
{
    const float32x2_t half = vadd_f32(vget_low_f32(v), vget_high_f32(v));
    return vget_lane_f32(vpadd_f32(half, half), 0);
}

// Takes 8 floats a step in two accumulators and leaves the rest to a scalar loop: for n = 19, two
// steps cover 16 and the tail adds 3. The generic build splits its lanes differently, so the last
// bits of a sum can differ between builds.
float absDiffSum(const float* a, const float* b, uint32_t n)
{
    float32x4_t s0 = vdupq_n_f32(0), s1 = vdupq_n_f32(0);
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        s0 = vaddq_f32(s0, vabdq_f32(vld1q_f32(a + i), vld1q_f32(b + i)));
        s1 = vaddq_f32(s1, vabdq_f32(vld1q_f32(a + i + 4), vld1q_f32(b + i + 4)));
    }
    float sum = lanesTotal(vaddq_f32(s0, s1));
    for (; i < n; ++i)
        sum += std::fabs(a[i] - b[i]);
    return sum;
}

float squaredDiffSum(const float* a, const float* b, uint32_t n)
{
    float32x4_t s0 = vdupq_n_f32(0), s1 = vdupq_n_f32(0);
    uint32_t i = 0;
    // Written as i + 8 <= n so that no load reaches past the n floats of either input.
    for (; i + 8 <= n; i += 8) {
        const float32x4_t d0 = vsubq_f32(vld1q_f32(a + i), vld1q_f32(b + i));
        const float32x4_t d1 = vsubq_f32(vld1q_f32(a + i + 4), vld1q_f32(b + i + 4));
        s0 = vmlaq_f32(s0, d0, d0);
        s1 = vmlaq_f32(s1, d1, d1);
    }
    float sum = lanesTotal(vaddq_f32(s0, s1));
    for (; i < n; ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum;
}

float squaresOf(const float* b, uint32_t n)
{
    float32x4_t s0 = vdupq_n_f32(0), s1 = vdupq_n_f32(0);
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const float32x4_t b0 = vld1q_f32(b + i), b1 = vld1q_f32(b + i + 4);
        s0 = vmlaq_f32(s0, b0, b0);
        s1 = vmlaq_f32(s1, b1, b1);
    }
    float sum = lanesTotal(vaddq_f32(s0, s1));
    for (; i < n; ++i)
        sum += b[i] * b[i];
    return sum;
}

float dotOf(const float* a, const float* b, uint32_t n)
{
    float32x4_t d0 = vdupq_n_f32(0), d1 = vdupq_n_f32(0);
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        d0 = vmlaq_f32(d0, vld1q_f32(a + i), vld1q_f32(b + i));
        d1 = vmlaq_f32(d1, vld1q_f32(a + i + 4), vld1q_f32(b + i + 4));
    }
    float sum = lanesTotal(vaddq_f32(d0, d1));
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

// dotOf(a, b) and dotOf(a, c), each summed exactly as alone, reading a once for both.
Pair dotOf2(const float* a, const float* b, const float* c, uint32_t n)
{
    // Same lane split and same order of totals as dotOf. Change both together, or an entry's score
    // would depend on whether it was compared in a pair or alone.
    float32x4_t d0 = vdupq_n_f32(0), d1 = vdupq_n_f32(0), e0 = vdupq_n_f32(0), e1 = vdupq_n_f32(0);
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const float32x4_t a0 = vld1q_f32(a + i), a1 = vld1q_f32(a + i + 4);
        d0 = vmlaq_f32(d0, a0, vld1q_f32(b + i));
        d1 = vmlaq_f32(d1, a1, vld1q_f32(b + i + 4));
        e0 = vmlaq_f32(e0, a0, vld1q_f32(c + i));
        e1 = vmlaq_f32(e1, a1, vld1q_f32(c + i + 4));
    }
    Pair sums{lanesTotal(vaddq_f32(d0, d1)), lanesTotal(vaddq_f32(e0, e1))};
    for (; i < n; ++i) {
        sums.first += a[i] * b[i];
        sums.second += a[i] * c[i];
    }
    return sums;
}

#else

// Four vectors of four lanes (SSE on x86-64, plain scalars where the target has none): 16
// independent running sums, loaded unaligned.
typedef float Vec4 __attribute__((vector_size(16)));

Vec4 load(const float* p)
{
    Vec4 v;
    // The copy makes no demand on alignment; reading through a Vec4 pointer would assume 16 bytes,
    // which a float array need not have.
    std::memcpy(&v, p, sizeof v);
    return v;
}

Vec4 absOf(Vec4 v)
{
    typedef uint32_t Bits4 __attribute__((vector_size(16)));
    Bits4 bits;
    std::memcpy(&bits, &v, sizeof bits);
    // Clears the sign bit of each lane: -1.5 is 0xBFC00000 and becomes 0x3FC00000, which is 1.5.
    // The copies in and out move the bits without converting the values.
    bits &= 0x7fffffffu;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

float lanesTotal(Vec4 a, Vec4 b, Vec4 c, Vec4 d)
{
    // Adds the four vectors lane by lane first, then the four lanes in pairs. This order fixes the
    // rounding, and the dot routines rely on sharing it.
    const Vec4 v = (a + b) + (c + d);
    return (v[0] + v[1]) + (v[2] + v[3]);
}

float absDiffSum(const float* a, const float* b, uint32_t n)
{
    Vec4 s0{}, s1{}, s2{}, s3{};
    uint32_t i = 0;
    // Steps of 16 floats, four to each accumulator: n = 19 takes one step and leaves 3 to the
    // tail, and n below 16 runs in the tail alone.
    for (; i + 16 <= n; i += 16) {
        s0 += absOf(load(a + i) - load(b + i));
        s1 += absOf(load(a + i + 4) - load(b + i + 4));
        s2 += absOf(load(a + i + 8) - load(b + i + 8));
        s3 += absOf(load(a + i + 12) - load(b + i + 12));
    }
    float sum = lanesTotal(s0, s1, s2, s3);
    for (; i < n; ++i)
        sum += std::fabs(a[i] - b[i]);
    return sum;
}

float squaredDiffSum(const float* a, const float* b, uint32_t n)
{
    Vec4 s0{}, s1{}, s2{}, s3{};
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const Vec4 d0 = load(a + i) - load(b + i), d1 = load(a + i + 4) - load(b + i + 4);
        const Vec4 d2 = load(a + i + 8) - load(b + i + 8), d3 = load(a + i + 12) - load(b + i + 12);
        s0 += d0 * d0;
        s1 += d1 * d1;
        s2 += d2 * d2;
        s3 += d3 * d3;
    }
    float sum = lanesTotal(s0, s1, s2, s3);
    for (; i < n; ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum;
}

float squaresOf(const float* b, uint32_t n)
{
    Vec4 s0{}, s1{}, s2{}, s3{};
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const Vec4 b0 = load(b + i), b1 = load(b + i + 4), b2 = load(b + i + 8), b3 = load(b + i + 12);
        s0 += b0 * b0;
        s1 += b1 * b1;
        s2 += b2 * b2;
        s3 += b3 * b3;
    }
    float sum = lanesTotal(s0, s1, s2, s3);
    for (; i < n; ++i)
        sum += b[i] * b[i];
    return sum;
}

float dotOf(const float* a, const float* b, uint32_t n)
{
    Vec4 d0{}, d1{}, d2{}, d3{};
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        d0 += load(a + i) * load(b + i);
        d1 += load(a + i + 4) * load(b + i + 4);
        d2 += load(a + i + 8) * load(b + i + 8);
        d3 += load(a + i + 12) * load(b + i + 12);
    }
    float sum = lanesTotal(d0, d1, d2, d3);
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

// dotOf(a, b) and dotOf(a, c), each summed exactly as alone, reading a once for both.
Pair dotOf2(const float* a, const float* b, const float* c, uint32_t n)
{
    // Keeps one set of four accumulators for b and one for c, laid out as in dotOf, so that each
    // sum rounds as it would alone.
    Vec4 d0{}, d1{}, d2{}, d3{}, e0{}, e1{}, e2{}, e3{};
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const Vec4 a0 = load(a + i), a1 = load(a + i + 4), a2 = load(a + i + 8), a3 = load(a + i + 12);
        d0 += a0 * load(b + i);
        d1 += a1 * load(b + i + 4);
        d2 += a2 * load(b + i + 8);
        d3 += a3 * load(b + i + 12);
        e0 += a0 * load(c + i);
        e1 += a1 * load(c + i + 4);
        e2 += a2 * load(c + i + 8);
        e3 += a3 * load(c + i + 12);
    }
    Pair sums{lanesTotal(d0, d1, d2, d3), lanesTotal(e0, e1, e2, e3)};
    for (; i < n; ++i) {
        sums.first += a[i] * b[i];
        sums.second += a[i] * c[i];
    }
    return sums;
}

#endif

// Turns a dot product and two sums of squares into a similarity: (3, 4) and (4, 3) give 24 /
// sqrt(25 * 25) = 0.96. A vector under the floor gives 0, which also avoids dividing by zero.
float cosineOf(float dot, float squaresA, float squaresB)
{
    if (squaresA < kCosineFloor || squaresB < kCosineFloor)
        return 0.0f;
    // The product is taken in double because two large sums, such as 1e30 each, would overflow a
    // float.
    return static_cast<float>(dot / std::sqrt(static_cast<double>(squaresA) * squaresB));
}

// The values of one feature as the metric compares them: behind the head when the head check
// is on (the feature must then be longer than the head and 4 bytes), else the whole data.
int comparedValues(const Handle& handle, const FSA_FEAT& feature, const float** values, uint32_t* count)
{
    if (handle.headCheck == 0) {
        *values = reinterpret_cast<const float*>(feature.data);
        *count = feature.length;
        return VCA_LIB_OK;
    }
    // Ensures at least two values behind the head, and keeps the subtraction in FSA_feat_rm_head
    // from wrapping below zero.
    if (feature.length <= FSA_HEAD_WORDS + 1)
        return FSA_LIB_FAIL(VCA_LIB_ERR_CONFIG);
    *values = FSA_feat_rm_head(feature.data, feature.length, count);
    return VCA_LIB_OK;
}

int FSA_CheckFeatHead(const FSA_FEAT& feature)
{
    // The null test has to come first, since hasFeatHead reads four bytes through the pointer.
    if (feature.data == nullptr)
        return FSA_LIB_FAIL(VCA_LIB_ERR_NULL);
    if (!hasFeatHead(feature.data))
        return FSA_LIB_FAIL(FSA_ERR_MAGIC);
    return VCA_LIB_OK;
}

// The library values of entry j, checked against the query's count.
int entryValues(const Handle& handle, uint32_t j, uint32_t queryCount, const float** values)
{
    uint32_t count = 0;
    if (const int code = comparedValues(handle, handle.library.features[j], values, &count); code != VCA_LIB_OK)
        return code;
    // The kernels read queryCount floats from both sides, so a shorter entry would be read past
    // its end. One mismatch ends the whole run, not just this entry.
    if (count != queryCount)
        return FSA_LIB_FAIL(FSA_ERR_LENGTH);
    return VCA_LIB_OK;
}

// The shared loop of the three metrics: for every query the library entry with the best value,
// entry 0 first and a later one only when strictly better. Entries go to valueOf two at a time
// (values(state, q, n, j, l0, l1, out) fills out[0] and, when l1 is set, out[1]); better(a, b)
// tells whether a beats b; reported(v) is the value the match record carries.
template <typename Prepare, typename Values, typename Better, typename Reported>
int bestMatches(const Handle& handle, const FSA_FEAT_LIST& query, FSA_RESULT& result, Prepare prepare, Values values,
                Better better, Reported reported)
{
    // Writes one record per query, so result.matches needs room for query.count of them; that is
    // not checked here.
    for (uint32_t q = 0; q < query.count; ++q) {
        const FSA_FEAT& feature = query.features[q];
        if (handle.headCheck != 0) {
            if (const int code = FSA_CheckFeatHead(feature); code != VCA_LIB_OK)
                return code;
        }
        const float* queryValues = nullptr;
        uint32_t queryCount = 0;
        if (const int code = comparedValues(handle, feature, &queryValues, &queryCount); code != VCA_LIB_OK)
            return code;
        // Work that depends on the query alone is done once here and reused for each entry: its
        // sum of squares for cosine, an unused 0 for the other two.
        const auto state = prepare(queryValues, queryCount);

        FSA_MATCH& match = result.matches[q];
        std::memset(&match, 0, sizeof match);
        match.queryId = feature.id;
        // Signed and 64 bits wide, so that -1 can mean "none yet" beside any 32-bit index.
        int64_t best = -1;
        float bestValue = 0.0f;
        for (uint32_t j = 0; j < handle.library.count; j += 2) {
            const float* first = nullptr;
            const float* second = nullptr;
            if (const int code = entryValues(handle, j, queryCount, &first); code != VCA_LIB_OK)
                return code;
            // With 5 entries the steps are (0, 1), (2, 3) and 4 alone; in the last one second
            // stays null and v[1] is never written, so the loop below must stop at one.
            const bool two = j + 1 < handle.library.count;
            if (two) {
                if (const int code = entryValues(handle, j + 1, queryCount, &second); code != VCA_LIB_OK)
                    return code;
            }
            float v[2];
            values(state, queryValues, queryCount, j, first, second, v);
            // Goes through the pair in index order, so on equal values the lower index wins:
            // distances 5, 3, 3 choose entry 1.
            for (uint32_t k = 0; k < (two ? 2u : 1u); ++k)
                if (best < 0 || better(v[k], bestValue)) {
                    best = j + k;
                    bestValue = v[k];
                }
        }
        // An empty library compares nothing: the record keeps ID 0, a zero tag and no pass.
        if (best >= 0) {
            const FSA_FEAT& entry = handle.library.features[best];
            match.bestId = entry.id;
            std::memcpy(match.tag, entry.tag, sizeof match.tag);
            match.value = reported(bestValue);
            // Compares the reported value, which is a distance for all three metrics, and
            // strictly: a value equal to the threshold does not pass.
            match.pass = match.value < handle.threshold ? 1u : 0u;
        }
    }
    // Set only once all queries are done. After an early error the count is still the caller's,
    // though some match records may already be written.
    result.count = query.count;
    return VCA_LIB_OK;
}

// A value routine of one entry applied to each of the two.
template <typename One>
auto eachOf(One one)
{
    return [one](int, const float* q, uint32_t n, uint32_t, const float* l0, const float* l1, float* out) {
        out[0] = one(q, l0, n);
        if (l1 != nullptr)
            out[1] = one(q, l1, n);
    };
}

float same(float v)
{
    return v;
}

bool smaller(float a, float b)
{
    return a < b;
}

int FSA_CalSimManhattan(const Handle& handle, const FSA_FEAT_LIST& query, FSA_RESULT& result)
{
    return bestMatches(
        handle, query, result, [](const float*, uint32_t) { return 0; }, eachOf(absDiffSum), smaller, same);
}

int FSA_CalSimEuclidean(const Handle& handle, const FSA_FEAT_LIST& query, FSA_RESULT& result)
{
    // The root does not change which entry is nearest, but the reported value and the threshold
    // test need the real distance: differences of 3 and 4 give 5, not 25.
    return bestMatches(
        handle, query, result, [](const float*, uint32_t) { return 0; },
        eachOf([](const float* q, const float* l, uint32_t n) { return std::sqrt(squaredDiffSum(q, l, n)); }), smaller,
        same);
}

// The library's sums of squares were taken when its entries were written (librarySquares).
int FSA_CalSimCosine(const Handle& handle, const FSA_FEAT_LIST& query, FSA_RESULT& result)
{
    const FSA_FEAT* entries = handle.library.features;
    return bestMatches(
        handle, query, result, [](const float* q, uint32_t n) { return squaresOf(q, n); },
        [entries](float querySquares, const float* q, uint32_t n, uint32_t j, const float* l0, const float* l1,
                  float* out) {
            // The odd last entry goes through dotOf, which sums like dotOf2, so its score does not
            // depend on its position in the library.
            if (l1 == nullptr) {
                out[0] = cosineOf(dotOf(q, l0, n), querySquares, librarySquares(entries[j]));
                return;
            }
            const Pair dots = dotOf2(q, l0, l1, n);
            out[0] = cosineOf(dots.first, querySquares, librarySquares(entries[j]));
            out[1] = cosineOf(dots.second, querySquares, librarySquares(entries[j + 1]));
        },
        [](float a, float b) { return a > b; }, [](float similarity) { return 1.0f - similarity; });
}

} // namespace

// Returns the code unchanged, so a caller can print and return in one statement.
int fail(const char* file, const char* function, int line, int code)
{
    std::printf("[ERROR]file=%s, func=%s, line=%d, err=0x%x\n", file, function, line, static_cast<unsigned>(code));
    return code;
}

// Gives null for an unknown simType, so the result must be tested before it is called.
MetricRoutine metricFor(uint32_t simType)
{
    switch (simType) {
    case FSA_SIM_MANHATTAN:
        return FSA_CalSimManhattan;
    case FSA_SIM_EUCLIDEAN:
        return FSA_CalSimEuclidean;
    case FSA_SIM_COSINE:
        return FSA_CalSimCosine;
    default:
        return nullptr;
    }
}

float sumAbsDiff(const float* a, const float* b, uint32_t n)
{
    return absDiffSum(a, b, n);
}

float euclidean(const float* a, const float* b, uint32_t n)
{
    return std::sqrt(squaredDiffSum(a, b, n));
}

// Returns the similarity itself, where the match record of the cosine metric carries 1 minus it.
// Both sums of squares are computed afresh, so no noteSquares call is needed.
float cosine(const float* a, const float* b, uint32_t n)
{
    return cosineOf(dotOf(a, b, n), squaresOf(a, n), squaresOf(b, n));
}

// Stores the entry's sum of squares in a reserved word, over the same values comparedValues would
// select. It must run again whenever the data, the length or the head setting changes, or cosine
// scores use a stale sum.
void noteSquares(const Handle& handle, FSA_FEAT& entry)
{
    const float* values = nullptr;
    uint32_t count = 0;
    float squares = 0.0f;
    // An entry without data, or too short to hold values behind its head, gets 0, which cosineOf
    // treats as no similarity.
    if (entry.data != nullptr && entry.length != 0 && (handle.headCheck == 0 || entry.length > FSA_HEAD_WORDS + 1)) {
        values = handle.headCheck == 0 ? reinterpret_cast<const float*>(entry.data)
                                       : FSA_feat_rm_head(entry.data, entry.length, &count);
        squares = squaresOf(values, handle.headCheck == 0 ? entry.length : count);
    }
    // Copies the float's bits into the word; an assignment could convert the number and lose its
    // fraction. librarySquares reads it back the same way.
    std::memcpy(&entry.reserved[kSquaresWord], &squares, sizeof squares);
}

float librarySquares(const FSA_FEAT& entry)
{
    float squares;
    std::memcpy(&squares, &entry.reserved[kSquaresWord], sizeof squares);
    return squares;
}

bool hasFeatHead(const uint32_t* data)
{
    // Reads four bytes without a length check, so data must be non-null and hold at least one
    // word.
    return std::memcmp(data, kFeatMagic, sizeof kFeatMagic) == 0;
}

// Returns a pointer into the caller's data, not a copy, so it lives only as long as that buffer.
// lengthWords must be at least FSA_HEAD_WORDS, or the unsigned count wraps to a huge number.
const float* FSA_feat_rm_head(const uint32_t* data, uint32_t lengthWords, uint32_t* values)
{
    static_assert(FSA_HEAD_WORDS * 4 == SSL_FEAT_HEAD_BYTES);
    *values = lengthWords - FSA_HEAD_WORDS;
    return reinterpret_cast<const float*>(data + FSA_HEAD_WORDS);
}

// Stops at the first bad feature and returns its code; an empty list passes. The null test
// precedes the head test, which reads through the pointer.
int FSA_CheckFeatValidation(const Handle& handle, const FSA_FEAT_LIST& list)
{
    for (uint32_t i = 0; i < list.count; ++i) {
        const FSA_FEAT& feature = list.features[i];
        if (feature.data == nullptr)
            return FSA_LIB_FAIL(VCA_LIB_ERR_NULL);
        // ID 0 is kept out of lists because a match record with ID 0 means that nothing was
        // compared, and clearFeature marks an entry with it.
        if (feature.id == 0)
            return FSA_LIB_FAIL(FSA_ERR_ID_ZERO);
        if (feature.length != handle.featureWords)
            return FSA_LIB_FAIL(FSA_ERR_LENGTH);
        if (handle.headCheck != 0 && !hasFeatHead(feature.data))
            return FSA_LIB_FAIL(FSA_ERR_MAGIC);
    }
    return VCA_LIB_OK;
}

int checkIdsUnique(const FSA_FEAT_LIST& list)
{
    // Lists hold at most N entries; the quadratic scan needs no memory of its own.
    for (uint32_t i = 1; i < list.count; ++i)
        for (uint32_t j = 0; j < i; ++j)
            if (list.features[i].id == list.features[j].id)
                return FSA_LIB_FAIL(FSA_ERR_ID_TWICE);
    return VCA_LIB_OK;
}

// Returns the index of the first entry with this ID, or -1. The 64-bit result holds any 32-bit
// index beside the -1.
int64_t findLibraryId(const Handle& handle, uint32_t id)
{
    for (uint32_t i = 0; i < handle.library.count; ++i)
        if (handle.library.features[i].id == id)
            return i;
    return -1;
}

void copyFeature(FSA_FEAT& destination, const FSA_FEAT& source)
{
    destination.id = source.id;
    destination.length = source.length;
    // Skipped when both share one buffer; otherwise memmove also copes with buffers that partly
    // overlap.
    if (destination.data != source.data)
        std::memmove(destination.data, source.data, static_cast<size_t>(source.length) * sizeof(uint32_t));
    std::memmove(destination.tag, source.tag, sizeof destination.tag);
}

// Leaves the data pointer in place, so the entry's buffer can be filled again by copyFeature. The
// tag and the stored sum of squares also stay until they are overwritten.
void clearFeature(FSA_FEAT& entry)
{
    entry.id = 0;
    entry.length = 0;
}

} // namespace fsa
