#!/bin/sh
# Installs what building, running and testing the engine needs (Debian 12).
set -e
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends \
  build-essential cmake pkg-config \
  libsdl2-dev libpng-dev zlib1g-dev \
  libgtest-dev libgmock-dev libbenchmark-dev libpixman-1-dev \
  clang libclang-rt-14-dev
