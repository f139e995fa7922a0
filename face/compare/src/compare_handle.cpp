// The comparison handle: sizing, building it in memory-table entry 0, binding its kernels,
// version and configuration.
#include <cstring>

#include "compare_model.h"
#include "dfr_bin_reader.h"
#include "dfr_compare_model.h"
#include "dfr_kit.h"

namespace {

// Copies `count` little-endian floats of the model into a fresh block of the cursor.
const float* copyFloats(DFR_MEM_BUF& cursor, const uint8_t* from, uint32_t count)
{
    // The size is counted in bytes, four to a float. A null block passes straight through to the
    // caller, which has to test it before using the table.
    auto* block = static_cast<float*>(DFR_alloc_buffer(&cursor, 4 * count, 1));
    if (block != nullptr && count != 0)
        std::memcpy(block, from, 4 * size_t{count});
    return block;
}

} // namespace

// Sizing runs the same readModel as VEZFR_Compare_InitHandle_CPU, so the size reported here is
// exactly the minimum that the build later demands of entry 0.
extern "C" uint32_t VEZFR_Compare_GetModelSize_CPU(const DFR_MODEL* model, MEM_TAB* memTab)
{
    if (model == nullptr || model->data == nullptr || memTab == nullptr)
        return DFR_ERR_NULL;
    if (model->size == 0)
        return DFR_CMP_ERR_RANGE;
    dfrcmp::ModelReading reading;
    if (const uint32_t rc = dfrcmp::readModel(*model, reading); rc != DFR_OK)
        return rc;
    // The table is cleared only after the model has passed, so a refused model leaves the caller's
    // entries as they were. Afterwards entry 0 alone carries a size.
    std::memset(memTab, 0, sizeof(MEM_TAB) * DFR_MEM_TAB_COUNT);
    memTab[0].alignment = DFR_MEM_ALIGN;
    memTab[0].size = reading.handleBytes;
    return DFR_OK;
}

// Builds the handle inside the caller's own block: the struct first, then A, B and C of each
// table, then the scratch. The handle points into that block, so the block must outlive it.
// handleOut is written only on success.
extern "C" uint32_t VEZFR_Compare_InitHandle_CPU(const DFR_MODEL* model, MEM_TAB* memTab, void** handleOut)
{
    if (model == nullptr || model->data == nullptr || memTab == nullptr || handleOut == nullptr ||
        memTab[0].base == nullptr)
        return DFR_ERR_NULL;
    if (model->size == 0)
        return DFR_CMP_ERR_RANGE;
    dfrcmp::ModelReading reading;
    if (const uint32_t rc = dfrcmp::readModel(*model, reading); rc != DFR_OK)
        return rc;
    // The model is read afresh here, so a block sized for a smaller model is refused before
    // anything is carved from it.
    if (memTab[0].size == 0 || memTab[0].size < reading.handleBytes)
        return DFR_ERR_MODEL;

    auto* base = static_cast<uint8_t*>(memTab[0].base);
    DFR_MEM_BUF cursor{base, base + memTab[0].size, base};
    auto* handle = static_cast<VEZFR_CMP_HANDLE*>(DFR_alloc_buffer(&cursor, sizeof(VEZFR_CMP_HANDLE), 1));
    if (handle == nullptr)
        return DFR_ERR_MODEL;
    const dfr::BinReader bin(model->data, model->size);
    handle->form = reading.form;
    // The results can be ignored because readModel has already required all bytes before
    // DFR_CMP_MODEL_FLOATS_AT to be present.
    bin.u32(DFR_CMP_MODEL_WORD4_AT, handle->word4);
    bin.u32(DFR_CMP_MODEL_WORD8_AT, handle->word8);
    std::memcpy(handle->header, bin.at(DFR_CMP_MODEL_HEADER_AT), sizeof handle->header);
    std::memcpy(handle->name, bin.at(DFR_CMP_MODEL_NAME_AT), sizeof handle->name);
    std::memcpy(handle->lengths, reading.lengths, sizeof handle->lengths);
    std::memcpy(handle->carried, bin.at(DFR_CMP_MODEL_CARRIED_AT), sizeof handle->carried);
    for (uint32_t t = 0; t < DFR_CMP_TABLES; ++t) {
        VEZFR_CMP_TABLE& table = handle->table[t];
        const uint32_t e = reading.segments[t], f = reading.count[t];
        const uint8_t* at = bin.at(reading.tableAt[t]);
        // The floats lie as e of A, e of B, then f of C. With e = 4 and f = 2, B starts 16 bytes
        // in, C 32 bytes in, and the table ends at 40, the same sum readModel used to find the
        // next table.
        table.A = copyFloats(cursor, at, e);
        table.B = copyFloats(cursor, at + 4 * size_t{e}, e);
        table.C = copyFloats(cursor, at + 8 * size_t{e}, f);
        if (table.A == nullptr || table.B == nullptr || table.C == nullptr)
            return DFR_ERR_MODEL;
        table.segments = e;
        table.count = f;
    }
    handle->textLength = reading.textLength;
    handle->scratch = static_cast<int8_t*>(DFR_alloc_buffer(&cursor, reading.scratchBytes, 1));
    if (handle->scratch == nullptr)
        return DFR_ERR_MODEL;
    handle->scratchSize = reading.scratchBytes;
    VEZFR_Compare_InitHandle_PTR_CPU(handle);
    *handleOut = handle;
    return DFR_OK;
}

// Writes only the config word and the three kernel pointers, so running it on a built handle
// leaves its tables and lengths alone. Scoring refuses a handle whose needed kernel pointer is
// null.
extern "C" uint32_t VEZFR_Compare_InitHandle_PTR_CPU(void* handle)
{
    if (handle == nullptr)
        return DFR_ERR_NULL;
    auto* h = static_cast<VEZFR_CMP_HANDLE*>(handle);
    h->config = DFR_CMP_KERNEL_CONFIG;
    h->dot = ZF_Cmp_Dot_Neon;
    h->sgemv = ZF_Cmp_SGEMV_Neon_v2;
    h->sgemm = ZF_Cmp_SGEMM_Neon_v2;
    return DFR_OK;
}

// Works on raw model bytes without a length or a handle, so the caller must supply at least the
// bytes up to the end of the name field.
extern "C" uint32_t VEZFR_Compare_GetVersion_CPU(const void* modelBytes, DFR_VERSION* version)
{
    if (modelBytes == nullptr || version == nullptr)
        return DFR_ERR_NULL;
    const auto* model = static_cast<const uint8_t*>(modelBytes);
    dfr::copyText(version->modelVersion, sizeof version->modelVersion, model + DFR_CMP_MODEL_NAME_AT,
                  DFR_CMP_MODEL_NAME_SIZE);
    dfr::copyText(version->cnnVersion, sizeof version->cnnVersion, reinterpret_cast<const uint8_t*>(DFR_CMP_DEPENDENCY),
                  sizeof DFR_CMP_DEPENDENCY);
    dfr::copyText(version->dependency, sizeof version->dependency, reinterpret_cast<const uint8_t*>(DFR_CMP_DEPENDENCY),
                  sizeof DFR_CMP_DEPENDENCY);
    version->packedVersion = DFR_CMP_VERSION;
    return DFR_OK;
}

// No setting is accepted: the handle is never written, and the two results only tell null
// arguments from a refused request.
extern "C" uint32_t VEZFR_SetConfig_CPU(void* handle, int, void* value)
{
    return handle != nullptr && value != nullptr ? DFR_CMP_ERR_SET_CONFIG : DFR_ERR_NULL;
}

extern "C" uint32_t VEZFR_GetConfig_CPU(void* handle, int key, void* out)
{
    if (handle == nullptr || out == nullptr)
        return DFR_ERR_NULL;
    if (key != static_cast<int>(DFR_CMP_CONFIG_KERNEL))
        return DFR_CMP_ERR_KEY;
    const uint32_t value = static_cast<const VEZFR_CMP_HANDLE*>(handle)->config;
    // Copying bytes puts no alignment demand on out, which must have room for four bytes.
    std::memcpy(out, &value, sizeof value);
    return DFR_OK;
}
