// The face-library life cycle over the caller's memory tables, once for every library: the
// version record, sizing a handle and a workspace, building them from the library's records
// and the kit's models and nets, and releasing them. A library gives only what differs: its
// section key, its version numbers, the bytes of its records and buffer, its own checks and
// codes (made before it calls in here), and how it fills its records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dfr_kit.h"
#include "dfr_mem_tab.h"

namespace dfr {

// A library's own version: the numbers of its algorithm text and its packed word.
struct LibraryVersion {
    int major, minor, revision;
    uint32_t build;
    uint32_t packed;
};

// Fills `version`: the model's texts from the kit, then the library's algorithm text and word.
inline uint32_t fillVersion(const DFR_CNN_MODULE* module, const LibraryVersion& library, DFR_VERSION* version)
{
    std::memset(version, 0, sizeof *version);
    if (const uint32_t rc = VEZFR_Cnn_Module_GetVersion(module, version); rc != DFR_OK)
        return rc;
    std::snprintf(version->algVersion, sizeof version->algVersion, "DFRv%d.%d.%dbuild%x", library.major, library.minor,
                  library.revision, static_cast<unsigned>(library.build));
    version->packedVersion = library.packed;
    return DFR_OK;
}

// Entry-0 bytes of what carveHandle takes: the kit's module record, the handle, the runners.
template <class Handle, class Runners>
constexpr uint32_t handleRecordBytes()
{
    return alignedBytes(sizeof(DFR_CNN_MODULE)) + alignedBytes(sizeof(Handle)) + alignedBytes(sizeof(Runners));
}

// Entry-0 bytes of what WorkspaceCarve takes: the kit's net record (its area) and the workspace.
template <class Workspace>
constexpr uint32_t workspaceRecordBytes(uint32_t netBytes = sizeof(DFR_CNN_NET))
{
    return alignedBytes(netBytes) + alignedBytes(sizeof(Workspace));
}

// Adds a handle's needs to the table: the section's models as the kit sizes them, the
// library's `records` in entry 0, then every used entry's slack.
inline uint32_t sizeHandle(const DFR_MODEL* model, DFR_PROC_PARAM param, const char* key, MEM_TAB* memTab,
                           uint64_t records)
{
    if (const uint32_t rc = DFR_Cnn_Module_InitHandle(model, param, key, memTab, nullptr); rc != DFR_OK)
        return rc;
    return grow(memTab[0], records) && addSlack(memTab) ? DFR_OK : DFR_ERR_MEMORY;
}

// Adds one workspace's needs to the table: the module's nets as the kit sizes them, the
// library's `records` in entry 0 and its `buffer` in entry 1, then every used entry's slack.
inline uint32_t sizeWorkspace(DFR_PROC_PARAM param, const char* key, const DFR_CNN_MODULE* module, MEM_TAB* memTab,
                              uint64_t records, uint64_t buffer)
{
    if (const uint32_t rc = DFR_Cnn_Module_Initworkspace(param, key, module, memTab, nullptr); rc != DFR_OK)
        return rc;
    return grow(memTab[0], records) && grow(memTab[1], buffer) && addSlack(memTab) ? DFR_OK : DFR_ERR_MEMORY;
}

// The handle's copy of the module's name and net count, and its link to the module.
template <class Handle>
void adoptModule(Handle& handle, DFR_CNN_MODULE& module)
{
    std::memcpy(handle.module, module.module, sizeof handle.module);
    handle.netCount = module.netCount;
    handle.cnnModule = &module;
}

// The section's private block copied into the handle (its first `bytes`): `noNet` when the
// section has no network, `tooShort` when the block is shorter.
inline uint32_t copyPrivate(const DFR_CNN_MODULE& module, void* into, uint32_t bytes, uint32_t noNet, uint32_t tooShort)
{
    if (module.netCount == 0)
        return noNet;
    if (module.privateSize < bytes)
        return tooShort;
    std::memcpy(into, module.privateData, bytes);
    return DFR_OK;
}

// Carves the handle's records and has the kit make the section's models (carveHandle, `noRoom`
// when the records do not fit), then has the library fill its records: fill(module, handle,
// runners) gives DFR_OK or the library's refusal, which releases the models again. On success
// *out is the handle.
template <class Handle, class Runners, class Fill>
uint32_t buildHandle(const DFR_MODEL* model, DFR_PROC_PARAM param, const char* key, const MEM_TAB* memTab,
                     uint32_t noRoom, void** out, Fill&& fill)
{
    HandleRecords<Handle, Runners> records;
    if (const uint32_t rc = carveHandle(model, param, key, memTab, noRoom, records); rc != DFR_OK)
        return rc;
    if (const uint32_t rc = fill(*records.module, *records.handle, *records.runners); rc != DFR_OK) {
        DFR_Cnn_Module_Release_Handle(records.module);
        return rc;
    }
    *out = records.handle;
    return DFR_OK;
}

// How a library's workspace lies in the table: the area of the kit's net record, the buffer
// carved from entry 1 (cleared or not), and the codes when the records or the buffer find no
// room (a buffer past 32 bits is DFR_ERR_MEMORY).
struct WorkspaceLayout {
    uint32_t netBytes;
    uint64_t bufferBytes;
    bool clearBuffer;
    uint32_t recordsNoRoom;
    uint32_t bufferNoRoom;
};

// Carves the workspace's records and buffer, has the library fill its record
// (fill(workspace, buffer, bytes)), then has the kit make the module's nets in what is left.
// On success *out is the workspace, its cnnNet the kit's net record.
template <class Workspace, class Fill>
uint32_t buildWorkspace(DFR_PROC_PARAM param, const char* key, const DFR_CNN_MODULE* module, const MEM_TAB* memTab,
                        const WorkspaceLayout& layout, void** out, Fill&& fill)
{
    if (layout.bufferBytes > UINT32_MAX)
        return DFR_ERR_MEMORY;
    const auto bytes = static_cast<uint32_t>(layout.bufferBytes);
    WorkspaceCarve<Workspace> carve(memTab, layout.netBytes);
    auto* buffer = static_cast<uint8_t*>(carve.region1.take(bytes, layout.clearBuffer));
    if (!carve.recordsCarved())
        return layout.recordsNoRoom;
    if (buffer == nullptr && bytes != 0)
        return layout.bufferNoRoom;
    Workspace& ws = *carve.workspace;
    fill(ws, buffer, bytes);
    ws.cnnNet = carve.net;
    if (const uint32_t rc = carve.initNets(param, key, module); rc != DFR_OK)
        return rc;
    *out = &ws;
    return DFR_OK;
}

// Releases the models of a handle whose record names the kit's module in cnnModule.
template <class Handle>
uint32_t releaseHandle(void* handle)
{
    if (handle == nullptr)
        return DFR_ERR_NULL;
    return DFR_Cnn_Module_Release_Handle(static_cast<DFR_CNN_MODULE*>(static_cast<Handle*>(handle)->cnnModule));
}

// Releases the nets of a workspace whose record names the kit's net record in cnnNet.
template <class Workspace>
uint32_t releaseWorkspace(void* workspace)
{
    if (workspace == nullptr)
        return DFR_ERR_NULL;
    return DFR_Cnn_Module_Release_Net(static_cast<DFR_CNN_NET*>(static_cast<Workspace*>(workspace)->cnnNet));
}

} // namespace dfr
