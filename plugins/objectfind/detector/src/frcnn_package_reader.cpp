// The detector's package reader: one walk over group, nets, stages, outputs and tasks of
// either package version into FRCNN_MODEL_INFO. Every record is read through the package
// view, so an offset, list or count that leaves the package refuses the package; counts
// above the description's capacities are refused rather than cut.
#include "frcnn_package.h"

#include <cstring>

#include "frcnn_debug.h"
#include "model_package.h"
#include "objectfind_errors.h"

namespace {

using vmdl::PackageView;
using vmdl::Version;

// Both versions run through the same functions below, so whatever differs in their printed error
// lines is kept in this table. The line values are fixed output, independent of where the code
// stands now, and moving code must not change them.
struct ReaderNames {
    const char* source;   // "depack" or "depack_v0"
    const char* reader;   // the package reader's function name
    const char* taskName; // the task reader's function name
    int nullPackageLine;
    int nullOutputLine;
    int groupCountLine;
    int groupPlaceLine;
    int netCountLine;
    int classValueLine;
};

// The initialisers are positional and must follow the field order: here a null package prints 174
// and an oversized class value prints 57.
constexpr ReaderNames kNamesV1{
    "depack", "FASTER_RCNN_analysis_model_info_depack", "task_depack", 174, 175, 210, 211, 233, 57};
constexpr ReaderNames kNamesV0{
    "depack_v0", "FASTER_RCNN_analysis_model_info_depack_v0", "task_depack_v0", 183, 184, 202, 203, 228, 66};

// Any version other than V1 gets the V0 names.
const ReaderNames& namesOf(Version v)
{
    return v == Version::V1 ? kNamesV1 : kNamesV0;
}

// Copies the detection entries and gives each distinct class value a slot in order of first
// appearance. Class values 5, 5, 6, 7 get slots 0, 0, 1, 2 and a classCount of 3.
int readDetectionClasses(const PackageView& pkg, const vmdl::Record& task, FRCNN_STAGE_INFO& stage,
                         const ReaderNames& names)
{
    const auto body = pkg.record(task.word(vmdl::kTaskDetBody), vmdl::kDetBodyBytes);
    if (!body)
        return FRCNN_ERR_PACKAGE;
    const uint32_t count = body->word(vmdl::kDetBodyCount);
    // This bound comes before the loop because the loop writes one element of stage.det per entry.
    if (count > FRCNN_MAX_DET_ENTRIES)
        return FRCNN_ERR_PACKAGE;
    const auto list = pkg.list(body->word(vmdl::kDetBodyList), count);
    if (!list)
        return FRCNN_ERR_PACKAGE;
    // Both fields are set before the entries are checked, so the stage may be used only when the
    // result is VCA_LIB_OK.
    stage.bodyWord = body->word(vmdl::kDetBodyWord);
    stage.detCount = count;

    // One bit per class value. The mask has 16 bits, so FRCNN_MAX_CLASS_VALUE must not exceed 15,
    // or a repeated value would get a second slot.
    uint16_t seen = 0;
    // An element means something only when its bit in seen is set, because 0 is also a real slot.
    uint32_t slotOfValue[FRCNN_MAX_CLASS_VALUE + 1] = {};
    uint32_t distinct = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const auto entry = pkg.record(list->word(4 * i), vmdl::kEntryBytes);
        if (!entry)
            return FRCNN_ERR_PACKAGE;
        const uint32_t value = entry->word(8);
        // The value is used below as a shift count and an array index, so it must pass this test
        // first.
        if (value > FRCNN_MAX_CLASS_VALUE) {
            frcnn_error_line(names.source, names.classValueLine, names.taskName);
            return FRCNN_ERR_CLASS_SLOT;
        }
        FRCNN_DET_INFO& det = stage.det[i];
        det.label = entry->word(4);
        det.threshold = entry->word(12);
        det.classValue = value;
        if ((seen & (1u << value)) == 0) {
            seen = static_cast<uint16_t>(seen | (1u << value));
            slotOfValue[value] = distinct++;
        }
        det.slot = slotOfValue[value];
    }
    stage.classCount = distinct;
    return VCA_LIB_OK;
}

// Appends one blob to the stage. blobCount carries over from earlier tasks, so the stage has to
// start out zeroed.
int readBlob(const PackageView& pkg, const vmdl::Record& task, FRCNN_STAGE_INFO& stage)
{
    const auto body = pkg.record(task.word(vmdl::kTaskBlobBody), vmdl::kBlobBodyBytes);
    if (!body || stage.blobCount >= FRCNN_MAX_BLOBS)
        return FRCNN_ERR_PACKAGE;
    // Testing after each factor keeps the 64-bit product from wrapping, since both operands are
    // then below 2^32. Dimensions 65536 x 65536 already give 2^32 and are refused, while 3 x 1 x 1
    // x 1 gives 3.
    uint64_t elements = 1;
    for (uint32_t d = 0; d < 4; ++d) {
        elements *= body->word(vmdl::kBlobDims + 4 * d);
        if (elements > UINT32_MAX)
            return FRCNN_ERR_PACKAGE;
    }
    // The slot is claimed only after every check, so a refused blob leaves the stage unchanged.
    FRCNN_CLS_INFO& blob = stage.blobs[stage.blobCount++];
    blob.blobId = body->word(vmdl::kBlobId);
    blob.elementCount = static_cast<uint32_t>(elements);
    blob.blobWord = body->word(vmdl::kBlobWord);
    return VCA_LIB_OK;
}

// Shared by the package walk and the two exported task readers. It does not update typeMask, which
// readStage does itself.
int readTask(const PackageView& pkg, Version v, uint32_t taskOffset, FRCNN_STAGE_INFO* stage)
{
    if (stage == nullptr)
        return VCA_LIB_ERR_NULL;
    // The record length depends on the version, while the type and body words are read at the same
    // positions in both.
    const auto task = pkg.record(taskOffset, v == Version::V1 ? vmdl::kTaskV1Bytes : vmdl::kTaskV0Bytes);
    if (!task)
        return FRCNN_ERR_PACKAGE;
    switch (task->word(vmdl::kTaskType)) {
    case vmdl::kTaskDetection:
        return readDetectionClasses(pkg, *task, *stage, namesOf(v));
    case vmdl::kTaskBlob:
        return readBlob(pkg, *task, *stage);
    // An unknown task type refuses the package instead of being skipped.
    default:
        return FRCNN_ERR_PACKAGE;
    }
}

// Reads the tasks of all outputs into one stage record. A stage without outputs, or with outputs
// that have no tasks, is accepted.
int readStage(const PackageView& pkg, Version v, const vmdl::Record& stageRecord, FRCNN_STAGE_INFO& stage)
{
    stage.stageValue = stageRecord.word(vmdl::kStageValue);
    const uint32_t outputCount = stageRecord.word(vmdl::kStageOutputCount);
    const auto outputs = pkg.list(stageRecord.word(vmdl::kStageOutputList), outputCount);
    if (!outputs)
        return FRCNN_ERR_PACKAGE;
    int result = VCA_LIB_OK;
    for (uint32_t o = 0; o < outputCount; ++o) {
        const auto output = pkg.record(outputs->word(4 * o), vmdl::kOutputBytes);
        if (!output)
            return FRCNN_ERR_PACKAGE;
        const uint32_t taskCount = output->word(vmdl::kOutputTaskCount);
        const auto tasks = pkg.list(output->word(vmdl::kOutputTaskList), taskCount);
        if (!tasks)
            return FRCNN_ERR_PACKAGE;
        stage.outputValueB = output->word(vmdl::kOutputValueB);
        stage.taskCount = taskCount;
        for (uint32_t t = 0; t < taskCount; ++t) {
            const uint32_t taskOffset = tasks->word(4 * t);
            // Only the first four bytes are needed to learn the type. readTask checks the full
            // record again with the version's length.
            const auto task = pkg.record(taskOffset, 4);
            if (!task)
                return FRCNN_ERR_PACKAGE;
            stage.typeMask |= task->word(vmdl::kTaskType);
            result = readTask(pkg, v, taskOffset, &stage);
            if (result != VCA_LIB_OK)
                return result;
        }
    }
    return result;
}

// Walks the package from the header down. On success *blob points into the caller's package, so
// that memory must outlive its use.
int readPackage(Version v, const void* package, uint32_t length, FRCNN_MODEL_INFO* info, const void** blob,
                uint32_t* blobSize)
{
    const ReaderNames& names = namesOf(v);
    if (package == nullptr || info == nullptr) {
        frcnn_error_line(names.source, names.nullPackageLine, names.reader);
        return FRCNN_ERR_PACKAGE;
    }
    if (blob == nullptr || blobSize == nullptr) {
        frcnn_error_line(names.source, names.nullOutputLine, names.reader);
        return FRCNN_ERR_PACKAGE;
    }
    const PackageView pkg(package, length);
    // A package of another version is refused here, before info is touched.
    if (pkg.version() != v)
        return FRCNN_ERR_PACKAGE;
    // The zeroes are needed below: readBlob appends at blobCount and readStage ors into typeMask.
    std::memset(info, 0, sizeof *info);

    const auto header = pkg.record(0, vmdl::kHeaderBytes);
    if (header->word(vmdl::kHeaderGroupCount) != 1) {
        frcnn_error_line(names.source, names.groupCountLine, names.reader);
        return FRCNN_ERR_PACKAGE;
    }
    const auto groupTable = pkg.list(header->word(vmdl::kHeaderGroupTable), 1);
    if (!groupTable)
        return FRCNN_ERR_PACKAGE;
    const uint32_t groupOffset = groupTable->word(0);
    const uint32_t modelOffset = header->word(vmdl::kHeaderModelSection);
    // The group must start before the model section, and an equal offset is refused too.
    if (groupOffset >= modelOffset) {
        frcnn_error_line(names.source, names.groupPlaceLine, names.reader);
        return FRCNN_ERR_PACKAGE;
    }
    // The model section is a size word followed by that many bytes. The sum is taken in 64 bits
    // because an offset such as 0xFFFFFFFE plus 4 would wrap to 2 in 32 bits.
    const auto sizeWord = pkg.record(modelOffset, 4);
    if (!sizeWord || !pkg.fits(uint64_t(modelOffset) + 4, sizeWord->word(0)))
        return FRCNN_ERR_PACKAGE;
    *blobSize = sizeWord->word(0);
    *blob = pkg.base() + modelOffset + 4;

    const bool v1 = v == Version::V1;
    // The blob outputs are already written at this point, so after a later refusal only the return
    // code tells that they are not to be used.
    const auto group = pkg.record(groupOffset, v1 ? vmdl::kGroupV1Bytes : vmdl::kGroupV0Bytes);
    if (!group)
        return FRCNN_ERR_PACKAGE;
    // The V1 group is not asked for this value, and 0 is reported instead.
    info->firstValue = v1 ? 0 : group->word(vmdl::kGroupV0First);
    info->netCount = group->word(v1 ? vmdl::kGroupV1NetCount : vmdl::kGroupV0NetCount);
    info->groupValue = group->word(v1 ? vmdl::kGroupV1Value : vmdl::kGroupV0Value);
    // At least one net is required, and the upper bound keeps the loop below inside info->nets.
    if (info->netCount < 1 || info->netCount > FRCNN_MAX_NETS) {
        frcnn_error_line(names.source, names.netCountLine, names.reader);
        return FRCNN_ERR_PACKAGE;
    }
    const auto nets = pkg.list(group->word(v1 ? vmdl::kGroupV1NetList : vmdl::kGroupV0NetList), info->netCount);
    if (!nets)
        return FRCNN_ERR_PACKAGE;

    int result = VCA_LIB_OK;
    for (uint32_t j = 0; j < info->netCount; ++j) {
        const auto net = pkg.record(nets->word(4 * j), vmdl::kNetBytes);
        if (!net)
            return FRCNN_ERR_PACKAGE;
        FRCNN_NET_INFO& netInfo = info->nets[j];
        netInfo.position = j;
        netInfo.stageCount = net->word(vmdl::kNetStageCount);
        // Unlike the nets, zero stages are accepted.
        if (netInfo.stageCount > FRCNN_MAX_STAGES)
            return FRCNN_ERR_PACKAGE;
        const auto stages = pkg.list(net->word(vmdl::kNetStageList), netInfo.stageCount);
        if (!stages)
            return FRCNN_ERR_PACKAGE;
        for (uint32_t k = 0; k < netInfo.stageCount; ++k) {
            const auto stage = pkg.record(stages->word(4 * k), vmdl::kStageBytes);
            if (!stage)
                return FRCNN_ERR_PACKAGE;
            // The first failing stage ends the walk, and its code, such as FRCNN_ERR_CLASS_SLOT,
            // is returned unchanged.
            result = readStage(pkg, v, *stage, netInfo.stages[k]);
            if (result != VCA_LIB_OK)
                return result;
        }
    }
    return result;
}

} // namespace

// Accepts both versions by handing a V0 package to the V0 reader. Null pointers skip the version
// probe and reach readPackage, which prints the V1 line for them.
extern "C" int FASTER_RCNN_analysis_model_info_depack(const void* package, uint32_t length, FRCNN_MODEL_INFO* info,
                                                      const void** blob, uint32_t* blobSize)
{
    if (package != nullptr && info != nullptr && PackageView(package, length).version() == Version::V0)
        return FASTER_RCNN_analysis_model_info_depack_v0(package, length, info, blob, blobSize);
    return readPackage(Version::V1, package, length, info, blob, blobSize);
}

// Does not forward in the other direction: a V1 package is refused.
extern "C" int FASTER_RCNN_analysis_model_info_depack_v0(const void* package, uint32_t length, FRCNN_MODEL_INFO* info,
                                                         const void** blob, uint32_t* blobSize)
{
    return readPackage(Version::V0, package, length, info, blob, blobSize);
}

// Reads one task at an offset counted from the package's start. The stage is not cleared, so
// repeated calls add blobs but overwrite detection entries.
extern "C" int task_depack(const MDL_PACKAGE_REF* package, uint32_t taskOffset, FRCNN_STAGE_INFO* stage)
{
    if (package == nullptr)
        return VCA_LIB_ERR_NULL;
    return readTask(PackageView(package->base, package->length), Version::V1, taskOffset, stage);
}

extern "C" int task_depack_v0(const MDL_PACKAGE_REF* package, uint32_t taskOffset, FRCNN_STAGE_INFO* stage)
{
    if (package == nullptr)
        return VCA_LIB_ERR_NULL;
    return readTask(PackageView(package->base, package->length), Version::V0, taskOffset, stage);
}
