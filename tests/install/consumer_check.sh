# Shared by run.sh and subproject.sh (sourced, after `set -euo pipefail`):
# failing, comparing a host's output, and the files and configuration with
# which the consumer's host and its module TinyCheck are checked.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs a command (a host and its arguments) and compares its output.
expect_report() {
  local expected=$1 actual
  shift
  actual=$("$@") || fail "$* exited with status $?"
  [ "$actual" = "$expected" ] ||
    fail "$1 printed:"$'\n'"$actual"$'\n'"instead of:"$'\n'"$expected"
}

# make_tiny_data DIR: a file TinyCheck passes and one it finds damaged.
make_tiny_data() {
  mkdir -p "$1"
  printf 'OK, a good file\n' >"$1/good.tiny"
  printf 'a damaged file\n' >"$1/bad.tiny"
}

# tiny_config MODPATH: a configuration that tests *.tiny with TinyCheck.
tiny_config() {
  cat <<CONFIG
[Quorvel]
ModPath = $1
[Quorvel.Modules]
TinyCheck.so = *.tiny
[TinyCheck]
Magic = OK
[Quorvel.Report]
Format.File.ErrorHeader = %N
Format.File.Error = error: %x
Format.Report.Footer = %n files
CONFIG
}
# What the host prints for bad.tiny and good.tiny under tiny_config.
expected_tiny_report="-6 bad.tiny
2 error: does not start with OK
-3 2 files
files=2 errors=1 warnings=0"
