#!/usr/bin/env bash
# Shows strova on the bundled example release.
set -euo pipefail
build=${1:-build}
strova="$build/src/strova"

"$strova" --version
"$strova" --help
