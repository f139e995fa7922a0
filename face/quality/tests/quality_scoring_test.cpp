// Quality scoring against the numpy oracle (item formulas, visibility network, face-score
// mapping, roll, eye distance, colour confidence and grey measures), the face score's edges,
// preparation of the net inputs by crop and alignment, and the input checks.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "dfr_kit.h"
#include "quality_fixture.h"

extern "C" {
// These have C linkage, so the linker does not compare the parameter lists with the definitions: a
// changed signature must be changed here too. The tests hand over 7 floats for clarity, 8 for yaw
// and 20 for pitch.
float QualityDFR_Quality_ClarityScore(float v, const float* P);
float QualityDFR_Quality_YawScore(float v, const float* P);
float QualityDFR_Quality_PitchScore(float v, float split, const float* P);
float QualityDFR_Quality_Visibility(const float* V, float a, float b, float c, float e);
// `F` holds 29 floats and `item` four. The face size is a fraction of the image size, and the
// result comes through `score`, with the return value left for the error code.
uint32_t QualityDFR_Quality_FaceScore(const float* F, const float* item, float imageW, float imageH, float faceW,
                                      float faceH, uint32_t slot19, float* score);
// Each rectangle is x, y, width and height as fractions of the image. The tests use plane mode 0,
// which works on an image that has only plane 3.
uint32_t QualityVEZFR_Image_CropResize(void* reserved, const DFR_IMAGE* images, const float (*rects)[4], int planeMode,
                                       int count, DFR_NET_INPUT* out);
uint32_t QualityVEZFR_Image_Affine(void* reserved, const DFR_IMAGE* images, const DFR_POINTS* points, DFR_POINTS ref,
                                   int mirror, int planeMode, int count, float (*matrices)[6], DFR_NET_INPUT* out);
}

using namespace quality_test;

namespace {

// Oracle lines by their first word, each as its numbers.
std::multimap<std::string, std::vector<double>> oracle()
{
    // A multimap keeps lines of one kind in file order while sorting the kinds, so a test can walk
    // one kind as a range.
    std::multimap<std::string, std::vector<double>> lines;
    std::ifstream in(QUALITY_ORACLE);
    EXPECT_TRUE(in.good()) << QUALITY_ORACLE;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind, word;
        words >> kind;
        std::vector<double> values;
        // Words go through strtod since it also reads "inf" and "nan", which stream extraction
        // into a double need not accept. A word that is no number becomes 0 without an error.
        while (words >> word)
            values.push_back(std::strtod(word.c_str(), nullptr));
        lines.emplace(kind, values);
    }
    return lines;
}

// Narrows `count` values starting at `from`. The checked `at` throws on a line that is too short,
// so a truncated oracle stops the test instead of feeding it stray memory.
std::vector<float> floats(const std::vector<double>& v, size_t from, size_t count)
{
    std::vector<float> out;
    for (size_t k = from; k < from + count; ++k)
        out.push_back(static_cast<float>(v.at(k)));
    return out;
}

// The allowed gap scales with the expected value: 0.5 allows 5e-7. The floor of 1e-30 leaves
// practically no gap when 0 is expected, and a NaN result fails because the comparison is false.
void expectNear(double got, double want, double relative = 1e-6)
{
    EXPECT_LE(std::fabs(got - want), relative * std::max(std::fabs(want), 1e-30)) << got << " vs " << want;
}

// The oracle's picture: planes 0..2 with grey and coloured pixels, plane 3 grey levels.
uint32_t picturePixel(uint32_t x, uint32_t y, uint32_t p)
{
    // The formulas must stay equal to those behind the oracle's numbers, or the expected measures
    // belong to another picture. At (1, 1) the planes hold 42, 50, 68 and grey 23.
    if (p == 3)
        return (x * x + 21 * y + x * y) % 256;
    const uint32_t base = (x * 13 + y * 29) % 200;
    const uint32_t offset[3] = {0, (x * y) % 4 * 8, (x + y) % 3 * 13};
    // These pixels replace the usual offset of plane 2 by a larger one. The base is at most 199,
    // so the sum is at most 254 and does not wrap in a byte.
    if ((x + 2 * y) % 13 == 0 && p == 2)
        return base + 55;
    return base + offset[p];
}

} // namespace

TEST(QualityOracle, ItemFormulasAndVisibilityMatchNumpy)
{
    const auto lines = oracle();
    int seen = 0;
    // Each line holds the inputs first, then the parameters, then the expected value, so the
    // indices below follow from the parameter counts: clarity has its input at 0, parameters at 1
    // to 7 and its result at 8.
    for (const auto& [kind, v] : lines) {
        SCOPED_TRACE(kind);
        if (kind == "clarity") {
            const std::vector<float> P = floats(v, 1, 7);
            expectNear(QualityDFR_Quality_ClarityScore(static_cast<float>(v[0]), P.data()), v[8]);
        } else if (kind == "yaw") {
            const std::vector<float> P = floats(v, 1, 8);
            expectNear(QualityDFR_Quality_YawScore(static_cast<float>(v[0]), P.data()), v[9]);
        } else if (kind == "pitch") {
            // Pitch has two inputs, the value and the split, so its 20 parameters start at 2 and
            // the result is at 22.
            const std::vector<float> P = floats(v, 2, 20);
            expectNear(QualityDFR_Quality_PitchScore(static_cast<float>(v[0]), static_cast<float>(v[1]), P.data()),
                       v[22]);
        } else if (kind == "visibility") {
            // The network's weights stand once, on a line of their own kind, and are shared by the
            // visibility lines, which hold only four inputs and the result.
            const std::vector<float> V = floats(lines.find("vparams")->second, 0, DFR_QUALITY_VISIBILITY_FLOATS);
            const float got =
                QualityDFR_Quality_Visibility(V.data(), static_cast<float>(v[0]), static_cast<float>(v[1]),
                                              static_cast<float>(v[2]), static_cast<float>(v[3]));
            expectNear(got, v[4]);
        } else if (kind == "facescore") {
            // Values 0 and 1 are the face's size as fractions, 2 to 5 the items, 6 the slot19 flag
            // and 7 to 35 the mapping's parameters. Value 36 is not compared.
            const std::vector<float> item = floats(v, 2, 4);
            const std::vector<float> F = floats(v, 7, 29);
            float score = -1.0f;
            ASSERT_EQ(QualityDFR_Quality_FaceScore(F.data(), item.data(), 100.0f, 100.0f, static_cast<float>(v[0]),
                                                   static_cast<float>(v[1]), static_cast<uint32_t>(v[6]), &score),
                      DFR_OK);
            expectNear(score, v[37]); // the float32 form: the mapping runs in single precision
        } else {
            // Other kinds, such as the weights and the measures, are passed over without being
            // counted.
            continue;
        }
        ++seen;
    }
    // The count guards against an oracle that is empty or has lost lines, which would otherwise
    // pass with few or no checks. A line added to one of these five kinds must be added to the
    // sum.
    EXPECT_EQ(seen, 4 + 5 + 4 + 3 + 6);
}

TEST_F(QualityTest, VisibilityHeadFeedsItsSlot)
{
    const auto lines = oracle();
    const auto vis = lines.find("visibility")->second;
    modelkit::QualityMode m = cropMode();
    m.visibility = floats(lines.find("vparams")->second, 0, DFR_QUALITY_VISIBILITY_FLOATS);
    // Columns 2, 3, 4 and 0 of slot 23 are the parts a, b, c, e.
    const uint32_t columns[4] = {2, 3, 4, 0};
    // Each head takes one value from its own output blob. The columns are deliberately out of blob
    // order, since the visibility parts are not stored in the order a, b, c, e; a swapped pair
    // would feed the network the wrong inputs.
    for (uint32_t k = 0; k < 4; ++k) {
        modelkit::QualityHead h;
        h.blob = k;
        h.row = 22;
        h.column = columns[k];
        h.decoder = 5;
        m.heads.push_back(h);
    }
    // Four blobs of one float each, in the order the heads' `blob` index expects. The final slot
    // must then equal what the direct call gives for the same oracle line.
    fake_engine::setNetwork(blobsNetwork({{static_cast<float>(vis[0])},
                                          {static_cast<float>(vis[1])},
                                          {static_cast<float>(vis[2])},
                                          {static_cast<float>(vis[3])}}));
    Library l(kRecognition, qualityModel(allModes(m), false));
    ASSERT_EQ(l.build(param()), DFR_OK);
    Picture pic(64, 48);
    DFR_QUALITY_RESULT r{};
    ASSERT_EQ(l.analyse(pic.image, face(), landmark(), r), DFR_OK);
    expectNear(r.slot23, vis[4]);
}

TEST(QualityFaceScore, MappingEdges)
{
    std::array<float, 29> F = modelkit::qualityFaceScoreIdentity();
    const float half[4] = {0.5f, 1.0f, 1.0f, 1.0f}, none[4] = {};
    float score = -1.0f;
    // L exactly F2 takes the first branch (m = F4 = 20, scaled by F27 = 0.1), not the second (m = 7).
    std::array<float, 29> edge = F;
    // The first branch gives 20 x 0.1 = 2, stored as 2 / 100 = 0.02; the second would give 0.007.
    // The call passes slot19 as 1, because without it a score of 2 would be raised to 10.1.
    edge[2] = 50.0f, edge[4] = 20.0f, edge[7] = 40.0f, edge[8] = 7.0f, edge[9] = 0.0f, edge[27] = 0.1f;
    ASSERT_EQ(QualityDFR_Quality_FaceScore(edge.data(), half, 64, 64, 0.5f, 0.5f, 1, &score), DFR_OK);
    EXPECT_FLOAT_EQ(score, 0.02f);
    // With slot19 set, a mapped score of exactly 10 is only clamped; above 10 it is cut to 9.99.
    std::array<float, 29> ten = F;
    // The result is stored divided by 100, so the limits 10 and 9.99 appear as 0.1 and 0.0999, and
    // the raised 10.1 further down as 0.101.
    ten[4] = 10.0f;
    ASSERT_EQ(QualityDFR_Quality_FaceScore(ten.data(), none, 64, 64, 0.5f, 0.5f, 1, &score), DFR_OK);
    EXPECT_FLOAT_EQ(score, 0.1f);
    ASSERT_EQ(QualityDFR_Quality_FaceScore(ten.data(), half, 64, 64, 0.5f, 0.5f, 1, &score), DFR_OK);
    EXPECT_FLOAT_EQ(score, 0.0999f);
    // Without it, a score below 10 is raised to 10.1.
    ASSERT_EQ(QualityDFR_Quality_FaceScore(F.data(), none, 64, 64, 0.5f, 0.5f, 0, &score), DFR_OK);
    EXPECT_FLOAT_EQ(score, 0.101f);
    // A zero divisor fails, unless the face is 5 pixels or less, which scores 0 first.
    for (int k : {5, 10, 14, 18, 22, 26}) {
        std::array<float, 29> zero = F;
        zero[k] = 0.0f;
        EXPECT_EQ(QualityDFR_Quality_FaceScore(zero.data(), half, 64, 64, 0.5f, 0.5f, 0, &score), DFR_QUA_ERR_PARAM);
        ASSERT_EQ(QualityDFR_Quality_FaceScore(zero.data(), half, 64, 64, 5.0f / 64, 0.5f, 0, &score), DFR_OK);
        EXPECT_EQ(score, 0.0f);
    }
}

TEST_F(QualityTest, ZeroDivisorStopsTheBatchAndTinyFacesScoreZero)
{
    modelkit::QualityMode m = cropMode();
    // Index 22 is one of the divisors, so a face that reaches the mapping fails while a tiny one
    // never gets that far.
    m.faceScore[22] = 0.0f;
    Library l(kCapture, qualityModel(allModes(m), true));
    ASSERT_EQ(l.build(param(1, 2)), DFR_OK);
    Picture pic(64, 48);
    const DFR_IMAGE images[2] = {pic.image, pic.image};
    // The first face is 5 of 64 pixels wide and the second 5 of 48 pixels high: one short side is
    // enough for the zero score.
    const DFR_FACE tiny[2] = {face(0.1f, 0.1f, 5.0f / 64, 0.5f), face(0.2f, 0.2f, 0.5f, 5.0f / 48)};
    DFR_QUALITY_RESULT r[2];
    ASSERT_EQ(VEZFD_Quality_BatchAnalysis_v4(l.handle, l.workspace, 2, images, tiny, r), DFR_OK);
    EXPECT_EQ(r[0].faceScore + r[1].faceScore, 0.0f);
    // The failing face comes first and the second would succeed alone. `r` still holds the earlier
    // batch, whose faces also had confidence 0.75, so a 0 in the second entry means that this call
    // cleared it and did not go on to fill it.
    const DFR_FACE faces[2] = {face(), face(0.1f, 0.1f, 5.0f / 64, 0.5f)};
    EXPECT_EQ(VEZFD_Quality_BatchAnalysis_v4(l.handle, l.workspace, 2, images, faces, r), DFR_QUA_ERR_PARAM);
    EXPECT_FLOAT_EQ(r[0].faceConfidence, 0.75f) << "filled up to the failure";
    EXPECT_EQ(r[1].faceConfidence, 0.0f) << "the batch stopped at the first face";
}

TEST_F(QualityTest, RecognitionMeasuresMatchNumpy)
{
    const auto lines = oracle();
    modelkit::QualityMode m = cropMode();
    m.steps = 0; // no net runs: the measures alone
    Library l(kRecognition, qualityModel(allModes(m), false));
    ASSERT_EQ(l.build(param()), DFR_OK);
    int seen = 0;
    const Picture pic(40, 24, picturePixel);
    // Values 0 to 3 are the face rectangle, followed by colour confidence, number of grey levels,
    // mean and deviation. The level count is compared exactly, the others with the relative
    // tolerance.
    for (auto it = lines.lower_bound("measures"); it != lines.upper_bound("measures"); ++it, ++seen) {
        const auto& v = it->second;
        SCOPED_TRACE(testing::Message() << v[0] << " " << v[1] << " " << v[2] << " " << v[3]);
        DFR_QUALITY_RESULT r{};
        const DFR_FACE f = face(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]),
                                static_cast<float>(v[3]));
        ASSERT_EQ(l.analyse(pic.image, f, landmark(), r), DFR_OK);
        expectNear(r.colorConf, v[4]);
        EXPECT_EQ(r.grayLevelCount, static_cast<uint32_t>(v[5]));
        expectNear(r.grayMean, v[6]);
        expectNear(r.grayStd, v[7]);
        EXPECT_FLOAT_EQ(r.landmarkScore, 0.8f);
        // The engine's run counter shows that the measures come without any net having run.
        EXPECT_EQ(fake_engine::record().process, 0);
    }
    // Each line gives the picture's size, the two eye points as fractions, then the roll at 6 and
    // the distance at 8; value 7 is not compared. The size matters because the fractions are
    // scaled to pixels, so the picture is built anew for each line.
    for (auto it = lines.lower_bound("eyes"); it != lines.upper_bound("eyes"); ++it, ++seen) {
        const auto& v = it->second;
        const Picture eyes(static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]));
        DFR_LANDMARK mark = landmark();
        mark.point[0][0] = static_cast<float>(v[2]), mark.point[0][1] = static_cast<float>(v[3]);
        mark.point[1][0] = static_cast<float>(v[4]), mark.point[1][1] = static_cast<float>(v[5]);
        DFR_QUALITY_RESULT r{};
        ASSERT_EQ(l.analyse(eyes.image, face(), mark, r), DFR_OK);
        expectNear(r.roll, v[6]);
        expectNear(r.eyeDistance, v[8]);
    }
    // Both loops share the counter, so a missing line of either kind is noticed.
    EXPECT_EQ(seen, 6);
    // The grey measures fail on a picture of 9 rows or a centre narrower than 10 pixels.
    const Picture low(40, 9, picturePixel);
    DFR_QUALITY_RESULT r{};
    ASSERT_EQ(l.analyse(low.image, face(), landmark(), r), DFR_OK);
    // A grey measure that cannot be taken does not fail the analysis; its fields stay 0. None of
    // the three can be negative, so a zero sum means that each is zero.
    EXPECT_EQ(r.grayMean + r.grayStd + static_cast<float>(r.grayLevelCount), 0.0f);
    // The face is 0.3 x 40 = 12 pixels wide, and its centre 9.5, cut to 9, which is one short of
    // the 10 needed.
    ASSERT_EQ(l.analyse(pic.image, face(0.25f, 0.25f, 0.3f, 0.5f), landmark(), r), DFR_OK);
    EXPECT_EQ(r.grayMean + r.grayStd + static_cast<float>(r.grayLevelCount), 0.0f) << "12 x 0.75 + 0.5 is 9";
}

// Gives the preparation tests a suite name of their own. The inherited engine reset matters here,
// since the tests index the recorded inputs from 0.
class QualityPrep : public QualityTest {};

namespace {

// Describes `bytes` as a one-channel input and clears it first, so pixels of an earlier comparison
// cannot remain. The result points into the vector, which must outlive it and not be resized while
// it is in use.
DFR_NET_INPUT netInput(std::vector<uint8_t>& bytes, uint32_t w, uint32_t h)
{
    bytes.assign(size_t(w) * h, 0);
    return DFR_NET_INPUT{0, w, h, w, 1, w * h, bytes.data()};
}

// Fills the points in the order given and counts them; picture points and reference points must be
// listed in the same order, because they are matched by position.
DFR_POINTS points(std::initializer_list<std::pair<float, float>> xy)
{
    DFR_POINTS p{};
    for (const auto& [x, y] : xy) {
        p.point[p.count][0] = x;
        p.point[p.count][1] = y;
        ++p.count;
    }
    return p;
}

} // namespace

// Gives each of four nets its own preparation, rebuilds the expected inputs by calling the kit's
// crop and warp directly, and compares them byte for byte with what the engine received.
TEST_F(QualityPrep, EachKindGivesTheKitsOwnCropAndWarp)
{
    modelkit::QualityMode m = cropMode();
    // Four nets: the workspace's buffers cover the first four prepared sizes.
    m.steps = 4;
    m.netCount = 4;
    m.stepNet = {0, 1, 2, 3};
    for (auto& size : m.prepSize)
        size = {kNetSize, kNetSize};
    // With two points only the first two reference pairs count; the third is filler.
    m.prep[1].kind = DFR_QUALITY_PREP_ALIGN;
    m.prep[1].points = 2;
    m.prep[1].landmark[0] = 0, m.prep[1].landmark[1] = 1;
    const float ref2[6] = {4.0f, 6.0f, 12.0f, 6.0f, 0.0f, 0.0f};
    std::memcpy(m.prep[1].ref, ref2, sizeof ref2);
    m.prep[2].kind = DFR_QUALITY_PREP_ALIGN;
    // Four landmarks go with three reference points, because the last two are replaced by their
    // midpoint.
    m.prep[2].points = 4;
    const uint32_t four[4] = {0, 1, 3, 4};
    std::memcpy(m.prep[2].landmark, four, sizeof four);
    const float ref3[6] = {4.0f, 5.0f, 12.0f, 5.0f, 8.0f, 13.0f};
    std::memcpy(m.prep[2].ref, ref3, sizeof ref3);
    m.prep[3] = m.prep[2];
    // Copied from the entry before, then cut to three points, so landmarks 0, 1 and 3 are used and
    // there is no midpoint.
    m.prep[3].kind = DFR_QUALITY_PREP_ALIGN_CROP;
    m.prep[3].points = 3;
    // Here the prepared size is that of the aligned face, larger than the net's input. The 16 x 16
    // window at (4, 3) ends at (20, 19), inside the 24 x 24 face.
    m.prepSize[3] = {24, 24};
    m.prep[3].cropX = 4, m.prep[3].cropY = 3;
    const float ref3big[6] = {7.0f, 8.0f, 17.0f, 8.0f, 12.0f, 18.0f};
    std::memcpy(m.prep[3].ref, ref3big, sizeof ref3big);

    Library l(kRecognition, qualityModel(allModes(m), false, 4));
    ASSERT_EQ(l.build(param()), DFR_OK);
    // The slope in x and y makes a shifted crop differ, and the step of 17 between planes shows a
    // read from the wrong plane. Large values wrap when stored as bytes.
    const Picture pic(64, 48, [](uint32_t x, uint32_t y, uint32_t p) { return x * 5 + y * 3 + p * 17; });
    const DFR_FACE f = face(0.2f, 0.15f, 0.5f, 0.6f);
    const DFR_LANDMARK mark = landmark();
    DFR_QUALITY_RESULT r{};
    ASSERT_EQ(l.analyse(pic.image, f, mark, r), DFR_OK);
    const auto& seen = fake_engine::record().inputs;
    // The nets run in step order, so the recorded input k belongs to preparation k.
    ASSERT_EQ(seen.size(), 4u);

    std::vector<uint8_t> want;
    DFR_NET_INPUT out = netInput(want, kNetSize, kNetSize);
    const float rect[1][4] = {{f.x, f.y, f.w, f.h}};
    ASSERT_EQ(QualityVEZFR_Image_CropResize(nullptr, &pic.image, rect, 0, 1, &out), DFR_OK);
    EXPECT_EQ(seen[0], want) << "kind 2";

    const float W = 64.0f, H = 48.0f;
    // The warp takes pixels while landmarks are fractions: point 0 at (0.35, 0.4) becomes (22.4,
    // 19.2).
    auto px = [&](uint32_t k) { return std::pair{mark.point[k][0] * W, mark.point[k][1] * H}; };
    float matrix[1][6];
    out = netInput(want, kNetSize, kNetSize);
    DFR_POINTS picture = points({px(0), px(1)});
    ASSERT_EQ(
        QualityVEZFR_Image_Affine(nullptr, &pic.image, &picture, points({{4, 6}, {12, 6}}), 0, 0, 1, matrix, &out),
        DFR_OK);
    EXPECT_EQ(seen[1], want) << "kind 1, two points";

    out = netInput(want, kNetSize, kNetSize);
    // The midpoint is averaged as fractions and scaled afterwards: (0.38 + 0.62) / 2 and (0.7 +
    // 0.68) / 2 give (0.5, 0.69), or (32, 33.12) in pixels.
    const float mx = (mark.point[3][0] + mark.point[4][0]) / 2, my = (mark.point[3][1] + mark.point[4][1]) / 2;
    picture = points({px(0), px(1), {mx * W, my * H}});
    ASSERT_EQ(QualityVEZFR_Image_Affine(nullptr, &pic.image, &picture, points({{4, 5}, {12, 5}, {8, 13}}), 0, 0, 1,
                                        matrix, &out),
              DFR_OK);
    EXPECT_EQ(seen[2], want) << "kind 1, four points: the midpoint of the last two";

    // The third kind is rebuilt in two stages: a warp to the full 24 x 24 face, then a crop of the
    // window out of it.
    std::vector<uint8_t> aligned;
    DFR_NET_INPUT big = netInput(aligned, 24, 24);
    picture = points({px(0), px(1), px(3)});
    ASSERT_EQ(QualityVEZFR_Image_Affine(nullptr, &pic.image, &picture, points({{7, 8}, {17, 8}, {12, 18}}), 0, 0, 1,
                                        matrix, &big),
              DFR_OK);
    // The aligned face is wrapped as a picture with only its grey plane set, which is enough for a
    // crop in plane mode 0.
    DFR_IMAGE alignedImage{};
    alignedImage.width = alignedImage.pitch = alignedImage.height = 24;
    alignedImage.size = 24 * 24;
    alignedImage.plane[3] = aligned.data();
    // The crop wants fractions, so the window is divided by 24. Its 16 pixels match the output
    // size, so nothing is rescaled.
    const float window[1][4] = {{4.0f / 24, 3.0f / 24, 16.0f / 24, 16.0f / 24}};
    out = netInput(want, kNetSize, kNetSize);
    ASSERT_EQ(QualityVEZFR_Image_CropResize(nullptr, &alignedImage, window, 0, 1, &out), DFR_OK);
    EXPECT_EQ(seen[3], want) << "kind 3: the window at (4, 3) of the aligned face";
    // Confirms that the crop is a plain copy: row 0 starts at byte 3 x 24 + 4 = 76 of the aligned
    // face.
    for (uint32_t y = 0; y < kNetSize; ++y)
        EXPECT_EQ(0, std::memcmp(want.data() + y * kNetSize, aligned.data() + (y + 3) * 24 + 4, kNetSize));
}

TEST_F(QualityPrep, AlignmentPointsKindsAndTheCaptureBuild)
{
    modelkit::QualityMode m = cropMode();
    m.prep[0].kind = DFR_QUALITY_PREP_ALIGN;
    m.prep[0].points = 2;
    m.prep[0].landmark[1] = 7; // a contour point: checked only as an alignment point
    const float ref[6] = {4.0f, 6.0f, 12.0f, 6.0f, 0.0f, 0.0f};
    std::memcpy(m.prep[0].ref, ref, sizeof ref);
    Library l(kRecognition, qualityModel(allModes(m), false));
    ASSERT_EQ(l.build(param()), DFR_OK);
    const Picture pic(64, 48);
    DFR_LANDMARK mark = landmark();
    // The landmark's count stays 5, so point 7 lies beyond it; it is accepted as long as its
    // coordinates lie within the picture.
    mark.point[7][0] = 0.7f, mark.point[7][1] = 0.4f;
    DFR_QUALITY_RESULT r{};
    EXPECT_EQ(l.analyse(pic.image, face(), mark, r), DFR_OK);
    // Only the alignment point moves out of the picture, past its right edge, so the refusal comes
    // from its use in the alignment.
    mark.point[7][0] = 1.2f;
    EXPECT_EQ(l.analyse(pic.image, face(), mark, r), DFR_QUA_ERR_LANDMARK);

    Library capture(kCapture, qualityModel(allModes(m), true));
    ASSERT_EQ(capture.build(param()), DFR_OK);
    // `mark` still holds the bad point, yet the error is the parameter one: this build does not
    // look at landmarks and refuses the kind itself.
    EXPECT_EQ(capture.analyse(pic.image, face(), mark, r), DFR_QUA_ERR_PARAM) << "the capture build only crops";

    // An unknown kind is not noticed while the handle and workspace are built, only when a face is
    // analysed. The earlier libraries keep their own model bytes, so changing `m` does not touch
    // them.
    m.prep[0].kind = 4;
    Library unknown(kRecognition, qualityModel(allModes(m), false));
    ASSERT_EQ(unknown.build(param()), DFR_OK);
    EXPECT_EQ(unknown.analyse(pic.image, face(), landmark(), r), DFR_QUA_ERR_PARAM);
}

TEST_F(QualityPrep, BadInputsAreRefused)
{
    for (const Api* api : {&kRecognition, &kCapture}) {
        SCOPED_TRACE(api->capture);
        Library l(*api, qualityModel(allModes(cropMode()), api->capture));
        ASSERT_EQ(l.build(param()), DFR_OK);
        Picture pic(64, 48);
        // Each case spoils one field and names the code expected from each build. The builds
        // differ where the capture build does not need the data: a missing colour plane and bad
        // landmarks are accepted there. A face width of 0.8 fails because 0.25 + 0.8 passes the
        // right edge.
        const struct {
            void (*spoil)(DFR_IMAGE&, DFR_FACE&, DFR_LANDMARK&);
            uint32_t recognition, capture;
        } cases[] = {
            {[](DFR_IMAGE& i, DFR_FACE&, DFR_LANDMARK&) { i.format = 0; }, DFR_QUA_ERR_IMAGE, DFR_QUA_ERR_IMAGE},
            {[](DFR_IMAGE& i, DFR_FACE&, DFR_LANDMARK&) { i.pitch = 66; }, DFR_QUA_ERR_IMAGE, DFR_QUA_ERR_IMAGE},
            {[](DFR_IMAGE& i, DFR_FACE&, DFR_LANDMARK&) { i.size -= 1; }, DFR_QUA_ERR_IMAGE, DFR_QUA_ERR_IMAGE},
            {[](DFR_IMAGE& i, DFR_FACE&, DFR_LANDMARK&) { i.height = 0; }, DFR_QUA_ERR_IMAGE, DFR_QUA_ERR_IMAGE},
            {[](DFR_IMAGE& i, DFR_FACE&, DFR_LANDMARK&) { i.plane[0] = nullptr; }, DFR_QUA_ERR_IMAGE, DFR_OK},
            {[](DFR_IMAGE& i, DFR_FACE&, DFR_LANDMARK&) { i.plane[3] = nullptr; }, DFR_QUA_ERR_IMAGE,
             DFR_QUA_ERR_IMAGE},
            {[](DFR_IMAGE&, DFR_FACE& f, DFR_LANDMARK&) { f.x = -0.01f; }, DFR_QUA_ERR_FACE, DFR_QUA_ERR_FACE},
            {[](DFR_IMAGE&, DFR_FACE& f, DFR_LANDMARK&) { f.w = 0.0f; }, DFR_QUA_ERR_FACE, DFR_QUA_ERR_FACE},
            {[](DFR_IMAGE&, DFR_FACE& f, DFR_LANDMARK&) { f.w = 0.8f; }, DFR_QUA_ERR_FACE, DFR_QUA_ERR_FACE},
            {[](DFR_IMAGE&, DFR_FACE& f, DFR_LANDMARK&) { f.h = NAN; }, DFR_QUA_ERR_FACE, DFR_QUA_ERR_FACE},
            {[](DFR_IMAGE&, DFR_FACE& f, DFR_LANDMARK&) { f.confidence = 1.5f; }, DFR_QUA_ERR_FACE, DFR_QUA_ERR_FACE},
            {[](DFR_IMAGE&, DFR_FACE&, DFR_LANDMARK& m) { m.count = 0; }, DFR_QUA_ERR_LANDMARK, DFR_OK},
            {[](DFR_IMAGE&, DFR_FACE&, DFR_LANDMARK& m) { m.count = 101; }, DFR_QUA_ERR_LANDMARK, DFR_OK},
            {[](DFR_IMAGE&, DFR_FACE&, DFR_LANDMARK& m) { m.score = 1.1f; }, DFR_QUA_ERR_LANDMARK, DFR_OK},
            {[](DFR_IMAGE&, DFR_FACE&, DFR_LANDMARK& m) { m.point[4][1] = -0.1f; }, DFR_QUA_ERR_LANDMARK, DFR_OK},
        };
        for (const auto& c : cases) {
            // Fresh copies for each case, so a spoiled field does not carry over and hide what the
            // next case tests.
            DFR_IMAGE image = pic.image;
            DFR_FACE f = face();
            DFR_LANDMARK mark = landmark();
            c.spoil(image, f, mark);
            DFR_QUALITY_RESULT r{};
            EXPECT_EQ(l.analyse(image, f, mark, r), api->capture ? c.capture : c.recognition);
        }
        DFR_QUALITY_RESULT r{};
        const DFR_FACE f = face();
        // Each build gets a different null: the image for capture, and for recognition the
        // landmark, which the capture call does not have. The other arguments are valid, so the
        // null alone causes the error.
        EXPECT_EQ(api->capture ? VEZFD_Quality_SingleAnalysis_v4(l.handle, l.workspace, nullptr, &f, &r)
                               : VEZFR_Quality_SingleAnalysis_v4(l.handle, l.workspace, &pic.image, &f, nullptr, &r),
                  DFR_ERR_NULL);
    }
}
