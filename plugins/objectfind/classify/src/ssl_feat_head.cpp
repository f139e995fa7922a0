// Adding, stripping and reading the feature head of a feature vector.
#include "ssl_feat_head.h"

#include <cstring>

#include "cls_error.h"
#include "objectfind_errors.h"

namespace {

// Keeps a fixed-size head directly in front of the vector bytes. SSL_feat_add_head builds that
// layout in the destination, SSL_feat_rm_head splits it again and SSL_feat_get_head copies out the
// head alone. Bad arguments go through refuse, which reports the code and hands it back, before
// any output is written.
int refuse(const char* function, int line, int code)
{
    cls::errorLine("ssl_feat_head_op", function, line, code);
    return code;
}

} // namespace

extern "C" int SSL_feat_add_head(const void* vector, uint32_t vectorBytes, void* destination, uint32_t* writtenBytes,
                                 const SSL_FEAT_HEAD* head)
{
    constexpr const char* fn = "SSL_feat_add_head";
    if (vector == nullptr || destination == nullptr || writtenBytes == nullptr)
        return refuse(fn, 11, VCA_LIB_ERR_NULL);
    if (head == nullptr)
        return refuse(fn, 13, VCA_LIB_ERR_NULL);
    // The upper limit keeps the sum stored in writtenBytes from wrapping; the destination must
    // have room for that many bytes.
    if (vectorBytes == 0 || vectorBytes > UINT32_MAX - SSL_FEAT_HEAD_BYTES)
        return refuse(fn, 14, VCA_LIB_ERR_CONFIG);
    std::memcpy(destination, head, SSL_FEAT_HEAD_BYTES);
    std::memmove(static_cast<uint8_t*>(destination) + SSL_FEAT_HEAD_BYTES, vector, vectorBytes);
    *writtenBytes = vectorBytes + SSL_FEAT_HEAD_BYTES;
    return VCA_LIB_OK;
}

// The head is copied out, but the vector pointer leads into the caller's buffer, which must stay
// alive while it is used.
extern "C" int SSL_feat_rm_head(const void* buffer, uint32_t bufferBytes, const void** vector, uint32_t* vectorBytes,
                                SSL_FEAT_HEAD* head)
{
    constexpr const char* fn = "SSL_feat_rm_head";
    if (buffer == nullptr)
        return refuse(fn, 29, VCA_LIB_ERR_NULL);
    if (vector == nullptr || vectorBytes == nullptr)
        return refuse(fn, 30, VCA_LIB_ERR_NULL);
    if (head == nullptr)
        return refuse(fn, 31, VCA_LIB_ERR_NULL);
    if (bufferBytes <= 36)
        return refuse(fn, 32, VCA_LIB_ERR_CONFIG);
    std::memcpy(head, buffer, SSL_FEAT_HEAD_BYTES);
    *vector = static_cast<const uint8_t*>(buffer) + SSL_FEAT_HEAD_BYTES;
    *vectorBytes = bufferBytes - SSL_FEAT_HEAD_BYTES;
    return VCA_LIB_OK;
}

extern "C" int SSL_feat_get_head(const void* buffer, uint32_t bufferBytes, SSL_FEAT_HEAD* head)
{
    constexpr const char* fn = "SSL_feat_get_head";
    if (buffer == nullptr)
        return refuse(fn, 45, VCA_LIB_ERR_NULL);
    if (head == nullptr)
        return refuse(fn, 46, VCA_LIB_ERR_NULL);
    // A buffer of 36 bytes passes here, while SSL_feat_rm_head refuses it and needs at least 37.
    if (bufferBytes <= 35)
        return refuse(fn, 47, VCA_LIB_ERR_CONFIG);
    std::memcpy(head, buffer, SSL_FEAT_HEAD_BYTES);
    return VCA_LIB_OK;
}
