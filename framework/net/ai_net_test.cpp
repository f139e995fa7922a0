// The network connect plugin loaded through the link manager, driven over 127.0.0.1 on a port
// the test picks: connection roles, input frames, results, status, host commands and package
// uploads. One process, one plugin: the server runs for the life of the process.
#include <arpa/inet.h>
#include <sys/resource.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ai_connect.h"
#include "ai_net_trans.h"
#include "dsp_debug.h"
#include "dsputil_mem.h"
#include "host_link.h"
#include "net_test_client.h"
#include "temp_root.h"
#include "wait_until.h"

namespace fs = std::filesystem;

namespace {

using Ret = NetTestClient::Ret;
// The pair is the reply's length and its return code. The length includes the 16 bytes of the
// reply itself, so 16 means that no data follows.
constexpr Ret kOk{16, 1};
constexpr Ret kFail{16, 2};
constexpr int kCloseWaitMs = 30000; // the 5 s pause before a close, and a loaded machine

// Set once in SetUp before the plugin starts, then used by each client to connect.
uint16_t g_port = 0;

// User and system time of the whole process. The plugin's threads run in it too, so a busy wait
// inside the plugin shows up here.
double processCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The service's side: the plugin in "./AI_lib" of a temporary working folder, loaded once.
class NetEnvironment : public ::testing::Environment {
public:
    // The order matters: the working folder must be changed and the plugin copied before
    // ai_connect_init loads it by a relative path, and the two variables must be set before the
    // server reads them.
    void SetUp() override
    {
        root_ = std::make_unique<TempRoot>();
        fs::create_directories(root_->path() / "AI_lib");
        previous_ = fs::current_path();
        fs::current_path(root_->path());
        fs::copy_file(NETCONNECT_PLUGIN_FILE, root_->path() / "AI_lib" / "libAICDevNet.so");
        ai_util_setCpuId(0);
        ai_util_setMemDdrId(0, 1);
        // A free port is picked for each run, so the test does not depend on the default 8001
        // being unused.
        g_port = netTestFreePort();
        ::setenv("AI_NET_PORT", std::to_string(g_port).c_str(), 1);
        ::setenv("AI_NET_ADDR", "127.0.0.1", 1);
        AI_CONNECT_INIT_PARAM param{};
        param.connectType = AI_CONNECT_NET;
        param.pFuncAiInputData = host_link_inputData;
        param.pFuncAiUnpackModel = host_link_unpackModel;
        ASSERT_EQ(ai_connect_init(&param), 0);
    }
    // Only the working folder is put back; the plugin has no stop call here and its threads go on.
    void TearDown() override { fs::current_path(previous_); }
    static fs::path homeApp() { return root_->homeApp(); }

private:
    // Static because homeApp() is called by tests that have no pointer to the environment object.
    static inline std::unique_ptr<TempRoot> root_;
    fs::path previous_;
};

// Returns the plugin's live status memory, not a copy. Tests therefore can both watch the flags
// the plugin sets and preset them.
AI_TRANS_CHIP_STATUS_INFO* chip()
{
    AI_CONNECT_STATUS_INPUT in{};
    in.connectType = AI_CONNECT_NET;
    in.statusType = 12;
    AI_CONNECT_STATUS_OUTPUT out{};
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_EQ(ai_connect_getStatusMem(&in, &out), 0);
    return static_cast<AI_TRANS_CHIP_STATUS_INFO*>(out.pOutBuf);
}

constexpr auto kEventWait = std::chrono::seconds(30);

// Opens a connection of the given role and checks the opening reply.
void open(NetTestClient& c, uint32_t netCmd, uint32_t chan = 0, Ret expected = kOk)
{
    // A failed ASSERT leaves only this helper; the calling test goes on and fails at its next use
    // of the connection.
    ASSERT_TRUE(c.connect(g_port));
    // 64 is the length of the head alone, so the opening message has no body.
    ASSERT_TRUE(c.sendHead(netCmd, 64, chan));
    ASSERT_EQ(c.recvRet(), expected);
}

// Builds the body of one input message: the info record, the parameter record if there is one,
// then the payload. No field is checked, so tests can build bodies the plugin has to refuse.
std::vector<uint8_t> dataBody(uint32_t chan, uint32_t format, uint32_t w, uint32_t h, uint32_t stride,
                              const std::vector<uint8_t>& payload, const AI_TRANS_DATA_PARAM* param = nullptr)
{
    AI_TRANS_DATA_INFO info{};
    info.dataLen = static_cast<uint32_t>(payload.size());
    info.chan = chan;
    info.dataType = 2;
    info.dataPacket.dataFormat = format;
    info.dataPacket.dataLen = static_cast<uint32_t>(payload.size());
    info.dataPacket.width = w;
    info.dataPacket.height = h;
    info.dataPacket.stride = stride;
    // A recognisable value that the frame test looks for again on the host's side.
    info.dataPacket.frameNum = 77;
    info.bHaveDataParam = param != nullptr ? 1 : 0;
    // 240 bytes without a parameter record, 66368 with one; the payload starts right behind.
    const size_t records = sizeof info + (param != nullptr ? sizeof *param : 0);
    std::vector<uint8_t> body(records + payload.size());
    std::memcpy(body.data(), &info, sizeof info);
    if (param != nullptr)
        std::memcpy(body.data() + sizeof info, param, sizeof *param);
    std::copy(payload.begin(), payload.end(), body.begin() + static_cast<ptrdiff_t>(records));
    return body;
}

} // namespace

// Checks the opening replies, the limits of the create parameters and the table of used channels,
// which is read over the network while the channels are made in the process.
TEST(NetConnect, OpenersAndTheChannelUseTable)
{
    NetTestClient data, status, cmd;
    // These three stay open for the whole test, so the later queries also show that the server
    // handles several connections at once.
    open(data, AI_TRANS_NET_CMD_START_SEND_THREAD);
    open(status, AI_TRANS_NET_CMD_START_STATUS_THREAD);
    open(cmd, AI_TRANS_NET_CMD_START_CMD_THREAD);

    // 99 is no valid channel, so a create call that does not write its result is noticed.
    unsigned int a = 99, b = 99;
    AI_CONNECT_CREATE_PARAM create{};
    create.connectType = AI_CONNECT_NET;
    // The largest size and the highest priority that are accepted. Below, one byte more and one
    // priority more are refused separately, each with the other value back in range.
    create.dataMemSize = 0x100000;
    create.priority = 3;
    ASSERT_EQ(ai_connect_create(&a, &create), 0);
    ASSERT_EQ(ai_connect_create(&b, &create), 0);
    create.dataMemSize = 0x100001;
    unsigned int bad = 99;
    EXPECT_EQ(ai_connect_create(&bad, &create), 0x73000000);
    create.dataMemSize = 0x100000;
    create.priority = 4;
    EXPECT_EQ(ai_connect_create(&bad, &create), 0x73000000);

    NetTestClient query;
    // The 112 bytes of the table and the 16 of the reply make 128.
    open(query, AI_TRANS_NET_CMD_GET_DEV_SEND_INFO, 0, Ret{128, 1});
    AI_TRANS_NET_DEV_SEND_INFO table{};
    ASSERT_TRUE(query.recvExact(&table, sizeof table));
    EXPECT_EQ(table.bUsed[0], 1u);
    EXPECT_EQ(table.bUsed[1], 1u);
    // Also shows that the two refused calls did not leave a channel marked as used.
    EXPECT_EQ(table.bUsed[2], 0u);
    EXPECT_EQ(ai_connect_destroy(b), 0);
    EXPECT_EQ(ai_connect_destroy(a), 0);

    // Twenty plugin channels; the 21st is refused, a freed one is taken again.
    create.priority = 0;
    std::vector<unsigned int> chans;
    for (int i = 0; i < 20; ++i) {
        unsigned int c = 99;
        ASSERT_EQ(ai_connect_create(&c, &create), 0);
        chans.push_back(c);
    }
    unsigned int extra = 99;
    // A lack of channels gives -1, unlike the 0x73000000 for bad parameters.
    EXPECT_EQ(ai_connect_create(&extra, &create), -1);
    NetTestClient full;
    open(full, AI_TRANS_NET_CMD_GET_DEV_SEND_INFO, 0, Ret{128, 1});
    ASSERT_TRUE(full.recvExact(&table, sizeof table));
    for (uint32_t used : table.bUsed)
        EXPECT_EQ(used, 1u);
    ASSERT_EQ(ai_connect_destroy(chans[4]), 0);
    ASSERT_EQ(ai_connect_create(&extra, &create), 0);
    // The freed number is handed out again. It is still in chans, so the loop at the end destroys
    // this channel as well, and each number just once.
    EXPECT_EQ(extra, chans[4]);
    for (unsigned int c : chans)
        EXPECT_EQ(ai_connect_destroy(c), 0);
}

// The plugin is already running, so the second init has to leave the server, its port and its
// connections as they are.
TEST(NetConnect, ASecondInitKeepsServingOpenConnections)
{
    NetTestClient status;
    open(status, AI_TRANS_NET_CMD_START_STATUS_THREAD);
    AI_CONNECT_INIT_PARAM param{};
    param.connectType = AI_CONNECT_NET;
    param.pFuncAiInputData = host_link_inputData;
    param.pFuncAiUnpackModel = host_link_unpackModel;
    ASSERT_EQ(ai_connect_init(&param), 0);
    // Uses the connection opened before the second init, which shows that its thread still runs.
    ASSERT_TRUE(status.sendHead(AI_TRANS_NET_CMD_GET_CHIP_STATUS, 64));
    ASSERT_EQ(status.recvRet(), (Ret{16 + 256, 1}));
    EXPECT_EQ(status.recvVector(256).size(), 256u);
    NetTestClient fresh;
    // A new connection must be accepted as well, so the listener has survived too.
    open(fresh, AI_TRANS_NET_CMD_START_CMD_THREAD);
}

// Covers the openings that end before a role has replied. They run side by side, so the long
// pauses before each close overlap instead of adding up.
TEST(NetConnect, RefusedOpeningsGetNoReplyAndAClose)
{
    // A connection that sends nothing is closed after the 10 s wait and the 5 s pause.
    NetTestClient idle;
    // Connected first, so its wait runs while the other clients are being closed.
    ASSERT_TRUE(idle.connect(g_port));
    const auto idleStart = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<NetTestClient>> clients;
    auto add = [&] {
        // Each client is allocated on its own, so the pointers given out stay valid when the
        // vector grows.
        clients.push_back(std::make_unique<NetTestClient>());
        EXPECT_TRUE(clients.back()->connect(g_port));
        return clients.back().get();
    };
    add()->sendHead(AI_TRANS_NET_CMD_START_SEND_THREAD, 64, 0, 0x44332211); // little-endian magic
    add()->sendHead(AI_TRANS_NET_CMD_UPGRADE, 64);                          // no handling
    add()->sendHead(AI_TRANS_NET_CMD_START_SEND_THREAD, 10);                // shorter than its header
    add()->sendHead(AI_TRANS_NET_CMD_START_SEND_THREAD, 64 + 16843585);     // the largest body and one byte
    NetTestClient* shortUpload = add();                                     // an upload request cut short
    std::vector<uint8_t> body(1000, 0);
    // 1000 zero bytes are fewer than the model record the command needs, though the message itself
    // arrives complete.
    shortUpload->sendMessage(AI_TRANS_NET_CMD_LOAD_MODEL_INFO, body.data(), body.size());
    for (auto& c : clients)
        EXPECT_TRUE(c->closedByPeer(kCloseWaitMs));
    EXPECT_TRUE(idle.closedByPeer(15000 + kCloseWaitMs)); // the 10 s wait, then as any close
    const auto idleSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - idleStart).count();
    // Whole seconds, rounded down: 10 s and 5 s make 15, and a value just below that counts as 14.
    // The upper limit leaves room for a slow machine.
    EXPECT_GE(idleSeconds, 14);
    EXPECT_LE(idleSeconds, 22);
}

// Follows frames from the socket to the host's input function, then checks that bad messages are
// dropped without losing the place in the stream.
TEST(NetConnect, DataFramesReachTheHostInPlace)
{
    // The host side is shared by all tests, and the counts below start from zero.
    HostLinkSide::instance().reset();
    NetTestClient data;
    open(data, AI_TRANS_NET_CMD_START_SEND_THREAD);

    // A planar 4:2:0 picture has a full-size plane and two of a quarter: 460800 bytes.
    std::vector<uint8_t> picture(640 * 480 * 3 / 2);
    // The pattern repeats every 256 bytes, so a payload shifted by fewer bytes than that does not
    // match.
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<uint8_t>(i * 7);
    auto param = std::make_unique<AI_TRANS_DATA_PARAM>();
    param->aiVcaTypeNum = 1;
    param->aiVcaType = 66;
    param->aiVcaParam.configParamLen = 4;
    // Four characters without a terminator; configParamLen alone gives their length.
    std::memcpy(param->aiVcaParam.configParam, "conf", 4);
    param->privDataLen = 2;
    std::vector<uint8_t> good = dataBody(5, AI_VCA_YUV_PLANAR_420, 640, 480, 640, picture, param.get());
    ASSERT_TRUE(data.sendMessage(AI_TRANS_NET_CMD_ANALYZE_DATA, good.data(), good.size()));
    // The input runs on the connection's thread and sends no reply, so the test has to wait for
    // the call to appear.
    ASSERT_TRUE(waitUntil([] { return HostLinkSide::instance().inputCalls().size() == 1; }, kEventWait,
                          "the frame reaching the host"));
    HostInputCall call = HostLinkSide::instance().inputCalls()[0];
    EXPECT_EQ(call.procChan, 5u);
    EXPECT_EQ(call.planeOffset[0], 0);
    // Offsets counted from the first plane: 640 x 480 = 307200, and 320 x 240 = 76800 more gives
    // 384000 for the third.
    EXPECT_EQ(call.planeOffset[1], 307200);
    EXPECT_EQ(call.planeOffset[2], 384000);
    EXPECT_EQ(call.payload, picture);
    EXPECT_EQ(call.packet.width, 640u);
    EXPECT_EQ(call.packet.frameNum, 77u);
    ASSERT_TRUE(call.hasParam);
    // The single type of the wire record appears as the first entry of the host's list.
    EXPECT_EQ(call.param.aiVcaType[0], 66u);
    EXPECT_EQ(call.config, std::vector<uint8_t>({'c', 'o', 'n', 'f'}));

    // Dropped, the connection kept: channel 20, a record announced and not sent, too much
    // private data, a message of another kind; the next good frame still arrives.
    const std::vector<uint8_t> small(64, 1);
    std::vector<uint8_t> chan20 = dataBody(20, AI_VCA_JPEG_DATA, 8, 8, 8, small);
    std::vector<uint8_t> cut = dataBody(1, AI_VCA_JPEG_DATA, 8, 8, 8, small);
    // One byte less than dataLen announces, while the message length matches what is really sent.
    // Only the check of the record can find this.
    cut.resize(cut.size() - 1);
    // One more than the 512 bytes allowed.
    param->privDataLen = 513;
    std::vector<uint8_t> priv = dataBody(1, AI_VCA_JPEG_DATA, 8, 8, 8, small, param.get());
    // 96 bytes are exactly an 8 x 8 picture at stride 8 (8 x 8 x 3 / 2); the record says stride 9.
    std::vector<uint8_t> planes = dataBody(1, AI_VCA_YUV_PLANAR_420, 8, 8, 9, std::vector<uint8_t>(96, 0));
    // All go over the same connection, so each refused body must still be read to its end.
    for (const auto* body : {&chan20, &cut, &priv, &planes})
        ASSERT_TRUE(data.sendMessage(AI_TRANS_NET_CMD_ANALYZE_DATA, body->data(), body->size()));
    ASSERT_TRUE(data.sendHead(AI_TRANS_NET_CMD_ANALYZE_DATA, 64)); // no body at all
    // Its 64 bytes of body have to be skipped; left in the stream, they would be read as the next
    // head.
    ASSERT_TRUE(data.sendMessage(AI_TRANS_NET_CMD_GET_STATUS, small.data(), small.size()));
    std::vector<uint8_t> next = dataBody(2, AI_VCA_JPEG_DATA, 8, 8, 8, small);
    ASSERT_TRUE(data.sendMessage(AI_TRANS_NET_CMD_ANALYZE_DATA, next.data(), next.size()));
    ASSERT_TRUE(waitUntil([] { return HostLinkSide::instance().inputCalls().size() >= 2; }, kEventWait,
                          "the next well-formed frame reaching the host"));
    // The second call belongs to channel 2, so none of the six messages in between produced one.
    EXPECT_EQ(HostLinkSide::instance().inputCalls()[1].procChan, 2u);

    // A body one byte over the largest ends the connection. The connection's messages are
    // handled in order on one thread, so once it is closed every message before has been
    // handled: the host's calls then are all that the dropped messages could have given.
    ASSERT_TRUE(data.sendHead(AI_TRANS_NET_CMD_ANALYZE_DATA, 64 + 16843585));
    EXPECT_TRUE(data.closedByPeer(kCloseWaitMs));
    EXPECT_EQ(HostLinkSide::instance().inputCalls().size(), 2u) << "a dropped message reached the host";
}

// Goes through the life of a result connection: none yet, taken, replaced by a second one, lost,
// and asked for on a channel that does not exist.
TEST(NetConnect, ResultsGoOutOnTheChannelsResultConnection)
{
    unsigned int chan = 99;
    AI_CONNECT_CREATE_PARAM create{};
    create.connectType = AI_CONNECT_NET;
    ASSERT_EQ(ai_connect_create(&chan, &create), 0);
    // No other channel is in use at this point, so the lowest number is given.
    ASSERT_EQ(chan, 0u);

    // 13 is not a multiple of 16, so the padded length and the real length in the record differ.
    uint8_t payload[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    AI_INPUT_DATA_PACKET packet{};
    packet.dataLen = sizeof payload;
    packet.pDataVir[0] = payload;
    packet.frameNum = 9;
    AI_INPUT_DATA_INFO frame{};
    frame.dataType = 3;
    frame.pDataPacket = &packet;
    AI_CONNECT_INPUT_DATA_INFO info{};
    info.pDataInfo = &frame;
    info.procChan = 4;
    info.aiVcaType = 66;
    info.retValue = 7;
    // Cleared first, so the 1 checked below must come from the failed send.
    chip()->bResetRecvThread = 0;
    // The channel has no socket yet. The send reports that with its own code and raises the flag
    // that asks for a result connection.
    EXPECT_EQ(ai_connect_sendData(chan, &info, 0), 0x72000000);
    EXPECT_EQ(chip()->bResetRecvThread, 1u);
    AI_CONNECT_INPUT_DATA_INFO empty{};
    EXPECT_EQ(ai_connect_sendData(chan, &empty, 0), 0x72000000);

    NetTestClient result;
    open(result, AI_TRANS_NET_CMD_START_RECV_THREAD, chan);
    // The OK reply leaves before the socket is stored, so it does not prove that the channel is
    // ready. The flag is cleared after the store, which makes it the event to wait for.
    ASSERT_TRUE(
        waitUntil([] { return chip()->bResetRecvThread == 0; }, kEventWait, "the result connection being taken"));
    ASSERT_EQ(ai_connect_sendData(chan, &info, 0), 0);
    std::vector<uint8_t> head = result.recvVector(64);
    ASSERT_EQ(head.size(), 64u);
    // The words of the head are in network byte order, hence ntohl. The record behind the head is
    // read as it is in memory.
    uint32_t words[5];
    std::memcpy(words, head.data(), sizeof words);
    EXPECT_EQ(ntohl(words[0]), 0x11223344u);
    EXPECT_EQ(ntohl(words[1]), 1u);
    EXPECT_EQ(ntohl(words[2]), static_cast<uint32_t>(AI_TRANS_NET_CMD_ANALYZE_RESULT));
    // Head, record and payload: 317 bytes. The real 13 bytes count here, not the padded 16.
    EXPECT_EQ(ntohl(words[3]), 64u + 240 + 13);
    AI_TRANS_DATA_INFO rec{};
    ASSERT_TRUE(result.recvExact(&rec, sizeof rec));
    EXPECT_EQ(rec.startCode, 0x12345678u);
    // 13 rounded up to the next multiple of 16; realDatalen keeps the exact length.
    EXPECT_EQ(rec.dataLen, 16u);
    EXPECT_EQ(rec.realDatalen, 13u);
    EXPECT_EQ(rec.bHaveDataParam, 0u);
    EXPECT_EQ(rec.chan, 4u);
    EXPECT_EQ(rec.aiVcaType, 66u);
    EXPECT_EQ(rec.retValue, 7u);
    EXPECT_EQ(rec.dataPacket.frameNum, 9u);
    // The packet had no type of its own; this 3 comes from frame.dataType.
    EXPECT_EQ(rec.dataPacket.dataType, 3u);
    // Exactly the payload follows; padding bytes would disturb the reads of the next message.
    EXPECT_EQ(result.recvVector(13), std::vector<uint8_t>(payload, payload + 13));

    // With a parameter record; private data beyond 512 bytes is cut to 512.
    AI_INPUT_DATA_PARAM param{};
    param.aiVcaTypeNum = 1;
    param.aiVcaType[0] = 66;
    // More than the 512 allowed. For a result it is shortened and sent, while an input frame with
    // too much is dropped.
    param.privDataLen = 600;
    frame.pParam = &param;
    ASSERT_EQ(ai_connect_sendData(chan, &info, 0), 0);
    head = result.recvVector(64);
    ASSERT_EQ(head.size(), 64u);
    std::memcpy(words, head.data(), sizeof words);
    // The parameter record adds 66128 bytes to the 240, so its full size is sent whatever is
    // filled in.
    EXPECT_EQ(ntohl(words[3]), 64u + 66368 + 13);
    std::vector<uint8_t> records = result.recvVector(66368);
    ASSERT_EQ(records.size(), 66368u);
    std::memcpy(&rec, records.data(), sizeof rec);
    EXPECT_EQ(rec.bHaveDataParam, 1u);
    // The parameter record lies directly behind the info record of 240 bytes.
    const auto* sentParam = reinterpret_cast<const AI_TRANS_DATA_PARAM*>(records.data() + 240);
    EXPECT_EQ(sentParam->privDataLen, 512u);
    EXPECT_EQ(sentParam->aiVcaType, 66u);
    EXPECT_EQ(result.recvVector(13).size(), 13u);
    // The sends below expect the short form of 317 bytes again.
    frame.pParam = nullptr;

    // A second result connection closes the first.
    NetTestClient second;
    open(second, AI_TRANS_NET_CMD_START_RECV_THREAD, chan);
    // The role closes the old socket itself when it stores the new one.
    EXPECT_TRUE(result.closedByPeer(kCloseWaitMs));
    ASSERT_EQ(ai_connect_sendData(chan, &info, 0), 0);
    EXPECT_EQ(second.recvVector(64 + 240 + 13).size(), 64u + 240 + 13);

    // The peer gone: a send fails, the connection is dropped and the flag raised.
    second.close();
    int ret = 0;
    // Repeated, because TCP can still accept data for a peer that has just closed. The error shows
    // up only at a later send.
    EXPECT_TRUE(waitUntil([&] { return (ret = ai_connect_sendData(chan, &info, 0)) != 0; }, kEventWait,
                          "a send to the gone peer failing"));
    // The send that breaks gives -1. Afterwards the channel has no socket, so the next call gets
    // 0x72000000, as at the start.
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(chip()->bResetRecvThread, 1u);
    EXPECT_EQ(ai_connect_sendData(chan, &info, 0), 0x72000000);

    NetTestClient wrong;
    // Channels run from 0 to 19. The reply is sent before the range is checked, so the opening
    // looks good and the close follows.
    open(wrong, AI_TRANS_NET_CMD_START_RECV_THREAD, 20);
    EXPECT_TRUE(wrong.closedByPeer(kCloseWaitMs));
    EXPECT_EQ(ai_connect_destroy(chan), 0);
}

// Compares the status memory seen inside the process with the bytes sent over a status connection.
TEST(NetConnect, StatusRequestsAreAnsweredInTurn)
{
    AI_CONNECT_STATUS_INPUT in{};
    in.connectType = AI_CONNECT_NET;
    in.statusType = 16;
    AI_CONNECT_STATUS_OUTPUT out{};
    ASSERT_EQ(ai_connect_getStatusMem(&in, &out), 0);
    // The size reported in the process must equal the size of the record that is sent for the same
    // status.
    ASSERT_EQ(out.outBufSize, sizeof(DSP_VCA_TASK_STATUS));
    auto* tasks = static_cast<uint8_t*>(out.pOutBuf);
    // 251 is prime, so the pattern does not line up with blocks of 256 bytes and a misplaced part
    // is noticed.
    for (uint32_t i = 0; i < out.outBufSize; ++i)
        tasks[i] = static_cast<uint8_t>(i % 251);
    // A status type without memory behind it.
    in.statusType = 18;
    EXPECT_EQ(ai_connect_getStatusMem(&in, &out), 0x1000011);
    AI_CONNECT_SHARE_MEM_INFO share{};
    share.connectType = AI_CONNECT_NET;
    ASSERT_EQ(ai_connect_getShareMemInfo(&share), 0);
    // The log is said to be in the device, yet there is no address for it. The status block has
    // both the flag and an address.
    EXPECT_EQ(share.bLogBufInDev, 1u);
    EXPECT_EQ(share.logBufMem.pVirAddr, nullptr);
    EXPECT_EQ(share.bStatusInDev, 1u);
    EXPECT_EQ(share.statusMem.memSize, sizeof(AI_DEBUG_STATUS_INFO));
    // Fixes the place of the chip record in the block. A changed size of any member before it
    // would move the record for peers that read the whole block.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(chip()), static_cast<uint8_t*>(share.statusMem.pVirAddr) + 2344072);
    EXPECT_EQ(chip()->bootInfo, 1u);

    NetTestClient status;
    open(status, AI_TRANS_NET_CMD_START_STATUS_THREAD);
    ASSERT_TRUE(status.sendHead(AI_TRANS_NET_CMD_GET_CHIP_STATUS, 64));
    // 272 in all: the reply's 16 bytes and the record's 256.
    ASSERT_EQ(status.recvRet(), (Ret{16 + 256, 1}));
    AI_TRANS_CHIP_STATUS_INFO chipCopy{};
    ASSERT_TRUE(status.recvExact(&chipCopy, sizeof chipCopy));
    EXPECT_EQ(chipCopy.bootInfo, 1u);
    ASSERT_TRUE(status.sendHead(AI_TRANS_NET_CMD_GET_TASK_STATUS_INFO, 64));
    ASSERT_EQ(status.recvRet(), (Ret{16 + sizeof(DSP_VCA_TASK_STATUS), 1}));
    std::vector<uint8_t> got = status.recvVector(sizeof(DSP_VCA_TASK_STATUS));
    // The bytes written through the pointer above come back, so the server sends from that same
    // memory.
    EXPECT_EQ(got, std::vector<uint8_t>(tasks, tasks + sizeof(DSP_VCA_TASK_STATUS)));
    // A valid command, but one without a row in the status table. The connection gets a failure
    // reply and then ends.
    ASSERT_TRUE(status.sendHead(AI_TRANS_NET_CMD_START_CMD_THREAD, 64));
    EXPECT_EQ(status.recvRet(), kFail);
    EXPECT_TRUE(status.closedByPeer(kCloseWaitMs));
}

namespace {

// Builds the head of one host command. cmdLen is the length claimed in the head, which need not
// match the data really sent; several tests use that.
AI_TRANS_NET_CMD_SHARE_BUF command(uint32_t idx, uint32_t cmdLen, uint32_t bNewCmd = 1)
{
    AI_TRANS_NET_CMD_SHARE_BUF head{};
    head.magic = 0x0F0F1234;
    head.version = 1;
    head.cmdChan = 6;
    head.cmdIdx = idx;
    head.param = 0xABCD;
    head.bNewCmd = bNewCmd;
    head.cmdLen = cmdLen;
    return head;
}

// Command head and data travel as one message body, so the message length tells how much data was
// sent, independent of cmdLen.
bool sendCommand(NetTestClient& c, const AI_TRANS_NET_CMD_SHARE_BUF& head, const std::vector<uint8_t>& data = {})
{
    std::vector<uint8_t> body(sizeof head);
    std::memcpy(body.data(), &head, sizeof head);
    body.insert(body.end(), data.begin(), data.end());
    return c.sendMessage(AI_TRANS_NET_CMD_SEND_CMD, body.data(), body.size());
}

} // namespace

// Commands 100 and up pick a row of the host's table: index 104 runs row 4. The test covers an
// answer with data, nothing to run, no handler, and lengths over the limit.
TEST(NetConnect, HostCommandsRunThroughTheTable)
{
    HostLinkSide& host = HostLinkSide::instance();
    host.reset();
    HostCmdScript script;
    script.answer = 0x55;
    // Lets the handler change the length, so the answer's size differs from what was asked.
    script.setCmdLen = true;
    script.cmdLen = 5;
    script.data = {'h', 'e', 'l', 'l', 'o'};
    host.setCmdScript(4, script);

    NetTestClient cmd;
    open(cmd, AI_TRANS_NET_CMD_START_CMD_THREAD);
    // The head claims 32 bytes and only two are sent, which is accepted.
    ASSERT_TRUE(sendCommand(cmd, command(104, 32), {'i', 'n'}));
    // 85 bytes: the reply, the command head and the five bytes of the handler, not the 32 asked
    // for.
    ASSERT_EQ(cmd.recvRet(), (Ret{16 + 64 + 5, 1}));
    AI_TRANS_NET_CMD_SHARE_BUF answer{};
    ASSERT_TRUE(cmd.recvExact(&answer, sizeof answer));
    // The answer carries the request's magic number with all bits inverted, so the two cannot be
    // mixed up.
    EXPECT_EQ(answer.magic, ~0x0F0F1234u);
    EXPECT_EQ(answer.cmdRet, 0x55u);
    EXPECT_EQ(answer.bCmdOk, 1u);
    // Cleared in the answer, so the head no longer asks for anything to be run.
    EXPECT_EQ(answer.bNewCmd, 0u);
    EXPECT_EQ(answer.cmdLen, 5u);
    EXPECT_EQ(answer.cmdRetLen, 5u);
    EXPECT_EQ(cmd.recvVector(5), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));
    ASSERT_EQ(host.cmdCalls().size(), 1u);
    EXPECT_EQ(host.cmdCalls()[0].row, 4u);
    EXPECT_EQ(host.cmdCalls()[0].chan, 6u);
    EXPECT_EQ(host.cmdCalls()[0].param, 0xABCDu);
    EXPECT_EQ(host.cmdCalls()[0].dataStart[0], 'i');

    // Nothing to run: the head alone.
    ASSERT_TRUE(sendCommand(cmd, command(104, 32, 0)));
    // 16 + 64: without a new command no data is returned, although cmdLen says 32.
    ASSERT_EQ(cmd.recvRet(), (Ret{80, 1}));
    EXPECT_EQ(cmd.recvVector(64).size(), 64u);
    // Still the one call from before, so the handler was not run.
    EXPECT_EQ(host.cmdCalls().size(), 1u);

    // Indices without a handler, with the length the host asked for.
    for (uint32_t idx : {99u, 108u, 110u}) {
        ASSERT_TRUE(sendCommand(cmd, command(idx, 8)));
        // No handler changes the length, so the 8 bytes asked for come back with the error code.
        ASSERT_EQ(cmd.recvRet(), (Ret{16 + 64 + 8, 1})) << idx;
        ASSERT_TRUE(cmd.recvExact(&answer, sizeof answer));
        EXPECT_EQ(answer.cmdRet, 0x73000000u) << idx;
        EXPECT_EQ(cmd.recvVector(8).size(), 8u);
    }

    // Load module clears the algorithm-ready word.
    chip()->bAlgResReady = 1;
    ASSERT_TRUE(sendCommand(cmd, command(102, 0)));
    ASSERT_EQ(cmd.recvRet(), (Ret{80, 1}));
    EXPECT_EQ(cmd.recvVector(64).size(), 64u);
    // The plugin does this itself; the test has set no script for row 2.
    EXPECT_EQ(chip()->bAlgResReady, 0u);

    // A handler that claims more than the data area is held to it.
    script.cmdLen = 2000000;
    // No data is given, so the size of the answer depends on the claimed length alone.
    script.data.clear();
    host.setCmdScript(5, script);
    ASSERT_TRUE(sendCommand(cmd, command(105, 4)));
    // 2000000 is cut to the 1048576 bytes of the data area, and the announced length already shows
    // the lower value.
    ASSERT_EQ(cmd.recvRet(), (Ret{16 + 64 + 1048576, 1}));
    // The whole area has to arrive, so this read gets a longer time limit.
    EXPECT_EQ(cmd.recvVector(64 + 1048576, 20000).size(), 64u + 1048576);

    // A request for more than the data area: refused, and the connection ends.
    ASSERT_TRUE(sendCommand(cmd, command(104, 1048577)));
    EXPECT_EQ(cmd.recvRet(), kFail);
    EXPECT_TRUE(cmd.closedByPeer(kCloseWaitMs));

    NetTestClient big;
    open(big, AI_TRANS_NET_CMD_START_CMD_THREAD);
    // Only the head is sent, one byte over the limit. The refusal must come from the announced
    // length, without a wait for the body.
    ASSERT_TRUE(big.sendHead(AI_TRANS_NET_CMD_SEND_CMD, 64 + 64 + 1048577));
    EXPECT_EQ(big.recvRet(), kFail);
}

// Two connections have a thread each but share the host's command handling. The test checks that a
// second command neither overtakes the first nor changes its answer.
TEST(NetConnect, TwoCommandConnectionsAreAnsweredInTurn)
{
    HostLinkSide& host = HostLinkSide::instance();
    host.reset();
    HostCmdScript slow;
    // Keeps the first command running long enough for the second to arrive in the meantime.
    slow.delayMs = 300;
    slow.answer = 1;
    host.setCmdScript(6, slow);
    HostCmdScript fast;
    fast.answer = 2;
    host.setCmdScript(7, fast);

    NetTestClient a, b;
    open(a, AI_TRANS_NET_CMD_START_CMD_THREAD);
    open(b, AI_TRANS_NET_CMD_START_CMD_THREAD);
    ASSERT_TRUE(sendCommand(a, command(106, 4), {'A', 'A', 'A', 'A'}));
    // The second command must not be sent before the first has started, or their order would be
    // left to chance.
    ASSERT_TRUE(
        waitUntil([&] { return host.cmdCalls().size() == 1; }, kEventWait, "the first command reaching the host"));
    ASSERT_TRUE(sendCommand(b, command(107, 4), {'B', 'B', 'B', 'B'}));
    AI_TRANS_NET_CMD_SHARE_BUF answerA{}, answerB{};
    ASSERT_EQ(a.recvRet(), (Ret{16 + 64 + 4, 1}));
    ASSERT_TRUE(a.recvExact(&answerA, sizeof answerA));
    // The script sets no data, so the bytes sent come back. Were the data area shared without
    // waiting, one client could see the letters of the other.
    EXPECT_EQ(a.recvVector(4), std::vector<uint8_t>({'A', 'A', 'A', 'A'}));
    ASSERT_EQ(b.recvRet(), (Ret{16 + 64 + 4, 1}));
    ASSERT_TRUE(b.recvExact(&answerB, sizeof answerB));
    EXPECT_EQ(b.recvVector(4), std::vector<uint8_t>({'B', 'B', 'B', 'B'}));
    EXPECT_EQ(answerA.cmdRet, 1u);
    EXPECT_EQ(answerB.cmdRet, 2u);
    const auto calls = host.cmdCalls();
    ASSERT_EQ(calls.size(), 2u);
    // The host saw them in the order they were sent, the slow one first.
    EXPECT_EQ(calls[0].row, 6u);
    EXPECT_EQ(calls[1].row, 7u);
}

namespace {

// On the heap and fully zeroed, so that the fields not set here are sent as zero.
std::unique_ptr<AI_TRANS_MODEL_PARAM> modelRequest(uint32_t size, const char* path)
{
    auto model = std::make_unique<AI_TRANS_MODEL_PARAM>();
    std::memset(model.get(), 0, sizeof *model);
    // One byte less than the field at most, so a zero always ends the path.
    std::memcpy(model->modelPath, path, strnlen(path, sizeof model->modelPath - 1));
    model->modelMemSize = size;
    return model;
}

// Plays one full upload: the request, its reply, then the package in pieces. There is no reply to
// the pieces; the close by the server marks the end.
void upload(const std::vector<uint8_t>& package, const char* path, size_t chunks)
{
    auto model = modelRequest(static_cast<uint32_t>(package.size()), path);
    NetTestClient c;
    ASSERT_TRUE(c.connect(g_port));
    ASSERT_TRUE(c.sendMessage(AI_TRANS_NET_CMD_LOAD_MODEL_INFO, model.get(), sizeof *model));
    ASSERT_EQ(c.recvRet(), kOk);
    // Rounded up, so no more than the given number of pieces is sent: 300000 in 3 gives 100000
    // each. The last piece may be shorter.
    const size_t piece = (package.size() + chunks - 1) / chunks;
    for (size_t at = 0; at < package.size(); at += piece) {
        const size_t n = std::min(piece, package.size() - at);
        ASSERT_TRUE(c.sendMessage(AI_TRANS_NET_CMD_LOAD_MODEL_DATA, package.data() + at, n));
    }
    // Waiting for the close means the plugin has finished with the package when this returns, so
    // callers can check the results directly.
    EXPECT_TRUE(c.closedByPeer(kCloseWaitMs));
}

} // namespace

// The host's unpack function is asked first and the file for the installer is the fallback. Both
// ends are checked, then the requests and transfers that must be given up.
TEST(NetConnect, UploadedPackagesGoToTheHostOrToTheInstaller)
{
    HostLinkSide& host = HostLinkSide::instance();
    host.reset();
    std::vector<uint8_t> package(300000);
    for (size_t i = 0; i < package.size(); ++i)
        package[i] = static_cast<uint8_t>(i * 13 + 1);

    // Taken by the host: three chunks, one unpack call with exactly the package. The wait for
    // the installer sleeps between its checks.
    {
        InstallerStandIn installer(NetEnvironment::homeApp(), 1000);
        // Measured around the whole upload, including the time the plugin waits for the installer.
        const double cpuBefore = processCpuSeconds();
        upload(package, "/home/app/model/a", 3);
        EXPECT_TRUE(installer.join());
        // A loop that kept checking without a sleep would use CPU time for the whole wait and pass
        // this limit.
        EXPECT_LT(processCpuSeconds() - cpuBefore, 0.6);
    }
    ASSERT_EQ(host.unpackCalls().size(), 1u);
    // The three pieces have been joined in order, without the heads between them.
    EXPECT_EQ(host.unpackCalls()[0].bytes, package);
    EXPECT_EQ(chip()->bAlgResReady, 1u);
    EXPECT_FALSE(fs::exists(NetEnvironment::homeApp() / "alg_finish"));
    std::ifstream cfg(NetEnvironment::homeApp() / "vcaType.cfg", std::ios::binary);
    std::vector<char> record((std::istreambuf_iterator<char>(cfg)), std::istreambuf_iterator<char>());
    // The record has a fixed size; the text is shorter and the rest is filled with zeros. The
    // first and the last byte of that rest are checked below.
    ASSERT_EQ(record.size(), 128u);
    const std::string text = "modelpath=/home/app/model/a\n";
    EXPECT_EQ(std::string(record.data(), text.size()), text);
    EXPECT_EQ(record[text.size()], '\0');
    EXPECT_EQ(record[127], '\0');

    // Refused by the host: the package lands in the file. It is larger than the buffer the
    // host kept, so a new one is made.
    host.setUnpackAnswer(-1);
    package.resize(400000, 0x77);
    {
        InstallerStandIn installer(NetEnvironment::homeApp());
        upload(package, "/home/app/model/b", 2);
        EXPECT_TRUE(installer.join());
    }
    std::ifstream file(NetEnvironment::homeApp() / "alg.tar.gz", std::ios::binary);
    std::vector<uint8_t> stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored, package);
    // The second call shows that the host was asked for this package too before it was written to
    // the file.
    EXPECT_EQ(host.unpackCalls().size(), 2u);

    // A chunk that passes the announced size ends the transfer: nothing is unpacked or
    // stored, the installer is still asked. A second upload meanwhile gets no reply.
    fs::remove(NetEnvironment::homeApp() / "alg.tar.gz");
    {
        // The long wait for the installer keeps the first upload busy while the second one is
        // tried.
        InstallerStandIn installer(NetEnvironment::homeApp(), 1500);
        auto model = modelRequest(100, "/home/app/model/c");
        NetTestClient c;
        ASSERT_TRUE(c.connect(g_port));
        ASSERT_TRUE(c.sendMessage(AI_TRANS_NET_CMD_LOAD_MODEL_INFO, model.get(), sizeof *model));
        ASSERT_EQ(c.recvRet(), kOk);
        // One byte more than the 100 announced in the request.
        const std::vector<uint8_t> chunk(101, 1);
        ASSERT_TRUE(c.sendMessage(AI_TRANS_NET_CMD_LOAD_MODEL_DATA, chunk.data(), chunk.size()));
        NetTestClient other;
        ASSERT_TRUE(other.connect(g_port));
        // Only one upload can run at a time, and the first still waits for its installer.
        ASSERT_TRUE(other.sendMessage(AI_TRANS_NET_CMD_LOAD_MODEL_INFO, model.get(), sizeof *model));
        EXPECT_TRUE(other.closedByPeer(kCloseWaitMs)); // closed without a reply
        EXPECT_TRUE(installer.join());
        EXPECT_TRUE(c.closedByPeer(kCloseWaitMs));
    }
    // The count from before: the transfer that was too long never reached the host.
    EXPECT_EQ(host.unpackCalls().size(), 2u);
    EXPECT_FALSE(fs::exists(NetEnvironment::homeApp() / "alg.tar.gz"));

    // A path that would not end in its field, or holds a control character: no reply.
    for (const char* bad : {"/home/app/\nmodelpath=evil", "x"}) {
        auto model = modelRequest(10, bad);
        // "x" stands for a path that fills its whole field, so no terminating zero is left.
        if (std::strcmp(bad, "x") == 0)
            std::memset(model->modelPath, 'x', sizeof model->modelPath);
        NetTestClient c;
        ASSERT_TRUE(c.connect(g_port));
        ASSERT_TRUE(c.sendMessage(AI_TRANS_NET_CMD_LOAD_MODEL_INFO, model.get(), sizeof *model));
        EXPECT_TRUE(c.closedByPeer(kCloseWaitMs));
    }
}

// Google Test takes ownership of the environment, so it is not deleted here. SetUp runs inside
// RUN_ALL_TESTS, before the first test, so the plugin is loaded only then.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new NetEnvironment);
    return RUN_ALL_TESTS();
}
