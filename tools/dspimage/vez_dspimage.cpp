// Writes a synthetic DSP firmware image: enough for the main CPU to boot the emulated DSP,
// which the sample host's run folder needs (the service then runs on CPU 0).
#include <cstdio>
#include <exception>

#include "dsp_image_builder.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vez_dspimage PATH  (e.g. ./dsp/DSP1.bin)\n");
        return 2;
    }
    try {
        dsptest::DspImageBuilder().writeTo(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vez_dspimage: cannot write %s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
