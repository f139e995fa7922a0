// logthresh program entry.
#include "logthresh.h"

int main(int argc, char** argv)
{
    return logthresh_main(argc, argv);
}
