// The flat forms: packed requests and results against the bytes of a Python struct packer,
// requests run from their flat form, and the bounds of both.
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "ai_frc_flat.h"
#include "frc_fixture.h"

namespace frc_testing {
namespace {

using Flat = FrcService;

// Checks the packed byte layouts in both directions: records packed by the service must equal
// reference bytes read from a text file, and those same bytes must work as requests. pythonForms
// loads the reference by name, AddOfTwo builds the matching command in memory and pack asks the
// service for its flat form. Flat requests are also answered in place, so the tests read indices,
// names and features back out of the buffer they sent. Malformed sizes and fields must be refused,
// and a refused add must leave no model stored.
std::map<std::string, std::vector<uint8_t>> pythonForms()
{
    std::map<std::string, std::vector<uint8_t>> forms;
    std::ifstream in(FLAT_FORMS);
    // Each line is a name followed by hex digits, two per byte. A missing file gives an empty map,
    // and the tests' at() then throws, which fails them.
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string name, hex;
        words >> name >> hex;
        std::vector<uint8_t> bytes(hex.size() / 2);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
        forms[name] = bytes;
    }
    return forms;
}

// Reads four bytes with the lowest first: 01 02 00 00 gives 1 + 2 * 256 = 513. The last byte is
// cast before its shift because a value of 0x80 or more would not fit a signed int.
uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t at)
{
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// Builds a feature whose values can be computed without a random generator, so another program can
// produce the same bytes. Value i is 7 * k + i, wrapped to a signed byte: for k = 1 the first is
// 7, and i = 121 gives 128, stored as -128. The length includes the header and must not be smaller
// than it.
std::vector<uint8_t> patterned(uint32_t k, uint32_t length)
{
    std::vector<int8_t> values(length - AI_FRC_FEATURE_HEADER_BYTES);
    for (uint32_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<int8_t>((7 * k + i) % 256);
    return featureOf(values, length);
}

// The two-model add of the Python packer, in memory.
struct AddOfTwo {
    std::vector<AI_FRC_MODEL_HEAD> heads{headOf("lib-A", "face-1"), headOf("lib-A", "face-2")};
    std::vector<uint8_t> features;
    AI_FRC_LIB_CMD cmd{};
    AI_FRC_SUB_PARAM sub{};

    // The command points into the two vectors and sub points at the command, so the object must
    // not be copied or moved. The features' address is taken after the loop because insert may
    // move the storage.
    AddOfTwo()
    {
        for (uint32_t k = 0; k < 2; ++k) {
            const std::vector<uint8_t> f = patterned(k, 512);
            features.insert(features.end(), f.begin(), f.end());
        }
        cmd.cmd = AI_FRC_CMD_ADD;
        cmd.modelNum = 2;
        cmd.modelLen = 512;
        cmd.pModelAddr = features.data();
        cmd.pHeadAddr = heads.data();
        sub.bSerial = 1;
        sub.configType = AI_FRC_CONFIG_LIB;
        sub.pBuf = &cmd;
        sub.bufSize = AI_FRC_LIB_CMD_BYTES;
    }
};

int pack(AI_FRC_SUB_PARAM& sub, std::vector<uint8_t>& dst, AI_SERIAL_RESULT_PARAM& req)
{
    // Cleared on each call, so a serialLen left from an earlier pack can't pass for the new one.
    req = AI_SERIAL_RESULT_PARAM{};
    req.pResult = &sub;
    req.resultLen = sizeof sub;
    req.pSerialVir = dst.data();
    req.serialBufSize = static_cast<uint32_t>(dst.size());
    return AiVcaFrcGetConfig(AI_FRC_CHANNEL, AI_FRC_GET_PACK_REQUEST, &req, sizeof req);
}

TEST_F(Flat, ACommandPacksAsThePythonPackerDoesAndRunsFromItsFlatForm)
{
    const auto forms = pythonForms();
    const std::vector<uint8_t>& python = forms.at("add");
    // The head, the command, two model heads of 136 bytes and two features of 512 come to 1416
    // bytes.
    ASSERT_EQ(python.size(), 48u + 72 + 2 * 136 + 2 * 512);
    AddOfTwo two;
    std::vector<uint8_t> dst(4096, 0);
    AI_SERIAL_RESULT_PARAM req{};
    // Packing comes before create: it needs no open channel.
    ASSERT_EQ(pack(two.sub, dst, req), 0);
    ASSERT_EQ(req.serialLen, python.size());
    EXPECT_TRUE(std::equal(python.begin(), python.end(), dst.begin()));

    // One byte less than the 48-byte head. The 0xee fill would reveal a partial write.
    std::vector<uint8_t> small(47, 0xee);
    EXPECT_EQ(pack(two.sub, small, req), AI_FRC_ERR_PARAM);
    EXPECT_EQ(small, std::vector<uint8_t>(47, 0xee)) << "nothing written";
    EXPECT_EQ(AiVcaFrcGetConfig(AI_FRC_CHANNEL, AI_FRC_GET_PACK_REQUEST, &req, 59), AI_FRC_ERR_PARAM);

    ASSERT_EQ(create(params()), 0);
    // One byte short, which cuts only the last feature; the model count must still be 0
    // afterwards.
    std::vector<uint8_t> shortOne(python.begin(), python.end() - 1);
    EXPECT_EQ(
        AiVcaFrcSetConfig(AI_FRC_CHANNEL, AI_FRC_SET_LIB_CMD, shortOne.data(), static_cast<uint32_t>(shortOne.size())),
        AI_FRC_ERR_PARAM);
    EXPECT_EQ(totalModel(), 0u) << "refused before it ran";
    std::vector<uint8_t> raw = python;
    raw[AI_FRC_FLAT_CONFIG_TYPE_AT] = AI_FRC_CONFIG_RAW;
    EXPECT_EQ(AiVcaFrcSetConfig(AI_FRC_CHANNEL, AI_FRC_SET_LIB_CMD, raw.data(), static_cast<uint32_t>(raw.size())),
              AI_FRC_ERR_PARAM);

    // A separate copy, since the service writes its answer into the request and python must stay
    // unchanged for the comparison below.
    std::vector<uint8_t> request = python;
    ASSERT_EQ(
        AiVcaFrcSetConfig(AI_FRC_CHANNEL, AI_FRC_SET_LIB_CMD, request.data(), static_cast<uint32_t>(request.size())),
        0);
    EXPECT_EQ(totalModel(), 2u);
    const size_t heads = AI_FRC_FLAT_HEAD_BYTES + AI_FRC_FLAT_CMD_BYTES;
    // Model heads lie 136 bytes apart. The two faces fill slots 0 and 1 of the empty channel, and
    // both belong to library 0.
    for (uint32_t k = 0; k < 2; ++k) {
        EXPECT_EQ(wordAt(request, heads + k * 136 + offsetof(AI_FRC_MODEL_HEAD, faceIndex)), k);
        EXPECT_EQ(wordAt(request, heads + k * 136 + offsetof(AI_FRC_MODEL_HEAD, libIndex)), 0u);
    }
    EXPECT_TRUE(std::equal(python.begin() + heads + 2 * 136, python.end(), request.begin() + heads + 2 * 136))
        << "the features packed back as they were";
}

TEST_F(Flat, AFailingFlatCommandAnswersItsCodeWithTheHeadsPackedBack)
{
    ASSERT_EQ(create(params()), 0);
    std::vector<uint8_t> request = pythonForms().at("add");
    // Start of the second feature: past both model heads and the first feature of 512 bytes. Only
    // this feature's header is damaged, so the valid first model shows that the add is all or
    // nothing.
    const size_t second = AI_FRC_FLAT_HEAD_BYTES + AI_FRC_FLAT_CMD_BYTES + 2 * 136 + 512;
    request[second + 2] = '?';
    EXPECT_EQ(
        AiVcaFrcSetConfig(AI_FRC_CHANNEL, AI_FRC_SET_LIB_CMD, request.data(), static_cast<uint32_t>(request.size())),
        AI_FRC_ERR_HEADER);
    EXPECT_EQ(wordAt(request, AI_FRC_FLAT_HEAD_BYTES + AI_FRC_FLAT_CMD_BYTES + offsetof(AI_FRC_MODEL_HEAD, faceIndex)),
              1u)
        << "the failing model's number in the first head";
    EXPECT_EQ(totalModel(), 0u);
}

TEST_F(Flat, AQueryRunsFromItsFlatFormAndPacksItsAnswerBack)
{
    ASSERT_EQ(create(params()), 0);
    ASSERT_EQ(addFaces("lib-A", {"a0", "a1"}), 0);
    constexpr uint32_t kData = 64;
    std::vector<uint8_t> request(AI_FRC_FLAT_HEAD_BYTES + AI_FRC_FLAT_QUERY_BYTES + kData, 0);
    // Writes a word with memcpy, since a byte buffer promises no alignment for a uint32_t.
    auto put = [&](size_t at, uint32_t v) { std::memcpy(&request[at], &v, 4); };
    put(AI_FRC_FLAT_SERIAL_AT, 1);
    put(AI_FRC_FLAT_CONFIG_TYPE_AT, AI_FRC_CONFIG_LIB);
    put(AI_FRC_FLAT_BUF_SIZE_AT, AI_FRC_LIB_INFO_BYTES);
    const size_t body = AI_FRC_FLAT_HEAD_BYTES;
    put(body, AI_FRC_INFO_SLOT);
    // Asks for slot 1, which holds the second face added, "a1".
    put(body + offsetof(AI_FRC_LIB_INFO, head) + offsetof(AI_FRC_MODEL_HEAD, faceIndex), 1);
    put(body + offsetof(AI_FRC_LIB_INFO, dataLen), kData);
    ASSERT_EQ(
        AiVcaFrcGetConfig(AI_FRC_CHANNEL, AI_FRC_GET_QUERY, request.data(), static_cast<uint32_t>(request.size())), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(
                  &request[body + offsetof(AI_FRC_LIB_INFO, head) + offsetof(AI_FRC_MODEL_HEAD, faceId)])),
              "a1");
    const size_t data = AI_FRC_FLAT_HEAD_BYTES + AI_FRC_FLAT_QUERY_BYTES;
    // Only the header is compared, because addFaces stores random values the test doesn't know.
    EXPECT_EQ(std::memcmp(&request[data], AI_FRC_FEATURE_HEADER, AI_FRC_FEATURE_HEADER_BYTES), 0)
        << "the slot's feature behind the answer";
    // Asks for 65 bytes where the request has room for 64.
    put(body + offsetof(AI_FRC_LIB_INFO, dataLen), kData + 1);
    EXPECT_EQ(
        AiVcaFrcGetConfig(AI_FRC_CHANNEL, AI_FRC_GET_QUERY, request.data(), static_cast<uint32_t>(request.size())),
        AI_FRC_ERR_PARAM)
        << "data beyond the request";
}

TEST_F(Flat, ResultsPackAsThePythonPackerDoesWithTheirEntriesBehindTheHead)
{
    ASSERT_EQ(create(params()), 0);
    auto out = std::make_unique<AI_FRC_OUT_INFO>();
    std::vector<AI_FRC_TOP_ITEM> items(100);
    AI_SERIAL_RESULT_PARAM req{};
    req.pResult = out.get();
    req.resultLen = sizeof *out;
    // Captures by reference, so each call packs whatever out and req hold at that moment. The test
    // supplies no buffer: the service puts the address and size of its own area into req.
    auto packed = [&] { return AiVcaFrcGetConfig(AI_FRC_CHANNEL, AI_FRC_GET_PACK_RESULT, &req, sizeof req); };

    ASSERT_EQ(packed(), 0);
    EXPECT_EQ(req.serialLen, AI_FRC_FLAT_RESULT_HEAD_BYTES) << "no library: the head only";
    // The area is sized for the 8 libraries that params() gives the channel, not for the libraries
    // in this result.
    EXPECT_EQ(req.serialBufSize, AI_FRC_RESULT_AREA_BYTES(8u));

    out->libNum = 1;
    out->topNum[0] = 100;
    out->pTopItem = items.data();
    ASSERT_EQ(packed(), 0);
    // 100 entries of 152 bytes each behind the fixed head.
    EXPECT_EQ(req.serialLen, 21048u + 15200u);

    out->sortIdx = 3;
    EXPECT_EQ(packed(), AI_FRC_ERR_PARAM);
    // Put back to a valid value, so the next refusal comes from libNum alone.
    out->sortIdx = 0;
    out->libNum = 9;
    EXPECT_EQ(packed(), AI_FRC_ERR_PARAM) << "more libraries than the channel has";
    req.resultLen = sizeof *out - 1;
    EXPECT_EQ(packed(), AI_FRC_ERR_PARAM);
    req.resultLen = sizeof *out;

    const std::vector<uint8_t> python = pythonForms().at("result");
    *out = AI_FRC_OUT_INFO{};
    out->libNum = 2;
    out->topNum[0] = 2;
    out->topNum[1] = 1;
    putLibId(out->libId[0], "lib-A");
    putLibId(out->libId[1], "lib-B");
    const std::vector<uint8_t> probe = patterned(3, 32);
    std::memcpy(out->feature, probe.data(), probe.size());
    out->featureLen = 32;
    out->privDataLen = 4;
    std::memcpy(out->privData, "\x01\x02\x03\x04", 4);
    out->sortIdx = 1;
    const struct {
        const char *lib, *face;
        uint32_t libIndex, faceIndex, position;
        float score;
    } entries[] = {
        {"lib-A", "face-1", 0, 0, 1, 0.75f}, {"lib-A", "face-2", 0, 1, 2, 0.5f}, {"lib-B", "face-9", 1, 2, 1, 0.25f}};
    // Entries follow the order of the libraries: the first two belong to lib-A and the third to
    // lib-B, matching topNum 2 and 1. Positions start again at 1 for each library.
    items.assign(3, AI_FRC_TOP_ITEM{});
    for (size_t i = 0; i < 3; ++i) {
        items[i].head = headOf(entries[i].lib, entries[i].face);
        items[i].head.libIndex = entries[i].libIndex;
        items[i].head.faceIndex = entries[i].faceIndex;
        items[i].position = entries[i].position;
        items[i].score = entries[i].score;
    }
    // Needed again, because resetting the record above cleared the address.
    out->pTopItem = items.data();
    ASSERT_EQ(packed(), 0);
    // ASSERT, so the comparison below doesn't run over an area of another length.
    ASSERT_EQ(req.serialLen, python.size());
    const uint8_t* area = static_cast<const uint8_t*>(req.pSerialVir);
    EXPECT_TRUE(std::equal(python.begin(), python.end(), area));
}

} // namespace
} // namespace frc_testing
