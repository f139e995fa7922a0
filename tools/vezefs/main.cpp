// vezefs program entry.
#include "vezefs.h"
#include "tool_env.h"

// Calls tool_keep_standard_descriptors first, then returns vezefs_main's result as the exit
// status.
int main(int argc, char** argv)
{
    tool_keep_standard_descriptors();
    return vezefs_main(argc, argv);
}
