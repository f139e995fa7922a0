// Times one compare request of the scene plugin's compare module (on demand, not a test): a
// library of 1,000 models of 2,056 words added by set-config 14, then REPEATS bursts of as many
// requests as the module surely queues (7). The task takes a burst back to back, so a request's
// time is the span from the burst's first result callback to its last over the 6 requests between
// them (the task's idle poll before the first is left out). Beside it the feature similarity library's
// copy of the same library (get-config type 2). The log runs on LOG_PROPERTIES, as the service's
// does. Prints one line per measure: name, value (seconds: best and median of REPEATS).
//   fsa_request_bench LOG_PROPERTIES [REPEATS]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "ai_fsa.h"
#include "ai_fsa_state.h"
#include "ai_vca_fsa_lib_config.h"
#include "dsputil_mem.h"
#include "host_init.h"
#include "vezlog.h"

namespace {

constexpr uint32_t kModels = AI_VCA_FSA_MAX_MODEL_NUM, kLen = ai_fsa::kModelLen;
constexpr uint8_t kHead[11] = {'V', 'P', 'S', 'L', 0x45, 1, 1, 0, 22, 10, 12};

// The module's 8 request nodes less the one the last burst's final result may still hold.
constexpr uint32_t kBurst = 7;

using Clock = std::chrono::steady_clock;
std::mutex g_mu;
std::condition_variable g_cv;
std::vector<Clock::time_point> g_results; // when each result reached the callback

void onResult(AI_VCA_FSA_RESULT_INFO*)
{
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(g_mu);
    g_results.push_back(now);
    g_cv.notify_all();
}

void setId(uint8_t (&id)[AI_VCA_FSA_ID_LEN], const char* text)
{
    std::memset(id, 0, sizeof id);
    std::memcpy(id, text, std::min(std::strlen(text), sizeof id));
}

std::vector<uint8_t> feature(std::mt19937& rng)
{
    std::normal_distribution<float> value(0.0f, 1.0f);
    std::vector<uint8_t> bytes(kLen, 0);
    std::memcpy(bytes.data(), kHead, sizeof kHead);
    for (uint32_t i = 0; i < ai_fsa::kFeatWords - FSA_HEAD_WORDS; ++i) {
        const float v = value(rng);
        std::memcpy(bytes.data() + 4 * (FSA_HEAD_WORDS + i), &v, 4);
    }
    return bytes;
}

// Adds the library "bench" in requests of the most models one takes.
bool fillLibrary(const AI_VCA_MODULE_FUNC& row, std::mt19937& rng)
{
    for (uint32_t first = 0; first < kModels; first += AI_VCA_FSA_MAX_REQUEST_MODELS) {
        const uint32_t count = std::min(AI_VCA_FSA_MAX_REQUEST_MODELS, kModels - first);
        std::vector<AI_VCA_FSA_MODEL_HEAD> heads(count);
        std::vector<uint8_t> models;
        for (uint32_t m = 0; m < count; ++m) {
            setId(heads[m].libId, "bench");
            char face[16];
            std::snprintf(face, sizeof face, "face-%u", static_cast<unsigned>(first + m));
            setId(heads[m].faceId, face);
            const std::vector<uint8_t> f = feature(rng);
            models.insert(models.end(), f.begin(), f.end());
        }
        AI_VCA_FSA_LIB_CONFIG cfg{};
        cfg.faceCompareType = AI_VCA_FSA_ADD_MODEL;
        cfg.modelNum = count;
        cfg.pHeadInfo = heads.data();
        cfg.pModel = models.data();
        cfg.modelLen = kLen;
        AI_VCA_FSA_SUB_PARAM req{};
        req.configType = AI_VCA_FSA_CONFIG_TYPE_LIB;
        req.pSubParam = &cfg;
        req.subParamLen = sizeof cfg;
        if (const int rc = row.SetConfig(0, 14, &req, sizeof req); rc != 0) {
            std::fprintf(stderr, "set-config 14: 0x%x\n", static_cast<unsigned>(rc));
            return false;
        }
    }
    return true;
}

struct Times {
    double best, median;
};

Times summary(std::vector<double> runs)
{
    std::sort(runs.begin(), runs.end());
    return {runs.front(), runs[runs.size() / 2]};
}

// One burst: the seconds per request between its first and last result; negative on failure.
double burst(const AI_VCA_MODULE_FUNC& row, AI_VCA_FSA_SEND_PARAM& send)
{
    {
        std::lock_guard<std::mutex> lock(g_mu);
        g_results.clear();
    }
    for (uint32_t i = 0; i < kBurst; ++i)
        if (const int rc = row.SendData(0, &send); rc != 0) {
            std::fprintf(stderr, "SendData: 0x%x\n", static_cast<unsigned>(rc));
            return -1;
        }
    std::unique_lock<std::mutex> lock(g_mu);
    if (!g_cv.wait_for(lock, std::chrono::seconds(120), [] { return g_results.size() >= kBurst; })) {
        std::fprintf(stderr, "the burst's results did not all come within 120 s\n");
        return -1;
    }
    return std::chrono::duration<double>(g_results[kBurst - 1] - g_results[0]).count() / (kBurst - 1);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: fsa_request_bench LOG_PROPERTIES [REPEATS]\n");
        return 2;
    }
    const int repeats = std::max(argc > 2 ? std::atoi(argv[2]) : 20, 1);
    vezlog_init(argv[1], 0);
    ai_util_setMemDdrId(0, 1);
    ai_util_setCpuId(0);
    if (host_pre_init(0) != 0) {
        std::fprintf(stderr, "host pre-init failed\n");
        return 1;
    }
    const AI_VCA_MODULE_FUNC& row = g_aiVcaFsaModule;
    AI_VCA_FSA_PLUGIN_PARAM p{};
    p.maxLibIdLen = p.maxFaceIdLen = 32;
    p.maxLibNum = 1;
    p.maxModelNum = kModels;
    p.pFuncCallBack = onResult;
    uint32_t chan = 0;
    if (row.Init() != 0 || row.Create(&chan, &p) != 0) {
        std::fprintf(stderr, "compare module did not open\n");
        return 1;
    }
    std::mt19937 rng(20261215);
    if (!fillLibrary(row, rng))
        return 1;

    const std::vector<uint8_t> query = feature(rng);
    static AI_VCA_BUF_DATA picture{};
    AI_VCA_FSA_SEND_PARAM send{};
    send.libNum = 1;
    send.featLen = kLen;
    send.featId = 1;
    setId(send.libId, "bench");
    send.pFeat = const_cast<uint8_t*>(query.data());
    send.pPicData = &picture;
    std::vector<double> requests, copies;
    for (int r = 0; r < repeats; ++r) {
        const double s = burst(row, send);
        if (s < 0)
            return 1;
        requests.push_back(s);
    }
    void* const handle = ai_fsa::channel()->lib[0].handle;
    uint32_t copied = 0;
    for (int r = 0; r < repeats; ++r) {
        FSA_CFG cfg{};
        cfg.type = FSA_CFG_LIBRARY_COPY;
        const Clock::time_point t0 = Clock::now();
        if (VEZFSA_GetConfig(handle, cfg.type, &cfg, sizeof cfg) != VCA_LIB_OK)
            return 1;
        copies.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        copied = cfg.payload.list.count;
    }
    const Times request = summary(requests), copy = summary(copies);
    std::printf("models %u\nwords %u\ncopied %u\nrequest_best %.9f\nrequest_median %.9f\ncopy_best %.9f\n"
                "copy_median %.9f\n",
                kModels, ai_fsa::kFeatWords, copied, request.best, request.median, copy.best, copy.median);
    return 0;
}
