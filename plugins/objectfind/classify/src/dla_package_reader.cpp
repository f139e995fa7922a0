// The DLA side's package calls: the description size of a package, the carving of the
// description's arrays and the reader that fills them, each over the one checked tree walk.
// Counts above the task record's capacities are refused, never cut.
#include <cstdio>
#include <cstring>

#include "dla_package.h"
#include "dla_tree.h"

namespace {

using vmdl::PackageView;
using vmdl::Record;

// Turns a package into a model description in passes over the same tree: dla_get_model_file sums
// the bytes, dla_carve_model_info takes the arrays from the caller's arena and stores their
// counts, and dla_file_depack fills them. Carving has to come before filling, with the same
// package and the same info, because the filling pass compares each count with the carved one.
// Task bodies are read by type in readTaskV1 or readTaskV0, which the two task entry points also
// reach without a walk. Sizes and element products are held to kMaxBlock so that they can be
// narrowed to 32 bits afterwards.
constexpr uint64_t kMaxBlock = UINT32_MAX;

// Copies five consecutive words; the third goes to classValue, and slot is not touched because
// readDetection works it out later. For version 0 the callers replace some of these fields after
// the copy.
void copyEntries(const Record& e, DLA_CLASS_ENTRY& out)
{
    out.e0 = e.word(0);
    out.e1 = e.word(4);
    out.classValue = e.word(8);
    out.e3 = e.word(12);
    out.e4 = e.word(16);
}

// Type 1: the detection classes, their slots by first appearance of each class value.
int readDetection(const PackageView& pkg, const Record& taskRecord, DLA_TASK_INFO& task, bool v1)
{
    const auto body = pkg.record(taskRecord.word(vmdl::kTaskDetBody), vmdl::kDetBodyBytes);
    if (!body)
        return DLA_ERR_PACKAGE;
    const uint32_t count = body->word(vmdl::kDetBodyCount);
    // The count has to be bounded before the loops, since it limits the writes to task.classes and
    // to the local table of DLA_MAX_CLASSES values.
    if (count > DLA_MAX_CLASSES) {
        std::printf("error, catagory_num>128\n");
        return DLA_ERR_PACKAGE;
    }
    const auto list = pkg.list(body->word(vmdl::kDetBodyList), count);
    if (!list)
        return DLA_ERR_PACKAGE;
    // From here on the task is being written, so an entry that fails below leaves a partly filled
    // task behind; callers must go by the return code.
    task.bodyWord = body->word(vmdl::kDetBodyWord);
    task.classCount = count;
    uint32_t table[DLA_MAX_CLASSES];
    uint32_t distinct = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // The list holds offsets, not entries, so each entry needs its own range check even though
        // the list itself has passed.
        const auto entry = pkg.record(list->word(4 * i), vmdl::kEntryBytes);
        if (!entry)
            return DLA_ERR_PACKAGE;
        DLA_CLASS_ENTRY& c = task.classes[i];
        copyEntries(*entry, c);
        if (!v1)
            c.e4 = 0;
        std::printf("dla det model catagory type %d : %d\n", static_cast<int>(v1 ? c.e1 : i),
                    static_cast<int>(c.classValue));
        bool known = false;
        // Collects the distinct class values in order of first appearance. Class values 7, 3, 7
        // give a table of 7, 3 and, in the second loop, the slots 0, 1, 0.
        for (uint32_t d = 0; d < distinct && !known; ++d)
            known = table[d] == c.classValue;
        if (!known && distinct < DLA_MAX_CLASSES)
            table[distinct++] = c.classValue;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t slot = 0;
        while (slot < distinct && table[slot] != task.classes[i].classValue)
            ++slot;
        if (slot == distinct) {
            std::printf("error, catagory_num>128\n");
            return DLA_ERR_PACKAGE;
        }
        task.classes[i].slot = slot;
    }
    return VCA_LIB_OK;
}

// Type 2: the class lists; a later list overwrites an earlier one.
int readClassification(const PackageView& pkg, const Record& taskRecord, DLA_TASK_INFO& task, bool v1)
{
    const auto body = pkg.record(taskRecord.word(vmdl::kTaskClsBody), vmdl::kClsBodyBytes);
    if (!body)
        return DLA_ERR_PACKAGE;
    const uint32_t listCount = body->word(vmdl::kClsBodyCount);
    const auto lists = pkg.list(body->word(vmdl::kClsBodyList), listCount);
    if (!lists)
        return DLA_ERR_PACKAGE;
    for (uint32_t l = 0; l < listCount; ++l) {
        const auto classList = pkg.record(lists->word(4 * l), vmdl::kClassListBytes);
        if (!classList)
            return DLA_ERR_PACKAGE;
        const uint32_t count = classList->word(vmdl::kClassListCount);
        const auto entries = pkg.list(classList->word(vmdl::kClassListEntries), count);
        // The count is tested together with the list before either is used, so no entry is written
        // past the class capacity.
        if (count > DLA_MAX_CLASSES || !entries)
            return DLA_ERR_PACKAGE;
        // The last list decides the count. After lists of 5 and 3 classes the count is 3, while
        // entries 3 and 4 still hold the first list's data, so readers must stop at classCount.
        task.classCount = count;
        for (uint32_t i = 0; i < count; ++i) {
            const auto entry = pkg.record(entries->word(4 * i), vmdl::kEntryBytes);
            if (!entry)
                return DLA_ERR_PACKAGE;
            DLA_CLASS_ENTRY& c = task.classes[i];
            copyEntries(*entry, c);
            if (!v1) {
                // Version 0 keeps the class value in E1 and the reported id in E2.
                c.classValue = entry->word(4);
                // Read from the entry again because classValue no longer holds this word. Version
                // 0 words 10, 20, 30, 40, 50 end up as e0 10, e1 20, classValue 20, e3 40 and e4
                // 30.
                c.e4 = entry->word(8);
            }
        }
    }
    return VCA_LIB_OK;
}

// Type 4: one output blob.
int readBlob(const PackageView& pkg, const Record& taskRecord, DLA_TASK_INFO& task)
{
    const auto body = pkg.record(taskRecord.word(vmdl::kTaskBlobBody), vmdl::kBlobBodyBytes);
    if (!body)
        return DLA_ERR_PACKAGE;
    const uint32_t dimCount = body->word(vmdl::kBlobDimCount);
    // Bounds the dimension reads below, which index into the fixed-size body record.
    if (dimCount > vmdl::kBlobMaxDims)
        return DLA_ERR_PACKAGE;
    uint64_t elements = 1;
    for (uint32_t d = 0; d < dimCount; ++d) {
        elements *= body->word(vmdl::kBlobDims + 4 * d);
        // Tested after each factor, not once at the end: a product within 32 bits times another
        // 32-bit word still fits 64 bits, but a longer chain could wrap. Dimensions 1, 256, 7, 7
        // give 12544, 65536 by 65536 is refused, a zero dimension gives 0 and no dimensions give
        // 1.
        if (elements > kMaxBlock)
            return DLA_ERR_PACKAGE;
    }
    // The blob fields are stored only once all checks have passed, so a refused blob leaves them
    // as they were.
    task.blobId = body->word(vmdl::kBlobId);
    task.blobElements = static_cast<uint32_t>(elements);
    task.blobWord = body->word(vmdl::kBlobWord);
    return VCA_LIB_OK;
}

// Type 16: one output tensor with its entries.
int readTensor(const PackageView& pkg, const Record& taskRecord, DLA_TASK_INFO& task)
{
    const uint32_t bodyOffset = taskRecord.word(vmdl::kTaskTensorBody);
    // Read in two steps: the fixed part gives the dimension count, and only after that count is
    // bounded is the full body, whose size depends on it, checked against the package.
    const auto head = pkg.record(bodyOffset, vmdl::kTensorBodyBytes);
    if (!head)
        return DLA_ERR_PACKAGE;
    const uint32_t dimCount = head->word(vmdl::kTensorDimCount);
    const uint32_t tensorCount = head->word(vmdl::kTensorCount);
    if (dimCount > DLA_MAX_TENSOR_DIMS || tensorCount > DLA_MAX_TENSOR_ENTRIES)
        return DLA_ERR_PACKAGE;
    const auto body = pkg.record(bodyOffset, vmdl::tensorBodyBytes(dimCount));
    if (!body)
        return DLA_ERR_PACKAGE;
    task.tensorId = body->word(vmdl::kTensorId);
    task.tensorDimCount = dimCount;
    for (uint32_t d = 0; d < dimCount; ++d)
        task.tensorDims[d] = body->word(vmdl::kTensorDims + 4 * d);
    task.tensorCount = tensorCount;
    for (uint32_t i = 0; i < dimCount; ++i) {
        const uint32_t first = 4 * (vmdl::kTensorEntryFirstWord + vmdl::kTensorEntryWords * i);
        task.tensorEntries[i].offset = body->word(first);
        task.tensorEntries[i].word1 = body->word(first + 4);
        task.tensorEntries[i].value = body->word(first + 8);
    }
    return VCA_LIB_OK;
}

// Reads only the body that belongs to the task's type. The fields taskType, taskValue and taskWord
// are set by dla_file_depack, so a caller coming through dla_task_depack finds them unchanged.
int readTaskV1(const PackageView& pkg, uint32_t taskOffset, DLA_TASK_INFO* task)
{
    if (task == nullptr)
        return VCA_LIB_ERR_NULL;
    // The walk has already checked this record, but dla_task_depack passes an offset straight from
    // its caller, so the check is needed here too.
    const auto record = pkg.record(taskOffset, vmdl::kTaskV1Bytes);
    if (!record)
        return DLA_ERR_PACKAGE;
    switch (record->word(vmdl::kTaskType)) {
    case vmdl::kTaskDetection:
        return readDetection(pkg, *record, *task, true);
    case vmdl::kTaskClassification:
        return readClassification(pkg, *record, *task, true);
    case vmdl::kTaskBlob:
        return readBlob(pkg, *record, *task);
    case vmdl::kTaskTensor:
        return readTensor(pkg, *record, *task);
    default:
        // An unknown type is accepted in version 1 with the task's body fields untouched;
        // readTaskV0 refuses it instead.
        return VCA_LIB_OK;
    }
}

// Version 0 groups give no kind of their own here, so it is taken from the task type. With several
// tasks the last one visited decides, and the kind is already changed when the body read fails.
int readTaskV0(const PackageView& pkg, uint32_t taskOffset, DLA_TASK_INFO* task, DLA_MODEL_INFO* info)
{
    if (task == nullptr || info == nullptr)
        return VCA_LIB_ERR_NULL;
    const auto record = pkg.record(taskOffset, vmdl::kTaskV0Bytes);
    if (!record)
        return DLA_ERR_PACKAGE;
    switch (record->word(vmdl::kTaskType)) {
    case vmdl::kTaskDetection:
        info->kind = DLA_KIND_DETECTION;
        return readDetection(pkg, *record, *task, false);
    case vmdl::kTaskClassification:
        info->kind = DLA_KIND_CLASSIFICATION;
        return readClassification(pkg, *record, *task, false);
    default:
        std::printf("v0 model only suppot cls or det!\n");
        return DLA_ERR_PACKAGE;
    }
}

} // namespace

// Adds the package's description size to the accumulator, which lets a caller sum several
// packages. Neither the accumulator nor the file record is changed on failure.
extern "C" int dla_get_model_file(const MDL_PACKAGE_REF* package, DLA_MODEL_FILE* file, uint32_t* accumulator)
{
    if (file == nullptr || accumulator == nullptr)
        return DLA_ERR_PACKAGE;
    const auto opened = dla::openPackage(package);
    if (!opened)
        return DLA_ERR_PACKAGE;
    // Summed in 64 bits; the walk stops as soon as the sum leaves 32 bits.
    uint64_t total = DLA_DESC_RECORD_BYTES;
    // The earlier sum counts towards the limit as well, so the final 32-bit addition to the
    // accumulator cannot wrap.
    auto add = [&](uint64_t bytes) {
        total += bytes;
        return total + *accumulator > kMaxBlock ? DLA_ERR_PACKAGE : VCA_LIB_OK;
    };
    // One record is charged at the start and one for each net, stage and output, plus a task
    // record for each task; the net list itself adds nothing. One net with one stage and two
    // outputs of one task each costs 5 records and 2 task records.
    const int rc = dla::walkTree(
        *opened, [&](uint32_t) { return add(0); }, [&](uint32_t, uint32_t) { return add(DLA_DESC_RECORD_BYTES); },
        [&](uint32_t, uint32_t, const Record&, uint32_t) { return add(DLA_DESC_RECORD_BYTES); },
        [&](uint32_t, uint32_t, uint32_t, const Record&, uint32_t) { return add(DLA_DESC_RECORD_BYTES); },
        [&](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const Record&) { return add(DLA_DESC_TASK_BYTES); });
    if (rc != VCA_LIB_OK)
        return rc;
    *accumulator += static_cast<uint32_t>(total);
    file->blobSize = opened->blobSize;
    // Points into the package rather than at a copy, so the package memory has to outlive the file
    // record.
    file->blob = opened->blob;
    file->groupCount = 1;
    // The version test comes first because the frame word is at a version 1 offset and must not be
    // read from a version 0 group.
    file->multiFrame = opened->version == vmdl::Version::V1 && opened->group.word(vmdl::kGroupV1Frames) != 0;
    return VCA_LIB_OK;
}

// Relies on the walk visiting parents before children: each callback stores an array that the next
// level down indexes. A failed allocation stops the walk before that happens, and arrays carved
// earlier stay taken from the arena.
extern "C" int dla_carve_model_info(const MDL_PACKAGE_REF* package, CLS_MEM_ARENA* arena, DLA_MODEL_INFO* info)
{
    if (arena == nullptr || info == nullptr)
        return VCA_LIB_ERR_NULL;
    const auto opened = dla::openPackage(package);
    if (!opened)
        return DLA_ERR_PACKAGE;
    // The product is formed in 64 bits and tested before it is narrowed, so a huge count is
    // refused instead of giving a small buffer.
    auto carve = [&](uint64_t count, uint64_t each, void** out) {
        *out = count * each > kMaxBlock
                   ? nullptr
                   : DLA_alloc_buffer(arena, static_cast<uint32_t>(count * each), DLA_DESC_RECORD_BYTES, 1);
        return *out != nullptr ? VCA_LIB_OK : VCA_LIB_ERR_NULL;
    };
    return dla::walkTree(
        *opened,
        [&](uint32_t netCount) {
            info->netCount = netCount;
            return carve(netCount, sizeof(DLA_NET_ENTRY), reinterpret_cast<void**>(&info->nets));
        },
        [&](uint32_t j, uint32_t stageCount) {
            DLA_NET_ENTRY& net = info->nets[j];
            net.stageCount = stageCount;
            return carve(stageCount, sizeof(DLA_STAGE_ENTRY), reinterpret_cast<void**>(&net.stages));
        },
        [&](uint32_t j, uint32_t k, const Record&, uint32_t outputCount) {
            DLA_STAGE_ENTRY& stage = info->nets[j].stages[k];
            stage.outputCount = outputCount;
            return carve(outputCount, sizeof(DLA_OUTPUT_ENTRY), reinterpret_cast<void**>(&stage.outputs));
        },
        [&](uint32_t j, uint32_t k, uint32_t o, const Record&, uint32_t taskCount) {
            DLA_OUTPUT_ENTRY& output = info->nets[j].stages[k].outputs[o];
            output.taskCount = taskCount;
            return carve(taskCount, sizeof(DLA_TASK_INFO), reinterpret_cast<void**>(&output.tasks));
        },
        [&](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const Record&) { return VCA_LIB_OK; });
}

// Needs an info already prepared by dla_carve_model_info. The group fields and multiFrame are
// written before the walk, the other file fields only after it succeeds, so a failure can leave
// both records partly updated.
extern "C" int dla_file_depack(const MDL_PACKAGE_REF* package, DLA_MODEL_FILE* file, DLA_MODEL_INFO* info)
{
    if (file == nullptr || info == nullptr)
        return DLA_ERR_PACKAGE;
    const auto opened = dla::openPackage(package);
    if (!opened)
        return DLA_ERR_PACKAGE;
    const Record& group = opened->group;
    const bool v1 = opened->version == vmdl::Version::V1;
    if (v1) {
        std::memcpy(info->label, group.bytes() + vmdl::kGroupV1Label, vmdl::kLabelBytes);
        std::memcpy(info->groupValue, group.bytes() + vmdl::kGroupV1Value, sizeof info->groupValue);
        info->width = group.word(vmdl::kGroupV1Width);
        info->height = group.word(vmdl::kGroupV1Height);
        const uint32_t channels = group.word(vmdl::kGroupV1Channels);
        // Zero is read as three channels, which makes batchOf count one channel group; with zero
        // it would return a batch of 0.
        info->channels = channels == 0 ? 3 : channels;
        info->frameCount = group.word(vmdl::kGroupV1Frames);
        info->kind = group.word(vmdl::kGroupV1Kind);
    } else {
        // Version 0 supplies just four label bytes, so the rest is cleared first.
        std::memset(info->label, 0, sizeof info->label);
        std::memcpy(info->label, group.bytes() + vmdl::kGroupV0First, 4);
        std::memcpy(info->groupValue, group.bytes() + vmdl::kGroupV0Value, sizeof info->groupValue);
        info->width = group.word(vmdl::kGroupV0Width);
        info->height = group.word(vmdl::kGroupV0Height);
        info->channels = 3;
        info->frameCount = 0;
        // A starting value only: readTaskV0 sets the kind again for each task it accepts.
        info->kind = DLA_KIND_CLASSIFICATION;
    }
    file->multiFrame = info->frameCount != 0;

    // The arrays were carved from this package's counts; a description that does not match
    // them is refused rather than written past.
    const int rc = dla::walkTree(
        *opened,
        [&](uint32_t netCount) {
            return info->nets != nullptr && info->netCount == netCount ? VCA_LIB_OK : DLA_ERR_PACKAGE;
        },
        [&](uint32_t j, uint32_t stageCount) {
            DLA_NET_ENTRY& net = info->nets[j];
            if (net.stages == nullptr || net.stageCount != stageCount)
                return DLA_ERR_PACKAGE;
            net.position = j;
            return VCA_LIB_OK;
        },
        [&](uint32_t j, uint32_t k, const Record& record, uint32_t outputCount) {
            DLA_STAGE_ENTRY& stage = info->nets[j].stages[k];
            if (stage.outputs == nullptr || stage.outputCount != outputCount)
                return DLA_ERR_PACKAGE;
            stage.stageValue = record.word(vmdl::kStageValue);
            return VCA_LIB_OK;
        },
        [&](uint32_t j, uint32_t k, uint32_t o, const Record& record, uint32_t taskCount) {
            DLA_OUTPUT_ENTRY& output = info->nets[j].stages[k].outputs[o];
            if (output.tasks == nullptr || output.taskCount != taskCount)
                return DLA_ERR_PACKAGE;
            output.valueA = record.word(vmdl::kOutputValueA);
            output.valueB = record.word(vmdl::kOutputValueB);
            return VCA_LIB_OK;
        },
        [&](uint32_t j, uint32_t k, uint32_t o, uint32_t t, uint32_t taskOffset, const Record& record) {
            DLA_TASK_INFO& task = info->nets[j].stages[k].outputs[o].tasks[t];
            task.taskValue = record.word(vmdl::kTaskValue);
            task.taskType = record.word(vmdl::kTaskType);
            // This word is read for version 1 alone, because a version 0 task record is checked
            // only to its own length.
            task.taskWord = v1 ? record.word(vmdl::kTaskWord) : 0;
            return v1 ? readTaskV1(opened->pkg, taskOffset, &task) : readTaskV0(opened->pkg, taskOffset, &task, info);
        });
    if (rc != VCA_LIB_OK)
        return rc;
    file->groupCount = 1;
    file->blob = opened->blob;
    file->blobSize = opened->blobSize;
    return VCA_LIB_OK;
}

// Does not open the package, so neither its header nor its version is checked. The caller must
// know that the offset belongs to a version 1 task.
extern "C" int dla_task_depack(const MDL_PACKAGE_REF* package, uint32_t taskOffset, DLA_TASK_INFO* task)
{
    if (package == nullptr)
        return VCA_LIB_ERR_NULL;
    return readTaskV1(PackageView(package->base, package->length), taskOffset, task);
}

extern "C" int dla_task_depack_v0(const MDL_PACKAGE_REF* package, uint32_t taskOffset, DLA_TASK_INFO* task,
                                  DLA_MODEL_INFO* info)
{
    if (package == nullptr)
        return VCA_LIB_ERR_NULL;
    return readTaskV0(PackageView(package->base, package->length), taskOffset, task, info);
}
