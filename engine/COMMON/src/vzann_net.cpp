// Network instances through the interface: sizing, creation, release, configuration and the
// version word.
#include <cstring>

#include "nt_cnn.h"
#include "vzann.h"
#include "vzann_convert.h"

namespace {

// A row translates a value type and says in which directions it may be used: 301 can be set but
// not read, 350 read but not set.
struct ValueTypeRule {
    uint32_t vzann;
    uint32_t platform;
    bool settable;
    bool gettable;
};

constexpr ValueTypeRule kValueTypes[] = {
    {300, 4, true, true}, {301, 6, true, false}, {302, 7, true, false}, {350, 0, false, true},
    {351, 1, true, true}, {352, 3, true, true},  {353, 5, true, true},
};

// Space and plat are interface constants with no counterpart taken from the platform entry;
// checkEntries later expects the same two values.
void fillEntry(MEM_TAB& entry, const NT_CNN_MEM_ENTRY& platform)
{
    entry.size = platform.size;
    entry.alignment = platform.alignment;
    entry.space = VZANN_MEM_SPACE;
    entry.attrs = platform.attrs;
    entry.plat = VZANN_MEM_PLAT;
}

// Both entries, one property at a time, in the order the codes are checked.
int32_t checkEntries(const MEM_TAB* tab)
{
    // The two entries are not interchangeable: the first must carry attrs 1 and the second attrs
    // 0, so swapping them ends in VZANN_ERR_ATTRS.
    const MEM_TAB& a = tab[0];
    const MEM_TAB& b = tab[1];
    if (a.size == 0 || b.size == 0)
        return VZANN_ERR_NO_MEMORY;
    if (a.alignment != VZANN_MEM_ALIGNMENT || b.alignment != VZANN_MEM_ALIGNMENT)
        return VZANN_ERR_ALIGNMENT;
    if (a.attrs != 1 || b.attrs != 0)
        return VZANN_ERR_ATTRS;
    if (a.space != VZANN_MEM_SPACE || b.space != VZANN_MEM_SPACE)
        return VZANN_ERR_SPACE;
    if (a.plat != VZANN_MEM_PLAT || b.plat != VZANN_MEM_PLAT)
        return VZANN_ERR_PLAT;
    return 0;
}

// Shared body of VZANN_SetConfig and VZANN_GetConfig; set picks both the permission column and the
// platform call.
int32_t configure(void* handle, uint32_t key, VZANN_CONFIG_VALUE* value, uint32_t size, bool set)
{
    if (handle == nullptr || value == nullptr)
        return VZANN_ERR_NULL;
    if (key != VZANN_CONFIG_KEY)
        return VZANN_ERR_CONFIG_KEY;
    const ValueTypeRule* rule = nullptr;
    // A type that exists but is not allowed in this direction is treated like an unknown one:
    // setting 350 gives VZANN_ERR_VALUE_TYPE.
    for (const ValueTypeRule& r : kValueTypes)
        if (r.vzann == value->type && (set ? r.settable : r.gettable))
            rule = &r;
    if (rule == nullptr)
        return VZANN_ERR_VALUE_TYPE;
    // The code is replaced in the caller's own record and not put back here. A call with 351
    // passes 1 on, so a caller who reuses the record must write the interface code again.
    value->type = rule->platform;
    // The same bytes serve as the platform's record, so the two layouts must stay in step.
    auto* record = reinterpret_cast<NT_CNN_CONFIG_VALUE*>(value);
    auto* h = static_cast<NT_CNN_HANDLE*>(handle);
    return VZANN_MapResult(set ? NT_CNN_SetConfig(h, NT_CNN_CONFIG_KIND_VALUE, record, size)
                               : NT_CNN_GetConfig(h, NT_CNN_CONFIG_KIND_VALUE, record, size));
}

} // namespace

extern "C" int32_t VZANN_GetMemSize(VZANN_CREATE_PARAM* param, MEM_TAB* tab)
{
    if (param == nullptr || tab == nullptr)
        return VZANN_ERR_NULL;
    // Must come before toPlatformCreate, which dereferences the model pointer checked here.
    if (const int32_t rc = vzann::checkExtensions(*param); rc != 0)
        return rc;
    NT_CNN_CREATE_PARAM platform;
    vzann::toPlatformCreate(*param, platform);
    NT_CNN_MEM_PARAM mem{};
    const int32_t rc = VZANN_MapResult(NT_CNN_GetMemSize(&platform, &mem));
    if (rc != VZANN_OK)
        return rc;
    // The caller's tab needs room for two entries; both are written only after the platform call
    // has succeeded.
    fillEntry(tab[0], mem.entry[0]);
    fillEntry(tab[1], mem.entry[1]);
    return VZANN_OK;
}

extern "C" int32_t VZANN_Create(VZANN_CREATE_PARAM* param, MEM_TAB* tab, void** handle)
{
    if (param == nullptr || tab == nullptr || handle == nullptr)
        return VZANN_ERR_NULL;
    if (const int32_t rc = vzann::checkExtensions(*param); rc != 0)
        return rc;
    if (const int32_t rc = checkEntries(tab); rc != 0)
        return rc;
    NT_CNN_CREATE_PARAM platform;
    vzann::toPlatformCreate(*param, platform);
    NT_CNN_MEM_PARAM mem{};
    // Space and plat stop here, having been checked above. The braces fill the platform entry by
    // position, so its member order matters.
    for (uint32_t i = 0; i < 2; ++i)
        mem.entry[i] = {tab[i].size, tab[i].alignment, tab[i].attrs, tab[i].base};
    // Creation goes through a local pointer so that a failure leaves the caller's handle
    // untouched.
    NT_CNN_HANDLE* created = nullptr;
    const int32_t rc = VZANN_MapResult(NT_CNN_Create(&platform, &mem, &created));
    if (rc == VZANN_OK)
        *handle = created;
    return rc;
}

extern "C" int32_t VZANN_Release(void* handle)
{
    return VZANN_MapResult(NT_CNN_Release(static_cast<NT_CNN_HANDLE*>(handle)));
}

extern "C" int32_t VZANN_SetConfig(void* handle, uint32_t key, VZANN_CONFIG_VALUE* value, uint32_t size)
{
    return configure(handle, key, value, size, true);
}

extern "C" int32_t VZANN_GetConfig(void* handle, uint32_t key, VZANN_CONFIG_VALUE* value, uint32_t size)
{
    return configure(handle, key, value, size, false);
}

extern "C" uint32_t VZANN_GetVersion(void)
{
    // The version query reads no instance state: an empty record stands for the handle.
    static NT_CNN_HANDLE unused;
    // The query asks for a single 32-bit word, which comes back in the type field. Since the
    // record starts zeroed, the result is 0 if the call writes nothing.
    NT_CNN_CONFIG_VALUE value{};
    NT_CNN_GetConfig(&unused, NT_CNN_CONFIG_KIND_VERSION, &value, sizeof(uint32_t));
    return value.type;
}
