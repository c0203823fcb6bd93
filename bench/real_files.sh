#!/usr/bin/env bash
# Rebuilds the real-file benchmark in a cache folder outside the clone and
# compares a quorvel build with the peer tools on it (see bench/README.md,
# "Real files from Debian packages"). Needs the package mirror; not for CI.
#
#   bench/real_files.sh all --quorvel build/bin/quorvel        # everything
#   bench/real_files.sh quorvel report --quorvel build/bin/quorvel --kind pdf
#   bench/real_files.sh --help
set -euo pipefail
exec python3 "$(dirname "$0")/real_files.py" "$@"
