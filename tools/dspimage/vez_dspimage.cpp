// Writes a synthetic DSP firmware image: enough for the main CPU to boot the emulated DSP,
// which the sample host's run folder needs (the service then runs on CPU 0).
#include <cstdio>
#include <cstring>
#include <exception>

#include "dsp_image_builder.h"
#include "tool_env.h"

namespace {

constexpr char kUsage[] = "usage: vez_dspimage PATH  (e.g. ./dsp/DSP1.bin)\n"
                          "Writes a firmware image of the emulated DSP core to PATH, making its folders.\n";

} // namespace

int main(int argc, char** argv)
{
    tool_keep_standard_descriptors();
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // A word that begins with "-" is an option, never a file name ("./-x" names such a file).
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs(kUsage, stderr);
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
