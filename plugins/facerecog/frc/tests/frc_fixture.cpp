// The service in a test process.
#include "frc_fixture.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>

#include "dsputil_mem.h"
#include "host_init.h"
#include "temp_root.h"

namespace frc_testing {

// Starts the service once per process, wraps its calls in short helpers and keeps what its
// callback delivers. A test opens the channel with create, which registers collect; adds models
// through add or addFaces; then hands over a batch with Probe::send. The service's tasks call
// collect, which copies the result into the single Results object, and the test thread blocks in
// Results::wait until enough have arrived. That object outlives the tests, so SetUp empties it
// before each one.
Results& Results::instance()
{
    static Results results;
    return results;
}

void Results::clear()
{
    std::lock_guard lock(mutex_);
    results_.clear();
}

// Copies the entries and the user data into owned storage, so a test can read items after the
// callback has returned. Tests should use items rather than out.pTopItem, which still holds the
// service's address.
void Results::add(const AI_RESULT_BACK_INFO& info)
{
    Delivered d{};
    std::memcpy(&d.out, info.pResult, sizeof d.out);
    uint32_t n = 0;
    // The entries of all libraries lie in one array, so its length is the sum of the top counts:
    // counts of 2 and 1 give 3 entries. The second bound keeps the loop inside topNum whatever
    // libNum says.
    for (uint32_t j = 0; j < d.out.libNum && j < AI_FRC_MAX_LIB; ++j)
        n += d.out.topNum[j];
    if (d.out.pTopItem != nullptr)
        d.items.assign(d.out.pTopItem, d.out.pTopItem + n);
    if (info.pUserData != nullptr)
        d.user.assign(static_cast<const char*>(info.pUserData), info.userDataLen);
    d.aiVcaType = info.aiVcaType;
    d.callBackType = info.callBackType;
    d.resultLen = info.resultLen;
    // Taken only now, so the copying above doesn't hold up other deliveries or a waiting test.
    std::lock_guard lock(mutex_);
    results_.push_back(std::move(d));
    arrived_.notify_all();
}

// A timeout is not an error here: the caller gets a copy of whatever is stored, fewer or more than
// n, and must check the size. wait(0, 0) returns the present state at once.
std::vector<Delivered> Results::wait(size_t n, int timeoutMs)
{
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return results_.size() >= n; });
    return results_;
}

void collect(AI_RESULT_BACK_INFO* info)
{
    Results::instance().add(*info);
}

// The records point at each other and at data inside this object, so it must stay in place until
// send returns; a copy would still point into the original.
Probe::Probe(std::vector<uint8_t> features, uint32_t modelLen,
             const std::vector<std::pair<std::string, uint32_t>>& libs)
    : data(std::move(features))
{
    cmp.modelLen = modelLen;
    cmp.libNum = static_cast<uint32_t>(libs.size());
    for (size_t j = 0; j < libs.size(); ++j) {
        putLibId(cmp.libId[j], libs[j].first);
        cmp.topNum[j] = libs[j].second;
    }
    param.aiVcaTypeNum = 1;
    param.aiVcaType[0] = AI_FRC_VCA_TYPE;
    param.aiVcaParam[0].pConfigParam = &cmp;
    param.aiVcaParam[0].configParamLen = sizeof cmp;
    param.privDataLen = 4;
    std::memcpy(param.privData, "tag!", 4);
    frame.pDataVir[0] = data.data();
    frame.dataLen = static_cast<uint32_t>(data.size());
    info.pInputData = &frame;
    info.inputDataLen = sizeof frame;
    info.pParamData = &param;
    info.paramDataLen = sizeof param;
}

int Probe::send()
{
    return AiVcaFrcSendData(AI_FRC_CHANNEL, &info);
}

std::string FrcService::folder()
{
    static const TempFolder root; // removed as the program ends
    return root.path().string();
}

void FrcService::SetUpTestSuite()
{
    // Each suite built on this fixture calls this method, but the service is to be started once
    // per process. The flag is set before the steps run, so a failed start isn't repeated.
    static bool started = false;
    if (started)
        return;
    started = true;
    ai_util_setMemDdrId(0, 1);
    ai_util_setCpuId(0);
    ASSERT_EQ(host_pre_init(0), 0);
    ASSERT_FALSE(folder().empty());
    ASSERT_TRUE(writeCompareModel(folder()));
    // The probe tests later write the compare model to ".", which relies on this working
    // directory.
    ASSERT_EQ(chdir(folder().c_str()), 0);
    ASSERT_EQ(AiVcaFrcInit(), 0);
    ASSERT_EQ(AiVcaFrcLoadModel(), 0);
}

AI_FRC_CREATE_PARAM FrcService::params(uint32_t maxLib, uint32_t maxModel)
{
    AI_FRC_CREATE_PARAM p{};
    p.maxLibIdLen = 16;
    p.maxFaceIdLen = 32;
    p.maxLib = maxLib;
    p.maxModel = maxModel;
    return p;
}

// Copies at most sizeof p bytes into a zeroed block, so a smaller len cuts the record short and a
// larger one extends it with zeros, without reading past p.
int FrcService::create(const AI_FRC_CREATE_PARAM& p, uint32_t len)
{
    std::vector<uint8_t> block(len + 8, 0);
    std::memcpy(block.data(), &p, std::min<size_t>(len, sizeof p));
    static const char user[] = "user";
    AI_VCA_CREATE_PARAM create{};
    create.aiVcaType = AI_FRC_VCA_TYPE;
    create.pConfigParam = block.data();
    create.configParamLen = len;
    create.pFuncCallBack = collect;
    create.pUserData = const_cast<char*>(user);
    create.userDataLen = 4;
    uint32_t chan = 0;
    const int rc = AiVcaFrcCreate(&chan, &create);
    if (rc == 0) {
        EXPECT_EQ(chan, AI_FRC_CHANNEL);
    }
    return rc;
}

int FrcService::command(AI_FRC_LIB_CMD& cmd)
{
    AI_FRC_SUB_PARAM sub{};
    sub.configType = AI_FRC_CONFIG_LIB;
    sub.pBuf = &cmd;
    sub.bufSize = AI_FRC_LIB_CMD_BYTES;
    return AiVcaFrcSetConfig(AI_FRC_CHANNEL, AI_FRC_SET_LIB_CMD, &sub, sizeof sub);
}

// Joins the features into one block with a single modelLen, taken from the first, so all must have
// the same length and there must be one per head.
int FrcService::add(std::vector<AI_FRC_MODEL_HEAD>& heads, const std::vector<std::vector<uint8_t>>& features)
{
    std::vector<uint8_t> all;
    for (const auto& f : features)
        all.insert(all.end(), f.begin(), f.end());
    AI_FRC_LIB_CMD cmd{};
    cmd.cmd = AI_FRC_CMD_ADD;
    cmd.modelNum = static_cast<uint32_t>(heads.size());
    cmd.modelLen = features.empty() ? kFeatureBytes : static_cast<uint32_t>(features[0].size());
    cmd.pModelAddr = all.data();
    cmd.pHeadAddr = heads.data();
    return command(cmd);
}

int FrcService::addFaces(const std::string& lib, const std::vector<std::string>& faces,
                         std::vector<AI_FRC_MODEL_HEAD>* written)
{
    // Static, so successive calls continue the sequence and give new faces other features, while
    // the fixed seed keeps runs repeatable.
    static std::mt19937 rng(5);
    std::vector<AI_FRC_MODEL_HEAD> heads;
    std::vector<std::vector<uint8_t>> features;
    for (const std::string& face : faces) {
        heads.push_back(headOf(lib, face));
        features.push_back(randomFeature(rng));
    }
    const int rc = add(heads, features);
    if (written != nullptr)
        *written = heads;
    return rc;
}

int FrcService::remove(std::vector<AI_FRC_MODEL_HEAD>& heads, uint32_t delMode)
{
    AI_FRC_LIB_CMD cmd{};
    cmd.cmd = AI_FRC_CMD_DELETE;
    cmd.delMode = delMode;
    cmd.modelNum = static_cast<uint32_t>(heads.size());
    cmd.pHeadAddr = heads.data();
    return command(cmd);
}

int FrcService::query(AI_FRC_LIB_INFO& info)
{
    AI_FRC_SUB_PARAM sub{};
    sub.configType = AI_FRC_CONFIG_LIB;
    sub.pBuf = &info;
    sub.bufSize = AI_FRC_LIB_INFO_BYTES;
    return AiVcaFrcGetConfig(AI_FRC_CHANNEL, AI_FRC_GET_QUERY, &sub, sizeof sub);
}

uint32_t FrcService::totalModel()
{
    auto info = std::make_unique<AI_FRC_LIB_INFO>();
    info->infoType = AI_FRC_INFO_ALL;
    // EXPECT, because the ASSERT macros return without a value and can't be used in a function
    // that returns one.
    EXPECT_EQ(query(*info), 0);
    return info->totalModel;
}

} // namespace frc_testing
