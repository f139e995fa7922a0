// Probes: the ring's bounds and checks, scoring and ranking against the numpy reference, the
// kit's identities, and a comparison that fails.
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "dfr_model_files.h"
#include "face_compare_kit.h"
#include "frc_fixture.h"

namespace frc_testing {
namespace {

using Probes = FrcService;

// Sends probes through the channel and checks what comes back through the callback. batch makes
// random features, seeded with the count so that batches of different sizes draw from different
// sequences and can be told apart. The tests open a channel, store models, send a Probe and wait
// on Results for one delivery per probe. The service's tasks may deliver in any order, so checks
// on several results don't depend on it. Two tests also swap or unload the compare model, which
// the whole process shares, and must load it again before they end.
std::vector<uint8_t> batch(uint32_t n, uint32_t length = kFeatureBytes)
{
    std::mt19937 rng(n);
    std::vector<uint8_t> all;
    for (uint32_t i = 0; i < n; ++i) {
        const std::vector<uint8_t> f = randomFeature(rng, 10, length);
        all.insert(all.end(), f.begin(), f.end());
    }
    return all;
}

TEST_F(Probes, TheRingTakesBatchesWholeOrNotAtAll)
{
    // No channel is open yet, so even a valid batch is refused.
    EXPECT_EQ(Probe(batch(1), kFeatureBytes, {}).send(), AI_FRC_ERR_NOT_OPEN);
    ASSERT_EQ(create(params()), 0);
    EXPECT_EQ(Probe(batch(400), kFeatureBytes, {}).send(), AI_FRC_ERR_RING_FULL) << "one place stays empty";

    std::vector<uint8_t> foreign = batch(3);
    // Damages the header of the third probe only. The two valid ones before it would show up in
    // the results if the batch were taken in part.
    foreign[2 * kFeatureBytes + 3] = '9';
    EXPECT_EQ(Probe(foreign, kFeatureBytes, {}).send(), AI_FRC_ERR_HEADER);
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        uint32_t modelLen;
        int code;
    };
    // The 2,049 case carries a full feature of that length, so only the length itself can be the
    // reason. The last case holds one byte more than a whole probe.
    const Case cases[] = {
        {"no data", {}, kFeatureBytes, 0},
        {"modelLen 2,049", batch(1, 2049), 2049, AI_FRC_ERR_PARAM},
        {"modelLen 15", std::vector<uint8_t>(15, 0), 15, AI_FRC_ERR_PARAM},
        {"a part of a probe", std::vector<uint8_t>(kFeatureBytes + 1, 0), kFeatureBytes, AI_FRC_ERR_PARAM},
    };
    for (const Case& c : cases) {
        Probe p(c.data, c.modelLen, {});
        // data() of an empty vector may be null, which would test a missing address instead of a
        // length of 0.
        if (c.data.empty())
            p.frame.pDataVir[0] = p.cmp.libId; // an address with a length of 0
        EXPECT_EQ(p.send(), c.code) << c.what;
    }
    Probe noRequest(batch(1), kFeatureBytes, {});
    noRequest.param.aiVcaParam[0].pConfigParam = nullptr;
    EXPECT_EQ(noRequest.send(), AI_FRC_ERR_PARAM);
    EXPECT_EQ(AiVcaFrcSendData(3, &noRequest.info), AI_FRC_ERR_PARAM);
    EXPECT_EQ(AiVcaFrcSendData(AI_FRC_CHANNEL, nullptr), AI_FRC_ERR_PARAM);

    // A batch the ring takes behind them. The ring is read in order, so once that many results
    // are in, closing the channel (which lets a round in progress finish and ends the tasks'
    // work) leaves either the taken batch's results alone or a refused batch's among them.
    const std::vector<uint8_t> taken = batch(399);
    // The largest batch the ring takes, given that 400 was refused above. It can only fit if the
    // refused batches left nothing behind.
    EXPECT_EQ(Probe(taken, kFeatureBytes, {}).send(), 0);
    EXPECT_GE(Results::instance().wait(399).size(), 399u) << "the taken batch was not scored";
    AiVcaFrcDestroy(AI_FRC_CHANNEL);
    // A set, because the results are matched by content and not by the order they arrive in.
    std::set<std::vector<uint8_t>> features;
    for (size_t at = 0; at < taken.size(); at += kFeatureBytes)
        features.emplace(taken.begin() + static_cast<std::ptrdiff_t>(at),
                         taken.begin() + static_cast<std::ptrdiff_t>(at + kFeatureBytes));
    // With n = 0 this doesn't wait: the channel is closed, so it reads the final state.
    const std::vector<Delivered> got = Results::instance().wait(0, 0);
    EXPECT_EQ(got.size(), 399u) << "nothing of a refused batch reached the ring";
    for (const Delivered& d : got)
        EXPECT_EQ(features.count(std::vector<uint8_t>(d.out.feature, d.out.feature + kFeatureBytes)), 1u)
            << "a result of a refused batch";
}

TEST_F(Probes, AProbeNamingNoLibraryIsStillDelivered)
{
    ASSERT_EQ(create(params()), 0);
    ASSERT_EQ(addFaces("lib-A", {"a"}), 0);
    Probe p(batch(2), kFeatureBytes, {});
    if (sizeof(void*) == 4) {
        // The framework's face-library form: the address in the frame record's word at 44.
        p.frame.reserved1[4] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p.data.data()));
        // Cleared, so the service can find the features only through the other address.
        p.frame.pDataVir[0] = nullptr;
    }
    ASSERT_EQ(p.send(), 0);
    const std::vector<Delivered> got = Results::instance().wait(2);
    ASSERT_EQ(got.size(), 2u);
    for (const Delivered& d : got) {
        EXPECT_EQ(d.aiVcaType, AI_FRC_VCA_TYPE);
        EXPECT_EQ(d.callBackType, 1u);
        EXPECT_EQ(d.resultLen, sizeof(AI_FRC_OUT_INFO));
        EXPECT_EQ(d.user, "user");
        EXPECT_EQ(d.out.libNum, 0u);
        EXPECT_EQ(d.out.sortIdx, 0u);
        EXPECT_TRUE(d.items.empty());
        EXPECT_EQ(d.out.featureLen, kFeatureBytes);
        EXPECT_EQ(d.out.privDataLen, 4u);
        EXPECT_EQ(std::memcmp(d.out.privData, "tag!", 4), 0);
    }
    // Either result may belong to the first probe, so it is enough that one of them carries its
    // bytes.
    EXPECT_EQ(std::memcmp(got[0].out.feature, p.data.data(), kFeatureBytes) == 0 ||
                  std::memcmp(got[1].out.feature, p.data.data(), kFeatureBytes) == 0,
              true);
}

// Two digits make a byte, so "0aff" gives 10 and 255. An odd last digit is dropped, and text that
// is not hex makes stoul throw.
std::vector<uint8_t> fromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes(hex.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return bytes;
}

// The score is kept as the bit pattern of a float, so the comparison is exact and needs no
// tolerance.
struct Expected {
    uint32_t position, slot, scoreBits;
};

TEST_F(Probes, RankingEqualsTheNumpyReference)
{
    std::ifstream in(RANK_ORACLE);
    ASSERT_TRUE(in) << RANK_ORACLE;
    std::vector<AI_FRC_MODEL_HEAD> heads;
    std::vector<std::vector<uint8_t>> features;
    std::vector<uint8_t> probe;
    std::vector<std::pair<std::string, uint32_t>> requests;
    std::map<uint32_t, std::vector<Expected>> expected;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "feature") {
            std::string lib, hex;
            words >> lib >> hex;
            // Named by its place in the file, which is also the slot it gets in an empty channel;
            // the check of faceId below depends on this.
            heads.push_back(headOf(lib, "face-" + std::to_string(heads.size())));
            features.push_back(fromHex(hex));
        } else if (kind == "probe") {
            std::string hex;
            words >> hex;
            probe = fromHex(hex);
        } else if (kind == "request") {
            std::string lib;
            uint32_t top = 0;
            words >> lib >> top;
            requests.emplace_back(lib, top);
        } else if (kind == "top") {
            uint32_t j = 0;
            Expected e{};
            // std::hex comes after the first three numbers, which are decimal; only the score bits
            // are in hex.
            words >> j >> e.position >> e.slot >> std::hex >> e.scoreBits;
            expected[j].push_back(e);
        }
    }
    ASSERT_EQ(create(params(8, 128)), 0);
    // The service writes the assigned indices back into heads, and the loop below compares
    // libIndex with them.
    ASSERT_EQ(add(heads, features), 0);
    // Libraries without models or entries and a top count of 0 add nothing.
    requests.emplace_back("unknown", 10);
    // These two requests have no lines in the reference, so expected[j] creates an empty list for
    // them and their top counts must be 0.
    requests.emplace_back("five", 0);
    Probe p(probe, kFeatureBytes, requests);
    p.param.privDataLen = 600; // more than the record holds
    ASSERT_EQ(p.send(), 0);
    std::memset(&p.cmp, 0xff, sizeof p.cmp); // the caller's block is not read after input
    const std::vector<Delivered> got = Results::instance().wait(1);
    ASSERT_EQ(got.size(), 1u);
    const Delivered& d = got[0];
    ASSERT_EQ(d.out.libNum, requests.size());
    // The length of 600 is cut to 512 instead of the probe being refused.
    EXPECT_EQ(d.out.privDataLen, 512u);
    EXPECT_LT(d.out.sortIdx, AI_FRC_SORT_TASKS);
    // Runs on across the libraries, since their entries lie one after another in request order.
    // The check after the loop shows that no entry is left over.
    size_t at = 0;
    for (uint32_t j = 0; j < requests.size(); ++j) {
        const std::vector<Expected>& want = expected[j];
        // ASSERT, because the loop below indexes items by these counts and would run past the end
        // if the service delivered fewer.
        ASSERT_EQ(d.out.topNum[j], want.size()) << requests[j].first;
        if (!want.empty()) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.out.libId[j])), requests[j].first);
        }
        for (const Expected& e : want) {
            const AI_FRC_TOP_ITEM& item = d.items[at++];
            uint32_t bits = 0;
            std::memcpy(&bits, &item.score, sizeof bits);
            EXPECT_EQ(item.position, e.position) << requests[j].first;
            EXPECT_EQ(item.head.faceIndex, e.slot) << requests[j].first << " position " << e.position;
            EXPECT_EQ(bits, e.scoreBits) << requests[j].first << " position " << e.position;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(item.head.faceId)), "face-" + std::to_string(e.slot));
            EXPECT_EQ(item.head.libIndex, heads[e.slot].libIndex);
        }
    }
    EXPECT_EQ(at, d.items.size());
}

TEST_F(Probes, AProbeOfAnIdentityFindsItsOwnStoredFeatureFirst)
{
    ASSERT_EQ(create(params()), 0);
    constexpr uint32_t kPeople = 8;
    std::vector<AI_FRC_MODEL_HEAD> heads;
    std::vector<std::vector<uint8_t>> features;
    for (uint32_t i = 0; i < kPeople; ++i) {
        heads.push_back(headOf("people", "person-" + std::to_string(i)));
        // Stores sample 0 of each identity, while the probes use sample 1. Person i lands in slot
        // i, so faceIndex names the person.
        features.push_back(identitySample(i, 0));
    }
    ASSERT_EQ(add(heads, features), 0);
    std::vector<uint8_t> probes;
    for (uint32_t b : {5u, 2u}) {
        const std::vector<uint8_t> s = identitySample(b, 1);
        probes.insert(probes.end(), s.begin(), s.end());
    }
    ASSERT_EQ(Probe(probes, kFeatureBytes, {{"people", 3}}).send(), 0);
    const std::vector<Delivered> got = Results::instance().wait(2);
    ASSERT_EQ(got.size(), 2u);
    std::vector<uint32_t> firsts;
    for (const Delivered& d : got) {
        ASSERT_EQ(d.items.size(), 3u);
        firsts.push_back(d.items[0].head.faceIndex);
        EXPECT_GT(d.items[0].score, d.items[1].score + 0.1f) << "a clear margin to the next identity";
    }
    // The probes were sent as 5, 2 but may be delivered either way round.
    std::sort(firsts.begin(), firsts.end());
    EXPECT_EQ(firsts, (std::vector<uint32_t>{2, 5}));
}

// Models whose comparison fails are left out of the ranking and counted; the probe is still
// delivered, with the models that were compared ranked as usual.
TEST_F(Probes, StoredFeaturesThatCannotBeComparedAreLeftOutAndCounted)
{
    // A compare model of another magic refuses every pair.
    modelkit::CompareModel other = modelkit::binaryCompareModel();
    std::memcpy(other.header.data(), "XX50", 4);
    const std::vector<uint8_t> bytes = modelkit::buildCompareModel(other);
    const std::string path = std::string(DFR_MODEL_DIR) + DFR_COMPARE_MODEL_FILE;
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // The block above closes the stream first, so the whole model is on disk when it is loaded.
    ASSERT_EQ(AiVcaFrcLoadModel(), 0);
    // Puts the kit's model back on disk at once, while the other one stays loaded for the create
    // that follows.
    ASSERT_TRUE(writeCompareModel("."));
    // The result is only kept here and asserted after the reload. An ASSERT at this point could
    // leave the test with the wrong model loaded for those that follow. The open channel goes on
    // using the model it was created with, as the counts below show.
    const int created = create(params());
    ASSERT_EQ(AiVcaFrcLoadModel(), 0) << "the kit's model back for the other tests";
    ASSERT_EQ(created, 0);
    ASSERT_EQ(addFaces("lib-A", {"a", "b"}), 0);
    ASSERT_EQ(addFaces("lib-B", {"c"}), 0);
    ASSERT_EQ(Probe(batch(1), kFeatureBytes, {{"lib-A", 5}, {"lib-B", 5}}).send(), 0);
    const std::vector<Delivered> got = Results::instance().wait(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].out.ret, 0u);
    // Two models in lib-A and one in lib-B.
    EXPECT_EQ(got[0].out.uncompared, 3u) << "every model of both libraries";
    EXPECT_EQ(got[0].out.libNum, 2u);
    EXPECT_EQ(got[0].out.topNum[0], 0u);
    EXPECT_EQ(got[0].out.topNum[1], 0u);
    EXPECT_TRUE(got[0].items.empty()) << "no made-up score is ranked";
}

TEST_F(Probes, WithoutTheCompareModelNoChannelOpens)
{
    ASSERT_EQ(AiVcaFrcUnLoadModel(), 0);
    // EXPECT, so that a failure here still reaches the reload below, which the other tests need.
    EXPECT_NE(create(params()), 0);
    ASSERT_EQ(AiVcaFrcLoadModel(), 0);
    EXPECT_EQ(create(params()), 0);
}

} // namespace
} // namespace frc_testing
