/*
 * Checks the node queues against a fresh set for each test, first from one thread and then with
 * two producers and two consumers. The tests fill and drain the data queues and after that count
 * the free nodes, because a lost or doubled node shows up as a pool that no longer holds 256.
 * Counts are taken while no other thread is running, as the counting calls do not lock. The last
 * test needs no set: it looks at which shared objects the test program itself has mapped.
 */
#include "ai_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// gtest builds a new fixture for each test, so every test starts with a zeroed set that SetUp then
// initialises. A failed init is fatal and skips the test body.
struct QueueSet : ::testing::Test {
    void SetUp() override { ASSERT_EQ(ai_queue_init(set.get()), 0); }
    std::unique_ptr<AI_QUEUE_SET> set = std::make_unique<AI_QUEUE_SET>();

    // Short names for the three queues: items waiting to be consumed, the second data queue, and
    // the pool that both draw their nodes from.
    AI_QUEUE* ready() { return &set->vcaBufQueue; }
    AI_QUEUE* spare() { return &set->freeQueue; }
    AI_QUEUE* freeNodes() { return &set->freeNodeQueue; }
};

// Turns a number into a pointer that is compared but never dereferenced. Numbers start at 1
// because 0 would be a null pointer, which ai_queue_dataPush refuses.
void* item(uintptr_t n)
{
    return reinterpret_cast<void*>(n);
}

} // namespace

TEST_F(QueueSet, InitChainsAllNodesAsFree)
{
    EXPECT_EQ(ai_queue_getNodeNum(freeNodes()), AI_QUEUE_NODE_NUM);
    // getNodeNum walks the chain while nodeCnt is the stored counter; checking both shows that
    // they agree.
    EXPECT_EQ(freeNodes()->nodeCnt, static_cast<uint32_t>(AI_QUEUE_NODE_NUM));
    EXPECT_EQ(ai_queue_getNodeNum(ready()), 0);
    EXPECT_EQ(ai_queue_getNodeNum(spare()), 0);
    EXPECT_EQ(ai_queue_getTotalNode(set.get()), AI_QUEUE_NODE_NUM);
    EXPECT_EQ(ai_queue_peep(freeNodes()), &set->nodes[0]);
    // Index 255 is the last of the 256 nodes, so the chain covers the entire array.
    EXPECT_EQ(freeNodes()->tail, &set->nodes[255]);
    for (uint32_t i = 0; i < AI_QUEUE_NODE_NUM; ++i)
        EXPECT_EQ(set->nodes[i].index, i);
}

TEST_F(QueueSet, DataComesOutInOrderAndNodesGoBack)
{
    for (uintptr_t i = 1; i <= 3; ++i)
        ASSERT_EQ(ai_queue_dataPush(set.get(), ready(), item(i)), 0);
    EXPECT_EQ(ai_queue_dataFree(set.get(), spare(), item(9)), 0);
    EXPECT_EQ(ai_queue_getNodeNum(ready()), 3);
    // Three items in one queue and one in the other hold four nodes, which leaves 252 free.
    EXPECT_EQ(ai_queue_getNodeNum(freeNodes()), AI_QUEUE_NODE_NUM - 4);
    // Looking at the head does not remove it: item 1 is still the first to come out below.
    EXPECT_EQ(ai_queue_peep(ready())->data, item(1));

    for (uintptr_t i = 1; i <= 3; ++i)
        EXPECT_EQ(ai_queue_dataPop(set.get(), ready()), item(i));
    // The queue is empty after three pops, and this extra pop must not disturb the node count
    // checked at the end.
    EXPECT_EQ(ai_queue_dataPop(set.get(), ready()), nullptr);
    EXPECT_EQ(ai_queue_dataPop(set.get(), spare()), item(9));
    EXPECT_EQ(ai_queue_getNodeNum(freeNodes()), AI_QUEUE_NODE_NUM);
    EXPECT_EQ(ai_queue_getTotalNode(set.get()), AI_QUEUE_NODE_NUM);
}

TEST_F(QueueSet, PoolOf256IsTheLimit)
{
    for (uintptr_t i = 1; i <= AI_QUEUE_NODE_NUM; ++i)
        ASSERT_EQ(ai_queue_dataPush(set.get(), ready(), item(i)), 0) << i;
    EXPECT_EQ(ai_queue_dataPush(set.get(), ready(), item(257)), -1);
    // The other queue is empty, yet the push fails as well, since both take nodes from the same
    // exhausted pool.
    EXPECT_EQ(ai_queue_dataFree(set.get(), spare(), item(257)), -1);
    EXPECT_EQ(ai_queue_getNodeNum(ready()), AI_QUEUE_NODE_NUM);
    EXPECT_EQ(ai_queue_peep(freeNodes()), nullptr);
    // A pop makes room again.
    EXPECT_EQ(ai_queue_dataPop(set.get(), ready()), item(1));
    // The pop returned its node to the pool, so the item refused above now fits.
    EXPECT_EQ(ai_queue_dataPush(set.get(), ready(), item(257)), 0);
}

TEST_F(QueueSet, SingleQueueCalls)
{
    // Takes nodes 0, 1 and 2 straight from the pool, so that the plain node calls can be tested
    // without the data calls.
    AI_QUEUE_NODE* a = ai_queue_pop(freeNodes());
    AI_QUEUE_NODE* b = ai_queue_pop(freeNodes());
    AI_QUEUE_NODE* c = ai_queue_pop(freeNodes());
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->next, b) << "a popped node keeps its next pointer";

    // nodeCnt is unsigned: if an empty pop decremented it, it would jump from 0 to 4294967295.
    const uint32_t before = ready()->nodeCnt;
    EXPECT_EQ(ai_queue_pop(ready()), nullptr) << "empty queue";
    EXPECT_EQ(ready()->nodeCnt, before);

    // The order builds up as a, then a b, then c a b, so the pops below must give c, a, b.
    EXPECT_EQ(ai_queue_pushToHead(ready(), a), 0) << "on an empty queue";
    EXPECT_EQ(ready()->tail, a);
    EXPECT_EQ(ai_queue_push(ready(), b), 0);
    EXPECT_EQ(ai_queue_pushToHead(ready(), c), 0);
    EXPECT_EQ(ready()->nodeCnt, 3u);
    EXPECT_EQ(ai_queue_pop(ready()), c) << "the node pushed to the head comes first";
    EXPECT_EQ(ai_queue_pop(ready()), a);
    EXPECT_EQ(ai_queue_pop(ready()), b);
    EXPECT_EQ(ready()->head, nullptr);
    // A tail left pointing at b would make the next push link behind a node that is no longer
    // queued; the push further down tests exactly that.
    EXPECT_EQ(ready()->tail, nullptr);
    EXPECT_EQ(ready()->nodeCnt, 0u);

    // The queue works again after running empty.
    EXPECT_EQ(ai_queue_push(ready(), a), 0);
    EXPECT_EQ(ai_queue_peep(ready()), a);
    EXPECT_EQ(ai_queue_pop(ready()), a);

    // Gives the node some data so that the check after ai_queue_nodeFree can see it cleared.
    a->data = item(5);
    for (AI_QUEUE_NODE* n : {a, b, c})
        EXPECT_EQ(ai_queue_nodeFree(set.get(), n), 0);
    EXPECT_EQ(a->data, nullptr);
    // Freed nodes are appended, so c, freed last, is at the tail.
    EXPECT_EQ(freeNodes()->tail, c);
    EXPECT_EQ(ai_queue_getNodeNum(freeNodes()), AI_QUEUE_NODE_NUM);
}

TEST_F(QueueSet, NullArgumentsAreRefused)
{
    // A real node, so that a refusal below is due to the null argument beside it.
    AI_QUEUE_NODE* node = ai_queue_pop(freeNodes());
    EXPECT_EQ(ai_queue_init(nullptr), -1);
    EXPECT_EQ(ai_queue_push(nullptr, node), -1);
    EXPECT_EQ(ai_queue_push(ready(), nullptr), -1);
    EXPECT_EQ(ai_queue_pushToHead(nullptr, node), -1);
    EXPECT_EQ(ai_queue_pushToHead(ready(), nullptr), -1);
    EXPECT_EQ(ai_queue_pop(nullptr), nullptr);
    EXPECT_EQ(ai_queue_peep(nullptr), nullptr);
    EXPECT_EQ(ai_queue_dataPush(nullptr, ready(), item(1)), -1);
    EXPECT_EQ(ai_queue_dataPush(set.get(), nullptr, item(1)), -1);
    EXPECT_EQ(ai_queue_dataPush(set.get(), ready(), nullptr), -1);
    EXPECT_EQ(ai_queue_dataFree(set.get(), nullptr, item(1)), -1);
    EXPECT_EQ(ai_queue_dataPop(nullptr, ready()), nullptr);
    EXPECT_EQ(ai_queue_dataPop(set.get(), nullptr), nullptr);
    EXPECT_EQ(ai_queue_nodeFree(nullptr, node), -1);
    EXPECT_EQ(ai_queue_nodeFree(set.get(), nullptr), -1);
    EXPECT_EQ(ai_queue_getNodeNum(nullptr), -1);
    EXPECT_EQ(ai_queue_getTotalNode(nullptr), -1);
    // Only the node taken at the start is missing: 255 shows that no refused call took a node from
    // the pool or put one back.
    EXPECT_EQ(ai_queue_getNodeNum(freeNodes()), AI_QUEUE_NODE_NUM - 1);
}

TEST_F(QueueSet, TwoProducersTwoConsumersLoseNothing)
{
    // 40,000 items pass through 256 nodes, so nodes are reused many times over while all four
    // threads run.
    constexpr uintptr_t kPerProducer = 20000;
    std::atomic<uintptr_t> consumed{0};
    std::vector<std::vector<uintptr_t>> seen(2);

    auto producer = [&](uintptr_t base) {
        for (uintptr_t i = 0; i < kPerProducer; ++i) {
            // The pool is shared by both queues: wait while all nodes are in flight.
            while (ai_queue_dataPush(set.get(), ready(), item(base + i)) != 0)
                std::this_thread::yield();
        }
    };
    auto consumer = [&](size_t who) {
        // Both consumers stop on the shared total, not on an empty queue, because the queue can
        // run empty while the producers are still working.
        while (consumed.load() < 2 * kPerProducer) {
            void* data = ai_queue_dataPop(set.get(), ready());
            if (data == nullptr) {
                std::this_thread::yield();
                continue;
            }
            // Each consumer writes only to its own list, so the lists need no lock.
            seen[who].push_back(reinterpret_cast<uintptr_t>(data));
            ++consumed;
        }
    };
    std::vector<std::thread> threads;
    // The producers use separate ranges, 1 to 20000 and 20001 to 40000, so a value tells which
    // producer sent it.
    threads.emplace_back(producer, uintptr_t{1});
    threads.emplace_back(producer, uintptr_t{1} + kPerProducer);
    threads.emplace_back(consumer, size_t{0});
    threads.emplace_back(consumer, size_t{1});
    for (auto& t : threads)
        t.join();

    // A set drops duplicates. 40,000 distinct values together with 40,000 values in total mean
    // that nothing was lost and nothing came out twice.
    std::set<uintptr_t> all;
    for (const auto& list : seen) {
        all.insert(list.begin(), list.end());
        // Each producer's items leave in the order they went in.
        uintptr_t lastLow = 0;
        // Each producer has its own last value, since their items mix freely. The order is checked
        // within one consumer's list; between the two lists no order is defined.
        uintptr_t lastHigh = 0;
        for (uintptr_t v : list) {
            uintptr_t& last = v <= kPerProducer ? lastLow : lastHigh;
            EXPECT_GT(v, last);
            last = v;
        }
    }
    EXPECT_EQ(all.size(), 2 * kPerProducer) << "every item exactly once";
    EXPECT_EQ(seen[0].size() + seen[1].size(), 2 * kPerProducer);
    // Read after the joins, when nothing changes the queues any more: all nodes are back and the
    // stored counter agrees with the walk.
    EXPECT_EQ(ai_queue_getNodeNum(freeNodes()), AI_QUEUE_NODE_NUM);
    EXPECT_EQ(freeNodes()->nodeCnt, static_cast<uint32_t>(AI_QUEUE_NODE_NUM));
    EXPECT_EQ(ai_queue_getNodeNum(ready()), 0);
}

// The queues need the locks of the utility core only: a program that uses them maps no image
// library and no codec stack (each of those brings a dozen shared objects with it).
TEST(QueueLinkWeight, ProgramMapsFewSharedObjects)
{
    // On Linux this file lists every mapped region of the running process, including the shared
    // objects loaded at start.
    std::ifstream maps("/proc/self/maps");
    // Fatal, because with an unreadable file the object list would stay empty and the checks below
    // would pass without testing anything.
    ASSERT_TRUE(maps.is_open());
    // One library is mapped in several regions and so appears on several lines; the set counts it
    // once.
    std::set<std::string> objects;
    for (std::string line; std::getline(maps, line);) {
        const size_t slash = line.find('/');
        // Keeps the path from the first slash on. Regions without a path, such as the stack, and
        // files without .so in their name are left out.
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
            objects.insert(line.substr(slash));
    }
    // Matched as substrings of the path, so libavcodec is also found when a version follows its
    // name.
    for (const char* heavy : {"libdsputil.so", "libpltdec.so", "libhdal.so", "libavcodec"}) {
        for (const std::string& object : objects)
            EXPECT_EQ(object.find(heavy), std::string::npos) << object;
    }
    EXPECT_LT(objects.size(), 20u);
}
