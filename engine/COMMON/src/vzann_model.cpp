// Engine models: sizing, building the engine's copy of a blob, and the result mapping of the
// whole interface.
#include <cstring>

#include "nt_cnn_net_section.h"
#include "nt_cnn_scramble.h"
#include "nt_cnn_types.h"
#include "nt_memory.h"
#include "vendor_ai.h"
#include "vzann.h"

namespace {

// Bytes added between the blob and the output info when the model memory is sized. The sum has no
// other term for the VZANN_MODEL record, which VZANN_CreateModel takes from the same memory.
constexpr uint32_t kModelSpare = 128;
constexpr int32_t kLargestInternalCode = 47;

uint32_t align(uint32_t v, uint32_t to)
{
    // Works only when to is a power of two: align(100, 64) is 163 with its low six bits cleared,
    // which is 128.
    return (v + to - 1) & ~(to - 1);
}

// The header's regions must follow the header and nest inside the blob before anything is
// transformed or copied: a region over the header would rewrite its own offset words.
bool regionsInside(const NT_CNN_MODEL_BLOB* blob, uint32_t size)
{
    // The size test stands first because the offsets are read from the header itself. The ordered
    // chain also guarantees that endOffset minus netOffset cannot drop below zero, which the net
    // section helpers rely on.
    return size >= sizeof(NT_CNN_MODEL_BLOB) && blob->dataOffset >= sizeof(NT_CNN_MODEL_BLOB) &&
           blob->dataOffset <= blob->netOffset && blob->netOffset <= blob->endOffset && blob->endOffset <= size;
}

bool netSectionReadable(const NT_CNN_MODEL_BLOB* blob)
{
    return nt_cnn_net_section_holds_parts(reinterpret_cast<const uint8_t*>(blob) + blob->netOffset,
                                          blob->endOffset - blob->netOffset) != 0;
}

// The net section, unscrambled once whatever the platform tag.
void descrambleNetOnce(NT_CNN_MODEL_BLOB* blob)
{
    // The flag is cleared after the work, so a second sizing call on the same blob does not run
    // the transform over plain data.
    if (blob->netScrambled != 1)
        return;
    auto* bytes = reinterpret_cast<uint8_t*>(blob);
    nt_cnn_scramble_region(bytes + blob->netOffset, blob->endOffset - blob->netOffset);
    blob->netScrambled = 0;
}

uint32_t outputInfoBytes(const NT_CNN_MODEL_BLOB* blob)
{
    // The size is read out of the net section, so that section must already be unscrambled.
    return vendor_ais_get_output_info_size(reinterpret_cast<const uint8_t*>(blob) + blob->netOffset);
}

} // namespace

// Turns platform results into interface codes: 0 is success, 1 becomes VZANN_ERR_BASE itself and
// -5 becomes VZANN_ERR_BASE + 5. Values outside that range, such as 2 or -48, come back unchanged.
extern "C" int32_t VZANN_MapResult(int32_t result)
{
    if (result == 0)
        return VZANN_OK;
    if (result == 1)
        return static_cast<int32_t>(VZANN_ERR_BASE);
    if (result < 0 && result >= -kLargestInternalCode)
        return static_cast<int32_t>(VZANN_ERR_BASE + static_cast<uint32_t>(-result));
    return result;
}

// Unscrambles the caller's blob in place, so the blob must be writable. VZANN_CreateModel does not
// unscramble, so a scrambled blob has to pass through here first.
extern "C" int32_t VZANN_GetModelMemSize(VZANN_MODEL_PARAM* param, MEM_TAB* tab)
{
    if (param == nullptr || tab == nullptr || param->blob == nullptr)
        return VZANN_ERR_NULL;
    if (param->size == 0)
        return VZANN_ERR_MODEL_SIZE;
    auto* blob = static_cast<NT_CNN_MODEL_BLOB*>(param->blob);
    if (!regionsInside(blob, param->size))
        return VZANN_ERR_BLOB_LAYOUT;
    descrambleNetOnce(blob);
    if (!netSectionReadable(blob))
        return VZANN_ERR_BLOB_LAYOUT;
    const uint32_t infoBytes = outputInfoBytes(blob);
    // With a 1000-byte blob and 100 bytes of info, the blob rounds to 1024, the spare makes 1152,
    // already a multiple of 64, and the info adds 128, giving 1280.
    tab->size = align(align(param->size, 32) + kModelSpare, 64) + align(infoBytes, 64);
    tab->alignment = VZANN_MEM_ALIGNMENT;
    tab->space = VZANN_MEM_SPACE;
    tab->attrs = 1;
    tab->plat = VZANN_MEM_PLAT;
    return VZANN_OK;
}

extern "C" int32_t VZANN_CreateModel(VZANN_MODEL_PARAM* param, MEM_TAB* tab, VZANN_MODEL** model)
{
    if (param == nullptr || param->blob == nullptr || tab == nullptr || model == nullptr || tab->base == nullptr)
        return VZANN_ERR_NULL;
    if (param->size == 0)
        return VZANN_ERR_MODEL_SIZE;
    if (tab->alignment != VZANN_MEM_ALIGNMENT)
        return VZANN_ERR_ALIGNMENT;
    if (tab->attrs != 1)
        return VZANN_ERR_ATTRS;
    if (tab->space != VZANN_MEM_SPACE)
        return VZANN_ERR_SPACE;
    if (tab->plat != VZANN_MEM_PLAT)
        return VZANN_ERR_PLAT;
    const auto* blob = static_cast<const NT_CNN_MODEL_BLOB*>(param->blob);
    if (!regionsInside(blob, param->size) || !netSectionReadable(blob))
        return VZANN_ERR_BLOB_LAYOUT;

    NT_MEMORY_BUF arena;
    auto* base = static_cast<uint8_t*>(tab->base);
    // The arena covers exactly the memory the caller supplied; the record, the blob copy and the
    // output info are all carved from it.
    NT_CNN_InitBuf(&arena, base, base + tab->size, base, tab->alignment);
    auto* record = static_cast<VZANN_MODEL*>(NT_MEMORY_AllocBufferCache(&arena, sizeof(VZANN_MODEL)));
    auto* copy = static_cast<NT_CNN_MODEL_BLOB*>(NT_MEMORY_AllocBufferCache(&arena, param->size));
    if (record == nullptr || copy == nullptr)
        return VZANN_ERR_NO_MEMORY;
    std::memcpy(copy, param->blob, param->size);
    // The info comes last because its size is read from the copied net section.
    void* info = NT_MEMORY_AllocBufferCache(&arena, outputInfoBytes(copy));
    if (info == nullptr)
        return VZANN_ERR_NO_MEMORY;
    // The record points at the copy, so the model keeps no pointer to param->blob. The memory
    // behind tab->base must outlive the model.
    record->blob = copy;
    record->outputInfo = info;
    *model = record;
    return VZANN_OK;
}

// There is nothing to free: the record, the blob copy and the output info all lie in the caller's
// memory.
extern "C" int32_t VZANN_ReleaseModel(VZANN_MODEL*)
{
    return VZANN_OK;
}
