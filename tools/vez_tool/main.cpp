// vez_tool program entry.
#include "vez_tool.h"
#include "tool_env.h"

// Runs descriptor setup first, then returns tool_main's result as exit status.
int main(int argc, char** argv)
{
    tool_keep_standard_descriptors();
    return tool_main(argc, argv);
}
