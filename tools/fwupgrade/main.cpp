// fwupgrade: the firmware package tool.
#include "fw_factory.h"

int main(int argc, char** argv)
{
    return fwupgrade_main(argc, argv);
}
