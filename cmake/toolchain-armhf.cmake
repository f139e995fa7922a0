# Cross build for the device: 32-bit ARM (Cortex-A9, NEON, hard float) with Debian's
# arm-linux-gnueabihf toolchain. Programs built here run under qemu-arm with the
# multiarch armhf C library (-L /), so ctest works unchanged.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# -Wno-psabi: GCC notes an ABI change of GCC 7.1 that concerns nothing built here.
set(VEZ_DEVICE_FLAGS "-mcpu=cortex-a9 -mfpu=neon -mfloat-abi=hard -D_FILE_OFFSET_BITS=64 -Wno-psabi")
set(CMAKE_C_FLAGS_INIT "${VEZ_DEVICE_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${VEZ_DEVICE_FLAGS}")

# Debian multiarch: armhf headers and libraries live beside the host's.
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
# The multiarch include folder is the cross compiler's own: a -isystem for it would reorder
# the C++ library's #include_next chain.
set(ENV{PKG_CONFIG_SYSTEM_INCLUDE_PATH} "/usr/include:/usr/include/arm-linux-gnueabihf")
set(ENV{PKG_CONFIG_SYSTEM_LIBRARY_PATH} "/usr/lib:/usr/lib/arm-linux-gnueabihf:/lib/arm-linux-gnueabihf")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /)
