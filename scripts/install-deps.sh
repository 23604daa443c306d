#!/usr/bin/env bash
# Installs what the project needs on a fresh Debian 12 machine (apt-get, as root or through sudo).
#
#   install-deps.sh          everything: the build, the tests, the Windows lane, the packages lane
#   install-deps.sh build    only what building the library and the tools needs (the demo)
set -euo pipefail

# Enough to build liborvex64.so (its Java bridge needs the JDK's jni.h), agentsim, orvexctl and the
# Java demo.
build_packages=(cmake make g++ nlohmann-json3-dev default-jdk-headless)

packages=(
  cmake make g++ clang libclang-rt-14-dev clang-format python3
  googletest libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  libfmt-dev libstb-dev strace
  g++-mingw-w64-x86-64-posix wine64 xvfb xauth
  default-jdk-headless
  pkgconf
  ccache
  python3-pytest python3-pip python3-setuptools
  mono-mcs mono-runtime
  dpkg-dev abigail-tools
)

case "${1:-all}" in
  build) packages=("${build_packages[@]}") ;;
  all) ;;
  *)
    echo "usage: $0 [build|all]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
