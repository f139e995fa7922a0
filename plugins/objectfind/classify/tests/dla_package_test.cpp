// The classification side's package calls on kit packages: the head's letter and version,
// the DLA sizing, carving and reading of both versions, the capacity refusals, and every
// malformed variant refused without a read outside the package.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dla_package.h"
#include "guarded_bytes.h"
#include "model_package.h"
#include "objectfind_errors.h"
#include "package_kit.h"

namespace {

using modelkit::ClassEntry;
using modelkit::PackageDesc;
using modelkit::PackageFault;
using modelkit::PkgTask;

// The word packs six fields from the top bit down: major 6 bits, minor 5, revision 5, year 7,
// month 4, day 5. For 0x08402933 the top six bits 000010 give major 2, the year bits 0010100 give
// 20, the month bits 1001 give 9 and the lowest five bits 10011 give 19.
TEST(ModelHead, VersionWordDecodesAndPacks)
{
    EXPECT_EQ(CLS_GetVersion(), 0x08402933u);
    MDL_HEAD_VERSION v{};
    mdl_head_decode_version(0x08402933u, &v);
    EXPECT_EQ(v.major, 2);
    EXPECT_EQ(v.minor, 2);
    EXPECT_EQ(v.revision, 0);
    EXPECT_EQ(v.year, 20);
    EXPECT_EQ(v.month, 9);
    EXPECT_EQ(v.day, 19);
    EXPECT_EQ(modelkit::packHeadVersion(2, 2, 0, 20, 9, 19), 0x08402933u);
    // Every field at its largest value makes a word of all ones, so a mask or shift that is one
    // bit out changes at least one result. Month 15 shows that decoding does not check the
    // calendar.
    mdl_head_decode_version(modelkit::packHeadVersion(63, 31, 31, 127, 15, 31), &v);
    EXPECT_EQ(v.major, 63);
    EXPECT_EQ(v.minor, 31);
    EXPECT_EQ(v.revision, 31);
    EXPECT_EQ(v.year, 127);
    EXPECT_EQ(v.month, 15);
    EXPECT_EQ(v.day, 31);
}

// Locating must step over the whole head, extension included, and hand back the exact bounds of
// the package behind it. The letter is reported to the caller, not used to refuse the head.
TEST(ModelHead, AnyLetterIsAHeadForTheClassifier)
{
    modelkit::HeadDesc head;
    head.letter = 'F';
    head.versionWord = 0x08402933u;
    head.extension = {1, 2, 3};
    const auto package = modelkit::buildPackage(modelkit::singleTaskPackage(1, modelkit::detectionTask({{}})));
    const GuardedBytes bytes(modelkit::addHead(head, package));
    const uint8_t* start = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(mdl_head_locate(bytes.data(), bytes.size(), MDL_HEAD_ANY_LETTER, &start, &length), MDL_HEAD_FOUND);
    // The package starts at an odd distance from the head, so nothing pads it to a word boundary
    // and code reading its fields cannot count on aligned addresses.
    EXPECT_EQ(start, bytes.data() + 47);
    EXPECT_EQ(length, package.size());
    EXPECT_EQ(std::memcmp(start, "VMDL", 4), 0);

    MDL_HEAD_VERSION v{};
    char letter = 0;
    EXPECT_EQ(get_mdl_head_info(bytes.data(), &v, &letter), VCA_LIB_OK);
    EXPECT_EQ(letter, 'F');
    EXPECT_EQ(v.year, 20);

    // The last member is the source line that get_mdl_head_info prints for that null argument.
    // Moving those checks within their own source file changes the expected text, so these numbers
    // must move with them.
    const struct {
        const void* head;
        MDL_HEAD_VERSION* version;
        char* letter;
        int line;
    } nulls[] = {{nullptr, &v, &letter, 39}, {bytes.data(), nullptr, &letter, 40}, {bytes.data(), &v, nullptr, 41}};
    for (const auto& c : nulls) {
        // A new capture for each case lets the whole output be compared, which also proves that
        // one null argument prints exactly one line.
        testing::internal::CaptureStdout();
        EXPECT_EQ(get_mdl_head_info(c.head, c.version, c.letter), VCA_LIB_ERR_NULL);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR]file=vez_cls_cfg, func=get_mdl_head_info, line=" +
                                                              std::to_string(c.line) + ", err=0x80000002\n");
    }
}

// One DLA read as the DLA library does it: size, carve the description, read.
struct DlaRead {
    // The three codes belong to steps that run in order, and a step that is not reached leaves its
    // code at 0. A value in rc therefore says something about the reader only when sizing and
    // carving both succeeded.
    int sizeRc = 0;
    int carveRc = 0;
    int rc = 0;
    // Starts at 0 because sizing adds to the value it is given. It then serves as the exact size
    // of the arena.
    uint32_t descBytes = 0;
    std::string printed;
    // Backing storage for info and the arrays carved behind it. It must neither be resized after
    // carving nor die before the last use of info.
    std::vector<uint8_t> memory;
    // Points into memory, and stays null when sizing fails.
    DLA_MODEL_INFO* info = nullptr;
    // Its blob pointer refers to the package bytes, so the GuardedBytes passed to readDla must
    // outlive any use of it.
    DLA_MODEL_FILE file{};
};

// With layoutFrom set, sizing and carving follow that package while the reader still gets bytes.
// This lets a test put a package before the reader that sizing would refuse, or one that does not
// match the carved description.
std::unique_ptr<DlaRead> readDla(const GuardedBytes& bytes, const GuardedBytes* layoutFrom = nullptr)
{
    auto r = std::make_unique<DlaRead>();
    testing::internal::CaptureStdout();
    const MDL_PACKAGE_REF ref{bytes.data(), bytes.size()};
    const MDL_PACKAGE_REF layout = layoutFrom ? MDL_PACKAGE_REF{layoutFrom->data(), layoutFrom->size()} : ref;
    DLA_MODEL_FILE sized{};
    r->sizeRc = dla_get_model_file(&layout, &sized, &r->descBytes);
    if (r->sizeRc == VCA_LIB_OK) {
        // The extra 128 bytes pay for the alignment below, which can skip up to 127 bytes at the
        // front.
        r->memory.resize(r->descBytes + 128);
        CLS_MEM_ARENA arena;
        const uintptr_t base = reinterpret_cast<uintptr_t>(r->memory.data());
        // Rounds the base up to a multiple of 128: 0x1005 becomes 0x1080, skipping 123 bytes. The
        // arena is told only descBytes, not the spare room, so carving has no more space than
        // sizing announced.
        DLA_init_arena(&arena, reinterpret_cast<void*>((base + 127) & ~uintptr_t(127)), r->descBytes);
        // The top-level description comes out of the same arena, ahead of its arrays. The sized
        // total includes 128 bytes for it.
        r->info = static_cast<DLA_MODEL_INFO*>(DLA_alloc_buffer(&arena, sizeof(DLA_MODEL_INFO), 128, 1));
        r->carveRc = dla_carve_model_info(&layout, &arena, r->info);
        if (r->carveRc == VCA_LIB_OK)
            r->rc = dla_file_depack(&ref, &r->file, r->info);
    }
    // Reached on success and failure alike, since the steps above nest and do not return early.
    // GoogleTest allows one stdout capture at a time, so an early return would leave it open and
    // break the next read.
    r->printed = testing::internal::GetCapturedStdout();
    return r;
}

// Each inner vector becomes a separate entry list of the same task. With several lists, the
// reader's result is the last one, not all of them joined.
PkgTask classTask(std::vector<std::vector<ClassEntry>> lists)
{
    PkgTask t;
    t.type = 2;
    t.classLists = std::move(lists);
    return t;
}

// An empty dims vector is valid and describes a single element, because the element count is a
// product that starts from 1.
PkgTask blobTask(std::vector<uint32_t> dims)
{
    PkgTask t;
    t.type = 4;
    t.blobId = 9;
    t.blobDims = std::move(dims);
    t.blobWord = 0x77;
    return t;
}

// Builds one entry for each dimension, while count is an independent number and can be pushed past
// its own limit alone.
PkgTask tensorTask(uint32_t dims, uint32_t count)
{
    PkgTask t;
    t.type = 16;
    t.tensorId = 5;
    for (uint32_t d = 0; d < dims; ++d) {
        // Sizes start at 2 and entry values differ by position, so a swapped index shows up. For
        // dims = 4 the sizes are 2, 3, 4, 5 and the last entry is {103, 203, 303}.
        t.tensorDims.push_back(d + 2);
        t.tensorEntries.push_back({100 + d, 200 + d, 300 + d});
    }
    t.tensorCount = count;
    return t;
}

// A version-1 package of every task type: net 0 with two stages, net 1 with one.
PackageDesc fullPackage()
{
    PackageDesc d;
    d.version = 1;
    d.label = "kit-classes";
    // Four different bytes, stored lowest first, so the reader's groupValue array should hold 1,
    // 2, 3, 4 in that order.
    d.groupValue = 0x04030201;
    d.width = 224;
    d.height = 112;
    // Zero here is read back as 3 channels.
    d.channels = 0;
    d.frameCount = 2;
    d.kind = 2;
    d.nets.resize(2);
    d.nets[0].stages.resize(2);
    auto& s0 = d.nets[0].stages[0];
    s0.value = 31;
    s0.outputs.resize(2);
    s0.outputs[0].valueA = 41;
    s0.outputs[0].valueB = 42;
    // The two lists differ in length and values, so the test can tell replacing from appending:
    // the result must be the second list's two entries, not three.
    PkgTask cls = classTask({{{1, 2, 3, 4, 5}}, {{10, 11, 12, 13, 14}, {20, 21, 22, 23, 24}}});
    cls.value = 6;
    cls.word = 0x1234;
    s0.outputs[0].tasks = {cls, blobTask({2, 3, 4})};
    // Class values 7, 3, 7 repeat on purpose. Slots go to distinct values in order of first
    // appearance, so the entries get slots 0, 1, 0.
    PkgTask det = modelkit::detectionTask({{0, 1, 7, 500, 70}, {0, 2, 3, 600, 30}, {0, 3, 7, 700, 71}});
    det.bodyWord = 0x99;
    s0.outputs[1].tasks = {det, tensorTask(4, 2)};
    PkgTask other;
    // Type 8 sets no body fields. It covers a task that consists of its record alone.
    other.type = 8;
    d.nets[0].stages[1].outputs.resize(1);
    d.nets[0].stages[1].outputs[0].tasks = {other};
    d.nets[1].stages.resize(1);
    d.nets[1].stages[0].outputs.resize(1);
    d.nets[1].stages[0].outputs[0].tasks = {blobTask({})};
    d.blob = {9, 8, 7, 6, 5};
    return d;
}

TEST(DlaPackage, ReadsEveryTaskTypeOfVersion1)
{
    const PackageDesc d = fullPackage();
    const GuardedBytes bytes(modelkit::buildPackage(d));
    const auto r = readDla(bytes);
    // These are assertions, not expectations, because the checks below follow pointers that are
    // valid only after all three steps succeed.
    ASSERT_EQ(r->sizeRc, VCA_LIB_OK);
    ASSERT_EQ(r->carveRc, VCA_LIB_OK);
    ASSERT_EQ(r->rc, VCA_LIB_OK) << r->printed;
    // 128 for the description, 2 nets, 3 stages, 4 outputs, 6 tasks.
    EXPECT_EQ(r->descBytes, 128u + 128 * 2 + 128 * 3 + 128 * 4 + 8320 * 6);

    const DLA_MODEL_INFO& info = *r->info;
    EXPECT_EQ(info.kind, 2u);
    EXPECT_EQ(info.width, 224u);
    EXPECT_EQ(info.height, 112u);
    EXPECT_EQ(info.channels, 3u);
    EXPECT_EQ(info.frameCount, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.label)), "kit-classes");
    EXPECT_EQ(info.groupValue[0], 1);
    EXPECT_EQ(info.groupValue[3], 4);
    EXPECT_EQ(r->file.multiFrame, 1u);
    EXPECT_EQ(r->file.groupCount, 1u);
    ASSERT_EQ(r->file.blobSize, 5u);
    EXPECT_EQ(static_cast<const uint8_t*>(r->file.blob)[0], 9);

    ASSERT_EQ(info.netCount, 2u);
    ASSERT_EQ(info.nets[0].stageCount, 2u);
    EXPECT_EQ(info.nets[1].position, 1u);
    const DLA_STAGE_ENTRY& s0 = info.nets[0].stages[0];
    EXPECT_EQ(s0.stageValue, 31u);
    ASSERT_EQ(s0.outputCount, 2u);
    EXPECT_EQ(s0.outputs[0].valueA, 41u);
    EXPECT_EQ(s0.outputs[0].valueB, 42u);
    ASSERT_EQ(s0.outputs[0].taskCount, 2u);

    const DLA_TASK_INFO& cls = s0.outputs[0].tasks[0];
    EXPECT_EQ(cls.taskType, 2u);
    EXPECT_EQ(cls.taskValue, 6u);
    EXPECT_EQ(cls.taskWord, 0x1234u);
    ASSERT_EQ(cls.classCount, 2u); // the second list stands
    EXPECT_EQ(cls.classes[0].e0, 10u);
    EXPECT_EQ(cls.classes[0].classValue, 12u);
    EXPECT_EQ(cls.classes[1].e4, 24u);

    const DLA_TASK_INFO& blob = s0.outputs[0].tasks[1];
    EXPECT_EQ(blob.blobId, 9u);
    // The product of the dimensions, 2 * 3 * 4.
    EXPECT_EQ(blob.blobElements, 24u);
    EXPECT_EQ(blob.blobWord, 0x77u);
    EXPECT_EQ(info.nets[1].stages[0].outputs[0].tasks[0].blobElements, 1u); // no dimensions

    const DLA_TASK_INFO& det = s0.outputs[1].tasks[0];
    EXPECT_EQ(det.bodyWord, 0x99u);
    ASSERT_EQ(det.classCount, 3u);
    EXPECT_EQ(det.classes[0].slot, 0u);
    EXPECT_EQ(det.classes[1].slot, 1u);
    // The third entry shares the slot of the first, yet keeps its own e4 of 71. Repeated classes
    // are not merged into one entry.
    EXPECT_EQ(det.classes[2].slot, 0u);
    EXPECT_EQ(det.classes[2].e4, 71u);
    EXPECT_NE(r->printed.find("dla det model catagory type 2 : 3\n"), std::string::npos) << r->printed;

    const DLA_TASK_INFO& tensor = s0.outputs[1].tasks[1];
    EXPECT_EQ(tensor.tensorId, 5u);
    ASSERT_EQ(tensor.tensorDimCount, 4u);
    EXPECT_EQ(tensor.tensorDims[3], 5u);
    EXPECT_EQ(tensor.tensorCount, 2u);
    EXPECT_EQ(tensor.tensorEntries[0].offset, 100u);
    EXPECT_EQ(tensor.tensorEntries[3].word1, 203u);
    EXPECT_EQ(tensor.tensorEntries[3].value, 303u);

    EXPECT_EQ(info.nets[0].stages[1].outputs[0].tasks[0].taskType, 8u);
}

TEST(DlaPackage, SizingAddsToTheAccumulator)
{
    const GuardedBytes bytes(modelkit::buildPackage(fullPackage()));
    const MDL_PACKAGE_REF ref{bytes.data(), bytes.size()};
    DLA_MODEL_FILE file{};
    uint32_t total = 1000;
    ASSERT_EQ(dla_get_model_file(&ref, &file, &total), VCA_LIB_OK);
    // The nine blocks of 128 are 2 nets, 3 stages and 4 outputs. With 128 for the description and
    // 49920 for six tasks the package needs 51200 bytes, so the total becomes 52200.
    EXPECT_EQ(total, 1000u + 128 + 128 * 9 + 8320 * 6);
    // Only 100 bytes remain before the 32-bit limit, less than the description alone needs. The
    // call must fail and leave the caller's total as it was, not wrapped or partly raised.
    total = UINT32_MAX - 100;
    EXPECT_EQ(dla_get_model_file(&ref, &file, &total), DLA_ERR_PACKAGE);
    EXPECT_EQ(total, UINT32_MAX - 100);
}

TEST(DlaPackage, DistinctClassesUpTo128)
{
    for (const uint32_t n : {128u, 129u}) {
        SCOPED_TRACE(n);
        std::vector<ClassEntry> entries(n);
        // Class value 1000 + i makes each entry a new class, so the slots run from 0 to n - 1 and
        // 127 is the last one that fits.
        for (uint32_t i = 0; i < n; ++i)
            entries[i] = {0, i, 1000 + i, 500, i};
        const GuardedBytes bytes(
            modelkit::buildPackage(modelkit::singleTaskPackage(1, modelkit::detectionTask(entries))));
        const auto r = readDla(bytes);
        if (n == 128) {
            ASSERT_EQ(r->rc, VCA_LIB_OK);
            EXPECT_EQ(r->info->nets[0].stages[0].outputs[0].tasks[0].classes[127].slot, 127u);
        } else {
            EXPECT_EQ(r->rc, DLA_ERR_PACKAGE);
            EXPECT_NE(r->printed.find("error, catagory_num>128\n"), std::string::npos);
        }
    }
}

TEST(DlaPackage, Version0TakesItsKindFromTheTask)
{
    // The entries carry nonzero numbers in all five places, so a value that version 0 does not
    // read shows up as 0 instead of matching by chance.
    PackageDesc det = modelkit::singleTaskPackage(0, modelkit::detectionTask({{5, 6, 7, 8, 9}, {1, 2, 3, 4, 5}}));
    det.firstValue = 0x64636261; // "abcd"
    det.groupValue = 0x11;
    det.width = 64;
    det.height = 32;
    const GuardedBytes detBytes(modelkit::buildPackage(det));
    const auto d = readDla(detBytes);
    ASSERT_EQ(d->rc, VCA_LIB_OK) << d->printed;
    EXPECT_EQ(d->info->kind, 1u);
    EXPECT_EQ(d->info->channels, 3u);
    EXPECT_EQ(d->info->frameCount, 0u);
    EXPECT_EQ(d->file.multiFrame, 0u);
    EXPECT_EQ(d->info->width, 64u);
    // The length of 4 limits the comparison to the bytes of firstValue and does not rely on a
    // terminator after them.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d->info->label), 4), "abcd");
    const DLA_TASK_INFO& dt = d->info->nets[0].stages[0].outputs[0].tasks[0];
    EXPECT_EQ(dt.taskWord, 0u);
    EXPECT_EQ(dt.classes[0].classValue, 7u);
    EXPECT_EQ(dt.classes[0].e4, 0u); // not read in version 0
    EXPECT_EQ(d->printed, "dla det model catagory type 0 : 7\ndla det model catagory type 1 : 3\n");

    const GuardedBytes clsBytes(modelkit::buildPackage(modelkit::singleTaskPackage(0, classTask({{{1, 2, 3, 4, 5}}}))));
    const auto c = readDla(clsBytes);
    ASSERT_EQ(c->rc, VCA_LIB_OK);
    EXPECT_EQ(c->info->kind, 2u);
    const DLA_CLASS_ENTRY& e = c->info->nets[0].stages[0].outputs[0].tasks[0].classes[0];
    EXPECT_EQ(e.e1, 2u);
    EXPECT_EQ(e.classValue, 2u); // E1
    EXPECT_EQ(e.e3, 4u);
    EXPECT_EQ(e.e4, 3u); // E2 in the place of E4

    const GuardedBytes blobBytes(modelkit::buildPackage(modelkit::singleTaskPackage(0, blobTask({2}))));
    const auto b = readDla(blobBytes);
    // Only the reader sets rc, so this error also shows that sizing and carving accept the blob
    // task and that the version 0 type check comes later.
    EXPECT_EQ(b->rc, DLA_ERR_PACKAGE);
    EXPECT_EQ(b->printed, "v0 model only suppot cls or det!\n");
}

TEST(DlaPackage, CountsAboveCapacityAreRefused)
{
    struct Case {
        const char* name;
        PkgTask task;
        int code;
    };
    // Limits are tested in pairs, the last accepted value and the first refused. The long class
    // list follows a full valid one, so checking only the first list would miss it. The 129
    // detection entries are identical, so their number is refused even though they form one class.
    // For the blob, 65536 * 65536 is 2^32, which would wrap to 0 elements in 32 bits.
    std::vector<Case> cases = {
        {"128 class entries", classTask({std::vector<ClassEntry>(128)}), VCA_LIB_OK},
        {"129 class entries", classTask({std::vector<ClassEntry>(128), std::vector<ClassEntry>(129)}), DLA_ERR_PACKAGE},
        {"129 detection entries", modelkit::detectionTask(std::vector<ClassEntry>(129)), DLA_ERR_PACKAGE},
        {"19 tensor dimensions", tensorTask(19, 2), VCA_LIB_OK},
        {"20 tensor dimensions", tensorTask(20, 2), DLA_ERR_PACKAGE},
        {"tensor count 128", tensorTask(2, 128), VCA_LIB_OK},
        {"tensor count 129", tensorTask(2, 129), DLA_ERR_PACKAGE},
        {"8 blob dimensions", blobTask({1, 2, 1, 2, 1, 2, 1, 2}), VCA_LIB_OK},
        {"9 blob dimensions", blobTask({1, 2, 1, 2, 1, 2, 1, 2, 1}), DLA_ERR_PACKAGE},
        {"blob past 32 bits", blobTask({65536, 65536}), DLA_ERR_PACKAGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GuardedBytes bytes(modelkit::buildPackage(modelkit::singleTaskPackage(1, c.task)));
        EXPECT_EQ(readDla(bytes)->rc, c.code);
    }
}

// Each variant empties one list at a different level. Three of them leave valid records ahead of
// the empty one, so sizing must check every record it walks, not just the first.
TEST(DlaPackage, EmptyListsAreRefused)
{
    PackageDesc noNets = fullPackage();
    noNets.nets.clear();
    PackageDesc noStages = fullPackage();
    noStages.nets[1].stages.clear();
    PackageDesc noOutputs = fullPackage();
    noOutputs.nets[0].stages[1].outputs.clear();
    PackageDesc noTasks = fullPackage();
    noTasks.nets[0].stages[1].outputs[0].tasks.clear();
    for (const auto& d : {noNets, noStages, noOutputs, noTasks}) {
        const GuardedBytes bytes(modelkit::buildPackage(d));
        EXPECT_EQ(readDla(bytes)->sizeRc, DLA_ERR_PACKAGE);
    }
}

TEST(DlaPackage, EveryMalformedVariantIsRefused)
{
    const PackageDesc good = fullPackage();
    const GuardedBytes goodBytes(modelkit::buildPackage(good));
    const PackageFault faults[] = {
        PackageFault::ModelSection, PackageFault::GroupTable, PackageFault::GroupRecord, PackageFault::NetList,
        PackageFault::NetRecord,    PackageFault::StageList,  PackageFault::StageRecord, PackageFault::OutputList,
        PackageFault::OutputRecord, PackageFault::TaskList,   PackageFault::TaskRecord,  PackageFault::TaskBody,
        PackageFault::EntryList,    PackageFault::Entry,      PackageFault::BadMagic,    PackageFault::BlobSizePastEnd,
    };
    // Each fault runs with both kinds of bad offset, as a bounds check can catch one and miss the
    // other.
    for (const auto how : {modelkit::FaultOffset::Straddle, modelkit::FaultOffset::Wrap}) {
        for (const auto fault : faults) {
            SCOPED_TRACE(static_cast<int>(fault));
            const GuardedBytes bytes(modelkit::buildMalformedPackage(good, fault, how));
            const MDL_PACKAGE_REF ref{bytes.data(), bytes.size()};
            DLA_MODEL_FILE file{};
            uint32_t total = 0;
            // These three faults lie below the task record, where sizing does not look, so it
            // succeeds on them and the reader has to find them.
            const bool treeFault =
                fault == PackageFault::TaskBody || fault == PackageFault::EntryList || fault == PackageFault::Entry;
            // Sizing walks down to the task records; the reader goes further.
            EXPECT_EQ(dla_get_model_file(&ref, &file, &total), treeFault ? VCA_LIB_OK : DLA_ERR_PACKAGE);
            // The reader, over a description carved from the good package.
            const auto r = readDla(bytes, &goodBytes);
            // The good layout is what lets the reader run at all. Sized from its own bytes, a
            // package with a fault above the task body would stop at sizing and rc would stay 0.
            EXPECT_EQ(r->rc, DLA_ERR_PACKAGE);
        }
    }
    // Edits the detector refuses but the DLA side reads: a second group, the tree behind the
    // model section, a class value of 16.
    PackageDesc after = good;
    after.treeAfterModel = true;
    const GuardedBytes afterBytes(modelkit::buildPackage(after));
    EXPECT_EQ(readDla(afterBytes)->rc, VCA_LIB_OK);
    for (const auto fault : {PackageFault::GroupCount2, PackageFault::ClassValue16}) {
        const GuardedBytes bytes(modelkit::buildMalformedPackage(good, fault));
        EXPECT_EQ(readDla(bytes)->rc, VCA_LIB_OK);
    }
}

// The small package has one net with one task, so its description has no room for the two nets of
// the large one. The reader must compare the counts it meets with those carved, or it would write
// past the arrays.
TEST(DlaPackage, DescriptionOfAnotherPackageIsRefused)
{
    const GuardedBytes small(modelkit::buildPackage(modelkit::singleTaskPackage(1, blobTask({2}))));
    const GuardedBytes large(modelkit::buildPackage(fullPackage()));
    EXPECT_EQ(readDla(large, &small)->rc, DLA_ERR_PACKAGE);
}

// Offsets shared by many records (a package is a graph, not necessarily a tree): the
// description size leaves 32 bits and sizing stops there.
TEST(DlaPackage, SharedRecordsCannotOverflowTheSize)
{
    // 1000 nets times 1000 stages gives a million visits, each adding 128 + 128 + 8320 = 8576
    // bytes. That is about 8.6 billion, twice what 32 bits hold, from a package of only a few
    // kilobytes.
    constexpr uint32_t fanOut = 1000;
    std::vector<uint8_t> p;
    // Appends zeroed bytes and returns their offset. Offsets stay valid when the vector grows and
    // moves its storage, which pointers would not.
    auto reserve = [&](uint32_t bytes) {
        const auto at = static_cast<uint32_t>(p.size());
        p.resize(p.size() + bytes, 0);
        return at;
    };
    // Looks up p.data() on each call for the same reason, and copies with memcpy because an offset
    // need not be aligned.
    auto put = [&](uint32_t at, uint32_t v) { std::memcpy(p.data() + at, &v, 4); };
    reserve(vmdl::kHeaderBytes);
    std::memcpy(p.data(), "VMDL", 4);
    put(vmdl::kHeaderGroupCount, 1);
    const uint32_t table = reserve(4);
    put(vmdl::kHeaderGroupTable, table);
    const uint32_t group = reserve(vmdl::kGroupV1Bytes);
    put(table, group);
    const uint32_t nets = reserve(4 * fanOut);
    const uint32_t net = reserve(vmdl::kNetBytes);
    const uint32_t stages = reserve(4 * fanOut);
    const uint32_t stage = reserve(vmdl::kStageBytes);
    const uint32_t outputs = reserve(4);
    const uint32_t output = reserve(vmdl::kOutputBytes);
    const uint32_t tasks = reserve(4);
    const uint32_t task = reserve(vmdl::kTaskV1Bytes);
    put(group + vmdl::kGroupV1NetCount, fanOut);
    put(group + vmdl::kGroupV1NetList, nets);
    // Every slot of a list holds the same offset, so one net record and one stage record stand in
    // for a thousand each.
    for (uint32_t i = 0; i < fanOut; ++i) {
        put(nets + 4 * i, net);
        put(stages + 4 * i, stage);
    }
    put(net + vmdl::kNetStageCount, fanOut);
    put(net + vmdl::kNetStageList, stages);
    put(stage + vmdl::kStageOutputCount, 1);
    put(stage + vmdl::kStageOutputList, outputs);
    put(outputs, output);
    put(output + vmdl::kOutputTaskCount, 1);
    put(output + vmdl::kOutputTaskList, tasks);
    put(tasks, task);
    put(task + vmdl::kTaskType, 8);
    // The argument is evaluated before put runs, so the vector has already grown when put takes
    // its data pointer.
    put(vmdl::kHeaderModelSection, reserve(4));

    const GuardedBytes bytes(p);
    const MDL_PACKAGE_REF ref{bytes.data(), bytes.size()};
    DLA_MODEL_FILE file{};
    uint32_t total = 0;
    EXPECT_EQ(dla_get_model_file(&ref, &file, &total), DLA_ERR_PACKAGE);
    // The walk adds up a large sum before it fails, but none of it may reach the caller's total.
    EXPECT_EQ(total, 0u);
}

} // namespace

namespace {

TEST(DlaPackage, ReadsBehindAHeadOfAnyLetter)
{
    modelkit::HeadDesc head;
    head.letter = 'Q';
    head.extension = std::vector<uint8_t>(7, 0xCC);
    const GuardedBytes bytes(modelkit::addHead(head, modelkit::buildPackage(fullPackage())));
    const uint8_t* start = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(mdl_head_locate(bytes.data(), bytes.size(), MDL_HEAD_ANY_LETTER, &start, &length), MDL_HEAD_FOUND);
    // The reference starts at the package, not at the head, because the offsets stored inside
    // count from the package's first byte.
    const MDL_PACKAGE_REF ref{start, length};
    DLA_MODEL_FILE file{};
    uint32_t total = 0;
    ASSERT_EQ(dla_get_model_file(&ref, &file, &total), VCA_LIB_OK);
    EXPECT_EQ(file.blobSize, 5u);
    // The blob ends exactly where the buffer ends. This proves that file.blob points into the
    // caller's bytes rather than at a copy, and that the head's length was neither lost nor
    // counted twice.
    EXPECT_EQ(static_cast<const uint8_t*>(file.blob) + file.blobSize, bytes.data() + bytes.size());
}

} // namespace
