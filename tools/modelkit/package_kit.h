// Model kit: model packages ("VMDL" version 1, "VMFP" version 0) around an engine blob, built
// from a small description tree, with the optional model head and malformed variants, each
// one edit of a good package.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace modelkit {

struct ClassEntry {
    uint32_t e0 = 0;
    uint32_t e1 = 0; // detection: network label
    uint32_t e2 = 0; // class value
    uint32_t e3 = 0; // detection: threshold in thousandths
    uint32_t e4 = 0; // classification: reported class id
};

struct PkgTask {
    uint32_t type = 1; // 1 detection classes, 2 classification classes, 4 blob, 16 tensor
    uint32_t value = 0;
    uint32_t word = 0; // version 1 only
    // Type 1.
    uint32_t bodyWord = 0;
    std::vector<ClassEntry> entries;
    // Type 2.
    std::vector<std::vector<ClassEntry>> classLists;
    // Type 4.
    uint32_t blobId = 0;
    std::vector<uint32_t> blobDims;
    uint32_t blobWord = 0;
    // Type 16.
    uint32_t tensorId = 0;
    std::vector<uint32_t> tensorDims;
    uint32_t tensorCount = 0;
    std::vector<std::array<uint32_t, 3>> tensorEntries; // words 38+17i .. 40+17i
};

struct PkgOutput {
    uint32_t valueA = 0;
    uint32_t valueB = 0;
    std::vector<PkgTask> tasks;
};

struct PkgStage {
    uint32_t value = 0;
    std::vector<PkgOutput> outputs;
};

struct PkgNet {
    std::vector<PkgStage> stages;
};

struct PackageDesc {
    int version = 1;
    std::string label = "kit-package"; // version 1, 32 bytes
    uint32_t firstValue = 0;           // version 0 group word 0
    uint32_t groupValue = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;   // version 1
    uint32_t frameCount = 0; // version 1
    uint32_t kind = 1;       // version 1
    std::vector<PkgNet> nets;
    std::vector<uint8_t> blob;   // the engine model blob of the model section
    bool treeAfterModel = false; // group table and tree behind the model section
};

struct HeadDesc {
    char letter = 'A';
    uint32_t versionWord = 0;
    std::vector<uint8_t> extension;
    int64_t extensionLength = -1; // the L word; -1: the extension's size
};

// Deliberate faults, each one edit of a good package.
enum class PackageFault {
    // A record offset that leaves the package (the first one of its level).
    ModelSection,
    GroupTable,
    GroupRecord,
    NetList,
    NetRecord,
    StageList,
    StageRecord,
    OutputList,
    OutputRecord,
    TaskList,
    TaskRecord,
    TaskBody,
    EntryList,
    Entry,
    // Other single edits.
    BlobSizePastEnd, // model section's size word one byte beyond the package
    GroupCount2,
    ClassValue16, // the first class entry's class value
    BadMagic,
};

// The offset written by an offset fault: straddling the end, or wrapping around 32 bits.
enum class FaultOffset { Straddle, Wrap };

// Packs a head version word: 6 bits major, 5 minor, 5 revision, 7 year, 4 month, 5 day.
uint32_t packHeadVersion(unsigned major, unsigned minor, unsigned revision, unsigned year, unsigned month,
                         unsigned day);
std::vector<uint8_t> buildPackage(const PackageDesc& desc);
std::vector<uint8_t> buildMalformedPackage(const PackageDesc& desc, PackageFault fault,
                                           FaultOffset how = FaultOffset::Straddle);
// The head in front of a package.
std::vector<uint8_t> addHead(const HeadDesc& head, const std::vector<uint8_t>& package);

// Small descriptions the tests start from: one net, stage, output and task.
PkgTask detectionTask(const std::vector<ClassEntry>& entries);
PackageDesc singleTaskPackage(int version, const PkgTask& task, std::vector<uint8_t> blob = {1, 2, 3, 4, 5, 6, 7, 8});

} // namespace modelkit

namespace modelkit {

// The canonical classifier package: "VMDL" version 1, kind 2, one net, stage and output with
// one classification task of `classes` entries whose class values (11, 12, ...) and reported
// ids (21, 22, ...) differ from their positions. With a feature output, a second output of
// the stage carries a blob task of `featureLength` floats.
struct ClassifierOptions {
    uint32_t classes = 4;
    uint32_t width = 224;
    uint32_t height = 224;
    uint32_t channels = 3;
    uint32_t frameCount = 0;
    uint32_t kind = 2;
    uint32_t featureLength = 0; // 0: no feature output
    uint32_t taskValue = 0;
};
PackageDesc classifierPackage(const ClassifierOptions& options, std::vector<uint8_t> blob);

// The canonical feature package: kind 3, one stage with two outputs: a blob task of
// `blobElements` floats, then a tensor task with the given dimensions and entries.
PackageDesc featurePackage(uint32_t blobElements, const std::vector<uint32_t>& tensorDims,
                           const std::vector<std::array<uint32_t, 3>>& tensorEntries, std::vector<uint8_t> blob);

} // namespace modelkit
