// The face tracker interface over the scripted engine: model section and private parameters,
// handle and workspace life cycle, configuration keys, frame checks, results and reset.
#include "fake_engine.h"
#include "fd_mot.h"
#include "track_face_tracker.h"
#include "track_test_support.h"

namespace {

using track_test::Face;
using track_test::FaceTracker;
using track_test::procParam;

// Resetting before each test makes the engine's call counts start afresh, which the checks on
// exact counts rely on.
class Interface : public ::testing::Test {
protected:
    void SetUp() override { fake_engine::reset(); }
    void TearDown() override { fake_engine::reset(); }
};

TEST_F(Interface, HandleFromTheTrackSection)
{
    FaceTracker t;
    ASSERT_EQ(t.buildHandle(), DFR_OK);
    // the kit's smallest handle region, the module record and handle, 128 of slack
    EXPECT_EQ(t.handleTab[0].size, 30720u + 7808u + 128u);
    const auto* h = static_cast<const FD_TRACK_HANDLE*>(t.handle);
    EXPECT_STREQ(h->moduleName, "Track");
    EXPECT_STREQ(h->algName, "MOT");
    EXPECT_EQ(h->netCount, 0u);
    EXPECT_EQ(h->paramCount, 6u);
    EXPECT_FLOAT_EQ(h->param[2], 640.0f);
    // Six values fill slots 0 to 5, and the slot after them must read 0.
    EXPECT_EQ(h->param[6], 0.0f);

    DFR_VERSION v{};
    ASSERT_EQ(VEZFD_Track_GetVersion(t.handle, &v), DFR_OK);
    EXPECT_STREQ(v.algVersion, "DFRv4.6.0build20190305");
    EXPECT_EQ(v.packedVersion, 0x10C02665u);
    EXPECT_STREQ(v.modelVersion, "kit-track v1");
    EXPECT_EQ(v.dependency[0], 0);
    EXPECT_EQ(VEZFD_Track_GetVersion(nullptr, &v), DFR_ERR_NULL);
    // The release calls take no handle: the memory is the caller's, and freeing it stays the
    // caller's job.
    EXPECT_EQ(VEZFD_Track_Release_Handle_v4(), 1u);
    EXPECT_EQ(VEZFD_Track_Release_Workspace_v4(), 1u);
}

TEST_F(Interface, OneNetworkIsLoadedNeverRun)
{
    // The same section as the default model but with one network, to tell loading apart from
    // running.
    FaceTracker t(modelkit::buildFaceModel({modelkit::faceTrackSection(modelkit::faceTrackValues(), 1)}).bytes);
    ASSERT_EQ(t.build(), DFR_OK);
    EXPECT_EQ(static_cast<const FD_TRACK_HANDLE*>(t.handle)->netCount, 1u);
    EXPECT_EQ(fake_engine::record().createModel, 1);
    // Three frames with the same face carry the track past its confirmation at the default
    // sensitivity, so a network run tied to a confirmed track would show up in the counters too.
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(t.frame({{0.1f, 0.1f, 0.1f, 0.15f}}), DFR_OK);
    EXPECT_EQ(fake_engine::record().process, 0);
    EXPECT_EQ(fake_engine::record().create, 0);
    EXPECT_TRUE(t.intact());
}

TEST_F(Interface, MalformedModels)
{
    using modelkit::faceTrackPrivate;
    // Swaps only the private block of an otherwise good section, so a refusal comes from that
    // block.
    auto withPrivate = [](std::vector<uint8_t> block) {
        modelkit::FaceSection s = modelkit::faceTrackSection();
        s.privateBlock = std::move(block);
        return modelkit::buildFaceModel({s}).bytes;
    };
    std::vector<float> fourteen(14, 0.5f), twenty(20, 0.25f);
    // Identical to a good section except for its name, which shows that the section is looked up
    // by name.
    auto noTrack = modelkit::faceTrackSection();
    noTrack.name = "Detect";
    struct Case {
        const char* what;
        std::vector<uint8_t> model;
        uint32_t expect;
        uint32_t params;
    };
    // A count above 14 is cut to 14 before it is compared with the values present. Count 20 with
    // fourteen values therefore passes, and count 20 with ten fails because 14 are needed. A count
    // of 6 is not cut, so three values are too few. Count 0 is valid and gives no parameters.
    const Case cases[] = {
        {"no Track section", modelkit::buildFaceModel({noTrack}).bytes, DFR_ERR_MODEL, 0},
        {"count 6, three values", withPrivate(faceTrackPrivate({0.8f, 0.7f, 0.6f}, 6)), DFR_ERR_MODEL, 0},
        {"no count word", withPrivate({1, 0}), DFR_ERR_MODEL, 0},
        {"count 20, ten values", withPrivate(faceTrackPrivate(std::vector<float>(10, 0.5f), 20)), DFR_ERR_MODEL, 0},
        {"count 20, fourteen values: 14 kept", withPrivate(faceTrackPrivate(fourteen, 20)), DFR_OK, 14},
        {"twenty values: 14 kept", withPrivate(faceTrackPrivate(twenty)), DFR_OK, 14},
        {"count 0", withPrivate(faceTrackPrivate({}, 0)), DFR_OK, 0},
        {"not a model", std::vector<uint8_t>(40, 7), DFR_ERR_MODEL, 0},
    };
    for (const Case& c : cases) {
        FaceTracker t(c.model);
        EXPECT_EQ(t.buildHandle(), c.expect) << c.what;
        if (c.expect == DFR_OK) {
            EXPECT_EQ(static_cast<const FD_TRACK_HANDLE*>(t.handle)->paramCount, c.params) << c.what;
        }
    }
    // The private block's end past the file: the model's own bounds hold.
    auto file = modelkit::buildFaceModel({modelkit::faceTrackSection()});
    // The size field now claims 1,048,576 bytes while the file keeps its length, so the block
    // would end far outside it.
    modelkit::putU32(file.bytes, file.layout[0].head + DFR_SECTION_PRIVATE_SIZE_AT, 1u << 20);
    FaceTracker broken(file.bytes);
    EXPECT_EQ(broken.buildHandle(), DFR_ERR_MODEL);
}

TEST_F(Interface, ArgumentChecks)
{
    FaceTracker t;
    const std::vector<uint8_t> bytes = modelkit::faceTrackModel();
    const DFR_MODEL model{static_cast<uint32_t>(bytes.size()), const_cast<uint8_t*>(bytes.data())};
    MEM_TAB tab[5] = {};
    // In order: first field 4, second field 3 and then 512, fourth field 961 above the third's
    // 960, zero width, zero height.
    const DFR_PROC_PARAM bad[] = {{4, 1, 960, 960, 544, 0, 0, 0},   {1, 3, 960, 960, 544, 0, 0, 0},
                                  {1, 512, 960, 960, 544, 0, 0, 0}, {1, 1, 960, 961, 544, 0, 0, 0},
                                  {1, 1, 0, 0, 544, 0, 0, 0},       {1, 1, 960, 960, 0, 0, 0, 0}};
    for (const DFR_PROC_PARAM& p : bad) {
        EXPECT_EQ(VEZFD_Track_GetModelSize_v4(&model, p, tab), DFR_DET_ERR_PARAM);
        // tab serves as a non-null handle argument only. The parameter error shows that the
        // parameters are judged before a handle is used.
        EXPECT_EQ(VEZFD_Track_GetWorkSpace_v4(p, tab, tab), DFR_DET_ERR_PARAM);
    }
    EXPECT_EQ(VEZFD_Track_GetModelSize_v4(nullptr, procParam(), tab), DFR_ERR_NULL);
    EXPECT_EQ(VEZFD_Track_GetModelSize_v4(&model, procParam(), nullptr), DFR_ERR_NULL);
    void* handle = nullptr;
    ASSERT_EQ(VEZFD_Track_GetModelSize_v4(&model, procParam(), tab), DFR_OK);
    EXPECT_EQ(VEZFD_Track_InitHandle_v4(&model, procParam(), tab, &handle), DFR_ERR_NULL); // sizes, no bases
    std::vector<uint8_t> tooSmall(200);
    // The base is valid now, so what is refused is the size: 200 bytes are far below the planned
    // handle.
    tab[0].base = tooSmall.data();
    tab[0].size = static_cast<uint32_t>(tooSmall.size());
    EXPECT_EQ(VEZFD_Track_InitHandle_v4(&model, procParam(), tab, &handle), DFR_ERR_MEMORY);

    ASSERT_EQ(t.buildHandle(), DFR_OK);
    MEM_TAB work[5];
    EXPECT_EQ(VEZFD_Track_GetWorkSpace_v4(procParam(), nullptr, work), DFR_ERR_NULL);
    ASSERT_EQ(VEZFD_Track_GetWorkSpace_v4(procParam(), t.handle, work), DFR_OK);
    VEZ_TRACK_MEM_TAB core;
    const FD_MOT_PARAM face{9, 120, 960, 544, 0};
    ASSERT_EQ(VCA_MOT_GetMemSize(&face, &core), 1u);
    // The workspace is the core's plan for 120 objects plus 256 bytes, although a new tracker
    // starts with 30 tracks. This is why the track number can be raised to 120 later without new
    // memory.
    EXPECT_EQ(work[0].size, core.entry[0].size + 256u); // 6,781,440 + 256 on the device
    EXPECT_EQ(work[0].alignment, 128u);
    for (int k = 1; k < 5; ++k)
        EXPECT_EQ(work[k].size, 0u);
    void* ws = nullptr;
    // The table has sizes but no memory yet, so it is refused as null.
    EXPECT_EQ(VEZFD_Track_InitWorkSpace_v4(procParam(), t.handle, work, &ws), DFR_ERR_NULL);
    EXPECT_EQ(VEZFD_Track_InitWorkSpace_v4(procParam(), t.handle, work, nullptr), DFR_ERR_NULL);
    // This table still has no memory, yet the answer is the parameter error: the parameters are
    // checked before the table.
    EXPECT_EQ(VEZFD_Track_InitWorkSpace_v4(bad[0], t.handle, work, &ws), DFR_DET_ERR_PARAM);
}

TEST_F(Interface, ConfigurationKeys)
{
    FaceTracker t;
    ASSERT_EQ(t.build(), DFR_OK);
    EXPECT_EQ(t.get(FD_TRACK_KEY_TRACK_NUM), 30);
    EXPECT_EQ(t.get(FD_TRACK_KEY_DET_SENSITIVITY), 3);
    EXPECT_EQ(t.get(FD_TRACK_KEY_TRACK_SENSITIVITY), 3);
    struct Case {
        uint32_t key;
        int32_t value;
        uint32_t expect;
    };
    // These key numbers are not the core's types. Key 1 is the detection sensitivity here and key
    // 2 the tracking sensitivity, whereas in the core type 1 is tracking and type 8 detection.
    // Only the track number is 3 in both.
    for (const Case& c : {Case{3, 0, FD_TRACK_ERR_VALUE}, Case{3, 121, FD_TRACK_ERR_VALUE}, Case{3, 120, DFR_OK},
                          Case{1, 6, FD_TRACK_ERR_VALUE}, Case{2, 0, FD_TRACK_ERR_VALUE}, Case{1, 5, DFR_OK},
                          Case{2, 4, DFR_OK}, Case{6, 1, FD_TRACK_ERR_VALUE}, Case{0, 1, FD_TRACK_ERR_VALUE}})
        EXPECT_EQ(t.set(c.key, c.value), c.expect) << c.key << " " << c.value;
    EXPECT_EQ(t.get(FD_TRACK_KEY_TRACK_NUM), 120);
    EXPECT_EQ(t.get(FD_TRACK_KEY_DET_SENSITIVITY), 5);
    EXPECT_EQ(t.get(FD_TRACK_KEY_TRACK_SENSITIVITY), 4);
    // The value 3 would be in range, so it is the length of 8 that both calls refuse.
    int64_t wide = 3;
    EXPECT_EQ(VEZFD_Track_SetConfig_v4(t.handle, t.workspace, 3, &wide, 8), FD_TRACK_ERR_VALUE);
    EXPECT_EQ(VEZFD_Track_GetConfig_v4(t.handle, t.workspace, 3, &wide, 8), FD_TRACK_ERR_VALUE);
    EXPECT_EQ(VEZFD_Track_SetConfig_v4(t.handle, nullptr, 3, &wide, 4), DFR_ERR_NULL);

    // Lists: the default rule until one is set, zero shields; wrong lengths.
    FD_RULE_LIST rules{};
    ASSERT_EQ(VEZFD_Track_GetConfig_v4(t.handle, t.workspace, 4, &rules, sizeof rules), DFR_OK);
    FD_RULE_LIST expected;
    FD_default_rule_list(&expected);
    EXPECT_EQ(std::memcmp(&rules, &expected, sizeof rules), 0);
    // A wrong list length is a value error when setting but a memory error when reading, unlike
    // the integer keys, which give the value error both ways.
    EXPECT_EQ(VEZFD_Track_SetConfig_v4(t.handle, t.workspace, 4, &rules, 1475), FD_TRACK_ERR_VALUE);
    EXPECT_EQ(VEZFD_Track_GetConfig_v4(t.handle, t.workspace, 4, &rules, 1475), DFR_ERR_MEMORY);
    VCA_SHIELD_LIST_4 shields;
    // The fill proves that the zeros read back, down to the last region, were written by the call.
    std::memset(&shields, 0x11, sizeof shields);
    ASSERT_EQ(VEZFD_Track_GetConfig_v4(t.handle, t.workspace, 5, &shields, sizeof shields), DFR_OK);
    EXPECT_EQ(shields.count, 0u);
    EXPECT_EQ(shields.region[3].vertexCount, 0u);
    EXPECT_EQ(VEZFD_Track_GetConfig_v4(t.handle, t.workspace, 5, &shields, 357), DFR_ERR_MEMORY);
    // An id of 0 makes the list invalid. Reading it back gives id 1, so the refused list replaced
    // nothing.
    rules.rule[0].id = 0;
    EXPECT_EQ(VEZFD_Track_SetConfig_v4(t.handle, t.workspace, 4, &rules, sizeof rules), FD_TRACK_ERR_VALUE);
    ASSERT_EQ(VEZFD_Track_GetConfig_v4(t.handle, t.workspace, 4, &rules, sizeof rules), DFR_OK);
    EXPECT_EQ(rules.rule[0].id, 1);
}

TEST_F(Interface, FrameChecksChangeNoTrack)
{
    FaceTracker t;
    ASSERT_EQ(t.build(), DFR_OK);
    // At sensitivity 5 a face is reported in its first frame, so one frame is enough to have a
    // track to watch.
    ASSERT_EQ(t.set(FD_TRACK_KEY_TRACK_SENSITIVITY, 5), DFR_OK);
    ASSERT_EQ(t.frame({{0.1f, 0.2f, 0.1f, 0.15f}}), DFR_OK);
    ASSERT_EQ(t.result.count, 1u);
    // x = 0.1 of 960 pixels comes back as 96 / 960
    EXPECT_EQ(t.result.face[0].x, 96.0f / 960.0f);
    // The height is cut to whole pixels: 0.15 x 544 = 81.6 becomes 81, and 81 / 544 comes back,
    // slightly less than was sent.
    EXPECT_EQ(t.result.face[0].h, 81.0f / 544.0f);
    EXPECT_EQ(t.result.face[0].state, 1u);
    EXPECT_EQ(t.result.face[0].id, 1);
    // The workspace begins with a pointer to the core's handle. The test reads through it to
    // compare the track record itself, not just the reported result.
    const FD_MOT_HANDLE* core = *static_cast<FD_MOT_HANDLE**>(t.workspace);
    const FD_MOT_TRACKLET before = core->f.tracklet[0];

    DFR_FACE_LIST many{};
    // The 65 faces are all zero and would each be a value error; the image code shows that the
    // count is checked first.
    many.count = 65;
    EXPECT_EQ(t.process(many), FD_TRACK_ERR_IMAGE);
    struct Case {
        const char* what;
        Face face;
    };
    // Each bad face follows a good one, and the whole frame is refused. The good face must not
    // reach the tracker either, or the comparison below would fail.
    for (const Case& c :
         {Case{"w = 0", {0.1f, 0.2f, 0.0f, 0.1f}}, Case{"confidence 1.01", {0.1f, 0.2f, 0.1f, 0.1f, 1.01f}},
          Case{"x below 0", {-0.01f, 0.2f, 0.1f, 0.1f}}, Case{"h above 1", {0.1f, 0.0f, 0.1f, 1.5f}}})
        EXPECT_EQ(t.frame({{0.5f, 0.5f, 0.1f, 0.1f}, c.face}), FD_TRACK_ERR_VALUE) << c.what;
    // Takes a fresh valid image each time and applies one edit, so every entry of the list below
    // has a single fault.
    auto im = [&](auto edit) {
        DFR_IMAGE i = t.image();
        edit(i);
        return i;
    };
    const DFR_IMAGE badImages[] = {
        im([](DFR_IMAGE& i) { i.pitch = 961; }), im([](DFR_IMAGE& i) { i.format = 0; }),
        im([](DFR_IMAGE& i) { i.size -= 4; }),   im([](DFR_IMAGE& i) { i.plane[3] = nullptr; }),
        im([](DFR_IMAGE& i) { i.width = 0; }),   im([](DFR_IMAGE& i) { i.height = 0; })};
    for (const DFR_IMAGE& i : badImages)
        EXPECT_EQ(t.frame({}, &i), FD_TRACK_ERR_IMAGE);
    // Pitch and size follow the width of 961, so the interface's own checks pass. The core refuses
    // the frame as larger than planned, and its code comes through unchanged.
    const DFR_IMAGE wide = t.image(961, 544);
    EXPECT_EQ(t.frame({}, &wide), FD_MOT_ERR_FRAME);
    // Compares the whole track record byte by byte after all refusals; the frame counter still
    // shows only the one good frame.
    EXPECT_EQ(std::memcmp(&core->f.tracklet[0], &before, sizeof before), 0);
    EXPECT_EQ(core->f.clock.frameCounter, 1);
    // many still holds 65 faces, so the null error shows that null arguments are checked before
    // the count.
    EXPECT_EQ(VEZFD_Track_Process_v4(t.handle, t.workspace, nullptr, &many, &t.result), DFR_ERR_NULL);

    // Count 0 still runs the frame: the track is lost and reported with state 0.
    ASSERT_EQ(t.frame({}), DFR_OK);
    ASSERT_EQ(t.result.count, 1u);
    EXPECT_EQ(t.result.face[0].state, 0u);
    EXPECT_EQ(t.result.face[0].id, 1);
    EXPECT_TRUE(t.intact());
}

TEST_F(Interface, ResetRestoresDefaultsAndKeepsShieldsCut)
{
    FaceTracker t;
    ASSERT_EQ(t.build(), DFR_OK);
    // The three values set here all differ from their defaults, so that the reads after the reset
    // can tell the two apart.
    ASSERT_EQ(t.set(FD_TRACK_KEY_TRACK_SENSITIVITY, 5), DFR_OK);
    ASSERT_EQ(t.set(FD_TRACK_KEY_DET_SENSITIVITY, 1), DFR_OK);
    ASSERT_EQ(t.set(FD_TRACK_KEY_TRACK_NUM, 7), DFR_OK);
    VCA_SHIELD_LIST_4 shields{};
    shields.count = 1;
    shields.region[0].id = 3;
    shields.region[0].enable = 1;
    shields.region[0].vertexCount = 4;
    // The polygon covers the left half of the frame. The face from x 0.1 to 0.2 lies inside and is
    // masked, and the one at 0.7 lies outside and is the only one reported.
    const VCA_SHIELD_POINT left[4] = {{0, 0}, {0.5f, 0}, {0.5f, 1}, {0, 1}};
    std::memcpy(shields.region[0].vertex, left, sizeof left);
    ASSERT_EQ(VEZFD_Track_SetConfig_v4(t.handle, t.workspace, 5, &shields, sizeof shields), DFR_OK);
    ASSERT_EQ(t.frame({{0.1f, 0.1f, 0.1f, 0.1f}, {0.7f, 0.1f, 0.1f, 0.1f}}), DFR_OK);
    ASSERT_EQ(t.result.count, 1u);
    EXPECT_NEAR(t.result.face[0].x, 0.7f, 1e-3);

    // Reset accepts key 7 and refuses 6; nothing is reset by the refused call.
    EXPECT_EQ(VEZFD_Track_Reset_v4(t.handle, t.workspace, 6), FD_TRACK_ERR_VALUE);
    ASSERT_EQ(VEZFD_Track_Reset_v4(t.handle, t.workspace, 7), DFR_OK);
    EXPECT_EQ(t.get(FD_TRACK_KEY_TRACK_NUM), 30);
    EXPECT_EQ(t.get(FD_TRACK_KEY_DET_SENSITIVITY), 3);
    EXPECT_EQ(t.get(FD_TRACK_KEY_TRACK_SENSITIVITY), 3);
    VCA_SHIELD_LIST_4 back{};
    ASSERT_EQ(VEZFD_Track_GetConfig_v4(t.handle, t.workspace, 5, &back, sizeof back), DFR_OK);
    // The shields outlast the reset byte for byte, while the integer keys go back to 30, 3 and 3.
    EXPECT_EQ(std::memcmp(&back, &shields, sizeof back), 0);
    // every track gone; the shield read back still masks
    ASSERT_EQ(t.set(FD_TRACK_KEY_TRACK_SENSITIVITY, 5), DFR_OK);
    ASSERT_EQ(t.frame({{0.1f, 0.1f, 0.1f, 0.1f}}), DFR_OK);
    EXPECT_EQ(t.result.count, 0u);
    ASSERT_EQ(t.frame({{0.7f, 0.1f, 0.1f, 0.1f}}), DFR_OK);
    ASSERT_EQ(t.result.count, 1u);
    // Ids start again at 1 after the reset, and the masked face of the frame before has not used
    // one up.
    EXPECT_EQ(t.result.face[0].id, 1);
}

TEST_F(Interface, ResultAreaHoldsTrackNumEntries)
{
    FaceTracker t;
    ASSERT_EQ(t.build(), DFR_OK);
    ASSERT_EQ(t.set(FD_TRACK_KEY_TRACK_SENSITIVITY, 5), DFR_OK);
    ASSERT_EQ(t.set(FD_TRACK_KEY_TRACK_NUM, 2), DFR_OK);
    // Three valid faces against a limit of two tracks: the frame succeeds and the third face is
    // left out.
    ASSERT_EQ(t.frame({{0.1f, 0.1f, 0.05f, 0.05f}, {0.3f, 0.1f, 0.05f, 0.05f}, {0.5f, 0.1f, 0.05f, 0.05f}}), DFR_OK);
    ASSERT_EQ(t.result.count, 2u);
    // entries past the count are left as they were
    uint32_t word = 0;
    // Reads the first four bytes of the third entry as a raw word, whatever field lies there, to
    // find the 0xA5 fill that process() wrote before the call.
    std::memcpy(&word, &t.result.face[2], sizeof word);
    EXPECT_EQ(word, 0xA5A5A5A5u);
    EXPECT_EQ(t.result.reserved[0], 0xA5A5A5A5u);
}

} // namespace
