// fwupgrade: the firmware package tool.
#include "fw_factory.h"
#include "tool_env.h"

int main(int argc, char** argv)
{
    tool_keep_standard_descriptors();
    return fwupgrade_main(argc, argv);
}
