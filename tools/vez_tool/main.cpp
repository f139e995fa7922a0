// vez_tool program entry.
#include "vez_tool.h"

int main(int argc, char** argv)
{
    return tool_main(argc, argv);
}
