// Colour-names table: index rule, range, row length and meaning of the rows.
#include "color_names.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

const char* const kNames[11] = {"black", "blue",   "brown", "grey",  "green", "orange",
                                "pink",  "purple", "red",   "white", "yellow"};

// Back from the ten orthonormal coordinates to the eleven centred name weights.
int strongest_name(const float* row)
{
    // Coordinate k belongs to a unit vector with k entries of 1 / n followed by one of -k / n,
    // where n = sqrt(k (k + 1)). Summing the coordinates times their vectors restores the weights
    // less their mean, which leaves the order of the names unchanged. On a tie the first name
    // wins.
    double v[11] = {};
    for (int k = 1; k <= 10; ++k) {
        const double n = std::sqrt(double(k) * (k + 1));
        for (int i = 0; i < k; ++i)
            v[i] += row[k - 1] / n;
        v[k] -= k * row[k - 1] / n;
    }
    int best = 0;
    for (int i = 1; i < 11; ++i)
        if (v[i] > v[best])
            best = i;
    return best;
}

TEST(ColorNames, RangeLengthAndFiniteValues)
{
    double maxLength = 0;
    for (int r = 0; r < COLOR_NAMES_ROWS; ++r) {
        double length = 0;
        for (int k = 0; k < COLOR_NAMES_DIM; ++k) {
            const float v = color_names[r][k];
            ASSERT_TRUE(std::isfinite(v)) << r;
            ASSERT_GE(v, -0.8142f) << r;
            ASSERT_LE(v, 0.7071f) << r;
            length += double(v) * v;
        }
        maxLength = std::max(maxLength, length);
    }
    // Weights of one pure name, less the mean 1/11, have squared length (10/11)^2 + 10 x (1/11)^2
    // = 110/121 = 10/11. Mixed colours lie closer to the centre.
    EXPECT_LE(maxLength, 10.0 / 11.0);
    EXPECT_GT(maxLength, 0.3); // clear colours are far from the centre
}

TEST(ColorNames, RowsFollowBlueGreenRedWithRedFastest)
{
    EXPECT_EQ(color_names_row(0, 0, 255), 31u);
    EXPECT_EQ(color_names_row(255, 0, 0), 31u * 1024);
    EXPECT_EQ(color_names_row(0, 255, 0), 31u * 32);
    // Each channel drops its low three bits: 7, 15 and 23 become 0, 1 and 2, so the row is 34.
    EXPECT_EQ(color_names_row(7, 15, 23), 0u * 1024 + 1 * 32 + 2);
    struct Case {
        uint8_t b, g, r;
        const char* name;
    } cases[] = {
        {0, 0, 255, "red"},      {0, 200, 0, "green"},     {255, 40, 0, "blue"},    {255, 255, 255, "white"},
        {0, 0, 0, "black"},      {0, 255, 255, "yellow"},  {0, 140, 255, "orange"}, {128, 128, 128, "grey"},
        {200, 160, 255, "pink"}, {160, 40, 128, "purple"}, {30, 80, 130, "brown"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(kNames[strongest_name(color_names[color_names_row(c.b, c.g, c.r)])], c.name)
            << int(c.b) << "," << int(c.g) << "," << int(c.r);
}

} // namespace
