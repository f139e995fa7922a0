// The detector library over a scripted engine whose network returns exact detection records:
// the life cycle and its memory, the decode rules of the core, the interface's checks and
// the spreading of a call's frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_engine.h"
#include "guarded_memory.h"
#include "frcnn_lib.h"
#include "frcnn_lines.h"
#include "objectfind_errors.h"
#include "package_kit.h"

namespace {

// The fixture's picture size. Expected boxes below are written as pixels divided by 800, because
// the library reports fractions of the picture.
constexpr uint32_t kWidth = 800, kHeight = 480;

using Memory = objectfind_test::GuardedMemory;

// Label 0 -> class value 1 (human), label 1 -> class value 2 (vehicle), threshold 500.
modelkit::PackageDesc detectorPackage(std::vector<modelkit::ClassEntry> entries = {{0, 0, 1, 500, 0},
                                                                                   {0, 1, 2, 500, 0}})
{
    modelkit::PackageDesc d = modelkit::singleTaskPackage(1, modelkit::detectionTask(entries), {1, 2, 3, 4, 5, 6});
    // This value comes back as modelValueB in each list of the task. The two-task test gives its
    // second package another one, which shows which task stamped a list.
    d.groupValue = 0x40000000;
    d.width = kWidth;
    d.height = kHeight;
    return d;
}

// Puts a head in front of the package. The life cycle test loads this form and the others mostly
// the bare package, so both are exercised.
std::vector<uint8_t> withHead(const modelkit::PackageDesc& d)
{
    modelkit::HeadDesc head;
    head.letter = 'C';
    return modelkit::addHead(head, modelkit::buildPackage(d));
}

// The defaults describe one frame per call over the whole picture. A test changes only the field
// it is about.
struct Options {
    int32_t maxObjects = 10;
    int32_t framesPerCall = 1;
    uint32_t batchType = 0;
    int32_t framesPerInput = 1;
    float regionW = 1.0f;
};

// Runs the whole set-up in its constructor and stops at the first failing step. Codes of steps not
// reached stay 0, so a refused size request shows in sizeRc and not in rc.
struct Detector {
    // modelParam points into these bytes, so they are kept for the fixture's whole life.
    std::vector<std::vector<uint8_t>> packages;
    FRCNN_MODEL_PARAM modelParam{};
    std::vector<MEM_TAB> modelTable;
    Memory modelMemory;
    FRCNN_MODEL* model = nullptr;
    FRCNN_INPUT_INFO input{};
    FRCNN_CREATE_PARAM param{};
    MEM_TAB table[4] = {};
    Memory memory;
    FRCNN_HANDLE* handle = nullptr;
    int modelRc = 0, sizeRc = 0, rc = 0;

    explicit Detector(std::vector<std::vector<uint8_t>> pkgs, const Options& o = {}) : packages(std::move(pkgs))
    {
        modelParam.count = static_cast<uint32_t>(packages.size());
        // The loop stops at 16 packages, but count keeps the real number, which leaves the refusal
        // of too many packages to the library.
        for (size_t i = 0; i < packages.size() && i < 16; ++i) {
            modelParam.packages[i].size = static_cast<uint32_t>(packages[i].size());
            modelParam.packages[i].package = packages[i].data();
        }
        // One entry plus eight per package, with room for one package even when there are none.
        // Two packages give 17 entries.
        modelTable.resize(1 + 8 * std::max<size_t>(packages.size(), 1));
        modelRc = DEZUVIROZ_OZUZ_GetModelMemSize(&modelParam, modelTable.data());
        if (modelRc != VCA_LIB_OK)
            return;
        // The order is fixed: the size call fills the table, the memory is attached to it, and
        // only then can the model be created. The handle below follows the same three steps.
        modelMemory.allocate(modelTable.data(), static_cast<int>(modelTable.size()));
        modelRc = DEZUVIROZ_OZUZ_CreateModel(&modelParam, modelTable.data(), &model);
        if (modelRc != VCA_LIB_OK)
            return;
        // Only the picture's size, pitches and format are given here. The planes arrive with each
        // process call.
        input.image.width = kWidth;
        input.image.height = kHeight;
        input.image.lumaPitch = input.image.chromaPitch = kWidth;
        input.image.format = VCA_IMAGE_FORMAT_NV12;
        param.batchType = o.batchType;
        param.model = model;
        param.region.enable = 1;
        param.region.w = o.regionW;
        param.region.h = 1.0f;
        param.region.scale = 1.0f;
        param.maxObjects = o.maxObjects;
        param.framesPerInput = o.framesPerInput;
        param.framesPerCall = o.framesPerCall;
        // Sizing and creation get the same input and parameters, because the memory was measured
        // for exactly these.
        sizeRc = DEZUVIROZ_OZUZ_GetMemSize(&input, table, &param, sizeof param);
        if (sizeRc != VCA_LIB_OK)
            return;
        memory.allocate(table, 4);
        rc = DEZUVIROZ_OZUZ_Create(&input, table, &handle, &param, sizeof param);
    }
    // The handle goes before the model it was created with. The memory members are destroyed after
    // this body, so both releases still find their memory in place.
    ~Detector()
    {
        if (handle != nullptr)
            DEZUVIROZ_OZUZ_Release(handle);
        if (model != nullptr)
            DEZUVIROZ_OZUZ_ReleaseModel(model);
    }
};

// An NV12 picture that owns its planes. Moving it, as a growing vector does, keeps the image
// pointers valid because the buffers move along, whereas a copy would point at the source's
// planes.
struct Picture {
    std::vector<uint8_t> luma, chroma;
    VCA_IMAGE image{};
    explicit Picture(uint32_t pitch = kWidth)
    {
        luma.resize(size_t(pitch) * kHeight);
        // NV12 has half as many chroma rows as luma rows. The constant 128 lets a test tell chroma
        // from luma in the network's input.
        chroma.resize(size_t(pitch) * kHeight / 2, 128);
        // The period 251 does not divide the pitch, so neighbouring rows differ: at pitch 800 the
        // second row starts with 800 % 251 = 47. A copy with the wrong stride therefore shows.
        for (size_t i = 0; i < luma.size(); ++i)
            luma[i] = static_cast<uint8_t>(i % 251);
        image.width = kWidth;
        image.height = kHeight;
        image.lumaPitch = image.chromaPitch = pitch;
        image.format = VCA_IMAGE_FORMAT_NV12;
        image.kind = VCA_IMAGE_KIND_YUV;
        image.luma = luma.data();
        image.chroma = image.third = chroma.data();
    }
};

// Holds one call's pictures, parameters and results. The same object can be run again, and the
// library may write to param, as the scale test below relies on.
struct Call {
    std::vector<Picture> pictures;
    std::vector<VCA_IMAGE> images;
    FRCNN_PROC_PARAM param{};
    std::unique_ptr<FRCNN_OUT_INFO> out = std::make_unique<FRCNN_OUT_INFO>();
    std::string printed;

    explicit Call(int frames = 1, uint32_t pitch = kWidth)
    {
        for (int i = 0; i < frames; ++i)
            pictures.emplace_back(pitch);
        param.frameCount = frames;
        // Every task starts enabled, and a test switches off the ones it wants skipped.
        for (auto& e : param.enables)
            e = 1;
        param.scaleX = param.scaleY = param.procScale = 1.0f;
    }
    // The images are collected afresh on each run, so a change to a picture's image between
    // construction and run takes effect. Printed text goes to printed even when the call fails.
    int run(FRCNN_HANDLE* handle)
    {
        images.clear();
        for (auto& p : pictures)
            images.push_back(p.image);
        testing::internal::CaptureStdout();
        const int rc = DEZUVIROZ_OZUZ_Process(handle, images.data(), &param, sizeof param, out.get(), sizeof *out);
        printed = testing::internal::GetCapturedStdout();
        return rc;
    }
    // The first index is the list within a frame, counted through all tasks, not a class value.
    const VCA_TARGET_LIST& list(int c, int frame = 0) const { return out->frames[frame].lists[c]; }
};

using Record = std::vector<float>;

// A network that returns the given detection records (each L floats).
fake_engine::Network records(std::vector<Record> recs, uint32_t length = 7)
{
    // The records are captured by value because the engine calls this after records() has
    // returned. A record of 7 floats holds label, confidence, left, top, right, bottom and picture
    // index. The length is only declared, so it must match the floats given.
    return [recs, length](const fake_engine::Input&) {
        fake_engine::Output o{{static_cast<uint32_t>(recs.size()), length, 1, 1}, {}};
        for (const auto& r : recs)
            o.data.insert(o.data.end(), r.begin(), r.end());
        return std::vector<fake_engine::Output>{o};
    };
}

class DetectorLib : public testing::Test {
protected:
    // The scripted engine is global state, so each test starts by clearing the previous network
    // and recordings.
    void SetUp() override { fake_engine::reset(); }
};

TEST_F(DetectorLib, LifeCycleDecodesBothClasses)
{
    Detector d({withHead(detectorPackage())});
    ASSERT_EQ(d.modelRc, VCA_LIB_OK);
    ASSERT_EQ(d.rc, VCA_LIB_OK);
    EXPECT_EQ(d.handle->maxObjects, 64u); // 10 objects give room for 64
    // The third record has label -1 and the highest confidence. The counts of 1 per list below
    // show that it is dropped.
    fake_engine::setNetwork(
        records({{0, 0.9f, 100, 50, 300, 250, 0}, {1, 0.8f, 400, 100, 700, 400, 0}, {-1, 0.99f, 0, 0, 10, 10, 0}}));
    Call call;
    ASSERT_EQ(call.run(d.handle), VCA_LIB_OK) << call.printed;
    EXPECT_EQ(call.out->frameNum, 1);
    // The total counts lists, not objects: the empty picture further down still reports 2.
    EXPECT_EQ(call.out->frames[0].total, 2u);
    const VCA_TARGET_LIST& human = call.list(0);
    ASSERT_EQ(human.count, 1u);
    EXPECT_EQ(human.targets[0].type, 1u);
    // Confidences are reported in thousandths, so 0.9 becomes 900.
    EXPECT_EQ(human.targets[0].confidence, 900);
    EXPECT_FLOAT_EQ(human.targets[0].x, 100.0f / 800);
    // The width comes from the two edges: (300 - 100) / 800 = 0.25.
    EXPECT_FLOAT_EQ(human.targets[0].w, 200.0f / 800);
    EXPECT_EQ(human.modelValueA, 0u);
    EXPECT_EQ(human.modelValueB, 0x40000000u);
    const VCA_TARGET_LIST& vehicle = call.list(1);
    ASSERT_EQ(vehicle.count, 1u);
    EXPECT_EQ(vehicle.targets[0].type, 2u);
    // The package has no blob task, so targets carry no attribute set.
    EXPECT_EQ(vehicle.targets[0].attrSet, nullptr);
    ASSERT_NE(call.out->info, nullptr);
    // This total does count objects, one human and one vehicle.
    EXPECT_EQ(call.out->info->totalTargets, 2u);
    EXPECT_EQ(call.out->info->width, kWidth);
    // The network saw 1 x 3 x 480 x 800 bytes of NV12: the picture's luma first.
    const auto& seen = fake_engine::record().lastInput;
    // The input has room for three full planes, 1152000 bytes, of which an NV12 picture fills
    // 576000.
    ASSERT_EQ(seen.size(), size_t(kWidth) * kHeight * 3);
    EXPECT_EQ(std::memcmp(seen.data(), call.pictures[0].luma.data(), kWidth * kHeight), 0);
    // The first byte after the luma plane is the chroma constant.
    EXPECT_EQ(seen[kWidth * kHeight], 128);
    // Checked after a process call, so writes beyond the requested memory during creation or
    // processing would show.
    EXPECT_TRUE(d.memory.intact());
    EXPECT_TRUE(d.modelMemory.intact());

    // A grey picture: two empty lists that keep their types in slot 0.
    fake_engine::setNetwork(records({}));
    Call grey;
    ASSERT_EQ(grey.run(d.handle), VCA_LIB_OK);
    EXPECT_EQ(grey.out->frames[0].total, 2u);
    EXPECT_EQ(grey.list(0).count, 0u);
    // A type in slot 0 does not mean that an object was found, so readers must look at count
    // first.
    EXPECT_EQ(grey.list(0).targets[0].type, 1u);
}

TEST_F(DetectorLib, MemorySizesFollowTheFormula)
{
    // The capacity that 10 requested objects are raised to, as the life cycle test shows.
    const uint64_t m = 64;
    // Rounds up to a multiple of 128, so 12 becomes 128 and 768 stays 768.
    auto r128 = [](uint64_t v) { return (v + 127) / 128 * 128; };
    // Post-processing, the core (merge scratch, two scripted engine entries, input buffer),
    // the target arrays, the handle and lists, the final reserve.
    const uint64_t core = 768 + r128(12 * m) + r128(16 * m) + r128(28 * m) + r128(4 * m) + 512 + 256 +
                          r128(uint64_t(kWidth) * kHeight * 3 / 2);
    // With m = 64 the core is 581376 bytes and the whole 2672512. Of that, the target arrays take
    // 448 * 4352 = 1949696.
    const uint64_t base = r128(m * 1664 + 1792) + r128(core) + 448 * r128(68 * m) + 32128 + 1024;
    Detector plain({modelkit::buildPackage(detectorPackage())});
    ASSERT_EQ(plain.rc, VCA_LIB_OK);
    EXPECT_EQ(plain.table[0].size, base);
    EXPECT_EQ(plain.table[1].size, 0u);
    EXPECT_EQ(plain.table[0].space, 16u);

    modelkit::PackageDesc withAttrs = detectorPackage();
    modelkit::PkgTask blob;
    blob.type = 4;
    // The blob has 3 x 1 x 1 x 1 = 3 elements, so each detection record grows from 7 to 10 floats.
    blob.blobDims = {3, 1, 1, 1};
    blob.blobWord = 0x33;
    withAttrs.nets[0].stages[0].outputs[0].tasks.push_back(blob);
    Detector attrs({modelkit::buildPackage(withAttrs)});
    ASSERT_EQ(attrs.rc, VCA_LIB_OK);
    // The attributes add 7340032 bytes of fixed room and 448 * 64 value blocks. Three floats take
    // 12 bytes, but each block is rounded to 128, which gives another 3670016.
    EXPECT_EQ(attrs.table[0].size, base + m * 57344 * 2 + 448 * m * r128(12));
    // The three floats after the picture index are the attribute values, and they must arrive in
    // order.
    fake_engine::setNetwork(records({{0, 0.9f, 100, 50, 300, 250, 0, 1.5f, 2.5f, 3.5f}}, 10));
    Call call;
    ASSERT_EQ(call.run(attrs.handle), VCA_LIB_OK) << call.printed;
    const VCA_TARGET& t = call.list(0).targets[0];
    ASSERT_NE(t.attrSet, nullptr);
    ASSERT_EQ(t.attrSet->count, 1u);
    EXPECT_EQ(t.attrSet->attrs[0].count, 3u);
    EXPECT_EQ(t.attrSet->attrs[0].word, 0x33u);
    EXPECT_EQ(t.attrSet->attrs[0].values[2], 3.5f);
    EXPECT_EQ(call.out->info->attrCount, 1u);
    EXPECT_TRUE(attrs.memory.intact());
}

// A refused record is dropped without failing the call, whereas a wrong record length fails the
// call as a whole.
TEST_F(DetectorLib, DecodeRules)
{
    Detector d({modelkit::buildPackage(detectorPackage())});
    ASSERT_EQ(d.rc, VCA_LIB_OK);
    struct Case {
        const char* name;
        std::vector<Record> recs;
        uint32_t humans;
        const char* printed;
    };
    // The score is compared in whole thousandths and must exceed the threshold of 500: 0.5004
    // becomes 500 and is dropped, 0.5011 becomes 501 and is kept. Only the label without an entry
    // prints a message.
    const Case cases[] = {
        {"score equal to the threshold", {{0, 0.5004f, 10, 10, 100, 100, 0}}, 0, ""},
        {"score above it", {{0, 0.5011f, 10, 10, 100, 100, 0}}, 1, ""},
        {"label without an entry", {{5, 0.9f, 10, 10, 100, 100, 0}}, 0, "cannot find det_info !!!!! \n"},
        {"negative right edge", {{0, 0.9f, 10, 10, -5, 100, 0}}, 0, ""},
        {"picture index 16", {{0, 0.9f, 10, 10, 100, 100, 16}}, 0, ""},
        {"picture index 1 of one", {{0, 0.9f, 10, 10, 100, 100, 1}}, 0, ""},
        {"NaN confidence", {{0, std::nanf(""), 10, 10, 100, 100, 0}}, 0, ""},
    };
    // One detector serves all cases, so a dropped record must leave nothing behind that changes
    // the next call.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_engine::setNetwork(records(c.recs));
        Call call;
        ASSERT_EQ(call.run(d.handle), VCA_LIB_OK);
        EXPECT_EQ(call.list(0).count, c.humans);
        EXPECT_EQ(call.printed, c.printed);
    }
    // Right edge past the picture: clipped to the last column.
    fake_engine::setNetwork(records({{0, 0.9f, 700, 10, 900, 100, 0}}));
    Call clip;
    ASSERT_EQ(clip.run(d.handle), VCA_LIB_OK);
    // The right edge 900 is cut to column 799, and 799 - 700 leaves a width of 99.
    EXPECT_FLOAT_EQ(clip.list(0).targets[0].w, 99.0f / 800);
    EXPECT_LE(clip.list(0).targets[0].x + clip.list(0).targets[0].w, 1.0f);
    // A full list drops the rest.
    std::vector<Record> many(70, Record{0, 0.9f, 10, 10, 100, 100, 0});
    fake_engine::setNetwork(records(many));
    Call full;
    ASSERT_EQ(full.run(d.handle), VCA_LIB_OK);
    // 70 records meet a capacity of 64. The boxes are identical but share one label, and they are
    // not merged.
    EXPECT_EQ(full.list(0).count, 64u);
    // A record length other than L.
    fake_engine::setNetwork(records({{0, 0.9f, 10, 10, 100, 100, 0, 1}}, 8));
    Call wrong;
    EXPECT_EQ(wrong.run(d.handle), FRCNN_ERR_COUNT);
    // The core prints its line first, then the interface prints its own while passing the code on.
    EXPECT_EQ(wrong.printed, frcnnLine("frcnn_lib", 821, "VEZFRCNN_Process") +
                                 frcnnLine("faster_rcnn_lib", 1588, "DEZUVIROZ_OZUZ_Process"));
}

TEST_F(DetectorLib, TwoTasksAndMergedLabels)
{
    // Task 0: two classes; task 1: three classes, labels 0 and 1 on one slot (merged).
    const auto first = modelkit::buildPackage(detectorPackage());
    // Class value 5 appears twice and takes one slot, so four entries give three lists.
    modelkit::PackageDesc second =
        detectorPackage({{0, 0, 5, 100, 0}, {0, 1, 5, 100, 0}, {0, 2, 6, 100, 0}, {0, 3, 7, 100, 0}});
    second.firstValue = 0;
    second.groupValue = 0x3F800000;
    Detector d({first, modelkit::buildPackage(second)});
    ASSERT_EQ(d.rc, VCA_LIB_OK);
    // Left edges 100 and 125 (exact fractions of 800), boxes 200 wide: similar.
    fake_engine::setNetwork(records(
        {{0, 0.9f, 100, 100, 300, 300, 0}, {1, 0.8f, 125, 100, 325, 300, 0}, {3, 0.7f, 500, 100, 540, 180, 0}}));
    Call call;
    ASSERT_EQ(call.run(d.handle), VCA_LIB_OK) << call.printed;
    // Two lists from the first task and three from the second.
    EXPECT_EQ(call.out->frames[0].total, 5u);
    // Task 0 fills lists 0 and 1; task 1 lists 2 to 4.
    EXPECT_EQ(call.list(0).count, 1u);
    // Both networks return the same three records. Label 3 has no entry in the first package, so
    // that task drops it, while the second puts it into list 4.
    EXPECT_EQ(call.list(1).count, 1u);
    ASSERT_EQ(call.list(2).count, 1u); // labels 0 and 1 merged into one box
    EXPECT_EQ(call.list(2).targets[0].type, 5u);
    // The merged box keeps the higher confidence of 0.9 and 0.8.
    EXPECT_EQ(call.list(2).targets[0].confidence, 900);
    EXPECT_FLOAT_EQ(call.list(2).targets[0].x * 800, 113.0f); // (100 + 125) / 2 = 112.5 -> 113
    // No record has label 2, but its list keeps its place so that list 4 does not move up.
    EXPECT_EQ(call.list(3).count, 0u);
    EXPECT_EQ(call.list(4).count, 1u);
    EXPECT_EQ(call.list(4).modelValueB, 0x3F800000u);

    // A disabled task still advances the offset and stamps its lists.
    call.param.enables[0] = 0;
    ASSERT_EQ(call.run(d.handle), VCA_LIB_OK);
    EXPECT_EQ(call.out->frames[0].total, 5u);
    EXPECT_EQ(call.list(0).count, 0u);
    EXPECT_EQ(call.list(0).modelValueB, 0x40000000u);
    EXPECT_EQ(call.list(2).count, 1u);
}

TEST_F(DetectorLib, InterfaceChecks)
{
    const auto pkg = modelkit::buildPackage(detectorPackage());
    {
        Options o;
        o.maxObjects = 4097;
        // The capture starts before the detector is built because the message is printed inside
        // its constructor.
        testing::internal::CaptureStdout();
        Detector d({pkg}, o);
        EXPECT_EQ(d.sizeRc, VCA_LIB_ERR_PARAM);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  frcnnLine("faster_rcnn_lib", 537, "DEZUVIROZ_OZUZ_GetMemSize"));
    }
    // N 8 with P 2 suits these types' geometry, and the expected code is the one for an
    // unsupported type, not the one for a bad batch.
    for (const uint32_t type : {1u, 2u, 4u}) {
        Options o;
        o.batchType = type;
        o.framesPerInput = 2;
        o.framesPerCall = 8;
        testing::internal::CaptureStdout();
        Detector d({pkg}, o);
        // The text is not compared here, but the capture has to be closed before the next round
        // opens one.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(d.sizeRc, FRCNN_ERR_BATCH_TYPE) << type;
    }
    {
        // Nine packages stay below the fixture's own limit of 16, so the refusal comes from the
        // library, at the model step.
        std::vector<std::vector<uint8_t>> nine(9, pkg);
        testing::internal::CaptureStdout();
        Detector d(nine);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(d.modelRc, VCA_LIB_ERR_PARAM);
    }
    uint32_t version = 0;
    // Key 7 works without a handle but insists on a size of exactly 4 bytes here: the 8-byte
    // request below is refused.
    EXPECT_EQ(DEZUVIROZ_OZUZ_GetConfig(nullptr, 7, &version, 4), VCA_LIB_OK);
    EXPECT_EQ(version, 0x086AC8F6u);
    uint64_t wide = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(DEZUVIROZ_OZUZ_GetConfig(nullptr, 7, &wide, 8), VCA_LIB_ERR_BUFFER);
    // Key 6 needs a handle. Without one the code is the null error, and with one this request is a
    // parameter error.
    EXPECT_EQ(DEZUVIROZ_OZUZ_GetConfig(nullptr, 6, &version, 4), VCA_LIB_ERR_NULL);
    testing::internal::GetCapturedStdout();

    Detector d({pkg});
    ASSERT_EQ(d.rc, VCA_LIB_OK);
    fake_engine::setNetwork(records({{0, 0.9f, 10, 10, 100, 100, 0}}));
    EXPECT_EQ(DEZUVIROZ_OZUZ_GetConfig(d.handle, 6, &version, 4), VCA_LIB_ERR_PARAM);
    Call close;
    // The nearest float is about 0.99999994, the last one below 1. The library takes it as 1 and
    // writes 1.0 back into the caller's parameters, while 0.9999 is refused.
    close.param.scaleX = 0.99999995f;
    ASSERT_EQ(close.run(d.handle), VCA_LIB_OK);
    EXPECT_EQ(close.param.scaleX, 1.0f);
    Call off;
    off.param.scaleX = 0.9999f;
    EXPECT_EQ(off.run(d.handle), VCA_LIB_ERR_PARAM);
    EXPECT_EQ(off.printed, frcnnLine("faster_rcnn_lib", 1427, "DEZUVIROZ_OZUZ_Process"));
    // Two frames are passed to a detector created for one per call.
    Call frames(2);
    EXPECT_EQ(frames.run(d.handle), FRCNN_ERR_COUNT);
    // A padded pitch: the same detections as the packed picture.
    Call padded(1, kWidth + 64);
    ASSERT_EQ(padded.run(d.handle), VCA_LIB_OK);
    EXPECT_EQ(padded.list(0).count, 1u);
    const auto& seen = fake_engine::record().lastInput;
    // The second row starts at byte 800 in the network's input and at byte 864 in the picture, so
    // the comparison fails if the padding is copied along.
    EXPECT_EQ(std::memcmp(seen.data() + kWidth, padded.pictures[0].luma.data() + kWidth + 64, kWidth), 0);
    Call small;
    // Only the described width changes, not the planes, so the refusal rests on the description
    // alone.
    small.pictures[0].image.width = 32;
    EXPECT_EQ(small.run(d.handle), VCA_LIB_ERR_SIZE);
}

// A region of half width passes both sizing and creation. The refusal comes with the process call,
// so a caller must not take a successful creation as proof of a usable region.
TEST_F(DetectorLib, RegionBelowOneCreatesButNeverProcesses)
{
    Options o;
    o.regionW = 0.5f;
    Detector d({modelkit::buildPackage(detectorPackage())}, o);
    ASSERT_EQ(d.rc, VCA_LIB_OK);
    Call call;
    EXPECT_EQ(call.run(d.handle), VCA_LIB_ERR_PARAM);
    EXPECT_EQ(call.printed, frcnnLine("faster_rcnn_lib", 1441, "DEZUVIROZ_OZUZ_Process"));
}

// The network runs once for three frames. Frame 0 holds the detection, and frames 1 and 2 get
// copies whose negative confidence, -850 for 850, tells them from a real result.
TEST_F(DetectorLib, ThreeFramesSpreadNegatedCopies)
{
    Options o;
    o.framesPerCall = 3;
    Detector d({modelkit::buildPackage(detectorPackage())}, o);
    ASSERT_EQ(d.rc, VCA_LIB_OK);
    fake_engine::setNetwork(records({{0, 0.85f, 10, 10, 100, 100, 0}}));
    Call call(3);
    ASSERT_EQ(call.run(d.handle), VCA_LIB_OK) << call.printed;
    EXPECT_EQ(call.out->frameNum, 3);
    EXPECT_EQ(call.list(0, 0).targets[0].confidence, 850);
    ASSERT_EQ(call.list(0, 1).count, 1u);
    EXPECT_EQ(call.list(0, 1).targets[0].confidence, -850);
    EXPECT_EQ(call.list(0, 2).targets[0].confidence, -850);
    // Only the three frames of the call are filled.
    EXPECT_EQ(call.list(0, 3).count, 0u);
    EXPECT_EQ(fake_engine::record().process, 1);
}

} // namespace

// The plugins' detection and classification tasks run the engine at once: each instance's
// outputs stay its own until that instance's next process call, whatever another instance runs
// meanwhile (a shared output list let one task read another's freed outputs).
TEST(ScriptedEngine, EachInstanceKeepsItsOutputsWhileAnotherRuns)
{
    // The network below is registered for these bytes, so the same blob must be used for the
    // model, the script and its removal.
    std::vector<uint8_t> blob(64, 7);
    VZANN_MODEL_PARAM modelParam{};
    modelParam.size = static_cast<uint32_t>(blob.size());
    modelParam.blob = blob.data();
    MEM_TAB modelTab[1] = {};
    ASSERT_EQ(VZANN_GetModelMemSize(&modelParam, modelTab), VZANN_OK);
    // Memory is held as 64-bit words for alignment, and the extra word covers the division's
    // remainder: 20 bytes give 3 words.
    std::vector<uint64_t> modelMemory(modelTab[0].size / 8 + 1);
    modelTab[0].base = modelMemory.data();
    VZANN_MODEL* model = nullptr;
    ASSERT_EQ(VZANN_CreateModel(&modelParam, modelTab, &model), VZANN_OK);
    // The network answers the input's first byte.
    fake_engine::setNetwork(blob, [](const fake_engine::Input& in) {
        // Sixteen copies of the input's first byte make each output name the instance it came
        // from.
        return std::vector<fake_engine::Output>{{{1, 16, 1, 1}, std::vector<float>(16, float(in.data[0]))}};
    });

    // Each instance owns its memory, which must stay in place until its handle is released.
    struct Instance {
        std::vector<uint64_t> memory[2];
        void* handle = nullptr;
        uint8_t picture[16] = {};
        VZANN_PROC_OUTPUT out{};
    } instances[2];
    for (int i = 0; i < 2; ++i) {
        Instance& n = instances[i];
        VZANN_CREATE_PARAM create{};
        create.extCount = 1;
        // Both instances use the same model, the arrangement in which outputs could get mixed up.
        create.ext[0].value = model;
        MEM_TAB tab[2] = {};
        ASSERT_EQ(VZANN_GetMemSize(&create, tab), VZANN_OK);
        for (int e = 0; e < 2; ++e) {
            n.memory[e].resize(tab[e].size / 8 + 1);
            tab[e].base = n.memory[e].data();
        }
        ASSERT_EQ(VZANN_Create(&create, tab, &n.handle), VZANN_OK);
        // The pictures are filled with 10 and 11, the values expected in the outputs.
        std::memset(n.picture, 10 + i, sizeof n.picture);
        VZANN_PROC_INPUT in{};
        in.inputCount = 1;
        in.inputs[0].blob.ndims = 4;
        // The shape 1 x 1 x 4 x 4 covers the 16 bytes of the picture.
        const uint32_t shape[4] = {1, 1, 4, 4};
        std::memcpy(in.inputs[0].blob.shape, shape, sizeof shape);
        in.inputs[0].blob.data = n.picture;
        ASSERT_EQ(VZANN_Process(n.handle, 0, &in, sizeof in, &n.out, sizeof n.out), VZANN_OK);
    }
    // Reading starts only after both instances have run, so instance 0 must still show 10 although
    // instance 1 has produced 11.
    for (int i = 0; i < 2; ++i) {
        const VZANN_PROC_OUTPUT& out = instances[i].out;
        ASSERT_EQ(out.outputCount, 1u) << i;
        const auto* values = static_cast<const float*>(out.outputs[0].data);
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(values[k], float(10 + i)) << "instance " << i << " value " << k;
    }
    // Both handles go before the model they share.
    for (Instance& n : instances)
        EXPECT_EQ(VZANN_Release(n.handle), VZANN_OK);
    EXPECT_EQ(VZANN_ReleaseModel(model), VZANN_OK);
    // This test does not use the resetting fixture, so it removes its own network.
    fake_engine::setNetwork(blob, nullptr);
}
