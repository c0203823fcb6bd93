#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need.
set -euo pipefail
packages=(
  cmake g++ make pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-x86-64-posix wine64
  clang-14 libclang-rt-14-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libflac-dev libsqlite3-dev libcli11-dev nlohmann-json3-dev
  ffmpeg flac sox valgrind xxd locales
  lame vorbis-tools opus-tools
  ccache clang-format zsh fish
  libarchive-dev zlib1g-dev liblzma-dev libzstd-dev libqpdf-dev
  zip unzip 7zip xz-utils zstd lz4 lzip bzip2 cpio genisoimage qpdf ghostscript
  libpng-dev libjpeg62-turbo-dev libgif-dev libwebp-dev libtiff-dev
  imagemagick libjpeg-turbo-progs webp gifsicle libtiff-tools
  pngcheck jpeginfo giflib-tools
  parallel slurm-wlm munge
  # The PDF peers of bench/compare_real_pdfs.py (pdftoppm, mutool).
  poppler-utils mupdf-tools
  python3
)
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
    grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
    --no-install-recommends "${missing[@]}"
fi
# A locale that writes numbers with a decimal comma, for the tests that
# number texts do not depend on the host's locale.
if ! locale -a | grep -qix 'de_DE\.utf-\?8'; then
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
