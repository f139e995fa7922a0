// The plugin kit: the channel slot pool, the free and work queues, the memory-table
// conversion, result delivery and the plugin's descriptor and function table.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dsputil_mem.h"
#include "host_init.h"
#include "kit_channels.h"
#include "kit_mem_tab.h"
#include "kit_plugin_table.h"
#include "dsputil_sem_lock.h"
#include "kit_queue.h"
#include "kit_result.h"

namespace {

class PluginKit : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the host set-up is in place before a test
    // creates locks or allocates memory.
    static void SetUpTestSuite()
    {
        ai_util_setMemDdrId(0, 1);
        ai_util_setCpuId(0);
        ASSERT_EQ(host_pre_init(0), 0);
    }
};

struct Record {
    uint32_t id;
};

TEST_F(PluginKit, QueueHandsRecordsOnInOrderAndDrainsBack)
{
    Record records[3] = {{0}, {1}, {2}};
    plugin_kit::RecordQueue<Record> queue{};
    ASSERT_EQ(queue.init(records, 3), 0);
    EXPECT_EQ(queue.popWork(), nullptr) << "nothing waits at the start";
    Record* a = queue.popFree();
    // One of the three records is still free after the first pop, so this wait succeeds without
    // using its 1000 ms.
    Record* b = queue.waitFree(1000);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    // Pushed in the opposite order to the one they were taken in, so the next check proves that
    // work follows the pushes and not the records' places in the array.
    queue.pushWork(b);
    queue.pushWork(a);
    EXPECT_EQ(queue.popWork(), b) << "the oldest waiting record first";
    queue.giveBack(b);
    // At this point b is free again, a still waits as work and the third record was never taken;
    // draining moves a back, which makes the three counted below.
    queue.drain();
    EXPECT_EQ(queue.popWork(), nullptr);
    std::vector<Record*> free;
    // Popping until null empties the free queue, which the waits below rely on.
    while (Record* r = queue.popFree())
        free.push_back(r);
    EXPECT_EQ(free.size(), 3u) << "every record free again";

    // From a host's result function a queue without a free record answers at once.
    const VcaHostCallbackMark mark(0);
    // The mark makes this thread count as one running a host's result function, so the 1000 ms are
    // not waited out.
    EXPECT_EQ(queue.waitFree(1000), nullptr);
    queue.giveBack(free.front());
    // The mark shortens the wait but does not refuse a record: one that is free is still handed
    // out.
    EXPECT_EQ(queue.waitFree(1000), free.front());
}

// The smallest channel record for the slot pool; bUsed tells a taken slot from a free one, so a
// zeroed array starts out free.
struct Slot {
    uint32_t bUsed;
    uint32_t other;
};

TEST_F(PluginKit, SlotPoolTakesTheFirstFreeAndKnowsWhatWasTaken)
{
    DSP_VCA_SEM_IDX module{};
    ASSERT_TRUE(plugin_kit::createLocks({{&module, "module lock"}}, "plugin_kit_test"));
    Slot slots[2] = {};
    EXPECT_EQ(plugin_kit::takeChannel(module, slots, 2), 0u);
    EXPECT_EQ(plugin_kit::takeChannel(module, slots, 2), 1u);
    // The result 2 is one past the last valid index, so a caller has to compare it with the count
    // before indexing.
    EXPECT_EQ(plugin_kit::takeChannel(module, slots, 2), 2u) << "all taken: the count";
    EXPECT_TRUE(plugin_kit::releaseChannel(module, slots[0]));
    EXPECT_FALSE(plugin_kit::releaseChannel(module, slots[0])) << "given back twice";
    // Slot 1 is still taken, so the search from the front finds the released slot 0 again.
    EXPECT_EQ(plugin_kit::takeChannel(module, slots, 2), 0u);
}

TEST_F(PluginKit, UserDataIsCopiedAndReleased)
{
    const char text[] = "host words";
    plugin_kit::UserData copy{};
    ASSERT_EQ(plugin_kit::copyUserData(copy, text, sizeof text, "kitUser"), 0);
    ASSERT_NE(copy.data, nullptr);
    EXPECT_NE(copy.data, static_cast<const void*>(text));
    // The length covers the terminating zero as well: 10 characters plus 1 make 11 bytes.
    EXPECT_EQ(copy.len, sizeof text);
    EXPECT_EQ(std::memcmp(copy.data, text, sizeof text), 0);
    plugin_kit::releaseUserData(copy);
    EXPECT_EQ(copy.data, nullptr);
    EXPECT_EQ(copy.len, 0u);
    plugin_kit::UserData none{};
    // A null source is accepted whatever its length says, and the 8 is not used to read anything.
    EXPECT_EQ(plugin_kit::copyUserData(none, nullptr, 8, "kitUser"), 0);
    EXPECT_EQ(plugin_kit::copyUserData(none, text, 0, "kitUser"), 0);
    EXPECT_EQ(none.data, nullptr);
}

TEST_F(PluginKit, MemTabEntriesAreSizedPlacedAndAnswered)
{
    // Size 0 stays empty, alignment 1 adds nothing, and 64 gives 100 + 64 + 8 = 172. Space 17 asks
    // for plain memory, which AllCached ignores and PlainAsked grants as uncached; space 2 is
    // cached even with PlainAsked.
    const struct {
        uint32_t size, alignment, space;
        plugin_kit::MemSpaces spaces;
        uint32_t wantSize, wantSpace;
    } cases[] = {
        {0, 64, 0, plugin_kit::MemSpaces::AllCached, 0, DSP_VCA_MEM_SPACE_CACHED},
        {100, 1, 0, plugin_kit::MemSpaces::AllCached, 100, DSP_VCA_MEM_SPACE_CACHED},
        {100, 64, 0, plugin_kit::MemSpaces::AllCached, 172, DSP_VCA_MEM_SPACE_CACHED},
        {100, 64, 17, plugin_kit::MemSpaces::AllCached, 172, DSP_VCA_MEM_SPACE_CACHED},
        {100, 64, 17, plugin_kit::MemSpaces::PlainAsked, 172, DSP_VCA_MEM_SPACE_UNCACHED},
        {100, 64, 2, plugin_kit::MemSpaces::PlainAsked, 172, DSP_VCA_MEM_SPACE_CACHED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << "/" << c.alignment << "/" << c.space);
        MEM_TAB src[2] = {};
        // Entry 0 is left unused on purpose, so each case also shows that an empty entry ahead of
        // a used one is skipped without shifting the results.
        src[1] = {c.size, c.alignment, c.space, 0, nullptr, 0, 0};
        DSP_VCA_MEM_TAB dst[2];
        // The garbage fill proves that the conversion clears the table itself and does not count
        // on a zeroed one.
        std::memset(dst, 0xEE, sizeof dst);
        ASSERT_EQ(plugin_kit::allocMemTab(dst, src, 2, "kitTab", "plugin_kit_test", c.spaces), 0);
        EXPECT_EQ(dst[0].size, 0u) << "an unused entry stays empty";
        EXPECT_EQ(dst[0].pVirAddr, nullptr);
        EXPECT_EQ(src[0].base, nullptr);
        EXPECT_EQ(dst[1].size, c.wantSize);
        // Both entries are empty in this case, so there is no space or address to compare.
        if (c.size == 0)
            continue;
        EXPECT_EQ(dst[1].space, c.wantSpace);
        EXPECT_EQ(src[1].base, dst[1].pVirAddr);
        // The field is 32 bits wide, so the comparison takes the low word of the physical address.
        EXPECT_EQ(src[1].reserved, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dst[1].pPhyAddr)));
        DspVcaFreeMemTab(dst, 2);
    }
}

// A face library's table is padded by its first entry's alignment: all entries (whatever
// their own alignment) or none.
TEST_F(PluginKit, FaceMemTabsArePaddedByTheFirstEntrysAlignment)
{
    // With 128 first, the sizes are 100 + 128 + 8 = 236, 100 + 65 + 8 = 173 and 100 + 1 + 8 = 109;
    // with 1 or 0 first, even the entry of alignment 65 stays at 100.
    const struct {
        uint32_t firstAlignment;
        uint32_t want[3];
    } cases[] = {
        {128, {236, 173, 109}}, // each entry's alignment plus 8, even an alignment of 1
        {1, {100, 100, 100}},
        {0, {100, 100, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstAlignment);
        MEM_TAB src[3] = {};
        src[0] = {100, c.firstAlignment, 0, 0, nullptr, 0, 0};
        src[1] = {100, 65, 17, 0, nullptr, 0, 0};
        src[2] = {100, 1, 0, 0, nullptr, 0, 0};
        DSP_VCA_MEM_TAB dst[3];
        ASSERT_EQ(plugin_kit::allocFaceMemTab(dst, src, 3, "kitFaceTab", "plugin_kit_test"), 0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(dst[i].size, c.want[i]) << i;
            EXPECT_EQ(src[i].base, dst[i].pVirAddr) << i;
        }
        // Unlike allocMemTab, the face table has no MemSpaces argument: the entry's own space
        // decides.
        EXPECT_EQ(dst[1].space, DSP_VCA_MEM_SPACE_UNCACHED) << "space 17 asks for plain memory";
        EXPECT_EQ(dst[0].space, DSP_VCA_MEM_SPACE_CACHED);
        DspVcaFreeMemTab(dst, 3);
    }
}

std::vector<AI_RESULT_BACK_INFO> g_delivered;
void collect(AI_RESULT_BACK_INFO* info)
{
    // The record is copied by value because it ends with the delivery; the pointers in it still
    // lead to the test's own variables.
    g_delivered.push_back(*info);
}

TEST_F(PluginKit, DeliveryFillsTheCallbackRecord)
{
    // The list is global, so entries left by an earlier run of this test would spoil the count.
    g_delivered.clear();
    uint8_t block[16] = {};
    AI_INPUT_DATA_PARAM param{};
    uint32_t user = 7;
    plugin_kit::deliver({collect, {&user, sizeof user}}, {66, -1, block, sizeof block, &param});
    plugin_kit::deliver({nullptr, {}}, {66, 0, block, sizeof block, &param}); // no callback: nothing
    // This one is an assertion that stops the test, since the next line would index an empty list.
    ASSERT_EQ(g_delivered.size(), 1u);
    const AI_RESULT_BACK_INFO& d = g_delivered[0];
    EXPECT_EQ(d.aiVcaType, 66u);
    EXPECT_EQ(d.callBackType, static_cast<uint32_t>(AI_CALLBACK_RESULT));
    EXPECT_EQ(d.retValue, 0xFFFFFFFFu);
    EXPECT_EQ(d.pResult, block);
    EXPECT_EQ(d.resultLen, sizeof block);
    EXPECT_EQ(d.pParamData, &param);
    EXPECT_EQ(d.pUserData, &user);
    EXPECT_EQ(d.userDataLen, sizeof user);
}

// The entries below each return a value of their own, so a function stored in the wrong table slot
// shows up as a wrong number.
int entryInit()
{
    return 1;
}
int entryDeInit()
{
    return 2;
}
int entryLoad(AI_MODEL_PARAM*)
{
    return 3;
}
int entryUnLoad(AI_MODEL_PARAM*)
{
    return 4;
}
// Writes the channel number through the pointer; called through the table, that pointer is the
// address of the caller's handle word.
int entryCreate(uint32_t* chan, AI_VCA_CREATE_PARAM*)
{
    *chan = 1;
    return 5;
}
// Adding the channel to the base value shows that the number came through the handle argument
// intact, not just that the right function ran.
int entryDestroy(uint32_t chan)
{
    return static_cast<int>(600 + chan);
}
int entrySend(uint32_t chan, AI_VCA_INPUT_DATA_INFO*)
{
    return static_cast<int>(700 + chan);
}
// The type is added too, so a mix-up of the arguments would change the sum.
int entrySet(uint32_t chan, uint32_t type, void*, uint32_t)
{
    return static_cast<int>(800 + chan + type);
}
int entryGet(uint32_t chan, uint32_t type, void*, uint32_t)
{
    return static_cast<int>(900 + chan + type);
}

TEST_F(PluginKit, FunctionTableAndDescriptor)
{
    AI_VCA_PLUGIN_FUNC table;
    // The pattern marks bytes that the filling does not touch; the tail check at the end looks for
    // it.
    std::memset(&table, 0xAB, sizeof table);
    plugin_kit::fillFunctionTable(table, {entryInit, entryDeInit, entryLoad, entryUnLoad, entryCreate, entryDestroy,
                                          entrySend, entrySet, entryGet});
    EXPECT_EQ(table.pFuncAiPluginInit(), 1);
    EXPECT_EQ(table.pFuncAiPluginDeInit(), 2);
    EXPECT_EQ(table.pFuncAiPluginLoadModel(nullptr), 3);
    EXPECT_EQ(table.pFuncAiPluginUnLoadModel(nullptr), 4);
    // The handle has to start as null: the entry writes 32 bits, and the rest of the wider word
    // must be zero for it to read as 1.
    AI_VCA_PLUGIN_HANDLE handle = nullptr;
    EXPECT_EQ(table.pFuncAiPluginCreate(&handle, nullptr), 5);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(handle), 1u) << "the handle word holds the channel number";
    EXPECT_EQ(table.pFuncAiPluginDestroy(handle), 601);
    EXPECT_EQ(table.pFuncAiPluginSendData(handle, nullptr), 701);
    // 800 + channel 1 + type 6 gives 807; the next line gets 900 + 1 + 20 = 921.
    EXPECT_EQ(table.pFuncAiPluginSetConfig(handle, 6, nullptr, 0), 807);
    EXPECT_EQ(table.pFuncAiPluginGetConfig(handle, 20, nullptr, 0), 921);
    const auto* tail = reinterpret_cast<const uint8_t*>(table.reserved);
    for (size_t i = 0; i < sizeof table.reserved; ++i)
        EXPECT_EQ(tail[i], 0xAB) << "the reserved tail is left as given";

    // Being constexpr, this also proves that the descriptor can be built at compile time,
    // including the cutting of a name that is too long.
    constexpr AI_VCA_PLUGIN_DESC desc =
        plugin_kit::makeDescriptor("a name longer than the thirty-one characters", 51, nullptr, "AI KIT");
    // The name is cut to 31 characters and still ends in a zero, without which strlen would run on
    // past it.
    EXPECT_EQ(std::strlen(desc.name), 31u);
    EXPECT_EQ(std::strncmp(desc.name, "a name longer than the thirty-o", 31), 0);
    EXPECT_EQ(desc.libraryType, 51u);
    EXPECT_STREQ(desc.desc, "AI KIT");
    for (uint32_t word : desc.reserved)
        EXPECT_EQ(word, 0u);
}

} // namespace
