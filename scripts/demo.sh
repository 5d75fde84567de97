#!/usr/bin/env bash
# Shows strova on the bundled example release: a deployment over an old
# release, a second one that moves the old files aside, a dry run and the
# build UUID. Everything happens below the build directory.
set -euo pipefail
build=${1:-build}
strova="$build/src/strova"
archive="$build/examples/release.tar.gz"
scratch="$build/demo"
target="$scratch/target"
backup="$scratch/backup"

if [ "$(id -u)" != 0 ]; then
  echo "demo: strova gives every file to root:www-data; run the demo as root" >&2
  exit 1
fi

step() { printf '\n== %s\n' "$*"; }
show() { (cd "$1" && find . -mindepth 1 -printf '%M %u:%g %p\n' | sort -k3); }

# strova leaves directories without write bits; give them back so that the
# scratch tree of an earlier demo can go.
if [ -e "$scratch" ]; then
  chmod -R u+w "$scratch"
  rm -rf "$scratch"
fi
mkdir -p "$target" "$backup"

# An old release as the web application left it: what .strova-keep keeps
# (local configuration, logs, uploads, .env) and stale files of the last
# release.
mkdir -p "$target/config" "$target/logs/tmp" "$target/uploads" "$target/public"
echo "db: production" >"$target/config/local.yml"
echo "stale defaults" >"$target/config/default.yml"
echo "started" >"$target/logs/app.log"
echo "scratch" >"$target/logs/tmp/x.log"
echo "png" >"$target/uploads/a.png"
echo "SECRET=1" >"$target/.env"
echo "old readme" >"$target/README.md"
echo "<p>old</p>" >"$target/public/old.html"

"$strova" --version

step "The old release"
show "$target"

step "Deploy: D deletes, S enters, M and R keep, C creates"
"$strova" "$archive" "$target"
show "$target"

step "Deploy again, moving what goes into $backup; I ignores public/assets/"
"$strova" --move "$backup" --ignore public/assets/ "$archive" "$target"
show "$backup"

step "A dry run reports the same decisions and changes nothing"
before=$(show "$target")
"$strova" --dry-run "$archive" "$target"
[ "$before" = "$(show "$target")" ] && echo "(the target is unchanged)"

step "The build UUID recorded in the archive"
"$strova" --buildinfo uuid "$archive"
echo
