// dspconsole program entry.
#include "dspconsole.h"

int main(int argc, char** argv)
{
    return dspconsole_main(argc, argv);
}
