// The scene plugin's compare module through its row of the manager's module table: library
// edits by set-config 14 (plain and serialised), serialisation, and comparisons on its task.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "ai_fsa.h"
#include "ai_fsa_state.h"
#include "ai_vca_fsa_lib_config.h"
#include "dsputil_mem.h"
#include "host_init.h"
#include "log_capture.h"

namespace {

// The tests tell four refusals apart: kParam for bad arguments, kNotOpen once the channel is
// closed, kFull when no library, model slot or request node is left, and kConfigType for a type or
// kind the module does not handle.
constexpr int kParam = 0x23000000, kNotOpen = 0x23000006, kFull = 0x23000008, kConfigType = 0x2300000a;
constexpr uint32_t kLen = ai_fsa::kModelLen;

// A file that cannot be opened gives an empty vector, not an error, so a caller has to notice the
// missing bytes itself, as the size check on add_blob.bin does.
std::vector<uint8_t> readFixture(const std::string& name)
{
    std::ifstream in(std::string(VEZ_SOURCE_DIR) + "/plugins/scenewatch/fsa/tests/fixtures/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A model as the feature model produces it: the feature head, then value 0 = first, the
// other values = rest.
std::vector<uint8_t> model(float first, float rest = 1.0f)
{
    // Bytes that neither the head nor the values cover stay zero, so two models with the same
    // arguments are byte for byte equal.
    std::vector<uint8_t> bytes(kLen, 0);
    const uint8_t head[11] = {'V', 'P', 'S', 'L', 0x45, 1, 1, 0, 22, 10, 12};
    std::memcpy(bytes.data(), head, sizeof head);
    // The values start at byte 32, the ninth word, which is why eight words are taken off the
    // count. Value 1 lands at byte 36.
    for (uint32_t i = 0; i < ai_fsa::kFeatWords - 8; ++i)
        std::memcpy(bytes.data() + 32 + 4 * i, i == 0 ? &first : &rest, 4);
    return bytes;
}

// The ID is padded with zeros and cut at the field's size. A text that fills the field leaves no
// terminator, so the tests that read IDs back as C strings need shorter ones.
void setId(uint8_t (&id)[AI_VCA_FSA_ID_LEN], const char* text)
{
    std::memset(id, 0, sizeof id);
    std::memcpy(id, text, std::min(std::strlen(text), sizeof id));
}

AI_VCA_FSA_MODEL_HEAD head(const char* lib, const char* face)
{
    AI_VCA_FSA_MODEL_HEAD h{};
    setId(h.libId, lib);
    setId(h.faceId, face);
    // Slot 0 and library 0 are real answers, so the indexes start at a value that cannot be
    // mistaken for one the module wrote.
    h.libIndex = h.faceIndex = 0xffffffffu;
    return h;
}

// What the callback saw of one result.
struct Seen {
    // The result is copied during the callback, so checks made later do not depend on the module's
    // memory. The extra pointer is kept only to compare its address.
    AI_VCA_FSA_COMPARE_RESULT result;
    uint32_t retValue, mgrChan;
    void* extra;
    uint8_t bufByte;
};

// Hands results from the module's task to the test thread. One mutex guards both the list and the
// hold flag, and one condition variable serves both waits: the test waiting for results and the
// callback waiting to be let go.
struct Recorder {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Seen> seen;
    bool hold = false; // the callback waits while set (the task is then busy)

    void take(AI_VCA_FSA_RESULT_INFO* info)
    {
        std::unique_lock<std::mutex> lock(mu);
        Seen s{};
        // Without a result record the zeroed one from Seen s{} is stored, so the entry still
        // counts for waitFor.
        if (info->pResult != nullptr)
            s.result = *info->pResult;
        s.retValue = info->retValue;
        s.mgrChan = *static_cast<uint32_t*>(info->pUserData);
        s.extra = info->pSendParam->pExtra;
        s.bufByte = info->pVcaBufData != nullptr ? reinterpret_cast<uint8_t*>(info->pVcaBufData)[100] : 0;
        seen.push_back(s);
        // The notification comes before the wait on hold. The test can therefore see a result
        // whose callback has not returned yet, which is how it knows that the task is busy.
        cv.notify_all();
        // The wait gives up the mutex while it sleeps. Without that, waitFor and release could not
        // get in and a held callback would never end.
        cv.wait(lock, [&] { return !hold; });
    }
    // The count is the total since the list was last cleared, not the number of new results, so
    // callers pass the earlier size plus one. After 60 seconds it gives up and returns false.
    bool waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return seen.size() >= count; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mu);
        // Changed under the mutex so that the callback cannot test hold, find it set and then miss
        // the notification.
        hold = false;
        cv.notify_all();
    }
};

// The module takes a plain function pointer as its callback, so the recorder has to be reachable
// without an object.
Recorder g_recorder;
uint32_t g_userWord = 7;

void onResult(AI_VCA_FSA_RESULT_INFO* info)
{
    g_recorder.take(info);
}

// A record that Create accepts. The suite setup spoils one field at a time: 1001 models, 2
// libraries, or an ID length of 0 or 33 are each refused.
AI_VCA_FSA_PLUGIN_PARAM managerParam()
{
    AI_VCA_FSA_PLUGIN_PARAM p{};
    p.maxLibIdLen = p.maxFaceIdLen = 32;
    p.maxLibNum = 1;
    p.maxModelNum = 1000;
    p.pFuncCallBack = onResult;
    p.pUserData = &g_userWord;
    p.userDataLen = 4;
    return p;
}

// The channel is opened once for the suite and shared by its tests. Each test starts from an empty
// library through SetUp, and a test that changes channel settings or closes the channel must put
// things back before it ends.
class FsaModule : public ::testing::Test {
protected:
    static const AI_VCA_MODULE_FUNC* row;

    static void SetUpTestSuite()
    {
        // The memory and CPU IDs and the host setup come ahead of the first call into the module.
        ai_util_setMemDdrId(0, 1);
        ai_util_setCpuId(0);
        ASSERT_EQ(host_pre_init(0), 0);
        row = &g_aiVcaFsaModule;
        // Create must write channel number 0, so the variable starts at 9 to show that it was
        // written.
        uint32_t chan = 9;
        AI_VCA_FSA_PLUGIN_PARAM p = managerParam();
        EXPECT_EQ(row->Create(&chan, &p), kParam) << "before Init";
        ASSERT_EQ(row->Init(), 0);
        // Create records it refuses, before the one that opens the channel.
        const struct {
            // A pointer to member lets each row of the table name the field to spoil.
            uint32_t AI_VCA_FSA_PLUGIN_PARAM::*field;
            uint32_t value;
        } bad[] = {{&AI_VCA_FSA_PLUGIN_PARAM::maxModelNum, 1001},
                   {&AI_VCA_FSA_PLUGIN_PARAM::maxLibNum, 2},
                   {&AI_VCA_FSA_PLUGIN_PARAM::maxLibIdLen, 0},
                   {&AI_VCA_FSA_PLUGIN_PARAM::maxFaceIdLen, 33}};
        for (const auto& b : bad) {
            // A fresh record for each row keeps every other field valid, so the refusal can only
            // come from the field under test.
            AI_VCA_FSA_PLUGIN_PARAM q = managerParam();
            q.*b.field = b.value;
            EXPECT_EQ(row->Create(&chan, &q), kParam);
        }
        EXPECT_EQ(row->Create(nullptr, &p), kParam);
        // The channel is not open yet, but a null request is answered with kParam and not with
        // kNotOpen.
        EXPECT_EQ(row->SendData(0, nullptr), kParam);
        ASSERT_EQ(row->Create(&chan, &p), 0);
        EXPECT_EQ(chan, 0u);
        chan = 9;
        EXPECT_EQ(row->Create(&chan, &p), 0) << "a second manager channel shares channel 0";
        EXPECT_EQ(chan, 0u);
    }

    void SetUp() override
    {
        // Deleting everything must also succeed when there is nothing to delete, as for the first
        // test.
        ASSERT_EQ(config(AI_VCA_FSA_DEL_ALL, 0, {}, nullptr, 0), 0);
        std::lock_guard<std::mutex> lock(g_recorder.mu);
        // Clearing lets a test count its results from zero. It relies on each test having waited
        // for all its requests, since a late result would land in the next test's list.
        g_recorder.seen.clear();
    }

    // This is the module's live state, not a copy: tests read its counters and also write limits
    // and flags through it.
    static ai_fsa::Channel& chan() { return *ai_fsa::channel(); }

    // A plain set-config 14 request.
    static int config(uint32_t kind, uint32_t bInputLib, std::vector<AI_VCA_FSA_MODEL_HEAD> heads,
                      std::vector<AI_VCA_FSA_MODEL_HEAD>* back, uint32_t modelLen,
                      const std::vector<std::vector<uint8_t>>& models = {})
    {
        std::vector<uint8_t> features;
        // Features are laid end to end at their real size, whatever modelLen claims. The
        // short-model case relies on this: it passes kLen bytes and declares kLen - 4.
        for (const auto& m : models)
            features.insert(features.end(), m.begin(), m.end());
        AI_VCA_FSA_LIB_CONFIG cfg{};
        cfg.faceCompareType = kind;
        cfg.bInputLib = bInputLib;
        cfg.modelNum = static_cast<uint32_t>(heads.size());
        cfg.pHeadInfo = heads.empty() ? nullptr : heads.data();
        cfg.pModel = features.empty() ? nullptr : features.data();
        cfg.modelLen = modelLen;
        AI_VCA_FSA_SUB_PARAM req{};
        req.configType = AI_VCA_FSA_CONFIG_TYPE_LIB;
        req.pSubParam = &cfg;
        req.subParamLen = sizeof cfg;
        const int rc = row->SetConfig(0, 14, &req, sizeof req);
        // Copied back whatever the return code, so a test can also look at the heads of a refused
        // request.
        if (back != nullptr)
            *back = heads;
        return rc;
    }
    static int add(std::vector<AI_VCA_FSA_MODEL_HEAD> heads, const std::vector<std::vector<uint8_t>>& models,
                   std::vector<AI_VCA_FSA_MODEL_HEAD>* back = nullptr, uint32_t modelLen = kLen)
    {
        return config(AI_VCA_FSA_ADD_MODEL, 0, std::move(heads), back, modelLen, models);
    }
    // A delete finds its models by the IDs in the heads and needs no features. With bInputLib set
    // the whole library goes and the face ID may be empty.
    static int del(std::vector<AI_VCA_FSA_MODEL_HEAD> heads, uint32_t bInputLib = 0)
    {
        return config(AI_VCA_FSA_DEL_MODEL, bInputLib, std::move(heads), nullptr, 0);
    }

    // Feature IDs in the library's handle, in its order.
    static std::vector<uint32_t> handleIds()
    {
        FSA_CFG cfg{};
        cfg.type = FSA_CFG_LIBRARY_COPY;
        EXPECT_EQ(VEZFSA_GetConfig(chan().lib[0].handle, cfg.type, &cfg, sizeof cfg), VCA_LIB_OK);
        std::vector<uint32_t> ids;
        // The ID in the handle is the slot number plus one: slots 0, 1 and 2 appear as IDs 1, 2
        // and 3.
        for (uint32_t i = 0; i < cfg.payload.list.count; ++i)
            ids.push_back(cfg.payload.list.features[i].id);
        return ids;
    }
    static std::vector<int32_t> indexList()
    {
        const ai_fsa::LibSlot& lib = chan().lib[0];
        // The lower bound of 0 keeps the range empty when modelNum holds a negative marker instead
        // of a count.
        return std::vector<int32_t>(lib.index, lib.index + std::max(lib.modelNum, 0));
    }

    // One compare request for the library lib.
    static int send(const std::vector<uint8_t>& feature, const char* lib, uint32_t libNum = 1, uint32_t featLen = kLen)
    {
        // Static because the comparison runs on the module's task and may outlast this call. The
        // byte set at 100 is the one the recorder reads back.
        static AI_VCA_BUF_DATA picture{};
        reinterpret_cast<uint8_t*>(&picture)[100] = 0x5a;
        AI_VCA_FSA_SEND_PARAM p{};
        p.libNum = libNum;
        p.featLen = featLen;
        p.featId = 1;
        p.mgrChan = 3;
        setId(p.libId, lib);
        p.pFeat = const_cast<uint8_t*>(feature.data());
        p.pPicData = &picture;
        p.pExtra = &g_userWord;
        p.extraLen = 12;
        return row->SendData(0, &p);
    }
};

const AI_VCA_MODULE_FUNC* FsaModule::row = nullptr;

TEST_F(FsaModule, AddsTakeSlotsInOrderAndDeletesFreeThem)
{
    std::vector<AI_VCA_FSA_MODEL_HEAD> back;
    ASSERT_EQ(
        add({head("lib-A", "f0"), head("lib-A", "f1"), head("lib-A", "f2")}, {model(1), model(2), model(3)}, &back), 0);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back[i].libIndex, 0u);
        EXPECT_EQ(back[i].faceIndex, i);
    }
    // The three views of one model: slot 0 is face index 0, feature ID 1 in the handle, and entry
    // 0 in the index list.
    EXPECT_EQ(handleIds(), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(indexList(), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(chan().modelIdx, 3u);
    EXPECT_EQ(chan().libNum, 1u);

    // Deleting slot 1 marks it; the next add takes it again.
    ASSERT_EQ(del({head("lib-A", "f1")}), 0);
    // Slot 1 lies below the mark of 3, so the mark stays and the gap is counted instead.
    EXPECT_EQ(chan().delNum, 1u);
    EXPECT_EQ(chan().modelIdx, 3u);
    EXPECT_EQ(handleIds(), (std::vector<uint32_t>{1, 3}));
    ASSERT_EQ(add({head("lib-A", "f3")}, {model(4)}, &back), 0);
    EXPECT_EQ(back[0].faceIndex, 1u);
    EXPECT_EQ(chan().delNum, 0u);
    // The index list keeps the order of adding, not of slots: removing 1 left {0, 2}, and the
    // reused slot 1 went to the end.
    EXPECT_EQ(indexList(), (std::vector<int32_t>{0, 2, 1}));

    // Deleting the highest slot lowers the mark without counting it deleted.
    ASSERT_EQ(del({head("lib-A", "f2")}), 0);
    EXPECT_EQ(chan().modelIdx, 2u);
    EXPECT_EQ(chan().delNum, 0u);
    EXPECT_EQ(del({head("lib-A", "f2")}), kParam) << "gone already";

    // Deleting the library resets mark and count.
    ASSERT_EQ(del({head("lib-A", "")}, 1), 0);
    EXPECT_EQ(chan().modelIdx, 0u);
    EXPECT_EQ(chan().delNum, 0u);
    EXPECT_EQ(chan().libNum, 0u);
    // The marker differs from 0, which is what a library holds when it still exists but its models
    // were deleted one by one.
    EXPECT_EQ(chan().lib[0].modelNum, ai_fsa::kFreeSlot);
    EXPECT_TRUE(handleIds().empty());
    EXPECT_EQ(chan().libMemCnt, 0u) << "the index list is released";
}

TEST_F(FsaModule, RefusedAddsChangeNothing)
{
    ASSERT_EQ(add({head("lib-A", "f0")}, {model(1)}), 0);
    std::vector<uint8_t> badPrefix = model(2);
    // Byte 4 is 0x45 in a good feature head, so this one change spoils the prefix and leaves the
    // values intact.
    badPrefix[4] = 0x46;
    // The channel has room for 1000 models, so 201 in one request fail on the size of the request,
    // with kParam and not kFull.
    std::vector<AI_VCA_FSA_MODEL_HEAD> many(201, head("lib-A", "x"));
    std::vector<std::vector<uint8_t>> manyModels(201, model(5));
    const struct {
        const char* what;
        std::vector<AI_VCA_FSA_MODEL_HEAD> heads;
        std::vector<std::vector<uint8_t>> models;
        uint32_t modelLen;
        int code;
    } cases[] = {
        {"another library", {head("lib-B", "f1")}, {model(2)}, kLen, kFull},
        {"201 models", many, manyModels, kLen, kParam},
        {"bad prefix", {head("lib-A", "f1"), head("lib-A", "f2")}, {model(2), badPrefix}, kLen, kParam},
        {"short model", {head("lib-A", "f1")}, {model(2)}, kLen - 4, kParam},
        {"model too long", {head("lib-A", "f1")}, {model(2)}, 10241, kParam},
        {"no features", {head("lib-A", "f1")}, {}, kLen, kParam},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<AI_VCA_FSA_MODEL_HEAD> back;
        EXPECT_EQ(add(c.heads, c.models, &back, c.modelLen), c.code);
        // Handle, index list and mark must all still show only f0. In the bad-prefix case the
        // first model is good, yet it is not kept either.
        EXPECT_EQ(handleIds(), (std::vector<uint32_t>{1}));
        EXPECT_EQ(indexList(), (std::vector<int32_t>{0}));
        EXPECT_EQ(chan().modelIdx, 1u);
        if (std::string(c.what) == "bad prefix") {
            EXPECT_EQ(back[0].faceIndex, 1u) << "the failing model's place";
        }
    }
    EXPECT_EQ(config(9, 0, {head("lib-A", "f1")}, nullptr, kLen), kConfigType);

    // With the face-ID check on, a face already in use is refused.
    chan().bFaceIdCheck = 1;
    EXPECT_EQ(add({head("lib-A", "f0")}, {model(2)}), kParam);
    EXPECT_EQ(add({head("lib-A", "f1")}, {model(2)}), 0);
    // Set back because the channel is shared with the other tests. The checks above use EXPECT, so
    // this line is reached even when they fail.
    chan().bFaceIdCheck = 0;

    // A request beyond the model slots left.
    const uint32_t maxModels = chan().maxModelNum;
    // Two models are in use here. With a limit of 3, a request for two more needs 4 and is refused
    // whole, while a request for one fits.
    chan().maxModelNum = 3;
    EXPECT_EQ(add({head("lib-A", "f2"), head("lib-A", "f3")}, {model(3), model(4)}), kFull);
    EXPECT_EQ(add({head("lib-A", "f2")}, {model(3)}), 0);
    chan().maxModelNum = maxModels;
    EXPECT_EQ(handleIds(), (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(FsaModule, AFeatureTheHandleRefusesLeavesNoIndexEntry)
{
    // Feature ID 1 is taken in the handle behind the module's back: the add of slot 0 fails
    // there, and the library it made goes again.
    std::vector<uint8_t> data = model(9);
    // The record points into data and does not own it, so data must live as long as the calls that
    // use it.
    FSA_FEAT feat{1, ai_fsa::kFeatWords, reinterpret_cast<uint32_t*>(data.data()), {}, {}};
    FSA_CFG cfg{};
    cfg.type = FSA_CFG_FEATURES;
    cfg.payload.list.count = 1;
    cfg.payload.list.features = &feat;
    ASSERT_EQ(VEZFSA_SetConfig(chan().lib[0].handle, cfg.type, &cfg, sizeof cfg), VCA_LIB_OK);
    // The library's own error code comes through unchanged instead of becoming one of the module's
    // codes.
    EXPECT_EQ(add({head("lib-A", "f0")}, {model(1)}), FSA_ERR_ID_TWICE);
    EXPECT_EQ(chan().lib[0].modelNum, ai_fsa::kFreeSlot);
    EXPECT_EQ(chan().libNum, 0u);
    EXPECT_EQ(chan().modelIdx, 0u);

    // In a library that exists, a reused slot stays marked deleted.
    ASSERT_EQ(config(AI_VCA_FSA_DEL_ALL, 0, {}, nullptr, 0), 0);
    // Slot 0 needs feature ID 1 again, so this add succeeds only because deleting everything also
    // cleared the feature that was put in directly.
    ASSERT_EQ(add({head("lib-A", "f0"), head("lib-A", "f1"), head("lib-A", "f2")}, {model(1), model(2), model(3)}), 0);
    ASSERT_EQ(del({head("lib-A", "f1")}), 0);
    // Deleting f1 freed slot 1 and its ID 2. Taking ID 2 directly makes the next add, which reuses
    // slot 1, collide in the handle.
    feat.id = 2;
    ASSERT_EQ(VEZFSA_SetConfig(chan().lib[0].handle, cfg.type, &cfg, sizeof cfg), VCA_LIB_OK);
    EXPECT_EQ(add({head("lib-A", "f3")}, {model(4)}), FSA_ERR_ID_TWICE);
    EXPECT_EQ(indexList(), (std::vector<int32_t>{0, 2}));
    // The failed add must leave both the count and the flag of slot 1 as they were, or the slot
    // could not be offered again.
    EXPECT_EQ(chan().delNum, 1u);
    EXPECT_EQ(chan().delFlag[1], 1u);
}

TEST_F(FsaModule, SerialisedRequestsComeBackWithTheirIndexes)
{
    std::vector<uint8_t> blob = readFixture("add_blob.bin");
    // The layout is a fixed part of 124 bytes, two heads of 80, two models of kLen, and 8 extra
    // bytes for each model. The offsets used below follow from it.
    ASSERT_EQ(blob.size(), 124u + 2 * 80 + 2 * kLen + 16);

    // get-config 22 of the same request in plain form writes the same bytes.
    std::vector<AI_VCA_FSA_MODEL_HEAD> heads{head("lib-A", "face-1"), head("lib-A", "face-2")};
    std::vector<uint8_t> features = model(1);
    const std::vector<uint8_t> second = model(2);
    features.insert(features.end(), second.begin(), second.end());
    char extra[] = "extra-01extra-02";
    AI_VCA_FSA_LIB_CONFIG cfg{
        AI_VCA_FSA_ADD_MODEL, 0, 2, heads.data(), features.data(), kLen, 0, reinterpret_cast<uint8_t*>(extra), 8, {}};
    AI_VCA_FSA_SUB_PARAM req{1, AI_VCA_FSA_CONFIG_TYPE_LIB, &cfg, 60, {}};
    // Ten bytes more than needed and filled with 0xee: resLen must give the size written, not the
    // size offered, and a byte left unwritten would show in the comparison.
    std::vector<uint8_t> out(blob.size() + 10, 0xee);
    AI_VCA_FSA_SERIAL_PARAM desc{};
    desc.pSrc = &req;
    desc.srcLen = sizeof req;
    desc.pDst = out.data();
    desc.dstLen = static_cast<uint32_t>(out.size());
    ASSERT_EQ(row->GetConfig(0, 22, &desc, sizeof desc), 0);
    EXPECT_EQ(desc.resLen, blob.size());
    EXPECT_TRUE(std::equal(blob.begin(), blob.end(), out.begin()));
    desc.dstLen = static_cast<uint32_t>(blob.size() - 1);
    EXPECT_EQ(row->GetConfig(0, 22, &desc, sizeof desc), kParam) << "arrays past the destination";
    EXPECT_EQ(row->GetConfig(0, 22, &desc, 59), kParam);
    // Another configuration type: the head alone, flagged as a blob.
    AI_VCA_FSA_SUB_PARAM otherType{0, 5, nullptr, 0, {}};
    desc.pSrc = &otherType;
    desc.dstLen = static_cast<uint32_t>(out.size());
    ASSERT_EQ(row->GetConfig(0, 22, &desc, sizeof desc), 0);
    EXPECT_EQ(desc.resLen, 48u);
    // The first word was 0 in otherType and is 1 here, so the writer sets the blob flag itself.
    // The type 5 follows, then a length of 0.
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 12),
              (std::vector<uint8_t>{1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}));

    // Too short, or an array past the blob: refused before anything is added.
    for (size_t size : {size_t{75}, size_t{123}, blob.size() - 1}) {
        std::vector<uint8_t> cut(blob.begin(), blob.begin() + size);
        EXPECT_EQ(row->SetConfig(0, 14, cut.data(), static_cast<uint32_t>(cut.size())), kParam) << size;
    }
    EXPECT_TRUE(handleIds().empty());

    ASSERT_EQ(row->SetConfig(0, 14, blob.data(), static_cast<uint32_t>(blob.size())), 0);
    EXPECT_EQ(handleIds(), (std::vector<uint32_t>{1, 2}));
    for (uint32_t i = 0; i < 2; ++i) {
        uint32_t indexes[2];
        // In a head the library index is at offset 64 and the face index at 68. For the second
        // model that is 124 + 80 + 64 = 268. The module writes them into the caller's blob, so the
        // blob must be writable.
        std::memcpy(indexes, blob.data() + 124 + 80 * i + 64, sizeof indexes);
        EXPECT_EQ(indexes[0], 0u) << "library index of model " << i;
        EXPECT_EQ(indexes[1], i) << "face index of model " << i;
    }

    std::vector<uint8_t> delBlob = readFixture("del_blob.bin");
    ASSERT_EQ(row->SetConfig(0, 14, delBlob.data(), static_cast<uint32_t>(delBlob.size())), 0);
    EXPECT_EQ(handleIds(), (std::vector<uint32_t>{2}));
    uint32_t faceIndex = 0;
    // Byte 192 is the face index of the first head. Slot 0 fits the ID that went, since only ID 2
    // is left in the handle.
    std::memcpy(&faceIndex, delBlob.data() + 124 + 68, 4);
    EXPECT_EQ(faceIndex, 0u);

    // A blob of another configuration type.
    std::vector<uint8_t> other = delBlob;
    // Byte 4 is the low byte of the second word, the configuration type. In a blob a foreign type
    // gives kParam, not kConfigType.
    other[4] = 5;
    EXPECT_EQ(row->SetConfig(0, 14, other.data(), static_cast<uint32_t>(other.size())), kParam);
}

TEST_F(FsaModule, ConfigurationTypes)
{
    uint32_t word = 5;
    EXPECT_EQ(row->SetConfig(0, 6, &word, 4), 0);
    EXPECT_EQ(row->SetConfig(0, 13, &word, 4), 0);
    EXPECT_EQ(chan().waitTime, 5u);
    EXPECT_EQ(row->SetConfig(0, 11, &word, 4), 0);
    EXPECT_EQ(row->SetConfig(0, 8, &word, 4), kConfigType);
    EXPECT_EQ(row->SetConfig(1, 6, &word, 4), kParam);
    // Type 14 is handled, but four bytes are too few for a request in either form.
    EXPECT_EQ(row->SetConfig(0, 14, &word, 4), kParam);
    EXPECT_EQ(row->GetConfig(0, 2, &word, 4), 0);
    EXPECT_EQ(row->GetConfig(0, 25, &word, 4), kConfigType);
    EXPECT_EQ(row->GetConfig(0, 9, &word, 4), kConfigType);

    // The get request: plain, and serialised with trailing data echoed back.
    std::vector<uint8_t> record(204, 0);
    AI_VCA_FSA_SUB_PARAM req{0, AI_VCA_FSA_CONFIG_TYPE_LIB, record.data(), 204, {}};
    EXPECT_EQ(row->GetConfig(0, 10, &req, sizeof req), 0);
    req.subParamLen = 203;
    EXPECT_EQ(row->GetConfig(0, 10, &req, sizeof req), kParam);
    // The record starts at 48, the word at 180 gives the number of trailing bytes, and those start
    // at 256. With 6 of them the blob needs 262 bytes, so 261 are refused.
    std::vector<uint8_t> blob(256 + 6, 0);
    const uint32_t headWords[3] = {1, AI_VCA_FSA_CONFIG_TYPE_LIB, 204}, kind = 3, trail = 6;
    std::memcpy(blob.data(), headWords, sizeof headWords);
    std::memcpy(blob.data() + 48, &kind, 4);
    std::memcpy(blob.data() + 180, &trail, 4);
    std::memcpy(blob.data() + 256, "trail!", 6);
    EXPECT_EQ(row->GetConfig(0, 10, blob.data(), static_cast<uint32_t>(blob.size())), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(blob.data()) + 256, 6), "trail!");
    EXPECT_EQ(row->GetConfig(0, 10, blob.data(), static_cast<uint32_t>(blob.size() - 1)), kParam)
        << "trailing data past the blob";
}

TEST_F(FsaModule, ComparesWithTheChosenLibrary)
{
    // Apart from the first value, red is 2 away from blue and 1.5 away from green, so green is the
    // nearer one.
    const std::vector<uint8_t> blue = model(1, 1.0f), red = model(-1, -1.0f);
    ASSERT_EQ(add({head("lib-A", "blue"), head("lib-A", "green")}, {blue, model(1, 0.5f)}), 0);

    const struct {
        const char* what;
        const std::vector<uint8_t>& feature;
        const char* lib;
        uint32_t libNum;
        uint32_t featId, pass;
        const char* face;
    } cases[] = {
        {"the blue model", blue, "lib-A", 1, 1, 1, "blue"},
        {"far from both: the nearer one, no pass", red, "lib-A", 1, 1, 0, "green"},
        {"two libraries asked: the first only", blue, "lib-A", 2, 1, 1, "blue"},
        {"unknown library", blue, "lib-Z", 1, 0, 0, ""},
        {"no library asked", blue, "lib-A", 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Read without the mutex, which relies on no request being under way: each earlier one was
        // waited for.
        const size_t before = g_recorder.seen.size();
        ASSERT_EQ(send(c.feature, c.lib, c.libNum), 0);
        ASSERT_TRUE(g_recorder.waitFor(before + 1));
        const Seen s = g_recorder.seen.back();
        EXPECT_EQ(s.retValue, 0u);
        // This is the query's ID and not the match's: green has ID 2 in the handle, yet 1 is
        // expected. It is 0 when nothing was compared.
        EXPECT_EQ(s.result.featId, c.featId);
        EXPECT_EQ(s.result.bToFilt, c.pass);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.result.faceId)), c.face);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.result.libId)), c.lib) << "the request's library";
        if (c.pass) {
            // The value is checked from above because a close match gives a small one; here the
            // query equals the stored model.
            EXPECT_LT(s.result.simValue, 0.3f);
        }
        // The callback finds the request's own manager channel, 3, through pUserData, not the 7
        // that g_userWord starts with.
        EXPECT_EQ(s.mgrChan, 3u);
        EXPECT_EQ(s.extra, &g_userWord);
        EXPECT_EQ(s.bufByte, 0x5a);
    }

    // A library without features: no comparison, a zero result.
    ASSERT_EQ(del({head("lib-A", "blue"), head("lib-A", "green")}), 0);
    // The library still exists with a count of 0, so the request below finds it by name and
    // differs from the unknown-library case.
    ASSERT_EQ(chan().lib[0].modelNum, 0);
    const size_t before = g_recorder.seen.size();
    ASSERT_EQ(send(blue, "lib-A"), 0);
    ASSERT_TRUE(g_recorder.waitFor(before + 1));
    EXPECT_EQ(g_recorder.seen.back().result.featId, 0u) << "VEZFSA_Process not called";
    EXPECT_EQ(g_recorder.seen.back().result.faceId[0], 0u);
}

TEST_F(FsaModule, ARequestLogsTheLibrarysFeaturesByTheirIds)
{
    ASSERT_EQ(add({head("lib-A", "a"), head("lib-A", "b"), head("lib-A", "c")}, {model(1), model(2), model(3)}), 0);
    ASSERT_EQ(del({head("lib-A", "a")}), 0);
    // Capture starts after the edits, so the counts below cover the comparison and not the adds.
    LogCapture log;
    const size_t before = g_recorder.seen.size();
    ASSERT_EQ(send(model(3), "lib-A"), 0);
    ASSERT_TRUE(g_recorder.waitFor(before + 1));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(g_recorder.seen.back().result.faceId)), "c");
    EXPECT_TRUE(log.contains("feat_num 2"));
    EXPECT_EQ(log.count("feat_len 2056"), 3u) << "two library features and the query";
    EXPECT_TRUE(log.contains("feat_id 2 feat_len 2056"));
    EXPECT_TRUE(log.contains("feat_id 3 feat_len 2056"));
    EXPECT_EQ(log.count("feat_id 1 feat_len 2056"), 1u) << "the query (ID 1), not the deleted model of slot 0";
}

TEST_F(FsaModule, RequestsThatSendDataRefuses)
{
    // The buffer really holds 10241 bytes, so the length given to SendData is refused as a value
    // and does not run past the data.
    const std::vector<uint8_t> feature(10241, 0);
    EXPECT_EQ(send(feature, "lib-A", 1, 10241), kParam);
    EXPECT_EQ(send(feature, "lib-A", 1, 0), kParam);
    AI_VCA_FSA_SEND_PARAM p{};
    p.featLen = kLen;
    EXPECT_EQ(row->SendData(0, &p), kParam) << "no feature";
    EXPECT_EQ(row->SendData(1, &p), kParam);

    // Eight nodes: with the task held in the callback of the first, seven more wait and the
    // ninth finds none.
    ASSERT_EQ(add({head("lib-A", "blue")}, {model(1)}), 0);
    const std::vector<uint8_t> blue = model(1);
    {
        // The callback reads hold on the module's task, so it is set under the mutex and before
        // the first request is sent.
        std::lock_guard<std::mutex> lock(g_recorder.mu);
        g_recorder.hold = true;
    }
    ASSERT_EQ(send(blue, "lib-A"), 0);
    // From here the first request is known to sit in its callback and to keep its node: 1 + 7 = 8
    // nodes are then in use.
    ASSERT_TRUE(g_recorder.waitFor(1));
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(send(blue, "lib-A"), 0) << i;
    // EXPECT and not ASSERT, so that release still runs when this fails and the task is not left
    // waiting.
    EXPECT_EQ(send(blue, "lib-A"), kFull);
    g_recorder.release();
    ASSERT_TRUE(g_recorder.waitFor(8));
    EXPECT_EQ(send(blue, "lib-A"), 0) << "nodes come back";
    ASSERT_TRUE(g_recorder.waitFor(9));
}

TEST_F(FsaModule, DestroyClosesAndCreateOpensAgain)
{
    ASSERT_EQ(add({head("lib-A", "f0")}, {model(1)}), 0);
    EXPECT_EQ(row->Destroy(1), kParam);
    // The suite setup called Create twice, yet one Destroy closes the channel: the sharing is not
    // counted.
    ASSERT_EQ(row->Destroy(0), 0);
    EXPECT_EQ(send(model(1), "lib-A"), kNotOpen);
    EXPECT_EQ(add({head("lib-A", "f0")}, {model(1)}), kNotOpen);
    EXPECT_EQ(config(AI_VCA_FSA_DEL_ALL, 0, {}, nullptr, 0), kNotOpen);
    // The library still held f0 when the channel was closed, so Destroy itself has to release the
    // index list.
    EXPECT_EQ(chan().libMemCnt, 0u);

    uint32_t c = 9;
    AI_VCA_FSA_PLUGIN_PARAM p = managerParam();
    // Needed beyond this test as well: SetUp deletes all models first, and on a closed channel
    // that returns kNotOpen.
    ASSERT_EQ(row->Create(&c, &p), 0);
    EXPECT_EQ(c, 0u);
    EXPECT_TRUE(handleIds().empty());
    ASSERT_EQ(add({head("lib-A", "f0")}, {model(1)}), 0);
    const size_t before = g_recorder.seen.size();
    ASSERT_EQ(send(model(1), "lib-A"), 0);
    ASSERT_TRUE(g_recorder.waitFor(before + 1));
    // A passing comparison shows that the reopened channel has a working task, callback and
    // library, not just a successful return code.
    EXPECT_EQ(g_recorder.seen.back().result.bToFilt, 1u);
}

} // namespace
