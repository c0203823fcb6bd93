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

# check_samples PROGRAM SAMPLES_DIR: the program, with the configuration
# and modules it finds itself, gives each module's intact sample and its
# damaged copy their verdicts (looking inside the ZIP), and exits with 1.
check_samples() {
  local program=$1 samples=$2 status=0 rows file outcome row
  rows=$("$program" --into-archives --format csv "$samples" 2>&1) ||
    status=$?
  # 1: the damaged samples were found; 2 would mean it could not run.
  [ "$status" -eq 1 ] ||
    fail "$program on the samples exited with $status:"$'\n'"$rows"
  while read -r file outcome; do
    row=$(grep -F "$samples/$file," <<<"$rows" | head -1)
    [[ $row == "$samples/$file,$outcome,"* ]] ||
      fail "$file: expected $outcome, the report has: ${row:-nothing}"
  done <<'TABLE'
tone.mp3 clean
tone-truncated.mp3 errors
clip.mp4 clean
clip-zeroed-header.mp4 errors
tone.flac clean
tone-truncated.flac errors
picture.png clean
picture-garbage-middle.png errors
photo.jpg clean
photo-truncated.jpg errors
letter.pdf clean
letter-truncated.pdf errors
pictures.zip clean
pictures.zip/intact.png clean
pictures.zip/cut-short.jpg errors
pictures-garbage-middle.zip errors
TABLE
  echo "the samples' verdicts are right"
}
