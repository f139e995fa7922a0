// The model head's type letter and packed version word, and the classifier's own version.
#include "cls_error.h"
#include "dla_package.h"
#include "objectfind_errors.h"

#include <cstring>

// Reads the type letter and version word from a model head and splits the word into its parts. The
// fields fill all 32 bits, from the top: major 6, minor 5, revision 5, year 7, month 4 and day 5.
// The year stays a number from 0 to 127, with no century added.
extern "C" void mdl_head_decode_version(uint32_t word, MDL_HEAD_VERSION* version)
{
    // For example, 0x044328CF gives major 1, minor 2, revision 3, year 20, month 6 and day 15.
    version->major = static_cast<uint8_t>(word >> 26);
    version->minor = static_cast<uint8_t>((word >> 21) & 0x1F);
    version->revision = static_cast<uint16_t>((word >> 16) & 0x1F);
    version->year = static_cast<uint16_t>((word >> 9) & 0x7F);
    version->month = static_cast<uint8_t>((word >> 5) & 0x0F);
    version->day = static_cast<uint8_t>(word & 0x1F);
}

extern "C" int get_mdl_head_info(const void* head, MDL_HEAD_VERSION* version, char* letter)
{
    constexpr const char* file = "vez_cls_cfg";
    constexpr const char* fn = "get_mdl_head_info";
    if (head == nullptr) {
        cls::errorLine(file, fn, 39, VCA_LIB_ERR_NULL);
        return VCA_LIB_ERR_NULL;
    }
    if (version == nullptr) {
        cls::errorLine(file, fn, 40, VCA_LIB_ERR_NULL);
        return VCA_LIB_ERR_NULL;
    }
    if (letter == nullptr) {
        cls::errorLine(file, fn, 41, VCA_LIB_ERR_NULL);
        return VCA_LIB_ERR_NULL;
    }
    const auto* bytes = static_cast<const uint8_t*>(head);
    *letter = static_cast<char>(bytes[MDL_HEAD_LETTER_OFFSET]);
    uint32_t word;
    // Copied bytewise because the head may not be aligned for a 32-bit read.
    std::memcpy(&word, bytes + MDL_HEAD_VERSION_OFFSET, sizeof word);
    mdl_head_decode_version(word, version);
    return VCA_LIB_OK;
}

extern "C" uint32_t CLS_GetVersion(void)
{
    return CLS_VERSION_WORD;
}
