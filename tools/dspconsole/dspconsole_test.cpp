// The console redirect tool in the sandbox: TIOCCONS is only recorded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"
#include "tool_sandbox.h"

TEST(DspConsole, OffRecordsTheRedirectToTheSystemConsole)
{
    ToolSandbox sandbox;
    // The device has to exist under the root for the tool to open it and take the recorded path
    // without a failure note.
    sandbox.writeFile("/dev/console", "");
    auto r = run_program({DSPCONSOLE_PROGRAM, "off"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tty_name: (null)\n"); // output is not a terminal here
    // The tool calls perror even after success, with errno set to 0, hence "Success".
    EXPECT_EQ(r.err, "ioctl TIOCCONS: Success\n");
    EXPECT_EQ(sandbox.actions(), std::vector<std::string>{"TIOCCONS /dev/console"});
}

TEST(DspConsole, OtherWordsAndNoTerminalRecordNothing)
{
    ToolSandbox sandbox;
    auto foo = run_program({DSPCONSOLE_PROGRAM, "foo"});
    EXPECT_EQ(foo.status, 0);
    EXPECT_EQ(foo.out, "tty_name: (null)\nerror argument\n");
    auto on = run_program({DSPCONSOLE_PROGRAM, "on"});
    EXPECT_EQ(on.status, 0);
    // Without a terminal there is no device name, so nothing is opened or recorded and the tool
    // reports EBADF.
    EXPECT_EQ(on.err, "ioctl TIOCCONS: Bad file descriptor\n");
    auto none = run_program({DSPCONSOLE_PROGRAM});
    EXPECT_EQ(none.out, "miss argument\nopen ssh: ./dspconsole on\nclose ssh: ./dspconsole off\n");
    EXPECT_TRUE(sandbox.actions().empty());
}

TEST(DspConsole, ADeviceMissingUnderTheRootIsRecordedAsAnAttempt)
{
    ToolSandbox sandbox;
    auto r = run_program({DSPCONSOLE_PROGRAM, "off"});
    EXPECT_EQ(r.status, 0);
    // The reason for the failed open appears only in the recorded action; errno is then set to
    // EBADF before the message is printed.
    EXPECT_EQ(r.err, "ioctl TIOCCONS: Bad file descriptor\n");
    EXPECT_EQ(sandbox.actions(),
              std::vector<std::string>{"TIOCCONS /dev/console (not opened: No such file or directory)"});
}
