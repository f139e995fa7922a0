// The detector's package reader on kit packages of both versions, with and without a head:
// class slots, blobs, model values and the model section; refusals with their codes and
// lines; every malformed variant refused without a read outside the package.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frcnn_lines.h"
#include "frcnn_package.h"
#include "guarded_bytes.h"
#include "model_head.h"
#include "objectfind_errors.h"
#include "package_kit.h"

namespace {

using modelkit::ClassEntry;
using modelkit::PackageDesc;
using modelkit::PackageFault;
using modelkit::PkgTask;

// Holds the outcome of one read. The blob pointer leads into the package bytes rather than to a
// copy, so it may be used only while the buffer that was read is still alive.
struct ReadResult {
    int rc = 0;
    std::string printed;
    std::unique_ptr<FRCNN_MODEL_INFO> info = std::make_unique<FRCNN_MODEL_INFO>();
    const void* blob = nullptr;
    uint32_t blobSize = 0;
};

// Reads bytes as the detector interface does: skip a head of a detector letter, then read.
ReadResult readDetector(const GuardedBytes& bytes)
{
    ReadResult r;
    const uint8_t* package = nullptr;
    uint32_t length = 0;
    // A buffer without a detector head is not an error: package and length then cover the whole
    // buffer, and bare packages take the same path as headed ones. Only a truncated head stops
    // here, before the reader runs, so nothing is printed.
    if (mdl_head_locate(bytes.data(), bytes.size(), MDL_HEAD_DETECTOR_LETTERS, &package, &length) ==
        MDL_HEAD_TRUNCATED) {
        r.rc = FRCNN_ERR_PACKAGE;
        return r;
    }
    testing::internal::CaptureStdout();
    // This one entry point serves both versions. For a version-0 package the refusal lines name
    // the version-0 source and function, so it hands such packages on by itself.
    r.rc = FASTER_RCNN_analysis_model_info_depack(package, length, r.info.get(), &r.blob, &r.blobSize);
    r.printed = testing::internal::GetCapturedStdout();
    return r;
}

// Builds an attribute blob task. The reader reports the product of the four dimensions as its
// element count.
PkgTask blobTask(uint32_t id, std::vector<uint32_t> dims, uint32_t word)
{
    PkgTask t;
    t.type = 4;
    t.blobId = id;
    t.blobDims = std::move(dims);
    t.blobWord = word;
    return t;
}

// One net with two stages; the first stage's output holds a detection task with the class
// values 0, 2, 0, 5 and two attribute blobs; a second output of that stage changes B.
PackageDesc goodPackage(int version)
{
    // The values set below are all different, so a field read from the wrong place shows up in the
    // comparison.
    PackageDesc d = modelkit::singleTaskPackage(
        version,
        modelkit::detectionTask({{0, 10, 0, 500, 0}, {0, 11, 2, 600, 0}, {0, 12, 0, 700, 0}, {0, 13, 5, 800, 0}}));
    d.firstValue = 0x3F800000; // 1.0f as a raw word
    d.groupValue = 0x40000000; // 2.0f
    auto& stage = d.nets[0].stages[0];
    stage.value = 77;
    stage.outputs[0].valueB = 5;
    stage.outputs[0].tasks[0].bodyWord = 99;
    stage.outputs[0].tasks.push_back(blobTask(3, {2, 3, 1, 1}, 0x51));
    // A second output in the same stage checks what is merged: its blob joins the first output's
    // blob in the stage's list, while its B value replaces the earlier one.
    modelkit::PkgOutput second;
    second.valueB = 6;
    second.tasks.push_back(blobTask(4, {4, 1, 1, 1}, 0x52));
    stage.outputs.push_back(second);
    // Growing the list may move its elements, so the reference stage must not be used from here
    // on.
    d.nets[0].stages.push_back(modelkit::PkgStage{});
    d.nets[0].stages[1].value = 88;
    d.nets[0].stages[1].outputs.resize(1);
    // A different class value in the second stage shows that slot numbering starts afresh for each
    // stage.
    d.nets[0].stages[1].outputs[0].tasks.push_back(modelkit::detectionTask({{0, 1, 7, 100, 0}}));
    d.blob = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
    return d;
}

// The parameter is the package version and whether a head is put in front. Each test builds a
// plain description and lets bytesOf add the head, so the same expectations hold for both forms.
class DetectorPackage : public testing::TestWithParam<std::tuple<int, bool>> {
protected:
    std::vector<uint8_t> bytesOf(const PackageDesc& d) const { return bytesOf(modelkit::buildPackage(d)); }
    std::vector<uint8_t> bytesOf(const std::vector<uint8_t>& package) const
    {
        if (!std::get<1>(GetParam()))
            return package;
        modelkit::HeadDesc head;
        head.letter = 'C';
        head.versionWord = modelkit::packHeadVersion(1, 2, 3, 24, 5, 6);
        // Thirteen extension bytes after the 44-byte head put the package at offset 57, so the
        // reader must cope with a start that is not aligned.
        head.extension = std::vector<uint8_t>(13, 0xEE);
        return modelkit::addHead(head, package);
    }
    int version() const { return std::get<0>(GetParam()); }
};

TEST_P(DetectorPackage, ReadsSlotsBlobsAndModelValues)
{
    const PackageDesc d = goodPackage(version());
    const GuardedBytes bytes(bytesOf(d));
    const ReadResult r = readDetector(bytes);
    ASSERT_EQ(r.rc, VCA_LIB_OK) << r.printed;
    EXPECT_EQ(r.printed, "");

    const FRCNN_MODEL_INFO& info = *r.info;
    // Version 0 yields zero for this value even though the description sets it; the group value is
    // read in both versions.
    EXPECT_EQ(info.firstValue, version() == 1 ? 0u : 0x3F800000u);
    EXPECT_EQ(info.groupValue, 0x40000000u);
    ASSERT_EQ(info.netCount, 1u);
    EXPECT_EQ(info.nets[0].position, 0u);
    ASSERT_EQ(info.nets[0].stageCount, 2u);

    const FRCNN_STAGE_INFO& s = info.nets[0].stages[0];
    EXPECT_EQ(s.stageValue, 77u);
    EXPECT_EQ(s.outputValueB, 6u); // of the last output
    // The stage has three tasks, but the two blobs are counted apart in blobCount, leaving one
    // detection task here.
    EXPECT_EQ(s.taskCount, 1u);
    // The mask combines the task types met in the stage: 4 from the blobs and 1 from the detection
    // task.
    EXPECT_EQ(s.typeMask, 5u);
    EXPECT_EQ(s.bodyWord, 99u);
    ASSERT_EQ(s.detCount, 4u);
    // A slot numbers the distinct class values in order of first appearance: 0 gets slot 0, 2 gets
    // slot 1, the repeated 0 reuses slot 0 and 5 gets slot 2. That makes the class count 3 for
    // four entries.
    const uint32_t slots[] = {0, 1, 0, 2};
    const uint32_t values[] = {0, 2, 0, 5};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s.det[i].slot, slots[i]) << i;
        EXPECT_EQ(s.det[i].classValue, values[i]) << i;
        EXPECT_EQ(s.det[i].label, 10u + i) << i;
        EXPECT_EQ(s.det[i].threshold, 500u + 100 * i) << i;
    }
    EXPECT_EQ(s.classCount, 3u);
    ASSERT_EQ(s.blobCount, 2u);
    EXPECT_EQ(s.blobs[0].blobId, 3u);
    // The product of the dimensions 2, 3, 1 and 1.
    EXPECT_EQ(s.blobs[0].elementCount, 6u);
    EXPECT_EQ(s.blobs[0].blobWord, 0x51u);
    EXPECT_EQ(s.blobs[1].elementCount, 4u);

    const FRCNN_STAGE_INFO& s1 = info.nets[0].stages[1];
    EXPECT_EQ(s1.stageValue, 88u);
    EXPECT_EQ(s1.classCount, 1u);
    EXPECT_EQ(s1.det[0].classValue, 7u);

    ASSERT_EQ(r.blobSize, d.blob.size());
    const auto* blob = static_cast<const uint8_t*>(r.blob);
    EXPECT_EQ(std::vector<uint8_t>(blob, blob + r.blobSize), d.blob);
    EXPECT_EQ(blob + r.blobSize, bytes.data() + bytes.size()); // the model section ends the package
}

// One package with the code and printed line expected for each version. Cases at an accepted limit
// are in the same table with VCA_LIB_OK, so each of them fixes the boundary next to its refused
// neighbour.
struct Refusal {
    const char* name;
    PackageDesc desc;
    int code;
    int lineV1; // 0: no line
    int lineV0;
};

TEST_P(DetectorPackage, RefusesCountsAndValuesWithTheirLines)
{
    const int v = version();
    std::vector<Refusal> cases;
    {
        PackageDesc d = goodPackage(v);
        const modelkit::PkgNet net = d.nets[0];
        d.nets.resize(9, net);
        // The table keeps its own copy of the description, so changing d afterwards for the next
        // case leaves this one as it was.
        cases.push_back({"9 nets", d, FRCNN_ERR_PACKAGE, 233, 228});
        d.nets.clear();
        // An empty list is refused at the same line as one that is too long.
        cases.push_back({"0 nets", d, FRCNN_ERR_PACKAGE, 233, 228});
    }
    {
        PackageDesc d = goodPackage(v);
        const modelkit::PkgStage stage = d.nets[0].stages[1];
        d.nets[0].stages.resize(9, stage);
        cases.push_back({"9 stages", d, FRCNN_ERR_PACKAGE, 0, 0});
    }
    {
        PackageDesc d = goodPackage(v);
        d.nets[0].stages[0].outputs[0].tasks[0].entries.resize(17);
        cases.push_back({"17 entries", d, FRCNN_ERR_PACKAGE, 0, 0});
        // Sixteen entries is the largest count a task may have; one more, as above, is refused
        // without a line.
        d.nets[0].stages[0].outputs[0].tasks[0].entries.resize(16);
        cases.push_back({"16 entries", d, VCA_LIB_OK, 0, 0});
    }
    {
        PackageDesc d = goodPackage(v);
        auto& tasks = d.nets[0].stages[0].outputs[1].tasks;
        const PkgTask blob = tasks[0];
        tasks.resize(7, blob); // with the first output's blob: 8 in the stage
        cases.push_back({"8 blobs", d, VCA_LIB_OK, 0, 0});
        // This output now has eight blobs and the first output has one. Eight in one stage passed
        // above, so the limit counts across the outputs of a stage, not within one output.
        tasks.push_back(blob);
        cases.push_back({"9 blobs", d, FRCNN_ERR_PACKAGE, 0, 0});
    }
    {
        PackageDesc d = goodPackage(v);
        d.nets[0].stages[0].outputs[0].tasks[0].entries[1].e2 = 15;
        cases.push_back({"class value 15", d, VCA_LIB_OK, 0, 0});
        // Class values run from 0 to 15. The first one beyond has its own error code, and its line
        // comes from the function that reads tasks.
        d.nets[0].stages[0].outputs[0].tasks[0].entries[1].e2 = 16;
        cases.push_back({"class value 16", d, FRCNN_ERR_CLASS_SLOT, 57, 66});
    }
    {
        PackageDesc d = goodPackage(v);
        d.nets[0].stages[0].outputs[0].tasks[0].type = 2;
        cases.push_back({"task type 2", d, FRCNN_ERR_PACKAGE, 0, 0});
    }
    {
        PackageDesc d = goodPackage(v);
        // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits. The product must be checked for
        // overflow, or the blob would be reported with no elements.
        d.nets[0].stages[0].outputs[1].tasks[0].blobDims = {65536, 65536, 1, 1};
        cases.push_back({"element count past 32 bits", d, FRCNN_ERR_PACKAGE, 0, 0});
    }
    {
        PackageDesc d = goodPackage(v);
        d.treeAfterModel = true;
        // The group must come before the model section; breaking that order is refused at the same
        // lines as a malformed group record.
        cases.push_back({"group behind the model section", d, FRCNN_ERR_PACKAGE, 211, 203});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GuardedBytes bytes(bytesOf(c.desc));
        const ReadResult r = readDetector(bytes);
        EXPECT_EQ(r.rc, c.code);
        const int line = v == 1 ? c.lineV1 : c.lineV0;
        // Zero stands for silence, which covers both the accepted cases and the refusals that
        // print nothing.
        if (line == 0) {
            EXPECT_EQ(r.printed, "");
        } else if (c.code == FRCNN_ERR_CLASS_SLOT) {
            // The task function reports this refusal itself, while the other lines come from the
            // entry function. Version 0 differs in both the source name and the function name.
            EXPECT_EQ(r.printed,
                      frcnnLine(v == 1 ? "depack" : "depack_v0", line, v == 1 ? "task_depack" : "task_depack_v0"));
        } else {
            EXPECT_EQ(r.printed, frcnnLine(v == 1 ? "depack" : "depack_v0", line,
                                           v == 1 ? "FASTER_RCNN_analysis_model_info_depack"
                                                  : "FASTER_RCNN_analysis_model_info_depack_v0"));
        }
    }
}

TEST_P(DetectorPackage, EveryMalformedVariantIsRefused)
{
    const int v = version();
    struct Variant {
        PackageFault fault;
        int line;
    };
    const Variant variants[] = {
        {PackageFault::ModelSection, 0},
        {PackageFault::GroupTable, 0},
        {PackageFault::GroupRecord, v == 1 ? 211 : 203},
        {PackageFault::NetList, 0},
        {PackageFault::NetRecord, 0},
        {PackageFault::StageList, 0},
        {PackageFault::StageRecord, 0},
        {PackageFault::OutputList, 0},
        {PackageFault::OutputRecord, 0},
        {PackageFault::TaskList, 0},
        {PackageFault::TaskRecord, 0},
        {PackageFault::TaskBody, 0},
        {PackageFault::EntryList, 0},
        {PackageFault::Entry, 0},
        {PackageFault::BlobSizePastEnd, 0},
        {PackageFault::BadMagic, 0},
        {PackageFault::GroupCount2, v == 1 ? 210 : 202},
    };
    // Seventeen faults with two kinds of offset make 34 packages for each pairing of version and
    // head.
    for (const auto how : {modelkit::FaultOffset::Straddle, modelkit::FaultOffset::Wrap}) {
        for (const auto& variant : variants) {
            SCOPED_TRACE(static_cast<int>(variant.fault));
            // The fault is built into the package before the head is added, so its offsets stay
            // relative to the package and not to the whole buffer.
            const GuardedBytes bytes(bytesOf(modelkit::buildMalformedPackage(goodPackage(v), variant.fault, how)));
            const ReadResult r = readDetector(bytes);
            EXPECT_EQ(r.rc, FRCNN_ERR_PACKAGE);
            // Looks for the line number anywhere in the text, unlike the refusal test above, which
            // compares the complete line.
            if (variant.line != 0)
                EXPECT_NE(r.printed.find(std::to_string(variant.line)), std::string::npos) << r.printed;
            else
                EXPECT_EQ(r.printed, "");
        }
    }
}

// Two versions, each with and without a head, give four runs. The names use letters and
// underscores because the test framework accepts only letters, digits and underscores in them.
INSTANTIATE_TEST_SUITE_P(Versions, DetectorPackage, testing::Combine(testing::Values(1, 0), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<int, bool>>& info) {
                             return std::string(std::get<0>(info.param) == 1 ? "VMDL" : "VMFP") +
                                    (std::get<1>(info.param) ? "_head" : "_bare");
                         });

TEST(DetectorPackageHead, LetterOutsideAToEIsNoHeadForTheDetector)
{
    modelkit::HeadDesc head;
    head.letter = 'F';
    const auto bytes = modelkit::addHead(head, modelkit::buildPackage(goodPackage(1)));
    const GuardedBytes guarded(bytes);
    const uint8_t* package = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(mdl_head_locate(guarded.data(), guarded.size(), MDL_HEAD_DETECTOR_LETTERS, &package, &length),
              MDL_HEAD_NONE);
    // When no head is found, the outputs still describe the whole buffer. The reader then meets
    // the head's own first bytes where the package magic should be.
    EXPECT_EQ(package, guarded.data());
    EXPECT_EQ(length, guarded.size());
    const ReadResult r = readDetector(guarded);
    EXPECT_EQ(r.rc, FRCNN_ERR_PACKAGE); // "ZZFM" is no package magic
    EXPECT_EQ(r.printed, "");

    // The same buffer has a head once any letter is allowed. This head has no extension, so
    // exactly 44 bytes are skipped.
    EXPECT_EQ(mdl_head_locate(guarded.data(), guarded.size(), MDL_HEAD_ANY_LETTER, &package, &length), MDL_HEAD_FOUND);
    EXPECT_EQ(length, guarded.size() - 44);
}

TEST(DetectorPackageHead, ExtensionPastTheBufferIsRefused)
{
    const auto package = modelkit::buildPackage(goodPackage(1));
    // The first length is one byte too long. The other two are near the 32-bit limit, where adding
    // the 44-byte head wraps: 0xFFFFFFD4 + 44 is 0 and 0xFFFFFFFF + 44 is 43. A check on the
    // wrapped sum would let them pass.
    for (const int64_t extension : {int64_t(package.size()) + 1, int64_t(0xFFFFFFFF), int64_t(0xFFFFFFD4)}) {
        modelkit::HeadDesc head;
        head.letter = 'A';
        head.extensionLength = extension;
        const GuardedBytes guarded(modelkit::addHead(head, package));
        const uint8_t* start = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(mdl_head_locate(guarded.data(), guarded.size(), MDL_HEAD_DETECTOR_LETTERS, &start, &length),
                  MDL_HEAD_TRUNCATED)
            << extension;
    }
    // The whole package as extension leaves an empty package, which the reader refuses.
    modelkit::HeadDesc head;
    // This is the boundary next to the first length refused above: the extension ends exactly at
    // the end of the buffer.
    head.extensionLength = static_cast<int64_t>(package.size());
    const GuardedBytes guarded(modelkit::addHead(head, package));
    const ReadResult r = readDetector(guarded);
    EXPECT_EQ(r.rc, FRCNN_ERR_PACKAGE);
    // A head cut short of its 44 bytes.
    const std::vector<uint8_t> cut = {'Z', 'Z', 'A', 'M', 0, 0};
    const GuardedBytes shortHead(cut);
    const uint8_t* start = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(mdl_head_locate(shortHead.data(), shortHead.size(), MDL_HEAD_ANY_LETTER, &start, &length),
              MDL_HEAD_TRUNCATED);
}

// Calls the reader directly, because readDetector passes valid output pointers each time and could
// not produce these cases.
TEST(DetectorPackageNulls, PrintTheirLines)
{
    const auto bytes = modelkit::buildPackage(goodPackage(1));
    auto holder = std::make_unique<FRCNN_MODEL_INFO>();
    FRCNN_MODEL_INFO* info = holder.get();
    const void* blob = nullptr;
    uint32_t size = 0;
    const std::string v1 = "FASTER_RCNN_analysis_model_info_depack";
    struct Case {
        const void* package;
        FRCNN_MODEL_INFO* info;
        const void** blob;
        uint32_t* size;
        int line;
    };
    // The arguments are checked in pairs: the package and the info record share one line, the two
    // blob outputs share the next.
    const Case cases[] = {{nullptr, info, &blob, &size, 174},
                          {bytes.data(), nullptr, &blob, &size, 174},
                          {bytes.data(), info, nullptr, &size, 175},
                          {bytes.data(), info, &blob, nullptr, 175}};
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(FASTER_RCNN_analysis_model_info_depack(c.package, static_cast<uint32_t>(bytes.size()), c.info, c.blob,
                                                         c.size),
                  FRCNN_ERR_PACKAGE);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), frcnnLine("depack", c.line, v1));
    }
    testing::internal::CaptureStdout();
    // The version-0 entry point has its own null check, reported under its own source name, line
    // and function name.
    EXPECT_EQ(FASTER_RCNN_analysis_model_info_depack_v0(nullptr, 0, info, &blob, &size), FRCNN_ERR_PACKAGE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), frcnnLine("depack_v0", 183, v1 + "_v0"));
    // The version-0 reader does not take a version-1 package.
    EXPECT_EQ(FASTER_RCNN_analysis_model_info_depack_v0(bytes.data(), static_cast<uint32_t>(bytes.size()), info, &blob,
                                                        &size),
              FRCNN_ERR_PACKAGE);
}

} // namespace
