// The waits on the service, played on a clock of the test's own: results that come at given
// times, slower as a whole than the run's limit (-w) but never with a longer gap, while the host
// waits for a run's last results or offers an input the service's full ring refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ai_decode.h"
#include "host_results.h"
#include "host_wait.h"

using namespace samplehost;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

Result resultOf(uint32_t type, Result::Kind kind)
{
    Result r{};
    r.type = type;
    r.kind = kind;
    return r;
}

// Results that come at given times; a wait on them is the sink's (ResultSink::waitUntil) on a
// clock that moves only from one result to the next or to the end of the wait.
class Timeline {
public:
    void add(milliseconds at, Result r) { results_.emplace_back(at, std::move(r)); }

    bool wait(const CountsDone& done, milliseconds limit)
    {
        const milliseconds end = now_ + limit;
        for (;;) {
            if (done(counts_))
                return true;
            if (next_ == results_.size() || results_[next_].first > end) {
                now_ = end;
                return false;
            }
            now_ = std::max(now_, results_[next_].first);
            counts_.add(results_[next_++].second);
        }
    }

    ResultWait waiter()
    {
        return [this](const CountsDone& done, milliseconds limit) { return wait(done, limit); };
    }
    Now clock()
    {
        return [this] { return Clock::time_point(now_); };
    }
    milliseconds now() const { return now_; }
    size_t left() const { return results_.size() - next_; }

private:
    std::vector<std::pair<milliseconds, Result>> results_;
    ResultCounts counts_;
    size_t next_ = 0;
    milliseconds now_{0};
};

struct Case {
    std::string name;
    RunEnd run;
    std::vector<Result> perStep; // the results of one step (a picture, a frame)
    std::vector<Result> last;    // after the steps (a stream's end)
    milliseconds limit;
};

constexpr uint32_t kSteps = 12;
constexpr milliseconds kGap = 800ms;

// Every kind of run that waits for its last results: the steps come kGap apart, so that the
// results take about ten times as long as the limit; or a gap longer than the limit comes
// before the last step.
const std::vector<Case> kCases = {
    {"pictures for detection",
     {{kObjectfindType}, {}, false, false, kSteps},
     {resultOf(kObjectfindType, Result::Kind::Analysis)},
     {},
     1000ms},
    {"pictures decoded",
     {{AI_VCA_DECODE_JPEG}, {}, false, false, kSteps},
     {resultOf(AI_VCA_DECODE_JPEG, Result::Kind::Frame)},
     {},
     1000ms},
    {"pictures decoded and for detection",
     {{AI_VCA_DECODE_JPEG, kObjectfindType}, {}, false, false, kSteps},
     {resultOf(AI_VCA_DECODE_JPEG, Result::Kind::Frame), resultOf(kObjectfindType, Result::Kind::Error)},
     {},
     1000ms},
    {"a stream decoded",
     {{AI_VCA_DECODE_VIDEO}, {}, true, false, 0},
     {resultOf(AI_VCA_DECODE_VIDEO, Result::Kind::Frame)},
     {resultOf(AI_VCA_DECODE_VIDEO, Result::Kind::End)},
     1000ms},
    {"a stream analysed to its end",
     {{kSceneType}, {kSceneType}, true, false, 0},
     {resultOf(AI_VCA_DECODE_VIDEO, Result::Kind::Frame), resultOf(kSceneType, Result::Kind::Analysis)},
     {resultOf(kSceneType, Result::Kind::End)},
     1000ms},
};

void play(Timeline& t, const Case& c, milliseconds longGap)
{
    milliseconds at{0};
    for (uint32_t step = 0; step < kSteps; ++step) {
        at += step + 1 == kSteps ? longGap : kGap;
        for (const Result& r : c.perStep)
            t.add(at, r);
    }
    for (const Result& r : c.last)
        t.add(at + kGap, r);
}

TEST(RunEnd, GoesOnWhileResultsKeepComing)
{
    for (const Case& c : kCases) {
        Timeline t;
        play(t, c, kGap);
        EXPECT_TRUE(waitForTheEnd(c.run, c.limit, t.waiter()))
            << c.name << ": gave up at " << t.now().count() << " ms with " << t.left() << " results to come";
        EXPECT_EQ(t.left(), 0u) << c.name;
        EXPECT_GT(t.now(), 5 * c.limit) << c.name << ": the results came within the limit";
    }
}

TEST(RunEnd, GivesUpAfterASpellWithoutResults)
{
    for (const Case& c : kCases) {
        Timeline t;
        play(t, c, c.limit + 200ms);
        EXPECT_FALSE(waitForTheEnd(c.run, c.limit, t.waiter())) << c.name;
        EXPECT_EQ(t.now().count(), ((kSteps - 1) * kGap + c.limit).count()) << c.name << ": gave up at the wrong time";
    }
}

// A run that ends on a quiet spell (a live stream, pictures of types that wait for each of
// their results themselves) ends after it, whatever the limit: results that keep coming do not
// run into the limit.
TEST(RunEnd, QuietSpellEndsARunWhateverTheLimit)
{
    const struct {
        std::string name;
        RunEnd run;
        milliseconds quiet;
    } runs[] = {
        {"a live stream analysed", {{kSceneType}, {kSceneType}, true, true, 0}, 3s},
        {"pictures classified", {{kPictureClassType}, {}, false, false, 2}, 1s},
    };
    for (const auto& r : runs) {
        Timeline t;
        for (uint32_t step = 1; step <= kSteps; ++step)
            t.add(step * (r.quiet - 100ms), resultOf(r.run.types.front(), Result::Kind::Analysis));
        EXPECT_TRUE(waitForTheEnd(r.run, 0ms, t.waiter())) << r.name;
        EXPECT_EQ(t.left(), 0u) << r.name;
        EXPECT_EQ(t.now().count(), (kSteps * (r.quiet - 100ms) + r.quiet).count()) << r.name;
    }
}

// An input the service's ring refuses until it has room (from takenAt on; never: to the end),
// offered while results come kGap apart until resultsUntil.
TEST(Offer, GoesOnWhileResultsKeepComingUnlessTheFeedIsLive)
{
    constexpr auto kFull = static_cast<int32_t>(AI_DECODE_ERR_OVERFLOW);
    constexpr milliseconds kNever = milliseconds::max();
    constexpr milliseconds kSlack = 50ms; // an offer comes at most this late
    const struct {
        std::string name;
        Patience patience;
        milliseconds resultsUntil;
        milliseconds takenAt;
        int32_t code;        // what the offers give in the end
        milliseconds endsAt; // when
    } cases[] = {
        {"a file's input, room after many spells of the limit", 1000ms, 20 * kGap, 10 * kGap + 300ms, 0,
         10 * kGap + 300ms},
        {"a file's input, no result any more", 1000ms, 4 * kGap, kNever, kFull, 4 * kGap + 1000ms},
        {"a file's input, no result at all", 1000ms, 0ms, kNever, kFull, 1000ms},
        {"a live feed's input", Patience::inAll(1000ms), 20 * kGap, 10 * kGap + 300ms, kFull, 1000ms},
    };
    for (const auto& c : cases) {
        Timeline t;
        for (milliseconds at = kGap; at <= c.resultsUntil; at += kGap)
            t.add(at, resultOf(AI_VCA_DECODE_VIDEO, Result::Kind::Frame));
        const auto offer = [&] { return t.now() >= c.takenAt ? Offered{0, false} : Offered{kFull, true}; };
        EXPECT_EQ(offerWhileFull(offer, c.patience, t.waiter(), t.clock()), c.code)
            << c.name << ": ended at " << t.now().count() << " ms";
        EXPECT_GE(t.now(), c.endsAt) << c.name;
        EXPECT_LE(t.now(), c.endsAt + kSlack) << c.name;
    }
}

} // namespace
