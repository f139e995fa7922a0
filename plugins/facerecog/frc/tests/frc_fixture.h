// The service in a test process: started once in a folder that holds the kit's compare model,
// one channel per test (closed again after it), and the results the callback received.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ai_frc.h"
#include "frc_feature_writer.h"

namespace frc_testing {

// One delivered result, copied while the callback ran.
struct Delivered {
    AI_FRC_OUT_INFO out;
    std::vector<AI_FRC_TOP_ITEM> items;
    std::string user;
    uint32_t aiVcaType, callBackType, resultLen;
};

class Results {
public:
    static Results& instance();
    void clear();
    void add(const AI_RESULT_BACK_INFO& info);
    // Waits up to timeoutMs for n results; what arrived. The service's tasks take a probe at a
    // time between sleeps of 10 ms, which a loaded machine ends late: the 399 probes of one batch
    // take 4 s on a quiet machine and took over a minute at a load of 80 on 8 cores.
    std::vector<Delivered> wait(size_t n, int timeoutMs = 300000);

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Delivered> results_;
};

void collect(AI_RESULT_BACK_INFO* info);

// A probe batch as the framework hands it over: the frame record naming the features and the
// parameter record naming the compare request.
struct Probe {
    std::vector<uint8_t> data;
    AI_FRC_CMP_PARAM cmp{};
    AI_INPUT_DATA_PARAM param{};
    DSP_VCA_PROC_BUF frame{};
    AI_VCA_INPUT_DATA_INFO info{};

    // The request: libraries and their top counts, and the feature length.
    Probe(std::vector<uint8_t> features, uint32_t modelLen, const std::vector<std::pair<std::string, uint32_t>>& libs);
    int send();
};

class FrcService : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override { Results::instance().clear(); }
    void TearDown() override { AiVcaFrcDestroy(AI_FRC_CHANNEL); }

    static std::string folder();
    static AI_FRC_CREATE_PARAM params(uint32_t maxLib = 8, uint32_t maxModel = 64);
    // Create with the block as given (len bytes of it), the collecting callback and user data "user".
    static int create(const AI_FRC_CREATE_PARAM& p, uint32_t len = sizeof(AI_FRC_CREATE_PARAM));

    static int command(AI_FRC_LIB_CMD& cmd);
    // Adds one model per face id (features given or random), writing the heads back into heads.
    static int add(std::vector<AI_FRC_MODEL_HEAD>& heads, const std::vector<std::vector<uint8_t>>& features);
    static int addFaces(const std::string& lib, const std::vector<std::string>& faces,
                        std::vector<AI_FRC_MODEL_HEAD>* written = nullptr);
    static int remove(std::vector<AI_FRC_MODEL_HEAD>& heads, uint32_t delMode);
    static int query(AI_FRC_LIB_INFO& info);
    static uint32_t totalModel();
};

} // namespace frc_testing
