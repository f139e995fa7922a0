// Priority queue: keys and order, the equal-priority sift rules, full and empty queues,
// refusals, names, the registry limit, and concurrent producers and consumers.
#include <atomic>
#include <thread>
#include <vector>

#include "pq_mng.h"
#include "print_mng.h"
#include "runtime_test_support.h"
#include "runtime_testing.h"

namespace {

// Checks a bounded priority queue through its C calls, using small records of which only the id
// matters. The fixture captures printed messages, remembers the queues it made and destroys them
// after each test. Single-threaded tests compare return codes, counts, names and the level-2 dump
// with fixed expectations. The last test runs two producers and two consumers on one small queue
// and compares the sum of the ids taken out with the sum put in.
struct Item {
    int32_t id;
    int32_t pad;
};

class PqMng : public testing::Test {
protected:
    void SetUp() override
    {
        print_mng_testing::reset();
        dsp_print_set_level("PQ", 2);
    }
    void TearDown() override
    {
        for (pq_header* q : queues_)
            pq_destroy(q);
        print_mng_testing::reset();
    }
    // Creation runs inside stdoutOf so its messages stay out of the test log. A refused creation
    // comes back as nullptr and is not recorded, so TearDown has nothing to destroy for it.
    pq_header* make(int depth)
    {
        pq_header* q = nullptr;
        stdoutOf([&] { q = pq_create(depth, sizeof(Item)); });
        if (q != nullptr)
            queues_.push_back(q);
        return q;
    }
    static int put(pq_header* q, int pri, int32_t id)
    {
        const Item item{id, 0};
        return pq_put(q, pri, sizeof item, &item);
    }
    // A failed pq_get comes back as -1, so ids stored through put must not be negative.
    static int32_t get(pq_header* q)
    {
        Item item{-1, 0};
        return pq_get(q, &item) == 0 ? item.id : -1;
    }
    // Key of every queued node, from the level-2 dump.
    static std::string dump(pq_header* q)
    {
        return stdoutOf([&] { pq_traverse(q); });
    }
    std::vector<pq_header*> queues_;
};

TEST_F(PqMng, HigherPriorityFirstWithSequenceKeys)
{
    pq_header* q = make(4);
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(put(q, 10, 'a'), 0);
    ASSERT_EQ(put(q, 50, 'b'), 0);
    ASSERT_EQ(put(q, 10, 'c'), 0);
    ASSERT_EQ(put(q, 50, 'd'), 0);
    // The expected keys fit priority * 4 + 3 minus the number of records of that priority already
    // queued: the first 10 gets 43 and the second 42. The larger key leaves first, so equal
    // priorities come out in arrival order.
    const std::string out = dump(q);
    for (const char* key : {"prikey 43 userkey 10 data 97", "prikey 203 userkey 50 data 98",
                            "prikey 42 userkey 10 data 99", "prikey 202 userkey 50 data 100"})
        EXPECT_TRUE(contains(out, key)) << key << "\n" << out;
    EXPECT_EQ(get(q), 'b');
    EXPECT_EQ(get(q), 'd');
    EXPECT_EQ(get(q), 'a');
    EXPECT_EQ(get(q), 'c');
}

TEST_F(PqMng, EqualKeysFollowTheSiftRules)
{
    pq_header* q = make(4);
    put(q, 5, 'A');
    put(q, 5, 'B');
    put(q, 5, 'C');
    EXPECT_TRUE(contains(dump(q), "prikey 21 userkey 5 data 67"));
    EXPECT_EQ(get(q), 'A');
    // Two records of priority 5 remain, so D gets 20 + 3 - 2 = 21, the key C already has.
    put(q, 5, 'D');
    EXPECT_TRUE(contains(dump(q), "prikey 21 userkey 5 data 68"));
    EXPECT_EQ(get(q), 'B');
    // C and D now tie and D overtakes C. That fits a heap that moves its last node to the root and
    // does not swap equal keys.
    EXPECT_EQ(get(q), 'D');
    EXPECT_EQ(get(q), 'C');
}

TEST_F(PqMng, FullQueueRefusesAndKeepsItsRecords)
{
    pq_header* q = make(3);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(put(q, 1, i), 0);
    int r = 0;
    const std::string out = stdoutOf([&] { r = put(q, 1, 3); });
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(contains(out, "The heap is full pheader->ele_cnt 3 \n")) << out;
    EXPECT_TRUE(contains(out, "PQ_ASSERT_RET FAILED!\n")) << out;
    int ready = 0;
    ASSERT_EQ(pq_get_ready_cnt(q, &ready), 0);
    EXPECT_EQ(ready, 3);
}

TEST_F(PqMng, EmptyGetIsSilent)
{
    pq_header* q = make(2);
    int r = 0;
    EXPECT_EQ(stdoutOf([&] { r = pq_get(q, &r); }), "");
    EXPECT_EQ(r, -1);
}

TEST_F(PqMng, Refusals)
{
    pq_header* q = make(120);
    ASSERT_NE(q, nullptr);
    int count = -1;
    ASSERT_EQ(pq_get_free_cnt(q, &count), 0);
    EXPECT_EQ(count, 120);
    ASSERT_EQ(pq_get_ready_cnt(q, &count), 0);
    EXPECT_EQ(count, 0);
    const Item item{1, 0};
    stdoutOf([&] {
        // Priorities run from 0 to 100 inclusive: 101 and -1 fail here, 100 and 0 are accepted
        // below.
        EXPECT_EQ(pq_put(q, 101, sizeof item, &item), -1);
        EXPECT_EQ(pq_put(q, -1, sizeof item, &item), -1);
        EXPECT_EQ(pq_put(q, 5, sizeof item + 1, &item), -1);
        EXPECT_EQ(pq_put(q, 5, sizeof item, nullptr), -1);
        EXPECT_EQ(pq_put(nullptr, 5, sizeof item, &item), -1);
        EXPECT_EQ(pq_get(nullptr, &count), -1);
        EXPECT_EQ(pq_get(q, nullptr), -1);
        EXPECT_EQ(pq_get_free_cnt(q, nullptr), -1);
        EXPECT_EQ(pq_set_name(q, nullptr, 1), -1);
        EXPECT_EQ(pq_destroy(nullptr), -1);
        EXPECT_EQ(pq_create(121, 8), nullptr);
    });
    EXPECT_EQ(pq_put(q, 100, sizeof item, &item), 0);
    EXPECT_EQ(pq_put(q, 0, sizeof item, &item), 0);
    ASSERT_EQ(pq_get_free_cnt(q, &count), 0);
    // 120 - 2 = 118, so the refused puts took no slot.
    EXPECT_EQ(count, 118);
}

TEST_F(PqMng, NameIsTheBaseNameAndLine)
{
    pq_header* q = make(2);
    ASSERT_EQ(pq_set_name(q, "a/b/x.c", 7), 0);
    EXPECT_STREQ(pq_get_name(q), "x.c_7");
    ASSERT_EQ(pq_set_name(q, "c:\\src\\y.c", 8), 0);
    EXPECT_STREQ(pq_get_name(q), "y.c_8");
}

TEST_F(PqMng, AtMostHundredTwentyEightLiveQueues)
{
    for (int i = 0; i < PQ_MAX_QUEUES; ++i)
        ASSERT_NE(make(1), nullptr) << i;
    EXPECT_EQ(make(1), nullptr);
    // The destroyed queue must leave queues_ as well, or TearDown would destroy it a second time.
    pq_destroy(queues_.back());
    queues_.pop_back();
    EXPECT_NE(make(1), nullptr);
}

TEST_F(PqMng, ConcurrentProducersAndConsumersLoseNothing)
{
    pq_header* q = make(16);
    constexpr int kPerProducer = 2000;
    std::atomic<int> taken{0};
    std::atomic<long> sum{0};
    dsp_print_set_level("PQ", 0); // full-queue refusals are expected here
    std::vector<std::thread> threads;
    // p is captured by value because the loop variable changes while the threads run. Ids are 1 to
    // 2000 and 2001 to 4000, without duplicates, and % 101 keeps priorities within 0 to 100. A put
    // refused by the full queue is retried after a yield.
    for (int p = 0; p < 2; ++p)
        threads.emplace_back([&, p] {
            for (int i = 1; i <= kPerProducer; ++i)
                while (put(q, (i * 7 + p) % 101, p * kPerProducer + i) != 0)
                    std::this_thread::yield();
        });
    for (int c = 0; c < 2; ++c)
        threads.emplace_back([&] {
            // Both consumers leave only once all 4000 records are counted; an empty queue gives
            // -1, which is neither summed nor counted.
            while (taken.load() < 2 * kPerProducer) {
                const int32_t id = get(q);
                if (id < 0) {
                    std::this_thread::yield();
                    continue;
                }
                sum += id;
                ++taken;
            }
        });
    for (std::thread& t : threads)
        t.join();
    const long n = 2 * kPerProducer;
    // With n = 4000 the sum must be 4000 * 4001 / 2 = 8002000.
    EXPECT_EQ(sum.load(), n * (n + 1) / 2);
    int ready = -1;
    pq_get_ready_cnt(q, &ready);
    EXPECT_EQ(ready, 0);
}

} // namespace
