// The DLA side's walk over a package: the header, the first group record, the model section
// and the tree of nets, stages, outputs and tasks below the group, every record checked to
// lie inside the package. Sizing, carving and reading share this one walk.
#pragma once

#include <cstdint>
#include <optional>

#include "model_package.h"
#include "model_package_ref.h"
#include "objectfind_errors.h"

namespace dla {

struct OpenedPackage {
    vmdl::PackageView pkg;
    vmdl::Version version;
    vmdl::Record group;
    const uint8_t* blob;
    uint32_t blobSize;
};

// Checks the magic, the header, the first group record and the model section.
inline std::optional<OpenedPackage> openPackage(const MDL_PACKAGE_REF* ref)
{
    if (ref == nullptr || ref->base == nullptr)
        return std::nullopt;
    const vmdl::PackageView pkg(ref->base, ref->length);
    const auto version = pkg.version();
    if (!version)
        return std::nullopt;
    const auto header = pkg.record(0, vmdl::kHeaderBytes);
    if (header->word(vmdl::kHeaderGroupCount) == 0)
        return std::nullopt;
    const auto groupTable = pkg.list(header->word(vmdl::kHeaderGroupTable), 1);
    if (!groupTable)
        return std::nullopt;
    const bool v1 = *version == vmdl::Version::V1;
    const auto group = pkg.record(groupTable->word(0), v1 ? vmdl::kGroupV1Bytes : vmdl::kGroupV0Bytes);
    if (!group)
        return std::nullopt;
    const uint32_t modelOffset = header->word(vmdl::kHeaderModelSection);
    const auto sizeWord = pkg.record(modelOffset, 4);
    if (!sizeWord || !pkg.fits(uint64_t(modelOffset) + 4, sizeWord->word(0)))
        return std::nullopt;
    return OpenedPackage{pkg, *version, *group, pkg.base() + modelOffset + 4, sizeWord->word(0)};
}

// Visits the group's tree in order. Each callback returns 1 to go on or a code to stop with;
// an empty net, stage, output or task list, or a record outside the package, gives
// 0x81110001.
template <class OnNets, class OnNet, class OnStage, class OnOutput, class OnTask>
int walkTree(const OpenedPackage& opened, OnNets onNets, OnNet onNet, OnStage onStage, OnOutput onOutput, OnTask onTask)
{
    const auto& pkg = opened.pkg;
    const bool v1 = opened.version == vmdl::Version::V1;
    const uint32_t netCount = opened.group.word(v1 ? vmdl::kGroupV1NetCount : vmdl::kGroupV0NetCount);
    const auto nets = pkg.list(opened.group.word(v1 ? vmdl::kGroupV1NetList : vmdl::kGroupV0NetList), netCount);
    if (netCount == 0 || !nets)
        return DLA_ERR_PACKAGE;
    int rc = onNets(netCount);
    if (rc != VCA_LIB_OK)
        return rc;
    for (uint32_t j = 0; j < netCount; ++j) {
        const auto net = pkg.record(nets->word(4 * j), vmdl::kNetBytes);
        if (!net)
            return DLA_ERR_PACKAGE;
        const uint32_t stageCount = net->word(vmdl::kNetStageCount);
        const auto stages = pkg.list(net->word(vmdl::kNetStageList), stageCount);
        if (stageCount == 0 || !stages)
            return DLA_ERR_PACKAGE;
        if ((rc = onNet(j, stageCount)) != VCA_LIB_OK)
            return rc;
        for (uint32_t k = 0; k < stageCount; ++k) {
            const auto stage = pkg.record(stages->word(4 * k), vmdl::kStageBytes);
            if (!stage)
                return DLA_ERR_PACKAGE;
            const uint32_t outputCount = stage->word(vmdl::kStageOutputCount);
            const auto outputs = pkg.list(stage->word(vmdl::kStageOutputList), outputCount);
            if (outputCount == 0 || !outputs)
                return DLA_ERR_PACKAGE;
            if ((rc = onStage(j, k, *stage, outputCount)) != VCA_LIB_OK)
                return rc;
            for (uint32_t o = 0; o < outputCount; ++o) {
                const auto output = pkg.record(outputs->word(4 * o), vmdl::kOutputBytes);
                if (!output)
                    return DLA_ERR_PACKAGE;
                const uint32_t taskCount = output->word(vmdl::kOutputTaskCount);
                const auto tasks = pkg.list(output->word(vmdl::kOutputTaskList), taskCount);
                if (taskCount == 0 || !tasks)
                    return DLA_ERR_PACKAGE;
                if ((rc = onOutput(j, k, o, *output, taskCount)) != VCA_LIB_OK)
                    return rc;
                for (uint32_t t = 0; t < taskCount; ++t) {
                    const uint32_t taskOffset = tasks->word(4 * t);
                    const auto task = pkg.record(taskOffset, v1 ? vmdl::kTaskV1Bytes : vmdl::kTaskV0Bytes);
                    if (!task)
                        return DLA_ERR_PACKAGE;
                    if ((rc = onTask(j, k, o, t, taskOffset, *task)) != VCA_LIB_OK)
                        return rc;
                }
            }
        }
    }
    return VCA_LIB_OK;
}

} // namespace dla
