// The appearance-and-motion toolkit: the Kalman filter against cv2.KalmanFilter(4, 2), the matrix
// operations and their codes, the affinities and the association helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "hms_munkres.h"
#include "hms_test_support.h"
#include "hms_trkcof.h"

namespace {

// Extraction stops at the first token that is not a number, so a damaged line gives a short vector
// and no error. Callers therefore check the size before they index into the result.
std::vector<float> floats(const std::string& line)
{
    std::istringstream s(line);
    std::vector<float> v;
    double d;
    while (s >> d) {
        v.push_back(static_cast<float>(d));
    }
    return v;
}

// The tolerance is relative above magnitude 1 and absolute below it: an expected 200 allows an
// error of 0.02, an expected 0.01 still allows 0.0001. Without the floor of 1, entries near zero
// would demand an almost exact match.
void expect_close(const float* got, const float* want, int n, const char* what, int step)
{
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(got[i], want[i], 1e-4 * std::max(1.0f, std::fabs(want[i]))) << what << " " << i << " step " << step;
    }
}

TEST(HmsTrkcof, KalmanMatchesOpenCv)
{
    const auto lines = hmstest::read_lines(hmstest::fixture("kalman.txt"));
    // Six header lines (F, H, Q, R, initial P, initial x) and twenty step lines. The check is
    // fatal because the lines are indexed directly below.
    ASSERT_EQ(lines.size(), 26u);
    const auto F = floats(lines[0]), H = floats(lines[1]), Q = floats(lines[2]), R = floats(lines[3]);
    std::vector<float> P = floats(lines[4]), x = floats(lines[5]);
    for (size_t k = 6; k < lines.size(); ++k) {
        const auto v = floats(lines[k]);
        // A step line holds the measurement at 0, predicted x at 2, predicted P at 6, corrected x
        // at 22 and corrected P at 26, 42 values in all. A shorter line would make the pointers
        // below run past the vector.
        ASSERT_EQ(v.size(), 2u + 4 + 16 + 4 + 16);
        float xp[4], Pp[16], xc[4], Pc[16];
        HMS_Trkcof_kf_predict(x.data(), P.data(), F.data(), Q.data(), xp, Pp);
        expect_close(xp, &v[2], 4, "predicted x", static_cast<int>(k));
        expect_close(Pp, &v[6], 16, "predicted P", static_cast<int>(k));
        HMS_Trkcof_kf_update(xp, Pp, &v[0], H.data(), R.data(), xc, Pc);
        expect_close(xc, &v[22], 4, "corrected x", static_cast<int>(k));
        expect_close(Pc, &v[26], 16, "corrected P", static_cast<int>(k));
        // The next step starts from the filter's own output and not from the reference values, so
        // rounding errors add up over the twenty steps and must still stay within tolerance.
        x.assign(xc, xc + 4);
        P.assign(Pc, Pc + 16);
    }
    // A singular innovation covariance is not divided: the prediction stays.
    const float zero[16] = {}, Hz[8] = {}, z[2] = {5, 5}, xp[4] = {1, 2, 3, 4};
    float xc[4], Pc[16];
    // P, H and R are all zero, so H P H' + R is the zero matrix and has no inverse. The
    // measurement (5, 5) must then leave no trace in xc.
    HMS_Trkcof_kf_update(xp, zero, z, Hz, zero, xc, Pc);
    EXPECT_FLOAT_EQ(xc[2], 3.0f);
    // The determinant is 1 * 4 - 2 * 2 = 0, and the expected affinity is 0 rather than an infinity
    // or NaN.
    const float p[2] = {0, 0}, o[2] = {1, 1}, singular[4] = {1, 2, 2, 4};
    EXPECT_EQ(HMS_Trkcof_motion_affinity(p, o, singular), 0.0f);
    const float ident[4] = {1, 0, 0, 1};
    // The offset (1, 1) has squared distance 2 under the identity, and half of it gives exp(-1).
    EXPECT_NEAR(HMS_Trkcof_motion_affinity(p, o, ident), std::exp(-1.0f), 1e-6);
}

TEST(HmsTrkcof, MatrixOperations)
{
    const float a[6] = {1, 2, 3, 4, 5, 6}; // 2 x 3
    const float b[6] = {1, 0, 0, 1, 1, 1}; // 3 x 2
    float c[4];
    // Each input is followed by its row stride in elements, its width and its height. The first
    // row gives 1 + 3 = 4 and 2 + 3 = 5, and the last element is 5 + 6 = 11.
    ASSERT_EQ(HMS_IPGM_Mul_32f_C1R(a, 3, 3, 2, b, 2, 2, 3, c, 2), 0);
    EXPECT_FLOAT_EQ(c[0], 4);
    EXPECT_FLOAT_EQ(c[1], 5);
    EXPECT_FLOAT_EQ(c[3], 11);
    EXPECT_EQ(HMS_IPGM_Mul_32f_C1R(a, 3, 3, 2, a, 3, 3, 2, c, 3), -101); // 2 x 3 by 2 x 3
    EXPECT_EQ(HMS_IPGM_Mul_32f_C1R(a, 3, 3, 2, b, 2, 2, 3, nullptr, 2), -21);
    // A stride of 2 cannot hold rows of 3 elements, which has its own code, distinct from the size
    // mismatch and the null pointer above.
    EXPECT_EQ(HMS_IPGM_Mul_32f_C1R(a, 2, 3, 2, b, 2, 2, 3, c, 2), -102);
    float t[6];
    // The result is 3 x 2 with stride 2, stored as 1, 4, 2, 5, 3, 6.
    ASSERT_EQ(HMS_IPGM_Transpose_32f_C1R(a, 3, 3, 2, t, 2), 0);
    EXPECT_FLOAT_EQ(t[1], 4);
    EXPECT_FLOAT_EQ(t[4], 3);
    const double d[2] = {2, 3};
    double m[4];
    ASSERT_EQ(HMS_IPGM_Diag_64f_C1R(d, 2, m, 2, 2, 2), 0);
    // m starts uninitialised, so a zero here shows that the off-diagonal elements are written too.
    EXPECT_EQ(m[1], 0.0);
    EXPECT_EQ(m[3], 3.0);
    // A 3 by 2 target does not fit a diagonal of length 2. The extraction below reads m again, so
    // it also shows that the rejected call left the diagonal's 3 in place.
    EXPECT_EQ(HMS_IPGM_Diag_64f_C1R(d, 2, m, 2, 3, 2), -101);
    double e[2];
    ASSERT_EQ(HMS_IPGM_DiagExtract_64f_C1R(m, 2, 2, e), 0);
    EXPECT_EQ(e[1], 3.0);
    float s[6];
    ASSERT_EQ(HMS_IPGM_Sub_32f_C1R(a, 3, a, 3, s, 3, 3, 2), 0);
    EXPECT_FLOAT_EQ(s[5], 0);
    EXPECT_EQ(HMS_IPGM_Add_32f_C1R(a, 3, a, 3, s, 3, 0, 2), -101);
}

TEST(HmsTrkcof, AffinitiesAndHelpers)
{
    const float v[3] = {3, 1, 1};
    // The minimum 1 occurs at indices 1 and 2; the first one wins.
    EXPECT_EQ(HMS_Trkcof_find_min(v, 3), 1);
    EXPECT_FLOAT_EQ(HMS_Trkcof_shape_similarity(10, 20, 10, 20), 1.0f);
    const float r[4] = {50, 50, 20, 20};
    // Same size as r and shifted by its full width of 20, so the two share an edge but no area,
    // which does not count as intersecting.
    const float touching[4] = {70, 50, 20, 20};
    EXPECT_EQ(HMS_Trkcof_check_rect_intersect(r, r), 1);
    EXPECT_EQ(HMS_Trkcof_check_rect_intersect(r, touching), 0);
    const uint8_t grey = 100;
    uint8_t H = 9, S = 9, V = 9;
    HMS_Trkcof_rgb2hsv(&grey, &grey, &grey, &H, &S, &V, 1, 1);
    // The outputs start at 9 and are unsigned, so a zero sum means that all three were written as
    // 0. For a grey pixel that includes V, which does not carry the brightness 100.
    EXPECT_EQ(H + S + V, 0);
    // A count of 0 returns the largest finite float, so an empty set never looks like a small
    // minimum.
    EXPECT_FLOAT_EQ(HMS_Trkcof_min(v, 0, 1), 3.4028235e38f);
    EXPECT_FLOAT_EQ(HMS_Trkcof_max(v, 3, 1), 3.0f);
    EXPECT_NEAR(HMS_Trkcof_color_similarity(v, v, 3), 1.0f, 1e-6);
    const float boxes[8] = {0, 0, 10, 10, 5, 0, 10, 10};
    const int32_t other = 1;
    float iou = 0;
    HMS_Trkcof_calc_overlap(boxes, 0, &other, 1, &iou);
    // Box 1 is box 0 shifted by half its width: the intersection is 5 * 10 = 50 and the union 100
    // + 100 - 50 = 150.
    EXPECT_NEAR(iou, 50.0f / 150.0f, 1e-6);
    int32_t path[4] = {1, 2, 3, 4};
    HMS_Trkcof_vector_reversal(path, 4);
    EXPECT_EQ(path[0], 4);
    const int32_t flags[3] = {1, 0, 1};
    EXPECT_EQ(HMS_Trkcof_find_noz_num(flags, 3), 2);
    EXPECT_EQ(HMS_Trkcof_is_have(flags, 3, 0), 1);
    int32_t out[5];
    const int32_t p[3] = {7, 8, 9};
    // The five outputs are a leading 0, the last two entries of p, then the arguments 1 and 2;
    // p[0] = 7 does not appear.
    HMS_Trkcof_return_ass_idx(p, 3, 1, 2, out, 5);
    EXPECT_EQ(std::vector<int32_t>(out, out + 5), (std::vector<int32_t>{0, 8, 9, 1, 2}));
    std::vector<int32_t> graph(3 * 65 * 65, 0);
    const int32_t all[3] = {1, 1, 1};
    const int32_t one[3] = {0, 1, 0};
    // In both calls the two flag arrays share only index 1, which the path reports as 2. Level 2,
    // node 5 thus leads to node 2, the node set at level 1 by the next call, and the path comes
    // out as 2, 2, 5 with the starting node last.
    HMS_Trkcof_grap_set(graph.data(), 2, 5, one, all, 3);
    HMS_Trkcof_grap_set(graph.data(), 1, 2, all, one, 3);
    int32_t found[8], length = 0;
    HMS_Trkcof_search_assocation(graph.data(), 2, 5, found, &length);
    EXPECT_EQ(std::vector<int32_t>(found, found + length), (std::vector<int32_t>{2, 2, 5}));
    int32_t counter = 4;
    EXPECT_EQ(HMS_Trkcof_gen_label(&counter), 5);
}

TEST(HmsTrkcof, DegenerateSizesAndNodesStayDefined)
{
    EXPECT_FLOAT_EQ(HMS_Trkcof_shape_similarity(0, 10, 0, 10), 1.0f);
    // The result fits a weight of 1.5 on the relative differences: 0 against 10 counts as 1, and 0
    // against 0 counts as 0 instead of dividing by zero.
    EXPECT_NEAR(HMS_Trkcof_shape_similarity(0, 0, 10, 0), std::exp(-1.5f), 1e-6f);
    float obs[2 * 22] = {};
    const int32_t other = 1;
    // Starting at -1 shows that the ratio is really written when all sizes in obs are zero.
    float ratio = -1;
    HMS_Trkcof_calc_shape(obs, 0, &other, 1, &ratio);
    EXPECT_EQ(ratio, 1.0f);
    std::vector<int32_t> graph(2 * 65 * 65, 0);
    const std::vector<int32_t> before = graph;
    const int32_t all[3] = {1, 1, 1};
    // Nodes run from 0 to 64 in a 65 x 65 level, so these are the nearest values outside on either
    // side.
    for (int32_t node : {-1, 65}) {
        HMS_Trkcof_grap_set(graph.data(), 1, node, all, all, 3);
    }
    HMS_Trkcof_grap_set(graph.data(), -1, 0, all, all, 3);
    EXPECT_EQ(graph, before);
    int32_t path[4] = {}, length = 9;
    // Node 70 lies outside the level. The length starts at 9, so 0 shows that the search resets it
    // and does not just return early.
    HMS_Trkcof_search_assocation(graph.data(), 1, 70, path, &length);
    EXPECT_EQ(length, 0);
}

} // namespace
