// vezefs program entry.
#include "vezefs.h"

int main(int argc, char** argv)
{
    return vezefs_main(argc, argv);
}
