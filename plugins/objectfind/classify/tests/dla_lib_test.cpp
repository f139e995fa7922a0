// The DLA library and the classifier interface over a scripted engine: sizing and creation,
// input layouts, ranking and thresholds, batches and groups, the feature output and head, the
// feature model's records, and the whole life cycle inside the memory it asked for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "dla_color.h"
#include "fake_engine.h"
#include "guarded_memory.h"
#include "objectfind_errors.h"
#include "package_kit.h"
#include "ssl_feat_head.h"
#include "vez_cls.h"

namespace {

// VEZCLS_GetConfig reports this same word with no model at all, and the feature heads checked
// below carry 2, 2, 0, 20, 9, 19 behind their letter. A new value here has to be matched in those
// expectations.
constexpr uint32_t kVersionWord = 0x08402933;

using Memory = objectfind_test::GuardedMemory;

// Builds the package of d and puts a model head in front of its handling by modelkit::addHead. The
// letter comes back as byte 4 of the feature head template, which is how the tests tell a model
// with a head from a bare one.
std::vector<uint8_t> withHead(const modelkit::PackageDesc& d, char letter = 'B')
{
    modelkit::HeadDesc head;
    head.letter = letter;
    head.versionWord = kVersionWord;
    head.extension = {1, 2, 3, 4, 5};
    return modelkit::addHead(head, modelkit::buildPackage(d));
}

// Sizes, allocates and creates one model from package bytes. Tests assert rc before they use the
// handle, and declare the Model before any Net built on it, so the Net is released while the
// model's memory still stands. There is no destructor that releases the handle; a test that counts
// releases calls VEZCLS_ReleaseModel itself.
struct Model {
    std::vector<uint8_t> package;
    CLS_MODEL_PARAM param{};
    MEM_TAB table[8] = {};
    Memory memory;
    VEZDLA_MODEL* handle = nullptr;
    // Holds the sizing code if sizing fails, else the creation code. A refused creation shows up
    // as 0 here, with the detailed code only on stdout.
    int rc = 0;

    // Takes the bytes by value and moves them in, because they are destroyed after creation and
    // the caller's copy must not be touched.
    explicit Model(std::vector<uint8_t> bytes) : package(std::move(bytes))
    {
        param.count = 1;
        param.models[0].length = static_cast<uint32_t>(package.size());
        param.models[0].package = package.data();
        param.models[0].modelClass = 1;
        rc = VEZCLS_GetModelMemSize(&param, table);
        // Without a filled table there is nothing to allocate, so handle stays null and rc keeps
        // the sizing code.
        if (rc != VCA_LIB_OK)
            return;
        memory.allocate(table, 8);
        // The overwrite with 0xEE comes before the vector is freed, so a model that still read its
        // package would meet wrong bytes in the later steps instead of intact leftovers.
        rc = VEZCLS_CreateModel(&param, table, &handle);
        // The package is not needed any more.
        std::memset(package.data(), 0xEE, package.size());
        package.clear();
        package.shrink_to_fit();
    }
};

// Initialised by position in the tests, for example NetOptions{2, 2, 16, 16} for pictures, batch,
// width and height. Reordering or inserting fields among the first four changes the meaning of
// those calls without a compile error.
struct NetOptions {
    uint8_t pictures = 1;
    uint8_t batch = 1;
    uint32_t maxWidth = 64;
    uint32_t maxHeight = 64;
    int space = -1; // entry 1's space code; -1 keeps the library's
    // Multiplies the size of table entry 1 by four before allocation, which is the room that
    // four-byte float input needs in place of one byte per value.
    bool growInput = false;
    bool featureSwitch = false;
    // Counted in floats; it has to equal the length of the vector the network delivers, or
    // processing is refused.
    uint32_t featureLength = 0;
};

// One classifier instance with the memory it runs in. Often used as a temporary, as in Net(model,
// options).rc: the code is read while the object lives, and the release follows at the end of the
// expression.
struct Net {
    CLS_CREATE_PARAM param{};
    MEM_TAB table[8] = {};
    Memory memory;
    CLS_HANDLE* handle = nullptr;
    // Kept apart from rc so that a test can tell a refusal while sizing from one while creating.
    // After a sizing refusal rc stays at its initial 0.
    int sizeRc = 0;
    int rc = 0;

    // Follows the order the interface needs: fill the parameters, ask for sizes, adjust entry 1,
    // allocate, create. The adjustments must sit between sizing and allocation, since sizing fills
    // the table and the allocation goes by its sizes.
    Net(Model& model, const NetOptions& o)
    {
        cls_create_set_model(&param, model.handle);
        cls_create_set_max_targets(&param, 8);
        param.bytes[CLS_CREATE_PICTURES_OFFSET] = o.pictures;
        param.bytes[CLS_CREATE_BATCH_OFFSET] = o.batch;
        cls_create_set_u32(&param, CLS_CREATE_MAX_WIDTH_OFFSET, o.maxWidth);
        cls_create_set_u32(&param, CLS_CREATE_MAX_HEIGHT_OFFSET, o.maxHeight);
        cls_create_set_u32(&param, CLS_CREATE_FEATURE_LENGTH_OFFSET, o.featureLength);
        param.bytes[CLS_CREATE_FEATURE_SWITCH_OFFSET] = o.featureSwitch ? 1 : 0;
        sizeRc = VEZCLS_GetMemSize(&param, table);
        if (sizeRc != VCA_LIB_OK)
            return;
        // Entry 1 is the network input buffer. Changing only its space code leaves the size as the
        // library computed it, so the float layout is refused unless growInput is set as well.
        if (o.space >= 0)
            table[1].space = static_cast<uint32_t>(o.space);
        if (o.growInput)
            table[1].size *= 4;
        memory.allocate(table, 8);
        rc = VEZCLS_Create(&param, table, &handle);
    }
    // Releases only what was created. The body runs before the members are destroyed, so the
    // library still finds its memory in place during the release.
    ~Net()
    {
        if (handle != nullptr)
            VEZCLS_Release(handle);
    }
};

// An NV12-like picture (luma, then interleaved chroma) of format 0 (U first) or 2 (planes).
struct Picture {
    // For the interleaved formats u holds both chroma components and v stays empty; for the planar
    // format each has its own quarter-size plane.
    std::vector<uint8_t> y, u, v;
    CLS_IMAGE image{};

    // Fills a picture of one uniform colour. Width and height should be even: a 64 x 32 picture
    // gets 2048 luma bytes and 1024 chroma bytes, written as 512 pairs.
    Picture(uint32_t w, uint32_t h, uint8_t ly, uint8_t lu, uint8_t lv, uint32_t format = CLS_FORMAT_SP_UV)
    {
        y.assign(size_t(w) * h, ly);
        if (format == CLS_FORMAT_PLANAR) {
            u.assign(size_t(w) * h / 4, lu);
            v.assign(size_t(w) * h / 4, lv);
        } else {
            u.resize(size_t(w) * h / 2);
            for (size_t i = 0; i < u.size(); i += 2) {
                // CLS_FORMAT_SP_UV puts U on the even bytes; any other format that is not planar
                // gets V there.
                u[i] = format == CLS_FORMAT_SP_UV ? lu : lv;
                u[i + 1] = format == CLS_FORMAT_SP_UV ? lv : lu;
            }
        }
        image.format = format;
        image.width = w;
        image.height = h;
        // Must come after the vectors have their final size, because resizing may move their
        // storage.
        bind();
    }
    // The copied image would still point into the other picture's vectors, so bind() aims it at
    // this object's own. Declaring this constructor also suppresses the implicit move, so a
    // growing vector of pictures copies its elements through here.
    Picture(const Picture& other) : y(other.y), u(other.u), v(other.v), image(other.image) { bind(); }
    // The right half of the picture in another colour.
    void paintRight(uint8_t ly, uint8_t lu, uint8_t lv)
    {
        // Works on U-first interleaved pictures whose width is a multiple of 4, so that w / 2
        // falls on a U byte. With w = 64 the chroma loop writes bytes 32 to 63 of each row, 16
        // pairs.
        const uint32_t w = image.width;
        for (uint32_t row = 0; row < image.height; ++row)
            for (uint32_t x = w / 2; x < w; ++x)
                y[size_t(row) * w + x] = ly;
        // Chroma has half as many rows as luma but the same row length in bytes, as each pair
        // covers two columns.
        for (uint32_t row = 0; row < image.height / 2; ++row)
            for (uint32_t x = w / 2; x < w; x += 2) {
                u[size_t(row) * w + x] = lu;
                u[size_t(row) * w + x + 1] = lv;
            }
    }
    // The v pointer is set for interleaved pictures too, where it repeats u: the classifier
    // refuses a null v with VCA_LIB_ERR_NULL even for that format.
    void bind()
    {
        image.y = y.data();
        image.u = u.data();
        image.v = image.format == CLS_FORMAT_PLANAR ? v.data() : u.data();
    }
};

// Holds the inputs and outputs of one processing call. Picture i belongs to region i, so add()
// appends to both vectors together. A Call can be extended and run again, because every run
// rebuilds the pointers.
struct Call {
    std::vector<Picture> pictures;
    std::vector<CLS_IMAGE> images;
    std::vector<CLS_TARGET> regions;
    CLS_TARGET_LIST list{};
    CLS_PROC_INPUT in{};
    CLS_PROC_OUTPUT out{};

    // The region is given in fractions of the picture, the default being all of it: on a 64 pixel
    // wide picture x = 0.5 and w = 0.5 mean columns 32 to 63.
    void add(const Picture& p, float x = 0, float y = 0, float w = 1, float h = 1, uint32_t id = 0)
    {
        pictures.push_back(p);
        CLS_TARGET t{};
        t.x = x;
        t.y = y;
        t.w = w;
        t.h = h;
        t.id = id;
        regions.push_back(t);
    }
    // Runs through the classifier layer, which turns a failure inside the DLA layer into 0 and a
    // printed line.
    int run(CLS_HANDLE* handle)
    {
        bindAll();
        return VEZCLS_Process(handle, &in, sizeof in, &out, sizeof out);
    }
    // Enters one layer lower with the same records, so that a test can see the DLA layer's own
    // error code instead of 0.
    int runDla(DLA_HANDLE* handle)
    {
        bindAll();
        return VEZDLA_Process(handle, &in, sizeof in, &out, sizeof out);
    }
    // Collects the pointers anew before each call, as adding pictures or regions may have moved
    // the vectors' storage since the last one. A test that wants to damage a record calls this
    // first and then the library directly, since run() would restore the record.
    void bindAll()
    {
        images.clear();
        for (auto& p : pictures) {
            p.bind();
            images.push_back(p.image);
        }
        list.count = static_cast<uint32_t>(regions.size());
        list.targets = regions.data();
        in.pictureCount = static_cast<uint32_t>(images.size());
        in.pictures = images.data();
        in.regions = &list;
    }
    // Reads the first list, where a classifier puts its class records. It applies only after a
    // successful run, and not to a feature model, whose records are CLS_BLOB.
    const CLS_CLASS_RESULT& result(uint32_t target = 0, uint32_t record = 0) const
    {
        return static_cast<const CLS_CLASS_RESULT*>(out.lists[0].targets[target].result->records)[record];
    }
};

// Colours as (Y, U, V).
struct Yuv {
    uint8_t y, u, v;
};
// Chosen to separate clearly in classifierNetwork: blue has U - 128 = 112 and V - 128 = -18, red
// has -38 and 112, green has -74 and -94, and grey has 0 and 0.
constexpr Yuv kBlue{41, 240, 110}, kRed{82, 90, 240}, kGreen{145, 54, 34}, kGrey{128, 128, 128};

// The canonical classifier's network: the mean Y, U and V of each picture as input mode 4
// writes it (luma, then interleaved U/V), an affine map to 4 scores (blue, red, green, grey).
fake_engine::Network classifierNetwork(uint32_t pictures, uint32_t featureLength = 0)
{
    // Captures by value, because the engine calls the function long after the arguments of this
    // builder are gone.
    return [=](const fake_engine::Input& in) {
        const size_t p = size_t(in.h) * in.w;
        fake_engine::Output scores{{pictures, 4, 1, 1}, {}};
        fake_engine::Output feature{{1, featureLength, 1, 1}, {}};
        for (uint32_t m = 0; m < pictures; ++m) {
            // Each picture takes one and a half times its pixel count: at 32 x 32 that is 1024
            // luma and 512 chroma bytes, so picture m starts at 1536 x m.
            const uint8_t* pic = in.data + (p + p / 2) * m;
            double ys = 0, us = 0, vs = 0;
            for (size_t i = 0; i < p; ++i)
                ys += pic[i];
            for (size_t i = 0; i < p / 2; i += 2) {
                us += pic[p + i];
                vs += pic[p + i + 1];
            }
            // There are p / 4 chroma pairs, and subtracting the neutral 128 makes a grey picture
            // give zero for both terms.
            const double du = us / (p / 4) - 128, dv = vs / (p / 4) - 128;
            // For blue the four scores are 130 / 150 = 0.87, -74 / 150, -94 / 150 and 0.07, so the
            // first wins. Red gives 131 / 150 in second place and green 168 / 150 in third.
            scores.data.push_back(static_cast<float>((du - dv) / 150));
            scores.data.push_back(static_cast<float>((dv - du / 2) / 150));
            scores.data.push_back(static_cast<float>((-du - dv) / 150));
            // A small constant that wins only when no chroma term is larger. At about 0.067 it
            // stays far below the 0.6 threshold, so grey pictures end in the default class.
            scores.data.push_back(10.0f / 150);
            (void)ys;
        }
        for (uint32_t i = 0; i < featureLength; ++i)
            feature.data.push_back(static_cast<float>(i) + 0.25f);
        // The scores come first and the feature vector second, in the order in which the package's
        // outputs are read; without a feature length the second output must not appear.
        std::vector<fake_engine::Output> outs{scores};
        if (featureLength != 0)
            outs.push_back(feature);
        return outs;
    };
}

// A network of fixed scores for every picture.
fake_engine::Network constNetwork(uint32_t pictures, std::vector<float> scores)
{
    // Repeats the same scores for each picture, whatever the input holds, so the tests see ranking
    // and thresholds apart from the picture handling.
    return [=](const fake_engine::Input&) {
        fake_engine::Output o{{pictures, static_cast<uint32_t>(scores.size()), 1, 1}, {}};
        for (uint32_t m = 0; m < pictures; ++m)
            o.data.insert(o.data.end(), scores.begin(), scores.end());
        return std::vector<fake_engine::Output>{o};
    };
}

// The 40 bytes of 0x77 stand for the network blob, and ColouredCropsRankTheirClasses checks that
// the engine received just these.
modelkit::PackageDesc classifier(uint32_t classes = 4, uint32_t width = 32, uint32_t height = 32)
{
    modelkit::ClassifierOptions o;
    o.classes = classes;
    o.width = width;
    o.height = height;
    return modelkit::classifierPackage(o, std::vector<uint8_t>(40, 0x77));
}

class DlaLib : public testing::Test {
protected:
    // The fake engine's state is shared by all tests, including its network, forced result and
    // call counts, so each test starts from a reset.
    void SetUp() override { fake_engine::reset(); }
};

TEST_F(DlaLib, ColouredCropsRankTheirClasses)
{
    Model model(withHead(classifier()));
    ASSERT_EQ(model.rc, VCA_LIB_OK);
    // Two pictures in a batch of two: both regions reach the network in one call, and
    // classifierNetwork(2) has to be built for the same number.
    Net net(model, NetOptions{2, 2});
    ASSERT_EQ(net.rc, VCA_LIB_OK);
    fake_engine::setNetwork(classifierNetwork(2));
    // Each half of the 64 x 32 picture is 32 x 32, the network's own input size.
    Picture pic(64, 32, kBlue.y, kBlue.u, kBlue.v);
    pic.paintRight(kRed.y, kRed.u, kRed.v);
    Call call;
    call.add(pic, 0.0f, 0.0f, 0.5f, 1.0f, 77); // the blue half
    call.add(pic, 0.5f, 0.0f, 0.5f, 1.0f, 78); // the red half
    ASSERT_EQ(call.run(net.handle), VCA_LIB_OK);
    ASSERT_EQ(call.out.listCount, 1u);
    const CLS_TARGET_LIST& list = call.out.lists[0];
    EXPECT_EQ(list.count, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(list.label)), "kit-classifier");
    EXPECT_EQ(list.targets[0].id, 77u);
    EXPECT_EQ(list.targets[0].result->count, 1u);
    // The kit numbers its classes from value 11 and id 21, so blue, class 0, gives 11 and 21, and
    // red, class 1, gives 12 and 22.
    EXPECT_EQ(call.result(0).classValue, 11u);
    EXPECT_EQ(call.result(0).bestId, 21);
    EXPECT_EQ(call.result(1).classValue, 12u);
    EXPECT_EQ(call.result(1).bestId, 22);
    EXPECT_EQ(call.result(1).pairCount, 4);
    EXPECT_EQ(call.result(1).pairs[0].id, 22);

    // Green and grey pictures, and the grey one falls under the threshold.
    Net single(model, NetOptions{});
    fake_engine::setNetwork(classifierNetwork(1));
    // Green is class 2 and gives id 23. Grey ranks first in class 3 but scores only 66
    // thousandths, so the default class 3 is reported instead of id 24.
    for (const auto& c : {std::make_pair(kGreen, 23), std::make_pair(kGrey, 3)}) {
        Call one;
        one.add(Picture(32, 32, c.first.y, c.first.u, c.first.v));
        ASSERT_EQ(one.run(single.handle), VCA_LIB_OK);
        EXPECT_EQ(one.result().bestId, c.second);
    }
    EXPECT_TRUE(model.memory.intact());
    EXPECT_TRUE(net.memory.intact());
    EXPECT_EQ(fake_engine::record().modelBlob, std::vector<uint8_t>(40, 0x77));
}

TEST_F(DlaLib, RankingPairsTiesAndScores)
{
    struct Case {
        const char* name;
        std::vector<float> scores;
        int bestId;
        int bestScore;
        int pairs;
    };
    std::vector<float> twenty(20);
    for (int i = 0; i < 20; ++i)
        twenty[i] = 0.625f + i / 64.0f; // exact in binary
    // Scores are reported in thousandths, cut off and not rounded: 0.625 + 19 / 64 = 0.921875
    // gives 921, and 0.9999 gives 999. 40.0 would be 40000 and is held at 32767. At most 16 pairs
    // are returned, however many classes there are.
    const Case cases[] = {
        {"20 classes", twenty, 21 + 19, 921, 16},
        {"tie: the first listed wins", {0.2f, 0.8f, 0.8f, 0.1f}, 22, 800, 4},
        {"0.9999", {0.9999f, 0.1f, 0.2f, 0.3f}, 21, 999, 4},
        {"saturated", {40.0f, 0.1f, 0.2f, 0.3f}, 21, 32767, 4},
        // A NaN in front never exchanges; it scores 0 and falls under the threshold.
        {"NaN scores 0", {std::numeric_limits<float>::quiet_NaN(), 0.1f, 0.2f, 0.65f}, 3, 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The package's class count follows the score list, as the two must agree for the output
        // to be read.
        Model model(withHead(classifier(static_cast<uint32_t>(c.scores.size()))));
        ASSERT_EQ(model.rc, VCA_LIB_OK);
        Net net(model, NetOptions{});
        ASSERT_EQ(net.rc, VCA_LIB_OK);
        fake_engine::setNetwork(constNetwork(1, c.scores));
        Call call;
        call.add(Picture(32, 32, 128, 128, 128));
        ASSERT_EQ(call.run(net.handle), VCA_LIB_OK);
        EXPECT_EQ(call.result().bestId, c.bestId);
        EXPECT_EQ(call.result().bestScore, c.bestScore);
        EXPECT_EQ(call.result().pairCount, c.pairs);
    }
    // 20 classes: the pairs in falling order.
    Model model(withHead(classifier(20)));
    Net net(model, NetOptions{});
    fake_engine::setNetwork(constNetwork(1, twenty));
    Call call;
    call.add(Picture(32, 32, 128, 128, 128));
    ASSERT_EQ(call.run(net.handle), VCA_LIB_OK);
    // Pair 15 is the sixteenth best of twenty rising scores, so class 4: 0.625 + 4 / 64 = 0.6875,
    // reported as 687.
    EXPECT_EQ(call.result().pairs[15].id, 21 + 4);
    EXPECT_EQ(call.result().pairs[15].score, 687);
}

TEST_F(DlaLib, ClassCountsAboveTheScratchAreRefused)
{
    // 129 classes: the description cannot hold them, so the model is refused when read.
    testing::internal::CaptureStdout();
    Model model(withHead(classifier(129)));
    const std::string printed = testing::internal::GetCapturedStdout();
    // The classifier layer answers 0 for the refused model; the cause is visible only in the
    // printed code.
    EXPECT_EQ(model.rc, 0);
    EXPECT_NE(printed.find("VEZCNN_DLA_CreateModel error! 81110001"), std::string::npos) << printed;

    // Scores that would lie past the output: task value + K beyond the channel count.
    modelkit::ClassifierOptions o;
    o.width = o.height = 32;
    // The scores are read from channel 2 on, and 2 + 4 classes = 6 exceeds the 4 channels the
    // network delivers. Creation accepts this; the refusal comes at processing time.
    o.taskValue = 2;
    Model shifted(withHead(modelkit::classifierPackage(o, {1, 2, 3})));
    ASSERT_EQ(shifted.rc, VCA_LIB_OK);
    Net net(shifted, NetOptions{});
    fake_engine::setNetwork(constNetwork(1, {0.1f, 0.2f, 0.3f, 0.4f}));
    Call call;
    call.add(Picture(32, 32, 128, 128, 128));
    EXPECT_EQ(call.runDla(net.handle->dla), DLA_ERR_PACKAGE);
}

TEST_F(DlaLib, ThresholdAndDefaultClass)
{
    Model model(withHead(classifier()));
    Net net(model, NetOptions{});
    ASSERT_EQ(net.rc, VCA_LIB_OK);
    // Puts the given score on class 1, id 22, among fixed scores of at most 0.3, and returns the
    // reported id.
    auto run = [&](float best) {
        fake_engine::setNetwork(constNetwork(1, {0.1f, best, 0.2f, 0.3f}));
        Call call;
        call.add(Picture(32, 32, 128, 128, 128));
        EXPECT_EQ(call.run(net.handle), VCA_LIB_OK);
        return call.result().bestId;
    };
    // The comparison is made on the cut-off thousandths: 599 is below the limit of 600 and gives
    // the default class 3, while 600 itself passes.
    EXPECT_EQ(run(0.5995f), 3);  // 599
    EXPECT_EQ(run(0.6005f), 22); // 600
    CLS_CONFIG_PARAM pair{CLS_KEY_THRESHOLD_SWITCH, 0};
    CLS_CONFIG config{};
    config.length = sizeof pair;
    // The configuration points at pair and does not copy it here, so assigning a new key and value
    // to pair is enough for the next VEZCLS_SetConfig.
    config.data = &pair;
    ASSERT_EQ(VEZCLS_SetConfig(net.handle, CLS_CONFIG_TYPE_KEY, &config, sizeof config), VCA_LIB_OK);
    EXPECT_EQ(run(0.5995f), 22);
    pair = {CLS_KEY_THRESHOLD_SWITCH, 1};
    VEZCLS_SetConfig(net.handle, CLS_CONFIG_TYPE_KEY, &config, sizeof config);
    pair = {CLS_KEY_DEFAULT_CLASS, 9};
    VEZCLS_SetConfig(net.handle, CLS_CONFIG_TYPE_KEY, &config, sizeof config);
    // The best score is now class 3's 0.3, which is 300 and under the threshold, so the new
    // default class appears.
    EXPECT_EQ(run(0.1f), 9);
}

TEST_F(DlaLib, BatchesAndGroups)
{
    Model model(withHead(classifier()));
    for (const uint8_t n : {7, 8, 9}) {
        SCOPED_TRACE(static_cast<int>(n));
        Net net(model, NetOptions{n, n});
        ASSERT_EQ(net.rc, VCA_LIB_OK);
        fake_engine::setNetwork(classifierNetwork(n));
        Call call;
        for (uint8_t i = 0; i < n; ++i)
            call.add(Picture(32, 32, kBlue.y, kBlue.u, kBlue.v));
        // Stale marks show which entries were decoded.
        for (uint8_t i = 0; i < n; ++i)
            static_cast<CLS_CLASS_RESULT*>(net.handle->dla->lists[0].targets[i].result->records)[0].classValue = 999;
        // The marks were written into the handle's own result lists, the storage that the output
        // refers to. With 7 or 9 pictures the last entry is overwritten; with 8 it keeps its 999,
        // so not every entry is decoded there.
        ASSERT_EQ(call.run(net.handle), VCA_LIB_OK);
        EXPECT_EQ(call.result(0).classValue, 11u);
        EXPECT_EQ(call.result(n - 1).classValue, n == 8 ? 999u : 11u);
    }

    Net eight(model, NetOptions{8, 8});
    fake_engine::setNetwork(classifierNetwork(8));
    CLS_CONFIG_PARAM pair{CLS_KEY_GROUP_SIZE, 8};
    CLS_CONFIG config{};
    config.length = sizeof pair;
    config.data = &pair;
    // Sets the group size to the whole batch, so that the eight pictures yield one decision, found
    // in entry 0.
    ASSERT_EQ(VEZCLS_SetConfig(eight.handle, CLS_CONFIG_TYPE_KEY, &config, sizeof config), VCA_LIB_OK);
    Call call;
    for (int i = 0; i < 8; ++i)
        call.add(Picture(32, 32, kGrey.y, kGrey.u, kGrey.v));
    ASSERT_EQ(call.run(eight.handle), VCA_LIB_OK);
    EXPECT_EQ(call.result(0).bestId, 3); // one result, thresholded
    for (int i = 0; i < 4; ++i)
        call.add(Picture(32, 32, kGrey.y, kGrey.u, kGrey.v));
    EXPECT_EQ(call.run(eight.handle), VCA_LIB_ERR_PARAM); // 12 pictures, group of 8
}

TEST_F(DlaLib, SizingAndCreationRefusals)
{
    // 24 channels: 8 pictures make one batch entry, 16 make two.
    modelkit::ClassifierOptions o24;
    // A picture takes 3 channels, so 24 channels hold 24 / 3 = 8 pictures in one batch entry.
    o24.channels = 24;
    o24.width = o24.height = 8;
    Model wide(withHead(modelkit::classifierPackage(o24, {1})));
    ASSERT_EQ(wide.rc, VCA_LIB_OK);
    EXPECT_EQ(Net(wide, NetOptions{8, 1}).rc, VCA_LIB_OK);
    EXPECT_EQ(Net(wide, NetOptions{16, 2}).rc, VCA_LIB_OK);
    testing::internal::CaptureStdout();
    // Sixteen pictures need two entries, and a batch of 1 is refused while sizing, before any
    // memory is allocated.
    EXPECT_EQ(Net(wide, NetOptions{16, 1}).sizeRc, 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("input batch_size error!"), std::string::npos);

    // Frame count 8: 8 pictures make one sample, whose batch is given as 1 or as its 8 pictures.
    modelkit::ClassifierOptions clip;
    clip.frameCount = 8;
    clip.width = clip.height = 8;
    Model frames(withHead(modelkit::classifierPackage(clip, {1})));
    ASSERT_EQ(frames.rc, VCA_LIB_OK);
    EXPECT_EQ(Net(frames, NetOptions{8, 1}).rc, VCA_LIB_OK);
    EXPECT_EQ(Net(frames, NetOptions{8, 8}).rc, VCA_LIB_OK);
    EXPECT_EQ(Net(frames, NetOptions{16, 16}).rc, VCA_LIB_OK);
    // Eight pictures make one sample, so only 1 and 8 are accepted; 2, 4 and 16 match neither
    // reading.
    for (const uint8_t batch : {2, 4, 16}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(Net(frames, NetOptions{8, batch}).sizeRc, 0) << int(batch);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("input batch_size error!"), std::string::npos);
    }

    // A detection package is sized and then refused.
    modelkit::ClassifierOptions det;
    det.kind = 1;
    det.width = det.height = 32;
    Model detection(withHead(modelkit::classifierPackage(det, {1})));
    ASSERT_EQ(detection.rc, VCA_LIB_OK);
    MEM_TAB table[8] = {};
    // Filled by hand instead of through Net, because the test calls the DLA layer's sizing
    // directly to see its own error code.
    CLS_CREATE_PARAM param{};
    cls_create_set_model(&param, detection.handle);
    param.bytes[CLS_CREATE_PICTURES_OFFSET] = 1;
    param.bytes[CLS_CREATE_BATCH_OFFSET] = 1;
    cls_create_set_u32(&param, CLS_CREATE_MAX_WIDTH_OFFSET, 32);
    cls_create_set_u32(&param, CLS_CREATE_MAX_HEIGHT_OFFSET, 32);
    EXPECT_EQ(VEZDLA_GetMemSize(&param, table), VCA_LIB_ERR_MODEL_KIND);

    // Space code 24 asks for four times the input buffer.
    Model model(withHead(classifier()));
    NetOptions floatInput;
    // The first attempt changes only the space code and is refused at creation; the second also
    // enlarges the buffer and succeeds.
    floatInput.space = DLA_SPACE_FLOAT;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Net(model, floatInput).rc, 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("VEZDLA_Create error! 80000001"), std::string::npos);
    floatInput.growInput = true;
    EXPECT_EQ(Net(model, floatInput).rc, VCA_LIB_OK);
    NetOptions unknown;
    unknown.space = 21;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Net(model, unknown).rc, 0);
    // Ends the capture, since gtest allows only one stdout capture at a time. The text itself is
    // not checked.
    testing::internal::GetCapturedStdout();
}

TEST_F(DlaLib, Configuration)
{
    // The version can be asked for without a handle, but it needs a buffer of exactly four bytes:
    // a null one and an eight-byte one are refused with different codes.
    EXPECT_EQ(VEZCLS_GetConfig(nullptr, CLS_CONFIG_TYPE_VERSION, nullptr, 4), VCA_LIB_ERR_NULL);
    uint32_t version = 0;
    EXPECT_EQ(VEZCLS_GetConfig(nullptr, CLS_CONFIG_TYPE_VERSION, &version, 4), VCA_LIB_OK);
    EXPECT_EQ(version, kVersionWord);
    EXPECT_EQ(VEZCLS_GetConfig(nullptr, 3, &version, 4), VCA_LIB_ERR_NULL);
    uint64_t wide = 0;
    EXPECT_EQ(VEZCLS_GetConfig(nullptr, CLS_CONFIG_TYPE_VERSION, &wide, 8), VCA_LIB_ERR_BUFFER);

    Model model(withHead(classifier()));
    Net net(model, NetOptions{});
    ASSERT_EQ(net.rc, VCA_LIB_OK);
    DLA_HANDLE* dla = net.handle->dla;
    CLS_CONFIG_PARAM pair{DLA_KEY_FEATURE_HEAD, 1};
    CLS_CONFIG config{};
    config.length = sizeof pair;
    config.data = &pair;
    ASSERT_EQ(VEZDLA_SetConfig(dla, DLA_CONFIG_KEY, &config, sizeof config), VCA_LIB_OK);
    EXPECT_EQ(dla->featureHead, 1u);
    pair.value = 2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(VEZDLA_SetConfig(dla, DLA_CONFIG_KEY, &config, sizeof config), VCA_LIB_ERR_CONFIG);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[ERROR]file=vez_dla, func=DLA_CFG_set_param, line=752, err=0x8000002e\n");
    // The refused value 2 has left the earlier setting of 1 in place.
    EXPECT_EQ(dla->featureHead, 1u);
    pair = {DLA_KEY_NET_INDEX, 1}; // the package has one net
    EXPECT_EQ(VEZDLA_SetConfig(dla, DLA_CONFIG_KEY, &config, sizeof config), VCA_LIB_ERR_PARAM);
    pair = {99, 0};
    EXPECT_EQ(VEZDLA_SetConfig(dla, DLA_CONFIG_KEY, &config, sizeof config), VCA_LIB_ERR_PARAM);
    EXPECT_EQ(VEZDLA_SetConfig(dla, 5, &config, sizeof config), VCA_LIB_ERR_PARAM);
    // Four bytes cannot hold a key and its value, so the length is refused before the pair is
    // used.
    config.length = 4;
    EXPECT_EQ(VEZDLA_SetConfig(dla, DLA_CONFIG_KEY, &config, sizeof config), VCA_LIB_ERR_BUFFER);
    // Through the classifier: a failing key gives 0 after its line; a wrong type 0x8000002e.
    config.length = sizeof pair;
    pair = {DLA_KEY_FEATURE_HEAD, 2};
    testing::internal::CaptureStdout();
    EXPECT_EQ(VEZCLS_SetConfig(net.handle, CLS_CONFIG_TYPE_KEY, &config, sizeof config), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[ERROR]file=vez_dla, func=DLA_CFG_set_param, line=752, err=0x8000002e\n"
              "VEZCLS_SetConfig error! 0x8000002e\n");
    // Unlike a failing key, an unknown configuration type returns its error code directly.
    EXPECT_EQ(VEZCLS_SetConfig(net.handle, 3, &config, sizeof config), VCA_LIB_ERR_CONFIG);

    // The feature head template: letter and version of the model head, or zeros without one.
    EXPECT_EQ(std::memcmp(model.handle->headTemplate, "VPSLB\x02\x02\x00\x14\x09\x13", 11), 0);
    Model bare(modelkit::buildPackage(classifier()));
    ASSERT_EQ(bare.rc, VCA_LIB_OK);
    EXPECT_EQ(std::memcmp(bare.handle->headTemplate, "VPSL", 4), 0);
    // The template is 32 bytes long, so 28 zeros follow the mark when the package has no model
    // head.
    EXPECT_EQ(std::vector<uint8_t>(bare.handle->headTemplate + 4, bare.handle->headTemplate + 32),
              std::vector<uint8_t>(28, 0));

    DLA_PKG_INFO info{};
    ASSERT_EQ(VEZDLA_GetPkgInfo(model.handle, &info), VCA_LIB_OK);
    EXPECT_EQ(info.width, 32u);
    EXPECT_EQ(info.channels, 3u);
}

// A net index naming a larger net than the first is refused.
TEST_F(DlaLib, SecondNetMustFitTheFirstNetsStorage)
{
    modelkit::PackageDesc d = classifier();
    d.nets.push_back(d.nets[0]);
    // Net 1 gets a second copy of its task and so needs more result storage than net 0, for which
    // the memory was sized. Net 2 stays equal to net 0.
    d.nets[1].stages[0].outputs[0].tasks.push_back(d.nets[1].stages[0].outputs[0].tasks[0]);
    d.nets.push_back(d.nets[0]);
    Model model(withHead(d));
    ASSERT_EQ(model.rc, VCA_LIB_OK);
    Net net(model, NetOptions{});
    ASSERT_EQ(net.rc, VCA_LIB_OK);
    CLS_CONFIG_PARAM pair{DLA_KEY_NET_INDEX, 1};
    CLS_CONFIG config{};
    config.length = sizeof pair;
    config.data = &pair;
    EXPECT_EQ(VEZDLA_SetConfig(net.handle->dla, DLA_CONFIG_KEY, &config, sizeof config), VCA_LIB_ERR_PARAM);
    // An index in range is accepted when the net fits, so the refusal above depends on net 1's
    // size and not on leaving net 0.
    pair.value = 2;
    EXPECT_EQ(VEZDLA_SetConfig(net.handle->dla, DLA_CONFIG_KEY, &config, sizeof config), VCA_LIB_OK);
    EXPECT_EQ(net.handle->dla->netIndex, 2u);
}

TEST_F(DlaLib, FeatureOutputWithHead)
{
    modelkit::ClassifierOptions o;
    o.width = o.height = 32;
    o.featureLength = 6;
    Model model(withHead(modelkit::classifierPackage(o, {9, 9}), 'K'));
    ASSERT_EQ(model.rc, VCA_LIB_OK);
    NetOptions opts;
    opts.featureSwitch = true;
    // The same length of 6 appears in the package, here and in the network below; all three have
    // to agree.
    opts.featureLength = 6;
    Net net(model, opts);
    ASSERT_EQ(net.rc, VCA_LIB_OK);
    CLS_CONFIG_PARAM pair{DLA_KEY_FEATURE_HEAD, 1};
    CLS_CONFIG config{};
    config.length = sizeof pair;
    config.data = &pair;
    ASSERT_EQ(VEZCLS_SetConfig(net.handle, CLS_CONFIG_TYPE_KEY, &config, sizeof config), VCA_LIB_OK);
    fake_engine::setNetwork(classifierNetwork(1, 6));
    Call call;
    call.add(Picture(32, 32, kRed.y, kRed.u, kRed.v));
    ASSERT_EQ(call.run(net.handle), VCA_LIB_OK);
    // With the feature switch on, the class records stay in the first list and the feature block
    // comes as a second one.
    ASSERT_EQ(call.out.listCount, 2u);
    EXPECT_EQ(call.result().bestId, 22);
    const CLS_RESULT_BLOCK& block = *call.out.lists[1].targets[0].result;
    EXPECT_EQ(block.kind, CLS_BLOCK_BLOBS);
    EXPECT_EQ(block.word, 4u);
    EXPECT_EQ(block.count, 8u + 6u); // head and vector, in words
    const auto* bytes = static_cast<const uint8_t*>(block.records);
    EXPECT_EQ(std::memcmp(bytes, "VPSL", 4), 0);
    const uint8_t head[7] = {'K', 2, 2, 0, 20, 9, 19};
    EXPECT_EQ(std::memcmp(bytes + 4, head, 7), 0);
    EXPECT_EQ(bytes[11], 0);
    float first = 0;
    // The vector starts at byte 32, right behind the 8-word head, and its first value is 0 + 0.25.
    // Copying the bytes avoids reading a float through a byte pointer.
    std::memcpy(&first, bytes + 32, 4);
    EXPECT_EQ(first, 0.25f);

    // The network's vector no longer matches the length given at creation.
    fake_engine::setNetwork(classifierNetwork(1, 5));
    // The network now delivers 5 floats where 6 were agreed, and the direct call shows the DLA
    // layer's code and its line.
    testing::internal::CaptureStdout();
    EXPECT_EQ(call.runDla(net.handle->dla), VCA_LIB_ERR_CONFIG);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[ERROR]file=vez_dla_lib, func=VEZDLA_Process, line=1599, err=0x8000002e\n");
    EXPECT_TRUE(net.memory.intact());
}

TEST_F(DlaLib, FeatureModelRecords)
{
    // E = 4 floats per entry for the blob; a 3 x 2 x 2 tensor with entries at 0 and 4.
    const auto d = modelkit::featurePackage(4, {3, 2, 2}, {{0, 0, 31}, {4, 0, 32}}, {5});
    Model model(withHead(d, 'Z'));
    ASSERT_EQ(model.rc, VCA_LIB_OK);
    Net net(model, NetOptions{2, 2, 16, 16});
    ASSERT_EQ(net.rc, VCA_LIB_OK);
    CLS_CONFIG_PARAM pair{DLA_KEY_FEATURE_HEAD, 1};
    CLS_CONFIG config{};
    config.length = sizeof pair;
    config.data = &pair;
    ASSERT_EQ(VEZDLA_SetConfig(net.handle->dla, DLA_CONFIG_KEY, &config, sizeof config), VCA_LIB_OK);
    fake_engine::setNetwork([](const fake_engine::Input&) {
        // The leading 2 is the batch: each picture owns 4 floats of the vector and 3 x 2 x 2 = 12
        // of the tensor, so the second picture's values start at 104 and 212.
        fake_engine::Output vec{{2, 4, 1, 1}, {}}, tensor{{2, 12, 1, 1}, {}};
        for (int i = 0; i < 8; ++i)
            vec.data.push_back(100.0f + i);
        for (int i = 0; i < 24; ++i)
            tensor.data.push_back(200.0f + i);
        return std::vector<fake_engine::Output>{vec, tensor};
    });
    Call call;
    call.add(Picture(16, 16, 50, 128, 128));
    call.add(Picture(16, 16, 60, 128, 128));
    ASSERT_EQ(call.run(net.handle), VCA_LIB_OK);
    const CLS_RESULT_BLOCK& block = *call.out.lists[0].targets[1].result;
    // One record for the vector and one for each of the two tensor entries.
    ASSERT_EQ(block.count, 3u);
    const auto* records = static_cast<const CLS_BLOB*>(block.records);
    // The blob record with its head: 8 + 4 words, entry 1's floats.
    EXPECT_EQ(records[0].dims[0], 12u);
    EXPECT_EQ(std::memcmp(records[0].data, "VPSL", 4), 0);
    // The first 8 words are the head; behind them comes 100 + 4 x 1, the second picture's first
    // float.
    EXPECT_EQ(records[0].data[8], 104.0f);
    EXPECT_EQ(records[0].layout, 18u);
    // Tensor entries of 4 and 8 elements; the dimensions walked from the last while the
    // quotient stays non-zero: 4 / 2 / 2 -> 1 x 2 x 2, and 8 / 2 / 2 = 2, 2 / 3 = 0 -> 1 x 2 x 2.
    EXPECT_EQ(records[1].ndims, 3u);
    EXPECT_EQ(records[1].dims[0], 1u);
    EXPECT_EQ(records[1].dims[1], 2u);
    EXPECT_EQ(records[1].dims[2], 2u);
    EXPECT_EQ(records[1].value, 31u);
    EXPECT_EQ(records[1].data[0], 212.0f); // E x j + offset = 12 + 0
    EXPECT_EQ(records[1].data[3], 215.0f);
    EXPECT_EQ(records[2].dims[0], 1u);
    EXPECT_EQ(records[2].dims[1], 2u);
    EXPECT_EQ(records[2].dims[2], 2u);
    EXPECT_EQ(records[2].value, 32u);
    // The second entry starts at element 4 of the tensor, so 12 x 1 + 4 = 16 gives 200 + 16.
    EXPECT_EQ(records[2].data[0], 216.0f);
    EXPECT_TRUE(net.memory.intact());
}

// Input layouts by space code on a 4 x 4 network, with a three-plane picture at the network
// size (used unchanged), and with a 3 x 3 network (odd: planar colour).
TEST_F(DlaLib, InputLayoutsBySpaceCode)
{
    struct Case {
        int space;
        uint32_t size;
        std::vector<uint8_t> head; // the first bytes of the network input
    };
    uint8_t b, g, r;
    // The expected bytes come from the library's own pixel conversion, so this test checks plane
    // order and position while the colour tests check the values.
    DLA_VCA_cvt_color_pix(82, 90, 240, &r, &g, &b, DLA_CVT_YUV2RGB);
    const Case cases[] = {
        {DLA_SPACE_UV, 4, {82, 82, 82, 82}}, {DLA_SPACE_DEFAULT, 4, {82, 82, 82, 82}},
        {DLA_SPACE_VU, 4, {82, 82, 82, 82}}, {DLA_SPACE_VU_ALT, 3, {b, b, b, b}},
        {DLA_SPACE_UV, 3, {b, b, b, b}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "space " << c.space << " size " << c.size);
        Model model(withHead(classifier(4, c.size, c.size)));
        NetOptions o;
        o.space = c.space;
        o.maxWidth = o.maxHeight = 8;
        Net net(model, o);
        ASSERT_EQ(net.rc, VCA_LIB_OK);
        fake_engine::setNetwork(constNetwork(1, {0.1f, 0.2f, 0.3f, 0.4f}));
        Call call;
        // The picture has one colour throughout, so the expected bytes do not depend on which part
        // of it is used.
        call.add(Picture(4, 4, 82, 90, 240, CLS_FORMAT_PLANAR), 0.25f, 0.25f, 0.25f, 0.25f);
        ASSERT_EQ(call.run(net.handle), VCA_LIB_OK);
        const auto& input = fake_engine::record().lastInput;
        // Guards the read of the first four bytes that follows.
        ASSERT_GE(input.size(), c.head.size());
        EXPECT_EQ(std::vector<uint8_t>(input.begin(), input.begin() + 4), c.head);
        // On the 4 x 4 network 16 luma bytes come first and the chroma pairs begin at byte 16, so
        // the separate planes were interleaved in the order the space code asks for.
        if (c.size == 4) {
            const bool vFirst = c.space == DLA_SPACE_VU;
            EXPECT_EQ(input[16], vFirst ? 240 : 90);
            EXPECT_EQ(input[17], vFirst ? 90 : 240);
        } else {
            EXPECT_EQ(input[9], g);  // plane 1 (G) behind 9 B values
            EXPECT_EQ(input[18], r); // plane 2 (R)
        }
    }
    // 24 channels as 8-bit planar colour (space 20) and as float less the means (space 24).
    modelkit::ClassifierOptions o24;
    // With 2 x 2 pixels a plane has 4 values, and eight pictures of three planes fill the 24
    // channels.
    o24.channels = 24;
    o24.width = o24.height = 2;
    Model wide(withHead(modelkit::classifierPackage(o24, {1})));
    for (const int space : {DLA_SPACE_DEFAULT, DLA_SPACE_FLOAT}) {
        NetOptions o;
        o.pictures = 8;
        o.space = space;
        o.growInput = space == DLA_SPACE_FLOAT;
        o.maxWidth = o.maxHeight = 2;
        Net net(wide, o);
        ASSERT_EQ(net.rc, VCA_LIB_OK);
        fake_engine::setNetwork(constNetwork(1, {0.1f, 0.2f, 0.3f, 0.4f}));
        Call call;
        for (int i = 0; i < 8; ++i)
            call.add(Picture(2, 2, 126, 128, 128, CLS_FORMAT_PLANAR));
        ASSERT_EQ(call.run(net.handle), VCA_LIB_OK);
        if (space == DLA_SPACE_DEFAULT) {
            // Luma 126 with neutral chroma becomes (126 - 16) x 255 / 219 = 128 in each colour
            // plane.
            EXPECT_EQ(fake_engine::record().lastInput[0], 128);
        } else {
            float f[3];
            // The planes lie 4 pixels x 4 bytes = 16 bytes apart. From 128 the values 24, 11 and 5
            // remain, so the means taken off are 104, 117 and 123 in plane order.
            std::memcpy(&f[0], net.handle->dla->input, 4);
            std::memcpy(&f[1], net.handle->dla->input + 16, 4);
            std::memcpy(&f[2], net.handle->dla->input + 32, 4);
            EXPECT_EQ(f[0], 24.0f);
            EXPECT_EQ(f[1], 11.0f);
            EXPECT_EQ(f[2], 5.0f);
        }
    }
}

TEST_F(DlaLib, RegionsAndPicturesAreHeldInBounds)
{
    Model model(withHead(classifier()));
    Net net(model, NetOptions{1, 1, 64, 64});
    ASSERT_EQ(net.rc, VCA_LIB_OK);
    fake_engine::setNetwork(classifierNetwork(1));
    // A region reaching past the picture on every side is clamped to it.
    Call call;
    // The region runs from -0.5 to 2.5 across and from 0.9 to 5.9 down. The picture is blue all
    // over, so whatever part remains after clamping must rank as blue.
    call.add(Picture(64, 48, kBlue.y, kBlue.u, kBlue.v), -0.5f, 0.9f, 3.0f, 5.0f);
    ASSERT_EQ(call.run(net.handle), VCA_LIB_OK);
    EXPECT_EQ(call.result().bestId, 21);
    // A picture larger than the maximum given at creation is refused.
    Call big;
    // Only the width of 96 exceeds the limit of 64; the height of 64 is still allowed.
    big.add(Picture(96, 64, kBlue.y, kBlue.u, kBlue.v));
    testing::internal::CaptureStdout();
    EXPECT_EQ(big.run(net.handle), 0);
    testing::internal::GetCapturedStdout();
    // A missing plane and record lengths.
    Call missing;
    missing.add(Picture(32, 32, 1, 2, 3));
    missing.bindAll();
    // Clears the pointer in the bound record, then calls the library directly, as run() would bind
    // it again.
    missing.images[0].v = nullptr;
    EXPECT_EQ(VEZCLS_Process(net.handle, &missing.in, sizeof missing.in, &missing.out, sizeof missing.out),
              VCA_LIB_ERR_NULL);
    // The plane is still null here, yet the wrong record length decides the code.
    EXPECT_EQ(VEZCLS_Process(net.handle, &missing.in, 1000, &missing.out, sizeof missing.out), VCA_LIB_ERR_PARAM);
    EXPECT_TRUE(net.memory.intact());
}

TEST_F(DlaLib, LifeCycleCallsTheEngine)
{
    {
        Model model(withHead(classifier()));
        ASSERT_EQ(model.rc, VCA_LIB_OK);
        {
            // The inner scope ends the Net, and so releases the classifier, before its model is
            // released.
            Net net(model, NetOptions{});
            ASSERT_EQ(net.rc, VCA_LIB_OK);
        }
        EXPECT_EQ(VEZCLS_ReleaseModel(model.handle), VCA_LIB_OK);
        // The second release of the same handle also succeeds, but the engine's count below stays
        // at 1, so only one of the two calls reaches it.
        EXPECT_EQ(VEZCLS_ReleaseModelEX(model.handle, 0, 0, 0), VCA_LIB_OK);
    }
    EXPECT_EQ(fake_engine::record().createModel, 1);
    EXPECT_EQ(fake_engine::record().create, 1);
    EXPECT_EQ(fake_engine::record().release, 1);
    EXPECT_EQ(fake_engine::record().releaseModel, 1);
    EXPECT_EQ(VEZCLS_Release(nullptr), VCA_LIB_ERR_NULL);
    EXPECT_EQ(VEZCLS_ReleaseModel(nullptr), VCA_LIB_ERR_NULL);

    // An engine failure is reported as 0 after the layer's line.
    Model model(withHead(classifier()));
    Net net(model, NetOptions{});
    // The forced engine code passes through to the printed line unchanged, while the caller
    // receives only 0.
    fake_engine::setProcessResult(VZANN_ERR_NO_MEMORY);
    Call call;
    call.add(Picture(32, 32, 1, 2, 3));
    testing::internal::CaptureStdout();
    EXPECT_EQ(call.run(net.handle), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "VEZDLA_Process error! ret=86211005\n");
}

} // namespace
