/* Channel records, locks and user-data copies of the plugin kit. */
#include "kit_channels.h"

#include <cstring>

#include "dsputil_mem.h"
#include "dsputil_sys.h"
#include "vezlog.h"

namespace plugin_kit {

void* allocRecords(uint32_t bytes, const char* name)
{
    void* phy = nullptr;
    void* vir = nullptr;
    if (DspVcaAllocMem(&phy, &vir, bytes, 32, 1, name) != 0)
        return nullptr;
    // Zeroed memory is the state the records start from; a WaitTime in it reads 0, so a wait by it
    // tries once.
    std::memset(vir, 0, bytes);
    return vir;
}

bool createLocks(std::initializer_list<LockSpec> locks, const char* source)
{
    for (const LockSpec& spec : locks) {
        if (const int32_t rc = DspVcaSemCreate(spec.lock, 1); rc != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, source, "%s 0x%x.", spec.failText, static_cast<unsigned>(rc));
            return false;
        }
    }
    return true;
}

int32_t copyUserData(UserData& copy, const void* src, uint32_t len, const char* name)
{
    // Nothing to copy counts as success and leaves copy as it was, so the caller passes in an
    // empty one.
    if (src == nullptr || len == 0)
        return 0;
    void* phy = nullptr;
    void* data = nullptr;
    if (DspVcaAllocSyetemMem(&phy, &data, len, 32, 1, name) != 0) {
        copy = UserData{};
        return -1;
    }
    std::memcpy(data, src, len);
    copy = UserData{data, len};
    return 0;
}

void releaseUserData(UserData& copy)
{
    if (copy.data != nullptr)
        DspVcaFreeSystemMem(nullptr, copy.data);
    // Emptying the record makes a second release do nothing and keeps the freed pointer from being
    // handed on as user data.
    copy = UserData{};
}

} // namespace plugin_kit
