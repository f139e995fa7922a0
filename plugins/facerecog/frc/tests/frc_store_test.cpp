// The channel's creation and the library store: commands and queries.
#include <memory>

#include "frc_ctrl.h"
#include "frc_fixture.h"
#include "plt_test_control.h"

namespace frc_testing {
namespace {

using Store = FrcService;

// The store's high-water mark, looked at from inside: hosts see it only through slot numbers.
uint32_t mark()
{
    // The mark is one above the highest slot in use, so three adds into an empty store give 3, and
    // a slot number equal to it is already out of range.
    return frc::ctrl()->store.mark.load();
}

// make_unique zeroes the record, so a test sets only the fields its query type reads; libCount,
// dataLen and pModelData stay 0 or null until then.
std::unique_ptr<AI_FRC_LIB_INFO> infoOf(uint32_t type)
{
    auto info = std::make_unique<AI_FRC_LIB_INFO>();
    info->infoType = type;
    return info;
}

// Each case changes one good parameter block and checks the code Create gives. A plain Create then
// has to succeed: had the refused one left the channel open, it would answer AI_FRC_ERR_IN_USE
// instead.
TEST_F(Store, CreationBlocksOutsideTheLimitsAreRefusedAndLeaveTheChannelClosed)
{
    // len is the block size handed to Create and is separate from the changes made to the block,
    // so a wrong size can be tried with contents that are otherwise good.
    struct Case {
        const char* what;
        uint32_t len;
        void (*change)(AI_FRC_CREATE_PARAM&);
        int code;
    };
    // Lengths lie one byte either side of the accepted 48, and most values lie one step outside
    // their range, so a limit moved by one shows up here.
    const Case cases[] = {
        {"47 bytes", 47, [](AI_FRC_CREATE_PARAM&) {}, AI_FRC_ERR_PARAM},
        {"49 bytes", 49, [](AI_FRC_CREATE_PARAM&) {}, AI_FRC_ERR_PARAM},
        {"maxModel 10,001", 48, [](AI_FRC_CREATE_PARAM& p) { p.maxModel = 10001; }, AI_FRC_ERR_PARAM},
        {"maxLib 513", 48, [](AI_FRC_CREATE_PARAM& p) { p.maxLib = 513; }, AI_FRC_ERR_PARAM},
        {"library id length 0", 48, [](AI_FRC_CREATE_PARAM& p) { p.maxLibIdLen = 0; }, AI_FRC_ERR_ID_LEN},
        {"library id length 33", 48, [](AI_FRC_CREATE_PARAM& p) { p.maxLibIdLen = 33; }, AI_FRC_ERR_ID_LEN},
        {"face id length 0", 48, [](AI_FRC_CREATE_PARAM& p) { p.maxFaceIdLen = 0; }, AI_FRC_ERR_ID_LEN},
        {"face id length 73", 48, [](AI_FRC_CREATE_PARAM& p) { p.maxFaceIdLen = 73; }, AI_FRC_ERR_ID_LEN},
        {"sync without buffers", 48,
         [](AI_FRC_CREATE_PARAM& p) {
             // maxCmpBuf is judged together with bSync: 0 is refused here but accepted in the last
             // case, which does not switch bSync on.
             p.bSync = 1;
             p.maxCmpBuf = 0;
         },
         AI_FRC_ERR_PARAM},
        {"sync with 4 buffers", 48,
         [](AI_FRC_CREATE_PARAM& p) {
             p.bSync = 1;
             p.maxCmpBuf = 4;
         },
         AI_FRC_ERR_PARAM},
        {"a sync batch beyond memory", 48,
         [](AI_FRC_CREATE_PARAM& p) {
             p.bSync = 1;
             p.maxCmpBuf = 3;
             p.syncBatch = 0x40000000;
         },
         AI_FRC_ERR_PARAM},
        {"a sync batch whose buffers wrap 32 bits", 48,
         [](AI_FRC_CREATE_PARAM& p) {
             // The product is what matters: 53,688 x 10,000 is 536,880,000, and at eight bytes
             // each that makes 4,295,040,000, which is 72,704 more than 2^32. A size worked out in
             // 32 bits would come to just 72,704 and look harmless; with 53,687 it would still
             // fit.
             p.bSync = 1;
             p.maxCmpBuf = 2;
             p.syncBatch = 53688;
             p.maxModel = 10000;
         },
         AI_FRC_ERR_PARAM},
        {"no sync and no buffers", 48, [](AI_FRC_CREATE_PARAM& p) { p.maxCmpBuf = 0; }, 0},
    };
    for (const Case& c : cases) {
        // Fresh parameters each round keep one case's change from leaking into the next.
        AI_FRC_CREATE_PARAM p = params();
        c.change(p);
        EXPECT_EQ(create(p, c.len), c.code) << c.what;
        // The accepted case has opened the channel, so it must be closed before the plain Create
        // below, which would otherwise be refused as in use.
        if (c.code == 0) {
            EXPECT_EQ(AiVcaFrcDestroy(AI_FRC_CHANNEL), 0);
        }
        EXPECT_EQ(create(params()), 0) << "the channel opens after: " << c.what;
        AiVcaFrcDestroy(AI_FRC_CHANNEL);
    }
    uint32_t chan = 0;
    EXPECT_EQ(AiVcaFrcCreate(nullptr, nullptr), AI_FRC_ERR_PARAM);
    // The outer block is present but zeroed, so it names no creation block; this is a different
    // refusal path from the null pointers above.
    AI_VCA_CREATE_PARAM noBlock{};
    EXPECT_EQ(AiVcaFrcCreate(&chan, &noBlock), AI_FRC_ERR_PARAM);
}

// A buffer Create cannot have fails it with the allocation code, the model library with -1;
// the channel stays closed and opens at the next Create.
TEST_F(Store, ABufferThatCannotBeHadFailsCreate)
{
    // One entry per named allocation. The expected code differs by buffer, so the test also pins
    // which failure is passed on as -1.
    const struct {
        const char* name;
        int code;
    } cases[] = {{"pAiVcaFrcLib0", AI_FRC_ERR_MEM}, {"pAiVcaFrcOut", AI_FRC_ERR_MEM}, {"vcaFrcModelLib", -1}};
    for (const auto& c : cases) {
        // The failure is armed by allocation name, so the other buffers of the same Create are
        // still granted and the error path has to cope with a half-built channel.
        plt_test_fail_next_alloc_named(c.name);
        EXPECT_EQ(create(params()), c.code) << c.name;
        // Disarmed before the second Create: if the first had never asked for this name, the
        // pending failure would hit the Create that is meant to succeed.
        plt_test_fail_next_alloc_named(nullptr);
        EXPECT_EQ(create(params()), 0) << "the channel opens after: " << c.name;
        AiVcaFrcDestroy(AI_FRC_CHANNEL);
    }
}

// The refused second Create must not touch the two stored models. After Destroy and Create the
// totals are zero, and the first add then gets slot 0 and library entry 0, which shows that the
// numbering restarts too and not just the counts.
TEST_F(Store, ASecondCreateLeavesTheOpenChannelAndANewOneStartsEmpty)
{
    ASSERT_EQ(create(params()), 0);
    ASSERT_EQ(addFaces("lib-A", {"a", "b"}), 0);
    EXPECT_EQ(create(params()), AI_FRC_ERR_IN_USE);
    EXPECT_EQ(totalModel(), 2u) << "the open channel keeps its store";
    ASSERT_EQ(AiVcaFrcDestroy(AI_FRC_CHANNEL), 0);
    ASSERT_EQ(create(params()), 0);
    auto all = infoOf(AI_FRC_INFO_ALL);
    ASSERT_EQ(query(*all), 0);
    EXPECT_EQ(all->totalLib, 0u);
    EXPECT_EQ(all->totalModel, 0u);
    std::vector<AI_FRC_MODEL_HEAD> heads;
    ASSERT_EQ(addFaces("lib-B", {"c"}, &heads), 0);
    EXPECT_EQ(heads[0].faceIndex, 0u) << "no slot survives";
    EXPECT_EQ(heads[0].libIndex, 0u) << "no library entry survives";
}

// Slots 0, 1, 2 are filled and slot 1 is freed; the next two adds must take 1 and then 3. Library
// entries are numbered on their own, so lib-B gets entry 1 while its first face sits in slot 1
// only by coincidence.
TEST_F(Store, AddsFillSlotsInOrderAndReuseTheLowestFreedSlot)
{
    ASSERT_EQ(create(params()), 0);
    std::vector<AI_FRC_MODEL_HEAD> heads;
    ASSERT_EQ(addFaces("lib-A", {"a", "b", "c"}, &heads), 0);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(heads[i].faceIndex, i);
        EXPECT_EQ(heads[i].libIndex, 0u);
    }
    EXPECT_EQ(mark(), 3u);
    auto all = infoOf(AI_FRC_INFO_ALL);
    ASSERT_EQ(query(*all), 0);
    EXPECT_EQ(all->totalLib, 1u);
    EXPECT_EQ(all->totalModel, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(all->libId[0])), "lib-A");
    EXPECT_EQ(all->modelNum[0], 3);

    // With 0 as its second argument remove deletes single faces, found here by library and face
    // identifier; the slot each one held is written back into its head.
    std::vector<AI_FRC_MODEL_HEAD> gone{headOf("lib-A", "b")};
    ASSERT_EQ(remove(gone, 0), 0);
    EXPECT_EQ(gone[0].faceIndex, 1u);
    std::vector<AI_FRC_MODEL_HEAD> next;
    ASSERT_EQ(addFaces("lib-B", {"d", "e"}, &next), 0);
    EXPECT_EQ(next[0].faceIndex, 1u) << "the freed slot before a new one";
    EXPECT_EQ(next[1].faceIndex, 3u);
    EXPECT_EQ(next[0].libIndex, 1u);
}

// The two kinds of delete treat the mark differently: a face delete lowers it by one at most,
// while a library delete searches for the highest slot still used by the others.
TEST_F(Store, DeletesAtTheTopLowerTheMarkAndLibraryDeletesShrinkIt)
{
    ASSERT_EQ(create(params()), 0);
    ASSERT_EQ(addFaces("lib-A", {"a0", "a1"}), 0);
    ASSERT_EQ(addFaces("lib-B", {"b0", "b1"}), 0);
    // Four adds put the mark at 4. Deleting b0 in slot 2 leaves it there, as slot 3 is still
    // above; deleting b1 in slot 3 takes it to 3 and no further. In the reverse order it could
    // have dropped to 2, so the batch order matters.
    std::vector<AI_FRC_MODEL_HEAD> top{headOf("lib-B", "b0"), headOf("lib-B", "b1")};
    ASSERT_EQ(remove(top, 0), 0);
    EXPECT_EQ(mark(), 3u) << "one down for the topmost slot, though the slot below is freed too";
    EXPECT_EQ(totalModel(), 2u);
    std::vector<AI_FRC_MODEL_HEAD> again;
    ASSERT_EQ(addFaces("lib-B", {"b2"}, &again), 0);
    EXPECT_EQ(again[0].faceIndex, 2u);

    // lib-A 0, 1; lib-B 2; lib-C 3, 4: deleting lib-C leaves the mark at 3.
    ASSERT_EQ(addFaces("lib-C", {"c0", "c1"}), 0);
    // With 1 as the second argument the whole library goes and the face identifier is left empty.
    // Slots 3 and 4 are freed, and lib-B's slot 2 is then the highest one held, which gives a mark
    // of 3.
    std::vector<AI_FRC_MODEL_HEAD> lib{headOf("lib-C", "")};
    ASSERT_EQ(remove(lib, 1), 0);
    EXPECT_EQ(lib[0].libIndex, 2u);
    EXPECT_EQ(mark(), 3u) << "shrunk to the highest slot of the other libraries";
    EXPECT_EQ(totalModel(), 3u);
    auto slot = infoOf(AI_FRC_INFO_SLOT);
    uint8_t data[16];
    // A real buffer is supplied so that the refusal can come only from the slot number, not from a
    // missing buffer, which gives the same code.
    slot->pModelData = data;
    slot->dataLen = sizeof data;
    slot->head.faceIndex = 3;
    EXPECT_EQ(query(*slot), AI_FRC_ERR_QUERY) << "slot 3 lies above the mark";
    std::vector<AI_FRC_MODEL_HEAD> after;
    ASSERT_EQ(addFaces("lib-D", {"d0"}, &after), 0);
    EXPECT_EQ(after[0].faceIndex, 3u);
    EXPECT_EQ(after[0].libIndex, 2u) << "the freed library entry is taken again";
    // A missing library and a missing face in a known library have separate codes, and hosts can
    // tell them apart.
    std::vector<AI_FRC_MODEL_HEAD> unknown{headOf("lib-X", "")};
    EXPECT_EQ(remove(unknown, 1), AI_FRC_ERR_NO_LIB);
    std::vector<AI_FRC_MODEL_HEAD> noFace{headOf("lib-A", "zz")};
    EXPECT_EQ(remove(noFace, 0), AI_FRC_ERR_NO_MODEL);
}

// Checks run over the whole batch before anything is stored. In both failing batches the earlier
// models are good, yet the total stays at 1.
TEST_F(Store, AddsThatFailTheirChecksStoreNothing)
{
    // Room for two libraries and four models, small enough to reach both limits with a handful of
    // adds.
    AI_FRC_CREATE_PARAM p = params(2, 4);
    p.bFaceIdCheck = 1;
    ASSERT_EQ(create(p), 0);
    ASSERT_EQ(addFaces("lib-A", {"a"}), 0);
    EXPECT_EQ(addFaces("lib-B", {"b", "a"}), AI_FRC_ERR_FACE_ID_SAME) << "held by a model of another library";
    EXPECT_EQ(totalModel(), 1u);

    std::mt19937 rng(3);
    std::vector<AI_FRC_MODEL_HEAD> heads{headOf("lib-A", "x"), headOf("lib-A", "y"), headOf("lib-A", "z")};
    std::vector<std::vector<uint8_t>> features{randomFeature(rng), randomFeature(rng), randomFeature(rng)};
    // Byte 5 lies in the feature's header, so the third model is spoiled while the first two stay
    // valid.
    features[2][5] = 'X';
    EXPECT_EQ(add(heads, features), AI_FRC_ERR_HEADER);
    EXPECT_EQ(heads[0].faceIndex, 2u) << "the failing model's number";
    EXPECT_EQ(totalModel(), 1u);

    std::vector<AI_FRC_MODEL_HEAD> shortOnes{headOf("lib-A", "s")};
    std::vector<std::vector<uint8_t>> tiny{std::vector<uint8_t>(15, 0)};
    EXPECT_EQ(add(shortOnes, tiny), AI_FRC_ERR_PARAM) << "a feature shorter than its header";

    ASSERT_EQ(addFaces("lib-B", {"b"}), 0);
    // Two of four slots are taken at this point, so the refusal comes from the library limit. The
    // adds after it go to lib-A, which exists, so the last refusal comes from the model limit.
    EXPECT_EQ(addFaces("lib-C", {"c"}), AI_FRC_ERR_FULL) << "a third library of two";
    ASSERT_EQ(addFaces("lib-A", {"a2", "a3"}), 0);
    EXPECT_EQ(addFaces("lib-A", {"a4"}), AI_FRC_ERR_FULL) << "a fifth model of four";
    EXPECT_EQ(totalModel(), 4u);
}

TEST_F(Store, ClearEmptiesTheStoreAndQueriesAnswerWhatItHolds)
{
    ASSERT_EQ(create(params()), 0);
    std::vector<AI_FRC_MODEL_HEAD> heads;
    ASSERT_EQ(addFaces("lib-A", {"a0", "a1"}, &heads), 0);
    ASSERT_EQ(addFaces("lib-B", {"b0"}), 0);

    // Counts come back in the order the libraries were asked for, not the order they were stored,
    // while the two totals cover the whole store.
    auto given = infoOf(AI_FRC_INFO_GIVEN);
    given->libCount = 3;
    putLibId(given->libId[0], "lib-B");
    putLibId(given->libId[1], "lib-none");
    putLibId(given->libId[2], "lib-A");
    // A marker value: it shows whether the query leaves the entry alone or writes 0 for a library
    // it cannot find.
    given->modelNum[1] = 77;
    ASSERT_EQ(query(*given), 0);
    EXPECT_EQ(given->totalLib, 2u);
    EXPECT_EQ(given->totalModel, 3u);
    EXPECT_EQ(given->modelNum[0], 1);
    EXPECT_EQ(given->modelNum[1], 77) << "an unknown library keeps its count";
    EXPECT_EQ(given->modelNum[2], 2);

    std::vector<uint8_t> data(kFeatureBytes, 0);
    auto find = infoOf(AI_FRC_INFO_FIND);
    find->head = headOf("lib-A", "a1");
    find->pModelData = data.data();
    find->dataLen = static_cast<uint32_t>(data.size());
    ASSERT_EQ(query(*find), 0);
    EXPECT_EQ(find->head.faceIndex, 1u);
    EXPECT_EQ(std::memcmp(data.data(), AI_FRC_FEATURE_HEADER, AI_FRC_FEATURE_HEADER_BYTES), 0);
    find->head = headOf("lib-B", "a1");
    EXPECT_EQ(query(*find), AI_FRC_ERR_NO_MODEL) << "the face in another library";
    // The head still names a face that is not there, so getting AI_FRC_ERR_QUERY instead of
    // AI_FRC_ERR_NO_MODEL shows that the buffer is checked before the search.
    find->pModelData = nullptr;
    EXPECT_EQ(query(*find), AI_FRC_ERR_QUERY);

    auto slot = infoOf(AI_FRC_INFO_SLOT);
    slot->pModelData = data.data();
    // Four bytes are far fewer than a feature, and the query still succeeds: a short buffer is no
    // error.
    slot->dataLen = 4;
    slot->head.faceIndex = 2;
    EXPECT_EQ(query(*slot), 0);
    std::vector<AI_FRC_MODEL_HEAD> first{heads[0]};
    ASSERT_EQ(remove(first, 0), 0);
    // Slots 1 and 2 are still held, so slot 0 is below the mark and is refused because it is free,
    // not because it is out of range.
    slot->head.faceIndex = 0;
    EXPECT_EQ(query(*slot), AI_FRC_ERR_QUERY) << "a freed slot";

    auto other = infoOf(9);
    EXPECT_EQ(query(*other), AI_FRC_ERR_CONFIG_TYPE);

    AI_FRC_LIB_CMD clear{};
    clear.cmd = AI_FRC_CMD_CLEAR;
    ASSERT_EQ(command(clear), 0);
    auto all = infoOf(AI_FRC_INFO_ALL);
    ASSERT_EQ(query(*all), 0);
    EXPECT_EQ(all->totalLib, 0u);
    EXPECT_EQ(all->totalModel, 0u);
    std::vector<AI_FRC_MODEL_HEAD> fresh;
    ASSERT_EQ(addFaces("lib-C", {"c"}, &fresh), 0);
    EXPECT_EQ(fresh[0].faceIndex, 0u);
    EXPECT_EQ(fresh[0].libIndex, 0u);

    AI_FRC_LIB_CMD nop{};
    nop.cmd = AI_FRC_CMD_NOP;
    EXPECT_EQ(command(nop), 0);
    AI_FRC_LIB_CMD unknown{};
    unknown.cmd = 5;
    EXPECT_EQ(command(unknown), AI_FRC_ERR_CONFIG_TYPE);
}

// With bIndex set, a delete goes by head.faceIndex and the face identifier may be empty. Slot 1 is
// chosen because slot 2 keeps the mark at 3: the second delete then passes the range check and has
// to be caught by the slot being free.
TEST_F(Store, IndexAddressedDeletesCheckTheSlot)
{
    AI_FRC_CREATE_PARAM p = params();
    p.bIndex = 1;
    ASSERT_EQ(create(p), 0);
    ASSERT_EQ(addFaces("lib-A", {"a0", "a1", "a2"}), 0);
    std::vector<AI_FRC_MODEL_HEAD> del{headOf("lib-A", "")};
    del[0].faceIndex = 3;
    EXPECT_EQ(remove(del, 0), AI_FRC_ERR_NO_MODEL) << "at the mark";
    del[0].faceIndex = 1;
    ASSERT_EQ(remove(del, 0), 0);
    EXPECT_EQ(remove(del, 0), AI_FRC_ERR_NO_MODEL) << "already freed";
    EXPECT_EQ(totalModel(), 2u);
    auto find = infoOf(AI_FRC_INFO_FIND);
    uint8_t data[4];
    find->pModelData = data;
    EXPECT_EQ(query(*find), AI_FRC_ERR_MODE) << "no search by identifiers";
}

// Deletes go by slot here although the test does not set bIndex. A slot at the mark gives
// AI_FRC_ERR_PARAM, where the index-addressed channel above gives AI_FRC_ERR_NO_MODEL; a freed
// slot gives the same code in both.
TEST_F(Store, ASynchronousChannelKeepsSlotsOnlyAndRefusesWhatNeedsLists)
{
    AI_FRC_CREATE_PARAM p = params();
    p.bSync = 1;
    p.maxCmpBuf = 2;
    p.syncBatch = 4;
    ASSERT_EQ(create(p), 0);
    std::vector<AI_FRC_MODEL_HEAD> heads;
    ASSERT_EQ(addFaces("lib-A", {"a0", "a1"}, &heads), 0);
    EXPECT_EQ(heads[1].faceIndex, 1u);
    std::vector<AI_FRC_MODEL_HEAD> lib{headOf("lib-A", "")};
    EXPECT_EQ(remove(lib, 1), AI_FRC_ERR_MODE);
    std::vector<AI_FRC_MODEL_HEAD> byIndex{headOf("lib-A", "")};
    byIndex[0].faceIndex = 2;
    EXPECT_EQ(remove(byIndex, 0), AI_FRC_ERR_PARAM) << "at the mark";
    // Slot 1 stays in use, so the mark remains 2 and the repeated delete of slot 0 reaches the
    // check for a freed slot.
    byIndex[0].faceIndex = 0;
    ASSERT_EQ(remove(byIndex, 0), 0);
    EXPECT_EQ(remove(byIndex, 0), AI_FRC_ERR_NO_MODEL) << "already freed";
    EXPECT_EQ(totalModel(), 1u);
    for (uint32_t type : {AI_FRC_INFO_GIVEN, AI_FRC_INFO_FIND}) {
        auto info = infoOf(type);
        uint8_t data[4];
        info->pModelData = data;
        EXPECT_EQ(query(*info), AI_FRC_ERR_MODE) << type;
    }
    Probe probe({}, kFeatureBytes, {});
    EXPECT_EQ(probe.send(), AI_FRC_ERR_MODE);
}

TEST_F(Store, AFullSizeChannelHoldsFiveHundredTwelveLibraries)
{
    ASSERT_EQ(create(params(AI_FRC_MAX_LIB, AI_FRC_MAX_MODEL)), 0);
    std::vector<std::string> none;
    std::mt19937 rng(11);
    std::vector<AI_FRC_MODEL_HEAD> heads;
    std::vector<std::vector<uint8_t>> features;
    // Every model has the same face identifier and differs only by library, so 512 libraries are
    // opened by a single batch and equal identifiers in different libraries have to be accepted.
    for (uint32_t i = 0; i < AI_FRC_MAX_LIB; ++i) {
        heads.push_back(headOf("lib-" + std::to_string(i), "face"));
        features.push_back(randomFeature(rng));
    }
    ASSERT_EQ(add(heads, features), 0);
    EXPECT_EQ(heads[511].libIndex, 511u);
    EXPECT_EQ(addFaces("lib-512", {"face"}), AI_FRC_ERR_FULL);
    EXPECT_EQ(totalModel(), AI_FRC_MAX_LIB);
}

TEST_F(Store, AClosedChannelAndBadRequestsAreRefused)
{
    AI_FRC_LIB_CMD nop{};
    nop.cmd = AI_FRC_CMD_NOP;
    EXPECT_EQ(command(nop), AI_FRC_ERR_NOT_OPEN);
    ASSERT_EQ(create(params()), 0);
    AI_FRC_SUB_PARAM sub{};
    sub.configType = AI_FRC_CONFIG_LIB;
    sub.pBuf = &nop;
    // Both sizes are checked: the command is refused at 59 bytes and taken at 60, and the outer
    // record is refused at 43. The final call, with both right, shows that nothing else was wrong
    // with the request.
    sub.bufSize = 59;
    EXPECT_EQ(AiVcaFrcSetConfig(AI_FRC_CHANNEL, AI_FRC_SET_LIB_CMD, &sub, sizeof sub), AI_FRC_ERR_PARAM);
    sub.bufSize = 60;
    EXPECT_EQ(AiVcaFrcSetConfig(AI_FRC_CHANNEL, AI_FRC_SET_LIB_CMD, &sub, 43), AI_FRC_ERR_PARAM);
    EXPECT_EQ(AiVcaFrcSetConfig(AI_FRC_CHANNEL, AI_FRC_SET_LIB_CMD, &sub, sizeof sub), 0);
    uint32_t word = 7;
    struct Case {
        uint32_t chan, type;
        bool set;
        int code;
    };
    // Which channel numbers are valid depends on the type: set 6 works for channels 0 and 4, but
    // set 13 and get 2 refuse 0. Channel 5 is refused even for type 6, and type 9 is unknown in
    // both directions.
    for (const Case& c :
         {Case{4, 6, true, 0}, Case{4, 7, true, 0}, Case{0, 6, true, 0}, Case{4, 9, true, AI_FRC_ERR_CONFIG_TYPE},
          Case{4, 13, true, 0}, Case{0, 13, true, AI_FRC_ERR_PARAM}, Case{5, 6, true, AI_FRC_ERR_PARAM},
          Case{4, 2, false, 0}, Case{4, 4, false, 0}, Case{4, 6, false, 0}, Case{4, 9, false, AI_FRC_ERR_CONFIG_TYPE},
          Case{0, 2, false, AI_FRC_ERR_PARAM}})
        EXPECT_EQ(c.set ? AiVcaFrcSetConfig(c.chan, c.type, &word, sizeof word)
                        : AiVcaFrcGetConfig(c.chan, c.type, &word, sizeof word),
                  c.code)
            << (c.set ? "set " : "get ") << c.chan << " " << c.type;
    // Type 6 with four bytes was accepted above, so only the null buffer can be the cause.
    EXPECT_EQ(AiVcaFrcSetConfig(AI_FRC_CHANNEL, 6, nullptr, 4), AI_FRC_ERR_PARAM);
    EXPECT_EQ(AiVcaFrcDestroy(3), AI_FRC_ERR_PARAM);
}

} // namespace
} // namespace frc_testing
