#!/usr/bin/env bash
# Makes the Debian package of the build (cpack -G DEB), unpacks it with dpkg
# into a scratch root of its own (an empty dpkg database), and uses it from
# there: its files in their Debian places, its dependencies met by this
# machine's packages and covering every library the installed program and
# modules load, and the installed program on the samples. Offline: nothing
# is downloaded.
#
# The package is unpacked, not configured: its postinst only runs ldconfig
# (CPack adds it for a library in /usr/lib), and dpkg runs maintainer scripts
# inside the root, which has no shell. The installed program finds its
# library through its RUNPATH, so ldconfig's cache does not matter here.
#
# Usage: deb.sh CPACK BUILD_DIR SOURCE_DIR
# Exits with 77 (skipped) where it cannot run: not root, or no dpkg-dev.
set -euo pipefail

cpack=$1 build_dir=$2 source_dir=$3

# shellcheck source=consumer_check.sh
source "$(dirname "$0")/consumer_check.sh"

skip() {
  echo "SKIPPED: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "dpkg --root needs root"
for tool in dpkg-shlibdeps file; do
  command -v "$tool" >/dev/null ||
    skip "$tool is missing (scripts/install-deps.sh --test installs it)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-deb-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== cpack -G DEB"
(cd "$build_dir" && "$cpack" -G DEB -B "$work/package") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB"; }
debs=("$work"/package/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] ||
  fail "cpack made ${#debs[@]} packages: ${debs[*]}"
deb=${debs[0]}

echo "== its files in their places"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in usr/bin/quorvel usr/share/man/man1/quorvel.1 \
  usr/share/bash-completion/completions/quorvel \
  usr/share/zsh/site-functions/_quorvel \
  usr/share/fish/vendor_completions.d/quorvel.fish \
  usr/share/quorvel/quorvel.ini usr/include/quorvel.h; do
  grep -qx "\./$file" <<<"$contents" || fail "the package lacks /$file"
done
for module in MediaCheck FlacCheck ImageCheck ArchiveCheck PdfCheck ChecksumCheck FontCheck SvgCheck HeifCheck IconCheck; do
  grep -qE "^\./usr/lib/.*quorvel/modules/$module\.so$" <<<"$contents" ||
    fail "the package lacks the module $module"
done

echo "== unpacked into a scratch root"
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --unpack "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg --root --unpack"; }
[ "$(dpkg --root="$root" -l quorvel | awk '/quorvel/ {print $1}')" = iU ] ||
  fail "dpkg does not list quorvel as unpacked in the scratch root"
program=$root/usr/bin/quorvel

echo "== its dependencies"
depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "the package names no dependencies"
declare -A depended=()
while read -r name op version; do
  depended[$name]=1
  installed=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null) ||
    fail "the package depends on $name, which is not installed here"
  [ -z "$op" ] || dpkg --compare-versions "$installed" "${op#(}" \
    "${version%)}" || fail "the package needs $name $op $version, this" \
    "machine has $installed"
done < <(tr ',' '\n' <<<"$depends" | sed 's/^ *//')
# Every library that the program and the modules link (their NEEDED
# entries), outside the package, comes from a package it depends on.
mapfile -t elves < <(find "$root/usr" -type f \( -name '*.so*' -o -path '*/bin/*' \))
for elf in "${elves[@]}"; do
  needed=$(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  while read -r name library; do
    grep -qxF "$name" <<<"$needed" || continue
    case $library in "$root"/*) continue ;; esac
    owner=$(dpkg -S "$library" 2>/dev/null ||
      dpkg -S "/usr$library" 2>/dev/null ||
      dpkg -S "${library#/usr}" 2>/dev/null) ||
      fail "no package owns $library, which ${elf#"$root"} loads"
    owner=${owner%%:*}
    [ -n "${depended[$owner]:-}" ] ||
      fail "${elf#"$root"} loads $library of $owner, which the package does" \
        "not depend on"
  done < <(ldd "$elf" | sed -n 's/^\s*\([^ ]*\) => \(\/[^ ]*\) .*/\1 \2/p')
done

echo "== the installed program"
"$program" --version >"$work/version.txt" ||
  fail "the installed quorvel --version exited with $?"
head -1 "$work/version.txt"
grep -qF "modules of $root/usr/share/quorvel/quorvel.ini:" \
  "$work/version.txt" || fail "the installed program does not read the" \
  "installed configuration:"$'\n'"$(cat "$work/version.txt")"
check_samples "$program" "$source_dir/examples/samples"

echo "deb test passed"
