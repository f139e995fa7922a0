// Sizing of a neural-engine network: the persistent area (instance, outputs, library memory)
// and the work area (post-process and float-input buffers).
#include <cstring>

#include "hw_net.h"
#include "nt_cnn_errors.h"
#include "nt_cnn_hw.h"
#include "nt_cnn_net_section.h"

using namespace nt_cnn_hw;

namespace {

constexpr char kTagNt9852xC[NT_CNN_TAG_LEN + 1] = "VZA_NT_CNN_HW_9852x_C";
constexpr char kTagN1C0[NT_CNN_TAG_LEN + 1] = "VZA_N1_CNN_HW_C0_____";

// Instance, output area and output-table copy, and a spare word block of the library.
constexpr uint32_t kFixedPersistentBytes =
    NT_CNN_HW_OUTPUT_TABLE_BYTES + sizeof(NT_CNN_HANDLE) + NT_CNN_HW_OUTPUT_AREA_BYTES + 28;
// Floor for the persistent area, applied after rounding; it is itself a multiple of 64.
constexpr uint32_t kMinPersistentBytes = 30720;

} // namespace

// 21 tag characters and the terminator; a tag of another length would break the fixed-length
// comparison below.
static_assert(sizeof(kTagNt9852xC) == 22 && sizeof(kTagN1C0) == 22);
#if UINTPTR_MAX == 0xFFFFFFFF
// Checked on 32-bit targets only, since the instance holds pointers and its size changes with
// their width.
static_assert(kFixedPersistentBytes == 17248);
#endif

// Compares exactly NT_CNN_TAG_LEN bytes, so the blob needs no terminator after its tag but must
// have that many readable bytes.
extern "C" int32_t NT_CNN_HW_IsHwTag(const void* blob)
{
    return std::memcmp(blob, kTagNt9852xC, NT_CNN_TAG_LEN) == 0 || std::memcmp(blob, kTagN1C0, NT_CNN_TAG_LEN) == 0;
}

namespace nt_cnn_hw {

// The blob placement and layout checks that precede any use of the compiled network.
int32_t checkBlobLayout(const NT_CNN_MODEL_BLOB* blob)
{
    if (reinterpret_cast<uintptr_t>(blob) % 16 != 0)
        return NT_CNN_ERR_HW_MISALIGNED;
    // A section end beyond the start is what lets later code subtract the two unsigned offsets
    // without wrapping.
    if (blob->netOffset != NT_CNN_HW_NET_START || blob->endOffset <= NT_CNN_HW_NET_START)
        return NT_CNN_ERR_HW_NET_LAYOUT;
    if (!nt_cnn_net_section_holds_parts(reinterpret_cast<const uint8_t*>(blob) + NT_CNN_HW_NET_START,
                                        blob->endOffset - NT_CNN_HW_NET_START))
        return NT_CNN_ERR_HW_NET_LAYOUT;
    return NT_CNN_OK;
}

} // namespace nt_cnn_hw

// Fills sizes and alignments and leaves the bases null; the caller must set both before creation,
// which refuses null bases.
extern "C" int32_t NT_CNN_GetMemSize_9832x_ctool(NT_CNN_CREATE_PARAM* param, NT_CNN_MEM_TAB* tab)
{
    if (param == nullptr || param->blob == nullptr || tab == nullptr)
        return NT_CNN_ERR_NULL;
    uint32_t floatInputBytes = 0;
    if (const int32_t rc = checkInputs(param, &floatInputBytes); rc != NT_CNN_OK)
        return rc;
    // Success here leaves tab untouched, so its entries mean nothing for a blob without a known
    // tag.
    if (!NT_CNN_HW_IsHwTag(param->blob))
        return NT_CNN_OK;
    NT_CNN_MODEL_BLOB* blob = blobOf(param);
    if (const int32_t rc = checkBlobLayout(blob); rc != NT_CNN_OK)
        return rc;
    // Needs the offsets checked above, and must precede queryNet, which lets the library read the
    // compiled network.
    descrambleOnce(blob);

    NetQuery query;
    if (const int32_t rc = queryNet(param, query); rc != NT_CNN_OK)
        return rc;
    VENDOR_AIS_NET_INFO info{};
    if (vendor_ais_get_net_info(&info, netOf(param)) != 0 || info.header == 0)
        return NT_CNN_ERR_HW_NET_INFO;
    const auto* header = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(info.header));
    const uint32_t layerWords = header[3];
    const uint32_t a4 = auxAlignBytes(header[5]);
    if (a4 > query.s1 || layerWords > kMaxLayerWords)
        return NT_CNN_ERR_HW_NET_INFO;
    // Same length as creation gives the auxiliary buffer: s1 = 1000 and a4 = 20 make 980 + 32 =
    // 1012.
    const uint32_t s1Aligned = query.s1 - a4 + align(a4, 32);

    // Each block is rounded to 32 bytes to cover the padding between carved blocks. The 128
    // matches the spare bytes creation adds: 1012 + 128 becomes 1152, enough for the 1128 it
    // carves.
    const uint64_t persistent = uint64_t{align(query.outputBytes, 32)} + align(s1Aligned + 128, 32) +
                                align(4 * layerWords, 32) + align(query.s3, 32) + kFixedPersistentBytes;
    const uint64_t work = uint64_t{align(query.extraBytes, 32)} + align(floatInputBytes, 32) + NT_CNN_HW_SCRATCH_BYTES;
    // The limit is a multiple of 64, so rounding up to 64 below cannot pass it and the sizes stay
    // within a signed 32-bit range.
    if (persistent > 0x7FFFFFC0u || work > 0x7FFFFFC0u)
        return NT_CNN_ERR_HW_NET_LAYOUT;

    NT_CNN_MEM_ENTRY& e0 = tab->entry[0];
    e0.size = align(static_cast<uint32_t>(persistent), 64);
    if (e0.size < kMinPersistentBytes)
        e0.size = kMinPersistentBytes;
    e0.alignment = 32;
    e0.attrs = 1;
    e0.base = nullptr;
    NT_CNN_MEM_ENTRY& e1 = tab->entry[1];
    e1.size = align(static_cast<uint32_t>(work), 64);
    e1.alignment = 32;
    e1.attrs = 0;
    e1.base = nullptr;
    return NT_CNN_OK;
}
