// The package builder of the tests.
#include "package_builder.h"

#include <algorithm>
#include <cstring>

// Lays out a firmware package byte by byte and reopens a built one for changes. Building fills
// header and table in plain form, sums them, scrambles them, then appends the file data and any
// signature unscrambled. Editing reverses only the scrambled part, hands it to the callback and
// scrambles it back in place, leaving the bytes behind the table untouched.
std::string build_package(const PackageSpec& spec)
{
    const uint32_t count = static_cast<uint32_t>(spec.files.size());
    const uint32_t headerLength = FPK_HEADER_LEN + FPK_ENTRY_LEN * count;
    std::string plain(headerLength, '\0');
    UPGRADE_PACKAGE_HEADER header{};
    header.magic = FPK_MAGIC;
    header.headerLength = headerLength;
    header.fileCount = count;
    header.language = spec.language;
    header.deviceClass = spec.deviceClass;
    header.oemCode = spec.oemCode;
    std::memcpy(header.matchMask, spec.matchMask, 16);
    header.volume1FileCount = spec.volume1FileCount;
    header.rsaId = spec.rsaId;
    std::string data;
    // Offsets count from the package start: two files of 10 and 5 bytes give a header length of
    // 152, so they lie at 152 and 162.
    uint32_t offset = headerLength;
    for (uint32_t i = 0; i < count; ++i) {
        UPGRADE_FILE_ENTRY entry{};
        // A name of 32 characters or more fills the field without a terminator (a fault case).
        std::memcpy(entry.name, spec.files[i].first.data(), std::min<size_t>(spec.files[i].first.size(), FPK_NAME_LEN));
        entry.offset = offset;
        entry.size = static_cast<uint32_t>(spec.files[i].second.size());
        entry.checksum = fpk_byte_sum(spec.files[i].second.data(), entry.size);
        std::memcpy(plain.data() + FPK_HEADER_LEN + i * FPK_ENTRY_LEN, &entry, sizeof entry);
        data += spec.files[i].second;
        offset += entry.size;
    }
    std::memcpy(plain.data(), &header, sizeof header);
    // The sum starts at fileCount, past magic, checksum and headerLength. The header must already
    // be in the buffer here, and is copied again afterwards to store the result.
    header.checksum = fpk_byte_sum(plain.data() + 12, headerLength - 12);
    std::memcpy(plain.data(), &header, sizeof header);
    std::string package(headerLength, '\0');
    fpk_descramble(plain.data(), package.data(), headerLength); // the same operation scrambles
    package += data;
    if (spec.rsaId != 0) {
        std::string signature = spec.signature;
        // A shorter signature is padded with zeros and a longer one cut to 256 bytes.
        signature.resize(FPK_SIGNATURE_LEN, '\0');
        package += signature;
    }
    return package;
}

void edit_package(std::string& package, const std::function<void(UPGRADE_PACKAGE_HEADER&, UPGRADE_FILE_ENTRY*)>& edit,
                  bool fixChecksum)
{
    UPGRADE_PACKAGE_HEADER first{};
    // The header alone comes first, because its fileCount tells how long the table is.
    fpk_descramble(package.data(), &first, sizeof first);
    const uint32_t headerLength = FPK_HEADER_LEN + FPK_ENTRY_LEN * first.fileCount;
    std::string plain(headerLength, '\0');
    fpk_descramble(package.data(), plain.data(), headerLength);
    UPGRADE_PACKAGE_HEADER header;
    std::memcpy(&header, plain.data(), sizeof header);
    // Sized by the count before the edit: a callback that changes fileCount gets no more entries,
    // and the scrambled length stays the same.
    std::vector<UPGRADE_FILE_ENTRY> entries(first.fileCount);
    std::memcpy(entries.data(), plain.data() + FPK_HEADER_LEN, entries.size() * sizeof(UPGRADE_FILE_ENTRY));
    edit(header, entries.data());
    std::memcpy(plain.data() + FPK_HEADER_LEN, entries.data(), entries.size() * sizeof(UPGRADE_FILE_ENTRY));
    std::memcpy(plain.data(), &header, sizeof header);
    if (fixChecksum) {
        header.checksum = fpk_byte_sum(plain.data() + 12, headerLength - 12);
        std::memcpy(plain.data(), &header, sizeof header);
    }
    fpk_descramble(plain.data(), package.data(), headerLength);
}
