// Set-config 14 and get-config 10: a library command or query, given in memory or as a flat
// request that is unpacked first and packed back into the caller's buffer after it ran.
#include <cstring>

#include "ai_frc_flat.h"
#include "dsputil_sem_lock.h"
#include "frc_ctrl.h"
#include "vezlog.h"

namespace frc {

namespace {

bool subOk(const AI_FRC_SUB_PARAM& sub, uint32_t minSize)
{
    if (sub.pBuf != nullptr && sub.bufSize >= minSize && sub.configType == AI_FRC_CONFIG_LIB)
        return true;
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pBuf %p bufSize %d configType %d error", sub.pBuf,
           static_cast<int>(sub.bufSize), static_cast<int>(sub.configType));
    return false;
}

// Runs `work` with the store's locks held, on an open channel.
template <typename Work>
int32_t withStore(Ctrl& c, Work&& work)
{
    lockStore(c);
    int32_t rc = AI_FRC_ERR_NOT_OPEN;
    if (c.open.load(std::memory_order_acquire) != 0)
        rc = work();
    else
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "frcChan %d is not open", static_cast<int>(AI_FRC_CHANNEL));
    unlockStore(c);
    return rc;
}

int32_t runSubCommand(Ctrl& c, const AI_FRC_SUB_PARAM& sub)
{
    if (!subOk(sub, AI_FRC_LIB_CMD_BYTES))
        return AI_FRC_ERR_PARAM;
    return withStore(c, [&] { return runCommand(c, *static_cast<AI_FRC_LIB_CMD*>(sub.pBuf)); });
}

int32_t runSubQuery(Ctrl& c, const AI_FRC_SUB_PARAM& sub)
{
    if (!subOk(sub, AI_FRC_LIB_INFO_BYTES))
        return AI_FRC_ERR_PARAM;
    return withStore(c, [&] { return runQuery(c, *static_cast<AI_FRC_LIB_INFO*>(sub.pBuf)); });
}

using Unpack = int32_t (*)(const uint8_t*, uint32_t, Buffer&);
using Run = int32_t (*)(Ctrl&, const AI_FRC_SUB_PARAM&);

// Unpacks the caller's flat request into `buf` (allocated at first use), runs it and packs
// the record back over the caller's request; the request's code, or the packing's.
int32_t runFlat(Ctrl& c, void* callerBuf, uint32_t len, DSP_VCA_SEM_IDX& lock, Buffer& buf, const char* name,
                Unpack unpack, Run run, RequestKind kind)
{
    if (len < AI_FRC_FLAT_HEAD_BYTES) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaDfrChan:%d,param error:bufSize %u, %u",
               static_cast<int>(AI_FRC_CHANNEL), len, AI_FRC_FLAT_HEAD_BYTES);
        return AI_FRC_ERR_PARAM;
    }
    VcaSemLock held(lock);
    if (!allocBuffer(buf, AI_FRC_UNPACK_BYTES, 64, name)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_frc_deserialSetConfig error 0x%x", AI_FRC_ERR_MEM);
        return AI_FRC_ERR_MEM;
    }
    uint8_t* bytes = static_cast<uint8_t*>(callerBuf);
    if (const int32_t rc = unpack(bytes, len, buf); rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_frc_deserialSetConfig error 0x%x", static_cast<unsigned>(rc));
        return rc;
    }
    const AI_FRC_SUB_PARAM& sub = *static_cast<const AI_FRC_SUB_PARAM*>(buf.vir);
    const int32_t rc = run(c, sub);
    uint32_t written = 0;
    if (const int32_t packed = packRequest(sub, kind, bytes, len, &written); packed != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_frc_serialSetconfig error 0x%x", static_cast<unsigned>(packed));
        return packed;
    }
    return rc;
}

uint32_t serialWord(const void* buf)
{
    uint32_t w = 0;
    std::memcpy(&w, buf, sizeof w);
    return w;
}

} // namespace

int32_t libraryCommand(Ctrl& c, void* buf, uint32_t len)
{
    if (serialWord(buf) != 0)
        return runFlat(c, buf, len, c.deserialSetLock, c.unpackSet, "deseralizeSetMem", unpackCommand, runSubCommand,
                       RequestKind::Command);
    return runSubCommand(c, *static_cast<const AI_FRC_SUB_PARAM*>(buf));
}

int32_t libraryQuery(Ctrl& c, void* buf, uint32_t len)
{
    if (serialWord(buf) != 0)
        return runFlat(c, buf, len, c.deserialGetLock, c.unpackGet, "deseralizeGetMem", unpackQuery, runSubQuery,
                       RequestKind::Query);
    return runSubQuery(c, *static_cast<const AI_FRC_SUB_PARAM*>(buf));
}

} // namespace frc
