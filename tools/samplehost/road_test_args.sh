# Sourced by the sample host's shell road tests: reads BUILD_DIR SOURCE_DIR [EMULATOR...] into
# `build`, `src` and `emulator`, the command prefix that runs a device program with ./AI_lib
# on its library path (under the emulator when there is one).
build=$1
src=$2
shift 2
emulator=("$@")
if [ ${#emulator[@]} -eq 0 ]; then
  export LD_LIBRARY_PATH=./AI_lib
  emulator=(env)
else
  emulator+=(-E LD_LIBRARY_PATH=./AI_lib)
fi
