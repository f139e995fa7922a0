// Serial items against pty peers linked under the sandbox root: RS485 full and half duplex,
// the AT command port, and the front panel (frames, keys, LED walk, heartbeat).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "factory_fakes.h"
#include "item_runner.h"
#include "tool_sandbox.h"
#include "vez_factory.h"
#include "vez_factory_testing.h"

namespace fs = std::filesystem;

namespace {

class SerialItems : public testing::Test {
protected:
    SerialItems()
    {
        fs::create_directories(sandbox_.host("/dev"));
        vezio_ = std::make_shared<FakeVezio>();
        devices_.add("/dev/vezio", vezio_);
    }
    ~SerialItems() override
    {
        factory_testing_reset_panel();
        factory_testing_set_round_limit(0);
    }
    std::string host(const std::string& logical) const { return sandbox_.host(logical).string(); }

    ToolSandbox sandbox_;
    FakeDevices devices_;
    ScaledClock clock_{10}; // waits ten times shorter: room for a loaded machine
    std::shared_ptr<FakeVezio> vezio_;
};

std::string echo(const std::string& chunk)
{
    return chunk;
}

std::string frame(std::vector<uint8_t> payload)
{
    std::string f;
    f += static_cast<char>(0xFF);
    f += static_cast<char>(payload.size() + 3);
    for (uint8_t b : payload)
        f += static_cast<char>(b);
    unsigned sum = 0;
    for (char c : f)
        sum += static_cast<uint8_t>(c);
    f += static_cast<char>(sum & 0xFF);
    return f;
}

std::string keyFrame(uint8_t code)
{
    return frame({0x20, code, 0x00, 0x00});
}

// Splits received bytes into frames; false when a frame is broken.
bool splitFrames(const std::string& bytes, std::vector<std::string>* frames, bool skipHeartbeats = false)
{
    size_t at = 0;
    while (at < bytes.size()) {
        if (static_cast<uint8_t>(bytes[at]) != 0xFF || at + 1 >= bytes.size())
            return false;
        const size_t length = static_cast<uint8_t>(bytes[at + 1]);
        if (length != 7 || at + length > bytes.size())
            return false;
        unsigned sum = 0;
        for (size_t i = 0; i + 1 < length; ++i)
            sum += static_cast<uint8_t>(bytes[at + i]);
        if ((sum & 0xFF) != static_cast<uint8_t>(bytes[at + length - 1]))
            return false;
        const std::string f = bytes.substr(at, length);
        if (!skipHeartbeats || f != std::string("\xFF\x07\x30\x0B\x00\x00\x41", 7))
            frames->push_back(f);
        at += length;
    }
    return true;
}

} // namespace

TEST_F(SerialItems, Rs485FullDuplexAgainstAnEchoPeer)
{
    set_cpld(&vezio_->cpld, 20, 0, 0, 1u << 9); // an RS485 port, full duplex, board 20: ttyS3
    ScaledClock realTime(1);                    // 500 ms per answer, as on the board
    PtyPeer peer(host("/dev/ttyS3"));
    peer.serve(echo);
    auto run = run_item(rs485_test, {"rs485"});
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(
        contains(run.out, "开始RS485全双工测试:\n##########################/dev/ttyS3发送接收32字节完成, 错误次数0\n"))
        << run.out;
    EXPECT_EQ(peer.received(), "abcdefghijklmnopqrstuvwxya");
    EXPECT_EQ(vezio_->rs485Enables.front(), (std::pair<unsigned, int32_t>{11, 1}));
    EXPECT_EQ(vezio_->rs485Enables.back(), (std::pair<unsigned, int32_t>{12, 0}));
}

TEST_F(SerialItems, Rs485FullDuplexCountsWrongAndMissingAnswers)
{
    set_cpld(&vezio_->cpld, 3, 0, 0, 1u << 9); // board 3: ttyS1
    ScaledClock realTime(1);
    PtyPeer peer(host("/dev/ttyS1"));
    int n = 0;
    peer.serve([&n](const std::string& chunk) {
        ++n;
        if (n == 2)
            return std::string("z");
        if (n == 3)
            return std::string();
        return chunk;
    });
    auto run = run_item(rs485_test, {"rs485"});
    EXPECT_TRUE(contains(run.out, "/dev/ttyS1接收数据错误,send=b(98), recv=z(122)\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "timeout\n"));
    EXPECT_TRUE(contains(run.out, "发送接收32字节完成, 错误次数2"));
}

TEST_F(SerialItems, Rs485HalfDuplexAndBoardChecks)
{
    set_cpld(&vezio_->cpld, 3, 0, 0, (1u << 9) | (1u << 13));
    PtyPeer peer(host("/dev/ttyS1"));
    peer.serve(nullptr);
    auto run = run_item(rs485_test, {"rs485"});
    EXPECT_TRUE(contains(run.out, "开始RS485半双工测试, 观察小灯是否闪烁:\nRS485测试完毕\n")) << run.out;
    ASSERT_TRUE(peer.waitReceived(48));
    EXPECT_EQ(peer.received().size(), 48u);
    // Every frame: receive off, send on, ..., send off.
    ASSERT_EQ(vezio_->rs485Enables.size(), 18u);
    EXPECT_EQ(vezio_->rs485Enables[0], (std::pair<unsigned, int32_t>{12, 0}));
    EXPECT_EQ(vezio_->rs485Enables[2], (std::pair<unsigned, int32_t>{11, 0}));

    vezio_->rs485Detect = 1;
    EXPECT_TRUE(contains(run_item(rs485_test, {"rs485"}).out, "RS485小板没有接入!"));
    set_cpld(&vezio_->cpld, 3, 0, 0, 0);
    EXPECT_TRUE(contains(run_item(rs485_test, {"rs485"}).out, "CPLD中没有485接口"));
    vezio_->cpld.words[0] = 0;
    EXPECT_TRUE(contains(run_item(rs485_test, {"rs485"}).out, "CPLD错误!"));
}

TEST_F(SerialItems, AtCommandEchoFailsAndOkPasses)
{
    // Pauses between rounds shortened; the 5 s wait for an answer on its way stays 5 s.
    ScaledClock pausesShortened(100, ScaledClock::Reading::Real);
    PtyPeer peer(host("/dev/ttyUSB2"));
    peer.serve(echo);
    auto echoed = run_item(at_command_test, {"attest"});
    EXPECT_EQ(echoed.result, 0);
    EXPECT_TRUE(contains(echoed.out, "使用默认的参数，开始测试\nSend(4):AT\n测试失败\nSend(4)")) << echoed.out;
    EXPECT_FALSE(contains(echoed.out, "测试成功"));
    EXPECT_EQ(peer.received(), "AT\r\nAT\r\n");
    peer.stop();

    PtyPeer modem(host("/dev/ttyACM0"));
    modem.serve([](const std::string& chunk) { return chunk == "ATI\r\n" ? std::string("\r\nOK\r\n") : chunk; });
    auto ok = run_item(at_command_test, {"attest", "-d", "/dev/ttyACM0", "-a", "ATI", "-c", "3", "-i", "1"});
    EXPECT_TRUE(contains(ok.out, "Send(5):ATI\nRec(6):\r\nOK\r\n\n测试成功\n")) << ok.out;
    size_t passes = 0;
    for (size_t at = ok.out.find("测试成功"); at != std::string::npos; at = ok.out.find("测试成功", at + 1))
        ++passes;
    EXPECT_EQ(passes, 3u);

    PtyPeer silent(host("/dev/ttyUSB3"));
    silent.serve(nullptr);
    ScaledClock shortTimeOut(10); // no answer comes: the wait may run out sooner
    auto timeout = run_item(at_command_test, {"attest", "-d", "/dev/ttyUSB3"});
    EXPECT_EQ(timeout.result, -1);
    EXPECT_TRUE(contains(timeout.out, "read /dev/ttyUSB3 timeout\n"));
    EXPECT_EQ(run_item(at_command_test, {"attest", "-d", "/dev/nothing"}).result, -1);
}

TEST_F(SerialItems, PanelStartupSendsReadyHeartbeatAndReboot)
{
    set_cpld(&vezio_->cpld, 1, 0, 0); // board 1: ttyS3
    PtyPeer panel(host("/dev/ttyS3"));
    panel.serve(nullptr);
    auto run = run_item(panel_test, {"panel"});
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(contains(run.out, "发送ready信号\n已创建心跳守护进程!\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "\nsend reboot command 3\n面板测试完毕\n"));
    // The ready frame, three reboot commands and the heartbeat thread's first frame, however
    // late a busy machine ran the thread.
    ASSERT_TRUE(panel.waitReceived(5 * 7));
    factory_testing_reset_panel(); // stops the heartbeat
    std::vector<std::string> frames;
    ASSERT_TRUE(splitFrames(panel.received(), &frames));
    ASSERT_GE(frames.size(), 5u);
    EXPECT_EQ(frames[0], std::string("\xFF\x07\x30\x09\x00\x04\x43", 7));
    const std::string reboot = frame({0x30, 0x01, 0x00, 0x0A});
    const std::string heartbeat = frame({0x30, 0x0B, 0x00, 0x00});
    size_t reboots = 0, heartbeats = 0;
    for (const auto& f : frames) {
        reboots += f == reboot;
        heartbeats += f == heartbeat;
    }
    EXPECT_EQ(reboots, 3u);
    EXPECT_GE(heartbeats, 1u);
    EXPECT_EQ(reboots + heartbeats + 1, frames.size());

    vezio_->cpld.words[0] = 0;
    auto bad = run_item(panel_test, {"panel"});
    EXPECT_EQ(bad.result, -22);
    EXPECT_TRUE(contains(bad.out, "CPLD错误!\n面板测试完毕\n"));
}

TEST_F(SerialItems, PanelKeyTestParsesFramesAcrossReads)
{
    set_cpld(&vezio_->cpld, 7, 0, 0); // other boards: ttyS2
    PtyPeer panel(host("/dev/ttyS2"));
    panel.serve(nullptr);
    factory_testing_set_round_limit(1); // one heartbeat
    ASSERT_EQ(run_item(panel_test, {"panel"}).result, 0);
    ASSERT_TRUE(panel.waitReceived(7 * 5));
    const size_t before = panel.received().size();

    ScaledClock realTime(1); // the keys end the test; silence would only end a failing one
    std::thread keys([&panel] {
        usleep(10000);
        // Noise, two frames in one read (a reply and key "A"), then code 38.
        panel.send(std::string("\x00\x80", 2) + frame({0x30, 0x05, 0, 0}) + keyFrame(13));
        usleep(10000);
        panel.send(keyFrame(38) + frame({0x21, 0, 0, 0}));
        usleep(10000);
        // A frame split over two reads, then a start byte with a bad length.
        const std::string down = keyFrame(21);
        panel.send(down.substr(0, 3));
        usleep(10000);
        panel.send(down.substr(3) + std::string("\x81\x02", 2) + frame({0x22, 0, 0, 0}));
        usleep(10000);
        panel.send(frame({0x44, 0, 0, 0}) + keyFrame(11) + keyFrame(20));
    });
    auto run = run_item(panel_key_test, {"panelkey"});
    keys.join();
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(contains(run.out, "面板输入ESC退出测试\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "unknow key\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "control pannel is pressed\n"));
    EXPECT_TRUE(contains(run.out, "main control keyboard is pressed\n"));
    EXPECT_TRUE(contains(run.out, "other messages is received\n"));
    EXPECT_EQ(factory_testing_panel_replies(), 1u);
    ASSERT_TRUE(panel.waitReceived(before + 7 * 7));
    std::vector<std::string> frames;
    ASSERT_TRUE(splitFrames(panel.received().substr(before), &frames, true));
    // "A": six frames of kind 1; "DOWN": one of kind 2; "UP" after ESC is not handled.
    ASSERT_EQ(frames.size(), 7u);
    EXPECT_EQ(frames[0], frame({0x30, 9, 0, 0x4F}));
    EXPECT_EQ(frames[6], frame({0x30, 9, 0, 0x04}));
}

TEST_F(SerialItems, PanelKeyTestEnterWalksTheLedsAndSilenceEnds)
{
    set_cpld(&vezio_->cpld, 7, 0, 0);
    PtyPeer panel(host("/dev/ttyS2"));
    panel.serve(nullptr);
    factory_testing_set_round_limit(1);
    ASSERT_EQ(run_item(panel_test, {"panel"}).result, 0);
    ASSERT_TRUE(panel.waitReceived(7 * 5));
    const size_t before = panel.received().size();
    panel.send(keyFrame(34));
    const uint64_t start = tool_now_ms();
    auto run = run_item(panel_key_test, {"panelkey"});
    // Ends after 5 s without input (on the shortened clock), after the walk's 16 x 500 ms.
    EXPECT_GE(tool_now_ms() - start, 13000u);
    EXPECT_TRUE(contains(run.out, "select return 1 \nselect return 0 \n")) << run.out;
    ASSERT_TRUE(panel.waitReceived(before + 16 * 7));
    std::vector<std::string> frames;
    ASSERT_TRUE(splitFrames(panel.received().substr(before), &frames, true));
    ASSERT_EQ(frames.size(), 16u);
    EXPECT_EQ(frames[0], frame({0x30, 5, 0, 0x01}));
    EXPECT_EQ(frames[7], frame({0x30, 5, 0, 0x80}));
    EXPECT_EQ(frames[8], frame({0x30, 5, 0x01, 0}));
    EXPECT_EQ(frames[15], frame({0x30, 5, 0x80, 0}));
}

TEST_F(SerialItems, PanelHeartbeatAndKeysWriteWholeFrames)
{
    set_cpld(&vezio_->cpld, 7, 0, 0);
    PtyPeer panel(host("/dev/ttyS2"));
    panel.serve(nullptr);
    // Heartbeats every millisecond of real time; the key test's wait for input keeps its 5 s.
    ScaledClock fast(10000, ScaledClock::Reading::Real);
    ASSERT_EQ(run_item(panel_test, {"panel"}).result, 0);
    std::string burst;
    for (int i = 0; i < 20; ++i)
        burst += keyFrame(20);
    burst += keyFrame(11);
    panel.send(burst);
    EXPECT_EQ(run_item(panel_key_test, {"panelkey"}).result, 0);
    factory_testing_reset_panel();
    // Everything written has arrived once the bytes split into whole frames holding the 120
    // LED frames of the 20 keys.
    const auto ledFrames = [](const std::string& bytes) {
        std::vector<std::string> frames;
        if (!splitFrames(bytes, &frames))
            return size_t{0};
        return static_cast<size_t>(std::count(frames.begin(), frames.end(), frame({0x30, 9, 0, 0x4F})));
    };
    std::string seen;
    EXPECT_TRUE(panel.waitFor([&](const std::string& bytes) {
        seen = bytes;
        return ledFrames(bytes) >= 120;
    }));
    std::vector<std::string> frames;
    EXPECT_TRUE(splitFrames(seen, &frames)) << "a frame broken by another";
    EXPECT_EQ(ledFrames(seen), 120u);
}

TEST_F(SerialItems, PanelReadsStayInsideTheBuffer)
{
    set_cpld(&vezio_->cpld, 7, 0, 0);
    PtyPeer panel(host("/dev/ttyS2"));
    panel.serve(nullptr);
    factory_testing_set_round_limit(1);
    ASSERT_EQ(run_item(panel_test, {"panel"}).result, 0);
    ASSERT_TRUE(panel.waitReceived(7 * 5));
    const size_t before = panel.received().size();
    // More than a buffer of bytes that start no frame (length byte out of range), then "A"
    // and ESC: the reads never pass the 512-byte buffer and the frames after are handled.
    panel.send(std::string(1500, '\x01') + keyFrame(13) + keyFrame(11));
    auto run = run_item(panel_key_test, {"panelkey"});
    EXPECT_EQ(run.result, 0);
    EXPECT_FALSE(contains(run.out, "select return 0")) << run.out;
    ASSERT_TRUE(panel.waitReceived(before + 6 * 7));
    std::vector<std::string> frames;
    ASSERT_TRUE(splitFrames(panel.received().substr(before), &frames, true));
    EXPECT_EQ(frames.size(), 6u);
}
