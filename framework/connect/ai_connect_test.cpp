// The link manager with fake connect plugins in a temporary "./AI_lib": finding a plugin by
// connect type, handing it the host's command table and functions, connection channels,
// status and share-memory queries, and the refusals.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ai_connect.h"
#include "ai_connect_testing.h"
#include "connect_probe.h"
#include "dsputil_mem.h"
#include "host_link.h"
#include "log_capture.h"

namespace fs = std::filesystem;

namespace {

// Drives the link manager through its public ai_connect_* calls and checks what reaches the plugin
// side. Each test copies prebuilt plugins into a fresh plugin folder and makes that folder's
// parent the working directory. The plugins report through the exported connect_probe, which
// stores a ConnectEvent in the one ConnectProbe and returns the code the test has set for that
// event. Tests then compare return codes, recorded events, log text and the libraries still mapped
// in the process. The link manager's state, the probe and the allocation switch are shared by the
// whole process, so the fixture resets them before each test.
constexpr int kErrParam = 0x72000000;

// One report from a plugin. The pointers arg1 and arg2 are kept for comparing addresses; what they
// pointed to may be gone when a test looks, so anything a test reads later is copied into init,
// cmdRows and handle.
struct ConnectEvent {
    std::string plugin;
    std::string event;
    const void* arg1;
    const void* arg2;
    uint32_t value;
    AI_CONNECT_PLUGIN_INIT_PARAM init;        // Init: the record as it came
    std::vector<AI_TRANS_CMD_DETAIL> cmdRows; // Init: the command table's rows
    void* handle;                             // Create: the handle it left
};

// What the fake plugins reported, and the codes their entries are told to return.
class ConnectProbe {
public:
    // The function-local static gives the plugins' C entry point and the tests the same object,
    // built on first use.
    static ConnectProbe& instance()
    {
        static ConnectProbe probe;
        return probe;
    }
    int record(const char* plugin, const char* event, const void* arg1, const void* arg2, uint32_t value)
    {
        // The event is filled in before the lock is taken, so the mutex covers just the shared
        // list and the answers.
        ConnectEvent e{plugin, event, arg1, arg2, value, {}, {}, nullptr};
        if (e.event == CONNECT_EVENT_INIT && arg1 != nullptr) {
            e.init = *static_cast<const AI_CONNECT_PLUGIN_INIT_PARAM*>(arg1);
            // The rows are copied along with the record, because copying the record alone would
            // keep just a pointer to the caller's table.
            if (e.init.pTransCmdDetail != nullptr)
                e.cmdRows.assign(e.init.pTransCmdDetail, e.init.pTransCmdDetail + AI_TRANS_CMD_TABLE_ROWS);
        }
        // For Create, arg2 is the address of the handle variable, so it is read now to learn which
        // handle the plugin left there.
        if (e.event == CONNECT_EVENT_CREATE && arg2 != nullptr)
            e.handle = *static_cast<void* const*>(arg2);
        std::lock_guard lock(mutex_);
        events_.push_back(e);
        // Answers are looked up by event name alone, so a set code applies to every plugin
        // reporting that event. An event without an answer returns 0, which is success.
        auto it = answers_.find(e.event);
        return it != answers_.end() ? it->second : 0;
    }
    void answer(const std::string& event, int code)
    {
        std::lock_guard lock(mutex_);
        // The code stays in force until it is overwritten or reset; answering 0 brings success
        // back.
        answers_[event] = code;
    }
    std::vector<ConnectEvent> events(const std::string& event) const
    {
        std::lock_guard lock(mutex_);
        // Returns a copy in order of arrival, so a test can index it and keep references into it
        // while further events are recorded.
        std::vector<ConnectEvent> out;
        for (const auto& e : events_)
            if (e.event == event)
                out.push_back(e);
        return out;
    }
    void reset()
    {
        std::lock_guard lock(mutex_);
        events_.clear();
        answers_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<ConnectEvent> events_;
    std::map<std::string, int> answers_;
};

// Allocation of the channel table can be made to fail; otherwise the service's own call runs.
bool g_failSystemAlloc = false;

// Tells whether a library is still loaded by looking for its file name at the end of a line in the
// process's memory map. This shows that dlclose really unloaded a refused plugin, which a return
// code cannot.
bool mapped(const std::string& fileName)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    // The length test keeps the subtraction from wrapping below zero. The slash forces a match on
    // the whole file name: for "libAICDevB.so", 13 characters, the last 14 characters of the line
    // must be "/libAICDevB.so".
    while (std::getline(maps, line))
        if (line.size() > fileName.size() &&
            line.compare(line.size() - fileName.size() - 1, std::string::npos, "/" + fileName) == 0)
            return true;
    return false;
}

} // namespace

// Has C linkage and default visibility so that plugins opened with dlopen can find it by its plain
// name.
extern "C" __attribute__((visibility("default"))) int connect_probe(const char* plugin, const char* event,
                                                                    const void* arg1, const void* arg2, uint32_t value)
{
    return ConnectProbe::instance().record(plugin, event, arg1, arg2, value);
}

// Takes the place of the library function of the same name, so the allocation made while the
// channel table is built comes through here. The signature must stay the same as the real one.
extern "C" __attribute__((visibility("default"))) int32_t DspVcaAllocSyetemMem(void** pPhyAddr, void** pVirAddr,
                                                                               uint32_t size, uint32_t alignment,
                                                                               uint32_t bCache, const char* name)
{
    using Alloc = int32_t (*)(void**, void**, uint32_t, uint32_t, uint32_t, const char*);
    // RTLD_NEXT finds the next definition after this one in the search order; a plain lookup could
    // return this function and recurse without end. The result is looked up once and kept.
    static const auto real = reinterpret_cast<Alloc>(::dlsym(RTLD_NEXT, "DspVcaAllocSyetemMem"));
    if (g_failSystemAlloc || real == nullptr)
        return -1;
    return real(pPhyAddr, pVirAddr, size, alignment, bCache, name);
}

// Gives each test an empty plugin folder and a link manager back at its start, plus short forms of
// the common calls.
class HostLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Resetting comes first, so no plugin, channel or set answer from an earlier test carries
        // over.
        ai_connect_testReset();
        ConnectProbe::instance().reset();
        HostLinkSide::instance().reset();
        g_failSystemAlloc = false;
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string.
        std::string pattern = (fs::temp_directory_path() / "hostlink-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        fs::create_directories(root_ / "AI_lib");
        previous_ = fs::current_path();
        // The loader's folder is the relative path "./AI_lib", so the working directory decides
        // which plugins it sees.
        fs::current_path(root_);
    }
    void TearDown() override
    {
        // Plugins are closed before their files are deleted, and the process leaves the folder
        // before it is removed. The error code overload keeps a failed removal from throwing out
        // of TearDown.
        ai_connect_testReset();
        fs::current_path(previous_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Copies a built fake plugin ("libAICDevFakeNet.so") into "./AI_lib", under another name if given.
    void addPlugin(const std::string& built, const std::string& asName = {}) const
    {
        // Renaming on copy lets a test choose the order in which the loader meets the files, and
        // lets one built plugin appear under several names.
        fs::copy_file(fs::path(HOSTLINK_TEST_PLUGIN_DIR) / built, root_ / "AI_lib" / (asName.empty() ? built : asName),
                      fs::copy_options::overwrite_existing);
    }
    void clearPlugins() const
    {
        for (const auto& entry : fs::directory_iterator(root_ / "AI_lib"))
            fs::remove_all(entry.path());
    }
    // Passes the two host functions that the plugin should later receive, and leaves the remaining
    // fields zero.
    static int init(uint32_t type)
    {
        AI_CONNECT_INIT_PARAM param{};
        param.connectType = type;
        param.pFuncAiInputData = host_link_inputData;
        param.pFuncAiUnpackModel = host_link_unpackModel;
        return ai_connect_init(&param);
    }
    // When a record is passed in, it is used as it stands and type is ignored; type only fills the
    // default record.
    static int create(uint32_t type, unsigned int* chan, AI_CONNECT_CREATE_PARAM* param = nullptr)
    {
        AI_CONNECT_CREATE_PARAM local{};
        local.connectType = type;
        local.devId = 3;
        local.moduleId = 4;
        return ai_connect_create(chan, param != nullptr ? param : &local);
    }
    static size_t count(const std::string& event) { return ConnectProbe::instance().events(event).size(); }

    fs::path root_;
    fs::path previous_;
    LogCapture log_;
};

TEST_F(HostLinkTest, TakesTheFirstFileOfTheTypeAndClosesTheOthers)
{
    addPlugin("libAICDevFakePcie.so", "libAICDevA.so"); // type 2, sorted first
    addPlugin("libAICDevFakeNet.so", "libAICDevB.so");  // type 1
    addPlugin("libAICDevFakeNet.so", "libAICDevC.so");  // type 1 again: never examined
    addPlugin("libAICDevFakePcie.so", "notAPlugin.so");
    fs::create_directories(root_ / "AI_lib" / "libAICDevDir");

    ASSERT_EQ(init(AI_CONNECT_NET), 0);
    EXPECT_TRUE(mapped("libAICDevB.so"));
    EXPECT_FALSE(mapped("libAICDevA.so"));
    EXPECT_FALSE(mapped("libAICDevC.so"));
    EXPECT_FALSE(mapped("notAPlugin.so"));
    ASSERT_EQ(count(CONNECT_EVENT_INIT), 1u);
    EXPECT_EQ(ConnectProbe::instance().events(CONNECT_EVENT_INIT)[0].plugin, "fakeNet");
    // The log line gives the type found, then the type wanted: A offered 2 and the call asked for
    // 1.
    EXPECT_TRUE(log_.contains("connectType 2 1"));
}

// The loader compares only the prefix's 9 characters, so a name of exactly those 9, with no
// suffix, passes too.
TEST_F(HostLinkTest, AFileNamedOnlyThePrefixMatches)
{
    addPlugin("libAICDev");
    ASSERT_EQ(init(AI_CONNECT_LOCAL), 0);
    ASSERT_EQ(count(CONNECT_EVENT_INIT), 1u);
    EXPECT_EQ(ConnectProbe::instance().events(CONNECT_EVENT_INIT)[0].plugin, "fakeBare");
    EXPECT_TRUE(mapped("libAICDev"));
}

TEST_F(HostLinkTest, InitHandsOverTheCommandTableAndTheHostFunctions)
{
    addPlugin("libAICDevFakeNet.so");
    ASSERT_EQ(init(AI_CONNECT_NET), 0);
    const auto inits = ConnectProbe::instance().events(CONNECT_EVENT_INIT);
    ASSERT_EQ(inits.size(), 1u);
    const ConnectEvent& e = inits[0];
    EXPECT_EQ(e.init.pFuncAiInputData, &host_link_inputData);
    EXPECT_EQ(e.init.pFuncAiUnpackModel, &host_link_unpackModel);
    for (uint32_t word : e.init.reserved)
        EXPECT_EQ(word, 0u);

    // The table is compared row by row, because plugins pick a handler by its position: row 2, for
    // example, serves command 102.
    struct Row {
        uint32_t val1, val2, val3;
        PFUNC_AI_CMD_PROC handler;
    };
    const Row expected[AI_TRANS_CMD_TABLE_ROWS] = {
        {394216, 26032, 0, host_ai_init},
        {394216, 0, 0, host_ai_deInit},
        {394216, 65728, 0, host_ai_loadModule},
        {394216, 65728, 0, host_ai_unLoadModule},
        {394216, 65696, 0, host_ai_create},
        {394216, 128, 0, host_ai_destroy},
        {394216, 524320, 524320, host_ai_setConfig},
        {394216, 524320, 524320, host_ai_getConfig},
    };
    ASSERT_EQ(e.cmdRows.size(), AI_TRANS_CMD_TABLE_ROWS);
    for (size_t row = 0; row < AI_TRANS_CMD_TABLE_ROWS; ++row) {
        EXPECT_EQ(e.cmdRows[row].val1, expected[row].val1) << row;
        EXPECT_EQ(e.cmdRows[row].val2, expected[row].val2) << row;
        EXPECT_EQ(e.cmdRows[row].val3, expected[row].val3) << row;
        EXPECT_EQ(e.cmdRows[row].pFunc, expected[row].handler) << row;
    }
    // A handler reached through the table is the host's.
    uint32_t param[4] = {}, data[4] = {};
    // Answer 2 belongs to the load-module handler in row 2. Getting 77 back, with channel 5
    // recorded on the host side, proves the pointer leads to the host's own function.
    HostLinkSide::instance().setCmdAnswer(2, 77);
    EXPECT_EQ(e.cmdRows[2].pFunc(5, param, data), 77u);
    ASSERT_EQ(HostLinkSide::instance().cmdCalls().size(), 1u);
    EXPECT_EQ(HostLinkSide::instance().cmdCalls()[0].chan, 5u);

    // Again: Init runs again, nothing is loaded again; its failure is passed on.
    ASSERT_EQ(init(AI_CONNECT_NET), 0);
    // The type's set-up flag is already 1, so set-up returns at once and the function table is
    // fetched a single time, while the plugin's Init runs on each call.
    EXPECT_EQ(count(CONNECT_EVENT_INIT), 2u);
    EXPECT_EQ(count(CONNECT_EVENT_GET_FUNC), 1u);
    ConnectProbe::instance().answer(CONNECT_EVENT_INIT, 0x73000005);
    EXPECT_EQ(init(AI_CONNECT_NET), 0x73000005);
    EXPECT_TRUE(log_.contains("pFuncAiPluginInit failed:0x73000005"));
}

// A file without a usable descriptor is closed and the scan goes on, so a good file behind it is
// still found. Once the type matches, a refused function table ends the scan with -1, even if a
// good file follows.
TEST_F(HostLinkTest, BadPluginsAreRefused)
{
    struct Case {
        const char* built;
        int alone;      // init with the bad file alone
        int beforeGood; // init with the bad file sorted before a good one
    };
    const Case cases[] = {
        {"libAICDevNoDesc.so", -1, 0},
        {"libAICDevNoFuncGet.so", -1, 0},
        {"libAICDevFuncGetFails.so", -1, -1},
        {"libAICDevNoShareMem.so", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.built);
        ai_connect_testReset();
        clearPlugins();
        addPlugin(c.built, "libAICDevA.so");
        EXPECT_EQ(init(AI_CONNECT_NET), c.alone);
        EXPECT_FALSE(mapped("libAICDevA.so"));

        // The bad file stays in the folder as A and the good one joins it as B, so the bad one is
        // met first.
        ai_connect_testReset();
        addPlugin("libAICDevFakeNet.so", "libAICDevB.so");
        EXPECT_EQ(init(AI_CONNECT_NET), c.beforeGood);
        EXPECT_FALSE(mapped("libAICDevA.so"));
        // B must be mapped exactly when init succeeded; after a refusal of A it was not even
        // opened.
        EXPECT_EQ(mapped("libAICDevB.so"), c.beforeGood == 0);
    }
    ai_connect_testReset();
    clearPlugins();
    EXPECT_EQ(init(AI_CONNECT_NET), -1); // an empty folder
    EXPECT_TRUE(log_.contains("scandir fail!!!"));
}

TEST_F(HostLinkTest, ARefusedPluginLeavesNothingCallable)
{
    // Type 2 is set up, so the channel table exists; type 1's plugin lacks an entry.
    addPlugin("libAICDevFakePcie.so", "libAICDevA.so");
    addPlugin("libAICDevNoShareMem.so", "libAICDevB.so");
    // Setting up type 2 first means the later create cannot fail for want of a channel table, only
    // because type 1's slot has no Create entry.
    ASSERT_EQ(init(AI_CONNECT_PCIE), 0);
    EXPECT_EQ(init(AI_CONNECT_NET), -1);
    EXPECT_TRUE(log_.contains("plugin libAICDevB.so get Func failed"));
    // 99 lies outside the channel range 0 to 31, so finding it unchanged shows that a failed
    // create did not write its output.
    unsigned int chan = 99;
    EXPECT_EQ(create(AI_CONNECT_NET, &chan), -1);
    EXPECT_TRUE(log_.contains("pFuncAiPluginCreate null"));
    EXPECT_EQ(chan, 99u);
    EXPECT_EQ(count(CONNECT_EVENT_CREATE), 0u);
}

TEST_F(HostLinkTest, ChannelsAreTakenLowestFirstAndFreedByDestroy)
{
    addPlugin("libAICDevFakeNet.so");
    ASSERT_EQ(init(AI_CONNECT_NET), 0);
    AI_CONNECT_CREATE_PARAM param{};
    param.connectType = AI_CONNECT_NET;
    param.dataMemSize = 1 << 20;
    // Fills all 32 channels, 0 to 31, so that the next create finds none free.
    for (unsigned int expected = 0; expected < AI_CONNECT_CHAN_MAX; ++expected) {
        unsigned int chan = 99;
        ASSERT_EQ(create(AI_CONNECT_NET, &chan, &param), 0);
        EXPECT_EQ(chan, expected);
    }
    const auto creates = ConnectProbe::instance().events(CONNECT_EVENT_CREATE);
    ASSERT_EQ(creates.size(), AI_CONNECT_CHAN_MAX);
    EXPECT_EQ(creates[0].arg1, &param); // the record goes through unchanged

    unsigned int chan = 99;
    EXPECT_EQ(create(AI_CONNECT_NET, &chan), -1);
    EXPECT_TRUE(log_.contains("ai_connect_queChan error"));
    EXPECT_EQ(chan, 99u);

    ASSERT_EQ(ai_connect_destroy(7), 0);
    const auto destroys = ConnectProbe::instance().events(CONNECT_EVENT_DESTROY);
    ASSERT_EQ(destroys.size(), 1u);
    // The plugin must be given the handle that its own Create left for channel 7, not the channel
    // number.
    EXPECT_EQ(destroys[0].arg1, creates[7].handle);
    EXPECT_EQ(ai_connect_destroy(7), -1); // twice
    EXPECT_TRUE(log_.contains("pFuncAiPluginDestroy null"));
    // The cast only supplies a non-null pointer; channel 7 is free, so the call is refused before
    // the data matters.
    EXPECT_EQ(ai_connect_sendData(7, reinterpret_cast<AI_CONNECT_INPUT_DATA_INFO*>(&param), 10), -1);

    ASSERT_EQ(create(AI_CONNECT_NET, &chan), 0);
    // With the other 31 channels taken, the freed number 7 is the only one that can be handed out.
    EXPECT_EQ(chan, 7u);
    // An index past the table gives the parameter code, while a valid index that is not in use
    // gives -1.
    EXPECT_EQ(ai_connect_destroy(32), kErrParam);
}

TEST_F(HostLinkTest, SendDataGoesToTheChannelsPluginChannel)
{
    addPlugin("libAICDevFakeNet.so");
    ASSERT_EQ(init(AI_CONNECT_NET), 0);
    unsigned int first = 99, second = 99;
    ASSERT_EQ(create(AI_CONNECT_NET, &first), 0);
    ASSERT_EQ(create(AI_CONNECT_NET, &second), 0);
    AI_CONNECT_INPUT_DATA_INFO info{};
    info.procChan = 2;
    ASSERT_EQ(ai_connect_sendData(second, &info, 250), 0);
    const auto sends = ConnectProbe::instance().events(CONNECT_EVENT_SEND_DATA);
    ASSERT_EQ(sends.size(), 1u);
    // Creates are recorded in order, so entry 1 holds the handle of the second channel; sending to
    // it must not reach the first.
    EXPECT_EQ(sends[0].arg1, ConnectProbe::instance().events(CONNECT_EVENT_CREATE)[1].handle);
    EXPECT_EQ(sends[0].arg2, &info);
    EXPECT_EQ(sends[0].value, 250u);

    // From here on each send fails in the plugin, and the manager must pass that code to the
    // caller unchanged.
    ConnectProbe::instance().answer(CONNECT_EVENT_SEND_DATA, 0x72000000);
    EXPECT_EQ(ai_connect_sendData(first, &info, 0), 0x72000000);
    EXPECT_TRUE(log_.contains("pFuncAiPluginSendData ret:0x72000000"));
    EXPECT_EQ(ai_connect_sendData(first, nullptr, 0), kErrParam);
    EXPECT_EQ(ai_connect_sendData(32, &info, 0), kErrParam);
    EXPECT_EQ(ai_connect_sendData(5, &info, 0), -1); // not in use
}

// The fake plugin reports failure yet still leaves a handle, so the manager has to destroy that
// handle and must not mark the channel as used.
TEST_F(HostLinkTest, AFailingCreateLeavesItsChannelFree)
{
    addPlugin("libAICDevFakeNet.so");
    ASSERT_EQ(init(AI_CONNECT_NET), 0);
    ConnectProbe::instance().answer(CONNECT_EVENT_CREATE, 0x7300000a);
    unsigned int chan = 99;
    EXPECT_EQ(create(AI_CONNECT_NET, &chan), 0x7300000a);
    EXPECT_EQ(chan, 99u);
    EXPECT_TRUE(log_.contains("pFuncAiPluginCreate error"));
    // The handle that Create left was closed.
    const auto destroys = ConnectProbe::instance().events(CONNECT_EVENT_DESTROY);
    ASSERT_EQ(destroys.size(), 1u);
    EXPECT_EQ(destroys[0].arg1, ConnectProbe::instance().events(CONNECT_EVENT_CREATE)[0].handle);
    // Channel 0 was never claimed, so destroying it is refused, and the next successful create
    // gets it.
    EXPECT_EQ(ai_connect_destroy(0), -1);

    ConnectProbe::instance().answer(CONNECT_EVENT_CREATE, 0);
    ASSERT_EQ(create(AI_CONNECT_NET, &chan), 0);
    EXPECT_EQ(chan, 0u);
}

TEST_F(HostLinkTest, StatusAndShareMemoryQueries)
{
    addPlugin("libAICDevFakeNet.so");
    AI_CONNECT_STATUS_INPUT in{};
    AI_CONNECT_STATUS_OUTPUT out{};
    AI_CONNECT_SHARE_MEM_INFO share{};
    // These are the edges of the accepted range 1 to 15: 0 is no type, 16 is the first value past
    // the end, and 99 is well beyond it.
    for (uint32_t type : {0u, 16u, 99u}) {
        in.connectType = type;
        share.connectType = type;
        EXPECT_EQ(ai_connect_getStatusMem(&in, &out), kErrParam) << type;
        EXPECT_EQ(ai_connect_getShareMemInfo(&share), kErrParam) << type;
    }
    EXPECT_EQ(ai_connect_getStatusMem(nullptr, &out), kErrParam);
    EXPECT_EQ(ai_connect_getStatusMem(&in, nullptr), kErrParam);
    EXPECT_EQ(ai_connect_getShareMemInfo(nullptr), kErrParam);

    // A query sets its type up when needed.
    in.connectType = AI_CONNECT_NET;
    in.statusType = 3;
    ASSERT_EQ(ai_connect_getStatusMem(&in, &out), 0);
    EXPECT_NE(out.pOutBuf, nullptr);
    EXPECT_EQ(out.outBufSize, 256u);
    EXPECT_EQ(count(CONNECT_EVENT_GET_FUNC), 1u);
    // A query loads the plugin and builds the channel table but does not run the plugin's Init;
    // that happens in ai_connect_init alone.
    EXPECT_EQ(count(CONNECT_EVENT_INIT), 0u);
    share.connectType = AI_CONNECT_NET;
    ASSERT_EQ(ai_connect_getShareMemInfo(&share), 0);
    EXPECT_EQ(share.bStatusInDev, 1u);
    // The second query finds the type already set up, so the count of function table fetches stays
    // at 1.
    EXPECT_EQ(count(CONNECT_EVENT_GET_FUNC), 1u);

    ConnectProbe::instance().answer(CONNECT_EVENT_GET_STATUS_MEM, 0x1000011);
    EXPECT_EQ(ai_connect_getStatusMem(&in, &out), 0x1000011);
    EXPECT_TRUE(log_.contains("pFuncAiPluginGetStatus error:0x1000011"));

    // No plugin of the type: the loader's code.
    in.connectType = AI_CONNECT_USB;
    EXPECT_EQ(ai_connect_getStatusMem(&in, &out), -1);
    EXPECT_TRUE(log_.contains("connectType 3 library find failed"));
}

TEST_F(HostLinkTest, CallsBeforeAnyTypeIsSetUp)
{
    unsigned int chan = 99;
    AI_CONNECT_INPUT_DATA_INFO info{};
    EXPECT_EQ(create(AI_CONNECT_NET, &chan), -1);
    // Create lets type 0 past its range check and fails on the empty slot with -1, whereas 16 is
    // refused as a parameter.
    EXPECT_EQ(create(AI_CONNECT_NONE, &chan), -1);
    EXPECT_EQ(create(16, &chan), kErrParam);
    EXPECT_EQ(ai_connect_create(nullptr, nullptr), kErrParam);
    EXPECT_EQ(ai_connect_destroy(0), -1);
    EXPECT_EQ(ai_connect_sendData(0, &info, 0), -1);
    EXPECT_EQ(ai_connect_init(nullptr), -1);
    EXPECT_EQ(init(16), kErrParam);
    // The largest unsigned value would be -1 if compared as signed and slip under an upper limit,
    // so it is tried as well as 16.
    EXPECT_EQ(init(0xFFFFFFFFu), kErrParam);
    EXPECT_TRUE(log_.contains("param connectType :16 error"));
}

// The allocation fails after the plugin has been taken, leaving its entries in the slot but no
// table. Calls on channels must notice the null table instead of indexing into it.
TEST_F(HostLinkTest, AChannelTableThatCouldNotBeMadeIsNeverTouched)
{
    addPlugin("libAICDevFakeNet.so");
    g_failSystemAlloc = true;
    EXPECT_EQ(init(AI_CONNECT_NET), -1);
    EXPECT_TRUE(log_.contains("AI_CONNECT_CTRL Mem error"));
    EXPECT_EQ(count(CONNECT_EVENT_INIT), 0u);

    // The plugin is loaded, its Create is there, but no channel exists.
    unsigned int chan = 99;
    AI_CONNECT_INPUT_DATA_INFO info{};
    EXPECT_EQ(create(AI_CONNECT_NET, &chan), -1);
    EXPECT_EQ(ai_connect_destroy(0), -1);
    EXPECT_EQ(ai_connect_sendData(0, &info, 0), -1);
    EXPECT_EQ(count(CONNECT_EVENT_CREATE), 0u);

    // Memory again: set up without opening the plugin a second time.
    g_failSystemAlloc = false;
    ASSERT_EQ(init(AI_CONNECT_NET), 0);
    // The slot still counts as loaded, so the retry skips the folder scan and only builds the
    // table. Init then runs for the first time.
    EXPECT_EQ(count(CONNECT_EVENT_GET_FUNC), 1u);
    EXPECT_EQ(count(CONNECT_EVENT_INIT), 1u);
    ASSERT_EQ(create(AI_CONNECT_NET, &chan), 0);
    EXPECT_EQ(chan, 0u);
}
