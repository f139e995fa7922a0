// The detection layer types: proposal anchors and split tables against a numpy version of the
// textbook anchor generator (tests/fixtures), and the checks, shapes and work sizes of the
// proposal, region, NMS and YOLO output types.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "layer_net.h"

using namespace layertest;
using modelkit::StoredParams;

namespace {

using Shape = std::vector<uint32_t>;

// A run-time parameter record built by hand.
struct Record {
    // Zero-filled, so a word no test sets reads as 0. The setters make no bounds check: offset + 4
    // must stay within these 4096 bytes.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(4096, 0);
    void* p() { return bytes.data(); }
    // Copies the four bytes, so the offset needs no alignment, and returns the record so that
    // calls chain.
    Record& set(uint32_t offset, int32_t v)
    {
        std::memcpy(bytes.data() + offset, &v, 4);
        return *this;
    }
    // Stores the float's bit pattern. Passing 0.5f to set() instead would convert it to the
    // integer 0.
    Record& setFloat(uint32_t offset, float v)
    {
        std::memcpy(bytes.data() + offset, &v, 4);
        return *this;
    }
    // Writes a descriptor's n, c, h, w twice, at +0 and at +16, then the data type at +32 and a 1
    // at +36. Bytes from +40 on stay as they are, so address words set there survive a second
    // blob() call.
    Record& blob(uint32_t at, uint32_t n, uint32_t c, uint32_t h, uint32_t w, uint32_t dataType = 0)
    {
        const uint32_t dims[4] = {n, c, h, w};
        for (uint32_t i = 0; i < 4; ++i)
            set(at + 4 * i, static_cast<int32_t>(dims[i])).set(at + 16 + 4 * i, static_cast<int32_t>(dims[i]));
        return set(at + 32, static_cast<int32_t>(dataType)).set(at + 36, 1);
    }
    uint32_t get(uint32_t offset) const { return word(bytes.data(), offset); }
    float getFloat(uint32_t offset) const
    {
        float v;
        std::memcpy(&v, bytes.data() + offset, 4);
        return v;
    }
    // Reads only the first of the two dimension quadruples; the repeat at +16 has to be checked
    // with get().
    Shape shape(uint32_t at) const { return {get(at), get(at + 4), get(at + 8), get(at + 12)}; }
};

// PROPOSAL record: ratios (0.5, 1, 2), scales (8, 16, 32), base 16, strides 16, S8 scores of
// 18 channels over h x w and F32 deltas of 36.
Record proposalRecord(uint32_t h, uint32_t w)
{
    Record r;
    // Each list follows its count: three ratios from offset 20 after the word at 16, three scales
    // from 88 after the word at 84.
    r.set(4, 16).set(8, 16).set(12, 16).set(16, 3).set(84, 3);
    r.setFloat(20, 0.5f).setFloat(24, 1.0f).setFloat(28, 2.0f);
    r.setFloat(88, 8.0f).setFloat(92, 16.0f).setFloat(96, 32.0f);
    // Three ratios times three scales make A = 9 anchors per cell, hence 18 = 2 x 9 score channels
    // and 36 = 4 x 9 delta channels.
    r.blob(316, 1, 18, h, w, 0).blob(380, 1, 36, h, w, 6);
    // In order: region width and height, width and height limits, and the counts before and after
    // NMS. The limits of 16 lie below the 800 x 600 region, as the shape step requires.
    r.set(220, 800).set(224, 600).set(228, 16).set(232, 16).set(236, 6000).set(240, 300);
    return r;
}

std::string fixture(const char* name)
{
    // Without the variable the path is relative, so the test must then run from the directory that
    // holds engine/.
    const char* dir = std::getenv("VEZ_LAYER_FIXTURES");
    return std::string(dir != nullptr ? dir : "engine/tests/fixtures") + "/" + name;
}

TEST(ProposalAnchors, GridEqualsTheTextbookGenerator)
{
    // Height and width differ so that a grid walked in the wrong order gives other anchors.
    Record r = proposalRecord(3, 4);
    ASSERT_EQ(NT_CNN_PROPOSAL_OutShape(r.p()), 0);
    // Room for 9 anchors of 4 coordinates in each of 12 cells. The scratch holds 12 shift
    // quadruples, 4 x-shifts, 3 y-shifts and 9 base anchors: 48 + 4 + 3 + 36 = 91 floats.
    std::vector<float> anchors(4 * 9 * 12, -1.0f), scratch(4 * 12 + 4 + 3 + 4 * 9);
    // The word at +44 of the anchor descriptor is where the generator finds its destination. The
    // cast keeps only the low 32 bits of the pointer.
    r.set(252 + 44, static_cast<int32_t>(reinterpret_cast<uintptr_t>(anchors.data())));
    // Must stand before the generator call: with 64-bit pointers the truncated word would no
    // longer lead to the vector. The shape step above is still checked on such hosts.
    if (sizeof(void*) != 4)
        GTEST_SKIP() << "anchors are written through a 32-bit address word";
    // The scratch size is passed in bytes, 4 x 91 = 364, not in floats.
    ASSERT_EQ(NT_CNN_PROPOSAL_GenerateAnchor(r.p(), scratch.data(), 4 * static_cast<uint32_t>(scratch.size())), 0);
    EXPECT_EQ(r.shape(252), (Shape{1, 36, 3, 4})); // A = 9
    // Ratio 0.5 at scale 8 in the first cell: sqrt(256 / 0.5) rounds to a width of 23 and 23 x 0.5
    // to a height of 12, which scale to 184 x 96. Around the centre 7.5 that gives 7.5 - 91.5 =
    // -84 and 7.5 - 47.5 = -40, up to 99 and 55.
    EXPECT_EQ(std::vector<float>(anchors.begin(), anchors.begin() + 4), (std::vector<float>{-84, -40, 99, 55}));
    std::ifstream in(fixture("proposal_anchors.txt"));
    ASSERT_TRUE(in.good());
    for (size_t i = 0; i < anchors.size(); ++i) {
        // The fixture lists the coordinates in memory order, four to an anchor, and they are
        // compared without a tolerance. A list that ends early stops the test at the index it
        // reached.
        float expected = 0;
        ASSERT_TRUE(in >> expected) << i;
        EXPECT_EQ(anchors[i], expected) << "anchor " << i / 4 << " coordinate " << i % 4;
    }
}

// Each generator call here is expected to return an error, so the anchor descriptor needs no
// address and the test also runs with 64-bit pointers.
TEST(ProposalAnchors, RefusesZeroRatiosShortScratchAndNulls)
{
    Record r = proposalRecord(2, 3);
    ASSERT_EQ(NT_CNN_PROPOSAL_OutShape(r.p()), 0);
    // For 2 x 3 cells: 24 shift floats, 3 x-shifts, 2 y-shifts and 36 base-anchor floats, 65
    // floats or 260 bytes in all.
    const uint32_t need = 4 * (4 * 6 + 3 + 2 + 4 * 9);
    std::vector<float> scratch(need / 4, -7.0f);
    // One float short of the need. The size check has to come before the first write, which the -7
    // filling makes visible.
    EXPECT_EQ(NT_CNN_PROPOSAL_GenerateAnchor(r.p(), scratch.data(), need - 4), NT_CNN_ERR_NO_ROOM);
    EXPECT_EQ(scratch[24], -7.0f); // nothing written
    EXPECT_EQ(NT_CNN_PROPOSAL_GenerateAnchor(nullptr, scratch.data(), need), NT_CNN_ERR_NULL);
    EXPECT_EQ(NT_CNN_PROPOSAL_GenerateAnchor(r.p(), nullptr, need), NT_CNN_ERR_NULL);
    // Zeroes the second of the three ratios, so a check of the first one alone would let it
    // through.
    r.setFloat(24, 0.0f);
    EXPECT_EQ(NT_CNN_PROPOSAL_GenerateAnchor(r.p(), scratch.data(), need), NT_CNN_ERR_BAD_VALUE);
    // The shifts come first: x-shifts 0, 16, 32 after the 2 x 3 shift quadruples.
    EXPECT_EQ(scratch[24], 0.0f);
    EXPECT_EQ(scratch[25], 16.0f);
    EXPECT_EQ(scratch[26], 32.0f);
}

// Init copies sizes and addresses out of the descriptors into tables from offset 724 on. The
// shapes and the address words therefore have to be in place before it runs.
TEST(ProposalInit, SplitTablesHoldOnePartWithThePhysicalAddresses)
{
    Record r = proposalRecord(38, 50);
    ASSERT_EQ(NT_CNN_PROPOSAL_OutShape(r.p()), 0);
    // Every descriptor gets an address of its own, so a table entry taken from the wrong
    // descriptor shows up as a wrong value.
    const struct {
        uint32_t descriptor;
        int32_t pa;
    } pairs[] = {{252, 0x1000}, {316, 0x2000}, {380, 0x3000}, {444, 0x4000},
                 {508, 0x5000}, {572, 0x6000}, {636, 0x7000}};
    for (auto p : pairs)
        r.set(p.descriptor + 40, p.pa);
    ASSERT_EQ(NT_CNN_PROPOSAL_Init(r.p()), 0);
    const uint32_t cells = 38 * 50;
    // rows, values, cells, top, final
    EXPECT_EQ(r.get(724), cells);
    // The grid width, 50; a mix-up with the height would give 38.
    EXPECT_EQ(r.get(728), 50u);
    // The anchors, scores and deltas, from descriptors 252, 316 and 380.
    EXPECT_EQ(r.get(732), 0x1000u);
    EXPECT_EQ(r.get(736), 0x2000u);
    EXPECT_EQ(r.get(740), 0x3000u);
    EXPECT_EQ(r.get(744), 0x2000u);
    EXPECT_EQ(r.get(748), 0x6000u);
    // One value per anchor: 9 x 1900 = 17100.
    EXPECT_EQ(r.get(772), 9 * cells);
    EXPECT_EQ(r.get(792), 0x2000u);
    EXPECT_EQ(r.get(820), cells);
    EXPECT_EQ(r.get(836), 0x6000u);
    EXPECT_EQ(r.get(848), 0x7000u);
    EXPECT_EQ(r.get(872), 6000u); // the pre-NMS count, below 18 x 38 x 50
    EXPECT_EQ(r.get(876), 0u);
    EXPECT_EQ(r.get(892), 0x5000u);
    EXPECT_EQ(r.get(912), 0x7000u);
    // The last table gathers the scores, then descriptors 572, 508 and 636, and finally the output
    // at 444.
    EXPECT_EQ(r.get(980), 0x2000u);
    EXPECT_EQ(r.get(984), 0x6000u);
    EXPECT_EQ(r.get(988), 0x5000u);
    EXPECT_EQ(r.get(992), 0x7000u);
    EXPECT_EQ(r.get(996), 0x4000u);
    // The shape step is not run again, so this refusal of delta type 7 comes from a check in Init
    // itself.
    r.set(380 + 32, 7);
    EXPECT_EQ(NT_CNN_PROPOSAL_Init(r.p()), NT_CNN_ERR_RANGE);
    EXPECT_EQ(NT_CNN_PROPOSAL_Init(nullptr), NT_CNN_ERR_NULL);
}

TEST(ProposalLayer, ChecksAndAnchorCounts)
{
    Record r;
    // The count after NMS must be strictly below the one before it: 300 of 300 is refused and 299
    // of 300 passes.
    auto stored = StoredParams(700).set("pre_nms", 300).set("post_nms", 300);
    EXPECT_EQ(NT_CNN_PROPOSAL_ConvertParameter(stored.bytes().data(), r.p()), NT_CNN_ERR_RANGE);
    stored.set("post_nms", 299);
    EXPECT_EQ(NT_CNN_PROPOSAL_ConvertParameter(stored.bytes().data(), r.p()), 0);

    // S8 scores of 18 channels with deltas of 36: A = 9, work size over the four descriptors.
    Record p = proposalRecord(38, 50);
    ASSERT_EQ(NT_CNN_PROPOSAL_OutShape(p.p()), 0);
    // A is 36 / 4 = 9, in step with 18 / 2 from the scores. The output below has one row of 5
    // values for each of the 300 kept boxes.
    EXPECT_EQ(p.shape(508), (Shape{1, 9, 38, 50}));
    EXPECT_EQ(p.shape(572), (Shape{1, 36, 38, 50}));
    EXPECT_EQ(p.shape(444), (Shape{300, 5, 1, 1}));
    uint32_t bytes = 0;
    ASSERT_EQ(NT_CNN_PROPOSAL_GetPlatMemSize(p.p(), &bytes), 0);
    // Four-byte values, each block rounded up to 32: the output takes 300 x 5 x 4 = 6000, so 6016;
    // nine channels take 9 x 1900 x 4 = 68400, so 68416, twice; 36 channels take 273600, already a
    // multiple.
    EXPECT_EQ(bytes, 6016u + 68416 + 273600 + 68416);
    // 35 delta channels do not divide into groups of four coordinates.
    p.blob(380, 1, 35, 38, 50, 6);
    EXPECT_EQ(NT_CNN_PROPOSAL_OutShape(p.p()), NT_CNN_ERR_RANGE);
    // The channel count is valid again, so only the data type can cause this refusal.
    p.blob(380, 1, 36, 38, 50, 4);
    EXPECT_EQ(NT_CNN_PROPOSAL_OutShape(p.p()), NT_CNN_ERR_BAD_KIND);
    p.blob(380, 1, 36, 38, 50, 6).set(228, 800);
    EXPECT_EQ(NT_CNN_PROPOSAL_OutShape(p.p()), NT_CNN_ERR_RANGE); // width limit not below the region
}

// SUBMEAN at the given precision, two convolutions (scores of scoreChannels, deltas of 36), and
// a PROPOSAL over them.
Net proposalNet(uint32_t precision, uint32_t scoreChannels)
{
    // Both convolutions read layer 0. A 3x3 kernel with pad 1 and stride 1 keeps the 38 x 50 grid,
    // so scores and deltas match in size.
    auto convTo = [](uint32_t id, uint32_t filters) {
        return layer(0, id, {0},
                     StoredParams(0)
                         .set("pad_w", 1)
                         .set("pad_h", 1)
                         .set("stride_w", 1)
                         .set("stride_h", 1)
                         .blob("weight", spec(filters, 3, 3, 3))
                         .blob("bias", spec(filters, 1, 1, 1)));
    };
    // Three ratios and three scales must agree with the 36 delta channels: 3 x 3 = 36 / 4. The
    // limits of 16 stay below the 50 x 38 region.
    auto proposal = StoredParams(700)
                        .set("base_size", 16)
                        .set("ratio_count", 3)
                        .set("scale_count", 3)
                        .set("width_limit", 16)
                        .set("height_limit", 16)
                        .set("pre_nms", 600)
                        .set("post_nms", 300);
    // Input order matters: scores first, deltas second. Ids equal positions in the list, so index
    // 3 below is the PROPOSAL.
    return convert({inputStage(0, precision), convTo(1, scoreChannels), convTo(2, 36), layer(700, 3, {1, 2}, proposal)},
                   NetInput(1, 3, 38, 50));
}

TEST(ProposalLayer, ScoreChannelsOfS8AndS16Scores)
{
    Net s8 = proposalNet(8, 18);
    ASSERT_EQ(s8.code, 0);
    EXPECT_EQ(s8.param(3, 316 + 4), 18u);
    EXPECT_EQ(s8.shape(3, 508), (Shape{1, 9, 38, 50}));
    EXPECT_EQ(s8.header()->inputBufferBytes, 273664u); // 4 x align32(9 x 38 x 50 x 4)
    // These come from the network input's region; the stored parameters do not set them.
    EXPECT_EQ(s8.param(3, 220), 50u);                  // region width and height
    EXPECT_EQ(s8.param(3, 224), 38u);

    // Five channels fit no anchor count, so the 9 read below can only have come from 36 / 4. The
    // S16 scores end with one channel per anchor, where S8 has two.
    Net s16 = proposalNet(16, 5);
    ASSERT_EQ(s16.code, 0);
    EXPECT_EQ(s16.param(3, 316 + 4), 9u); // set from the deltas whatever they were
    // The repeated channel count in the second quadruple, 16 + 4, has to follow the first.
    EXPECT_EQ(s16.param(3, 316 + 20), 9u);
    EXPECT_EQ(s16.shape(3, 508), (Shape{1, 9, 38, 50}));
}

TEST(RegionLayers, RpnAttributeProposalClampsToTheAnchorTotal)
{
    Record r;
    auto stored = StoredParams(1205)
                      .set("count", 5000)
                      .setFloat("threshold", 0.5f)
                      .set("word16", 1)
                      .set("word20", 1)
                      .set("word24", 1)
                      .set("word28", 1)
                      .set("anchors_a", 3)
                      .set("anchors_b", 3);
    ASSERT_EQ(NT_CNN_RPN_ATTRIBUTE_PROPOSAL_ConvertParameter(stored.bytes().data(), r.p()), 0);
    r.blob(0, 1, 9, 10, 10).blob(64, 1, 36, 10, 10).blob(128, 1, 9, 10, 10).blob(192, 1, 18, 10, 10);
    ASSERT_EQ(NT_CNN_RPN_ATTRIBUTE_PROPOSAL_OutShape(r.p()), 0);
    // 3 x 3 anchors over 10 x 10 cells make 900 boxes, so the requested 5000 is cut to 900, and
    // that becomes the row count of the outputs.
    EXPECT_EQ(r.get(448), 900u);
    EXPECT_EQ(r.shape(256), (Shape{900, 39, 1, 1}));
    EXPECT_EQ(r.shape(384), (Shape{900, 25, 1, 1}));
    uint32_t bytes = 0;
    ASSERT_EQ(NT_CNN_RPN_ATTRIBUTE_PROPOSAL_GetPlatMemSize(r.p(), &bytes), 0);
    // Rounded up to 32 bytes: 900 x 39 x 4 = 140400 gives 140416, and 900 x 25 x 4 = 90000 gives
    // 90016. The middle block, 900 x 16 = 14400, is already a multiple.
    EXPECT_EQ(bytes, 140416u + 14400 + 90016);
    // Attributes not a multiple of A, an anchor-parameter count of 11 and a zero threshold.
    r.blob(192, 1, 10, 10, 10);
    EXPECT_EQ(NT_CNN_RPN_ATTRIBUTE_PROPOSAL_OutShape(r.p()), NT_CNN_ERR_RANGE);
    EXPECT_EQ(NT_CNN_RPN_ATTRIBUTE_PROPOSAL_ConvertParameter(stored.set("anchors_b", 11).bytes().data(), r.p()),
              NT_CNN_ERR_RANGE);
    // set() changes the stored parameters in place, so anchors_b has to go back to 3 first, or
    // this would repeat the refusal of 11.
    EXPECT_EQ(NT_CNN_RPN_ATTRIBUTE_PROPOSAL_ConvertParameter(
                  stored.set("anchors_b", 3).setFloat("threshold", 0.0f).bytes().data(), r.p()),
              NT_CNN_ERR_RANGE);
}

TEST(RegionLayers, NmsAttributeOverThreeInputs)
{
    Record r;
    auto stored = StoredParams(2501).set("max_out", 120).setFloat("threshold", 0.45f);
    ASSERT_EQ(NT_CNN_NMS_ATTRIBUTE_ConvertParameter(stored.bytes().data(), r.p()), 0);
    // The word at 640 is the input count. The inputs differ in rows but share the 39 columns.
    r.set(640, 3).blob(0, 100, 39, 1, 1, 6).blob(64, 50, 39, 1, 1, 6).blob(128, 30, 39, 1, 1, 6);
    ASSERT_EQ(NT_CNN_NMS_ATTRIBUTE_OutShape(r.p()), 0);
    // The output is sized by max_out, while the table below holds every candidate, 100 + 50 + 30 =
    // 180 rows, with two columns more than the input.
    EXPECT_EQ(r.shape(512), (Shape{120, 39, 1, 1}));
    EXPECT_EQ(r.shape(576), (Shape{180, 41, 1, 1}));
    uint32_t bytes = 0;
    ASSERT_EQ(NT_CNN_NMS_ATTRIBUTE_GetPlatMemSize(r.p(), &bytes), 0);
    // 120 x 39 x 4 = 18720 is a multiple of 32; 180 x 41 x 4 = 29520 is rounded up to 29536.
    EXPECT_EQ(bytes, 18720u + 29536);
    r.set(640, 2);
    EXPECT_EQ(NT_CNN_NMS_ATTRIBUTE_OutShape(r.p()), NT_CNN_ERR_RANGE);
    // Restores the count of three so that the refusal comes from 38 columns beside 39.
    r.set(640, 3).blob(64, 50, 38, 1, 1, 6);
    EXPECT_EQ(NT_CNN_NMS_ATTRIBUTE_OutShape(r.p()), NT_CNN_ERR_RANGE);
    EXPECT_EQ(NT_CNN_NMS_ATTRIBUTE_ConvertParameter(stored.set("max_out", 0).bytes().data(), r.p()), NT_CNN_ERR_RANGE);
}

TEST(RegionLayers, RoiPoolAndRoiAlignLimits)
{
    Record r;
    auto stored = StoredParams(800)
                      .set("pooled_w", 6)
                      .set("pooled_h", 6)
                      .setFloat("scale_a", 0.0625f)
                      .setFloat("scale_b", 1.0f)
                      .set("half_a", 3)
                      .set("half_b", 3);
    ASSERT_EQ(NT_CNN_ROIPOOL_ConvertParameter(stored.bytes().data(), r.p()), 0);
    // A width of 1023 is the largest accepted here; 1024 is refused below, by the work-size
    // function as well as by the shape step.
    r.blob(16, 1, 64, 20, 1023).blob(80, 300, 5, 1, 1, 6);
    ASSERT_EQ(NT_CNN_ROIPOOL_OutShape(r.p()), 0);
    EXPECT_EQ(r.shape(144), (Shape{300, 64, 6, 6}));
    r.blob(16, 1, 64, 20, 1024);
    EXPECT_EQ(NT_CNN_ROIPOOL_OutShape(r.p()), NT_CNN_ERR_RANGE);
    uint32_t bytes = 0;
    EXPECT_EQ(NT_CNN_ROIPOOL_GetPlatMemSize(r.p(), &bytes), NT_CNN_ERR_RANGE);
    // The halves must match the pooled size: 3 goes with 6, and 4 does not.
    EXPECT_EQ(NT_CNN_ROIPOOL_ConvertParameter(stored.set("half_b", 4).bytes().data(), r.p()), NT_CNN_ERR_RANGE);

    Record a;
    // 7 x 6 is refused and 7 x 7 accepted, with the same width, so the height decides.
    EXPECT_EQ(NT_CNN_ROIALIGN_ConvertParameter(StoredParams(2000).set("pooled_w", 7).set("pooled_h", 6).bytes().data(),
                                               a.p()),
              NT_CNN_ERR_RANGE);
    ASSERT_EQ(NT_CNN_ROIALIGN_ConvertParameter(StoredParams(2000).set("pooled_w", 7).set("pooled_h", 7).bytes().data(),
                                               a.p()),
              0);
    a.blob(16, 1, 64, 20, 20).blob(80, 100, 5, 1, 1, 6);
    ASSERT_EQ(NT_CNN_ROIALIGN_OutShape(a.p()), 0);
    EXPECT_EQ(a.shape(144), (Shape{100, 64, 7, 7}));
    a.blob(16, 1, 48, 20, 20);
    EXPECT_EQ(NT_CNN_ROIALIGN_OutShape(a.p()), NT_CNN_ERR_RANGE); // channels not a multiple of 32
}

TEST(YoloLayers, OutputTablesAndWorkSizes)
{
    Record r;
    auto ylout = StoredParams(1200).set("per_cell", 3).set("values", 80);
    ASSERT_EQ(NT_CNN_YLOUT_ConvertParameter(ylout.bytes().data(), r.p()), 0);
    // 255 channels are 3 boxes of 80 + 5 values each.
    r.blob(204, 1, 255, 13, 13);
    ASSERT_EQ(NT_CNN_YLOUT_OutShape(r.p()), 0);
    EXPECT_EQ(r.shape(268), (Shape{64, 7, 1, 1}));
    // 3 x 13 x 13 = 507 boxes at 87 elements each, two more than the 85 values read per box.
    EXPECT_EQ(r.shape(332), (Shape{44109, 1, 1, 1}));
    uint32_t bytes = 0;
    ASSERT_EQ(NT_CNN_YLOUT_GetPlatMemSize(r.p(), &bytes), 0);
    // 64 x 7 x 4 = 1792, plus 44109 x 4 = 176436 rounded up to 176448.
    EXPECT_EQ(bytes, 178240u);

    Record land;
    auto stored = StoredParams(1204).set("per_cell", 3).set("values", 1).set("points", 5);
    ASSERT_EQ(NT_CNN_YLOUTLAND_ConvertParameter(stored.bytes().data(), land.p()), 0);
    // 54 channels are 3 boxes of 18 values; over 100 cells that gives the 5400 elements expected
    // below.
    land.blob(608, 1, 54, 10, 10);
    ASSERT_EQ(NT_CNN_YLOUTLAND_OutShape(land.p()), 0);
    EXPECT_EQ(land.shape(864), (Shape{64, 17, 1, 1}));
    EXPECT_EQ(land.shape(928), (Shape{18 * 3 * 100, 1, 1, 1}));

    Record park;
    ASSERT_EQ(NT_CNN_YLPARKOUT_ConvertParameter(StoredParams(1203).set("per_cell", 2).set("values", 3).bytes().data(),
                                                park.p()),
              0);
    park.blob(284, 1, 20, 4, 4);
    ASSERT_EQ(NT_CNN_YLPARKOUT_OutShape(park.p()), 0);
    EXPECT_EQ(park.shape(348), (Shape{64, 10, 1, 1}));
}

TEST(YoloLayers, QuadrilateralChecks)
{
    Record r;
    auto stored = StoredParams(1201).set("per_cell", 2).set("word4", 1).set("word8", 1);
    ASSERT_EQ(NT_CNN_YLQUADRA_ConvertParameter(stored.bytes().data(), r.p()), 0);
    EXPECT_EQ(NT_CNN_YLQUADRA_ConvertParameter(stored.set("word4", 0).bytes().data(), r.p()), NT_CNN_ERR_RANGE);
}

// YLQUADRA over a grid and, with four inputs, two further maps: one of another height is refused.
TEST(YoloLayers, QuadrilateralInputsConvertedInANetwork)
{
    // Every relu reads layer 0 and keeps its shape, so all the maps agree unless another layer is
    // put in.
    auto relu = [](uint32_t id) { return layer(2900, id, {0}, StoredParams(2900)); };
    auto quadra = StoredParams(1201).set("per_cell", 2).set("word4", 1).set("word8", 1);
    Net two = convert({inputStage(), relu(1), layer(1201, 2, {0, 1}, quadra)}, NetInput(1, 3, 13, 13));
    ASSERT_EQ(two.code, 0);
    EXPECT_EQ(two.shape(2, 192), (Shape{64, 11, 1, 1}));
    // Twelve elements for each of the 2 x 13 x 13 = 338 boxes, 4056 in all.
    EXPECT_EQ(two.shape(2, 256), (Shape{2 * 13 * 13 * 12, 1, 1, 1}));
    EXPECT_EQ(two.param(2, 64), 0u); // inputs 2 and 3 stay cleared

    // A vertical stride of 2 takes the height from 13 to 7, which no longer matches the grid.
    auto pool = layer(100, 4, {0},
                      StoredParams(100).set("kernel_w", 2).set("kernel_h", 2).set("stride_w", 1).set("stride_h", 2));
    Net four = convert({inputStage(), relu(1), relu(2), relu(3), pool, layer(1201, 5, {0, 1, 2, 4}, quadra)},
                       NetInput(1, 3, 13, 13));
    EXPECT_EQ(four.code, NT_CNN_ERR_RANGE);
    // The same inputs with a relu in the pool's place convert, so the refusal above was due to the
    // pool's shape.
    Net fourOk = convert({inputStage(), relu(1), relu(2), relu(3), layer(1201, 5, {0, 1, 2, 3}, quadra)},
                         NetInput(1, 3, 13, 13));
    EXPECT_EQ(fourOk.code, 0);
    // Two or four inputs are accepted, but not three.
    Net three = convert({inputStage(), relu(1), relu(2), layer(1201, 5, {0, 1, 2}, quadra)}, NetInput(1, 3, 13, 13));
    EXPECT_EQ(three.code, NT_CNN_ERR_INPUT_COUNT);
}

TEST(YoloLayers, YloutBindsOnlyTheGridAndRelocatesItsTables)
{
    auto relu = [](uint32_t id) { return layer(2900, id, {0}, StoredParams(2900)); };
    // One box of 2 + 5 values fits the 7 input channels. The first table offset lies inside the
    // 4096 data bytes, the second does not.
    auto ylout = StoredParams(1200).set("per_cell", 1).set("values", 2).set("table0", 64).set("table1", 5000);
    Net net = convert({inputStage(), relu(1), layer(1200, 2, {0, 1}, ylout)}, NetInput(1, 7, 5, 6), true, 4096);
    EXPECT_EQ(net.code, NT_CNN_ERR_BLOB_LAYOUT); // the second table lies past the data region
    // layer() copies the parameter bytes when it is called, so the network has to be built again
    // for this to take effect.
    ylout.set("table1", 128);
    Net ok = convert({inputStage(), relu(1), layer(1200, 2, {0, 1}, ylout)}, NetInput(1, 7, 5, 6), true, 4096);
    ASSERT_EQ(ok.code, 0);
    // The descriptor at 204 holds the grid, here 7 channels of 5 x 6.
    EXPECT_EQ(ok.shape(2, 204), (Shape{1, 7, 5, 6}));
    EXPECT_EQ(ok.param(2, 20), 6u); // region width, height
    EXPECT_EQ(ok.param(2, 16), 5u);
    EXPECT_EQ(ok.at(2)->inputBytes[1], 0u); // one size word: the grid's
}

} // namespace
