// The factory harness: started under the program's name, it installs or removes one link per
// item, prints help or the version line, shows the item menu, or runs the item named by the
// first argument (a prefix match in table order).
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "factory_internal.h"
#include "vez_factory.h"

namespace {

constexpr const char* kVersion = "1.1.0";
long g_repeatCount = 0;

const char* baseName(const char* path)
{
    if (path == nullptr)
        return "";
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

bool endOfTable(const APPLET_ENTRY* row)
{
    return row->name == nullptr || row->name[0] == '\0';
}

void installLinks(const char* programName, const APPLET_ENTRY* table)
{
    for (const APPLET_ENTRY* row = table; !endOfTable(row); ++row) {
        if (row->handler == nullptr || row->listed == 0)
            continue;
        if (::symlink(programName, row->name) != 0 && errno != EEXIST)
            std::printf("install %s fail\n", row->name);
    }
}

void uninstallLinks(const char* programName, const APPLET_ENTRY* table)
{
    for (const APPLET_ENTRY* row = table; !endOfTable(row); ++row) {
        if (row->handler == nullptr)
            continue;
        char target[120] = {};
        const ssize_t n = ::readlink(row->name, target, sizeof target);
        if (n < 1 || n > 119 || std::strcmp(target, programName) != 0)
            continue;
        if (::unlink(row->name) != 0)
            std::printf("uninstall %s fail\n", row->name);
    }
}

int runRow(const APPLET_ENTRY& row)
{
    if (row.handler == nullptr)
        return 0;
    char name[64];
    std::snprintf(name, sizeof name, "%s", row.name);
    char* args[] = {name, nullptr};
    const int result = row.handler(1, args);
    std::fflush(stdout);
    return result;
}

// Standard input that is no terminal (a pipe, a file): one answer a line, at most size - 1
// characters of it kept. A carriage return that ends the line (a file written on another
// system) is no part of the answer. -1 once the input has ended, else the characters kept.
int readPlainLine(char* buffer, int size)
{
    int n = 0;
    char c = 0;
    ssize_t got;
    bool endsInReturn = false;
    while ((got = ::read(STDIN_FILENO, &c, 1)) == 1 || (got < 0 && errno == EINTR)) {
        if (got != 1)
            continue;
        if (c == '\n')
            break;
        if (endsInReturn && n < size - 1)
            buffer[n++] = '\r'; // a return inside the line stays
        endsInReturn = c == '\r';
        if (!endsInReturn && n < size - 1)
            buffer[n++] = c;
    }
    buffer[n] = '\0';
    return got != 1 && n == 0 && !endsInReturn ? -1 : n;
}

// Room for any answer the menu takes; a line that fills it is too long to be one.
constexpr int kAnswerSize = 32;

// One whole answer line: -1 once the input has ended, else its length, kAnswerSize - 1 when it
// was longer (on a terminal the rest of the line is read and dropped, so that it is not taken
// for the next answer; read as plain lines it is dropped already).
int readAnswer(char (&answer)[kAnswerSize])
{
    const int length = read_menu_line(answer, kAnswerSize);
    if (length == kAnswerSize - 1 && ::isatty(STDIN_FILENO) == 1) {
        char rest[kAnswerSize];
        while (read_menu_line(rest, kAnswerSize) == kAnswerSize - 1) {
        }
    }
    return length;
}

// The row an answer of decimal digits names (0: every listed row), or -1 for anything else.
long answeredRow(const char* answer, int length)
{
    long row = -1;
    const char* const end = answer + length;
    const auto [last, error] = std::from_chars(answer, end, row, 10);
    if (length == 0 || error != std::errc{} || last != end || !std::isdigit(static_cast<unsigned char>(answer[0])))
        return -1;
    return row;
}

// Shows the menu until an answer leaves it: 0, or -1 when the input ended first.
int runMenu(const char* programName, const APPLET_ENTRY* table)
{
    int rows = 0;
    while (!endOfTable(&table[rows]))
        ++rows;
    for (;;) {
        for (int i = 0; i < rows; ++i)
            std::printf("\t[%d] %s\n", i, table[i].help);
        std::printf("\t[h] %s\n", fmsg(M_MENU_HELP));
        std::printf("\t[q] %s\n", fmsg(M_MENU_QUIT));
        std::printf("%s", fmsg(M_MENU_PROMPT));
        std::fflush(stdout);
        sleep_ms(100);
        char answer[kAnswerSize] = {};
        const int length = readAnswer(answer);
        std::printf("\n");
        if (length < 0) {
            std::fflush(stdout);
            return -1;
        }
        const unsigned char first = static_cast<unsigned char>(answer[0]);
        if (first == 0 || !(std::isalpha(first) || std::isdigit(first)))
            continue;
        if (std::strcmp(answer, "h") == 0) {
            print_harness_help(programName, table);
            return 0;
        }
        if (std::strcmp(answer, "q") == 0) {
            std::printf("%s", fmsg(M_MENU_QUIT));
            std::fflush(stdout);
            return 0;
        }
        // Only the whole answer counts: "0001" is row 1, "x" runs every listed item as 0 does,
        // and "1x" names no row.
        const bool everyItem = std::strcmp(answer, "x") == 0;
        const long choice = everyItem ? 0 : length < kAnswerSize - 1 ? answeredRow(answer, length) : -1;
        if (choice == 0) {
            for (int i = 1; i < rows; ++i)
                if (table[i].listed == 1)
                    runRow(table[i]);
            return 0;
        }
        if (choice > 0 && choice < rows)
            runRow(table[choice]);
        else
            std::printf("%s", fmsg(M_MENU_BAD));
    }
}

} // namespace

extern "C" long factory_repeat_count(void)
{
    return g_repeatCount;
}

extern "C" int print_version_line(const char* programName)
{
    std::printf("*** %s %s %s %s ***\n", programName, kVersion, __DATE__, __TIME__);
    std::fflush(stdout);
    return 0;
}

extern "C" int print_harness_help(const char* programName, const APPLET_ENTRY* table)
{
    const TOOL_OPTION_ENTRY options[] = {
        {"m", TOOL_OPT_SWITCH, 0, fmsg(M_OPT_MENU), nullptr},
        {"i", TOOL_OPT_SWITCH, 0, fmsg(M_OPT_INSTALL), nullptr},
        {"u", TOOL_OPT_SWITCH, 0, fmsg(M_OPT_UNINSTALL), nullptr},
        {"c", TOOL_OPT_INT, 0, fmsg(M_OPT_UNINSTALL), nullptr},
        {"V", TOOL_OPT_SWITCH, 0, fmsg(M_OPT_VERSION), nullptr},
        {"END", TOOL_OPT_END, 0, fmsg(M_OPT_END), nullptr},
    };
    std::printf("\r\n");
    std::printf("./%s\t--help:\n", programName);
    std::printf("\r\n");
    std::printf(fmsg(M_HELP_USAGE), programName);
    std::printf("\r\n");
    std::printf("%s", fmsg(M_HELP_OPTIONS));
    std::printf("\r\n");
    std::fflush(stdout);
    print_option_help(options);
    std::printf("\r\n");
    std::printf("%s", fmsg(M_HELP_ITEMS));
    std::printf("\r\n");
    for (const APPLET_ENTRY* row = table; !endOfTable(row); ++row)
        if (row->listed == 1)
            std::printf("\t%-20s\r\n", row->name);
    std::fflush(stdout);
    return 0;
}

extern "C" int read_menu_line(char* buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return -1;
    struct termios saved {};
    if (::tcgetattr(STDIN_FILENO, &saved) != 0)
        return readPlainLine(buffer, size);
    struct termios raw = saved;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    int n = 0;
    while (n < size - 1) {
        struct pollfd p {
            STDIN_FILENO, POLLIN, 0
        };
        const int ready = ::poll(&p, 1, 1000);
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        char c = 0;
        if (ready < 0 || ::read(STDIN_FILENO, &c, 1) != 1)
            break; // the terminal went away: end the line
        if (c == '\n' || c == '\t')
            break;
        if (c == '\b' || c == 0x7F) {
            if (n > 0) {
                --n;
                std::printf("\b \b");
                std::fflush(stdout);
            }
            continue;
        }
        std::putchar(c);
        std::fflush(stdout);
        buffer[n++] = c;
    }
    buffer[n] = '\0';
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return n;
}

extern "C" int test_harness(int argc, char** argv, const char* programName, const APPLET_ENTRY* table)
{
    if (argc < 1 || argv == nullptr || programName == nullptr || table == nullptr)
        return 0;
    if (std::strncmp(baseName(argv[0]), programName, std::strlen(programName)) != 0)
        return 0;

    static const struct option kLong[] = {
        {"menu", no_argument, nullptr, 'm'},
        {"count", required_argument, nullptr, 'c'},
        {"install", no_argument, nullptr, 'i'},
        {"unstall", no_argument, nullptr, 'u'},
        {"version", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // Options stop at the first item name, so the item's own arguments stay in place. The scan
    // ends before any option acts: an item run from the menu scans its own options, which
    // would start this scan over (and show the menu again).
    struct Option {
        int letter;
        const char* value;
    };
    std::vector<Option> options;
    optind = 0;
    opterr = 0;
    int letter;
    while ((letter = getopt_long(argc, argv, "+mc:iuvh", kLong, nullptr)) != -1)
        options.push_back({letter, optarg});
    for (const Option& option : options) {
        switch (option.letter) {
        case 'c':
            g_repeatCount = std::strtol(option.value, nullptr, 0);
            break;
        case 'h':
            print_harness_help(programName, table);
            break;
        case 'i':
            installLinks(programName, table);
            break;
        case 'u':
            uninstallLinks(programName, table);
            break;
        case 'v':
            print_version_line(programName);
            break;
        case 'm':
            if (runMenu(programName, table) != 0)
                return -1; // no answer left: the menu cannot go on
            break;
        default:
            break;
        }
    }
    std::fflush(stdout);

    if (argc > 1 && argv[1][0] != '-') {
        for (const APPLET_ENTRY* row = table; !endOfTable(row); ++row) {
            if (std::strncmp(argv[1], row->name, std::strlen(row->name)) != 0)
                continue;
            if (row->handler == nullptr)
                continue;
            const int result = row->handler(argc - 1, argv + 1);
            std::fflush(stdout);
            return result;
        }
        std::printf(fmsg(M_BAD_ITEM), argv[1]);
        print_harness_help(programName, table);
        return -1;
    }
    return 0;
}
