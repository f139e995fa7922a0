// Writing model packages: header, group table, group record, the tree of nets, stages,
// outputs and tasks with their bodies and class entries, then the model section. The writer
// notes where the first offset word of each level lies so that a fault edits just that word.
#include "package_kit.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

#include "model_head.h"
#include "model_package.h"

namespace modelkit {

namespace {

// Turns a PackageDesc into the bytes of one package. The write functions append a zeroed record,
// store its offset in the parent's word and then go down a level, so a parent lies before its
// children. One Writer, passed by reference down the tree, holds both the growing bytes and the
// map of fault positions. buildPackage returns just the bytes, while buildMalformedPackage builds
// the same package and then changes one place in it. The last functions fill in descriptions of
// ready-made packages, and addHead works on finished bytes.
class Writer {
public:
    // Returns an offset from the package start, not a pointer, because the next reserve may move
    // the buffer. The new bytes are zero, so a field nobody writes reads as 0. Reserving 0 bytes
    // returns the current end.
    uint32_t reserve(uint64_t bytes)
    {
        const auto at = static_cast<uint32_t>(out.size());
        out.resize(out.size() + bytes, 0);
        return at;
    }
    // The four bytes must already be reserved. memcpy also copes with odd offsets, which arise
    // when a tree follows a blob whose length is no multiple of 4.
    void put(uint32_t at, uint32_t value) { std::memcpy(out.data() + at, &value, 4); }
    // Later calls for the same level still write their offset but leave the map alone: with two
    // nets, a NetRecord fault hits the offset of net 0.
    void putFirst(PackageFault level, uint32_t at, uint32_t value)
    {
        put(at, value);
        where.emplace(level, at); // keeps the first
    }

    std::vector<uint8_t> out;
    // A level that the description leaves empty has no key here, and buildMalformedPackage relies
    // on that to refuse the fault.
    std::map<PackageFault, uint32_t> where;
};

// Reserves the whole offset array before the first entry, so the array stays contiguous: three
// entries give 12 bytes of offsets, then the three records. The caller writes the count. An empty
// list still gets an offset, that of whatever is appended next.
void writeEntries(Writer& w, uint32_t listWordAt, const std::vector<ClassEntry>& entries)
{
    const uint32_t list = w.reserve(4 * entries.size());
    w.putFirst(PackageFault::EntryList, listWordAt, list);
    for (size_t i = 0; i < entries.size(); ++i) {
        const uint32_t e = w.reserve(vmdl::kEntryBytes);
        const ClassEntry& c = entries[i];
        w.put(e, c.e0);
        w.put(e + 4, c.e1);
        w.put(e + 8, c.e2);
        w.put(e + 12, c.e3);
        w.put(e + 16, c.e4);
        w.putFirst(PackageFault::Entry, list + 4 * static_cast<uint32_t>(i), e);
        // Points at e2, the class value, and not at an offset word.
        w.where.emplace(PackageFault::ClassValue16, e + 8);
    }
}

// The task record must already be reserved. Each known type appends its own body and links it
// through that type's offset word; an unknown type gets the type and value words but no body,
// hence no TaskBody position.
void writeTask(Writer& w, uint32_t task, const PkgTask& t)
{
    w.put(task + vmdl::kTaskType, t.type);
    w.put(task + vmdl::kTaskValue, t.value);
    switch (t.type) {
    case vmdl::kTaskDetection: {
        const uint32_t body = w.reserve(vmdl::kDetBodyBytes);
        w.putFirst(PackageFault::TaskBody, task + vmdl::kTaskDetBody, body);
        w.put(body + vmdl::kDetBodyWord, t.bodyWord);
        w.put(body + vmdl::kDetBodyCount, static_cast<uint32_t>(t.entries.size()));
        writeEntries(w, body + vmdl::kDetBodyList, t.entries);
        break;
    }
    case vmdl::kTaskClassification: {
        const uint32_t body = w.reserve(vmdl::kClsBodyBytes);
        w.putFirst(PackageFault::TaskBody, task + vmdl::kTaskClsBody, body);
        w.put(body + vmdl::kClsBodyCount, static_cast<uint32_t>(t.classLists.size()));
        const uint32_t lists = w.reserve(4 * t.classLists.size());
        // Plain put here and for each class list below: these two levels have no fault of their
        // own.
        w.put(body + vmdl::kClsBodyList, lists);
        for (size_t l = 0; l < t.classLists.size(); ++l) {
            const uint32_t classList = w.reserve(vmdl::kClassListBytes);
            w.put(lists + 4 * static_cast<uint32_t>(l), classList);
            w.put(classList + vmdl::kClassListCount, static_cast<uint32_t>(t.classLists[l].size()));
            writeEntries(w, classList + vmdl::kClassListEntries, t.classLists[l]);
        }
        break;
    }
    case vmdl::kTaskBlob: {
        // A long dimension list enlarges the body: 20 dimensions need at least 8 + 80 = 88 bytes.
        const uint32_t body = w.reserve(std::max<uint64_t>(vmdl::kBlobBodyBytes, 8 + 4 * t.blobDims.size()));
        w.putFirst(PackageFault::TaskBody, task + vmdl::kTaskBlobBody, body);
        w.put(body + vmdl::kBlobId, t.blobId);
        w.put(body + vmdl::kBlobDimCount, static_cast<uint32_t>(t.blobDims.size()));
        for (size_t d = 0; d < t.blobDims.size(); ++d)
            w.put(body + vmdl::kBlobDims + 4 * static_cast<uint32_t>(d), t.blobDims[d]);
        w.put(body + vmdl::kBlobWord, t.blobWord);
        break;
    }
    case vmdl::kTaskTensor: {
        // The body is sized for the longer of the two lists, so three dimensions with one entry
        // still reserve room for three entries.
        const auto entries = static_cast<uint32_t>(std::max(t.tensorDims.size(), t.tensorEntries.size()));
        const uint32_t body =
            w.reserve(std::max<uint64_t>(vmdl::tensorBodyBytes(entries), 8 + 4 * t.tensorDims.size()));
        w.putFirst(PackageFault::TaskBody, task + vmdl::kTaskTensorBody, body);
        w.put(body + vmdl::kTensorId, t.tensorId);
        w.put(body + vmdl::kTensorDimCount, static_cast<uint32_t>(t.tensorDims.size()));
        for (size_t d = 0; d < t.tensorDims.size(); ++d)
            w.put(body + vmdl::kTensorDims + 4 * static_cast<uint32_t>(d), t.tensorDims[d]);
        // Comes from the description, not from tensorEntries.size(), so a caller can make the two
        // disagree.
        w.put(body + vmdl::kTensorCount, t.tensorCount);
        for (size_t i = 0; i < t.tensorEntries.size(); ++i)
            for (uint32_t k = 0; k < 3; ++k)
                w.put(body + 4 * (vmdl::kTensorEntryFirstWord + vmdl::kTensorEntryWords * static_cast<uint32_t>(i) + k),
                      t.tensorEntries[i][k]);
        break;
    }
    default:
        break;
    }
}

// groupTableAt is the header word that receives the table's offset. The table has one word because
// write() sets the group count to 1. The versions differ in the group and task records; the levels
// between them are laid out alike.
void writeTree(Writer& w, const PackageDesc& d, uint32_t groupTableAt)
{
    const bool v1 = d.version == 1;
    const uint32_t groupTable = w.reserve(4);
    w.putFirst(PackageFault::GroupTable, groupTableAt, groupTable);
    const uint32_t group = w.reserve(v1 ? vmdl::kGroupV1Bytes : vmdl::kGroupV0Bytes);
    w.putFirst(PackageFault::GroupRecord, groupTable, group);
    const auto netCount = static_cast<uint32_t>(d.nets.size());
    if (v1) {
        // A shorter label keeps the zero bytes from reserve behind it; one that fills the field
        // has no terminator, and a longer one is cut.
        std::memcpy(w.out.data() + group + vmdl::kGroupV1Label, d.label.data(),
                    std::min<size_t>(d.label.size(), vmdl::kLabelBytes));
        w.put(group + vmdl::kGroupV1Value, d.groupValue);
        w.put(group + vmdl::kGroupV1NetCount, netCount);
        w.put(group + vmdl::kGroupV1Width, d.width);
        w.put(group + vmdl::kGroupV1Height, d.height);
        w.put(group + vmdl::kGroupV1Channels, d.channels);
        w.put(group + vmdl::kGroupV1Frames, d.frameCount);
        w.put(group + vmdl::kGroupV1Kind, d.kind);
    } else {
        w.put(group + vmdl::kGroupV0First, d.firstValue);
        w.put(group + vmdl::kGroupV0Value, d.groupValue);
        w.put(group + vmdl::kGroupV0NetCount, netCount);
        w.put(group + vmdl::kGroupV0Width, d.width);
        w.put(group + vmdl::kGroupV0Height, d.height);
    }
    const uint32_t nets = w.reserve(4 * netCount);
    w.putFirst(PackageFault::NetList, group + (v1 ? vmdl::kGroupV1NetList : vmdl::kGroupV0NetList), nets);
    for (uint32_t j = 0; j < netCount; ++j) {
        const PkgNet& n = d.nets[j];
        const uint32_t net = w.reserve(vmdl::kNetBytes);
        w.putFirst(PackageFault::NetRecord, nets + 4 * j, net);
        w.put(net + vmdl::kNetStageCount, static_cast<uint32_t>(n.stages.size()));
        const uint32_t stages = w.reserve(4 * n.stages.size());
        w.putFirst(PackageFault::StageList, net + vmdl::kNetStageList, stages);
        for (uint32_t k = 0; k < n.stages.size(); ++k) {
            const PkgStage& s = n.stages[k];
            const uint32_t stage = w.reserve(vmdl::kStageBytes);
            w.putFirst(PackageFault::StageRecord, stages + 4 * k, stage);
            w.put(stage + vmdl::kStageValue, s.value);
            w.put(stage + vmdl::kStageOutputCount, static_cast<uint32_t>(s.outputs.size()));
            const uint32_t outputs = w.reserve(4 * s.outputs.size());
            w.putFirst(PackageFault::OutputList, stage + vmdl::kStageOutputList, outputs);
            for (uint32_t o = 0; o < s.outputs.size(); ++o) {
                const PkgOutput& out = s.outputs[o];
                const uint32_t output = w.reserve(vmdl::kOutputBytes);
                w.putFirst(PackageFault::OutputRecord, outputs + 4 * o, output);
                w.put(output + vmdl::kOutputValueA, out.valueA);
                w.put(output + vmdl::kOutputValueB, out.valueB);
                w.put(output + vmdl::kOutputTaskCount, static_cast<uint32_t>(out.tasks.size()));
                const uint32_t tasks = w.reserve(4 * out.tasks.size());
                w.putFirst(PackageFault::TaskList, output + vmdl::kOutputTaskList, tasks);
                for (uint32_t t = 0; t < out.tasks.size(); ++t) {
                    const uint32_t task = w.reserve(v1 ? vmdl::kTaskV1Bytes : vmdl::kTaskV0Bytes);
                    w.putFirst(PackageFault::TaskRecord, tasks + 4 * t, task);
                    // Only the version 1 task record has room for this word.
                    if (v1)
                        w.put(task + vmdl::kTaskWord, out.tasks[t].word);
                    writeTask(w, task, out.tasks[t]);
                }
            }
        }
    }
}

// Layout is the size word, then the blob bytes without padding. The size word's position is always
// recorded, even for an empty blob.
void writeModelSection(Writer& w, const PackageDesc& d)
{
    const uint32_t model = w.reserve(4 + d.blob.size());
    w.putFirst(PackageFault::ModelSection, vmdl::kHeaderModelSection, model);
    w.put(model, static_cast<uint32_t>(d.blob.size()));
    w.where.emplace(PackageFault::BlobSizePastEnd, model);
    if (!d.blob.empty())
        std::memcpy(w.out.data() + model + 4, d.blob.data(), d.blob.size());
}

Writer write(const PackageDesc& d)
{
    if (d.version != 0 && d.version != 1)
        throw std::invalid_argument("package version is 0 or 1");
    Writer w;
    w.reserve(vmdl::kHeaderBytes);
    std::memcpy(w.out.data(), d.version == 1 ? vmdl::kMagicV1 : vmdl::kMagicV0, 4);
    w.put(vmdl::kHeaderGroupCount, 1);
    // Either order works because each part stores its own offset in the header, which is reserved
    // first.
    if (d.treeAfterModel) {
        writeModelSection(w, d);
        writeTree(w, d, vmdl::kHeaderGroupTable);
    } else {
        writeTree(w, d, vmdl::kHeaderGroupTable);
        writeModelSection(w, d);
    }
    return w;
}

} // namespace

// Each part is masked to its width, so larger numbers lose their high bits: year 20 fits, but 2020
// would be stored as 100. Version 2.6.0 with date 20, 9, 19 gives 0x08C02933.
uint32_t packHeadVersion(unsigned major, unsigned minor, unsigned revision, unsigned year, unsigned month, unsigned day)
{
    return (major & 0x3Fu) << 26 | (minor & 0x1Fu) << 21 | (revision & 0x1Fu) << 16 | (year & 0x7Fu) << 9 |
           (month & 0x0Fu) << 5 | (day & 0x1Fu);
}

std::vector<uint8_t> buildPackage(const PackageDesc& desc)
{
    return write(desc).out;
}

// Throws std::invalid_argument when the description has no record for the fault to hit. The
// parameter how matters only for the offset faults.
std::vector<uint8_t> buildMalformedPackage(const PackageDesc& desc, PackageFault fault, FaultOffset how)
{
    Writer w = write(desc);
    auto& bytes = w.out;
    const auto size = static_cast<uint32_t>(bytes.size());
    const auto at = w.where.find(fault);
    switch (fault) {
    case PackageFault::BadMagic:
        bytes[3] = 'X';
        return bytes;
    case PackageFault::GroupCount2:
        w.put(vmdl::kHeaderGroupCount, 2);
        return bytes;
    case PackageFault::BlobSizePastEnd:
        // From the blob's first byte to the package end, plus one. With an 8-byte blob at the end
        // this writes 9; with the tree behind the model, the tree's bytes count too.
        w.put(at->second, size - at->second - 4 + 1);
        return bytes;
    case PackageFault::ClassValue16:
        if (at == w.where.end())
            throw std::invalid_argument("the package has no class entry");
        w.put(at->second, 16);
        return bytes;
    default:
        if (at == w.where.end())
            throw std::invalid_argument("the package has no record of that level");
        // In a 200-byte package Straddle writes 198, so a four-byte read there has two bytes
        // inside and two outside. Wrap writes an offset that becomes 2 when 4 is added in 32 bits.
        w.put(at->second, how == FaultOffset::Straddle ? size - 2 : 0xFFFFFFFEu);
        return bytes;
    }
}

// The package bytes are appended unchanged, so their offsets still count from the package start,
// not from the head.
std::vector<uint8_t> addHead(const HeadDesc& head, const std::vector<uint8_t>& package)
{
    std::vector<uint8_t> out(MDL_HEAD_FIXED_BYTES, 0);
    out[0] = 'Z';
    out[1] = 'Z';
    out[MDL_HEAD_LETTER_OFFSET] = static_cast<uint8_t>(head.letter);
    out[3] = 'M';
    std::memcpy(out.data() + MDL_HEAD_VERSION_OFFSET, &head.versionWord, 4);
    // Only the length word follows extensionLength; the extension bytes are inserted in full
    // whatever it says.
    const auto length =
        static_cast<uint32_t>(head.extensionLength < 0 ? head.extension.size() : uint64_t(head.extensionLength));
    std::memcpy(out.data() + MDL_HEAD_EXTENSION_OFFSET, &length, 4);
    out.insert(out.end(), head.extension.begin(), head.extension.end());
    out.insert(out.end(), package.begin(), package.end());
    return out;
}

PkgTask detectionTask(const std::vector<ClassEntry>& entries)
{
    PkgTask t;
    t.type = vmdl::kTaskDetection;
    t.entries = entries;
    return t;
}

// Sizes, channels and group value stay 0 and kind stays 1 until the caller sets them.
PackageDesc singleTaskPackage(int version, const PkgTask& task, std::vector<uint8_t> blob)
{
    PackageDesc d;
    d.version = version;
    d.nets.resize(1);
    d.nets[0].stages.resize(1);
    d.nets[0].stages[0].outputs.resize(1);
    d.nets[0].stages[0].outputs[0].tasks.push_back(task);
    d.blob = std::move(blob);
    return d;
}

} // namespace modelkit

namespace modelkit {

PackageDesc classifierPackage(const ClassifierOptions& options, std::vector<uint8_t> blob)
{
    PkgTask classes;
    classes.type = vmdl::kTaskClassification;
    classes.value = options.taskValue;
    std::vector<ClassEntry> entries(options.classes);
    // Class 2 becomes {0, 2, 13, 0, 23}.
    for (uint32_t i = 0; i < options.classes; ++i)
        entries[i] = ClassEntry{0, i, 11 + i, 0, 21 + i};
    classes.classLists.push_back(entries);
    PackageDesc d = singleTaskPackage(1, classes, std::move(blob));
    d.label = "kit-classifier";
    d.groupValue = 0x0A0B0C0D;
    d.width = options.width;
    d.height = options.height;
    d.channels = options.channels;
    d.frameCount = options.frameCount;
    d.kind = options.kind;
    // The feature goes into output 1, so the classification task stays at output 0, task 0.
    if (options.featureLength != 0) {
        PkgTask feature;
        feature.type = vmdl::kTaskBlob;
        feature.blobDims = {options.featureLength};
        PkgOutput second;
        second.tasks.push_back(feature);
        d.nets[0].stages[0].outputs.push_back(second);
    }
    return d;
}

PackageDesc featurePackage(uint32_t blobElements, const std::vector<uint32_t>& tensorDims,
                           const std::vector<std::array<uint32_t, 3>>& tensorEntries, std::vector<uint8_t> blob)
{
    PkgTask vector;
    vector.type = vmdl::kTaskBlob;
    vector.blobId = 1;
    vector.blobDims = {blobElements};
    vector.blobWord = 0x42;
    PackageDesc d = singleTaskPackage(1, vector, std::move(blob));
    d.label = "kit-feature";
    d.width = 16;
    d.height = 16;
    d.kind = 3;
    PkgTask tensor;
    tensor.type = vmdl::kTaskTensor;
    tensor.tensorId = 2;
    tensor.tensorDims = tensorDims;
    // Counts the entries, not the dimensions.
    tensor.tensorCount = static_cast<uint32_t>(tensorEntries.size());
    tensor.tensorEntries = tensorEntries;
    PkgOutput second;
    second.tasks.push_back(tensor);
    d.nets[0].stages[0].outputs.push_back(second);
    return d;
}

} // namespace modelkit
