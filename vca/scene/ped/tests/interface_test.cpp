// The rule engine's interface: sizing, creation, the checks of Process, configuration types
// and the version word.
#include <gtest/gtest.h>

#include "ped_driver.h"

using pedtest::Engine;
using pedtest::plugin_create_param;

namespace {

// These tests call the engine's plain functions and compare return codes, with a few output fields
// where a call succeeds. The path is fixed: RAVURO_GetMemSize fills the memory table, the caller
// puts an aligned block into tab[0], RAVURO_Create turns it into a handle, and the other calls
// work on that handle. Tests that need a working engine take it from pedtest::Engine. They call
// RAVURO_Process directly where an argument must be wrong in a way the helper's process() does not
// offer.
TEST(RavuroInterface, PluginParametersAskTheDocumentedSize)
{
    PED_CREATE_PARAM p = plugin_create_param();
    MEM_TAB tab[3];
    ASSERT_EQ(RAVURO_GetMemSize(&p, tab), PED_OK);
#if UINTPTR_MAX == 0xFFFFFFFF
    // The byte count is compared only where pointers are 32 bits wide, because a size that
    // includes pointers changes with their width.
    EXPECT_EQ(tab[0].size, 3843072u);
#endif
    EXPECT_EQ(tab[0].alignment, 128u);
    EXPECT_EQ(tab[0].space, 16u);
    EXPECT_EQ(tab[1].size, 0u);
    EXPECT_EQ(tab[2].alignment, 128u);
    Engine e;
    EXPECT_EQ(e.create_rc(), PED_OK);
}

TEST(RavuroInterface, SizingAndCreationRefuseBadParameters)
{
    struct Case {
        const char* name;
        // Lambdas without captures convert to plain function pointers, so each row can carry its
        // own edit.
        void (*edit)(PED_CREATE_PARAM&);
        int rc;
    } cases[] = {
        {"small image", [](PED_CREATE_PARAM& p) { p.image.height = 74; }, PED_ERR_IMAGE},
        {"width above Y pitch", [](PED_CREATE_PARAM& p) { p.image.lumaPitch = 191; }, PED_ERR_IMAGE},
        {"width above UV pitch", [](PED_CREATE_PARAM& p) { p.image.chromaPitch = 100; }, PED_ERR_IMAGE},
        {"small analysis size", [](PED_CREATE_PARAM& p) { p.analysis_height = 10; }, PED_ERR_IMAGE},
        {"format", [](PED_CREATE_PARAM& p) { p.image.format = 2; }, PED_ERR_FORMAT},
        {"frame rate 0", [](PED_CREATE_PARAM& p) { p.image.kind = 0; }, PED_ERR_VALUE},
    };
    for (const Case& c : cases) {
        // Each case starts from fresh valid parameters, so the edited field is the one thing
        // wrong.
        PED_CREATE_PARAM p = plugin_create_param();
        c.edit(p);
        MEM_TAB tab[3] = {};
        EXPECT_EQ(RAVURO_GetMemSize(&p, tab), c.rc) << c.name;
        // 4 << 20 is 4194304 bytes, above the 3843072 asked for with 32-bit pointers, so the
        // refusal comes from the parameter and not from lack of room.
        pedtest::AlignedBlock block(4 << 20);
        tab[0].base = block.base;
        tab[0].size = 4 << 20;
        void* h = nullptr;
        EXPECT_EQ(RAVURO_Create(&p, tab, &h), c.rc) << c.name;
    }
    PED_CREATE_PARAM p = plugin_create_param();
    MEM_TAB tab[3] = {};
    EXPECT_EQ(RAVURO_GetMemSize(nullptr, tab), PED_ERR_NULL);
    void* h = nullptr;
    // The table is zeroed, so tab[0].base is null here although the parameters are valid.
    EXPECT_EQ(RAVURO_Create(&p, tab, &h), PED_ERR_NULL) << "null base";
    pedtest::AlignedBlock block(4 << 20);
    tab[0].base = static_cast<uint8_t*>(block.base) + 64;
    tab[0].size = 4 << 20;
    EXPECT_EQ(RAVURO_Create(&p, tab, &h), PED_ERR_SIZE) << "base not 128-aligned";
    tab[0].base = block.base;
    tab[0].size = 100000;
    EXPECT_EQ(RAVURO_Create(&p, tab, &h), PED_ERR_SIZE) << "block too small";
    // h must still be null after the three refused creations above.
    EXPECT_EQ(h, nullptr);
}

TEST(RavuroInterface, LargeCreateImageWorksAtQuarterSize)
{
    Engine e(plugin_create_param(960, 544));
    ASSERT_EQ(e.create_rc(), PED_OK);
    // 480x272 is halved and 960x544 is quartered, and both give the 240x136 grid the engine was
    // created for.
    e.set_frame_size(480, 272); // reduces to the same 240x136
    EXPECT_EQ(e.process(), PED_OK);
    EXPECT_EQ(e.output().pos_info->frame_counter, 1u);
    e.set_frame_size(960, 544);
    EXPECT_EQ(e.process(), PED_OK);
    // This size does not lead to the 240x136 grid, so the frame is refused although the picture
    // itself is a usable one.
    e.set_frame_size(192, 112);
    EXPECT_EQ(e.process(), PED_ERR_IMAGE);
}

TEST(RavuroInterface, ProcessChecksItsArguments)
{
    Engine e;
    ASSERT_EQ(e.create_rc(), PED_OK);
    ASSERT_EQ(e.process(), PED_OK);

    // A wrong input size is refused before the output is touched.
    std::memset(&e.output(), 0xAB, sizeof(PED_PROC_OUTPUT));
    EXPECT_EQ(RAVURO_Process(e.handle(), &e.image(), &e.input(), sizeof(PED_PROC_INPUT) - 1, &e.output(),
                             sizeof(PED_PROC_OUTPUT)),
              PED_ERR_SIZE);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&e.output())[0], 0xAB);
    // The first and last bytes keep the 0xAB pattern, so neither end of the output was cleared or
    // filled before the refusal.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&e.output())[sizeof(PED_PROC_OUTPUT) - 1], 0xAB);
    EXPECT_EQ(RAVURO_Process(e.handle(), &e.image(), &e.input(), sizeof(PED_PROC_INPUT), &e.output(),
                             sizeof(PED_PROC_OUTPUT) + 1),
              PED_ERR_SIZE);
    EXPECT_EQ(
        RAVURO_Process(nullptr, &e.image(), &e.input(), sizeof(PED_PROC_INPUT), &e.output(), sizeof(PED_PROC_OUTPUT)),
        PED_ERR_NULL);

    e.clear_targets();
    // 64 targets with different IDs are the most one frame may carry.
    for (int i = 0; i < 64; ++i)
        e.add_target(i + 1, {0.01f * i, 0.1f, 0.05f, 0.1f});
    EXPECT_EQ(e.process(), PED_OK);
    EXPECT_EQ(e.output().targets.count, 64u);
    // Only the count is raised and no 65th target is filled in, so the check has to come before
    // the list is read.
    e.input().targets.count = 65;
    EXPECT_EQ(e.process(), PED_ERR_VALUE);
    // The target count goes back to 0 so that the region count is the only value out of range.
    e.input().targets.count = 0;
    e.input().region_count = 65;
    EXPECT_EQ(e.process(), PED_ERR_VALUE);
    e.input().region_count = 0;
}

TEST(RavuroInterface, ProcessRefusesAMismatchedSourceImage)
{
    Engine e;
    ASSERT_EQ(e.process(), PED_OK);
    VCA_IMAGE source = e.image();
    // The source image must carry the same time stamp as the image passed beside it; a difference
    // of 1 is enough to refuse.
    source.timeStamp += 1;
    VCA_IMAGE* ptr = &source;
    e.input().src_image = &ptr;
    EXPECT_EQ(RAVURO_Process(e.handle(), &e.image(), &e.input(), sizeof(PED_PROC_INPUT), &e.output(),
                             sizeof(PED_PROC_OUTPUT)),
              PED_ERR_VALUE);
    // The stamp is restored first, so the null plane alone causes the next error.
    source.timeStamp -= 1;
    source.third = nullptr;
    EXPECT_EQ(RAVURO_Process(e.handle(), &e.image(), &e.input(), sizeof(PED_PROC_INPUT), &e.output(),
                             sizeof(PED_PROC_OUTPUT)),
              PED_ERR_NULL);
    // The input still points to the source with the null plane, so PED_ERR_FORMAT instead of
    // PED_ERR_NULL shows that the image's own format is checked first.
    VCA_IMAGE image = e.image();
    image.format = 3;
    EXPECT_EQ(
        RAVURO_Process(e.handle(), &image, &e.input(), sizeof(PED_PROC_INPUT), &e.output(), sizeof(PED_PROC_OUTPUT)),
        PED_ERR_FORMAT);
    image = e.image();
    image.kind = 0;
    EXPECT_EQ(
        RAVURO_Process(e.handle(), &image, &e.input(), sizeof(PED_PROC_INPUT), &e.output(), sizeof(PED_PROC_OUTPUT)),
        PED_ERR_VALUE);
}

TEST(RavuroInterface, VersionAndConfigurationTypes)
{
    uint32_t version = 0;
    // The version can be read without a handle.
    EXPECT_EQ(RAVURO_GetConfig(nullptr, PED_GET_VERSION, &version, 4), PED_OK);
    // The word is 1 << 26, 9 << 21, 2 << 16, 22 << 9, 5 << 5 and 7 added together; the shifts and
    // masks below take these fields apart again.
    EXPECT_EQ(version, 86125735u);
    EXPECT_EQ(version >> 26, 1u);
    EXPECT_EQ((version >> 21) & 31, 9u);
    EXPECT_EQ((version >> 16) & 31, 2u);
    EXPECT_EQ((version >> 9) & 127, 22u);
    EXPECT_EQ((version >> 5) & 15, 5u);
    EXPECT_EQ(version & 31, 7u);
    EXPECT_EQ(RAVURO_GetConfig(nullptr, PED_GET_VERSION, &version, 8), PED_ERR_SIZE);
    EXPECT_EQ(RAVURO_GetConfig(nullptr, PED_GET_VERSION, nullptr, 4), PED_ERR_NULL);
    // Type 3 without a handle fails on the null handle, while the same type with a handle below
    // fails on its value.
    EXPECT_EQ(RAVURO_GetConfig(nullptr, 3, &version, 4), PED_ERR_NULL);

    Engine e;
    EXPECT_EQ(RAVURO_GetConfig(e.handle(), 3, &version, 4), PED_ERR_VALUE);
    uint32_t kv[2] = {PED_KEY_CLS, 1};
    EXPECT_EQ(RAVURO_SetConfig(e.handle(), 3, kv, 8), PED_ERR_VALUE);
    EXPECT_EQ(RAVURO_SetConfig(e.handle(), PED_SET_KEY, kv, 8), PED_OK);
    kv[1] = 2;
    EXPECT_EQ(RAVURO_SetConfig(e.handle(), PED_SET_KEY, kv, 8), PED_ERR_VALUE);
    uint32_t other[2] = {PED_KEY_UNSETTABLE, 0};
    EXPECT_EQ(RAVURO_SetConfig(e.handle(), PED_SET_KEY, other, 8), PED_ERR_VALUE);
    // kv still holds the refused value 2, so PED_ERR_SIZE shows that the size is checked before
    // the content.
    EXPECT_EQ(RAVURO_SetConfig(e.handle(), PED_SET_KEY, kv, 4), PED_ERR_SIZE);
    EXPECT_EQ(RAVURO_SetConfig(e.handle(), PED_SET_KEY, nullptr, 8), PED_ERR_NULL);
    auto list = std::make_unique<PED_RULE_LIST_EX>();
    std::memset(list.get(), 0, sizeof(*list));
    EXPECT_EQ(RAVURO_SetConfig(e.handle(), PED_SET_RULES_EX, list.get(), sizeof(*list) - 1), PED_ERR_SIZE);
    EXPECT_EQ(RAVURO_SetConfig(e.handle(), PED_SET_RULES_EX, list.get(), sizeof(*list)), PED_OK);
    // The same zeroed buffer serves as the other list type, and what changes is the type and the
    // size passed with it.
    EXPECT_EQ(RAVURO_SetConfig(e.handle(), PED_SET_RULES, list.get(), sizeof(PED_RULE_LIST)), PED_OK);
    // A restart carries no data, so a null pointer with size 0 is accepted; the handle is still
    // required.
    EXPECT_EQ(RAVURO_SetConfig(e.handle(), PED_SET_RESTART, nullptr, 0), PED_OK);
    EXPECT_EQ(RAVURO_SetConfig(nullptr, PED_SET_RESTART, nullptr, 0), PED_ERR_NULL);
}

} // namespace
