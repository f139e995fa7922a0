#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine: the armhf cross
# toolchain, qemu-user, and the armhf development packages. Does nothing when all is present.
set -euo pipefail

# The fixture scripts (python3 with numpy, scipy, OpenCV, shapely; ffmpeg, GStreamer) are run by hand
# when a fixture is remade: the tests read their committed output, so they are not installed here.
packages=(
  cmake ninja-build g++ pkg-config
  g++-arm-linux-gnueabihf qemu-user
  libc6:armhf libstdc++6:armhf
  googletest
  liblog4cplus-dev:armhf
  libavcodec-dev:armhf libswscale-dev:armhf libavutil-dev:armhf libjpeg62-turbo-dev:armhf
  libavformat-dev:armhf  # bench/: the plain libavformat + libavcodec decoder beside the service
  ccache
  libmbedtls-dev:armhf  # the decrypt tool's AES and the package tool's PolarSSL stand-ins
  libmbedtls-dev        # native sanitizer build: the package tool's readers
  libjpeg62-turbo-dev  # native sanitizer build: the RTP/JPEG tests decode with libjpeg
  libjpeg-turbo-progs  # djpeg: the sample host's kept detection picture is read back with it
  python3-pil  # the scene plugin's alarm pictures are split and read back with PIL (and djpeg)
  tftpd-hpa python3-pyftpdlib  # the package tool's download tests (servers on 127.0.0.1)
  python3  # the sample host's remote client (standard library only)
  clang libclang-rt-14-dev  # the libFuzzer targets (fuzz/, scripts/fuzz.sh)
  clang-format  # scripts/format.sh; the test script fails on a file out of the house style
  # The device tree configured natively for ThreadSanitizer (build/tsan, VEZ_NATIVE_TSAN: the
  # face plugins' thread tests) needs the native development packages of the stand-ins.
  liblog4cplus-dev libavcodec-dev libavutil-dev libswscale-dev libavformat-dev
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

# Another package manager at work (a machine that has just booted often runs its own updates)
# holds apt's and dpkg's locks, and apt-get fails at once saying "Could not get lock". apt's
# DPkg::Lock::Timeout does not help: apt-get update takes the package lists' lock without
# waiting whatever it says, and apt-get install under -qq would wait for dpkg's lock without a
# word. So each apt-get is tried again every lock_poll seconds while it fails for a lock, for at
# most lock_wait seconds, saying that it waits. sudo passes on no environment: env sets it.
lock_wait=1800
lock_poll=10
apt_get() {
  local errors waited=0 rc
  errors=$(mktemp)
  while true; do
    rc=0
    "${sudo_cmd[@]}" env LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get "$@" 2>"$errors" || rc=$?
    if [ "$rc" -eq 0 ] || ! grep -q '^E: Could not get lock' "$errors"; then
      break
    fi
    if [ "$waited" -ge "$lock_wait" ]; then
      echo "setup: another package manager still holds its lock after $((lock_wait / 60)) minutes;" \
        "run the command again once it is done" >&2
      break
    fi
    if [ "$waited" -eq 0 ]; then
      echo "setup: waiting for another package manager to finish (at most $((lock_wait / 60)) minutes):" \
        "$(grep -m1 '^E: Could not get lock' "$errors" | cut -c4-)" >&2
    elif [ $((waited % 60)) -eq 0 ]; then
      echo "setup: still waiting for the package manager's lock ($waited s so far)" >&2
    fi
    sleep "$lock_poll"
    waited=$((waited + lock_poll))
  done
  cat "$errors" >&2
  rm -f "$errors"
  return "$rc"
}

if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  "${sudo_cmd[@]}" dpkg --add-architecture armhf
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
