// logthresh program entry.
#include "logthresh.h"
#include "tool_env.h"

// Sets up the standard descriptors first, then returns logthresh_main's result as exit status.
int main(int argc, char** argv)
{
    tool_keep_standard_descriptors();
    return logthresh_main(argc, argv);
}
