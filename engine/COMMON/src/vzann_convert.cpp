// Record conversions of the engine interface: data types, layouts, tensors, create records.
#include "vzann_convert.h"

#include <cstring>

namespace vzann {

namespace {

// Each row pairs an interface type code with the platform's. A createOnly row is found only when
// platformTypeOf is asked for a create record; toInterfaceBlob skips it too, so a blob of a 64-bit
// class is refused with VZANN_ERR_DATA_TYPE in both directions.
struct TypePair {
    uint32_t vzann;
    uint32_t platform;
    bool createOnly;
};

constexpr TypePair kTypes[] = {
    {VZANN_DT_U8, NT_CNN_DT_U8, false},   {VZANN_DT_S8, NT_CNN_DT_S8, false},   {VZANN_DT_U16, NT_CNN_DT_U16, false},
    {VZANN_DT_S16, NT_CNN_DT_S16, false}, {VZANN_DT_U32, NT_CNN_DT_U32, false}, {VZANN_DT_S32, NT_CNN_DT_S32, false},
    {VZANN_DT_F32, NT_CNN_DT_F32, false}, {VZANN_DT_U64, NT_CNN_DT_64A, true},  {VZANN_DT_S64, NT_CNN_DT_64B, true},
    {VZANN_DT_F64, NT_CNN_DT_64C, true},
};

// Interface layout codes 0, 1, 2, 3, 5 are the platform's 0..4.
constexpr uint32_t kLayouts[] = {0, 1, 2, 3, 5};

} // namespace

int32_t platformTypeOf(uint32_t dataType, bool createRecord)
{
    // VZANN_DT_F64 gives NT_CNN_DT_64C with createRecord true, but runs through the whole table to
    // -1 with it false.
    for (const TypePair& t : kTypes)
        if (t.vzann == dataType && (createRecord || !t.createOnly))
            return static_cast<int32_t>(t.platform);
    return -1;
}

// Type and layout are both settled before the first write, so a refused blob leaves out as it was.
// The interface's ndims is not carried over.
int32_t toPlatformBlob(const VZANN_BLOB& in, NT_CNN_BLOB& out)
{
    const int32_t type = platformTypeOf(in.dataType, false);
    if (type < 0)
        return VZANN_ERR_DATA_TYPE;
    // The index in kLayouts is the platform code: interface layout 5 sits at index 4 and becomes
    // 4, while interface layout 4 matches no entry and is refused.
    int32_t layout = -1;
    for (uint32_t i = 0; i < 5; ++i)
        if (kLayouts[i] == in.layout)
            layout = static_cast<int32_t>(i);
    if (layout < 0)
        return VZANN_ERR_LAYOUT;
    // The platform arrays set the copy length here and in toInterfaceBlob, so interface entries
    // beyond them are neither read nor written.
    std::memcpy(out.shape, in.shape, sizeof out.shape);
    std::memcpy(out.strideDims, in.strideDims, sizeof out.strideDims);
    out.dataType = static_cast<uint32_t>(type);
    out.storeFormat = static_cast<uint32_t>(layout);
    out.data = in.data;
    out.data2 = in.data2;
    return 0;
}

int32_t toInterfaceBlob(const NT_CNN_BLOB& in, VZANN_BLOB& out)
{
    uint32_t type = 0;
    bool found = false;
    for (const TypePair& t : kTypes)
        if (!t.createOnly && t.platform == in.dataType) {
            type = t.vzann;
            found = true;
        }
    if (!found)
        return VZANN_ERR_DATA_TYPE;
    // The bound must hold before kLayouts is indexed with the platform code; code 4 then turns
    // back into interface layout 5.
    if (in.storeFormat >= 5)
        return VZANN_ERR_LAYOUT;
    out.ndims = 4;
    std::memcpy(out.strideDims, in.strideDims, sizeof in.strideDims);
    std::memcpy(out.shape, in.shape, sizeof in.shape);
    out.layout = kLayouts[in.storeFormat];
    out.dataType = type;
    out.data = in.data;
    out.data2 = in.data2;
    return 0;
}

int32_t checkExtensions(const VZANN_CREATE_PARAM& param)
{
    // The count is read as signed, so 0 and values from 0x80000000 up are both refused.
    if (static_cast<int32_t>(param.extCount) <= 0 || param.ext[0].value == nullptr)
        return VZANN_ERR_EXTENSION;
    if (param.ext[0].kind != 0)
        return VZANN_ERR_EXTENSION_KIND;
    // The second extension is optional, but once counted it must have a value and kind 1. Entries
    // after it are not examined.
    if (param.extCount > 1) {
        if (param.ext[1].value == nullptr)
            return VZANN_ERR_EXTENSION;
        if (param.ext[1].kind != 1)
            return VZANN_ERR_EXTENSION_KIND;
    }
    return 0;
}

// Call checkExtensions first: the model pointer in ext[0].value is dereferenced here without a
// test.
void toPlatformCreate(const VZANN_CREATE_PARAM& in, NT_CNN_CREATE_PARAM& out)
{
    // Clearing first leaves unused input slots, hwqmPair and priority at 0 when nothing below sets
    // them.
    std::memset(&out, 0, sizeof out);
    auto* model = static_cast<VZANN_MODEL*>(in.ext[0].value);
    out.blob = model->blob;
    out.batchCount = 1;
    // The count is passed on unclamped, while the loop stops at VZANN_MAX_INPUTS to stay inside
    // the arrays.
    out.inputCount = in.inputCount;
    const uint32_t inputs = in.inputCount < VZANN_MAX_INPUTS ? in.inputCount : VZANN_MAX_INPUTS;
    for (uint32_t i = 0; i < inputs; ++i) {
        std::memcpy(out.inputShape[i], in.inputs[i].blob.shape, sizeof out.inputShape[i]);
        const int32_t type = platformTypeOf(in.inputs[i].blob.dataType, true);
        out.inputType[i] = type < 0 ? 0 : static_cast<uint32_t>(type);
    }
    out.model = model;
    if (in.extCount > 1) {
        out.hwqmPair = in.ext[1].value;
        // Priority is taken over only along with the second extension, and a null pointer means 0.
        out.priority = in.priority != nullptr ? *in.priority : 0;
    }
    out.createFlag = in.createFlag;
}

} // namespace vzann
