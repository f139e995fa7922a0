// The scene plugin's manager with scripted modules in its table: descriptor and channels,
// frame copies, chains and hand-offs, result copies, get-configs and serialised results. One
// process: the manager's channels live for the process and the cases reuse them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ai_mgr_state.h"
#include "ai_vca_mgr.h"
#include "dsp_vca_frame_layout.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "host_init.h"
#include "host_layout_picture.h"
#include "log_capture.h"
#include "scripted_modules.h"

namespace {

// ------------------------------------------------------------------ host side

struct Delivered {
    uint32_t aiVcaType;
    uint32_t retValue;
    uint32_t resultLen;
    // Only whether a parameter record came with the result is kept, not its address, so a case
    // can't follow the pointer after the callback has returned.
    bool hasParam;
    uint32_t userWord;
    // A flat copy of the result record, empty when the callback brought none. Pointers inside the
    // record are copied as addresses, so the parts they name are not held here.
    std::vector<uint8_t> bytes;
};

// One list for the process, in order of arrival; SetUp empties it. It has no lock: the case that
// feeds channels from a second thread reads it only after joining that thread.
std::vector<Delivered>& delivered()
{
    static std::vector<Delivered> d;
    return d;
}

// Runs inside the manager's callback and turns the host's view of one result into a Delivered. The
// reported length and the copied bytes are kept apart on purpose: a report without a record leaves
// bytes empty while resultLen still shows what the manager claimed, so both can be checked.
void hostCallback(AI_RESULT_BACK_INFO* info)
{
    Delivered d{info->aiVcaType, info->retValue, info->resultLen, info->pParamData != nullptr, 0, {}};
    // The user word is read only when at least four bytes are there; otherwise it stays 0, which
    // no channel of this fixture uses, since create() gives each one 0xC0DE0000 plus its type.
    if (info->pUserData != nullptr && info->userDataLen >= 4)
        std::memcpy(&d.userWord, info->pUserData, 4);
    if (info->pResult != nullptr)
        d.bytes.assign(static_cast<uint8_t*>(info->pResult), static_cast<uint8_t*>(info->pResult) + info->resultLen);
    delivered().push_back(std::move(d));
}

// Reads a word at a byte offset in the machine's own byte order. Copying lets the offset be
// unaligned; there is no bounds check, so the caller must have at least at + 4 bytes, which the
// cases make sure of by checking the size first or allocating the buffer themselves.
uint32_t u32At(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// ------------------------------------------------------------------ pictures

struct Yuv {
    uint8_t y, u, v;
};
// Blue's two chroma values lie far apart, so exchanged U and V show up: a sample that should read
// 240 would read 110, well outside the tolerance of 8. Grey has equal chroma and can't tell the
// order.
constexpr Yuv kGrey{128, 128, 128}, kBlue{41, 240, 110};

// A 4:2:0 semi-planar picture in platform memory with one square; U first unless vFirst.
class Picture {
public:
    // With side 0 the picture gets a running pattern, so that displaced rows or columns are
    // noticed by a byte comparison; with a side it is grey with one blue square. Both use the
    // stride as the row length, so padding columns are filled too.
    Picture(uint32_t w, uint32_t h, uint32_t stride, bool vFirst, uint32_t sqX = 0, uint32_t sqY = 0, uint32_t side = 0)
        : w_(w), h_(h), s_(stride)
    {
        // Room for a 4:2:2 reading of the picture as well.
        EXPECT_EQ(DspVcaAllocMem(&phys_, &virt_, s_ * h_ * 2, 64, 1, "test"), 0);
        // The two planes written below take up one and a half times stride * height. The rest of
        // the allocation keeps this grey, so a record that calls the picture 4:2:2 reads defined
        // bytes there.
        std::memset(virt_, 128, s_ * h_ * 2);
        auto* y = static_cast<uint8_t*>(virt_);
        uint8_t* c = y + s_ * h_;
        for (uint32_t row = 0; row < h_; ++row)
            for (uint32_t col = 0; col < s_; ++col) {
                // The square is half open: with sqX 213 and side 117, columns 213 to 329 belong to
                // it. With side 0 the range is empty and no sample counts as inside.
                const bool in = col >= sqX && col < sqX + side && row >= sqY && row < sqY + side;
                const Yuv px = in ? kBlue : kGrey;
                // The pattern differs between neighbouring rows and columns: row 2, column 5 gives
                // 14 + 15 = 29, one row further down 36. It wraps at 256.
                y[row * s_ + col] = side == 0 ? static_cast<uint8_t>((row * 7 + col * 3) & 0xff) : px.y;
                const bool first = (col & 1u) == 0;
                const uint8_t u = side == 0 ? static_cast<uint8_t>((row + col) & 0xff) : px.u;
                const uint8_t v = side == 0 ? static_cast<uint8_t>((row + col) & 0xff) : px.v;
                // Two luma rows share one chroma row, so the odd row overwrites what the even one
                // wrote. Within a pair the even byte takes U and the odd one V; vFirst turns the
                // comparison round. The byte column equals the luma column, because two bytes
                // serve two luma columns.
                c[(row / 2) * s_ + col] = first != vFirst ? u : v;
            }
    }
    ~Picture() { DspVcaFreeMem(phys_, virt_); }
    // The object owns its platform memory and frees it in the destructor; a copy would free the
    // same block a second time.
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    // Describes this picture as a host's frame record. The record only points into the picture's
    // memory, so the Picture must outlive it. Code and layout are taken as given, whatever the
    // samples are, which lets a case present the same memory under several names.
    DSP_VCA_PROC_BUF frame(uint32_t code, uint32_t layout) const
    {
        DSP_VCA_PROC_BUF f{};
        for (int i = 0; i < 3; ++i) {
            // Planes 1 and 2 both get the start of the interleaved chroma rows, whichever of U and
            // V comes first there; only the format code and layout passed in tell the order.
            f.pDataVir[i] = static_cast<uint8_t*>(virt_) + (i == 0 ? 0 : s_ * h_);
            f.pDataPhy[i] = static_cast<uint8_t*>(phys_) + (i == 0 ? 0 : s_ * h_);
        }
        f.width = w_;
        f.height = h_;
        f.stride = s_;
        f.pixelFormat = code;
        f.frameLayout = layout;
        // Fixed values that FrameCopySizes looks for in the node, to show that a copy carries the
        // frame's number and time along with its samples.
        f.frameNum = 7;
        f.timeStamp = 1234;
        return f;
    }
    const uint8_t* luma() const { return static_cast<const uint8_t*>(virt_); }
    const uint8_t* chroma() const { return luma() + s_ * h_; }

private:
    uint32_t w_, h_, s_;
    void* phys_ = nullptr;
    void* virt_ = nullptr;
};

// A frame node's buffer with a guard behind it, planes as the manager sets them.
class NodeBuffer {
public:
    static constexpr uint32_t kGuard = 4096;
    NodeBuffer()
    {
        EXPECT_EQ(DspVcaAllocMem(&phys_, &virt_, AI_VCA_MGR_FRAME_BYTES + kGuard, 64, 1, "node"), 0);
        // Fills the guard and the picture area alike. The guard can then be checked by value after
        // a copy, and each NodeBuffer starts from the same known state.
        std::memset(virt_, 0xA5, AI_VCA_MGR_FRAME_BYTES + kGuard);
        auto* v = static_cast<uint8_t*>(virt_);
        auto* p = static_cast<uint8_t*>(phys_);
        for (int i = 0; i < 3; ++i) {
            // Gives 0 for luma, AI_VCA_MGR_FRAME_LUMA_BYTES for plane 1 and one byte more for
            // plane 2, the places of U and V in interleaved chroma with U first. These are the
            // addresses before a copy; where the chroma rows really lie afterwards depends on the
            // size, see chroma().
            const uint32_t at = i == 0 ? 0u : AI_VCA_MGR_FRAME_LUMA_BYTES + static_cast<uint32_t>(i - 1);
            out.pDataVir[i] = v + at;
            out.pDataPhy[i] = p + at;
        }
    }
    ~NodeBuffer() { DspVcaFreeMem(phys_, virt_); }
    // Tells whether a copy ran past AI_VCA_MGR_FRAME_BYTES, by looking for a byte in the following
    // 4096 that is no longer 0xA5. A write of that same value, or one beyond the guard, would not
    // show.
    bool guardIntact() const
    {
        const auto* g = static_cast<const uint8_t*>(virt_) + AI_VCA_MGR_FRAME_BYTES;
        for (uint32_t i = 0; i < kGuard; ++i)
            if (g[i] != 0xA5)
                return false;
        return true;
    }
    const uint8_t* luma() const { return static_cast<const uint8_t*>(virt_); }
    // The chroma rows follow the luma rows of the copied picture's size.
    const uint8_t* chroma() const { return luma() + out.stride * out.height; }
    // Goes into AiVcaMgrGetVideoData with only the planes set and comes back with size, stride,
    // layout, number and time. chroma() depends on stride and height, so it is meaningful only
    // after a successful copy; before one it gives the luma address.
    DSP_VCA_PROC_BUF out{};

private:
    void* phys_ = nullptr;
    void* virt_ = nullptr;
};

// ------------------------------------------------------------------ fixture

class Manager : public ::testing::Test {
protected:
    // Order matters here: the scripted modules must be in the table before AiVcaMgrInit, because
    // that call initialises the modules it finds there. Nothing undoes this after the suite; the
    // manager stays up for the process.
    static void SetUpTestSuite()
    {
        ai_util_setMemDdrId(0, 1);
        ai_util_setMemDspPoolId(7);
        ai_util_setCpuId(0);
        ASSERT_EQ(host_pre_init(0), 0);
        ASSERT_EQ(ai_util_initConvert(), 0);
        scripted::install();
        ASSERT_EQ(AiVcaMgrInit(), 0);
    }

    void SetUp() override
    {
        scripted::reset();
        delivered().clear();
    }

    // One case also calls this by hand in its middle, so it has to leave the fixture usable.
    // Clearing open_ keeps the second run from destroying the same channel numbers again. Channels
    // go before the script is reset, so they are destroyed under the script the case set.
    void TearDown() override
    {
        for (uint32_t c : open_)
            AiVcaMgrDestroy(c);
        open_.clear();
        scripted::reset();
    }

    // Opens a channel and, on success, notes it for TearDown; a refused create leaves nothing to
    // close. Cases that expect a refusal use this one, the others open().
    int create(uint32_t type, uint32_t& chan, void* block = nullptr, uint32_t len = 0)
    {
        AI_VCA_CREATE_PARAM cp{};
        cp.aiVcaType = type;
        cp.pConfigParam = block;
        cp.configParamLen = len;
        cp.pFuncCallBack = hostCallback;
        // The word is a local, gone when this method returns. The cases still find it in results
        // delivered later, for type 43 as 0xC0DE002B, so they also check that the channel keeps
        // its own copy.
        uint32_t user = 0xC0DE0000u + type;
        cp.pUserData = &user;
        cp.userDataLen = sizeof user;
        const int rc = AiVcaMgrCreate(&chan, &cp);
        if (rc == 0)
            open_.push_back(chan);
        return rc;
    }

    // For cases that need the channel to open. The check is an EXPECT because gtest's ASSERT
    // macros return without a value and so can't stand in a function that returns one.
    uint32_t open(uint32_t type, void* block = nullptr, uint32_t len = 0)
    {
        uint32_t chan = 99;
        EXPECT_EQ(create(type, chan, block, len), 0);
        return chan;
    }

    // Closing in the middle of a case has to go through here. If the number stayed in open_,
    // TearDown would destroy it once more, by then perhaps as the channel of a later create.
    void close(uint32_t chan)
    {
        AiVcaMgrDestroy(chan);
        std::erase(open_, chan);
    }

    // Passes one frame record to the manager; the length is that of the record, not of the
    // picture's samples. A null frame or parameter gets length 0. A record with a length but no
    // pointer can't be made this way, so such a case fills the structure itself.
    static int send(uint32_t chan, DSP_VCA_PROC_BUF* frame, AI_INPUT_DATA_PARAM* param = nullptr)
    {
        AI_VCA_INPUT_DATA_INFO in{};
        in.pInputData = frame;
        in.inputDataLen = frame != nullptr ? sizeof *frame : 0;
        in.pParamData = param;
        in.paramDataLen = param != nullptr ? sizeof *param : 0;
        return AiVcaMgrSendData(chan, &in);
    }

    // Reads the manager's queue directly to find lost nodes. An idle channel has 28 free frame
    // nodes; fewer after a case means a path that took a node and did not give it back.
    static int freeFrames(uint32_t chan) { return ai_queue_getNodeNum(&g_aiVcaMgrCtrl[chan].frameQueue.freeQueue); }
    static int freeCopies(uint32_t chan, bool video)
    {
        AI_VCA_MGR_CTRL& m = g_aiVcaMgrCtrl[chan];
        // Tracking results and picture results are copied into nodes of different queues, so the
        // caller says which kind of channel it has. An idle channel has 10 free nodes in the one
        // asked for.
        return ai_queue_getNodeNum(video ? &m.pedOutQueue.freeQueue : &m.clsPicQueue.freeQueue);
    }

    std::vector<uint32_t> open_;
};

// ------------------------------------------------------------------ loading and channels

TEST_F(Manager, DescriptorAndFunctionTable)
{
    EXPECT_STREQ(aiVcaPlugDesc.name, "aiVcaPedVideo");
    EXPECT_EQ(aiVcaPlugDesc.libraryType, 31u);
    EXPECT_STREQ(aiVcaPlugDesc.desc, "AI PED VIDEO");
    EXPECT_EQ(aiVcaPlugDesc.pAiFuncGet, &AiVcaMgrGetFunc);
    EXPECT_EQ(AiVcaMgrGetFunc(nullptr), 0x23000000);
    AI_VCA_PLUGIN_FUNC table{};
    ASSERT_EQ(AiVcaMgrGetFunc(&table), 0);
    // The order is part of what is checked. The host reaches the functions by their place in the
    // structure, so two exchanged members must fail here even though each of them would still be
    // callable.
    const void* const expected[] = {
        reinterpret_cast<void*>(AiVcaMgrInit),      reinterpret_cast<void*>(AiVcaMgrDeInit),
        reinterpret_cast<void*>(AiVcaMgrLoadModel), reinterpret_cast<void*>(AiVcaMgrUnLoadModel),
        reinterpret_cast<void*>(AiVcaMgrCreate),    reinterpret_cast<void*>(AiVcaMgrDestroy),
        reinterpret_cast<void*>(AiVcaMgrSendData),  reinterpret_cast<void*>(AiVcaMgrSetConfig),
        reinterpret_cast<void*>(AiVcaMgrGetConfig)};
    void* got[9];
    // Copies the first nine pointers out as plain addresses, so that they can be compared in a
    // loop although the functions have different types.
    std::memcpy(got, &table, sizeof got);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(got[i], expected[i]) << "entry " << i;

    // A second Init allocates nothing and initialises no module again.
    AI_VCA_MGR_CTRL* before = g_aiVcaMgrCtrl;
    const uint32_t inits = scripted::script().module[AI_VCA_MODULE_FRCNN].inits;
    EXPECT_EQ(AiVcaMgrInit(), 0);
    EXPECT_EQ(g_aiVcaMgrCtrl, before);
    EXPECT_EQ(scripted::script().module[AI_VCA_MODULE_FRCNN].inits, inits);
}

TEST_F(Manager, ChannelsAreBoundedAndAFailedCreateLeavesTheChannelFree)
{
    AI_VCA_CREATE_PARAM noCallback{};
    noCallback.aiVcaType = AI_VCA_PED_CLS_PIC;
    uint32_t chan = 0;
    EXPECT_EQ(AiVcaMgrCreate(&chan, nullptr), 0x23000000);
    EXPECT_EQ(AiVcaMgrCreate(&chan, &noCallback), 0x23000000);

    // An unknown type must be refused without using up a channel. The loop that follows proves it:
    // its first create has to get channel 0, which it could not if this attempt had kept it.
    EXPECT_EQ(create(7, chan), 0x23000011);
    for (uint32_t i = 0; i < AI_VCA_MGR_CHANNELS; ++i) {
        ASSERT_EQ(create(AI_VCA_PED_CLS_PIC, chan), 0);
        EXPECT_EQ(chan, i) << "the type-7 attempt left channel 0 free";
    }
    EXPECT_EQ(create(AI_VCA_PED_CLS_PIC, chan), 0x23000005);
    // With the table full, channel 3 is the only free one, so the next create has to find exactly
    // that number.
    close(3);
    ASSERT_EQ(create(AI_VCA_PED_CLS_PIC, chan), 0);
    EXPECT_EQ(chan, 3u);

    // A module that refuses its channel: the manager channel is free again.
    TearDown();
    // The classifier is refused after the detector's channel was already created. The manager
    // therefore has to take the detector down again, seen as one destroy, before it frees its own
    // channel and answers with the module's code.
    scripted::script().module[AI_VCA_MODULE_CLS].createRc = 0x23040002;
    EXPECT_EQ(create(AI_VCA_PED_CLS_VIDEO, chan), 0x23040002);
    EXPECT_EQ(scripted::script().module[AI_VCA_MODULE_FRCNN].destroys, 1u);
    EXPECT_EQ(g_aiVcaMgrCtrl[0].bUsed, 0u);

    // A module code without a row in the table answers as an unknown code does.
    scripted::reset();
    // The row is kept so it can go back at the end: the module table lives for the process, and
    // later cases need the classifier in it. AiVcaMgrSetModule answers 1 for a code it accepts and
    // 0 for one outside the table, such as AI_VCA_MODULE_CODES itself, one past the last.
    const AI_VCA_MODULE_FUNC* row = AiVcaMgrModule(AI_VCA_MODULE_CLS);
    ASSERT_EQ(AiVcaMgrSetModule(AI_VCA_MODULE_CLS, nullptr), 1);
    EXPECT_EQ(create(AI_VCA_PED_CLS_VIDEO, chan), 0x23000011);
    EXPECT_EQ(g_aiVcaMgrCtrl[0].bUsed, 0u);
    AI_MODEL_PARAM model{};
    model.aiVcaType = AI_VCA_PED_CLS_VIDEO;
    EXPECT_EQ(AiVcaMgrLoadModel(&model), 0x23000011);
    AiVcaMgrSetModule(AI_VCA_MODULE_CLS, row);
    EXPECT_EQ(AiVcaMgrSetModule(AI_VCA_MODULE_CODES, row), 0);
}

// A video channel opened without a create block must hand its detector the defaults, and one
// opened with a block the caller's values. Both creates are read at index 0, because the first
// channel is closed before the second is opened.
TEST_F(Manager, VideoChannelCreateBlock)
{
    const uint32_t bare = open(AI_VCA_PED_CLS_VIDEO);
    const auto& det = scripted::script().module[AI_VCA_MODULE_FRCNN];
    EXPECT_EQ(det.algAtCreate[0].word0, 50u);
    EXPECT_EQ(det.algAtCreate[0].analyzeType, 0u);
    EXPECT_EQ(det.create[0].aiVcaType, AI_VCA_PED_CLS_VIDEO);
    EXPECT_EQ(det.create[0].userDataLen, 4u);
    close(bare);

    AI_VCA_PED_ALG_PARAM block{};
    block.word0 = 7;
    block.alarmPicWidth = 352;
    open(AI_VCA_PED_CLS_VIDEO, &block, sizeof block);
    EXPECT_EQ(scripted::script().module[AI_VCA_MODULE_FRCNN].algAtCreate[0].word0, 7u);
    EXPECT_EQ(scripted::script().module[AI_VCA_MODULE_FRCNN].algAtCreate[0].alarmPicWidth, 352u);
}

// A channel opened again starts as its first user's did, whatever the user before gave it or
// left in it: a frame the detector skips carries no detections of the stream before, a bare
// create block holds nothing of the block before, the channel refuses a frame at once when its
// nodes are busy (no wait of the user before), and a type-20 alarm finds no library selected.
TEST_F(Manager, AChannelOpenedAgainStartsAsTheFirstUsersDid)
{
    Picture pic(640, 352, 640, false);
    DSP_VCA_PROC_BUF frame = pic.frame(2, 0);
    AI_VCA_PED_ALG_PARAM block{};
    block.word0 = 7;
    block.alarmPicWidth = 352;
    block.bRegion = 1;
    const uint32_t before = open(AI_VCA_PED_CLS_VIDEO, &block, sizeof block);
    uint32_t forEver = 0xFFFFFFFFu;
    ASSERT_EQ(AiVcaMgrSetConfig(before, 13, &forEver, sizeof forEver), 0);
    // The argument gives the targets per list, so this is one list with two targets. That is why
    // the first frame is later expected with listNum 1.
    scripted::setDetections({2});
    ASSERT_EQ(send(before, &frame), 0);
    close(before);

    const uint32_t chan = open(AI_VCA_PED_CLS_VIDEO);
    // Without the same record the rest would prove nothing: a channel never used before would
    // start empty anyway.
    ASSERT_EQ(chan, before) << "the same record, opened again";
    scripted::script().detected = false;
    ASSERT_EQ(send(chan, &frame), 0);
    // The script collects what tracking saw over both channels: entry 0 comes from the first
    // user's frame, entry 1 from the skipped frame of the second. The reference is to the script's
    // own list, which is not reset between the two.
    const auto& seen = scripted::script().detSeen;
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].listNum, 1u);
    EXPECT_EQ(seen[1].listNum, 0u) << "the skipped frame carried the detections of the channel's user before";
    const AI_VCA_PED_ALG_PARAM& alg = scripted::script().module[AI_VCA_MODULE_FRCNN].algAtCreate[0];
    EXPECT_EQ(alg.word0, 50u);
    EXPECT_EQ(alg.alarmPicWidth, 0u);
    EXPECT_EQ(alg.bRegion, 0u);
    EXPECT_EQ(g_aiVcaMgrCtrl[chan].waitBufTime.get(), 0u) << "the wait of the user before";
    close(chan);

    const uint32_t withLibs = open(AI_VCA_PED_OFG_FSA_VIDEO);
    AI_VCA_FSA_LIB_SELECT select{};
    // One library is selected on the first channel only. Had the selection outlived the close, the
    // alarm sent on the reopened channel would go on to the feature module, which is what the
    // count of its sends rules out.
    select.libNum = 1;
    AI_PED_SUB_PARAM sub{};
    sub.pConfig = &select;
    sub.configLen = sizeof select;
    ASSERT_EQ(AiVcaMgrSetConfig(withLibs, 7, &sub, sizeof sub), 0);
    close(withLibs);
    const uint32_t again = open(AI_VCA_PED_OFG_FSA_VIDEO);
    ASSERT_EQ(again, withLibs);
    scripted::script().pedOut.bAlarm = 1;
    ASSERT_EQ(send(again, &frame), 0);
    EXPECT_EQ(scripted::script().module[AI_VCA_MODULE_OFG].sends, 0u)
        << "the alarm went to the library of the user before";
    ASSERT_FALSE(delivered().empty());
    EXPECT_EQ(delivered().back().bytes.size(), 3732u);
}

TEST_F(Manager, ModelsLoadByAnalysisType)
{
    struct Case {
        uint32_t type;
        int rc;
        std::vector<uint32_t> loaded;
    };
    // Type 20 is answered with success although it loads no model, so a return of 0 alone doesn't
    // say that modules were touched. That is why the load count of each code from 1 up is
    // compared, those not expected included.
    const Case cases[] = {{AI_VCA_PED_CLS_VIDEO, 0, {AI_VCA_MODULE_FRCNN, AI_VCA_MODULE_CLS}},
                          {AI_VCA_PED_OFG_FSA_VIDEO, 0, {}},
                          {AI_VCA_PED_CLS_PIC, 0, {AI_VCA_MODULE_CLS_PIC}},
                          {AI_VCA_PED_CLS_OFG_FSA_PIC, 0, {AI_VCA_MODULE_OFG, AI_VCA_MODULE_FSA}},
                          {7, 0x23000011, {}}};
    for (const Case& c : cases) {
        scripted::reset();
        AI_MODEL_PARAM model{};
        model.aiVcaType = c.type;
        EXPECT_EQ(AiVcaMgrLoadModel(&model), c.rc) << c.type;
        for (uint32_t code = 1; code < AI_VCA_MODULE_CODES; ++code) {
            const bool expected = std::find(c.loaded.begin(), c.loaded.end(), code) != c.loaded.end();
            EXPECT_EQ(scripted::script().module[code].loads, expected ? 1u : 0u) << c.type << " module " << code;
        }
    }
    // The first failure unloads what the type holds and is answered.
    scripted::reset();
    // The classifier's load fails after the detector's has succeeded, so the detector is what the
    // manager has to unload again. The answer must be the code of the failure, not that of the
    // unloading.
    scripted::script().module[AI_VCA_MODULE_CLS].loadRc = 0x2304000b;
    AI_MODEL_PARAM model{};
    model.aiVcaType = AI_VCA_PED_CLS_VIDEO;
    EXPECT_EQ(AiVcaMgrLoadModel(&model), 0x2304000b);
    EXPECT_EQ(scripted::script().module[AI_VCA_MODULE_FRCNN].unloads, 1u);
    EXPECT_EQ(AiVcaMgrLoadModel(nullptr), 0x23000000);
}

// ------------------------------------------------------------------ frame copies

TEST_F(Manager, FrameCopySizes)
{
    struct Case {
        uint32_t w, h, stride, code, layout;
        uint32_t outW, outH;
    };
    // Output sides are multiples of 16. A picture whose pixels fit a node is only cut: 360 rows
    // become 352 (22 * 16) and 200 become 192 (12 * 16). The limit is on pixels, not on width, so
    // 1600x200 keeps its 1600 columns, while 1280x400 with more pixels is scaled to 800x240.
    const Case cases[] = {
        {1920, 1080, 1920, 2, 0, 800, 480},
        {640, 360, 640, 3, DSP_VCA_LAYOUT_YUV420_SP_UV, 640, 352},
        {640, 360, 640, 2, 0, 640, 352},
        {720, 576, 720, 3, DSP_VCA_LAYOUT_YUV420_SP_UV, 592, 480},
        {1280, 400, 1280, 2, 0, 800, 240},
        {352, 288, 384, 3, DSP_VCA_LAYOUT_YUV420_SP_UV, 352, 288}, // rows longer than the width: scaled
        {1600, 200, 1600, 2, 0, 1600, 192},
        {1280, 720, 1280, 4, 0, 800, 480}, // host 4:2:2: the node still holds 4:2:0
        {1280, 720, 1280, 15, DSP_VCA_LAYOUT_YUV422_SP_UV, 800, 480},
    };
    for (const Case& c : cases) {
        Picture pic(c.w, c.h, c.stride, false);
        DSP_VCA_PROC_BUF in = pic.frame(c.code, c.layout);
        NodeBuffer node;
        ASSERT_EQ(AiVcaMgrGetVideoData(&in, &node.out), 0) << c.w << "x" << c.h;
        EXPECT_EQ(node.out.width, c.outW) << c.w << "x" << c.h;
        EXPECT_EQ(node.out.height, c.outH) << c.w << "x" << c.h;
        // Rows in the node are packed: the stride follows the new width, whatever padding the
        // host's rows had.
        EXPECT_EQ(node.out.stride, node.out.width);
        EXPECT_EQ(node.out.frameLayout, static_cast<uint32_t>(DSP_VCA_LAYOUT_YUV420_SP_UV));
        EXPECT_EQ(node.out.frameNum, 7u);
        EXPECT_EQ(node.out.timeStamp, 1234u);
        EXPECT_TRUE(node.guardIntact()) << c.w << "x" << c.h;
    }
}

TEST_F(Manager, FrameOfNodeLayoutIsCopiedAsItIs)
{
    Picture pic(640, 360, 640, false);
    DSP_VCA_PROC_BUF in = pic.frame(3, DSP_VCA_LAYOUT_YUV420_SP_UV);
    NodeBuffer node;
    ASSERT_EQ(AiVcaMgrGetVideoData(&in, &node.out), 0);
    // The source has 360 rows and the node 352, so the last eight are cut. The source's chroma
    // starts after 360 rows and the node's after 352; one copy of the whole block would therefore
    // pass the luma comparison and fail the chroma one.
    EXPECT_EQ(std::memcmp(node.luma(), pic.luma(), 640 * 352), 0);
    EXPECT_EQ(std::memcmp(node.chroma(), pic.chroma(), 640 * 176), 0);
}

// The node's picture keeps the square's colour whether it is read by the node record's planes
// or by the framework's picture services, which take a picture by its luma address (the
// tracking module cuts its classification crops so): the chroma rows follow the luma rows of
// the node's size, also when that size is smaller than a node's buffer.
TEST_F(Manager, BlueSquareKeepsItsColour)
{
    struct Case {
        uint32_t w, h, code, layout;
        bool vFirst;
    };
    // Both ways into a node are covered, copying and scaling, with U first and V first. The rows
    // with vFirst must come out in the node's own order, U first.
    const Case cases[] = {
        {640, 352, 3, DSP_VCA_LAYOUT_YUV420_SP_UV, false},  // decoded frame, copied
        {640, 384, 3, DSP_VCA_LAYOUT_YUV420_SP_UV, false},  // decoded frame, copied
        {1280, 720, 3, DSP_VCA_LAYOUT_YUV420_SP_UV, false}, // decoded frame, scaled
        {1280, 720, 2, 0, false},                           // host NV12
        {1280, 720, 3, 0, true},                            // host NV21
        {640, 384, 2, 0, false},                            // host NV12 smaller than a node, scaled
        {720, 576, 3, 0, true},                             // host NV21 scaled to 592x480
    };
    for (const Case& c : cases) {
        // The square covers the picture's middle third.
        Picture pic(c.w, c.h, c.w, c.vFirst, c.w / 3, c.h / 3, c.h / 3);
        DSP_VCA_PROC_BUF in = pic.frame(c.code, c.layout);
        NodeBuffer node;
        ASSERT_EQ(AiVcaMgrGetVideoData(&in, &node.out), 0);
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " code " << c.code);
        DSP_VCA_FRAME_VIEW view{};
        ASSERT_EQ(dsp_vca_frameView(&node.out, 0, &view), 0);
        uint8_t inside[3], outside[3];
        // Four ninths across and half way down lies inside the square at each size. At 1280x720
        // the node is 800x480, the sample is at column 355, which is source column 568, and the
        // square runs from 426 to 665. The sample at 8, 8 lies in the grey corner.
        dsp_vca_viewSample(&view, node.out.width * 4 / 9, node.out.height / 2, inside);
        dsp_vca_viewSample(&view, 8, 8, outside);
        EXPECT_NEAR(inside[1], kBlue.u, 8);
        EXPECT_NEAR(inside[2], kBlue.v, 8);
        EXPECT_NEAR(outside[1], kGrey.u, 8);

        // A crop around a point inside the square, cut as the tracking module cuts its crops
        // (the node holds U first); its middle is blue.
        Picture crop(64, 64, 64, false);
        DSP_VCA_PROC_BUF cut = crop.frame(3, DSP_VCA_LAYOUT_YUV420_SP_UV);
        // The rectangle is given in fractions of the picture, so the same numbers serve each node
        // size. The square starts at a third of the width and height, 0.333, and both starting
        // values lie past that.
        float rect[4] = {0.36f, 0.45f, 0.05f, 0.1f};
        ASSERT_EQ(ai_util_getSubPic(&node.out, rect, &cut), 0);
        // The 64x64 crop has 32 chroma rows of 64 bytes, so this is the middle row and the middle
        // byte. The byte offset 32 is even and therefore a U sample, with its V right behind it.
        const uint8_t* middle = crop.chroma() + 16 * 64 + 32;
        EXPECT_NEAR(middle[0], kBlue.u, 8) << "the crop lost the square's colour";
        EXPECT_NEAR(middle[1], kBlue.v, 8);
    }
}

// Every layout a host may hand over becomes the node picture the packed NV12 picture becomes:
// the node is all the detector and the tracking module see of a frame. Copied (a picture of a
// node's size) and scaled (a larger one); compared sample by sample, its colours checked at the
// squares.
TEST_F(Manager, EveryHostLayoutGivesTheNodeOfPackedNv12)
{
    struct Size {
        uint32_t w, h;
    };
    // A width of no multiple of 16: the rows' padding must stay out of the node. Sides of no
    // multiple of 16 at most a node's pixels: every layout gives the node its top left as it is.
    for (const Size size :
         {Size{640, 352}, Size{1280, 720}, Size{1270, 720}, Size{640, 360}, Size{638, 358}, Size{960, 550}}) {
        const uint32_t w = size.w, h = size.h;
        // Two squares, each half the height, on the left and right. At 640x352 blue covers columns
        // 80 to 255 and red 400 to 575, so the samples taken at a quarter (160) and three quarters
        // (480) of the width fall well inside them.
        const std::vector<HostSquare> squares = {{w / 8, h / 4, h / 2, kHostBlue}, {w * 5 / 8, h / 4, h / 2, kHostRed}};
        std::vector<uint8_t> reference;
        for (const HostLayoutRow& layout : hostLayoutRows()) {
            SCOPED_TRACE(::testing::Message() << w << "x" << h << " " << layout.name);
            HostLayoutPicture pic(layout, w, h, HostLayoutPicture::squares(squares));
            DSP_VCA_PROC_BUF in = pic.record(7);
            NodeBuffer node;
            ASSERT_EQ(AiVcaMgrGetVideoData(&in, &node.out), 0);
            EXPECT_TRUE(node.guardIntact());
            ASSERT_EQ(node.out.frameLayout, static_cast<uint32_t>(DSP_VCA_LAYOUT_YUV420_SP_UV));
            // Luma plus half as much chroma: a 640x352 node has 225280 + 112640 = 337920 bytes.
            // The product is formed in size_t.
            const size_t bytes = size_t{node.out.stride} * node.out.height * 3 / 2;
            const std::vector<uint8_t> got(node.luma(), node.luma() + bytes);
            // The first layout of each size supplies the reference the others are held to. Its
            // colours are checked on their own, since a fault common to the layouts would pass a
            // comparison among them.
            if (reference.empty()) {
                reference = got;
                DSP_VCA_FRAME_VIEW view{};
                ASSERT_EQ(dsp_vca_frameView(&node.out, 0, &view), 0);
                uint8_t blue[3], red[3];
                dsp_vca_viewSample(&view, node.out.width / 4, node.out.height / 2, blue);
                dsp_vca_viewSample(&view, node.out.width * 3 / 4, node.out.height / 2, red);
                EXPECT_NEAR(blue[1], kHostBlue[1], 4);
                EXPECT_NEAR(red[2], kHostRed[2], 4);
                continue;
            }
            // Has to end the case if the sizes differ, because the loop below indexes the
            // reference with positions of the other node.
            ASSERT_EQ(got.size(), reference.size());
            size_t off = 0, first = 0;
            // Layouts may differ by up to 2 per sample, which leaves room for rounding. The
            // counter is raised only for samples beyond that, and its old value of 0 marks the
            // first one, whose position goes into the message. With none off, first stays 0 and is
            // still a valid index.
            for (size_t i = 0; i < got.size(); ++i)
                if (std::abs(int{got[i]} - int{reference[i]}) > 2 && off++ == 0)
                    first = i;
            EXPECT_EQ(off, 0u) << "samples unlike packed NV12's, the first at byte " << first << " of " << got.size()
                               << " (" << int{got[first]} << " for " << int{reference[first]} << ")";
        }
    }
    // A picture in macroblocks has no plane rule: refused.
    const HostLayoutPicture tiles(hostLayoutRows().front(), 640, 352, HostLayoutPicture::squares({}));
    DSP_VCA_PROC_BUF macroblocks = tiles.record(7);
    // Only the record is relabelled; the memory behind it is an ordinary picture. The refusal
    // therefore has to come from the format code and layout, before samples matter.
    macroblocks.pixelFormat = 11;
    macroblocks.frameLayout = DSP_VCA_LAYOUT_NONE;
    NodeBuffer node;
    EXPECT_EQ(AiVcaMgrGetVideoData(&macroblocks, &node.out), 0x23000000);
}

TEST_F(Manager, FramesWithoutPictureAreRefused)
{
    const uint32_t chan = open(AI_VCA_PED_CLS_VIDEO);
    EXPECT_EQ(send(chan, nullptr), 0x23000000);
    // A length without a pointer: send() gives a null frame the length 0, so this combination is
    // built by hand.
    AI_VCA_INPUT_DATA_INFO lengthOnly{};
    lengthOnly.inputDataLen = sizeof(DSP_VCA_PROC_BUF);
    EXPECT_EQ(AiVcaMgrSendData(chan, &lengthOnly), 0x23000000);
    Picture pic(640, 352, 640, false);
    DSP_VCA_PROC_BUF noLuma = pic.frame(2, 0);
    // Only the physical address is missing, the virtual one is still there. That alone must be
    // enough for a refusal.
    noLuma.pDataPhy[0] = nullptr;
    EXPECT_EQ(send(chan, &noLuma), 0x23000000);
    EXPECT_EQ(freeFrames(chan), 28);
    EXPECT_EQ(scripted::script().module[AI_VCA_MODULE_FRCNN].sends, 0u);
    // A copy the image service refuses gives the node back with the service's code.
    DSP_VCA_PROC_BUF tiny = pic.frame(2, 0);
    tiny.width = 8;
    tiny.height = 8;
    tiny.stride = 8;
    // The code is the image service's own, so only failure is asked for. What counts is the next
    // check: the node was already taken when the copy failed and has to be back.
    EXPECT_NE(send(chan, &tiny), 0);
    EXPECT_EQ(freeFrames(chan), 28);
    DSP_VCA_PROC_BUF shortRows = pic.frame(2, 0);
    // Rows of 320 bytes can't hold 640 samples, so the record contradicts itself and is refused
    // with the manager's parameter code.
    shortRows.stride = 320;
    EXPECT_EQ(send(chan, &shortRows), 0x23000000);
    EXPECT_EQ(freeFrames(chan), 28);
    EXPECT_EQ(AiVcaMgrSendData(8, nullptr), 0x23000000);
}

// ------------------------------------------------------------------ chains

TEST_F(Manager, ChainsAndResultLengthsByType)
{
    Picture pic(640, 352, 640, false);
    struct Case {
        uint32_t type;
        std::vector<uint32_t> chain;
        uint32_t len;
    };
    // The chain lists module codes in the order their channels are created; the last number is the
    // size of the whole record the host gets. Type 20 is type 43's chain with the two library
    // modules behind it, and type 13 extends type 29's in the same way.
    const Case cases[] = {
        {AI_VCA_PED_CLS_VIDEO, {1, 2, 3}, 2532},
        {AI_VCA_PED_OFG_FSA_VIDEO, {1, 2, 3, 5, 6}, 3732},
        {AI_VCA_PED_CLS_PIC, {4}, 672},
        {AI_VCA_PED_CLS_OFG_FSA_PIC, {4, 5, 6}, 12672},
    };
    for (const Case& c : cases) {
        scripted::reset();
        delivered().clear();
        scripted::script().pedOut.targetNum = 3;
        scripted::script().picOut.clsPic.score[0] = 0.75f;
        const uint32_t chan = open(c.type);
        EXPECT_EQ(scripted::script().createOrder, c.chain) << c.type;
        DSP_VCA_PROC_BUF frame = pic.frame(2, 0);
        AI_INPUT_DATA_PARAM param{};
        param.privDataLen = 5;
        // A type-13 picture goes down its chain with its library selection (compare).
        AI_VCA_FSA_LIB_SELECT select{};
        select.mode = 1;
        if (c.type == AI_VCA_PED_CLS_OFG_FSA_PIC) {
            // Without a selection a type-13 picture gets a report without a record, as
            // PictureRoutesByLibrarySelection shows, so the length in the table would not be
            // reached.
            param.aiVcaParam[0].pConfigParam = &select;
            param.aiVcaParam[0].configParamLen = sizeof select;
        }
        ASSERT_EQ(send(chan, &frame, &param), 0) << c.type;
        ASSERT_EQ(delivered().size(), 1u) << c.type;
        const Delivered& d = delivered()[0];
        EXPECT_EQ(d.aiVcaType, c.type);
        EXPECT_EQ(d.retValue, 0u);
        EXPECT_EQ(d.resultLen, c.len);
        EXPECT_EQ(d.bytes.size(), c.len);
        EXPECT_TRUE(d.hasParam);
        EXPECT_EQ(d.userWord, 0xC0DE0000u + c.type);
        close(chan);
        EXPECT_EQ(g_aiVcaMgrCtrl[chan].bUsed, 0u);
    }
}

TEST_F(Manager, VideoFramesPassDetectorAndTracking)
{
    const uint32_t chan = open(AI_VCA_PED_CLS_VIDEO);
    scripted::script().pedOut.targetNum = 2;
    // Differs from the 7 that Picture::frame writes, so the number checked below can only come
    // from the tracking module's record and not from the frame.
    scripted::script().pedOut.frameNum = 41;
    Picture pic(640, 352, 640, false);
    DSP_VCA_PROC_BUF frame = pic.frame(2, 0);
    ASSERT_EQ(send(chan, &frame), 0);
    ASSERT_EQ(delivered().size(), 1u);
    AI_VCA_PED_OUT_INFO got{};
    std::memcpy(&got, delivered()[0].bytes.data(), sizeof got);
    EXPECT_EQ(got.targetNum, 2u);
    EXPECT_EQ(got.frameNum, 41u);
    EXPECT_EQ(freeFrames(chan), 28) << "tracking gave the node back";
}

TEST_F(Manager, DetectorErrorGivesOneReportAndTheNodeBack)
{
    const uint32_t chan = open(AI_VCA_PED_CLS_VIDEO);
    Picture pic(640, 352, 640, false);
    DSP_VCA_PROC_BUF frame = pic.frame(2, 0);
    // The detector accepts the frame and reports the error in its result callback. The send
    // therefore succeeds, and the host learns of the failure only through the report, which has no
    // record but still the frame's parameters.
    scripted::script().module[AI_VCA_MODULE_FRCNN].backRet = 0x23010010;
    ASSERT_EQ(send(chan, &frame), 0);
    ASSERT_EQ(delivered().size(), 1u);
    EXPECT_EQ(delivered()[0].retValue, 0x23010010u);
    EXPECT_EQ(delivered()[0].resultLen, 0u);
    EXPECT_TRUE(delivered()[0].bytes.empty());
    EXPECT_TRUE(delivered()[0].hasParam);
    EXPECT_EQ(freeFrames(chan), 28);
    EXPECT_EQ(scripted::script().module[AI_VCA_MODULE_HMS_PED].sends, 0u);

    scripted::script().module[AI_VCA_MODULE_FRCNN].backRet = 0;
    ASSERT_EQ(send(chan, &frame), 0);
    ASSERT_EQ(delivered().size(), 2u);
    EXPECT_EQ(delivered()[1].resultLen, 2532u);

    // A tracking module that refuses the frame: one report with its code, the node back.
    scripted::script().module[AI_VCA_MODULE_HMS_PED].sendRc = 0x23020009;
    ASSERT_EQ(send(chan, &frame), 0);
    ASSERT_EQ(delivered().size(), 3u);
    EXPECT_EQ(delivered()[2].retValue, 0x23020009u);
    EXPECT_EQ(freeFrames(chan), 28);
    // A detector that refuses it: the code comes back at once.
    scripted::script().module[AI_VCA_MODULE_FRCNN].sendRc = 0x23010009;
    EXPECT_EQ(send(chan, &frame), 0x23010009);
    EXPECT_EQ(freeFrames(chan), 28);
}

TEST_F(Manager, SkippedFramesCarryNegatedConfidences)
{
    const uint32_t chan = open(AI_VCA_PED_CLS_VIDEO);
    // List 0 gets two targets and list 1 one, with confidences of 900 plus the target's index.
    // With alternate set the detector works on frames 0 and 2 and skips frame 1.
    scripted::setDetections({2, 1});
    scripted::script().alternate = true;
    Picture pic(640, 352, 640, false);
    DSP_VCA_PROC_BUF frame = pic.frame(2, 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(send(chan, &frame), 0);
    const auto& seen = scripted::script().detSeen;
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].listNum, 2u);
    EXPECT_EQ(seen[0].list[0].target[1].confidence, 901);
    EXPECT_EQ(seen[1].listNum, 2u);
    // The skipped frame carries the lists of the frame before, but with negative confidences: 900
    // becomes -900. Tracking can tell by the sign that they are not fresh detections. The next
    // detected frame has positive values again.
    EXPECT_EQ(seen[1].list[0].target[0].confidence, -900);
    EXPECT_EQ(seen[1].list[0].target[1].confidence, -901);
    EXPECT_EQ(seen[1].list[1].target[0].confidence, -900);
    EXPECT_EQ(seen[2].list[0].target[0].confidence, 900);
}

TEST_F(Manager, DetectorListsAreBounded)
{
    const uint32_t chan = open(AI_VCA_PED_CLS_VIDEO);
    LogCapture log;
    // Sixteen lists are filled, the first with 65 targets, and the count is then set to 17, so
    // both the number of lists and the number in one list are beyond what may pass.
    std::vector<uint32_t> counts(16, 1);
    counts[0] = 65;
    scripted::setDetections(counts);
    scripted::script().detOut.listNum = 17;
    Picture pic(640, 352, 640, false);
    DSP_VCA_PROC_BUF frame = pic.frame(2, 0);
    ASSERT_EQ(send(chan, &frame), 0);
    const AI_VCA_DET_RESULT& seen = scripted::script().detSeen.at(0);
    // The count is cut to 15 lists and the first list to 64 targets. Target 63, the last one kept,
    // has 900 + 63 = 963, so the kept ones are the first in order. The list behind the fifteenth
    // must be empty as well, not merely left out of the count.
    EXPECT_EQ(seen.listNum, 15u);
    EXPECT_EQ(seen.list[0].targetNum, 64u);
    EXPECT_EQ(seen.list[0].target[63].confidence, 963);
    EXPECT_EQ(seen.list[15].targetNum, 0u);
    EXPECT_TRUE(log.contains("detector lists 17"));
    EXPECT_TRUE(log.contains("targets 65"));
}

TEST_F(Manager, AllNodesBusyRefusesAtOnce)
{
    const uint32_t chan = open(AI_VCA_PED_CLS_VIDEO);
    // More than the 28 nodes of a channel, so tracking gives none back until releaseFrames(). The
    // 29th frame then finds no node and, since this channel was not told to wait, is refused.
    scripted::script().holdFrames = 100;
    Picture pic(640, 352, 640, false);
    DSP_VCA_PROC_BUF frame = pic.frame(2, 0);
    for (int i = 0; i < 28; ++i)
        ASSERT_EQ(send(chan, &frame), 0) << i;
    EXPECT_EQ(send(chan, &frame), 0x23010009);
    scripted::releaseFrames();
    EXPECT_EQ(freeFrames(chan), 28);
    EXPECT_EQ(send(chan, &frame), 0);
}

// A channel told to wait (set-config 13 with -1) waits for a frame node to come back instead of
// refusing the frame: a host that feeds a file loses none to a busy chain.
TEST_F(Manager, AllNodesBusyWaitsForOneWhenTheChannelWaits)
{
    const uint32_t chan = open(AI_VCA_PED_CLS_VIDEO);
    uint32_t forEver = 0xFFFFFFFFu;
    ASSERT_EQ(AiVcaMgrSetConfig(chan, 13, &forEver, sizeof forEver), 0);
    scripted::script().holdFrames = 100;
    Picture pic(640, 352, 640, false);
    DSP_VCA_PROC_BUF frame = pic.frame(2, 0);
    // Leaves exactly one free node. The case takes that one itself, so it decides when the waiting
    // frame gets its node, without touching those tracking holds.
    for (int i = 0; i < 27; ++i)
        ASSERT_EQ(send(chan, &frame), 0) << i;
    // The last free node is taken away and given back while the next frame waits for it.
    AI_QUEUE* freeQueue = &g_aiVcaMgrCtrl[chan].frameQueue.freeQueue;
    AI_QUEUE_NODE* last = ai_queue_pop(freeQueue);
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(freeFrames(chan), 0);
    int rc = -1;
    // The outcome doesn't depend on which thread is faster: the frame gets the node whether it was
    // already waiting or comes after the push. rc needs no lock, because it is read only after
    // join().
    std::thread sender([&] { rc = send(chan, &frame); });
    ai_queue_push(freeQueue, last);
    sender.join();
    EXPECT_EQ(rc, 0) << "the frame waited for the node instead of being refused";
    // The 27 frames sent before and the one that waited.
    EXPECT_EQ(scripted::script().module[AI_VCA_MODULE_HMS_PED].sends, 28u);
    scripted::releaseFrames();
    EXPECT_EQ(freeFrames(chan), 28);
}

// The decoder's end notice carries no picture; it still goes down the chain (the modules pass it
// on without reading one), so that the stream's end comes back to the host.
TEST_F(Manager, EndNoticeWithoutPicturePassesTheChain)
{
    const uint32_t chan = open(AI_VCA_PED_CLS_VIDEO);
    // The plane addresses stay null. A frame without luma is otherwise refused, so it is
    // bStreamEnd that lets this record through.
    DSP_VCA_PROC_BUF end{};
    end.width = 640;
    end.height = 352;
    end.stride = 640;
    end.bStreamEnd = 1;
    EXPECT_EQ(send(chan, &end), 0);
    EXPECT_EQ(scripted::script().module[AI_VCA_MODULE_HMS_PED].sends, 1u);
    EXPECT_EQ(delivered().size(), 1u);
    EXPECT_EQ(freeFrames(chan), 28);
}

// An alarm on a type-20 channel without a selected library has nothing to be compared with. The
// host must still get a record of the full type-20 size: its first 1172 bytes are zero and the
// tracking result follows at 1172, here with targetNum 4. The feature module is not asked.
TEST_F(Manager, TypeTwentyWithoutLibrarySendsZeroCompareResult)
{
    const uint32_t chan = open(AI_VCA_PED_OFG_FSA_VIDEO);
    scripted::script().pedOut.bAlarm = 1;
    scripted::script().pedOut.targetNum = 4;
    Picture pic(640, 352, 640, false);
    DSP_VCA_PROC_BUF frame = pic.frame(2, 0);
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(send(chan, &frame), 0);
    ASSERT_EQ(delivered().size(), 2u);
    for (const Delivered& d : delivered()) {
        ASSERT_EQ(d.bytes.size(), 3732u);
        EXPECT_EQ(std::vector<uint8_t>(d.bytes.begin(), d.bytes.begin() + 1172), std::vector<uint8_t>(1172, 0));
        EXPECT_EQ(u32At(d.bytes, 1172 + offsetof(AI_VCA_PED_OUT_INFO, targetNum)), 4u);
    }
    EXPECT_EQ(scripted::script().module[AI_VCA_MODULE_OFG].sends, 0u);
}

TEST_F(Manager, PictureRoutesByLibrarySelection)
{
    Picture pic(224, 224, 224, false);
    DSP_VCA_PROC_BUF frame = pic.frame(2, 0);
    struct Case {
        bool block;
        uint32_t mode;
        uint32_t picSends, featSends, fsaSends;
        uint32_t len;
    };
    // The selection that comes with a picture decides its way through the chain. The columns are
    // the expected sends to the picture, feature and library modules, then the length reported to
    // the host.
    const Case cases[] = {
        {true, 0, 1, 0, 0, 12672}, // the picture module's whole record
        {true, 3, 0, 1, 0, 12672}, // features only: the picture classifier is skipped
        {true, 1, 1, 1, 1, 12672}, // compare
        {false, 0, 1, 0, 0, 0},    // no selection: a report without a record
    };
    const uint32_t chan = open(AI_VCA_PED_CLS_OFG_FSA_PIC);
    for (const Case& c : cases) {
        scripted::reset();
        delivered().clear();
        scripted::script().featOut.featLen = 40;
        AI_VCA_FSA_LIB_SELECT select{};
        select.mode = c.mode;
        // Two libraries are selected, yet the request is expected to name one: the manager asks
        // for one library at a time.
        select.libNum = 2;
        std::memcpy(select.libIds, "lib-one", 8);
        AI_INPUT_DATA_PARAM param{};
        if (c.block) {
            param.aiVcaParam[0].pConfigParam = &select;
            param.aiVcaParam[0].configParamLen = sizeof select;
        }
        ASSERT_EQ(send(chan, &frame, &param), 0);
        EXPECT_EQ(scripted::script().module[AI_VCA_MODULE_CLS_PIC].sends, c.picSends) << c.mode;
        EXPECT_EQ(scripted::script().module[AI_VCA_MODULE_OFG].sends, c.featSends) << c.mode;
        EXPECT_EQ(scripted::script().module[AI_VCA_MODULE_FSA].sends, c.fsaSends) << c.mode;
        ASSERT_EQ(delivered().size(), 1u) << c.mode;
        EXPECT_EQ(delivered()[0].retValue, 0u) << c.mode;
        EXPECT_EQ(delivered()[0].resultLen, c.len);
        if (c.fsaSends != 0) {
            const AI_VCA_FSA_SEND_PARAM& req = scripted::script().fsaSends.at(0);
            EXPECT_EQ(req.libNum, c.block ? 1u : 0u) << "one library per request";
            EXPECT_EQ(req.featLen, 40u);
            EXPECT_EQ(req.featId, 1u);
            EXPECT_NE(req.pExtra, nullptr);
            EXPECT_EQ(req.extraLen, 12u);
        }
    }
    // Counted once after the four routes, so a result copy lost on one of them would show here as
    // a missing node.
    EXPECT_EQ(freeCopies(chan, false), 10);
}

TEST_F(Manager, VideoClassifierRequestAndAnswer)
{
    open(AI_VCA_PED_CLS_VIDEO);
    const auto& ped = scripted::script().module[AI_VCA_MODULE_HMS_PED];
    // Empty records that serve only as distinct addresses; their pictures are not read by the
    // checks here.
    DSP_VCA_PROC_BUF crops[3]{};
    AI_TARGET_CROP_INFO request{};
    request.targetId = 12;
    request.pedChan = 0;
    request.pCrop[0] = &crops[0];
    // Slots 0, 4 and 14 are filled with gaps between them. The classifier must get them closed up:
    // the crop of slot 4 becomes pCrop[1], and the count is 3, without slot 15.
    request.pCrop[4] = &crops[1];
    request.pCrop[14] = &crops[2];
    request.pCrop[15] = &crops[2]; // beyond the 15 slots looked at
    // Calls the callback the manager gave the tracking module at create, with the user data it
    // gave along, just as the module would when it wants a target classified.
    ped.create[0].pClsRequest(2, 0, &request, ped.create[0].pUserData);
    ASSERT_EQ(scripted::script().crops.size(), 1u);
    EXPECT_EQ(scripted::script().crops[0].cropNum, 3u);
    EXPECT_EQ(scripted::script().crops[0].pCrop[1], &crops[1]);
    EXPECT_EQ(scripted::script().crops[0].targetId, 12);

    // Nine class entries: the count goes on (tracking refuses it), eight are mapped.
    CLS_CLASS_RESULT entries[9]{};
    // The classifier's ids are mapped for tracking: 0 and 1 stay as they are, 2 and 5 both become
    // 3. Scores are in thousandths, so the fourth entry's 503 has to arrive as 0.503.
    const int16_t classes[9] = {0, 1, 2, 5, 0, 1, 0, 1, 0};
    for (int i = 0; i < 9; ++i) {
        entries[i].bestId = classes[i];
        entries[i].bestScore = static_cast<int16_t>(500 + i);
    }
    CLS_RESULT_BLOCK block{};
    block.count = 9;
    block.kind = CLS_BLOCK_CLASSES;
    block.records = entries;
    CLS_TARGET target{};
    target.result = &block;
    CLS_TARGET_LIST list{};
    list.count = 1;
    list.targets = &target;
    AI_VCA_CLS_RESULT result{};
    result.targetId = 12;
    result.pedChan = 1;
    result.output.listCount = 1;
    result.output.lists = &list;
    // Tracking refuses the answer. The manager can't pass that on to anyone from this callback, so
    // the trace to look for is the line in the log.
    scripted::script().answerRc = 0x23030000;
    LogCapture log;
    const auto& cls = scripted::script().module[AI_VCA_MODULE_CLS];
    cls.create[0].callback.pCls(1, 0, &result, cls.create[0].pUserData);
    ASSERT_EQ(scripted::script().answers.size(), 1u);
    const AI_PED_CLS_ANSWER& a = scripted::script().answers[0];
    EXPECT_EQ(a.objectId, 12);
    EXPECT_EQ(a.num, 9u);
    const int32_t mapped[8] = {0, 1, 3, 3, 0, 1, 0, 1};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(a.cls[i], mapped[i]) << i;
        EXPECT_FLOAT_EQ(a.confidence[i], (500 + i) / 1000.0f) << i;
    }
    EXPECT_TRUE(log.contains("AiVcaPedSendClsData error"));

    // A failed classification comes with a cleared result, which names tracking channel 0 and
    // object 0 whoever asked: it answers no tracking channel.
    AI_VCA_CLS_RESULT cleared{};
    cls.create[0].callback.pCls(1, 0x23040000, &cleared, cls.create[0].pUserData);
    EXPECT_EQ(scripted::script().answers.size(), 1u) << "an answer for object 0 to tracking channel 0";
    EXPECT_TRUE(log.contains("classification failed 0x23040000"));
}

// ------------------------------------------------------------------ result copies

TEST_F(Manager, ResultCopiesComeBackAfterFailures)
{
    Picture pic(640, 352, 640, false);
    DSP_VCA_PROC_BUF frame = pic.frame(2, 0);
    // Each part is filled with its own byte value, so a part copied into another's place is
    // recognised. The picture is made too large for its slot on purpose.
    std::vector<uint8_t> picture(500000, 0x4A), index(200, 0x49), position(1628, 0x50);
    struct Failure {
        uint32_t code;
        bool atSend; // SendData refuses, else the result callback carries the code
    };
    const Failure failures[] = {
        {AI_VCA_MODULE_OFG, true}, {AI_VCA_MODULE_OFG, false}, {AI_VCA_MODULE_FSA, true}, {AI_VCA_MODULE_FSA, false}};
    for (uint32_t type : {AI_VCA_PED_OFG_FSA_VIDEO, AI_VCA_PED_CLS_OFG_FSA_PIC}) {
        const bool video = type == AI_VCA_PED_OFG_FSA_VIDEO;
        const uint32_t chan = open(type);
        AI_VCA_FSA_LIB_SELECT select{};
        select.mode = 1;
        select.libNum = 1;
        AI_PED_SUB_PARAM sub{};
        sub.pConfig = &select;
        sub.configLen = sizeof select;
        if (video) {
            // A video channel keeps its selection as a setting, made once here; it outlasts the
            // script resets below. A picture channel takes the selection from the parameters of
            // each send.
            ASSERT_EQ(AiVcaMgrSetConfig(chan, 7, &sub, sizeof sub), 0);
        }
        AI_INPUT_DATA_PARAM param{};
        param.aiVcaParam[0].pConfigParam = &select;
        param.aiVcaParam[0].configParamLen = sizeof select;
        for (const Failure& f : failures) {
            scripted::reset();
            delivered().clear();
            AI_VCA_PED_OUT_INFO& ped = scripted::script().pedOut;
            ped.bAlarm = 1;
            ped.alarmClass = 1;
            scripted::script().picOut.clsPic.cls[0] = 1;
            if (f.atSend)
                scripted::script().module[f.code].sendRc = 0x23000009;
            else
                scripted::script().module[f.code].backRet = 0x23000010;
            // Two more rounds than the channel has result copies. If a failure kept its copy, the
            // ten would be used up before the end, and the free count after the loop would be
            // short. The sends succeed, since these modules work further down the chain and their
            // errors come as reports.
            for (int i = 0; i < 12; ++i)
                ASSERT_EQ(send(chan, &frame, &param), 0);
            EXPECT_EQ(delivered().size(), 12u) << type << " module " << f.code;
            for (const Delivered& d : delivered())
                EXPECT_EQ(d.resultLen, 0u);
            EXPECT_EQ(freeCopies(chan, video), 10) << type << " module " << f.code << (f.atSend ? " send" : " back");
        }
        // And the road without failures: the copy travels, the host gets both parts.
        scripted::reset();
        delivered().clear();
        AI_VCA_PED_OUT_INFO& ped = scripted::script().pedOut;
        ped.bAlarm = 1;
        ped.alarmId = 77;
        ped.picLen = static_cast<uint32_t>(picture.size()); // larger than its slot: left out
        ped.pPicData = picture.data();
        ped.posInfoLen = static_cast<uint32_t>(position.size());
        ped.pPosInfo = position.data();
        ped.bIndexReady = 1;
        ped.indexLen = static_cast<uint32_t>(index.size());
        ped.pIndexPacket = index.data();
        scripted::script().picOut.clsPic.score[0] = 0.5f;
        scripted::script().compare.simValue = 0.25f;
        LogCapture log;
        ASSERT_EQ(send(chan, &frame, &param), 0);
        ASSERT_EQ(delivered().size(), 1u);
        const Delivered& d = delivered()[0];
        float sim = 0;
        if (video) {
            ASSERT_EQ(d.bytes.size(), 3732u);
            // The compare result begins four bytes into the type-20 record and the tracking result
            // at 1172. In the picture record of the other branch the compare result sits at 11448
            // and the score at 10776.
            std::memcpy(&sim, d.bytes.data() + 4 + offsetof(AI_VCA_FSA_COMPARE_RESULT, simValue), 4);
            AI_VCA_PED_OUT_INFO got{};
            std::memcpy(&got, d.bytes.data() + 1172, sizeof got);
            EXPECT_EQ(got.alarmId, 77);
            // A picture too large for its slot is dropped alone: its length becomes 0 and the log
            // says so, while the position and index data of the same alarm still arrive whole.
            EXPECT_EQ(got.picLen, 0u);
            EXPECT_TRUE(log.contains("alarm picture len 500000"));
            EXPECT_EQ(got.posInfoLen, 1628u);
            EXPECT_EQ(got.indexLen, 200u);
            EXPECT_EQ(std::memcmp(got.pPosInfo, position.data(), 1628), 0);
            EXPECT_EQ(std::memcmp(got.pIndexPacket, index.data(), 200), 0);
        } else {
            ASSERT_EQ(d.bytes.size(), 12672u);
            std::memcpy(&sim, d.bytes.data() + 11448 + offsetof(AI_VCA_FSA_COMPARE_RESULT, simValue), 4);
            float score = 0;
            std::memcpy(&score, d.bytes.data() + 10776, 4);
            EXPECT_FLOAT_EQ(score, 0.5f);
        }
        EXPECT_FLOAT_EQ(sim, 0.25f);
        EXPECT_EQ(freeCopies(chan, video), 10);
        close(chan);
    }
}

// ------------------------------------------------------------------ configuration

TEST_F(Manager, LibraryLevelGetConfigs)
{
    // Filled with 0xff so that the zeros expected behind the list must have been written by the
    // call. The list is a count and four types, 4 + 4 * 4 = 20 bytes, and from byte 20 on the rest
    // has to be zero.
    std::vector<uint8_t> types(600, 0xff);
    ASSERT_EQ(AiVcaMgrGetConfig(0, 2, types.data(), 600), 0);
    EXPECT_EQ(u32At(types, 0), 4u);
    EXPECT_EQ(u32At(types, 4), 43u);
    EXPECT_EQ(u32At(types, 8), 29u);
    EXPECT_EQ(u32At(types, 12), 13u);
    EXPECT_EQ(u32At(types, 16), 20u);
    for (size_t i = 20; i < types.size(); ++i)
        ASSERT_EQ(types[i], 0) << i;

    struct ProcCase {
        uint32_t type;
        int rc;
        uint32_t dataType;
    };
    // The two video types answer data type 2, the two picture types 3. The unknown type 7 returns
    // an error and data type 0, but the limits checked below are filled in for it as well.
    for (const ProcCase& c :
         {ProcCase{7, 0x23000011, 0}, ProcCase{43, 0, 2}, ProcCase{20, 0, 2}, ProcCase{13, 0, 3}, ProcCase{29, 0, 3}}) {
        AI_VCA_PROC_PARAM p{};
        p.aiVcaType = c.type;
        EXPECT_EQ(AiVcaMgrGetConfig(0, 4, &p, sizeof p), c.rc) << c.type;
        EXPECT_EQ(p.analyzeDataType, c.dataType) << c.type;
        EXPECT_EQ(p.maxSupportWidth, 4096u);
        EXPECT_EQ(p.maxSupportHeight, 2160u);
        EXPECT_EQ(p.vcaFps, 10u);
        EXPECT_EQ(p.bNoNeedBlackSide, 1u);
        uint32_t at44 = 0;
        std::memcpy(&at44, reinterpret_cast<uint8_t*>(&p) + 44, 4);
        EXPECT_EQ(at44, 1u);
    }

    std::vector<uint8_t> version(48);
    ASSERT_EQ(AiVcaMgrGetConfig(0, 1, version.data(), 48), 0);
    const uint32_t words[] = {11, 1, 7, 0, 237};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(u32At(version, 16 + 4 * i), words[i]);

    AI_VCA_LIBRARY_INFO info{};
    ASSERT_EQ(AiVcaMgrGetConfig(0, 19, &info, sizeof info), 0);
    EXPECT_EQ(info.buildTime.year, 2022);
    EXPECT_EQ(info.buildTime.month, 11);
    EXPECT_EQ(info.buildTime.day, 8);
    EXPECT_EQ(info.buildTime.hour, 19);
    EXPECT_EQ(info.buildTime.minute, 33);
    EXPECT_EQ(info.buildTime.second, 39);
    EXPECT_EQ(info.libraryType, 31u);
    EXPECT_EQ(info.libraryMainVersion, 1u);
    EXPECT_EQ(info.vcaAlgorithmCnt, 1u);
    EXPECT_EQ(info.vcaAlgorithmInfo[0].algorithmType, 11u);
    EXPECT_EQ(info.vcaAlgorithmInfo[0].algorithmMainVersion, 1u);
    EXPECT_EQ(info.vcaAlgorithmInfo[0].algorithmSecondVersion, 9u);

    // Short buffers and unknown types.
    struct Short {
        uint32_t type, len;
        int rc;
    };
    // Larger than the lengths passed below, so what is under test is only the length the caller
    // states. The refusals don't share one code, and type 27 accepts even length 0.
    std::vector<uint8_t> big(4096);
    for (const Short& s : {Short{1, 47, 0xe000000}, Short{2, 547, 0x23000000}, Short{4, 127, 0x23000000},
                           Short{6, 43, 0xe000000}, Short{10, 43, 0x23000000}, Short{19, 3135, 0x23000000},
                           Short{20, 59, -1}, Short{27, 0, 0}, Short{99, 4, 0x2300000a}})
        EXPECT_EQ(AiVcaMgrGetConfig(0, s.type, big.data(), s.len), s.rc) << s.type;
    EXPECT_EQ(AiVcaMgrGetConfig(8, 2, big.data(), 600), 0x23000000);
}

TEST_F(Manager, SetConfigsReachTheirModules)
{
    const uint32_t chan = open(AI_VCA_PED_CLS_VIDEO);
    std::vector<uint8_t> block(1348);
    EXPECT_EQ(AiVcaMgrSetConfig(chan, 6, block.data(), 1000), 0x23000000);
    EXPECT_EQ(AiVcaMgrSetConfig(chan, 6, block.data(), 1348), 0);
    uint32_t wait = 40;
    EXPECT_EQ(AiVcaMgrSetConfig(chan, 13, &wait, 2), 0x23000000);
    EXPECT_EQ(AiVcaMgrSetConfig(chan, 13, &wait, 4), 0);
    EXPECT_EQ(g_aiVcaMgrCtrl[chan].waitBufTime.get(), 40u);
    AI_PED_SUB_PARAM sub{};
    EXPECT_EQ(AiVcaMgrSetConfig(chan, 7, &sub, sizeof sub), 0);
    EXPECT_EQ(AiVcaMgrSetConfig(chan, 11, nullptr, 0), 0);
    EXPECT_EQ(AiVcaMgrSetConfig(chan, 12, nullptr, 0), 0);
    EXPECT_EQ(AiVcaMgrSetConfig(chan, 55, nullptr, 0), 0x2300000a);
    const auto& s = scripted::script();
    // The lists show who was told what. Calls refused for their length left no entry, as 6 and 13
    // stand there once each although both were tried twice. Type 7 went to tracking only, and type
    // 11 was accepted without reaching one of these modules.
    EXPECT_EQ(s.module[AI_VCA_MODULE_FRCNN].setConfigTypes, (std::vector<uint32_t>{6, 13, 12}));
    EXPECT_EQ(s.module[AI_VCA_MODULE_HMS_PED].setConfigTypes, (std::vector<uint32_t>{6, 13, 7, 12}));
    EXPECT_EQ(s.module[AI_VCA_MODULE_CLS].setConfigTypes, (std::vector<uint32_t>{6, 13}));
    std::vector<uint8_t> get(44);
    EXPECT_EQ(AiVcaMgrGetConfig(chan, 6, get.data(), 44), 0);
    EXPECT_EQ(s.module[AI_VCA_MODULE_HMS_PED].getConfigTypes, (std::vector<uint32_t>{6}));

    // Type 20: a whole library selection stays with the manager.
    const uint32_t fsaChan = open(AI_VCA_PED_OFG_FSA_VIDEO);
    AI_VCA_FSA_LIB_SELECT select{};
    select.libNum = 1;
    sub.pConfig = &select;
    sub.configLen = sizeof select;
    // The script's record of the tracking module is shared by both channels and already holds the
    // first one's settings, so only a growth of the list would show that the selection was passed
    // on.
    const size_t before = s.module[AI_VCA_MODULE_HMS_PED].setConfigTypes.size();
    EXPECT_EQ(AiVcaMgrSetConfig(fsaChan, 7, &sub, sizeof sub), 0);
    EXPECT_EQ(g_aiVcaMgrCtrl[fsaChan].fsa.libSelect.libNum, 1u);
    EXPECT_EQ(s.module[AI_VCA_MODULE_HMS_PED].setConfigTypes.size(), before);
    EXPECT_EQ(AiVcaMgrSetConfig(fsaChan, 14, get.data(), 44), 0);
    EXPECT_EQ(s.module[AI_VCA_MODULE_FSA].setConfigTypes, (std::vector<uint32_t>{14}));
    EXPECT_EQ(AiVcaMgrGetConfig(fsaChan, 22, get.data(), 44), 0);
    EXPECT_EQ(s.module[AI_VCA_MODULE_FSA].getConfigTypes, (std::vector<uint32_t>{22}));
}

// The host's thread sets the wait of two video channels (set-config 13) and the library selection
// of the type-20 one (set-config 7) while another thread feeds both: the feeding path reads the
// wait, and the type-20 results, all alarms, read the selection in the callbacks. Every frame
// still gives one result and every node and result copy comes back. In the ThreadSanitizer
// build this is the manager's race check.
TEST_F(Manager, SettingsFromTheHostThreadWhileFramesFlow)
{
    const uint32_t plain = open(AI_VCA_PED_CLS_VIDEO);
    const uint32_t withLibs = open(AI_VCA_PED_OFG_FSA_VIDEO);
    // Set before the feeder starts, because the script is read on its thread from then on.
    scripted::script().pedOut.bAlarm = 1;
    // End notices: they pass the whole chain without a picture to copy.
    DSP_VCA_PROC_BUF end{};
    end.width = 640;
    end.height = 352;
    end.stride = 640;
    end.bStreamEnd = 1;
    constexpr int kRounds = 50;
    // The rounds fed so far keep the two threads in step; read relaxed, they order nothing.
    std::atomic<int> fed{0};
    std::thread feeder([&] {
        for (int i = 0; i < kRounds; ++i) {
            EXPECT_EQ(send(plain, &end), 0) << i;
            EXPECT_EQ(send(withLibs, &end), 0) << i;
            fed.store(i + 1, std::memory_order_relaxed);
        }
    });
    AI_VCA_FSA_LIB_SELECT select{};
    select.mode = 1;
    AI_PED_SUB_PARAM sub{};
    sub.pConfig = &select;
    sub.configLen = sizeof select;
    for (int i = 0; i < kRounds; ++i) {
        uint32_t wait = static_cast<uint32_t>(i % 2);
        EXPECT_EQ(AiVcaMgrSetConfig(plain, 13, &wait, sizeof wait), 0);
        EXPECT_EQ(AiVcaMgrSetConfig(withLibs, 13, &wait, sizeof wait), 0);
        // Switches between no library and one, so alarms go both ways while the feeder runs: with
        // the empty compare result and through the library modules.
        select.libNum = static_cast<uint32_t>(i % 2);
        EXPECT_EQ(AiVcaMgrSetConfig(withLibs, 7, &sub, sizeof sub), 0);
        // Holds this thread until the feeder has done i rounds, so that the settings are spread
        // over the run instead of being finished before the first frame. The feeder itself waits
        // for nothing here.
        while (fed.load(std::memory_order_relaxed) < i)
            std::this_thread::yield();
    }
    feeder.join();
    // Read only after the join: two channels with 50 frames each have to give 100 results,
    // whichever settings were in force.
    EXPECT_EQ(delivered().size(), 2u * kRounds);
    EXPECT_EQ(freeFrames(plain), 28);
    EXPECT_EQ(freeFrames(withLibs), 28);
    EXPECT_EQ(freeCopies(withLibs, true), 10);
}

// ------------------------------------------------------------------ serialised results

std::vector<uint8_t> serialise(uint32_t chan, void* result, uint32_t len, int* rc = nullptr)
{
    AI_VCA_SERIAL_PARAM p{};
    p.pResult = result;
    p.resultLen = len;
    // Get-config 20 works in both directions: the caller names the result to be packed, and the
    // manager fills in where the packed bytes are and how many. On an error the function gives an
    // empty vector and leaves the judgement to the caller through rc.
    const int r = AiVcaMgrGetConfig(chan, 20, &p, sizeof p);
    if (rc != nullptr)
        *rc = r;
    if (r != 0)
        return {};
    EXPECT_EQ(p.serialBufSize, 527920u);
    EXPECT_NE(p.pSerialPhy, nullptr);
    // Copied out, so the bytes stay good for the caller after later calls and after the channel is
    // closed.
    return std::vector<uint8_t>(static_cast<uint8_t*>(p.pSerial), static_cast<uint8_t*>(p.pSerial) + p.serialLen);
}

void writeFile(const char* name, const std::vector<uint8_t>& bytes)
{
    const std::string path = std::string(SCENEWATCH_SERIAL_DIR) + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    // Ends only this function when the file can't be opened: the failure is recorded and the
    // calling case goes on.
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

TEST_F(Manager, SerialisedHeadsByType)
{
    struct Case {
        uint32_t type, resultLen, headLen;
    };
    // One zeroed record, as large as the largest result, serves the four types; only the stated
    // length differs. Without parts in it, each serialised result is the bare head.
    std::vector<uint8_t> record(12672);
    for (const Case& c : {Case{43, 2532, 2432}, Case{20, 3732, 3632}, Case{29, 672, 544}, Case{13, 12672, 12544}}) {
        const uint32_t chan = open(c.type);
        int rc = 0;
        EXPECT_EQ(serialise(chan, record.data(), c.resultLen, &rc).size(), c.headLen) << c.type;
        EXPECT_EQ(rc, 0);
        // One byte less than the type's record must be refused; the lengths are exact lower
        // limits, as is the need for a result pointer.
        serialise(chan, record.data(), c.resultLen - 1, &rc);
        EXPECT_EQ(rc, 0xf000000) << c.type;
        serialise(chan, nullptr, c.resultLen, &rc);
        EXPECT_EQ(rc, 0xf000000) << c.type;
        close(chan);
    }
}

TEST_F(Manager, SerialisedTrackingResultWithItsParts)
{
    const uint32_t chan = open(AI_VCA_PED_CLS_VIDEO);
    std::vector<uint8_t> position(1628, 0x50), index(200, 0x49), picture(30000, 0x4A);
    AI_VCA_PED_OUT_INFO r{};
    r.targetNum = 2;
    r.target[1].id = 9;
    r.target[1].cls = 2;
    r.target[1].x = 0.25f;
    r.frameNum = 55;
    r.width = 800;
    r.eventType = 19;
    r.rule.vertexNum = 4;
    r.rule.point[3].y = 0.75f;
    r.alarmId = 9;
    r.picWidth = 352;
    EXPECT_EQ(serialise(chan, &r, sizeof r).size(), 2432u) << "bare: the head only";
    writeFile("serial_bare.bin", serialise(chan, &r, sizeof r));

    r.bAlarm = 1;
    r.pPosInfo = position.data();
    r.posInfoLen = 1628;
    r.bIndexReady = 1;
    r.pIndexPacket = index.data();
    r.indexLen = 200;
    r.pPicData = picture.data();
    r.picLen = 30000;
    const std::vector<uint8_t> s = serialise(chan, &r, sizeof r);
    // The head of 2432 bytes, then 1628 of position data, 200 of index and 30000 of picture:
    // together 34260.
    ASSERT_EQ(s.size(), 34260u);
    AI_VCA_SERIAL_PED_HEAD h{};
    std::memcpy(&h, s.data(), sizeof h);
    EXPECT_EQ(h.targetNum, 2u);
    EXPECT_EQ(h.target[1].id, 9);
    EXPECT_EQ(h.eventType, 19u);
    EXPECT_EQ(h.vertexNum, 4u);
    EXPECT_FLOAT_EQ(h.point[3].y, 0.75f);
    EXPECT_EQ(h.frameNum, 55u);
    EXPECT_EQ(h.posInfoLen, 1628u);
    EXPECT_EQ(h.indexLen, 200u);
    EXPECT_EQ(h.picLen, 30000u);
    // The parts follow the head without gaps in the order position, index, picture. Position fills
    // bytes 2432 to 4059, the index starts at 4060 and the picture at 4260; the distinct fill
    // values show each border.
    EXPECT_EQ(s[2432], 0x50);
    EXPECT_EQ(s[2432 + 1627], 0x50);
    EXPECT_EQ(s[2432 + 1628], 0x49);
    EXPECT_EQ(s[2432 + 1828], 0x4A);
    EXPECT_EQ(s.back(), 0x4A);
    writeFile("serial_parts.bin", s);
}

TEST_F(Manager, SerialisedPictureResultLeavesOutAJpegThatDoesNotFit)
{
    const uint32_t chan = open(AI_VCA_PED_CLS_OFG_FSA_PIC);
    auto s = std::make_unique<AI_VCA_CLS_FSA_PIC_OUT_INFO>();
    std::memset(s.get(), 0, sizeof *s);
    // Just too large: the buffer of 527920 bytes has 515376 left after the head of 12544. The JPEG
    // must be left out whole and its length in the head set to 0, so that a reader doesn't look
    // for it.
    std::vector<uint8_t> jpeg(520000, 0xD8);
    s->featLen = 8;
    s->clsPic.cls[0] = 1;
    s->jpgWidth = 224;
    s->jpgHeight = 224;
    s->jpgLen = 520000;
    s->pJpg = jpeg.data();
    LogCapture log;
    std::vector<uint8_t> out = serialise(chan, s.get(), sizeof *s);
    EXPECT_EQ(out.size(), 12544u);
    EXPECT_TRUE(log.contains("remainBufLen 515376 vcaDataLen 12544 bufSize 527920"));
    EXPECT_EQ(u32At(out, 12488 + 8), 0u) << "no JPEG length for a JPEG left out";
    s->jpgLen = 30000;
    out = serialise(chan, s.get(), sizeof *s);
    // The same channel and record with a JPEG that fits: 12544 + 30000 = 42544, with the JPEG
    // directly behind the head. The omission before left nothing behind that would affect this
    // call.
    ASSERT_EQ(out.size(), 42544u);
    EXPECT_EQ(u32At(out, 12488), 224u);
    EXPECT_EQ(u32At(out, 12488 + 8), 30000u);
    EXPECT_EQ(u32At(out, 10776 + 12), 1u) << "class of the picture head";
    EXPECT_EQ(out[12544], 0xD8);
}

} // namespace
