// Feature vectors with their feature head from outside (the classifier's comparison input): the
// head is read and stripped, then put back; what comes back must be the input itself, and the
// two readers must agree on the head.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "objectfind_errors.h"
#include "ssl_feat_head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    auto buffer = std::make_unique<uint8_t[]>(size + 1); // exactly the input, never a null pointer
    std::memcpy(buffer.get(), data, size);
    const auto length = static_cast<uint32_t>(size);

    SSL_FEAT_HEAD got{};
    const bool read = SSL_feat_get_head(buffer.get(), length, &got) == VCA_LIB_OK;
    SSL_FEAT_HEAD head{};
    const void* vector = nullptr;
    uint32_t vectorBytes = 0;
    if (SSL_feat_rm_head(buffer.get(), length, &vector, &vectorBytes, &head) != VCA_LIB_OK)
        return 0;
    if (!read || std::memcmp(&got, &head, sizeof head) != 0)
        std::abort(); // a buffer that strips has a head that reads the same
    if (static_cast<const uint8_t*>(vector) + vectorBytes != buffer.get() + size)
        std::abort(); // the vector is the rest of the buffer
    auto rebuilt = std::make_unique<uint8_t[]>(size);
    uint32_t written = 0;
    if (SSL_feat_add_head(vector, vectorBytes, rebuilt.get(), &written, &head) != VCA_LIB_OK || written != length ||
        std::memcmp(rebuilt.get(), data, size) != 0)
        std::abort();
    return 0;
}
