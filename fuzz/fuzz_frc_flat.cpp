// Flat library requests from outside (set-config 14 and get-config 10 of the face feature
// library service): each input is unpacked as a command and as a query into the unpacking
// buffer; what unpacks is packed back into a buffer of the input's size, as the service
// answers. Nothing may be read or written past either buffer, and a command's data must come
// back as it went in.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ai_frc_flat.h"
#include "frc_ctrl.h"

namespace {

frc::Buffer& unpackBuffer()
{
    static frc::Buffer buf{};
    frc::allocBuffer(buf, AI_FRC_UNPACK_BYTES, 64, "fuzz");
    return buf;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    auto input = std::make_unique<uint8_t[]>(size + 1); // exactly the input, never a null pointer
    std::memcpy(input.get(), data, size);
    const auto length = static_cast<uint32_t>(size);
    frc::Buffer& buf = unpackBuffer();
    const struct {
        int32_t (*unpack)(const uint8_t*, uint32_t, frc::Buffer&);
        frc::RequestKind kind;
    } forms[] = {{frc::unpackCommand, frc::RequestKind::Command}, {frc::unpackQuery, frc::RequestKind::Query}};
    for (const auto& form : forms) {
        if (form.unpack(input.get(), length, buf) != 0)
            continue;
        const auto& sub = *static_cast<const AI_FRC_SUB_PARAM*>(buf.vir);
        auto out = std::make_unique<uint8_t[]>(size + 1);
        std::memcpy(out.get(), data, size);
        uint32_t written = 0;
        if (frc::packRequest(sub, form.kind, out.get(), length, &written) != 0)
            continue;
        if (written > length)
            std::abort();
        // A command's heads, features and extra data follow its body unchanged.
        constexpr uint32_t kData = AI_FRC_FLAT_HEAD_BYTES + AI_FRC_FLAT_CMD_BYTES;
        if (form.kind == frc::RequestKind::Command && written > kData &&
            std::memcmp(out.get() + kData, data + kData, written - kData) != 0)
            std::abort();
    }
    return 0;
}
