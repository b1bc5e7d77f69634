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
  clang libclang-rt-14-dev \
  libvorbis-dev libogg-dev \
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev ffmpeg \
  libfreetype-dev libfontconfig-dev fonts-ipafont-gothic fonts-ipafont-mincho \
  libcairo2-dev libyuv-dev libfftw3-dev libicu-dev \
  libsoxr-dev
