// Correlation-filter engine against numpy (testdata/make_ccsk_fixtures.py and the DSP
// library's FFT fixtures): fixed tables, 2-D transforms, Jacobi eigen-decomposition, peak.
#include "ccsk_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

using namespace vez::ccsk;

// Checks the engine's building blocks against stored reference arrays or small hand-made inputs,
// from tables and transforms up to training on a synthetic image. Reference data is read as raw
// floats and mostly compared through relative_error, whose limit scales with the largest reference
// value. Tests that need tables, scratch or filters use the fixture, which builds a fresh tracker
// in its own memory for each test; the eigenvalue and peak tests call plain functions and need no
// handle.
std::vector<float> load(const std::string& path)
{
    std::ifstream in(std::string(VEZ_SOURCE_DIR) + "/" + path, std::ios::binary);
    // An unreadable file is reported but does not stop the test; the caller then receives an empty
    // vector, which a size assertion catches.
    EXPECT_TRUE(in.good()) << path;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The division drops trailing bytes that do not fill a float.
    std::vector<float> v(bytes.size() / sizeof(float));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return v;
}

// Dividing the largest error by the largest reference value keeps entries near zero from
// dominating. For want {2, 0} and got {2.00002, 0} the result is about 1e-5. The reference must
// hold a nonzero value.
double relative_error(const float* got, const float* want, size_t n)
{
    double peak = 0, diff = 0;
    for (size_t i = 0; i < n; ++i) {
        peak = std::max(peak, std::fabs(double(want[i])));
        diff = std::max(diff, std::fabs(double(got[i]) - want[i]));
    }
    return diff / peak;
}

// Memory from aligned_alloc has to go back through free, and unique_ptr's default deleter cannot
// delete a void pointer.
struct Free {
    void operator()(void* p) const { std::free(p); }
};

class CcskEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        int param = 0;
        // The order matters: this call fills in the sizes, the buffers are allocated from them,
        // and Create needs their addresses in the table. The table only borrows them; e0 and e1
        // stay the owners.
        ASSERT_EQ(VEZ_TRACK_CCSK_GetMemSize(&param, &tab), 1);
        e0.reset(std::aligned_alloc(128, tab.entry[0].size));
        e1.reset(std::aligned_alloc(128, tab.entry[1].size));
        tab.entry[0].base = e0.get();
        tab.entry[1].base = e1.get();
        ASSERT_EQ(VEZ_TRACK_CCSK_Create(&param, &tab, &handle), 1);
    }
    Handle& h() { return *static_cast<Handle*>(handle); }
    Scratch& scratch() { return *static_cast<Scratch*>(h().scratch); }

    VCA_MOT_MEM_TAB tab{};
    std::unique_ptr<void, Free> e0, e1;
    VEZ_TRACK_CCSK_HANDLE handle = nullptr;
};

TEST_F(CcskEngine, FixedTablesMatchNumpy)
{
    const std::vector<float> window = load("vca/tracking/testdata/ccsk_window.f32");
    ASSERT_EQ(window.size(), 1024u);
    EXPECT_LT(relative_error(h().tables.window, window.data(), 1024), 1e-6);

    const std::vector<float> labels = load("vca/tracking/testdata/ccsk_labels.f32");
    // Two label spectra lie back to back, each 32 x 32 complex values stored as 2048 floats.
    ASSERT_EQ(labels.size(), 4096u);
    EXPECT_LT(relative_error(h().tables.label[0], labels.data(), 2048), 1e-5);
    EXPECT_LT(relative_error(h().tables.label[1], labels.data() + 2048, 2048), 1e-5);

    const std::vector<float> lambda = load("vca/tracking/testdata/ccsk_lambda.f32");
    EXPECT_LT(relative_error(h().tables.lambda, lambda.data(), 1024), 1e-5);
    // The 0.0 start value makes the sum run in double, which the tolerance of 5e-10, one part in
    // 100000 of the mean, calls for.
    const double mean = std::accumulate(h().tables.lambda, h().tables.lambda + 1024, 0.0) / 1024;
    EXPECT_NEAR(mean, 0.00005, 5e-10);

    // The labels peak at cell (15, 15): back through the inverse transform.
    for (int k = 0; k < 2; ++k) {
        // The inverse transform works in place, so it gets a copy and the handle's table stays
        // intact.
        std::vector<float> y(h().tables.label[k], h().tables.label[k] + 2048);
        CCSK_IFFT_2D(h().tables.twiddle, y.data(), scratch().work);
        int best = 0;
        // Real parts sit at the even indices. The strict comparison keeps the first cell on a tie.
        for (int i = 1; i < 1024; ++i)
            if (y[2 * i] > y[2 * best])
                best = i;
        EXPECT_EQ(best, 15 * 32 + 15);
        EXPECT_NEAR(y[2 * best], 1.0f, 1e-5);
    }
}

TEST_F(CcskEngine, TransformsMatchFft2AndIfft2)
{
    const std::vector<float> f = load("platform/dsplib/testdata/fft2_32x32.f32");
    // The file holds 1024 real inputs, then three complex blocks of 2048: the expected spectrum,
    // the input of the inverse and its expected output.
    ASSERT_EQ(f.size(), size_t(1024 + 3 * 2048));
    std::vector<float> spectrum(2048);
    CCSK_FFT_2D(f.data(), spectrum.data(), h().tables.twiddle, scratch().work);
    EXPECT_LT(relative_error(spectrum.data(), f.data() + 1024, 2048), 1e-5);
    std::vector<float> data(f.begin() + 1024 + 2048, f.begin() + 1024 + 4096);
    CCSK_IFFT_2D(h().tables.twiddle, data.data(), scratch().work);
    EXPECT_LT(relative_error(data.data(), f.data() + 1024 + 4096, 2048), 1e-5);
    // Three planes at once.
    std::vector<float> out(3 * 2048);
    // The same plane goes in three times, so the third output must equal the single transform; a
    // wrong plane offset would show there.
    const float* ins[3] = {f.data(), f.data(), f.data()};
    float* const outs[3] = {out.data(), out.data() + 2048, out.data() + 4096};
    CCSK_FFT_3D(ins, outs, h().tables.twiddle, scratch().work, 3);
    EXPECT_LT(relative_error(out.data() + 4096, f.data() + 1024, 2048), 1e-5);
}

TEST(CcskJacobi, MatchesNumpyEigh)
{
    // The second file's matrices have a first column orthogonal to all others: whole sweeps
    // still reach the rotations further on.
    std::vector<float> f = load("vca/tracking/testdata/ccsk_eigh.f32");
    ASSERT_EQ(f.size(), 5u * 210);
    const std::vector<float> orthogonal = load("vca/tracking/testdata/ccsk_eigh_orthogonal.f32");
    ASSERT_EQ(orthogonal.size(), 2u * 210);
    f.insert(f.end(), orthogonal.begin(), orthogonal.end());
    for (int c = 0; c < 7; ++c) {
        SCOPED_TRACE(c);
        // Each record is 210 floats: a 10 x 10 matrix, 10 eigenvalues and 10 eigenvectors stored
        // one per row.
        const float *matrix = &f[210 * c], *values = matrix + 100, *vectors = matrix + 110;
        float gotValues[10], gotVectors[100];
        int defined[10];
        jacobi_eigen(matrix, gotValues, gotVectors, defined);
        EXPECT_LT(relative_error(gotValues, values, 10), 1e-5);
        for (int k = 0; k < 10; ++k) {
            ASSERT_EQ(defined[k], 1);
            float dot = 0;
            for (int i = 0; i < 10; ++i)
                dot += gotVectors[10 * k + i] * vectors[10 * k + i];
            // An eigenvector is fixed only up to its sign, so a negative dot product flips the
            // computed one before comparing.
            const float sign = dot < 0 ? -1.0f : 1.0f;
            for (int i = 0; i < 10; ++i)
                EXPECT_NEAR(sign * gotVectors[10 * k + i], vectors[10 * k + i], 1e-5) << k;
        }
    }
}

TEST(CcskJacobi, ZeroMatrixLeavesDirectionsUndefined)
{
    float zero[100] = {}, values[10], vectors[100];
    int defined[10];
    jacobi_eigen(zero, values, vectors, defined);
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(values[k], 0.0f);
        EXPECT_EQ(defined[k], 0);
    }
    // A matrix of rank one: one direction, the rest undefined.
    float rank1[100];
    // The squares add up to 1 + 4 + 4 = 9, so v times its transpose has the single nonzero
    // eigenvalue 9 with direction v / 3. Entry 1 is therefore 2/3 in size, with either sign.
    const float v[10] = {1, 2, 0, 0, 0, 0, 0, 0, 0, 2};
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j)
            rank1[10 * i + j] = v[i] * v[j];
    jacobi_eigen(rank1, values, vectors, defined);
    EXPECT_NEAR(values[0], 9.0f, 1e-5);
    EXPECT_EQ(defined[0], 1);
    EXPECT_NEAR(std::fabs(vectors[1]), 2.0f / 3.0f, 1e-6);
}

TEST(CcskPeak, NoPositiveResponseAndSubPixelRules)
{
    // With no response above zero, value and position are expected to be zero, not the least
    // negative cell.
    std::vector<float> r(1024, -0.5f);
    Peak p = find_peak(r.data());
    EXPECT_EQ(p.value, 0.0f);
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(p.y, 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
    p = find_peak(r.data());
    EXPECT_EQ(p.value, 0.0f);

    // A peak at row 10, column 20 with a stronger right neighbour: the column moves right.
    std::fill(r.begin(), r.end(), 0.0f);
    r[32 * 10 + 20] = 1.0f;
    r[32 * 10 + 21] = 0.6f;
    r[32 * 10 + 19] = 0.2f;
    p = find_peak(r.data());
    EXPECT_EQ(p.y, 10.0f); // rows 9 and 11 are 0: the denominator is not positive
    // The shift is half the difference of the neighbours over their sum: 0.5 * 0.4 / 0.8 = 0.25,
    // giving column 20.25.
    EXPECT_FLOAT_EQ(p.x, 20.0f + 0.5f * (0.6f - 0.2f) / 0.8f);
    EXPECT_EQ(p.value, 1.0f);
    // Column neighbours that sum to a non-positive value keep the integer column.
    std::fill(r.begin(), r.end(), 0.0f);
    r[32 * 10 + 20] = 1.0f;
    // Twice 0.55 exceeds the peak, so the sharp-peak rule does not apply to the columns; their sum
    // of -0.05 is what blocks the shift. The equal rows above and below leave y at 10.
    r[32 * 10 + 21] = 0.55f;
    r[32 * 10 + 19] = -0.6f;
    r[32 * 9 + 20] = 0.4f;
    r[32 * 11 + 20] = 0.4f;
    p = find_peak(r.data());
    EXPECT_EQ(p.x, 20.0f);
    EXPECT_EQ(p.y, 10.0f);
    EXPECT_EQ(p.value, 1.0f);
    // A sharp peak (above twice both neighbours) stays on its cell.
    std::fill(r.begin(), r.end(), 0.0f);
    r[32 * 15 + 15] = 1.0f;
    // The neighbour formula alone would give 0.5 * 0.3 / 0.3, a shift of half a cell, but 1.0 is
    // above twice 0.3 and so the cell is kept.
    r[32 * 15 + 16] = 0.3f;
    r[32 * 16 + 15] = 0.3f;
    p = find_peak(r.data());
    EXPECT_EQ(p.x, 15.0f);
    EXPECT_EQ(p.y, 15.0f);
}

TEST_F(CcskEngine, OneColourWindowKeepsAFiniteProjection)
{
    const int w = 120, hgt = 100;
    std::vector<uint8_t> colour(size_t(w) * hgt * 3, 0), grey(size_t(w) * hgt, 90);
    // Every pixel gets the same three bytes, so the window has no colour variation from which to
    // derive projection directions.
    for (size_t i = 0; i < colour.size(); i += 3) {
        colour[i] = 40;
        colour[i + 1] = 160;
        colour[i + 2] = 60;
    }
    const CCSK_IMAGE img{2, colour.data(), grey.data(), w, hgt, 0};
    // The box spans 20 to 90 both ways and lies wholly inside the 120 x 100 image.
    CCSK_OBJ obj{20, 20, 70, 70, 32, 0, 0, 5, 0, 0};
    ASSERT_EQ(VEZ_TRACK_CCSK_ObjModel(handle, &img, &obj, 40), 1);
    for (int a = 0; a < 2; ++a)
        for (float v : h().filter[a].proj)
            EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(h().filter[0].proj[0], 1.0f); // unit vectors on a new model
    EXPECT_EQ(h().filter[0].proj[3], 1.0f);
    // An update on the same window keeps the stored directions.
    h().obj.area[0].valid = h().obj.area[1].valid = 1;
    CCSK_area_train(img, 0, 0, kTrainUpdate, h());
    // Exactly 1 is expected: with no direction to be had from this window, the update must leave
    // the stored unit vector as it was.
    EXPECT_EQ(h().filter[0].proj[0], 1.0f);
    for (float v : h().filter[0].coef[0])
        ASSERT_TRUE(std::isfinite(v));
}

} // namespace
