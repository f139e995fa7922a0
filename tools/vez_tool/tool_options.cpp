// The option parser of the board tool, and the word splitter of applet command lines.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vez_tool.h"

namespace {

// Fills a caller's option table from command-line words, storing values through the row pointers
// and marking the rows that were given. The parse loop remembers a value option until the next
// unmarked word arrives, then passes both to the setter; switches are marked at once and also
// raise this flag, which outlasts a parse until the reset clears it with the row marks. Table
// walks rely on a closing TOOL_OPT_END row. The word splitter works apart from the table and cuts
// a command line in place.
int g_anySwitch = 0;

// Either marker makes a word an option, so a value such as -5 or /tmp/x is looked up as an option
// name.
bool isMarker(const char* arg)
{
    return arg[0] == '-' || arg[0] == '/';
}

} // namespace

extern "C" int tool_any_switch(void)
{
    return g_anySwitch;
}

// A row without a value pointer is still marked as set. Types without a case here, switches among
// them, clear the mark and give 3.
extern "C" int set_option_value(TOOL_OPTION_ENTRY* row, const char* text)
{
    switch (row->type) {
    case TOOL_OPT_POSITIONAL:
    case TOOL_OPT_TEXT:
        if (row->value != nullptr)
            std::snprintf(static_cast<char*>(row->value), TOOL_OPTION_TEXT_SIZE, "%s", text);
        break;
    case TOOL_OPT_CHAR:
        if (row->value != nullptr)
            *static_cast<char*>(row->value) = text[0];
        break;
    // Base 10 stops at the first other character: "12x" stores 12 and "0x10" stores 0.
    case TOOL_OPT_INT:
        if (row->value != nullptr)
            *static_cast<int32_t*>(row->value) = static_cast<int32_t>(std::strtol(text, nullptr, 10));
        break;
    case TOOL_OPT_FLOAT:
        if (row->value != nullptr)
            *static_cast<float*>(row->value) = static_cast<float>(std::strtod(text, nullptr));
        break;
    case TOOL_OPT_END:
        row->set = 0;
        return 0;
    default:
        row->set = 0;
        return 3;
    }
    row->set = 1;
    return 0;
}

extern "C" int parse_tool_options(int argc, char** argv, TOOL_OPTION_ENTRY* table)
{
    TOOL_OPTION_ENTRY* pending = nullptr;
    bool positionalTaken = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (isMarker(arg)) {
            if (arg[1] == '\0') {
                std::printf("Wrong Args x: %s\n", arg);
                return 2;
            }
            TOOL_OPTION_ENTRY* match = nullptr;
            for (TOOL_OPTION_ENTRY* row = table; row->type != TOOL_OPT_END; ++row)
                if (std::strcmp(row->name, arg + 1) == 0) {
                    match = row;
                    break;
                }
            if (match == nullptr) {
                std::printf("Wrong Args y: %s\n", arg);
                return 2;
            }
            if (match->type == TOOL_OPT_SWITCH) {
                match->set = 1;
                g_anySwitch = 1;
            } else {
                // A second value option before any plain word replaces this one, so "-a -b 5"
                // gives 5 to b alone.
                pending = match;
            }
            continue;
        }
        if (pending != nullptr) {
            const int result = set_option_value(pending, arg);
            if (result != 0)
                return result;
            pending = nullptr;
            continue;
        }
        if (positionalTaken)
            return 5;
        TOOL_OPTION_ENTRY* positional = nullptr;
        if (table->type > TOOL_OPT_INVALID)
            return 4;
        for (TOOL_OPTION_ENTRY* row = table; row->type != TOOL_OPT_END; ++row)
            if (row->type == TOOL_OPT_POSITIONAL) {
                positional = row;
                break;
            }
        if (positional == nullptr)
            return 4;
        set_option_value(positional, arg);
        positionalTaken = true;
    }
    return 0;
}

extern "C" void reset_tool_options(TOOL_OPTION_ENTRY* table)
{
    for (TOOL_OPTION_ENTRY* row = table; row->type != TOOL_OPT_END; ++row)
        row->set = 0;
    g_anySwitch = 0;
}

extern "C" void print_option_help(const TOOL_OPTION_ENTRY* table)
{
    for (const TOOL_OPTION_ENTRY* row = table; row->type < TOOL_OPT_END; ++row) {
        std::printf("\t-%s\t%s\n", row->name, row->help);
        std::fflush(stdout);
    }
}

extern "C" void split_words(char* text, int* count, char** words)
{
    int n = 0;
    char* p = text;
    while (p != nullptr && *p != '\0') {
        // Zeroing the spaces ends the previous word, so text must be writable and must outlive the
        // pointers in words.
        while (*p == ' ')
            *p++ = '\0';
        if (*p == '\0')
            break;
        // Words past the limit are still cut and counted but not stored; the count handed back is
        // capped to match.
        if (n < TOOL_MAX_WORDS)
            words[n] = p;
        ++n;
        while (*p != '\0' && *p != ' ')
            ++p;
    }
    if (count != nullptr)
        *count = n < TOOL_MAX_WORDS ? n : TOOL_MAX_WORDS;
}
