// dspconsole program entry.
#include "dspconsole.h"
#include "tool_env.h"

int main(int argc, char** argv)
{
    // Must run before anything opens a file, which could otherwise land on 0 to 2.
    tool_keep_standard_descriptors();
    return dspconsole_main(argc, argv);
}
