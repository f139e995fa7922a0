// A picture the host hands over in platform memory, where the service's picture paths find it
// by physical address.
#pragma once

#include <cstdint>
#include <cstring>

#include "dsputil_mem.h"
#include "host_jpeg.h"

namespace samplehost {

// One NV12 picture copied into platform memory; ok() is false when none could be had.
class PlatformPicture {
public:
    explicit PlatformPicture(const Nv12Picture& p)
    {
        if (DspVcaAllocMem(&phy_, &vir_, static_cast<uint32_t>(p.bytes.size()), 128, 1, "samplehostYuv") != 0) {
            phy_ = vir_ = nullptr;
            return;
        }
        std::memcpy(vir_, p.bytes.data(), p.bytes.size());
    }
    ~PlatformPicture()
    {
        if (vir_ != nullptr)
            DspVcaFreeMem(phy_, vir_);
    }
    PlatformPicture(const PlatformPicture&) = delete;
    PlatformPicture& operator=(const PlatformPicture&) = delete;

    void* phy(size_t offset) const { return static_cast<uint8_t*>(phy_) + offset; }
    void* vir(size_t offset) const { return static_cast<uint8_t*>(vir_) + offset; }
    bool ok() const { return vir_ != nullptr; }

private:
    void* phy_ = nullptr;
    void* vir_ = nullptr;
};

} // namespace samplehost
