// What the face feature library service's flat forms call around them, for the fuzz target: no
// log, locks that do nothing and buffers from the heap.
#include <cstdlib>
#include <cstring>

#include "frc_ctrl.h"

extern "C" void vezlog_format(int, const char*, const char*, ...) {}
extern "C" int32_t DspVcaSemPend(DSP_VCA_SEM_IDX*, int32_t)
{
    return 0;
}
extern "C" void DspVcaSemPost(DSP_VCA_SEM_IDX*) {}

namespace frc {

bool allocBuffer(Buffer& buf, uint64_t size, uint32_t, const char*, bool* tooLarge)
{
    if (buf.vir != nullptr)
        return true;
    if (size > (64u << 20)) {
        if (tooLarge != nullptr)
            *tooLarge = true;
        return false;
    }
    buf = Buffer{std::calloc(1, static_cast<size_t>(size) + 1), nullptr, static_cast<uint32_t>(size)};
    return buf.vir != nullptr;
}

void freeBuffer(Buffer& buf)
{
    std::free(buf.vir);
    buf = Buffer{};
}

} // namespace frc
