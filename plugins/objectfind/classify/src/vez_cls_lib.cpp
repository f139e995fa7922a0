// The classifier interface over the DLA library.
#include "vez_cls.h"

#include <cstdio>
#include <cstring>

#include "cls_error.h"
#include "dla_package.h"
#include "objectfind_errors.h"

namespace {

// Checks the caller's records, removes an optional model head and passes the work to the VEZDLA
// functions, keeping a small handle of its own for grouping and score thresholds. A model or
// handle is sized first, then created in the memory table the caller filled, then released.
// Refused arguments return their own error code, but a failing VEZDLA call is printed and returned
// as 0, so callers should compare with VCA_LIB_OK instead of looking for one particular error.
constexpr int kMaxClass = 6;

// A table whose entries with a size all have a base.
bool tableComplete(const MEM_TAB* table)
{
    for (int i = 0; i < DLA_MEM_TAB_COUNT; ++i)
        if (table[i].size != 0 && table[i].base == nullptr)
            return false;
    return true;
}

// Used by both the sizing and the creating call, so they accept the same models: exactly one
// entry, with a length, a class from 1 to kMaxClass and a package.
int checkModelParam(const CLS_MODEL_PARAM* param)
{
    if (param == nullptr)
        return VCA_LIB_ERR_NULL;
    const CLS_MODEL_ENTRY& m = param->models[0];
    if (param->count != 1 || m.length == 0 || m.modelClass < 1 || m.modelClass > kMaxClass)
        return VCA_LIB_ERR_PARAM;
    if (m.package == nullptr)
        return VCA_LIB_ERR_NULL;
    return VCA_LIB_OK;
}

// The parameter with its package behind a model head of any letter.
int stripHead(const CLS_MODEL_PARAM* param, CLS_MODEL_PARAM* copy, const uint8_t** head)
{
    // Works on a copy so that the caller's parameter keeps pointing at the package with its head.
    std::memcpy(copy, param, sizeof *copy);
    const uint8_t* package = nullptr;
    uint32_t length = 0;
    const int found =
        mdl_head_locate(param->models[0].package, param->models[0].length, MDL_HEAD_ANY_LETTER, &package, &length);
    // Tested before the located package and length are used. Both callers print this code and
    // return 0.
    if (found == MDL_HEAD_TRUNCATED)
        return DLA_ERR_PACKAGE;
    *head = found == MDL_HEAD_FOUND ? static_cast<const uint8_t*>(param->models[0].package) : nullptr;
    copy->models[0].package = package;
    copy->models[0].length = length;
    return VCA_LIB_OK;
}

// Shared by VEZCLS_GetMemSize and VEZCLS_Create, so a record that could be sized is not refused
// here at creation.
int checkCreateParam(const CLS_CREATE_PARAM* param)
{
    if (param == nullptr || cls_create_model(param) == nullptr)
        return VCA_LIB_ERR_NULL;
    const uint16_t targets = cls_create_max_targets(param);
    if (param->bytes[CLS_CREATE_PICTURES_OFFSET] == 0 || cls_create_get_u32(param, CLS_CREATE_MAX_WIDTH_OFFSET) == 0 ||
        cls_create_get_u32(param, CLS_CREATE_MAX_HEIGHT_OFFSET) == 0 || targets < 1 || targets > CLS_MAX_TARGETS)
        return VCA_LIB_ERR_PARAM;
    return VCA_LIB_OK;
}

} // namespace

extern "C" void* CLS_alloc_buffer(CLS_MEM_ARENA* arena, uint32_t length, uint32_t alignment, int zero)
{
    return DLA_alloc_buffer(arena, length, alignment, zero);
}

extern "C" int VEZCLS_GetModelMemSize(const CLS_MODEL_PARAM* param, MEM_TAB* table)
{
    if (table == nullptr)
        return VCA_LIB_ERR_NULL;
    int rc = checkModelParam(param);
    if (rc != VCA_LIB_OK)
        return rc;
    CLS_MODEL_PARAM copy;
    const uint8_t* head = nullptr;
    rc = stripHead(param, &copy, &head);
    if (rc == VCA_LIB_OK)
        rc = VEZDLA_GetModelMemSize(&copy, table);
    if (rc != VCA_LIB_OK) {
        std::printf("VEZDLA_GetModelMemSize error! %x\n", static_cast<unsigned>(rc));
        return 0;
    }
    return VCA_LIB_OK;
}

extern "C" int VEZCLS_CreateModel(const CLS_MODEL_PARAM* param, MEM_TAB* table, VEZDLA_MODEL** model)
{
    if (table == nullptr || model == nullptr || !tableComplete(table))
        return VCA_LIB_ERR_NULL;
    int rc = checkModelParam(param);
    if (rc != VCA_LIB_OK)
        return rc;
    // An empty first entry is refused, since tableComplete lets entries of size 0 pass without a
    // base.
    if (table[0].size == 0)
        return VCA_LIB_ERR_PARAM;
    CLS_MODEL_PARAM copy;
    const uint8_t* head = nullptr;
    // Both stay zero when the package has no head, and VEZDLA_CreateModel then receives a zero
    // version and letter.
    MDL_HEAD_VERSION version{};
    char letter = 0;
    rc = stripHead(param, &copy, &head);
    if (rc == VCA_LIB_OK && head != nullptr) {
        rc = get_mdl_head_info(head, &version, &letter);
        if (rc != VCA_LIB_OK) {
            cls::errorLine("vez_cls_lib", "VEZCLS_CreateModel", 405, rc);
            return rc;
        }
    }
    if (rc == VCA_LIB_OK)
        rc = VEZDLA_CreateModel(&copy, &version, letter, table, model);
    if (rc != VCA_LIB_OK) {
        std::printf("VEZCNN_DLA_CreateModel error! %x\n", static_cast<unsigned>(rc));
        return 0;
    }
    return VCA_LIB_OK;
}

extern "C" int VEZCLS_GetMemSize(const CLS_CREATE_PARAM* param, MEM_TAB* table)
{
    if (table == nullptr)
        return VCA_LIB_ERR_NULL;
    int rc = checkCreateParam(param);
    if (rc != VCA_LIB_OK)
        return rc;
    rc = VEZDLA_GetMemSize(param, table);
    if (rc != VCA_LIB_OK) {
        std::printf("VEZDLA_GetMemSize error! %x\n", static_cast<unsigned>(rc));
        return 0;
    }
    // Added to the size already in the table, so this must follow VEZDLA_GetMemSize. The extra
    // bytes leave room for the record that VEZCLS_Create carves from this entry.
    table[CLS_HANDLE_ENTRY].size += 128;
    table[CLS_HANDLE_ENTRY].alignment = 128;
    table[CLS_HANDLE_ENTRY].space = 18;
    return VCA_LIB_OK;
}

extern "C" int VEZCLS_Create(const CLS_CREATE_PARAM* param, MEM_TAB* table, CLS_HANDLE** handle)
{
    if (table == nullptr || handle == nullptr || !tableComplete(table))
        return VCA_LIB_ERR_NULL;
    int rc = checkCreateParam(param);
    if (rc != VCA_LIB_OK)
        return rc;
    DLA_HANDLE* dla = nullptr;
    // Runs before the classifier's own record is carved, so a failure here leaves the caller's
    // handle pointer unwritten.
    rc = VEZDLA_Create(param, table, &dla);
    if (rc != VCA_LIB_OK) {
        std::printf("VEZDLA_Create error! %x\n", static_cast<unsigned>(rc));
        return 0;
    }
    CLS_MEM_ARENA arena;
    DLA_init_arena(&arena, table[CLS_HANDLE_ENTRY].base, table[CLS_HANDLE_ENTRY].size);
    auto* h = static_cast<CLS_HANDLE*>(CLS_alloc_buffer(&arena, sizeof(CLS_HANDLE), 128, 1));
    if (h == nullptr)
        return VCA_LIB_ERR_BUFFER;
    // Starting values until VEZCLS_SetConfig changes them: one picture per group, and results
    // scoring below 600 reported as class 3.
    h->groupSize = 1;
    h->defaultClass = 3;
    h->scoreThreshold = 600;
    h->thresholdSwitch = 1;
    h->dla = dla;
    *handle = h;
    return VCA_LIB_OK;
}

extern "C" int VEZCLS_Process(CLS_HANDLE* handle, const CLS_PROC_INPUT* input, int inputLength, CLS_PROC_OUTPUT* output,
                              int outputLength)
{
    if (handle == nullptr || input == nullptr || output == nullptr || input->regions == nullptr ||
        input->pictures == nullptr || input->regions->targets == nullptr || handle->dla == nullptr)
        return VCA_LIB_ERR_NULL;
    if (inputLength != static_cast<int>(CLS_PROC_RECORD_BYTES) ||
        outputLength != static_cast<int>(CLS_PROC_RECORD_BYTES))
        return VCA_LIB_ERR_PARAM;
    const uint32_t pictures = input->pictureCount;
    if (pictures < 1 || pictures > CLS_MAX_TARGETS || pictures != input->regions->count)
        return VCA_LIB_ERR_PARAM;
    // The zero test must come before the remainder, which would otherwise divide by zero. These
    // checks also catch bad values that VEZCLS_SetConfig stored unchecked.
    if (handle->groupSize == 0 || handle->groupSize > pictures || pictures % handle->groupSize != 0 ||
        handle->defaultClass < 0)
        return VCA_LIB_ERR_PARAM;
    for (uint32_t i = 0; i < pictures; ++i) {
        const CLS_IMAGE& pic = input->pictures[i];
        if (pic.y == nullptr || pic.u == nullptr || pic.v == nullptr)
            return VCA_LIB_ERR_NULL;
    }
    const int rc = VEZDLA_Process(handle->dla, input, inputLength, output, outputLength);
    if (rc != VCA_LIB_OK) {
        std::printf("VEZDLA_Process error! ret=%x\n", static_cast<unsigned>(rc));
        return 0;
    }
    CLS_TARGET_LIST& results = output->lists[0];
    results.targets[0].id = input->regions->targets[0].id;
    if (handle->thresholdSwitch != 0) {
        const uint32_t groups = pictures / handle->groupSize;
        // There is one result per group, so 6 pictures in groups of 2 give 3; the result count
        // also bounds the loop in case fewer were written.
        for (uint32_t g = 0; g < groups && g < results.count; ++g) {
            CLS_RESULT_BLOCK* block = results.targets[g].result;
            // Other block kinds are skipped because their records must not be read as class
            // results.
            if (block == nullptr || block->kind != CLS_BLOCK_CLASSES)
                continue;
            auto* records = static_cast<CLS_CLASS_RESULT*>(block->records);
            for (uint32_t r = 0; r < block->count; ++r)
                if (records[r].bestScore < handle->scoreThreshold)
                    records[r].bestId = static_cast<int16_t>(handle->defaultClass);
        }
    }
    return VCA_LIB_OK;
}

// Four keys are kept in the classifier's handle and take effect at the next VEZCLS_Process; other
// keys go on to the DLA handle. Type and length are checked before the pointers, so a wrong type
// with a null handle gives the configuration error.
extern "C" int VEZCLS_SetConfig(CLS_HANDLE* handle, int type, const CLS_CONFIG* config, int length)
{
    if (type != CLS_CONFIG_TYPE_KEY || length != static_cast<int>(sizeof(CLS_CONFIG)))
        return VCA_LIB_ERR_CONFIG;
    if (handle == nullptr || config == nullptr || config->data == nullptr || handle->dla == nullptr)
        return VCA_LIB_ERR_NULL;
    if (config->length != sizeof(CLS_CONFIG_PARAM))
        return VCA_LIB_ERR_CONFIG;
    const auto* pair = static_cast<const CLS_CONFIG_PARAM*>(config->data);
    switch (pair->key) {
    case CLS_KEY_GROUP_SIZE:
        // Stored without a range check. Zero, or a negative value turned into a huge unsigned one,
        // makes the next VEZCLS_Process return a parameter error.
        handle->groupSize = static_cast<uint32_t>(pair->value);
        return VCA_LIB_OK;
    case CLS_KEY_DEFAULT_CLASS:
        handle->defaultClass = pair->value;
        return VCA_LIB_OK;
    case CLS_KEY_SCORE_THRESHOLD:
        handle->scoreThreshold = pair->value;
        return VCA_LIB_OK;
    case CLS_KEY_THRESHOLD_SWITCH:
        handle->thresholdSwitch = static_cast<uint32_t>(pair->value);
        return VCA_LIB_OK;
    default: {
        const int rc = VEZDLA_SetConfig(handle->dla, DLA_CONFIG_KEY, config, length);
        if (rc != VCA_LIB_OK) {
            std::printf("VEZCLS_SetConfig error! 0x%x\n", static_cast<unsigned>(rc));
            return 0;
        }
        return VCA_LIB_OK;
    }
    }
}

extern "C" int VEZCLS_GetConfig(CLS_HANDLE* handle, int type, void* out, int length)
{
    // The handle matters only for an unsupported type, where it selects the error code. The
    // version can be asked for before any handle exists.
    if (type != CLS_CONFIG_TYPE_VERSION)
        return handle == nullptr ? VCA_LIB_ERR_NULL : VCA_LIB_ERR_PARAM;
    if (out == nullptr)
        return VCA_LIB_ERR_NULL;
    if (length != 4)
        return VCA_LIB_ERR_BUFFER;
    const uint32_t version = CLS_GetVersion();
    std::memcpy(out, &version, sizeof version);
    return VCA_LIB_OK;
}

// Releases the DLA handle inside; the table memory given to VEZCLS_Create is not freed here and
// remains the caller's.
extern "C" int VEZCLS_Release(CLS_HANDLE* handle)
{
    if (handle == nullptr || handle->dla == nullptr)
        return VCA_LIB_ERR_NULL;
    const int rc = VEZDLA_Release(handle->dla);
    if (rc != VCA_LIB_OK) {
        std::printf("VEZDLA_Release error! %x\n", static_cast<unsigned>(rc));
        return 0;
    }
    return VCA_LIB_OK;
}

extern "C" int VEZCLS_ReleaseModel(VEZDLA_MODEL* model)
{
    if (model == nullptr)
        return VCA_LIB_ERR_NULL;
    const int rc = VEZDLA_ReleaseModel(model);
    if (rc != VCA_LIB_OK) {
        std::printf("VEZDLA_ReleaseModel error! %x\n", static_cast<unsigned>(rc));
        return 0;
    }
    return VCA_LIB_OK;
}

extern "C" int VEZCLS_ReleaseModelEX(VEZDLA_MODEL* model, uint32_t a, uint32_t b, uint32_t c)
{
    if (model == nullptr)
        return VCA_LIB_ERR_NULL;
    const int rc = VEZDLA_ReleaseModelEX(model, a, b, c);
    if (rc != VCA_LIB_OK) {
        std::printf("VEZDLA_ReleaseModel error! %x\n", static_cast<unsigned>(rc));
        return 0;
    }
    return VCA_LIB_OK;
}
