// Factory build of the board tool: the harness over the factory item table.
#include "vez_factory.h"

int main(int argc, char** argv)
{
    return factory_main(argc, argv);
}
