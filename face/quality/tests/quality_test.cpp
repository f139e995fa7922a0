// Both face quality builds over the scripted engine: work-mode selection in the model bytes,
// the life cycle and its refusals, head and slot decoding, preparation of the net inputs, the
// batch, the threshold records and the best-shot choice, and refusal of private data whose
// indexes reach outside what the library reads.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "quality_fixture.h"

using namespace quality_test;

namespace {

// The offset comes from the file the kit laid out, but the value is read from the library's own
// copy of the bytes, because the build rewrites that copy in place. Call it after a build to see
// the selected count.
uint32_t sectionNetCount(const Library& l, const modelkit::FaceModelFile& f)
{
    return modelkit::getU32(l.bytes_, f.layout[0].head + DFR_SECTION_NET_COUNT_AT);
}

} // namespace

class QualityModes : public QualityTest {};

TEST_F(QualityModes, EachModeMovesItsNetsToTheFront)
{
    // Balance one net, accuracy two, speed one: the list holds them in that order.
    modelkit::QualityMode base = cropMode();
    // Each mode starts as a copy of base and so with one net; only accuracy is widened below. The
    // mode numbers are not the list order: speed is 0, balance 1 and accuracy 2, while the nets
    // lie as balance, accuracy, speed.
    modelkit::QualityModes modes = allModes(base);
    modes[DFR_QUALITY_MODE_ACCURACY].netCount = 2;
    modes[DFR_QUALITY_MODE_ACCURACY].steps = 2;
    // The two steps name their nets in reverse, so a step's number and its net's index differ.
    modes[DFR_QUALITY_MODE_ACCURACY].stepNet = {1, 0};
    modes[DFR_QUALITY_MODE_ACCURACY].prepSize[1] = {kNetSize, kNetSize};
    // first is the index of the mode's first net in the file. Balance starts at 0, accuracy at 0 +
    // 1 = 1 and speed at 1 + 2 = 3, which uses up the four nets.
    const struct {
        uint32_t mode, nets, first;
    } cases[] = {{1, 1, 0}, {2, 2, 1}, {0, 1, 3}};
    for (const Api* api : {&kRecognition, &kCapture})
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "capture " << api->capture << " mode " << c.mode);
            fake_engine::reset();
            modelkit::FaceSection s;
            s.name = s.module = DFR_QUALITY_SECTION_KEY;
            s.algorithm = DFR_QUALITY_ALGORITHM;
            for (uint32_t i = 0; i < 4; ++i)
                s.nets.push_back({netBlob(i), modelkit::faceNetConfig(1, kNetSize, kNetSize, 4), 0, 0});
            s.privateBlock = modelkit::qualityPrivate(modes, api->capture);
            const modelkit::FaceModelFile file = modelkit::buildFaceModel({s});
            // A fresh library is needed for each case: a build has already moved descriptors in
            // its bytes, so a second mode could not be selected from the same copy.
            Library l(*api, file.bytes);
            ASSERT_EQ(l.build(param(c.mode)), DFR_OK);
            EXPECT_EQ(sectionNetCount(l, file), c.nets);
            // Net descriptors follow the section head directly. After the move, descriptor k must
            // carry the blob offset that net first + k had in the file; for accuracy, descriptors
            // 0 and 1 point at blobs 1 and 2.
            const uint32_t desc = file.layout[0].head + DFR_SECTION_HEAD_SIZE;
            for (uint32_t k = 0; k < c.nets; ++k)
                EXPECT_EQ(modelkit::getU32(l.bytes_, desc + DFR_NET_DESC_SIZE * k + DFR_NET_DESC_BLOB_OFFSET_AT),
                          file.layout[0].blob[c.first + k]);
            // One engine model per selected net shows that the nets of the other modes are not
            // loaded.
            ASSERT_EQ(fake_engine::record().modelParams.size(), c.nets);
            EXPECT_EQ(static_cast<const uint8_t*>(fake_engine::record().modelParams[0].blob)[0], 0x40 + c.first);
            EXPECT_TRUE(l.intact());
        }
}

TEST_F(QualityModes, RefusalsOfModeAlgorithmAndNets)
{
    for (const Api* api : {&kRecognition, &kCapture}) {
        SCOPED_TRACE(api->capture);
        modelkit::QualityModes modes = allModes(cropMode());
        // Only accuracy is taken away. Mode 1 stays usable, so each later block in the loop that
        // asks for it fails for the one thing that block changes.
        modes[DFR_QUALITY_MODE_ACCURACY].present = 0;
        {
            Library l(*api, qualityModel(modes, api->capture));
            EXPECT_EQ(l.buildHandle(param(2)), DFR_ERR_MODE_MODEL) << "an absent mode is refused at sizing";
            EXPECT_EQ(l.buildHandle(param(3)), DFR_ERR_MODE_MODEL);
        }
        {
            Library l(*api, qualityModel(modes, api->capture));
            // Sizing and building are called separately here, with mode 1 for the first and mode 3
            // for the second. Going through buildHandle would stop at sizing and never reach the
            // mode check of the build, which answers with a different code.
            ASSERT_EQ(api->getModelSize(&l.model_, param(1), l.handleTab), DFR_OK);
            std::vector<uint8_t> memory(l.handleTab[0].size + 256);
            MEM_TAB tab[5] = {};
            tab[0] = l.handleTab[0];
            // The base is moved up to the next multiple of 128. The shift is 1 to 128 bytes (an
            // address ending 16 past a multiple moves by 112, an aligned one by 128), so the 256
            // spare bytes cover it and leave at least 128 behind the entry.
            tab[0].base = memory.data() + (128 - reinterpret_cast<uintptr_t>(memory.data()) % 128);
            void* handle = nullptr;
            EXPECT_EQ(api->initHandle(&l.model_, param(3), tab, &handle), DFR_ERR_MODE) << "mode 3 at the build";
            EXPECT_EQ(handle, nullptr);
            EXPECT_TRUE(fake_engine::record().liveModels.empty()) << "a refused build releases its models";
        }
        {
            Library l(*api, qualityModel(modes, api->capture, 1, "Bio07_01"));
            EXPECT_EQ(l.buildHandle(param(1)), DFR_QUA_ERR_ALGORITHM);
        }
        {
            // Balance is still marked present but has no nets, which is told apart from an absent
            // mode by its own error code.
            modelkit::QualityModes none = modes;
            none[DFR_QUALITY_MODE_BALANCE].netCount = 0;
            none[DFR_QUALITY_MODE_BALANCE].steps = 0;
            Library l(*api, qualityModel(none, api->capture));
            EXPECT_EQ(l.buildHandle(param(1)), DFR_QUA_ERR_NO_NET);
        }
        {
            Library l(*api, qualityModel(modes, api->capture));
            // The bytes themselves stay whole; only the declared size drops, so the refusal has to
            // come from the size field and not from the content.
            l.model_.size = 87;
            EXPECT_EQ(l.buildHandle(param(1)), DFR_ERR_MODEL);
            EXPECT_EQ(api->getModelSize(nullptr, param(1), l.handleTab), DFR_ERR_NULL);
        }
        {
            Library l(*api, qualityModel(modes, api->capture));
            ASSERT_EQ(l.buildHandle(param(1)), DFR_OK);
            // The handle has been built without trouble, so the batch is what the workspace calls
            // refuse. Both 3 and 512 fall outside the accepted batches, while 4 is used
            // successfully in other tests of this file.
            void* ws = nullptr;
            EXPECT_EQ(l.buildWorkspace(param(1, 3), ws), DFR_ERR_BATCH);
            EXPECT_EQ(l.buildWorkspace(param(1, 512), ws), DFR_ERR_BATCH);
        }
    }
}

TEST_F(QualityModes, OverlappingDescriptorMoveAndTableSizes)
{
    // Speed nets 1..3 moved onto 0..2: the ranges overlap.
    modelkit::QualityModes modes = allModes(cropMode());
    // With accuracy empty, the speed nets start right behind the single balance net, so they have
    // to move by just one place.
    modes[DFR_QUALITY_MODE_ACCURACY].netCount = 0;
    modes[DFR_QUALITY_MODE_ACCURACY].steps = 0;
    modes[DFR_QUALITY_MODE_SPEED].netCount = 3;
    for (const Api* api : {&kRecognition, &kCapture}) {
        SCOPED_TRACE(api->capture);
        fake_engine::reset();
        modelkit::FaceSection s;
        s.name = s.module = DFR_QUALITY_SECTION_KEY;
        s.algorithm = DFR_QUALITY_ALGORITHM;
        for (uint32_t i = 0; i < 4; ++i)
            s.nets.push_back({netBlob(i), modelkit::faceNetConfig(1, kNetSize, kNetSize, 4), 0, 0});
        s.privateBlock = modelkit::qualityPrivate(modes, api->capture);
        const modelkit::FaceModelFile file = modelkit::buildFaceModel({s});
        Library l(*api, file.bytes);
        ASSERT_EQ(l.buildHandle(param(0)), DFR_OK);
        // Copying from the back would fail here: descriptor 3 would land on 2 before 2 was read,
        // and all three places would end up with the last net's offset.
        for (uint32_t k = 0; k < 3; ++k)
            EXPECT_EQ(modelkit::getU32(l.bytes_, file.layout[0].head + DFR_SECTION_HEAD_SIZE + DFR_NET_DESC_SIZE * k +
                                                     DFR_NET_DESC_BLOB_OFFSET_AT),
                      file.layout[0].blob[1 + k]);
        // The kit's 30,720 bytes (three models of 256 bytes ask for less), the quality records
        // and the reserve.
        EXPECT_EQ(l.handleTab[0].size, 30720u + (api->capture ? 124032u : 124800u) + 128u);
        // Per net the scripted instance asks 512 and 256 bytes; entry 1 adds both 16 x 16
        // buffers of a batch of 4.
        void* ws = nullptr;
        MEM_TAB tab[5] = {};
        ASSERT_EQ(api->getWorkSpaceSize(param(0, 4), l.handle, tab), DFR_OK);
        // The 512-byte part is held per net, 3 x 512 = 1,536 bytes, and the entry comes to 1,920.
        EXPECT_EQ(tab[0].size, 3 * 512u + 256u + 128u);
        // The 256-byte part is counted once for the three nets, unlike the part in entry 0. With 2
        // x 4 x 16 x 16 = 2,048 bytes of buffers and 128 more, the entry comes to 2,432.
        EXPECT_EQ(tab[1].size, 256u + 2 * 4 * kNetSize * kNetSize + 128u);
        EXPECT_EQ(tab[2].size, 0u);
        // Entry 1 too short for the scratch: the carve fails.
        MEM_TAB shortTab[5];
        std::memcpy(shortTab, tab, sizeof shortTab);
        // 256 bytes hold the instance's part but none of the 2,048 bytes of buffers that are
        // carved from the same entry.
        shortTab[1].size = 256;
        // The guarded memory is allocated to the shortened sizes, so a carve that wrote before
        // noticing the shortage would damage the guards.
        objectfind_test::GuardedMemory memory;
        memory.allocate(shortTab, 5);
        EXPECT_EQ(api->initWorkSpace(param(0, 4), l.handle, shortTab, &ws), DFR_ERR_CARVE);
        EXPECT_TRUE(memory.intact());
        // The refused carve must leave the handle usable: the same handle now takes a workspace of
        // the full size.
        ASSERT_EQ(l.buildWorkspace(param(0, 4), ws), DFR_OK);
        EXPECT_EQ(api->releaseWorkspace(ws), DFR_OK);
    }
}

TEST_F(QualityModes, VersionInfoAndRelease)
{
    Library l(kRecognition, qualityModel(allModes(cropMode()), false));
    ASSERT_EQ(l.build(param()), DFR_OK);
    // The version is read through a built handle, and a null handle is refused even though the
    // output record is given.
    DFR_VERSION v{};
    ASSERT_EQ(VEZFR_Quality_GetVersion(l.handle, &v), DFR_OK);
    EXPECT_STREQ(v.algVersion, "DFRv5.0.1build20200710");
    EXPECT_STREQ(v.modelVersion, "kit-quality v3");
    EXPECT_EQ(v.packedVersion, 0x140128EAu);
    EXPECT_EQ(VEZFR_Quality_GetVersion(nullptr, &v), DFR_ERR_NULL);
    // These calls take no handle, so they have to succeed on their own in both builds.
    EXPECT_EQ(VEZFR_Quality_GetInfo_v4(), DFR_OK);
    EXPECT_EQ(VEZFD_Quality_GetInfo_v4(), DFR_OK);
    EXPECT_EQ(VEZFR_Quality_Release_Handle_v4(nullptr), DFR_ERR_NULL);
    EXPECT_EQ(VEZFD_Quality_Release_Workspace_v4(nullptr), DFR_ERR_NULL);
}

class QualityDecoding : public QualityTest {};

namespace {

// Slots are numbered from 1 but stored as rows from 0, so slot 21 becomes row 20. Slot must be at
// least 1, since 0 would wrap to the largest unsigned value. By default a head reads one value
// into column 0.
modelkit::QualityHead head(uint32_t blob, uint32_t slot, uint32_t decoder, uint32_t column = 0, uint32_t count = 1)
{
    modelkit::QualityHead h;
    h.blob = blob;
    h.row = slot - 1;
    h.column = column;
    h.decoder = decoder;
    h.outputCount = count;
    return h;
}

} // namespace

TEST_F(QualityDecoding, SlotRules)
{
    modelkit::QualityMode m = cropMode();
    std::vector<std::vector<float>> blobs;
    // The returned index is the blob's place in the list, and the scripted net gives the blobs in
    // that same order. A head can therefore use the result directly as its blob number.
    auto scalar = [&](float v) {
        blobs.push_back({v});
        return static_cast<uint32_t>(blobs.size() - 1);
    };
    auto values = [&](std::vector<float> v) {
        blobs.push_back(std::move(v));
        return static_cast<uint32_t>(blobs.size() - 1);
    };
    // Slot 21: a class head whose outputs are all 0 or negative reads table[0].
    modelkit::QualityHead h = head(values({-1.0f, 0.0f, -0.5f}), 21, 2, 1, 3);
    // The largest output is 0.0 at index 1, so a plain arg-max would give 0.6. Expecting 0.3 pins
    // the rule that an output must be greater than 0 to replace index 0.
    h.table[0] = 0.3f, h.table[1] = 0.6f;
    m.heads.push_back(h);
    // Slots 22 and 23: expectation against the arg-max class 1: d = 0.5 adds nothing, 0.25 does.
    const uint32_t classes = values({0.1f, 0.9f, 0.2f});
    // The class blob peaks at index 1 with 0.9, so d is the expectation minus 1. For slot 22, d =
    // 0.5 leaves table[1] = 0.7; for slot 23, d = 0.25 gives 0.7 + 0.25 x 2.0 = 1.2.
    for (auto [slot, expectation] : {std::pair{22u, 1.5f}, std::pair{23u, 1.25f}}) {
        // The last head aimed at a slot supplies its table and step.
        modelkit::QualityHead e = head(scalar(expectation), slot, 3);
        modelkit::QualityHead c = head(classes, slot, 3, 1, 3);
        c.table[1] = 0.7f;
        c.interp = 2.0f;
        // The order matters: c carries the table and the step, so it has to be the later of the
        // two heads for this slot.
        m.heads.push_back(e);
        m.heads.push_back(c);
    }
    // Slots 25 and 27: gated by column 1 equal to 1.0.
    m.heads.push_back(head(scalar(0.8f), 25, 4));
    // The gate is compared exactly: 0.99 closes it and slot 25 reads -1 in place of 0.8, while 1.0
    // below lets slot 27 keep its 0.8.
    m.heads.push_back(head(scalar(0.99f), 25, 4, 1));
    m.heads.push_back(head(scalar(0.8f), 27, 4));
    m.heads.push_back(head(scalar(1.0f), 27, 4, 1));
    // Slot 20: label mask of columns 0..9.
    const float mask[10] = {1.0f, 0.4f, 0.5f, 1.6f, 1.49f, -0.6f, 0.0f, 2.0f, 0.99f, 0.0f};
    // A bit is set when its column's value rounds to 1. That holds for 1.0, 0.5, 1.49 and 0.99 in
    // columns 0, 2, 4 and 8, giving 1 + 4 + 16 + 256 = 0x115; 1.6 and 2.0 round to 2 and leave
    // their bits clear.
    for (uint32_t c = 0; c < 10; ++c)
        m.heads.push_back(head(scalar(mask[c]), 20, 6, c));
    // Slot 18 negative, slot 24 doubled and cut, slot 26 through the logistic, slot 8 clamped.
    m.heads.push_back(head(scalar(-3.0f), 18, 1));
    m.heads.push_back(head(scalar(0.3f), 24, 1));
    modelkit::QualityHead logistic = head(scalar(0.0f), 26, 1);
    logistic.sigmoid = 1;
    m.heads.push_back(logistic);
    m.heads.push_back(head(scalar(1.7f), 8, 1));
    // Heads left undecoded: values past the blob's end, a blob the net did not give.
    m.heads.push_back(head(values({5.0f, 6.0f, 7.0f}), 14, 1, 0, 5));
    // Blob number 31 is in the accepted range, so the build passes, but the net returns only 23
    // blobs. If this head were decoded it would be the last one aimed at slot 21 and would disturb
    // the 0.3 expected there.
    m.heads.push_back(head(31, 21, 1));
    // A mode holds at most 30 heads, and a longer list would not fit its table in the private
    // data. The list above has 25.
    ASSERT_LE(m.heads.size(), 30u);

    fake_engine::setNetwork(blobsNetwork(blobs));
    for (const Api* api : {&kRecognition, &kCapture}) {
        SCOPED_TRACE(api->capture);
        Library l(*api, qualityModel(allModes(m), api->capture, 1, DFR_QUALITY_ALGORITHM,
                                     static_cast<uint32_t>(blobs.size())));
        ASSERT_EQ(l.build(param()), DFR_OK);
        Picture pic(64, 48);
        DFR_QUALITY_RESULT r;
        // The record is filled with a nonzero pattern first, so the zeros expected in slot14 and
        // the reserved fields show that the library wrote them. The pattern reads as a positive
        // float, so leftovers could not cancel out in the sum checked below.
        std::memset(&r, 0x5A, sizeof r);
        ASSERT_EQ(l.analyse(pic.image, face(), landmark(), r), DFR_OK);
        EXPECT_FLOAT_EQ(r.slot21, 0.3f);
        EXPECT_FLOAT_EQ(r.slot22, 0.7f);
        EXPECT_FLOAT_EQ(r.slot23, 0.7f + 0.25f * 2.0f);
        EXPECT_FLOAT_EQ(r.slot25, -1.0f);
        EXPECT_FLOAT_EQ(r.slot27, 0.8f);
        EXPECT_EQ(r.slot20, 0x115u) << "bits 0, 2, 4 and 8";
        // The slot is unsigned, so -3 must be held at 0 and not wrap to a huge value.
        EXPECT_EQ(r.slot18, 0u);
        EXPECT_FLOAT_EQ(r.slot24, 0.6f);
        EXPECT_FLOAT_EQ(r.slot26, 0.5f);
        EXPECT_FLOAT_EQ(r.clarity, 1.0f);
        EXPECT_EQ(r.slot14, 0.0f);
        EXPECT_FLOAT_EQ(r.faceConfidence, 0.75f);
        EXPECT_EQ(r.reserved4 + r.reserved44 + r.auxScore, 0.0f);
        EXPECT_TRUE(l.intact());
    }
}

TEST_F(QualityDecoding, Slot24AndUnsignedSlots)
{
    // Slot 24 doubles its value and cuts at 1, so 0.7 gives 1.4 and then 1.0, while a negative
    // value becomes -1 whatever its size. Slot 19 drops the fraction, so 3.9 gives 3.
    const struct {
        float value, slot24;
        uint32_t slot19;
    } cases[] = {{-0.1f, -1.0f, 0}, {0.0f, 0.0f, 0}, {0.7f, 1.0f, 0}, {3.9f, 1.0f, 3}, {NAN, NAN, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        fake_engine::reset();
        modelkit::QualityMode m = cropMode();
        // Both heads read blob 0, so a single scripted value drives the float slot and the
        // unsigned slot together.
        m.heads = {head(0, 24, 1), head(0, 19, 1)};
        fake_engine::setNetwork(blobsNetwork({{c.value}}));
        Library l(kCapture, qualityModel(allModes(m), true));
        ASSERT_EQ(l.build(param()), DFR_OK);
        Picture pic(64, 48);
        DFR_QUALITY_RESULT r{};
        ASSERT_EQ(l.analyse(pic.image, face(), landmark(), r), DFR_OK);
        // Comparisons with NaN are false, so cutting at 1 may keep either operand depending on how
        // the minimum is written; both outcomes are accepted.
        if (std::isnan(c.slot24))
            EXPECT_TRUE(std::isnan(r.slot24) || r.slot24 == 1.0f);
        else
            EXPECT_FLOAT_EQ(r.slot24, c.slot24);
        // Converting NaN to an unsigned integer is undefined in C++, so the expected 0 depends on
        // the library handling that case before the conversion.
        EXPECT_EQ(r.slot19, c.slot19);
    }
}

class QualityThresholds : public QualityTest {};

TEST_F(QualityThresholds, DefaultsOfBothSetsLeaveTheOtherWords)
{
    modelkit::QualityMode m = cropMode();
    // Each pair holds the value for set 0 and the value for set 1. The base of 100 or 200 tells
    // the set and the remainder tells the pair, so a wrong set and a wrong pair can be told apart.
    for (uint32_t k = 0; k < DFR_QUALITY_DEFAULT_PAIRS; ++k)
        m.defaults[k] = {100 + k, 200 + k};
    Library l(kRecognition, qualityModel(allModes(m), false));
    ASSERT_EQ(l.build(param()), DFR_OK);
    // Pair index of each threshold word, -1 for words the defaults leave alone.
    std::vector<int32_t> pairOf(49, -1);
    // The position is the threshold word and the entry is the pair it takes: word 0 takes pair 2,
    // so it reads 102 in set 0 and 202 in set 1. Pairs 1 and 12 go to no word.
    const int32_t first[16] = {2, 0, 3, 4, 5, 6, 7, 8, 9, 14, 10, 11, -1, 13, 17, 15};
    std::copy(std::begin(first), std::end(first), pairOf.begin());
    pairOf[48] = 16;
    for (uint32_t set : {0u, 1u}) {
        // The record is handled as raw words so that fields of any type compare bit for bit. Each
        // word starts with its own marker, which exposes a default written to the wrong place as
        // well as one that is missing.
        uint32_t words[49];
        for (uint32_t w = 0; w < 49; ++w)
            words[w] = 0xC0DE0000u + w;
        ASSERT_EQ(VEZFR_Quality_GetDefaultThreshold_v4(l.handle, l.workspace, set,
                                                       reinterpret_cast<DFR_QUALITY_THRESHOLD*>(words)),
                  DFR_OK);
        for (uint32_t w = 0; w < 49; ++w)
            EXPECT_EQ(words[w], pairOf[w] < 0 ? 0xC0DE0000u + w : (set == 0 ? 100u : 200u) + pairOf[w]) << w;
    }
    DFR_QUALITY_THRESHOLD t{};
    EXPECT_EQ(VEZFR_Quality_GetDefaultThreshold_v4(l.handle, l.workspace, 2, &t), DFR_QUA_ERR_PARAM);
    // Reading defaults needs the workspace, unlike the score check, which is called with a null
    // one in the next test.
    EXPECT_EQ(VEZFR_Quality_GetDefaultThreshold_v4(l.handle, nullptr, 0, &t), DFR_ERR_NULL);
}

TEST_F(QualityThresholds, ChecksAreStrictAndFollowTheirSwitches)
{
    modelkit::QualityMode m = cropMode();
    m.switches.fill(1);
    m.switches[3] = 0; // grey levels not checked
    Library l(kRecognition, qualityModel(allModes(m), false));
    ASSERT_EQ(l.build(param()), DFR_OK);
    DFR_QUALITY_THRESHOLD t{};
    // Minimum and maximum limits are all nonzero, so a check that ignored its threshold would show
    // up.
    t.minLandmarkScore = 0.5f, t.minEyeDistance = 20.0f, t.minColorConf = 0.3f, t.minGrayLevelCount = 40;
    t.minGrayMean = 50.0f, t.maxGrayMean = 200.0f, t.minGrayStd = 10.0f, t.maxGrayStd = 80.0f;
    t.minClarity = 0.4f, t.maxPitch = 20.0f, t.maxYaw = 30.0f, t.maxRoll = 15.0f, t.minAuxScore = 0.2f;
    t.minSlot14 = 0.6f, t.minFaceScore = 0.5f;
    DFR_QUALITY_RESULT atLimit{};
    // Every checked field sits exactly on one of its limits and must still pass. Pitch and roll
    // use the negative side, -20 against 20 and -15 against 15, so the angle limits apply to the
    // absolute value.
    atLimit.landmarkScore = 0.5f, atLimit.eyeDistance = 20.0f, atLimit.colorConf = 0.3f, atLimit.grayLevelCount = 40;
    atLimit.grayMean = 200.0f, atLimit.grayStd = 10.0f, atLimit.clarity = 0.4f, atLimit.pitch = -20.0f;
    atLimit.yaw = 30.0f, atLimit.roll = -15.0f, atLimit.auxScore = 0.2f, atLimit.slot14 = 0.6f;
    atLimit.faceScore = 0.5f;
    // The nonzero start values show that a passing check clears both fields.
    DFR_QUALITY_CHECK check{9, 9};
    ASSERT_EQ(VEZFR_Quality_Check_Score_v4(l.handle, l.workspace, &t, &atLimit, &check), DFR_OK);
    EXPECT_EQ(check.failed, 0u);
    EXPECT_EQ(check.failMask, 0u);

    const float step = 0.001f;
    // Each entry pushes one field just past its limit and names the single bit that must appear.
    // The grey level entry drops to 0 against a minimum of 40 yet expects no bit, because its
    // switch is off. For the negative angles, past the limit means subtracting.
    const struct {
        void (*spoil)(DFR_QUALITY_RESULT&, float);
        uint32_t bit;
    } cases[] = {
        {[](DFR_QUALITY_RESULT& r, float d) { r.landmarkScore -= d; }, 0x2},
        {[](DFR_QUALITY_RESULT& r, float d) { r.eyeDistance -= d; }, 0x4},
        {[](DFR_QUALITY_RESULT& r, float d) { r.colorConf -= d; }, 0x8},
        {[](DFR_QUALITY_RESULT& r, float) { r.grayLevelCount = 0; }, 0x0},
        {[](DFR_QUALITY_RESULT& r, float d) { r.grayMean += d; }, 0x20},
        {[](DFR_QUALITY_RESULT& r, float d) { r.grayStd -= d; }, 0x40},
        {[](DFR_QUALITY_RESULT& r, float d) { r.pitch -= d; }, 0x80},
        {[](DFR_QUALITY_RESULT& r, float d) { r.yaw += d; }, 0x100},
        {[](DFR_QUALITY_RESULT& r, float d) { r.roll -= d; }, 0x200},
        {[](DFR_QUALITY_RESULT& r, float d) { r.clarity -= d; }, 0x400},
        {[](DFR_QUALITY_RESULT& r, float d) { r.slot14 -= d; }, 0x800},
        {[](DFR_QUALITY_RESULT& r, float d) { r.auxScore -= d; }, 0x1000},
        {[](DFR_QUALITY_RESULT& r, float d) { r.faceScore -= d; }, 0x2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bit);
        // Starting again from the limit values keeps the failures from adding up across entries,
        // so the mask can be compared for equality.
        DFR_QUALITY_RESULT r = atLimit;
        c.spoil(r, step);
        ASSERT_EQ(VEZFR_Quality_Check_Score_v4(l.handle, nullptr, &t, &r, &check), DFR_OK);
        EXPECT_EQ(check.failMask, c.bit);
        EXPECT_EQ(check.failed, c.bit != 0 ? 1u : 0u);
    }
    EXPECT_EQ(VEZFR_Quality_Check_Score_v4(l.handle, nullptr, nullptr, &atLimit, &check), DFR_ERR_NULL);
}

TEST_F(QualityThresholds, ChooseKeepsTheFirstOnEqualScores)
{
    DFR_QUALITY_RESULT a{}, b{};
    a.faceScore = b.faceScore = 0.4f;
    // The start value 7 is neither answer, so a call that returned success without writing the
    // choice would be caught.
    uint32_t choice = 7;
    ASSERT_EQ(VEZFD_Quality_Choose_v4(&a, &b, &choice), DFR_OK);
    EXPECT_EQ(choice, 0u);
    b.faceScore = 0.41f;
    ASSERT_EQ(VEZFD_Quality_Choose_v4(&a, &b, &choice), DFR_OK);
    EXPECT_EQ(choice, 1u);
    // The same two records are given in swapped order: the better one is now first and the answer
    // is 0, which shows that the choice is a position in the argument list.
    ASSERT_EQ(VEZFD_Quality_Choose_v4(&b, &a, &choice), DFR_OK);
    EXPECT_EQ(choice, 0u);
    EXPECT_EQ(VEZFD_Quality_Choose_v4(&a, nullptr, &choice), DFR_ERR_NULL);
}

class QualityBatch : public QualityTest {};

TEST_F(QualityBatch, CountUpToTheBatchWithOneEngineCallPerStep)
{
    modelkit::QualityMode m = cropMode();
    // The single net runs in two steps, and the only head reads step 1, so the result has to come
    // from the second call's output.
    m.steps = 2;
    m.prepSize[1] = {kNetSize, kNetSize};
    m.heads = {head(0, 8, 1)};
    m.heads.back().step = 1;
    // The output has one value per face, taken from the start of that face's plane of h x w bytes.
    // For face 2 the plane begins at 2 x 16 x 16 = 512 and holds 100, giving 100 / 255.
    fake_engine::setNetwork([](const fake_engine::Input& in) {
        // Clarity of face j: its input's first byte / 255.
        fake_engine::Output o{{in.n, 1, 1, 1}, {}};
        for (uint32_t j = 0; j < in.n; ++j)
            o.data.push_back(in.data[size_t(j) * in.h * in.w] / 255.0f);
        return std::vector<fake_engine::Output>{o};
    });
    Library l(kRecognition, qualityModel(allModes(m), false, 1, DFR_QUALITY_ALGORITHM, 1));
    ASSERT_EQ(l.build(param(1, 4)), DFR_OK);
    std::vector<Picture> pics;
    // The pictures are uniform at 20, 60, 100, 140 and 180, so cropping and resizing keep the
    // value and each face can be recognised in the results.
    for (uint32_t j = 0; j < 5; ++j)
        pics.emplace_back(64, 48, static_cast<uint8_t>(40 * j + 20));
    std::vector<DFR_IMAGE> images;
    // The image records are copied only after all pictures exist, because growing the vector can
    // move its elements.
    for (const Picture& p : pics)
        images.push_back(p.image);
    // Five faces are prepared although the batch is 4, so the later call with a count of 5 has
    // real data behind it and can only be refused for its count.
    const std::vector<DFR_FACE> faces(5, face());
    const std::vector<DFR_LANDMARK> marks(5, landmark());
    DFR_QUALITY_RESULT results[5];
    ASSERT_EQ(
        VEZFR_Quality_BatchAnalysis_v4(l.handle, l.workspace, 4, images.data(), faces.data(), marks.data(), results),
        DFR_OK);
    // Two calls for two steps: the four faces go through together, where one call per face would
    // make eight.
    EXPECT_EQ(fake_engine::record().process, 2);
    for (uint32_t j = 0; j < 4; ++j)
        EXPECT_FLOAT_EQ(results[j].clarity, (40 * j + 20) / 255.0f);
    const VZANN_PROC_INPUT& in = fake_engine::record().processes.back();
    const uint32_t shape[4] = {4, 1, kNetSize, kNetSize};
    EXPECT_EQ(0, std::memcmp(in.inputs[0].blob.shape, shape, sizeof shape));
    EXPECT_EQ(in.inputs[0].blob.strideDims[0], 4u);
    EXPECT_EQ(in.inputs[0].blob.strideDims[1], 1u);
    const VZANN_PROC_OUTPUT& given = fake_engine::record().outputsGiven.back();
    for (uint32_t k = 0; k < 1; ++k) {
        EXPECT_EQ(given.outputs[k].dataType, static_cast<uint32_t>(VZANN_DT_F32));
        EXPECT_EQ(given.outputs[k].reserved76, 18u);
    }
    EXPECT_EQ(
        VEZFR_Quality_BatchAnalysis_v4(l.handle, l.workspace, 5, images.data(), faces.data(), marks.data(), results),
        DFR_QUA_ERR_COUNT);
    EXPECT_EQ(
        VEZFR_Quality_BatchAnalysis_v4(l.handle, l.workspace, 0, images.data(), faces.data(), marks.data(), results),
        DFR_QUA_ERR_COUNT);
    // The count is still 2, so the refusals of 5 and 0 came before any engine call.
    EXPECT_EQ(fake_engine::record().process, 2);
    EXPECT_TRUE(l.intact());
}

TEST_F(QualityBatch, OneHandleServesTwoWorkspacesAndStaysUnchanged)
{
    modelkit::QualityMode m = cropMode();
    // The three scripted values 0.6, 1.0 and 0.0 feed four heads: slots 9 and 10 both read blob 2.
    m.heads = {head(0, 8, 1), head(1, 14, 1)};
    m.heads[0].params = modelkit::qualityClarityParams();
    m.heads.push_back(head(2, 9, 1));
    m.heads.back().params = modelkit::qualityAngleParams();
    m.heads.back().split = 1.0f;
    m.heads.push_back(head(2, 10, 1));
    m.heads.back().params = modelkit::qualityAngleParams();
    fake_engine::setNetwork(blobsNetwork({{0.6f}, {1.0f}, {0.0f}}));
    Library l(kCapture, qualityModel(allModes(m), true, 1, DFR_QUALITY_ALGORITHM, 3));
    ASSERT_EQ(l.build(param()), DFR_OK);
    void* second = nullptr;
    ASSERT_EQ(l.buildWorkspace(param(), second), DFR_OK);
    // The copy is taken after both workspaces have been built, so the later comparison covers what
    // the two analyses do to the handle's memory.
    const auto* entry0 = static_cast<const uint8_t*>(l.handleTab[0].base);
    const std::vector<uint8_t> before(entry0, entry0 + l.handleTab[0].size);
    Picture pic(64, 48);
    DFR_QUALITY_RESULT a{}, b{};
    ASSERT_EQ(l.analyse(l.workspace, pic.image, face(), landmark(), a), DFR_OK);
    ASSERT_EQ(l.analyse(second, pic.image, face(), landmark(), b), DFR_OK);
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
    // This keeps the equality above from being satisfied by two results that were left at zero.
    EXPECT_GT(a.faceScore, 0.101f);
    EXPECT_EQ(0, std::memcmp(before.data(), entry0, before.size())) << "the handle is read-only";
    EXPECT_EQ(VEZFD_Quality_Release_Workspace_v4(second), DFR_OK);
}

class QualityPrivate : public QualityTest {};

TEST_F(QualityPrivate, IndexesOutsideWhatTheLibraryReadsAreRefused)
{
    const uint32_t header = modelkit::qualityHeaderAt(DFR_QUALITY_MODE_BALANCE);
    const uint32_t head0 = modelkit::qualityBlockAt(DFR_QUALITY_MODE_BALANCE, false) + DFR_QB_HEADS_AT;
    const uint32_t prep0 = header + DFR_QH_PREP_AT;
    // Offsets count from the start of the private block. The head count entry changes the block of
    // mode 0, while the others change balance. Several values are one past the last legal index:
    // row 27 after slot 27's row 26, column 10 after 9, and step net 1 when there is only one net.
    const struct {
        const char* what;
        uint32_t at, value;
    } cases[] = {
        {"head count", modelkit::qualityBlockAt(0, false) + DFR_QB_HEAD_COUNT_AT, 31},
        {"head step", head0 + DFR_QD_STEP_AT, 6},
        {"head blob", head0 + DFR_QD_BLOB_AT, 32},
        {"slot row", head0 + DFR_QD_ROW_AT, 27},
        {"slot column", head0 + DFR_QD_COLUMN_AT, 10},
        {"decoder type", head0 + DFR_QD_DECODER_AT, 7},
        {"step count", header + DFR_QH_STEP_COUNT_AT, 7},
        {"step net", header + DFR_QH_STEP_NET_AT, 1},
        {"point count", prep0 + DFR_QP_POINT_COUNT_AT, 5},
        {"landmark index", prep0 + DFR_QP_LANDMARK_AT + 4, 100},
        // Step 0's prepared picture higher or wider than the largest picture.
        {"prepared height", header + DFR_QH_PREP_SIZE_AT, DFR_NET_MAX_SIDE + 1},
        {"prepared width", header + DFR_QH_PREP_SIZE_AT + 4, 492576},
    };
    modelkit::QualityMode m = cropMode();
    m.heads = {head(0, 8, 1)};
    // Two points put landmark[1] in use, and its index 99 is the highest accepted. The landmark
    // entry above changes that same word to 100, so the pair of builds fixes the limit from both
    // sides.
    m.prep[0].points = 2;
    m.prep[0].landmark[1] = 99;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake_engine::reset();
        modelkit::FaceSection s;
        s.name = s.module = DFR_QUALITY_SECTION_KEY;
        s.algorithm = DFR_QUALITY_ALGORITHM;
        s.nets = {{netBlob(0), modelkit::faceNetConfig(1, kNetSize, kNetSize, 1), 0, 0}};
        s.privateBlock = modelkit::qualityPrivate(allModes(m), false);
        modelkit::FaceModelFile file = modelkit::buildFaceModel({s});
        // The block's place in the file is added here, turning the offset in the table into one
        // that can be patched in the whole model.
        const uint32_t at = file.layout[0].privateBlock + c.at;
        {
            Library good(kRecognition, file.bytes);
            ASSERT_EQ(good.build(param()), DFR_OK) << "the model is sound before the change";
        }
        std::vector<uint8_t> bad = file.bytes;
        modelkit::putU32(bad, at, c.value);
        Library atSizing(kRecognition, bad);
        EXPECT_EQ(atSizing.buildHandle(param()), DFR_ERR_MODEL);
        // Sized while sound, changed before the build.
        Library atBuild(kRecognition, file.bytes);
        ASSERT_EQ(kRecognition.getModelSize(&atBuild.model_, param(), atBuild.handleTab), DFR_OK);
        // The size was computed from sound bytes, so the build cannot rely on the checks made at
        // sizing and has to test the indexes again.
        modelkit::putU32(atBuild.bytes_, at, c.value);
        EXPECT_EQ(atBuild.initHandle(param()), DFR_ERR_MODEL);
        EXPECT_TRUE(fake_engine::record().liveModels.empty());
    }
    // Private data one byte short of each build's size.
    for (const Api* api : {&kRecognition, &kCapture}) {
        modelkit::FaceSection s;
        s.name = s.module = DFR_QUALITY_SECTION_KEY;
        s.algorithm = DFR_QUALITY_ALGORITHM;
        s.nets = {{netBlob(0), modelkit::faceNetConfig(1, kNetSize, kNetSize, 1), 0, 0}};
        s.privateBlock = modelkit::qualityPrivate(allModes(cropMode()), api->capture);
        // The two builds expect blocks of different sizes, so each is shortened from its own. The
        // byte is removed before the file is built, which keeps the recorded layout consistent and
        // leaves the block's size as the only thing wrong.
        s.privateBlock.pop_back();
        Library l(*api, modelkit::buildFaceModel({s}).bytes);
        EXPECT_EQ(l.buildHandle(param()), DFR_ERR_MODEL);
    }
}
