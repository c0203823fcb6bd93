#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing, in three layers, each
# with the ones before it:
#   (none)  building and running: the compiler, CMake and the libraries
#           (scripts/demo.sh)
#   --test  the test suite: GoogleTest, Google Benchmark, the encoders and
#           peer tools the tests run, the locale some tests switch to
#           (scripts/test.sh)
#   --ci    the rest (.ci/run): the Windows build under wine, clang's
#           libFuzzer, valgrind, the format check, the cluster engines and
#           shells some tests use where they are installed, and the tools of
#           the test-data generators and of the benchmarks' peers
#   --list  with a layer: print its packages, one a line, and install nothing
# As root it installs with apt-get, otherwise through sudo; without either it
# prints the command to run and exits with 2.
set -euo pipefail

# One package or group a line, so that additions merge easily.
base=(
  cmake g++ make pkg-config
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libflac-dev libsqlite3-dev libcli11-dev nlohmann-json3-dev
  libarchive-dev zlib1g-dev liblzma-dev libzstd-dev
  libqpdf-dev
  libxxhash-dev   # the cache's content digests (XXH3-128)
  libpng-dev libjpeg62-turbo-dev libgif-dev libwebp-dev libtiff-dev
  libdeflate-dev  # ImageCheck decodes TIFF Deflate strips whole with it
  libssl-dev      # ChecksumCheck's hashes; the HTML report's digests on Linux
  libfreetype-dev                               # FontCheck (with Brotli, for WOFF2)
  libxml2-dev     # ArchiveCheck reads the XML parts of documents and e-books
  librsvg2-dev                                  # SvgCheck (libxml2 above reads; one drawing)
  libheif-dev                                   # HeifCheck (HEVC and AV1 decoders)
)
test=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xxhash          # xxh128sum, which checks the lines of --write-digests
  ffmpeg flac sox lame vorbis-tools opus-tools  # the collections' encoders
  python3                                       # the collection tests' checks
  python3-yaml  # the Kubernetes recipe's check (cluster_kubernetes_manifest)
  python3-jsonschema  # the JSON lines records against their schema (report_records_hold_to_the_schema)
  strace        # shard_stats_its_own_files counts a shard's stat calls
  locales                                       # de_DE.UTF-8, below
  dpkg-dev file                                 # cpack -G DEB (dpkg-shlibdeps)
  cksfv                                         # the SFV lists' peer
  opentype-sanitizer fonttools                  # the fonts' peers; the test fonts' maker
  icoutils                                      # the icons' peer (icotool)
)
ci=(
  # Big for what they serve, so here; without them their tests skip, saying
  # why.
  chromium            # html_report_in_chromium opens the HTML report headless
  python3-kubernetes  # cluster_kubernetes_manifest: the fields against the API's types
  g++-mingw-w64-x86-64-posix wine64
  libz-mingw-w64-dev nasm tcl dpkg-dev  # scripts/build-windows-deps.sh
  clang-14 libclang-rt-14-dev
  clang-format git  # scripts/check-format.sh
  clang-tidy-14     # scripts/tidy.sh
  ccache
  valgrind xxd      # scripts/soak.sh
  zsh fish          # the completion test's shells
  parallel slurm-wlm munge
  zip unzip 7zip xz-utils zstd lz4 lzip bzip2 cpio genisoimage qpdf ghostscript
  imagemagick libjpeg-turbo-progs webp gifsicle libtiff-tools
  pngcheck jpeginfo giflib-tools
  poppler-utils libarchive-tools # peers of the real-file benchmarks: pdftoppm, bsdtar
  mupdf-tools  # a PDF peer of bench/compare_real_pdfs.py (mutool)
  libxml2-utils epubcheck unar  # peers of the package and RAR benchmarks: xmllint, epubcheck, lsar
  librsvg2-bin  # the drawings' peers (with xmllint, above) of bench/compare_svgs.sh (xmllint, rsvg-convert)
  libheif-examples libavif-bin  # the HEIF peers of bench/compare_heifs.sh (heif-convert, avifdec; avifenc)
)

layer=base list=false
for arg in "$@"; do
  case $arg in
    --test) layer=test ;;
    --ci) layer=ci ;;
    --list) list=true ;;
    *)
      echo "usage: $0 [--test|--ci] [--list]" >&2
      exit 2
      ;;
  esac
done
packages=("${base[@]}")
case $layer in
  test) packages+=("${test[@]}") ;;
  ci) packages+=("${test[@]}" "${ci[@]}") ;;
esac
if $list; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
    grep -q 'install ok installed' || missing+=("$package")
done
# A locale that writes numbers with a decimal comma, for the tests that
# number texts do not depend on the host's locale.
need_locale=false
if [ "$layer" != base ] &&
  ! { locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; }; then
  need_locale=true
fi
((${#missing[@]})) || $need_locale || exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "$0: not root, and sudo is not installed. As root, run:" >&2
    if ((${#missing[@]})); then
      echo "  apt-get update && apt-get install --no-install-recommends" \
        "${missing[*]}" >&2
    fi
    if $need_locale; then
      echo "  localedef -i de_DE -f UTF-8 de_DE.UTF-8" >&2
    fi
    exit 2
  fi
  as_root=(sudo)
fi
if ((${#missing[@]})); then
  # Quiet: no questions, no debconf notes (apt-utils is not in a minimal
  # root), only what goes wrong.
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes \
    apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes \
    apt-get install -y -qq -o Dpkg::Use-Pty=0 --no-install-recommends \
    "${missing[@]}" >/dev/null
fi
if $need_locale; then
  "${as_root[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
