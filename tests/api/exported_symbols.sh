#!/bin/sh
# Compares the names that a built library exports with a list of names.
#   exported_symbols.sh elf <nm> <libquorvel.so> <expected.txt>
#   exported_symbols.sh pe <objdump> <quorvel.dll> <expected.txt>
set -eu
kind=$1 tool=$2 library=$3 expected=$4

case $kind in
  elf)
    # Defined dynamic symbols without their version suffix; the version
    # node itself is an absolute symbol, not an export.
    exports=$("$tool" -D --defined-only "$library" |
      awk '$2 != "A" { sub(/@.*/, "", $3); print $3 }')
    ;;
  pe)
    exports=$("$tool" -p "$library" |
      sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
      sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p')
    ;;
  *)
    echo "unknown library kind: $kind" >&2
    exit 2
    ;;
esac

actual=$(printf '%s\n' "$exports" | LC_ALL=C sort)
wanted=$(LC_ALL=C sort "$expected")
if [ "$actual" != "$wanted" ]; then
  {
    echo "exports of $library:"
    printf '%s\n' "$actual"
    echo "expected, from $expected:"
    printf '%s\n' "$wanted"
  } >&2
  exit 1
fi
echo "$(printf '%s\n' "$actual" | wc -l) exports as listed"
