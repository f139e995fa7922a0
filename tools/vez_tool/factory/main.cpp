// Factory build of the board tool: the harness over the factory item table.
#include "vez_factory.h"
#include "tool_env.h"

int main(int argc, char** argv)
{
    tool_keep_standard_descriptors();
    return factory_main(argc, argv);
}
