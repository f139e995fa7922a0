// The board tool's entry: applet dispatch by the name it was started under, the link install
// and uninstall under its own name, and the help.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "vez_tool.h"

namespace {

constexpr const char* kToolName = "vez_tool";

// The enum below indexes this table, so its rows and the enumerators must stay in the same order,
// with the END row last.
TOOL_OPTION_ENTRY g_toolOptions[] = {
    {"h", TOOL_OPT_SWITCH, 0, "\tprint help msg\n", nullptr},
    {"i", TOOL_OPT_SWITCH, 0, "\tinstall board tools\n", nullptr},
    {"u", TOOL_OPT_SWITCH, 0, "\tuninstall board tools\n", nullptr},
    {"END", TOOL_OPT_END, 0, "\tEND\n", nullptr},
};
enum { kOptHelp, kOptInstall, kOptUninstall };

// Cuts everything up to the last slash: "/bin/himd.l" gives "himd.l". Null and a path ending in a
// slash give an empty string, which matches no applet.
const char* baseName(const char* path)
{
    if (path == nullptr)
        return "";
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Creates the links in the current directory. Their target is the bare tool name, which resolves
// beside the link, so the install has to run in the directory that holds the tool.
void installLinks()
{
    for (const APPLET_ENTRY* row = g_applet_table; row->name[0] != '\0'; ++row) {
        if (::symlink(kToolName, row->name) == 0)
            std::printf(" install <%s> ok.\n", row->name);
        else if (errno == EEXIST)
            std::printf(" <%s> exist.\n", row->name);
        else {
            // perror writes to stderr; flushing first keeps the buffered lines of earlier rows
            // ahead of the error.
            std::fflush(stdout);
            std::perror(" install error!");
        }
    }
}

// Works on the current directory too, and goes on to the next row after a failure.
void uninstallLinks()
{
    for (const APPLET_ENTRY* row = g_applet_table; row->name[0] != '\0'; ++row) {
        char target[120] = {};
        const ssize_t n = ::readlink(row->name, target, sizeof target);
        // readlink fails on a name that is missing or is an ordinary file, so such entries are
        // left alone.
        if (n <= 0) {
            std::fflush(stdout);
            std::perror(" read link error");
            continue;
        }
        // readlink adds no terminator and cuts a long target silently. A completely filled buffer
        // may be cut, and refusing it also keeps target[n] within bounds.
        if (n >= static_cast<ssize_t>(sizeof target)) {
            std::printf(" buffer is too small, %d\n", static_cast<int>(n));
            continue;
        }
        target[n] = '\0';
        std::printf(" uninstall <%s>  ok.\n", row->name);
        // A link of the same name that points to another program is kept.
        if (std::strcmp(target, kToolName) != 0) {
            std::printf(" %s not link to me(%s)\n", target, kToolName);
            continue;
        }
        if (::unlink(row->name) != 0) {
            std::fflush(stdout);
            std::perror(" uninstall error");
        }
    }
}

} // namespace

// Used for dispatch, link install and uninstall, and help. The row with the empty name ends each
// of those loops, so new applets go before it.
extern "C" const APPLET_ENTRY g_applet_table[] = {
    {"himc", 1, himc_main, "memory clear"},
    {"himd", 1, himd_main, "memory display (8bit)"},
    {"himd.l", 1, himd_l_main, "memory display (32bit)"},
    {"himm", 1, himm_main, "memory modify"},
    {"hivd", 1, hivd_main, "video dump"},
    {"himdb", 1, himdb_main, "video dump"},
    {"hiddrs", 1, hiddrs_main, "ddr statistic"},
    {"hil2s", 1, hil2s_main, "l2 cache statistic"},
    {"hiew", 1, hiew_main, "extend device write"},
    {"hier", 1, hier_main, "extend device read"},
    {"i2c_read", 1, i2c_read_main, "i2c device read"},
    {"i2c_write", 1, i2c_write_main, "i2c device write"},
    {"i2c_recv", 1, i2c_recv_main, "i2c device recv"},
    {"i2c_send", 1, i2c_send_main, "i2c device send"},
    {"himii.r", 1, himii_r_main, "phy device read"},
    {"himii.w", 1, himii_w_main, "phy device write"},
    {"", 0, nullptr, ""},
};

// Exact, case-sensitive match; the first row wins. Null is returned for an empty name, a null
// table or no match.
extern "C" const APPLET_ENTRY* find_applet(const char* name, const APPLET_ENTRY* table)
{
    if (name == nullptr || name[0] == '\0' || table == nullptr)
        return nullptr;
    for (const APPLET_ENTRY* row = table; row->name != nullptr && row->name[0] != '\0'; ++row)
        if (std::strcmp(row->name, name) == 0)
            return row;
    return nullptr;
}

// Returns 2 for a missing row and 3 for a row without handler; otherwise the handler's own result,
// which may be the same numbers.
extern "C" int run_applet_entry(const APPLET_ENTRY* row, int argc, char** argv)
{
    if (row == nullptr)
        return 2;
    if (row->handler == nullptr)
        return 3;
    return row->handler(argc, argv);
}

// Picks the applet by the last part of argv[0] and hands argv on unchanged, so the handler still
// sees the name at index 0. An unknown name gives -1.
extern "C" int run_applet(int argc, char** argv, const APPLET_ENTRY* table)
{
    const APPLET_ENTRY* row = find_applet(baseName(argc > 0 ? argv[0] : nullptr), table);
    if (row == nullptr)
        return -1;
    if (row->handler == nullptr)
        return 3;
    return row->handler(argc, argv);
}

// Runs an applet from a single text line. The first word is looked up as it stands, with no path
// removed, and the words take the place of argv.
extern "C" int run_applet_line(const char* line, const APPLET_ENTRY* table)
{
    if (line == nullptr) {
        std::printf("null\n");
        return -1;
    }
    char buffer[128];
    // split_words gets a writable copy, as line is const. Text beyond 127 characters is cut.
    std::snprintf(buffer, sizeof buffer, "%s", line);
    char* words[TOOL_MAX_WORDS] = {};
    int count = 0;
    split_words(buffer, &count, words);
    if (count == 0)
        return -1;
    const APPLET_ENTRY* row = find_applet(words[0], table);
    if (row == nullptr)
        return -1;
    return run_applet_entry(row, count, words);
}

extern "C" int print_tool_help(void)
{
    print_option_help(g_toolOptions);
    std::printf("------------------------------------------------------\n");
    // Only rows with listed equal to 1 are shown, so an applet can be callable without appearing
    // in the help.
    for (const APPLET_ENTRY* row = g_applet_table; row->name[0] != '\0'; ++row)
        if (row->listed == 1)
            std::printf(" %-10s : %s\n", row->name, row->help);
    std::fflush(stdout);
    return 0;
}

// Prints where the applet gave up and ends the process with exit(-1), which a shell sees as status
// 255. It does not return, and applets count on that after a failed check.
extern "C" void tool_exit_applet(const char* reason, const char* module, int site)
{
    std::printf("%s exit:%#010lX.{%s:%d}\n", reason, static_cast<unsigned long>(0xFFFFFFFFu), module, site);
    std::printf("[END]\n");
    std::fflush(stdout);
    std::exit(-1);
}

// Under any other name than its own the program acts as that applet. Under its own name it handles
// the options.
extern "C" int tool_main(int argc, char** argv)
{
    std::printf("\n");
    const char* name = baseName(argc > 0 ? argv[0] : nullptr);
    if (std::strcmp(name, kToolName) != 0) {
        // The applet's result only decides whether the error line is printed; the process status
        // is 0 either way.
        if (run_applet(argc, argv, g_applet_table) != 0)
            std::printf("\ndo errro\n");
        std::printf("[END]\n");
        std::fflush(stdout);
        return 0;
    }
    reset_tool_options(g_toolOptions);
    const int parsed = parse_tool_options(argc, argv, g_toolOptions);
    const bool install = g_toolOptions[kOptInstall].set != 0;
    const bool uninstall = g_toolOptions[kOptUninstall].set != 0;
    // Help takes precedence over install and uninstall, and also answers a parse error or a call
    // without options.
    if (parsed != 0 || g_toolOptions[kOptHelp].set != 0 || (!install && !uninstall)) {
        print_tool_help();
        return 0;
    }
    // When both options are given, install wins and uninstall is ignored.
    if (install)
        installLinks();
    else
        uninstallLinks();
    std::fflush(stdout);
    return 0;
}
