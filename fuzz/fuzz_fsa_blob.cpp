// Serialised library requests of the compare module from outside (set-config 14 and
// get-config 10 blobs): the first byte picks the reader, the rest is the blob. A set blob that
// is rebuilt must write back into itself and read again as the same request.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ai_fsa_state.h"

extern "C" void vezlog_format(int, const char*, const char*, ...) {}

namespace {

bool sameArray(const uint8_t* a, const uint8_t* b, uint64_t bytes)
{
    return (a == nullptr) == (b == nullptr) && (a == nullptr || std::memcmp(a, b, bytes) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 22))
        return 0;
    static std::vector<uint8_t> rebuilt(AI_VCA_FSA_DESERIAL_BYTES), again(AI_VCA_FSA_DESERIAL_BYTES);
    std::vector<uint8_t> blob(data + 1, data + size); // exactly the input
    const auto len = static_cast<uint32_t>(blob.size());
    if ((data[0] & 1) != 0) {
        ai_fsa::deserialiseGet(blob.data(), len, rebuilt.data());
        return 0;
    }
    if (len < AI_VCA_FSA_BLOB_LIB_PART || ai_fsa::deserialiseSet(blob.data(), len, rebuilt.data()) != 0)
        return 0;
    const auto* request = reinterpret_cast<const AI_VCA_FSA_SUB_PARAM*>(rebuilt.data());
    if (request->subParamLen < AI_VCA_FSA_LIB_CONFIG_BYTES)
        return 0; // refused before anything is written back
    uint32_t written = 0;
    if (ai_fsa::serialiseSet(request, sizeof *request, blob.data(), len, &written) != 0 || written > len)
        std::abort(); // what was read fits where it came from
    if (ai_fsa::deserialiseSet(blob.data(), len, again.data()) != 0)
        std::abort();
    const auto& a = *static_cast<const AI_VCA_FSA_LIB_CONFIG*>(request->pSubParam);
    const auto& b = *reinterpret_cast<const AI_VCA_FSA_LIB_CONFIG*>(
        static_cast<const AI_VCA_FSA_SUB_PARAM*>(static_cast<void*>(again.data()))->pSubParam);
    if (a.faceCompareType != b.faceCompareType || a.bInputLib != b.bInputLib || a.modelNum != b.modelNum ||
        a.modelLen != b.modelLen || a.extraLen != b.extraLen ||
        !sameArray(reinterpret_cast<const uint8_t*>(a.pHeadInfo), reinterpret_cast<const uint8_t*>(b.pHeadInfo),
                   uint64_t{a.modelNum} * sizeof(AI_VCA_FSA_MODEL_HEAD)) ||
        !sameArray(a.pModel, b.pModel, uint64_t{a.modelNum} * a.modelLen) ||
        !sameArray(a.pExtra, b.pExtra, uint64_t{a.modelNum} * a.extraLen))
        std::abort(); // the blob written back reads as the same request
    return 0;
}
