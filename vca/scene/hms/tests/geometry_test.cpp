// Scene geometry: polygon validity and point-in-polygon against shapely on committed random
// polygons, the blob and box rules, and the bump allocators.
#include <gtest/gtest.h>

#include <sstream>

#include "hms_geometry.h"
#include "hms_test_support.h"
#include "hms_types.h"

namespace {

// Builds the integer points on which the geometry checks run. The tests mix fixture data with
// small hand-made shapes whose results can be worked out on paper, and most pass the grid size
// explicitly, since shapes are given either in pixels or as fractions of the frame. The casts are
// needed because braces refuse a narrowing int, so coordinates must fit 16 bits.
HMS_COM_POINT pt(int x, int y)
{
    return HMS_COM_POINT{static_cast<int16_t>(x), static_cast<int16_t>(y)};
}

// Stores the ring closed: the first point is repeated after the last, but vertexCount leaves the
// copy out. Four corners thus fill five slots with a count of 4, and the point array needs room
// for one more than the list holds.
HMS_COM_POLYGON grid_polygon(std::initializer_list<HMS_COM_POINT> pts)
{
    HMS_COM_POLYGON p{};
    p.vertexCount = static_cast<uint32_t>(pts.size());
    int i = 0;
    for (const auto& q : pts) {
        p.point[i++] = q;
    }
    p.point[i] = p.point[0];
    return p;
}

TEST(HmsGeometry, PolygonsAgreeWithShapely)
{
    const auto lines = hmstest::read_lines(hmstest::fixture("geometry_polygons.txt"));
    ASSERT_FALSE(lines.empty());
    int polygons = 0;
    int invalid = 0;
    int points = 0;
    // Records come in pairs, a polygon line and then its sample points; a last line without a
    // partner is not read.
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
        std::istringstream poly(lines[i]);
        std::string word;
        uint32_t n = 0;
        poly >> word >> n;
        // Stops at once if the pairing has slipped, since a points line read as a polygon would
        // give meaningless vertices.
        ASSERT_EQ(word, "poly");
        // The vertex count comes from the fixture and must not exceed this array's size.
        VCA_SHIELD_POINT v[VCA_SHIELD_MAX_VERTICES] = {};
        for (uint32_t k = 0; k < n; ++k) {
            double x, y;
            poly >> x >> y;
            v[k] = VCA_SHIELD_POINT{static_cast<float>(x), static_cast<float>(y)};
        }
        int valid = 0;
        // The word before the flag is a label; it is read only to step over it.
        poly >> word >> valid;
        EXPECT_EQ(HMS_COM_check_polygon_region(n, v, 176, 144), valid ? HMS_OK : HMS_ERR_POLYGON) << lines[i];
        invalid += !valid;
        HMS_COM_POLYGON grid;
        // Invalid rings are imported too, so the inside test is also compared on self-crossing
        // polygons. Check and import must use the same 176 x 144 grid.
        HMS_COM_polygon_import(n, v, &grid, 176, 144);
        std::istringstream pts(lines[i + 1]);
        pts >> word;
        int x, y, inside;
        // Reads x, y and the expected answer in threes until the line runs out.
        while (pts >> x >> y >> inside) {
            EXPECT_EQ(HMS_COM_point_in_polygon(pt(x, y), &grid), inside) << lines[i] << " at " << x << "," << y;
            ++points;
        }
        ++polygons;
    }
    // The totals guard against a truncated fixture, which would otherwise pass with few
    // comparisons.
    EXPECT_EQ(polygons, 60);
    EXPECT_GT(invalid, 10); // self-crossing rings are part of the fixture
    EXPECT_GT(points, 2000);
}

TEST(HmsGeometry, CrossingRules)
{
    // Collinear overlapping segments cross with tolerance -1; an end on the other segment too.
    EXPECT_EQ(HMS_COM_cross_line_detect(pt(0, 0), pt(10, 0), pt(5, 0), pt(15, 0), -1), 1);
    // P3 (5, 0) lies on the first segment, which is enough to cross; the next case starts one
    // pixel off it and does not.
    EXPECT_EQ(HMS_COM_cross_line_detect(pt(0, 0), pt(10, 0), pt(5, 0), pt(5, 8), -1), 1);
    EXPECT_EQ(HMS_COM_cross_line_detect(pt(0, 0), pt(10, 0), pt(5, 1), pt(5, 8), -1), 0);
    // With a tolerance, P3 must lie farther than it from the line P1P2.
    EXPECT_EQ(HMS_COM_cross_line_detect(pt(0, 0), pt(10, 0), pt(5, -1), pt(5, 8), 1), 0);
    // P3 is 2 pixels from the line, more than the tolerance of 1; in the case above it was exactly
    // 1 away, which is not enough.
    EXPECT_EQ(HMS_COM_cross_line_detect(pt(0, 0), pt(10, 0), pt(5, -2), pt(5, 8), 1), 1);
    // The cross product of (1, 0) and (0, 1) is +1, which gives 1; swapping the vectors makes it
    // -1, which gives 2.
    EXPECT_EQ(HMS_COM_get_cross_direction(pt(0, 0), pt(1, 0), pt(0, 0), pt(0, 1)), 1);
    EXPECT_EQ(HMS_COM_get_cross_direction(pt(0, 0), pt(0, 1), pt(0, 0), pt(1, 0)), 2);
}

TEST(HmsGeometry, PointInPolygonOnVerticesAndEdges)
{
    const HMS_COM_POLYGON square = grid_polygon({pt(10, 10), pt(20, 10), pt(20, 20), pt(10, 20)});
    EXPECT_EQ(HMS_COM_point_in_polygon(pt(10, 10), &square), 1); // a vertex is inside
    EXPECT_EQ(HMS_COM_point_in_polygon(pt(15, 15), &square), 1);
    EXPECT_EQ(HMS_COM_point_in_polygon(pt(25, 15), &square), 0);
    EXPECT_EQ(HMS_COM_point_in_polygon(pt(9, 9), &square), 0);
    const HMS_COM_POLYGON line = grid_polygon({pt(10, 10), pt(20, 10)});
    EXPECT_EQ(HMS_COM_point_in_polygon(pt(15, 10), &line), 0); // fewer than three vertices
}

TEST(HmsGeometry, PolygonValidation)
{
    const VCA_SHIELD_POINT outside[] = {{0.1f, 0.1f}, {1.2f, 0.2f}, {0.5f, 0.6f}};
    // In this order the first and third edges cross at (0.35, 0.35); the same corners taken in
    // turn would form a plain square.
    const VCA_SHIELD_POINT bowTie[] = {{0.1f, 0.1f}, {0.6f, 0.6f}, {0.6f, 0.1f}, {0.1f, 0.6f}};
    // These fractions fall exactly on grid points (11, 9), (22, 18) and (44, 36), so rounding
    // cannot lift one off the line and give the ring an area.
    const VCA_SHIELD_POINT collinear[] = {{0.0625f, 0.0625f}, {0.125f, 0.125f}, {0.25f, 0.25f}}; // on one grid line
    const VCA_SHIELD_POINT square[] = {{0.1f, 0.1f}, {0.6f, 0.1f}, {0.6f, 0.6f}, {0.1f, 0.6f}};
    VCA_SHIELD_POINT eleven[11];
    for (int i = 0; i < 11; ++i) {
        eleven[i] = VCA_SHIELD_POINT{0.5f + 0.4f * static_cast<float>(i % 2), 0.05f + 0.08f * static_cast<float>(i)};
    }
    EXPECT_EQ(HMS_COM_check_polygon_region(3, outside, 176, 144), HMS_ERR_POLYGON);
    EXPECT_EQ(HMS_COM_check_polygon_region(4, bowTie, 176, 144), HMS_ERR_POLYGON);
    EXPECT_EQ(HMS_COM_check_polygon_region(3, collinear, 176, 144), HMS_ERR_POLYGON);
    EXPECT_EQ(HMS_COM_check_polygon_region(11, eleven, 176, 144), HMS_ERR_POLYGON);
    // The array is the valid square accepted below, so the refusal comes from the count of 2
    // alone.
    EXPECT_EQ(HMS_COM_check_polygon_region(2, square, 176, 144), HMS_ERR_POLYGON);
    EXPECT_EQ(HMS_COM_check_polygon_region(4, square, 176, 144), HMS_OK);
}

TEST(HmsGeometry, BlobsAndBoxes)
{
    // A blob is a centre and half extents. This one spans -3 to 7 both ways, so its box is clipped
    // to 0 on the left and top, and check_blob_out reports it below.
    const HMS_COM_BLOB corner = {2, 2, 5, 5};
    HMS_COM_RECT r;
    HMS_COM_blob_to_rect(&corner, &r, 100, 80);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 7);
    EXPECT_EQ(r.bottom, 7);
    const HMS_COM_BLOB a = {20, 20, 3, 5};
    const HMS_COM_BLOB b = {30, 22, 4, 5};
    // a spans 17 to 23 across and b spans 26 to 34: centres 10 apart less half widths 3 and 4
    // leave 3. They overlap vertically, so that direction adds nothing.
    EXPECT_EQ(HMS_COM_get_blob_distance(&a, &b), 3);
    EXPECT_EQ(HMS_COM_check_blob_intersect(&a, &b), 0);
    const HMS_COM_BLOB big = {20, 20, 10, 10};
    const HMS_COM_BLOB small = {22, 21, 3, 3};
    EXPECT_EQ(HMS_COM_check_blob_include(&big, &small), 1);
    EXPECT_EQ(HMS_COM_check_blob_include(&small, &big), 0);
    EXPECT_EQ(HMS_COM_check_blob_out(&corner, 100, 80), 1);
    EXPECT_EQ(HMS_COM_check_blob_out(&big, 100, 80), 0);
    HMS_COM_RECT o;
    // The overlap is the small blob's whole box, 22 - 3 to 22 + 3 across, because the big one
    // contains it.
    EXPECT_EQ(HMS_COM_overlap_rect(&big, &small, &o, 100, 80), 1);
    EXPECT_EQ(o.left, 19);
    EXPECT_EQ(o.right, 25);
    // A segment through the box crosses it; one far away does not.
    EXPECT_EQ(HMS_COM_line_cross_rect_detect(pt(0, 20), pt(50, 20), &big, 100, 80), 1);
    EXPECT_EQ(HMS_COM_line_cross_rect_detect(pt(0, 60), pt(50, 60), &big, 100, 80), 0);
    EXPECT_EQ(HMS_COM_line_cross_rect_detect(pt(18, 18), pt(22, 22), &big, 100, 80), 1); // both ends inside
}

TEST(HmsGeometry, SeparatedArea)
{
    const HMS_COM_BLOB blob = {20, 20, 10, 10}; // box 10..30, 21 pixels a side
    int32_t out = -1;
    // The result is a whole percentage. The column the line runs through counts with the ten
    // beside it, so 11 of 21 columns give 1100 / 21 = 52.
    EXPECT_EQ(HMS_COM_compute_separate_area(pt(20, 0), pt(20, 50), &blob, 100, 80, &out), (10 * 100 + 100) / 21);
    EXPECT_EQ(out, (10 * 100 + 100) / 21);
    // The line runs along the box's top row, so one row of 21 is cut off: 100 / 21 = 4.
    EXPECT_EQ(HMS_COM_compute_separate_area(pt(0, 10), pt(50, 10), &blob, 100, 80, &out), 100 / 21);
    // Corner to corner the line splits the box nearly in half; a range is checked instead of an
    // exact pixel count.
    const int32_t diagonal = HMS_COM_compute_separate_area(pt(0, 0), pt(50, 50), &blob, 100, 80, &out);
    EXPECT_GT(diagonal, 40);
    EXPECT_LT(diagonal, 50);
    // A blob wholly past the frame has an empty box: 0, no division by zero.
    const HMS_COM_BLOB gone = {150, 20, 2, 2};
    EXPECT_EQ(HMS_COM_compute_separate_area(pt(120, 0), pt(120, 50), &gone, 100, 80, &out), 0);
    // out still held the diagonal's share, so 0 shows that the empty case writes the output as
    // well.
    EXPECT_EQ(out, 0);
}

TEST(HmsGeometry, NormalisedBoundsAndSums)
{
    const HMS_COM_NORM_RECT n = {0.25f, 0.5f, 0.5f, 0.25f};
    HMS_COM_RECT r;
    HMS_COM_normalize_to_bound(&n, &r, 100, 80);
    EXPECT_EQ(r.left, 25);
    // Bounds are inclusive: (0.25 + 0.5) * 100 = 75 is itself part of the box, which makes it 51
    // columns by 21 rows.
    EXPECT_EQ(r.right, 75);
    EXPECT_EQ(r.top, 40);
    EXPECT_EQ(r.bottom, 60);
    HMS_COM_NORM_RECT back;
    HMS_COM_bound_to_normalize(&r, &back, 100, 80);
    // The way back counts both end columns, 51 / 100, so a round trip widens the original 0.5 by
    // one pixel.
    EXPECT_FLOAT_EQ(back.w, 0.51f);
    std::vector<uint8_t> plane(100 * 80, 2);
    // Sums the plane's values, 2 for each of 51 * 21 pixels, whereas rect_static_num counts pixels
    // strictly above its threshold: all of them for 1, none for 2.
    EXPECT_EQ(HMS_COM_rect_fg_num(plane.data(), 100, &r), 2u * 51 * 21);
    EXPECT_EQ(HMS_COM_rect_static_num(plane.data(), 100, &r, 1), 51u * 21);
    EXPECT_EQ(HMS_COM_rect_static_num(plane.data(), 100, &r, 2), 0u);
}

TEST(HmsAllocator, FitsExactlyAndAligns)
{
    // The block's own alignment matters, since the expected addresses are offsets from its start.
    alignas(128) static uint8_t block[1024];
    TRK_COM_BUF buf;
    HMS_COM_buffer_init(&buf, block, sizeof(block));
    // Dirtied after the init, so the zero found later can only come from the allocation.
    block[0] = 0xAA;
    void* a = HMS_COM_alloc_buffer(&buf, 100);
    ASSERT_EQ(a, block);
    EXPECT_EQ(block[0], 0); // cleared
    void* b = HMS_COM_alloc_buffer(&buf, 1);
    // The first 100 bytes took a full 128-byte step, so the cursor now stands at 256 with 768
    // bytes left.
    EXPECT_EQ(b, block + 128);
    // The copy has its own cursor over the same memory: it can be run to the end while buf keeps
    // its 768 free bytes, so the refusal of -1 is not for lack of room.
    TRK_COM_BUF copy = buf;
    EXPECT_EQ(HMS_COM_alloc_buffer(&copy, 1024 - 256 + 1), nullptr); // one byte too many
    EXPECT_EQ(copy.cursor, buf.cursor);                              // a refusal changes nothing
    EXPECT_EQ(HMS_COM_alloc_buffer(&copy, 1024 - 256), block + 256);
    EXPECT_EQ(HMS_COM_alloc_buffer(&copy, 1), nullptr); // nothing is left
    EXPECT_EQ(HMS_COM_alloc_buffer(&buf, -1), nullptr);
    TRK_COM_BUF trk;
    HMS_COM_buffer_init(&trk, block, sizeof(block));
    EXPECT_EQ(TRK_COM_alloc_buffer(&trk, 3), block);
    // The TRK_COM allocators step by 16 bytes, so two requests for 3 bytes use 32.
    EXPECT_EQ(TRK_COM_alloc_buffer(&trk, 3), block + 16);
    EXPECT_EQ(TRK_COM_alloc_buffer_no_clean(&trk, 1024 - 32), nullptr); // one byte stricter
    // The same request for all the remaining 992 bytes that the no_clean variant has just refused.
    EXPECT_EQ(TRK_COM_alloc_buffer(&trk, 1024 - 32), block + 32);
}

} // namespace
