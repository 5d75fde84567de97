#!/usr/bin/env bash
# Installs the build into a fresh prefix: exactly the binary and the man
# page land there, the page is the one in docs/, carries the project's
# version and passes both man page linters without a message.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null

installed=$(cd "$prefix" && find . ! -type d | sort)
expected=$'./bin/strova\n./share/man/man1/strova.1.gz'
[[ $installed == "$expected" ]] || fail "installed files differ:"$'\n'"$installed"
[[ -x $prefix/bin/strova ]] || fail "bin/strova is not executable"

page=$prefix/share/man/man1/strova.1.gz
gzip -t "$page" || fail "strova.1.gz is not gzip data"
zcat "$page" | cmp -s - "$source/docs/strova.1" || fail "installed page differs from docs/strova.1"
zcat "$page" | grep -q "^\.TH STROVA 1 [0-9-]* \"strova $version\"" ||
  fail "the page's title line does not name version $version"

if ! lint=$(zcat "$page" | mandoc -Tlint -Wwarning 2>&1) || [[ -n $lint ]]; then
  fail "mandoc -Tlint:"$'\n'"$lint"
fi
if ! lint=$(zcat "$page" | groff -ww -z -man 2>&1) || [[ -n $lint ]]; then
  fail "groff -ww:"$'\n'"$lint"
fi
echo "installed and linted: $installed"
