// The CPLD and board-parameter dumps: every field of the two board records with its label.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "factory_internal.h"
#include "vez_factory.h"

namespace {

// Prints "label:" padded with blanks up to `column` (in bytes, as the GBK text is printed).
void label(const char* text, size_t column)
{
    // The extra 1 is the colon. "Magic" uses 6 bytes, so column 27 leaves 21 blanks. A label that
    // reaches the column gets no blanks, because the subtraction would wrap below zero.
    const size_t used = std::strlen(text) + 1;
    std::printf("%s:%*s", text, static_cast<int>(used < column ? column - used : 0), "");
}

// Keeps empty pieces, so that a label's position still matches its word: "a||b" gives "a", "" and
// "b". An empty input gives one empty label.
std::vector<std::string> splitLabels(const char* joined)
{
    std::vector<std::string> out;
    std::string current;
    for (const char* p = joined; *p != '\0'; ++p) {
        if (*p == '|') {
            out.push_back(current);
            current.clear();
        } else {
            current += *p;
        }
    }
    // The last label has no separator after it, so it is added here.
    out.push_back(current);
    return out;
}

// Record text may fill its field without a terminator; strnlen stops at the field size.
std::string fixedText(const char* field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

// Wide enough for the longest name below: "Feature.extendedAlarmOut" takes 25 bytes with its
// colon.
constexpr size_t kParamColumn = 27;

// Prints hex without leading zeros, padded on the right to two places: 5 gives "0x5 ".
void paramNumber(const char* name, unsigned long value)
{
    label(name, kParamColumn);
    std::printf("0x%-2lx\n", value);
}

void paramText(const char* name, const char* field, size_t size)
{
    label(name, kParamColumn);
    std::printf("%-2s\n", fixedText(field, size).c_str());
}

} // namespace

// Returns 0 after a complete dump. A failed read and a wrong magic word both give -1, with
// separate messages.
extern "C" int32_t cpld_dump(int, char**)
{
    std::printf("%s\n", fmsg(M_CPLD_START));
    CPLD_INFO cpld{};
    const int got = read_cpld(&cpld);
    if (got != 0) {
        std::printf("%s\n", fmsg(M_CPLD_GET_FAIL));
        return -1;
    }
    if (cpld.words[0] != CPLD_MAGIC) {
        std::printf("%s\n", fmsg(M_CPLD_BAD));
        return -1;
    }
    std::printf("@start==============CPLD INFO================start@\n");
    const std::vector<std::string> labels = splitLabels(fmsg(M_CPLD_LABELS));
    // Label i names word i, so the order of the text in M_CPLD_LABELS has to follow the record. A
    // shorter label list ends the dump early instead of reading past its end.
    for (size_t i = 0; i < 63 && i < labels.size(); ++i) {
        label(labels[i].c_str(), 16);
        std::printf("0x%-2x\n", cpld.words[i]);
    }
    // Word 63 is outside the loop because its text is itself a format string, which takes this one
    // argument.
    std::printf(fmsg(M_CPLD_BOOT), cpld.words[63]);
    std::printf("@end================CPLD INFO================end@\n");
    std::printf("%s\n", fmsg(M_CPLD_DONE));
    std::fflush(stdout);
    return 0;
}

// Nothing of the record is printed unless the read succeeds and Magic matches; both failures share
// one message and give -1.
extern "C" int32_t bootparam_dump(int, char**)
{
    std::printf("%s\n", fmsg(M_BOOTPARAM_START));
    BOOTPARAM_INFO p{};
    if (read_bootparam(&p) != 0 || p.Magic != BOARD_MAGIC_TQZV) {
        std::printf("%s\n", fmsg(M_BOOTPARAM_BAD));
        return -1;
    }
    std::printf("@start==============BOOTPARAM INFO================start@\n");
    paramNumber("Magic", p.Magic);
    // Csum, Len and Ver are shown as stored; this function compares Magic alone.
    paramNumber("Csum", p.Csum);
    paramNumber("Len", p.Len);
    paramNumber("Ver", p.Ver);
    paramNumber("Elem.devType", p.devType);
    paramNumber("Elem.devClass", p.devClass);
    paramNumber("Elem.link", p.link);
    paramNumber("Boot.Type", p.bootType);
    paramNumber("Boot.Kmen", p.bootKmen);
    paramNumber("Boot.Emem", p.bootEmem);
    paramText("Id.cmatch", p.cmatch, sizeof p.cmatch);
    paramText("Id.devModel", p.devModel, sizeof p.devModel);
    paramText("Id.prodDate", p.prodDate, sizeof p.prodDate);
    paramText("Id.prodNo", p.prodNo, sizeof p.prodNo);
    paramText("Id.writeDate", p.writeDate, sizeof p.writeDate);
    paramNumber("Id.language", p.language);
    paramNumber("Id.oemCode", p.oemCode);
    paramNumber("Id.zone", p.zone);
    paramNumber("Id.crypto", p.crypto);
    // Names pair with array elements by position, so the name table and the record's array must be
    // changed together.
    static const char* const kChannels[4] = {"Feature.encodeChans", "Feature.decodeChans", "Feature.ipcChans",
                                             "Feature.ivsChans"};
    for (int i = 0; i < 4; ++i)
        paramNumber(kChannels[i], p.channels[i]);
    static const char* const kFeatures[16] = {
        "Feature.picFormat",       "Feature.cpuFreq",     "Feature.dspFreq",          "Feature.devHigh",
        "Feature.webSupport",      "Feature.voipSupport", "Feature.usbNums",          "Feature.lcdSupport",
        "Feature.voNums",          "Feature.vgaNums",     "Feature.vtSupport",        "Feature.videoMaxtrix",
        "Feature.extendedDecoder", "Feature.extendedIVS", "Feature.extendedAlarmOut", "Feature.IntellAlgor"};
    for (int i = 0; i < 16; ++i)
        paramNumber(kFeatures[i], p.feature[i]);
    for (int i = 0; i < 16; ++i) {
        const uint8_t* m = p.macAddr[i];
        std::printf("macAddr:                  [%02d]%02x:%02x:%02x:%02x:%02x:%02x\n", i, m[0], m[1], m[2], m[3], m[4],
                    m[5]);
    }
    std::printf("App.rand_code:     %c%c%c%c%c%c\n", p.randCode[0], p.randCode[1], p.randCode[2], p.randCode[3],
                p.randCode[4], p.randCode[5]);
    std::printf("WIFI KEY:     ");
    // Written by size, not as a string, so a key without a terminator stays within its field, and
    // NUL bytes go to the output as well.
    std::fwrite(p.wifiKey, 1, sizeof p.wifiKey, stdout);
    std::printf("\nBREKK UID:     ");
    std::fwrite(p.unitId, 1, sizeof p.unitId, stdout);
    std::printf("\n@end================BOOTPARAM INFO================end@\n");
    std::printf("%s\n", fmsg(M_BOOTPARAM_DONE));
    std::fflush(stdout);
    return 0;
}
