// The toolkit's appearance models (against cv2.calcHist and numpy), templates, the motion model of
// a track (against a numpy Kalman filter) and the track table's invariants.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>

#include "hms_image.h"
#include "hms_test_support.h"
#include "hms_trkcof.h"
#include "hms_trkcof_track.h"
#include "hms_types.h"

namespace {

// Compares the appearance, template, motion and track-table functions with stored reference
// results and with hand-worked cases. The numbers template parses the text fixtures, and each
// fixture is loaded once and shared read-only by the tests that need it. Table joins track
// storage, frames and the tracker's pointer array, so a test can fill slots directly, call one
// function and inspect the slots afterwards. Observations and motion states sit at the end of a
// track's history arrays with the newest last, which is why indices count back from
// HMS_TRKCOF_HISTORY.
template <class T>
std::vector<T> numbers(const std::string& line, size_t skip = 0)
{
    std::istringstream s(line);
    std::string word;
    // Drops leading words such as the "grid" tag, which would otherwise stop the number parsing at
    // once.
    for (size_t i = 0; i < skip; ++i) {
        s >> word;
    }
    std::vector<T> v;
    // Values are read as double and then cast; reading straight into a uint8_t would take single
    // characters, so "12" would become two entries.
    double d;
    while (s >> d) {
        v.push_back(static_cast<T>(d));
    }
    return v;
}

// The fixture frame: padded luma stride, chroma planes of half the stride.
struct Frame {
    int w = 0, h = 0, step = 0;
    std::vector<uint8_t> y, u, v;
    // The result only points into the vectors, so the frame must outlive it and the vectors must
    // not be resized meanwhile.
    HMS_TRKCOF_PLANES planes() const { return {y.data(), u.data(), v.data(), w, h, step}; }
};

// R and C stay 0 for plain rectangles, where the grid is not used; want holds three histograms of
// bins values one after another.
struct HistCase {
    HMS_TRKCOF_RECT rect;
    int bins, R, C;
    bool grid;
    std::vector<float> want;
};

struct HistFixture {
    Frame frame;
    std::vector<HistCase> cases;
};

const HistFixture& hist_fixture()
{
    // Parsed on first use and then shared. The at() calls throw on a line with too few values, so
    // a damaged fixture stops the test instead of giving wrong cases.
    static const HistFixture f = [] {
        HistFixture out;
        const auto lines = hmstest::read_lines(hmstest::fixture("trkcof_hist.txt"));
        const auto size = numbers<int>(lines.at(0), 1);
        out.frame.w = size.at(0);
        out.frame.h = size.at(1);
        out.frame.step = size.at(2);
        out.frame.y = numbers<uint8_t>(lines.at(1));
        out.frame.u = numbers<uint8_t>(lines.at(2));
        out.frame.v = numbers<uint8_t>(lines.at(3));
        // From the fifth line on, cases come in pairs: a description, then the expected values.
        // The k + 1 bound keeps a description without values from being used.
        for (size_t k = 4; k + 1 < lines.size(); k += 2) {
            const bool grid = lines[k].rfind("grid", 0) == 0;
            // After the tag come centre x, centre y, width, height and bins, and for a grid also
            // its rows and columns.
            const auto p = numbers<float>(lines[k], 1);
            HistCase c{{p.at(0), p.at(1), p.at(2), p.at(3)}, static_cast<int>(p.at(4)), 0, 0, grid,
                       numbers<float>(lines[k + 1])};
            if (grid) {
                c.R = static_cast<int>(p.at(5));
                c.C = static_cast<int>(p.at(6));
            }
            out.cases.push_back(c);
        }
        return out;
    }();
    return f;
}

HMS_TRKCOF_CONFIG config_of(int bins, int R = 1, int C = 1)
{
    HMS_TRKCOF_CONFIG c{};
    c.bins = bins;
    c.gridR = R;
    c.gridC = C;
    return c;
}

// The margin is relative with a small floor: a bin of 0.5 may differ by 6e-6, an empty one by
// 1e-6. The length is taken from want, so got must hold at least as many values.
void expect_hist(const float* got, const std::vector<float>& want, const std::string& what)
{
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(got[i], want[i], 1e-6f + 1e-5f * std::fabs(want[i])) << what << " bin " << i;
    }
}

TEST(HmsTrkcofModel, HistogramsMatchCalcHistAndNumpy)
{
    const HistFixture& f = hist_fixture();
    ASSERT_EQ(f.frame.y.size(), static_cast<size_t>(f.frame.h * f.frame.step));
    // Pins the fixture at 14 + 18 = 32 cases, so a shortened file can't pass unnoticed.
    ASSERT_EQ(f.cases.size(), 2u * 7 + 3 * 6);
    const HMS_TRKCOF_PLANES planes = f.frame.planes();
    for (const HistCase& c : f.cases) {
        std::ostringstream what;
        what << (c.grid ? "grid " : "rect ") << c.rect.cx << "," << c.rect.cy << " " << c.rect.w << "x" << c.rect.h
             << " bins " << c.bins;
        // Starts at -1, which no histogram bin can be, so a bin the function leaves unwritten
        // fails the comparison.
        std::vector<float> got(3 * c.bins, -1.0f);
        const HMS_TRKCOF_CONFIG config = config_of(c.bins, c.R, c.C);
        if (c.grid) {
            const HMS_TRKCOF_APP_PARAM params{1, &c.rect, got.data(), &config};
            ASSERT_EQ(HMS_Trkcof_gen_app(&planes, &params), 0);
        } else {
            ASSERT_EQ(_HMS_Trkcof_generate_hist(&planes, &c.rect, got.data(), &config), 0);
        }
        expect_hist(got.data(), c.want, what.str());
    }
    // Many rectangles at once give each its own 3 x B histogram.
    std::vector<HMS_TRKCOF_RECT> rects;
    std::vector<float> want;
    for (const HistCase& c : f.cases) {
        // One call has one bin count, so only the plain cases with 5 bins can share the batch.
        // Rectangles and expected values are appended in the same order, which puts histogram i at
        // offset 15 * i.
        if (!c.grid && c.bins == 5) {
            rects.push_back(c.rect);
            want.insert(want.end(), c.want.begin(), c.want.end());
        }
    }
    std::vector<float> got(want.size());
    const HMS_TRKCOF_CONFIG five = config_of(5);
    ASSERT_EQ(HMS_Trkcof_appearance_model_generation(&planes, static_cast<int32_t>(rects.size()), rects.data(),
                                                     got.data(), &five),
              0);
    expect_hist(got.data(), want, "batch");
    // The same target is its own best match.
    EXPECT_NEAR(HMS_Trkcof_color_similarity(got.data(), got.data(), 15), 1.0f, 1e-5f);
}

TEST(HmsTrkcofModel, AppearanceRefusesWhatItCannotRead)
{
    const HistFixture& f = hist_fixture();
    const HMS_TRKCOF_PLANES planes = f.frame.planes();
    const HMS_TRKCOF_RECT r{20, 15, 10, 10};
    float hist[3 * HMS_TRKCOF_MAX_BINS];
    // The values just outside the accepted range on either side. The array above has room for the
    // largest permitted count only.
    for (int bins : {0, HMS_TRKCOF_MAX_BINS + 1}) {
        const HMS_TRKCOF_CONFIG c = config_of(bins);
        EXPECT_EQ(_HMS_Trkcof_generate_hist(&planes, &r, hist, &c), -1) << bins;
    }
    const HMS_TRKCOF_CONFIG ok = config_of(8);
    HMS_TRKCOF_PLANES narrow = planes;
    // A row stride below the width would make rows overlap, so it is refused.
    narrow.step = planes.width - 1;
    EXPECT_EQ(_HMS_Trkcof_generate_hist(&narrow, &r, hist, &ok), -1);
    EXPECT_EQ(_HMS_Trkcof_generate_hist(nullptr, &r, hist, &ok), -1);
    EXPECT_EQ(HMS_Trkcof_appearance_model_generation(&planes, 1, nullptr, hist, &ok), -1);
    // One pair breaks the lower limit with its rows, the other the upper limit with its columns,
    // so both dimensions are covered.
    for (auto [R, C] : {std::pair{0, 4}, std::pair{4, HMS_TRKCOF_MAX_GRID + 1}}) {
        const HMS_TRKCOF_CONFIG c = config_of(8, R, C);
        const HMS_TRKCOF_APP_PARAM params{1, &r, hist, &c};
        EXPECT_EQ(HMS_Trkcof_gen_app(&planes, &params), -1) << R << "x" << C;
    }
    // A black frame has no maximum to scale its grid by: everything lands in the first bins.
    std::vector<uint8_t> black(static_cast<size_t>(f.frame.h * f.frame.step), 0);
    // One black buffer serves as all three planes; the chroma planes need only half the stride, so
    // it is large enough for them.
    const HMS_TRKCOF_PLANES dark{black.data(), black.data(), black.data(), f.frame.w, f.frame.h, f.frame.step};
    const HMS_TRKCOF_CONFIG grid = config_of(4, 4, 4);
    const HMS_TRKCOF_APP_PARAM params{1, &r, hist, &grid};
    ASSERT_EQ(HMS_Trkcof_gen_app(&dark, &params), 0);
    for (int i = 0; i < 12; ++i) {
        // Scaling by a maximum of zero would give 0 / 0, which is NaN, and this check would catch
        // it.
        EXPECT_TRUE(std::isfinite(hist[i])) << i;
    }
    // The expected values are 0.5 / 3, about 0.1667, at index 0 and 0.25 / 3, about 0.0833, at
    // index 3.
    EXPECT_NEAR(hist[0], 0.5f / 3.0f, 1e-6f);
    EXPECT_NEAR(hist[3], 0.25f / 3.0f, 1e-6f);
    // A rectangle of NaNs samples the corner pixel instead of reading past the plane.
    const float nan = std::nanf("");
    const HMS_TRKCOF_RECT lost{nan, nan, nan, nan};
    const HMS_TRKCOF_APP_PARAM lostParams{1, &lost, hist, &grid};
    ASSERT_EQ(HMS_Trkcof_gen_app(&planes, &lostParams), 0);
    EXPECT_TRUE(std::isfinite(hist[0]));
    // The plain histogram treats the same rectangle differently from the grid: it covers no
    // pixels, so the call succeeds and the first bin is zero.
    ASSERT_EQ(_HMS_Trkcof_generate_hist(&planes, &lost, hist, &ok), 0);
    EXPECT_EQ(hist[0], 0.0f) << "no pixels";
}

TEST(HmsTrkcofModel, TemplateIsTheCutOutResized)
{
    const HistFixture& f = hist_fixture();
    const HMS_TRKCOF_PLANES planes = f.frame.planes();
    std::vector<uint8_t> t[3], work[3], scratch(64 * 64);
    for (int k = 0; k < 3; ++k) {
        // Every plane gets the full luma size, though the chroma templates fill only the first 12
        // * 8 bytes of it.
        t[k].assign(24 * 16, 0);
        work[k].assign(64 * 64, 0);
    }
    uint8_t* const templ[3] = {t[0].data(), t[1].data(), t[2].data()};
    uint8_t* const ws[3] = {work[0].data(), work[1].data(), work[2].data()};
    struct Case {
        HMS_TRKCOF_RECT rect;
        int x0, y0, w, h; // the cut-out inside the frame
    };
    // The corner is the centre less half the size: 20 - 8 = 12 and 15 - 6 = 9. The second
    // rectangle starts at -2 and is cut to 8x8 at the origin; the third loses two columns and one
    // row at the far corner.
    for (const Case& c : {Case{{20, 15, 16, 12}, 12, 9, 16, 12}, Case{{3, 3, 10, 10}, 0, 0, 8, 8},
                          Case{{38, 28, 8, 6}, 34, 25, 6, 5}}) {
        ASSERT_EQ(_HMS_Trkcof_generate_temp_1(&planes, &c.rect, templ, 24, 16, ws, scratch.data()), HMS_OK);
        const uint8_t* src[3] = {f.frame.y.data(), f.frame.u.data(), f.frame.v.data()};
        for (int k = 0; k < 3; ++k) {
            const int div = k == 0 ? 1 : 2;
            // Chroma positions and sizes are halved with truncation, so the third case, 6x5 in
            // luma, is read as 3x2 in chroma.
            const int step = f.frame.step / div, cw = c.w / div, ch = c.h / div;
            std::vector<uint8_t> cut, want((24 / div) * (16 / div)), tmp(64 * 64);
            for (int y = 0; y < ch; ++y) {
                for (int x = 0; x < cw; ++x) {
                    cut.push_back(src[k][(c.y0 / div + y) * step + c.x0 / div + x]);
                }
            }
            // The expected template uses the library's own resize, so this test proves the choice
            // of pixels and planes and says nothing about the quality of the resampling.
            ASSERT_EQ(HMS_COM_img_resize_V2(cut.data(), want.data(), tmp.data(), cw, ch, 24 / div, 16 / div), HMS_OK);
            EXPECT_EQ(std::vector<uint8_t>(t[k].begin(), t[k].begin() + static_cast<long>(want.size())), want)
                << "plane " << k << " of " << c.rect.cx << "," << c.rect.cy;
        }
    }
    // The 1x1 rectangle has a luma pixel, but its chroma size halves to 1 / 2 = 0.
    const HMS_TRKCOF_RECT empty{20, 15, 0, 12}, outside{80, 80, 10, 10}, one{20, 15, 1, 1};
    EXPECT_EQ(_HMS_Trkcof_generate_temp_1(&planes, &empty, templ, 24, 16, ws, scratch.data()), HMS_ERR_NULL);
    EXPECT_EQ(_HMS_Trkcof_generate_temp_1(&planes, &outside, templ, 24, 16, ws, scratch.data()), HMS_ERR_NULL);
    EXPECT_EQ(_HMS_Trkcof_generate_temp_1(&planes, &one, templ, 24, 16, ws, scratch.data()), HMS_ERR_NULL);
    const HMS_TRKCOF_RECT r{20, 15, 16, 12};
    EXPECT_EQ(_HMS_Trkcof_generate_temp_1(&planes, &r, templ, 0, 16, ws, scratch.data()), HMS_ERR_NULL);
    EXPECT_EQ(_HMS_Trkcof_generate_temp_1(&planes, &r, templ, 24, 16, ws, nullptr), HMS_ERR_NULL);
}

// The numpy Kalman run: model, centres, filtered states of all centres and of the last five.
struct MotionFixture {
    HMS_TRKCOF_CONFIG config{};
    std::vector<std::pair<float, float>> centres;
    std::vector<std::vector<float>> all, last5;
};

const MotionFixture& motion_fixture()
{
    static const MotionFixture f = [] {
        MotionFixture out;
        const auto lines = hmstest::read_lines(hmstest::fixture("trkcof_motion.txt"));
        // The order of the pointers is the order of the fixture's first five lines. The copy below
        // does not check lengths, so each line must hold no more values than its array.
        float* model[5] = {out.config.F, out.config.H, out.config.Q, out.config.R, out.config.P0};
        for (int k = 0; k < 5; ++k) {
            const auto v = numbers<float>(lines.at(static_cast<size_t>(k)));
            std::copy(v.begin(), v.end(), model[k]);
        }
        const size_t n = static_cast<size_t>(numbers<int>(lines.at(5), 1).at(0));
        size_t k = 6;
        for (size_t i = 0; i < n; ++i, ++k) {
            const auto c = numbers<float>(lines.at(k));
            out.centres.emplace_back(c.at(0), c.at(1));
        }
        std::vector<std::vector<float>>* into = nullptr;
        for (; k < lines.size(); ++k) {
            // A heading line switches the target list, and number lines that follow go there.
            // Until the first heading the pointer is null and lines are ignored.
            if (lines[k] == "all" || lines[k] == "last5") {
                into = lines[k] == "all" ? &out.all : &out.last5;
            } else if (into != nullptr) {
                into->push_back(numbers<float>(lines[k]));
            }
        }
        return out;
    }();
    return f;
}

// Each expected row has 20 words: the 4 state values, then the 16 covariance values, so word 4 is
// P[0]. The margin is relative above 1, for example 0.005 for a value of 50. The ASSERT ends only
// this helper, not the test.
void expect_motion(const HMS_TRKCOF_MOTION& got, const std::vector<float>& want, const std::string& what)
{
    ASSERT_EQ(want.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        const float g = i < 4 ? got.x[i] : got.P[i - 4];
        EXPECT_NEAR(g, want[static_cast<size_t>(i)], 1e-4f * std::max(1.0f, std::fabs(want[static_cast<size_t>(i)])))
            << what << " word " << i;
    }
}

// A table of zeroed tracks and a window of frames, owned together.
struct Table {
    std::vector<HMS_TRKCOF_TRACK> tracks;
    std::vector<HMS_TRKCOF_FRAME> frames;
    HMS_TRKCOF_TRACKER tracker{};
    // The tracker points into both vectors, so they must keep their size, and a copied Table would
    // still refer to the original's tracks. With no frames the frame pointer is null.
    explicit Table(int frameCount = 0) : tracks(HMS_TRKCOF_MAX_TRACKS), frames(static_cast<size_t>(frameCount))
    {
        for (int i = 0; i < HMS_TRKCOF_MAX_TRACKS; ++i) {
            tracker.tracks[i] = &tracks[static_cast<size_t>(i)];
        }
        tracker.frameCount = frameCount;
        tracker.frames = frames.empty() ? nullptr : frames.data();
    }
    // Goes through the pointer array, so after a removal it follows the new order, whereas
    // tracks[i] always names the same storage.
    HMS_TRKCOF_TRACK& at(int slot) { return *tracker.tracks[slot]; }
};

TEST(HmsTrkcofModel, MotionModelMatchesNumpy)
{
    const MotionFixture& f = motion_fixture();
    ASSERT_EQ(f.all.size(), f.centres.size());
    auto table = std::make_unique<Table>();
    HMS_TRKCOF_TRACK& t = table->at(2);
    const int n = static_cast<int>(f.centres.size());
    for (int i = 0; i < n; ++i) {
        // Places the centres at the end of the history: centre n - 1 lands in the last element and
        // the oldest in element HMS_TRKCOF_HISTORY - n.
        t.obs[HMS_TRKCOF_HISTORY - n + i].rect = {f.centres[static_cast<size_t>(i)].first,
                                                  f.centres[static_cast<size_t>(i)].second, 10, 20};
    }
    t.obsCount = n;
    t.startFrame = 100;
    t.lastFrame = 104; // a span of five frames
    ASSERT_EQ(HMS_Trk_motion_model_generation(2, 0, &table->tracker, &f.config), n);
    for (int i = 0; i < n; ++i) {
        expect_motion(t.motion[HMS_TRKCOF_HISTORY - n + i], f.all[static_cast<size_t>(i)], "all " + std::to_string(i));
    }
    // With 1 as second argument only the track's span is filtered, 104 - 100 + 1 = 5 observations,
    // whereas 0 above took all n. The run starts anew at the first of the five, so the states
    // differ from the full run and have their own expected rows.
    ASSERT_EQ(HMS_Trk_motion_model_generation(2, 1, &table->tracker, &f.config), 5);
    for (int i = 0; i < 5; ++i) {
        expect_motion(t.motion[HMS_TRKCOF_HISTORY - 5 + i], f.last5[static_cast<size_t>(i)],
                      "last5 " + std::to_string(i));
    }
    // A span longer than what the track holds filters only what it holds.
    t.lastFrame = 100 + 500;
    EXPECT_EQ(HMS_Trk_motion_model_generation(2, 1, &table->tracker, &f.config), n);
    EXPECT_EQ(HMS_Trk_motion_model_generation(3, 0, &table->tracker, &f.config), 0); // an empty track
    EXPECT_EQ(HMS_Trk_motion_model_generation(HMS_TRKCOF_MAX_TRACKS, 0, &table->tracker, &f.config), -1);
    EXPECT_EQ(HMS_Trk_motion_model_generation(2, 2, &table->tracker, &f.config), -1);
    table->tracker.tracks[2] = nullptr;
    EXPECT_EQ(HMS_Trk_motion_model_generation(2, 0, &table->tracker, &f.config), -1);
}

TEST(HmsTrkcofModel, MotionSimilarityOfAnObservation)
{
    HMS_TRKCOF_TRACK t{};
    t.obsCount = 1;
    t.obs[HMS_TRKCOF_HISTORY - 1].rect = {50, 50, 20, 40};
    // The state is ordered as x, x speed, y, y speed, so one step ahead the centre is at 50 + 2 =
    // 52 and 50 - 1 = 49.
    const float last[4] = {50, 2, 50, -1}; // moving right and up
    std::copy(last, last + 4, t.motion[HMS_TRKCOF_HISTORY - 1].x);
    HMS_TRKCOF_OBS obs[3] = {};
    obs[0].rect = {52, 49, 20, 40};  // where the track is expected
    obs[1].rect = {55, 49, 20, 40};  // 3 px off
    obs[2].rect = {120, 49, 20, 40}; // no overlap with the prediction
    // Both are 2x2 covariances. The second has determinant 1 * 1 - 1 * 1 = 0 and can't be
    // inverted, so the similarity has to fall back to 0.
    const float S[4] = {4, 0, 0, 4}, singular[4] = {1, 1, 1, 1};
    EXPECT_FLOAT_EQ(HMS_Trkcof_motion_similarity_obs(&t, 0, obs, S, 0), 1.0f);
    // The error is 3 pixels in x with variance 4, giving exp(-0.5 * 9 / 4), about 0.325.
    EXPECT_NEAR(HMS_Trkcof_motion_similarity_obs(&t, 1, obs, S, 0), std::exp(-0.5f * 9.0f / 4.0f), 1e-6f);
    EXPECT_EQ(HMS_Trkcof_motion_similarity_obs(&t, 2, obs, S, 0), 0.0f);
    // With a variance this large the distance of 68 pixels still counts: exp(-0.2312) is about
    // 0.794. The last argument is 1 here, and the result stays above zero although the boxes don't
    // overlap.
    const float wide[4] = {10000, 0, 0, 10000};
    EXPECT_NEAR(HMS_Trkcof_motion_similarity_obs(&t, 2, obs, wide, 1), std::exp(-0.5f * 68.0f * 68.0f / 10000.0f),
                1e-6f);
    EXPECT_EQ(HMS_Trkcof_motion_similarity_obs(&t, 0, obs, singular, 0), 0.0f);
    t.obsCount = 0;
    EXPECT_EQ(HMS_Trkcof_motion_similarity_obs(&t, 0, obs, S, 0), 0.0f);
}

TEST(HmsTrkcofModel, TrackCreationFollowsTheAssociation)
{
    const MotionFixture& f = motion_fixture();
    const int n = static_cast<int>(f.centres.size());
    // Two frames more than the association covers, so the test also shows that the flags apply to
    // the newest n frames and not to the start of the window.
    auto table = std::make_unique<Table>(n + 2);
    // Frame k of the window holds the centre k among decoys, at position k % 3 + 1.
    std::vector<int32_t> flags;
    for (int k = 0; k < n + 2; ++k) {
        HMS_TRKCOF_FRAME& fr = table->frames[static_cast<size_t>(k)];
        fr.count = 3;
        for (int j = 0; j < 3; ++j) {
            // Decoys lie at -1, -1, so picking a wrong observation shows up in the motion states.
            fr.obs[j].rect = {-1, -1, 1, 1};
        }
        if (k >= 2) {
            const auto& c = f.centres[static_cast<size_t>(k - 2)];
            fr.obs[k % 3].rect = {c.first, c.second, 12, 30};
            // Marks the observation with its frame index, which lets the order in the track's
            // history be checked later.
            fr.obs[k % 3].words[0] = static_cast<float>(k);
            // Flags count from 1, since 0 means no observation in that frame: frame 2 uses obs[2]
            // and flag 3.
            flags.push_back(k % 3 + 1);
        }
    }
    HMS_TRKCOF_CONFIG config = f.config;
    config.labelCounter = 41;
    config.initialScore = 0.75f;
    config.currentFrame = 500;
    // The new track takes the slot at the old count, here slot 5, and the count then becomes 6.
    table->tracker.count = 5;
    ASSERT_EQ(HMS_Trkcof_trk_components_setup(n, flags.data(), &table->tracker, &config), 1);
    EXPECT_EQ(table->tracker.count, 6);
    const HMS_TRKCOF_TRACK& t = table->at(5);
    EXPECT_EQ(t.type, 1);
    EXPECT_EQ(t.label, 42);
    EXPECT_EQ(config.labelCounter, 42);
    EXPECT_FLOAT_EQ(t.score, 0.75f);
    EXPECT_EQ(t.lastFrame, 500);
    EXPECT_EQ(t.startFrame, 500 - n + 1);
    EXPECT_EQ(t.obsCount, n);
    for (int i = 0; i < n; ++i) {
        const int at = HMS_TRKCOF_HISTORY - n + i;
        // The first two frames are outside the association, so the oldest observation comes from
        // frame 2.
        EXPECT_EQ(t.obs[at].words[0], static_cast<float>(i + 2)) << "oldest first";
        expect_motion(t.motion[at], f.all[static_cast<size_t>(i)], "created " + std::to_string(i));
    }
    // Gaps: three flagged frames out of four, the newest one last.
    const int32_t gaps[4] = {0, 3, 1, 2};
    ASSERT_EQ(HMS_Trkcof_trk_components_setup(4, gaps, &table->tracker, &config), 1);
    const HMS_TRKCOF_TRACK& g = table->at(6);
    EXPECT_EQ(g.label, 43);
    EXPECT_EQ(g.startFrame, 498);
    EXPECT_EQ(g.obsCount, 3);
    // First of the newest four frames in a window of n + 2, so last4[j] belongs to gaps[j]. Flag 3
    // then means obs[2] and flag 2 means obs[1].
    const HMS_TRKCOF_FRAME* last4 = &table->frames[static_cast<size_t>(n - 2)];
    EXPECT_EQ(g.obs[HMS_TRKCOF_HISTORY - 3].rect.cx, last4[1].obs[2].rect.cx);
    EXPECT_EQ(g.obs[HMS_TRKCOF_HISTORY - 1].rect.cx, last4[3].obs[1].rect.cx);
    EXPECT_EQ(g.motion[HMS_TRKCOF_HISTORY - 3].x[0], g.obs[HMS_TRKCOF_HISTORY - 3].rect.cx) << "starts at the first";

    // Refusals leave the table and the label counter alone.
    const int32_t none[4] = {0, 0, 0, 0}, beyond[4] = {0, 4, 0, 0}, negative[4] = {0, -1, 0, 0};
    for (const int32_t* bad : {none, beyond, negative}) {
        EXPECT_EQ(HMS_Trkcof_trk_components_setup(4, bad, &table->tracker, &config), 0);
    }
    // The window has n + 2 frames and the flag list only n entries, so the count must be refused
    // before any flag is read.
    EXPECT_EQ(HMS_Trkcof_trk_components_setup(n + 3, flags.data(), &table->tracker, &config), 0) << "past the window";
    // Slot 7 is where the next track would go, and without storage behind it the creation fails.
    table->tracker.tracks[7] = nullptr;
    EXPECT_EQ(HMS_Trkcof_trk_components_setup(4, gaps, &table->tracker, &config), 0);
    EXPECT_EQ(table->tracker.count, 7);
    EXPECT_EQ(config.labelCounter, 43);
}

TEST(HmsTrkcofModel, FullTableKeepsItsCap)
{
    auto table = std::make_unique<Table>(1);
    table->frames[0].count = 1;
    table->frames[0].obs[0].rect = {10, 10, 4, 4};
    // A copy, so the label counter can grow here without touching the shared fixture; it starts at
    // 0 because the fixture never sets it.
    HMS_TRKCOF_CONFIG config = motion_fixture().config;
    const int32_t flag = 1;
    table->tracker.count = 62;
    ASSERT_EQ(HMS_Trkcof_trk_components_setup(1, &flag, &table->tracker, &config), 1);
    EXPECT_EQ(table->tracker.count, 63);
    // At the cap the newest track takes the last pointer and the count stays.
    ASSERT_EQ(HMS_Trkcof_trk_components_setup(1, &flag, &table->tracker, &config), 1);
    EXPECT_EQ(table->tracker.count, 63);
    EXPECT_EQ(table->at(63).label, 2);
    // Counts of 64 and -1 lie outside what creation accepts, and the label counter stays at 2
    // after both.
    table->tracker.count = 64;
    EXPECT_EQ(HMS_Trkcof_trk_components_setup(1, &flag, &table->tracker, &config), 0);
    table->tracker.count = -1;
    EXPECT_EQ(HMS_Trkcof_trk_components_setup(1, &flag, &table->tracker, &config), 0);
    EXPECT_EQ(config.labelCounter, 2);
}

// Reads labels by slot, from inclusive and to exclusive, through the pointer array, so the result
// shows the table's current order.
std::vector<int32_t> labels(Table& table, int from, int to)
{
    std::vector<int32_t> v;
    for (int i = from; i < to; ++i) {
        v.push_back(table.at(i).label);
    }
    return v;
}

TEST(HmsTrkcofModel, RemovalAndSelection)
{
    auto table = std::make_unique<Table>();
    const int32_t types[6] = {1, 2, 1, 1, 2, 1}, states[6] = {0, 1, 1, 0, 1, 1};
    const float scores[6] = {0.2f, 0.9f, 0.5f, 0.7f, 0.5f, 0.1f};
    for (int i = 0; i < 6; ++i) {
        table->at(i).label = 100 + i;
        table->at(i).type = types[i];
        table->at(i).state = states[i];
        table->at(i).score = scores[i];
    }
    table->at(6).type = 1; // beyond the count: never selected
    table->tracker.count = 6;
    int32_t idx[HMS_TRKCOF_MAX_TRACKS];
    // The selecting call is this lambda's argument, so it has filled idx before the body copies
    // the first n entries.
    auto picked = [&](int32_t n) { return std::vector<int32_t>(idx, idx + n); };
    EXPECT_EQ(picked(HMS_Trkcof_type_to_index(&table->tracker, 1, idx)), (std::vector<int32_t>{0, 2, 3, 5}));
    EXPECT_EQ(picked(HMS_Trkcof_type_to_index_with_state(&table->tracker, 1, 1, idx)), (std::vector<int32_t>{2, 5}));
    EXPECT_EQ(picked(HMS_Trkcof_score_to_index(&table->tracker, 0.5f, idx)), (std::vector<int32_t>{1, 3}))
        << "strictly above";

    // Duplicates and indices outside the table remove nothing more.
    const int32_t gone[5] = {4, 1, 1, 9, -1};
    EXPECT_EQ(HMS_Trkcof_trk_remove(gone, 5, &table->tracker), 2);
    EXPECT_EQ(table->tracker.count, 4);
    EXPECT_EQ(labels(*table, 0, 4), (std::vector<int32_t>{100, 102, 103, 105})) << "kept in order";
    for (int i : {4, 5}) {
        EXPECT_EQ(table->at(i).state, HMS_TRKCOF_STATE_REMOVED);
        EXPECT_EQ(table->at(i).label, 0);
        EXPECT_EQ(table->at(i).type, 0);
    }
    // Removal reorders pointers and leaves the tracks in their storage. Each removed track stays
    // reachable behind the kept ones, so its storage can be used again and no pointer is lost or
    // doubled.
    EXPECT_EQ(table->tracker.tracks[4], &table->tracks[1]) << "removed ones behind, in table order";
    EXPECT_EQ(table->tracker.tracks[5], &table->tracks[4]);
    EXPECT_EQ(picked(HMS_Trkcof_type_to_index(&table->tracker, 1, idx)), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(HMS_Trkcof_trk_remove(gone, 0, &table->tracker), 0);
    // Slot 4 still has a track behind it, but it is one of the removed ones, so naming it again
    // must change nothing.
    const int32_t missing = 4; // now past the count
    EXPECT_EQ(HMS_Trkcof_trk_remove(&missing, 1, &table->tracker), 0);
    EXPECT_EQ(table->tracker.count, 4);
    // All indices refer to the table as it was before the call. If the tracks were shifted after
    // each single removal, an ascending list would hit the wrong ones.
    const int32_t everything[4] = {3, 2, 1, 0};
    EXPECT_EQ(HMS_Trkcof_trk_remove(everything, 4, &table->tracker), 4);
    EXPECT_EQ(table->tracker.count, 0);
    EXPECT_EQ(HMS_Trkcof_type_to_index(&table->tracker, 0, idx), 0);
    // A count past the pointers reads only the 64 pointers.
    table->tracker.count = 1000;
    EXPECT_EQ(picked(HMS_Trkcof_type_to_index(&table->tracker, 1, idx)), (std::vector<int32_t>{6}));
    EXPECT_EQ(HMS_Trkcof_type_to_index(&table->tracker, 0, idx), HMS_TRKCOF_MAX_TRACKS - 1);
}

} // namespace
