// Rules, shields and scene parameters of the tracking module: the host's records as the rule
// engine and the scene analysis take them and back, the logs that stay inside the records
// whatever counts the host sends, and set-config 7 / get-config 6 on a channel with the real
// scene-analysis pair and rule engine (frames of the walking scene, the engine's position
// information showing which rules it holds).
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "ai_ped.h"
#include "ai_ped_cfg.h"
#include "ai_ped_clip.h"
#include "dsputil_image.h"
#include "host_init.h"
#include "log_capture.h"
#include "plt_test_control.h"
#include "vezhms.h"
#include "walking_scene.h"

namespace {

using namespace std::chrono_literals;

// Builds an enabled two-point rule: a vertical line at x, from y 0.2 down to 0.8. Fields not set
// here, such as targetType and the size filter, stay zero.
AI_PED_RULE lineRule(uint32_t id, float x)
{
    AI_PED_RULE r{};
    r.id = id;
    r.enable = 1;
    r.ruleType = 0;
    r.eventCode = AI_PED_EVENT_TRAVERSE_PLANE;
    r.vertexNum = 2;
    r.vertex[0] = {x, 0.2f};
    r.vertex[1] = {x, 0.8f};
    r.sensitivity = 50;
    return r;
}

// Builds an enabled four-point area rule, x from 0.5 to 0.9 and y from 0.2 to 0.8. The event code
// is the caller's, so the tests also use it for codes that have no engine bit.
AI_PED_RULE squareRule(uint32_t id, uint32_t code)
{
    AI_PED_RULE r{};
    r.id = id;
    r.enable = 1;
    r.ruleType = 1;
    r.eventCode = code;
    r.vertexNum = 4;
    const AI_PED_POINT square[] = {{0.5f, 0.2f}, {0.9f, 0.2f}, {0.9f, 0.8f}, {0.5f, 0.8f}};
    // Only the first four vertices are written; the rest of the array stays zero from the
    // initialiser.
    std::memcpy(r.vertex, square, sizeof square);
    r.sensitivity = 60;
    return r;
}

// Converts eleven host rules into a list prefilled with a pattern, checks the engine's fields,
// then converts that list back and compares whole host records. A field lost or altered on either
// way shows in one of the two halves.
TEST(PedRuleConversion, HostRulesBecomeEngineRulesAndComeBack)
{
    struct Code {
        uint32_t code, bit;
    };
    // Codes 17 to 24 have a bit of their own, but not in plain doubling: 21 gives 16, 22 gives 64
    // and 23 gives 4096. The last three entries have no bit and must give 0. The number of entries
    // must stay equal to ruleNum, 11.
    const Code codes[] = {{17, 1},    {18, 2},    {19, 4}, {20, 8}, {21, 16}, {22, 64},
                          {23, 4096}, {24, 8192}, {25, 0}, {16, 0}, {0, 0}};
    auto host = std::make_unique<AI_PED_RULE_LIST>();
    std::memset(host.get(), 0, sizeof *host);
    host->ruleNum = 11;
    for (uint32_t i = 0; i < std::size(codes); ++i) {
        AI_PED_RULE& r = host->rule[i];
        r = squareRule(i + 1, codes[i].code);
        // Only rule 4 gets the invalid type 5, so exactly one error line is expected. The others
        // cycle through 0 to 3; rule 6, for example, gets 2.
        r.targetType = i == 4 ? 5u : i % 4;
        // Values up to 10 show that the rule type is passed on unchanged, not checked or mapped.
        r.ruleType = i;
        // The first and the last parameter word differ from rule to rule, so a short copy or a
        // mix-up between rules is noticed.
        r.param[0] = 100 + i;
        r.param[5] = 200 + i;
        r.sizeFilterEnable = 1;
        r.sizeFilterMode = 2;
        r.minRect[3] = 0.125f;
        r.maxRect[0] = 0.75f;
        r.reserved0[0] = r.reserved1[0] = 0xee; // outside the table: not carried
    }
    LogCapture log;
    auto list = std::make_unique<PED_RULE_LIST_EX>();
    // With this pattern in place, the zeros and ones expected below can only come from the
    // conversion writing them.
    std::memset(list.get(), 0xa5, sizeof *list);
    AiPedRulesFromHost(*host, *list);
    EXPECT_EQ(list->count, 11u);
    EXPECT_EQ(log.count("error target type:5"), 1u);
    for (uint32_t i = 0; i < std::size(codes); ++i) {
        const PED_RULE& e = list->rule[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(e.event_type, codes[i].bit) << "code " << codes[i].code;
        EXPECT_EQ(e.ID, i + 1);
        EXPECT_EQ(e.enable, 1);
        EXPECT_EQ(e.rule_type, i);
        EXPECT_EQ(e.target_type, i == 4 ? 0u : i % 4);
        EXPECT_EQ(e.polygon.vertex_num, 4u);
        EXPECT_EQ(e.polygon.point[2].x, 0.9f);
        EXPECT_EQ(e.polygon.point[3].y, 0.8f);
        EXPECT_EQ(e.sensitivity, 60u);
        EXPECT_EQ(e.param.cross_direction, 100 + i);
        uint32_t words[6];
        // Reads the engine's parameters as plain words: cross_direction is the first, and word 5
        // must hold the host's param[5], for example 203 for rule 3.
        std::memcpy(words, &e.param, sizeof words);
        EXPECT_EQ(words[5], 200 + i) << "all six parameter words";
        EXPECT_EQ(e.sizefilter.enable, 1u);
        EXPECT_EQ(e.sizefilter.mode, 2u);
        EXPECT_EQ(e.sizefilter.min_rect.height, 0.125f);
        EXPECT_EQ(e.sizefilter.max_rect.x, 0.75f);
        EXPECT_EQ(e.update_rule, 1);
        EXPECT_EQ(e.reset_counter, 0);
        EXPECT_EQ(e.enable_counter, 0);
        EXPECT_EQ(e.reserved0, 0);
    }
    // Slot 63 lies far beyond the eleven rules sent, so a conversion that stopped at the count
    // would leave the 0xa5 pattern here.
    EXPECT_EQ(list->rule[63].enable, 0) << "the unused slots cleared";
    EXPECT_EQ(list->rule[63].update_rule, 1);

    // Back: the table's fields return; a bit without a code leaves the host's word as it was.
    auto back = std::make_unique<AI_PED_RULE_LIST>();
    std::memset(back.get(), 0, sizeof *back);
    // Rule 8 carries code 25, whose engine bit is 0. The 77 put here beforehand must survive the
    // way back.
    back->rule[8].eventCode = 77;
    AiPedRulesToHost(*list, *back);
    EXPECT_EQ(back->ruleNum, 11u);
    for (uint32_t i = 0; i < std::size(codes); ++i) {
        SCOPED_TRACE(i);
        AI_PED_RULE want = host->rule[i];
        // The host's reserved bytes were set to 0xee but do not reach the engine, so the returned
        // record keeps the zeros it was cleared to.
        std::memset(want.reserved0, 0, sizeof want.reserved0);
        std::memset(want.reserved1, 0, sizeof want.reserved1);
        want.targetType = i == 4 ? 0u : want.targetType;
        // Three outcomes: rule 0 returns as 17 through bit 1, rule 8 keeps its 77, and rules 9 and
        // 10 keep the zero from the memset.
        want.eventCode = codes[i].bit != 0 ? codes[i].code : (i == 8 ? 77u : 0u);
        // Comparing the whole record also catches changes in fields this test does not name.
        EXPECT_EQ(std::memcmp(&back->rule[i], &want, sizeof want), 0);
    }
}

TEST(PedRuleConversion, ShieldsKeepCountIdsAndPolygonsOnly)
{
    // The fill makes the reserved bytes nonzero on the way in, so the zeros checked in the output
    // show that they are cleared and not copied.
    VCA_SHIELD_LIST_8 host;
    std::memset(&host, 0x5a, sizeof host);
    // The count covers three regions, yet the loop below expects all eight to be converted.
    host.count = 3;
    for (uint8_t i = 0; i < 8; ++i) {
        host.region[i].id = static_cast<uint8_t>(i + 1);
        host.region[i].enable = i % 2;
        host.region[i].vertexCount = 3 + i;
        // Vertex 9 is the last of a region's ten. It is set even where vertexCount is smaller, as
        // in region 0 with 3, so a copy limited to the count would fail.
        host.region[i].vertex[9] = {0.25f * (i % 4), 0.5f};
    }
    VCA_SHIELD_LIST_8 out;
    AiPedShieldsFromHost(host, out);
    EXPECT_EQ(out.count, 3u);
    for (uint8_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(int(i));
        EXPECT_EQ(out.region[i].id, i + 1);
        EXPECT_EQ(out.region[i].enable, i % 2);
        EXPECT_EQ(out.region[i].reserved[0], 0);
        EXPECT_EQ(out.region[i].reserved[1], 0);
        // The 84 bytes are the 4-byte vertex count and ten vertices of two floats: 4 + 10 * 8.
        EXPECT_EQ(std::memcmp(&out.region[i].vertexCount, &host.region[i].vertexCount, 84), 0);
    }
}

// Counts the captured lines that begin (after the log prefix) with the text.
size_t linesStarting(const LogCapture& log, const std::string& text)
{
    // The comparison adds 0 or 1, so a line counts once. Requiring the end of the prefix just
    // before the text keeps matches further along a line out.
    size_t n = 0;
    for (const CapturedLine& l : log.lines())
        n += l.text.find("<>," + text) != std::string::npos;
    return n;
}

TEST(PedRuleConversion, LogsPrintAtMostEightRulesEightRegionsAndTenVerticesEach)
{
    auto list = std::make_unique<PED_RULE_LIST_EX>();
    std::memset(list.get(), 0, sizeof *list);
    // Both the rule count and the first rule's vertex count are far beyond their arrays; a logger
    // that trusted either would read outside the list.
    list->count = 1000000;
    for (PED_RULE& r : list->rule)
        r.polygon.vertex_num = 7;
    list->rule[0].polygon.vertex_num = 1000000;
    LogCapture log;
    AiPedLogRules(2, *list);
    // The heading prints the count as it was sent; only the loops are limited.
    EXPECT_EQ(log.count("aiVcaHmsPedChan 2 ruleNum:1000000"), 1u);
    EXPECT_EQ(linesStarting(log, "i:"), 8u);
    // Rule 0 is cut to ten vertices and the other seven rules print their seven each: 10 + 49 = 59
    // lines.
    EXPECT_EQ(linesStarting(log, "j:"), 10u + 7 * 7);
    EXPECT_EQ(log.count("i:0 vertex_num:1000000"), 1u);
    EXPECT_EQ(log.count("sizefilter:enable:"), 8u);

    VCA_SHIELD_LIST_8 shields{};
    shields.count = 1000;
    for (VCA_SHIELD_REGION& r : shields.region)
        r.vertexCount = 1000000;
    log.clear();
    AiPedLogShields(1, shields);
    EXPECT_EQ(log.count("aiVcaHmsPedChan 1 shield_num:1000"), 1u);
    EXPECT_EQ(linesStarting(log, "ID:"), 8u);
    // Eight regions of ten vertices each give 80 lines, although the counts ask for 1000 regions
    // of a million.
    EXPECT_EQ(linesStarting(log, "j:"), 80u);
}

// ------------------------------------------------------------------ a channel of the module

struct Back {
    // One result as kept for the test's thread. The position information is copied by value, so it
    // can be read after the callback has returned; pos is meaningful only when hasPos is true and
    // is zero otherwise.
    uint32_t retValue;
    bool hasPos;
    PED_POS_INFO pos;
};

// g_mu guards g_backs, and g_cv is signalled after a result is added. The list is not cleared
// between frames or tests, so a reader must note its size before sending and look from there.
std::mutex g_mu;
std::condition_variable g_cv;
std::vector<Back> g_backs;

// The module's result callback. It copies what the tests need before taking the lock, then adds
// the copy and wakes a waiting runFrame.
void moduleBack(AI_VCA_MODULE_BACK_INFO* r)
{
    Back b{};
    b.retValue = r->retValue;
    const auto* out = static_cast<const AI_VCA_PED_OUT_INFO*>(r->pResult);
    // The length must match exactly, since the copy below takes a whole PED_POS_INFO.
    b.hasPos = out->pPosInfo != nullptr && out->posInfoLen == sizeof(PED_POS_INFO);
    if (b.hasPos)
        std::memcpy(&b.pos, out->pPosInfo, sizeof b.pos);
    std::lock_guard lock(g_mu);
    g_backs.push_back(b);
    g_cv.notify_all();
}

// A host rule list whose last byte is the last readable byte of its mapping.
class GuardedRuleList {
public:
    // Rounds the list up to whole pages, adds one page without access and places the list right
    // against it. With 4096-byte pages, a list of 5000 bytes would take 8192 + 4096 bytes and
    // start at 3192, ending at 8192. If the mapping fails, get() returns null, which the tests
    // check first.
    GuardedRuleList()
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        span_ = (sizeof(AI_PED_RULE_LIST) + page - 1) / page * page + page;
        void* m = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
        if (base_ != nullptr) {
            mprotect(base_ + span_ - page, page, PROT_NONE);
            list_ = reinterpret_cast<AI_PED_RULE_LIST*>(base_ + span_ - page - sizeof(AI_PED_RULE_LIST));
            std::memset(list_, 0, sizeof *list_);
        }
    }
    ~GuardedRuleList()
    {
        if (base_ != nullptr)
            munmap(base_, span_);
    }
    // The object owns its mapping; a copy would unmap the same range a second time.
    GuardedRuleList(const GuardedRuleList&) = delete;
    GuardedRuleList& operator=(const GuardedRuleList&) = delete;
    // The pointer is borrowed and valid only while this object lives.
    AI_PED_RULE_LIST* get() const { return list_; }

private:
    uint8_t* base_ = nullptr;
    size_t span_ = 0;
    AI_PED_RULE_LIST* list_ = nullptr;
};

// Prepares the host and the module once for the suite, and opens a fresh channel for each test, so
// rules and shields set by one test go away with its channel.
class PedConfig : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ai_util_setMemDdrId(0, 1);
        ai_util_setMemDspPoolId(7);
        ai_util_setCpuId(0);
        ASSERT_EQ(host_pre_init(0), 0);
        ASSERT_EQ(ai_util_initConvert(), 0);
        ASSERT_EQ(AiVcaHmsPedInit(), 0);
    }

    // Also called directly by the test that reopens the channel, so it must work after a Destroy
    // as well as at the start.
    void SetUp() override
    {
        AI_VCA_PED_ALG_PARAM alg{};
        AI_VCA_MODULE_CREATE_PARAM cp{};
        cp.aiVcaType = AI_VCA_PED_CLS_VIDEO;
        cp.pAlgParam = &alg;
        cp.callback.pBack = moduleBack;
        ASSERT_EQ(AiVcaHmsPedCreate(&chan_, &cp), 0);
    }
    void TearDown() override { AiVcaHmsPedDestroy(chan_); }

    // Wraps the configuration in the sub-parameter record of set-config 7 and returns the module's
    // code unchanged, so tests can check refusals too.
    int set(uint32_t configType, void* config)
    {
        AI_PED_SUB_PARAM sub{};
        sub.configType = configType;
        sub.pConfig = config;
        return AiVcaHmsPedSetConfig(chan_, 7, &sub, sizeof sub);
    }
    int get(uint32_t configType, void* config)
    {
        AI_PED_SUB_PARAM sub{};
        sub.configType = configType;
        sub.pConfig = config;
        return AiVcaHmsPedGetConfig(chan_, 6, &sub, sizeof sub);
    }

    // Runs one frame of the walking scene (no detections, no manager node) and answers the
    // engine's position information of it.
    PED_POS_INFO runFrame()
    {
        walker_.next();
        // The frame and the records pointing to it are locals; waiting below for the result keeps
        // them alive while the module works on the frame.
        DSP_VCA_PROC_BUF f = walker_.frame().buf(static_cast<uint32_t>(walker_.index() + 1), 0);
        AI_VCA_BUF_DATA data{};
        data.pVcaProcBuf = &f;
        AI_VCA_PED_SEND_PARAM send{&data, sizeof data, det_.get(), {}};
        // The size is taken before sending because the callback may come before the wait starts.
        // The wait condition then holds at once, and the entry at this index is this frame's
        // result.
        size_t before;
        {
            std::lock_guard lock(g_mu);
            before = g_backs.size();
        }
        EXPECT_EQ(AiVcaHmsPedSendData(chan_, &send), 0);
        std::unique_lock lock(g_mu);
        EXPECT_TRUE(g_cv.wait_for(lock, 60s, [&] { return g_backs.size() > before; }));
        // After a timeout there is no entry to read; a zeroed record lets the caller go on to fail
        // its own checks.
        if (g_backs.size() <= before)
            return PED_POS_INFO{};
        EXPECT_EQ(g_backs[before].retValue, 0u);
        EXPECT_TRUE(g_backs[before].hasPos);
        return g_backs[before].pos;
    }

    uint32_t chan_ = 99;
    scene::Scene scene_ = walking::makeScene(960, 544, 4);
    // The walker is built from scene_, and members are initialised in the order of declaration, so
    // scene_ must stay above it.
    walking::Walker walker_{scene_};
    std::unique_ptr<AI_VCA_DET_RESULT> det_ = std::make_unique<AI_VCA_DET_RESULT>();
};

TEST_F(PedConfig, RulesReachTheEngineAndARefusedListKeepsTheOldOnes)
{
    std::memset(det_.get(), 0, sizeof *det_);
    GuardedRuleList host;
    ASSERT_NE(host.get(), nullptr);
    AI_PED_RULE_LIST& list = *host.get();
    list.rule[0] = lineRule(1, 0.3f);
    list.rule[1] = squareRule(2, AI_PED_EVENT_INTRUSION);
    list.ruleNum = 2;
    ASSERT_EQ(set(AI_PED_CONFIG_RULES, &list), 0);
    PED_POS_INFO pos = runFrame();
    EXPECT_EQ(pos.rule[0].ID, 1);
    EXPECT_EQ(pos.rule[0].event_type, 1u) << "code 17: traverse plane";
    EXPECT_EQ(pos.rule[1].ID, 2);
    EXPECT_EQ(pos.rule[1].event_type, 8u) << "code 20: intrusion";
    EXPECT_EQ(pos.rule[1].sensitivity, 60u);

    // A rule with a million vertices against the end of the readable memory: refused with the
    // engine's code, nothing read past the list, the logs print ten of its vertices, and the
    // engine and the channel keep the rules they had.
    LogCapture log;
    // IDs 5 and 6 differ from the accepted 1 and 2, so even a partly adopted list would show in
    // the next frame.
    list.rule[0] = squareRule(5, AI_PED_EVENT_ENTER_AREA);
    list.rule[1] = squareRule(6, AI_PED_EVENT_ENTER_AREA);
    list.rule[1].vertexNum = 1000000;
    EXPECT_EQ(set(AI_PED_CONFIG_RULES, &list), PED_ERR_POLYGON);
    EXPECT_EQ(log.count("RAVURO_SetConfig ret 0x80000005 error"), 1u);
    EXPECT_EQ(log.count("i:1 vertex_num:1000000"), 1u);
    // The first rule logs its four vertices, the second is cut to ten.
    EXPECT_EQ(linesStarting(log, "j:"), 4u + 10u);
    pos = runFrame();
    EXPECT_EQ(pos.rule[0].ID, 1);
    EXPECT_EQ(pos.rule[0].event_type, 1u);
    EXPECT_EQ(pos.rule[1].ID, 2);
    log.clear();
    EXPECT_EQ(get(AI_PED_CONFIG_LOG_RULES, nullptr), 0);
    EXPECT_EQ(log.count("ID:1,enable:1,rule_type 0 event_type:1 update_rule:1"), 1u);
    EXPECT_EQ(log.count("ID:2,enable:1,rule_type 1 event_type:8 update_rule:1"), 1u);

    // The engine gives no rule list back.
    log.clear();
    // The caller gets -1 here, while the engine's own code appears only in the log.
    EXPECT_EQ(get(AI_PED_CONFIG_RULES, &list), -1);
    EXPECT_EQ(log.count("RAVURO_GetConfig ret 0x80000003 error"), 1u);

    // Code 25 and target type 5 reach the engine as 0.
    std::memset(&list, 0, sizeof list);
    list.rule[0] = squareRule(3, 25);
    list.rule[0].targetType = 5;
    list.ruleNum = 1;
    log.clear();
    const int rc = set(AI_PED_CONFIG_RULES, &list);
    EXPECT_EQ(log.count("error target type:5"), 1u);
    EXPECT_EQ(log.count("ID:3,enable:1,rule_type 1 event_type:0 update_rule:1"), 1u);
    // Both outcomes are accepted: the engine may take or refuse a rule with no event. The
    // conversion was checked through the log above; the frame is looked at only if the list was
    // taken.
    if (rc == 0) {
        pos = runFrame();
        EXPECT_EQ(pos.rule[0].ID, 3);
        EXPECT_EQ(pos.rule[0].event_type, 0u);
    }
}

TEST_F(PedConfig, AParameterChangesInstanceBOnly)
{
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(AiVcaHmsPedSceneHandles(chan_, &a, &b), 0);
    // Asks the scene analysis directly through its handle, not through the module. The value
    // starts at -1, so an answer that was not filled in would stand out.
    auto read = [](void* h) {
        HMS_CFG_PARAM p{0x20005, -1};
        EXPECT_EQ(VEZHMS_GetConfig(h, HMS_CFG_TYPE_PARAM, &p, sizeof p), HMS_OK);
        return p.value;
    };
    const int32_t before = read(a);
    EXPECT_EQ(read(b), 2) << "as Create set it";
    HMS_CFG_PARAM p{0x20005, 5};
    ASSERT_EQ(set(AI_PED_CONFIG_HMS_PARAM, &p), 0);
    EXPECT_EQ(read(b), 5);
    EXPECT_EQ(read(a), before);
    // A value the scene analysis refuses comes back as its code; nothing changes.
    HMS_CFG_PARAM bad{0x20005, 9};
    LogCapture log;
    const int rc = set(AI_PED_CONFIG_HMS_PARAM, &bad);
    EXPECT_NE(rc, 0);
    EXPECT_NE(rc, HMS_OK);
    EXPECT_TRUE(log.contains("VEZHMS_SetConfig ret 0x")) << rc;
    EXPECT_EQ(read(b), 5);
}

TEST_F(PedConfig, ShieldsComeBackNormalisedAndCountZeroClearsThem)
{
    VCA_SHIELD_LIST_8 shields{};
    shields.count = 1;
    shields.region[0].id = 4;
    shields.region[0].enable = 1;
    shields.region[0].vertexCount = 4;
    const VCA_SHIELD_POINT quad[] = {{0.1f, 0.1f}, {0.4f, 0.1f}, {0.4f, 0.5f}, {0.1f, 0.5f}};
    std::memcpy(shields.region[0].vertex, quad, sizeof quad);
    ASSERT_EQ(set(AI_PED_CONFIG_SHIELDS, &shields), 0);

    VCA_SHIELD_LIST_8 got;
    // The fill makes any field that get-config leaves unwritten differ from the values expected
    // below.
    std::memset(&got, 0xff, sizeof got);
    ASSERT_EQ(get(AI_PED_CONFIG_SHIELDS, &got), 0);
    EXPECT_EQ(got.count, 1u);
    EXPECT_EQ(got.region[0].id, 4);
    EXPECT_EQ(got.region[0].enable, 1);
    ASSERT_EQ(got.region[0].vertexCount, 4u);
    for (int k = 0; k < 4; ++k) {
        // Coordinates need only come back close: 0.4 may return as anything from 0.38 to 0.42.
        EXPECT_NEAR(got.region[0].vertex[k].x, quad[k].x, 0.02) << k;
        EXPECT_NEAR(got.region[0].vertex[k].y, quad[k].y, 0.02) << k;
        EXPECT_LE(got.region[0].vertex[k].x, 1.0f);
    }

    VCA_SHIELD_LIST_8 none{};
    ASSERT_EQ(set(AI_PED_CONFIG_SHIELDS, &none), 0);
    ASSERT_EQ(get(AI_PED_CONFIG_SHIELDS, &got), 0);
    // The record still held a count of 1 from the earlier read, so the zero must have been written
    // by this one.
    EXPECT_EQ(got.count, 0u);

    // Nine regions do not fit: the scene analysis refuses them and keeps what it had.
    shields.count = 9;
    EXPECT_NE(set(AI_PED_CONFIG_SHIELDS, &shields), 0);
    ASSERT_EQ(get(AI_PED_CONFIG_SHIELDS, &got), 0);
    // The channel held no shields before the refused call, so a count of 0 shows that not even the
    // first eight regions were taken.
    EXPECT_EQ(got.count, 0u);
}

// The output block (results, index area, alarm pictures) belongs to the open channel: Destroy
// frees it, and the next Create makes a new one in which frames run as before.
TEST_F(PedConfig, DestroyFreesTheOutputBlockAndCreateMakesANewOne)
{
    constexpr char kOutBlock[] = "aiPedOutMem";
    EXPECT_EQ(plt_test_blocks_named(kOutBlock), 1u);
    for (int cycle = 0; cycle < 2; ++cycle) {
        // Destroying comes first because the fixture has already opened a channel. The last cycle
        // ends with an open one, which the frame below and TearDown then use.
        AiVcaHmsPedDestroy(chan_);
        EXPECT_EQ(plt_test_blocks_named(kOutBlock), 0u) << "cycle " << cycle;
        SetUp();
        EXPECT_EQ(plt_test_blocks_named(kOutBlock), 1u) << "cycle " << cycle;
    }
    std::memset(det_.get(), 0, sizeof *det_);
    GuardedRuleList host;
    ASSERT_NE(host.get(), nullptr);
    host.get()->rule[0] = lineRule(7, 0.4f);
    host.get()->ruleNum = 1;
    ASSERT_EQ(set(AI_PED_CONFIG_RULES, host.get()), 0);
    const PED_POS_INFO pos = runFrame();
    EXPECT_EQ(pos.rule[0].ID, 7);
}

// The classifier's answers come on its own thread while the host's thread changes the wait
// (set-config 13) that they are queued by: with no frame to take them, exactly as many are
// queued as there are answer nodes, the rest refused. In the ThreadSanitizer build this is the
// module's race check.
TEST_F(PedConfig, ClassifierAnswersWhileTheHostSetsTheWait)
{
    constexpr int kAnswers = 50;
    // The answers sent so far keep the two threads in step; read relaxed, they order nothing.
    std::atomic<int> sent{0};
    // A plain int is enough: only the classifier thread changes it, and it is read after join.
    int queued = 0;
    std::thread classifier([&] {
        AI_PED_CLS_ANSWER answer{};
        answer.objectId = 5;
        answer.num = 1;
        for (int i = 0; i < kAnswers; ++i) {
            const int rc = AiVcaPedSendClsData(chan_, &answer);
            if (rc == 0)
                ++queued;
            else
                EXPECT_EQ(rc, static_cast<int>(AI_PED_CLIP_ERR_QUEUE)) << i;
            // A release store paired with an acquire load would order the two threads' calls and
            // could hide a race in the module from ThreadSanitizer.
            sent.store(i + 1, std::memory_order_relaxed);
        }
    });
    for (int i = 0; i < kAnswers; ++i) {
        uint32_t wait = static_cast<uint32_t>(i % 2);
        EXPECT_EQ(AiVcaHmsPedSetConfig(chan_, 13, &wait, sizeof wait), 0);
        // Only this thread waits: before its next call it lets at least i answers go out, while
        // the classifier may run ahead. This keeps the host from finishing all its calls before
        // the answers start.
        while (sent.load(std::memory_order_relaxed) < i)
            std::this_thread::yield();
    }
    classifier.join();
    EXPECT_EQ(queued, static_cast<int>(AI_PED_CLIP_ANSWERS));
}

TEST_F(PedConfig, CallsOutsideTheTableAreRefused)
{
    // The refusals carry different bases: a set-config with bad data gives kPed, while a bad
    // channel, or bad data to get-config 6, gives kHms.
    constexpr int kHms = 0x23020000, kPed = 0x23030000;
    AI_PED_SUB_PARAM sub{};
    sub.configType = AI_PED_CONFIG_RULES; // no list
    // One byte more than the length passed in the short case, so the call fails on the stated
    // length of 1347 and not on the buffer.
    uint8_t big[1348] = {};
    struct Case {
        const char* what;
        bool isGet;
        uint32_t chan, type;
        void* buf;
        uint32_t len;
        int want;
    };
    // Several rows share sub, whose pConfig is null. The same missing list gives kPed when setting
    // and kHms when getting.
    const Case cases[] = {
        {"set, channel 4", false, 4, 7, &sub, 44, kHms},
        {"set 7, short", false, chan_, 7, &sub, 40, kPed},
        {"set 7, no buffer", false, chan_, 7, nullptr, 44, kPed},
        {"set 7, rules without a list", false, chan_, 7, &sub, 44, kPed},
        {"set 11", false, chan_, 11, nullptr, 0, 0},
        {"set 6, short", false, chan_, 6, big, 1347, kPed},
        {"set 99", false, chan_, 99, nullptr, 0, 0x2302000a},
        {"get, channel 4", true, 4, 6, &sub, 44, kHms},
        {"get 5", true, chan_, 5, &sub, 44, 0x2300000a},
        {"get 6, short", true, chan_, 6, &sub, 43, kHms},
        {"get 6, rules without a list", true, chan_, 6, &sub, 44, kHms},
    };
    for (const Case& c : cases) {
        const int rc = c.isGet ? AiVcaHmsPedGetConfig(c.chan, c.type, c.buf, c.len)
                               : AiVcaHmsPedSetConfig(c.chan, c.type, c.buf, c.len);
        EXPECT_EQ(rc, c.want) << c.what;
    }
    // An unknown configType changes nothing and succeeds.
    sub.configType = 9;
    EXPECT_EQ(AiVcaHmsPedSetConfig(chan_, 7, &sub, sizeof sub), 0);
    EXPECT_EQ(AiVcaHmsPedGetConfig(chan_, 6, &sub, sizeof sub), 0);
}

} // namespace
